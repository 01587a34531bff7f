/*
 * Holds the checks on a specialty's code and builds the SQL text for adding, renaming and deleting
 * specialties. The functions keep no state and run nothing: callers get a verdict or a statement
 * to send. Values go into the statements through Quoted.
 */
#include "accounts/specrules.h"

#include "core/utilities.h"
#include "data/schema.h"

namespace lq {

std::string LowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool CodeListed(std::string_view code, const std::vector<std::string>& column) {
    for (const auto& cell : column)
        if (SameTextNoCase(cell, code)) return true;
    return false;
}

CodeProblem CheckSpecCode(std::string_view trimmedCode) {
    // Emptiness is tested first because the next test reads the first character. "1a" gives
    // LeadingDigit, "a1" gives None.
    if (trimmedCode.empty()) return CodeProblem::Empty;
    if (trimmedCode[0] >= '0' && trimmedCode[0] <= '9') return CodeProblem::LeadingDigit;
    return CodeProblem::None;
}

bool CodeKeyAccepted(char32_t ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
           ch == 8 || ch == 13;
}

std::string InsertSpecSql(std::string_view guid, std::string_view name, std::string_view code) {
    return "insert into spectree(primaryguid,specname,speccode) values(" + Quoted(guid) + "," + Quoted(name) + "," +
           Quoted(code) + ")";
}

// Changes the name alone; the code stays, and questions refer to their specialty by code.
std::string RenameSpecSql(std::string_view guid, std::string_view name) {
    return "update spectree set specname=" + Quoted(name) + " where primaryguid=" + Quoted(guid);
}

std::string DeleteSpecSql(std::string_view guid) { return "delete from spectree where primaryguid=" + Quoted(guid); }

// Selects by code, where DeleteSpecSql selects by guid: a caller removing both needs both values.
std::string DeleteSpecQuestionsSql(std::string_view code) { return "delete from questions where spec=" + Quoted(code); }

}  // namespace lq
