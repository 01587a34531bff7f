// In-memory table: typed columns, rows, a current row and a change log.
// Every screen, file and wire message moves rows through this class.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/utilities.h"  // DecimalText

namespace lq {

// Column type codes as they appear in snapshots (position in this list).
enum class FieldType : uint16_t {
    Unknown = 0, String, Smallint, Integer, Word, Boolean, Float, Currency, BCD, Date, Time,
    DateTime, Bytes, VarBytes, AutoInc, Blob, Memo, Graphic, FmtMemo, ParadoxOle, DBaseOle,
    TypedBinary, Cursor, FixedChar, WideString, Largeint, ADT, Array, Reference, DataSet,
    OraBlob, OraClob, Variant, Interface, IDispatch, Guid, TimeStamp, FMTBcd, FixedWideChar,
    WideMemo
};
constexpr uint16_t kFieldTypeCount = 40;

bool IsTextType(FieldType t);    // counted-string types (String, FixedChar, WideString, FixedWideChar)
bool IsBlobType(FieldType t);    // length + raw bytes (Bytes, VarBytes, Blob, Memo, Graphic, WideMemo)
bool IsFloatType(FieldType t);   // held as double
int FixedSize(FieldType t);      // bytes of a fixed-size value, 0 for text/blob, -1 when unsupported

struct FieldDef {
    std::string name;
    FieldType type = FieldType::String;
    uint16_t size = 0;
    bool readOnly = false;
    std::string displayName;   // as read from a snapshot; empty means the same as name
};

// A cell value: null, text/bytes, integer or floating point.
class Value {
public:
    Value() = default;
    Value(std::string s) : v_(std::move(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(int v) : v_(int64_t(v)) {}
    Value(int64_t v) : v_(v) {}
    Value(double v) : v_(v) {}

    bool isNull() const { return v_.index() == 0; }
    bool isText() const { return v_.index() == 1; }
    bool isInt() const { return v_.index() == 2; }
    bool isFloat() const { return v_.index() == 3; }

    // Text for text/bytes; the shortest decimal text for numbers; "" for null.
    std::string asString() const;
    int64_t asInt() const;      // numbers as they are, text parsed (0 when not a number)
    double asFloat() const;
    const std::string& text() const;  // only valid when isText()
    std::string& text();

    bool operator==(const Value& o) const { return v_ == o.v_; }

private:
    std::variant<std::monostate, std::string, int64_t, double> v_;
};

// Row states of the change log, as in the snapshot's state byte.
enum RowState : uint8_t {
    kUnchanged = 0, kOldValues = 1, kDeleted = 2, kInserted = 4, kModified = 8
};

class Dataset {
public:
    enum class Mode { Browse, Edit, Insert };
    // Old values of a changed row, kept with the state and change number they were read with.
    struct Image {
        std::vector<Value> values;
        uint8_t state = kOldValues;
        int32_t changeNo = 0;
    };
    struct Row {
        std::vector<Value> values;
        uint8_t state = kUnchanged;       // kUnchanged, kInserted or kModified (low four bits)
        int32_t changeNo = 0;
        std::unique_ptr<Image> before;    // old values of a changed row
        uint64_t id = 0;                  // stable identity, for the position of deletions
    };
    struct Deletion {
        std::vector<Value> values;
        uint8_t state = kDeleted;
        int32_t changeNo = 0;
        uint64_t anchor = 0;              // id of the visible row it stood before; 0 = after the last
    };

    Dataset();
    ~Dataset();
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;
    Dataset(Dataset&&) noexcept;
    Dataset& operator=(Dataset&&) noexcept;

    // --- structure ---
    void close();                         // drops rows and the change log, keeps the columns
    void clear();                         // close() and drop the columns
    void addField(FieldDef def);          // only while closed
    void setFields(std::vector<FieldDef> defs);
    void open();                          // an empty open dataset with the current columns
    bool active() const { return active_; }
    const std::vector<FieldDef>& fields() const { return fields_; }
    int fieldCount() const { return int(fields_.size()); }
    int fieldIndex(std::string_view name) const;   // letter case ignored, -1 when absent
    int32_t autoIncCounter() const { return autoInc_; }
    void setAutoIncCounter(int32_t v) { autoInc_ = v; }

    // --- navigation (record numbers are 1-based, 0 when empty) ---
    int recordCount() const { return int(rows_.size()); }
    bool isEmpty() const { return rows_.empty(); }
    int recNo() const { return rows_.empty() ? 0 : cur_ + 1; }
    void setRecNo(int n);
    void first();
    void last();
    void next();
    void prior();
    bool eof() const { return eof_; }
    bool bof() const { return bof_; }
    Mode mode() const { return mode_; }

    // --- values of the current row (or of the row being edited/appended) ---
    const Value& value(int col) const;
    const Value& value(std::string_view name) const;
    std::string asString(int col) const { return value(col).asString(); }
    std::string asString(std::string_view name) const { return value(name).asString(); }
    bool isNull(std::string_view name) const { return value(name).isNull(); }
    void setValue(int col, Value v);      // needs Edit or Insert mode
    void setValue(std::string_view name, Value v);
    // Sets a value given as text, converted to the column's type (empty text -> null for numbers).
    void setText(std::string_view name, std::string_view text);
    const Value& valueAt(int row, int col) const { return rows_.at(size_t(row)).values.at(size_t(col)); }

    // --- editing ---
    void append();                        // new row at the end, Insert mode
    void insert();                        // new row before the current one, Insert mode
    void edit();                          // Edit mode on the current row
    void post();                          // commits the pending edit/append into the change log
    void cancel();                        // drops the pending edit/append
    void deleteCurrent();                 // removes the current row (recorded in the change log)
    void mergeChangeLog();                // forget all pending changes, keep current values
    int changeCount() const;              // entries in the change log

    // --- ordering and search ---
    struct SortKey { int col; bool descending = false; };
    void sortBy(const std::vector<SortKey>& keys);    // stable; moves to the first row
    void sortBy(std::string_view names);              // "kemu;kind" style list, ascending
    void sortByRank(const std::vector<int>& rank);    // stable by a number per row (rank[i]: row i)
    // Moves to the first row whose column equals the text (letter case ignored when asked).
    bool locate(std::string_view name, std::string_view text, bool ignoreCase = false);

    // --- low level, used by the snapshot reader/writer and the data layer ---
    const std::vector<Row>& rows() const { return rows_; }
    const std::vector<Deletion>& deletions() const { return deleted_; }
    int32_t nextChangeNo() const { return nextChange_; }
    // Appends a visible row exactly as read from a snapshot.
    void loadRow(std::vector<Value> values, uint8_t state, int32_t changeNo,
                 std::unique_ptr<Image> before = nullptr);
    // Records a deletion read from a snapshot, positioned before the next row loaded.
    void loadDeletion(std::vector<Value> values, uint8_t state, int32_t changeNo);
    void finishLoad();                    // positions on the first row, opens the dataset
    // Copies the columns of another dataset (closed, no rows).
    void copyStructure(const Dataset& other);

private:
    Row& editRow();
    const std::vector<Value>& currentValues() const;
    void noteChange(int32_t no);
    int32_t takeChangeNo();
    void anchorPendingDeletions(uint64_t id);

    std::vector<FieldDef> fields_;
    std::vector<Row> rows_;
    std::vector<Deletion> deleted_;
    std::vector<size_t> pendingDeletionAnchors_;   // deletions read but not yet anchored
    int cur_ = 0;
    bool active_ = false;
    bool eof_ = true, bof_ = true;
    Mode mode_ = Mode::Browse;
    std::unique_ptr<Row> pending_;        // the row being edited or appended
    int pendingPos_ = 0;                  // where an inserted row goes
    int32_t autoInc_ = 0;
    int32_t nextChange_ = 0;
    uint64_t nextId_ = 1;
};

}  // namespace lq
