// Exchange model: bank conventions, file reading, HTML text and base64 pictures.
#include "exchange/exchangemodel.h"
#include "core/textcode.h"

#include "bank/questiontext.h"
#include "core/utilities.h"
#include "exchange/formats.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace lq {

namespace {

// Translates between the bank's plain-text conventions and the ExchangeQuestion model shared by
// the file formats. ReadExchange loads a file, settles its format and lets ReadExchangeText call
// the matching reader; QuestionFromBank takes bank text apart into stem, options, key and notes,
// and BankQuestionText and BankAnswerText put it together again. Layout and answer wording that a
// format has no place for travel as comments, made by BankHints and taken back by ApplyBankHint.
// The remaining helpers convert HTML, base64 pictures and category paths, and the functions keep
// no state between calls.
constexpr std::string_view kOtherAnswers = "【其他答案】";
constexpr std::string_view kExplanation = "【解析】";
// The opening bracket that both marks above begin with, so a search for it finds whichever
// annotation comes first.
constexpr std::string_view kAnnotation = "【";

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Changes ASCII letters only and ignores the locale, so the bytes of UTF-8 Chinese text pass
// unharmed.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = Lower(c);
    return r;
}

// Offset of the first byte that is not valid UTF-8, or npos.
size_t InvalidUtf8At(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the length of the sequence, 0 meaning that no character
        // starts so. 0xE4 shifted right by 4 is 0xE, hence 3 bytes.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // 0xC0 and 0xC1 could only begin overlong forms. The size test catches a sequence cut off
        // at the end and keeps the loop below in range.
        if (n == 0 || (n == 2 && c < 0xC2) || i + n > s.size()) return i;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return i;
        i += n;
    }
    return std::string_view::npos;
}

// A numeric character reference's code point, when it names a character.
void AppendReference(std::string& out, unsigned long cp) {
    // Zero, surrogates and values past the Unicode limit append nothing.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
    AppendUtf8(out, char32_t(cp));
}

// The option separator that follows an option letter at the start of s, in bytes (0: none).
size_t SeparatorAfterLetter(std::string_view s) {
    if (s.size() < 2) return 0;
    std::string_view rest = s.substr(1);
    // The result is a length in bytes, not characters: "A.x" gives 1, "A、x" gives 3.
    for (std::string_view sep : {".", " ", "、", "．", "　"})
        if (StartsWith(rest, sep)) return sep.size();
    return 0;
}

bool StartsOption(std::string_view line, char letter) {
    // The letter is accepted in either case, so "b.x" also starts option B.
    return !line.empty() && (line[0] == letter || line[0] == letter - 'A' + 'a') && SeparatorAfterLetter(line) > 0;
}

// The option's text without its letter and separator.
std::string OptionBody(std::string_view option) {
    size_t sep = SeparatorAfterLetter(option);
    return Trim(option.substr(option.empty() ? 0 : 1 + sep));
}

// The number of options that follow one another from line `from` on: "A." there, then "B." on a
// later line, and so on.
int OptionRun(const std::vector<std::string>& lines, size_t from) {
    char letter = 'A';
    // The letter advances only on a match, so lines in between count as continuations: "A.x",
    // "more", "B.y" make a run of 2.
    for (size_t i = from; i < lines.size() && letter <= 'Z'; ++i)
        if (StartsOption(Trim(lines[i]), letter)) ++letter;
    return letter - 'A';
}

// The options of a text that starts with option A, letters tried strictly in order (the bank's
// own rule): "A.x B.y C.z".
void SplitOptionRun(std::string rest, std::vector<std::string>& options) {
    for (char letter = 'B';; ++letter) {
        // The search starts one byte in, so that the letter opening rest isn't looked at again.
        // After Z an empty OptionPlace ends the run.
        OptionPlace next = letter <= 'Z' ? FindOptionLetter(letter, std::string_view(rest).substr(1)) : OptionPlace{};
        if (!next.found) {
            options.push_back(OptionBody(rest));
            return;
        }
        // The skipped first byte is put back, because OptionBody expects the letter at the front:
        // for "A.x B.y" the piece "A.x " becomes "x".
        options.push_back(OptionBody(rest.substr(0, 1) + next.before));
        rest = next.rest;
    }
}

