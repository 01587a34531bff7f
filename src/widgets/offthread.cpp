#include "widgets/offthread.h"

#include <QEventLoop>
#include <QMetaObject>

#include <atomic>
#include <thread>

namespace lq {

void RunOffThread(const std::function<void()>& work) {
    QEventLoop wait;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
        QMetaObject::invokeMethod(&wait, "quit", Qt::QueuedConnection);
    });
    if (!done) wait.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
}

}  // namespace lq
