// Long reads away from the window: the work runs on a worker thread while the window keeps
// painting (user input waits), and the call returns when the work is done.
#pragma once

#include <functional>

namespace lq {

void RunOffThread(const std::function<void()>& work);

}  // namespace lq
