/*
 * Draws the program's banner at whatever size is asked for and looks after the picture file of the
 * main page. The splash, about and main page pictures differ only in their three lines of text;
 * one painter lays them all out from the target rectangle. The main page picture can also be
 * written to disk, but only where no file exists yet, and a separate check tells whether a path is
 * fit to be read as a picture.
 */
#include "app/pictures.h"
#include "widgets/formkit.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace lq {

namespace {

// Text places and sizes are shares of the rectangle, while the book keeps a fixed size in pixels.
void PaintBanner(QPainter& p, const QRect& r, const QString& line1, const QString& line2, const QString& line3) {
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, QColor(0x2B, 0x5C, 0x9A));
    g.setColorAt(1, QColor(0x86, 0xA8, 0xD4));
    p.fillRect(r, g);
    // open book
    p.setRenderHint(QPainter::Antialiasing);
    // The book is centred in the left third, as the two upper lines start at one third of the
    // width. At 1280 x 720 this gives cx 213 and cy 240.
    const int cx = r.left() + r.width() / 6, cy = r.top() + r.height() / 3;
    QPainterPath left, right;
    left.moveTo(cx, cy + 6);
    left.cubicTo(cx - 14, cy - 2, cx - 30, cy - 2, cx - 36, cy + 2);
    left.lineTo(cx - 36, cy + 40);
    left.cubicTo(cx - 30, cy + 36, cx - 14, cy + 36, cx, cy + 44);
    left.closeSubpath();
    // The right page mirrors the left one about cx.
    right.moveTo(cx, cy + 6);
    right.cubicTo(cx + 14, cy - 2, cx + 30, cy - 2, cx + 36, cy + 2);
    right.lineTo(cx + 36, cy + 40);
    right.cubicTo(cx + 30, cy + 36, cx + 14, cy + 36, cx, cy + 44);
    right.closeSubpath();
    p.setPen(QPen(QColor(0x1E, 0x3F, 0x6B), 2));
    p.setBrush(QColor(0xF4, 0xF7, 0xFB));
    p.drawPath(left);
    p.drawPath(right);
    p.setPen(QPen(PanelColour(), 1));
    // Four lines of print on each page, 7 pixels apart, dropping 3 pixels towards the spine.
    for (int i = 0; i < 4; ++i) {
        p.drawLine(cx - 30, cy + 10 + i * 7, cx - 6, cy + 13 + i * 7);
        p.drawLine(cx + 6, cy + 13 + i * 7, cx + 30, cy + 10 + i * 7);
    }
    // Each line in the largest size up to its share of the height that fits its width.
    auto fitted = [](QFont f, const QString& text, int width) {
        while (f.pixelSize() > 8 && QFontMetrics(f).horizontalAdvance(text) > width) f.setPixelSize(f.pixelSize() - 1);
        return f;
    };
    p.setPen(Qt::white);
    QFont f = ProgramFont(QStringLiteral("黑体"), r.height() / 9);
    f.setBold(true);
    // At 1280 x 720 the title starts from a ninth of the height, 80, and shrinks until it fits 845
    // pixels or reaches size 8.
    p.setFont(fitted(f, line1, r.width() * 2 / 3 - 8));
    p.drawText(QRect(r.left() + r.width() / 3, r.top() + r.height() / 5, r.width() * 2 / 3 - 8, r.height() / 4),
               Qt::AlignLeft | Qt::AlignVCenter, line1);
    p.setFont(fitted(ProgramFont(QStringLiteral("宋体"), r.height() / 15), line2, r.width() * 2 / 3 - 8));
    p.drawText(QRect(r.left() + r.width() / 3, r.top() + r.height() * 9 / 20, r.width() * 2 / 3 - 8, r.height() / 6),
               Qt::AlignLeft | Qt::AlignVCenter, line2);
    p.setPen(QColor(0xE8, 0xEE, 0xF6));
    // Starts from the font just fitted for line2, so the bottom line is at most as large as that
    // one.
    p.setFont(fitted(p.font(), line3, r.width() - 24));
    p.drawText(QRect(r.left() + 12, r.bottom() - r.height() / 5, r.width() - 24, r.height() / 6),
               Qt::AlignRight | Qt::AlignVCenter, line3);
    p.setPen(QPen(QColor(0x1E, 0x3F, 0x6B), 2));
    // Without this the frame would be filled with the book's page colour and hide the banner.
    p.setBrush(Qt::NoBrush);
    // Drawn one pixel inside, so that the 2 pixel pen stays within the rectangle.
    p.drawRect(r.adjusted(1, 1, -1, -1));
}

}  // namespace

// A new pixmap has undefined content; the gradient covers all of it, so no fill is needed first.
QPixmap SplashPicture(int width, int height) {
    QPixmap pm(width, height);
    QPainter p(&pm);
    PaintBanner(p, pm.rect(), QStringLiteral("岚桥出题与考试系统"), QStringLiteral("题库 · 组卷 · 考试 · 练习"),
                QStringLiteral("V5.2  正在启动……"));
    return pm;
}

QPixmap AboutPicture(int width, int height) {
    QPixmap pm(width, height);
    QPainter p(&pm);
    PaintBanner(p, pm.rect(), QStringLiteral("岚桥出题与考试系统"), QStringLiteral("版本 V5.2"),
                QStringLiteral("题库建设 · 随机组卷 · 机上考试 · 模拟练习"));
    return pm;
}

QPixmap MainPagePicture(int width, int height) {
    QPixmap pm(width, height);
    QPainter p(&pm);
    PaintBanner(p, pm.rect(), QStringLiteral("岚桥出题与考试系统"), QStringLiteral("题库建设 · 随机组卷 · 机上考试 · 模拟练习"),
                QStringLiteral("先在“选择专业”中选定专业，再从上方按钮开始工作"));
    return pm;
}

bool IsPictureFile(const QString& path) {
    // QFileInfo follows links: a link to a picture is fine, a FIFO or a device never (reading one
    // would block or never end).
    const QFileInfo info(path);
    // A missing path gives false, and a file of exactly the limit still passes. The content is not
    // examined.
    return info.isFile() && info.size() <= kMaxPictureBytes;
}

bool EnsureMainPagePicture(const QString& path) {
    if (QFileInfo::exists(path)) return true;   // the user's own picture wins
    // Gives false if the file can't be written, for example because its folder does not exist;
    // save does not create folders.
    return MainPagePicture(1280, 720).save(path, "JPG", 90);
}

}  // namespace lq
