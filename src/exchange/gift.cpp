// GIFT, Moodle's plain-text question format: reader and writer.
#include "exchange/formats.h"

#include "bank/questiontext.h"
#include "core/utilities.h"

#include <cmath>
#include <cstdlib>

namespace lq {

namespace {

constexpr std::string_view kBlank = "(  )";

enum class TextFormat { Plain, Html, Markdown };

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Position of the first c at or after from that no backslash escapes; npos when none.
size_t FindUnescaped(std::string_view s, char c, size_t from = 0) {
    for (size_t i = from; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
            continue;
        }
        if (s[i] == c) return i;
    }
    return std::string_view::npos;
}

size_t FindUnescaped(std::string_view s, std::string_view what, size_t from = 0) {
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
    std::string t = Unescape(raw);
    if (format == TextFormat::Html) {
        r.text = HtmlToText(t, &r.images);
        return r;
    }
    std::vector<std::string> lines = SplitLines(t);
    r.text = Trim(JoinLines(lines));
    return r;
}

struct Answer {
    char mark = '=';
    double fraction = 0;
    std::string raw;        // the answer text, still escaped
};

class GiftReader {
public:
    explicit GiftReader(ExchangeRead& out) : out_(out) {}

    void Run(const std::vector<std::string>& lines) {
        size_t i = 0;
        while (i < lines.size() && out_.ok()) {
            std::string t = Trim(lines[i]);
            if (t.empty() || StartsWith(t, "//")) {
                ++i;
                continue;
            }
            if (StartsWith(t, "$CATEGORY:")) {
                chapter_ = ChapterOfCategory(t.substr(10));
                ++i;
                continue;
            }
            Block b;
            b.line = int(i) + 1;
            int depth = 0;
            // A block ends at an empty line unless an answer block is still open.
            for (; i < lines.size(); ++i) {
                std::string l = Trim(lines[i]);
                if (l.empty() && depth == 0) break;
                if (StartsWith(l, "//")) continue;
                for (size_t k = 0; k < lines[i].size(); ++k) {
                    char c = lines[i][k];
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
                if (depth < 0) break;
            }
            if (depth != 0) {
                Fail(b, depth > 0 ? "的 { 没有配对的 }" : "有多余的 }");
                return;
            }
            Question(b);
        }
    }

private:
    void Fail(const Block& b, const std::string& what) {
        ExchangeQuestion q;
        q.line = b.line;
        std::string first = b.text.substr(0, b.text.find('\n'));
        q.stem = Unescape(first);
        out_.error = QuestionPlace(q, 0) + what + ",文件没有导入。";
    }

    void Skip(const char* type) { ++out_.skipped[type]; }

    void Question(const Block& b) {
        std::string_view s = b.text;
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
        ExchangeQuestion q;
        q.line = b.line;
        q.chapter = chapter_;
        if (StartsWith(s, "::")) {
            size_t end = FindUnescaped(s, "::", 2);
            if (end == std::string_view::npos) return Fail(b, "的标题缺少结尾的 ::");
            q.name = Trim(Unescape(s.substr(2, end - 2)));
            s.remove_prefix(end + 2);
            while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
        }
        TextFormat format = TextFormat::Plain;
        for (auto [tag, f] : {std::pair{"[html]", TextFormat::Html}, std::pair{"[markdown]", TextFormat::Markdown},
                              std::pair{"[plain]", TextFormat::Plain}, std::pair{"[moodle]", TextFormat::Plain}}) {
            if (StartsWith(s, tag)) {
                format = f;
                s.remove_prefix(std::string_view(tag).size());
                break;
            }
        }
        size_t open = FindUnescaped(s, '{');
        if (open == std::string_view::npos) {
            Skip("说明文字(没有答案)");
            return;
        }
        size_t close = FindUnescaped(s, '}', open + 1);
        size_t nested = FindUnescaped(s, '{', open + 1);
        if (nested != std::string_view::npos && nested < close) return Fail(b, "的 { 里又有 {");
        if (FindUnescaped(s, '{', close + 1) != std::string_view::npos) return Fail(b, "有不止一组 {…} 答案");
        std::string before(s.substr(0, open));
        std::string after = Trim(s.substr(close + 1));
        std::string_view block = s.substr(open + 1, close - open - 1);
        // Missing word: the answers stand inside the sentence.
        std::string rawStem = after.empty() ? before : before + std::string(kBlank) + std::string(s.substr(close + 1));
        ParsedText stem = ConvertText(rawStem, format);
        q.stem = stem.text;
        if (!Pictures(b, q, stem.images)) return;

        std::string_view answers = block;
        std::string general;
        if (size_t gf = FindUnescaped(answers, "####"); gf != std::string_view::npos) {
            general = ConvertText(answers.substr(gf + 4), format).text;
            answers = answers.substr(0, gf);
        }
        std::string a = Trim(answers);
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
        bool matching = false, anyWrong = false;
        int equals = 0;
        for (const auto& x : list) {
            if (FindUnescaped(x.raw, "->") != std::string::npos) matching = true;
            if (x.mark == '~') anyWrong = true;
            if (x.mark == '=') ++equals;
        }
        if (matching) {
            Skip("匹配题");
            return;
        }
        q.feedback = general;
        if (!anyWrong) {
            // Short answer: every answer given in full is accepted.
            q.family = QuestionFamily::FillIn;
            bool found = false;
            for (const auto& x : list) {
                if (x.fraction < 99.99) continue;
                std::string t = ConvertText(x.raw, format).text;
                if (!found)
                    q.key = t;
                else
                    q.alternatives.push_back(t);
                found = true;
            }
            if (!found) return Fail(b, "没有满分的答案");
            Add(std::move(q));
            return;
        }
        bool partial = false;
        for (size_t i = 0; i < list.size(); ++i) {
            q.options.push_back(ConvertText(list[i].raw, format).text);
            bool right = equals > 0 ? list[i].mark == '=' : list[i].fraction > 0;
            if (right) q.key += OptionLetter(i);
            if (equals > 0 && list[i].mark == '~' && list[i].fraction > 0) partial = true;
        }
        if (q.key.empty()) return Fail(b, "的选项中没有正确答案");
        if (q.options.size() > 26) return Fail(b, "的选项超过26个");
        q.family = equals == 1 ? QuestionFamily::SingleChoice : QuestionFamily::MultipleChoice;
        if (partial) out_.notes.push_back(QuestionPlace(q, 0) + ":部分得分的选项按错误答案导入");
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
            std::string_view body = a.substr(i + 1, std::min(j, a.size()) - i - 1);
            size_t lead = body.find_first_not_of(" \t\n");
            body.remove_prefix(lead == std::string_view::npos ? body.size() : lead);
            x.fraction = x.mark == '=' ? 100 : 0;
            if (!body.empty() && body[0] == '%') {
                size_t end = body.find('%', 1);
                char* stop = nullptr;
                std::string w(body.substr(1, end == std::string_view::npos ? 0 : end - 1));
                double v = std::strtod(w.c_str(), &stop);
                if (end == std::string_view::npos || w.empty() || *stop || std::isnan(v) || v < -100 || v > 100) {
                    Fail(b, "的分数比例 %…% 写得不对");
                    return false;
                }
                x.fraction = v;
                body.remove_prefix(end + 1);
            }
            // The answer's own feedback is not kept.
            x.raw = std::string(body.substr(0, FindUnescaped(body, '#')));
            list.push_back(std::move(x));
            i = j;
        }
        return true;
    }

