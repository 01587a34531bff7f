// The embedded store. Requests run with an SQLite authorizer that admits only reads and row
// changes of the eight tables, narrowed further by the caller's rights, and with a deadline.
#include "datastore.h"

#include "accounts/passwordhash.h"
#include "admincommands.h"
#include "authorizer.h"
#include "core/utilities.h"
#include "data/dataaccess.h"
#include "data/localstore.h"
#include "data/protocol.h"
#include "data/schema.h"
#include "data/snapshot.h"
#include "querypool.h"
#include "storerules.h"
#include "writerqueue.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>

namespace lqserver {

namespace {

// Swallows the result bytes: WriteQueryResult needs a sink even for a statement whose reply is the
// fixed text "done".
class NullSink : public lq::ByteSink {
public:
    void write(const void*, size_t) override {}
};

// One connection with its authorizer context.
struct Conn {
    sqlite3* db = nullptr;
    AuthContext auth;
    std::string scopeOf;   // whose read scope the connection's views hold now ("" none yet)
    // The v2 close also accepts a connection with statements not yet finalized; SQLite then frees
    // it when the last of them goes.
    ~Conn() {
        if (db) sqlite3_close_v2(db);
    }
};

bool Exec(sqlite3* db, const char* sql, std::string* error) {
    char* msg = nullptr;
    // SQLite allocates msg only when it has a message, hence the fallback to the connection's own
    // text; freeing a null msg does nothing.
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
    if (error) *error = msg ? msg : sqlite3_errmsg(db);
    sqlite3_free(msg);
    return false;
}

std::string ColumnText(sqlite3_stmt* s, int i) {
    // The text is fetched before its length: the first call may convert the value, and the byte
    // count must be that of the converted form. Null becomes an empty string, and the explicit
    // length keeps zero bytes inside the text.
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(s, i))) : std::string();
}

void Bind(sqlite3_stmt* s, int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so temporaries such as a fresh guid may be
    // bound and die before the statement runs.
    sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
}

// Tables whose rows a caller may see only in part are read through a temporary view of the same
// name on every reading connection: an unqualified name finds the view first. The view filters by
// the connection's scope table, which is set for the caller before each query; the authorizer lets
// the view, and only the view, read the table itself and the scope table.
struct ScopedTable {
    std::string_view table;
    std::string_view filter;   // what a row of OwnRows must satisfy
};
// Only scores has a filter for the caller's own rows. For a table with an empty filter the mode
// OwnRows matches no branch of its view, so it shows no rows.
constexpr ScopedTable kScopedTables[] = {{lq::tbl::questions, ""},
                                         {lq::tbl::test, ""},
                                         {lq::tbl::scores, "uname=(select n from lq_readscope where t='scores')"}};

bool CreateReadViews(sqlite3* db, std::string* error) {
    // The views and SetReadScope spell lq_readscope out in their SQL, so kReadScopeTable has to
    // hold that same name. Table and views are temporary: they belong to one connection and vanish
    // with it, so a changed definition or renumbered ReadAccess needs no change to the database
    // file.
    std::string sql = "create temp table if not exists " + std::string(kReadScopeTable) +
                      "(t text primary key, m integer, n text);";
    auto mode = [](ReadAccess m) { return std::to_string(int(m)); };
    for (const auto& st : kScopedTables) {
        const std::string t(st.table);
        // The mode is looked up inside the view, not written into it, so a new caller needs new
        // scope rows and no new view. While a table has no scope row this is null, no comparison
        // holds, and the view is empty.
        const std::string m = "(select m from lq_readscope where t='" + t + "')";
        // Every column by name; callers who may not read the answer key get the second branch,
        // where it is null (the first branch gives the columns their declared types).
        std::string cols, unkeyed;
        // Both lists grow in step, because the two halves of the union must have the same columns
        // in the same order. That is why an unreadable column is given as null instead of being
        // left out.
        for (std::string_view c : lq::FindTable(t)->columns) {
            const std::string name = "\"" + std::string(c) + "\"";
            if (!cols.empty()) cols += ',', unkeyed += ',';
            cols += name;
            unkeyed += c == lq::col::daan ? "null as " + name : name;
        }
        // The main prefix is needed: a bare name here would mean the view itself and make it
        // circular. With All being 3 and OwnRows 2, the scores view reads rows where the mode is
        // 3, or where it is 2 and uname matches the stored name.
        sql += "create temp view if not exists \"" + t + "\" as select " + cols + " from main.\"" + t + "\" where " + m +
               "=" + mode(ReadAccess::All);
        if (!st.filter.empty())
            sql += " or (" + m + "=" + mode(ReadAccess::OwnRows) + " and " + std::string(st.filter) + ")";
        // Only tables with an answer key get the second half. A table has one scope row and so one
        // mode, which means that at most one half yields rows and none appears twice.
        if (std::find(lq::FindTable(t)->columns.begin(), lq::FindTable(t)->columns.end(), lq::col::daan) !=
            lq::FindTable(t)->columns.end())
            sql += " union all select " + unkeyed + " from main.\"" + t + "\" where " + m + "=" + mode(ReadAccess::Unkeyed);
        sql += ";";
    }
    return Exec(db, sql.c_str(), error);
}

