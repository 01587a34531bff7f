// The SQL the clients send is SQLite's dialect; the PostgreSQL store runs it after this mapping.
// A query is read token by token: every table it names must be one of the program's, read as the
// caller may read it (rows of others, answer keys and shapes only are cut in the statement itself);
// every function must be one the server allows, mapped to its PostgreSQL form; everything the
// mapping does not know is refused with a message saying what, never passed through.
#pragma once

#include "policy.h"

#include <functional>
#include <string>
#include <string_view>

namespace lqserver {

// How a table of the query may be read: ReadRule's answer for a client, All for the server's own
// reads. users (read only through the login query) answers None for clients.
using TableAccess = std::function<ReadAccess(const std::string& table)>;

// The PostgreSQL form of a query of the program (a select); false with the reason when the query
// is not one the mapping knows or the access refuses one of its tables. caller: whose rows an
// OwnRows table shows. serverTables: the server's own read, which may also name the tables of the
// exams it runs (attempts, attemptpapers, answers); a client's query never may.
bool TranslateQuery(std::string_view sql, const TableAccess& access, const std::string& caller, std::string& out,
                    std::string& error, bool serverTables = false);

// The PostgreSQL form of a statement shape (policy's StatementRule::shape): each "?" a numbered
// parameter ($1, $2 ...), in order.
std::string StatementText(std::string_view shape);

// A text as a PostgreSQL literal (standard strings: quotes doubled, backslashes as they are).
std::string PgLiteral(std::string_view text);

}  // namespace lqserver
