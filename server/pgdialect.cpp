// The mapping of the program's SQLite queries to PostgreSQL.
#include "pgdialect.h"

#include "data/schema.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

namespace lqserver {

namespace {

// Thrown at any depth of the tokenizer or the translator and caught in TranslateQuery, which turns
// it into the error text. A construct without a known equivalent should throw this rather than
// reach the engine unchanged.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Word covers keywords as well as names; Literal is text in single quotes only.
enum class Kind { Word, Literal, Number, Op };

// from and to are byte offsets, with to one past the end. They are needed because text has lost
// its case and quotes, while the label of a result column has to show the query as written.
struct Token {
    Kind kind;
    std::string text;   // Word: lower-cased name; Literal: the value; others: as written
    size_t from = 0, to = 0;   // where it stands in the query
    bool quoted = false;       // a Word written in double quotes: a name, never a keyword
};

// Bytes from 0x80 up belong to words, so a name in UTF-8 stays one token instead of being cut at
// each byte.
bool IsWordByte(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// White space is dropped, and whatever fits no token kind is refused. ReadQuoted moves i behind
// the closing quote and gives the value without its quotes.
std::vector<Token> Tokenize(std::string_view sql) {
    // The statement goes to the engine as a C string: a zero byte would end it early.
    if (sql.find('\0') != std::string_view::npos) throw Refusal("a zero byte in a query");
    std::vector<Token> out;
    size_t i = 0;
    while (i < sql.size()) {
        const unsigned char c = static_cast<unsigned char>(sql[i]);
        const size_t b = i;
        if (std::isspace(c)) {
            ++i;
        } else if (c == '\'') {
            // A word touching the quote would change how the text is read: in PostgreSQL E'a\n'
            // has backslash escapes and x'41' is a bit string. With a space between, as in like
            // 'a', the word is an ordinary one.
            if (!out.empty() && out.back().kind == Kind::Word && !out.back().quoted && out.back().to == b)
                throw Refusal("a prefixed literal (" + out.back().text + "'...') is not served");
            std::string v;
            if (!ReadQuoted(sql, i, v)) throw Refusal("a literal is not closed");
            out.push_back({Kind::Literal, std::move(v), b, i});
        } else if (c == '"') {
            std::string v;
            if (!ReadQuoted(sql, i, v)) throw Refusal("a quoted name is not closed");
            if (v.empty()) throw Refusal("an empty quoted name");
            // Quoted names are lowered too, because SQLite compares names without regard to case
            // while PostgreSQL keeps the case of quoted ones.
            out.push_back({Kind::Word, Lower(v), b, i, true});
        } else if (std::isdigit(c) || (c == '.' && i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1])))) {
            if (c == '0' && i + 1 < sql.size() && (sql[i + 1] == 'x' || sql[i + 1] == 'X'))
                throw Refusal("hexadecimal numbers are not served");
            while (i < sql.size() && (std::isdigit(static_cast<unsigned char>(sql[i])) || sql[i] == '.')) ++i;
            if (i < sql.size() && (sql[i] == 'e' || sql[i] == 'E')) {
                ++i;
                if (i < sql.size() && (sql[i] == '+' || sql[i] == '-')) ++i;
                while (i < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i]))) ++i;
            }
            // Without this, 12ab would become the number 12 followed by the name ab, which reads
            // as a column with an alias.
            if (i < sql.size() && IsWordByte(static_cast<unsigned char>(sql[i])))
                throw Refusal("a number runs into a name");
            out.push_back({Kind::Number, std::string(sql.substr(b, i - b)), b, i});
        } else if (IsWordByte(c)) {
            while (i < sql.size() && IsWordByte(static_cast<unsigned char>(sql[i]))) ++i;
            out.push_back({Kind::Word, Lower(sql.substr(b, i - b)), b, i});
        } else {
            static const char* twos[] = {"||", "<=", ">=", "<>", "!=", "==", "<<", ">>"};
            std::string op(1, char(c));
            if (i + 1 < sql.size()) {
                const std::string two = std::string(sql.substr(i, 2));
                // Two minus signs in a row start a comment in both engines, so 1--2 is refused as
                // well; 1 - -2 is two separate operators and passes.
                if (two == "--" || two == "/*") throw Refusal("comments are not served");
                for (const char* t : twos)
                    if (two == t) op = two;
            }
            // Just these characters may stand alone outside quotes. A semicolon, a parameter mark
            // or PostgreSQL's :: cast therefore never gets into the translated text.
            if (op.size() == 1 && std::string_view("(),.+-*/%<>=&|").find(char(c)) == std::string_view::npos)
                throw Refusal(std::string("the character ") + char(c) + " is not served");
            // Advances by the length as written, before == is shortened: it takes two bytes of the
            // query although it becomes one character.
            i += op.size();
            if (op == "==") op = "=";
            out.push_back({Kind::Op, op, b, i});
        }
    }
    return out;
}

