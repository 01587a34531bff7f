// A thread kept for work handed over one piece at a time: starting a thread for every piece costs
// more than handing it over (on a busy machine, milliseconds).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace lq {

class WorkerThread {
public:
    WorkerThread();
    // Does the work handed over already, then ends the thread.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Queues work for the thread and returns at once; pieces run one after another, in order.
    void Post(std::function<void()> work);
    // Runs work on the thread and returns when it is done; what it throws is thrown here. finished,
    // when given, is called on the worker thread as soon as work is done; wait, when given, is
    // called here unless work is done already, and returns once finished was called (or earlier:
    // Run then waits on).
    void Run(const std::function<void()>& work, const std::function<void()>& finished = {},
             const std::function<void()>& wait = {});

private:
    void Loop();
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace lq