// Options laid out from the start of a line ("A.x" begins a line): the usual layout of the bank,
// each option on a line of its own or all on the line of option A. The first line is the stem; of
// several lines that could start option A, the one followed by the most options wins.
bool SplitOptionLines(std::string_view text, std::string& stem, std::vector<std::string>& options,
                      OptionLayout& layout) {
    std::vector<std::string> lines = SplitLines(text);
    // lines.size() stands for "no option A found" until a candidate replaces it.
    size_t first = lines.size();
    int best = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (!StartsOption(Trim(lines[i]), 'A')) continue;
        int run = OptionRun(lines, i);
        if (run >= best) best = run, first = i;   // on a tie the later line: the earlier is a stem's sentence
    }
    if (first == lines.size()) {
        // No stem at all: "A.x" (not "A x", which is a sentence) and "B.y" below it.
        std::string head = Trim(lines.empty() ? std::string() : lines[0]);
        // StartsOption has made sure of at least two bytes before head[1] is read. At least two
        // options are asked for, so a lone "A." sentence isn't split.
        if (!StartsOption(head, 'A') || head[1] == ' ' || OptionRun(lines, 0) < 2) return false;
        first = 0;
    }
    std::vector<std::string> stemLines(lines.begin(), lines.begin() + long(first));
    stem = Trim(JoinLines(stemLines));
    // A run of 1 means no later line begins with B, so B is looked for on option A's own line. The
    // trimmed temporary lives only to the end of this condition, which is why nothing but found is
    // taken from it.
    if (best == 1 && FindOptionLetter('B', std::string_view(Trim(lines[first])).substr(1)).found) {
        // "A.x B.y C.z" on the line below the stem.
        std::vector<std::string> rest(lines.begin() + long(first), lines.end());
        SplitOptionRun(Trim(JoinLines(rest)), options);
        layout = OptionLayout::LineBelow;
        return true;
    }
    layout = OptionLayout::OnePerLine;
    std::string current;
    char letter = 'A';
    for (size_t i = first; i < lines.size(); ++i) {
        std::string line = Trim(lines[i]);
        if (letter <= 'Z' && StartsOption(line, letter)) {
            // At A there is no finished option to store yet; from B on, each new letter stores the
            // one before it, and the last is stored after the loop.
            if (letter != 'A') options.push_back(OptionBody(current));
            current = line;
            ++letter;
        } else {
            // A line that doesn't begin with the next expected letter belongs to the current
            // option and keeps its line break.
            current += "\r\n" + lines[i];
        }
    }
    options.push_back(OptionBody(current));
    return true;
}

// Options on the stem's line, letters tried strictly in order (the bank's own rule), option A
// after some stem text: "A question. A.x B.y" starts its options at "A.x". Only a text that starts
// with "A." and has no later option A has no stem. False when there is no option A.
bool SplitOptionsInline(std::string_view text, std::string& stem, std::vector<std::string>& options) {
    const std::string t = Trim(text);
    size_t at = std::string::npos;   // where option A starts
    bool stemless = false;
    // Runs twice at most: a match at the very start is put aside and the search repeats from the
    // second byte, where a match can't be at position 0. In "A question. A.x B.y" the second match
    // is at 12, so the stem is "A question.".
    for (size_t from = 0;;) {
        OptionPlace a = FindOptionLetter('A', std::string_view(t).substr(from));
        if (!a.found) break;
        // rest reaches to the end of t, so the difference in length is the position of the letter.
        const size_t pos = t.size() - a.rest.size();
        if (pos > 0) {
            at = pos;
            break;
        }
        stemless = t.size() > 1 && t[1] != ' ';
        from = 1;
    }
    if (at == std::string::npos && stemless) at = 0;
    if (at == std::string::npos) {
        // Without an option A the whole text is still delivered as the stem, although the answer
        // is false.
        stem = t;
        return false;
    }
    stem = Trim(std::string_view(t).substr(0, at));
    SplitOptionRun(t.substr(at), options);
    return true;
}

std::string JudgeKey(std::string_view head) {
    std::string k = Trim(head);
    std::string l = LowerAscii(k);
    if (k == "对" || k == "正确" || k == "√" || k == "是" || l == "t" || l == "true" || l == "y") return "对";
    if (k == "错" || k == "错误" || k == "×" || k == "否" || l == "f" || l == "false" || l == "n") return "错";
    // An unknown word comes back trimmed but otherwise as it was, so WriteProblem can refuse it
    // and name it.
    return k;
}

}  // namespace

const char* ExchangeFormatName(ExchangeFormat f) {
    switch (f) {
    case ExchangeFormat::Gift: return "GIFT";
    case ExchangeFormat::Aiken: return "Aiken";
    case ExchangeFormat::MoodleXml: return "Moodle XML";
    default: return "未知格式";
    }
}

