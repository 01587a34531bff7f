// Text conventions of questions: numbers, options, bracket blanks, type families and the
// list files of types and chapters. Pure functions on UTF-8 text; positions count bytes
// unless a comment says otherwise.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lq {

// Does the (already trimmed) line start with a question number such as "1." "12、" "-3、"?
bool IsNumberedLine(std::string_view line);
// Is the text a plain number (full-width digits and half-width spaces allowed, no sign)?
bool IsNumberText(std::string_view text);
// Removes a leading number followed by the separator; the result is trimmed either way.
std::string StripNumberBefore(std::string_view text, std::string_view separator);
// Removes the question number ("1、" "１．" "3 " ...), trimmed.
std::string RemoveQuestionNumber(std::string_view text);

struct BracketAnswers {
    std::string title;     // the text with every byte inside brackets blanked to a space
    std::string answers;   // the bracket contents joined by "、"
    // Some bracket held more than white space. Blanks already emptied ("( )( )" gives the
    // answers " 、 ") therefore do not count as answers a second time.
    bool hasAnswers = false;
};
// Blanks the contents of brackets (full-width brackets become half-width) and collects them.
BracketAnswers SeparateBracketAnswers(std::string_view text);

struct OptionPlace {
    bool found = false;
    std::string before;    // the text before the option, trimmed (the whole text when not found)
    std::string rest;      // the option and everything after it, trimmed
};
// Finds the first place where the option `letter` (upper-case ASCII) begins: the letter in
// either case directly followed by an option separator or by the end of the text.
OptionPlace FindOptionLetter(char letter, std::string_view text);
// Line break (CR LF) before option A.
std::string BreakAtOptionA(std::string_view text);
// Every option A, B, C, ... on its own line, letters tried strictly in order.
std::string BreakAllOptions(std::string_view text);

// Type families by substring of the type name.
bool IsChoiceKind(std::string_view kind);         // "选择"
bool IsSingleChoiceKind(std::string_view kind);   // "单项选择"
bool IsJudgeKind(std::string_view kind);          // "判断"
bool IsFillKind(std::string_view kind);           // "填空"
bool IsFreeAnswerKind(std::string_view kind);     // none of the three
// The normal name of a stored type name: "单选"/"单项选择题" -> "单项选择",
// "多选"/"多项选择题" -> "多项选择"; any other name comes back trimmed.
std::string NormalKindName(std::string_view kind);

// What the answer of a question of the kind looks like ("一个选项字母" ...) when the answer does
// not look like it, so that the question could never be answered right; empty when it fits or
// when the kind takes any text. The annotation from "【" on is not looked at.
std::string AnswerMisfit(std::string_view kind, std::string_view answer);

// List files: one entry per line, UTF-8, CR LF line ends, no byte-order mark.
std::string KindListPath();                         // ini/tixing.txt
std::string ChapterListPath(std::string_view specCode);   // ini/<code>_kemu.txt
// A file of the specialty in ini/: "ini/" + code + suffix, the code kept from leading out of ini/.
std::string SpecFilePath(std::string_view specCode, std::string_view suffix);
// Lines of a list file; false (and no lines) when it cannot be read.
bool ReadListFile(const std::string& path, std::vector<std::string>& lines);
// Writes the lines, each followed by CR LF; creates the directory when missing.
bool WriteListFile(const std::string& path, const std::vector<std::string>& lines);

// The lines of a text: split at CR LF, LF or CR. An empty text has no lines; a final line
// break does not start another line.
std::vector<std::string> SplitLines(std::string_view text);
// Text added to a memo's lines: line breaks inside it make several lines.
void AddMemoText(std::vector<std::string>& lines, std::string_view text);
// Every occurrence of text replaced by replacement, left to right, without overlaps
// (an empty text replaces nothing).
std::string ReplaceAll(std::string_view value, std::string_view text, std::string_view replacement);
// The lines joined by CR LF (no line break after the last).
std::string JoinLines(const std::vector<std::string>& lines);

}  // namespace lq
