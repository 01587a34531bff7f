// examtool: inspect and write dataset snapshot files, query the local store or the data server,
// write the documents of a paper, bring exchange files (GIFT, Aiken, Moodle XML) into a bank and write them from one.
#include "core/utilities.h"
#include "data/snapshot.h"
#include "snapshotjson.h"
#include "toolcommon.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <cstdlib>
#include <unistd.h>

int RunLocalCommand(int argc, char** argv);
int RunRemoteCommand(int argc, char** argv);
int RunDocCommand(int argc, char** argv);
int RunExchangeCommand(int argc, char** argv);

namespace {

int Fail(const std::string& msg) { return lq::ToolFail("", msg); }

int Usage() {
    std::cerr << "usage:\n"
                 "  examtool snapshot dump FILE\n"
                 "  examtool snapshot build JSON OUT\n"
                 "  examtool snapshot copy IN OUT\n"
                 "  examtool local DIR query SQL | exec SQL\n"
                 "  examtool remote --host H [--port P] --user U query SQL | exec SQL | notice TEXT |"
                 " save TABLE SNAPSHOT-FILE\n"
                 "  examtool doc [--types FILE] [--out DIR] PAPER.test | --local DIR NAME |"
                 " --host H [--port P] --user U NAME\n"
                 "  examtool exchange import|export ...   (GIFT, Aiken, Moodle XML; see examtool exchange)\n";
    return 2;
}

bool ReadFile(const std::string& path, std::string& out, std::string& err) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err = path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) {
        err = path + ": read error";
        return false;
    }
    out = std::move(ss).str();
    return true;
}

int SnapshotCommand(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string verb = argv[1];
    std::string err;
    if (verb == "dump" && argc == 3) {
        std::string bytes;
        if (!ReadFile(argv[2], bytes, err)) return Fail(err);
        auto j = lq::SnapshotToJson(bytes, &err);
        if (!j) return Fail(std::string(argv[2]) + ": " + err);
        std::cout << j->dump(1) << "\n";
        return 0;
    }
    if (verb == "build" && argc == 4) {
        std::string text;
        if (!ReadFile(argv[2], text, err)) return Fail(err);
        auto j = nlohmann::json::parse(text, nullptr, false);
        if (j.is_discarded()) return Fail(std::string(argv[2]) + ": not valid JSON");
        auto bytes = lq::JsonToSnapshot(j, &err);
        if (!bytes) return Fail(std::string(argv[2]) + ": " + err);
        if (!lq::ReplaceFileContents(argv[3], *bytes)) return Fail(std::string(argv[3]) + ": cannot write");
        return 0;
    }
    if (verb == "copy" && argc == 4) {
        // Left for the process exit to reclaim: freeing a large dataset row by row only costs time.
        auto& ds = *new lq::Dataset;
        if (!lq::LoadSnapshotFile(ds, argv[2], &err)) return Fail(std::string(argv[2]) + ": " + err);
        if (!lq::SaveSnapshotFile(ds, argv[3], &err)) return Fail(err);
        return 0;
    }
    return Usage();
}

// Large snapshots allocate tens of thousands of multi-kilobyte texts; with transparent huge
// pages for the heap that costs a fraction of the page faults. glibc reads the switch only at
// start-up, so the tool starts itself once more with it set (and goes on unchanged if it can't).
void UseHugePagesForTheHeap(char** argv) {
    if (std::getenv("EXAMTOOL_TUNED")) return;
    setenv("EXAMTOOL_TUNED", "1", 1);
    std::string t = "glibc.malloc.hugetlb=1";
    if (const char* old = std::getenv("GLIBC_TUNABLES"); old && *old) t = std::string(old) + ":" + t;
    setenv("GLIBC_TUNABLES", t.c_str(), 1);
    execv("/proc/self/exe", argv);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    UseHugePagesForTheHeap(argv);
    lq::KeepLargeBuffersInHeap();   // rows of whole banks go through memory
    std::string cmd = argv[1];
    try {
        if (cmd == "snapshot") return SnapshotCommand(argc - 1, argv + 1);
        if (cmd == "local") return RunLocalCommand(argc - 1, argv + 1);
        if (cmd == "remote") return RunRemoteCommand(argc - 1, argv + 1);
        if (cmd == "doc") return RunDocCommand(argc - 1, argv + 1);
        if (cmd == "exchange") return RunExchangeCommand(argc - 1, argv + 1);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    return Usage();
}
