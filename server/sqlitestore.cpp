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

// The replies being built and waiting to be sent would pass the server's budget.
struct ServerBusy : std::runtime_error {
    ServerBusy() : std::runtime_error("the server is busy: too many replies unsent") {}
};

class NullSink : public lq::ByteSink {
public:
    void write(const void*, size_t) override {}
};

// A reply buffer that refuses to grow past its cap.
// The reply of a query, at most cap bytes; each 64 KB of rows moves the query's deadline on.
class CappedSink : public lq::ByteSink {
public:
    CappedSink(std::string& out, size_t cap, AuthContext& auth) : out_(out), cap_(cap), auth_(auth) {}
    void write(const void* src, size_t n) override {
        if (out_.size() + n > cap_) throw std::length_error("the reply is larger than " + std::to_string(cap_) + " bytes");
        if (out_.size() + n > out_.capacity()) {
            // Doubled each time (as the string grows anyway) and counted as allocated, so the budget
            // holds what memory holds.
            const size_t grown = std::max({out_.size() + n, 2 * out_.capacity(), size_t(64) << 10});
            if (!QueryPool::ReplyGrowing(grown - out_.capacity())) {
                busy_ = true;
                throw ServerBusy();
            }
            out_.reserve(grown);
            if (out_.capacity() > grown) QueryPool::ReplyCounted(out_.capacity() - grown);
        }
        out_.append(static_cast<const char*>(src), n);
        if ((sinceRows_ += n) >= (size_t(64) << 10)) {
            sinceRows_ = 0;
            RowsCame(auth_, std::chrono::steady_clock::now());
        }
    }

private:
    std::string& out_;
    size_t cap_;
    AuthContext& auth_;
    size_t sinceRows_ = 0;

public:
    bool busy_ = false;   // stopped by the server's reply budget
};

// One connection with its authorizer context.
struct Conn {
    sqlite3* db = nullptr;
    AuthContext auth;
    std::string scopeOf;   // whose read scope the connection's views hold now ("" none yet)
    ~Conn() {
        if (db) sqlite3_close_v2(db);
    }
};

bool Exec(sqlite3* db, const char* sql, std::string* error) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
    if (error) *error = msg ? msg : sqlite3_errmsg(db);
    sqlite3_free(msg);
    return false;
}

std::string ColumnText(sqlite3_stmt* s, int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(s, i))) : std::string();
}

void Bind(sqlite3_stmt* s, int i, std::string_view v) {
    sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
}

std::string Trimmed(std::string s) {
    auto sp = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && sp(s.back())) s.pop_back();
    size_t i = 0;
    while (i < s.size() && sp(s[i])) ++i;
    return s.substr(i);
}

bool SameName(std::string_view a, std::string_view b) { return lq::SameTextNoCase(a, b); }

// The same snapshot with one column written as null in every row (the password hash of users).
std::string WithoutColumn(std::string_view snapshot, std::string_view column) {
    lq::MemorySource src(snapshot);
    lq::SnapshotReader reader(src);
    lq::SnapshotHeader h;
    if (!reader.readHeader(h)) return std::string(snapshot);
    int col = -1;
    for (size_t i = 0; i < h.fields.size(); ++i)
        if (SameName(h.fields[i].name, column)) col = int(i);
    if (col < 0) return std::string(snapshot);
    std::string out;
    lq::StringSink sink(out);
    lq::SnapshotWriter w(sink);
    w.header(h);
    lq::SnapshotRecord r;
    while (reader.nextRecord(r)) {
        r.values[size_t(col)] = lq::Value();
        w.record(r.state, r.changeNo, r.values);
    }
    return reader.error().empty() ? out : std::string();
}

// Tables whose rows a caller may see only in part are read through a temporary view of the same
// name on every reading connection: an unqualified name finds the view first. The view filters by
// the connection's scope table, which is set for the caller before each query; the authorizer lets
// the view, and only the view, read the table itself and the scope table.
struct ScopedTable {
    std::string_view table;
    std::string_view filter;   // what a row of OwnRows must satisfy
};
constexpr ScopedTable kScopedTables[] = {{lq::tbl::questions, ""},
                                         {lq::tbl::test, ""},
                                         {lq::tbl::scores, "uname=(select n from lq_readscope where t='scores')"}};

