// The server database store on PostgreSQL (libpq). Client queries arrive in SQLite's dialect and
// run after the mapping of pgdialect, which also cuts what the caller may not read; statements run
// as the parameterized form of their rule's shape; records are checked by the shared rules and
// written with bound values. Reads run on a pool of read-only sessions, writes on one writer
// connection in batches (a savepoint per request, a reply only after the commit). A connection
// lost with the database is replaced by a new one at the next request.
#include "datastore.h"

#include "accounts/passwordhash.h"
#include "admincommands.h"
#include "core/utilities.h"
#include "data/localstore.h"
#include "data/protocol.h"
#include "data/schema.h"
#include "data/snapshot.h"
#include "pgdialect.h"
#include "storerules.h"
#include "textout.h"
#include "writerqueue.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <unordered_map>
#include <mutex>

namespace lqserver {

namespace {

using Clock = std::chrono::steady_clock;

// Lowercases byte by byte. The cast matters because tolower is undefined for a negative char,
// which a byte of UTF-8 text may be where char is signed.
std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Lets unique_ptr end a libpq result with PQclear, so that each early return in the code below
// frees what it read.
struct ResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// A value bound to a statement: text, bytes (sent as binary), or null.
struct Param {
    // Ignored when null is set: Run then sends a null pointer, so an empty text and a null stay
    // two different values.
    std::string value;
    bool null = false;
    bool binary = false;
};
// Numbers travel as decimal text like everything else; the database converts them to the type it
// infers for the parameter, so one form serves bigint and text columns alike.
Param P(std::string v) { return {std::move(v)}; }
Param P(int64_t v) { return {std::to_string(v)}; }
// For bytea columns. Sent in binary format, the bytes need no hex or escape form and may hold zero
// bytes, since libpq then goes by the given length.
Param Bytes(std::string v) { return {std::move(v), false, true}; }

// Shared by Message, for a statement the database cancelled, and by EachResult, for a deadline
// found here, so the client reads the same words whichever side noticed first.
constexpr const char* kTimedOut = "the statement ran past its time limit and was stopped";

// The declared type of each column of the eight tables, as the SQLite store declares it: replies
// type their columns as the embedded store's do.
const lq::FieldDef* DeclaredField(const std::string& table, const std::string& column) {
    // Built once, on the first call, from the creation statements. C++ makes that initialisation
    // thread-safe and the map is const afterwards, so readers and the writer use it without a
    // lock, and the returned pointers stay valid for the life of the process.
    static const std::map<std::string, std::vector<lq::FieldDef>> fields = [] {
        std::map<std::string, std::vector<lq::FieldDef>> m;
        for (const auto& t : lq::Tables()) {
            const std::string_view c = t.create;
            // The text between the first "(" and the last ")", which keeps the inner parentheses:
            // "create table t(a int,b varchar(20))" gives "a int,b varchar(20)".
            const std::string body(c.substr(c.find('(') + 1, c.rfind(')') - c.find('(') - 1));
            std::vector<std::string> parts;
            int depth = 0;
            std::string cur;
            for (char ch : body) {
                // Only a comma outside parentheses ends a column. Without the depth count, a type
                // such as "decimal(10,2)" would be split in two and each later column would get
                // its neighbour's type.
                if (ch == '(') ++depth;
                if (ch == ')') --depth;
                if (ch == ',' && depth == 0) parts.push_back(cur), cur.clear();
                else cur += ch;
            }
            parts.push_back(cur);
            // Declarations and column names are paired by position, so t.columns must be in the
            // order of the creation statement. Parts beyond the listed columns, such as a table
            // constraint, are left out.
            for (size_t i = 0; i < parts.size() && i < t.columns.size(); ++i) {
                std::string decl = Trimmed(parts[i]);
                // Drops the column's name and keeps its type. A declaration without a space stays
                // whole, because find then gives npos and npos + 1 is 0.
                decl = decl.substr(decl.find(' ') + 1);
                // The key clause is no part of the type: "varchar(50) primary key" has to reach
                // FieldFromDeclType as "varchar(50)".
                if (auto pk = decl.find(" primary key"); pk != std::string::npos) decl.erase(pk);
                m[std::string(t.name)].push_back(lq::FieldFromDeclType(std::string(t.columns[i]), decl.c_str(), false));
            }
        }
        return m;
    }();
    auto it = fields.find(table);
    // Null means that nothing is declared, here for the table and below for the column. The
    // callers then fall back: SchemaStatements and SaveRow treat the column as text, Fields types
    // it by its value.
    if (it == fields.end()) return nullptr;
    for (const auto& f : it->second)
        if (lq::SameTextNoCase(f.name, column)) return &f;
    return nullptr;
}

// The creation statements of the store: the eight tables with the SQLite store's columns (text
// compared by bytes, as SQLite does), then the server's own tables.
std::vector<std::string> SchemaStatements() {
    // Init runs these in order, in one transaction, at each start. They must therefore succeed on
    // a database that already has everything, and each table must come before the indexes and the
    // trigger that name it.
    std::vector<std::string> out;
    for (const auto& t : lq::Tables()) {
        std::string sql = "create table if not exists " + std::string(t.name) + "(";
        for (size_t i = 0; i < t.columns.size(); ++i) {
            const lq::FieldDef* f = DeclaredField(std::string(t.name), std::string(t.columns[i]));
            // Memo counts as a blob type in the shared code but holds text, so it is left out here
            // and gets a text column. SaveRow makes the same test when it picks the binary form of
            // a value; the two must agree, or text would be bound as bytes.
            const bool bytes = f && lq::IsBlobType(f->type) && f->type != lq::FieldType::Memo;
            const bool number = f && (f->type == lq::FieldType::Integer || f->type == lq::FieldType::Largeint);
            // The first column of each table becomes its primary key. The columns are created in
            // the order of t.columns, and Fields depends on it when it turns PostgreSQL's column
            // number back into a name.
            sql += (i ? "," : "") + Lower(std::string(t.columns[i])) +
                   (bytes ? " bytea" : number ? " bigint" : " text collate \"C\"") + (i == 0 ? " primary key" : "");
        }
        out.push_back(sql + ")");
    }
    out.push_back("create index if not exists users_uname on users(uname)");
    out.push_back("create index if not exists questions_spec_kemu on questions(spec,kemu)");
    out.push_back(
        "create table if not exists attempts(id bigserial primary key,uname text collate \"C\",sxm text,sip text,"
        "kind text,paper text collate \"C\",szy text,started bigint,deadline bigint,handedin bigint,minutes bigint,"
        "leftwin bigint,state text,scj text,paperkey text collate \"C\")");
    // Papers are kept apart from the attempts and shared through paperkey, so many attempts at one
    // paper store its bytes once.
    out.push_back("create table if not exists attemptpapers(paperkey text collate \"C\" primary key,body bytea)");
    out.push_back("create index if not exists attempts_state on attempts(state,uname)");
    // The key of attempt and question lets WriteAnswers use an upsert: a later answer to the same
    // question replaces the stored one instead of adding a row.
    out.push_back(
        "create table if not exists answers(attempt bigint,qkey text collate \"C\",kind text,fz text,answer text,"
        "grade double precision,atime bigint,primary key(attempt,qkey))");
    // Sessions of every server on the database, by the SHA-256 of their tokens.
    out.push_back("create table if not exists sessions(tokenhash text primary key,uname text,lastused bigint)");
    // The notices users send, to every server on the database.
    out.push_back("create table if not exists notices(id bigserial primary key,time text,uname text,peer text,body text)");
    // Wrong passwords by name and by address, counted by every server on the database (times in
    // milliseconds since the epoch).
    out.push_back("create table if not exists loginfailures(key text primary key,failures bigint,last bigint,next bigint)");
    // The writes of the stored papers, counted by the database for every server on it: a server
    // keeps a paper it served while the count stands.
    out.push_back("create table if not exists tablewrites(name text primary key,n bigint not null)");
    // The first write of the table inserts the row with 1, later ones add 1 to it. The upsert also
    // makes writers on different servers wait for each other's row, so no write is lost from the
    // count. The trigger runs after the statement, where its return value is ignored, hence the
    // null.
    out.push_back(
        "create or replace function count_test_writes() returns trigger language plpgsql as $$begin "
        "insert into tablewrites(name,n) values('test',1) on conflict(name) do update set n=tablewrites.n+1; "
        "return null; end$$");
    // Dropped and made again at each start, so that a repeated start neither fails on the existing
    // trigger nor keeps an older definition.
    out.push_back("drop trigger if exists test_writes on test");
    // Fires once for a statement, not once for a row: an import of 500 rows in one insert raises
    // the count by 1, which is enough to show that something changed. Truncate can only be caught
    // by a statement trigger.
    out.push_back(
        "create trigger test_writes after insert or update or delete or truncate on test "
        "for each statement execute function count_test_writes()");
    return out;
}

// Undoes PostgreSQL's text form of bytes. Input that doesn't begin with \x is returned as it came.
std::string HexDecoded(const char* s, size_t n) {
    // bytea in text form: \x followed by two hex digits a byte
    if (n < 2 || s[0] != '\\' || s[1] != 'x') return std::string(s, n);
    // Setting bit 0x20 turns "A" to "F" into lower case, so both spellings decode. For the digits
    // 4a the values are 4 and 10, and 4 << 4 | 10 is 74, the letter J.
    auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out((n - 2) / 2, '\0');
    for (size_t i = 0; i < out.size(); ++i) out[i] = char(nib(s[2 + 2 * i]) << 4 | nib(s[3 + 2 * i]));
    return out;
}

// PostgreSQL's fixed type numbers for its built-in types, as PQftype reports them; they are the
// same on every server, so they need no lookup.
constexpr Oid kBoolOid = 16, kByteaOid = 17, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23, kFloat4Oid = 700,
              kFloat8Oid = 701, kNumericOid = 1700;

// One connection to the database.
class Pg {
public:
    // Takes ownership of the connection: the destructor closes it. A failed connection is wrapped
    // too, so Connect can still read its error text before it is closed.
    explicit Pg(PGconn* c) : c_(c) {}
    ~Pg() {
        if (cancel_) PQfreeCancel(cancel_);
        PQfinish(c_);
    }
    PGconn* raw() const { return c_; }
    // Reads libpq's local state and asks the server nothing. A connection cut while idle therefore
    // still looks alive until a statement on it fails, which is why WithConn and PgTxn test this
    // after a failure too.
    bool Alive() const { return PQstatus(c_) == CONNECTION_OK; }