ExchangeFormat DetectExchangeFormat(const std::string& path, std::string_view content) {
    // A telling extension decides without a look at the content; others, such as ".txt", go on to
    // the tests below.
    std::string ext = LowerAscii(std::filesystem::path(path).extension().string());
    if (ext == ".xml") return ExchangeFormat::MoodleXml;
    if (ext == ".gift") return ExchangeFormat::Gift;
    if (ext == ".aiken") return ExchangeFormat::Aiken;
    std::string_view c = content;
    // Dropped first, or the byte order mark would hide a leading '<'.
    if (StartsWith(c, "\xEF\xBB\xBF")) c.remove_prefix(3);
    size_t first = c.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && c[first] == '<') return ExchangeFormat::MoodleXml;
    // GIFT puts its answers in braces, so a text with a brace isn't searched for Aiken's answer
    // lines.
    if (c.find('{') == std::string_view::npos) {
        for (size_t pos = 0; pos < c.size();) {
            size_t end = c.find('\n', pos);
            std::string_view line = c.substr(pos, end == std::string_view::npos ? c.size() - pos : end - pos);
            if (StartsWith(Trim(line), "ANSWER:")) return ExchangeFormat::Aiken;
            if (end == std::string_view::npos) break;
            pos = end + 1;
        }
    }
    return ExchangeFormat::Gift;
}

bool ReadExchangeFile(const std::string& path, std::string& content, std::string& error) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec || std::filesystem::is_directory(path, ec)) {
        error = "无法打开文件: " + path;
        return false;
    }
    // Checked before any allocation, so an oversized file costs neither memory nor time.
    if (size > kMaxExchangeFileBytes) {
        char mb[32];
        std::snprintf(mb, sizeof mb, "%.1f", double(size) / (1 << 20));
        error = "文件太大(" + std::string(mb) + " MB),一次最多导入 " + std::to_string(kMaxExchangeFileBytes >> 20) +
                " MB,请把题目分成几个文件导入。";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "无法打开文件: " + path;
        return false;
    }
    content.resize(size_t(size));
    in.read(content.data(), std::streamsize(size));
    // Fewer bytes than the size measured above, for instance when the file shrank in between, is
    // an error and not a shorter import.
    if (size_t(in.gcount()) != size) {
        error = "读取文件失败: " + path;
        return false;
    }
    return true;
}

ExchangeRead ReadExchangeText(std::string_view content, ExchangeFormat format) {
    // With no path the choice rests on the content alone.
    if (format == ExchangeFormat::Unknown) format = DetectExchangeFormat("", content);
    ExchangeRead r;
    switch (format) {
    case ExchangeFormat::MoodleXml: r = ReadMoodleXml(content); break;
    case ExchangeFormat::Aiken: r = ReadAiken(content); break;
    default: r = ReadGift(content); break;
    }
    // A failed read delivers no questions at all, so a caller can't import the part before the
    // error by mistake.
    if (!r.ok()) {
        r.questions.clear();
        r.bad.clear();
    }
    // The bank's chapter column holds at most 50 bytes.
    for (auto& q : r.questions)
        if (q.chapter.size() > 50) q.chapter = CutUtf8(q.chapter, 50);
    return r;
}

ExchangeRead ReadExchange(const std::string& path, ExchangeFormat format) {
    std::string content;
    ExchangeRead r;
    if (!ReadExchangeFile(path, content, r.error)) return r;
    // Settled here, because ReadExchangeText doesn't know the path and would miss the extension.
    if (format == ExchangeFormat::Unknown) format = DetectExchangeFormat(path, content);
    return ReadExchangeText(content, format);
}

bool ExchangeTextLines(std::string_view content, std::vector<std::string>& lines, std::string& error) {
    lines.clear();
    // The byte order marks of UTF-16, low byte first or high byte first. Such text is refused, not
    // converted.
    if (StartsWith(content, "\xFF\xFE") || StartsWith(content, "\xFE\xFF")) {
        error = "文件是UTF-16编码,请把它另存为UTF-8编码的文本后再导入。";
        return false;
    }
    if (StartsWith(content, "\xEF\xBB\xBF")) content.remove_prefix(3);
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find_first_of("\r\n", pos);
        std::string_view line = content.substr(pos, end == std::string_view::npos ? content.size() - pos : end - pos);
        // Checked line by line so that the message can name the place: the lines stored so far
        // plus one is the current line.
        if (InvalidUtf8At(line) != std::string_view::npos) {
            error = "第" + std::to_string(lines.size() + 1) +
                    "行不是UTF-8编码的文字(也许是GBK编码),请把文件另存为UTF-8编码后再导入。";
            lines.clear();
            return false;
        }
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        pos = end + 1;
        // "\r\n" counts as one break, a lone "\r" or "\n" as one too, which keeps line numbers
        // right. "a\r\nb\n" gives two lines, as a break at the end starts no further line.
        if (content[end] == '\r' && pos < content.size() && content[pos] == '\n') ++pos;
    }
    return true;
}

