// The embedded store. Requests run with an SQLite authorizer that admits only reads and row
// changes of the eight tables, narrowed further by the caller's rights.
#include "datastore.h"

#include "data/localstore.h"
#include "data/snapshot.h"

#include <pthread.h>
#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace lqserver {

namespace {

class NullSink : public lq::ByteSink {
public:
    void write(const void*, size_t) override {}
};

// What the statements of one request may touch.
struct AuthContext {
    enum class Mode { Off, Query, Execute, Record } mode = Mode::Off;
    const Caller* caller = nullptr;
    bool usersReadable = false;     // only the caller's own login query
    std::string recordTable;        // the one table a record save writes
    bool denied = false;
    std::string reason;
};

bool SameTable(std::string_view a, std::string_view b) {
    return !a.empty() && KnownTable(a) == KnownTable(b) && !KnownTable(a).empty();
}

int Deny(AuthContext& ctx, std::string why) {
    if (!ctx.denied) ctx.reason = std::move(why);
    ctx.denied = true;
    return SQLITE_DENY;
}

int Authorize(void* p, int action, const char* a1, const char* a2, const char*, const char*) {
    auto& ctx = *static_cast<AuthContext*>(p);
    if (ctx.mode == AuthContext::Mode::Off) return SQLITE_OK;
    const std::string_view table = a1 ? a1 : "";
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
    case SQLITE_FUNCTION:
        return SQLITE_OK;
    case SQLITE_READ: {
        const std::string known = KnownTable(table);
        if (known.empty()) return Deny(ctx, "table " + std::string(table) + " is not readable");
        if (known == "users" && !ctx.usersReadable)
            return Deny(ctx, "users is read only through the login query of one's own name");
        return SQLITE_OK;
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
            if (SameTable(known, ctx.recordTable)) return SQLITE_OK;
            return Deny(ctx, "a record is saved into its own table only");
        case AuthContext::Mode::Execute:
            if (ctx.caller && MayWrite(*ctx.caller, known)) return SQLITE_OK;
            return Deny(ctx, "no permission to change " + known);
        default:
            return SQLITE_OK;
        }
    }
    default:
        (void)a2;
        return Deny(ctx, "statement kind " + std::to_string(action) + " is not allowed");
    }
}

// One connection with its authorizer context.
struct Conn {
    sqlite3* db = nullptr;
    AuthContext auth;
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

std::string Trimmed(std::string s) {
    auto sp = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && sp(s.back())) s.pop_back();
    size_t i = 0;
    while (i < s.size() && sp(s[i])) ++i;
    return s.substr(i);
}

std::string CsvField(const std::string& v) {
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string r = "\"";
    for (char c : v) {
        if (c == '"') r += '"';
        r += c;
    }
    return r + "\"";
}

// Positions of the users columns, in table order.
constexpr int kUsersColumns = 8, kUnameCol = 1, kLimitpowerCol = 7;

class SqliteStore : public DataStore {
public:
    explicit SqliteStore(std::string path) : path_(std::move(path)) {}
    ~SqliteStore() override {
        {
            std::lock_guard<std::mutex> l(qm_);
            stopping_ = true;
        }
        qcv_.notify_all();
        if (writerThread_.joinable()) writerThread_.join();
    }