    // Runs one statement with bound values (prepared once per connection); nullptr with the error.
    // binaryResult: every column of the result in PostgreSQL's binary form (bytea as its bytes).
    Result Run(const std::string& sql, const std::vector<Param>& params, std::string* error, bool prepare = true,
               bool binaryResult = false) {
        // These arrays point into params and copy nothing, so params must stay unchanged until the
        // call to libpq has returned.
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        for (const auto& p : params) {
            values.push_back(p.null ? nullptr : p.value.c_str());
            // libpq uses the length for binary values only; a text value ends at its terminating
            // zero.
            lengths.push_back(int(p.value.size()));
            formats.push_back(p.binary ? 1 : 0);
        }
        Result r;
        if (prepare) {
            // The statement's text is the key, so callers should keep values in parameters: a text
            // that differs with each call would leave a new prepared statement on the connection
            // each time.
            auto it = prepared_.find(sql);
            if (it == prepared_.end()) {
                // Unique because entries are never removed: the first statement is s0, the second
                // s1. A failed prepare adds no entry, so its name is used by the next one. A new
                // connection starts with an empty map, matching its empty session.
                const std::string name = "s" + std::to_string(prepared_.size());
                Result made(PQprepare(c_, name.c_str(), sql.c_str(), int(params.size()), nullptr));
                if (!Ok(made.get(), error)) return nullptr;
                it = prepared_.emplace(sql, name).first;
            }
            r.reset(PQexecPrepared(c_, it->second.c_str(), int(params.size()), values.data(), lengths.data(),
                                   formats.data(), binaryResult ? 1 : 0));
        } else {
            // For statements that run once or whose text varies, such as a multi-row insert:
            // parsed and run in one exchange, with nothing kept on the connection.
            r.reset(PQexecParams(c_, sql.c_str(), int(params.size()), nullptr, values.data(), lengths.data(),
                                 formats.data(), binaryResult ? 1 : 0));
        }
        if (!Ok(r.get(), error)) return nullptr;
        return r;
    }
    bool Do(const std::string& sql, const std::vector<Param>& params = {}, std::string* error = nullptr) {
        return Run(sql, params, error) != nullptr;
    }
    // Inserts the rows (each with one value per column) with as few statements as their size
    // allows: head is "insert into t(c1,…)", tail what follows the values (an "on conflict …").
    bool InsertRows(const std::string& head, std::vector<std::vector<Param>> rows, const std::string& tail,
                    std::string* error) {
        // At most 100 rows to a statement, and no further row once 8 MB (8388608 bytes) of values
        // are gathered. The row limit also keeps the number of parameters far below the 65535 that
        // the protocol allows.
        constexpr size_t kRows = 100, kBytes = size_t(8) << 20;
        for (size_t from = 0; from < rows.size();) {
            std::string sql = head + " values";
            std::vector<Param> params;
            size_t bytes = 0, to = from;
            // The first row is taken whatever its size, so a row above the byte limit still goes
            // out, alone, and the loop moves on. The size is tested before a row is added, so a
            // statement can exceed 8 MB by its last row. 250 small rows become statements of 100,
            // 100 and 50.
            while (to < rows.size() && to - from < kRows && (to == from || bytes < kBytes)) {
                sql += to == from ? "(" : ",(";
                for (size_t k = 0; k < rows[to].size(); ++k) {
                    // The size must be taken before the next line moves the value away.
                    bytes += rows[to][k].value.size();
                    params.push_back(std::move(rows[to][k]));
                    // Numbering runs on across the rows: two rows of three values give
                    // ($1,$2,$3),($4,$5,$6).
                    sql += (k ? ",$" : "$") + std::to_string(params.size());
                }
                sql += ")";
                ++to;
            }
            // Not prepared, since the text changes with the number of rows. When a later statement
            // fails, the rows of the earlier ones are already in the transaction; undoing them is
            // left to the rollback of the request.
            if (!Run(sql + tail, params, error, false)) return false;
            from = to;
        }
        return true;
    }

    // Uses PQexec, which accepts several statements in one text, as Connect's setup needs, and
    // transaction commands. It binds no values, so anything variable must already be in the text.
    bool Plain(const char* sql, std::string* error) {
        Result r(PQexec(c_, sql));
        return Ok(r.get(), error);
    }

    // The reply's words for a failed result: the engine's message, or the deadline's.
    bool Ok(PGresult* r, std::string* error) {
        // libpq returns a null result when it could not send the statement or ran out of memory;
        // that counts as a failure, and Message takes its text from the connection.
        const auto st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
        if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_SINGLE_TUPLE) return true;
        if (error) *error = Message(r);
        return false;
    }
    std::string Message(PGresult* r) {
        const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
        // 57014 is PostgreSQL's code for a cancelled query. Both statement_timeout and a request
        // sent by Cancel end with it, so a statement stopped by InterruptAll is worded as a
        // timeout here as well.
        if (state && std::string_view(state) == "57014") return kTimedOut;
        std::string m = r ? PQresultErrorMessage(r) : "";
        if (m.empty()) m = PQerrorMessage(c_);
        while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
        // Tested last, so that an error caused by losing the connection names the cause first and
        // keeps the engine's own words after it.
        if (!Alive()) m = "the data store is unreachable: " + m;
        return m;
    }

    // Asks the server to stop the running statement (from any thread).
    void Cancel() {
        // The connection is in use by another thread while this runs. The lock keeps two callers
        // from both creating the cancel object; PQcancel then works on that object over a
        // connection of its own and leaves c_ alone.
        std::lock_guard<std::mutex> l(cancelLock_);
        if (!cancel_) cancel_ = PQgetCancel(c_);
        char buf[256];
        if (cancel_) PQcancel(cancel_, buf, sizeof buf);
    }

private:
    PGconn* c_;
    std::map<std::string, std::string> prepared_;
    std::mutex cancelLock_;
    PGcancel* cancel_ = nullptr;
};

// Null becomes an empty text. The length comes from libpq, not from a terminator, so a binary
// result that contains zero bytes is copied whole.
std::string Text(PGresult* r, int row, int col) {
    return PQgetisnull(r, row, col) ? std::string() : std::string(PQgetvalue(r, row, col), size_t(PQgetlength(r, row, col)));
}
// Null reads as 0: libpq gives an empty string for it, and strtoll makes 0 of that. Callers that
// must tell the two apart have to test PQgetisnull first.
int64_t Int(PGresult* r, int row, int col) { return std::strtoll(PQgetvalue(r, row, col), nullptr, 10); }

// Answers the questions of the shared rules from the database. It runs on the connection of the
// request being checked, so it also sees the rows which that transaction has written but not yet
// committed.
class PgFacts : public RowFacts {
public:
    explicit PgFacts(Pg& c) : c_(c) {}
    bool KeyExists(const std::string& table, std::string_view key) override {
        // A table name can't be a bound parameter, so it becomes part of the statement; callers
        // must pass a name already resolved to one of the program's tables. The key itself is
        // bound.
        auto r = c_.Run("select 1 from " + table + " where primaryguid=$1", {P(std::string(key))}, nullptr);
        // A failed read counts as "exists". In SaveRow this leads to an update, which matches no
        // row when the key is not there, instead of an insert.
        return !r || PQntuples(r.get()) > 0;
    }
    bool SameStoredRow(const std::string& table, const lq::Dataset& in) override {
        // Compares the current row of in with the stored row, column by column, matched by name
        // and not by position. A failed read, a missing row or a column that in lacks gives false.
        auto r = c_.Run("select * from " + table + " where primaryguid=$1", {P(in.asString(lq::col::primaryguid))}, nullptr);
        if (!r || PQntuples(r.get()) != 1) return false;
        for (int i = 0; i < PQnfields(r.get()); ++i) {
            const int col = in.fieldIndex(PQfname(r.get(), i));
            std::string v = Text(r.get(), 0, i);
            // The stored bytes arrive as hex text while in holds them raw, so without decoding no
            // row with a blob could compare equal.
            if (PQftype(r.get(), i) == kByteaOid) v = HexDecoded(v.data(), v.size());
            if (col < 0 || v != in.value(col).asString()) return false;
        }
        return true;
    }
    bool SpecialtyExists(std::string_view code) override {
        // Both sides are lowercased, so codes match whatever their case. As in KeyExists, a failed
        // read answers true.
        auto r = c_.Run("select 1 from spectree where lower(speccode)=lower($1)", {P(std::string(code))}, nullptr);
        return !r || PQntuples(r.get()) > 0;
    }

private:
    Pg& c_;
};

// Carries out the transaction commands of the writer queue on the writer connection. It asks for
// that connection each time and holds no pointer to it, because the callback may replace it
// between two commands.
class PgTxn : public WriteTransactions {
public:
    explicit PgTxn(std::function<Pg*(bool renew)> conn) : conn_(std::move(conn)) {}
    bool Run(const char* sql, std::string* error) override {
        const bool begin = std::string_view(sql) == "begin";
        Pg* c = conn_(false);
        if (!c) {
            if (error) *error = "the data store is unreachable";
            return false;
        }
        if (c->Plain(sql, error)) return true;
        // Only a begin may move to a new connection. Any other command belongs to a transaction
        // that ended with the old one, and a commit repeated on a new connection would report
        // success for work that is lost.
        if (!begin || c->Alive()) return false;
        // The connection was lost since the last batch: a new one, once.
        c = conn_(true);
        return c && c->Plain(sql, error);
    }
    bool InTransaction() override {
        Pg* c = conn_(false);
        // Anything but idle counts, including a transaction that has failed and still waits for
        // its rollback. A lost connection has no transaction left to end.
        return c && c->Alive() && PQtransactionStatus(c->raw()) != PQTRANS_IDLE;
    }

private:
    std::function<Pg*(bool)> conn_;
};

// Requests reach the database in two ways. Reads borrow a connection from the pool through
// WithConn, and any number of threads may do so. Writes go through writer_, whose work uses
// writerConn_. The pool is guarded by m_, the remembered digits by digitsM_; Init must have
// succeeded before any other method is called.
class PgStore : public StoreBase, public SharedSessions, public SharedNotices, public SharedFailures {
public:
    PgStore(std::string uri, StoreLimits limits) : uri_(std::move(uri)), limits_(limits) {}
    ~PgStore() override {
        // Set before the writer is stopped, so that running reads end and new requests are
        // refused. The writer goes next, while the connections and locks that its queued work uses
        // still exist.
        stopping_ = true;
        writer_.reset();
    }