// ---------------------------------------------------------------- bank conventions

std::string OptionLetter(size_t i) {
    if (i < 26) return std::string(1, char('A' + i));
    // Two letters from index 26 on: 26 gives "AA", 27 gives "AB", and 701 gives "ZZ", the last
    // index with a letter in both places.
    return std::string(1, char('A' + i / 26 - 1)) + char('A' + i % 26);
}

std::string BankQuestionText(const ExchangeQuestion& q) {
    std::string t = q.stem;
    // For the stem "Q" and options x and y, OnePerLine gives "Q", "A.x" and "B.y" on three lines,
    // LineBelow gives "Q" and below it "A.x B.y", and AfterStem gives "Q A.x B.y".
    for (size_t i = 0; i < q.options.size(); ++i) {
        // A line break also after an empty stem: the first line is the stem's.
        if (q.optionLayout == OptionLayout::OnePerLine || (i == 0 && q.optionLayout == OptionLayout::LineBelow))
            t += "\r\n";
        else if (!t.empty())
            t += " ";
        t += OptionLetter(i) + "." + q.options[i];
    }
    return t;
}

std::string BankAnswerText(const ExchangeQuestion& q) {
    std::string a = q.key;
    // The bank's own wording, such as "正确" for "对", is restored only while it still means the key;
    // once the key differs, the key wins.
    if (q.family == QuestionFamily::Judgement && !q.keyWord.empty() && JudgeKey(q.keyWord) == q.key) a = q.keyWord;
    if (!q.alternatives.empty()) {
        a += " ";
        a += kOtherAnswers;
        for (size_t i = 0; i < q.alternatives.size(); ++i) a += (i ? "、" : "") + q.alternatives[i];
    }
    if (!q.feedback.empty()) {
        a += a.empty() ? "" : " ";
        // Feedback taken from the bank still carries its bracketed mark, so the explanation mark
        // is added only to feedback without one and isn't doubled.
        if (!StartsWith(q.feedback, kAnnotation)) a += kExplanation;
        a += q.feedback;
    }
    return a;
}

QuestionFamily FamilyOfKind(std::string_view kind) {
    // Choice types are tested first and split into single and multiple; a type that matches none
    // of the tests counts as a free answer.
    if (IsChoiceKind(kind)) return IsSingleChoiceKind(kind) ? QuestionFamily::SingleChoice : QuestionFamily::MultipleChoice;
    if (IsJudgeKind(kind)) return QuestionFamily::Judgement;
    if (IsFillKind(kind)) return QuestionFamily::FillIn;
    return QuestionFamily::FreeAnswer;
}

ExchangeQuestion QuestionFromBank(std::string_view kind, std::string_view ti, std::string_view daan,
                                  std::string_view chapter, std::string_view fz, std::string_view picture) {
    ExchangeQuestion q;
    q.family = FamilyOfKind(kind);
    q.chapter = Trim(chapter);
    q.points = Trim(fz);
    q.picture = std::string(picture);
    if (q.family == QuestionFamily::FreeAnswer) {
        // A reference answer is one text, brackets and all.
        q.stem = Trim(ti);
        q.key = Trim(daan);
        return q;
    }
    if (q.family == QuestionFamily::SingleChoice || q.family == QuestionFamily::MultipleChoice) {
        // Options at line starts are tried first. If that fails it has left stem and options
        // untouched, and the inline split sets the stem even when it finds no options.
        if (!SplitOptionLines(ti, q.stem, q.options, q.optionLayout) && SplitOptionsInline(ti, q.stem, q.options))
            q.optionLayout = OptionLayout::AfterStem;
    } else {
        q.stem = Trim(ti);
    }
    size_t ann = daan.find(kAnnotation);
    // Without an annotation ann is npos, and the whole answer is the head.
    std::string_view head = daan.substr(0, ann);
    std::string_view note = ann == std::string_view::npos ? std::string_view() : daan.substr(ann);
    if (StartsWith(note, kOtherAnswers)) {
        std::string_view alts = note.substr(kOtherAnswers.size());
        size_t end = alts.find(kAnnotation);
        // What follows the alternatives, from the next bracket on, becomes the feedback.
        // "甲【其他答案】乙、丙【解析】丁" gives key "甲", alternatives "乙" and "丙", and feedback "【解析】丁".
        note = end == std::string_view::npos ? std::string_view() : alts.substr(end);
        // The separator is turned into a line break so that SplitLines can do the splitting; empty
        // pieces are dropped.
        for (auto& a : SplitLines(ReplaceAll(alts.substr(0, end), "、", "\n"))) {
            std::string t = Trim(a);
            if (!t.empty()) q.alternatives.push_back(t);
        }
    }
    q.feedback = Trim(note);
    switch (q.family) {
    case QuestionFamily::SingleChoice:
    case QuestionFamily::MultipleChoice:
        // Everything but ASCII letters is skipped and repeats are dropped, in the order written:
        // "a, C a" gives "AC". Bytes of Chinese characters never fall in the letter range.
        for (char c : head) {
            char u = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
            if (u >= 'A' && u <= 'Z' && q.key.find(u) == std::string::npos) q.key += u;
        }
        break;
    case QuestionFamily::Judgement:
        q.key = JudgeKey(head);
        // The original word is kept only when it differs from the normalised key, for
        // BankAnswerText to restore.
        if (q.key != Trim(head)) q.keyWord = Trim(head);
        break;
    default: q.key = Trim(head); break;
    }
    return q;
}

