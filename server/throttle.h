// Brakes on what a stranger can repeat: password guesses (a growing wait per name and per address
// after wrong passwords), registrations per address, notices per account.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace lqserver {

using Clock = std::chrono::steady_clock;

// Wrong passwords kept where every server on one store counts them (a server database store), so
// that guesses spread over several servers are braked as on one. Times are milliseconds since the
// epoch; a key's next time is when it may try again (0 or past: now). Each answers false, with
// *error, when the store could not be asked.
class SharedFailures {
public:
    virtual ~SharedFailures() = default;
    // Counts one failure of the key at now, at once (failures of several servers together are all
    // counted): a key whose last failure was before forgotten counts from none again. waitAfter
    // gives the wait after so many failures; next is the key's next time then.
    virtual bool Fail(const std::string& key, int64_t now, int64_t forgotten,
                      const std::function<int64_t(int failures)>& waitAfter, int64_t& next, std::string* error) = 0;
    // The key's next time (0 when it has no failures kept).
    virtual bool Next(const std::string& key, int64_t& next, std::string* error) = 0;
    // The key's failures are gone when this returns.
    virtual bool Clear(const std::string& key, std::string* error) = 0;
    // Drops the keys starting with prefix whose last failure was before forgotten and whose next
    // time has come (written without waiting).
    virtual void Forget(const std::string& prefix, int64_t forgotten, int64_t now) = 0;
};

// Wrong passwords per key (a user name, or an address). The first `free` failures cost nothing;
// from then on each further try must wait, starting at `first` and doubling with every failure up
// to `longest`. A success clears the key; a key quiet for `forget` is forgotten.
class FailureBrake {
public:
    struct Rule {
        int free = 5;
        std::chrono::seconds first{6};
        std::chrono::seconds longest{60};
        std::chrono::seconds forget{std::chrono::minutes(15)};
    };
    explicit FailureBrake(Rule rule) : rule_(rule) {}
    // How long the key must still wait before its next try (zero: it may try now).
    std::chrono::milliseconds Wait(const std::string& key, Clock::time_point now);
    void Failed(const std::string& key, Clock::time_point now);
    void Succeeded(const std::string& key);

    // Keeps the failures in shared instead, under prefix + key (nullptr: in this process only).
    // Shared, the three above throw std::runtime_error when the store cannot be asked: a try is then
    // refused, never let through unbraked. The times of now are taken to the wall clock the servers
    // share through one offset, fixed here: a clock moved by a test moves the shared times with it.
    void Share(SharedFailures* shared, std::string prefix);

private:
    struct Entry {
        int failures = 0;
        Clock::time_point last, next;
    };
    // The wait after so many failures (zero while they are free).
    std::chrono::milliseconds WaitAfter(int failures) const;
    int64_t WallMs(Clock::time_point now) const;
    void Sweep(Clock::time_point now);
    Rule rule_;
    SharedFailures* shared_ = nullptr;
    std::string prefix_;
    Clock::time_point steadyBase_{};
    int64_t wallBase_ = 0;
    std::mutex m_;
    std::unordered_map<std::string, Entry> entries_;
    Clock::time_point swept_{};
};

// A bucket per key: `burst` at once, then one more every `every`.
class RateLimit {
public:
    RateLimit(double burst, std::chrono::milliseconds every) : burst_(burst), every_(every) {}
    // Takes one when the key has one; false otherwise.
    bool Take(const std::string& key, Clock::time_point now);

private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point at;
    };
    double burst_;
    std::chrono::milliseconds every_;
    std::mutex m_;
    std::unordered_map<std::string, Bucket> buckets_;
    Clock::time_point swept_{};
};

// The brakes of one server.
struct Brakes {
    // Per name: after five wrong passwords at most one try every 6 s, soon one a minute.
    FailureBrake names{FailureBrake::Rule{}};
    // Per address: a classroom behind one address mistypes more, so the brake starts later.
    FailureBrake addresses{FailureBrake::Rule{30, std::chrono::seconds(2), std::chrono::seconds(60)}};
    // Registrations: a room of 60 at once, then one every 10 s per address.
    RateLimit registrations{60, std::chrono::seconds(10)};
    // Notices: 30 at once, then one every 2 s per account.
    RateLimit notices{30, std::chrono::seconds(2)};
    std::function<Clock::time_point()> now = [] { return Clock::now(); };

    // The password brakes kept in shared, for every server on the store (nullptr: in this process).
    // Registrations and notices are rates per address and account: each server keeps its own.
    void Share(SharedFailures* shared) {
        names.Share(shared, "name:");
        addresses.Share(shared, "address:");
    }
};

}  // namespace lqserver
