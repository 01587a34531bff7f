// GIFT, Moodle's plain-text question format: reader and writer.
#include "exchange/formats.h"

#include "bank/questiontext.h"
#include "core/utilities.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace lq {

namespace {

// Turns GIFT text into bank questions and bank questions back into GIFT text. When reading, Run
// cuts the lines into blocks, checks that the braces balance and passes each balanced block to
// Question, which peels off title, format tag, general feedback and answers and picks the family
// from what is left. Questions, notes, failures and skip counts gather in one shared ExchangeRead.
// Writing goes the other way and puts tags or weights before text that the reader would take for
// syntax. The reader and the writer share the escape and tag rules, so a change to one side needs
// the same change on the other.
constexpr std::string_view kBlank = "(  )";

// Decides the path in ConvertText: Html goes through HtmlToText, while Plain and Markdown are
// handled alike, so Markdown marks stay visible as text.
enum class TextFormat { Plain, Html, Markdown };

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Position of the first c at or after from that no backslash escapes; npos when none.
size_t FindUnescaped(std::string_view s, char c, size_t from = 0) {
    for (size_t i = from; i < s.size(); ++i) {
        // Steps over the character behind a backslash, whatever it is. In a\~b~ the search for ~
        // passes index 2 and returns 4. A backslash at the very end moves i past the end, which
        // gives npos.
        if (s[i] == '\\') {
            ++i;
            continue;
        }
        if (s[i] == c) return i;
    }
    return std::string_view::npos;
}

size_t FindUnescaped(std::string_view s, std::string_view what, size_t from = 0) {
    // The bound keeps the whole of what inside s and turns a start beyond the end into npos. A
    // backslash hides one character, not the whole pair: in \::: the match for :: is at index 2.
    for (size_t i = from; i + what.size() <= s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
            continue;
        }
        if (s.substr(i, what.size()) == what) return i;
    }
    return std::string_view::npos;
}

