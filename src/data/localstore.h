// The local store of the standalone edition: data/mydb.db under the working directory.
#pragma once

#include "data/dataset.h"
#include "data/schema.h"
#include "data/snapshot.h"

#include <string>
#include <string_view>
#include <vector>

#include <map>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace lq {

// A prepared statement, finalized when it goes (the local store and the data server share it).
struct StmtDeleter {
    void operator()(sqlite3_stmt* s) const;
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// Prepares exactly one statement; text after it (other than blanks and comments) is refused,
// so one call never runs a second statement smuggled in after the first.
bool PrepareOne(sqlite3* db, std::string_view sql, Stmt& out, std::string* error);

// A growing byte buffer for query results. Large results live in an anonymous mapping that
// grows in place (or moves without copying) and asks for huge pages, so a result of tens of
// megabytes is written once, with few page faults and no copies as it grows.
class SnapshotBuffer : public ByteSink {
public:
    SnapshotBuffer() = default;
    ~SnapshotBuffer() override;
    SnapshotBuffer(const SnapshotBuffer&) = delete;
    SnapshotBuffer& operator=(const SnapshotBuffer&) = delete;

    void write(const void* src, size_t n) override;   // std::bad_alloc when memory runs out
    std::string_view view() const { return {data_, size_}; }
    size_t size() const { return size_; }
    void clear() { size_ = 0; }

private:
    void grow(size_t need);
    char* data_ = nullptr;
    size_t size_ = 0, cap_ = 0;
    bool mapped_ = false;
};

// Column type of a declared SQL type ("varchar(50)" -> String, size 50).
FieldDef FieldFromDeclType(std::string name, const char* declType, bool isIntegerPrimaryKey);

// Writes the result of a prepared statement as a snapshot; false with error text on failure.
bool WriteQueryResult(sqlite3* db, std::string_view sql, ByteSink& sink, std::string* error);
// Inserts or updates the first row of a snapshot into a table by primaryguid, as the local store does.
// Returns false (with error) when the snapshot does not load, its column count differs from the
// table's, or the database refuses the write.
bool SaveSnapshotRow(sqlite3* db, std::string_view table, std::string_view snapshot, std::string* error);
// Saves rows of one table by primaryguid as SaveSnapshotRow does (insert, or update of the non-null
// values of a stored row), each row checked the same way; the table's statements are prepared once
// for all rows given to one saver.
class RowSaver {
public:
    RowSaver(sqlite3* db, std::string_view table);
    ~RowSaver();
    RowSaver(const RowSaver&) = delete;
    RowSaver& operator=(const RowSaver&) = delete;
    // Row `row` (0-based) of ds; false with error when the row or the database refuses.
    bool Save(const Dataset& ds, int row, std::string* error);

private:
    bool Prepare(std::string* error);
    sqlite3* db_;
    std::string table_;
    Stmt sel_;
    std::vector<std::string> names_;
    std::vector<FieldType> types_;
    std::map<std::string, Stmt> puts_;
};
// Saves rows from..end of ds (0-based) in one transaction of its own: all of them, or none when
// one is refused.
bool SaveDatasetRows(sqlite3* db, std::string_view table, const Dataset& ds, int from, std::string* error);
// Names of the database's own tables (not SQLite's internal ones).
bool ReadTableNames(sqlite3* db, std::vector<std::string>& names, std::string* error);
// The page size a new store file is made with: a whole specialty read or sorted in one query moves
// a few hundred megabytes, and small pages cost a read and a write call for every 4 KB of it.
// Run first on a new connection; a file that already has pages keeps its size.
inline constexpr std::string_view kNewStorePageSize = "PRAGMA page_size=32768";
// Creates any of the eight tables that are missing (and the seed row with testset).
bool PrepareSchema(sqlite3* db, std::string* error);

// A statement with its values bound to its ? parameters in order; blobParam (1-based, 0 none)
// is bound as bytes rather than text.
struct BoundStatement {
    std::string sql;
    std::vector<Value> values;
    int blobParam = 0;
};

class TDM {
public:
    // Opens (creating when missing) dir + "/data/mydb.db"; dir defaults to the working directory.
    explicit TDM(const std::string& dir = ".");
    ~TDM();
    TDM(const TDM&) = delete;
    TDM& operator=(const TDM&) = delete;

    bool connected() const { return db_ != nullptr; }
    const std::vector<std::string>& tableNames() const { return tables_; }
    const std::string& lastError() const { return lastError_; }
    sqlite3* handle() const { return db_; }

    bool LocalExecute(std::string_view sql);
    bool LocalQuery(std::string_view sql, std::string& out);
    bool LocalQuery(std::string_view sql, ByteSink& out);
    bool LocalSaveRow(std::string_view table, std::string_view snapshot);
    // The statements in one transaction: all of them or none.
    bool LocalExecuteBound(const std::vector<BoundStatement>& statements);
    // Every row of the dataset in one transaction (SaveDatasetRows).
    bool LocalSaveRows(std::string_view table, const Dataset& rows, int from = 0);

private:
    sqlite3* db_ = nullptr;
    std::vector<std::string> tables_;
    std::string lastError_;
};

}  // namespace lq
