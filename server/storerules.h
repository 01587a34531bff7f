// What every store checks the same way, whatever its engine: who may query, which statements a
// caller may run, what a saved record may hold, and the record snapshots themselves. A store
// answers the few questions about stored rows these checks ask (RowFacts); the decisions are here.
#pragma once

#include "datastore.h"
#include "data/dataset.h"
#include "data/snapshot.h"

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lqserver {

// Stored facts a check needs, answered by the store on the connection of the request.
class RowFacts {
public:
    virtual ~RowFacts() = default;
    // A row of the table with that key exists.
    virtual bool KeyExists(const std::string& table, std::string_view key) = 0;
    // The row stored under the current row's key holds the same values (compared as texts).
    virtual bool SameStoredRow(const std::string& table, const lq::Dataset& in) = 0;
    // A specialty of that code is in the catalogue (code compared without ASCII letter case).
    virtual bool SpecialtyExists(std::string_view code) = 0;
};

// A query of the caller may run (a refusal otherwise). own: the caller's own login query.
std::optional<StoreReply> CheckQuery(const Caller& caller, bool own);

// A statement the caller may run: its rule, and its values; a refusal otherwise.
std::optional<StoreReply> CheckStatement(const Caller& caller, const StatementRule& rule,
                                         const std::vector<std::string>& values, RowFacts& facts);

// The current row of in checked by the rules of a saved record ("SendRecord") of table for the
// caller: a reply to give at once (a refusal, or "saved" for a retry of a stored score row), or
// nothing when the row is to be written. A registration row gets its hashed password and the new
// account's digits here.
std::optional<StoreReply> CheckRecord(const Caller& caller, const std::string& table, lq::Dataset& in,
                                      const StoreLimits& limits, RowFacts& facts);

// The same snapshot with one column written as null in every row (the password hash of users).
std::string WithoutColumn(std::string_view snapshot, std::string_view column);

// The header and first row of a record snapshot, written again as a one-row snapshot; refused when
// its columns are not columns (the table's, in order), before any row is read.
bool FirstRecordRow(const std::string& table, const std::vector<std::string>& columns, std::string_view snapshot,
                    std::string& out, std::string& error);
// The rows of a multi-row snapshot, loaded; refused when its columns are not the table's, when a
// row carries the old values of a change log, or when it holds no row or more than one exchange
// may carry. Each record is checked before it is loaded.
bool RecordRows(const std::string& table, const std::vector<std::string>& columns, std::string_view snapshot,
                lq::Dataset& out, std::string& error);

// The replies being built and waiting to be sent would pass the server's budget.
struct ServerBusy : std::runtime_error {
    ServerBusy() : std::runtime_error("the server is busy: too many replies unsent") {}
};

// The reply of a query, at most cap bytes, counted in the server's reply budget; each 64 KB of
// rows calls rowsCame (a query's deadline moves on while its rows keep coming).
class CappedReply : public lq::ByteSink {
public:
    CappedReply(std::string& out, size_t cap, std::function<void()> rowsCame)
        : out_(out), cap_(cap), rowsCame_(std::move(rowsCame)) {}
    void write(const void* src, size_t n) override;
    bool busy() const { return busy_; }   // stopped by the server's reply budget

private:
    std::string& out_;
    size_t cap_;
    std::function<void()> rowsCame_;
    size_t sinceRows_ = 0;
    bool busy_ = false;
};

// The columns of table attempts as both stores read them, and an attempt from such a row (each
// value given as its text).
inline constexpr const char* kAttemptColumns =
    "id,uname,sxm,sip,kind,paper,szy,started,deadline,handedin,minutes,leftwin,state,scj,paperkey";
AttemptRecord AttemptFromRow(const std::function<std::string(int)>& text);

// The trimmed text (blanks, tabs and line ends at either end).
std::string Trimmed(std::string s);

}  // namespace lqserver

namespace lqserver {

// What both stores' exchanges share around their engine's work: the waiting forms of the writing
// exchanges, the count of committed writes of table test, the answers of the session exchanges.
class StoreBase : public DataStore {
public:
    StoreReply Execute(const std::string& user, std::string_view sql) override;
    StoreReply SaveRecord(const std::string& user, std::string_view table, std::string_view snapshot) override;
    uint64_t WriteCount(std::string_view table) override;

protected:
    // Waits for the reply start's work gives to done.
    static StoreReply Wait(const std::function<void(Done)>& start);
    // done, counting a committed write of table test first.
    Done CountingTest(const std::string& table, Done done);
    // The answer to a password given for an account whose stored password (hash) is stored.
    static StoreReply PasswordVerdict(bool found, const std::string& stored, std::string_view password);
    // A registration's values checked; its password hash in hash. A refusal otherwise.
    static std::optional<StoreReply> CheckNewAccount(const std::string& user, std::string_view password,
                                                     std::string_view fullName, std::string_view loginIp,
                                                     std::string& hash);
    // Saves every row of rows with save (called with the row current); the first refusal, named by
    // its row, ends it (the writer then rolls back the rows before it).
    static StoreReply SaveEachRow(lq::Dataset& rows, const std::function<StoreReply()>& save);
    // The table a record names and its first row as a one-row snapshot (the snapshot is released);
    // false when refused, the refusal given to done.
    bool RecordOf(const std::string& tableName, std::string& snapshot, std::string& table, std::string& row,
                  Done& done);
    // The table of a multi-row save and its rows, loaded; false when refused, the refusal given to done.
    bool RowsOf(const std::string& tableName, std::string& snapshot, std::string& table, lq::Dataset& rows,
                Done& done);
    // The columns of a table as stored, in order.
    virtual std::vector<std::string> StoredColumns(const std::string& table) = 0;

private:
    std::atomic<uint64_t> testWrites_{1};
};

}  // namespace lqserver