// Escapes resolved: \~ \= \# \{ \} \: \\ and \n (a line break).
std::string Unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char n = s[i + 1];
            if (n == 'n') {
                out += '\n';
                ++i;
                continue;
            }
            // A pair outside this list keeps its backslash, so C:\dir passes through unchanged. A
            // lone backslash at the end is kept too.
            if (std::string_view("~=#{}:\\").find(n) != std::string_view::npos) {
                out += n;
                ++i;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

struct Block {
    std::string text;   // lines joined by "\n", comments left out
    int line = 0;       // first line of the block (1-based)
};

struct ParsedText {
    std::string text;
    std::vector<std::string> images;   // src of <img> in HTML text
};

// A text of the question as the bank holds it: escapes resolved, the format's markup turned into
// text with CR LF line breaks.
ParsedText ConvertText(std::string_view raw, TextFormat format) {
    ParsedText r;
    // Escapes are resolved before the markup is read, because GIFT writes the = inside a tag as
    // \=. HtmlToText has to see src="..." and not src\="...".
    std::string t = Unescape(raw);
    if (format == TextFormat::Html) {
        r.text = HtmlToText(t, &r.images);
        return r;
    }
    std::vector<std::string> lines = SplitLines(t);
    r.text = Trim(JoinLines(lines));
    return r;
}

constexpr std::pair<std::string_view, TextFormat> kFormatTags[] = {
    {"[html]", TextFormat::Html}, {"[markdown]", TextFormat::Markdown}, {"[plain]", TextFormat::Plain},
    {"[moodle]", TextFormat::Plain}};

// A leading format tag taken off s: its format, else the one given.
TextFormat TakeFormatTag(std::string_view& s, TextFormat otherwise) {
    for (auto [tag, f] : kFormatTags)
        if (StartsWith(s, tag)) {
            // s belongs to the caller, so the caller's text now starts behind the tag. One tag is
            // taken; a second one would stay as text.
            s.remove_prefix(tag.size());
            return f;
        }
    return otherwise;
}

// Shares the tag table with the reader, so a tag added to kFormatTags is also guarded when texts
// are written.
bool StartsWithFormatTag(std::string_view s) {
    return std::any_of(std::begin(kFormatTags), std::end(kFormatTags),
                       [&](const auto& t) { return StartsWith(s, t.first); });
}

// An answer or a feedback: its own format tag, else the question's format.
ParsedText ConvertPart(std::string_view raw, TextFormat format) {
    // A tag is recognised at position 0 only, so blanks and line breaks before it have to go
    // first. A part made of blanks alone becomes empty.
    size_t lead = raw.find_first_not_of(" \t\n");
    raw.remove_prefix(lead == std::string_view::npos ? raw.size() : lead);
    TextFormat f = TakeFormatTag(raw, format);
    return ConvertText(raw, f);
}

// "%50%", "%-33.33333%" at the start of an answer: 1 with the weight and its length, 0 when the
// answer does not start with one ("%50 off" is text), -1 when it is beyond -100 to 100.
int LeadingWeight(std::string_view s, double& weight, size_t& length) {
    if (s.empty() || s[0] != '%') return 0;
    size_t i = 1;
    if (i < s.size() && s[i] == '-') ++i;
    size_t digits = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    // At least one digit must stand before the decimal point or the closing sign: %.5% and %% are
    // text.
    if (i == digits) return 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    if (i >= s.size() || s[i] != '%') return 0;
    // For %-33.33333% the closing sign is at i = 10, so the nine characters from 1 give -33.33333
    // and length is 11. Both results are set before the range test, which lets the caller quote a
    // weight that is out of range.
    weight = std::strtod(std::string(s.substr(1, i - 1)).c_str(), nullptr);
    length = i + 1;
    return weight < -100 || weight > 100 ? -1 : 1;
}

// One entry of an answer block. SplitAnswers fills mark and raw; Question then works out fraction,
// in percent, and cuts the weight off raw.
struct Answer {
    char mark = '=';
    double fraction = 0;
    std::string raw;        // the answer text after its mark, still escaped, feedback left out
};

// Reads one GIFT text into the caller's ExchangeRead, which must outlive the reader. A failed
// block adds an entry to bad and reading goes on with the next one.
class GiftReader {
public:
    explicit GiftReader(ExchangeRead& out) : out_(out) {}

    void Run(const std::vector<std::string>& lines) {
        size_t i = 0;
        std::vector<std::string> comments;   // the comment lines just before a question
        while (i < lines.size()) {
            std::string t = Trim(lines[i]);
            if (t.empty()) {
                // An empty line does not drop the comments gathered so far, so a hint separated
                // from its question by a gap still reaches it.
                ++i;
                continue;
            }
            if (StartsWith(t, "//")) {
                comments.push_back(t.substr(2));
                ++i;
                continue;
            }
            if (StartsWith(t, "$CATEGORY:")) {
                chapter_ = ChapterOfCategory(t.substr(10));
                comments.clear();
                ++i;
                continue;
            }
            Block b;
            b.line = int(i) + 1;
            int depth = 0;
            size_t firstEmpty = std::string::npos;
            // A block ends at an empty line unless an answer block is still open.
            for (; i < lines.size(); ++i) {
                std::string l = Trim(lines[i]);
                if (l.empty()) {
                    if (depth == 0) break;
                    // Remembers the first gap inside an open brace. If the brace stays open, the
                    // loop runs on to the end of the input, and this is where reading resumes.
                    if (firstEmpty == std::string::npos) firstEmpty = i;
                }
                // Comment lines leave before the braces are counted, so a { in a comment cannot
                // unbalance the block.
                if (StartsWith(l, "//")) continue;
                for (size_t k = 0; k < lines[i].size(); ++k) {
                    char c = lines[i][k];
                    // Braces are counted by the same escape rule as in FindUnescaped. Question
                    // relies on that: in a block that ends at depth 0, the { it finds has a }
                    // after it.
                    if (c == '\\') {
                        ++k;
                    } else if (c == '{') {
                        ++depth;
                    } else if (c == '}') {
                        --depth;
                    }
                }
                if (!b.text.empty()) b.text += '\n';
                b.text += lines[i];
                if (depth < 0) {
                    ++i;
                    break;
                }
            }
            if (depth != 0) {
                // Going back to firstEmpty still makes progress, because a block starts on a line
                // that is not empty and the gap lies after it.
                Fail(b, depth > 0 ? "的 { 没有配对的 }" : "有多余的 }");
                // The questions after the first empty line still count.
                if (depth > 0 && firstEmpty != std::string::npos) i = firstEmpty;
            } else {
                Question(b, comments);
            }
            comments.clear();
        }
    }

private:
    // Works before a question has been parsed: a temporary one carries just the line number and
    // the first line of text, from which QuestionPlace names the spot.
    void Fail(const Block& b, const std::string& what) {
        ExchangeQuestion q;
        q.line = b.line;
        std::string first = b.text.substr(0, b.text.find('\n'));
        q.stem = Unescape(first);
        out_.bad.push_back(QuestionPlace(q, 0) + what);
    }

    void Note(const ExchangeQuestion& q, const std::string& what) { out_.notes.push_back(QuestionPlace(q, 0) + ":" + what); }

    void Skip(const char* type) { ++out_.skipped[type]; }

    void Question(const Block& b, const std::vector<std::string>& comments) {
        std::string_view s = b.text;
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
        ExchangeQuestion q;
        q.line = b.line;
        q.chapter = chapter_;
        if (StartsWith(s, "::")) {
            // The search starts behind the opening pair. Escaped colons do not end the title:
            // ::Ratio 1\:\:2:: gives the name Ratio 1::2.
            size_t end = FindUnescaped(s, "::", 2);
            if (end == std::string_view::npos) return Fail(b, "的标题缺少结尾的 ::");
            q.name = Trim(Unescape(s.substr(2, end - 2)));
            s.remove_prefix(end + 2);
            while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
        }
        for (const auto& c : comments) ApplyBankHint(c, q);
        TextFormat format = TakeFormatTag(s, TextFormat::Plain);
        size_t open = FindUnescaped(s, '{');
        if (open == std::string_view::npos) {
            Skip("说明文字(没有答案)");
            return;
        }
        size_t close = FindUnescaped(s, '}', open + 1);
        // Run checks the balance alone, so {a{b}} gets this far. An unescaped { before the first }
        // means nesting, and one after it means a second group; both are rejected.
        size_t nested = FindUnescaped(s, '{', open + 1);
        if (nested != std::string_view::npos && nested < close) return Fail(b, "的 { 里又有 {");
        if (FindUnescaped(s, '{', close + 1) != std::string_view::npos) return Fail(b, "有不止一组 {…} 答案");
        std::string before(s.substr(0, open));
        // The trimmed tail only decides whether this is a missing-word question. The stem takes
        // the untrimmed tail, so "Two and two is {=four} in all." becomes "Two and two is (  ) in
        // all." with its space kept.
        std::string after = Trim(s.substr(close + 1));
        std::string_view block = s.substr(open + 1, close - open - 1);
        // Missing word: the answers stand inside the sentence.
        std::string rawStem = after.empty() ? before : before + std::string(kBlank) + std::string(s.substr(close + 1));
        ParsedText stem = ConvertText(rawStem, format);
        q.stem = stem.text;
        if (!Pictures(b, q, stem.images)) return;

        std::string_view answers = block;
        std::string general;
        // General feedback is cut off before the answers are looked at, since a = or ~ inside it
        // would otherwise start a new answer in SplitAnswers.
        if (size_t gf = FindUnescaped(answers, "####"); gf != std::string_view::npos) {
            ParsedText g = ConvertPart(answers.substr(gf + 4), format);
            if (!g.images.empty()) Note(q, "解析中的图片没有导入");
            general = std::move(g.text);
            answers = answers.substr(0, gf);
        }
        std::string a = Trim(answers);
        // {} and {####text} are free answers. The general feedback is then the reference answer
        // and goes into key, not into feedback.
        if (a.empty()) {
            q.family = QuestionFamily::FreeAnswer;
            q.key = general;
            Add(std::move(q));
            return;
        }
        if (a[0] == '#') {
            Skip("数值题");
            return;
        }
        // The text ahead of the first # decides: {TRUE#no#yes} gives TRUE. Only this copy is
        // turned to upper case; a keeps its case for the answers.
        std::string head = Trim(a.substr(0, FindUnescaped(a, '#')));
        for (char& c : head) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (head == "T" || head == "TRUE" || head == "F" || head == "FALSE") {
            q.family = QuestionFamily::Judgement;
            q.key = head[0] == 'T' ? "对" : "错";
            q.feedback = general;
            Add(std::move(q));
            return;
        }
        std::vector<Answer> list;
        if (!SplitAnswers(b, a, list)) return;
        // A "~" makes a choice question; without one, "->" makes a matching question.
        const bool choice = std::any_of(list.begin(), list.end(), [](const Answer& x) { return x.mark == '~'; });
        if (!choice && std::any_of(list.begin(), list.end(), [](const Answer& x) {
                return FindUnescaped(x.raw, "->") != std::string::npos;
            })) {
            Skip("匹配题");
            return;
        }
        // Weights follow "~" in a choice question and "=" in a short answer; after "=" in a choice
        // question a percent sign is text.
        for (auto& x : list) {
            // These are the values without a weight; one read below replaces them. {=Paris
            // =%50%Lyon} ends with the fractions 100 and 50.
            x.fraction = x.mark == '=' ? 100 : 0;
            if (choice && x.mark == '=') continue;
            double w = 0;
            size_t len = 0;
            int got = LeadingWeight(x.raw, w, len);
            if (got < 0) return Fail(b, "的分数比例 " + x.raw.substr(0, len) + " 超出了 -100% 到 100%");
            if (got > 0) {
                x.fraction = w;
                x.raw.erase(0, len);
            }
        }
        q.feedback = general;
        bool images = false;
        // Converts one answer and also records whether it held a picture, so that one note covers
        // the question. images is complete only after the answers have all passed through here.
        auto text = [&](const Answer& x) {
            ParsedText t = ConvertPart(x.raw, format);
            images = images || !t.images.empty();
            return t.text;
        };
        if (!choice) {
            // Short answer: every answer given in full is accepted; the bank has no partial credit.
            q.family = QuestionFamily::FillIn;
            bool found = false;
            std::vector<std::string> partial;
            for (const auto& x : list) {
                std::string t = text(x);
                if (x.fraction < 99.99) {
                    partial.push_back("“" + t + "”(" + WeightText(x.fraction, 5) + "%)");
                    continue;
                }
                // found marks the first full answer instead of an empty key, because a full answer
                // can itself be an empty text.
                if (!found)
                    q.key = t;
                else
                    q.alternatives.push_back(t);
                found = true;
            }
            if (!found) return Fail(b, "没有满分的答案");
            if (!partial.empty()) {
                std::string list;
                for (const auto& p : partial) list += (list.empty() ? "" : "、") + p;
                Note(q, "不是满分的答案 " + list + " 没有导入");
            }
            if (images) Note(q, "答案中的图片没有导入");
            Add(std::move(q));
            return;
        }
        const int equals = int(std::count_if(list.begin(), list.end(), [](const Answer& x) { return x.mark == '='; }));
        bool partial = false;
        for (size_t i = 0; i < list.size(); ++i) {
            q.options.push_back(text(list[i]));
            // As soon as one = is present, = alone marks the right options. Otherwise a positive
            // weight does: {~%50%a ~%50%b ~%-100%c} puts the letters of a and b into the key.
            bool right = equals > 0 ? list[i].mark == '=' : list[i].fraction > 0;
            if (right) q.key += OptionLetter(i);
            if (equals > 0 && list[i].mark == '~' && list[i].fraction > 0) partial = true;
        }
        if (q.key.empty()) return Fail(b, "的选项中没有正确答案");
        if (q.options.size() > 26) return Fail(b, "的选项超过26个");
        // Weights without any = give multiple choice even when one option is right; WriteGift uses
        // this to keep the family.
        q.family = equals == 1 ? QuestionFamily::SingleChoice : QuestionFamily::MultipleChoice;
        if (partial) Note(q, "部分得分的选项按错误答案导入");
        if (images) Note(q, "选项中的图片没有导入");
        Add(std::move(q));
    }

    // The answers of a choice or short-answer block: each starts with an unescaped "=" or "~".
    bool SplitAnswers(const Block& b, std::string_view a, std::vector<Answer>& list) {
        size_t i = 0;
        while (i < a.size() && std::isspace(static_cast<unsigned char>(a[i]))) ++i;
        if (i < a.size() && a[i] != '=' && a[i] != '~') {
            Fail(b, "的答案应以 = 或 ~ 开头");
            return false;
        }
        while (i < a.size()) {
            Answer x;
            x.mark = a[i];
            size_t j = i + 1;
            for (; j < a.size(); ++j) {
                if (a[j] == '\\') {
                    ++j;
                    continue;
                }
                // "->" of a matching pair is not a new answer.
                if ((a[j] == '=' && !(j + 1 < a.size() && a[j + 1] == '>')) || a[j] == '~') break;
            }
            // A backslash at the end of the text moves j one past a.size(), hence the min.
            std::string_view body = a.substr(i + 1, std::min(j, a.size()) - i - 1);
            // Blanks after the mark are dropped so that LeadingWeight finds the % of "= %50%x" at
            // position 0.
            size_t lead = body.find_first_not_of(" \t\n");
            body.remove_prefix(lead == std::string_view::npos ? body.size() : lead);
            // The answer's own feedback is not kept.
            x.raw = std::string(body.substr(0, FindUnescaped(body, '#')));
            list.push_back(std::move(x));
            i = j;
        }
        return true;
    }

    // Keeps the first embedded picture; later ones and mere references end as notes. A result of
    // false means that Fail has already reported the question, so the caller just returns.
    bool Pictures(const Block& b, ExchangeQuestion& q, const std::vector<std::string>& sources) {
        for (const auto& src : sources) {
            std::string bytes;
            int got = DataUriPicture(src, bytes);
            if (got < 0) {
                Fail(b, "的图片无法解码");
                return false;
            }
            if (got == 0)
                Note(q, "图片 " + CutUtf8(src, 60) + " 不在文件中,没有导入");
            else if (q.picture.empty())
                q.picture = std::move(bytes);
            else
                Note(q, "只导入了第一张图片");
        }
        return true;
    }

    void Add(ExchangeQuestion q) { out_.questions.push_back(std::move(q)); }

    ExchangeRead& out_;
    std::string chapter_;
};

// Escapes the GIFT specials; line breaks become "\n".
std::string Escape(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 8);
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // CR LF counts as one break. Written as \n, a text stays on one physical line, so an empty
        // line inside it cannot end the block when it is read back.
        if (c == '\r') {
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
            out += "\\n";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            // The list has to match the one in Unescape. The backslash belongs to it: a typed \n
            // goes out as \\n and does not come back as a line break.
            if (std::string_view("~=#{}:\\").find(c) != std::string_view::npos) out += '\\';
            out += c;
        }
    }
    return out;
}

}  // namespace

