// The local store: the eight tables in an SQLite file, query results as snapshots, row saves.
#include "data/localstore.h"

#include "core/utilities.h"

#include <sqlite3.h>
#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace lq {

namespace {

// Stores the message when the caller gave a place for it and returns false, so a failing function
// can end with return Fail(...).
bool Fail(std::string* error, std::string msg) {
    if (error) *error = std::move(msg);
    return false;
}

bool DbFail(sqlite3* db, std::string* error) { return Fail(error, sqlite3_errmsg(db)); }

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

void StmtDeleter::operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }

// Compiles sql into out and refuses a second statement after it. When the text that follows is the
// reason for failing, out still holds the first statement, so callers must go by the result and
// not by out.
bool PrepareOne(sqlite3* db, std::string_view sql, Stmt& out, std::string* error) {
    if (sql.size() > size_t(1) << 30) return Fail(error, "The SQL text is too long");
    sqlite3_stmt* s = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), int(sql.size()), &s, &tail) != SQLITE_OK) {
        sqlite3_finalize(s);
        return DbFail(db, error);
    }
    out.reset(s);
    // Blank text or a lone comment compiles without error to no statement.
    if (!s) return Fail(error, "No SQL statement");
    const char* end = sql.data() + sql.size();
    // Compiling the rest tells trailing blanks and comments from more SQL: "select 1; " passes,
    // while "select 1; select 2" and "select 1; abc" are refused, the last by its syntax error.
    if (tail && tail < end) {
        sqlite3_stmt* next = nullptr;
        int rc = sqlite3_prepare_v2(db, tail, int(end - tail), &next, nullptr);
        bool more = next != nullptr || rc != SQLITE_OK;
        sqlite3_finalize(next);
        if (more) return Fail(error, "Only one SQL statement is allowed");
    }
    return true;
}

