// The eight tables both editions share: their names, their columns in table order, the statements
// that create them, and the SQL literal quoting every statement builder uses. Code names a table or
// a column through these constants, so a misspelt name does not compile.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace lq {

// Table names.
namespace tbl {
inline constexpr std::string_view spectree = "spectree";     // specialties
inline constexpr std::string_view questions = "questions";   // the question bank
inline constexpr std::string_view test = "test";             // stored papers
inline constexpr std::string_view users = "users";           // accounts
inline constexpr std::string_view scores = "scores";         // exam results
inline constexpr std::string_view testset = "testset";       // the server's exam rules
inline constexpr std::string_view randomset = "randomset";   // automatic-paper settings
inline constexpr std::string_view books = "books";           // study library
}  // namespace tbl

// Column names (matched without regard to letter case by Dataset and SQLite).
namespace col {
inline constexpr std::string_view primaryguid = "primaryguid";   // every table's key
// spectree
inline constexpr std::string_view specname = "specname";
inline constexpr std::string_view speccode = "speccode";
// questions and test
inline constexpr std::string_view randid = "randid";
inline constexpr std::string_view Spec = "Spec";     // questions, randomset: specialty code
inline constexpr std::string_view spec = "spec";     // test: the paper's name
inline constexpr std::string_view kemu = "kemu";     // chapter
inline constexpr std::string_view kind = "kind";     // question type
inline constexpr std::string_view ti = "ti";         // question text with its options
inline constexpr std::string_view daan = "daan";     // answer key
inline constexpr std::string_view dati = "dati";     // the candidate's answer
inline constexpr std::string_view fz = "fz";         // points the question is worth
inline constexpr std::string_view df = "df";         // points obtained
inline constexpr std::string_view picture = "picture";
// users
inline constexpr std::string_view uname = "uname";
inline constexpr std::string_view upwd = "upwd";
inline constexpr std::string_view udw = "udw";
inline constexpr std::string_view uxm = "uxm";
inline constexpr std::string_view uniqueid = "uniqueid";
inline constexpr std::string_view loginip = "loginip";
inline constexpr std::string_view limitpower = "limitpower";
// scores (uname as in users)
inline constexpr std::string_view sip = "sip";
inline constexpr std::string_view sdw = "sdw";
inline constexpr std::string_view sxm = "sxm";
inline constexpr std::string_view szy = "szy";
inline constexpr std::string_view testdate = "testdate";
inline constexpr std::string_view starttime = "starttime";
inline constexpr std::string_view endtime = "endtime";
inline constexpr std::string_view scj = "scj";
// testset and randomset (Spec as in questions)
inline constexpr std::string_view testinfo = "testinfo";
inline constexpr std::string_view testtime = "testtime";
inline constexpr std::string_view zhset = "zhset";
inline constexpr std::string_view tlshu = "tlshu";
// books
inline constexpr std::string_view BTitle = "BTitle";
inline constexpr std::string_view Bdate = "Bdate";
inline constexpr std::string_view Blib = "Blib";
inline constexpr std::string_view BTXT = "BTXT";
}  // namespace col

// One table: its name, its columns in table order (rows are copied by position) and the statement
// that creates it.
struct TableDef {
    std::string_view name;
    std::vector<std::string_view> columns;
    std::string_view create;
};

// The eight tables in creation order.
const std::array<TableDef, 8>& Tables();
// The table of that name (letter case ignored), or nullptr.
const TableDef* FindTable(std::string_view name);

// The eight creation statements, in creation order, and the table names.
const std::vector<std::string>& SchemaStatements();
const std::vector<std::string>& SchemaTables();
// The seed statement for testset with the given key.
std::string SeedTestsetStatement(const std::string& key);

// The tables of exams whose answers are kept: attempts (who sat which paper when, the score),
// attemptpapers (each paper sat, with its keys, once) and answers (one row per question of an
// attempt, its grade as the fraction earned). The data server keeps them for the exams it grades and
// never lets a client's query or record reach them; the standalone edition keeps its own exams in
// them. One SQLite script of "create ... if not exists" statements.
inline constexpr const char* kExamTablesSql =
    "create table if not exists attempts(id integer primary key,uname text,sxm text,sip text,kind text,"
    "paper text,szy text,started integer,deadline integer,handedin integer,minutes integer,leftwin integer,"
    "state text,scj text,paperkey text);"
    "create table if not exists attemptpapers(paperkey text primary key,body blob);"
    "create index if not exists attempts_state on attempts(state,uname);"
    "create table if not exists answers(attempt integer,qkey text,kind text,fz text,answer text,grade real,"
    "atime integer,primary key(attempt,qkey));";

// SQL literal: the text in single quotes with inner single quotes doubled.
std::string Quoted(std::string_view text);

}  // namespace lq
