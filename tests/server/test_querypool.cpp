// The query threads: fair turns between addresses and accounts, yielding, the reply budget.
#include "querypool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using lqserver::QueryPool;

// Work that runs until told to stop, yielding as a statement does.
struct Endless {
    std::atomic<bool> stop{false};
    std::atomic<int> running{0};
    std::function<void()> Task() {
        return [this] {
            ++running;
            while (!stop) {
                QueryPool::YieldPoint();
                std::this_thread::sleep_for(1ms);
            }
            --running;
        };
    }
};

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(QueryPool, OneAddressAlwaysLeavesATurnToOthers) {
    QueryPool pool(4, 100);
    Endless hostile;
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(pool.Submit("acct" + std::to_string(i % 2), "10.0.0.66", hostile.Task()));
    ASSERT_TRUE(WaitFor([&] { return hostile.running >= 3; }));
    std::atomic<bool> served{false};
    ASSERT_TRUE(pool.Submit("teacher", "10.0.0.7", [&] { served = true; }));
    EXPECT_TRUE(WaitFor([&] { return served.load(); }, 2s));
    hostile.stop = true;
}

TEST(QueryPool, WorkThatKeepsRunningYieldsToWaitingWork) {
    QueryPool pool(2, 100);
    Endless hostile;
    // Two addresses take both turns with work that never ends.
    ASSERT_TRUE(pool.Submit("a", "10.0.0.1", hostile.Task()));
    ASSERT_TRUE(pool.Submit("b", "10.0.0.2", hostile.Task()));
    ASSERT_TRUE(WaitFor([&] { return hostile.running == 2; }));
    std::atomic<int> served{0};
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(pool.Submit("c", "10.0.0.3", [&] { ++served; }));
    EXPECT_TRUE(WaitFor([&] { return served == 20; }, 3s)) << served;
    // And the endless work goes on afterwards.
    EXPECT_TRUE(WaitFor([&] { return hostile.running == 2; }));
    hostile.stop = true;
}

TEST(QueryPool, RepliesBeingBuiltCountAgainstTheBudget) {
    QueryPool pool(2, 100, 1000);
    std::atomic<int> refusedAt{-1};
    std::atomic<bool> done{false};
    ASSERT_TRUE(pool.Submit("a", "x", [&] {
        for (int i = 0; i < 100; ++i)
            if (!QueryPool::ReplyGrowing(100)) {
                refusedAt = i;
                break;
            }
        done = true;
    }));
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    EXPECT_EQ(refusedAt, 10);
    // What a finished task built is no longer counted by the pool.
    EXPECT_TRUE(WaitFor([&] { return pool.repliesInFlight() == 0; }));
    // Huge replies leave the last part of the budget to small ones.
    QueryPool big(2, 100, 128u << 20);
    std::atomic<bool> hugeStopped{false}, smallServed{false};
    std::atomic<uint64_t> hugeHeld{0};
    ASSERT_TRUE(big.Submit("a", "x", [&] {
        while (QueryPool::ReplyGrowing(1u << 20)) hugeHeld += 1u << 20;
        hugeStopped = true;
        while (!smallServed) std::this_thread::sleep_for(1ms);   // its reply waits unread meanwhile
    }));
    ASSERT_TRUE(WaitFor([&] { return hugeStopped.load(); }));
    EXPECT_EQ(hugeHeld, (128u - 16u) << 20);
    ASSERT_TRUE(big.Submit("b", "y", [&] { smallServed = QueryPool::ReplyGrowing(2u << 20); }));
    EXPECT_TRUE(WaitFor([&] { return smallServed.load(); }));
    // Outside the pool's work nothing is counted or refused.
    EXPECT_TRUE(QueryPool::ReplyGrowing(1u << 30));
}

}  // namespace
