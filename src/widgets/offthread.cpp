#include "widgets/offthread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <exception>
#include <thread>

namespace lq {

void RunOffThread(const std::function<void()>& work) {
    QEventLoop wait;
    std::atomic<bool> done{false};
    std::exception_ptr failed;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failed = std::current_exception();
        }
        done = true;
        QMetaObject::invokeMethod(&wait, "quit", Qt::QueuedConnection);
    });
    if (!done) wait.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    if (failed) std::rethrow_exception(failed);
}

void OnWindowThread(const std::function<void()>& f) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) return f();
    QMetaObject::invokeMethod(app, f, Qt::BlockingQueuedConnection);
}

}  // namespace lq
