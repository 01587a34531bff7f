// examserver: the data server of the network edition, and its administration commands.
#include "certificate.h"
#include "core/utilities.h"
#include "datastore.h"
#include "httpserver.h"
#include "notices.h"
#include "admincommands.h"
#include "analysis/analysisworkbook.h"
#include "analysis/reporttables.h"
#include "examdesk.h"
#include "storecopy.h"
#include "textout.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <map>
#include <pthread.h>
#include <string>
#include <vector>

namespace {

// Usage prints this text after its reason. A new option or command has to be added here as well as
// to ParseArgs and the command table in main.
const char* kUsage =
    "usage:\n"
    "  examserver [serve] [--listen ADDR] [--port N] [--store SPEC] [--threads N] [--query-threads N]\n"
    "             [--max-connections N] [--max-per-address N] [--max-reply-mb N] [--plain-protocol]\n"
    "             [--registration on|off]\n"
    "  examserver init [--new-certificate] [--store SPEC]\n"
    "  examserver user list [--store SPEC]\n"
    "  examserver user grant NAME DIGITS [--store SPEC]\n"
    "  examserver user password NAME [--store SPEC]   (the new password is read from standard input)\n"
    "  examserver rules show [--store SPEC]\n"
    "  examserver rules set [--time MINUTES] [--digits SWITCHES] [--store SPEC]\n"
    "  examserver notices [--store SPEC]\n"
    "  examserver scores [--from DATE] [--to DATE] [--spec TEXT] [--format csv|table|xlsx] [--out FILE] [--store SPEC]\n"
    "  examserver attempts [--open] [--paper P] [--store SPEC]\n"
    "  examserver attempt close ID [--store SPEC]   (closes and grades an open exam now)\n"
    "  examserver analysis --paper P [--from DATE] [--to DATE] [--format table|csv|xlsx] [--out FILE] [--store SPEC]\n"
    "  examserver migrate --from SPEC --to SPEC   (copies a whole store into an empty one, and checks it)\n"
    "SPEC is a store: an SQLite file, or a PostgreSQL database as postgresql://USER@HOST:PORT/DB\n"
    "(every command takes --store SPEC; --db FILE is the same as --store FILE).\n"
    "The store defaults to examserver.db in the working directory; notices are kept in FILE.notices.\n"
    "The server speaks TLS with the certificate examserver.crt and key examserver.key in the store's\n"
    "folder (made by init, or at the first start); --new-certificate replaces them. With a PostgreSQL\n"
    "store these files (and the notices) are named after --db FILE (examserver.db in the working directory).\n"
    "--plain-protocol also serves old clients that do not log in (the caller is the name they send).\n";

// Gives back 2 so that a caller can end with return Usage(why): status 2 means a wrong command
// line, while 1 means that a command was understood and failed. With an empty reason only the
// usage text is printed.
int Usage(const std::string& why) {
    if (!why.empty()) std::cerr << "examserver: " << why << "\n";
    std::cerr << kUsage;
    return 2;
}

// words holds the command and its arguments in order, so words[0] is the command; options is keyed
// by the option with its dashes. An option given twice keeps its last value.
struct Args {
    std::vector<std::string> words;
    std::map<std::string, std::string> options;
};

// Words and options may be mixed: "user --store x.db list" gives the words user and list and the
// option --store with x.db. The command is not known here, so a known option is accepted with any
// command, and a command that does not read it ignores it.
bool ParseArgs(int argc, char** argv, Args& a, std::string& error) {
    static const char* valued[] = {"--listen",          "--port", "--db",   "--threads",        "--query-threads",
                                   "--max-connections", "--time", "--digits", "--max-per-address",
                                   "--max-reply-mb",    "--from", "--to",   "--spec",           "--format",
                                   "--registration",    "--paper", "--out",  "--store"};
    for (int i = 1; i < argc; ++i) {
        std::string w = argv[i];
        // These three take no value. They are stored as "1", but the commands test only whether
        // the key is present.
        if (w == "--plain-protocol" || w == "--new-certificate" || w == "--open") {
            a.options[w] = "1";
        } else if (w.rfind("--", 0) == 0) {
            bool known = false;
            for (const char* v : valued) known = known || w == v;
            if (!known) {
                error = "unknown option " + w;
                return false;
            }
            if (i + 1 >= argc) {
                error = w + " needs a value";
                return false;
            }
            // The next argument is taken as the value whatever it looks like, and stepping i keeps
            // it from being read again as a word: "--port --open" makes --open the port, which
            // Number then refuses.
            a.options[w] = argv[++i];
        } else {
            a.words.push_back(w);
        }
    }
    return true;
}

// The whole text must be one decimal number within lo and hi: "80" passes, while "80x" leaves end
// at the x and fails. Empty text needs its own test, because strtol then leaves end on the
// terminating zero. out is written even when the answer is false, so it is read only after true.
bool Number(const std::string& text, long lo, long hi, long& out) {
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && out >= lo && out <= hi;
}

// The default stands in only for an option that was not given; one given with an empty value comes
// back empty.
std::string Opt(const Args& a, const std::string& key, const std::string& def) {
    auto it = a.options.find(key);
    return it == a.options.end() ? def : it->second;
}

// Makes the certificate when missing (or when asked to replace it).
bool MakeCertificate(const lqserver::CertificateFiles& files, bool replace, bool& created) {
    std::string error;
    if (lqserver::EnsureCertificate(files, replace, &created, &error)) return true;
    std::cerr << "examserver: " << error << "\n";
    return false;
}

// Tells where the certificate is and its fingerprint, which the clients pin.
bool TellCertificate(const lqserver::CertificateFiles& files, bool created, bool replaced) {
    std::string error, fingerprint;
    if (!lqserver::CertificateFileFingerprint(files.certificate, fingerprint, &error)) {
        std::cerr << "examserver: " << error << "\n";
        return false;
    }
    std::cout << (created ? "new certificate " : "certificate ") << files.certificate << " (key " << files.key
              << ")\n"
              << "certificate fingerprint (SHA-256) " << fingerprint << std::endl;
    // Only init with --new-certificate gets here; Serve passes false, since it makes a certificate
    // only when there is none.
    if (replaced)
        std::cout << "Every client that knew the old certificate refuses this server until its user confirms the\n"
                     "new one: remove the server's line from ini/knownservers.txt in the program's folder.\n";
    return true;
}

// The store spec as shown: a PostgreSQL URI without its password.
std::string Shown(const std::string& spec) {
    if (!lqserver::IsPostgresSpec(spec)) return spec;
    // Both searches start behind "://", so the colon of the scheme itself is not taken for the one
    // before a password.
    const size_t scheme = spec.find("://") + 3, at = spec.find('@', scheme), colon = spec.find(':', scheme);
    if (at == std::string::npos || colon == std::string::npos || colon > at) return spec;
    return spec.substr(0, colon + 1) + "***" + spec.substr(at);
}

// Runs the server until a termination signal. main must have blocked SIGINT and SIGTERM before
// calling, and the store must outlive the call. The options are checked before the certificate is
// made or anything listens, so a wrong one gives 2 with nothing started.
int Serve(const Args& a, lqserver::DataStore& store, const std::string& db, const std::string& shown) {
    lqserver::ServerOptions o;
    o.listen = Opt(a, "--listen", "0.0.0.0");
    long v;
    // Port 0 is within the range; the line printed after the start shows server.port() instead of
    // the number asked for.
    if (!Number(Opt(a, "--port", "80"), 0, 65535, v)) return Usage("bad --port");
    o.port = uint16_t(v);
    if (!Number(Opt(a, "--threads", "4"), 1, 256, v)) return Usage("bad --threads");
    o.threads = int(v);
    if (!Number(Opt(a, "--max-connections", "1000"), 1, 100000, v)) return Usage("bad --max-connections");
    o.maxConnections = int(v);
    if (!Number(Opt(a, "--max-per-address", "256"), 1, 100000, v)) return Usage("bad --max-per-address");
    o.maxConnectionsPerAddress = int(v);
    // main reads the same option into limits.readConnections when it opens the store, so the query
    // threads and the store's read connections get the same number. Keep the default and range
    // equal in both places.
    if (!Number(Opt(a, "--query-threads", "4"), 1, 256, v)) return Usage("bad --query-threads");
    o.queryThreads = int(v);
    o.plainProtocol = a.options.count("--plain-protocol") > 0;
    const std::string registration = Opt(a, "--registration", "on");
    if (registration != "on" && registration != "off") return Usage("bad --registration (on or off)");
    o.registration = registration == "on";
    // Named after db, not after the store spec, because a PostgreSQL store has no folder to keep
    // the files in.
    const auto files = lqserver::CertificateFilesFor(db);
    o.certificateFile = files.certificate;
    o.keyFile = files.key;
    bool created = false;
    // Before the server starts, since its options name these files.
    if (!MakeCertificate(files, false, created)) return 1;

    // The same two signals that main blocked; sigwait below takes them from this set, so the two
    // sets have to agree.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);

    // The log is declared before the server that uses it, so it is destroyed after it.
    lqserver::NoticeLog notices(db + ".notices");
    lqserver::ExamServer server(o, store, notices);
    std::string error;
    if (!server.Start(&error)) {
        std::cerr << "examserver: cannot listen on " << o.listen << ":" << o.port << ": " << error << "\n";
        return 1;
    }
    std::cout << "examserver listening on " << o.listen << ":" << server.port() << " (store " << shown << ")"
              << std::endl;
    // After the first line, which tools read for the port.
    if (!TellCertificate(files, created, false)) return 1;
    std::cout << (o.plainProtocol ? "TLS and plain HTTP for old clients" : "TLS only") << std::endl;
    int sig = 0;
    // The main thread sleeps here until SIGINT or SIGTERM is pending. Because both are blocked
    // they do not end the process, and the stop runs as ordinary code rather than inside a signal
    // handler, where locks and streams could not be used.
    sigwait(&set, &sig);
    std::cout << "examserver stopping" << std::endl;
    server.Stop();
    return 0;
}

// The store, its journal files and the notices hold password hashes and candidates' data: readable
// by the server's owner only, also when an older version left them open to everyone.
void KeepToOwner(const std::string& db) {
    for (const std::string& f : {db, db + "-wal", db + "-shm", db + ".notices"}) {
        struct stat st {};
        // A file that does not exist is passed over, and one without rights for group or others is
        // left untouched. Otherwise just the owner's bits stay: 0644 becomes 0600.
        if (::stat(f.c_str(), &st) == 0 && (st.st_mode & 077)) ::chmod(f.c_str(), st.st_mode & 0700);
    }
}

// A password from standard input: asked twice without echo on a terminal, one line otherwise.
bool ReadNewPassword(std::string& out) {
    // The input decides, not the output: with a password piped in there is no prompt, no second
    // reading and no terminal setting to change.
    const bool tty = ::isatty(0);
    termios saved{};
    if (tty) {
        ::tcgetattr(0, &saved);
        // Only echo is turned off in a copy, so saved can put back exactly what was there.
        // TCSAFLUSH also drops what was typed before the prompt appeared.
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(0, TCSAFLUSH, &quiet);
        std::cerr << "new password: " << std::flush;
    }
    std::string again;
    bool ok = bool(std::getline(std::cin, out));
    if (tty && ok) {
        std::cerr << "\nthe same again: " << std::flush;
        ok = bool(std::getline(std::cin, again));
        std::cerr << "\n";
        if (ok && again != out) {
            std::cerr << "examserver: the two passwords differ\n";
            ok = false;
        }
    }
    // Reached after a failed or differing entry too; without it the shell would go on without echo
    // once the command ends.
    if (tty) ::tcsetattr(0, TCSAFLUSH, &saved);
    // Overwrites the second copy here; the one in out belongs to the caller, which overwrites it
    // after use.
    std::fill(again.begin(), again.end(), '\0');
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    lq::PreferHugePageHeap(argv);   // query replies of whole specialties are built in memory
    lq::KeepLargeBuffersInHeap();   // a paper with its pictures for every candidate who starts
    ::umask(077);                   // everything the server makes is its owner's alone
    // SQLite's count of its memory takes a lock shared by every connection on every allocation;
    // nothing here reads it.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    Args a;
    std::string error;
    if (!ParseArgs(argc, argv, a, error)) return Usage(error);
    // Options alone start the server: "examserver --port 8080" is the same as "examserver serve
    // --port 8080".
    const std::string cmd = a.words.empty() ? "serve" : a.words[0];
    // The store, and the file the certificate, its key and the notices are named after: the store's
    // own file, or --db FILE beside a PostgreSQL store.
    const std::string dbOption = Opt(a, "--db", "examserver.db");
    // --store wins when both are given; with neither, the store is examserver.db.
    const std::string spec = Opt(a, "--store", dbOption);
    // With --store x.db this is x.db. With a PostgreSQL store and --db /srv/exam.db it is
    // /srv/exam.db, and when --db itself holds the PostgreSQL spec it falls back to examserver.db,
    // since file names cannot be made from a URI.
    const std::string db =
        !lqserver::IsPostgresSpec(spec) ? spec : lqserver::IsPostgresSpec(dbOption) ? "examserver.db" : dbOption;
    static const std::map<std::string, size_t> wordsNeeded = {{"serve", 1}, {"init", 1},    {"user", 2},
                                                              {"rules", 2}, {"notices", 1}, {"scores", 1},
                                                              {"attempts", 1}, {"attempt", 3},
                                                              {"analysis", 1}, {"migrate", 1}};
    auto need = wordsNeeded.find(cmd);
    // An unknown command ends here, before a store is opened or the mode of a file is changed.
    if (need == wordsNeeded.end()) return Usage("unknown command " + cmd);
    // Handled ahead of the other commands because an SQLite store need not be opened for it: its
    // notices are all in the file beside it.
    if (cmd == "notices") {
        std::vector<lqserver::Notice> list;
        // A server database keeps the notices of every server on it; the file those it could not take.
        std::unique_ptr<lqserver::DataStore> shared;
        // For an SQLite store the first test fails and shared stays null. The return uses the
        // comma operator, here and below: the message is printed and the value returned is 1.
        if (lqserver::IsPostgresSpec(spec) && !(shared = lqserver::OpenStore(spec, &error)))
            return std::cerr << "examserver: cannot open the store " << Shown(spec) << ": " << error << "\n", 1;
        if (shared && shared->StoredNotices() && !shared->StoredNotices()->All(list, &error))
            return std::cerr << "examserver: " << error << "\n", 1;
        std::vector<lqserver::Notice> kept;
        if (!lqserver::NoticeLog::Read(db + ".notices", kept, &error)) return std::cerr << error << "\n", 1;
        // The file's notices go behind the store's; the two runs are not merged by time.
        list.insert(list.end(), kept.begin(), kept.end());
        for (const auto& n : list)
            std::cout << lqserver::Printable(n.time) << "  " << lqserver::Printable(n.user) << "  "
                      << lqserver::Printable(n.peer) << "  " << lqserver::Printable(n.text) << "\n";
        return 0;
    }
    if (cmd == "serve") {
        // Termination signals are taken by the main thread only: blocked before any thread starts.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        // A new thread inherits the mask of the thread that starts it, so this has to come before
        // OpenStore and the server, either of which may start threads.
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        // Writing to a connection the client has closed then fails with an error for that
        // connection instead of ending the whole server.
        std::signal(SIGPIPE, SIG_IGN);
    }
    lqserver::StoreLimits limits;
    // Both conditions are needed: old clients must be served at all, and registration must be on.
    // A value that is neither on nor off counts as off here and is refused by Serve.
    limits.plainRegistration = a.options.count("--plain-protocol") > 0 && Opt(a, "--registration", "on") == "on";
    {
        long mb;
        if (!Number(Opt(a, "--max-reply-mb", "512"), 1, 4096, mb)) return Usage("bad --max-reply-mb");
        // Megabytes to bytes: the default of 512 becomes 536870912.
        limits.maxReplyBytes = size_t(mb) << 20;
    }
    {
        long threads;
        // A bad number is not reported here and leaves the default limit; for serve the same text
        // is checked again and refused.
        if (Number(Opt(a, "--query-threads", "4"), 1, 256, threads)) limits.readConnections = int(threads);
    }
    // Before any store is opened, so that files left readable by others are narrowed first; files
    // made from here on get their rights from the umask set at the start.
    KeepToOwner(db);
    // Comes before the opening of --store because migrate works on its own two stores. --from and
    // --to are specs here, while scores and analysis read the same options as dates.
    if (cmd == "migrate") {
        const std::string from = Opt(a, "--from", ""), to = Opt(a, "--to", "");
        if (from.empty() || to.empty()) return Usage("migrate needs --from SPEC and --to SPEC");
        if (from == to) return Usage("migrate needs two different stores");
        // A mistyped source file is reported here instead of being handed to OpenStore, which init
        // relies on to make a store.
        if (!lqserver::IsPostgresSpec(from) && ::access(from.c_str(), R_OK) != 0)
            return std::cerr << "examserver: no store file " << from << "\n", 1;
        auto source = lqserver::OpenStore(from, &error, limits);
        if (!source) return std::cerr << "examserver: cannot open the store " << Shown(from) << ": " << error << "\n", 1;
        auto target = lqserver::OpenStore(to, &error, limits);
        if (!target) return std::cerr << "examserver: cannot open the store " << Shown(to) << ": " << error << "\n", 1;
        // Each progress line is flushed as it comes, so a long copy shows how far it is even when
        // the output goes to a pipe.
        if (!lqserver::MigrateStore(*source, *target, [](const std::string& line) { std::cout << line << std::endl; },
                                    &error))
            return std::cerr << "examserver: " << error << "\n", 1;
        std::cout << "store copied from " << Shown(from) << " to " << Shown(to) << ", every table checked\n";
        return 0;
    }
    // The commands below share this one store. Opening it is also all that init does for the store
    // itself; what it adds is the certificate.
    auto store = lqserver::OpenStore(spec, &error, limits);
    if (!store) {
        std::cerr << "examserver: cannot open the store " << Shown(spec) << ": " << error << "\n";
        return 1;
    }
    if (cmd == "serve") return Serve(a, *store, db, Shown(spec));
    if (cmd == "init") {
        std::cout << "store ready: " << Shown(spec) << "\n";
        const auto files = lqserver::CertificateFilesFor(db);
        const bool replace = a.options.count("--new-certificate") > 0;
        bool created = false;
        // The certificate is shown only when making it succeeded, and passing replace on brings
        // the warning about clients that knew the old one.
        return MakeCertificate(files, replace, created) && TellCertificate(files, created, replace) ? 0 : 1;
    }
    if (cmd == "scores") {
        lqserver::ScoresFilter filter;
        // DateKey gives 0 for text that is no date, which is what the negation catches. Without
        // the option the filter keeps its initial value.
        if (a.options.count("--from") && !(filter.from = lqserver::DateKey(a.options["--from"])))
            return Usage("bad --from (a date such as 2026-12-15)");
        if (a.options.count("--to") && !(filter.to = lqserver::DateKey(a.options["--to"])))
            return Usage("bad --to (a date such as 2026-12-15)");
        filter.spec = Opt(a, "--spec", "");
        const std::string format = Opt(a, "--format", "csv");
        if (format != "csv" && format != "table" && format != "xlsx") return Usage("bad --format (csv, table or xlsx)");
        // A workbook goes to a file only, and --out is read for this format alone; csv and table
        // are written to standard output.
        if (format == "xlsx" && Opt(a, "--out", "").empty()) return Usage("--format xlsx needs --out FILE");
        lqserver::ScoreTable table;
        if (!store->Scores(filter, table, &error)) return std::cerr << "examserver: " << error << "\n", 1;
        if (format == "xlsx") {
            if (!lq::WriteTableWorkbook(a.options["--out"], "成绩", lqserver::ScoresReportTable(table), &error))
                return std::cerr << "examserver: " << error << "\n", 1;
            std::cout << "written " << a.options["--out"] << " (" << table.rows.size() << " 条成绩)\n";
            return 0;
        }
        std::cout << (format == "csv" ? lqserver::ScoresCsvText(table) : lqserver::ScoresTableText(table));
        return 0;
    }
    if (cmd == "attempts") {
        lqserver::AttemptFilter filter;
        filter.openOnly = a.options.count("--open") > 0;
        filter.paper = Opt(a, "--paper", "");
        std::vector<lqserver::AttemptRecord> list;
        if (!store->Attempts(filter, list, &error)) return std::cerr << "examserver: " << error << "\n", 1;
        // The desk is made just for its clock, with an empty callback because no notice is sent.
        std::cout << lqserver::AttemptsTableText(list, lqserver::ExamDesk(*store, {}).Now());
        return 0;
    }
    if (cmd == "analysis") {
        const std::string paper = Opt(a, "--paper", "");
        if (paper.empty()) return Usage("analysis needs --paper");
        // 0 stands for a bound that was not given; a given date can never be 0, because DateKey's
        // 0 is refused below.
        int from = 0, to = 0;
        if (a.options.count("--from") && !(from = lqserver::DateKey(a.options["--from"])))
            return Usage("bad --from (a date such as 2026-12-15)");
        if (a.options.count("--to") && !(to = lqserver::DateKey(a.options["--to"])))
            return Usage("bad --to (a date such as 2026-12-15)");
        const std::string format = Opt(a, "--format", "table");
        if (format != "table" && format != "csv" && format != "xlsx") return Usage("bad --format (table, csv or xlsx)");
        if (format == "xlsx" && Opt(a, "--out", "").empty()) return Usage("--format xlsx needs --out FILE");
        lq::AnalysisInput in;
        if (!lqserver::AnalysisFacts(*store, paper, from, to, in, &error))
            return std::cerr << "examserver: " << error << "\n", 1;
        // Stops before the report, so BuildAnalysis is not called without a single attempt.
        if (in.attempts.empty()) return std::cerr << "examserver: no exam of that paper has been handed in\n", 1;
        const lq::AnalysisReport report = lq::BuildAnalysis(in);
        if (format == "xlsx") {
            if (!lq::WriteAnalysisWorkbook(a.options["--out"], report, in.attempts, in.questions, {}, &error))
                return std::cerr << "examserver: " << error << "\n", 1;
            std::cout << "written " << a.options["--out"] << "\n";
            return 0;
        }
        std::cout << lq::AnalysisText(report, in.questions, format == "csv");
        return 0;
    }
    // A wrong word or count does not match and falls through to the usage text at the end:
    // "attempt close" without a number ends there.
    if (cmd == "attempt" && a.words.size() == 3 && a.words[1] == "close") {
        long id;
        if (!Number(a.words[2], 1, std::numeric_limits<long>::max(), id)) return Usage("bad attempt number");
        // false keeps the notice off the console, where this command prints its own result.
        lqserver::NoticeLog notices(db + ".notices", false);
        // Must precede the closing, which may send a notice. The shared log belongs to the store,
        // which outlives notices; when the store has none, the null pointer leaves the file in
        // use.
        notices.Share(store->StoredNotices());
        // The callback holds notices by reference, so the log has to be declared before the desk
        // and live as long.
        lqserver::ExamDesk desk(*store, [&notices](const std::string& user, const std::string& peer,
                                                   const std::string& text) { notices.Add(user, peer, text); });
        const lqserver::StoreReply r = desk.Close(id);
        if (!r.ok()) return std::cerr << "examserver: " << r.body << "\n", 1;
        std::cout << "attempt " << id << " closed and graded\n";
        return 0;
    }
    // The branches below read words[1], which a lone "user" or "rules" does not have.
    if (a.words.size() < 2) return Usage(cmd + " needs a sub-command");
    const std::string sub = a.words[1];
    if (cmd == "user" && sub == "list" && a.words.size() == 2) {
        std::vector<lqserver::UserInfo> users;
        if (!store->ListUsers(users, &error)) return std::cerr << "examserver: " << error << "\n", 1;
        for (const auto& u : users)
            std::cout << lqserver::Printable(u.name) << "\t" << lqserver::Printable(u.digits) << "\t"
                      << lqserver::Printable(u.fullName) << "\t" << lqserver::Printable(u.loginIp)
                      << (u.noPassword ? "\t(no password: examserver user password NAME)" : "") << "\n";
        return 0;
    }
    if (cmd == "user" && sub == "password" && a.words.size() == 3) {
        std::string password;
        // Read from standard input because arguments can be seen in the process list and stay in
        // the shell's history.
        if (!ReadNewPassword(password)) return std::cerr << "examserver: no password read\n", 1;
        const bool ok = store->SetPassword(a.words[2], password, &error);
        // Overwritten before the result is looked at, so success and failure both pass through it.
        std::fill(password.begin(), password.end(), '\0');
        if (!ok) return std::cerr << "examserver: " << error << "\n", 1;
        std::cout << "password set for " << lqserver::Printable(a.words[2]) << "\n";
        return 0;
    }
    if (cmd == "user" && sub == "grant" && a.words.size() == 4) {
        if (!store->Grant(a.words[2], a.words[3], &error)) return std::cerr << "examserver: " << error << "\n", 1;
        std::cout << "granted " << a.words[3] << " to " << lqserver::Printable(a.words[2]) << "\n";
        return 0;
    }
    // show and set share the reading of the rules, so set starts from the stored values: "rules
    // set --time 90" changes the minutes and writes the digits back as they were.
    if (cmd == "rules" && a.words.size() == 2 && (sub == "show" || sub == "set")) {
        lqserver::ExamRules r;
        if (!store->Rules(r, &error)) return std::cerr << "examserver: " << error << "\n", 1;
        if (sub == "set") {
            long v;
            if (a.options.count("--time")) {
                if (!Number(a.options["--time"], 1, 100000, v)) return Usage("bad --time");
                r.minutes = v;
            }
            if (a.options.count("--digits")) r.digits = a.options["--digits"];
            if (!store->SetRules(r, &error)) return std::cerr << "examserver: " << error << "\n", 1;
        }
        std::cout << "time " << r.minutes << " minutes, switches " << lqserver::Printable(r.digits) << "\n";
        return 0;
    }
    // Reached by a known command with a wrong sub-command or number of words, such as "user grant
    // ann" without the digits.
    return Usage("unknown command");
}