namespace {

// Runs one statement to its end.
bool ExecOne(sqlite3* db, std::string_view sql, std::string* error) {
    Stmt st;
    if (!PrepareOne(db, sql, st, error)) return false;
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return DbFail(db, error);
    return true;
}

// A table name used in generated SQL: a plain identifier only.
bool IsPlainName(std::string_view name) {
    // A parameter cannot stand for a table name, so the name is pasted into the SQL between double
    // quotes, where a quote inside it would end the identifier early.
    if (name.empty() || name.size() > 128) return false;
    if (std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

// Number in the parentheses after a type name; def when absent.
void TypeParams(std::string_view decl, int& first, int& second) {
    // Reads up to two numbers: "DECIMAL(10, 2)" sets first to 10 and second to 2, "VARCHAR(50)"
    // sets only first. Without a parenthesis both keep the caller's defaults.
    size_t open = decl.find('(');
    if (open == std::string_view::npos) return;
    const char* p = decl.data() + open + 1;
    const char* end = decl.data() + decl.size();
    auto number = [&](int& v) {
        while (p < end && *p == ' ') ++p;
        if (p < end && std::isdigit(static_cast<unsigned char>(*p))) {
            long n = 0;
            while (p < end && std::isdigit(static_cast<unsigned char>(*p))) {
                if (n < 1'000'000) n = n * 10 + (*p - '0');
                ++p;
            }
            v = int(n);
        }
        while (p < end && *p == ' ') ++p;
    };
    number(first);
    if (p < end && *p == ',') {
        ++p;
        number(second);
    }
}

bool HasSize(FieldType t) {
    switch (t) {
    case FieldType::String: case FieldType::FixedChar: case FieldType::WideString:
    case FieldType::FixedWideChar: case FieldType::Bytes: case FieldType::VarBytes:
        return true;
    default:
        return false;
    }
}

// Declared type of a result column's source column, when it is a plain table column.
bool IsIntegerPrimaryKey(sqlite3* db, sqlite3_stmt* st, int col) {
    const char* dbName = sqlite3_column_database_name(st, col);
    const char* table = sqlite3_column_table_name(st, col);
    const char* origin = sqlite3_column_origin_name(st, col);
    if (!table || !origin) return false;
    const char* type = nullptr;
    int notNull = 0, primaryKey = 0, autoInc = 0;
    if (sqlite3_table_column_metadata(db, dbName, table, origin, &type, nullptr, &notNull,
                                      &primaryKey, &autoInc) != SQLITE_OK)
        return false;
    // SQLite makes a single-column primary key its row id only when the declared type is INTEGER,
    // in any letter case; INT does not count.
    return primaryKey && type && Upper(type) == "INTEGER";
}

// The columns of a prepared statement, typed from their declared types; columns without one are
// typed by the value in the current row (the first row, when there is one).
std::vector<FieldDef> ResultFields(sqlite3* db, sqlite3_stmt* st, bool haveRow) {
    int n = sqlite3_column_count(st);
    std::vector<FieldDef> fields;
    fields.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(st, i);
        const char* decl = sqlite3_column_decltype(st, i);
        if (decl && *decl) {
            bool pk = Upper(decl) == "INTEGER" && IsIntegerPrimaryKey(db, st, i);
            fields.push_back(FieldFromDeclType(name ? name : "", decl, pk));
            continue;
        }
        FieldDef f;
        f.name = name ? name : "";
        // The first row decides for the whole result: count(*) becomes Largeint. A null there, or
        // no row at all, gives a String of size 255.
        switch (haveRow ? sqlite3_column_type(st, i) : SQLITE_NULL) {
        case SQLITE_INTEGER: f.type = FieldType::Largeint; break;
        case SQLITE_FLOAT: f.type = FieldType::Float; break;
        case SQLITE_BLOB: f.type = FieldType::Blob; break;
        default: f.type = FieldType::String; f.size = 255; break;
        }
        fields.push_back(std::move(f));
    }
    return fields;
}

std::string_view ColumnBytes(sqlite3_stmt* st, int col) {
    // The blob call comes before the byte count because it may convert the value, and the count
    // must be that of the converted bytes. The view lasts only until the next step or conversion;
    // an empty blob gives a null pointer and so an empty view.
    const void* p = sqlite3_column_blob(st, col);
    int n = sqlite3_column_bytes(st, col);
    return p ? std::string_view(static_cast<const char*>(p), size_t(n)) : std::string_view();
}

// How a column's values are written, decided once per column.
enum class Put { Bytes, Int32, Int64, Int16, Double, Other };

Put PutFor(FieldType t) {
    if (IsTextType(t) || IsBlobType(t)) return Put::Bytes;
    if (IsFloatType(t)) return Put::Double;
    switch (t) {
    case FieldType::Integer: case FieldType::AutoInc: return Put::Int32;
    case FieldType::Largeint: return Put::Int64;
    case FieldType::Smallint: case FieldType::Word: case FieldType::Boolean: return Put::Int16;
    default: return Put::Other;
    }
}

}  // namespace

namespace {
constexpr size_t kMapFrom = size_t(1) << 20;    // results above this go to a mapping
constexpr size_t kHugePage = size_t(2) << 20;
}  // namespace

SnapshotBuffer::~SnapshotBuffer() {
    // mapped_ tells which allocator data_ came from. A buffer never written to has a null data_,
    // which free accepts.
    if (mapped_) ::munmap(data_, cap_);
    else std::free(data_);
}

void SnapshotBuffer::write(const void* src, size_t n) {
    if (n == 0) return;
    if (cap_ - size_ < n) grow(size_ + n);
    std::memcpy(data_ + size_, src, n);
    size_ += n;
}

void SnapshotBuffer::grow(size_t need) {
    // Doubling keeps the number of copies small: 4096, 8192 and so on, or the needed size when
    // that is larger. A mapped buffer holds at least 2 MiB, so its doubled size never falls back
    // into the realloc branch.
    size_t cap = std::max(need, cap_ ? cap_ * 2 : size_t(4096));
    if (cap < kMapFrom) {
        void* p = std::realloc(data_, cap);
        if (!p) throw std::bad_alloc();
        data_ = static_cast<char*>(p);
        cap_ = cap;
        return;
    }
    // Rounds up to whole huge pages: 1 MiB becomes 2 MiB and 3 MiB becomes 4 MiB.
    cap = (cap + kHugePage - 1) / kHugePage * kHugePage;
    void* p;
    if (mapped_) {
        // Lets the kernel move the pages instead of copying bytes; on failure the old mapping
        // stays valid for the destructor.
        p = ::mremap(data_, cap_, cap, MREMAP_MAYMOVE);
        if (p == MAP_FAILED) throw std::bad_alloc();
    } else {
        p = ::mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        if (size_) std::memcpy(p, data_, size_);
        std::free(data_);
        mapped_ = true;
    }
#ifdef MADV_HUGEPAGE
    ::madvise(p, cap, MADV_HUGEPAGE);
#endif
    data_ = static_cast<char*>(p);
    cap_ = cap;
}


// Matches the upper-cased declaration by its leading letters, so "varchar(50)" and "VARCHAR2" are
// both String. The order of the tests matters: TIMESTAMP and DATETIME must come before TIME and
// DATE, or they would be taken for those, and the INTEGER key before INT.
FieldDef FieldFromDeclType(std::string name, const char* declType, bool isIntegerPrimaryKey) {
    FieldDef f;
    f.name = std::move(name);
    std::string decl = Upper(declType ? declType : "");
    size_t b = decl.find_first_not_of(' ');
    decl.erase(0, b == std::string::npos ? decl.size() : b);
    auto starts = [&decl](const char* prefix) { return decl.rfind(prefix, 0) == 0; };

    if (isIntegerPrimaryKey && decl == "INTEGER") f.type = FieldType::AutoInc;
    else if (starts("INT")) f.type = FieldType::Integer;
    else if (starts("LARGEINT") || starts("BIGINT")) f.type = FieldType::Largeint;
    else if (starts("SMALLINT") || starts("TINYINT")) f.type = FieldType::Smallint;
    else if (starts("WORD")) f.type = FieldType::Word;
    else if (starts("BOOLEAN")) f.type = FieldType::Boolean;
    else if (starts("REAL") || starts("FLOAT") || starts("DOUBLE")) f.type = FieldType::Float;
    else if (starts("TIMESTAMP") || starts("DATETIME")) f.type = FieldType::DateTime;
    else if (starts("DATE")) f.type = FieldType::Date;
    else if (starts("TIME")) f.type = FieldType::Time;
    else if (starts("CURRENCY") || starts("MONEY")) f.type = FieldType::Currency;
    else if (starts("VARCHAR")) f.type = FieldType::String;
    else if (starts("CHAR")) f.type = FieldType::FixedChar;
    else if (starts("NUMERIC") || starts("DECIMAL")) {
        // Without digits given, 18 and 0 make a Largeint. NUMERIC(10,2) has 8 digits before the
        // point and 2 after and becomes BCD; NUMERIC(18,2) has 16 before it and becomes FMTBcd.
        int p = 18, s = 0;
        TypeParams(decl, p, s);
        if (p <= 18 && s == 0) f.type = FieldType::Largeint;
        else if (p - s > 14 || s > 4) f.type = FieldType::FMTBcd;
        else f.type = FieldType::BCD;
    }
    else if (starts("TEXT") || starts("CLOB")) f.type = FieldType::Memo;
    else if (starts("BLOB")) f.type = FieldType::Blob;
    else if (starts("NCHAR")) f.type = FieldType::FixedWideChar;
    else if (starts("NVARCHAR")) f.type = FieldType::WideString;
    else if (starts("NCLOB")) f.type = FieldType::WideMemo;
    else if (starts("VARBINARY")) f.type = FieldType::VarBytes;
    else if (starts("BINARY")) f.type = FieldType::Bytes;
    else f.type = FieldType::String;   // a type name of no known family is read as text

    if (HasSize(f.type)) {
        // VARCHAR without a length gets 255; larger lengths are held at 32767, which fits the
        // 16-bit size.
        int size = 255, unused = 0;
        TypeParams(decl, size, unused);
        f.size = uint16_t(std::clamp(size, 0, 32767));
    }
    return f;
}

namespace {

bool WriteQueryResultImpl(sqlite3* db, std::string_view sql, ByteSink& sink, std::string* error) {
    if (!db) return Fail(error, "The database is not open");
    Stmt st;
    if (!PrepareOne(db, sql, st, error)) return false;
    sqlite3_stmt* s = st.get();
    // The first step runs before the header is written, because columns without a declared type
    // take theirs from that row. An error at this point leaves the sink untouched.
    int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return DbFail(db, error);

    SnapshotHeader header;
    header.fields = ResultFields(db, s, rc == SQLITE_ROW);
    const int n = int(header.fields.size());
    std::vector<Put> puts(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) puts[size_t(i)] = PutFor(header.fields[size_t(i)].type);

    SnapshotWriter w(sink);
    w.header(header);
    std::vector<bool> nulls(static_cast<size_t>(n));
    for (; rc == SQLITE_ROW; rc = sqlite3_step(s)) {
        // All null flags are collected first, since beginRecord takes them ahead of the values.
        // The type is also read before any column call converts the value, after which SQLite no
        // longer defines it.
        for (int i = 0; i < n; ++i) nulls[size_t(i)] = sqlite3_column_type(s, i) == SQLITE_NULL;
        w.beginRecord(0, 0, nulls);
        for (int i = 0; i < n; ++i) {
            if (nulls[size_t(i)]) continue;
            switch (puts[size_t(i)]) {
            case Put::Bytes: w.blobValue(ColumnBytes(s, i)); break;
            case Put::Int32: w.int32Value(int32_t(sqlite3_column_int64(s, i))); break;
            case Put::Int64: w.int64Value(sqlite3_column_int64(s, i)); break;
            case Put::Int16: w.int16Value(int16_t(sqlite3_column_int(s, i))); break;
            case Put::Double: w.doubleValue(sqlite3_column_double(s, i)); break;
            case Put::Other: {
                Value v;
                switch (sqlite3_column_type(s, i)) {
                case SQLITE_INTEGER: v = Value(int64_t(sqlite3_column_int64(s, i))); break;
                case SQLITE_FLOAT: v = Value(sqlite3_column_double(s, i)); break;
                default: v = Value(ColumnBytes(s, i)); break;
                }
                w.value(header.fields[size_t(i)].type, v);
                break;
            }
            }
        }
        sink.recordDone();
    }
    // An error in the middle of the result returns false with earlier rows already in the sink, so
    // the caller has to discard them.
    if (rc != SQLITE_DONE) return DbFail(db, error);
    return true;
}

bool SaveSnapshotRowImpl(sqlite3* db, std::string_view table, std::string_view snapshot, std::string* error) {
    if (!db) return Fail(error, "The database is not open");
    if (!IsPlainName(table)) return Fail(error, "Not a table name: " + std::string(table));

    Dataset row;
    std::string loadError;
    if (!LoadSnapshotBytes(row, snapshot, &loadError)) return Fail(error, loadError);
    if (row.isEmpty()) return Fail(error, "The snapshot holds no row");
    RowSaver saver(db, table);
    // Only the first row is saved; further rows in the snapshot are ignored.
    return saver.Save(row, 0, error);
}

}  // namespace

// Nothing is checked here; the first Save runs Prepare, which reports a bad table name or a closed
// database.
RowSaver::RowSaver(sqlite3* db, std::string_view table) : db_(db), table_(table) {}

RowSaver::~RowSaver() = default;

bool RowSaver::Prepare(std::string* error) {
    if (sel_) return true;
    if (!db_) return Fail(error, "The database is not open");
    if (!IsPlainName(table_)) return Fail(error, "Not a table name: " + table_);
    // One statement serves twice: its columns describe the table, and Save steps it to see whether
    // a key is already stored.
    if (!PrepareOne(db_, "select * from \"" + table_ + "\" where primaryguid=?", sel_, error)) return false;
    const int n = sqlite3_column_count(sel_.get());
    // Target columns: the table's, by position.
    names_.resize(size_t(n));
    types_.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(sel_.get(), i);
        names_[size_t(i)] = name ? name : "";
        types_[size_t(i)] = FieldFromDeclType("", sqlite3_column_decltype(sel_.get(), i), false).type;
    }
    return true;
}

