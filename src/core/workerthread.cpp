/*
 * Feeds one long-lived thread from a mutex-guarded queue. Post adds a job and wakes Loop, which
 * takes jobs from the front and runs them unlocked. Run wraps its work in such a job and blocks on
 * a separate shared state, so calling it from the worker itself would deadlock.
 */
#include "core/workerthread.h"

#include <exception>
#include <memory>

namespace lq {

// thread_ is declared last, so the mutex, queue and flag exist before Loop uses them.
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

void WorkerThread::Run(const std::function<void()>& work, const std::function<void()>& finished,
                       const std::function<void()>& wait) {
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::exception_ptr failed;
    };
    // Shared: once done is set the worker touches nothing of this call's frame.
    auto state = std::make_shared<Done>();
    // work and finished can be captured by reference because Run stays in its frame until done is
    // set.
    Post([state, &work, &finished] {
        try {
            work();
        } catch (...) {
            state->failed = std::current_exception();
        }
        if (finished) finished();
        std::lock_guard<std::mutex> l(state->m);
        state->done = true;
        state->cv.notify_all();
    });
    if (wait) {
        bool done = false;
        {
            std::lock_guard<std::mutex> l(state->m);
            done = state->done;
        }
        if (!done) wait();
    }
    std::unique_lock<std::mutex> l(state->m);
    state->cv.wait(l, [&] { return state->done; });
    if (state->failed) std::rethrow_exception(state->failed);
}

void WorkerThread::Loop() {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
        cv_.wait(l, [this] { return stopping_ || !jobs_.empty(); });
        // Empty here means stopping_ is set; jobs still queued at that point run first.
        if (jobs_.empty()) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // Unlocked so that Post, even from within the job, need not wait for it.
        l.unlock();
        job();
        l.lock();
    }
}

}  // namespace lq
