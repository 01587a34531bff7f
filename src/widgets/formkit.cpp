// The form kit: colours, font, panels, buttons and window placement shared by the screens.
#include "widgets/formkit.h"

#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QToolButton>
#include <QWidget>

namespace lq {

// Qt tries the families in order, so the installed CJK fonts serve when the named one is missing.
// QFont accepts only a pixel size above zero; zero or less becomes 13 here.
QFont ProgramFont(const QString& family, int pixelSize) {
    QFont f;
    f.setFamilies({family, QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("Noto Serif CJK SC"),
                   QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei")});
    f.setPixelSize(pixelSize > 0 ? pixelSize : 13);
    return f;
}

void PaintBackground(QWidget& widget, const QColor& colour) {
    // A plain child widget does not paint its Window colour unless auto-fill is on. The palette is
    // copied and changed in one role, so the widget's other colours stay as they were.
    widget.setAutoFillBackground(true);
    QPalette pal = widget.palette();
    pal.setColor(QPalette::Window, colour);
    widget.setPalette(pal);
}

QWidget* ColouredPanel(QWidget* parent, const char* name, const QColor& colour) {
    auto* panel = new QWidget(parent);
    if (name) panel->setObjectName(QLatin1String(name));
    PaintBackground(*panel, colour);
    return panel;
}

QToolButton* ToolButton(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QToolButton(parent);
    if (name) b->setObjectName(QLatin1String(name));
    b->setText(text);
    b->setAutoRaise(true);
    return b;
}

QToolButton* DropDownButton(QWidget* parent, const char* name, const QString& caption, QMenu* menu) {
    QToolButton* b = ToolButton(parent, name, caption);
    // setMenu does not take ownership of the menu, so the caller must keep it alive and see to its
    // deletion.
    b->setMenu(menu);
    b->setPopupMode(QToolButton::InstantPopup);
    return b;
}

void CenterOnParent(QWidget& window, QWidget* owner) {
    if (!owner) return;
    // The sum is done in global coordinates, which suits a top-level window. The window needs its
    // final size first, as half of it is subtracted: with the owner's centre at (500, 400), a 200
    // by 100 window has its own centre at (99, 49) and moves to (401, 351).
    const QPoint c = owner->mapToGlobal(owner->rect().center());
    window.move(c - window.rect().center());
}

void CenterOnScreen(QWidget& window) {
    if (QScreen* s = QGuiApplication::primaryScreen())
        window.move(s->availableGeometry().center() - window.rect().center());
}

QIcon ButtonGlyph(const QString& iconName, const QString& mark, const QColor& tint) {
    // The larger file is tried first because scaling down to 32 loses less than scaling up. A file
    // that exists but cannot be loaded leaves a null pixmap, and the search goes on to the next
    // size or the drawn tile.
    for (const char* size : {"48x48", "32x32"}) {
        const QString path = QStringLiteral("/usr/share/icons/Adwaita/%1/legacy/%2.png").arg(QLatin1String(size), iconName);
        if (QFile::exists(path)) {
            QPixmap pm(path);
            if (!pm.isNull()) return QIcon(pm.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        }
    }
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(tint.darker(140), 1.5));
    p.setBrush(tint);
    // The margin of 2 pixels leaves room for the outline, which reaches 0.75 outside the
    // rectangle.
    p.drawRoundedRect(QRectF(2, 2, 28, 28), 6, 6);
    p.setPen(Qt::white);
    QFont f = ProgramFont(QStringLiteral("黑体"), 18);
    f.setBold(true);
    p.setFont(f);
    p.drawText(pm.rect(), Qt::AlignCenter, mark);
    return QIcon(pm);
}

}  // namespace lq
