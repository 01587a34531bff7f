// Who may do what over the wire: the server's rules, independent of the database engine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lqserver {

// The permission digits every new account gets, whatever its registration says.
inline constexpr std::string_view kNewAccountDigits = "1000000000";

// The user behind a request, as the server's own users table knows it.
struct Caller {
    std::string name;
    bool registered = false;
    std::string digits;   // limitpower, trimmed
};

bool HasDigit(const Caller& c, int position);

// One of the program's eight tables (letter case ignored); the table's own spelling or "".
std::string KnownTable(std::string_view name);

// The digit positions (counted from 1) any one of which lets a user save a record ("SendRecord")
// into the table. users and testset: none.
const std::vector<int>& RecordDigits(std::string_view table);
bool MaySaveRecord(const Caller& c, std::string_view table);

// The statements ("sendExecute") the program's commands send, each with the digits whose commands
// send it. A statement is run only when its shape (keywords, names and punctuation, with every
// quoted value a placeholder) is one of these and the caller holds one of its digits.
struct StatementRule {
    std::string shape;         // e.g. "delete from questions where primaryguid = ?"
    std::vector<int> digits;
    std::string table;         // the table it writes
    bool specialtyGone = false;   // the first value must name a specialty no longer in spectree
};
const std::vector<StatementRule>& StatementRules();

// The rule the statement matches, or nullptr; values gets the quoted values, unquoted, in order.
const StatementRule* MatchStatement(std::string_view sql, std::vector<std::string>* values);

// The login query of a user: the one read of table users anyone may make, for their own name.
std::string OwnLoginQuery(std::string_view user);
bool IsOwnLoginQuery(std::string_view sql, std::string_view user);

// SQL functions a query or statement may call; anything else is refused.
bool AllowedFunction(std::string_view name);

}  // namespace lqserver