bool RowSaver::Save(const Dataset& ds, int row, std::string* error) {
    if (!Prepare(error)) return false;
    const int n = int(names_.size());
    // Values go to the table by position and not by name, so both sides must have the same columns
    // in the same order; only their number is checked.
    if (n != ds.fieldCount())
        return Fail(error, "The row has " + std::to_string(ds.fieldCount()) + " columns, table " + table_ +
                               " has " + std::to_string(n));
    const int keyCol = ds.fieldIndex(col::primaryguid);
    // The stored row is found by this key. As it is not null, cols below holds at least one column
    // and the built SQL is never left without one.
    if (keyCol < 0 || ds.valueAt(row, keyCol).isNull()) return Fail(error, "The row has no primaryguid");
    const std::string key = ds.valueAt(row, keyCol).asString();

    sqlite3_reset(sel_.get());
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so key must live until the
    // bindings are cleared.
    sqlite3_bind_text(sel_.get(), 1, key.data(), int(key.size()), SQLITE_STATIC);
    int rc = sqlite3_step(sel_.get());
    // Ends the read before the write and drops the pointer into key, which dies when this call
    // returns.
    sqlite3_reset(sel_.get());
    sqlite3_clear_bindings(sel_.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return DbFail(db_, error);
    const bool exists = rc == SQLITE_ROW;

    // Only the non-null values are written: a null never clears a stored column.
    std::vector<int> cols;
    for (int i = 0; i < n; ++i)
        if (!ds.valueAt(row, i).isNull()) cols.push_back(i);

    std::string sql;
    if (exists) {
        sql = "update \"" + table_ + "\" set ";
        for (size_t k = 0; k < cols.size(); ++k)
            sql += (k ? ",\"" : "\"") + names_[size_t(cols[k])] + "\"=?";
        sql += " where primaryguid=?";
    } else {
        std::string values;
        sql = "insert into \"" + table_ + "\"(";
        for (size_t k = 0; k < cols.size(); ++k) {
            sql += (k ? ",\"" : "\"") + names_[size_t(cols[k])] + "\"";
            values += k ? ",?" : "?";
        }
        sql += ") values(" + values + ")";
    }
    // The rows of one batch mostly fill the same columns: their statement is prepared once.
    auto found = puts_.find(sql);
    // The SQL text is the lookup key; a row with other null columns builds another text and gets
    // its own statement.
    if (found == puts_.end()) {
        Stmt put;
        if (!PrepareOne(db_, sql, put, error)) return false;
        found = puts_.emplace(sql, std::move(put)).first;
    }
    sqlite3_stmt* put = found->second.get();
    std::vector<std::string> texts;   // converted values, alive until the step
    // The reserve is required: a reallocation would move the strings, and pointers already bound
    // to short ones would dangle.
    texts.reserve(cols.size());
    for (size_t k = 0; k < cols.size(); ++k) {
        const Value& v = ds.valueAt(row, cols[k]);
        const FieldType t = types_[size_t(cols[k])];
        const int p = int(k) + 1;
        const bool asBlob = IsBlobType(t) && t != FieldType::Memo && t != FieldType::WideMemo;
        // A number going to a text column is turned into text first: 5 is stored as "5". Text
        // going to a number column is bound as it is, and SQLite's column affinity converts it
        // where it can.
        if (IsTextType(t) || IsBlobType(t) || v.isText()) {
            const std::string* bytes;
            if (v.isText()) bytes = &v.text();
            else bytes = &texts.emplace_back(v.asString());
            if (asBlob) sqlite3_bind_blob(put, p, bytes->data(), int(bytes->size()), SQLITE_STATIC);
            else sqlite3_bind_text(put, p, bytes->data(), int(bytes->size()), SQLITE_STATIC);
        } else if (v.isInt()) {
            sqlite3_bind_int64(put, p, v.asInt());
        } else {
            sqlite3_bind_double(put, p, v.asFloat());
        }
    }
    if (exists) sqlite3_bind_text(put, int(cols.size()) + 1, key.data(), int(key.size()), SQLITE_STATIC);
    rc = sqlite3_step(put);
    const bool ok = rc == SQLITE_DONE || DbFail(db_, error);
    sqlite3_reset(put);
    // The statement stays in puts_ for later rows, while the bound key and texts die here.
    sqlite3_clear_bindings(put);
    return ok;
}

bool SaveDatasetRows(sqlite3* db, std::string_view table, const Dataset& ds, int from, std::string* error) {
    if (!db) return Fail(error, "The database is not open");
    // Takes the write lock at once, so a busy database shows up here and not halfway through the
    // rows.
    if (!ExecOne(db, "begin immediate", error)) return false;
    bool ok = true;
    try {
        RowSaver saver(db, table);
        for (int r = std::max(from, 0); ok && r < ds.recordCount(); ++r) ok = saver.Save(ds, r, error);
    } catch (const std::exception& e) {
        ok = Fail(error, e.what());
    }
    // Either all rows are stored or none: a failed row and a failed commit both go on to the
    // rollback.
    if (ok && ExecOne(db, "commit", error)) return true;
    // Its own result is ignored so that error keeps the first cause.
    sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
    return false;
}

bool WriteQueryResult(sqlite3* db, std::string_view sql, ByteSink& sink, std::string* error) {
    // Turns exceptions, such as std::bad_alloc from a growing buffer, into the same false and
    // message as other failures.
    try {
        return WriteQueryResultImpl(db, sql, sink, error);
    } catch (const std::exception& e) {
        return Fail(error, e.what());
    }
}

bool SaveSnapshotRow(sqlite3* db, std::string_view table, std::string_view snapshot, std::string* error) {
    try {
        return SaveSnapshotRowImpl(db, table, snapshot, error);
    } catch (const std::exception& e) {
        return Fail(error, e.what());
    }
}

bool ReadTableNames(sqlite3* db, std::vector<std::string>& names, std::string* error) {
    names.clear();
    if (!db) return Fail(error, "The database is not open");
    Stmt st;
    // The underscore is a wildcard in like, so it is escaped to leave out only names that really
    // start with sqlite_.
    if (!PrepareOne(db, "select name from sqlite_master where type='table' and name not like 'sqlite\\_%' escape '\\'",
                    st, error))
        return false;
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW)
        names.emplace_back(ColumnBytes(st.get(), 0));
    if (rc != SQLITE_DONE) return DbFail(db, error);
    return true;
}

