// Sessions of logged-in users: a random token per login, the user it stands for, and when it
// was last used. A token unused for the idle time, or logged out, is gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace lqserver {

// Sessions kept where every server on one store finds them (a server database store), so that a
// user logged in on one server is known to the others. A token is known there by its SHA-256 only.
class SharedSessions {
public:
    virtual ~SharedSessions() = default;
    // A new session, stored before this returns; sessions last used before expired are dropped.
    virtual bool Put(const std::string& key, const std::string& user, int64_t now, int64_t expired) = 0;
    // The user of a stored session and when it was last used (seconds since the epoch); found
    // false when there is none. False when the store could not be asked.
    virtual bool Get(const std::string& key, std::string& user, int64_t& lastUsed, bool& found) = 0;
    // Used now (written without waiting).
    virtual void Touch(const std::string& key, int64_t now) = 0;
    // Logged out: gone from the store when this returns.
    virtual void Drop(const std::string& key) = 0;
};

class SessionTable {
public:
    using Clock = std::chrono::steady_clock;
    explicit SessionTable(std::chrono::seconds idle = std::chrono::hours(8)) : idle_(idle) {}

    // A new session for the user: 64 lower-case hexadecimal digits from the system's random source.
    std::string Open(const std::string& user);
    // The user of a live session (and it counts as used now), or nullopt.
    std::optional<std::string> User(const std::string& token);
    // Whether User(token) would ask the shared store (a token not held here, or held and due to be
    // checked again): the network threads leave that to the query threads.
    bool AsksStore(const std::string& token);
    void Close(const std::string& token);
    size_t size();

    // For tests: what "now" is.
    void setClockForTest(std::function<Clock::time_point()> now);

    // Keeps the sessions in shared as well (nullptr: in this process only). A session found there
    // is taken up here; one held here is checked there again after a minute (a logout on another
    // server ends it here too), and its use written there at most once a minute.
    void Share(SharedSessions* shared) { shared_ = shared; }

private:
    Clock::time_point Now() const { return now_ ? now_() : Clock::now(); }
    void Sweep(Clock::time_point now);

    struct Entry {
        std::string user;
        Clock::time_point lastUsed;
        Clock::time_point checked{};   // last found in the shared sessions
    };
    // From the shared sessions: the user of a live one, taken up here.
    std::optional<std::string> FromShared(const std::string& token, Clock::time_point now);
    SharedSessions* shared_ = nullptr;
    std::chrono::seconds idle_;
    std::function<Clock::time_point()> now_;
    std::mutex m_;
    std::unordered_map<std::string, Entry> sessions_;
    Clock::time_point lastSweep_{};
};

}  // namespace lqserver
