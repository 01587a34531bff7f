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

#ifndef LQ_STANDALONE_EDITION
#define LQ_STANDALONE_EDITION 0
#endif

int main(int argc, char** argv) {
    lq::PreferHugePageHeap(argv, true);
    lq::CheckSingleInstance("iamrun", argc - 1);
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
