// The SQLite authorizer of the data server: reads and row changes of the eight tables only,
// narrowed by the request's mode and the caller's rights; and the statement deadline.
#include "authorizer.h"

#include "querypool.h"

#include <sqlite3.h>

#include <algorithm>

namespace lqserver {

namespace {

int Deny(AuthContext& ctx, std::string why) {
    if (!ctx.denied) ctx.reason = std::move(why);
    ctx.denied = true;
    return SQLITE_DENY;
}

int Authorize(void* p, int action, const char* a1, const char* a2, const char* a3, const char* a4) {
    auto& ctx = *static_cast<AuthContext*>(p);
    if (ctx.mode == AuthContext::Mode::Off) return SQLITE_OK;
    const std::string_view table = a1 ? a1 : "";
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    case SQLITE_FUNCTION:
        if (a2 && AllowedFunction(a2)) return SQLITE_OK;
        return Deny(ctx, "function " + std::string(a2 ? a2 : "") + " is not allowed");
    case SQLITE_READ: {
        const std::string_view db = a3 ? a3 : "";
        // a4 names the view a read comes from: only the store's own read views exist, and only
        // they may read their scope table or their table's rows.
        const bool viaView = a4 != nullptr;
        if (db == "temp") {
            // The temporary schema holds the store's read views (named after their tables, whose
            // rules apply to the rows beneath) and the scope table only the views may read.
            if (table == kReadScopeTable ? viaView : !KnownTable(table).empty()) return SQLITE_OK;
            return Deny(ctx, "table " + std::string(table) + " is not readable");
        }
        const std::string known = KnownTable(table);
        if (known.empty()) return Deny(ctx, "table " + std::string(table) + " is not readable");
        if (known == "users") {
            if (!ctx.usersReadable) return Deny(ctx, "users is read only through the login query of one's own name");
            return SQLITE_OK;
        }
        if (ctx.mode != AuthContext::Mode::Query || !ctx.caller) return SQLITE_OK;
        switch (ReadRule(*ctx.caller, known)) {
        case ReadAccess::All:
            return SQLITE_OK;
        case ReadAccess::None:
            return Deny(ctx, "no permission to read " + known);
        default:
            // Rows filtered by the caller's scope: through the view of the same name only.
            if (viaView) return SQLITE_OK;
            return Deny(ctx, known + " is read through its own name only");
        }
    }
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE: {
        const std::string known = KnownTable(table);
        if (known.empty()) return Deny(ctx, "table " + std::string(table) + " is not writable");
        switch (ctx.mode) {
        case AuthContext::Mode::Query:
            return Deny(ctx, "a query does not change rows");
        case AuthContext::Mode::Record:
        case AuthContext::Mode::Execute:
            if (!ctx.writeTable.empty() && known == ctx.writeTable) return SQLITE_OK;
            return Deny(ctx, "no permission to change " + known);
        default:
            return SQLITE_OK;
        }
    }
    default:
        return Deny(ctx, "statement kind " + std::to_string(action) + " is not allowed");
    }
}

int Progress(void* p) {
    auto& ctx = *static_cast<AuthContext*>(p);
    if (ctx.mode == AuthContext::Mode::Off) return 0;
    // A query that has run its slice lets waiting work go first; the wait does not count against
    // its quiet time, only against its final limit.
    if (ctx.mode == AuthContext::Mode::Query) {
        const auto waited = QueryPool::YieldPoint();
        if (waited.count() > 0) ctx.deadline = std::min(ctx.finalDeadline, ctx.deadline + waited);
    }
    if ((ctx.stopping && ctx.stopping->load(std::memory_order_relaxed)) ||
        std::chrono::steady_clock::now() > ctx.deadline) {
        ctx.timedOut = true;
        return 1;
    }
    return 0;
}

}  // namespace

void InstallGuards(sqlite3* db, AuthContext& ctx, int maxValueBytes) {
    sqlite3_set_authorizer(db, &Authorize, &ctx);
    // About every few thousand virtual machine steps: well under a millisecond.
    sqlite3_progress_handler(db, 4000, &Progress, &ctx);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, maxValueBytes);
    sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 1 << 20);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(db, SQLITE_LIMIT_COMPOUND_SELECT, 64);
    sqlite3_limit(db, SQLITE_LIMIT_TRIGGER_DEPTH, 1);
}

void Arm(AuthContext& ctx, AuthContext::Mode mode, const Caller& caller, std::chrono::milliseconds limit,
         const std::atomic<bool>* stopping, std::chrono::milliseconds total) {
    const auto now = std::chrono::steady_clock::now();
    ctx = AuthContext{};
    ctx.mode = mode;
    ctx.caller = &caller;
    ctx.deadline = now + limit;
    ctx.stopping = stopping;
    if (total > limit) {
        ctx.quiet = limit;
        ctx.finalDeadline = now + total;
    }
}

void RowsCame(AuthContext& ctx, std::chrono::steady_clock::time_point now) {
    if (ctx.quiet.count() > 0) ctx.deadline = std::max(ctx.deadline, std::min(ctx.finalDeadline, now + ctx.quiet));
}

}  // namespace lqserver