    bool Init(std::string* error) {
        // A connection for the setup alone, closed when Init returns; the writer opens its own at
        // its first begin. It is not a reader, because reader sessions refuse the creation of
        // tables.
        auto c = Connect(error, false);
        if (!c) return false;
        // Two servers starting together on a new database take turns.
        if (!c->Plain("begin", error) || !c->Plain("select pg_advisory_xact_lock(7312001)", error)) return false;
        // Must come after the lock and before the tables are created: the absence of testset is
        // the sign of a new database. Asked later it would always be found, and the row of exam
        // rules would not be inserted.
        auto had = c->Run("select to_regclass('testset') is not null", {}, error, false);
        if (!had) return false;
        const bool seed = std::string_view(PQgetvalue(had.get(), 0, 0)) != "t";
        for (const auto& sql : SchemaStatements())
            if (!c->Plain(sql.c_str(), error)) return false;
        if (seed && !c->Plain(lq::SeedTestsetStatement(lq::NewGuidText()).c_str(), error)) return false;
        // Makes tables and seed row visible together and releases the advisory lock, so a server
        // waiting for it finds testset and adds no second row. A failure before this point closes
        // the connection, and the database rolls everything back.
        if (!c->Plain("commit", error)) return false;
        // Needs the tables to exist. It fills tableOids_, which is only read afterwards and so
        // needs no lock.
        if (!LoadTableOids(*c, error)) return false;
        writer_ = std::make_unique<WriterQueue>(
            std::make_unique<PgTxn>([this](bool renew) { return WriterConn(renew); }), [] {});
        return true;
    }

    // Final: stopping_ is not cleared again, so WithConn and Write refuse whatever comes later.
    void InterruptAll() override {
        stopping_ = true;
        std::lock_guard<std::mutex> l(m_);
        // The lock keeps each pointer valid: WithConn takes a connection out of busy_ under the
        // same lock before it is released or closed.
        for (Pg* c : busy_) c->Cancel();
    }

    StoreReply Query(const std::string& user, std::string_view sql, bool session = true) override {
        // The lambda may run twice, since WithConn repeats it when the connection proves lost. It
        // builds its reply anew each time.
        return WithConn([&](Pg& c) -> StoreReply {
            // The caller's digits as its last query found them: the query is written for them and
            // sent behind the statement that reads them now, in one exchange. It counts only when
            // they are still the same; otherwise the digits are read first, as for a new caller.
            if (auto known = KnownDigits(user)) {
                std::optional<std::string> now;
                StoreReply r = QueryAs(c, Caller{user, true, *known}, session, sql, &now);
                // now stays empty when nothing was read, and then never equals known. So a refusal
                // decided from remembered digits, made before anything was sent, is not answered
                // either: the code below reads the digits and decides again. Only a reply whose
                // digits were confirmed in its own exchange goes out from here.
                if (now == known) return r;
                if (now) RememberDigits(user, *now);
                else ForgetDigits(user);
                // On a dead connection the lookup below would fail too. Returning lets WithConn
                // notice the loss and run the whole request again on another connection.
                if (r.status == 500 && !c.Alive()) return r;
            }
            Caller caller;
            std::string error;
            if (!LookupCaller(c, user, caller, &error)) return Failed(error);
            // Names without an account are not remembered, so each of their queries takes this
            // longer way, and an account created meanwhile counts at once.
            if (caller.registered) RememberDigits(user, caller.digits);
            return QueryAs(c, caller, session, sql, nullptr);
        });
    }

    // The query for the caller with these digits. digits, when given: the digits are read again in
    // the same exchange (into *digits; nullopt when there is no account or nothing was read), and the
    // reply stands only when they equal the caller's.
    StoreReply QueryAs(Pg& c, Caller caller, bool session, std::string_view sql, std::optional<std::string>* digits) {
        if (digits) digits->reset();
        std::string error;
        caller.session = session;
        const std::string& user = caller.name;
        const bool own = IsOwnLoginQuery(sql, user);
        // Comes before any translation or sending: a caller whom the rules turn away costs the
        // database nothing.
        if (auto refused = CheckQuery(caller, own)) return *refused;
        std::string pg;
        // The login query has a fixed form and skips the mapping, which would refuse it because
        // users answers None below. It reads one name, the caller's, and the password column is
        // taken out of the reply before it is returned.
        if (own) pg = "select * from users where uname = " + PgLiteral(user);
        else if (!TranslateQuery(
                     sql, [&](const std::string& t) { return t == lq::tbl::users ? ReadAccess::None : ReadRule(caller, t); },
                     user, pg, error))
            return Refused(error);
        // Two statements in one text: EachResult counts them, and Stream takes the first one's row
        // as the digits and the second one's rows as the reply. caller_digits exists on reader
        // connections only, so this form needs a connection from the pool.
        if (digits) pg = "execute caller_digits(" + PgLiteral(user) + ");" + pg;
        std::string out;
        // The limit for silence, which the sink's callback moves on, while final stays put. With a
        // queryTime of 10 s and a queryTotalTime of 60 s, a call at 55 s gives 60 s and not 65 s.
        // max keeps the total from being shorter than a single wait.
        Clock::time_point deadline = Clock::now() + limits_.queryTime;
        const Clock::time_point final = Clock::now() + std::max(limits_.queryTime, limits_.queryTotalTime);
        CappedReply sink(out, limits_.maxReplyBytes, [&] { deadline = std::min(final, Clock::now() + limits_.queryTime); });
        bool ok;
        try {
            ok = Stream(c, pg, sink, deadline, final, &error, digits);
        } catch (const ServerBusy& e) {
            // The exception left EachResult in the middle of its rows. They must be read off
            // before the connection goes back to the pool, or the next statement on it would be
            // refused as busy.
            Drain(c);
            return StoreReply{503, e.what()};
        } catch (const std::exception& e) {
            Drain(c);
            return Failed(e.what());
        }
        if (!ok) return Failed(error);
        StoreReply r{200, std::move(out)};
        // The stored password (hash) never leaves the server.
        if (own) r.body = WithoutColumn(r.body, lq::col::upwd);
        return r;
    }

    // The database's count of the paper table's writes (every server's), one more than it says so
    // that a table never written counts too; 0 when it cannot be read (nothing is then kept).
    uint64_t WriteCount(std::string_view table) override {
        // Only writes of the test table are counted by the trigger; 0 tells the caller that no
        // count exists for any other table.
        if (table != lq::tbl::test) return 0;
        uint64_t n = 0;
        WithConn([&](Pg& c) -> StoreReply {
            std::string error;
            auto r = c.Run("select n from tablewrites where name='test'", {}, &error);
            if (!r) return Failed(error);
            // No row yet gives 1, a stored count of 4 gives 5. Thus 0 remains free for "unknown",
            // which is also what n keeps when the read fails.
            n = PQntuples(r.get()) ? uint64_t(Int(r.get(), 0, 0)) + 1 : 1;
            return StoreReply{200, ""};
        });
        return n;
    }

    std::optional<std::string> KnownDigits(const std::string& user) {
        std::lock_guard<std::mutex> l(digitsM_);
        auto it = digits_.find(user);
        if (it == digits_.end()) return std::nullopt;
        // Returned as a copy, because another thread may change or clear the map as soon as the
        // lock is released.
        return it->second;
    }
    void RememberDigits(const std::string& user, const std::string& digits) {
        std::lock_guard<std::mutex> l(digitsM_);
        // A crude bound on memory: above 100000 names everything is dropped. That costs each
        // caller one extra read of the digits and changes no answer.
        if (digits_.size() > 100000) digits_.clear();
        digits_[user] = digits;
    }
    void ForgetDigits(const std::string& user) {
        std::lock_guard<std::mutex> l(digitsM_);
        digits_.erase(user);
    }

    void ExecuteAsync(const std::string& user, std::string sql, Done done) override {
        std::vector<std::string> values;
        // Finds the rule whose shape the text has and takes the values out of it. The client's own
        // text goes no further: what runs is the rule's shape with these values bound.
        const StatementRule* rule = MatchStatement(sql, &values);
        // Answered at once, on the calling thread; nothing is queued.
        if (!rule) return done(Refused("not a statement the program sends"));
        Write(
            [this, user, rule, values = std::move(values)](Pg& c) -> StoreReply {
                // The caller is looked up when the write runs, not when it was asked for, so
                // digits changed while the request waited in the queue already count. The check
                // and the statement share one transaction.
                Caller caller;
                std::string error;
                if (!LookupCaller(c, user, caller, &error)) return Failed(error);
                PgFacts facts(c);
                if (auto refused = CheckStatement(caller, *rule, values, facts)) return *refused;
                std::vector<Param> params;
                for (const auto& v : values) params.push_back(P(v));
                // The shape's "?" marks become $1, $2 and so on in order, so values must hold
                // exactly one entry for each mark, in the same order.
                if (!c.Do(StatementText(rule->shape), params, &error)) return Failed(error);
                return {200, "done"};
            },
            CountingTest(rule->table, std::move(done)));
    }

    void SaveRecordAsync(const std::string& user, std::string tableName, std::string snapshot, Done done,
                         bool session = true) override {
        std::string table, row;
        // RecordOf gets done so that it can answer a bad name or snapshot itself; on false nothing
        // is queued and done must not be called again here.
        if (!RecordOf(tableName, snapshot, table, row, done)) return;
        Write(
            [this, user, table, row = std::move(row), session](Pg& c) -> StoreReply {
                lq::Dataset in;
                std::string error;
                if (!lq::LoadSnapshotBytes(in, row, &error)) return {400, error};
                // SaveRow works on the dataset's current record, so it has to be placed on the
                // first one.
                in.first();
                std::optional<Caller> caller;
                return SaveRow(c, user, table, in, session, caller);
            },
            CountingTest(table, std::move(done)));
    }

    void SaveRecordsAsync(const std::string& user, std::string tableName, std::string snapshot, Done done,
                          bool session = true, ChainPlace chain = {}) override {
        std::string table;
        // Shared because the work is stored in a std::function, which must be copyable; sharing
        // spares a copy of all the rows, and the dataset lives until the queue has finished with
        // it.
        auto rows = std::make_shared<lq::Dataset>();
        if (!RowsOf(tableName, snapshot, table, *rows, done)) return;
        Write(
            [this, user, table, rows, session](Pg& c) -> StoreReply {
                // Filled by the first row and used again by the others, so a batch of many rows
                // looks its caller up once.
                std::optional<Caller> caller;
                // the writer rolls back the rows before a refused one
                return SaveEachRow(*rows, [&] { return SaveRow(c, user, table, *rows, session, caller); });
            },
            CountingTest(table, std::move(done)), std::move(chain));
    }

