// The administration commands: plain statements with bound values on a connection of the store.
#include "admincommands.h"

#include <ctime>

#include "accounts/passwordhash.h"
#include "core/utilities.h"

#include "data/localstore.h"
#include "textout.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

namespace lqserver {

namespace {

// A NULL column reads as empty text. The text is fetched before its byte count, since fetching may
// convert the value and the count must be that of the converted text; the count also keeps zero
// bytes inside a value.
std::string ColumnText(sqlite3_stmt* s, int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(s, i))) : std::string();
}

// SQLITE_TRANSIENT has SQLite copy the bytes, so v need not outlive the call. Parameters count
// from 1, the columns read by ColumnText from 0.
void Bind(sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
}

// Returns false in every case, so a caller can report and leave in one expression, as in "rc ==
// SQLITE_DONE || Fail(...)". A null error drops the message.
bool Fail(std::string* error, std::string why) {
    if (error) *error = std::move(why);
    return false;
}

// Only a is lowered, so b must be given in lower case: "TestDate" matches "testdate", but a b with
// a capital would match nothing.
bool SameColumn(const std::string& a, const char* b) {
    const std::string_view v(b);
    if (a.size() != v.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != v[i]) return false;
    return true;
}

}  // namespace

bool ValidDigits(const std::string& digits, std::string* error) {
    if (digits.empty() || digits.find_first_not_of("01") != std::string::npos || digits.size() > 30)
        return Fail(error, "permission digits are 0 and 1 only, at most 30");
    return true;
}

// Empty digits pass here, unlike in ValidDigits: "no character other than 0 and 1" also holds for
// an empty text.
bool ValidRules(const ExamRules& rules, std::string* error) {
    if (rules.minutes <= 0 || rules.digits.find_first_not_of("01") != std::string::npos)
        return Fail(error, "the time is a positive number of minutes and the switches are 0 and 1");
    return true;
}

// The stored password stays in the database: the query yields just a flag, true when it is NULL or
// blank. The cells fill UserInfo by position, so the select list and its fields must keep the same
// order. After a failed step, out holds the rows read so far.
bool AdminListUsers(sqlite3* db, std::vector<UserInfo>& out, std::string* error) {
    out.clear();
    lq::Stmt s;
    if (!lq::PrepareOne(db,
                        "select uname,uxm,loginip,limitpower,coalesce(trim(upwd),'')='' from users order by uname", s,
                        error))
        return false;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
        out.push_back({ColumnText(s.get(), 0), ColumnText(s.get(), 1), ColumnText(s.get(), 2), ColumnText(s.get(), 3),
                       sqlite3_column_int(s.get(), 4) != 0});
    return rc == SQLITE_DONE || Fail(error, sqlite3_errmsg(db));
}

bool AdminGrant(sqlite3* db, const std::string& name, const std::string& digits, std::string* error) {
    if (!ValidDigits(digits, error)) return false;
    lq::Stmt s;
    if (!lq::PrepareOne(db, "update users set limitpower=? where uname=?", s, error)) return false;
    Bind(s.get(), 1, digits);
    Bind(s.get(), 2, name);
    if (sqlite3_step(s.get()) != SQLITE_DONE) return Fail(error, sqlite3_errmsg(db));
    // SQLite counts a row the where clause matched even if its new value equals the old, so 0
    // means the name is unknown, not that the rights were the same already.
    if (sqlite3_changes(db) == 0) return Fail(error, "no user named " + Printable(name));
    return true;
}

// The trimmed text is what gets hashed, so " abc " and "abc" set the same password. Hashing comes
// before the statement is prepared, and a failure there leaves the account as it was.
bool AdminSetPassword(sqlite3* db, const std::string& name, const std::string& password, std::string* error) {
    if (lq::Trim(password).empty()) return Fail(error, "the password is empty");
    const std::string hash = lq::HashPassword(lq::Trim(password));
    // An empty hash must not be stored: AdminListUsers would show the account as one without a
    // password.
    if (hash.empty()) return Fail(error, "no password hash");
    lq::Stmt s;
    if (!lq::PrepareOne(db, "update users set upwd=? where uname=?", s, error)) return false;
    Bind(s.get(), 1, hash);
    Bind(s.get(), 2, name);
    if (sqlite3_step(s.get()) != SQLITE_DONE) return Fail(error, sqlite3_errmsg(db));
    if (sqlite3_changes(db) == 0) return Fail(error, "no user named " + Printable(name));
    return true;
}

