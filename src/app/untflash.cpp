/*
 * Fills a small frameless window with one picture. The size is fixed first, because label and
 * picture take their measures from it.
 */
#include "app/untflash.h"

#include "app/pictures.h"
#include "widgets/formkit.h"
#include "widgets/uiservices.h"

#include <QLabel>

TSplashScreen::TSplashScreen(QWidget* parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setFixedSize(350, 215);
    auto* picture = new QLabel(this);
    picture->setGeometry(rect());
    picture->setScaledContents(true);
    picture->setPixmap(lq::SplashPicture(width(), height()));
    lq::CenterOnScreen(*this);
}
