// How plain logic talks to the user: information boxes, Yes/No questions, a progress bar, letting
// the window breathe during long walks, and whether the user asked to stop. Screens pass the Qt
// implementation (widgets/qtuserport.h); tests pass a recording double (tests/support/).
#pragma once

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
};

}  // namespace lq