bool PrepareSchema(sqlite3* db, std::string* error) {
    std::vector<std::string> present;
    if (!ReadTableNames(db, present, error)) return false;
    const auto& tables = SchemaTables();
    const auto& statements = SchemaStatements();
    // The two lists run in parallel: statement i creates table i.
    for (size_t i = 0; i < tables.size(); ++i) {
        bool have = std::any_of(present.begin(), present.end(),
                                [&](const std::string& t) { return SameTextNoCase(t, tables[i]); });
        if (have) continue;
        if (!ExecOne(db, statements[i], error)) return false;
        // The seed row is written only when the table has just been created, so a later start does
        // not add it again.
        if (tables[i] == tbl::testset) {
            std::string key = NewGuidText();
            key[12] = 'C';
            if (!ExecOne(db, SeedTestsetStatement(key), error)) return false;
        }
    }
    // The exams' answers, for the score reports.
    char* msg = nullptr;
    // sqlite3_exec runs several statements in one text, which ExecOne refuses. This runs at each
    // start, so the SQL has to accept tables that are there already.
    if (sqlite3_exec(db, kExamTablesSql, nullptr, nullptr, &msg) != SQLITE_OK) {
        const std::string why = msg ? msg : "cannot create the exam tables";
        sqlite3_free(msg);
        return Fail(error, why);
    }
    return true;
}

