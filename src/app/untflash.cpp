#include "app/untflash.h"

#include "app/pictures.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

TSplashScreen::TSplashScreen(QWidget* parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setFixedSize(350, 215);
    auto* picture = new QLabel(this);
    picture->setGeometry(rect());
    picture->setScaledContents(true);
    picture->setPixmap(lq::SplashPicture(width(), height()));
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect g = s->availableGeometry();
        move(g.center() - rect().center());
    }
}
