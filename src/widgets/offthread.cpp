#include "widgets/offthread.h"

#include "core/workerthread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace lq {

void RunOffThread(const std::function<void()>& work) {
    // One thread serves every call (a batch save calls once per batch).
    static WorkerThread worker;
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::exception_ptr failed;
    };
    auto state = std::make_shared<State>();
    QEventLoop wait;
    worker.Post([state, &work, &wait] {
        try {
            work();
        } catch (...) {
            state->failed = std::current_exception();
        }
        QMetaObject::invokeMethod(&wait, "quit", Qt::QueuedConnection);
        // From here on only the shared state is touched: the caller may return once done is set.
        std::lock_guard<std::mutex> l(state->m);
        state->done = true;
        state->cv.notify_all();
    });
    bool done = false;
    {
        std::lock_guard<std::mutex> l(state->m);
        done = state->done;
    }
    if (!done) wait.exec(QEventLoop::ExcludeUserInputEvents);
    std::unique_lock<std::mutex> l(state->m);
    state->cv.wait(l, [&] { return state->done; });
    if (state->failed) std::rethrow_exception(state->failed);
}

void OnWindowThread(const std::function<void()>& f) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) return f();
    QMetaObject::invokeMethod(app, f, Qt::BlockingQueuedConnection);
}

}  // namespace lq
