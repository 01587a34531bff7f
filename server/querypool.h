// The threads that run queries and password checks, apart from the network threads, so a slow
// query never holds a connection's reading or writing. The queue is bounded: beyond it, new
// work is refused at once.
//
// The threads are shared fairly: a free turn goes to the waiting work of the address, and then
// the account, that runs least right now; one address always leaves a turn to the others;
// and work that has run for a while gives its turn to waiting work at its next yield point (the
// stores call YieldPoint while a statement runs), taking it back when the others have started.
// There are twice as many threads as turns, so work that has yielded waits on a thread of its own.
//
// Replies of queries are counted while they are built, with the replies built and not yet sent:
// ReplyGrowing refuses the bytes that would pass the budget, and the query stops.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lqserver {

class QueryPool {
public:
    // turns: how much work runs at once; maxQueued: waiting work beyond which Submit refuses;
    // replyBudget: bytes of replies being built or not yet sent, all together.
    QueryPool(int turns, size_t maxQueued, uint64_t replyBudget = ~uint64_t(0));
    ~QueryPool();   // drops what has not started, waits for what runs
    QueryPool(const QueryPool&) = delete;
    QueryPool& operator=(const QueryPool&) = delete;

    // False when the queue is full or the pool stops: the task was not taken.
    bool Submit(const std::string& account, const std::string& address, std::function<void()> task);
    void Stop();

    // Called by running work now and then (from any thread; a no-op outside the pool's work):
    // gives the turn away when this work has had its slice and other work waits. Answers how long
    // it waited for its turn back.
    static std::chrono::milliseconds YieldPoint();
    // The work running on this thread builds n more bytes of reply: false when the budget would be
    // passed (the bytes are not counted then).
    static bool ReplyGrowing(size_t n);

    // Replies built and not yet sent (the connections count theirs here until written).
    std::atomic<uint64_t>& repliesInFlight() { return replies_; }
    uint64_t replyBudget() const { return replyBudget_; }

    static constexpr std::chrono::milliseconds kSlice{50};

    struct Turn;   // the work running on a thread of the pool

private:
    struct Task {
        std::string account, address;
        std::function<void()> run;
    };
    void Loop();
    // The waiting task to start next, or queue_.end() (under m_).
    std::deque<Task>::iterator Pick();
    bool MayRun(const std::string& address) const;
    void Enter(const std::string& account, const std::string& address);
    void Leave(const std::string& account, const std::string& address);
    std::chrono::milliseconds Yield(Turn& t);

    const int turns_;
    const int perAddress_;
    const size_t maxQueued_;
    const uint64_t replyBudget_;
    std::atomic<uint64_t> replies_{0};
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Task> queue_;
    int running_ = 0;   // turns taken
    int idle_ = 0;      // threads waiting for work
    std::map<std::string, int> byAddress_, byAccount_;   // turns taken by each
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace lqserver