// The connection's views show what the caller may read (no caller: everything, for the
// administrator's commands).
bool SetReadScope(Conn& c, const Caller* caller) {
    // What the views would show: the mode of each table, and the name only where rows are the
    // caller's own. Callers with the same rights share the scope, and nothing is written then.
    std::string key;
    // The key is one digit per table in the order of kScopedTables, with the name after an OwnRows
    // digit. Modes Unkeyed, Unkeyed and OwnRows for a caller "ann" give "442ann" and a line end;
    // no caller gives "333", the same as a caller who may read everything.
    for (const auto& st : kScopedTables) {
        const ReadAccess mode = caller ? ReadRule(*caller, st.table) : ReadAccess::All;
        key += char('0' + int(mode));
        if (mode == ReadAccess::OwnRows) key += caller->name + '\n';
    }
    if (c.scopeOf == key) return true;
    // Forgotten before the first write: if an insert fails halfway, the empty value matches no
    // key, and the next request writes all the rows again instead of trusting a half-changed
    // scope.
    c.scopeOf.clear();
    lq::Stmt s;
    if (!lq::PrepareOne(c.db, "insert or replace into lq_readscope(t,m,n) values(?,?,?)", s, nullptr)) return false;
    for (const auto& st : kScopedTables) {
        sqlite3_reset(s.get());
        Bind(s.get(), 1, st.table);
        sqlite3_bind_int(s.get(), 2, int(caller ? ReadRule(*caller, st.table) : ReadAccess::All));
        // The name is written for every table, but only an OwnRows branch reads it. A name left
        // over from an earlier caller with the same key therefore has no effect.
        Bind(s.get(), 3, caller ? caller->name : std::string());
        if (sqlite3_step(s.get()) != SQLITE_DONE) return false;
    }
    c.scopeOf = key;
    return true;
}


AttemptRecord ReadAttempt(sqlite3_stmt* s) {
    // The row must come from a select of kAttemptColumns, since the fields are fetched by column
    // number.
    return AttemptFromRow([s](int i) { return ColumnText(s, i); });
}

// Appends to out without clearing it, so the caller passes an empty vector. The query sets no
// order, and the rows may come in any.
bool ReadAnswers(sqlite3* db, int64_t id, std::vector<AnswerRecord>& out, std::string* error) {
    lq::Stmt s;
    if (!lq::PrepareOne(db, "select qkey,kind,fz,answer,grade,atime from answers where attempt=?", s, error))
        return false;
    sqlite3_bind_int64(s.get(), 1, id);
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        AnswerRecord r;
        r.qkey = ColumnText(s.get(), 0);
        r.kind = ColumnText(s.get(), 1);
        r.fz = ColumnText(s.get(), 2);
        r.answer = ColumnText(s.get(), 3);
        r.grade = sqlite3_column_double(s.get(), 4);
        r.at = sqlite3_column_int64(s.get(), 5);
        out.push_back(std::move(r));
    }
    return rc == SQLITE_DONE;
}

// A row that clashes with a stored one on a unique key replaces it. The loop stops at the first
// failing row and leaves the earlier ones in place; undoing them is the work of the writer's
// savepoint per request.
bool WriteAnswers(sqlite3* db, int64_t id, const std::vector<AnswerRecord>& answers, std::string* error) {
    lq::Stmt s;
    if (!lq::PrepareOne(db,
                        "insert or replace into answers(attempt,qkey,kind,fz,answer,grade,atime) values(?,?,?,?,?,?,?)",
                        s, error))
        return false;
    for (const auto& a : answers) {
        // A statement that has been stepped must be reset before it takes new values. Reset leaves
        // the old bindings, so each of the seven parameters is bound again for each answer.
        sqlite3_reset(s.get());
        sqlite3_bind_int64(s.get(), 1, id);
        Bind(s.get(), 2, a.qkey);
        Bind(s.get(), 3, a.kind);
        Bind(s.get(), 4, a.fz);
        Bind(s.get(), 5, a.answer);
        sqlite3_bind_double(s.get(), 6, a.grade);
        sqlite3_bind_int64(s.get(), 7, a.at);
        if (sqlite3_step(s.get()) != SQLITE_DONE) {
            if (error) *error = sqlite3_errmsg(db);
            return false;
        }
    }
    return true;
}

// Whether the attempt is open (false also when there is none).
bool AttemptOpen(sqlite3* db, int64_t id) {
    lq::Stmt s;
    if (!lq::PrepareOne(db, "select 1 from attempts where id=? and state='open'", s, nullptr)) return false;
    sqlite3_bind_int64(s.get(), 1, id);
    return sqlite3_step(s.get()) == SQLITE_ROW;
}

// The stored facts the shared checks ask about, read on the request's connection.
class SqliteFacts : public RowFacts {
public:
    // Used only in work on the writer's connection, which has no read views. The bare table names
    // below therefore mean the tables themselves, with all rows and the answer keys.
    explicit SqliteFacts(sqlite3* db) : db_(db) {}
    bool KeyExists(const std::string& table, std::string_view key) override {
        return RowExists("select 1 from \"" + table + "\" where primaryguid=?", key);
    }
    bool SameStoredRow(const std::string& table, const lq::Dataset& in) override {
        lq::Stmt s;
        if (!lq::PrepareOne(db_, "select * from \"" + table + "\" where primaryguid=?", s, nullptr)) return false;
        Bind(s.get(), 1, in.asString(lq::col::primaryguid));
        if (sqlite3_step(s.get()) != SQLITE_ROW) return false;
        // Compared as text over the table's columns, so a stored column that the incoming row
        // lacks makes the rows differ, while extra incoming fields are not looked at. A stored
        // null reads as empty text and equals a value whose text is empty.
        for (int i = 0; i < sqlite3_column_count(s.get()); ++i) {
            const int col = in.fieldIndex(sqlite3_column_name(s.get(), i));
            if (col < 0 || ColumnText(s.get(), i) != in.value(col).asString()) return false;
        }
        return true;
    }
    bool SpecialtyExists(std::string_view code) override {
        // The collation ignores the case of ASCII letters: the code "ab1" finds a stored "AB1".
        return RowExists("select 1 from spectree where speccode=? collate nocase", code);
    }

private:
    bool RowExists(const std::string& sql, std::string_view value) {
        lq::Stmt s;
        if (!lq::PrepareOne(db_, sql, s, nullptr)) return true;
        Bind(s.get(), 1, value);
        // False only when the query ran to its end without a row. A statement that cannot be
        // prepared or fails while stepping counts as "exists", so an error cannot pass for a
        // specialty that is gone.
        return sqlite3_step(s.get()) != SQLITE_DONE;
    }
    sqlite3* db_;
};