    StoreReply CheckPassword(const std::string& user, std::string_view password) override {
        std::string stored, error;
        bool found = false;
        if (!Read(&error, [&](Pg& c) {
                // Names are not held unique by the table itself, so limit 1 keeps the answer to a
                // single row.
                auto r = c.Run("select upwd from users where uname=$1 limit 1", {P(user)}, &error);
                if (!r) return false;
                found = PQntuples(r.get()) > 0;
                if (found) stored = Trimmed(Text(r.get(), 0, 0));
                return true;
            }))
            return Failed(error);
        // Decided after Read has returned, so a costly password check doesn't occupy one of the
        // limited connections.
        return PasswordVerdict(found, stored, password);
    }

    StoreReply CreateAccount(const std::string& user, std::string_view password, std::string_view fullName,
                             std::string_view loginIp) override {
        std::string hash;
        // Checks the input and produces the hash on the calling thread, before the request is
        // queued, so that the work of hashing doesn't hold up the other writes.
        if (auto refused = CheckNewAccount(user, password, fullName, loginIp, hash)) return *refused;
        // Blocks until the queued write is answered. An exception to the usual reply codes is the
        // taken name, which gets kStatusNameTaken so that the client can tell it from a failure.
        return Wait([&](Done done) {
            Write(
                [this, user, hash, full = std::string(fullName), ip = std::string(loginIp)](Pg& c) -> StoreReply {
                    // Whether the name is free is asked inside the writer, right before the
                    // insert, so two registrations of one name queued on this server are decided
                    // one after the other.
                    Caller caller;
                    std::string error;
                    if (!LookupCaller(c, user, caller, &error)) return Failed(error);
                    if (caller.registered) return {lq::kStatusNameTaken, "the name is taken"};
                    if (!c.Do("insert into users(primaryguid,uname,upwd,uxm,loginip,limitpower) values($1,$2,$3,$4,$5,$6)",
                              {P(lq::NewGuidText()), P(user), P(hash), P(full), P(ip), P(std::string(kNewAccountDigits))},
                              &error))
                        return Failed(error);
                    return {200, "registered"};
                },
                std::move(done));
        });
    }

    bool FindCaller(const std::string& user, Caller& out, std::string* error) override {
        return Read(error, [&](Pg& c) { return LookupCaller(c, user, out, error); });
    }

    bool ListUsers(std::vector<UserInfo>& out, std::string* error) override {
        // The last column tells whether the account has no password (null or blanks), so the hash
        // itself need not be read. PostgreSQL gives the boolean as "t" or "f".
        return Read(error, [&](Pg& c) {
            auto r = c.Run("select uname,uxm,loginip,limitpower,coalesce(btrim(upwd),'')='' from users order by uname",
                           {}, error);
            if (!r) return false;
            out.clear();
            for (int i = 0; i < PQntuples(r.get()); ++i)
                out.push_back({Text(r.get(), i, 0), Text(r.get(), i, 1), Text(r.get(), i, 2), Text(r.get(), i, 3),
                               Text(r.get(), i, 4) == "t"});
            return true;
        });
    }
    bool Grant(const std::string& name, const std::string& digits, std::string* error) override {
        // Checked before queueing. No remembered digits need clearing after the change: Query
        // reads them again with each exchange and drops a reply made for the old ones.
        if (!ValidDigits(digits, error)) return false;
        return ChangeUser("update users set limitpower=$1 where uname=$2", digits, name, error);
    }
    bool SetPassword(const std::string& name, const std::string& password, std::string* error) override {
        // The password is trimmed before hashing, and one of blanks only skips the hashing. An
        // empty hash thus has two causes, a blank password or a hashing failure, and the message
        // below tells them apart.
        const std::string hash = lq::Trim(password).empty() ? "" : lq::HashPassword(lq::Trim(password));
        if (hash.empty()) {
            if (error) *error = lq::Trim(password).empty() ? "the password is empty" : "no password hash";
            return false;
        }
        return ChangeUser("update users set upwd=$1 where uname=$2", hash, name, error);
    }
    bool Rules(ExamRules& out, std::string* error) override {
        return Read(error, [&](Pg& c) {
            auto r = c.Run("select testtime,zhset from testset limit 1", {}, error);
            if (!r) return false;
            // A table without a row is an error and not a set of default rules, so the caller
            // can't start an exam with a length of 0 minutes by mistake.
            if (PQntuples(r.get()) == 0) {
                if (error) *error = "table testset has no row";
                return false;
            }
            out.minutes = Int(r.get(), 0, 0);
            out.digits = Text(r.get(), 0, 1);
            return true;
        });
    }
    bool SetRules(const ExamRules& rules, std::string* error) override {
        if (!ValidRules(rules, error)) return false;
        return WriteNow(error, [&](Pg& c) -> StoreReply {
            std::string e;
            // Has no where clause: the rules are a single record, and whatever rows the table
            // holds are set alike.
            if (!c.Do("update testset set testtime=$1,zhset=$2", {P(rules.minutes), P(rules.digits)}, &e)) return Failed(e);
            return {200, "set"};
        });
    }
    bool Scores(const ScoresFilter& filter, ScoreTable& out, std::string* error) override {
        return Read(error, [&](Pg& c) {
            out = ScoreTable{};
            std::vector<std::string> terms;
            // Scores may be matched by the specialty's code or its name, so both become search
            // terms: a filter on one code yields that code plus each non-empty name that spectree
            // has for it.
            if (!filter.spec.empty()) {
                terms.push_back(filter.spec);
                auto r = c.Run("select specname from spectree where speccode=$1", {P(filter.spec)}, error);
                if (!r) return false;
                for (int i = 0; i < PQntuples(r.get()); ++i)
                    if (std::string n = Text(r.get(), i, 0); !n.empty()) terms.push_back(std::move(n));
            }
            auto r = c.Run("select * from scores", {}, error);
            if (!r) return false;
            // The headings come from the shared table definition and the values from "select *".
            // The two line up because SchemaStatements creates the columns in that same order.
            for (std::string_view name : lq::FindTable(lq::tbl::scores)->columns) out.columns.emplace_back(name);
            for (int i = 0; i < PQntuples(r.get()); ++i) {
                std::vector<std::string> row;
                for (int k = 0; k < PQnfields(r.get()); ++k) row.push_back(Text(r.get(), i, k));
                out.rows.push_back(std::move(row));
            }
            // The whole table is read and filtered here by the shared function, so the meaning of
            // a filter doesn't depend on how the database compares text.
            FilterScoreRows(filter, terms, out);
            return true;
        });
    }

    bool ServerQuery(std::string_view sql, std::string& snapshot, std::string* error) override {
        return Read(error, [&](Pg& c) {
            std::string pg;
            // error must not be null: it is passed on by reference. All opens every table, and the
            // final true also admits the tables of running exams, which a client's query can't
            // name.
            if (!TranslateQuery(sql, [](const std::string&) { return ReadAccess::All; }, "", pg, *error, true)) return false;
            // Cleared inside the lambda, because a retry after a lost connection would otherwise
            // append a second snapshot to a partial first one.
            snapshot.clear();
            lq::StringSink sink(snapshot);
            const auto final = Clock::now() + std::max(limits_.queryTime, limits_.queryTotalTime);
            // The same as final: the plain sink has no callback to move it on, so a server read is
            // bound by its total time and not by pauses between rows.
            auto deadline = final;
            return Stream(c, pg, sink, deadline, final, error);
        });
    }

    bool CreateAttempt(AttemptRecord& a, const std::string& paper, std::vector<AttemptRecord>& open,
                       std::string* error) override {
        open.clear();
        return WriteNow(error, [&](Pg& c) -> StoreReply {
            std::string e;
            // One exam at a time, whichever server the starts reach: the candidate's starts take
            // their turns on a lock of the candidate's (held to the commit), and each sees the
            // attempts the starts before it committed.
            if (!c.Do("select pg_advisory_xact_lock(hashtextextended($1, 0))", {P("attempt of " + a.uname)}, &e))
                return Failed(e);
            // Read after the lock is held: an attempt committed by a start that came before is
            // then visible here.
            AttemptFilter mine;
            mine.uname = a.uname;
            mine.openOnly = true;
            if (!ReadAttempts(c, mine, open, &e)) return Failed(e);
            // Still a success: the caller must look at open. When it isn't empty, no attempt was
            // made and a.id was not set.
            if (!open.empty()) return {200, "open already"};
            // A room starts the same paper: its bytes go to the database with the first start only.
            if (!paper.empty()) {
                // Asking first avoids sending the paper when it is there. Two servers can both
                // find it missing, and "on conflict do nothing" lets the second insert pass
                // without an error.
                auto kept = c.Run("select 1 from attemptpapers where paperkey=$1", {P(a.paperKey)}, &e);
                if (!kept) return Failed(e);
                if (PQntuples(kept.get()) == 0 &&
                    !c.Do("insert into attemptpapers(paperkey,body) values($1,$2) on conflict do nothing",
                          {P(a.paperKey), Bytes(paper)}, &e))
                    return Failed(e);
            }
            // Mind the parameter order: handedin and leftwin are literal zeros, so $9 is minutes
            // and $10 the paper's key. A new attempt starts with state 'open', on which
            // AttemptOpen and the openOnly filter depend.
            auto r = c.Run("insert into attempts(uname,sxm,sip,kind,paper,szy,started,deadline,handedin,minutes,leftwin,"
                           "state,scj,paperkey) values($1,$2,$3,$4,$5,$6,$7,$8,0,$9,0,'open','',$10) returning id",
                           {P(a.uname), P(a.sxm), P(a.sip), P(a.kind), P(a.paper), P(a.szy), P(a.started), P(a.deadline),
                            P(int64_t(a.minutes)), P(a.paperKey)},
                           &e);
            if (!r) return Failed(e);
            // Set before the batch commits, so the id counts only if CreateAttempt returns true.
            // Writing through the caller's reference works because WriteNow waits for the answer.
            a.id = Int(r.get(), 0, 0);
            a.open = true;
            return {200, "started"};
        });
    }

    bool Attempts(const AttemptFilter& f, std::vector<AttemptRecord>& out, std::string* error) override {
        return Read(error, [&](Pg& c) { return ReadAttempts(c, f, out, error); });
    }

