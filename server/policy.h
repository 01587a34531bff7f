// Who may do what over the wire: the server's rules, independent of the database engine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lqserver {

// The permission digits every new account gets, whatever its registration record says.
inline constexpr std::string_view kNewAccountDigits = "1000000000";

// The user behind a request, as the server's own users table knows it.
struct Caller {
    std::string name;
    bool registered = false;
    std::string digits;   // limitpower, trimmed
};

// One of the program's eight tables (letter case ignored); the table's own spelling or "".
std::string KnownTable(std::string_view name);

// The digit positions (counted from 1) any one of which lets a user write the table over the wire.
const std::vector<int>& WriteDigits(std::string_view table);
bool MayWrite(const Caller& c, std::string_view table);

// The login query of a user: the one read of table users anyone may make, for their own name.
std::string OwnLoginQuery(std::string_view user);
bool IsOwnLoginQuery(std::string_view sql, std::string_view user);

// Request bodies of queries, statements and notices end with CR LF, which is not part of the text.
std::string_view WithoutTrailingCrLf(std::string_view body);

}  // namespace lqserver
