#include "core/workerthread.h"

#include <exception>
#include <memory>

namespace lq {

WorkerThread::WorkerThread() : thread_([this] { Loop(); }) {}

WorkerThread::~WorkerThread() {
    {
        std::lock_guard<std::mutex> l(m_);
        stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void WorkerThread::Post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> l(m_);
        jobs_.push_back(std::move(work));
    }
    cv_.notify_all();
}

void WorkerThread::Run(const std::function<void()>& work) {
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::exception_ptr failed;
    };
    auto state = std::make_shared<Done>();
    Post([state, &work] {
        try {
            work();
        } catch (...) {
            state->failed = std::current_exception();
        }
        std::lock_guard<std::mutex> l(state->m);
        state->done = true;
        state->cv.notify_all();
    });
    std::unique_lock<std::mutex> l(state->m);
    state->cv.wait(l, [&] { return state->done; });
    if (state->failed) std::rethrow_exception(state->failed);
}

void WorkerThread::Loop() {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
        cv_.wait(l, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        l.unlock();
        job();
        l.lock();
    }
}

}  // namespace lq
