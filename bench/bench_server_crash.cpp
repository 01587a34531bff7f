// The data server killed with SIGKILL during a burst of "SendRecord" over TLS: afterwards the store must pass
// PRAGMA integrity_check and hold every row whose reply the client received. With postgresql the server
// runs on a database of a throw-away PostgreSQL cluster (durable commits) and the rows are counted there.
//
// usage: bench_server_crash [CLIENTS] [MILLISECONDS-BEFORE-KILL] [DIR] [sqlite|postgresql]
#include "core/utilities.h"
#include "data/dataaccess.h"
#include "data/localstore.h"
#include "data/remoteclient.h"
#include "benchstores.h"
#include "scorerow.h"
#include "../tests/server/serverprocess.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Seeds a SQLite file with the schema and one user, runs the server on it or on its PostgreSQL
// copy, and lets client threads post rows until the process is killed. Each thread notes the key
// of a row only once the post succeeds. After a restart the noted keys are looked up among the
// keys read straight from the store. A stored row that no client noted is accepted, since a commit
// can precede a reply that never arrives.
int main(int argc, char** argv) {
    const int clients = argc > 1 ? std::atoi(argv[1]) : 16;
    const int killAfterMs = argc > 2 ? std::atoi(argv[2]) : 1500;
    const std::string dir = argc > 3 ? argv[3] : "bench/out/servercrash";
    // Deletes everything under DIR, so it must not name a directory holding other files.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string db = dir + "/crash.db";
    {
        sqlite3* h = nullptr;
        sqlite3_open(db.c_str(), &h);
        std::string err;
        lq::PrepareSchema(h, &err);
        // WAL mode is stored in the database file itself, so it outlasts this connection.
        sqlite3_exec(h, "pragma journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_exec(h, "insert into users(primaryguid,uname,upwd,limitpower) values('{U}','cand','x','1111111111')", nullptr,
                     nullptr, nullptr);
        sqlite3_close(h);
    }
    const bool postgres = argc > 4 && std::string(argv[4]) == "postgresql";
    // The copy is taken from the seeded file, so the schema and the user must be in place before
    // this call. An empty spec ends the run.
    const std::string spec = postgres ? lqbench::CopyToPostgres(db) : db;
    if (spec.empty()) return 1;
    const std::vector<std::string> storeArgs = {"--store", spec};
    auto server = std::make_unique<lqtest::ServerProcess>(EXAMSERVER_PATH, db, storeArgs);
    if (!server->running()) return std::fprintf(stderr, "the server did not start\n"), 1;
    const uint16_t port = server->port();

    std::mutex m;
    std::set<std::string> acked;
    std::atomic<int> sent{0}, failed{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            lq::HttpRemoteService client(port);
            if (client.Login("127.0.0.1", "cand", "x") != lq::SessionOutcome::Ok || !client.lastTls()) {
                ++failed;
                return;
            }
            lq::Dataset sc;
            while (!stop) {
                // A new key for each post lets one row be traced from the client to the store.
                const std::string key = lq::NewGuidText();
                lqbench::ScoreRow(sc, key, "cand", "60.00");
                ++sent;
                // One attempt only: after the kill nobody answers.
                if (client.PostRecord("127.0.0.1", "cand", "scores", lq::RowSnapshot(sc))) {
                    // The threads share the set, hence the lock.
                    std::lock_guard<std::mutex> l(m);
                    acked.insert(key);
                } else {
                    ++failed;
                    // Status 0 ends this client; after a failure with another status it goes on
                    // with a new key.
                    if (client.lastStatus() == 0) break;
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
    // The kill comes before the stop flag, so clients are still posting when the process dies. The
    // joins then let acked be read without the lock.
    server->Stop(SIGKILL);
    stop = true;
    for (auto& t : threads) t.join();

    // Restart on the same store, as an administrator would, then check it.
    server = std::make_unique<lqtest::ServerProcess>(EXAMSERVER_PATH, db, storeArgs);
    // Noted before the SIGTERM below, which ends the restarted server before the store is read.
    const bool restarted = server->running();
    server->Stop(SIGTERM);
    std::set<std::string> present;
    std::string integrity = "ok";
    if (postgres) {
        std::vector<std::string> keys;
        // A failed query changes the "ok" set above, so the exit code reports failure.
        if (!lqbench::PostgresColumn(spec, "select primaryguid from scores", keys)) integrity = "unreadable";
        present.insert(keys.begin(), keys.end());
    } else {
        sqlite3* h = nullptr;
        sqlite3_open(db.c_str(), &h);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(h, "pragma integrity_check", -1, &s, nullptr);
        // SQLite answers a sound database with the single row "ok"; otherwise the first row
        // describes a problem.
        integrity = sqlite3_step(s) == SQLITE_ROW ? (const char*)sqlite3_column_text(s, 0) : "?";
        sqlite3_finalize(s);
        sqlite3_prepare_v2(h, "select primaryguid from scores", -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) present.insert((const char*)sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        sqlite3_close(h);
    }
    size_t missing = 0;
    // With a, b, c acknowledged and a, c, d present, missing becomes 1 for b, and d is ignored.
    for (const auto& k : acked) missing += present.count(k) == 0;
    std::printf("sent %d, acknowledged %zu, failed %d, rows after restart %zu, acknowledged but missing %zu, "
                "%s %s\n",
                sent.load(), acked.size(), failed.load(), present.size(), missing,
                postgres ? "PostgreSQL readable" : "integrity_check", integrity.c_str());
    if (!restarted) std::printf("the server did not start again on the store\n");
    // An empty acked set fails too, because a run without acknowledged rows proves nothing about
    // durability.
    return restarted && integrity == "ok" && missing == 0 && !acked.empty() ? 0 : 1;
}