// An unquoted word in this set is grammar to the translator; one that is neither here nor refused
// is taken as a name or, before a parenthesis, as a function. Name also uses the set to decide
// what needs quotes.
const std::set<std::string>& Keywords() {
    static const std::set<std::string> k = {
        "select", "distinct", "all",   "from",   "where", "group",   "by",     "having", "order", "limit",
        "offset", "union",    "intersect", "except", "join", "inner", "left", "right", "full",  "outer",
        "cross",  "natural",  "on",    "using",  "as",    "and",     "or",     "not",    "in",    "is",
        "null",   "like",     "between", "exists", "case", "when",   "then",   "else",   "end",   "asc",
        "desc",   "nulls",    "first", "last",   "escape", "cast",   "true",   "false",  "isnull", "notnull"};
    return k;
}

// Words of SQL the mapping does not serve, with why.
const std::map<std::string, std::string>& RefusedWords() {
    // Looked up before a word is tried as a function or a name, so over( ends with this reason and
    // not with a message about an unknown function.
    static const std::map<std::string, std::string> r = {
        {"with", "common table expressions are not served"},
        {"values", "a values list is not served"},
        {"window", "window functions are not served"},
        {"over", "window functions are not served"},
        {"filter", "aggregate filters are not served"},
        {"returning", "returning is not served"},
        {"into", "select into is not served"},
        {"lateral", "lateral is not served"},
        {"only", "only is not served"},
        {"tablesample", "tablesample is not served"},
        {"similar", "similar to is not served"},
        {"ilike", "ilike is not SQLite's: write like"},
        {"glob", "glob is not served on this store"},
        {"regexp", "regexp is not served"},
        {"match", "match is not served"},
        {"collate", "collations in a query are not served on this store"},
        {"rowid", "rowid is not served on this store: use primaryguid"},
        {"_rowid_", "rowid is not served on this store: use primaryguid"},
        {"oid", "rowid is not served on this store: use primaryguid"},
        {"current_user", "the engine's user is not readable"},
        {"session_user", "the engine's user is not readable"},
        {"current_role", "the engine's user is not readable"},
        {"user", "the engine's user is not readable"},
        {"current_catalog", "the engine's names are not readable"},
        {"current_schema", "the engine's names are not readable"},
        {"indexed", "index hints are not served"},
        {"for", "locking clauses are not served"},
        {"fetch", "fetch is not served"},
    };
    return r;
}

bool IsKeyword(const Token& t) { return t.kind == Kind::Word && !t.quoted && Keywords().count(t.text); }
bool Is(const Token& t, std::string_view word) { return t.kind == Kind::Word && !t.quoted && t.text == word; }
bool IsOp(const Token& t, std::string_view op) { return t.kind == Kind::Op && t.text == op; }
// True for a quoted word and for an unquoted one outside Keywords, which is also how an alias
// written without as is recognised.
bool IsName(const Token& t) { return t.kind == Kind::Word && !IsKeyword(t); }

