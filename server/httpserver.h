// The data server's HTTP side (over TLS, or plain for old peers): accepts the session and data exchanges and answers each on its own
// connection.
#pragma once

#include "datastore.h"
#include "examdesk.h"
#include "notices.h"
#include "sessions.h"
#include "throttle.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lqserver {

struct ServerOptions {
    std::string listen = "0.0.0.0";
    uint16_t port = 80;
    int threads = 4;                 // network threads
    int queryThreads = 4;            // queries and password checks
    size_t maxQueuedQueries = 512;   // beyond this, 503 at once
    int maxConnections = 1000;
    int maxConnectionsPerAddress = 256;
    int maxQueriesPerUser = 2;       // running or queued at once
    uint32_t maxHeaderBytes = 16 * 1024;
    uint64_t maxBodyBytes = 32ull * 1024 * 1024;   // with a session
    uint64_t maxOpenBodyBytes = 4 * 1024;          // without one (login, registration)
    std::chrono::milliseconds headerTimeout{10000};  // the request head
    std::chrono::milliseconds readTimeout{30000};    // the whole request
    std::chrono::milliseconds writeTimeout{30000};   // the whole reply
    // Query replies being built or built and not yet sent, all connections together: a query whose
    // reply would pass this stops with 503 (a client that never reads cannot pile them up).
    uint64_t maxReplyBytesInFlight = 768ull << 20;
    // The server's TLS identity (PEM files); every connection that starts a TLS handshake speaks
    // TLS. Both are needed to start.
    std::string certificateFile;
    std::string keyFile;
    // Serve the plain protocol of old clients: plain HTTP on the same port, and requests without a
    // session act as the user named in the target. Off unless asked for: plain HTTP is then
    // answered with 426 and nothing else.
    bool plainProtocol = false;
    // New accounts may register themselves (a school that hands out accounts turns it off).
    bool registration = true;
    // One notice at most this long.
    size_t maxNoticeBytes = 4096;
    // The exams' clock (seconds since the epoch; empty: the system clock) and how often attempts
    // past their time are closed and graded.
    ExamDesk::Clock examClock;
    std::chrono::milliseconds examSweep{5000};
};

// What a request carries besides its target and body.
struct RequestInfo {
    std::string method;
    std::string target;
    std::string sessionToken;   // "" without the session header
    // The session's user as the connection found it when the request head came (nullopt inside:
    // no live session); unset when it was not looked up.
    std::optional<std::optional<std::string>> sessionUser;
    std::string peer;
    ChainPlace chain;   // a multi-row save sent before the reply to the one before it
};

// Everything the exchanges need: the store, the notices, the sessions, the options.
// Replies that another thread (the store's writer, which outlives the server) has still to hand
// to the server's threads: the server waits for them before its threads' context goes away.
class RepliesInFlight {
public:
    // Held until the reply has been handed over.
    std::shared_ptr<void> Enter();
    // Whether none is left within the time.
    bool WaitNone(std::chrono::milliseconds within);

private:
    std::mutex m_;
    std::condition_variable cv_;
    int n_ = 0;
};

struct ServerContext {
    DataStore& store;
    NoticeLog& notices;
    SessionTable& sessions;
    const ServerOptions& options;
    Brakes& brakes;
    ExamDesk& exams;
    RepliesInFlight& replies;
};

// Answers one request whose head and body were read: done gets the reply, at once for notices and
// refusals, after the commit for writes (possibly on another thread). Queries and logins are
// handed to run, which runs them elsewhere or answers false when it cannot take them.
// run(account, task) hands work to the query threads on behalf of the account.
using RunElsewhere = std::function<bool(const std::string& account, std::function<void()>)>;
void Dispatch(ServerContext& ctx, const RequestInfo& req, std::string body, DataStore::Done done,
              const RunElsewhere& run);

class ExamServer {
public:
    ExamServer(ServerOptions options, DataStore& store, NoticeLog& notices);
    ~ExamServer();
    ExamServer(const ExamServer&) = delete;
    ExamServer& operator=(const ExamServer&) = delete;

    // Binds and starts the worker threads; the port is known afterwards (0 picks a free one).
    bool Start(std::string* error);
    uint16_t port() const;
    // Connections open right now.
    int connections() const;
    SessionTable& sessions();
    Brakes& brakes();
    ExamDesk& exams();
    // Stops accepting, interrupts running statements, ends the workers.
    void Stop();
    // Blocks until Stop() (from another thread or a signal handler thread).
    void Wait();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lqserver
