// Text conventions of questions.
#include "bank/questiontext.h"

#include "core/utilities.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace lq {

namespace {

constexpr std::string_view kFullSpace = "\xE3\x80\x80";   // U+3000
constexpr std::string_view kFullStop = "\xEF\xBC\x8E";    // U+FF0E "．"
constexpr std::string_view kComma = "\xE3\x80\x81";       // U+3001 "、"

// Removes each occurrence in one pass. The search resumes where the last piece was cut, so a match
// formed across the cut is not found: "aabb" without "ab" gives "ab". An empty search text is
// returned early because find would match it forever.
std::string EraseAll(std::string s, std::string_view what) {
    if (what.empty()) return s;
    size_t pos = 0;
    while ((pos = s.find(what, pos)) != std::string::npos) s.erase(pos, what.size());
    return s;
}

// Length in bytes of the UTF-8 character starting at s[i]; a stray byte counts as one character.
size_t CharLen(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte tells the length: 0xE3 shifted right by 4 is 0xE, hence 3 bytes. The checks
    // below fall back to 1 when the text ends too early or a following byte is no continuation
    // byte, so a caller always advances and stays within the text.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + n > s.size()) return 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

// Expects a whole character, not a byte, since the full-width separators take three bytes each.
bool IsOptionSeparator(std::string_view ch) {
    return ch == "." || ch == " " || ch == kComma || ch == kFullStop || ch == kFullSpace;
}

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

}  // namespace

// Tries each separator at its first position and accepts the line if only an integer stands before
// it. For "12、x 3.5" the dot fails, because "12、x 3" precedes it, but "、" succeeds with "12".
bool IsNumberedLine(std::string_view line) {
    for (std::string_view sep : {std::string_view("."), kFullStop, kComma}) {
        size_t pos = line.find(sep);
        if (pos == std::string_view::npos) continue;
        std::string head = EraseAll(EraseAll(std::string(line.substr(0, pos)), " "), kFullSpace);
        if (IsIntegerText(head)) return true;
    }
    return false;
}

// Accepts ASCII and full-width digits, mixed and with spaces between them, so "１ 2" counts as 12.
// Signs, decimal points and blank text are refused.
bool IsNumberText(std::string_view text) {
    std::string ascii;
    ascii.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // Full-width digits U+FF10..U+FF19 are EF BC 90..99.
        if (i + 2 < text.size() && text[i] == '\xEF' && text[i + 1] == '\xBC' &&
            static_cast<unsigned char>(text[i + 2]) >= 0x90 &&
            static_cast<unsigned char>(text[i + 2]) <= 0x99) {
            ascii.push_back(char('0' + (static_cast<unsigned char>(text[i + 2]) - 0x90)));
            i += 3;
        } else {
            ascii.push_back(text[i]);
            ++i;
        }
    }
    std::string t = Trim(EraseAll(std::move(ascii), " "));
    if (t.empty()) return false;
    for (char c : t)
        if (c < '0' || c > '9') return false;
    return true;
}

// Cuts only at the first separator and only if a pure number stands before it; otherwise the text
// comes back merely trimmed.
std::string StripNumberBefore(std::string_view text, std::string_view separator) {
    size_t pos = separator.empty() ? std::string_view::npos : text.find(separator);
    if (pos != std::string_view::npos && IsNumberText(text.substr(0, pos)))
        return Trim(text.substr(pos + separator.size()));
    return Trim(text);
}

std::string RemoveQuestionNumber(std::string_view text) {
    std::string t(text);
    // Each pass works on the result of the one before, so stacked numbers go too: "1.2、题" becomes
    // "2、题" and then "题". The repeated "、" handles "1、2、题" in the same way.
    for (std::string_view sep : {std::string_view("."), kFullStop, kComma, kComma, std::string_view(" ")})
        t = StripNumberBefore(t, sep);
    return Trim(t);
}

