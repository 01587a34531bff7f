// The server's rules: record digits per table, the statement table, the function allow-list.
#include "policy.h"

#include "data/localstore.h"
#include "exam/examresult.h"
#include "data/schema.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace lqserver {

namespace {

std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// Which permission digit lets a user save records into which table. Each digit opens one command
// of the main window; a table is writable by the digits of the commands that write it:
//   1 specialty catalogue editing: spectree (its statements below);
//   2 batch import (with its normalization and find/replace): questions;
//   3 bank editing: questions;
//   4 random paper generation: stores papers in test;
//   5 paper editing: test;
//   6 manual-paper exam: its result row in scores;
//   7 automatic-paper exam: randomset (the saved settings) and its result row in scores;
//   8 practice: its result row in scores;
//   9 quiz competition: reads only;
//  10 study library: books.
// users is written only by registration, testset (the exam rules) only by the administrator.
const std::map<std::string, std::vector<int>>& RecordRules() {
    static const std::map<std::string, std::vector<int>> rules = {
        {std::string(lq::tbl::spectree), {1}}, {std::string(lq::tbl::questions), {2, 3}},
        {std::string(lq::tbl::test), {4, 5}},  {std::string(lq::tbl::randomset), {7}},
        {std::string(lq::tbl::scores), {6, 7, 8}}, {std::string(lq::tbl::books), {10}},
        {std::string(lq::tbl::users), {}},     {std::string(lq::tbl::testset), {}},
    };
    return rules;
}

// The statement split into tokens: words and numbers lower-cased, quoted values as "?" (their
// text kept aside), every other character on its own. Blanks separate tokens only.
bool Tokens(std::string_view sql, std::string& shape, std::vector<std::string>* values) {
    shape.clear();
    size_t i = 0;
    auto add = [&](const std::string& t) {
        if (!shape.empty()) shape += ' ';
        shape += t;
    };
    while (i < sql.size()) {
        const unsigned char c = static_cast<unsigned char>(sql[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (c == '\'') {
            std::string v;
            if (!ReadQuoted(sql, i, v)) return false;
            if (values) values->push_back(std::move(v));
            add("?");
        } else if (std::isalnum(c) || c == '_') {
            size_t b = i;
            while (i < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_')) ++i;
            add(Lower(sql.substr(b, i - b)));
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            return false;   // no comments: the program sends none
        } else {
            add(std::string(1, char(c)));
            ++i;
        }
    }
    return true;
}

}  // namespace

bool ReadQuoted(std::string_view sql, size_t& i, std::string& value) {
    const char quote = sql[i++];
    for (;;) {
        if (i >= sql.size()) return false;
        if (sql[i] == quote) {
            if (i + 1 < sql.size() && sql[i + 1] == quote) {
                value += quote;
                i += 2;
                continue;
            }
            ++i;
            return true;
        }
        value += sql[i++];
    }
}

bool HasDigit(const Caller& c, int d) {
    return c.registered && d >= 1 && size_t(d) <= c.digits.size() && c.digits[size_t(d) - 1] == '1';
}

std::string KnownTable(std::string_view name) {
    const lq::TableDef* t = lq::FindTable(name);
    return t ? std::string(t->name) : std::string();
}

const std::vector<int>& RecordDigits(std::string_view table) {
    static const std::vector<int> none;
    auto it = RecordRules().find(Lower(table));
    return it == RecordRules().end() ? none : it->second;
}

bool MaySaveRecord(const Caller& c, std::string_view table) {
    const auto& digits = RecordDigits(table);
    return std::any_of(digits.begin(), digits.end(), [&](int d) { return HasDigit(c, d); });
}

// Who reads what, by the commands each digit opens:
//   spectree, testset: every account (choosing a specialty, the exam rules);
//   questions: 2 batch import, 3 bank editing, 4 random papers, 5 paper editing, 8 practice, 9 the
//              quiz; 7 (automatic exams, drawn by the server) without the keys;
//   test: 4 and 5 (papers); 6 (exams on stored papers, graded by the server) without the keys;
//         3 only its shape (bank editing builds its temporary paper on the paper table's columns);
//   without a session (the plain protocol of old peers, which grade their own exams) 6 and 7 read
//   the keys as well;
//   scores: 4 and 5 every row; everyone else only their own (the result of their exam);
//   books: 10; randomset: 4 and 7.
ReadAccess ReadRule(const Caller& c, std::string_view table) {
    namespace tbl = lq::tbl;
    if (!c.registered) return ReadAccess::None;
    const std::string t = Lower(table);
    auto any = [&](std::initializer_list<int> digits) {
        return std::any_of(digits.begin(), digits.end(), [&](int d) { return HasDigit(c, d); });
    };
    auto all = [&](bool yes) { return yes ? ReadAccess::All : ReadAccess::None; };
    if (t == tbl::spectree || t == tbl::testset) return ReadAccess::All;
    const ReadAccess examRead = c.session ? ReadAccess::Unkeyed : ReadAccess::All;
    if (t == tbl::questions)
        return any({2, 3, 4, 5, 8, 9}) ? ReadAccess::All : any({7}) ? examRead : ReadAccess::None;
    if (t == tbl::test)
        return any({4, 5}) ? ReadAccess::All : any({6}) ? examRead : any({3}) ? ReadAccess::NoRows : ReadAccess::None;
    if (t == tbl::scores) return any({4, 5}) ? ReadAccess::All : ReadAccess::OwnRows;
    if (t == tbl::books) return all(any({10}));
    if (t == tbl::randomset) return all(any({4, 7}));
    return ReadAccess::None;
}

bool ServerGradedScore(std::string_view sdw, std::string_view szy) {
    return sdw == lq::kAutoExamKind || (sdw == lq::kManualExamKind && szy.starts_with("库内试卷"));
}

bool MayRunStatement(const Caller& c, const StatementRule& rule) {
    auto any = [&](const std::vector<int>& digits) {
        return std::any_of(digits.begin(), digits.end(), [&](int d) { return HasDigit(c, d); });
    };
    return any(rule.digits) && (rule.alsoDigits.empty() || any(rule.alsoDigits));
}

const std::vector<StatementRule>& StatementRules() {
    namespace tbl = lq::tbl;
    auto S = [](std::string_view t) { return std::string(t); };
    static const std::vector<StatementRule> rules = [&] {
        std::vector<StatementRule> r = {
            // specialty catalogue
            {"insert into spectree ( primaryguid , specname , speccode ) values ( ? , ? , ? )", {1}, S(tbl::spectree)},
            {"update spectree set specname = ? where primaryguid = ?", {1}, S(tbl::spectree)},
            {"delete from spectree where primaryguid = ?", {1}, S(tbl::spectree)},
            // the questions of a specialty just deleted from the catalogue: a bank digit as well
            {"delete from questions where spec = ?", {1}, S(tbl::questions), true, {2, 3}},
            // batch import: one type of one chapter
            {"delete from questions where spec = ? and ( kemu = ? ) and ( kind = ? )", {2}, S(tbl::questions)},
            // question frame: delete a question, drop its picture
            {"delete from questions where primaryguid = ?", {2, 3}, S(tbl::questions)},
            {"update questions set picture = null where primaryguid = ?", {2, 3}, S(tbl::questions)},
            // papers: empty the store, delete a row, drop a picture
            {"delete from test", {4}, S(tbl::test)},
            {"delete from test where primaryguid = ?", {4, 5}, S(tbl::test)},
            {"update test set picture = null where primaryguid = ?", {4, 5}, S(tbl::test)},
            // study library
            {"delete from books where primaryguid = ?", {10}, S(tbl::books)},
        };
        return r;
    }();
    return rules;
}

const StatementRule* MatchStatement(std::string_view sql, std::vector<std::string>* values) {
    std::string shape;
    std::vector<std::string> found;
    if (!Tokens(sql, shape, &found)) return nullptr;
    for (const auto& rule : StatementRules()) {
        if (rule.shape != shape) continue;
        if (values) *values = std::move(found);
        return &rule;
    }
    return nullptr;
}

std::string OwnLoginQuery(std::string_view user) { return "select * from users where uname=" + lq::Quoted(user); }

bool IsOwnLoginQuery(std::string_view sql, std::string_view user) { return sql == OwnLoginQuery(user); }

bool AllowedFunction(std::string_view name) {
    // Aggregates, text and number functions a query of the program or of a teacher's report uses.
    // Not here: zeroblob, randomblob, printf/format (huge values from a tiny request), and
    // everything that reveals the engine (fts3_tokenizer, sqlite_*, load_extension).
    static const std::set<std::string> allowed = {
        "count", "sum", "total", "avg", "min", "max", "group_concat", "length", "substr", "substring",
        "upper", "lower", "trim", "ltrim", "rtrim", "replace", "instr", "abs", "round", "coalesce", "ifnull",
        "nullif", "iif", "typeof", "like", "glob", "random", "date", "time", "datetime", "julianday",
        "strftime", "cast", "unicode", "char", "hex", "quote", "sign",
    };
    return allowed.count(Lower(name)) > 0;
}

}  // namespace lqserver
