// examtool doc: the question paper and the answer sheet of a paper file or of a stored paper
// (local store or data server) written as .docx files, without the program.
#include "bank/questiontext.h"
#include "data/dataaccess.h"
#include "data/localstore.h"
#include "data/remoteclient.h"
#include "data/schema.h"
#include "data/snapshot.h"
#include "papers/docx.h"
#include "papers/paperdocs.h"
#include "toolcommon.h"

#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

namespace {

// Turns one paper into two .docx files. The options are read first, then the rows of the paper are
// loaded into one Dataset, from a snapshot file or by a select through DataAccess on a local store
// or a server; after that the source matters no more. Rows and type list become a GeneratedPaper,
// which is built and written twice. Wrong usage returns 2, a failure goes through DocFail and
// returns 1.
int DocUsage() {
    std::cerr << "usage: examtool doc [--types FILE] [--out DIR] PAPER.test\n"
                 "       examtool doc [--types FILE] [--out DIR] --local DIR PAPER-NAME\n"
                 "       examtool doc [--types FILE] [--out DIR] --host H [--port P] --user U PAPER-NAME\n"
                 "Writes <name>试卷.docx and <name>试卷答案.docx into DIR (default: documents) and prints\n"
                 "their paths. Types are ordered by the type list (default: ini/tixing.txt, or that of the\n"
                 "local store's folder).\n";
    return 2;
}

int DocFail(const std::string& msg) { return lq::ToolFail("doc", msg); }

}  // namespace

// argv[0] is "doc".
int RunDocCommand(int argc, char** argv) {
    std::string types, out = lq::kDocumentsDir, localDir, host, user;
    bool typesGiven = false;
    // Created before the options are parsed because --port is set directly on it.
    auto client = std::make_unique<lq::HttpRemoteService>();
    int i = 1;
    // Options come in pairs, and i + 1 < argc keeps the last argument out of the loop: for "doc
    // --out d p.test" argc is 4, i goes from 1 to 3 and stops, leaving p.test as the source.
    for (; i + 1 < argc && std::string(argv[i]).rfind("--", 0) == 0; i += 2) {
        const std::string opt = argv[i], val = argv[i + 1];
        if (opt == "--types") types = val, typesGiven = true;
        else if (opt == "--out") out = val;
        else if (opt == "--local") localDir = val;
        else if (opt == "--host") host = val;
        else if (opt == "--user") user = val;
        else if (opt == "--port") {
            char* end = nullptr;
            const long p = std::strtol(val.c_str(), &end, 10);
            if (val.empty() || *end || p < 1 || p > 65535) return DocUsage();
            client->setPort(uint16_t(p));
        } else {
            return DocUsage();
        }
    }
    // Exactly one argument must remain, --local and --host exclude each other, and --host and
    // --user are valid only together.
    if (i + 1 != argc || (!localDir.empty() && !host.empty()) || (host.empty() != user.empty())) return DocUsage();
    const std::string source = argv[i];

    lq::Dataset rows;
    std::string err;
    if (localDir.empty() && host.empty()) {
        if (!lq::LoadSnapshotFile(rows, source, &err)) return DocFail(source + ": " + err);
        if (!typesGiven) types = lq::KindListPath();
    } else {
        std::unique_ptr<lq::TDM> store;
        lq::DataAccess data;
        if (!localDir.empty()) {
            struct stat st{};
            // Checked before the store object is built, so a mistyped directory is reported as a
            // missing file.
            if (::stat((localDir + "/data/mydb.db").c_str(), &st) != 0)
                return DocFail(localDir + "/data/mydb.db: no such file");
            store = std::make_unique<lq::TDM>(localDir);
            if (!store->connected()) return DocFail(localDir + "/data/mydb.db: " + store->lastError());
            data.local = store.get();
            if (!typesGiven) types = localDir + "/" + lq::KindListPath();
        } else {
            data.networkEdition = true;
            data.serverHost = host;
            data.userName = user;
            data.remote = client.get();
            if (!typesGiven) types = lq::KindListPath();
            if (std::string why; !lq::LoginFromEnvironment(*client, host, user, why)) return DocFail(why);
        }
        if (!data.FetchDataset("select * from " + std::string(lq::tbl::test) + " where " + std::string(lq::col::spec) + "=" +
                                   lq::Quoted(source),
                               rows))
            return DocFail("the paper store cannot be read");
    }
    // A select that matches no row still succeeds, so an unknown paper name shows up here and not
    // as a failed fetch.
    if (rows.isEmpty()) return DocFail("no paper \"" + source + "\" or it holds no question");
    if (rows.fieldIndex(lq::col::kind) < 0 || rows.fieldIndex(lq::col::ti) < 0 || rows.fieldIndex(lq::col::daan) < 0)
        return DocFail(source + ": not a paper (kind, ti or daan missing)");

    std::vector<std::string> typeList;
    // Only a list named with --types must be readable; without a readable default list the paper
    // is still built.
    if (!lq::ReadListFile(types, typeList) && typesGiven) return DocFail(types + ": cannot be read");
    const lq::GeneratedPaper paper = lq::PaperFromStoredRows(rows, typeList);
    // The question paper comes first, then the answer sheet, each in a fresh document. If the
    // second write fails, the first file stays and its path is already printed.
    for (bool answers : {false, true}) {
        lq::DocxDocument doc;
        lq::BuildPaperDocument(doc, paper, answers);
        const std::string path = lq::WriteNewDocument(out, lq::PaperDocumentName(paper.name, answers), doc.Bytes());
        if (path.empty()) return DocFail(out + ": the document cannot be written");
        std::cout << path << "\n";
    }
    return 0;
}
