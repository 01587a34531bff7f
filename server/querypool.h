// The threads that run queries and password checks, apart from the network threads, so a slow
// query never holds a connection's reading or writing. The queue is bounded: beyond it, new
// work is refused at once.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lqserver {

class QueryPool {
public:
    QueryPool(int threads, size_t maxQueued);
    ~QueryPool();   // drops what has not started, waits for what runs
    QueryPool(const QueryPool&) = delete;
    QueryPool& operator=(const QueryPool&) = delete;

    // False when the queue is full or the pool stops: the task was not taken.
    bool Submit(std::function<void()> task);
    void Stop();

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    size_t maxQueued_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace lqserver
