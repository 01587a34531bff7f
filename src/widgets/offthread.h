// Long reads away from the window: the work runs on a worker thread while the window keeps
// painting (user input waits), and the call returns when the work is done.
#pragma once

#include <functional>

namespace lq {

// What the work throws is thrown again here, on the calling thread.
void RunOffThread(const std::function<void()>& work);

// Runs f on the window's thread and returns when it is done: a question that work running off the
// window's thread must ask (a dialog is the window's thread's only). On the window's thread: f().
void OnWindowThread(const std::function<void()>& f);

}  // namespace lq
