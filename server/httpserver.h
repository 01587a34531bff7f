// The data server's HTTP side: accepts the four exchanges and answers each on its own connection.
#pragma once

#include "datastore.h"
#include "notices.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lqserver {

struct ServerOptions {
    std::string listen = "0.0.0.0";
    uint16_t port = 80;
    int threads = 4;
    int maxConnections = 1000;
    uint32_t maxHeaderBytes = 16 * 1024;
    uint64_t maxBodyBytes = 64ull * 1024 * 1024;
    std::chrono::milliseconds readTimeout{30000};    // the whole request
    std::chrono::milliseconds writeTimeout{30000};   // the whole reply
};

// Answers one request whose target and body were read: done gets the reply, at once for reads and
// notices, after the commit for writes (possibly on another thread).
void Dispatch(DataStore& store, NoticeLog& notices, std::string_view method, std::string_view target,
              std::string body, const std::string& peer, DataStore::Done done);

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
    // Stops accepting, ends the workers.
    void Stop();
    // Blocks until Stop() (from another thread or a signal handler thread).
    void Wait();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lqserver
