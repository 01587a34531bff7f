// What the statements of one request may touch, enforced by SQLite's authorizer, and how long
// they may run, enforced by its progress handler.
#pragma once

#include "policy.h"

#include <atomic>
#include <chrono>
#include <string>

struct sqlite3;

namespace lqserver {

// The per-connection table that tells the read views whose rows a query may see (see the store).
inline constexpr std::string_view kReadScopeTable = "lq_readscope";

struct AuthContext {
    enum class Mode { Off, Query, Execute, Record } mode = Mode::Off;
    const Caller* caller = nullptr;
    bool usersReadable = false;     // only the caller's own login query
    std::string writeTable;         // the one table a statement or record save writes
    bool denied = false;
    std::string reason;
    // Work limit: the running statement is interrupted after this point in time, or when the
    // server stops.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    const std::atomic<bool>* stopping = nullptr;
    bool timedOut = false;
    // A query's deadline moves on while its rows keep coming: quiet after the latest rows, never
    // past the final limit.
    std::chrono::milliseconds quiet{0};
    std::chrono::steady_clock::time_point finalDeadline = std::chrono::steady_clock::time_point::max();
};

// Rows came at now: a query's deadline moves to now + quiet, up to its final limit.
void RowsCame(AuthContext& ctx, std::chrono::steady_clock::time_point now);

// A connection with its authorizer and progress handler installed on ctx, and the value limit.
void InstallGuards(sqlite3* db, AuthContext& ctx, int maxValueBytes);

// Arms the context for one request: it may run for limit, and a query while its rows keep coming
// for limit after the latest of them, up to total.
void Arm(AuthContext& ctx, AuthContext::Mode mode, const Caller& caller, std::chrono::milliseconds limit,
         const std::atomic<bool>* stopping, std::chrono::milliseconds total = std::chrono::milliseconds(0));

}  // namespace lqserver
