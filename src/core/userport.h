// How plain logic talks to the user: information boxes, Yes/No questions, a progress bar, letting
// the window breathe during long walks, and whether the user asked to stop. Screens pass the Qt
// implementation (widgets/qtuserport.h); tests pass a recording double (tests/support/).
#pragma once

#include <functional>
#include <string>

namespace lq {

class UserPort {
public:
    virtual ~UserPort() = default;
    virtual void info(const std::string& text) = 0;   // information box
    virtual bool ask(const std::string& text) = 0;    // Yes/No box; true for Yes
    virtual void start(int max) {}                    // progress at 0 of max
    virtual void position(int pos) {}
    virtual void finish() {}                          // progress at the maximum
    virtual void pump() {}                            // let the window process pending events
    virtual bool cancelled() const { return false; }  // the user asked the running command to stop
    // Runs a store or server call that may take long (the bank's rows, a batch's save) and returns
    // when it is done. A screen runs it on a worker thread while the window keeps answering; work
    // touches only the command's own data.
    virtual void runLong(const std::function<void()>& work) { work(); }
};

}  // namespace lq