// The store on one SQLite file. Reads take a connection from a pool, set its read scope and give
// it back; requests that change records go through Write to a queue that runs them one after
// another on a single connection. A client's request looks the caller up, checks the rules, arms
// the authorizer, runs the SQL and ends in Finish, which turns the outcome into a reply. The
// server's own work skips the caller and the arming. Init has to succeed before anything else is
// called.
class SqliteStore : public StoreBase {
public:
    SqliteStore(std::string path, StoreLimits limits) : path_(std::move(path)), limits_(limits) {}
    ~SqliteStore() override {
        // New work is refused first, then the writer is ended while the connection and the members
        // its work uses still exist.
        stopping_ = true;
        writer_.reset();
    }

    bool Init(std::string* error) {
        // Opened while schemaReady_ is still false, so this connection starts without read views;
        // they are made further down, once the tables exist.
        auto c = OpenConn(error);
        if (!c) return false;
        if (!lq::PrepareSchema(c->db, error)) return false;
        // Lookups the exchanges make all the time: users by name, a chapter of a specialty.
        if (!Exec(c->db, "create index if not exists users_uname on users(uname)", error)) return false;
        if (!Exec(c->db, "create index if not exists questions_spec_kemu on questions(Spec,kemu)", error))
            return false;
        // The columns of each table, for checking records before their rows are read.
        for (const auto& t : lq::SchemaTables()) {
            lq::Stmt s;
            // Prepared but never stepped: the column names are known from the prepared statement
            // alone. This has to precede CreateReadViews, after which the bare name would mean the
            // view, with only the columns FindTable lists.
            if (!lq::PrepareOne(c->db, "select * from \"" + t + "\" limit 0", s, error)) return false;
            for (int i = 0; i < sqlite3_column_count(s.get()); ++i) columns_[t].push_back(sqlite3_column_name(s.get(), i));
        }
        if (!Exec(c->db, lq::kExamTablesSql, error)) return false;
        if (!CreateReadViews(c->db, error)) return false;
        // Set once, before the store is handed out, so connections opened later for the pool find
        // the tables present and make their views at once.
        schemaReady_ = true;
        Release(std::move(c));
        // Never put into free_, so no reader gets it, and opened without read views, so a write
        // sees whole tables whatever its caller may read.
        writerConn_ = OpenConn(error, false);
        if (!writerConn_) return false;
        // The hook puts the writer's connection back to the idle context, dropping the mode, table
        // and deadline that a request had armed.
        writer_ = std::make_unique<WriterQueue>(SqliteTransactions(writerConn_->db),
                                                [this] { writerConn_->auth = AuthContext{}; });
        return true;
    }

    void InterruptAll() override {
        // Set before the interrupts, so that WithConn and Write refuse what comes next. An
        // interrupt only ends statements running at that moment, and SQLite allows it from another
        // thread.
        stopping_ = true;
        std::lock_guard<std::mutex> l(m_);
        for (Conn* c : all_) sqlite3_interrupt(c->db);
    }

    StoreReply Query(const std::string& user, std::string_view sql, bool session = true) override {
        return WithConn([&](Conn& c) -> StoreReply {
            Caller caller;
            // Looked up for each query, so a change of the user's digits counts from the next
            // query on.
            if (!LookupCaller(c.db, user, caller)) return Failed(sqlite3_errmsg(c.db));
            caller.session = session;
            const bool own = IsOwnLoginQuery(sql, user);
            if (auto refused = CheckQuery(caller, own)) return *refused;
            // Has to come before Arm: it writes the scope rows, which is the store's own work and
            // not something the caller's query may do.
            if (!SetReadScope(c, &caller)) return Failed(sqlite3_errmsg(c.db));
            Arm(c.auth, AuthContext::Mode::Query, caller, limits_.queryTime, &stopping_, limits_.queryTotalTime);
            c.auth.usersReadable = own;
            std::string out, error;
            CappedReply sink(out, limits_.maxReplyBytes, [&c] { RowsCame(c.auth, std::chrono::steady_clock::now()); });
            const bool ok = lq::WriteQueryResult(c.db, sql, sink, &error);
            // Asked before Finish, which would report the broken-off statement as an ordinary
            // failure; the 503 tells the client that the server was busy. As Finish is not reached
            // on this path, the context is cleared here.
            if (sink.busy()) {
                c.auth = AuthContext{};
                return StoreReply{503, ServerBusy().what()};
            }
            StoreReply r = Finish(c, ok, error, std::move(out));
            // The stored password (hash) never leaves the server.
            if (r.ok() && own) r.body = WithoutColumn(r.body, lq::col::upwd);
            return r;
        });
    }

    void ExecuteAsync(const std::string& user, std::string sql, Done done) override {
        std::vector<std::string> values;
        // Matched on the calling thread, so a statement outside the list is answered at once and
        // takes no turn of the writer.
        const StatementRule* rule = MatchStatement(sql, &values);
        if (!rule) return done(Refused("not a statement the program sends"));
        Write(
            [this, user, sql = std::move(sql), rule, values = std::move(values)](Conn& c) -> StoreReply {
                Caller caller;
                // The rights are read when the writer reaches the request, not when it was queued:
                // a grant or withdrawal committed in the meantime already counts.
                if (!LookupCaller(c.db, user, caller)) return Failed(sqlite3_errmsg(c.db));
                SqliteFacts facts(c.db);
                if (auto refused = CheckStatement(caller, *rule, values, facts)) return *refused;
                Arm(c.auth, AuthContext::Mode::Execute, caller, limits_.writeTime, &stopping_);
                // The statement runs as it was sent, not rebuilt from the rule, so the authorizer
                // is told the one table that the rule lets it write.
                c.auth.writeTable = rule->table;
                std::string error;
                NullSink sink;
                const bool ok = lq::WriteQueryResult(c.db, sql, sink, &error);
                return Finish(c, ok, error, "done");
            },
            CountingTest(rule->table, std::move(done)));
    }

