// The server's storage behind one interface: the embedded SQLite store implements it, and a
// server database engine can implement it later without touching the protocol.
#pragma once

#include "exam/examresult.h"
#include "exam/examwire.h"
#include "policy.h"
#include "notices.h"
#include "sessions.h"
#include "throttle.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lqserver {

// Outcome of one exchange: an HTTP status and the body (a snapshot, or a message).
struct StoreReply {
    int status = 200;
    std::string body;
    // Sent after body, shared with other replies and never copied (the paper a room starts is the
    // same bytes for every candidate); null for most replies.
    std::shared_ptr<const std::string> tail = nullptr;
    bool ok() const { return status >= 200 && status < 300; }
};

// Multi-row saves of one connection, stored in the order they were sent and each only when those
// before it in the chain were: once one fails, the later ones are answered kStatusChainBroken
// without being written.
struct SaveChain {
    static constexpr uint64_t kNone = UINT64_MAX;
    std::atomic<uint64_t> firstFailed{kNone};   // the place of the first save that failed
    void Fail(uint64_t place) {
        uint64_t now = firstFailed.load();
        while (place < now && !firstFailed.compare_exchange_weak(now, place)) {
        }
    }
    bool FailedBefore(uint64_t place) const { return firstFailed.load() < place; }
    bool Failed() const { return firstFailed.load() != kNone; }
};
// A save's chain and its place in it (no chain: the save stands alone).
struct ChainPlace {
    std::shared_ptr<SaveChain> chain;
    uint64_t place = 0;
    explicit operator bool() const { return chain != nullptr; }
};

inline StoreReply Refused(std::string why) { return {403, std::move(why)}; }
inline StoreReply Failed(std::string why) { return {500, std::move(why)}; }

struct UserInfo {
    std::string name, fullName, loginIp, digits;
    bool noPassword = false;   // no stored password: cannot log in until one is set
};

struct ExamRules {
    int64_t minutes = 60;
    std::string digits;
};

// Which scores rows the administrator asks for: exam dates from..to (inclusive, day numbers
// yyyymmdd, 0 for no bound) and a paper or specialty text (empty for all).
struct ScoresFilter {
    int from = 0, to = 0;
    std::string spec;
};

// Rows of table scores: the column names and the texts of each row.
struct ScoreTable {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

// An exam graded on the server: who sits which paper, by the server's clock (seconds since the epoch).
struct AttemptRecord {
    int64_t id = 0;
    std::string uname, sxm, sip;
    std::string kind;       // exam kind as in scores.sdw
    std::string paper;      // the stored paper's name, or the specialty code of an automatic paper
    std::string szy;        // the paper's description as in scores.szy
    std::string paperKey;   // the paper served, as stored once for every attempt that sits it
    int64_t started = 0, deadline = 0, handedIn = 0;   // handedIn 0 while open
    int minutes = 0;
    int leftWindow = 0;
    bool open = true;
    std::string scj;        // the score, two decimals, once graded
};

// One answer of an attempt: the question's key, type and points, the answer as given, its grade
// (the fraction earned, as df) once graded, and when it arrived.
using AnswerRecord = lq::AnswerRow;

// Which attempts to list: all when empty.
struct AttemptFilter {
    int64_t id = 0;
    std::string uname, paper;
    bool openOnly = false;
    int64_t dueBefore = 0;   // open attempts whose deadline is before this
};

// What the grading of a closing attempt fills in, given the answers stored for it: the attempt
// (score, hand-in time), the answers with their grades, and the scores row. False when the attempt
// cannot be graded (nothing written). It runs on the writer: the paper is read and parsed before.
using GradeAttempt =
    std::function<bool(std::vector<AnswerRecord>& answers, AttemptRecord& attempt, lq::ScoreRecord& score)>;

// Limits on the work one request may cause.
struct StoreLimits {
    std::chrono::milliseconds queryTime{5000};   // a query is interrupted after this without a row
    std::chrono::milliseconds queryTotalTime{60000};   // and after this in any case
    std::chrono::milliseconds writeTime{2000};   // a statement or record save, on the single writer
    int maxValueBytes = 16 << 20;                 // one text or blob value (SQLITE_LIMIT_LENGTH)
    // One query's snapshot: a whole specialty of 100,000 long questions is about 300 MB.
    size_t maxReplyBytes = size_t(512) << 20;
    // Serve the plain protocol's registration ("SendRecord" into users by an unregistered name).
    bool plainRegistration = false;
    // Connections the server database store keeps for reads (the query threads); one more writes.
    int readConnections = 4;
};

// One table of a store as a move copies it: its columns with their kinds ('t' text, 'i' integer,
// 'r' real, 'b' bytes) and the key its rows are read in order of.
struct StoreColumn {
    std::string name;
    char kind = 't';
};
struct StoreTable {
    std::string name;
    std::vector<StoreColumn> columns;
    std::string key;
};
// Every table of a store: the program's eight, then the server's own of exams it grades.
const std::vector<StoreTable>& StoreTables();
// A row as copied: integers in decimal, reals as %.17g, texts and bytes as they are; nullopt for null.
using CopyRow = std::vector<std::optional<std::string>>;

class DataStore {
public:
    virtual ~DataStore() = default;

