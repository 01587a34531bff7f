// A fixed pool of query threads with a bounded queue.
#include "querypool.h"

#include <pthread.h>

namespace lqserver {

QueryPool::QueryPool(int threads, size_t maxQueued) : maxQueued_(maxQueued) {
    for (int i = 0; i < std::max(1, threads); ++i)
        threads_.emplace_back([this] {
            pthread_setname_np(pthread_self(), "examserver-qry");
            for (;;) {
                std::function<void()> task;
                {
                    std::unique_lock<std::mutex> l(m_);
                    cv_.wait(l, [this] { return stopping_ || !queue_.empty(); });
                    if (stopping_) return;
                    task = std::move(queue_.front());
                    queue_.pop_front();
                }
                try {
                    task();
                } catch (...) {
                    // A task answers its own errors; nothing may end the thread.
                }
            }
        });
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

bool QueryPool::Submit(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> l(m_);
        if (stopping_ || queue_.size() >= maxQueued_) return false;
        queue_.push_back(std::move(task));
    }
    cv_.notify_one();
    return true;
}

}  // namespace lqserver