bool AdminRules(sqlite3* db, ExamRules& out, std::string* error) {
    lq::Stmt s;
    if (!lq::PrepareOne(db, "select testtime,zhset from testset limit 1", s, error)) return false;
    const int rc = sqlite3_step(s.get());
    // SQLITE_DONE on the first step means there was no row at all, which is told apart from a
    // database error. In both cases out keeps its old values.
    if (rc == SQLITE_DONE) return Fail(error, "table testset has no row");
    if (rc != SQLITE_ROW) return Fail(error, sqlite3_errmsg(db));
    out.minutes = sqlite3_column_int64(s.get(), 0);
    out.digits = ColumnText(s.get(), 1);
    return true;
}

bool AdminSetRules(sqlite3* db, const ExamRules& rules, std::string* error) {
    if (!ValidRules(rules, error)) return false;
    lq::Stmt s;
    // There is no where clause, so the rules go into each row of testset and AdminRules reads the
    // same values whichever row it gets.
    if (!lq::PrepareOne(db, "update testset set testtime=?,zhset=?", s, error)) return false;
    sqlite3_bind_int64(s.get(), 1, rules.minutes);
    Bind(s.get(), 2, rules.digits);
    return sqlite3_step(s.get()) == SQLITE_DONE || Fail(error, sqlite3_errmsg(db));
}

namespace {

// Names of the specialty whose code is the text: a paper's description names the specialty.
bool SpecialtyNames(sqlite3* db, const std::string& code, std::vector<std::string>& names, std::string* error) {
    lq::Stmt s;
    if (!lq::PrepareOne(db, "select specname from spectree where speccode=?", s, error)) return false;
    Bind(s.get(), 1, code);
    int rc;
    // An empty name is dropped because FilterScoreRows looks for each term inside a text, and an
    // empty term is found in any text: it would let all rows through.
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
        if (std::string n = ColumnText(s.get(), 0); !n.empty()) names.push_back(std::move(n));
    return rc == SQLITE_DONE || Fail(error, sqlite3_errmsg(db));
}

}  // namespace

// Reads the whole table first and leaves the choice and order of rows to FilterScoreRows. The
// columns are whatever the table has, with their names taken from the statement, so later steps
// find them by name and not by position.
bool AdminScores(sqlite3* db, const ScoresFilter& filter, ScoreTable& out, std::string* error) {
    out = ScoreTable{};
    std::vector<std::string> terms;
    if (!filter.spec.empty()) {
        // The code itself is a term too, so a paper whose description holds the code is found even
        // when spectree has no name for it. With an empty spec, terms stays empty and the
        // specialty does not narrow the rows.
        terms.push_back(filter.spec);
        if (!SpecialtyNames(db, filter.spec, terms, error)) return false;
    }
    lq::Stmt s;
    if (!lq::PrepareOne(db, "select * from scores", s, error)) return false;
    const int n = sqlite3_column_count(s.get());
    for (int i = 0; i < n; ++i) out.columns.push_back(sqlite3_column_name(s.get(), i));
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < n; ++i) row.push_back(ColumnText(s.get(), i));
        out.rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) return Fail(error, sqlite3_errmsg(db));
    FilterScoreRows(filter, terms, out);
    return true;
}

// A column that is absent keeps the index -1. Without testdate each row gets day 0, so a date
// bound then removes them all; without szy any specialty term does the same.
void FilterScoreRows(const ScoresFilter& filter, const std::vector<std::string>& terms, ScoreTable& table) {
    int cDate = -1, cStart = -1, cSpec = -1;
    for (size_t i = 0; i < table.columns.size(); ++i) {
        if (SameColumn(table.columns[i], "testdate")) cDate = int(i);
        if (SameColumn(table.columns[i], "starttime")) cStart = int(i);
        if (SameColumn(table.columns[i], "szy")) cSpec = int(i);
    }
    struct Keyed {
        int day;
        std::vector<std::string> row;
    };
    std::vector<Keyed> kept;
    for (auto& row : table.rows) {
        const int day = cDate >= 0 ? DateKey(row[size_t(cDate)]) : 0;
        // A row whose date cannot be read is left out as soon as a date bound is asked for.
        if ((filter.from || filter.to) && day == 0) continue;
        // Both bounds are inclusive and 0 means no bound. As yyyymmdd numbers, days compare in
        // calendar order: with from 20260105 a row dated "2026/1/5" stays and one dated "2026/1/4"
        // goes.
        if (filter.from && day < filter.from) continue;
        if (filter.to && day > filter.to) continue;
        if (!terms.empty()) {
            // The two branches differ in kind, so the result is a temporary copy; the reference
            // keeps it alive to the end of this block.
            const std::string& szy = cSpec >= 0 ? row[size_t(cSpec)] : std::string();
            if (std::none_of(terms.begin(), terms.end(), [&](const std::string& t) { return szy.find(t) != std::string::npos; }))
                continue;
        }
        kept.push_back({day, std::move(row)});
    }
    // Rows without a readable date have day 0 and come first when no bound is set. Start times
    // compare as text, and rows equal in both keep the order they were read in.
    std::stable_sort(kept.begin(), kept.end(), [&](const Keyed& a, const Keyed& b) {
        if (a.day != b.day) return a.day < b.day;
        return cStart >= 0 && a.row[size_t(cStart)] < b.row[size_t(cStart)];
    });
    table.rows.clear();
    for (Keyed& k : kept) table.rows.push_back(std::move(k.row));
}

