// The settings file ini/myappset.ini under the working directory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lq {

// Path of the settings file relative to the working directory.
std::string SettingsPath();
// The key's value, or def when the file, section or key is missing. Creates ini/ when missing.
std::string ReadSetting(std::string_view section, std::string_view key, std::string_view def);
// Stores the value (file and section created when needed); on disk before returning.
bool WriteSetting(std::string_view section, std::string_view key, std::string_view value);

// Reads a whole file, only when it is a regular file of at most maxBytes: a FIFO, a device or a
// directory planted in its place is refused without blocking, a huge file without reading it.
bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& out, std::string* error);
// The largest settings file read.
inline constexpr size_t kMaxSettingsFileBytes = 1 << 20;

// The same on an explicit file (INI layout, UTF-8 names kept as they are).
std::string ReadIni(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view def);
bool WriteIni(const std::string& path, std::string_view section, std::string_view key,
              std::string_view value);

}  // namespace lq
