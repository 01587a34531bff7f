#include "policy.h"

#include "data/localstore.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace lqserver {

namespace {

std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// Which permission digit lets a user write which table. Each digit opens one command of the
// main window; a table is writable by the digits of the commands that write it:
//   1 specialty catalogue editing: spectree (add, rename, delete) and the questions of a
//     deleted specialty;
//   2 batch import (with its normalization and find/replace): questions;
//   3 bank editing: questions;
//   4 random paper generation: stores papers in test, empties the paper store;
//   5 paper editing: test;
//   6 manual-paper exam: its result row in scores;
//   7 automatic-paper exam: randomset (the saved settings) and its result row in scores;
//   8 practice: its result row in scores;
//   9 quiz competition: reads only;
//  10 study library: books.
// users is written only by registration (a new account for the caller's own name), testset
// (the exam rules) only by the administrator on the server.
const std::map<std::string, std::vector<int>>& WriteRules() {
    static const std::map<std::string, std::vector<int>> rules = {
        {"spectree", {1}},
        {"questions", {1, 2, 3}},
        {"test", {4, 5}},
        {"randomset", {7}},
        {"scores", {6, 7, 8}},
        {"books", {10}},
        {"users", {}},
        {"testset", {}},
    };
    return rules;
}

}  // namespace

std::string KnownTable(std::string_view name) {
    const std::string l = Lower(name);
    for (const auto& t : lq::SchemaTables())
        if (Lower(t) == l) return t;
    return {};
}

const std::vector<int>& WriteDigits(std::string_view table) {
    static const std::vector<int> none;
    auto it = WriteRules().find(Lower(table));
    return it == WriteRules().end() ? none : it->second;
}

bool MayWrite(const Caller& c, std::string_view table) {
    if (!c.registered) return false;
    for (int d : WriteDigits(table))
        if (size_t(d) <= c.digits.size() && c.digits[size_t(d) - 1] == '1') return true;
    return false;
}

std::string OwnLoginQuery(std::string_view user) { return "select * from users where uname=" + lq::Quoted(user); }

bool IsOwnLoginQuery(std::string_view sql, std::string_view user) { return sql == OwnLoginQuery(user); }

std::string_view WithoutTrailingCrLf(std::string_view body) {
    if (body.size() >= 2 && body.substr(body.size() - 2) == "\r\n") body.remove_suffix(2);
    return body;
}

}  // namespace lqserver
