#include "throttle.h"

#include <algorithm>

namespace lqserver {

std::chrono::milliseconds FailureBrake::Wait(const std::string& key, Clock::time_point now) {
    std::lock_guard<std::mutex> l(m_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.next <= now) return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(it->second.next - now);
}

void FailureBrake::Failed(const std::string& key, Clock::time_point now) {
    std::lock_guard<std::mutex> l(m_);
    Sweep(now);
    Entry& e = entries_[key];
    if (e.failures > 0 && now - e.last > rule_.forget) e = Entry{};
    e.last = now;
    if (++e.failures <= rule_.free) return;
    const int doublings = std::min(e.failures - rule_.free - 1, 16);
    const auto wait = std::min<std::chrono::seconds>(rule_.first * (1 << doublings), rule_.longest);
    e.next = now + wait;
}

void FailureBrake::Succeeded(const std::string& key) {
    std::lock_guard<std::mutex> l(m_);
    entries_.erase(key);
}

void FailureBrake::Sweep(Clock::time_point now) {
    if (now - swept_ < std::chrono::minutes(1)) return;
    swept_ = now;
    for (auto it = entries_.begin(); it != entries_.end();)
        it = now - it->second.last > rule_.forget && it->second.next <= now ? entries_.erase(it) : std::next(it);
}

bool RateLimit::Take(const std::string& key, Clock::time_point now) {
    std::lock_guard<std::mutex> l(m_);
    const double perMs = 1.0 / double(std::max<int64_t>(1, every_.count()));
    if (now - swept_ > std::chrono::minutes(5)) {
        swept_ = now;
        // A bucket that has filled up again says nothing a new one would not.
        for (auto it = buckets_.begin(); it != buckets_.end();) {
            const double ms = std::chrono::duration<double, std::milli>(now - it->second.at).count();
            it = it->second.tokens + ms * perMs >= burst_ ? buckets_.erase(it) : std::next(it);
        }
    }
    auto [it, fresh] = buckets_.try_emplace(key, Bucket{burst_, now});
    Bucket& b = it->second;
    if (!fresh) {
        const double ms = std::chrono::duration<double, std::milli>(now - b.at).count();
        b.tokens = std::min(burst_, b.tokens + ms * perMs);
        b.at = now;
    }
    if (b.tokens < 1) return false;
    b.tokens -= 1;
    return true;
}

}  // namespace lqserver
