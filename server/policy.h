// Who may do what over the wire: the server's rules, independent of the database engine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lqserver {

// The permission digits every new account gets, whatever its registration says: none. A
// self-registered stranger may choose a specialty and nothing else until the administrator grants
// digits (digit 1 alone would let anyone delete another teacher's specialty).
inline constexpr std::string_view kNewAccountDigits = "0000000000";

// The user behind a request, as the server's own users table knows it.
struct Caller {
    std::string name;
    bool registered = false;
    std::string digits;   // limitpower, trimmed
    // Proven by a session (not named by the plain protocol of old peers): exams on stored and
    // automatic papers are then graded by the server, and the keys of those papers stay there.
    bool session = true;
};

bool HasDigit(const Caller& c, int position);

// One of the program's eight tables (letter case ignored); the table's own spelling or "".
std::string KnownTable(std::string_view name);

// The digit positions (counted from 1) any one of which lets a user save a record ("SendRecord")
// into the table. users and testset: none.
const std::vector<int>& RecordDigits(std::string_view table);
bool MaySaveRecord(const Caller& c, std::string_view table);
// Whether a scores row of these kind (sdw) and paper (szy) texts is one the server writes itself
// for a caller with a session: an exam on a stored or an automatic paper.
bool ServerGradedScore(std::string_view sdw, std::string_view szy);

// How much of a table a query of the caller may read:
//   None    refused;
//   NoRows  its columns only, never a row (an empty dataset of the table's shape);
//   OwnRows the rows whose uname is the caller's own name;
//   All     every row;
//   Unkeyed every row with its answer key (daan) null.
// users is read only through the caller's own login query, whatever this says.
enum class ReadAccess { None, NoRows, OwnRows, All, Unkeyed };
ReadAccess ReadRule(const Caller& c, std::string_view table);

// The statements ("sendExecute") the program's commands send, each with the digits whose commands
// send it. A statement is run only when its shape (keywords, names and punctuation, with every
// quoted value a placeholder) is one of these and the caller holds one of its digits.
struct StatementRule {
    std::string shape;         // e.g. "delete from questions where primaryguid = ?"
    std::vector<int> digits;
    std::string table;         // the table it writes
    bool specialtyGone = false;   // the first value must name a specialty no longer in spectree
    std::vector<int> alsoDigits;   // when not empty: one of these is needed as well
};
const std::vector<StatementRule>& StatementRules();
bool MayRunStatement(const Caller& c, const StatementRule& rule);

// The rule the statement matches, or nullptr; values gets the quoted values, unquoted, in order.
const StatementRule* MatchStatement(std::string_view sql, std::vector<std::string>* values);

// The login query of a user: the one read of table users anyone may make, for their own name.
std::string OwnLoginQuery(std::string_view user);
bool IsOwnLoginQuery(std::string_view sql, std::string_view user);

// Reads the quoted text starting at sql[i] (the quote character), a doubled quote standing for
// one; i moves past the closing quote. False when the text is not closed.
bool ReadQuoted(std::string_view sql, size_t& i, std::string& value);

// SQL functions a query or statement may call; anything else is refused.
bool AllowedFunction(std::string_view name);

}  // namespace lqserver
