// The notices users send ("sendmsg"): printed as they arrive and kept in a text file.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace lqserver {

struct Notice {
    std::string time, user, peer, text;
};

// Notices kept where every server on one store keeps them (a server database store).
class SharedNotices {
public:
    virtual ~SharedNotices() = default;
    virtual bool Put(const Notice& n) = 0;   // stored before this returns
    virtual bool All(std::vector<Notice>& out, std::string* error) = 0;   // oldest first
};

class NoticeLog {
public:
    explicit NoticeLog(std::string path, bool print = true) : path_(std::move(path)), print_(print) {}
    // Appends one notice with the current local time; false when the file cannot be written.
    bool Add(const std::string& user, const std::string& peer, const std::string& text);
    // Every notice kept, oldest first.
    static bool Read(const std::string& path, std::vector<Notice>& out, std::string* error);
    // Keeps the notices in shared instead of the file (nullptr: the file); a notice the store cannot
    // take goes to the file.
    void Share(SharedNotices* shared) { shared_ = shared; }

private:
    std::string path_;
    bool print_;
    SharedNotices* shared_ = nullptr;
    std::mutex m_;
};

// One line of the file: four fields separated by tabs, with tab, line ends and backslash escaped.
std::string NoticeLine(const Notice& n);
bool ParseNoticeLine(const std::string& line, Notice& out);

}  // namespace lqserver