// Moves the text in brackets into answers and blanks it in the title. Full-width brackets are made
// ASCII first, so one byte comparison finds both kinds; no byte of a multi-byte UTF-8 character
// can equal a bracket. "x(A)y(B)" gives the title "x( )y( )" and the answers "A、B".
BracketAnswers SeparateBracketAnswers(std::string_view text) {
    std::string s = ReplaceAll(ReplaceAll(text, "\xEF\xBC\x88", "("), "\xEF\xBC\x89", ")");
    BracketAnswers r;
    r.title.reserve(s.size());
    bool inside = false;
    std::string piece;
    for (char c : s) {
        if (c == '(') {
            inside = true;
            piece.clear();
            r.title.push_back('(');
        } else if (c == ')') {
            inside = false;
            // Brackets holding only blanks do not count as an answer, so a question with an empty
            // "( )" leaves hasAnswers unchanged.
            if (!Trim(piece).empty()) r.hasAnswers = true;
            if (r.answers.empty()) {
                r.answers = piece;
            } else {
                r.answers += kComma;
                r.answers += piece;
            }
            r.title.push_back(')');
        } else {
            piece.push_back(c);
            // One space is written per byte, so a Chinese character of three bytes leaves three
            // spaces between the brackets.
            r.title.push_back(inside ? ' ' : c);
        }
    }
    return r;
}

// Finds the first option mark: the letter in either case, followed by a separator or the end of
// the text. The letter must be passed in upper case, as only the text's side is converted. Looking
// for 'A' in "题 a.甲" gives before "题" and rest "a.甲". Without a match, before holds the whole text
// untrimmed and rest is empty.
OptionPlace FindOptionLetter(char letter, std::string_view text) {
    OptionPlace r;
    for (size_t i = 0; i < text.size();) {
        // Stepping by whole characters keeps the comparison away from the inner bytes of a Chinese
        // character.
        size_t len = CharLen(text, i);
        size_t next = i + len;
        std::string_view n = next < text.size() ? text.substr(next, CharLen(text, next)) : " ";
        if (len == 1 && UpperAscii(text[i]) == letter && IsOptionSeparator(n)) {
            r.found = true;
            r.before = Trim(text.substr(0, i));
            r.rest = Trim(text.substr(i));
            return r;
        }
        i = next;
    }
    r.before = std::string(text);
    return r;
}

std::string BreakAtOptionA(std::string_view text) {
    std::string t = Trim(text);
    OptionPlace p = FindOptionLetter('A', t);
    if (!p.found) return t;
    return p.before + "\r\n" + p.rest;
}

// Searches for A, B, C and so on in turn, each in what the previous one left. "题 A.甲 B.乙" yields
// the lines "题", "A.甲" and "B.乙". The first letter not found ends the loop, so a D without a C
// before it stays on its line.
std::string BreakAllOptions(std::string_view text) {
    std::string remaining = Trim(text);
    std::string result;
    auto add = [&result](const std::string& part) {
        // Nothing is added before the first non-empty part, so a text that begins with option A
        // gets no blank first line.
        if (!result.empty()) result += "\r\n";
        result += part;
    };
    for (char letter = 'A';; ++letter) {
        // Past 'Z' an empty OptionPlace counts as not found, which bounds the loop.
        OptionPlace p = letter <= 'Z' ? FindOptionLetter(letter, remaining) : OptionPlace{};
        if (!p.found) {
            add(remaining);
            break;
        }
        add(p.before);
        remaining = std::move(p.rest);
    }
    return result;
}

// The kind tests look for a fragment of the name, so the short form "单选" matches none of them and
// would count as a free-answer kind. Names should pass through NormalKindName first, as
// AnswerMisfit does.
bool IsChoiceKind(std::string_view kind) { return kind.find("选择") != std::string_view::npos; }
bool IsSingleChoiceKind(std::string_view kind) { return kind.find("单项选择") != std::string_view::npos; }
bool IsJudgeKind(std::string_view kind) { return kind.find("判断") != std::string_view::npos; }
bool IsFillKind(std::string_view kind) { return kind.find("填空") != std::string_view::npos; }
bool IsFreeAnswerKind(std::string_view kind) {
    return !IsChoiceKind(kind) && !IsJudgeKind(kind) && !IsFillKind(kind);
}

std::string NormalKindName(std::string_view kind) {
    std::string k = Trim(kind);
    if (k == "单选" || k == "单项选择题") return "单项选择";
    if (k == "多选" || k == "多项选择题") return "多项选择";
    return k;
}

