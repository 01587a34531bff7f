// The checks every store makes the same way: query gate, statements, saved records, record snapshots.
#include "storerules.h"

#include "accounts/passwordhash.h"
#include "core/utilities.h"
#include "data/protocol.h"
#include "data/schema.h"
#include "querypool.h"

#include <algorithm>
#include <future>

namespace lqserver {

namespace {

bool SameName(std::string_view a, std::string_view b) { return lq::SameTextNoCase(a, b); }

// Columns are matched by place, letter case aside: for a table with columns id,name a snapshot of
// ID,Name passes, while name,id or a third column is refused.
bool ReadRecordHeader(const std::string& table, const std::vector<std::string>& cols, lq::SnapshotReader& reader,
                      lq::SnapshotHeader& h, std::string& error) {
    if (!reader.readHeader(h)) return error = reader.error(), false;
    bool same = h.fields.size() == cols.size();
    for (size_t i = 0; same && i < cols.size(); ++i) same = SameName(h.fields[i].name, cols[i]);
    if (!same) {
        error = "the record's columns are not those of table " + table;
        return false;
    }
    return true;
}

}  // namespace

// The cap is tested before anything is appended, so a throw leaves out_ as it was. A first write
// of 100 bytes reserves 65536; with 65500 held and that capacity, another 100 no longer fit, so
// 131072 are reserved and the budget is asked for the difference first.
void CappedReply::write(const void* src, size_t n) {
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
        // reserve may allocate more than asked; that surplus is held already, so it is counted,
        // not asked for.
        if (out_.capacity() > grown) QueryPool::ReplyCounted(out_.capacity() - grown);
    }
    out_.append(static_cast<const char*>(src), n);
    // Counts bytes, not rows, and starts again from zero: one write of 200 KB calls rowsCame_
    // once, not three times.
    if ((sinceRows_ += n) >= (size_t(64) << 10)) {
        sinceRows_ = 0;
        if (rowsCame_) rowsCame_();
    }
}

// The numbers are positions in kAttemptColumns, so a column put in the middle there shifts the
// ones here. A text that is no number, an empty one included, reads as 0 through strtoll.
AttemptRecord AttemptFromRow(const std::function<std::string(int)>& text) {
    auto number = [&](int i) { return std::strtoll(text(i).c_str(), nullptr, 10); };
    AttemptRecord a;
    a.id = number(0);
    a.uname = text(1);
    a.sxm = text(2);
    a.sip = text(3);
    a.kind = text(4);
    a.paper = text(5);
    a.szy = text(6);
    a.started = number(7);
    a.deadline = number(8);
    a.handedIn = number(9);
    a.minutes = int(number(10));
    a.leftWindow = int(number(11));
    a.open = text(12) == "open";
    a.scj = text(13);
    a.paperKey = text(14);
    return a;
}

std::string Trimmed(std::string s) {
    auto sp = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && sp(s.back())) s.pop_back();
    size_t i = 0;
    while (i < s.size() && sp(s[i])) ++i;
    return s.substr(i);
}

std::optional<StoreReply> CheckQuery(const Caller& caller, bool own) {
    if (!caller.registered && !own) return Refused("user " + caller.name + " is not registered");
    return std::nullopt;
}

std::optional<StoreReply> CheckStatement(const Caller& caller, const StatementRule& rule,
                                         const std::vector<std::string>& values, RowFacts& facts) {
    if (!caller.registered) return Refused("user " + caller.name + " is not registered");
    if (!MayRunStatement(caller, rule)) return Refused("no permission for this statement");
    // values[0] is taken as the specialty's code. The empty test must stay in front: it refuses a
    // statement without values and keeps values[0] from being read out of range.
    if (rule.specialtyGone && (values.empty() || facts.SpecialtyExists(values[0])))
        return Refused("the questions of a specialty are deleted with the specialty only");
    return std::nullopt;
}