    void SaveRecordAsync(const std::string& user, std::string tableName, std::string snapshot, Done done,
                         bool session = true) override {
        std::string table, row;
        // RecordOf is given done to answer with when it refuses, so nothing is queued then and
        // done must not be called again here.
        if (!RecordOf(tableName, snapshot, table, row, done)) return;
        Write([this, user, table, row = std::move(row), session](Conn& c) {
            return SaveRecordLocked(c, user, table, row, session);
        },
              CountingTest(table, std::move(done)));
    }

    void SaveRecordsAsync(const std::string& user, std::string tableName, std::string snapshot, Done done,
                          bool session = true, ChainPlace chain = {}) override {
        std::string table;
        // Shared because the work is held in a std::function, which may be copied: a copy then
        // takes a pointer and not all the rows.
        auto rows = std::make_shared<lq::Dataset>();
        if (!RowsOf(tableName, snapshot, table, *rows, done)) return;
        Write(
            [this, user, table, rows, session](Conn& c) -> StoreReply {
                // Made anew inside the work, so the looked-up caller and the prepared statements
                // serve the rows of one request and are never carried into the next.
                RowsShared shared;
                shared.session = session;
                // the writer rolls back the rows before a refused one
                return SaveEachRow(*rows, [&] { return SaveRowLocked(c, user, table, *rows, &shared); });
            },
            CountingTest(table, std::move(done)), std::move(chain));
    }

    StoreReply CheckPassword(const std::string& user, std::string_view password) override {
        std::string stored;
        // Kept apart from the error: an unknown user is a query that worked and found no row, and
        // is left to PasswordVerdict, while Failed is for a store that could not be read.
        bool found = false;
        std::string error;
        if (!Admin(&error, [&](sqlite3* db) {
                lq::Stmt s;
                if (!lq::PrepareOne(db, "select upwd from users where uname=? limit 1", s, &error)) return false;
                Bind(s.get(), 1, user);
                const int rc = sqlite3_step(s.get());
                if (rc == SQLITE_ROW) {
                    found = true;
                    stored = Trimmed(ColumnText(s.get(), 0));
                }
                return rc == SQLITE_ROW || rc == SQLITE_DONE;
            }))
            return Failed(error);
        // Judged after Admin has given the connection back, so a slow password hash holds no
        // connection.
        return PasswordVerdict(found, stored, password);
    }

    StoreReply CreateAccount(const std::string& user, std::string_view password, std::string_view fullName,
                             std::string_view loginIp) override {
        std::string hash;
        // The checks and the hash are done before queueing, which keeps this work off the single
        // writer that everybody's saves wait for.
        if (auto refused = CheckNewAccount(user, password, fullName, loginIp, hash)) return *refused;
        return Wait([&](Done done) {
            Write(
                [user, hash, full = std::string(fullName), ip = std::string(loginIp)](Conn& c) -> StoreReply {
                    Caller caller;
                    if (!LookupCaller(c.db, user, caller)) return Failed(sqlite3_errmsg(c.db));
                    // Checked on the writer, where registrations run one after another: of two
                    // requests for the same name the second sees the row of the first and gets the
                    // name-taken status.
                    if (caller.registered) return {lq::kStatusNameTaken, "the name is taken"};
                    lq::Stmt s;
                    std::string error;
                    if (!lq::PrepareOne(c.db,
                                        "insert into users(primaryguid,uname,upwd,uxm,loginip,limitpower) "
                                        "values(?,?,?,?,?,?)",
                                        s, &error))
                        return Failed(error);
                    Bind(s.get(), 1, lq::NewGuidText());
                    Bind(s.get(), 2, user);
                    Bind(s.get(), 3, hash);
                    Bind(s.get(), 4, full);
                    Bind(s.get(), 5, ip);
                    Bind(s.get(), 6, kNewAccountDigits);
                    if (sqlite3_step(s.get()) != SQLITE_DONE) return Failed(sqlite3_errmsg(c.db));
                    return {200, "registered"};
                },
                std::move(done));
        });
    }

    // Answers true for an unknown user as well, with out.registered false; false means that the
    // store could not be read.
    bool FindCaller(const std::string& user, Caller& out, std::string* error) override {
        return Admin(error, [&](sqlite3* db) { return LookupCaller(db, user, out); });
    }

    bool ListUsers(std::vector<UserInfo>& out, std::string* error) override {
        return Admin(error, [&](sqlite3* db) { return AdminListUsers(db, out, error); });
    }
    // This and the other administrator's changes run on a pooled connection and not in the
    // writer's queue. What they write is ordered against the writer by SQLite's own lock, for
    // which a connection waits up to its busy timeout of 10000 ms.
    bool Grant(const std::string& name, const std::string& digits, std::string* error) override {
        return Admin(error, [&](sqlite3* db) { return AdminGrant(db, name, digits, error); });
    }
    bool SetPassword(const std::string& name, const std::string& password, std::string* error) override {
        return Admin(error, [&](sqlite3* db) { return AdminSetPassword(db, name, password, error); });
    }
    bool Rules(ExamRules& out, std::string* error) override {
        return Admin(error, [&](sqlite3* db) { return AdminRules(db, out, error); });
    }
    bool SetRules(const ExamRules& rules, std::string* error) override {
        return Admin(error, [&](sqlite3* db) { return AdminSetRules(db, rules, error); });
    }
    bool Scores(const ScoresFilter& filter, ScoreTable& out, std::string* error) override {
        return Admin(error, [&](sqlite3* db) { return AdminScores(db, filter, out, error); });
    }

