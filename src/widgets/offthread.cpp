/*
 * RunOffThread keeps the caller in a nested event loop until a queued quit ends it; OnWindowThread
 * sends a call from another thread to the application's thread, where such a loop can still serve
 * it.
 */
#include "widgets/offthread.h"

#include "core/workerthread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

namespace lq {

void RunOffThread(const std::function<void()>& work) {
    // One thread serves every call (a batch save calls once per batch).
    static WorkerThread worker;
    QEventLoop wait;
    // A queued quit is handled inside exec even when posted before the loop starts; a direct call
    // that early would be lost.
    worker.Run(
        work, [&wait] { QMetaObject::invokeMethod(&wait, "quit", Qt::QueuedConnection); },
        [&wait] { wait.exec(QEventLoop::ExcludeUserInputEvents); });
}

void OnWindowThread(const std::function<void()>& f) {
    QCoreApplication* app = QCoreApplication::instance();
    // A blocking queued call to the current thread would deadlock, so f runs directly.
    if (!app || QThread::currentThread() == app->thread()) return f();
    QMetaObject::invokeMethod(app, f, Qt::BlockingQueuedConnection);
}

}  // namespace lq
