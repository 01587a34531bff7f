// Brakes on what a stranger can repeat: password guesses (a growing wait per name and per address
// after wrong passwords), registrations per address, notices per account.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace lqserver {

using Clock = std::chrono::steady_clock;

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

private:
    struct Entry {
        int failures = 0;
        Clock::time_point last, next;
    };
    void Sweep(Clock::time_point now);
    Rule rule_;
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
};

}  // namespace lqserver