    bool AttemptPaper(int64_t id, std::string& paper, std::vector<AnswerRecord>& answers, bool& found,
                      std::string* error) override {
        return Read(error, [&](Pg& c) {
            // Both results are reset here, since the lambda may run a second time on a new
            // connection.
            found = false;
            answers.clear();
            // The paper's bytes as they are: a paper with its pictures is most of a megabyte, and
            // its text form (hexadecimal) would cost the database and this server twice over.
            auto r = c.Run("select p.body from attempts a join attemptpapers p on p.paperkey=a.paperkey where a.id=$1",
                           {P(id)}, error, true, true);
            if (!r) return false;
            // No row is not an error: the call succeeds and found stays false. The inner join
            // gives the same answer for an unknown attempt and for one whose paper is not stored.
            if (PQntuples(r.get()) == 0) return true;
            found = true;
            paper = Text(r.get(), 0, 0);
            return ReadAnswers(c, id, answers, error);
        });
    }

    bool SaveAnswers(int64_t id, const std::vector<AnswerRecord>& answers, bool& open, std::string* error) override {
        return WriteNow(error, [&](Pg& c) -> StoreReply {
            std::string e;
            // The row lock taken here lasts to the commit, so no other server can close the
            // attempt between this check and the writing of the answers. For a closed attempt
            // nothing is written and the call still succeeds, with open false.
            if (!AttemptOpen(c, id, open, &e)) return Failed(e);
            if (open && !WriteAnswers(c, id, answers, &e)) return Failed(e);
            return {200, "saved"};
        });
    }

    bool CloseAttempt(int64_t id, const GradeAttempt& grade, bool& wasOpen, std::string* error) override {
        return WriteNow(error, [&](Pg& c) -> StoreReply {
            std::string e;
            if (!AttemptOpen(c, id, wasOpen, &e)) return Failed(e);
            // Makes closing repeatable: whoever comes second, from this server or another, finds
            // the attempt closed and writes no second row to scores.
            if (!wasOpen) return {200, "closed already"};
            auto r = c.Run(std::string("select ") + kAttemptColumns + " from attempts where id=$1", {P(id)}, &e);
            if (!r || PQntuples(r.get()) != 1) return Failed(e);
            // Read after the lock, so the record can't be out of date. grade receives it and the
            // answers as they stand at the moment of closing and may change both.
            AttemptRecord a = ReadAttempt(r.get(), 0);
            std::vector<AnswerRecord> answers;
            if (!ReadAnswers(c, id, answers, &e)) return Failed(e);
            lq::ScoreRecord score;
            // Runs inside the writer's work with the attempt's row locked, so a slow callback
            // delays the other writes of this server. When it returns false the request fails and
            // the attempt stays open.
            if (!grade(answers, a, score)) return Failed("the attempt's paper cannot be graded");
            // The answers are written back after grading so that the stored grades are the graded
            // ones. This, the closed state and the score row belong to one request: a failure at
            // any step undoes all of them.
            if (!WriteAnswers(c, id, answers, &e)) return Failed(e);
            if (!c.Do("update attempts set state='closed',handedin=$1,leftwin=$2,scj=$3 where id=$4",
                      {P(a.handedIn), P(int64_t(a.leftWindow)), P(a.scj), P(id)}, &e))
                return Failed(e);
            if (!c.Do("insert into scores(primaryguid,sip,uname,sdw,sxm,szy,testdate,starttime,endtime,scj) "
                      "values($1,$2,$3,$4,$5,$6,$7,$8,$9,$10)",
                      {P(lq::NewGuidText()), P(score.sip), P(score.uname), P(score.sdw), P(score.sxm), P(score.szy),
                       P(score.testdate), P(score.starttime), P(score.endtime), P(score.scj)},
                      &e))
                return Failed(e);
            return {200, "closed"};
        });
    }

    bool ReadRows(const StoreTable& t, const std::function<bool(const CopyRow&)>& each, std::string* error) override {
        return Read(error, [&](Pg& c) {
            std::string cols;
            for (const auto& col : t.columns) cols += (cols.empty() ? "" : ",") + Lower(col.name);
            // A whole table, row by row, as long as it takes.
            if (!c.Plain("begin", error) || !c.Plain("set local statement_timeout=0", error)) return false;
            // No limit on this side either. EachResult still wakes at least once a second, so a
            // stopping server ends the copy.
            auto forever = Clock::time_point::max();
            CopyRow row(t.columns.size());
            bool more = true;
            const bool ok = EachResult(c, "select " + cols + " from " + t.name + " order by " + t.key, forever, forever,
                                       error, [&](PGresult* r, bool isRow) {
                                           // When each has asked to stop, the remaining rows are
                                           // still read and dropped, because the connection can't
                                           // be used again until its result is finished. The
                                           // method then reports success.
                                           if (!isRow || !more) return;
                                           for (size_t k = 0; k < t.columns.size(); ++k) {
                                               if (PQgetisnull(r, 0, int(k))) {
                                                   // row is used again for each record, so a null must
                                                   // clear what the record before left there. For the
                                                   // same reason each has to copy whatever it wants to
                                                   // keep.
                                                   row[k].reset();
                                                   continue;
                                               }
                                               const char* v = PQgetvalue(r, 0, int(k));
                                               const size_t n = size_t(PQgetlength(r, 0, int(k)));
                                               if (t.columns[k].kind == 'b') row[k] = HexDecoded(v, n);
                                               else if (t.columns[k].kind == 'r') {
                                                   // Real numbers are written again with 17 significant
                                                   // digits, enough to give back the same double: 0.1
                                                   // becomes 0.10000000000000001. The text then no
                                                   // longer depends on how the database prints floats.
                                                   char buf[40];
                                                   std::snprintf(buf, sizeof buf, "%.17g", std::strtod(v, nullptr));
                                                   row[k] = buf;
                                               } else row[k] = std::string(v, n);
                                           }
                                           more = each(row);
                                       });
            // The commit also ends the "set local" timeout, so the pooled connection gets its
            // usual limit back. After a failure, Release rolls the transaction back with the same
            // effect.
            return ok && c.Plain("commit", error);
        });
    }

    bool WriteRows(const StoreTable& t, const std::vector<CopyRow>& rows, std::string* error) override {
        return WriteNow(error, [&](Pg& c) -> StoreReply {
            std::string cols;
            for (size_t k = 0; k < t.columns.size(); ++k) cols += (k ? "," : "") + Lower(t.columns[k].name);
            std::string e;
            // A new store's seed row of the exam rules gives way to the rows copied.
            if (t.name == lq::tbl::testset && !c.Do("delete from testset", {}, &e)) return Failed(e);
            std::vector<std::vector<Param>> params;
            params.reserve(rows.size());
            for (const auto& row : rows) {
                auto& out = params.emplace_back();
                for (size_t k = 0; k < t.columns.size(); ++k) {
                    Param p;
                    // An empty optional becomes a null; an empty text stays an empty text, so a
                    // copy keeps the difference.
                    p.null = !row[k];
                    if (row[k]) p.value = *row[k];
                    p.binary = t.columns[k].kind == 'b';
                    out.push_back(std::move(p));
                }
            }
            // No conflict clause: a key that already exists makes the whole call fail, so copied
            // rows can't silently replace stored ones.
            if (!c.InsertRows("insert into " + t.name + "(" + cols + ")", std::move(params), "", &e))
                return Failed(t.name + ": " + e);
            // Rows copied with their own ids don't move the sequence, and the next attempt would
            // collide with one of them. With false, the next id is the value given: a highest id
            // of 41 gives 42, an empty table gives 1.
            if (t.name == "attempts" &&
                !c.Do("select setval(pg_get_serial_sequence('attempts','id'),coalesce((select max(id) from attempts),0)+1,false)",
                      {}, &e))
                return Failed(e);
            return {200, "copied"};
        });
    }

    bool RefreshStatistics(std::string* error) override {
        // The analysis runs in the writer's transaction, which other requests may share. The time
        // limit is lifted for it and then set back to the usual one, so that the requests after it
        // in the batch are still bounded.
        const std::string deadline = "set local statement_timeout=" + std::to_string(limits_.writeTime.count());
        std::string tables;
        for (const auto& t : StoreTables()) tables += (tables.empty() ? "" : ",") + t.name;
        const std::string analyze = "analyze " + tables;
        return WriteNow(error, [&](Pg& c) -> StoreReply {
            std::string e;
            if (!c.Plain("set local statement_timeout=0", &e) || !c.Plain(analyze.c_str(), &e) ||
                !c.Plain(deadline.c_str(), &e))
                return Failed(e);
            return {200, "analyzed"};
        });
    }

    // The store itself plays these three roles. They share its connections and queue, so what they
    // return lives as long as the store and must not be deleted by the caller.
    SharedSessions* StoredSessions() override { return this; }
    SharedNotices* StoredNotices() override { return this; }
    SharedFailures* StoredFailures() override { return this; }

    bool Put(const Notice& n) override {
        std::string error;
        return WriteNow(&error, [&](Pg& c) -> StoreReply {
            std::string e;
            if (!c.Do("insert into notices(time,uname,peer,body) values($1,$2,$3,$4)",
                      {P(n.time), P(n.user), P(n.peer), P(n.text)}, &e))
                return Failed(e);
            return {200, "noted"};
        });
    }
    // In the order of the ids, which the database hands out. out is cleared only after the read
    // succeeded, so a failure leaves the caller's list as it was.
    bool All(std::vector<Notice>& out, std::string* error) override {
        return Read(error, [&](Pg& c) {
            auto r = c.Run("select time,uname,peer,body from notices order by id", {}, error);
            if (!r) return false;
            out.clear();
            for (int i = 0; i < PQntuples(r.get()); ++i)
                out.push_back({Text(r.get(), i, 0), Text(r.get(), i, 1), Text(r.get(), i, 2), Text(r.get(), i, 3)});
            return true;
        });
    }