std::string KindForFamily(QuestionFamily f, const std::vector<std::string>& kindList) {
    // Takes the first type in list order that fits and returns it trimmed, or an empty text when
    // none does.
    auto first = [&](auto pred) -> std::string {
        for (const auto& k : kindList) {
            std::string t = Trim(k);
            if (!t.empty() && pred(t)) return t;
        }
        return {};
    };
    std::string found;
    switch (f) {
    case QuestionFamily::SingleChoice:
        found = first([](const std::string& k) { return IsSingleChoiceKind(k); });
        return found.empty() ? "单项选择" : found;
    case QuestionFamily::MultipleChoice:
        // IsChoiceKind also holds for single choice, which therefore has to be ruled out.
        found = first([](const std::string& k) { return IsChoiceKind(k) && !IsSingleChoiceKind(k); });
        return found.empty() ? "多项选择" : found;
    case QuestionFamily::Judgement:
        found = first([](const std::string& k) { return IsJudgeKind(k); });
        return found.empty() ? "判断" : found;
    case QuestionFamily::FillIn:
        found = first([](const std::string& k) { return IsFillKind(k); });
        return found.empty() ? "填空" : found;
    case QuestionFamily::FreeAnswer:
        // A type with "简答" in its name is preferred, then one with "问答". Other free-answer types
        // are not used; the built-in name serves instead.
        found = first([](const std::string& k) { return IsFreeAnswerKind(k) && k.find("简答") != std::string::npos; });
        if (found.empty())
            found = first([](const std::string& k) { return IsFreeAnswerKind(k) && k.find("问答") != std::string::npos; });
        return found.empty() ? "简答" : found;
    }
    return "简答";
}

const char* FamilyName(QuestionFamily f) {
    switch (f) {
    case QuestionFamily::SingleChoice: return "单项选择";
    case QuestionFamily::MultipleChoice: return "多项选择";
    case QuestionFamily::Judgement: return "判断";
    case QuestionFamily::FillIn: return "填空";
    case QuestionFamily::FreeAnswer: return "简答";
    }
    return "简答";
}

// ---------------------------------------------------------------- what the formats hold one way only

namespace {
// ApplyBankHint recognises these texts by exact comparison, so a change here makes hints in files
// already written unreadable.
constexpr std::string_view kHintKeyWord = "岚桥题库:判断题答案写作 ";
constexpr std::string_view kHintAfterStem = "岚桥题库:选项与题干在同一行";
constexpr std::string_view kHintLineBelow = "岚桥题库:选项都在题干下面的一行";
}  // namespace

std::vector<std::string> BankHints(const ExchangeQuestion& q) {
    std::vector<std::string> out;
    // The word is hinted only while it agrees with the key. Line breaks and "--" are kept out
    // because the hint goes into a comment, and an XML comment may not contain "--".
    if (q.family == QuestionFamily::Judgement && !q.keyWord.empty() && JudgeKey(q.keyWord) == q.key &&
        q.keyWord.find_first_of("\r\n") == std::string::npos && q.keyWord.find("--") == std::string::npos)
        out.push_back(std::string(kHintKeyWord) + q.keyWord);
    // Two of the three layouts are hinted; OnePerLine goes without.
    if (!q.options.empty() && q.optionLayout != OptionLayout::OnePerLine)
        out.emplace_back(q.optionLayout == OptionLayout::AfterStem ? kHintAfterStem : kHintLineBelow);
    return out;
}

