// The store's single writer: batches of write requests, a savepoint each, one commit per batch.
#include "writerqueue.h"

#include "data/protocol.h"

#include <pthread.h>
#include <sqlite3.h>

#include <map>

namespace lqserver {

namespace {

// Runs transaction steps on a borrowed connection: db_ is not closed here, but prepared_ owns its
// statements, so this object must be destroyed before the connection is closed.
class SqliteTxn : public WriteTransactions {
public:
    explicit SqliteTxn(sqlite3* db) : db_(db) {}
    ~SqliteTxn() override {
        for (auto& [sql, s] : prepared_) sqlite3_finalize(s);
    }
    // The few statements of every request (begin, savepoint, release, commit) are prepared once.
    bool Run(const char* sql, std::string* error) override {
        // The reference points into the map, so a statement prepared below is cached at once. A
        // failed prepare leaves the entry null, and the next call with the same text tries again.
        sqlite3_stmt*& s = prepared_[sql];
        if (!s && sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
            if (error) *error = sqlite3_errmsg(db_);
            sqlite3_finalize(s);
            s = nullptr;
            return false;
        }
        const int rc = sqlite3_step(s);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW && error) *error = sqlite3_errmsg(db_);
        sqlite3_reset(s);
        return rc == SQLITE_DONE || rc == SQLITE_ROW;
    }
    // SQLite leaves autocommit mode at begin and returns to it at commit or rollback, also when a
    // severe error rolls the transaction back by itself.
    bool InTransaction() override { return !sqlite3_get_autocommit(db_); }
    const char* BeginStatement() const override { return "begin immediate"; }

private:
    sqlite3* db_;
    std::map<std::string, sqlite3_stmt*> prepared_;
};

}  // namespace

std::unique_ptr<WriteTransactions> SqliteTransactions(sqlite3* db) { return std::make_unique<SqliteTxn>(db); }

WriterQueue::WriterQueue(std::unique_ptr<WriteTransactions> txn, std::function<void()> reset)
    : txn_(std::move(txn)), reset_(std::move(reset)) {
    // Started in the constructor's body, because Loop uses txn_, reset_ and the queue straight
    // away.
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "examserver-db");
        Loop();
    });
}

WriterQueue::~WriterQueue() { Stop(); }

// May be called again: the second call finds no thread to join. The join returns after Loop has
// emptied the queue.
void WriterQueue::Stop() {
    {
        std::lock_guard<std::mutex> l(m_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// Takes the job into the queue or, once stopping, answers it with a failure on the caller's own
// thread. That answer is given after the lock is released, so done may itself call Push.
void WriterQueue::Push(Work work, DataStore::Done done, ChainPlace chain) {
    auto job = std::make_unique<Job>(Job{std::move(work), std::move(done), std::move(chain)});
    {
        std::lock_guard<std::mutex> l(m_);
        if (!stopping_) {
            queue_.push_back(std::move(job));
            cv_.notify_one();
            return;
        }
    }
    job->done(Failed("the server is stopping"));
}

void WriterQueue::Loop() {
    for (;;) {
        std::vector<std::unique_ptr<Job>> batch;
        {
            std::unique_lock<std::mutex> l(m_);
            cv_.wait(l, [this] { return stopping_ || !queue_.empty(); });
            // The wait ends on work or on stopping, so an empty queue here means stopping with
            // nothing left to run.
            if (queue_.empty()) return;
            // With 300 jobs waiting, 256 go into this batch and 44 stay for the next. The lock is
            // dropped before RunBatch, so Push need not wait for a commit.
            while (!queue_.empty() && batch.size() < kMaxBatch) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        RunBatch(batch);
    }
}

// results[i] is the answer to batch[i]. If the second of three requests fails on its own, the
// first and third still commit. If its error ends the whole transaction, the first fails too and
// the third begins a new one.
void WriterQueue::RunBatch(std::vector<std::unique_ptr<Job>>& batch) {
    std::vector<StoreReply> results(batch.size());
    std::vector<size_t> uncommitted;   // done, waiting for the commit
    auto breakChain = [&](size_t k) {
        if (const ChainPlace& c = batch[k]->chain) c.chain->Fail(c.place);
    };
    auto failUncommitted = [&](const std::string& why) {
        for (size_t k : uncommitted) {
            results[k] = Failed(why);
            breakChain(k);
        }
        uncommitted.clear();
    };
    bool open = false;
    for (size_t i = 0; i < batch.size(); ++i) {
        if (const ChainPlace& c = batch[i]->chain; c && c.chain->FailedBefore(c.place)) {
            results[i] = {lq::kStatusChainBroken, "not stored: a save sent before it on its connection was not"};
            continue;
        }
        std::string error;
        // Begun by the first request that needs it, and again after a lost transaction. A failed
        // begin costs this request alone, as the next one tries anew.
        if (!open && !(open = txn_->Run(txn_->BeginStatement(), &error))) {
            results[i] = Failed(error);
            breakChain(i);
            continue;
        }
        if (!txn_->Run("savepoint request", &error)) {
            results[i] = Failed(error);
            breakChain(i);
            continue;
        }
        StoreReply r;
        try {
            r = batch[i]->work();
        } catch (const std::exception& e) {
            r = Failed(e.what());
        }
        reset_();
        if (!txn_->InTransaction()) {
            // The error ended the whole transaction: what it held is lost.
            failUncommitted("the write was rolled back");
            results[i] = r.ok() ? Failed("the write was rolled back") : r;
            breakChain(i);
            open = false;
            continue;
        }
        if (r.ok()) {
            txn_->Run("release request", nullptr);
            uncommitted.push_back(i);
        } else {
            breakChain(i);
            // Rolling back to a savepoint undoes its changes but leaves it on the stack, so the
            // release must follow.
            txn_->Run("rollback to request", nullptr);
            txn_->Run("release request", nullptr);
        }
        results[i] = std::move(r);
    }
    if (open) {
        std::string error;
        if (!txn_->Run("commit", &error)) {
            // A commit can fail and leave the transaction open, for instance when the database is
            // busy. Without the rollback the next batch's begin would fail.
            if (txn_->InTransaction()) txn_->Run("rollback", nullptr);
            failUncommitted(error);
        }
    }
    for (size_t i = 0; i < batch.size(); ++i) {
        try {
            batch[i]->done(std::move(results[i]));
        } catch (const std::exception&) {
            // The requester is gone; the write stands.
        }
    }
}

}  // namespace lqserver