    bool Put(const std::string& key, const std::string& user, int64_t now, int64_t expired) override {
        std::string error;
        return WriteNow(&error, [&](Pg& c) -> StoreReply {
            std::string e;
            // Each new session first clears out the expired ones, so the table is kept in bounds
            // without a separate cleaning job.
            if (!c.Do("delete from sessions where lastused<$1", {P(expired)}, &e) ||
                !c.Do("insert into sessions(tokenhash,uname,lastused) values($1,$2,$3)", {P(key), P(user), P(now)}, &e))
                return Failed(e);
            return {200, "stored"};
        });
    }
    bool Get(const std::string& key, std::string& user, int64_t& lastUsed, bool& found) override {
        std::string error;
        return Read(&error, [&](Pg& c) {
            auto r = c.Run("select uname,lastused from sessions where tokenhash=$1", {P(key)}, &error);
            if (!r) return false;
            // An unknown key is a successful read with found false; a false return means that the
            // database could not be asked. Then user and lastUsed are left as they were.
            found = PQntuples(r.get()) > 0;
            if (found) user = Text(r.get(), 0, 0), lastUsed = Int(r.get(), 0, 1);
            return true;
        });
    }
    void Touch(const std::string& key, int64_t now) override {
        // Not waited for, hence the captured copies: the caller has moved on by the time this
        // runs. A failure goes unnoticed and costs no more than a last use that stays older.
        Write([key, now](Pg& c) -> StoreReply {
            std::string e;
            // greatest keeps the time from running backwards when several servers touch one
            // session out of order: with 500 stored, a late 450 changes nothing.
            if (!c.Do("update sessions set lastused=greatest(lastused,$2) where tokenhash=$1", {P(key), P(now)}, &e))
                return Failed(e);
            return {200, "touched"};
        },
              [](StoreReply) {});
    }
    // A logout holds on every server once answered: the row is gone before this returns.
    void Drop(const std::string& key) override {
        std::string error;
        WriteNow(&error, [&](Pg& c) -> StoreReply {
            std::string e;
            if (!c.Do("delete from sessions where tokenhash=$1", {P(key)}, &e)) return Failed(e);
            return {200, "dropped"};
        });
    }

    bool Fail(const std::string& key, int64_t now, int64_t forgotten, const std::function<int64_t(int)>& waitAfter,
              int64_t& next, std::string* error) override {
        return WriteNow(error, [&](Pg& c) -> StoreReply {
            std::string e;
            // One statement counts the failure: another server's upsert of the key waits for the
            // row, then counts on top of this one. The row stays locked until the commit.
            auto r = c.Run("insert into loginfailures(key,failures,last,next) values($1,1,$2,0) on conflict(key) do update "
                           "set failures=case when loginfailures.last<$3 then 1 else loginfailures.failures+1 end,"
                           "next=case when loginfailures.last<$3 then 0 else loginfailures.next end,"
                           "last=greatest(loginfailures.last,$2) returning failures,next",
                           {P(key), P(now), P(forgotten)}, &e);
            // The row now has the new count. If the stored last failure is older than forgotten,
            // counting starts afresh at 1 with no wait; otherwise a count of 3 becomes 4 and the
            // wait already set is kept.
            if (!r) return Failed(e);
            next = Int(r.get(), 0, 1);
            const int64_t wait = waitAfter(int(Int(r.get(), 0, 0)));
            // A wait may only be lengthened. With now at 1000 and a wait of 300, a next of 1200
            // becomes 1300, while a next of 1500 stays. A wait of 0 leaves the row as the
            // statement above wrote it.
            if (wait > 0 && now + wait > next) {
                next = now + wait;
                if (!c.Do("update loginfailures set next=$2 where key=$1", {P(key), P(next)}, &e)) return Failed(e);
            }
            return {200, "counted"};
        });
    }
    bool Next(const std::string& key, int64_t& next, std::string* error) override {
        return Read(error, [&](Pg& c) {
            auto r = c.Run("select next from loginfailures where key=$1", {P(key)}, error);
            if (!r) return false;
            // A key without a row has no failures on record, and 0 lies before any present time,
            // so it means that there is nothing to wait for.
            next = PQntuples(r.get()) > 0 ? Int(r.get(), 0, 0) : 0;
            return true;
        });
    }
    bool Clear(const std::string& key, std::string* error) override {
        return WriteNow(error, [&](Pg& c) -> StoreReply {
            std::string e;
            if (!c.Do("delete from loginfailures where key=$1", {P(key)}, &e)) return Failed(e);
            return {200, "cleared"};
        });
    }
    void Forget(const std::string& prefix, int64_t forgotten, int64_t now) override {
        Write([prefix, forgotten, now](Pg& c) -> StoreReply {
                  std::string e;
                  // Compares the beginning of the key as plain text; a like pattern would give "%"
                  // and "_" in the prefix a meaning. A row whose wait still runs is kept however
                  // old its last failure, or forgetting it would cut the wait short.
                  if (!c.Do("delete from loginfailures where left(key,length($1))=$1 and last<$2 and next<=$3",
                            {P(prefix), P(forgotten), P(now)}, &e))
                      return Failed(e);
                  return {200, "forgotten"};
              },
              [](StoreReply) {});
    }

private:
    static AttemptRecord ReadAttempt(PGresult* r, int i) {
        // The columns are taken by number, so the query must select kAttemptColumns and in that
        // order, as ReadAttempts and CloseAttempt do.
        return AttemptFromRow([r, i](int col) { return Text(r, i, col); });
    }

    static bool ReadAnswers(Pg& c, int64_t id, std::vector<AnswerRecord>& out, std::string* error) {
        // Appends to out without clearing it; both callers hand in an empty list.
        auto r = c.Run("select qkey,kind,fz,answer,grade,atime from answers where attempt=$1 order by qkey", {P(id)}, error);
        if (!r) return false;
        for (int i = 0; i < PQntuples(r.get()); ++i)
            out.push_back({Text(r.get(), i, 0), Text(r.get(), i, 1), Text(r.get(), i, 2), Text(r.get(), i, 3),
                           std::strtod(PQgetvalue(r.get(), i, 4), nullptr), Int(r.get(), i, 5)});
        return true;
    }

    static bool WriteAnswers(Pg& c, int64_t id, const std::vector<AnswerRecord>& answers, std::string* error) {
        // One statement may not touch a row twice: the last answer to a question stands.
        std::map<std::string, const AnswerRecord*> last;
        // The map holds pointers into answers, which must not change while it is in use. Later
        // entries overwrite earlier ones: for q1=A, q2=B, q1=C the rows written are q1=C and q2=B.
        // An empty list writes nothing and succeeds.
        for (const auto& a : answers) last[a.qkey] = &a;
        std::vector<std::vector<Param>> rows;
        for (const auto& [qkey, a] : last) {
            char grade[40];
            // 17 digits carry the double over unchanged; std::to_string would cut it to six
            // decimals.
            std::snprintf(grade, sizeof grade, "%.17g", a->grade);
            rows.push_back({P(id), P(qkey), P(a->kind), P(a->fz), P(a->answer), P(std::string(grade)), P(a->at)});
        }
        return c.InsertRows("insert into answers(attempt,qkey,kind,fz,answer,grade,atime)", std::move(rows),
                            " on conflict(attempt,qkey) do update set kind=excluded.kind,fz=excluded.fz,"
                            "answer=excluded.answer,grade=excluded.grade,atime=excluded.atime",
                            error);
    }

    // Whether the attempt is open, its row locked until the commit (another server may close it).
    static bool AttemptOpen(Pg& c, int64_t id, bool& open, std::string* error) {
        // A closed or unknown attempt matches no row, so nothing is locked and open becomes false.
        // Needs the writer's transaction: outside one, the lock would end with this statement.
        auto r = c.Run("select 1 from attempts where id=$1 and state='open' for update", {P(id)}, error);
        if (!r) return false;
        open = PQntuples(r.get()) > 0;
        return true;
    }

    // The attempts the filter admits, newest first.
    static bool ReadAttempts(Pg& c, const AttemptFilter& f, std::vector<AttemptRecord>& out, std::string* error) {
        // "where true" lets each condition below begin with " and" without asking whether it is
        // the first. A name and openOnly give: where true and uname=$1 and state='open' order by
        // id desc.
        std::string sql = std::string("select ") + kAttemptColumns + " from attempts where true";
        std::vector<Param> params;
        // Adds the value and returns its placeholder in one step, so number and position can't
        // drift apart as conditions are added or left out.
        auto bind = [&](Param p) {
            params.push_back(std::move(p));
            return "$" + std::to_string(params.size());
        };
        // 0 and the empty text mean "no condition" in the filter. A filter with nothing set
        // therefore lists every attempt.
        if (f.id) sql += " and id=" + bind(P(f.id));
        if (!f.uname.empty()) sql += " and uname=" + bind(P(f.uname));
        if (!f.paper.empty()) sql += " and paper=" + bind(P(f.paper));
        // A due date only makes sense for attempts still running, so dueBefore implies the open
        // state even without openOnly.
        if (f.openOnly || f.dueBefore) sql += " and state='open'";
        if (f.dueBefore) sql += " and deadline<" + bind(P(f.dueBefore));
        sql += " order by id desc";
        auto r = c.Run(sql, params, error);
        if (!r) return false;
        out.clear();
        for (int i = 0; i < PQntuples(r.get()); ++i) out.push_back(ReadAttempt(r.get(), i));
        return true;
    }

    // The server's own view of a user.
    static bool LookupCaller(Pg& c, const std::string& user, Caller& out, std::string* error) {
        // Reset first, so that a name without an account comes back as not registered and without
        // digits, with a return of true. False is kept for a read that failed; callers must not
        // take it for an unknown name.
        out = Caller{user, false, ""};
        auto r = c.Run("select limitpower from users where uname=$1 limit 1", {P(user)}, error);
        if (!r) return false;
        if (PQntuples(r.get()) > 0) {
            out.registered = true;
            out.digits = Trimmed(Text(r.get(), 0, 0));
        }
        return true;
    }

    std::vector<std::string> StoredColumns(const std::string& table) override {
        std::vector<std::string> cols;
        // table has to be one of the program's tables, since the result of FindTable is used
        // without a test.
        for (std::string_view c : lq::FindTable(table)->columns) cols.emplace_back(c);
        return cols;
    }

