// Installs the screens of every folder and the network transport into the main window.
#include "app/screens.h"

#include "accounts/untlogin.h"
#include "analysis/untanalysis.h"
#include "app/untclient.h"
#include "bank/pladdframe.h"
#include "data/remoteclient.h"
#include "question/editframe.h"
#include "papers/untrandom.h"
#include "exchange/exchangemenu.h"
#include "exam/examscreens.h"
#include "library/bookframe.h"
#include "quiz/constframe.h"

namespace lq {

std::unique_ptr<RemoteService> InstallScreens(TFrmclient& window) {
    InstallBankScreens(window.screens);    // batch import
    InstallQuestionScreens(window.screens);   // the question frame and the bank-editing bar
    InstallPaperScreens(window.screens);   // random papers
    InstallAnalysisScreens(window.screens);   // score reports
    InstallExchangeMenus(window.screens);  // exchange files in the batch-import frame
    InstallQuizScreens(window.screens);    // quiz competition
    InstallLibraryScreens(window.screens); // study library
    InstallExamScreens(window.screens);    // exam set-up and results
    InstallLoginScreen(window.screens);    // the network edition starts with the login dialog
    if (!window.NetworkEdition()) return nullptr;
    auto transport = std::make_unique<HttpRemoteService>(ServerPortFromEnvironment());
    // The servers met before, so none of them can later be replaced unnoticed, and those the
    // administrator pinned beside the program.
    transport->setKnownServersFile("ini/knownservers.txt", PinFileBesideProgram());
    InstallSessionQuestions(*transport, &window);
    window.SetRemote(transport.get());
    return transport;
}

}  // namespace lq