    // The four exchanges (notices are kept by the server, not the store), for a caller the server
    // has identified. Every call checks the caller's rights; a refused or failed call changes nothing.
    // session: the caller is proven by a session, not named by the plain protocol (see Caller).
    virtual StoreReply Query(const std::string& user, std::string_view sql, bool session = true) = 0;
    virtual StoreReply Execute(const std::string& user, std::string_view sql) = 0;
    virtual StoreReply SaveRecord(const std::string& user, std::string_view table, std::string_view snapshot) = 0;

    // The writing exchanges without holding the caller's thread: done gets the reply, possibly
    // later and on another thread. The default answers at once through the calls above.
    using Done = std::function<void(StoreReply)>;
    virtual void ExecuteAsync(const std::string& user, std::string sql, Done done) {
        done(Execute(user, sql));
    }
    virtual void SaveRecordAsync(const std::string& user, std::string table, std::string snapshot, Done done,
                                 bool session = true) {
        done(SaveRecord(user, table, snapshot));
    }
    // The multi-row save: every row of the snapshot checked as SaveRecord checks its one row, all
    // of them written in one transaction, or none (the reply names the first refused row).
    // chain: the saves of the connection it belongs to (none: it stands alone).
    virtual void SaveRecordsAsync(const std::string& user, std::string table, std::string snapshot, Done done,
                                  bool session = true, ChainPlace chain = {}) {
        done({400, "the multi-row save is not served"});
    }

    // The session exchanges: whether the password matches the account's stored one (200, 404 no
    // such user or no stored password, 403 wrong password); a new account from the name, password and fields given
    // (200, 409 the name is taken). The password hash is made and compared here, never sent.
    virtual StoreReply CheckPassword(const std::string& user, std::string_view password) = 0;
    virtual StoreReply CreateAccount(const std::string& user, std::string_view password, std::string_view fullName,
                                     std::string_view loginIp) = 0;

    // Interrupts every running statement and refuses new work (server shutdown).
    virtual void InterruptAll() {}

    // The user as the server's users table knows it: whether the name has an account (notices come
    // from registered users only) and its digits.
    virtual bool FindCaller(const std::string& user, Caller& out, std::string* error) = 0;

    // Administration on the server itself.
    virtual bool ListUsers(std::vector<UserInfo>& out, std::string* error) = 0;
    virtual bool Grant(const std::string& name, const std::string& digits, std::string* error) = 0;
    virtual bool SetPassword(const std::string& name, const std::string& password, std::string* error) = 0;
    virtual bool Rules(ExamRules& out, std::string* error) = 0;
    virtual bool SetRules(const ExamRules& rules, std::string* error) = 0;
    // The scores rows the filter admits, by exam date and start time, in the table's column order.
    virtual bool Scores(const ScoresFilter& filter, ScoreTable& out, std::string* error) = 0;