// A step that fails ends the setup with the reason in lastError_. After a failed open db_ is not
// set and later calls report a closed database; after a later failure the connection stays open.
TDM::TDM(const std::string& dir) {
    const std::string path = (dir.empty() ? std::string(".") : dir) + "/data/mydb.db";
    sqlite3* db = nullptr;
    // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use it at
    // the same time.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        lastError_ = db ? sqlite3_errmsg(db) : "Out of memory";
        sqlite3_close(db);
        return;
    }
    db_ = db;
    // Waits up to 5 seconds for another connection's lock before giving up.
    sqlite3_busy_timeout(db_, 5000);
    // Has to come before the switch to WAL, after which SQLite no longer changes a file's page
    // size.
    if (!ExecOne(db_, kNewStorePageSize, &lastError_)) return;
    // Write-ahead log: every statement commits on its own, readers never block the writer.
    if (!ExecOne(db_, "PRAGMA journal_mode=WAL", &lastError_)) return;
    // A commit reaches the log at once; the log is synced at checkpoints. An application crash
    // loses nothing; a power cut may lose the last commits but never damages the file.
    if (!ExecOne(db_, "PRAGMA synchronous=NORMAL", &lastError_)) return;
    if (!PrepareSchema(db_, &lastError_)) return;
    ReadTableNames(db_, tables_, &lastError_);
}