bool ApplyBankHint(std::string_view comment, ExchangeQuestion& q) {
    // Trimming also removes the space that ends kHintKeyWord when no word follows it, so such a
    // comment is not taken for a hint.
    std::string c = Trim(comment);
    if (c == kHintAfterStem || c == kHintLineBelow) {
        q.optionLayout = c == kHintAfterStem ? OptionLayout::AfterStem : OptionLayout::LineBelow;
        return true;
    }
    if (StartsWith(c, kHintKeyWord)) {
        // The word is taken unchecked; BankAnswerText later ignores it if it doesn't mean the key.
        q.keyWord = Trim(std::string_view(c).substr(kHintKeyWord.size()));
        return true;
    }
    return false;
}

std::vector<std::string> RightOptionWeights(size_t n) {
    // 100 / n where Moodle lists it; from 11 to 20 right options, tens and fives.
    static const char* const kShare[] = {"100", "50", "33.33333", "25", "20", "16.66667", "14.28571", "12.5",
                                         "11.11111", "10"};
    if (n == 0 || n > 20) return {};
    if (n <= 10) return std::vector<std::string>(n, kShare[n - 1]);
    // 20 - n tens and 2n - 20 fives always make 100. For 12 right options that is 8 tens and 4
    // fives, 80 + 20.
    std::vector<std::string> w(20 - n, "10");
    w.resize(n, "5");
    return w;
}

std::string WriteProblem(const ExchangeQuestion& q) {
    // The key must already be normalised by JudgeKey; an empty result of this function means that
    // the question can be written. The texts are made to follow a question's place in a message.
    if (q.family == QuestionFamily::Judgement && q.key != "对" && q.key != "错")
        return "的答案“" + q.key + "”不是对或错";
    if (q.family != QuestionFamily::SingleChoice && q.family != QuestionFamily::MultipleChoice) return {};
    if (q.options.empty()) return "找不到 A. B. 选项";
    if (q.key.empty()) return "没有答案字母";
    std::string missing;
    // The letter's distance from A is its option index: with four options, E gives 4 and is
    // missing. The unsigned cast turns a character below A into a huge index, which is reported
    // too.
    for (char c : q.key)
        if (size_t(c - 'A') >= q.options.size()) missing += c;
    if (!missing.empty()) return "的答案字母 " + missing + " 没有对应的选项";
    // The same limit as in RightOptionWeights, which has no weights for more than 20.
    if (q.key.size() > 20)
        return "有 " + std::to_string(q.key.size()) +
               " 个正确选项,Moodle 只接受它列出的分数比例(最小 5%),无法让它们合计 100%";
    return {};
}

std::string QuestionPlace(const ExchangeQuestion& q, int number) {
    // A known line number is preferred; the running number is used only when line is not set.
    std::string place = q.line > 0 ? "第" + std::to_string(q.line) + "行" : "第" + std::to_string(number) + "题";
    std::string title = !q.name.empty() ? q.name : q.stem;
    // Line breaks become blanks so that the message stays on one line.
    for (char& c : title)
        if (c == '\r' || c == '\n') c = ' ';
    title = Trim(title);
    if (title.empty()) return place;
    std::string cut = CutUtf8(title, 36);
    // The ellipsis appears only when the title really was shortened.
    return place + "的题“" + cut + (cut.size() < title.size() ? "…" : "") + "”";
}

// ---------------------------------------------------------------- HTML

