#include "exam/examscreens.h"

#include "exam/unttestinfo.h"
#include "exam/unttestlogin.h"
#include "exam/untrandtest.h"
#include "widgets/screencontext.h"
#include "widgets/uiservices.h"

namespace lq {

void InstallExamScreens(Screens& screens) {
    // set-up from a stored paper
    screens.runTestLogin = [](ScreenContext& context) { return RunTestLogin(context); };
    // automatic paper, for an exam or a simulated practice: the minutes when it returned OK
    screens.runRandTest = [](ScreenContext& context, const QString& caption) -> std::optional<int> {
        TFrmrandtest dlg(context, caption, context.Window());
        if (Ui().RunModal(dlg) != QDialog::Accepted) return std::nullopt;
        return dlg.Minutes();
    };
    // the result browser at hand-in
    screens.runTestInfo = [](ScreenContext& context) {
        TFrmtestinfo dlg(context, context.Window());
        Ui().RunModal(dlg);
    };
}

}  // namespace lq
