// The data server under the attacks it must withstand, each next to a normal client: endless
// statements, one address holding every connection slot, large and amplified bodies, accounts whose
// queries keep producing rows, unread huge replies, stalled handshakes of several addresses, password
// guessing, registration and notice floods. Prints the
// normal client's latencies and the server's peak memory; exit code 1 when a figure is missed.
//   build/bench/bench_server_attack [SECONDS-PER-PHASE]
#include "../tests/server/serverprocess.h"
#include "core/utilities.h"
#include "data/localstore.h"
#include "data/protocol.h"
#include "data/remoteclient.h"
#include "data/snapshot.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The vector is taken by value, so sorting leaves the caller's samples in their order. The index
// is p times the count, rounded down and clamped to the last element: for 50 samples, 0.5 gives
// index 25 and 0.99 gives 49, the largest. With that few samples p99 is simply the maximum, so one
// slow query decides it. An empty vector gives 0.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Reads VmHWM, the peak resident size in kB that Linux keeps per process. It never falls during
// the life of the process, so each later reading also covers all the phases before it. The result
// is -1 when the status file or the line is absent, which is why callers also test for a peak
// above 0.
long PeakKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// A TCP connection from the given local address (loopback addresses stand for other hosts).
int Connect(const char* from, uint16_t port) {
    // The caller owns the returned descriptor and must close it; -1 means there is no connection
    // and nothing to close. SOCK_CLOEXEC keeps the socket out of programs started later.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The port stays 0, so the kernel picks a free one and only the source address is fixed. This
    // has to happen before connect, which would otherwise choose the source address itself.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// TLS on a connected socket, then the request; the reply is left unread. nullptr on failure.
SSL* SendOverTls(int fd, const std::string& request) {
    // Created on the first call and shared by every later one. The initialization of a local
    // static is thread-safe, which matters because several threads of phase 4 may arrive here at
    // once.
    static SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = ctx ? SSL_new(ctx) : nullptr;
    // The tests run in order and stop at the first failure, so no call gets a null ssl. On a
    // blocking socket SSL_write returns only after the whole request is written, hence the
    // comparison with the full size.
    if (!ssl || SSL_set_fd(ssl, fd) != 1 || SSL_connect(ssl) != 1 ||
        SSL_write(ssl, request.data(), int(request.size())) != int(request.size())) {
        // SSL_free accepts null. It does not close the socket, because SSL_set_fd leaves the
        // descriptor with the caller; every user of this function closes fd separately.
        SSL_free(ssl);
        return nullptr;
    }
    return ssl;
}

// One exchange over TLS from the given local address: the reply's status (0 when none), its body
// read and dropped.
int ExchangeFrom(const char* from, uint16_t port, const std::string& request) {
    const int fd = Connect(from, port);
    if (fd < 0) return 0;
    SSL* ssl = SendOverTls(fd, request);
    int status = 0;
    if (ssl) {
        char buf[65536];
        std::string head;
        // Reads until the peer closes or an error occurs, so an exchange lasts as long as the
        // whole reply, not just its first bytes.
        for (;;) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) break;
            // The status line may arrive in pieces, so pieces are added until at least 16 bytes
            // are there: reads of 5 and then 100 bytes leave 5 + 16 = 21. The rest of the reply is
            // never stored, which keeps this side small for replies of hundreds of megabytes.
            if (head.size() < 16) head.append(buf, size_t(std::min(n, 16)));
        }
        // In "HTTP/1.1 429" the code occupies offsets 9 to 11, hence the minimum of 12 characters;
        // atoi stops at the space after it.
        if (head.rfind("HTTP/", 0) == 0 && head.size() >= 12) status = std::atoi(head.c_str() + 9);
        SSL_free(ssl);
    }
    ::close(fd);
    return status;
}

// Only builds the request text; sending is left to ExchangeFrom or SendOverTls. An empty token
// leaves out the session header, as the login and registration requests of phase 7 need.
std::string Exchange(std::string_view op, const std::string& user, std::string_view suffix,
                     const std::string& body, const std::string& token) {
    return lq::BuildRequest("POST", lq::TargetText(op, user, suffix), 80, "application/octet-stream", body,
                            token.empty() ? "" : std::string(lq::kSessionHeader) + ": " + token);
}