std::string HtmlToText(std::string_view html, std::vector<std::string>* imageSources) {
    static const std::pair<std::string_view, std::string_view> kNamed[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "},
        {"mdash", "—"}, {"ndash", "–"}, {"hellip", "…"}, {"ldquo", "“"}, {"rdquo", "”"}, {"lsquo", "‘"},
        {"rsquo", "’"}, {"middot", "·"}, {"times", "×"}, {"divide", "÷"}, {"deg", "°"}, {"copy", "©"}};
    // Only the closing tags of these end a line; their opening tags add nothing.
    static const std::string_view kBlocks[] = {"p", "div", "li", "tr", "h1", "h2", "h3", "h4", "h5", "h6",
                                               "pre", "blockquote", "table", "ul", "ol"};
    std::string out;
    out.reserve(html.size());
    size_t i = 0;
    const size_t n = html.size();
    while (i < n) {
        char c = html[i];
        // A '<' before anything but a letter, '/' or '!' is ordinary text, so "a < b" survives.
        if (c == '<' && i + 1 < n &&
            (std::isalpha(static_cast<unsigned char>(html[i + 1])) || html[i + 1] == '/' || html[i + 1] == '!')) {
            if (html.substr(i, 4) == "<!--") {
                size_t end = html.find("-->", i + 4);
                // A comment that is never closed swallows the rest of the text.
                i = end == std::string_view::npos ? n : end + 3;
                continue;
            }
            // The tag runs to the first '>' outside quotes.
            size_t j = i + 1;
            // Holds the open quote character, so the '>' in alt="a>b" doesn't end the tag.
            char quote = 0;
            for (; j < n; ++j) {
                if (quote) {
                    if (html[j] == quote) quote = 0;
                } else if (html[j] == '"' || html[j] == '\'') {
                    quote = html[j];
                } else if (html[j] == '>') {
                    break;
                }
            }
            std::string_view tag = html.substr(i + 1, j - i - 1);
            bool closing = !tag.empty() && tag[0] == '/';
            std::string_view t = closing ? tag.substr(1) : tag;
            size_t nameEnd = 0;
            while (nameEnd < t.size() && std::isalnum(static_cast<unsigned char>(t[nameEnd]))) ++nameEnd;
            std::string name = LowerAscii(t.substr(0, nameEnd));
            if (name == "br") {
                out += '\n';
            } else if (closing && std::find(std::begin(kBlocks), std::end(kBlocks), name) != std::end(kBlocks)) {
                // No second break at a line's start: "</p></div>" ends one line, while each br
                // above adds its own.
                if (!out.empty() && out.back() != '\n') out += '\n';
            } else if (!closing && name == "img" && imageSources) {
                // The lowered copy is only searched. It is as long as t, so its offsets fit t,
                // from which the source is taken in its original case.
                std::string lower = LowerAscii(t);
                size_t src = lower.find("src=");
                if (src != std::string::npos && src + 4 < t.size()) {
                    size_t b = src + 4;
                    char q = t[b];
                    if (q == '"' || q == '\'') {
                        size_t e = t.find(q, b + 1);
                        imageSources->push_back(std::string(t.substr(b + 1, e == std::string_view::npos ? t.npos : e - b - 1)));
                    } else {
                        size_t e = t.find_first_of(" \t\r\n/", b);
                        imageSources->push_back(std::string(t.substr(b, e == std::string_view::npos ? t.npos : e - b)));
                    }
                }
            } else if (!closing && (name == "script" || name == "style")) {
                // The content of scripts and styles is skipped up to the matching closing tag. The
                // search runs on a piece starting at j, so j is added back; without a closing tag
                // everything to the end goes.
                size_t end = LowerAscii(html.substr(j)).find("</" + name);
                j = end == std::string::npos ? n : j + end;
                j = html.find('>', j);
                if (j == std::string_view::npos) j = n;
            }
            i = j < n ? j + 1 : n;
            continue;
        }
        if (c == '&') {
            size_t semi = html.find(';', i + 1);
            // A semicolon further away than this leaves the '&' as plain text. The limit also
            // keeps numeric references to 8 digits at most, so the conversion below can't
            // overflow.
            if (semi != std::string_view::npos && semi - i <= 10) {
                std::string_view ent = html.substr(i + 1, semi - i - 1);
                bool done = false;
                if (!ent.empty() && ent[0] == '#') {
                    bool hex = ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X');
                    std::string digits(ent.substr(hex ? 2 : 1));
                    if (!digits.empty() &&
                        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") == std::string::npos) {
                        // Marked as done even when AppendReference rejects the code point, so an
                        // impossible reference disappears instead of showing as text.
                        AppendReference(out, std::stoul(digits, nullptr, hex ? 16 : 10));
                        done = true;
                    }
                } else {
                    // Names are compared exactly, case included; an unknown one stays in the text
                    // as it was written.
                    for (const auto& [k, v] : kNamed)
                        if (ent == k) {
                            out += v;
                            done = true;
                            break;
                        }
                }
                if (done) {
                    i = semi + 1;
                    continue;
                }
            }
            out += c;
            ++i;
            continue;
        }
        if (c == '\r' || c == '\n' || c == '\t') {
            // White space of the markup: a space between words, nothing at a line's start.
            if (!out.empty() && out.back() != '\n' && out.back() != ' ') out += ' ';
            ++i;
            continue;
        }
        out += c;
        ++i;
    }
    std::vector<std::string> lines = SplitLines(out);
    // White space before a break tag has become a blank at the line's end by now: "x", a line feed
    // and "<br>y" gave "x ", which is cut to "x". A line of blanks only becomes empty.
    for (auto& l : lines) {
        size_t e = l.find_last_not_of(' ');
        l.erase(e == std::string::npos ? 0 : e + 1);
    }
    return Trim(JoinLines(lines));
}

