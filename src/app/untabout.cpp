/*
 * Fills a dialog edge to edge with one picture; picture and dialog are both 360 by 220, so change
 * the two together or the picture is cut.
 */
#include "app/untabout.h"

#include "app/pictures.h"

#include <QLabel>
#include <QVBoxLayout>

TFrmabout::TFrmabout(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("关于"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("Image1"));
    picture->setPixmap(lq::AboutPicture(360, 220));
    lay->addWidget(picture);
    setFixedSize(360, 220);
}