// Returns an empty string when the answer suits the kind, and otherwise a phrase naming what was
// expected. "A, c【…" is reduced to "Ac": it fits a multiple choice but not a single one, which
// needs exactly one letter. Kinds other than choice and judgement accept any answer.
std::string AnswerMisfit(std::string_view kind, std::string_view answer) {
    const std::string normal = NormalKindName(kind);
    // Without "【" find returns npos, and the minimum then takes the whole answer.
    std::string head(answer.substr(0, std::min(answer.size(), answer.find("【"))));
    for (std::string_view gap : {std::string_view(" "), kFullSpace, std::string_view(","), kComma,
                                 std::string_view("\t"), std::string_view("\r"), std::string_view("\n")})
        head = EraseAll(std::move(head), gap);
    if (head.empty()) return {};   // no answer yet: nothing to compare
    if (IsChoiceKind(normal)) {
        // the seven option boxes A..G
        const bool letters = std::all_of(head.begin(), head.end(), [](char c) {
            const char u = char(std::toupper(static_cast<unsigned char>(c)));
            return u >= 'A' && u <= 'G';
        });
        if (IsSingleChoiceKind(normal)) return letters && head.size() == 1 ? std::string() : "一个A到G的选项字母";
        return letters ? std::string() : "A到G的选项字母";
    }
    if (IsJudgeKind(normal)) return head == "对" || head == "错" ? std::string() : "“对”或“错”";
    return {};
}

std::string KindListPath() { return "ini/tixing.txt"; }

std::string SpecFilePath(std::string_view specCode, std::string_view suffix) {
    // The code names a file inside ini/: path separators and parent references are not allowed
    // to lead out of it.
    std::string code(specCode);
    // Each separator becomes an underscore, so the code "a/b" with the suffix "_kemu.txt" gives
    // "ini/a_b_kemu.txt".
    for (char& c : code)
        if (c == '/' || c == '\\' || c == ':') c = '_';
    if (code == "." || code == "..") code = "_";
    return "ini/" + code + std::string(suffix);
}

std::string ChapterListPath(std::string_view specCode) { return SpecFilePath(specCode, "_kemu.txt"); }

// Accepts CR, LF and CRLF as line ends. "a\r\n\r\nb\n" gives "a", "" and "b": inner blank lines
// are kept, a final line end adds no empty line, and empty text gives no lines.
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    return lines;
}

std::string ReplaceAll(std::string_view value, std::string_view text, std::string_view replacement) {
    if (text.empty()) return std::string(value);
    std::string out;
    out.reserve(value.size());
    size_t pos = 0;
    for (;;) {
        size_t hit = value.find(text, pos);
        if (hit == std::string_view::npos) break;
        out.append(value.substr(pos, hit - pos));
        out.append(replacement);
        // The search goes on in the source text behind the hit, so a replacement that contains the
        // searched text is not replaced again.
        pos = hit + text.size();
    }
    out.append(value.substr(pos));
    return out;
}

void AddMemoText(std::vector<std::string>& lines, std::string_view text) {
    // Text without a line break, the empty string included, becomes exactly one line, whereas
    // SplitLines would return none for empty text.
    if (text.find_first_of("\r\n") == std::string_view::npos) {
        lines.emplace_back(text);
        return;
    }
    std::vector<std::string> parts = SplitLines(text);
    if (parts.empty()) parts.emplace_back();
    for (auto& p : parts) lines.push_back(std::move(p));
}

std::string JoinLines(const std::vector<std::string>& lines) {
    size_t total = 0;
    // Counts two bytes per line for the separator, which avoids regrowth; the last line gets none
    // in the result.
    for (const auto& l : lines) total += l.size() + 2;
    std::string out;
    out.reserve(total);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += "\r\n";
        out += lines[i];
    }
    return out;
}

bool ReadListFile(const std::string& path, std::vector<std::string>& lines) {
    // Emptied before the file is opened, so after a failure the caller does not see lines from an
    // earlier read.
    lines.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buf;
    buf << in.rdbuf();
    std::string text = buf.str();
    // A leading UTF-8 byte order mark would otherwise become part of the first entry.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    lines = SplitLines(text);
    return true;
}

bool WriteListFile(const std::string& path, const std::vector<std::string>& lines) {
    std::error_code ec;
    std::filesystem::path p(path);
    // The error code form does not throw; if the folder cannot be made, opening the file fails and
    // false is returned.
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (const auto& l : lines) out << l << "\r\n";
    // Flushing before the state is read lets a write error, such as a full disk, show in the
    // result instead of going unnoticed in the destructor.
    out.flush();
    return bool(out);
}

}  // namespace lq
