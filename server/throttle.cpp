/*
 * Slows repeated tries per key, judging time by the moment the caller passes in. A failure brake
 * counts in its own map or, after Share was given a store, in that store under a prefix; Wait only
 * reports the delay, while Failed and Succeeded change the count. Share sets its fields without
 * the lock, so it must come before threads use the brake. The rate limit tests and takes a token
 * in one locked step. Old keys are swept during calls, not by a timer.
 */
#include "throttle.h"

#include <algorithm>
#include <utility>
#include <stdexcept>

namespace lqserver {

namespace {

int64_t Ms(std::chrono::milliseconds d) { return d.count(); }

void Check(bool asked, const std::string& error) {
    if (!asked) throw std::runtime_error(error.empty() ? "the data store is unreachable" : error);
}

}  // namespace

void FailureBrake::Share(SharedFailures* shared, std::string prefix) {
    shared_ = shared;
    prefix_ = std::move(prefix);
    // One offset for the whole process: every brake of it turns the same moment into the same
    // wall time (two taken apart could differ by a millisecond and round a wait differently).
    static const std::pair<Clock::time_point, int64_t> base{
        Clock::now(),
        Ms(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()))};
    steadyBase_ = base.first;
    wallBase_ = base.second;
}

int64_t FailureBrake::WallMs(Clock::time_point now) const {
    return wallBase_ + Ms(std::chrono::floor<std::chrono::milliseconds>(now - steadyBase_));
}

// With the default rule five failures give 0, the sixth 6 s, then 12, 24 and 48, and the tenth 60
// instead of 96. The limit of 16 doublings keeps the shift within an int.
std::chrono::milliseconds FailureBrake::WaitAfter(int failures) const {
    if (failures <= rule_.free) return std::chrono::milliseconds(0);
    const int doublings = std::min(failures - rule_.free - 1, 16);
    return std::min<std::chrono::seconds>(rule_.first * (1 << doublings), rule_.longest);
}

std::chrono::milliseconds FailureBrake::Wait(const std::string& key, Clock::time_point now) {
    if (shared_) {
        int64_t next = 0;
        std::string error;
        Check(shared_->Next(prefix_ + key, next, &error), error);
        return std::chrono::milliseconds(std::max<int64_t>(0, next - WallMs(now)));
    }
    std::lock_guard<std::mutex> l(m_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.next <= now) return std::chrono::milliseconds(0);
    // Rounded up, so a wait with less than a millisecond left is not reported as zero.
    return std::chrono::ceil<std::chrono::milliseconds>(it->second.next - now);
}

void FailureBrake::Failed(const std::string& key, Clock::time_point now) {
    if (shared_) {
        const int64_t at = WallMs(now), forgotten = at - Ms(rule_.forget);
        int64_t next = 0;
        std::string error;
        Check(shared_->Fail(prefix_ + key, at, forgotten, [this](int failures) { return Ms(WaitAfter(failures)); }, next,
                            &error),
              error);
        // The lock guards only swept_; the failure was counted by the store before it.
        std::lock_guard<std::mutex> l(m_);
        if (now - swept_ < std::chrono::minutes(1)) return;
        swept_ = now;
        shared_->Forget(prefix_, forgotten, at);
        return;
    }
    std::lock_guard<std::mutex> l(m_);
    Sweep(now);
    Entry& e = entries_[key];
    // Sweep runs at most once a minute, so an outdated entry can still be here and is started
    // over.
    if (e.failures > 0 && now - e.last > rule_.forget) e = Entry{};
    e.last = now;
    if (++e.failures <= rule_.free) return;
    e.next = now + WaitAfter(e.failures);
}

void FailureBrake::Succeeded(const std::string& key) {
    if (shared_) {
        std::string error;
        Check(shared_->Clear(prefix_ + key, &error), error);
        return;
    }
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
    // At one token every 10 s, an empty bucket holds 2.5 after 25 s: two takes pass and the half
    // is kept. A refused take costs nothing.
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
