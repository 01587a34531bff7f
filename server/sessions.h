// Sessions of logged-in users: a random token per login, the user it stands for, and when it
// was last used. A token unused for the idle time, or logged out, is gone.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace lqserver {

class SessionTable {
public:
    using Clock = std::chrono::steady_clock;
    explicit SessionTable(std::chrono::seconds idle = std::chrono::hours(8)) : idle_(idle) {}

    // A new session for the user: 64 lower-case hexadecimal digits from the system's random source.
    std::string Open(const std::string& user);
    // The user of a live session (and it counts as used now), or nullopt.
    std::optional<std::string> User(const std::string& token);
    void Close(const std::string& token);
    size_t size();

    // For tests: what "now" is.
    void setClockForTest(std::function<Clock::time_point()> now);

private:
    Clock::time_point Now() const { return now_ ? now_() : Clock::now(); }
    void Sweep(Clock::time_point now);

    struct Entry {
        std::string user;
        Clock::time_point lastUsed;
    };
    std::chrono::seconds idle_;
    std::function<Clock::time_point()> now_;
    std::mutex m_;
    std::unordered_map<std::string, Entry> sessions_;
    Clock::time_point lastSweep_{};
};

}  // namespace lqserver
