// A room of candidates sitting an exam the server runs: all start the same stored paper of 200
// questions (20 pictures) within one second, each sends an answer every INTERVAL seconds for
// MINUTES minutes, then all hand in within one second and the server grades. Through the program's
// own exam functions over TLS, one session and one thread per candidate. Prints p50/p99/max of the
// start, the answers and the hand-in, the rows in the server's store afterwards, and the server's
// CPU per start and per candidate-minute. With nginx on the machine it also serves the same start
// reply bytes from a file over TLS to as many keep-alive connections, and prints its CPU per reply
// beside the server's.
//
// STORE postgresql runs the servers on a database of a throw-away PostgreSQL cluster (the room's
// store moved there by migrate) and prints the database's CPU beside the servers'; SERVERS of them
// then share it, the candidates taking turns between them.
//
// One loopback address holds every candidate: the server is started with room for all of them.
// usage: bench_server_exam [DIR] [CANDIDATES] [MINUTES] [INTERVAL] [sqlite|postgresql] [SERVERS]
//        (default bench/out/serverexam 60 5 10 sqlite 1)
#include "data/dataaccess.h"
#include "data/localstore.h"
#include "data/remoteclient.h"
#include "data/snapshot.h"
#include "exam/serverexam.h"
#include "../tests/server/serverprocess.h"
#include "benchstores.h"
#include "examroom.h"
#include "proccpu.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using lqbench::CpuSeconds;
using lqbench::Gate;
const char* const kPaperName = "期末考试A";

