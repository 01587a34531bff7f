// examtool exchange import/export: GIFT, Aiken and Moodle XML files in and out of the bank of a
// specialty, in the local store of a directory or on the data server.
#include "bank/questiontext.h"
#include "data/localstore.h"
#include "data/remoteclient.h"
#include "exchange/exchangebank.h"
#include "toolcommon.h"

#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Moves questions between exchange files and a question bank. RunExchangeCommand parses the
// options once and hands them to Import or Export, which check the combination they need. Store
// hides whether the bank is a local directory or a data server: after Open succeeds, both
// directions work through the same DataAccess. Import reads and plans everything before it writes
// to the bank; Export collects a set of questions and then writes the file. Results go to standard
// output, while notes and errors go to standard error.
int ExchangeUsage() {
    std::cerr << "usage:\n"
                 "  examtool exchange import --spec CODE [--chapter C] [--format gift|aiken|xml] [--user U]"
                 " [--dry-run] FILE DIR|HOST[:PORT]\n"
                 "  examtool exchange export --spec CODE [--chapter C] [--user U] DIR|HOST[:PORT] FILE\n"
                 "  examtool exchange export --paper NAME [--user U] DIR|HOST[:PORT] FILE\n"
                 "  examtool exchange export --test PAPER.test FILE\n"
                 "FILE ending in .xml is Moodle XML, anything else GIFT. A DIR holds data/mydb.db as the program\n"
                 "keeps it; otherwise the data server on HOST is asked as user U (default port LANQIAO_SERVER_PORT,"
                 " else 80).\n";
    return 2;
}

int ExchangeFail(const std::string& msg) { return lq::ToolFail("exchange", msg); }

// stat follows symbolic links, so a link to a directory counts as one; a missing path gives false.
bool IsDirectory(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The bank of a directory's local store or of the data server, as the program reaches it.
class Store {
public:
    // False with a message when the store cannot be opened.
    bool Open(const std::string& where, const std::string& user, std::string& error) {
        // What exists on disk decides: an existing directory is opened as a local store, and any
        // other text is taken as a server address. A mistyped directory therefore ends in the
        // --user message below or in an attempt to reach a host of that name.
        if (IsDirectory(where)) {
            dir_ = where;
            ::mkdir((where + "/data").c_str(), 0755);   // the program creates it at start as well
            local_ = std::make_unique<lq::TDM>(where);
            if (!local_->connected()) {
                error = where + "/data/mydb.db: " + local_->lastError();
                return false;
            }
            access_.local = local_.get();
            access_.userName = "单机";
            return true;
        }
        if (user.empty()) {
            error = where + " is no directory; a data server needs --user";
            return false;
        }
        std::string host = where;
        remote_ = std::make_unique<lq::HttpRemoteService>();
        // The last colon separates the port: "localhost:8080" gives port 8080 and host
        // "localhost". Without a colon the client keeps the port it already has.
        if (size_t colon = where.rfind(':'); colon != std::string::npos) {
            char* end = nullptr;
            long p = std::strtol(where.c_str() + colon + 1, &end, 10);
            if (colon + 1 == where.size() || *end || p < 1 || p > 65535) {
                error = "bad port in " + where;
                return false;
            }
            host = where.substr(0, colon);
            remote_->setPort(uint16_t(p));
        }
        // Logging in has to follow setPort, since it already talks to the server, and it uses the
        // host with the port cut off.
        if (!lq::LoginFromEnvironment(*remote_, host, user, error)) return false;
        access_ = lq::NetworkAccess(*remote_, host, user);
        return true;
    }
    // Use it only after Open has returned true; before that no local store or client is attached.
    lq::DataAccess& access() { return access_; }
    // The program's list files live beside the local store only.
    std::string ListPath(const std::string& relative) const { return dir_.empty() ? "" : dir_ + "/" + relative; }
    // Picks the most specific reason at hand. For a server, a nonzero status means it answered, so
    // status and body are shown; otherwise the client's own error is used. The result is empty
    // when neither a local store nor a client was created, as in an export with --test.
    std::string Failure() const {
        if (local_) return local_->lastError();
        if (remote_ && remote_->lastStatus() != 0)
            return "server answered " + std::to_string(remote_->lastStatus()) + " " + remote_->lastBody();
        return remote_ ? remote_->lastError() : std::string();
    }

private:
    std::string dir_;
    std::unique_ptr<lq::TDM> local_;
    std::unique_ptr<lq::HttpRemoteService> remote_;
    lq::DataAccess access_;
};

// Lets the import run unattended: each question is answered with yes, and messages go to standard
// error so that standard output keeps only the results.
class QuietPort : public lq::UserPort {
public:
    void info(const std::string& t) override { std::cerr << t << "\n"; }
    bool ask(const std::string&) override { return true; }
};

struct Options {
    std::string spec, chapter, paper, test, user, format;
    bool dryRun = false;
    // Arguments without a leading "--", in the order given: import expects the file and then the
    // store, export the store and then the file.
    std::vector<std::string> args;
};

bool ParseOptions(int argc, char** argv, Options& o) {
    // Starts at 2 because argv[1] is the verb.
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the option's value and moves i onto it, so the loop's own
        // step goes past it. Fails when the option is the last argument.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        bool ok = true;
        if (a == "--spec") ok = value(o.spec);
        else if (a == "--chapter") ok = value(o.chapter);
        else if (a == "--paper") ok = value(o.paper);
        else if (a == "--test") ok = value(o.test);
        else if (a == "--user") ok = value(o.user);
        else if (a == "--format") ok = value(o.format);
        else if (a == "--dry-run") o.dryRun = true;
        else if (a.rfind("--", 0) == 0) return false;
        else o.args.push_back(a);
        if (!ok) return false;
    }
    return true;
}

