// examtool local DIR query SQL | exec SQL: the local store of DIR, exactly as the program opens it.
#include "data/localstore.h"
#include "snapshotjson.h"
#include "toolcommon.h"

#include <sys/stat.h>

#include <iostream>
#include <string>

namespace {

int LocalFail(const std::string& msg) { return lq::ToolFail("local", msg); }

}  // namespace

// argv[0] is "local".
int RunLocalCommand(int argc, char** argv) {
    if (argc != 4 || (std::string(argv[2]) != "query" && std::string(argv[2]) != "exec")) {
        std::cerr << "usage: examtool local DIR query SQL | exec SQL\n";
        return 2;
    }
    const std::string dir = argv[1];
    const std::string verb = argv[2];
    const std::string sql = argv[3];
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return LocalFail(dir + ": no such directory");
    ::mkdir((dir + "/data").c_str(), 0755);   // the program creates it at start as well

    lq::TDM store(dir);
    if (!store.connected()) return LocalFail(dir + "/data/mydb.db: " + store.lastError());
    if (verb == "exec") {
        if (!store.LocalExecute(sql)) return LocalFail(store.lastError());
        return 0;
    }
    std::string bytes;
    if (!store.LocalQuery(sql, bytes)) return LocalFail(store.lastError());
    std::string err;
    auto j = lq::SnapshotToJson(bytes, &err);
    if (!j) return LocalFail(err);
    std::cout << j->dump(1) << "\n";
    return 0;
}
