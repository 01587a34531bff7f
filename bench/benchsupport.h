// What the plain benchmarks share: a stopwatch, a user port that says yes and stays quiet, and a
// fresh standalone store.
#pragma once

#include "core/userport.h"
#include "data/dataaccess.h"
#include "data/localstore.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace lqbench {

// Wall-clock seconds of one call.
inline double Seconds(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Boxes go to standard error, every question is answered Yes; counts progress and pumps.
template <class Port = lq::UserPort>
class QuietPort : public Port {
public:
    int pumps = 0, last = 0;
    void info(const std::string& t) override { std::fprintf(stderr, "box: %s\n", t.c_str()); }
    bool ask(const std::string&) override { return true; }
    void position(int p) override { last = p; }
    void pump() override { ++pumps; }
};

// A fresh local store in dir (emptied first) and the standalone edition's data access over it;
// null with the reason on standard error when it cannot be opened.
struct BenchStore {
    std::unique_ptr<lq::TDM> db;
    lq::DataAccess data;
};
inline std::unique_ptr<BenchStore> FreshStore(const std::filesystem::path& dir) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "data");
    auto s = std::make_unique<BenchStore>();
    s->db = std::make_unique<lq::TDM>(dir.string());
    if (!s->db->connected()) {
        std::fprintf(stderr, "store: %s\n", s->db->lastError().c_str());
        return nullptr;
    }
    s->data.local = s->db.get();
    s->data.userName = "单机";
    return s;
}

}  // namespace lqbench