    bool Pictures(const Block& b, ExchangeQuestion& q, const std::vector<std::string>& sources) {
        for (const auto& src : sources) {
            std::string bytes;
            int got = DataUriPicture(src, bytes);
            if (got < 0) {
                Fail(b, "的图片无法解码");
                return false;
            }
            if (got == 0)
                out_.notes.push_back(QuestionPlace(q, 0) + ":图片 " + CutUtf8(src, 60) + " 不在文件中,没有导入");
            else if (q.picture.empty())
                q.picture = std::move(bytes);
            else
                out_.notes.push_back(QuestionPlace(q, 0) + ":只导入了第一张图片");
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
        if (c == '\r') {
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
            out += "\\n";
        } else if (c == '\n') {
            out += "\\n";
        } else {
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

std::string WriteGift(const std::vector<ExchangeQuestion>& questions) {
    std::string out = "// 岚桥出题与考试系统导出的题目 (GIFT)\n\n";
    bool first = true;
    std::string chapter;
    for (const auto& q : questions) {
        if (first || q.chapter != chapter) {
            chapter = q.chapter;
            first = false;
            if (!chapter.empty()) out += "$CATEGORY: " + CategoryOfChapter(chapter) + "\n\n";
        }
        const bool html = !q.picture.empty();
        auto text = [html](std::string_view s) { return Escape(html ? TextToHtml(s) : std::string(s)); };
        if (!q.name.empty()) out += "::" + Escape(q.name) + "::";
        if (html) out += "[html]";
        out += text(q.stem);
        if (html) {
            std::string type = PictureType(q.picture);
            out += Escape("<br><img src=\"data:image/" + (type.empty() ? std::string("png") : type) + ";base64,") +
                   EncodeBase64(q.picture) + "\">";
        }
        std::string general = q.feedback.empty() ? "" : "\n\t####" + text(q.feedback);
        switch (q.family) {
        case QuestionFamily::SingleChoice:
        case QuestionFamily::MultipleChoice: {
            const bool weights = q.family == QuestionFamily::MultipleChoice || q.key.size() != 1;
            size_t right = 0;
            for (size_t i = 0; i < q.options.size(); ++i)
                if (q.key.find(OptionLetter(i)) != std::string::npos) ++right;
            out += " {";
            for (size_t i = 0; i < q.options.size(); ++i) {
                bool ok = q.key.find(OptionLetter(i)) != std::string::npos;
                out += "\n\t";
                if (!weights)
                    out += ok ? "=" : "~";
                else
                    out += ok ? "~%" + WeightText(100.0 / double(right), 5) + "%" : std::string("~%-100%");
                out += text(q.options[i]);
            }
            out += general + "\n}\n\n";
            break;
        }
        case QuestionFamily::Judgement:
            out += " {" + std::string(q.key == "对" ? "T" : "F") + general + "}\n\n";
            break;
        case QuestionFamily::FillIn:
            out += " {\n\t=" + text(q.key);
            for (const auto& a : q.alternatives) out += "\n\t=" + text(a);
            out += general + "\n}\n\n";
            break;
        case QuestionFamily::FreeAnswer:
            out += " {" + (q.key.empty() ? std::string() : "####" + text(q.key)) + "}\n\n";
            break;
        }
    }
    return out;
}

}  // namespace lq
