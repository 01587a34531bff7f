// The administration commands on the store, run on the server machine itself: list and grant
// users, the exam rules, the scores as CSV. No authorizer: these are the administrator's.
#pragma once

#include "datastore.h"

struct sqlite3;

namespace lqserver {

bool AdminListUsers(sqlite3* db, std::vector<UserInfo>& out, std::string* error);
bool AdminGrant(sqlite3* db, const std::string& name, const std::string& digits, std::string* error);
bool AdminRules(sqlite3* db, ExamRules& out, std::string* error);
bool AdminSetRules(sqlite3* db, const ExamRules& rules, std::string* error);
bool AdminScoresCsv(sqlite3* db, std::string& out, std::string* error);

}  // namespace lqserver