ExchangeRead ReadGift(std::string_view content) {
    ExchangeRead r;
    std::vector<std::string> lines;
    if (!ExchangeTextLines(content, lines, r.error)) return r;
    GiftReader(r).Run(lines);
    return r;
}

std::string WriteGift(const std::vector<ExchangeQuestion>& questions, std::vector<std::string>* notes) {
    std::string out = "// 岚桥出题与考试系统导出的题目 (GIFT)\n\n";
    bool first = true;
    std::string chapter;
    int number = 0;
    for (const auto& q : questions) {
        // Questions left out are counted too, so a number in a note is the position in the
        // caller's list.
        ++number;
        std::string problem = WriteProblem(q);
        // Unescape knows no escape for ->, so a plain answer holding it cannot be protected. With
        // a picture the answers go out through TextToHtml, and this test does not apply.
        auto arrow = [](const std::string& a) { return a.find("->") != std::string::npos; };
        if (problem.empty() && q.family == QuestionFamily::FillIn && q.picture.empty() &&
            (arrow(q.key) || std::any_of(q.alternatives.begin(), q.alternatives.end(), arrow)))
            problem = "的答案含有“->”,GIFT会把它读成匹配题";
        if (!problem.empty()) {
            if (notes) notes->push_back(QuestionPlace(q, number) + problem + ",没有写入GIFT文件");
            continue;
        }
        if (first || q.chapter != chapter) {
            chapter = q.chapter;
            first = false;
            if (!chapter.empty()) out += "$CATEGORY: " + CategoryOfChapter(chapter) + "\n\n";
        }
        // Hints have to follow the category line, because Run clears its comments when it meets
        // $CATEGORY.
        for (const auto& h : BankHints(q)) out += "// " + h + "\n";
        // A picture is embedded as an <img> tag, which makes the whole question HTML. Answers need
        // no tag for that, since ConvertPart falls back to the question's format.
        const bool html = !q.picture.empty();
        const std::string tag = html ? "[html]" : "[plain]";
        auto text = [html](std::string_view s) { return Escape(html ? TextToHtml(s) : std::string(s)); };
        // A text that would read as a format tag (or, at a line's start, as a comment or a
        // category) keeps its meaning behind a tag of its own.
        auto part = [&](std::string_view s) {
            std::string t = text(s);
            return StartsWithFormatTag(t) ? tag + t : t;
        };
        if (!q.name.empty()) out += "::" + Escape(q.name) + "::";
        std::string stem = text(q.stem);
        // With a name the line starts with ::, so the stem cannot be taken for a comment or a
        // category. Escape leaves no line breaks, so checking the very start is enough.
        if (html || StartsWithFormatTag(stem) || (q.name.empty() && (StartsWith(stem, "//") || StartsWith(stem, "$"))))
            out += tag;
        out += stem;
        if (html) {
            std::string type = PictureType(q.picture);
            // The colon and = of the prefix are escaped like other text. The = padding of the
            // base64 data can stay bare, because the reader looks for answer marks only inside the
            // braces.
            out += Escape("<br><img src=\"data:image/" + (type.empty() ? std::string("png") : type) + ";base64,") +
                   EncodeBase64(q.picture) + "\">";
        }
        std::string general = q.feedback.empty() ? "" : "\n\t####" + part(q.feedback);
        // After "~" (and after "=" of a short answer) a text starting like "%50%" needs a weight
        // before it to stay text.
        auto guarded = [](const std::string& t, const char* weight) {
            // The wrong option "%50% off" becomes ~%0%%50% off: the reader takes %0% as the weight
            // and keeps the rest. A result of -1 is guarded too, since %500% would make the
            // question fail.
            double w = 0;
            size_t len = 0;
            return LeadingWeight(t, w, len) != 0 ? weight + t : t;
        };
        switch (q.family) {
        case QuestionFamily::SingleChoice:
        case QuestionFamily::MultipleChoice: {
            // Only a single-choice question with one key letter uses =. Weights mark the others,
            // so a multiple-choice question with one right option is not read back as single
            // choice.
            const bool weights = q.family == QuestionFamily::MultipleChoice || q.key.size() != 1;
            size_t right = 0;
            for (size_t i = 0; i < q.options.size(); ++i)
                if (q.key.find(OptionLetter(i)) != std::string::npos) ++right;
            const std::vector<std::string> share = RightOptionWeights(right);
            size_t nextShare = 0;
            out += " {";
            for (size_t i = 0; i < q.options.size(); ++i) {
                bool ok = q.key.find(OptionLetter(i)) != std::string::npos;
                out += "\n\t";
                if (!weights)
                    out += ok ? "=" + part(q.options[i]) : "~" + guarded(part(q.options[i]), "%0%");
                else
                    out += (ok ? "~%" + share[nextShare++] + "%" : std::string("~%-100%")) + part(q.options[i]);
            }
            out += general + "\n}\n\n";
            break;
        }
        case QuestionFamily::Judgement:
            out += " {" + std::string(q.key == "对" ? "T" : "F") + general + "}\n\n";
            break;
        case QuestionFamily::FillIn:
            out += " {\n\t=" + guarded(part(q.key), "%100%");
            for (const auto& a : q.alternatives) out += "\n\t=" + guarded(part(a), "%100%");
            out += general + "\n}\n\n";
            break;
        case QuestionFamily::FreeAnswer:
            // The key takes the place of the general feedback, which is where the reader looks for
            // it when the block holds no answers.
            out += " {" + (q.key.empty() ? std::string() : "####" + part(q.key)) + "}\n\n";
            break;
        }
    }
    return out;
}

}  // namespace lq