    // There is no caller here, so CheckQuery, the reply limit and the deadline of Query do not
    // apply and the views show everything: sql has to be the server's own text.
    bool ServerQuery(std::string_view sql, std::string& snapshot, std::string* error) override {
        return Admin(error, [&](sqlite3* db) {
            snapshot.clear();
            lq::StringSink sink(snapshot);
            return lq::WriteQueryResult(db, sql, sink, error);
        });
    }

    bool CreateAttempt(AttemptRecord& a, const std::string& paper, std::vector<AttemptRecord>& open,
                       std::string* error) override {
        open.clear();
        return WriteNow(error, [&](Conn& c) -> StoreReply {
            std::string e;
            // Checked by the writer, which makes every attempt: no other start comes between.
            AttemptFilter mine;
            // An open attempt of the same user stops the start. The call still answers true and
            // hands that attempt back in open, so a caller must look at open before it uses a.id.
            mine.uname = a.uname;
            mine.openOnly = true;
            if (!ReadAttempts(c.db, mine, open, &e)) return Failed(e.empty() ? sqlite3_errmsg(c.db) : e);
            if (!open.empty()) return {200, "open already"};
            if (!paper.empty()) {
                lq::Stmt p;
                // A room starts the same paper: it is kept with the first start, and the others
                // neither copy nor write its bytes.
                if (!lq::PrepareOne(c.db,
                                    "insert into attemptpapers(paperkey,body) select ?1,?2 "
                                    "where not exists(select 1 from attemptpapers where paperkey=?1)",
                                    p, &e))
                    return Failed(e);
                Bind(p.get(), 1, a.paperKey);
                // Bound without a copy: paper belongs to the caller of CreateAttempt, who is
                // blocked in WriteNow until the statement is done.
                sqlite3_bind_blob64(p.get(), 2, paper.data(), paper.size(), SQLITE_STATIC);
                if (sqlite3_step(p.get()) != SQLITE_DONE) return Failed(sqlite3_errmsg(c.db));
            }
            lq::Stmt s;
            if (!lq::PrepareOne(c.db,
                                "insert into attempts(uname,sxm,sip,kind,paper,szy,started,deadline,handedin,minutes,"
                                "leftwin,state,scj,paperkey) values(?,?,?,?,?,?,?,?,0,?,0,'open','',?)",
                                s, &e))
                return Failed(e);
            // Ten parameters fill fourteen columns, because handedin, leftwin, state and scj are
            // literals in the statement. So minutes is parameter 9, though its column is the
            // tenth, and paperKey is parameter 10.
            Bind(s.get(), 1, a.uname);
            Bind(s.get(), 2, a.sxm);
            Bind(s.get(), 3, a.sip);
            Bind(s.get(), 4, a.kind);
            Bind(s.get(), 5, a.paper);
            Bind(s.get(), 6, a.szy);
            sqlite3_bind_int64(s.get(), 7, a.started);
            sqlite3_bind_int64(s.get(), 8, a.deadline);
            sqlite3_bind_int(s.get(), 9, a.minutes);
            Bind(s.get(), 10, a.paperKey);
            if (sqlite3_step(s.get()) != SQLITE_DONE) return Failed(sqlite3_errmsg(c.db));
            // Taken right after the insert, on the connection that made it; another insert placed
            // in between would change the number. The commit comes later, so the id counts only
            // when the call answers true.
            a.id = sqlite3_last_insert_rowid(c.db);
            a.open = true;
            return {200, "started"};
        });
    }

    bool Attempts(const AttemptFilter& f, std::vector<AttemptRecord>& out, std::string* error) override {
        return Admin(error, [&](sqlite3* db) { return ReadAttempts(db, f, out, error); });
    }

    bool AttemptPaper(int64_t id, std::string& paper, std::vector<AnswerRecord>& answers, bool& found,
                      std::string* error) override {
        return Admin(error, [&](sqlite3* db) {
            found = false;
            answers.clear();
            lq::Stmt s;
            if (!lq::PrepareOne(db,
                                "select p.body from attempts a join attemptpapers p on p.paperkey=a.paperkey where a.id=?",
                                s, error))
                return false;
            sqlite3_bind_int64(s.get(), 1, id);
            const int rc = sqlite3_step(s.get());
            // No such attempt, or no paper under its key: the call worked, and found stays false.
            if (rc == SQLITE_DONE) return true;
            if (rc != SQLITE_ROW) return false;
            found = true;
            // Copied out now, since SQLite's pointer ends with the statement's next step or its
            // end.
            paper.assign(static_cast<const char*>(sqlite3_column_blob(s.get(), 0)), size_t(sqlite3_column_bytes(s.get(), 0)));
            // The first statement still stands on its row, which keeps its read transaction open,
            // so the answers come from the same state of the store as the paper.
            return ReadAnswers(db, id, answers, error);
        });
    }

    bool SaveAnswers(int64_t id, const std::vector<AnswerRecord>& answers, bool& open, std::string* error) override {
        return WriteNow(error, [&](Conn& c) -> StoreReply {
            // Checked in the same work that writes, so no hand-in can come between. Answers for a
            // closed attempt are dropped, and the call answers true with open false.
            open = AttemptOpen(c.db, id);
            std::string e;
            if (open && !WriteAnswers(c.db, id, answers, &e)) return Failed(e);
            return {200, "saved"};
        });
    }

