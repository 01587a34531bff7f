/*
 * Turns notices into single lines of text and back, and keeps them. Add stamps a notice with the
 * local time, prints it if the log was made to, offers it to the shared log and, when there is
 * none or it refuses, appends it to the file. Read takes the file line by line. Escape leaves no
 * raw tab or line end inside a field, which is what lets both be used as separators. A mutex in
 * each log keeps printing and storing of one notice together.
 */
#include "notices.h"

#include "core/utilities.h"
#include "textout.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>

namespace lqserver {

namespace {

std::string Escape(const std::string& s) {
    std::string r;
    for (char c : s) {
        switch (c) {
        case '\\': r += "\\\\"; break;
        case '\t': r += "\\t"; break;
        case '\n': r += "\\n"; break;
        case '\r': r += "\\r"; break;
        default: r += c;
        }
    }
    return r;
}

std::string Unescape(const std::string& s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept. An unknown escape gives
        // its second character, so \x becomes x.
        if (s[i] != '\\' || i + 1 == s.size()) {
            r += s[i];
            continue;
        }
        char c = s[++i];
        r += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return r;
}

std::string Now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace

std::string NoticeLine(const Notice& n) {
    return Escape(n.time) + "\t" + Escape(n.user) + "\t" + Escape(n.peer) + "\t" + Escape(n.text);
}

bool ParseNoticeLine(const std::string& line, Notice& out) {
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        f.push_back(Unescape(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    // A line cut short or with extra tabs is refused, and Read passes over it and goes on with the
    // next.
    if (f.size() != 4) return false;
    out = {f[0], f[1], f[2], f[3]};
    return true;
}

bool NoticeLog::Add(const std::string& user, const std::string& peer, const std::string& text) {
    Notice n{Now(), user, peer, text};
    const std::string line = NoticeLine(n);
    std::lock_guard<std::mutex> l(m_);
    // On the console as "examserver notices" lists them: nothing a user sent drives the terminal.
    if (print_)
        std::cout << "notice " << Printable(n.time) << "  " << Printable(n.user) << "  " << Printable(n.peer) << "  "
                  << Printable(n.text) << std::endl;
    if (shared_ && shared_->Put(n)) return true;
    // Readable by the server's owner only; never through a link planted at its name.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = lq::WriteAll(fd, line + '\n');
    // close is called whether or not the write succeeded, and its own failure counts, since a
    // write error may show only there.
    return ::close(fd) == 0 && written;
}

bool NoticeLog::Read(const std::string& path, std::vector<Notice>& out, std::string* error) {
    out.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return true;   // no notice yet
    std::string line;
    while (std::getline(in, line)) {
        Notice n;
        if (ParseNoticeLine(line, n)) out.push_back(std::move(n));
    }
    return true;
}

}  // namespace lqserver