// Judges the row that in stands on. Only the users branch changes that row, and it returns before
// the registration and permission tests below, since its caller has no account yet.
std::optional<StoreReply> CheckRecord(const Caller& caller, const std::string& table, lq::Dataset& in,
                                      const StoreLimits& limits, RowFacts& facts) {
    const std::string& user = caller.name;
    if (table == lq::tbl::users) {
        if (!limits.plainRegistration) return Refused("accounts are made by registration");
        // Registration of the plain protocol: a new account for the caller's own, unused name,
        // with the new account's digits and the password stored as a hash.
        if (caller.registered) return Refused("user " + user + " is already registered");
        if (in.asString(lq::col::uname) != user) return Refused("an account is registered for its own name only");
        if (facts.KeyExists(table, in.asString(lq::col::primaryguid))) return Refused("that account key is taken");
        const std::string pwd = Trimmed(in.asString(lq::col::upwd));
        in.edit();
        if (!lq::IsPasswordHash(pwd)) in.setValue(lq::col::upwd, lq::HashPassword(pwd));
        // Whatever digits the row came with are overwritten, so a registration cannot choose its
        // own.
        in.setValue(lq::col::limitpower, std::string(kNewAccountDigits));
        in.post();
        return std::nullopt;
    }
    if (!caller.registered) return Refused("user " + user + " is not registered");
    if (!MaySaveRecord(caller, table)) return Refused("no permission to change " + table);
    if (table == lq::tbl::scores) {
        // A score is the caller's own, entered once: never changed over the wire.
        if (facts.KeyExists(table, in.asString(lq::col::primaryguid))) {
            // The same row again (a retry whose first reply was lost) is done already.
            if (facts.SameStoredRow(table, in)) return StoreReply{200, "saved"};
            return Refused("a score row is never changed");
        }
        if (in.asString(lq::col::uname) != user) return Refused("a score row is saved for one's own name only");
        if (caller.session && ServerGradedScore(in.asString(lq::col::sdw), in.asString(lq::col::szy)))
            return Refused("exams on stored and automatic papers are graded and recorded by the server");
    }
    return std::nullopt;
}

// Copies record by record with state and change number kept, so a change log stays readable as
// one; the column is nulled in its old values and deletions too. A snapshot without the column
// comes back unchanged.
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
    // nextRecord also returns false on a broken record; an empty string is given then rather than
    // a snapshot cut short.
    return reader.error().empty() ? out : std::string();
}

// Takes the first record that is neither old values nor a deletion and reads no further: of an
// old-values record followed by the edited row, the second is taken. out is touched only once that
// row is found.
bool FirstRecordRow(const std::string& table, const std::vector<std::string>& columns, std::string_view snapshot,
                    std::string& out, std::string& error) {
    lq::MemorySource src(snapshot);
    lq::SnapshotReader reader(src);
    lq::SnapshotHeader h;
    if (!ReadRecordHeader(table, columns, reader, h, error)) return false;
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

// Loads straight into out, so on false it may hold part of the rows and must not be used. Fields
// are set before open, rows are loaded after it, and finishLoad comes last, when the whole
// snapshot has proved readable.
bool RecordRows(const std::string& table, const std::vector<std::string>& columns, std::string_view snapshot,
                lq::Dataset& out, std::string& error) {
    lq::MemorySource src(snapshot);
    lq::SnapshotReader reader(src);
    lq::SnapshotHeader h;
    if (!ReadRecordHeader(table, columns, reader, h, error)) return false;
    out.clear();
    out.setFields(std::move(h.fields));
    out.setAutoIncCounter(h.autoInc);
    out.open();
    lq::SnapshotRecord r;
    size_t n = 0;
    while (reader.nextRecord(r)) {
        if (r.state & lq::kOldValues) return error = "a multi-row save carries rows without a change log", false;
        // Deletions count towards the limit too, and the test stands before the load, so the
        // record one past the limit is never taken in.
        if (++n > size_t(lq::kMaxRowsPerExchange))
            return error = "more than " + std::to_string(lq::kMaxRowsPerExchange) + " rows in one exchange", false;
        const uint8_t state = r.state & 0x0F;
        if (state & lq::kDeleted) out.loadDeletion(std::move(r.values), state, r.changeNo);
        else out.loadRow(std::move(r.values), state, r.changeNo);
    }
    // Asked before the count, so a snapshot broken at its first record reports the damage and not
    // a missing row.
    if (!reader.error().empty()) return error = reader.error(), false;
    if (n == 0) return error = "the record holds no row", false;
    out.finishLoad();
    return true;
}

}  // namespace lqserver