    bool Init(std::string* error) {
        auto c = OpenConn(error);
        if (!c) return false;
        if (!lq::PrepareSchema(c->db, error)) return false;
        // Lookups the exchanges make all the time: users by name, a chapter of a specialty.
        if (!Exec(c->db, "create index if not exists users_uname on users(uname)", error)) return false;
        if (!Exec(c->db, "create index if not exists questions_spec_kemu on questions(Spec,kemu)", error))
            return false;
        Release(std::move(c));
        writerConn_ = OpenConn(error);
        if (!writerConn_) return false;
        writerThread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "examserver-db");
            WriterLoop();
        });
        return true;
    }

    StoreReply Query(const std::string& user, std::string_view sql) override {
        return WithConn([&](Conn& c) -> StoreReply {
            Caller caller;
            if (!LookupCaller(c.db, user, caller)) return Failed(sqlite3_errmsg(c.db));
            const bool own = IsOwnLoginQuery(sql, user);
            if (!caller.registered && !own) return Refused("user " + user + " is not registered");
            Arm(c, AuthContext::Mode::Query, caller);
            c.auth.usersReadable = own;
            std::string out, error;
            out.reserve(64 * 1024);   // a chapter of questions, without growing step by step
            lq::StringSink sink(out);
            const bool ok = lq::WriteQueryResult(c.db, sql, sink, &error);
            return Finish(c, ok, error, std::move(out));
        });
    }

    StoreReply Execute(const std::string& user, std::string_view sql) override {
        return Wait([&](Done done) { ExecuteAsync(user, std::string(sql), std::move(done)); });
    }

    StoreReply SaveRecord(const std::string& user, std::string_view table, std::string_view snapshot) override {
        return Wait([&](Done done) { SaveRecordAsync(user, std::string(table), std::string(snapshot), std::move(done)); });
    }

    void ExecuteAsync(const std::string& user, std::string sql, Done done) override {
        Write(
            [user, sql = std::move(sql)](Conn& c) -> StoreReply {
                Caller caller;
                if (!LookupCaller(c.db, user, caller)) return Failed(sqlite3_errmsg(c.db));
                if (!caller.registered) return Refused("user " + user + " is not registered");
                Arm(c, AuthContext::Mode::Execute, caller);
                std::string error;
                NullSink sink;
                const bool ok = lq::WriteQueryResult(c.db, sql, sink, &error);
                return Finish(c, ok, error, "done");
            },
            std::move(done));
    }

    void SaveRecordAsync(const std::string& user, std::string tableName, std::string snapshot, Done done) override {
        const std::string table = KnownTable(tableName);
        if (table.empty()) return done(Refused("no such table: " + tableName));
        Write([this, user, table, snapshot = std::move(snapshot)](
                  Conn& c) { return SaveRecordLocked(c, user, table, snapshot); },
              std::move(done));
    }

    bool IsRegistered(const std::string& user, bool& registered, std::string* error) override {
        Caller caller;
        bool ok = Admin(error, [&](sqlite3* db) { return LookupCaller(db, user, caller); });
        registered = caller.registered;
        return ok;
    }

    bool ListUsers(std::vector<UserInfo>& out, std::string* error) override {
        out.clear();
        return Admin(error, [&](sqlite3* db) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, "select uname,uxm,loginip,limitpower from users order by uname", -1, &s,
                                   nullptr) != SQLITE_OK)
                return false;
            while (sqlite3_step(s) == SQLITE_ROW)
                out.push_back({ColumnText(s, 0), ColumnText(s, 1), ColumnText(s, 2), ColumnText(s, 3)});
            return sqlite3_finalize(s) == SQLITE_OK;
        });
    }

    bool Grant(const std::string& name, const std::string& digits, std::string* error) override {
        if (digits.empty() || digits.find_first_not_of("01") != std::string::npos || digits.size() > 30) {
            if (error) *error = "permission digits are 0 and 1 only, at most 30";
            return false;
        }
        return Admin(error, [&](sqlite3* db) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, "update users set limitpower=? where uname=?", -1, &s, nullptr) != SQLITE_OK)
                return false;
            sqlite3_bind_text(s, 1, digits.data(), int(digits.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 2, name.data(), int(name.size()), SQLITE_TRANSIENT);
            bool ok = sqlite3_step(s) == SQLITE_DONE;
            sqlite3_finalize(s);
            if (ok && sqlite3_changes(db) == 0) {
                if (error) *error = "no user named " + name;
                return false;
            }
            return ok;
        });
    }

    bool Rules(ExamRules& out, std::string* error) override {
        bool found = false;
        bool ok = Admin(error, [&](sqlite3* db) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, "select testtime,zhset from testset limit 1", -1, &s, nullptr) != SQLITE_OK)
                return false;
            if (sqlite3_step(s) == SQLITE_ROW) {
                found = true;
                out.minutes = sqlite3_column_int64(s, 0);
                out.digits = ColumnText(s, 1);
            }
            return sqlite3_finalize(s) == SQLITE_OK;
        });
        if (ok && !found && error) *error = "table testset has no row";
        return ok && found;
    }

    bool SetRules(const ExamRules& rules, std::string* error) override {
        if (rules.minutes <= 0 || rules.digits.find_first_not_of("01") != std::string::npos) {
            if (error) *error = "the time is a positive number of minutes and the switches are 0 and 1";
            return false;
        }
        return Admin(error, [&](sqlite3* db) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, "update testset set testtime=?,zhset=?", -1, &s, nullptr) != SQLITE_OK)
                return false;
            sqlite3_bind_int64(s, 1, rules.minutes);
            sqlite3_bind_text(s, 2, rules.digits.data(), int(rules.digits.size()), SQLITE_TRANSIENT);
            bool ok = sqlite3_step(s) == SQLITE_DONE;
            sqlite3_finalize(s);
            return ok;
        });
    }

    bool ScoresCsv(std::string& out, std::string* error) override {
        out.clear();
        return Admin(error, [&](sqlite3* db) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, "select * from scores order by testdate,starttime", -1, &s, nullptr) !=
                SQLITE_OK)
                return false;
            const int n = sqlite3_column_count(s);
            for (int i = 0; i < n; ++i) out += (i ? "," : "") + CsvField(sqlite3_column_name(s, i));
            out += "\n";
            while (sqlite3_step(s) == SQLITE_ROW) {
                for (int i = 0; i < n; ++i) out += (i ? "," : "") + CsvField(ColumnText(s, i));
                out += "\n";
            }
            return sqlite3_finalize(s) == SQLITE_OK;
        });
    }

