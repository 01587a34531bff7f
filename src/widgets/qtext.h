// Conversions between the program's UTF-8 strings and Qt strings.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace lq {

inline QString Q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
inline std::string U8(const QString& s) { return s.toUtf8().toStdString(); }

}  // namespace lq
