// A pool of query threads with a bounded queue, fair turns and a reply budget.
#include "querypool.h"

#include <pthread.h>

#include <algorithm>

namespace lqserver {

// The work running on a thread of the pool.
struct QueryPool::Turn {
    QueryPool* pool;
    const Task* task;
    std::chrono::steady_clock::time_point sliceStart;
    uint64_t built = 0;
    bool heavy = false;   // has given its turn away once: long work
};

namespace {
thread_local QueryPool::Turn* tCurrent = nullptr;
}

QueryPool::QueryPool(int turns, size_t maxQueued, uint64_t replyBudget)
    : turns_(std::max(1, turns)), perAddress_(std::max(1, turns_ - 1)), maxThreads_(8 * turns_ + 8),
      maxQueued_(maxQueued), replyBudget_(replyBudget) {
    std::lock_guard<std::mutex> l(m_);
    starting_ = 2 * turns_;
    for (int i = 0; i < 2 * turns_; ++i) threads_.emplace_back([this] { Loop(); });
}

QueryPool::~QueryPool() { Stop(); }

void QueryPool::Stop() {
    {
        std::lock_guard<std::mutex> l(m_);
        stopping_ = true;
        queue_.clear();
    }
    cv_.notify_all();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

bool QueryPool::Submit(const std::string& account, const std::string& address, std::function<void()> task) {
    {
        std::lock_guard<std::mutex> l(m_);
        if (stopping_ || queue_.size() >= maxQueued_) return false;
        queue_.push_back({account, address, std::move(task)});
    }
    cv_.notify_all();
    return true;
}

bool QueryPool::MayRun(const std::string& address) const {
    auto it = byAddress_.find(address);
    return it == byAddress_.end() || it->second < perAddress_;
}

std::deque<QueryPool::Task>::iterator QueryPool::Pick() {
    auto best = queue_.end();
    int bestAddress = 0, bestAccount = 0;
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (!MayRun(it->address)) continue;
        const auto a = byAddress_.find(it->address);
        const auto u = byAccount_.find(it->account);
        const int na = a == byAddress_.end() ? 0 : a->second, nu = u == byAccount_.end() ? 0 : u->second;
        if (best == queue_.end() || na < bestAddress || (na == bestAddress && nu < bestAccount)) {
            best = it;
            bestAddress = na;
            bestAccount = nu;
            if (na == 0 && nu == 0) break;   // nobody of its own runs: the oldest such goes first
        }
    }
    return best;
}

void QueryPool::Enter(const std::string& account, const std::string& address) {
    ++running_;
    ++byAddress_[address];
    ++byAccount_[account];
}

void QueryPool::Leave(const std::string& account, const std::string& address) {
    --running_;
    if (--byAddress_[address] <= 0) byAddress_.erase(address);
    if (--byAccount_[account] <= 0) byAccount_.erase(account);
}

void QueryPool::Loop() {
    pthread_setname_np(pthread_self(), "examserver-qry");
    bool fresh = true;
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> l(m_);
            if (fresh) {
                fresh = false;
                if (starting_ > 0) --starting_;
            }
            ++idle_;
            auto next = queue_.end();
            cv_.wait(l, [&] {
                if (stopping_) return true;
                if (running_ >= turns_) return false;
                next = Pick();
                return next != queue_.end();
            });
            --idle_;
            if (stopping_) return;
            task = std::move(*next);
            queue_.erase(next);
            Enter(task.account, task.address);
        }
        Turn turn{this, &task, std::chrono::steady_clock::now()};
        tCurrent = &turn;
        try {
            task.run();
        } catch (...) {
            // A task answers its own errors; nothing may end the thread.
        }
        tCurrent = nullptr;
        replies_ -= turn.built;   // the connection counts the finished reply itself
        {
            std::lock_guard<std::mutex> l(m_);
            Leave(task.account, task.address);
            if (turn.heavy) --heavy_;
        }
        cv_.notify_all();
    }
}

std::chrono::milliseconds QueryPool::Yield(Turn& t) {
    const auto now = std::chrono::steady_clock::now();
    if (now - t.sliceStart < kSlice) return std::chrono::milliseconds(0);
    std::unique_lock<std::mutex> l(m_);
    // Someone waits who could start on an idle thread if this work stepped aside.
    auto othersWait = [&] { return (idle_ > 0 || starting_ > 0) && Pick() != queue_.end(); };
    if (!stopping_ && idle_ == 0 && starting_ == 0 && Pick() != queue_.end() && int(threads_.size()) < maxThreads_) {
        // Every thread holds work that stepped aside: one more thread for the waiting work.
        ++starting_;
        threads_.emplace_back([this] { Loop(); });
    }
    if (stopping_ || !othersWait()) {
        t.sliceStart = now;
        return std::chrono::milliseconds(0);
    }
    Leave(t.task->account, t.task->address);
    if (t.heavy) --heavy_;
    t.heavy = true;
    cv_.notify_all();
    // Back when a turn is free for it and the waiting work has started (or cannot); long work never
    // takes the last turn, which stays for work that has just come.
    cv_.wait(l, [&] {
        return stopping_ || (running_ < turns_ && heavy_ < std::max(1, turns_ - 1) && MayRun(t.task->address) &&
                             !othersWait());
    });
    Enter(t.task->account, t.task->address);
    ++heavy_;
    t.sliceStart = std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.sliceStart - now);
}

std::chrono::milliseconds QueryPool::YieldPoint() {
    return tCurrent ? tCurrent->pool->Yield(*tCurrent) : std::chrono::milliseconds(0);
}

void QueryPool::ReplyCounted(size_t n) {
    if (!tCurrent) return;
    tCurrent->pool->replies_ += n;
    tCurrent->built += n;
}

bool QueryPool::ReplyGrowing(size_t n) {
    if (!tCurrent) return true;
    QueryPool& p = *tCurrent->pool;
    // The last part of the budget stays for small replies: a few accounts' huge replies, unread,
    // never keep an ordinary query from being answered.
    const uint64_t reserve = std::min<uint64_t>(kSmallReplyReserve, p.replyBudget_ / 8);
    const bool small = tCurrent->built + n <= kSmallReply;
    const uint64_t limit = small ? p.replyBudget_ : p.replyBudget_ - reserve;
    // Counted only when it fits: a refused growth never shows, even for a moment, to the others.
    uint64_t held = p.replies_.load();
    do {
        if (held + n > limit) return false;
    } while (!p.replies_.compare_exchange_weak(held, held + n));
    tCurrent->built += n;
    return true;
}

}  // namespace lqserver