double Ms(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

int Count(const std::string& dir, const std::string& sql) {
    lq::TDM store(dir);
    std::string bytes;
    lq::Dataset ds;
    if (store.LocalQuery(sql, bytes) && lq::LoadSnapshotBytes(ds, bytes) && !ds.isEmpty()) return int(ds.valueAt(0, 0).asInt());
    return -1;
}

void Print(const char* what, const std::vector<double>& v, double target) {
    const auto s = lqbench::Percentiles(v);
    std::printf("%-26s %6zu %9.1f %9.1f %9.1f   (target p99 < %.0f ms)\n", what, v.size(), s.p50, s.p99, s.max, target);
}

// nginx serving the bytes from a file over TLS with the server's certificate; the CPU of its
// processes per reply to as many connections as candidates, each fetching rounds times: over a
// connection kept from before (fresh false), or each reply over a TLS connection of its own, as a
// candidate's program whose connection the server closed while the set-up dialog was open.
double NginxCpuPerReply(const std::string& dir, const std::string& bytes, int connections, int rounds, bool fresh) {
    if (std::system("command -v nginx >/dev/null 2>&1") != 0) return -1;
    const std::string root = std::filesystem::absolute(dir + "/nginx").string();
    std::filesystem::create_directories(root + "/html");
    std::ofstream(root + "/html/paper.bin", std::ios::binary) << bytes;
    // a free port
    boost::asio::io_context probe;
    boost::asio::ip::tcp::acceptor a(probe, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const int port = a.local_endpoint().port();
    a.close();
    const std::string data = std::filesystem::absolute(dir + "/data").string();
    std::ofstream(root + "/nginx.conf")
        << "daemon off; master_process on; worker_processes 2; pid " << root << "/nginx.pid;\n"
        << "error_log " << root << "/error.log; events { worker_connections 4096; }\n"
        << "http { access_log off; keepalive_requests 100000; server { listen 127.0.0.1:" << port << " ssl;\n"
        << "ssl_certificate " << data << "/examserver.crt; ssl_certificate_key " << data << "/examserver.key;\n"
        << "root " << root << "/html; } }\n";
    const std::string cmd = "nginx -p " + root + " -c " + root + "/nginx.conf & echo $! > " + root + "/launcher.pid";
    if (std::system(cmd.c_str()) != 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::ifstream pidIn(root + "/nginx.pid");
    pid_t master = 0;
    pidIn >> master;
    if (master <= 0) return -1;
    auto nginxCpu = [&] { return lqbench::TreeCpuSeconds(master); };
    namespace beast = boost::beast;
    namespace http = beast::http;
    namespace ssl = boost::asio::ssl;
    std::atomic<int> ok{0};
    std::vector<std::thread> clients;
    Gate ready(connections + 1), done(connections + 1);
    for (int c = 0; c < connections; ++c)
        clients.emplace_back([&] {
            try {
                boost::asio::io_context ioc;
                ssl::context ctx(ssl::context::tls_client);
                auto open = [&] {
                    auto s = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(ioc, ctx);
                    beast::get_lowest_layer(*s).connect({boost::asio::ip::make_address("127.0.0.1"), uint16_t(port)});
                    s->handshake(ssl::stream_base::client);
                    return s;
                };
                std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> s;
                if (!fresh) s = open();
                ready.Arrive();
                for (int r = 0; r < rounds; ++r) {
                    if (fresh) s = open();
                    http::request<http::empty_body> req{http::verb::get, "/paper.bin", 11};
                    req.set(http::field::host, "127.0.0.1");
                    req.keep_alive(!fresh);
                    http::write(*s, req);
                    beast::flat_buffer buf;
                    http::response<http::string_body> res;
                    http::read(*s, buf, res);
                    if (res.body().size() == bytes.size()) ++ok;
                    if (fresh) {
                        beast::error_code ec;
                        s->shutdown(ec);
                    }
                }
            } catch (const std::exception&) {
                ready.Arrive();
            }
            done.Arrive();
        });
    // Read before the replies start: reading the CPU of a process tree takes a few milliseconds.
    const double before = nginxCpu();
    ready.Arrive();
    done.Arrive();
    const double after = nginxCpu();
    for (auto& t : clients) t.join();
    std::system(("kill $(cat " + root + "/nginx.pid) 2>/dev/null").c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (ok != connections * rounds) {
        std::printf("nginx: %d of %d replies\n", ok.load(), connections * rounds);
        return -1;
    }
    return (after - before) / double(connections * rounds);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "bench/out/serverexam";
    const int candidates = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
    const double minutes = argc > 3 ? std::max(0.1, std::atof(argv[3])) : 5;
    const int interval = argc > 4 ? std::max(1, std::atoi(argv[4])) : 10;
    const bool postgres = argc > 5 && std::string(argv[5]) == "postgresql";
    const int serverCount = argc > 6 ? std::max(1, std::atoi(argv[6])) : 1;
    if (serverCount > 1 && !postgres) return std::fprintf(stderr, "several servers share a PostgreSQL store only\n"), 1;
    if (!lqbench::MakeExamRoomStore(dir, candidates, kPaperName, "1000011000")) {
        std::fprintf(stderr, "cannot build the store in %s\n", dir.c_str());
        return 1;
    }
    const std::string file = dir + "/data/mydb.db";
    const std::string spec = postgres ? lqbench::CopyToPostgres(file) : file;
    if (spec.empty()) return 1;
    const pid_t postmaster = postgres ? lqtest::PgCluster::Durable().Postmaster() : 0;
    double pgStart = 0, pgAnswers = 0, pgHandIn = 0;
    std::vector<double> starts, answers, handIns;
    std::mutex m;
    std::atomic<int> failures{0};
    std::string startReply;
    double cpuStart = 0, cpuAnswers = 0, cpuHandIn = 0, answerWall = 0;
    std::map<std::string, double> startByThread;   // the start's CPU by the server's thread names
    {
        std::vector<std::unique_ptr<lqtest::ServerProcess>> servers;
        for (int i = 0; i < serverCount; ++i) {
            servers.push_back(std::make_unique<lqtest::ServerProcess>(
                EXAMSERVER_PATH, file,
                std::vector<std::string>{"--store", spec, "--query-threads", "4", "--max-per-address", "4000",
                                         "--max-connections", "4000"}));
            if (!servers.back()->running()) return std::fprintf(stderr, "examserver did not start\n"), 1;
        }
        const auto serversCpu = [&] {
            double sum = 0;
            for (const auto& s : servers) sum += CpuSeconds(s->pid());
            return sum;
        };
        const auto storeCpu = [&] { return postmaster ? lqbench::TreeCpuSeconds(postmaster) : 0.0; };
        std::vector<std::unique_ptr<lq::HttpRemoteService>> remotes;
        std::vector<lq::DataAccess> data(static_cast<size_t>(candidates));
        for (int c = 0; c < candidates; ++c) {
            remotes.push_back(std::make_unique<lq::HttpRemoteService>(servers[size_t(c % serverCount)]->port()));
            auto& d = data[size_t(c)];
            d.networkEdition = true;
            d.remote = remotes.back().get();
            d.serverHost = "127.0.0.1";
            d.userName = "cand" + std::to_string(c + 1);
            if (d.Login("x") != lq::SessionOutcome::Ok)
                return std::fprintf(stderr, "%s cannot log in: %s\n", d.userName.c_str(), d.lastError.c_str()), 1;
        }
        Gate warmed(candidates + 1), startGate(candidates + 1), started(candidates + 1), answerGate(candidates + 1), answered(candidates + 1),
            handInGate(candidates + 1), handedIn(candidates + 1);
        const auto spread = [&](int c) { return std::chrono::milliseconds(1000 * c / candidates); };
        std::vector<std::thread> room;
        for (int c = 0; c < candidates; ++c)
            room.emplace_back([&, c] {
                auto& d = data[size_t(c)];
                std::mt19937 rng{static_cast<unsigned>(c)};
                // An exchange just before, so that every start goes over a kept connection, as
                // nginx's replies below (with 600 candidates the logins take longer than a kept
                // connection waits).
                {
                    std::string open;
                    int status = 0;
                    if (!d.ExamExchange(lq::examop::kOpen, "", open, status)) ++failures;
                }
                warmed.Arrive();
                // Start within the same second.
                startGate.Arrive();
                std::this_thread::sleep_for(spread(c));
                lq::ExamStart s;
                s.paper = kPaperName;
                s.minutes = "60";
                s.name = d.userName;
                lq::Dataset paper;
                lq::AttemptInfo a;
                std::string message, reply;
                auto t = Clock::now();
                bool ok;
                if (c == 0) {
                    // The first candidate keeps the start's reply bytes, for nginx to serve the same.
                    int status = 0;
                    std::string_view snapshot;
                    ok = d.ExamExchange(lq::examop::kStart, lq::EncodeExamStart(s), startReply, status) &&
                         lq::SplitAttemptReply(startReply, a, snapshot) &&
                         lq::LoadSnapshotBytes(paper, std::string(snapshot), &message);
                } else {
                    ok = lq::StartServerExam(d, s, paper, a, message) == lq::ExamCall::Ok;
                }
                if (!ok || paper.recordCount() != 200) ++failures;
                const double startMs = Ms(t);
                started.Arrive();
                // An answer every interval, at a moment of the candidate's own within it.
                answerGate.Arrive();
                std::vector<double> mine;
                std::map<std::string, std::string> given;
                const auto phaseEnd = Clock::now() + std::chrono::milliseconds(int64_t(minutes * 60000));
                auto next = Clock::now() + std::chrono::milliseconds(rng() % (interval * 1000));
                int q = 0;
                while (next < phaseEnd) {
                    std::this_thread::sleep_until(next);
                    next += std::chrono::seconds(interval);
                    paper.setRecNo(1 + (q++ % paper.recordCount()));
                    lq::AnswerBatch b;
                    b.attempt = a.id;
                    b.answers[paper.asString("primaryguid")] = q % 3 ? "A" : "B";
                    given.insert(b.answers.begin(), b.answers.end());
                    int status = 0;
                    t = Clock::now();
                    if (!d.ExamExchange(lq::examop::kAnswers, lq::EncodeAnswers(b), reply, status)) ++failures;
                    mine.push_back(Ms(t));
                }
                answered.Arrive();
                // Hand in within the same second.
                handInGate.Arrive();
                std::this_thread::sleep_for(spread((c * 7) % candidates));
                lq::AnswerBatch all;
                all.attempt = a.id;
                all.leftWindow = 0;
                all.answers = given;
                int status = 0;
                t = Clock::now();
                if (!d.ExamExchange(lq::examop::kHandIn, lq::EncodeAnswers(all), reply, status)) ++failures;
                const double handInMs = Ms(t);
                {
                    std::lock_guard<std::mutex> l(m);
                    starts.push_back(startMs);
                    answers.insert(answers.end(), mine.begin(), mine.end());
                    handIns.push_back(handInMs);
                }
                handedIn.Arrive();
            });
        warmed.Arrive();
        const auto byThread = [&] {
            std::map<std::string, double> sum;
            for (const auto& s : servers)
                for (const auto& [name, sec] : lqbench::CpuSecondsByThreadName(s->pid())) sum[name] += sec;
            return sum;
        };
        const auto threads0 = byThread();
        double cpu0 = serversCpu(), pg0 = storeCpu();
        startGate.Arrive();
        started.Arrive();
        double cpu1 = serversCpu(), pg1 = storeCpu();
        startByThread = byThread();
        for (const auto& [name, sec] : threads0) startByThread[name] -= sec;
        cpuStart = cpu1 - cpu0;
        pgStart = pg1 - pg0;
        const auto t = Clock::now();
        answerGate.Arrive();
        answered.Arrive();
        answerWall = std::chrono::duration<double>(Clock::now() - t).count();
        double cpu2 = serversCpu(), pg2 = storeCpu();
        cpuAnswers = cpu2 - cpu1;
        pgAnswers = pg2 - pg1;
        handInGate.Arrive();
        handedIn.Arrive();
        cpuHandIn = serversCpu() - cpu2;
        pgHandIn = storeCpu() - pg2;
        for (auto& th : room) th.join();
    }
    const auto count = [&](const std::string& sql) {
        return postgres ? int(lqbench::PostgresNumber(spec, sql)) : Count(dir, sql);
    };
    const int scoreRows = count("select count(*) from scores");
    const int answerRows = count("select count(*) from answers");
    std::printf("%d candidates, a 200-question paper with 20 pictures; answers every %d s for %.1f min; "
                "%d server%s on %s\n",
                candidates, interval, minutes, serverCount, serverCount > 1 ? "s" : "",
                postgres ? "one PostgreSQL (durable commits)" : "its SQLite store");
    std::printf("%-26s %6s %9s %9s %9s\n", "exchange", "n", "p50 ms", "p99 ms", "max ms");
    Print("start (paper without keys)", starts, 300);
    Print("answer", answers, 50);
    Print("hand-in with grading", handIns, 500);
    std::printf("failures: %d; scores rows %d (expected %d); answer rows %d (expected %d)\n", failures.load(), scoreRows,
                candidates, answerRows, candidates * 200);
    std::printf("server CPU: %.0f us per start, %.1f ms per candidate-minute of answering, %.0f us per hand-in\n",
                cpuStart / candidates * 1e6, cpuAnswers / (candidates * answerWall / 60.0) * 1e3,
                cpuHandIn / candidates * 1e6);
    std::printf("the start's CPU by server thread (us per start):");
    for (const auto& [name, sec] : startByThread) std::printf(" %s %.0f", name.c_str(), sec / candidates * 1e6);
    std::printf("\n");
    if (postgres)
        std::printf("PostgreSQL CPU: %.0f us per start, %.1f ms per candidate-minute of answering, %.0f us per hand-in\n",
                    pgStart / candidates * 1e6, pgAnswers / (candidates * answerWall / 60.0) * 1e3,
                    pgHandIn / candidates * 1e6);
    std::size_t replyBytes = 0;
    if (const size_t lf = startReply.find('\n'); lf != std::string::npos) replyBytes = startReply.size();
    for (bool fresh : {false, true}) {
        if (postgres) break;   // the comparison with nginx is the single server's
        const double nginx = NginxCpuPerReply(dir, startReply, candidates, 5, fresh);
        if (nginx < 0) {
            std::printf("nginx: not measured (install Debian's nginx for the comparison)\n");
            break;
        }
        std::printf("the same %zu reply bytes from nginx over TLS, %s: %.0f us CPU per reply; the server's start "
                    "costs %.2f x that\n",
                    replyBytes, fresh ? "a new connection each" : "kept connections", nginx * 1e6,
                    (cpuStart / candidates) / nginx);
    }
    return failures == 0 && scoreRows == candidates && answerRows == candidates * 200 ? 0 : 1;
}
