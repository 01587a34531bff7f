// The administration commands on the store, run on the server machine itself: list and grant
// users, the exam rules, the scores filtered by date and specialty as CSV or as a table for the
// terminal. No authorizer: these are the administrator's.
#pragma once

#include "datastore.h"
#include "analysis/reporttables.h"
#include "core/utilities.h"

#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace lqserver {

bool AdminListUsers(sqlite3* db, std::vector<UserInfo>& out, std::string* error);
bool AdminGrant(sqlite3* db, const std::string& name, const std::string& digits, std::string* error);
// A new stored password (hash) for the account: the way back for an account without one.
bool AdminSetPassword(sqlite3* db, const std::string& name, const std::string& password, std::string* error);
bool AdminRules(sqlite3* db, ExamRules& out, std::string* error);
bool AdminSetRules(sqlite3* db, const ExamRules& rules, std::string* error);
bool AdminScores(sqlite3* db, const ScoresFilter& filter, ScoreTable& out, std::string* error);
// Keeps the rows of table (all of table scores) the filter admits, by exam date and start time;
// terms: the specialty text and its names, one of which the paper's description must hold.
void FilterScoreRows(const ScoresFilter& filter, const std::vector<std::string>& terms, ScoreTable& table);
// Checks of the administrator's values, before any store writes them.
bool ValidDigits(const std::string& digits, std::string* error);
bool ValidRules(const ExamRules& rules, std::string* error);

// A date as a day number yyyymmdd: "2026-12-15", "2026/1/5", "2026.01.05" (year, month, day, any
// of "-", "/", "." between); 0 when the text is no such date.
using lq::DateKey;

// The rows as CSV: header line, one line per row, cells kept inert for spreadsheets.
std::string ScoresCsvText(const ScoreTable& table);
// The rows as an aligned table for the terminal (Chinese headings, columns aligned by display
// width, control characters escaped), with the number of rows under it.
std::string ScoresTableText(const ScoreTable& table);
// The same columns as a table for a workbook: the score a number cell.
lq::ReportTable ScoresReportTable(const ScoreTable& table);
// Rows as an aligned table for the terminal under their headings (right: columns aligned right).
std::string AlignedTableText(const std::vector<std::string>& headings, const std::vector<std::vector<std::string>>& rows,
                             const std::vector<bool>& right);
// The attempts of exams graded on the server: number, candidate, paper, kind, started, handed in,
// state (with the minutes left by now of open ones), score.
std::string AttemptsTableText(const std::vector<AttemptRecord>& attempts, int64_t now);
// Columns a terminal gives the UTF-8 text: 2 for East Asian wide and full-width characters,
// 0 for combining marks, 1 otherwise (a byte that is no UTF-8 counts 1).
int DisplayWidth(std::string_view text);

}  // namespace lqserver
