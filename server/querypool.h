// The threads that run queries and password checks, apart from the network threads, so a slow
// query never holds a connection's reading or writing. The queue is bounded: beyond it, new
// work is refused at once.
//
// The threads are shared fairly: a free turn goes to the waiting work of the address, and then
// the account, that runs least right now; one address always leaves a turn to the others;
// and work that has run for a while gives its turn to waiting work at its next yield point (the
// stores call YieldPoint while a statement runs), taking it back when the others have started;
// such long work never takes the last free turn back, which stays for work that has just come.
// There are twice as many threads as turns to start with, so work that has yielded waits on a thread
// of its own; when every thread holds such work, another thread is made for the waiting work (up to
// eight per turn).
//
// Replies of queries are counted while they are built, with the replies built and not yet sent:
// ReplyGrowing refuses the bytes that would pass the budget, and the query stops. The last 64 MB
// (an eighth at most) of the budget is kept for replies of up to 4 MB.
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
    // The work running on this thread holds n more bytes of reply (what it allocates, not only what
    // it fills): false when the budget would be passed (the bytes are not counted then).
    static bool ReplyGrowing(size_t n);
    // n more bytes held that are counted whatever the budget (an allocation larger than asked).
    static void ReplyCounted(size_t n);

    // Replies built and not yet sent (the connections count theirs here until written).
    std::atomic<uint64_t>& repliesInFlight() { return replies_; }
    uint64_t replyBudget() const { return replyBudget_; }

    static constexpr std::chrono::milliseconds kSlice{20};
    // Replies up to this size may use the whole budget; larger ones leave the reserve free.
    static constexpr uint64_t kSmallReply = 4u << 20;
    static constexpr uint64_t kSmallReplyReserve = 64u << 20;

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
    const int maxThreads_;
    const size_t maxQueued_;
    const uint64_t replyBudget_;
    std::atomic<uint64_t> replies_{0};
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Task> queue_;
    int running_ = 0;   // turns taken
    int idle_ = 0;      // threads waiting for work
    int starting_ = 0;  // threads made and not yet waiting for work
    int heavy_ = 0;     // turns taken by work that has given its turn away before
    std::map<std::string, int> byAddress_, byAccount_;   // turns taken by each
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace lqserver
