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

// The transaction steps of the writer's connection, in the engine's own words.
class WriteTransactions {
public:
    virtual ~WriteTransactions() = default;
    virtual bool Run(const char* sql, std::string* error) = 0;   // begin, savepoint, release, commit...
    virtual bool InTransaction() = 0;   // false once an error has ended the whole transaction
    virtual const char* BeginStatement() const { return "begin"; }
};
// The steps on an SQLite connection (begin immediate: the write lock is taken at the start).
std::unique_ptr<WriteTransactions> SqliteTransactions(sqlite3* db);

class WriterQueue {
public:
    using Work = std::function<StoreReply()>;
    // Work runs on the connection of txn; after each request whatever its statements left is cleaned by reset.
    WriterQueue(std::unique_ptr<WriteTransactions> txn, std::function<void()> reset);
    ~WriterQueue();   // runs the jobs still queued, then stops the thread
    WriterQueue(const WriterQueue&) = delete;
    WriterQueue& operator=(const WriterQueue&) = delete;

    // A job of a chain runs only when no save before it in the chain failed; its failure breaks the chain.
    void Push(Work work, DataStore::Done done, ChainPlace chain = {});
    void Stop();

private:
    struct Job {
        Work work;
        DataStore::Done done;
        ChainPlace chain;
    };
    static constexpr size_t kMaxBatch = 256;

    void Loop();
    void RunBatch(std::vector<std::unique_ptr<Job>>& batch);

    std::unique_ptr<WriteTransactions> txn_;
    std::function<void()> reset_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::unique_ptr<Job>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace lqserver