TDM::~TDM() {
    if (db_) sqlite3_close_v2(db_);
}

bool TDM::LocalExecute(std::string_view sql) {
    if (!db_) return Fail(&lastError_, "The database is not open");
    try {
        return ExecOne(db_, sql, &lastError_);
    } catch (const std::exception& e) {
        return Fail(&lastError_, e.what());
    }
}

bool TDM::LocalQuery(std::string_view sql, std::string& out) {
    out.clear();
    try {
        // The result is built in a buffer of its own and copied only on success, so a query that
        // fails midway leaves out empty.
        SnapshotBuffer buffer;
        if (!WriteQueryResult(db_, sql, buffer, &lastError_)) return false;
        out.assign(buffer.view());
        return true;
    } catch (const std::exception& e) {
        out.clear();
        return Fail(&lastError_, e.what());
    }
}

bool TDM::LocalQuery(std::string_view sql, ByteSink& out) {
    // Unlike the string form, rows go to out as they are read, so after false it may hold part of
    // a result.
    return WriteQueryResult(db_, sql, out, &lastError_);
}

bool TDM::LocalSaveRow(std::string_view table, std::string_view snapshot) {
    return SaveSnapshotRow(db_, table, snapshot, &lastError_);
}

bool TDM::LocalExecuteBound(const std::vector<BoundStatement>& statements) {
    if (!db_) return Fail(&lastError_, "The database is not open");
    // One transaction spans all statements: the first failure undoes those before it.
    if (!ExecOne(db_, "begin immediate", &lastError_)) return false;
    auto run = [&](const BoundStatement& b) {
        Stmt st;
        if (!PrepareOne(db_, b.sql, st, &lastError_)) return false;
        for (size_t i = 0; i < b.values.size(); ++i) {
            const Value& v = b.values[i];
            // Parameters count from 1, as blobParam does; only the text value at that number is
            // bound as a blob, the others as text.
            const int p = int(i) + 1;
            if (v.isNull()) sqlite3_bind_null(st.get(), p);
            else if (v.isInt()) sqlite3_bind_int64(st.get(), p, v.asInt());
            else if (v.isFloat()) sqlite3_bind_double(st.get(), p, v.asFloat());
            else if (p == b.blobParam) sqlite3_bind_blob64(st.get(), p, v.text().data(), v.text().size(), SQLITE_STATIC);
            else sqlite3_bind_text64(st.get(), p, v.text().data(), v.text().size(), SQLITE_STATIC, SQLITE_UTF8);
        }
        // A statement that returns a row counts as failed, so only statements without results fit
        // here.
        if (sqlite3_step(st.get()) != SQLITE_DONE) return DbFail(db_, &lastError_);
        return true;
    };
    try {
        for (const auto& b : statements)
            if (!run(b)) {
                // Passing no place for an error keeps the cause in lastError_.
                ExecOne(db_, "rollback", nullptr);
                return false;
            }
    } catch (const std::exception& e) {
        ExecOne(db_, "rollback", nullptr);
        return Fail(&lastError_, e.what());
    }
    if (ExecOne(db_, "commit", &lastError_)) return true;
    // A commit that fails, for example on a lock, can leave the transaction open, so it is ended
    // here.
    ExecOne(db_, "rollback", nullptr);
    return false;
}

bool TDM::LocalSaveRows(std::string_view table, const Dataset& rows, int from) {
    return SaveDatasetRows(db_, table, rows, from, &lastError_);
}

}  // namespace lq