// Writes an identifier for PostgreSQL. Plain lower-case names go out bare; the others are quoted
// with inner quotes doubled: uname stays uname, order becomes "order" and a"b becomes "a""b".
// Capitals need the quotes because PostgreSQL lowers bare names; they come from column labels,
// which keep the case of the query.
std::string Name(const std::string& n) {
    const bool plain = !n.empty() && !std::isdigit(static_cast<unsigned char>(n[0])) &&
                       std::all_of(n.begin(), n.end(), [](char c) {
                           return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_';
                       });
    if (plain && !Keywords().count(n)) return n;
    std::string q = "\"";
    for (char c : n) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// Works straight from the token list, without building a tree: every method takes a half-open
// range of token indexes and returns translated text. Tx handles one level of parentheses and
// hands calls, casts, select lists and tables to the other methods, which come back to Tx for what
// is inside them. access_ and caller_ are references, so both must outlive the translator.
class Translator {
public:
    Translator(std::string_view sql, const TableAccess& access, const std::string& caller, bool serverTables)
        : sql_(sql), t_(Tokenize(sql)), access_(access), caller_(caller), serverTables_(serverTables) {}

    std::string Run() {
        // The first token has to be an unquoted select; a query that opens with a parenthesis is
        // refused too.
        if (t_.empty() || !Is(t_[0], "select")) throw Refusal("only a select is a query");
        return Tx(0, t_.size());
    }

private:
    // Index of the parenthesis closing the one at i.
    size_t Close(size_t i, size_t e) const {
        // Token i must be the opening parenthesis, so the depth is 1 after the first step. For ( a
        // ( b ) ) it runs 1, 2, 1, 0 and the last token is returned. The search stops at e, so it
        // cannot leave the caller's range.
        int depth = 0;
        for (size_t k = i; k < e; ++k) {
            if (IsOp(t_[k], "(")) ++depth;
            else if (IsOp(t_[k], ")") && --depth == 0) return k;
        }
        throw Refusal("a parenthesis is not closed");
    }

    // The top-level pieces of [b, e) between commas.
    std::vector<std::pair<size_t, size_t>> Split(size_t b, size_t e) const {
        // Jumping to the closing parenthesis keeps inner commas out: a, f(b, c) gives two pieces.
        // An empty range or a trailing comma gives an empty piece, so callers compare the two ends
        // before using one.
        std::vector<std::pair<size_t, size_t>> parts;
        size_t start = b;
        for (size_t k = b; k < e; ++k) {
            if (IsOp(t_[k], "(")) k = Close(k, e);
            else if (IsOp(t_[k], ",")) parts.push_back({start, k}), start = k + 1;
        }
        parts.push_back({start, e});
        return parts;
    }

    // The first top-level token of [b, e) that is one of the words, or e.
    size_t Find(size_t b, size_t e, std::initializer_list<std::string_view> words) const {
        // Words inside parentheses are skipped, so a subquery's own from or limit does not end the
        // outer clause. A comma in the list is matched as an operator, not as a word.
        for (size_t k = b; k < e; ++k) {
            if (IsOp(t_[k], "(")) {
                k = Close(k, e);
                continue;
            }
            for (auto w : words)
                if (w == "," ? IsOp(t_[k], ",") : Is(t_[k], w)) return k;
        }
        return e;
    }

    static void Add(std::string& out, const std::string& piece) {
        if (piece.empty()) return;
        // The space between other pieces matters for more than looks: 1 - -2 has two minus tokens,
        // and joined together they would start a comment.
        if (!out.empty() && piece != ")" && piece != "," && piece != "." && out.back() != '(' && out.back() != '.')
            out += ' ';
        out += piece;
    }

    // The query's own text from the first token to the last, with its case and spacing. The range
    // must not be empty.
    std::string Source(size_t b, size_t e) const { return std::string(sql_.substr(t_[b].from, t_[e - 1].to - t_[b].from)); }

    // One of the program's tables in a from list, as the caller may read it.
    std::string Table(const Token& t, bool aliased) {
        // the server's own tables of the exams it runs: in its own reads only
        static const std::set<std::string> kServerTables = {"attempts", "attemptpapers", "answers"};
        // For these tables access_ is not asked. When serverTables_ is false they go through the
        // same checks as any other name.
        if (serverTables_ && t.kind == Kind::Word && kServerTables.count(Lower(t.text))) return Name(Lower(t.text));
        const std::string table = KnownTable(t.text);
        // A name that KnownTable does not give back is refused before the access rules are asked.
        if (table.empty() || t.kind != Kind::Word) throw Refusal("table " + t.text + " is not readable");
        const ReadAccess mode = access_(table);
        const std::string name = Name(Lower(table));
        // A subselect put in the table's place takes the table's name, so that a column written
        // with the table before it still resolves. When the query gives an alias of its own, that
        // follows in the tokens and a second one would be an error.
        const std::string as = aliased ? "" : " as " + name;
        switch (mode) {
        case ReadAccess::All:
            return name;
        case ReadAccess::None:
            throw Refusal(table == lq::tbl::users ? "users is read only through the login query of one's own name"
                                                  : "no permission to read " + table);
        case ReadAccess::NoRows:
            // The columns stay and the rows go, so the query is still valid and gives what an
            // empty table would.
            return "(select * from " + name + " where false)" + as;
        case ReadAccess::OwnRows:
            // For the caller ann and a table t this gives (select * from t where uname = 'ann') as
            // t, and the rest of the query sees just those rows.
            return "(select * from " + name + " where uname = " + PgLiteral(caller_) + ")" + as;
        case ReadAccess::Unkeyed: {
            // The key column from a row that never joins: null, and still the table's column (so
            // the reply types it as the table does).
            std::string cols;
            // The columns are listed one by one because a star would bring both copies of the
            // table; only lq::col::daan is taken from lq_k.
            for (std::string_view c : lq::FindTable(table)->columns) {
                if (!cols.empty()) cols += ",";
                cols += (c == lq::col::daan ? "lq_k." : "lq_t.") + Name(Lower(c));
            }
            return "(select " + cols + " from " + name + " lq_t left join " + name + " lq_k on false)" + as;
        }
        }
        // Ends a mode that has no case above in a refusal instead of an open table.
        throw Refusal("no permission to read " + table);
    }

    // Tokens b to e are what stands between the parentheses. The arguments go through Tx, so a
    // subquery inside a call meets the same table checks as one outside.
    std::string Function(const std::string& name, size_t b, size_t e) {
        if (!AllowedFunction(name)) throw Refusal("function " + name + " is not allowed");
        std::vector<std::string> args;
        // Empty parentheses, as in random(), mean no argument; Split would give one empty piece
        // and the call would be refused.
        if (b < e)
            for (auto [pb, pe] : Split(b, e)) {
                if (pb == pe) throw Refusal("an empty argument of " + name);
                args.push_back(Tx(pb, pe));
            }
        auto joined = [&](size_t from = 0) {
            std::string s;
            for (size_t k = from; k < args.size(); ++k) s += (k > from ? ", " : "") + args[k];
            return s;
        };
        auto want = [&](size_t lo, size_t hi) {
            if (args.size() < lo || args.size() > hi) throw Refusal("function " + name + " with " + std::to_string(args.size()) + " arguments is not served");
        };
        static const std::set<std::string> same = {"count", "sum", "avg", "length", "upper", "lower", "ltrim",
                                                   "rtrim", "replace", "abs", "coalesce", "nullif", "random", "sign"};
        // SQLite's min and max are aggregates with one argument and pick among their arguments
        // with more: min(a) stays, while min(a, b) becomes least(a, b).
        if (name == "min" || name == "max") return (args.size() > 1 ? (name == "min" ? "least(" : "greatest(") : name + "(") + joined() + ")";
        if (same.count(name)) return name + "(" + joined() + ")";
        if (name == "ifnull") return want(2, 2), "coalesce(" + joined() + ")";
        if (name == "instr") return want(2, 2), "strpos(" + joined() + ")";
        if (name == "substr" || name == "substring") return want(2, 3), "substr(" + joined() + ")";
        if (name == "trim") return want(1, 2), "btrim(" + joined() + ")";
        // PostgreSQL rounds to a number of digits for numeric only, hence the cast in the form
        // with two arguments.
        if (name == "round") {
            want(1, 2);
            return args.size() == 1 ? "round(" + args[0] + ")"
                                    : "round(cast(" + args[0] + " as numeric), " + args[1] + ")";
        }
        if (name == "iif") return want(3, 3), "(case when " + args[0] + " then " + args[1] + " else " + args[2] + " end)";
        // SQLite's total gives 0.0 where sum gives null, as over no rows.
        if (name == "total") return want(1, 1), "coalesce(sum(" + args[0] + "), 0.0)";
        // string_agg takes text and always needs a separator, so the value is cast and SQLite's
        // default comma is filled in.
        if (name == "group_concat") {
            want(1, 2);
            return "string_agg(cast(" + args[0] + " as text), " + (args.size() == 2 ? args[1] : "','") + ")";
        }
        if (name == "unicode") return want(1, 1), "ascii(" + args[0] + ")";
        if (name == "char") return want(1, 1), "chr(" + args[0] + ")";
        // For a name that AllowedFunction accepts but that has no counterpart here; a newly
        // allowed function ends here until it is mapped.
        throw Refusal("function " + name + " is not served on this store");
    }

    std::string Cast(size_t b, size_t e) {
        size_t as = e;
        for (size_t k = b; k < e; ++k) {
            if (IsOp(t_[k], "(")) k = Close(k, e);
            else if (Is(t_[k], "as")) as = k;
        }
        // Exactly one word may follow as, so a type with a length such as varchar(10) is refused.
        if (as == e || as + 2 != e || t_[as + 1].kind != Kind::Word) throw Refusal("a cast names one type");
        // SQLite's integers have up to 64 bits and its reals are doubles, so the wide types are
        // used; PostgreSQL's own integer and real are narrower.
        static const std::map<std::string, std::string> types = {
            {"integer", "bigint"}, {"int", "bigint"}, {"real", "double precision"}, {"text", "text"},
            {"numeric", "numeric"}, {"blob", "bytea"}};
        auto type = types.find(t_[as + 1].text);
        if (type == types.end()) throw Refusal("a cast to " + t_[as + 1].text + " is not served");
        return "cast(" + Tx(b, as) + " as " + type->second + ")";
    }

    // The select list [b, e): each expression without a name is named by its text, as SQLite names it.
    std::string SelectList(size_t b, size_t e) {
        std::string out;
        for (auto [pb, pe] : Split(b, e)) {
            if (pb == pe) throw Refusal("an empty column in the select list");
            std::string item = Tx(pb, pe);
            const size_t n = pe - pb;
            // A lone name or star, or one with its table before it, gets no label: a label would
            // repeat the name, and a star cannot have one.
            const bool plain = (n == 1 && (t_[pb].kind == Kind::Word || IsOp(t_[pb], "*"))) ||
                               (n == 3 && IsOp(t_[pb + 1], ".") && t_[pb].kind == Kind::Word);
            const bool named = n >= 2 && IsName(t_[pe - 1]) && !IsOp(t_[pe - 2], ".");
            // count(*) becomes count(*) as "count(*)"; left alone, PostgreSQL would call that
            // column count, and a reader looking for the SQLite name would not find it.
            if (!plain && !named) item += " as " + Name(Source(pb, pe));
            out += (out.empty() ? "" : ", ") + item;
        }
        return out;
    }

    // Tokens [b, e) at one level of parentheses.
    std::string Tx(size_t b, size_t e) {
        // The clause tells what a comma means at this level: after from, or after a join's
        // condition, it brings another table, elsewhere it only separates.
        enum class Clause { Other, Select, From, JoinCond };
        Clause clause = Clause::Other;
        bool wantTable = false;   // the next token names a table (or opens a subquery)
        std::string out;
        for (size_t i = b; i < e; ++i) {
            const Token& t = t_[i];
            if (t.kind == Kind::Literal) {
                Add(out, PgLiteral(t.text));
                continue;
            }
            if (t.kind == Kind::Number) {
                Add(out, t.text);
                continue;
            }
            if (wantTable) {
                wantTable = false;
                // Only a subquery may stand in parentheses here; a join in parentheses is refused.
                // Its tables are checked by the inner Tx.
                if (IsOp(t, "(")) {
                    const size_t c = Close(i, e);
                    if (c == i + 1 || !Is(t_[i + 1], "select")) throw Refusal("a from list names tables or subqueries");
                    Add(out, "(" + Tx(i + 1, c) + ")");
                    i = c;
                    continue;
                }
                if (t.kind != Kind::Word || IsKeyword(t)) throw Refusal("a from list names tables or subqueries");
                if (i + 1 < e && IsOp(t_[i + 1], ".")) throw Refusal("a table is named without its schema");
                // Looks one token ahead. In "a left join b" the word left is a keyword, so it is
                // not mistaken for an alias of a.
                const bool aliased = i + 1 < e && (Is(t_[i + 1], "as") || IsName(t_[i + 1]));
                Add(out, Table(t, aliased));
                continue;
            }
            if (t.kind == Kind::Op) {
                // The inner level starts with a clause of its own, so its commas and its from
                // leave the state out here unchanged. Moving i to the closing parenthesis skips
                // what has been translated.
                if (t.text == "(") {
                    const size_t c = Close(i, e);
                    Add(out, "(" + Tx(i + 1, c) + ")");
                    i = c;
                } else if (t.text == ")") {
                    throw Refusal("a parenthesis closes none");
                } else {
                    if (t.text == "," && (clause == Clause::From || clause == Clause::JoinCond)) {
                        clause = Clause::From;
                        wantTable = true;
                    }
                    Add(out, t.text);
                }
                continue;
            }
            // A word.
            if (!t.quoted) {
                if (auto r = RefusedWords().find(t.text); r != RefusedWords().end()) throw Refusal(r->second);
            }
            const bool call = i + 1 < e && IsOp(t_[i + 1], "(");
            // A keyword before a parenthesis is no call: in (1, 2) and and (a = b) go on as
            // grammar.
            if (call && (t.quoted || !IsKeyword(t))) {
                if (i > b && IsOp(t_[i - 1], ".")) throw Refusal("a function is named without its schema");
                const size_t c = Close(i + 1, e);
                Add(out, Function(t.text, i + 2, c));
                i = c;
                continue;
            }
            if (t.quoted || !IsKeyword(t)) {
                Add(out, Name(t.text));
                continue;
            }
            const std::string& w = t.text;
            if (w == "cast") {
                if (!call) throw Refusal("cast needs parentheses");
                const size_t c = Close(i + 1, e);
                Add(out, Cast(i + 2, c));
                i = c;
            } else if (w == "select") {
                clause = Clause::Select;
                Add(out, "select");
                size_t k = i + 1;
                // Passed on before the list is split, since it belongs to the whole select and not
                // to the first column.
                if (k < e && (Is(t_[k], "distinct") || Is(t_[k], "all"))) Add(out, t_[k++].text);
                const size_t end = Find(k, e, {"from", "where", "group", "having", "order", "limit", "union", "intersect", "except"});
                if (k == end) throw Refusal("a select without columns");
                Add(out, SelectList(k, end));
                // One before the clause word, because the loop's own step then lands on it. The
                // branches for like and order do the same.
                i = end - 1;
            } else if (w == "from" || w == "join") {
                // Also stops the forms in which from is part of an expression, such as is distinct
                // from in a condition; there the next word would be taken for a table.
                if (w == "from" && clause != Clause::Select) throw Refusal("from outside a select");
                clause = Clause::From;
                wantTable = true;
                Add(out, w);
            } else if (w == "on" || w == "using") {
                if (clause != Clause::From) throw Refusal(w + " outside a join");
                clause = Clause::JoinCond;
                Add(out, w);
            } else if (w == "like") {
                // SQLite's like ignores the letter case of ASCII letters and knows no escape
                // character unless one is named.
                const size_t end = Find(i + 1, e, {"and", "or", "then", "when", "else", "end", "escape", "order", "group",
                                                   "having", "limit", "union", "intersect", "except", ","});
                if (end == i + 1) throw Refusal("like without a pattern");
                // PostgreSQL treats a backslash in a pattern as an escape unless told otherwise,
                // so x like 'a\b%' becomes x ilike 'a\b%' escape ''. If the query names its own
                // escape, the loop carries that on as written.
                Add(out, "ilike " + Tx(i + 1, end) + (end < e && Is(t_[end], "escape") ? "" : " escape ''"));
                i = end - 1;
            } else if (w == "order") {
                if (i + 1 >= e || !Is(t_[i + 1], "by")) throw Refusal("order without by");
                // SQLite puts nulls first in ascending order, last in descending.
                const size_t end = Find(i + 2, e, {"limit", "offset"});
                std::string terms;
                for (auto [pb, pe] : Split(i + 2, end)) {
                    if (pb == pe) throw Refusal("an empty order term");
                    if (Find(pb, pe, {"nulls"}) != pe) throw Refusal("nulls first/last is not SQLite's");
                    // "order by a, b desc" becomes "order by a nulls first, b desc nulls last";
                    // PostgreSQL's own defaults are the other way round.
                    terms += (terms.empty() ? "" : ", ") + Tx(pb, pe) + (Is(t_[pe - 1], "desc") ? " nulls last" : " nulls first");
                }
                Add(out, "order by " + terms);
                i = end - 1;
                clause = Clause::Other;
            } else if (w == "limit") {
                // SQLite's "limit skip, count" is "limit count offset skip".
                auto parts = Split(i + 1, e);
                // "limit 20, 10" becomes "limit 10 offset 20". In the other forms only the word is
                // written here, and the loop goes on with the count and a possible offset.
                if (parts.size() == 2 && Find(i + 1, e, {"offset"}) == e) {
                    Add(out, "limit " + Tx(parts[1].first, parts[1].second) + " offset " + Tx(parts[0].first, parts[0].second));
                    i = e - 1;
                } else {
                    Add(out, "limit");
                }
                clause = Clause::Other;
            } else {
                // Leaves the from list, so that the comma in a later "group by a, b" does not ask
                // for a table.
                if (w == "where" || w == "group" || w == "having" || w == "union" || w == "intersect" || w == "except")
                    clause = Clause::Other;
                Add(out, w);
            }
        }
        // Catches a query that stops right after from, join or a comma between tables.
        if (wantTable) throw Refusal("a from list ends without its table");
        return out;
    }

    std::string_view sql_;
    std::vector<Token> t_;
    const TableAccess& access_;
    const std::string& caller_;
    bool serverTables_ = false;
};

}  // namespace

std::string PgLiteral(std::string_view text) { return lq::Quoted(text); }

bool TranslateQuery(std::string_view sql, const TableAccess& access, const std::string& caller, std::string& out,
                    std::string& error, bool serverTables) {
    // The constructor is inside too, because it tokenizes the query and may refuse it. out is set
    // only after a complete translation, so a refusal leaves it as it was; exceptions of other
    // types pass through to the caller.
    try {
        Translator t(sql, access, caller, serverTables);
        out = t.Run();
        return true;
    } catch (const Refusal& r) {
        error = std::string("not served on this store: ") + r.what();
        return false;
    }
}

// Numbers the parameters the way PostgreSQL expects: "a = ? and b = ?" becomes "a = $1 and b =
// $2". Quotes are not looked at, so a shape must not hold a question mark inside a literal.
std::string StatementText(std::string_view shape) {
    std::string out;
    int n = 0;
    for (char c : shape) {
        if (c == '?') out += "$" + std::to_string(++n);
        else out += c;
    }
    return out;
}

}  // namespace lqserver
