// Program entry of both editions; LQ_STANDALONE_EDITION selects the edition at build time.
#include "app/runonce_postit.h"
#include "app/screens.h"
#include "app/untclient.h"
#include "app/untflash.h"
#include "core/utilities.h"
#include "data/remoteclient.h"
#include "widgets/formkit.h"
#include "widgets/uiservices.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>

#include <unistd.h>

#ifndef LQ_STANDALONE_EDITION
#define LQ_STANDALONE_EDITION 0
#endif

namespace {

// A second start whose running copy did not come to the front says so in a window of its own.
void TellNotInFront() {
    static int argc = 1;
    static char name[] = "lanqiao";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    app.setFont(lq::ProgramFont());
    lq::ShowInfo(std::string_view(lq::kNotInFrontText));
}

// The running copy answers a second start: its window (or the dialog it shows) comes to the
// front, and the request goes once the program has the focus; until then it is tried again.
void AnswerFrontRequests(QWidget& window) {
    const std::string path = lq::FrontRequestPath(lq::OwnProgramName());
    auto* timer = new QTimer(&window);
    QObject::connect(timer, &QTimer::timeout, &window, [&window, path, tries = 0]() mutable {
        if (!lq::FrontRequested(path)) {
            tries = 0;
            return;
        }
        if (QApplication::activeWindow() && tries > 0) {
            ::unlink(path.c_str());
            tries = 0;
            return;
        }
        if (tries++ % 4 != 0) return;
        if (window.isMinimized()) window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
        QWidget* front = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : &window;
        front->show();
        front->raise();
        front->activateWindow();
    });
    timer->start(250);
}

}  // namespace

int main(int argc, char** argv) {
    lq::PreferHugePageHeap(argv, true);
    lq::KeepLargeBuffersInHeap();
    lq::CheckSingleInstance("iamrun", argc - 1, TellNotInFront);
    lq::PreferChineseDates();
    QApplication app(argc, argv);
    app.setFont(lq::ProgramFont());
    lq::InstallChineseTranslations();

    auto* splash = new TSplashScreen;
    splash->show();
    splash->repaint();
    QApplication::processEvents();

    TFrmclient client(!LQ_STANDALONE_EDITION);
    const std::unique_ptr<lq::RemoteService> transport = lq::InstallScreens(client);
    QApplication::setApplicationName(QStringLiteral("岚桥出题与考试系统"));
    splash->hide();
    delete splash;

    AnswerFrontRequests(client);   // before the first showing, which runs the login dialog
    client.showMaximized();
    // Without a window manager nobody maximizes the window: fill the screen ourselves.
    QTimer::singleShot(300, &client, [&client] {
        const QScreen* screen = client.screen();
        if (!screen) return;
        const QRect avail = screen->availableGeometry();
        if (client.frameGeometry().width() < avail.width() * 9 / 10) client.setGeometry(avail);
    });
    return app.exec();
}