    bool CloseAttempt(int64_t id, const GradeAttempt& grade, bool& wasOpen, std::string* error) override {
        return WriteNow(error, [&](Conn& c) -> StoreReply {
            // Closing twice does no harm: the second call finds the attempt closed, sets wasOpen
            // to false and adds no second row to scores.
            wasOpen = AttemptOpen(c.db, id);
            if (!wasOpen) return {200, "closed already"};
            std::string e;
            std::vector<AnswerRecord> answers;
            std::vector<AttemptRecord> found;
            {
                // The inner block finalizes the reading statement before the writes below begin.
                lq::Stmt s;
                if (!lq::PrepareOne(c.db, std::string("select ") + kAttemptColumns + " from attempts where id=?", s, &e))
                    return Failed(e);
                sqlite3_bind_int64(s.get(), 1, id);
                if (sqlite3_step(s.get()) != SQLITE_ROW) return Failed(sqlite3_errmsg(c.db));
                found.push_back(ReadAttempt(s.get()));
            }
            if (!ReadAnswers(c.db, id, answers, &e)) return Failed(e);
            AttemptRecord& a = found.front();
            lq::ScoreRecord score;
            // The grader works on the objects in place: the answers with their grades, the
            // attempt's hand-in fields and the score are all written from what it leaves there.
            // When it refuses, nothing has been written yet and the attempt stays open.
            if (!grade(answers, a, score)) return Failed("the attempt's paper cannot be graded");
            if (!WriteAnswers(c.db, id, answers, &e)) return Failed(e);
            lq::Stmt u;
            // The answers, the closed state and the scores row belong to one request of the
            // writer, so a failure in a later step also takes back the earlier ones and the
            // attempt can be closed again.
            if (!lq::PrepareOne(c.db, "update attempts set state='closed',handedin=?,leftwin=?,scj=? where id=?", u, &e))
                return Failed(e);
            sqlite3_bind_int64(u.get(), 1, a.handedIn);
            sqlite3_bind_int(u.get(), 2, a.leftWindow);
            Bind(u.get(), 3, a.scj);
            sqlite3_bind_int64(u.get(), 4, id);
            if (sqlite3_step(u.get()) != SQLITE_DONE) return Failed(sqlite3_errmsg(c.db));
            lq::Stmt r;
            if (!lq::PrepareOne(c.db,
                                "insert into scores(primaryguid,sip,uname,sdw,sxm,szy,testdate,starttime,endtime,scj) "
                                "values(?,?,?,?,?,?,?,?,?,?)",
                                r, &e))
                return Failed(e);
            // In the order of the column list above: the value at index 3, sdw, goes to parameter
            // 4. A column added to one list has to be added to the other and to the loop's count.
            const std::string values[] = {lq::NewGuidText(), score.sip,      score.uname,     score.sdw,     score.sxm,
                                          score.szy,         score.testdate, score.starttime, score.endtime, score.scj};
            for (int i = 0; i < 10; ++i) Bind(r.get(), i + 1, values[i]);
            if (sqlite3_step(r.get()) != SQLITE_DONE) return Failed(sqlite3_errmsg(c.db));
            return {200, "closed"};
        });
    }

    bool ReadRows(const StoreTable& t, const std::function<bool(const CopyRow&)>& each, std::string* error) override {
        return Admin(error, [&](sqlite3* db) {
            std::string cols;
            for (const auto& c : t.columns) cols += (cols.empty() ? "\"" : ",\"") + c.name + "\"";
            lq::Stmt s;
            if (!lq::PrepareOne(db, "select " + cols + " from \"" + t.name + "\" order by " + t.key, s, error))
                return false;
            // One row object serves every call of each, and every cell is set anew each time; a
            // callback that keeps a row must copy it.
            CopyRow row(t.columns.size());
            int rc;
            while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
                for (size_t k = 0; k < t.columns.size(); ++k) {
                    const int i = int(k), type = sqlite3_column_type(s.get(), i);
                    // Null stays an empty optional, distinct from empty text, and WriteRows turns
                    // it back into null.
                    if (type == SQLITE_NULL) row[k].reset();
                    else if (t.columns[k].kind == 'r' && (type == SQLITE_FLOAT || type == SQLITE_INTEGER)) {
                        char buf[40];
                        // Seventeen significant digits bring a double back exactly when read
                        // again: 0.1 is written as 0.10000000000000001, and 5 as 5.
                        std::snprintf(buf, sizeof buf, "%.17g", sqlite3_column_double(s.get(), i));
                        row[k] = buf;
                    } else {
                        const void* p = sqlite3_column_blob(s.get(), i);
                        row[k] = std::string(p ? static_cast<const char*>(p) : "", size_t(sqlite3_column_bytes(s.get(), i)));
                    }
                }
                // A callback that answers false ends the reading early, which is not an error: the
                // answer is still true.
                if (!each(row)) return true;
            }
            return rc == SQLITE_DONE;
        });
    }

    bool WriteRows(const StoreTable& t, const std::vector<CopyRow>& rows, std::string* error) override {
        // One request for the whole batch: a failing row takes the earlier ones back with it. Each
        // call for testset first empties that table, so all its rows have to come in one call.
        return WriteNow(error, [&](Conn& c) -> StoreReply {
            std::string cols, marks, e;
            for (const auto& col : t.columns) {
                cols += (cols.empty() ? "\"" : ",\"") + col.name + "\"";
                marks += marks.empty() ? "?" : ",?";
            }
            // A new store's seed row of the exam rules gives way to the rows copied.
            if (t.name == lq::tbl::testset && !Exec(c.db, "delete from testset", &e)) return Failed(e);
            lq::Stmt s;
            if (!lq::PrepareOne(c.db, "insert into \"" + t.name + "\"(" + cols + ") values(" + marks + ")", s, &e))
                return Failed(e);
            for (const auto& row : rows) {
                sqlite3_reset(s.get());
                for (size_t k = 0; k < t.columns.size(); ++k) {
                    // Cells count from 0 and parameters from 1. Each row needs a cell for every
                    // column of t, in the same order.
                    const int i = int(k) + 1;
                    if (!row[k]) sqlite3_bind_null(s.get(), i);
                    else if (t.columns[k].kind == 'b')
                        sqlite3_bind_blob64(s.get(), i, row[k]->data(), row[k]->size(), SQLITE_TRANSIENT);
                    else Bind(s.get(), i, *row[k]);   // the column's affinity makes numbers of number texts
                }
                if (sqlite3_step(s.get()) != SQLITE_DONE) return Failed(t.name + ": " + sqlite3_errmsg(c.db));
            }
            return {200, "copied"};
        });
    }

    std::vector<std::string> StoredColumns(const std::string& table) override { return columns_[table]; }