std::string ScoresCsvText(const ScoreTable& table) {
    std::string out;
    auto line = [&](const std::vector<std::string>& cells) {
        for (size_t i = 0; i < cells.size(); ++i) out += (i ? "," : "") + CsvCell(cells[i]);
        out += "\n";
    };
    line(table.columns);
    for (const auto& row : table.rows) line(row);
    return out;
}

// Decodes the UTF-8 by hand and adds up the width of each character. AlignedTableText relies on it
// for padding, since a byte count would be too large for Chinese text.
int DisplayWidth(std::string_view text) {
    int width = 0;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The top bits of the lead byte give the length: 0xE4 >> 4 is 14, so 3 bytes. A
        // continuation byte such as 0xB8 fits none of the patterns and gives 0.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > text.size()) {
            ++width;
            ++i;
            continue;
        }
        // The mask keeps the payload bits of the lead byte. For E4 B8 AD it is 0x7F >> 3 = 0x0F,
        // leaving 4; the next two bytes add 6 bits each, giving 0x4E2D, a wide character.
        char32_t cp = len == 1 ? c : c & (0x7F >> len);
        bool valid = true;
        for (size_t k = 1; k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(text[i + k]);
            valid = valid && (cc >> 6) == 2;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Only one byte is skipped, not len, so a good character right after a stray lead byte is
        // still decoded.
        if (!valid) {
            ++width;
            ++i;
            continue;
        }
        i += len;
        if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0xFE00 && cp <= 0xFE0F)) continue;
        const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) ||
                          (cp >= 0x3041 && cp <= 0x33FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
                          (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
                          (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                          (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                          (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
                          (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD);
        width += wide ? 2 : 1;
    }
    return width;
}

// The headings fix the number of columns: a longer row is cut and a missing cell is blank. All
// widths are known before the first line is written.
std::string AlignedTableText(const std::vector<std::string>& headings, const std::vector<std::vector<std::string>>& rows,
                             const std::vector<bool>& right) {
    std::vector<int> width;
    for (const auto& h : headings) width.push_back(DisplayWidth(h));
    std::vector<std::vector<std::string>> cells;
    for (const auto& row : rows) {
        std::vector<std::string> line;
        for (size_t i = 0; i < headings.size(); ++i) {
            // Escaping comes before measuring, because it can lengthen a cell and the padding must
            // fit the text that is printed.
            line.push_back(Printable(i < row.size() ? row[i] : std::string()));
            width[i] = std::max(width[i], DisplayWidth(line.back()));
        }
        cells.push_back(std::move(line));
    }
    std::string out;
    auto emit = [&](const std::vector<std::string>& line) {
        std::string text;
        for (size_t i = 0; i < headings.size(); ++i) {
            // The column width is the largest of its cells, so the difference is never negative.
            // With a width of 8, a cell of two Chinese characters takes 4 and gets 4 spaces.
            const std::string pad(size_t(width[i] - DisplayWidth(line[i])), ' ');
            if (i) text += "  ";
            text += i < right.size() && right[i] ? pad + line[i] : line[i] + pad;
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out += text + "\n";
    };
    emit(headings);
    std::vector<std::string> rule;
    for (int w : width) rule.push_back(std::string(size_t(w), '-'));
    emit(rule);
    for (const auto& line : cells) emit(line);
    return out;
}

namespace {

// The columns of scores a teacher reads, in reading order, with their headings: the index of each
// in the table's columns.
struct ShownScores {
    std::vector<int> index;
    std::vector<std::string> headings;
    // A position in index and headings, not a column number of the table; -1 when the table has no
    // scj.
    int score = -1;   // place of scj among them
};

// The order comes from the list, not from the table, and a column the table lacks is passed over.
// index and headings grow together, so one position serves for both.
ShownScores ScoresShown(const ScoreTable& table) {
    static const std::pair<const char*, const char*> shown[] = {
        {"testdate", "日期"}, {"starttime", "开考"}, {"endtime", "交卷"},     {"uname", "用户名"}, {"sxm", "考生姓名"},
        {"szy", "试卷专业"},  {"sdw", "考试类别"},   {"scj", "成绩"},         {"sip", "IP地址"}};
    ShownScores out;
    for (const auto& [name, heading] : shown)
        for (size_t i = 0; i < table.columns.size(); ++i)
            if (SameColumn(table.columns[i], name)) {
                // Taken before the push, the size is the position this column is about to get.
                if (std::string_view(name) == "scj") out.score = int(out.index.size());
                out.index.push_back(int(i));
                out.headings.push_back(heading);
            }
    return out;
}

}  // namespace

std::string ScoresTableText(const ScoreTable& table) {
    const ShownScores shown = ScoresShown(table);
    std::vector<bool> right(shown.index.size(), false);
    if (shown.score >= 0) right[size_t(shown.score)] = true;
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : table.rows) {
        std::vector<std::string> line;
        for (int i : shown.index) line.push_back(size_t(i) < row.size() ? row[size_t(i)] : std::string());
        rows.push_back(std::move(line));
    }
    return AlignedTableText(shown.headings, rows, right) + "共 " + std::to_string(table.rows.size()) + " 条成绩\n";
}

// Uses the same column choice as ScoresTableText, so the workbook and the terminal show the same
// columns in the same order.
lq::ReportTable ScoresReportTable(const ScoreTable& table) {
    const ShownScores shown = ScoresShown(table);
    lq::ReportTable out;
    out.headers = shown.headings;
    for (const auto& row : table.rows) {
        std::vector<lq::ReportCell> cells;
        for (size_t k = 0; k < shown.index.size(); ++k) {
            const size_t i = size_t(shown.index[k]);
            const std::string text = i < row.size() ? row[i] : std::string();
            lq::ReportCell cell;
            cell.text = text;
            // a score is a number cell; a text that is no number stays text
            char* end = nullptr;
            const double v = std::strtod(text.c_str(), &end);
            // The number must fill the text apart from blanks: "87.5 " becomes a number cell,
            // while "80分" stays text. The test for blank text is needed because strtod gives 0 for
            // it and the rest would pass as blank.
            if (int(k) == shown.score && !lq::Trim(text).empty() && end && lq::Trim(end).empty()) {
                cell.kind = lq::CellKind::Points;
                cell.number = v;
            }
            cells.push_back(std::move(cell));
        }
        out.rows.push_back(std::move(cells));
        // One flag per row, kept in step with rows.
        out.marked.push_back(false);
    }
    return out;
}

std::string AttemptsTableText(const std::vector<AttemptRecord>& attempts, int64_t now) {
    // A time of 0 means not set and gives a blank cell, as for an attempt not handed in yet.
    auto when = [](int64_t t) { return t ? lq::LocalTimeText(t, "%Y-%m-%d %H:%M:%S") : std::string(); };
    std::vector<std::vector<std::string>> rows;
    for (const auto& a : attempts) {
        std::string state = a.open ? "未交卷" : "已交卷";
        // Adding 59 rounds up to whole minutes: 61 seconds left give 120 / 60 = 2, and 60 give 1.
        // Past the deadline the result is held at 0.
        if (a.open) state += ",剩余" + std::to_string(std::max<int64_t>(0, a.deadline - now + 59) / 60) + "分钟";
        rows.push_back({std::to_string(a.id), a.uname, a.sxm, a.szy, a.kind, when(a.started), when(a.handedIn), state,
                        a.scj});
    }
    return AlignedTableText({"编号", "用户名", "考生姓名", "试卷", "考试类别", "开考", "交卷", "状态", "成绩"}, rows,
                            {true, false, false, false, false, false, false, false, true}) +
           "共 " + std::to_string(attempts.size()) + " 场考试\n";
}

}  // namespace lqserver
