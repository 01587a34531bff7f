// Load on the data server over TLS: 200 concurrent clients, each runs the login query, 20 "GetData" of one
// chapter (50 questions) from a 20,000-question bank, and one "SendRecord" into scores.
// Prints requests per second, p50 and p99 latency and the failed requests.
//
// The same run on the embedded SQLite store and on PostgreSQL (the same rows, moved by migrate), one
// after the other, the figures side by side.
//
// usage: bench_server_load [CLIENTS] [DIR] [sqlite|postgresql|both]   (DIR defaults to bench/out/serverload)
#include "data/dataaccess.h"
#include "data/localstore.h"
#include "data/remoteclient.h"
#include "core/utilities.h"
#include "certificate.h"
#include "datastore.h"
#include "httpserver.h"
#include "notices.h"
#include "benchstores.h"
#include "proccpu.h"
#include "scorerow.h"

#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Fills a SQLite file with questions and users, then for each chosen store runs a server inside
// this process and drives it with one thread per client. The threads log in first and wait at a
// common start flag, so the wall time leaves the logins out. Each thread collects its latencies
// privately and merges them under a mutex at its end; the percentiles are computed after all
// threads are joined. The constants tie filling and checking together: 20000 questions at 50 per
// chapter make 400 chapters, and a chapter query must return exactly 50 rows.
constexpr int kQuestions = 20000, kPerChapter = 50, kQueriesPerClient = 20;

