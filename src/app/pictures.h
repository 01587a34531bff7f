// The program's own pictures: splash, about box and the start page.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace lq {

QPixmap SplashPicture(int width, int height);
QPixmap AboutPicture(int width, int height);
// The picture of page 0 when the user has none of their own.
QPixmap MainPagePicture(int width, int height);
// Writes MainPagePicture as a JPEG at path unless a file is there already; false when it cannot.
// Pictures read from files: regular files of at most this size only.
inline constexpr qint64 kMaxPictureBytes = 32 << 20;
bool IsPictureFile(const QString& path);
bool EnsureMainPagePicture(const QString& path);

}  // namespace lq
