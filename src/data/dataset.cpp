/*
 * Holds table rows in memory and records how they differ from the state they were loaded in. An
 * edit or insert works on a detached row in pending_; post() moves it into rows_ and numbers the
 * change from nextChange_, and moving, sorting, searching and merging post first. Deleted rows,
 * except inserted ones, go to deleted_, anchored by id to the row they stood before, so sorting
 * does not upset them. A reader calls loadRow and loadDeletion in stored order, then finishLoad.
 * Number and text conversions of a cell fall back to 0 or empty text instead of failing.
 */
#include "data/dataset.h"

#include "core/utilities.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace lq {

bool IsTextType(FieldType t) {
    return t == FieldType::String || t == FieldType::FixedChar || t == FieldType::WideString ||
           t == FieldType::FixedWideChar;
}

bool IsBlobType(FieldType t) {
    return t == FieldType::Bytes || t == FieldType::VarBytes || t == FieldType::Blob ||
           t == FieldType::Memo || t == FieldType::Graphic || t == FieldType::WideMemo;
}

bool IsFloatType(FieldType t) {
    return t == FieldType::Float || t == FieldType::Currency || t == FieldType::BCD ||
           t == FieldType::FMTBcd || t == FieldType::DateTime || t == FieldType::TimeStamp;
}

int FixedSize(FieldType t) {
    if (IsTextType(t) || IsBlobType(t)) return 0;
    switch (t) {
    case FieldType::Smallint:
    case FieldType::Word:
    case FieldType::Boolean:
        return 2;
    case FieldType::Integer:
    case FieldType::AutoInc:
    case FieldType::Date:
    case FieldType::Time:
        return 4;
    case FieldType::Largeint:
        return 8;
    default:
        return IsFloatType(t) ? 8 : -1;
    }
}

std::string Value::asString() const {
    switch (v_.index()) {
    case 1: return std::get<1>(v_);
    case 2: return std::to_string(std::get<2>(v_));
    case 3: return DecimalText(std::get<3>(v_));
    default: return {};
    }
}

int64_t Value::asInt() const {
    switch (v_.index()) {
    case 1: {
        const std::string& s = std::get<1>(v_);
        errno = 0;
        char* end = nullptr;
        // Reads the leading number and ignores what follows: "12abc" gives 12. Numbers beyond 64
        // bits are held at the nearest limit by strtoll.
        long long r = std::strtoll(s.c_str(), &end, 10);
        if (end == s.c_str()) return 0;
        return r;
    }
    case 2: return std::get<2>(v_);
    case 3: {
        double d = std::get<3>(v_);
        // Written as a negated range test so that NaN fails it too. The bounds lie just inside the
        // int64_t range, which keeps llround from overflowing; 2.5 gives 3 and -2.5 gives -3.
        if (!(d > -9.2e18 && d < 9.2e18)) return 0;
        return int64_t(std::llround(d));
    }
    default: return 0;
    }
}

double Value::asFloat() const {
    switch (v_.index()) {
    case 1: return std::strtod(std::get<1>(v_).c_str(), nullptr);
    case 2: return double(std::get<2>(v_));
    case 3: return std::get<3>(v_);
    default: return 0;
    }
}

const std::string& Value::text() const { return std::get<1>(v_); }
std::string& Value::text() { return std::get<1>(v_); }

