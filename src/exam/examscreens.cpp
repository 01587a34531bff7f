#include "exam/examscreens.h"

#include "exam/unttestlogin.h"
#include "widgets/screencontext.h"

namespace lq {

void InstallExamScreens(Screens& screens) {
    // set-up from a stored paper
    screens.runTestLogin = [](ScreenContext& context) { return RunTestLogin(context); };
    // automatic paper (runRandTest) and the result browser (runTestInfo)
}

}  // namespace lq
