// The data server killed with SIGKILL during a burst of "SendRecord": afterwards the store must pass
// PRAGMA integrity_check and hold every row whose reply the client received.
//
// usage: bench_server_crash [CLIENTS] [MILLISECONDS-BEFORE-KILL] [DIR]
#include "app/utilities.h"
#include "data/dataaccess.h"
#include "data/localstore.h"
#include "data/remoteclient.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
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

extern char** environ;

namespace {

pid_t StartServer(const std::string& db, uint16_t& port) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    std::vector<std::string> args = {EXAMSERVER_PATH, "--listen", "127.0.0.1", "--port", "0", "--db", db};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    pid_t pid = -1;
    if (posix_spawn(&pid, EXAMSERVER_PATH, &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    char line[512];
    port = 0;
    if (out && fgets(line, sizeof line, out)) {
        std::string l = line;
        size_t at = l.find("127.0.0.1:");
        if (at != std::string::npos) port = uint16_t(std::stoi(l.substr(at + 10)));
    }
    // The pipe stays open in the child; we stop reading it.
    if (out) fclose(out);
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    const int clients = argc > 1 ? std::atoi(argv[1]) : 16;
    const int killAfterMs = argc > 2 ? std::atoi(argv[2]) : 1500;
    const std::string dir = argc > 3 ? argv[3] : "bench/out/servercrash";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string db = dir + "/crash.db";
    {
        sqlite3* h = nullptr;
        sqlite3_open(db.c_str(), &h);
        std::string err;
        lq::PrepareSchema(h, &err);
        sqlite3_exec(h, "pragma journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_exec(h, "insert into users(primaryguid,uname,limitpower) values('{U}','cand','1111111111')", nullptr,
                     nullptr, nullptr);
        sqlite3_close(h);
    }
    uint16_t port = 0;
    pid_t pid = StartServer(db, port);
    if (pid <= 0 || port == 0) return std::fprintf(stderr, "the server did not start\n"), 1;

    std::mutex m;
    std::set<std::string> acked;
    std::atomic<int> sent{0}, failed{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            lq::HttpRemoteService client(port);
            lq::DataAccess da;
            da.networkEdition = true;
            da.serverHost = "127.0.0.1";
            da.userName = "cand";
            da.remote = &client;
            lq::Dataset sc;
            std::vector<lq::FieldDef> cols;
            for (const char* n : {"primaryguid", "sip", "uname", "sdw", "sxm", "szy", "testdate", "starttime",
                                  "endtime", "scj"})
                cols.push_back({n, lq::FieldType::String, 30});
            sc.setFields(cols);
            sc.open();
            while (!stop) {
                const std::string key = lq::NewGuidText();
                sc.close();
                sc.open();
                sc.append();
                sc.setValue("primaryguid", key);
                sc.setValue("uname", "cand");
                sc.setValue("scj", "60.00");
                sc.post();
                ++sent;
                // One attempt only: after the kill nobody answers.
                if (client.PostRecord("127.0.0.1", "cand", "scores", lq::RowSnapshot(sc))) {
                    std::lock_guard<std::mutex> l(m);
                    acked.insert(key);
                } else {
                    ++failed;
                    if (client.lastStatus() == 0) break;
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    stop = true;
    for (auto& t : threads) t.join();

    // Restart on the same store, as an administrator would, then check it.
    pid = StartServer(db, port);
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(h, "pragma integrity_check", -1, &s, nullptr);
    std::string integrity = sqlite3_step(s) == SQLITE_ROW ? (const char*)sqlite3_column_text(s, 0) : "?";
    sqlite3_finalize(s);
    std::set<std::string> present;
    sqlite3_prepare_v2(h, "select primaryguid from scores", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) present.insert((const char*)sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(h);
    size_t missing = 0;
    for (const auto& k : acked) missing += present.count(k) == 0;
    std::printf("sent %d, acknowledged %zu, failed %d, rows after restart %zu, acknowledged but missing %zu, "
                "integrity_check %s\n",
                sent.load(), acked.size(), failed.load(), present.size(), missing, integrity.c_str());
    return integrity == "ok" && missing == 0 && !acked.empty() ? 0 : 1;
}