int Import(const Options& o) {
    if (o.spec.empty() || o.args.size() != 2) return ExchangeUsage();
    // Without --format the value stays Unknown and is passed to ReadExchange like that.
    lq::ExchangeFormat format = lq::ExchangeFormat::Unknown;
    if (o.format == "gift") format = lq::ExchangeFormat::Gift;
    else if (o.format == "aiken") format = lq::ExchangeFormat::Aiken;
    else if (o.format == "xml") format = lq::ExchangeFormat::MoodleXml;
    else if (!o.format.empty()) return ExchangeUsage();
    const std::string& file = o.args[0];
    lq::ExchangeRead read = lq::ReadExchange(file, format);
    // The file is read before the store is opened, so an unreadable file fails without touching
    // the bank.
    if (!read.ok()) return ExchangeFail(file + ": " + read.error);
    Store store;
    std::string err;
    if (!store.Open(o.args[1], o.user, err)) return ExchangeFail(err);
    std::vector<std::string> kinds, chapters;
    const std::string kindPath = store.ListPath(lq::KindListPath());
    const std::string chapterPath = store.ListPath(lq::ChapterListPath(o.spec));
    // With a server the path is empty and kinds stays empty. The result of the read is ignored, so
    // a missing list does not stop the import.
    if (!kindPath.empty()) lq::ReadListFile(kindPath, kinds);
    lq::ImportPlan plan = lq::PlanImport(read, o.chapter, kinds);
    if (!plan.error.empty()) return ExchangeFail(file + ": " + plan.error);
    std::cout << lq::ImportPreview(read, plan) << "\n";
    // Bad questions are named in the preview; the others are imported.
    if (plan.rows.empty() && !read.bad.empty()) return ExchangeFail(file + ": 文件中没有可以导入的题目");
    // The preview is already printed at this point; neither the bank's questions nor the chapter
    // list have been written.
    if (o.dryRun) return 0;
    QuietPort port;
    int saved = lq::ImportIntoBank(store.access(), o.spec, plan, port, err);
    // Success is judged by err, not by the count. It is still empty before the import because a
    // successful Open leaves it alone.
    if (!err.empty()) return ExchangeFail(err + " " + store.Failure());
    // The chapter list follows the bank, so a failed write here returns 1 although the questions
    // are already imported. New chapters go to the end, the existing order is kept, and without
    // new ones the file is not rewritten.
    if (!chapterPath.empty()) {
        lq::ReadListFile(chapterPath, chapters);
        auto fresh = lq::NewChapters(plan, chapters);
        chapters.insert(chapters.end(), fresh.begin(), fresh.end());
        if (!fresh.empty() && !lq::WriteListFile(chapterPath, chapters))
            return ExchangeFail("cannot write " + chapterPath);
    }
    std::cout << "已导入 " << saved << " 道题\n";
    return 0;
}

int Export(const Options& o) {
    // Counts the sources named: --spec together with --paper gives 2 and is refused, as is 0. A
    // chapter narrows a specialty only.
    const int sources = int(!o.spec.empty()) + int(!o.paper.empty()) + int(!o.test.empty());
    if (sources != 1 || (!o.chapter.empty() && o.spec.empty())) return ExchangeUsage();
    // With --test only the output file is expected, otherwise the store and the file. The file is
    // last in both cases, which is why back() finds it.
    if (o.args.size() != (o.test.empty() ? 2u : 1u)) return ExchangeUsage();
    const std::string& file = o.args.back();
    lq::ExportSet set;
    Store store;
    std::string err;
    if (!o.test.empty()) {
        set = lq::ExportPaperFile(o.test);
    } else {
        if (!store.Open(o.args[0], o.user, err)) return ExchangeFail(err);
        // Exactly one source is set and it is not --test, so an empty spec means that --paper was
        // given.
        set = o.spec.empty() ? lq::ExportPaper(store.access(), o.paper)
                             : lq::ExportBank(store.access(), o.spec, o.chapter);
    }
    if (!set.error.empty()) return ExchangeFail(set.error + " " + store.Failure());
    for (const auto& n : set.notes) std::cerr << n << "\n";
    if (set.questions.empty()) return ExchangeFail("没有可导出的题目");
    std::vector<std::string> left;
    size_t written = 0;
    // The format follows from the output file's name; o.format plays no part in an export.
    if (!lq::WriteExchangeFile(file, lq::ExportFormatOf(file), set.questions, err, &left, &written))
        return ExchangeFail(err);
    for (const auto& n : left) std::cerr << n << "\n";
    std::cout << "已导出 " << written << " 道题 (" << lq::ExchangeFormatName(lq::ExportFormatOf(file)) << ")\n";
    return 0;
}

}  // namespace

// argv[0] is "exchange".
int RunExchangeCommand(int argc, char** argv) {
    Options o;
    // The count is tested first, so argv[1] is read only when it exists.
    if (argc < 2 || !ParseOptions(argc, argv, o)) return ExchangeUsage();
    const std::string verb = argv[1];
    if (verb == "import") return Import(o);
    if (verb == "export") return Export(o);
    return ExchangeUsage();
}
