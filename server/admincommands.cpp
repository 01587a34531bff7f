// The administration commands: plain statements with bound values on a connection of the store.
#include "admincommands.h"

#include "data/localstore.h"
#include "textout.h"

#include <sqlite3.h>

namespace lqserver {

namespace {

std::string ColumnText(sqlite3_stmt* s, int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(s, i))) : std::string();
}

void Bind(sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
}

bool Fail(std::string* error, std::string why) {
    if (error) *error = std::move(why);
    return false;
}

}  // namespace

bool AdminListUsers(sqlite3* db, std::vector<UserInfo>& out, std::string* error) {
    out.clear();
    lq::Stmt s;
    if (!lq::PrepareOne(db, "select uname,uxm,loginip,limitpower from users order by uname", s, error)) return false;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
        out.push_back({ColumnText(s.get(), 0), ColumnText(s.get(), 1), ColumnText(s.get(), 2), ColumnText(s.get(), 3)});
    return rc == SQLITE_DONE || Fail(error, sqlite3_errmsg(db));
}

bool AdminGrant(sqlite3* db, const std::string& name, const std::string& digits, std::string* error) {
    if (digits.empty() || digits.find_first_not_of("01") != std::string::npos || digits.size() > 30)
        return Fail(error, "permission digits are 0 and 1 only, at most 30");
    lq::Stmt s;
    if (!lq::PrepareOne(db, "update users set limitpower=? where uname=?", s, error)) return false;
    Bind(s.get(), 1, digits);
    Bind(s.get(), 2, name);
    if (sqlite3_step(s.get()) != SQLITE_DONE) return Fail(error, sqlite3_errmsg(db));
    if (sqlite3_changes(db) == 0) return Fail(error, "no user named " + Printable(name));
    return true;
}

bool AdminRules(sqlite3* db, ExamRules& out, std::string* error) {
    lq::Stmt s;
    if (!lq::PrepareOne(db, "select testtime,zhset from testset limit 1", s, error)) return false;
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) return Fail(error, "table testset has no row");
    if (rc != SQLITE_ROW) return Fail(error, sqlite3_errmsg(db));
    out.minutes = sqlite3_column_int64(s.get(), 0);
    out.digits = ColumnText(s.get(), 1);
    return true;
}

bool AdminSetRules(sqlite3* db, const ExamRules& rules, std::string* error) {
    if (rules.minutes <= 0 || rules.digits.find_first_not_of("01") != std::string::npos)
        return Fail(error, "the time is a positive number of minutes and the switches are 0 and 1");
    lq::Stmt s;
    if (!lq::PrepareOne(db, "update testset set testtime=?,zhset=?", s, error)) return false;
    sqlite3_bind_int64(s.get(), 1, rules.minutes);
    Bind(s.get(), 2, rules.digits);
    return sqlite3_step(s.get()) == SQLITE_DONE || Fail(error, sqlite3_errmsg(db));
}

bool AdminScoresCsv(sqlite3* db, std::string& out, std::string* error) {
    out.clear();
    lq::Stmt s;
    if (!lq::PrepareOne(db, "select * from scores order by testdate,starttime", s, error)) return false;
    const int n = sqlite3_column_count(s.get());
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + CsvCell(sqlite3_column_name(s.get(), i));
    out += "\n";
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        for (int i = 0; i < n; ++i) out += (i ? "," : "") + CsvCell(ColumnText(s.get(), i));
        out += "\n";
    }
    return rc == SQLITE_DONE || Fail(error, sqlite3_errmsg(db));
}

}  // namespace lqserver
