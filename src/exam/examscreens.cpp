#include "exam/examscreens.h"

#include "widgets/screencontext.h"

namespace lq {

void InstallExamScreens(Screens& screens) {
    (void)screens;
    // set-up from a stored paper (runTestLogin)
    // automatic paper (runRandTest) and the result browser (runTestInfo)
}

}  // namespace lq