private:
    // A write of the server's own on the writer, waited for (committed when it answers true).
    template <class F>
    bool WriteNow(std::string* error, F&& f) {
        // The work may hold f by reference because Wait does not return before it has been
        // answered. For the same reason this must not be called from work on the writer, which
        // would then wait for itself.
        StoreReply r = Wait([&](Done done) {
            Write([&f](Conn& c) { return f(c); }, std::move(done));
        });
        if (!r.ok() && error) *error = r.body;
        return r.ok();
    }

    // reader: a connection for queries and the administrator's reads, with the read views.
    std::unique_ptr<Conn> OpenConn(std::string* error, bool reader = true) {
        auto c = std::make_unique<Conn>();
        // NOMUTEX leaves out SQLite's locking of the connection, so only one thread at a time may
        // use it. The pool keeps to that by handing a connection to one user, the queue by running
        // one piece of work after another.
        if (sqlite3_open_v2(path_.c_str(), &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            // SQLite usually gives a handle even when opening fails, and the message is read from
            // it; the handle itself is closed when c goes.
            if (error) *error = c->db ? sqlite3_errmsg(c->db) : "out of memory";
            return nullptr;
        }
        sqlite3_busy_timeout(c->db, 10000);
        sqlite3_extended_result_codes(c->db, 0);
        // The page size stands first because it can no longer be changed once the file is in WAL
        // mode. WAL lets readers go on while the writer commits; with synchronous=NORMAL a power
        // loss may cost the latest commits but does not damage the file.
        if (!Exec(c->db, std::string(lq::kNewStorePageSize).c_str(), error) ||
            !Exec(c->db, "pragma journal_mode=WAL", error) || !Exec(c->db, "pragma synchronous=NORMAL", error) ||
            !Exec(c->db, "pragma foreign_keys=OFF", error) || !Exec(c->db, "pragma trusted_schema=OFF", error) ||
            // Pages are read, not mapped: a connection drops its mapping of the file at its first
            // read after any commit, and with answers committed every few seconds nearly every small
            // read paid the unmapping (a shootdown on every core) and the faults of the pages again.
            !Exec(c->db, "pragma mmap_size=0", error))
            return nullptr;
        // The writer's savepoint per request keeps its journal in memory: a request's rows are
        // bounded by the exchange size, and a temporary file created and deleted per request cost
        // more than the rows.
        if (!reader && !Exec(c->db, "pragma temp_store=MEMORY", error)) return nullptr;
        sqlite3_db_config(c->db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
        sqlite3_db_config(c->db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        // The guards get a reference to auth. Only the unique_ptr moves between pool and user,
        // never the Conn itself, so the context that Arm fills and Finish clears stays the one
        // they look at.
        InstallGuards(c->db, c->auth, limits_.maxValueBytes);
        if (reader && schemaReady_ && !CreateReadViews(c->db, error)) return nullptr;
        std::lock_guard<std::mutex> l(m_);
        all_.push_back(c.get());
        return c;
    }

    std::unique_ptr<Conn> Acquire(std::string* error) {
        {
            std::lock_guard<std::mutex> l(m_);
            if (!free_.empty()) {
                auto c = std::move(free_.back());
                free_.pop_back();
                return c;
            }
        }
        // Opened outside the lock, as it touches the file. The pool has no limit of its own: it
        // grows to as many connections as were ever in use at once.
        return OpenConn(error);
    }

    void Release(std::unique_ptr<Conn> c) {
        c->auth = AuthContext{};
        std::lock_guard<std::mutex> l(m_);
        free_.push_back(std::move(c));
    }

    // Lends a pooled connection to f and makes a failed reply of an exception, so the connection
    // goes back to the pool on that path too.
    template <class F>
    StoreReply WithConn(F&& f) {
        if (stopping_) return Failed("the server is stopping");
        std::string error;
        auto c = Acquire(&error);
        if (!c) return Failed(error);
        StoreReply r;
        try {
            r = f(*c);
        } catch (const std::exception& e) {
            r = Failed(e.what());
        }
        // Cleared before the rollback below, which would otherwise be judged as the caller's
        // statement. The rollback is for a transaction left open, which the next user of the
        // connection would inherit.
        c->auth = AuthContext{};
        if (!sqlite3_get_autocommit(c->db)) sqlite3_exec(c->db, "rollback", nullptr, nullptr, nullptr);
        Release(std::move(c));
        return r;
    }

    // Runs f on a pooled connection with the whole store in view and no deadline armed. A failure
    // that left no message gets SQLite's, read before the connection goes to another user.
    template <class F>
    bool Admin(std::string* error, F&& f) {
        auto c = Acquire(error);
        if (!c) return false;
        bool ok = SetReadScope(*c, nullptr) && f(c->db);
        if (!ok && error && error->empty()) *error = sqlite3_errmsg(c->db);
        Release(std::move(c));
        return ok;
    }

    StoreReply Finish(Conn& c, bool ok, const std::string& error, std::string body) {
        // Copied and then cleared, so the connection is idle again on every way out. The refusal
        // and the deadline are asked before ok: both also make the statement fail, and SQLite's
        // own message would hide the real cause. A statement ended by the stopping server counts
        // as timed out, hence the choice of text.
        const AuthContext done = c.auth;
        c.auth = AuthContext{};
        if (done.denied) return Refused(done.reason);
        if (done.timedOut)
            return Failed(stopping_ ? "the server is stopping" : "the statement ran past its time limit and was stopped");
        if (!ok) return Failed(error);
        return {200, std::move(body)};
    }

    // The attempts the filter admits, newest first.
    static bool ReadAttempts(sqlite3* db, const AttemptFilter& f, std::vector<AttemptRecord>& out, std::string* error) {
        // The always true condition lets each further one begin with "and". The parameters carry
        // fixed numbers, so a filter with only dueBefore yields a statement with ?4 alone and the
        // binding below still fits. A zero id or dueBefore and an empty text mean no condition.
        std::string sql = std::string("select ") + kAttemptColumns + " from attempts where 1=1";
        if (f.id) sql += " and id=?1";
        if (!f.uname.empty()) sql += " and uname=?2";
        if (!f.paper.empty()) sql += " and paper=?3";
        if (f.openOnly || f.dueBefore) sql += " and state='open'";
        if (f.dueBefore) sql += " and deadline<?4";
        sql += " order by id desc";
        lq::Stmt s;
        if (!lq::PrepareOne(db, sql, s, error)) return false;
        if (f.id) sqlite3_bind_int64(s.get(), 1, f.id);
        if (!f.uname.empty()) Bind(s.get(), 2, f.uname);
        if (!f.paper.empty()) Bind(s.get(), 3, f.paper);
        if (f.dueBefore) sqlite3_bind_int64(s.get(), 4, f.dueBefore);
        out.clear();
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) out.push_back(ReadAttempt(s.get()));
        return rc == SQLITE_DONE;
    }

    // The server's own view of a user; statements here run without the authorizer. The table
    // itself, not the read view a query connection has in its place.
    static bool LookupCaller(sqlite3* db, const std::string& user, Caller& out) {
        // Starts from an unregistered caller without digits, which is what an unknown user keeps;
        // that is no error. This also sets session back to its default, so callers set theirs
        // afterwards.
        out = Caller{user, false, ""};
        lq::Stmt s;
        if (!lq::PrepareOne(db, "select limitpower from main.users where uname=? limit 1", s, nullptr)) return false;
        Bind(s.get(), 1, user);
        const int rc = sqlite3_step(s.get());
        if (rc == SQLITE_ROW) {
            out.registered = true;
            out.digits = Trimmed(ColumnText(s.get(), 0));
        }
        return rc == SQLITE_ROW || rc == SQLITE_DONE;
    }

    // What the rows of one multi-row save share: the caller as looked up for its first row, and the
    // table's prepared statements.
    struct RowsShared {
        bool session = true;
        std::optional<Caller> caller;
        // Tied to one connection and one table, so it may not outlive the request it was made for.
        std::unique_ptr<lq::RowSaver> saver;
    };

    StoreReply SaveRecordLocked(Conn& c, const std::string& user, const std::string& table, const std::string& row,
                                bool session) {
        lq::Dataset in;
        std::string error;
        if (!lq::LoadSnapshotBytes(in, row, &error)) return {400, error};
        // Only the first row is saved, by the same path as the rows of a multi-row save.
        in.first();
        RowsShared one;
        one.session = session;
        return SaveRowLocked(c, user, table, in, &one);
    }

    // The current row of in, checked by the rules of a "SendRecord" row and saved.
    StoreReply SaveRowLocked(Conn& c, const std::string& user, const std::string& table, lq::Dataset& in,
                             RowsShared* shared) {
        Caller caller;
        // Looked up for the first row only: later rows of the request are judged by the same
        // rights, even when an earlier row changed the users table.
        if (shared->caller) caller = *shared->caller;
        else if (!LookupCaller(c.db, user, caller)) return Failed(sqlite3_errmsg(c.db));
        caller.session = shared->session;
        shared->caller = caller;
        std::string error;
        SqliteFacts facts(c.db);
        // Any answer given here ends the row without a write.
        if (auto answer = CheckRecord(caller, table, in, limits_, facts)) return *answer;
        // Armed again for each row, because Finish cleared the context after the one before; the
        // write time therefore counts per row and not per request.
        Arm(c.auth, AuthContext::Mode::Record, caller, limits_.writeTime, &stopping_);
        c.auth.writeTable = table;
        c.auth.usersReadable = table == lq::tbl::users;
        std::unique_ptr<lq::RowSaver>& saver = shared->saver;
        if (!saver) saver = std::make_unique<lq::RowSaver>(c.db, table);
        // recNo counts from 1 and the saver's rows from 0: the first record is row 0.
        const bool ok = saver->Save(in, in.recNo() - 1, &error);
        return Finish(c, ok, error, "saved");
    }

    void Write(std::function<StoreReply(Conn&)> work, Done done, ChainPlace chain = {}) {
        // While stopping, done is called at once on the calling thread and nothing is queued.
        if (stopping_) return done(Failed("the server is stopping"));
        writer_->Push([this, work = std::move(work)] { return work(*writerConn_); }, std::move(done), std::move(chain));
    }

    std::string path_;
    StoreLimits limits_;
    std::atomic<bool> stopping_{false};
    bool schemaReady_ = false;   // the tables exist: reading connections get their views
    std::map<std::string, std::vector<std::string>> columns_;
    std::mutex m_;
    // This list and all_ are changed by several threads and are touched only under m_.
    std::vector<std::unique_ptr<Conn>> free_;
    std::vector<Conn*> all_;   // every connection, for interrupting
    std::unique_ptr<Conn> writerConn_;
    // Declared after writerConn_, and so destroyed before the connection its work runs on.
    std::unique_ptr<WriterQueue> writer_;
};

}  // namespace

// Gives out a store only when Init has succeeded; otherwise the half-made one is destroyed, the
// result is null and error says why.
std::unique_ptr<DataStore> OpenSqliteStore(const std::string& path, std::string* error, StoreLimits limits) {
    auto s = std::make_unique<SqliteStore>(path, limits);
    if (!s->Init(error)) return nullptr;
    return s;
}

}  // namespace lqserver