std::string TextToHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#9;"; break;   // white space of markup otherwise
        case '\r':
            // A carriage return with its line feed makes one break, not two.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            [[fallthrough]];
        case '\n':
            out += "<br>";
            lineStart = true;
            // Skips the reset of lineStart at the loop's end, so a blank that opens the next line
            // is still seen as leading.
            continue;
        // A single blank between words stays plain. In "a  b" the first stays and the second,
        // which follows a blank, becomes the entity: "a &nbsp;b".
        case ' ':
            // Runs of spaces (blanks such as "(   )") survive a browser only as &nbsp;.
            if (lineStart || (i > 0 && text[i - 1] == ' ') || i + 1 == text.size() ||
                text[i + 1] == '\r' || text[i + 1] == '\n')
                out += "&nbsp;";
            else
                out += ' ';
            break;
        default: out += c; break;
        }
        lineStart = false;
    }
    return out;
}

std::string WeightText(double w, int decimals) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, w);
    // Zeros are removed only behind a decimal point, so "50.00000" ends as "50" while "100"
    // written without decimals stays "100".
    std::string s = buf;
    while (s.find('.') != std::string::npos && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

bool DecodeBase64(std::string_view text, std::string& bytes) {
    // Room for the largest possible result: four characters hold three bytes, and the extra 3
    // covers an incomplete last group. Ten characters get 9 bytes and need 7.
    bytes.assign(text.size() / 4 * 3 + 3, '\0');
    size_t len = 0;
    // Each libsodium variant accepts only its own form, so text with padding is tried first and
    // text without it second; blanks and line breaks are ignored in both.
    for (int variant : {sodium_base64_VARIANT_ORIGINAL, sodium_base64_VARIANT_ORIGINAL_NO_PADDING}) {
        if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                              " \t\r\n", &len, nullptr, variant) == 0) {
            bytes.resize(len);
            return true;
        }
    }
    bytes.clear();
    return false;
}

std::string EncodeBase64(std::string_view bytes) {
    // The length macro counts the terminating zero that sodium_bin2base64 writes, so the buffer
    // must have room for it.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);   // the terminating zero
    return out;
}

int DataUriPicture(std::string_view src, std::string& bytes) {
    size_t comma = src.find(',');
    if (!StartsWith(src, "data:") || comma == std::string_view::npos ||
        src.substr(0, comma).find(";base64") == std::string_view::npos)
        return 0;
    // Answers 0 when src is no base64 data URI, -1 when it is one but can't be decoded or holds no
    // known picture type, and 1 when bytes holds a picture.
    if (!DecodeBase64(src.substr(comma + 1), bytes) || PictureType(bytes).empty()) return -1;
    return 1;
}

std::string PictureType(std::string_view b) {
    // The type is told by the leading bytes alone, whatever a name or media type may claim.
    if (StartsWith(b, "\x89PNG\r\n\x1a\n")) return "png";
    if (StartsWith(b, "\xFF\xD8\xFF")) return "jpg";
    if (StartsWith(b, "GIF87a") || StartsWith(b, "GIF89a")) return "gif";
    // Two letters are a weak mark, so a minimum size is asked for as well; a short text beginning
    // with "BM" is not a picture.
    if (StartsWith(b, "BM") && b.size() > 26) return "bmp";
    // Other formats use the RIFF container too, so the form name at byte 8 has to match.
    if (b.size() > 12 && StartsWith(b, "RIFF") && b.substr(8, 4) == "WEBP") return "webp";
    return {};
}

std::string ChapterOfCategory(std::string_view path) {
    // Starts with one empty part, so back() is valid from the first character on.
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/') {
            // A doubled slash is a slash within a name: "a/b//c" has the parts "a" and "b/c".
            if (i + 1 < path.size() && path[i + 1] == '/') {
                parts.back() += '/';
                ++i;
            } else {
                parts.emplace_back();
            }
        } else {
            parts.back() += path[i];
        }
    }
    // The deepest part that isn't empty is the chapter: "$course$/top/a/b" gives "b" and "a/"
    // gives "a".
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        std::string p = Trim(*it);
        if (p.empty()) continue;
        // When the deepest part is only the root, "top" or a "$...$" context, there is no chapter.
        // The size test lets a lone "$" count as a name.
        if (p == "top" || (p.size() > 1 && p.front() == '$' && p.back() == '$')) return {};
        return p;
    }
    return {};
}

std::string CategoryOfChapter(std::string_view chapter) {
    // Doubles the slashes that ChapterOfCategory joins again: "A/B" is written as
    // "$course$/top/A//B" and read back as "A/B".
    return "$course$/top/" + ReplaceAll(chapter, "/", "//");
}

}  // namespace lq