    // The current row of in, checked by the rules of a saved record and written by its key:
    // inserted, or its non-null values written over the stored row.
    StoreReply SaveRow(Pg& c, const std::string& user, const std::string& table, lq::Dataset& in, bool session,
                       std::optional<Caller>& shared) {
        std::string error;
        if (!shared) {
            Caller caller;
            if (!LookupCaller(c, user, caller, &error)) return Failed(error);
            // Kept for the following rows of a batch. The session flag is set on the copy below,
            // so the shared entry holds only what the database said.
            shared = caller;
        }
        Caller caller = *shared;
        caller.session = session;
        PgFacts facts(c);
        // The shared rules decide before anything is written. Whatever they return is the final
        // answer for the row; an empty result means go on.
        if (auto answer = CheckRecord(caller, table, in, limits_, facts)) return *answer;
        const auto& columns = lq::FindTable(table)->columns;
        // Fields and columns are paired by position below, so a row of another width would put
        // values under the wrong names.
        if (int(columns.size()) != in.fieldCount())
            return Failed("The row has " + std::to_string(in.fieldCount()) + " columns, table " + table + " has " +
                          std::to_string(columns.size()));
        // recNo counts from 1, valueAt from 0.
        const int row = in.recNo() - 1;
        const int keyCol = in.fieldIndex(lq::col::primaryguid);
        if (keyCol < 0 || in.valueAt(row, keyCol).isNull()) return Failed("The row has no primaryguid");
        const std::string key = in.valueAt(row, keyCol).asString();
        // Chooses between update and insert. The check and the write run in the same transaction
        // on the same connection.
        const bool exists = facts.KeyExists(table, key);
        std::vector<Param> params;
        std::string names, marks;
        for (size_t i = 0; i < columns.size(); ++i) {
            const lq::Value& v = in.valueAt(row, int(i));
            if (v.isNull()) continue;   // a null never clears a stored column
            const lq::FieldDef* f = DeclaredField(table, std::string(columns[i]));
            const bool bytes = f && lq::IsBlobType(f->type) && f->type != lq::FieldType::Memo;
            params.push_back({v.asString(), false, bytes});
            const std::string name = Lower(std::string(columns[i])), mark = "$" + std::to_string(params.size());
            // One loop serves both statements: for an update names reads "uname=$1,uxm=$2", for an
            // insert "uname,uxm" with the marks "$1,$2" beside it. The numbers follow the values
            // bound, not the columns, since nulls are skipped.
            names += (names.empty() ? "" : ",") + (exists ? name + "=" + mark : name);
            marks += (marks.empty() ? "" : ",") + mark;
        }
        if (params.empty()) return {200, "saved"};
        std::string sql;
        if (exists) {
            // The key goes last, after the values: with three of them bound, the statement ends in
            // "where primaryguid=$4".
            params.push_back(P(key));
            sql = "update " + table + " set " + names + " where primaryguid=$" + std::to_string(params.size());
        } else {
            sql = "insert into " + table + "(" + names + ") values(" + marks + ")";
        }
        if (!c.Do(sql, params, &error)) return Failed(error);
        return {200, "saved"};
    }

    bool ChangeUser(const char* sql, const std::string& value, const std::string& name, std::string* error) {
        return WriteNow(error, [&](Pg& c) -> StoreReply {
            std::string e;
            auto r = c.Run(sql, {P(value), P(name)}, &e);
            if (!r) return Failed(e);
            // An update that matches no row is no error to PostgreSQL, so the affected count is
            // what reveals a mistyped name.
            if (std::string_view(PQcmdTuples(r.get())) == "0") return {404, "no user named " + Printable(name)};
            return {200, "changed"};
        });
    }

    // --- replies of queries ---
    bool LoadTableOids(Pg& c, std::string* error) {
        auto r = c.Run("select c.oid, c.relname from pg_class c where c.oid = any(array[" + [&] {
            std::string list;
            // to_regclass finds the tables through the connection's own search path, the same way
            // the queries will, and gives null for a missing one. The ids belong to this database
            // and have to be read again at each start.
            for (const auto& t : lq::Tables()) list += (list.empty() ? "" : ",") + std::string("to_regclass('") + std::string(t.name) + "')::oid";
            return list;
        }() + "])", {}, error, false);
        if (!r) return false;
        for (int i = 0; i < PQntuples(r.get()); ++i) tableOids_[Oid(Int(r.get(), i, 0))] = KnownTable(Text(r.get(), i, 1));
        return true;
    }

    // The reply's columns: a table's column as the SQLite store declares it, an expression by its
    // value in the first row (no row, or null: text), as SQLite types them.
    std::vector<lq::FieldDef> Fields(PGresult* r, bool haveRow) const {
        std::vector<lq::FieldDef> out;
        for (int i = 0; i < PQnfields(r); ++i) {
            std::string name = PQfname(r, i);
            // libpq names the source table of a plain column by its id; an expression has 0, which
            // is not in the map, and is typed from its value below.
            auto t = tableOids_.find(PQftable(r, i));
            const int attnum = PQftablecol(r, i);
            // Column numbers start at 1 and system columns are negative, so this test guards the
            // index: number 3 is columns[2].
            if (t != tableOids_.end() && attnum > 0 && size_t(attnum) <= lq::FindTable(t->second)->columns.size()) {
                const std::string column(lq::FindTable(t->second)->columns[size_t(attnum) - 1]);
                if (const lq::FieldDef* f = DeclaredField(t->second, column)) {
                    lq::FieldDef d = *f;
                    // The SQLite store reads the key column of these tables through a view that
                    // types it as text of 255.
                    if (column == lq::col::daan) d.type = lq::FieldType::String, d.size = 255;
                    // PostgreSQL folds unquoted names to lower case. A name that differs from the
                    // declared one only by case gets the declared spelling back, while an alias
                    // given in the query is kept.
                    d.name = lq::SameTextNoCase(name, column) ? column : name;
                    out.push_back(std::move(d));
                    continue;
                }
            }
            lq::FieldDef f;
            f.name = name;
            if (!haveRow || PQgetisnull(r, 0, i)) {
                f.type = lq::FieldType::String;
                f.size = 255;
            } else {
                switch (PQftype(r, i)) {
                case kBoolOid: case kInt2Oid: case kInt4Oid: case kInt8Oid: f.type = lq::FieldType::Largeint; break;
                case kFloat4Oid: case kFloat8Oid: f.type = lq::FieldType::Float; break;
                case kNumericOid:
                    // A numeric carries no hint whether it is whole, so the first row's text
                    // decides: "12.50" makes the column a float, "12" an integer. The rows after
                    // it are converted to the same type.
                    f.type = std::strchr(PQgetvalue(r, 0, i), '.') ? lq::FieldType::Float : lq::FieldType::Largeint;
                    break;
                case kByteaOid: f.type = lq::FieldType::Blob; break;
                default: f.type = lq::FieldType::String; f.size = 255;
                }
            }
            out.push_back(std::move(f));
        }
        return out;
    }

    static lq::Value ValueOf(PGresult* r, int col, lq::FieldType type) {
        const char* v = PQgetvalue(r, 0, col);
        const size_t n = size_t(PQgetlength(r, 0, col));
        const Oid oid = PQftype(r, col);
        // Comes first, because the hex form has to be decoded whatever type the reply gives the
        // column. The value is read from row 0, as in single-row mode each result holds one row.
        if (oid == kByteaOid) return lq::Value(HexDecoded(v, n));
        // Before the boolean and number tests: a column that the reply calls text must carry text,
        // whatever type the database has for it.
        if (lq::IsTextType(type) || lq::IsBlobType(type)) return lq::Value(std::string(v, n));
        if (oid == kBoolOid) return lq::Value(int64_t(v[0] == 't'));
        if (lq::IsFloatType(type)) return lq::Value(std::strtod(v, nullptr));
        if (lq::FixedSize(type) > 0) return lq::Value(int64_t(std::strtoll(v, nullptr, 10)));
        return lq::Value(std::string(v, n));
    }

    // Runs the query and gives each result to each: its rows one by one (row true), or the empty
    // result that ends them (row false). Stopped (cancelled on the server) when no row has come
    // for the quiet time (deadline, which each may move on) or at the final limit.
    bool EachResult(Pg& c, const std::string& sql, Clock::time_point& deadline, Clock::time_point final,
                    std::string* error, const std::function<void(PGresult*, bool row)>& each) {
        // A single statement, so the statement number is dropped.
        return EachResult(c, sql, deadline, final, error, 1, [&](PGresult* r, bool row, int) { each(r, row); });
    }
    // The same for sql of several statements: each result with the statement it belongs to.
    bool EachResult(Pg& c, const std::string& sql, Clock::time_point& deadline, Clock::time_point final,
                    std::string* error, int statements, const std::function<void(PGresult*, bool row, int statement)>& each) {
        PGconn* conn = c.raw();
        // Sent by the simple protocol, which accepts several statements in one text but no bound
        // values; any value in sql must already be a literal.
        if (!PQsendQuery(conn, sql.c_str())) return *error = c.Message(nullptr), false;
        // Has to follow the sending directly, before any result is fetched. Rows then arrive one
        // at a time, and a large reply is never held whole in libpq's memory.
        PQsetSingleRowMode(conn);
        bool timedOut = false, failed = false, done = false;
        int statement = 0;
        for (;;) {
            while (PQisBusy(conn)) {
                const auto now = Clock::now();
                const auto until = std::min(deadline, final);
                // The cancel is sent once. The loop then keeps reading, because the connection is
                // usable again only after the server has answered with its error and the end of
                // the results.
                if (!timedOut && (now >= until || stopping_)) {
                    timedOut = true;
                    c.Cancel();
                }
                pollfd p{PQsocket(conn), POLLIN, 0};
                // The cast rounds down, so 1 is added: with 250.4 ms left it waits 251 ms and not
                // 250, which would wake it just before the deadline. The cap of 1000 ms bounds how
                // long a change of stopping_ can go unseen while no data comes.
                const int ms = timedOut ? 1000
                                        : int(std::clamp<int64_t>(
                                              std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1, 1, 1000));
                ::poll(&p, 1, ms);
                // Fails when the connection itself is broken. There is nothing left to read off,
                // so this is the one early return inside the loop; the other failures run on to
                // the end of the results.
                if (!PQconsumeInput(conn)) {
                    *error = c.Message(nullptr);
                    return false;
                }
            }
            Result r(PQgetResult(conn));
            if (!r) break;
            const auto st = PQresultStatus(r.get());
            if (st == PGRES_SINGLE_TUPLE || st == PGRES_TUPLES_OK) {
                // After a failure nothing more reaches each, but the results are still fetched
                // until the null that frees the connection.
                if (failed) continue;
                each(r.get(), st == PGRES_SINGLE_TUPLE, statement);
                // Each statement ends with one empty result. The query counts as complete when the
                // expected number has come: with two statements, done is false after the first and
                // true after the second.
                if (st == PGRES_TUPLES_OK) done = ++statement == statements;
            } else if (!failed) {
                failed = true;
                *error = timedOut ? std::string(stopping_ ? "the server is stopping" : kTimedOut) : c.Message(r.get());
            }
        }
        // Covers an end without an error and without all the expected results, which would
        // otherwise pass for a complete, empty reply.
        if (!failed && !done) failed = true, *error = timedOut ? kTimedOut : "the query ended without its rows";
        return !failed;
    }