namespace lqserver {

StoreReply StoreBase::Execute(const std::string& user, std::string_view sql) {
    return Wait([&](Done done) { ExecuteAsync(user, std::string(sql), std::move(done)); });
}

StoreReply StoreBase::SaveRecord(const std::string& user, std::string_view table, std::string_view snapshot) {
    return Wait([&](Done done) { SaveRecordAsync(user, std::string(table), std::string(snapshot), std::move(done)); });
}

// The count of table test starts at 1, so it is not mistaken for the 0 that other tables give.
uint64_t StoreBase::WriteCount(std::string_view table) {
    return table == lq::tbl::test ? testWrites_.load() : 0;
}

// Blocks the calling thread until done is called, which must happen exactly once: the local
// pointer keeps the promise alive, so a done dropped uncalled leaves get waiting for good, and a
// second call throws std::future_error. The promise is shared because std::function needs a
// copyable callable and a promise can only be moved.
StoreReply StoreBase::Wait(const std::function<void(Done)>& start) {
    auto promise = std::make_shared<std::promise<StoreReply>>();
    auto reply = promise->get_future();
    start([promise](StoreReply r) { promise->set_value(std::move(r)); });
    return reply.get();
}

// The count goes up before done runs, so whoever has the reply already sees the new number; a
// failed write leaves it alone. The wrapper holds this, so the store must outlive the exchange.
DataStore::Done StoreBase::CountingTest(const std::string& table, Done done) {
    // Papers served to exams are kept while the count stands.
    if (KnownTable(table) != lq::tbl::test) return done;
    return [this, done = std::move(done)](StoreReply r) {
        if (r.ok()) ++testWrites_;
        done(std::move(r));
    };
}

StoreReply StoreBase::PasswordVerdict(bool found, const std::string& stored, std::string_view password) {
    // An account carried over without a password has none to match until "examserver user
    // password NAME" sets one: it answers as a name without an account.
    if (!found || stored.empty()) return {lq::kStatusNoSuchUser, "no such user"};
    if (!lq::PasswordMatches(password, stored)) return {lq::kStatusWrongPassword, "wrong password"};
    return {200, "ok"};
}

std::optional<StoreReply> StoreBase::CheckNewAccount(const std::string& user, std::string_view password,
                                                     std::string_view fullName, std::string_view loginIp,
                                                     std::string& hash) {
    // Lengths are bytes, not characters: 30 bytes hold ten characters of three bytes each.
    if (user.empty() || user.size() > 30 || !lq::CarriableInTarget(user))
        return StoreReply{400, "a user name is 1 to 30 bytes without control characters"};
    if (password.empty() || fullName.empty() || fullName.size() > 30 || loginIp.size() > 30)
        return StoreReply{400, "registration needs a password and a full name of at most 30 bytes"};
    hash = lq::HashPassword(password);
    // An empty hash must not be stored: PasswordVerdict would answer for that account as if it did
    // not exist.
    if (hash.empty()) return Failed("no password hash");
    return std::nullopt;
}

// On false, done has already been given its reply, so the caller just returns; calling done again
// would answer twice.
bool StoreBase::RecordOf(const std::string& tableName, std::string& snapshot, std::string& table, std::string& row,
                         Done& done) {
    table = KnownTable(tableName);
    if (table.empty()) return done(Refused("no such table: " + tableName)), false;
    // Only the header and the first row are read: a record is one row of the table's columns.
    std::string error;
    if (!FirstRecordRow(table, StoredColumns(table), snapshot, row, error)) return done({400, error}), false;
    snapshot.clear();
    return true;
}

bool StoreBase::RowsOf(const std::string& tableName, std::string& snapshot, std::string& table, lq::Dataset& rows,
                       Done& done) {
    table = KnownTable(tableName);
    if (table.empty()) return done(Refused("no such table: " + tableName)), false;
    if (table == lq::tbl::users) return done(Refused("accounts are made by registration")), false;
    std::string error;
    // The status is read off the message: the row-limit text of RecordRows begins with "more
    // than", so rewording it there would turn the 413 into a 400.
    if (!RecordRows(table, StoredColumns(table), snapshot, rows, error))
        return done({error.starts_with("more than") ? 413 : 400, error}), false;
    snapshot.clear();
    return true;
}

// Rows are numbered from 1 for setRecNo and in the message, so a refused third row reads "row 3:
// ..." and keeps the refusal's status. save must not add, remove or reorder rows, since the next
// one is found by its position.
StoreReply StoreBase::SaveEachRow(lq::Dataset& rows, const std::function<StoreReply()>& save) {
    for (int i = 0; i < rows.recordCount(); ++i) {
        rows.setRecNo(i + 1);
        StoreReply r = save();
        if (!r.ok()) {
            r.body = "row " + std::to_string(i + 1) + ": " + r.body;
            return r;
        }
    }
    return {200, "saved " + std::to_string(rows.recordCount())};
}

}  // namespace lqserver