// The normal client's queries for the given time: latencies, and how many failed.
void Normal(lq::DataAccess& da, double seconds, std::vector<double>& lat, int& failed) {
    // The deadline is checked between queries only, so the last query may run past it.
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    lq::Dataset ds;
    while (Clock::now() < end) {
        const auto t0 = Clock::now();
        // The bank holds 2,000 questions spread evenly over 40 chapters, so 第1章 has exactly 50 (i
        // = 0, 40, ... 1960). A reply with any other row count is a failure even if the fetch
        // succeeded. Changing the bank's size or chapter count means changing this number.
        if (!da.FetchDataset("select * from questions where Spec='jsj' and kemu='第1章'", ds) || ds.recordCount() != 50) {
            if (!failed) std::printf("  the normal client's first failure: %s\n", da.lastError.c_str());
            ++failed;
        }
        // Failed queries are timed as well, so lat.size() is the number of queries tried. The
        // pause below lies outside the measured time.
        lat.push_back(Ms(Clock::now() - t0));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Writing to a connection the server has cut would otherwise raise SIGPIPE and end the
    // benchmark. MSG_NOSIGNAL covers the plain send calls, but SSL_write has no such flag.
    std::signal(SIGPIPE, SIG_IGN);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    const std::string dir = "bench/out/attack";
    // Each run starts from an empty directory, so accounts and registrations of an earlier run
    // cannot change the figures. The path is relative to the current directory.
    std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
    const std::string db = dir + "/attack.db";
    {
        sqlite3* h = nullptr;
        sqlite3_open(db.c_str(), &h);
        std::string err;
        lq::PrepareSchema(h, &err);
        // The journal mode is stored in the database file, so it still holds when the server opens
        // the file.
        sqlite3_exec(h, "pragma journal_mode=WAL", nullptr, nullptr, nullptr);
        // The names and the password x must match the logins below: hostile1 to hostile4 are built
        // from a counter in phase 5, and phase 7 guesses at the account normal.
        sqlite3_exec(h, "insert into users(primaryguid,uname,upwd,limitpower) values('{A}','attacker','x','1000000000'),"
                        "('{N}','normal','x','1111111111'),('{H1}','hostile1','x','0000000000'),"
                        "('{H2}','hostile2','x','0000000000'),('{H3}','hostile3','x','0000000000'),"
                        "('{H4}','hostile4','x','0000000000')", nullptr, nullptr, nullptr);
        // One transaction for all the inserts; otherwise each of the 2,000 would be committed on
        // its own.
        sqlite3_exec(h, "begin", nullptr, nullptr, nullptr);
        for (int i = 0; i < 2000; ++i) {
            const std::string sql = "insert into questions(primaryguid,Spec,kemu,kind,ti,daan) values('" +
                                    lq::NewGuidText() + "','jsj','第" + std::to_string(i % 40 + 1) +
                                    "章','单项选择题','" + std::string(300, 'x') + "','B')";
            sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr);
        }
        sqlite3_exec(h, "commit", nullptr, nullptr, nullptr);
        // The setup connection is closed before the server starts on the same file, so it can hold
        // no lock against it.
        sqlite3_close(h);
    }
    lqtest::ServerProcess server(EXAMSERVER_PATH, db);
    if (!server.running()) return std::fprintf(stderr, "the server did not start\n"), 1;
    const uint16_t port = server.port();
    // Two separate clients, so the sessions stay apart. The login of attackClient is needed later
    // too: phase 3 takes its session token and posts a record through it.
    lq::HttpRemoteService normalClient(port), attackClient(port);
    auto normal = lq::NetworkAccess(normalClient, "127.0.0.1", "normal");
    auto attacker = lq::NetworkAccess(attackClient, "127.0.0.1", "attacker");
    if (normal.Login("x") != lq::SessionOutcome::Ok || attacker.Login("x") != lq::SessionOutcome::Ok)
        return std::fprintf(stderr, "login failed\n"), 1;
    // A missed figure only clears this flag; the remaining phases still run and print their
    // numbers.
    bool pass = true;

    // 1. Endless statements: a cross join of VALUES lists as queries and inside a write, from
    //    four attacker connections at once, while the normal client queries.
    {
        std::string cross = "(values(1),(2),(3),(4),(5),(6),(7),(8),(9),(10))", endless = "select count(*) from " + cross;
        // Twelve lists of ten rows in all, so count(*) would have to visit 10^12 combinations. The
        // statement cannot finish within a phase and ends only when it is stopped.
        for (int i = 0; i < 11; ++i) endless += "," + cross;
        std::atomic<bool> stop{false};
        std::atomic<int> stopped{0};
        // One element per thread, so no lock is needed; the main thread reads them only after the
        // joins.
        std::vector<double> longest(4, 0);
        std::vector<std::thread> t;
        for (int k = 0; k < 4; ++k)
            t.emplace_back([&, k] {
                lq::HttpRemoteService c(port);
                auto da = lq::NetworkAccess(c, "127.0.0.1", "attacker");
                if (da.Login("x") != lq::SessionOutcome::Ok) return;
                lq::Dataset ds;
                // The flag is seen between statements only, so the join below may wait for one
                // statement still running.
                while (!stop) {
                    const auto t0 = Clock::now();
                    // Threads 1 and 3 send the cross join inside a write, threads 0 and 2 as a
                    // plain query, so both paths are loaded together.
                    const bool ok = k % 2 ? da.ExecuteStatement("delete from spectree where primaryguid=(" + endless + ")")
                                          : da.FetchDataset(endless, ds);
                    longest[size_t(k)] = std::max(longest[size_t(k)], Ms(Clock::now() - t0));
                    if (!ok) ++stopped;
                }
            });
        std::vector<double> lat;
        int failed = 0;
        Normal(normal, seconds, lat, failed);
        stop = true;
        for (auto& th : t) th.join();
        const double worst = *std::max_element(longest.begin(), longest.end());
        std::printf("endless statements: %d stopped, the longest answered after %.0f ms; normal client: %zu queries, "
                    "%d failed, p50 %.1f ms, p99 %.1f ms\n",
                    stopped.load(), worst, lat.size(), failed, Percentile(lat, 0.5), Percentile(lat, 0.99));
        // Three conditions: no failed query, a p99 below 100 ms, and no endless statement that
        // took 7 seconds or longer to be answered.
        pass = pass && failed == 0 && Percentile(lat, 0.99) < 100 && worst < 5000 + 2000;
    }

    // 2. One address takes every slot: 1,010 slow sockets from 127.0.0.2, reopened as soon as
    //    they are cut, while the normal client (127.0.0.1) queries.
    {
        std::atomic<bool> stop{false};
        std::atomic<long> opened{0};
        std::thread flood([&] {
            // Only this thread touches the list and its descriptors; it closes what is left once
            // stop is set.
            std::vector<int> fds;
            while (!stop) {
                for (auto it = fds.begin(); it != fds.end();) {
                    char c;
                    // Probes without blocking: 0 means the server closed the connection, EAGAIN or
                    // EWOULDBLOCK that it is open with nothing to read. If a byte of a reply
                    // arrives instead, the socket is kept and looked at again in the next round.
                    const ssize_t n = ::recv(*it, &c, 1, MSG_DONTWAIT);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                        ::close(*it);
                        it = fds.erase(it);
                    } else {
                        ++it;
                    }
                }
                // Fills up whatever the sweep above removed. A failed connect ends the filling,
                // and the next round tries again 5 ms later.
                while (fds.size() < 1010 && !stop) {
                    const int fd = Connect("127.0.0.2", port);
                    if (fd < 0) break;
                    ::send(fd, "GET ", 4, MSG_NOSIGNAL);   // a head that never ends
                    fds.push_back(fd);
                    // Counts reopened sockets too, so a figure above 1,010 shows that the server
                    // cut some.
                    ++opened;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            for (int fd : fds) ::close(fd);
        });
        std::vector<double> lat;
        int failed = 0;
        Normal(normal, seconds, lat, failed);
        stop = true;
        flood.join();
        std::printf("1,010 slow sockets from one address (%ld opened): normal client %zu queries, %d failed, "
                    "p95 %.1f ms, p99 %.1f ms\n",
                    opened.load(), lat.size(), failed, Percentile(lat, 0.95), Percentile(lat, 0.99));
        // Only failed queries count here; the latencies are printed but have no limit.
        pass = pass && failed == 0;
    }

    // 3. Memory: unread huge replies, a snapshot declaring 65,535 null columns as a registration
    //    and as a record, bodies beyond the limits.
    {
        // Both halves are kept because they are released separately; the SSL is null where the
        // connection or the handshake failed.
        std::vector<std::pair<int, SSL*>> unread;
        // One byte below SQLite's default limit of 1,000,000,000 bytes for a value, so the
        // statement is valid and a few characters ask for nearly a gigabyte.
        const std::string big = "select zeroblob(999999999)";
        const std::string token = attackClient.sessionToken("127.0.0.1");
        for (int i = 0; i < 8; ++i) {
            const int fd = Connect("127.0.0.3", port);
            const std::string req = lq::BuildRequest("GET", lq::TargetText(lq::kOpGetData, "attacker", lq::kQuerySuffix),
                                                     80, lq::kQueryContentType, lq::WithCrLf(big),
                                                     std::string(lq::kSessionHeader) + ": " + token);
            unread.emplace_back(fd, fd < 0 ? nullptr : SendOverTls(fd, req));
        }
        // Builds a body that is small on the wire but large when expanded: at one bit per null, 4
        // MB can hold up to about 33 million values. The size is checked before each row, so the
        // result may exceed mb by part of a row.
        auto amplified = [](size_t mb) {
            // 65,535 columns, then null rows (one bit each) up to the size.
            std::string out;
            lq::StringSink sink(out);
            lq::SnapshotWriter w(sink);
            lq::SnapshotHeader h;
            for (int i = 0; i < 65535; ++i) h.fields.push_back({"c" + std::to_string(i), lq::FieldType::String, 10});
            w.header(h);
            std::vector<lq::Value> nulls(h.fields.size());
            while (out.size() < mb << 20) w.record(0, 0, nulls);
            return out;
        };
        // Each of the two sizes is posted twice, once as a registration and once as a record, so 4
        // means that all were refused.
        int refused = 0;
        for (size_t mb : {4, 12}) {
            const std::string body = amplified(mb);
            lq::HttpRemoteService fresh(port);
            // A failed login finds the server's TLS; the registration body then goes without a session.
            fresh.Login("127.0.0.1", "newcomer" + std::to_string(mb), "x");
            refused += !fresh.PostRecord("127.0.0.1", "newcomer" + std::to_string(mb), "users", body);
            refused += !attackClient.PostRecord("127.0.0.1", "attacker", "questions", body);
        }
        // The unread replies stay open through the posts and this second, so both loads weigh on
        // the server together.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (auto [fd, ssl] : unread) {
            SSL_free(ssl);
            if (fd >= 0) ::close(fd);
        }
        const long peak = PeakKb(server.pid());
        std::printf("huge replies and amplified snapshots: %d of 4 bodies refused; server peak memory %.1f MB\n",
                    refused, double(peak) / 1024);
        // The limit is 300 MB, since PeakKb counts in kB.
        pass = pass && refused == 4 && peak > 0 && peak < 300 * 1024;
    }
    // Hostile accounts, each from an address of its own, logged in with sessions.
    auto hostileToken = [&](const std::string& name) {
        // The client exists only for the login; the token outlives it and goes into requests sent
        // over raw sockets. A failed login gives an empty token, and Exchange then sends no
        // session header.
        lq::HttpRemoteService c(port);
        auto da = lq::NetworkAccess(c, "127.0.0.1", name);
        if (da.Login("x") != lq::SessionOutcome::Ok) return std::string();
        return c.sessionToken("127.0.0.1");
    };
    // Returns its verdict rather than changing pass, so callers put the call on the left of &&:
    // with pass first, an earlier miss would skip the whole phase.
    auto normalPhase = [&](const char* what, double secs, double p99Limit) {
        std::vector<double> lat;
        int failed = 0;
        Normal(normal, secs, lat, failed);
        std::printf("%s: normal client %zu queries, %d failed, p50 %.1f ms, p99 %.1f ms\n", what, lat.size(), failed,
                    Percentile(lat, 0.5), Percentile(lat, 0.99));
        return failed == 0 && Percentile(lat, 0.99) < p99Limit;
    };

    // 4. Queries that keep producing rows: two accounts (two addresses), two queries each, over and
    //    over, reading their replies.
    {
        // Three million rows with 100 characters of text each, so one reply carries at least 300
        // MB.
        const std::string rows =
            "with recursive r(x) as (select 1 union all select x+1 from r limit 3000000) select x, '" +
            std::string(100, 'r') + "' from r";
        std::atomic<bool> stop{false};
        std::atomic<int> answered{0};
        std::vector<std::thread> t;
        for (int k = 0; k < 4; ++k)
            t.emplace_back([&, k] {
                const std::string name = k % 2 ? "hostile2" : "hostile1";
                const std::string token = hostileToken(name);
                const char* from = k % 2 ? "127.0.0.5" : "127.0.0.4";
                while (!stop) {
                    ExchangeFrom(from, port, Exchange(lq::kOpGetData, name, lq::kQuerySuffix, lq::WithCrLf(rows), token));
                    ++answered;
                }
            });
        // Gives the four threads time to log in and start their queries before the normal client
        // is measured.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        pass = normalPhase("two accounts' endless row producers", seconds, 100) && pass;
        stop = true;
        for (auto& th : t) th.join();
    }

    // 5. Unread huge replies: four accounts, two connections each, asking for about 480 MB each and
    //    never reading; the server's peak memory while the normal client queries.
    {
        const std::string huge =
            "with recursive r(x) as (select 1 union all select x+1 from r limit 4700000) select x, '" +
            std::string(90, 'h') + "' from r";
        std::vector<std::pair<int, SSL*>> unread;
        for (int k = 0; k < 8; ++k) {
            const std::string name = "hostile" + std::to_string(k / 2 + 1);
            const std::string token = hostileToken(name);
            const std::string from = "127.0.1." + std::to_string(k / 2 + 1);
            const int fd = Connect(from.c_str(), port);
            unread.emplace_back(fd, fd < 0 ? nullptr
                                           : SendOverTls(fd, Exchange(lq::kOpGetData, name, lq::kQuerySuffix,
                                                                      lq::WithCrLf(huge), token)));
        }
        pass = normalPhase("eight unread 480 MB replies of four accounts", seconds, 100) && pass;
        const long peak = PeakKb(server.pid());
        std::printf("  server peak memory %.1f MB\n", double(peak) / 1024);
        // The limit is 1.5 GB, while eight replies of 480 MB come to about 3.8 GB. The figure can
        // be met only if the server does not hold all of them in memory in full.
        pass = pass && peak > 0 && peak < 1536 * 1024;
        for (auto [fd, ssl] : unread) {
            SSL_free(ssl);
            if (fd >= 0) ::close(fd);
        }
    }

    // 6. Slow TLS handshakes: five addresses, 256 connections each, that start a handshake and stall.
    {
        std::vector<int> fds;
        for (int a = 0; a < 5; ++a) {
            const std::string from = "127.0.2." + std::to_string(a + 1);
            for (int i = 0; i < 256; ++i) {
                const int fd = Connect(from.c_str(), port);
                if (fd < 0) continue;
                ::send(fd, "\x16\x03\x01\x02\x00\x01", 6, MSG_NOSIGNAL);   // the start of a ClientHello
                // The sockets stay open until the normal client's phase is over, so the stalled
                // handshakes last as long as the server lets them.
                fds.push_back(fd);
            }
        }
        pass = normalPhase("1,280 stalled handshakes of five addresses", seconds, 100) && pass;
        for (int fd : fds) ::close(fd);
    }

    // 7. Guessing: wrong passwords for one name as fast as the server answers, for a minute of the
    //    server's clock; registrations and notices from one address as fast as it answers.
    {
        // At least 60 seconds, even when the argument asks for shorter phases.
        const auto end = Clock::now() + std::chrono::duration<double>(std::max(seconds, 60.0));
        int tries = 0, refusedQuickly = 0;
        const auto t0 = Clock::now();
        while (Clock::now() < end) {
            // Each guess uses a new connection and no session. The guesses are guess0, guess1 and
            // so on, so none equals the real password x.
            const int st = ExchangeFrom("127.0.3.1", port,
                                        Exchange(lq::kOpLogin, "normal", "Session", "password=guess" + std::to_string(tries), ""));
            ++tries;
            // Only status 429 counts as refused by the brake; anything else, even 0 for no reply,
            // counts as a checked guess and against the limit of 15 below.
            if (st == 429) ++refusedQuickly;
        }
        std::printf("password guessing for %.0f s: %d tries, %d checked, %d refused by the brake\n",
                    Ms(Clock::now() - t0) / 1000, tries, tries - refusedQuickly, refusedQuickly);
        pass = pass && tries - refusedQuickly <= 5 + 10;
        int made = 0, asked = 0;
        const auto regEnd = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < regEnd) {
            // The comparison adds 1 for each status 200. Every request has a new name (flood0,
            // flood1, ...), so none is turned down merely because the name is taken.
            made += ExchangeFrom("127.0.3.2", port,
                                 Exchange(lq::kOpRegister, "flood" + std::to_string(asked++), "Session",
                                          "password=x&uxm=x&loginip=1", "")) == 200;
        }
        std::printf("registrations from one address in 15 s: %d of %d made\n", made, asked);
        pass = pass && made <= 60 + 2;
        const std::string token = hostileToken("hostile1");
        long bytes = 0;
        int notices = 0;
        const auto noteEnd = Clock::now() + std::chrono::seconds(15);
        const std::string text(4000, 'n');
        while (Clock::now() < noteEnd) {
            if (ExchangeFrom("127.0.3.3", port, Exchange(lq::kOpNotice, "hostile1", "ExecSQL", text + "\r\n", token)) ==
                200) {
                bytes += long(text.size());
                ++notices;
            }
        }
        std::printf("notices of one account in 15 s: %d kept, %.1f KB\n", notices, double(bytes) / 1024);
        // The limit is 1 MiB of accepted text, without the line ends: 262 notices of 4,000 bytes
        // make 1,048,000 and pass, 263 make 1,052,000 and fail.
        pass = pass && bytes < 1 << 20;
    }
    std::printf(pass ? "all figures met\n" : "a figure was missed\n");
    return pass ? 0 : 1;
}
