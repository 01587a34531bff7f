// Session tokens of the data server.
#include "sessions.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace lqserver {

std::string SessionTable::Open(const std::string& user) {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for a session token");
    static const char* hex = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    const auto now = Now();
    std::lock_guard<std::mutex> l(m_);
    Sweep(now);
    sessions_[token] = Entry{user, now};
    return token;
}

std::optional<std::string> SessionTable::User(const std::string& token) {
    const auto now = Now();
    std::lock_guard<std::mutex> l(m_);
    auto it = sessions_.find(token);
    if (it == sessions_.end()) return std::nullopt;
    if (now - it->second.lastUsed > idle_) {
        sessions_.erase(it);
        return std::nullopt;
    }
    it->second.lastUsed = now;
    return it->second.user;
}

void SessionTable::Close(const std::string& token) {
    std::lock_guard<std::mutex> l(m_);
    sessions_.erase(token);
}

size_t SessionTable::size() {
    std::lock_guard<std::mutex> l(m_);
    return sessions_.size();
}

void SessionTable::setClockForTest(std::function<Clock::time_point()> now) { now_ = std::move(now); }

void SessionTable::Sweep(Clock::time_point now) {
    if (now - lastSweep_ < std::chrono::minutes(1)) return;
    lastSweep_ = now;
    for (auto it = sessions_.begin(); it != sessions_.end();)
        it = now - it->second.lastUsed > idle_ ? sessions_.erase(it) : std::next(it);
}

}  // namespace lqserver