namespace {
const Value kNull;

// Order used by sorting: null first, numbers by value, texts by bytes.
int CompareValues(const Value& a, const Value& b) {
    if (a.isNull() || b.isNull()) return a.isNull() == b.isNull() ? 0 : (a.isNull() ? -1 : 1);
    if (a.isText() && b.isText()) {
        int c = a.text().compare(b.text());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (!a.isText() && !b.isText()) {
        // Integers are compared as integers, since a double cannot hold every int64_t beyond 2^53
        // exactly.
        if (a.isInt() && b.isInt()) return a.asInt() < b.asInt() ? -1 : (a.asInt() > b.asInt() ? 1 : 0);
        double x = a.asFloat(), y = b.asFloat();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // A number against a text is compared by its text, so 10 comes before "9".
    std::string x = a.asString(), y = b.asString();
    int c = x.compare(y);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
}  // namespace

Dataset::Dataset() = default;
Dataset::~Dataset() = default;
Dataset::Dataset(Dataset&&) noexcept = default;
Dataset& Dataset::operator=(Dataset&&) noexcept = default;

// Leaves nextId_ running, so rows added later do not reuse earlier ids, and keeps autoInc_.
void Dataset::close() {
    rows_.clear();
    deleted_.clear();
    pendingDeletionAnchors_.clear();
    pending_.reset();
    mode_ = Mode::Browse;
    cur_ = 0;
    active_ = false;
    eof_ = bof_ = true;
    nextChange_ = 0;
}

void Dataset::clear() {
    close();
    fields_.clear();
    autoInc_ = 0;
}

void Dataset::addField(FieldDef def) {
    // Dropping the rows first keeps each row as long as the column list.
    if (active_) close();
    fields_.push_back(std::move(def));
}

void Dataset::setFields(std::vector<FieldDef> defs) {
    close();
    fields_ = std::move(defs);
}

void Dataset::copyStructure(const Dataset& other) {
    setFields(other.fields_);
    autoInc_ = other.autoInc_;
}

void Dataset::open() {
    if (active_) return;
    active_ = true;
    cur_ = 0;
    eof_ = bof_ = true;
}

int Dataset::fieldIndex(std::string_view name) const {
    for (size_t i = 0; i < fields_.size(); ++i)
        if (SameTextNoCase(fields_[i].name, name)) return int(i);
    return -1;
}

// --- navigation ---
void Dataset::setRecNo(int n) {
    if (mode_ != Mode::Browse) post();
    if (rows_.empty()) return;
    // Numbers out of range go to the nearest row: with 5 rows, 9 selects the last and 0 the first.
    cur_ = std::clamp(n, 1, int(rows_.size())) - 1;
    eof_ = bof_ = false;
}

void Dataset::first() {
    if (mode_ != Mode::Browse) post();
    cur_ = 0;
    bof_ = true;
    eof_ = rows_.empty();
}

void Dataset::last() {
    if (mode_ != Mode::Browse) post();
    cur_ = rows_.empty() ? 0 : int(rows_.size()) - 1;
    eof_ = true;
    bof_ = rows_.empty();
}

void Dataset::next() {
    if (mode_ != Mode::Browse) post();
    if (cur_ + 1 < int(rows_.size())) {
        ++cur_;
        eof_ = false;
    } else {
        // At the last row cur_ stays put and only the flag changes, so a loop of first(), then
        // next() until eof(), visits each row once.
        eof_ = true;
    }
    bof_ = false;
}

void Dataset::prior() {
    if (mode_ != Mode::Browse) post();
    if (cur_ > 0) {
        --cur_;
        bof_ = false;
    } else {
        bof_ = true;
    }
    eof_ = false;
}

// --- values ---
const std::vector<Value>& Dataset::currentValues() const {
    static const std::vector<Value> kEmpty;
    if (pending_) return pending_->values;
    if (rows_.empty()) return kEmpty;
    return rows_[size_t(cur_)].values;
}

const Value& Dataset::value(int col) const {
    const auto& v = currentValues();
    // Also covers the -1 of fieldIndex, so reading an unknown column gives null, while setValue
    // throws for it.
    if (col < 0 || size_t(col) >= v.size()) return kNull;
    return v[size_t(col)];
}

const Value& Dataset::value(std::string_view name) const { return value(fieldIndex(name)); }

Dataset::Row& Dataset::editRow() {
    // Starts an edit on demand; on an empty table edit() turns into append(), so the value lands
    // in a new row.
    if (!pending_) edit();
    return *pending_;
}

void Dataset::setValue(int col, Value v) {
    if (col < 0 || col >= fieldCount()) throw std::out_of_range("no such column");
    editRow().values[size_t(col)] = std::move(v);
}

void Dataset::setValue(std::string_view name, Value v) {
    int col = fieldIndex(name);
    if (col < 0) throw std::out_of_range("no column named " + std::string(name));
    setValue(col, std::move(v));
}

void Dataset::setText(std::string_view name, std::string_view text) {
    int col = fieldIndex(name);
    if (col < 0) throw std::out_of_range("no column named " + std::string(name));
    FieldType t = fields_[size_t(col)].type;
    if (IsTextType(t) || IsBlobType(t)) {
        setValue(col, Value(std::string(text)));
        return;
    }
    std::string s(text);
    if (s.empty()) {
        setValue(col, Value());
        return;
    }
    char* end = nullptr;
    if (IsFloatType(t)) {
        // A text with no leading number, such as "abc", is stored as null; "3.5x" is stored as
        // 3.5.
        double d = std::strtod(s.c_str(), &end);
        setValue(col, end == s.c_str() ? Value() : Value(d));
    } else {
        long long i = std::strtoll(s.c_str(), &end, 10);
        setValue(col, end == s.c_str() ? Value() : Value(int64_t(i)));
    }
}

// --- editing ---
void Dataset::noteChange(int32_t no) {
    // Keeps nextChange_ above each number read: after 7 the next one given is at least 8. The top
    // value stays where it is instead of overflowing.
    if (no >= nextChange_) nextChange_ = no == INT32_MAX ? INT32_MAX : no + 1;
}

int32_t Dataset::takeChangeNo() {
    int32_t no = nextChange_;
    if (nextChange_ < INT32_MAX) ++nextChange_;
    return no;
}

void Dataset::append() {
    if (mode_ != Mode::Browse) post();
    if (!active_) open();
    pending_ = std::make_unique<Row>();
    pending_->values.resize(fields_.size());
    pendingPos_ = int(rows_.size());
    mode_ = Mode::Insert;
}

void Dataset::insert() {
    if (mode_ != Mode::Browse) post();
    if (!active_) open();
    pending_ = std::make_unique<Row>();
    pending_->values.resize(fields_.size());
    pendingPos_ = rows_.empty() ? 0 : cur_;
    mode_ = Mode::Insert;
}

void Dataset::edit() {
    if (mode_ != Mode::Browse) return;
    if (rows_.empty()) {
        append();
        return;
    }
    pending_ = std::make_unique<Row>();
    // Only the values are copied; the row itself is untouched until post(), so cancel() has
    // nothing to undo.
    pending_->values = rows_[size_t(cur_)].values;
    mode_ = Mode::Edit;
}

void Dataset::post() {
    if (!pending_) {
        mode_ = Mode::Browse;
        return;
    }
    if (mode_ == Mode::Insert) {
        Row r;
        r.values = std::move(pending_->values);
        r.state = kInserted;
        r.changeNo = takeChangeNo();
        r.id = nextId_++;
        rows_.insert(rows_.begin() + pendingPos_, std::move(r));
        cur_ = pendingPos_;
    } else {
        Row& r = rows_[size_t(cur_)];
        // An edit that changes nothing leaves the change log alone.
        if (r.values != pending_->values) {
            // Only the first change saves the old values. Going from 1 to 2 and then to 3 keeps 1
            // in before, with the first change number; an inserted row stays inserted and gets no
            // old values.
            if (r.state == kUnchanged) {
                r.before = std::make_unique<Image>();
                r.before->values = std::move(r.values);
                r.state = kModified;
                r.changeNo = takeChangeNo();
                r.before->changeNo = r.changeNo;
            }
            r.values = std::move(pending_->values);
        }
    }
    pending_.reset();
    mode_ = Mode::Browse;
    eof_ = bof_ = false;
}

void Dataset::cancel() {
    pending_.reset();
    mode_ = Mode::Browse;
}

void Dataset::deleteCurrent() {
    // The new row was never in rows_, so dropping it is enough and the current row stays.
    if (mode_ == Mode::Insert) {
        cancel();
        return;
    }
    cancel();
    if (rows_.empty()) return;
    Row& r = rows_[size_t(cur_)];
    // With rows A, B, C, deleting A anchors it to B; deleting B then moves that anchor to C, so
    // both deletions stay before C.
    uint64_t next = size_t(cur_) + 1 < rows_.size() ? rows_[size_t(cur_) + 1].id : 0;
    // Deletions that stood before this row now stand before its successor.
    for (auto& d : deleted_)
        if (d.anchor == r.id) d.anchor = next;
    // An inserted row leaves no entry in the log. Others are logged with their oldest values,
    // taken from before when the row was edited.
    if (!(r.state & kInserted)) {
        Deletion d;
        d.values = r.before ? std::move(r.before->values) : std::move(r.values);
        d.changeNo = takeChangeNo();
        d.anchor = next;
        deleted_.push_back(std::move(d));
    }
    rows_.erase(rows_.begin() + cur_);
    // The following row slides into this place; after deleting the last row, step back to the new
    // last one.
    if (cur_ >= int(rows_.size())) cur_ = rows_.empty() ? 0 : int(rows_.size()) - 1;
    eof_ = rows_.empty();
    bof_ = rows_.empty();
}

void Dataset::mergeChangeLog() {
    if (mode_ != Mode::Browse) post();
    for (auto& r : rows_) {
        r.state = kUnchanged;
        r.changeNo = 0;
        r.before.reset();
    }
    deleted_.clear();
    nextChange_ = 0;
}

int Dataset::changeCount() const {
    int n = int(deleted_.size());
    for (const auto& r : rows_)
        if (r.state != kUnchanged) ++n;
    return n;
}

// --- ordering and search ---
void Dataset::sortBy(const std::vector<SortKey>& keys) {
    if (mode_ != Mode::Browse) post();
    std::stable_sort(rows_.begin(), rows_.end(), [&keys](const Row& a, const Row& b) {
        for (const auto& k : keys) {
            if (k.col < 0 || size_t(k.col) >= a.values.size()) continue;
            int c = CompareValues(a.values[size_t(k.col)], b.values[size_t(k.col)]);
            if (c != 0) return k.descending ? c > 0 : c < 0;
        }
        return false;
    });
    first();
}

void Dataset::sortBy(std::string_view names) {
    std::vector<SortKey> keys;
    size_t start = 0;
    // Traced for "kemu; kind": the names end at 4 and 10, the blank is trimmed, then start is 11,
    // beyond the size of 10, and the loop ends. Unknown names become column -1, which the sort
    // skips.
    while (start <= names.size()) {
        size_t end = names.find(';', start);
        if (end == std::string_view::npos) end = names.size();
        std::string_view n = names.substr(start, end - start);
        while (!n.empty() && n.front() == ' ') n.remove_prefix(1);
        while (!n.empty() && n.back() == ' ') n.remove_suffix(1);
        if (!n.empty()) keys.push_back({fieldIndex(n), false});
        start = end + 1;
    }
    sortBy(keys);
}

void Dataset::sortByRank(const std::vector<int>& rank) {
    if (mode_ != Mode::Browse) post();
    if (rank.size() != rows_.size()) return;
    std::vector<size_t> order(rows_.size());
    // Row indices are sorted first and the rows moved afterwards, as rank refers to the original
    // positions. Ranks 2, 0, 1 give the order 1, 2, 0.
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&rank](size_t a, size_t b) { return rank[a] < rank[b]; });
    std::vector<Row> sorted;
    sorted.reserve(rows_.size());
    for (size_t i : order) sorted.push_back(std::move(rows_[i]));
    rows_ = std::move(sorted);
    first();
}

bool Dataset::locate(std::string_view name, std::string_view text, bool ignoreCase) {
    if (mode_ != Mode::Browse) post();
    int col = fieldIndex(name);
    if (col < 0) return false;
    for (size_t i = 0; i < rows_.size(); ++i) {
        // A null cell reads as empty text, so searching for empty text finds it too. When nothing
        // matches, the current row stays.
        std::string s = rows_[i].values[size_t(col)].asString();
        if (ignoreCase ? SameTextNoCase(s, text) : s == text) {
            cur_ = int(i);
            eof_ = bof_ = false;
            return true;
        }
    }
    return false;
}

// --- loading from a snapshot ---
void Dataset::anchorPendingDeletions(uint64_t id) {
    // These are indices into deleted_ and not pointers, because that vector may reallocate while
    // loading.
    for (size_t i : pendingDeletionAnchors_) deleted_[i].anchor = id;
    pendingDeletionAnchors_.clear();
}

void Dataset::loadRow(std::vector<Value> values, uint8_t state, int32_t changeNo,
                      std::unique_ptr<Image> before) {
    active_ = true;
    Row r;
    r.values = std::move(values);
    // Missing values become null and surplus ones are cut, so each row matches the columns.
    r.values.resize(fields_.size());
    r.state = state;
    r.changeNo = changeNo;
    if (state != kUnchanged) noteChange(changeNo);
    if (before) noteChange(before->changeNo);
    r.before = std::move(before);
    r.id = nextId_++;
    anchorPendingDeletions(r.id);
    rows_.push_back(std::move(r));
}

void Dataset::loadDeletion(std::vector<Value> values, uint8_t state, int32_t changeNo) {
    active_ = true;
    Deletion d;
    d.values = std::move(values);
    d.values.resize(fields_.size());
    d.state = state;
    d.changeNo = changeNo;
    noteChange(changeNo);
    pendingDeletionAnchors_.push_back(deleted_.size());
    deleted_.push_back(std::move(d));
}

void Dataset::finishLoad() {
    // Deletions after the last row have no successor and get 0. This also empties the waiting
    // list, so it must follow the final loadRow.
    anchorPendingDeletions(0);
    active_ = true;
    first();
}

}  // namespace lq