private:
    std::unique_ptr<Conn> OpenConn(std::string* error) {
        auto c = std::make_unique<Conn>();
        if (sqlite3_open_v2(path_.c_str(), &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            if (error) *error = c->db ? sqlite3_errmsg(c->db) : "out of memory";
            return nullptr;
        }
        sqlite3_busy_timeout(c->db, 10000);
        sqlite3_extended_result_codes(c->db, 0);
        if (!Exec(c->db, "pragma journal_mode=WAL", error) || !Exec(c->db, "pragma synchronous=NORMAL", error) ||
            !Exec(c->db, "pragma foreign_keys=OFF", error) ||
            // Pages straight from the mapped file: no read call per page.
            !Exec(c->db, "pragma mmap_size=1073741824", error))
            return nullptr;
        sqlite3_set_authorizer(c->db, &Authorize, &c->auth);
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
        std::string error;
        auto c = Acquire(&error);
        if (!c) return Failed(error);
        StoreReply r;
        try {
            r = f(*c);
        } catch (const std::exception& e) {
            r = Failed(e.what());
        }
        if (!sqlite3_get_autocommit(c->db)) sqlite3_exec(c->db, "rollback", nullptr, nullptr, nullptr);
        Release(std::move(c));
        return r;
    }

    template <class F>
    bool Admin(std::string* error, F&& f) {
        auto c = Acquire(error);
        if (!c) return false;
        bool ok = f(c->db);
        if (!ok && error && error->empty()) *error = sqlite3_errmsg(c->db);
        Release(std::move(c));
        return ok;
    }

    static void Arm(Conn& c, AuthContext::Mode mode, const Caller& caller) {
        c.auth = AuthContext{};
        c.auth.mode = mode;
        c.auth.caller = &caller;
    }

    static StoreReply Finish(Conn& c, bool ok, const std::string& error, std::string body) {
        const bool denied = c.auth.denied;
        const std::string reason = c.auth.reason;
        c.auth = AuthContext{};
        if (denied) return Refused(reason);
        if (!ok) return Failed(error);
        return {200, std::move(body)};
    }

    // The server's own view of a user; statements here run without the authorizer.
    static bool LookupCaller(sqlite3* db, const std::string& user, Caller& out) {
        out = Caller{user, false, ""};
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "select limitpower from users where uname=? limit 1", -1, &s, nullptr) != SQLITE_OK)
            return false;
        sqlite3_bind_text(s, 1, user.data(), int(user.size()), SQLITE_TRANSIENT);
        int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            out.registered = true;
            out.digits = Trimmed(ColumnText(s, 0));
        }
        sqlite3_finalize(s);
        return rc == SQLITE_ROW || rc == SQLITE_DONE;
    }

    static bool RowExists(sqlite3* db, const char* sql, const std::string& value) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) return true;
        sqlite3_bind_text(s, 1, value.data(), int(value.size()), SQLITE_TRANSIENT);
        bool found = sqlite3_step(s) != SQLITE_DONE;
        sqlite3_finalize(s);
        return found;
    }

    StoreReply SaveRecordLocked(Conn& c, const std::string& user, const std::string& table,
                                std::string_view snapshot) {
        Caller caller;
        if (!LookupCaller(c.db, user, caller)) return Failed(sqlite3_errmsg(c.db));
        std::string rewritten;
        if (table == "users") {
            // Registration: a new account for the caller's own, unused name, with the new account's digits.
            if (caller.registered) return Refused("user " + user + " is already registered");
            lq::Dataset in;
            std::string error;
            if (!lq::LoadSnapshotBytes(in, snapshot, &error)) return {400, error};
            if (in.isEmpty() || in.fieldCount() != kUsersColumns)
                return {400, "a users record has one row of " + std::to_string(kUsersColumns) + " columns"};
            in.first();
            if (in.value(kUnameCol).asString() != user) return Refused("an account is registered for its own name only");
            const std::string key = in.value(0).asString();
            if (RowExists(c.db, "select 1 from users where primaryguid=?", key))
                return Refused("that account key is taken");
            lq::Dataset out;
            out.copyStructure(in);
            out.open();
            out.append();
            for (int i = 0; i < kUsersColumns; ++i) out.setValue(i, in.value(i));
            out.setValue(kLimitpowerCol, lq::Value(std::string(kNewAccountDigits)));
            out.post();
            rewritten = lq::SnapshotBytes(out);
            snapshot = rewritten;
        } else {
            if (!caller.registered) return Refused("user " + user + " is not registered");
            if (!MayWrite(caller, table)) return Refused("no permission to change " + table);
        }
        Arm(c, AuthContext::Mode::Record, caller);
        c.auth.recordTable = table;
        c.auth.usersReadable = table == "users";
        std::string error;
        const bool ok = lq::SaveSnapshotRow(c.db, table, snapshot, &error);
        return Finish(c, ok, error, "saved");
    }

    std::string path_;
    std::mutex m_;

    // All writes go through one connection on one thread. Whatever has queued up while a
    // transaction was being committed is written in the next one (each request in a savepoint
    // of its own), so a room of candidates handing in together costs a few commits, not one
    // each; every request is answered after the commit that holds it.
    struct WriteJob {
        std::function<StoreReply(Conn&)> work;
        Done done;
    };
    static constexpr size_t kMaxBatch = 256;

    void Write(std::function<StoreReply(Conn&)> work, Done done) {
        {
            std::lock_guard<std::mutex> l(qm_);
            if (!stopping_) {
                queue_.push_back(new WriteJob{std::move(work), std::move(done)});
                work = nullptr;
            }
        }
        if (work) return done(Failed("the server is stopping"));
        qcv_.notify_one();
    }

    static StoreReply Wait(const std::function<void(Done)>& start) {
        auto promise = std::make_shared<std::promise<StoreReply>>();
        auto reply = promise->get_future();
        start([promise](StoreReply r) { promise->set_value(std::move(r)); });
        return reply.get();
    }

    void WriterLoop() {
        for (;;) {
            std::vector<WriteJob*> batch;
            {
                std::unique_lock<std::mutex> l(qm_);
                qcv_.wait(l, [this] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;
                while (!queue_.empty() && batch.size() < kMaxBatch) {
                    batch.push_back(queue_.front());
                    queue_.pop_front();
                }
            }
            RunBatch(batch);
        }
    }

    void RunBatch(const std::vector<WriteJob*>& batch) {
        Conn& c = *writerConn_;
        std::vector<StoreReply> results(batch.size());
        std::vector<size_t> uncommitted;   // done, waiting for the commit
        auto failUncommitted = [&](const std::string& why) {
            for (size_t k : uncommitted) results[k] = Failed(why);
            uncommitted.clear();
        };
        bool open = false;
        for (size_t i = 0; i < batch.size(); ++i) {
            std::string error;
            if (!open && !(open = Exec(c.db, "begin immediate", &error))) {
                results[i] = Failed(error);
                continue;
            }
            if (!Exec(c.db, "savepoint request", &error)) {
                results[i] = Failed(error);
                continue;
            }
            StoreReply r;
            try {
                r = batch[i]->work(c);
            } catch (const std::exception& e) {
                r = Failed(e.what());
            }
            c.auth = AuthContext{};
            if (sqlite3_get_autocommit(c.db)) {
                // The error ended the whole transaction: what it held is lost.
                failUncommitted("the write was rolled back");
                results[i] = r.ok() ? Failed("the write was rolled back") : r;
                open = false;
                continue;
            }
            if (r.ok()) {
                Exec(c.db, "release request", nullptr);
                uncommitted.push_back(i);
            } else {
                Exec(c.db, "rollback to request", nullptr);
                Exec(c.db, "release request", nullptr);
            }
            results[i] = std::move(r);
        }
        if (open) {
            std::string error;
            if (!Exec(c.db, "commit", &error)) {
                sqlite3_exec(c.db, "rollback", nullptr, nullptr, nullptr);
                failUncommitted(error);
            }
        }
        for (size_t i = 0; i < batch.size(); ++i) {
            try {
                batch[i]->done(std::move(results[i]));
            } catch (const std::exception&) {
                // The requester is gone; the write stands.
            }
            delete batch[i];
        }
    }

    std::unique_ptr<Conn> writerConn_;
    std::thread writerThread_;
    std::mutex qm_;
    std::condition_variable qcv_;
    std::deque<WriteJob*> queue_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<Conn>> free_;
};

}  // namespace

std::unique_ptr<DataStore> OpenSqliteStore(const std::string& path, std::string* error) {
    auto s = std::make_unique<SqliteStore>(path);
    if (!s->Init(error)) return nullptr;
    return s;
}

}  // namespace lqserver
