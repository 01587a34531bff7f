// The notices users send ("sendmsg"): printed as they arrive and kept in a text file.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace lqserver {

struct Notice {
    std::string time, user, peer, text;
};

class NoticeLog {
public:
    explicit NoticeLog(std::string path, bool print = true) : path_(std::move(path)), print_(print) {}
    // Appends one notice with the current local time; false when the file cannot be written.
    bool Add(const std::string& user, const std::string& peer, const std::string& text);
    // Every notice kept, oldest first.
    static bool Read(const std::string& path, std::vector<Notice>& out, std::string* error);

private:
    std::string path_;
    bool print_;
    std::mutex m_;
};

// One line of the file: four fields separated by tabs, with tab, line ends and backslash escaped.
std::string NoticeLine(const Notice& n);
bool ParseNoticeLine(const std::string& line, Notice& out);

}  // namespace lqserver