bool CreateReadViews(sqlite3* db, std::string* error) {
    std::string sql = "create temp table if not exists " + std::string(kReadScopeTable) +
                      "(t text primary key, m integer, n text);";
    auto mode = [](ReadAccess m) { return std::to_string(int(m)); };
    for (const auto& st : kScopedTables) {
        const std::string t(st.table);
        const std::string m = "(select m from lq_readscope where t='" + t + "')";
        // Every column by name; callers who may not read the answer key get the second branch,
        // where it is null (the first branch gives the columns their declared types).
        std::string cols, unkeyed;
        for (std::string_view c : lq::FindTable(t)->columns) {
            const std::string name = "\"" + std::string(c) + "\"";
            if (!cols.empty()) cols += ',', unkeyed += ',';
            cols += name;
            unkeyed += c == lq::col::daan ? "null as " + name : name;
        }
        sql += "create temp view if not exists \"" + t + "\" as select " + cols + " from main.\"" + t + "\" where " + m +
               "=" + mode(ReadAccess::All);
        if (!st.filter.empty())
            sql += " or (" + m + "=" + mode(ReadAccess::OwnRows) + " and " + std::string(st.filter) + ")";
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
    for (const auto& st : kScopedTables) {
        const ReadAccess mode = caller ? ReadRule(*caller, st.table) : ReadAccess::All;
        key += char('0' + int(mode));
        if (mode == ReadAccess::OwnRows) key += caller->name + '\n';
    }
    if (c.scopeOf == key) return true;
    c.scopeOf.clear();
    lq::Stmt s;
    if (!lq::PrepareOne(c.db, "insert or replace into lq_readscope(t,m,n) values(?,?,?)", s, nullptr)) return false;
    for (const auto& st : kScopedTables) {
        sqlite3_reset(s.get());
        Bind(s.get(), 1, st.table);
        sqlite3_bind_int(s.get(), 2, int(caller ? ReadRule(*caller, st.table) : ReadAccess::All));
        Bind(s.get(), 3, caller ? caller->name : std::string());
        if (sqlite3_step(s.get()) != SQLITE_DONE) return false;
    }
    c.scopeOf = key;
    return true;
}

constexpr const char* kAttemptColumns =
    "id,uname,sxm,sip,kind,paper,szy,started,deadline,handedin,minutes,leftwin,state,scj,paperkey";

AttemptRecord ReadAttempt(sqlite3_stmt* s) {
    AttemptRecord a;
    a.id = sqlite3_column_int64(s, 0);
    a.uname = ColumnText(s, 1);
    a.sxm = ColumnText(s, 2);
    a.sip = ColumnText(s, 3);
    a.kind = ColumnText(s, 4);
    a.paper = ColumnText(s, 5);
    a.szy = ColumnText(s, 6);
    a.started = sqlite3_column_int64(s, 7);
    a.deadline = sqlite3_column_int64(s, 8);
    a.handedIn = sqlite3_column_int64(s, 9);
    a.minutes = sqlite3_column_int(s, 10);
    a.leftWindow = sqlite3_column_int(s, 11);
    a.open = ColumnText(s, 12) == "open";
    a.scj = ColumnText(s, 13);
    a.paperKey = ColumnText(s, 14);
    return a;
}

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

bool WriteAnswers(sqlite3* db, int64_t id, const std::vector<AnswerRecord>& answers, std::string* error) {
    lq::Stmt s;
    if (!lq::PrepareOne(db,
                        "insert or replace into answers(attempt,qkey,kind,fz,answer,grade,atime) values(?,?,?,?,?,?,?)",
                        s, error))
        return false;
    for (const auto& a : answers) {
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

class SqliteStore : public DataStore {
public:
    SqliteStore(std::string path, StoreLimits limits) : path_(std::move(path)), limits_(limits) {}
    ~SqliteStore() override {
        stopping_ = true;
        writer_.reset();
    }

    bool Init(std::string* error) {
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
            if (!lq::PrepareOne(c->db, "select * from \"" + t + "\" limit 0", s, error)) return false;
            for (int i = 0; i < sqlite3_column_count(s.get()); ++i) columns_[t].push_back(sqlite3_column_name(s.get(), i));
        }
        if (!Exec(c->db, lq::kExamTablesSql, error)) return false;
        if (!CreateReadViews(c->db, error)) return false;
        schemaReady_ = true;
        Release(std::move(c));
        writerConn_ = OpenConn(error, false);
        if (!writerConn_) return false;
        writer_ = std::make_unique<WriterQueue>(writerConn_->db, [this] { writerConn_->auth = AuthContext{}; });
        return true;
    }

    void InterruptAll() override {
        stopping_ = true;
        std::lock_guard<std::mutex> l(m_);
        for (Conn* c : all_) sqlite3_interrupt(c->db);
    }

    StoreReply Query(const std::string& user, std::string_view sql, bool session = true) override {
        return WithConn([&](Conn& c) -> StoreReply {
            Caller caller;
            if (!LookupCaller(c.db, user, caller)) return Failed(sqlite3_errmsg(c.db));
            caller.session = session;
            const bool own = IsOwnLoginQuery(sql, user);
            if (!caller.registered && !own) return Refused("user " + user + " is not registered");
            if (!SetReadScope(c, &caller)) return Failed(sqlite3_errmsg(c.db));
            Arm(c.auth, AuthContext::Mode::Query, caller, limits_.queryTime, &stopping_, limits_.queryTotalTime);
            c.auth.usersReadable = own;
            std::string out, error;
            CappedSink sink(out, limits_.maxReplyBytes, c.auth);
            const bool ok = lq::WriteQueryResult(c.db, sql, sink, &error);
            if (sink.busy_) {
                c.auth = AuthContext{};
                return StoreReply{503, ServerBusy().what()};
            }
            StoreReply r = Finish(c, ok, error, std::move(out));
            // The stored password (hash) never leaves the server.
            if (r.ok() && own) r.body = WithoutColumn(r.body, lq::col::upwd);
            return r;
        });
    }

    StoreReply Execute(const std::string& user, std::string_view sql) override {
        return Wait([&](Done done) { ExecuteAsync(user, std::string(sql), std::move(done)); });
    }

    StoreReply SaveRecord(const std::string& user, std::string_view table, std::string_view snapshot) override {
        return Wait([&](Done done) { SaveRecordAsync(user, std::string(table), std::string(snapshot), std::move(done)); });
    }

    void ExecuteAsync(const std::string& user, std::string sql, Done done) override {
        std::vector<std::string> values;
        const StatementRule* rule = MatchStatement(sql, &values);
        if (!rule) return done(Refused("not a statement the program sends"));
        Write(
            [this, user, sql = std::move(sql), rule, values = std::move(values)](Conn& c) -> StoreReply {
                Caller caller;
                if (!LookupCaller(c.db, user, caller)) return Failed(sqlite3_errmsg(c.db));
                if (!caller.registered) return Refused("user " + user + " is not registered");
                if (!MayRunStatement(caller, *rule)) return Refused("no permission for this statement");
                if (rule->specialtyGone && (values.empty() || SpecialtyExists(c.db, values[0])))
                    return Refused("the questions of a specialty are deleted with the specialty only");
                Arm(c.auth, AuthContext::Mode::Execute, caller, limits_.writeTime, &stopping_);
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
        const std::string table = KnownTable(tableName);
        if (table.empty()) return done(Refused("no such table: " + tableName));
        // Only the header and the first row are read: a record is one row of the table's columns.
        std::string row, error;
        if (!FirstRow(table, snapshot, row, error)) return done({400, error});
        snapshot.clear();
        Write([this, user, table, row = std::move(row), session](Conn& c) {
            return SaveRecordLocked(c, user, table, row, session);
        },
              CountingTest(table, std::move(done)));
    }

    void SaveRecordsAsync(const std::string& user, std::string tableName, std::string snapshot, Done done,
                          bool session = true) override {
        const std::string table = KnownTable(tableName);
        if (table.empty()) return done(Refused("no such table: " + tableName));
        if (table == lq::tbl::users) return done(Refused("accounts are made by registration"));
        auto rows = std::make_shared<lq::Dataset>();
        std::string error;
        if (!EachRow(table, snapshot, *rows, error)) return done({error.starts_with("more than") ? 413 : 400, error});
        snapshot.clear();
        Write(
            [this, user, table, rows, session](Conn& c) -> StoreReply {
                RowsShared shared;
                shared.session = session;
                for (int i = 0; i < rows->recordCount(); ++i) {
                    rows->setRecNo(i + 1);
                    StoreReply r = SaveRowLocked(c, user, table, *rows, &shared);
                    if (!r.ok()) {
                        r.body = "row " + std::to_string(i + 1) + ": " + r.body;
                        return r;   // the writer rolls back the rows before it
                    }
                }
                return {200, "saved " + std::to_string(rows->recordCount())};
            },
            CountingTest(table, std::move(done)));
    }

    StoreReply CheckPassword(const std::string& user, std::string_view password) override {
        std::string stored;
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
        // An account carried over without a password has none to match until "examserver user
        // password NAME" sets one: it answers as a name without an account.
        if (!found || stored.empty()) return {lq::kStatusNoSuchUser, "no such user"};
        if (!lq::PasswordMatches(password, stored)) return {lq::kStatusWrongPassword, "wrong password"};
        return {200, "ok"};
    }

    StoreReply CreateAccount(const std::string& user, std::string_view password, std::string_view fullName,
                             std::string_view loginIp) override {
        if (user.empty() || user.size() > 30 || !lq::CarriableInTarget(user))
            return {400, "a user name is 1 to 30 bytes without control characters"};
        if (password.empty() || fullName.empty() || fullName.size() > 30 || loginIp.size() > 30)
            return {400, "registration needs a password and a full name of at most 30 bytes"};
        const std::string hash = lq::HashPassword(password);
        if (hash.empty()) return Failed("no password hash");
        return Wait([&](Done done) {
            Write(
                [user, hash, full = std::string(fullName), ip = std::string(loginIp)](Conn& c) -> StoreReply {
                    Caller caller;
                    if (!LookupCaller(c.db, user, caller)) return Failed(sqlite3_errmsg(c.db));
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

    bool IsRegistered(const std::string& user, bool& registered, std::string* error) override {
        Caller caller;
        bool ok = Admin(error, [&](sqlite3* db) { return LookupCaller(db, user, caller); });
        registered = caller.registered;
        return ok;
    }

    bool ListUsers(std::vector<UserInfo>& out, std::string* error) override {
        return Admin(error, [&](sqlite3* db) { return AdminListUsers(db, out, error); });
    }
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

    bool ServerQuery(std::string_view sql, std::string& snapshot, std::string* error) override {
        return Admin(error, [&](sqlite3* db) {
            snapshot.clear();
            lq::StringSink sink(snapshot);
            return lq::WriteQueryResult(db, sql, sink, error);
        });
    }

    bool CreateAttempt(AttemptRecord& a, const std::string& paper, std::string* error) override {
        return WriteNow(error, [&](Conn& c) -> StoreReply {
            std::string e;
            if (!paper.empty()) {
                lq::Stmt p;
                if (!lq::PrepareOne(c.db, "insert or ignore into attemptpapers(paperkey,body) values(?,?)", p, &e))
                    return Failed(e);
                Bind(p.get(), 1, a.paperKey);
                sqlite3_bind_blob64(p.get(), 2, paper.data(), paper.size(), SQLITE_TRANSIENT);
                if (sqlite3_step(p.get()) != SQLITE_DONE) return Failed(sqlite3_errmsg(c.db));
            }
            lq::Stmt s;
            if (!lq::PrepareOne(c.db,
                                "insert into attempts(uname,sxm,sip,kind,paper,szy,started,deadline,handedin,minutes,"
                                "leftwin,state,scj,paperkey) values(?,?,?,?,?,?,?,?,0,?,0,'open','',?)",
                                s, &e))
                return Failed(e);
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
            a.id = sqlite3_last_insert_rowid(c.db);
            a.open = true;
            return {200, "started"};
        });
    }

    uint64_t WriteCount(std::string_view table) const override {
        return table == lq::tbl::test ? testWrites_.load() : 0;
    }

    bool Attempts(const AttemptFilter& f, std::vector<AttemptRecord>& out, std::string* error) override {
        return Admin(error, [&](sqlite3* db) {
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
        });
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
            if (rc == SQLITE_DONE) return true;
            if (rc != SQLITE_ROW) return false;
            found = true;
            paper.assign(static_cast<const char*>(sqlite3_column_blob(s.get(), 0)), size_t(sqlite3_column_bytes(s.get(), 0)));
            return ReadAnswers(db, id, answers, error);
        });
    }

    bool SaveAnswers(int64_t id, const std::vector<AnswerRecord>& answers, bool& open, std::string* error) override {
        return WriteNow(error, [&](Conn& c) -> StoreReply {
            open = AttemptOpen(c.db, id);
            std::string e;
            if (open && !WriteAnswers(c.db, id, answers, &e)) return Failed(e);
            return {200, "saved"};
        });
    }

    bool CloseAttempt(int64_t id, const GradeAttempt& grade, bool& wasOpen, std::string* error) override {
        return WriteNow(error, [&](Conn& c) -> StoreReply {
            wasOpen = AttemptOpen(c.db, id);
            if (!wasOpen) return {200, "closed already"};
            std::string e;
            std::vector<AnswerRecord> answers;
            std::vector<AttemptRecord> found;
            {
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
            if (!grade(answers, a, score)) return Failed("the attempt's paper cannot be graded");
            if (!WriteAnswers(c.db, id, answers, &e)) return Failed(e);
            lq::Stmt u;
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
            const std::string values[] = {lq::NewGuidText(), score.sip,      score.uname,     score.sdw,     score.sxm,
                                          score.szy,         score.testdate, score.starttime, score.endtime, score.scj};
            for (int i = 0; i < 10; ++i) Bind(r.get(), i + 1, values[i]);
            if (sqlite3_step(r.get()) != SQLITE_DONE) return Failed(sqlite3_errmsg(c.db));
            return {200, "closed"};
        });
    }

private:
    // A write of the server's own on the writer, waited for (committed when it answers true).
    template <class F>
    bool WriteNow(std::string* error, F&& f) {
        StoreReply r = Wait([&](Done done) {
            Write([&f](Conn& c) { return f(c); }, std::move(done));
        });
        if (!r.ok() && error) *error = r.body;
        return r.ok();
    }

    // reader: a connection for queries and the administrator's reads, with the read views.
    std::unique_ptr<Conn> OpenConn(std::string* error, bool reader = true) {
        auto c = std::make_unique<Conn>();
        if (sqlite3_open_v2(path_.c_str(), &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            if (error) *error = c->db ? sqlite3_errmsg(c->db) : "out of memory";
            return nullptr;
        }
        sqlite3_busy_timeout(c->db, 10000);
        sqlite3_extended_result_codes(c->db, 0);
        if (!Exec(c->db, std::string(lq::kNewStorePageSize).c_str(), error) ||
            !Exec(c->db, "pragma journal_mode=WAL", error) || !Exec(c->db, "pragma synchronous=NORMAL", error) ||
            !Exec(c->db, "pragma foreign_keys=OFF", error) || !Exec(c->db, "pragma trusted_schema=OFF", error) ||
            // Pages straight from the mapped file: no read call per page.
            !Exec(c->db, "pragma mmap_size=1073741824", error))
            return nullptr;
        sqlite3_db_config(c->db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
        sqlite3_db_config(c->db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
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
        return OpenConn(error);
    }

    void Release(std::unique_ptr<Conn> c) {
        c->auth = AuthContext{};
        std::lock_guard<std::mutex> l(m_);
        free_.push_back(std::move(c));
    }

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
        c->auth = AuthContext{};
        if (!sqlite3_get_autocommit(c->db)) sqlite3_exec(c->db, "rollback", nullptr, nullptr, nullptr);
        Release(std::move(c));
        return r;
    }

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
        const AuthContext done = c.auth;
        c.auth = AuthContext{};
        if (done.denied) return Refused(done.reason);
        if (done.timedOut)
            return Failed(stopping_ ? "the server is stopping" : "the statement ran past its time limit and was stopped");
        if (!ok) return Failed(error);
        return {200, std::move(body)};
    }

    // The server's own view of a user; statements here run without the authorizer.
    static bool LookupCaller(sqlite3* db, const std::string& user, Caller& out) {
        out = Caller{user, false, ""};
        lq::Stmt s;
        if (!lq::PrepareOne(db, "select limitpower from users where uname=? limit 1", s, nullptr)) return false;
        Bind(s.get(), 1, user);
        const int rc = sqlite3_step(s.get());
        if (rc == SQLITE_ROW) {
            out.registered = true;
            out.digits = Trimmed(ColumnText(s.get(), 0));
        }
        return rc == SQLITE_ROW || rc == SQLITE_DONE;
    }

    static bool RowExists(sqlite3* db, const std::string& sql, std::string_view value) {
        lq::Stmt s;
        if (!lq::PrepareOne(db, sql, s, nullptr)) return true;
        Bind(s.get(), 1, value);
        return sqlite3_step(s.get()) != SQLITE_DONE;
    }

    // Whether the row stored under the dataset row's key holds the same values (as texts).
    static bool SameStoredRow(sqlite3* db, const std::string& table, const lq::Dataset& in) {
        lq::Stmt s;
        if (!lq::PrepareOne(db, "select * from \"" + table + "\" where primaryguid=?", s, nullptr)) return false;
        Bind(s.get(), 1, in.asString(lq::col::primaryguid));
        if (sqlite3_step(s.get()) != SQLITE_ROW) return false;
        for (int i = 0; i < sqlite3_column_count(s.get()); ++i) {
            const int col = in.fieldIndex(sqlite3_column_name(s.get(), i));
            if (col < 0 || ColumnText(s.get(), i) != in.value(col).asString()) return false;
        }
        return true;
    }

    static bool SpecialtyExists(sqlite3* db, std::string_view code) {
        return RowExists(db, "select 1 from spectree where speccode=? collate nocase", code);
    }

    // The header and first row of a record snapshot, written again as a one-row snapshot; refused
    // when its columns are not the table's, before any row is read.
    bool ReadRecordHeader(const std::string& table, lq::SnapshotReader& reader, lq::SnapshotHeader& h,
                          std::string& error) {
        if (!reader.readHeader(h)) return error = reader.error(), false;
        const auto& cols = columns_[table];
        bool same = h.fields.size() == cols.size();
        for (size_t i = 0; same && i < cols.size(); ++i) same = SameName(h.fields[i].name, cols[i]);
        if (!same) {
            error = "the record's columns are not those of table " + table;
            return false;
        }
        return true;
    }

    bool FirstRow(const std::string& table, std::string_view snapshot, std::string& out, std::string& error) {
        lq::MemorySource src(snapshot);
        lq::SnapshotReader reader(src);
        lq::SnapshotHeader h;
        if (!ReadRecordHeader(table, reader, h, error)) return false;
        // The first row as it is now: a row read, edited and posted carries its old values (and a
        // deleted row its last values) in the change log before it; those are not the row.
        lq::SnapshotRecord r;
        for (;;) {
            if (!reader.nextRecord(r)) {
                error = reader.error().empty() ? "the record holds no row" : reader.error();
                return false;
            }
            if (!(r.state & (lq::kOldValues | lq::kDeleted))) break;
        }
        lq::StringSink sink(out);
        lq::SnapshotWriter w(sink);
        w.header(h);
        w.record(lq::kUnchanged, 0, r.values);
        return true;
    }

    // The rows of a multi-row snapshot, loaded; refused when its columns are not the table's (before
    // any row is read), when a row carries the old values of a change log, or when it holds no row
    // or more than one exchange may carry.
    // One pass: each record is checked before it is loaded, so no more rows are held than one
    // exchange may carry.
    bool EachRow(const std::string& table, std::string_view snapshot, lq::Dataset& out, std::string& error) {
        lq::MemorySource src(snapshot);
        lq::SnapshotReader reader(src);
        lq::SnapshotHeader h;
        if (!ReadRecordHeader(table, reader, h, error)) return false;
        out.clear();
        out.setFields(std::move(h.fields));
        out.setAutoIncCounter(h.autoInc);
        out.open();
        lq::SnapshotRecord r;
        size_t n = 0;
        while (reader.nextRecord(r)) {
            if (r.state & lq::kOldValues) return error = "a multi-row save carries rows without a change log", false;
            if (++n > size_t(lq::kMaxRowsPerExchange))
                return error = "more than " + std::to_string(lq::kMaxRowsPerExchange) + " rows in one exchange", false;
            const uint8_t state = r.state & 0x0F;
            if (state & lq::kDeleted) out.loadDeletion(std::move(r.values), state, r.changeNo);
            else out.loadRow(std::move(r.values), state, r.changeNo);
        }
        if (!reader.error().empty()) return error = reader.error(), false;
        if (n == 0) return error = "the record holds no row", false;
        out.finishLoad();
        return true;
    }

    // What the rows of one multi-row save share: the caller as looked up for its first row, and the
    // table's prepared statements.
    struct RowsShared {
        bool session = true;
        std::optional<Caller> caller;
        std::unique_ptr<lq::RowSaver> saver;
    };

    StoreReply SaveRecordLocked(Conn& c, const std::string& user, const std::string& table, const std::string& row,
                                bool session) {
        lq::Dataset in;
        std::string error;
        if (!lq::LoadSnapshotBytes(in, row, &error)) return {400, error};
        in.first();
        RowsShared one;
        one.session = session;
        return SaveRowLocked(c, user, table, in, &one);
    }

    // The current row of in, checked by the rules of a "SendRecord" row and saved.
    StoreReply SaveRowLocked(Conn& c, const std::string& user, const std::string& table, lq::Dataset& in,
                             RowsShared* shared) {
        Caller caller;
        if (shared->caller) caller = *shared->caller;
        else if (!LookupCaller(c.db, user, caller)) return Failed(sqlite3_errmsg(c.db));
        caller.session = shared->session;
        shared->caller = caller;
        std::string error;
        if (table == lq::tbl::users) {
            if (!limits_.plainRegistration) return Refused("accounts are made by registration");
            // Registration of the plain protocol: a new account for the caller's own, unused name,
            // with the new account's digits and the password stored as a hash.
            if (caller.registered) return Refused("user " + user + " is already registered");
            if (in.asString(lq::col::uname) != user) return Refused("an account is registered for its own name only");
            if (RowExists(c.db, "select 1 from users where primaryguid=?", in.asString(lq::col::primaryguid)))
                return Refused("that account key is taken");
            const std::string pwd = Trimmed(in.asString(lq::col::upwd));
            in.edit();
            if (!lq::IsPasswordHash(pwd)) in.setValue(lq::col::upwd, lq::HashPassword(pwd));
            in.setValue(lq::col::limitpower, std::string(kNewAccountDigits));
            in.post();
        } else {
            if (!caller.registered) return Refused("user " + user + " is not registered");
            if (!MaySaveRecord(caller, table)) return Refused("no permission to change " + table);
            if (table == lq::tbl::scores) {
                // A score is the caller's own, entered once: never changed over the wire.
                if (RowExists(c.db, "select 1 from scores where primaryguid=?", in.asString(lq::col::primaryguid))) {
                    // The same row again (a retry whose first reply was lost) is done already.
                    if (SameStoredRow(c.db, table, in)) return {200, "saved"};
                    return Refused("a score row is never changed");
                }
                if (in.asString(lq::col::uname) != user) return Refused("a score row is saved for one's own name only");
                if (caller.session && ServerGradedScore(in.asString(lq::col::sdw), in.asString(lq::col::szy)))
                    return Refused("exams on stored and automatic papers are graded and recorded by the server");
            }
        }
        Arm(c.auth, AuthContext::Mode::Record, caller, limits_.writeTime, &stopping_);
        c.auth.writeTable = table;
        c.auth.usersReadable = table == lq::tbl::users;
        std::unique_ptr<lq::RowSaver>& saver = shared->saver;
        if (!saver) saver = std::make_unique<lq::RowSaver>(c.db, table);
        const bool ok = saver->Save(in, in.recNo() - 1, &error);
        return Finish(c, ok, error, "saved");
    }

    // Writes into table test are counted once committed (papers served to exams are kept while the
    // count stands).
    Done CountingTest(const std::string& table, Done done) {
        if (KnownTable(table) != lq::tbl::test) return done;
        return [this, done = std::move(done)](StoreReply r) {
            if (r.ok()) ++testWrites_;
            done(std::move(r));
        };
    }

    void Write(std::function<StoreReply(Conn&)> work, Done done) {
        if (stopping_) return done(Failed("the server is stopping"));
        writer_->Push([this, work = std::move(work)](sqlite3*) { return work(*writerConn_); }, std::move(done));
    }

    static StoreReply Wait(const std::function<void(Done)>& start) {
        auto promise = std::make_shared<std::promise<StoreReply>>();
        auto reply = promise->get_future();
        start([promise](StoreReply r) { promise->set_value(std::move(r)); });
        return reply.get();
    }

    std::string path_;
    StoreLimits limits_;
    std::atomic<bool> stopping_{false};
    bool schemaReady_ = false;   // the tables exist: reading connections get their views
    std::map<std::string, std::vector<std::string>> columns_;
    std::mutex m_;
    std::vector<std::unique_ptr<Conn>> free_;
    std::vector<Conn*> all_;   // every connection, for interrupting
    std::unique_ptr<Conn> writerConn_;
    std::unique_ptr<WriterQueue> writer_;
    std::atomic<uint64_t> testWrites_{1};
};

}  // namespace

std::unique_ptr<DataStore> OpenSqliteStore(const std::string& path, std::string* error, StoreLimits limits) {
    auto s = std::make_unique<SqliteStore>(path, limits);
    if (!s->Init(error)) return nullptr;
    return s;
}

}  // namespace lqserver