// Builds the data in one transaction through one prepared insert, reused for each question. A
// failure to open the file or prepare the schema returns false.
bool Fill(const std::string& path, int clients) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    std::string err;
    if (!lq::PrepareSchema(db, &err)) return false;
    // Without this transaction each insert would be a commit of its own, which is far slower for
    // 20000 rows.
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db,
                       "insert into questions(primaryguid,randid,Spec,kemu,kind,ti,daan,fz) values(?,?,?,?,?,?,?,?)",
                       -1, &q, nullptr);
    const std::string ti =
        "下列关于计算机网络的叙述中，正确的是（  ）。\r\nA．局域网的传输速率一般低于广域网\r\nB．"
        "TCP/IP 是互联网的基础协议\r\nC．IP 地址由 48 位二进制数组成\r\nD．域名系统把 MAC 地址翻译为 IP 地址";
    for (int i = 0; i < kQuestions; ++i) {
        // Integer division groups the questions: i from 0 to 49 gives chapter 1, i = 50 starts
        // chapter 2, and i = 19999 falls in chapter 400.
        const std::string key = lq::NewGuidText(), kemu = "第" + std::to_string(i / kPerChapter + 1) + "章";
        // SQLITE_TRANSIENT makes SQLite copy key and kemu, which live for one pass only. The texts
        // bound with SQLITE_STATIC outlive the statement, so they are not copied.
        sqlite3_bind_text(q, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(q, 2, i);
        sqlite3_bind_text(q, 3, "jsj", -1, SQLITE_STATIC);
        sqlite3_bind_text(q, 4, kemu.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(q, 5, "单项选择题", -1, SQLITE_STATIC);
        sqlite3_bind_text(q, 6, ti.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(q, 7, "B", -1, SQLITE_STATIC);
        sqlite3_bind_text(q, 8, "2", -1, SQLITE_STATIC);
        sqlite3_step(q);
        // A stepped statement must be reset before the next pass can bind new values to it.
        sqlite3_reset(q);
    }
    sqlite3_finalize(q);
    // The names cand0, cand1 and so on must match those the client threads log in with in RunLoad.
    for (int c = 0; c < clients; ++c) {
        const std::string sql = "insert into users(primaryguid,uname,upwd,limitpower) values('" + lq::NewGuidText() +
                                "','cand" + std::to_string(c) + "','x','1111111111')";
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return true;
}

// Adds user and system time for the process or the calling thread, as who selects. With 1.5 s user
// and 0.75 s system, the whole seconds give 1 and the microseconds 1.25, together 2.25.
double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Picks the nearest rank without interpolating, and sorts the caller's vector in place. For 200
// values and p = 0.99, 0.99 * 199 + 0.5 = 197.51 selects index 197; p = 1.0 selects the largest.
// An empty vector gives 0.
double Percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// Latencies are in milliseconds, secs is the wall time in seconds, and the two per-request CPU
// figures are in microseconds.
struct LoadFigures {
    int requests = 0, resumed = 0, failed = 0;
    double secs = 0, p50 = 0, p99 = 0, max = 0, queryP50 = 0, queryP99 = 0, recordP50 = 0, recordP99 = 0;
    double serverUsPerRequest = 0;
    double storeUsPerRequest = 0;   // the database's own processes (PostgreSQL)
};

// Starts a server in this process on the store, runs the clients against it, stops it.
bool RunLoad(const std::string& spec, const std::string& certFor, int clients, LoadFigures& f) {
    std::string error;
    auto store = lqserver::OpenStore(spec, &error);
    if (!store) return std::fprintf(stderr, "%s\n", error.c_str()), false;
    lqserver::NoticeLog notices(certFor + ".notices", false);
    lqserver::ServerOptions o;
    o.listen = "127.0.0.1";
    // Port 0 lets the system choose a free port; the clients ask server.port() for it once the
    // server has started.
    o.port = 0;
    o.threads = std::getenv("SERVER_THREADS") ? std::atoi(std::getenv("SERVER_THREADS")) : 2;
    if (std::getenv("QUERY_THREADS")) o.queryThreads = std::atoi(std::getenv("QUERY_THREADS"));
    const auto files = lqserver::CertificateFilesFor(certFor);
    // The files must exist before the server is given their paths. Since certFor is the SQLite
    // path in both runs, both use the same certificate paths.
    if (!lqserver::EnsureCertificate(files, false, nullptr, &error)) return std::fprintf(stderr, "%s\n", error.c_str()), false;
    o.certificateFile = files.certificate;
    o.keyFile = files.key;
    lqserver::ExamServer server(o, *store, notices);
    if (!server.Start(&error)) return std::fprintf(stderr, "%s\n", error.c_str()), false;
    std::mutex m;
    std::vector<double> lat, latQuery, latRecord;
    std::atomic<int> failed{0}, requests{0}, resumed{0};
    double clientCpu = 0;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            lq::HttpRemoteService client(server.port());
            auto da = lq::NetworkAccess(client, "127.0.0.1", "cand" + std::to_string(c));
            // The login happens once when the program starts, before the exam: not timed.
            if (da.Login("x") != lq::SessionOutcome::Ok || !client.lastTls()) ++failed;
            std::vector<double> mine;
            // Records a latency whether or not the request succeeds. A request counts as failed if
            // its check fails, if it needed more than one attempt, or if it did not go over TLS,
            // so a successful retry is still a failure.
            auto timed = [&](auto&& f) {
                auto t0 = std::chrono::steady_clock::now();
                bool ok = f();
                mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                ++requests;
                resumed += client.lastTlsResumed();
                if (!ok || client.lastAttempts() != 1 || !client.lastTls()) ++failed;
            };
            // Counted even after a failed login; otherwise the main thread would wait forever for
            // the full number of clients.
            ++ready;
            while (!go) std::this_thread::yield();
            lq::Dataset ds;
            timed([&] { return da.FetchDataset("select * from users where uname=" + lq::Quoted(da.userName), ds) &&
                               ds.recordCount() == 1; });
            for (int i = 0; i < kQueriesPerClient; ++i) {
                // Spreads clients over different chapters and stays within 1 to 400. Client 60
                // with i = 0 gives 420 % 400 + 1 = 21. The 20 steps of 13 stay below 400 in total,
                // so one client never asks for the same chapter twice.
                const int chapter = (c * 7 + i * 13) % (kQuestions / kPerChapter) + 1;
                timed([&] {
                    return da.FetchDataset("select * from questions where Spec='jsj' and kemu='第" +
                                               std::to_string(chapter) + "章'",
                                           ds) &&
                           ds.recordCount() == kPerChapter;
                });
            }
            lq::Dataset sc;
            timed([&] {
                lqbench::ScoreRow(sc, lq::NewGuidText(), da.userName, "87.50");
                return da.SaveDatasetRow("scores", sc);
            });
            std::lock_guard<std::mutex> l(m);
            clientCpu += CpuSeconds(RUSAGE_THREAD);
            lat.insert(lat.end(), mine.begin(), mine.end());
            // The order of the timed calls matters here: entry 0 is the login query, the next 20
            // are the chapter queries and the last is the record.
            latQuery.insert(latQuery.end(), mine.begin() + 1, mine.end() - 1);
            latRecord.push_back(mine.back());
        });
    }
    while (ready < clients) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto t0 = std::chrono::steady_clock::now();
    // Stays 0 for SQLite, which has no processes of its own, so the store's CPU figure is then 0.
    const pid_t postmaster = lqserver::IsPostgresSpec(spec) ? lqtest::PgCluster::Durable().Postmaster() : 0;
    const double store0 = postmaster ? lqbench::TreeCpuSeconds(postmaster) : 0;
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    go = true;
    // After the joins the latency vectors and clientCpu are read without the lock.
    for (auto& t : threads) t.join();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    const double storeCpu = postmaster ? lqbench::TreeCpuSeconds(postmaster) - store0 : 0;
    server.Stop();
    f.requests = requests.load();
    f.resumed = resumed.load();
    f.failed = failed.load();
    f.secs = secs;
    f.p50 = Percentile(lat, 0.50);
    f.p99 = Percentile(lat, 0.99);
    f.max = Percentile(lat, 1.0);
    f.queryP50 = Percentile(latQuery, 0.5);
    f.queryP99 = Percentile(latQuery, 0.99);
    f.recordP50 = Percentile(latRecord, 0.5);
    f.recordP99 = Percentile(latRecord, 0.99);
    f.serverUsPerRequest = 1e6 * (cpu - clientCpu) / std::max(1, f.requests);
    // The divisor is at least 1, so a run with no clients does not divide by zero.
    f.storeUsPerRequest = 1e6 * storeCpu / std::max(1, f.requests);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int clients = argc > 1 ? std::atoi(argv[1]) : 200;
    const std::string dir = argc > 2 ? argv[2] : "bench/out/serverload";
    const std::string which = argc > 3 ? argv[3] : "both";
    // Rows left from an earlier run would double the chapters to 100 questions and break the row
    // count check. Everything under DIR is deleted.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string db = dir + "/load.db";
    if (!Fill(db, clients)) return std::fprintf(stderr, "cannot fill %s\n", db.c_str()), 1;
    const auto stores = lqbench::BenchStores(db, which);
    // A list shorter than requested ends the run before anything is measured.
    if (stores.size() != (which == "both" ? 2u : 1u)) return 1;
    bool ok = true;
    std::printf("%d clients over TLS, each: login query, %d chapter queries (%d questions of %d), one SendRecord\n",
                clients, kQueriesPerClient, kPerChapter, kQuestions);
    std::printf("%-11s %8s %6s %8s %9s %8s %8s %9s %9s %10s %10s %9s %9s\n", "store", "requests", "failed", "wall s",
                "req/s", "p50 ms", "p99 ms", "max ms", "query p99", "record p50", "record p99", "server us", "store us");
    for (const auto& s : stores) {
        LoadFigures f;
        if (!RunLoad(s.spec, db, clients, f)) return 1;
        std::printf("%-11s %8d %6d %8.2f %9.0f %8.1f %8.1f %9.1f %9.1f %10.1f %10.1f %9.0f %9.0f\n", s.name.c_str(),
                    f.requests, f.failed, f.secs, double(f.requests) / f.secs, f.p50, f.p99, f.max, f.queryP99, f.recordP50,
                    f.recordP99, f.serverUsPerRequest, f.storeUsPerRequest);
        // Failed requests only spoil the exit code, and the next store is still measured; a server
        // that cannot start ends the run at once.
        ok = ok && f.failed == 0;
    }
    return ok ? 0 : 1;
}