    // The query's rows written as a snapshot.
    // digits, when given: sql's first statement reads the caller's digits (into *digits, nullopt when
    // the caller has no account), its second is the query written as a snapshot.
    bool Stream(Pg& c, const std::string& sql, lq::ByteSink& sink, Clock::time_point& deadline,
                Clock::time_point final, std::string* error, std::optional<std::string>* digits = nullptr) {
        lq::SnapshotWriter w(sink);
        std::vector<lq::FieldDef> fields;
        bool header = false;
        std::vector<lq::Value> values;
        if (digits) digits->reset();
        return EachResult(c, sql, deadline, final, error, digits ? 2 : 1, [&](PGresult* r, bool row, int statement) {
            if (digits && statement == 0) {
                // No row leaves the value empty, and Query takes that as "no account".
                if (row) *digits = Trimmed(Text(r, 0, 0));
                return;
            }
            // Written with the first result of the query, be it a row or the empty end. A query
            // without rows thus still yields a valid snapshot with its columns.
            if (!header) {
                fields = Fields(r, row);
                lq::SnapshotHeader h;
                h.fields = fields;
                w.header(h);
                header = true;
            }
            if (!row) return;
            // Refilled with empty values for each row, so that a null column can simply be skipped
            // and doesn't show the value of the row before.
            values.assign(fields.size(), lq::Value());
            for (size_t i = 0; i < fields.size(); ++i)
                if (!PQgetisnull(r, 0, int(i))) values[i] = ValueOf(r, int(i), fields[i].type);
            w.record(lq::kUnchanged, 0, values);
            sink.recordDone();
        });
    }

    // Reads what is left of a query given up (the connection is then fit for the next request).
    static void Drain(Pg& c) {
        // The cancel comes first, since the loop below blocks until the query has ended and a long
        // one would otherwise be read to its last row. Its error result is dropped with the rest.
        c.Cancel();
        while (Result r{PQgetResult(c.raw())}) {
        }
    }

    // --- connections ---
    std::unique_ptr<Pg> Connect(std::string* error, bool reader) {
        // Later keys win over earlier ones, and the final 1 lets dbname hold a whole connection
        // address. As dbname comes last, a timeout of its own in the address replaces the 5
        // seconds set here.
        const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
        const char* values[] = {"5", "examserver", uri_.c_str(), nullptr};
        auto c = std::make_unique<Pg>(PQconnectdbParams(keys, values, 1));
        if (!c->raw() || !c->Alive()) {
            if (error) *error = "the data store is unreachable: " + Trimmed(c->raw() ? PQerrorMessage(c->raw()) : "out of memory");
            return nullptr;
        }
        // Applies to the whole session, so it is done once here. PgLiteral depends on standard
        // strings, where a backslash is an ordinary character. Readers get the longer of the two
        // query limits, so the shorter limit for silence is kept by EachResult, and their
        // transactions refuse to write.
        const std::string setup =
            "set standard_conforming_strings=on; set client_encoding='UTF8'; set client_min_messages=warning; "
            "set statement_timeout=" +
            std::to_string((reader ? std::max(limits_.queryTime, limits_.queryTotalTime) : limits_.writeTime).count()) +
            (reader ? "; set default_transaction_read_only=on" : "");
        if (!c->Plain(setup.c_str(), error)) return nullptr;
        // Prepared by name in SQL, not through Run's statements: a query's exchange sends it as text
        // (`execute caller_digits(…)`) in front of the query.
        if (reader && !c->Plain("prepare caller_digits(text) as select limitpower from users where uname=$1 limit 1", error))
            return nullptr;
        return c;
    }

    Pg* WriterConn(bool renew) {
        // Asked for before each command and each piece of work, this costs nothing while the
        // connection stands. The result is null when no new one could be made, which the callers
        // must test.
        if (renew || !writerConn_ || !writerConn_->Alive()) {
            writerConn_.reset();
            std::lock_guard<std::mutex> l(m_);
            writerConn_ = Connect(nullptr, false);
        }
        return writerConn_.get();
    }

    std::unique_ptr<Pg> Acquire(std::string* error) {
        std::unique_lock<std::mutex> l(m_);
        // The pool may grow to twice the configured number plus 2: 4 gives 10, and a setting of 0
        // or less counts as 1 and gives 4.
        const size_t cap = size_t(std::max(1, limits_.readConnections)) * 2 + 2;
        for (;;) {
            // Takes the connection used last, the one most likely to be still alive. Those known
            // to be dead are closed on the way and give up their place in the count.
            while (!free_.empty()) {
                auto c = std::move(free_.back());
                free_.pop_back();
                if (c->Alive()) return c;
                --open_;
            }
            if (open_ < cap) break;
            freed_.wait(l);
        }
        // The place is taken before the lock is released. Connecting can last seconds and must not
        // block the other readers, yet two of them must not both take the last place.
        ++open_;
        l.unlock();
        auto c = Connect(error, true);
        if (!c) {
            std::lock_guard<std::mutex> g(m_);
            // Gives the place back and wakes one waiter, who may now try for himself; without this
            // each failed attempt would shrink the pool for good.
            --open_;
            freed_.notify_one();
        }
        return c;
    }

    void Release(std::unique_ptr<Pg> c) {
        // A request that failed after its begin, as ReadRows can, leaves a transaction open. The
        // rollback ends it, so that the next user of the connection doesn't inherit its error
        // state or its settings.
        if (c->Alive() && PQtransactionStatus(c->raw()) != PQTRANS_IDLE) c->Plain("rollback", nullptr);
        std::lock_guard<std::mutex> l(m_);
        // Kept only if alive and outside a transaction; otherwise it is closed when c goes out of
        // scope, and a waiter may open a new one in its place.
        if (c->Alive() && PQtransactionStatus(c->raw()) == PQTRANS_IDLE) free_.push_back(std::move(c));
        else --open_;
        freed_.notify_one();
    }

    // Runs f on a reading connection; a connection found lost is replaced and f run again, once.
    template <class F>
    StoreReply WithConn(F&& f) {
        // At most two rounds. Since f may run twice, it has to reset whatever it writes to the
        // caller's variables and must not rely on what its first run did.
        for (int attempt = 0;; ++attempt) {
            if (stopping_) return Failed("the server is stopping");
            std::string error;
            auto c = Acquire(&error);
            if (!c) return Failed(error);
            {
                std::lock_guard<std::mutex> l(m_);
                busy_.push_back(c.get());
            }
            StoreReply r;
            try {
                r = f(*c);
            } catch (const std::exception& e) {
                // An exception must not pass beyond this point, or the connection would stay
                // listed in busy_ and its place in the pool would be lost.
                r = Failed(e.what());
            }
            {
                std::lock_guard<std::mutex> l(m_);
                // Before Release, so that InterruptAll can't cancel a connection that is already
                // closed or is working for another request.
                busy_.erase(std::find(busy_.begin(), busy_.end(), c.get()));
            }
            // Noted before the connection is handed over, since c is empty after the move.
            const bool lost = !c->Alive();
            Release(std::move(c));
            if (!lost || attempt > 0) return r;
        }
    }

    // f answers false with *error set.
    template <class F>
    bool Read(std::string* error, F&& f) {
        StoreReply r = WithConn([&](Pg& c) -> StoreReply {
            if (f(c)) return {200, ""};
            return Failed(error && !error->empty() ? *error : "the data store failed");
        });
        // Also brings over the failures that f knows nothing of, such as no connection or a
        // stopping server.
        if (!r.ok() && error) *error = r.body;
        return r.ok();
    }

    void Write(std::function<StoreReply(Pg&)> work, Done done, ChainPlace chain = {}) {
        // Refused on the calling thread, without going through the queue, so done has to cope with
        // being called before Write returns.
        if (stopping_) return done(Failed("the server is stopping"));
        writer_->Push(
            [this, work = std::move(work)]() -> StoreReply {
                // Fetched when the work runs and not when it is queued, because the connection may
                // have been replaced in between.
                Pg* c = WriterConn(false);
                if (!c) return Failed("the data store is unreachable");
                return work(*c);
            },
            std::move(done), std::move(chain));
    }

    template <class F>
    bool WriteNow(std::string* error, F&& f) {
        // f is captured by reference, as are the caller's variables inside it. That holds only
        // because Wait doesn't return before done has been called, which is after the work has
        // run.
        StoreReply r = Wait([&](Done done) { Write([&f](Pg& c) { return f(c); }, std::move(done)); });
        if (!r.ok() && error) *error = r.body;
        return r.ok();
    }

    std::string uri_;
    StoreLimits limits_;
    std::mutex digitsM_;
    std::unordered_map<std::string, std::string> digits_;   // each caller's digits as last read
    std::atomic<bool> stopping_{false};
    // Filled once by Init and only read afterwards. It maps the database's table ids to the
    // program's names for them.
    std::map<Oid, std::string> tableOids_;
    // Guards free_, busy_ and open_; freed_ is signalled when a place or a connection becomes
    // available.
    std::mutex m_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<Pg>> free_;
    std::vector<Pg*> busy_;   // running a request, for interrupting
    // Reader connections in existence or being made, idle and lent together. The limit in Acquire
    // is on this number, so every path that closes one has to lower it.
    size_t open_ = 0;
    std::unique_ptr<Pg> writerConn_;
    // Its queued work uses the members above, so it is ended first: by the destructor's reset, and
    // also by its place as the last member.
    std::unique_ptr<WriterQueue> writer_;
};

}  // namespace

std::unique_ptr<DataStore> OpenPostgresStore(const std::string& uri, std::string* error, StoreLimits limits) {
    auto s = std::make_unique<PgStore>(uri, limits);
    // The store is given out only when the tables stand and the writer exists. On failure it is
    // destroyed here, and error holds the reason.
    if (!s->Init(error)) return nullptr;
    return s;
}

bool IsPostgresSpec(std::string_view spec) {
    // Accepts the two address prefixes that libpq itself knows. Any other text, including libpq's
    // "host=… dbname=…" form, goes to the SQLite store in OpenStore.
    return spec.starts_with("postgresql://") || spec.starts_with("postgres://");
}

std::unique_ptr<DataStore> OpenStore(const std::string& spec, std::string* error, StoreLimits limits) {
    return IsPostgresSpec(spec) ? OpenPostgresStore(spec, error, limits) : OpenSqliteStore(spec, error, limits);
}

}  // namespace lqserver