    // --- exams graded on the server (attempts and answers are the server's own tables: no
    // query or record of a client reaches them) ---
    // A read of the program's tables with the server's own rights (drawing and loading papers).
    virtual bool ServerQuery(std::string_view sql, std::string& snapshot, std::string* error) = 0;
    // A new open attempt of the paper attempt.paperKey names; its id is filled in. paper: the paper
    // served (a snapshot with keys), stored under its key unless a paper of that key is stored
    // already; empty when the caller knows it is. One exam at a time: when the candidate has open
    // attempts (another start made one meanwhile, on any server), none is made, open gets them and
    // attempt.id stays 0.
    virtual bool CreateAttempt(AttemptRecord& attempt, const std::string& paper, std::vector<AttemptRecord>& open,
                               std::string* error) = 0;
    // Counts the committed writes of a table (0 when the store does not count): a paper read after
    // the count was n is current while the count is still n.
    virtual uint64_t WriteCount(std::string_view table) { return 0; }
    // The attempts the filter admits, newest first.
    virtual bool Attempts(const AttemptFilter& filter, std::vector<AttemptRecord>& out, std::string* error) = 0;
    // The paper of an attempt and the answers stored for it (found false when there is no such attempt).
    virtual bool AttemptPaper(int64_t id, std::string& paper, std::vector<AnswerRecord>& answers, bool& found,
                              std::string* error) = 0;
    // Stores answers of an open attempt (replacing earlier ones of the same questions); open false
    // and nothing written when the attempt is closed.
    virtual bool SaveAnswers(int64_t id, const std::vector<AnswerRecord>& answers, bool& open, std::string* error) = 0;
    // Closes an open attempt in one transaction: grade fills in the attempt, the answers and the
    // scores row, which are written with it. wasOpen false (nothing written) when it was closed.
    virtual bool CloseAttempt(int64_t id, const GradeAttempt& grade, bool& wasOpen, std::string* error) = 0;

    // Sessions kept in the store for every server on it; nullptr when the store keeps none (each
    // server then holds its own).
    virtual SharedSessions* StoredSessions() { return nullptr; }
    // The same for the notices users send.
    virtual SharedNotices* StoredNotices() { return nullptr; }
    // The same for the wrong passwords counted against names and addresses.
    virtual SharedFailures* StoredFailures() { return nullptr; }

    // --- moving a store ---
    // Every row of the table in key order; each may stop the reading by answering false.
    virtual bool ReadRows(const StoreTable& table, const std::function<bool(const CopyRow&)>& each,
                          std::string* error) = 0;
    // Adds the rows to the table in one transaction (all or none).
    virtual bool WriteRows(const StoreTable& table, const std::vector<CopyRow>& rows, std::string* error) = 0;
    // After a copy: the engine's statistics of the tables brought up to date, so that its planner
    // chooses the indexes from the first query on.
    virtual bool RefreshStatistics(std::string* error) { return true; }
};

// The embedded store: one SQLite file in WAL mode, created with the eight tables and the seed row.
std::unique_ptr<DataStore> OpenSqliteStore(const std::string& path, std::string* error,
                                           StoreLimits limits = {});

// The server database store: a PostgreSQL database named by a connection URI, created with the
// same tables when they are missing.
std::unique_ptr<DataStore> OpenPostgresStore(const std::string& uri, std::string* error, StoreLimits limits = {});

// Whether a store spec names a PostgreSQL database (postgresql:// or postgres://) rather than a file.
bool IsPostgresSpec(std::string_view spec);
// The store a spec names: a PostgreSQL database, else the SQLite file at that path.
std::unique_ptr<DataStore> OpenStore(const std::string& spec, std::string* error, StoreLimits limits = {});

}  // namespace lqserver
