// All writes of the store on one connection and one thread. Whatever has queued up while a
// transaction was being committed is written in the next one (each request in a savepoint of its
// own), so a room of candidates handing in together costs a few commits, not one each; every
// request is answered after the commit that holds it.
#pragma once

#include "datastore.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

struct sqlite3;

namespace lqserver {

class WriterQueue {
public:
    using Work = std::function<StoreReply(sqlite3*)>;
    // Work runs on db; after each request whatever its statements left is cleaned by reset.
    WriterQueue(sqlite3* db, std::function<void()> reset);
    ~WriterQueue();   // runs the jobs still queued, then stops the thread
    WriterQueue(const WriterQueue&) = delete;
    WriterQueue& operator=(const WriterQueue&) = delete;

    void Push(Work work, DataStore::Done done);
    void Stop();

private:
    struct Job {
        Work work;
        DataStore::Done done;
    };
    static constexpr size_t kMaxBatch = 256;

    void Loop();
    void RunBatch(std::vector<std::unique_ptr<Job>>& batch);

    sqlite3* db_;
    std::function<void()> reset_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::unique_ptr<Job>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace lqserver
