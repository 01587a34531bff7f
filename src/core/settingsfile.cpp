// The settings file: a small INI reader/writer of our own.
//
// Layout: "[section]" lines, then "key=value" lines; UTF-8, names kept byte for byte (Chinese
// section and key names are written as they are). Names are compared with ASCII letter case
// ignored; spaces around names and values are dropped. Both LF and CR LF line ends are read;
// a rewrite keeps the file's own line end (LF for a new file).
//
// Every call opens the file, handles one key and closes it. A write rewrites the whole file
// through a temporary file that is synced and renamed over the old one, then syncs the
// directory, so the value is on disk when the call returns and a crash leaves either the old
// or the new file, never a half-written one.
#include "core/settingsfile.h"

#include "core/utilities.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <vector>

namespace lq {

namespace {

const char* const kIniDir = "ini";

void EnsureDir(const std::string& dir) {
    if (!dir.empty()) ::mkdir(dir.c_str(), 0755);   // EEXIST is fine
}

std::string_view TrimBlank(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

bool SameName(std::string_view a, std::string_view b) { return SameTextNoCase(a, b); }

// Reads the file as lines without their line ends; false when it cannot be opened.
bool ReadLines(const std::string& path, std::vector<std::string>& lines, bool& crlf) {
    std::string all;
    if (!ReadRegularFile(path, kMaxSettingsFileBytes, all, nullptr)) return false;
    if (all.size() >= 3 && all.compare(0, 3, "\xEF\xBB\xBF") == 0) all.erase(0, 3);
    size_t firstLf = all.find('\n');
    crlf = firstLf != std::string::npos && firstLf > 0 && all[firstLf - 1] == '\r';
    size_t pos = 0;
    while (pos < all.size()) {
        size_t nl = all.find('\n', pos);
        std::string line = all.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return true;
}

// Section name of a "[name]" line, or false.
bool SectionLine(std::string_view line, std::string_view& name) {
    std::string_view t = TrimBlank(line);
    if (t.size() < 2 || t.front() != '[') return false;
    size_t close = t.find(']');
    if (close == std::string_view::npos) return false;
    name = TrimBlank(t.substr(1, close - 1));
    return true;
}

// Key and value of a "key=value" line, or false (comments and other lines).
bool KeyLine(std::string_view line, std::string_view& key, std::string_view& value) {
    std::string_view t = TrimBlank(line);
    if (t.empty() || t.front() == ';' || t.front() == '#') return false;
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) return false;
    key = TrimBlank(t.substr(0, eq));
    value = TrimBlank(t.substr(eq + 1));
    return true;
}

// One line per value: line breaks inside a value would split it.
std::string OneLine(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

}  // namespace

bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& out, std::string* error) {
    out.clear();
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    // Non-blocking open: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail(path + ": " + std::strerror(errno));
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(path + ": not a regular file");
    }
    if (uint64_t(st.st_size) > maxBytes) {
        ::close(fd);
        return fail(path + ": larger than " + std::to_string(maxBytes) + " bytes");
    }
    out.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    out.resize(got);   // a file that shrank meanwhile
    ::close(fd);
    return true;
}

std::string SettingsPath() { return std::string(kIniDir) + "/myappset.ini"; }

std::string ReadIni(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view def) {
    std::vector<std::string> lines;
    bool crlf = false;
    if (!ReadLines(path, lines, crlf)) return std::string(def);
    bool inSection = false;
    for (const std::string& line : lines) {
        std::string_view name, k, v;
        if (SectionLine(line, name)) {
            inSection = SameName(name, TrimBlank(section));
        } else if (inSection && KeyLine(line, k, v) && SameName(k, TrimBlank(key))) {
            return std::string(v);
        }
    }
    return std::string(def);
}

bool WriteIni(const std::string& path, std::string_view section, std::string_view key,
              std::string_view value) {
    std::string sec = OneLine(TrimBlank(section));
    std::string k = OneLine(TrimBlank(key));
    std::string entry = k + "=" + OneLine(value);

    std::vector<std::string> lines;
    bool crlf = false;
    // A missing file starts empty; a file that is there but cannot be read is left alone,
    // since rewriting it would drop its other keys.
    struct stat st{};
    if (!ReadLines(path, lines, crlf) && ::stat(path.c_str(), &st) == 0) return false;

    // Find the section; the key inside it; the last key line of the section.
    int secLine = -1, keyLine = -1, lastInSection = -1;
    bool inSection = false;
    for (int i = 0; i < int(lines.size()); ++i) {
        std::string_view name, lk, lv;
        if (SectionLine(lines[size_t(i)], name)) {
            inSection = secLine < 0 && SameName(name, sec);
            if (inSection) {
                secLine = i;
                lastInSection = i;
            }
        } else if (inSection && !TrimBlank(lines[size_t(i)]).empty()) {
            lastInSection = i;
            if (keyLine < 0 && KeyLine(lines[size_t(i)], lk, lv) && SameName(lk, k)) keyLine = i;
        }
    }
    if (keyLine >= 0) {
        lines[size_t(keyLine)] = entry;
    } else if (secLine >= 0) {
        lines.insert(lines.begin() + lastInSection + 1, entry);
    } else {
        while (!lines.empty() && TrimBlank(lines.back()).empty()) lines.pop_back();
        if (!lines.empty()) lines.push_back("");
        lines.push_back("[" + sec + "]");
        lines.push_back(entry);
    }

    const char* eol = crlf ? "\r\n" : "\n";
    std::string data;
    for (const std::string& line : lines) data += line + eol;
    return ReplaceFileContents(path, data);
}

std::string ReadSetting(std::string_view section, std::string_view key, std::string_view def) {
    EnsureDir(kIniDir);
    return ReadIni(SettingsPath(), section, key, def);
}

bool WriteSetting(std::string_view section, std::string_view key, std::string_view value) {
    EnsureDir(kIniDir);
    return WriteIni(SettingsPath(), section, key, value);
}

}  // namespace lq
