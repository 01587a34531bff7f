// Opening a file with the desktop's default program on X11 desktops: the opener (xdg-open) is
// watched, so that a desktop without a program for the file type gets a message instead of
// silence.
#pragma once

#include <QString>

#include <functional>

namespace lq {

// Starts opener with path. When the opener ends in failure (no program for the file type, the
// program could not start it), onFailure gets a message for the user. False when the opener
// cannot be started at all. A program the opener starts outlives this one.
bool OpenDocument(const QString& path, std::function<void(const QString&)> onFailure,
                  const QString& opener = QStringLiteral("xdg-open"));

// The message for an opener that ended with exitCode on path.
QString OpenFailedMessage(const QString& path, int exitCode);

}  // namespace lq
