// A local examserver over TLS for the benchmarks of the network edition: a fresh store in a folder
// of its own with the user "tester" (who may do everything), the server on a free loopback port, and
// the program's transport logged in as "tester". The including benchmark defines EXAMSERVER_PATH.
#pragma once

#include "data/localstore.h"
#include "data/remoteclient.h"
#include "../tests/server/serverprocess.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

namespace lqbench {

struct BenchServer {
    std::unique_ptr<lqtest::ServerProcess> process;
    std::unique_ptr<lq::HttpRemoteService> http;
};

// Null, with the reason on standard error, when the server did not start or the login failed.
// seed, when given, fills the store before the server opens it.
inline std::unique_ptr<BenchServer> StartBenchServer(const std::filesystem::path& dir,
                                                     const std::function<bool(lq::TDM&)>& seed = {}) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "data");
    {
        lq::TDM store(dir.string());
        if (!store.LocalExecute("insert into users(primaryguid,uname,upwd,limitpower) "
                                "values('{U}','tester','x','1111111111')")) {
            std::fprintf(stderr, "server store: %s\n", store.lastError().c_str());
            return nullptr;
        }
        if (seed && !seed(store)) {
            std::fprintf(stderr, "server store: %s\n", store.lastError().c_str());
            return nullptr;
        }
    }
    auto s = std::make_unique<BenchServer>();
    s->process = std::make_unique<lqtest::ServerProcess>(EXAMSERVER_PATH, (dir / "data/mydb.db").string());
    if (!s->process->running()) {
        std::fprintf(stderr, "examserver did not start\n");
        return nullptr;
    }
    s->http = std::make_unique<lq::HttpRemoteService>(s->process->port());
    if (s->http->Login("127.0.0.1", "tester", "x") != lq::SessionOutcome::Ok) {
        std::fprintf(stderr, "cannot log in to examserver\n");
        return nullptr;
    }
    return s;
}

}  // namespace lqbench
