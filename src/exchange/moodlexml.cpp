// Moodle XML: reader and writer of <quiz> files.
#include "exchange/formats.h"
#include "core/textcode.h"

#include "bank/questiontext.h"
#include "core/utilities.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace lq {

namespace {

// Converts between Moodle XML and bank questions. When reading, pugixml builds the tree and
// XmlReader walks the questions in file order: it settles chapter, hints, text, picture and grade,
// then hands the answers to the method for the type. A question is stored only after these steps
// succeed; failures, notes and skip counts go into the same ExchangeRead. Writing needs no tree:
// XmlOut appends elements to one string, and WriteMoodleXml adds to that same string between
// calls. Pictures travel as base64 file elements that the question text refers to by name.
constexpr std::string_view kPluginFile = "@@PLUGINFILE@@/";

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// All character data of an element (text and CDATA pieces).
std::string CharData(pugi::xml_node n) {
    // A null node has no children and gives an empty string, so callers can ask for elements that
    // may be absent. Text split around a CDATA section comes out whole and in order.
    std::string out;
    for (pugi::xml_node c : n.children())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
    return out;
}

std::string TextChild(pugi::xml_node n) { return CharData(n.child("text")); }

// The text of a <questiontext>-like element as the bank holds it.
std::string FormattedText(pugi::xml_node n, std::vector<std::string>* images = nullptr) {
    std::string raw = TextChild(n);
    std::string format = n.attribute("format").value();
    // These two formats stay away from HtmlToText, because a < in them is a character and not a
    // tag. images is left untouched here.
    if (format == "plain_text" || format == "markdown") return Trim(JoinLines(SplitLines(raw)));
    // CR LF is reduced to LF first, so a line break gives one <br> and leaves no stray CR. A
    // missing or other format is read as HTML.
    if (format == "moodle_auto_format") raw = ReplaceAll(ReplaceAll(raw, "\r\n", "\n"), "\n", "<br>");
    return HtmlToText(raw, images);
}

std::string PercentDecoded(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A % without two hex digits behind it stays as it is: my%20map.png becomes my map.png,
        // while 100%.png does not change. The test also ensures that std::stoi gets something it
        // can parse.
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += char(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

double Number(const char* text, bool& ok) {
    char* end = nullptr;
    std::string t = Trim(text);
    double v = std::strtod(t.c_str(), &end);
    // The whole text must be a number: 50% stops strtod early and is refused, as are an empty
    // text, inf and nan. The result is then 0, so callers need ok to tell it from a real 0.
    ok = !t.empty() && end && *end == 0 && std::isfinite(v);
    return ok ? v : 0;
}

// Gives the name under which Run counts a type it leaves out. Null means the type is not known
// here, and Run then counts it under its own type string.
const char* SkippedTypeName(const std::string& type) {
    if (type == "matching" || type == "randomsamatch") return "匹配题";
    if (type == "numerical") return "数值题";
    if (StartsWith(type, "calculated")) return "计算题";
    if (type == "multianswer") return "完形填空(Cloze)";
    if (type == "description") return "说明文字";
    if (type == "random") return "随机题";
    if (type == "ddwtos" || type == "gapselect" || StartsWith(type, "ddimage") || type == "ddmarker")
        return "拖放/选词填空题";
    return nullptr;
}

// Fills the caller's ExchangeRead from the tree and uses the source text only to turn offsets into
// line numbers. Text, document and result must all outlive the reader.
class XmlReader {
public:
    XmlReader(std::string_view content, ExchangeRead& out) : content_(content), out_(out) {}

    void Run(pugi::xml_node quiz) {
        int number = 0;
        for (pugi::xml_node n : quiz.children("question")) {
            std::string type = n.attribute("type").value();
            if (type == "category") {
                // A category entry is no question: it sets the chapter for the questions after it
                // and leaves number alone.
                chapter_ = ChapterOfCategory(TextChild(n.child("category")));
                continue;
            }
            // Counted before the checks, so failed and skipped questions do not shift the numbers
            // of later ones.
            ++number;
            ExchangeQuestion q;
            q.line = LineOf(n.offset_debug());
            q.chapter = chapter_;
            q.name = Trim(TextChild(n.child("name")));
            if (type.empty()) {
                Fail(q, number, "的 <question> 没有 type 属性");
                continue;
            }
            if (type != "multichoice" && type != "truefalse" && type != "shortanswer" && type != "essay") {
                const char* name = SkippedTypeName(type);
                ++out_.skipped[name ? name : type];
                continue;
            }
            // Hints are comments directly below <question>. They are in the tree because
            // ReadMoodleXml asks the parser for comments.
            for (pugi::xml_node c : n.children())
                if (c.type() == pugi::node_comment) ApplyBankHint(c.value(), q);
            std::vector<std::string> images;
            pugi::xml_node text = n.child("questiontext");
            q.stem = FormattedText(text, &images);
            if (!Picture(q, number, n, images)) continue;
            std::vector<std::string> feedbackImages;
            q.feedback = FormattedText(n.child("generalfeedback"), &feedbackImages);
            if (!feedbackImages.empty() || n.child("generalfeedback").child("file"))
                Note(q, number, "解析中的图片或文件没有导入");
            bool ok = false;
            double grade = Number(n.child_value("defaultgrade"), ok);
            // A missing, unreadable or negative grade leaves points as it was.
            if (ok && grade >= 0) q.points = DecimalText(grade);
            if (type == "multichoice" && !Choice(q, number, n)) continue;
            if (type == "truefalse" && !TrueFalse(q, number, n)) continue;
            if (type == "shortanswer" && !ShortAnswer(q, number, n)) continue;
            if (type == "essay") {
                q.family = QuestionFamily::FreeAnswer;
                q.key = FormattedText(n.child("graderinfo"));
            }
            for (pugi::xml_node a : n.children("answer")) {
                // A second pass over the answers, for pictures alone; the converted text is thrown
                // away. The break limits it to one note per question.
                std::vector<std::string> answerImages;
                FormattedText(a, &answerImages);
                if (!answerImages.empty() || a.child("file")) {
                    Note(q, number, "选项或答案中的图片或文件没有导入");
                    break;
                }
            }
            out_.questions.push_back(std::move(q));
        }
    }

private:
    int LineOf(ptrdiff_t offset) {
        if (offset < 0 || size_t(offset) > content_.size()) return 0;
        if (size_t(offset) < lineAt_) lineAt_ = 0, line_ = 1;
        line_ += int(std::count(content_.begin() + long(lineAt_), content_.begin() + offset, '\n'));
        lineAt_ = size_t(offset);
        return line_;
    }

    void Fail(const ExchangeQuestion& q, int number, const std::string& what) {
        out_.bad.push_back(QuestionPlace(q, number) + what);
    }

    void Note(const ExchangeQuestion& q, int number, const std::string& what) {
        out_.notes.push_back(QuestionPlace(q, number) + ":" + what);
    }

    // Reports a bad fraction itself, so callers just return false. One answer without a valid
    // fraction rejects the whole question.
    bool Fraction(pugi::xml_node answer, const ExchangeQuestion& q, int number, double& f) {
        bool ok = false;
        f = Number(answer.attribute("fraction").value(), ok);
        if (!ok) Fail(q, number, "的答案缺少有效的 fraction 分数比例");
        return ok;
    }

    bool Choice(ExchangeQuestion& q, int number, pugi::xml_node n) {
        std::string single = Trim(n.child_value("single"));
        // Only false and 0 ask for several answers; a missing or unexpected value means one.
        const bool one = single != "false" && single != "0";
        std::vector<double> fractions;
        for (pugi::xml_node a : n.children("answer")) {
            double f = 0;
            if (!Fraction(a, q, number, f)) return false;
            fractions.push_back(f);
            q.options.push_back(FormattedText(a));
        }
        // Checked before any key letter is assigned, so the loop below deals with at most 26
        // options.
        if (q.options.size() > 26) {
            Fail(q, number, "的选项超过26个");
            return false;
        }
        // With no answers max_element would return the end, which must not be dereferenced. The
        // key then stays empty and the question fails below.
        double best = fractions.empty() ? 0 : *std::max_element(fractions.begin(), fractions.end());
        bool partial = false;
        for (size_t i = 0; i < fractions.size(); ++i) {
            // With one right answer the best fraction sets the bar, capped at 99.99. Fractions 90
            // and 30 give a bar of 90, so the first is right and the second is partial. With
            // several answers each positive fraction is right.
            bool right = one ? (fractions[i] > 0 && fractions[i] >= std::min(best, 99.99)) : fractions[i] > 0;
            if (right) q.key += OptionLetter(i);
            if (!right && fractions[i] > 0) partial = true;
        }
        if (q.key.empty()) {
            Fail(q, number, "的选项中没有正确答案");
            return false;
        }
        // Two options that share the top fraction give two key letters, and the question becomes
        // multiple choice although the file asks for one answer.
        q.family = one && q.key.size() == 1 ? QuestionFamily::SingleChoice : QuestionFamily::MultipleChoice;
        if (partial) Note(q, number, "部分得分的选项按错误答案导入");
        return true;
    }

    bool TrueFalse(ExchangeQuestion& q, int number, pugi::xml_node n) {
        q.family = QuestionFamily::Judgement;
        for (pugi::xml_node a : n.children("answer")) {
            double f = 0;
            if (!Fraction(a, q, number, f)) return false;
            std::string t = Trim(TextChild(a));
            for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
            // The statement with full marks decides: true at 0 and false at 100 give 错. The text
            // was lowered above, so True and TRUE match as well.
            if (f >= 99.99 && (t == "true" || t == "false")) q.key = t == "true" ? "对" : "错";
        }
        if (q.key.empty()) Fail(q, number, "没有标明对或错(true/false)的正确答案");
        return !q.key.empty();
    }

    bool ShortAnswer(ExchangeQuestion& q, int number, pugi::xml_node n) {
        q.family = QuestionFamily::FillIn;
        bool found = false;
        std::string partial;
        for (pugi::xml_node a : n.children("answer")) {
            double f = 0;
            if (!Fraction(a, q, number, f)) return false;
            // Compared with what the candidate types, so taken as it stands.
            std::string t = Trim(TextChild(a));
            if (f < 99.99) {
                partial += (partial.empty() ? "“" : "、“") + t + "”(" + WeightText(f, 5) + "%)";
                continue;
            }
            // found tells the first full answer from the later ones. An empty key would not do,
            // since the answer text may be empty.
            if (!found)
                q.key = t;
            else
                q.alternatives.push_back(t);
            found = true;
        }
        if (!found) {
            Fail(q, number, "没有满分(fraction=\"100\")的答案");
            return false;
        }
        if (!partial.empty()) Note(q, number, "不是满分的答案 " + partial + " 没有导入");
        return true;
    }

    // The question's picture: the first image its text shows, else its first picture file, else the
    // picture of the older <image_base64> form. Other pictures and files are named in a note.
    bool Picture(ExchangeQuestion& q, int number, pugi::xml_node question, const std::vector<std::string>& images) {
        // A file element of the question text, already decoded. used marks one that the text
        // shows, so that the later loop does not take it a second time.
        struct File {
            std::string name, bytes;
            bool used = false;
        };
        pugi::xml_node text = question.child("questiontext");
        std::vector<File> files;
        for (pugi::xml_node f : text.children("file")) {
            File file{f.attribute("name").value(), {}};
            std::string enc = f.attribute("encoding").value();
            // A missing encoding attribute is read as base64. Another encoding or undecodable data
            // rejects the question, even if the text does not show the file.
            if ((!enc.empty() && enc != "base64") || !DecodeBase64(CharData(f), file.bytes)) {
                Fail(q, number, "的图片 " + file.name + " 无法解码");
                return false;
            }
            files.push_back(std::move(file));
        }
        std::vector<std::string> pictures;
        for (const auto& src : images) {
            std::string bytes;
            int got = DataUriPicture(src, bytes);
            if (got < 0) {
                Fail(q, number, "的图片无法解码");
                return false;
            }
            if (got > 0) {
                pictures.push_back(std::move(bytes));
                continue;
            }
            // The text refers to files in percent-encoded form, so @@PLUGINFILE@@/my%20map.png has
            // to be decoded before it can match the name my map.png.
            std::string name = StartsWith(src, kPluginFile) ? PercentDecoded(src.substr(kPluginFile.size())) : "";
            auto it = std::find_if(files.begin(), files.end(), [&](const File& f) { return f.name == name; });
            if (it == files.end()) {
                Note(q, number, "图片 " + CutUtf8(src, 60) + " 不在文件中,没有导入");
                continue;
            }
            if (PictureType(it->bytes).empty()) {
                Fail(q, number, "的图片 " + it->name + " 不是能识别的图片");
                return false;
            }
            it->used = true;
            // Copied and not moved, because the text may show the same file twice and the next
            // round checks its bytes again.
            pictures.push_back(it->bytes);
        }
        for (auto& f : files) {
            // Files that the text does not show come after those it does, so they supply the
            // picture only when the text gave none.
            if (f.used) continue;
            if (PictureType(f.bytes).empty())
                Note(q, number, "文件 " + f.name + " 不是图片,没有导入");
            else
                pictures.push_back(std::move(f.bytes));
        }
        // The older form: <image> names the picture, <image_base64> holds it.
        std::string oldName = Trim(question.child_value("image"));
        // Comes last, so this form becomes the question's picture only if the sources above gave
        // none. A name without data leads to a note and not to a failure.
        if (pugi::xml_node b64 = question.child("image_base64")) {
            std::string bytes;
            if (!DecodeBase64(CharData(b64), bytes) || PictureType(bytes).empty()) {
                Fail(q, number, "的图片 " + oldName + " 无法解码");
                return false;
            }
            pictures.push_back(std::move(bytes));
        } else if (!oldName.empty()) {
            Note(q, number, "图片 " + CutUtf8(oldName, 60) + " 不在文件中,没有导入");
        }
        if (pictures.empty()) return true;
        q.picture = std::move(pictures.front());
        if (pictures.size() > 1)
            Note(q, number, "只导入了第一张图片,另有 " + std::to_string(pictures.size() - 1) + " 张没有导入");
        return true;
    }

    std::string_view content_;
    ExchangeRead& out_;
    std::string chapter_;
    // Belongs together with line_, which is the line on which this offset lies. LineOf has to
    // change both at once.
    size_t lineAt_ = 0;
    int line_ = 1;
};

// --- writing ---


// The XML text written straight into a string, element by element, two spaces per level.
class XmlOut {
public:
    // Keeps a reference and buffers nothing, so text that the caller appends to the same string
    // between calls lands in the right place.
    explicit XmlOut(std::string& out) : out_(out) {}
    // attrs is written as given, so the caller supplies the leading space and any escaping. Each
    // Open needs its Close, since depth_ sets the indentation of what follows.
    void Open(std::string_view tag, std::string_view attrs = {}) {
        Indent();
        out_ += '<';
        out_ += tag;
        out_ += attrs;
        out_ += ">\n";
        ++depth_;
    }
    void Close(std::string_view tag) {
        --depth_;
        Indent();
        out_ += "</";
        out_ += tag;
        out_ += ">\n";
    }
    // <tag>text</tag> on one line.
    void Leaf(std::string_view tag, std::string_view text, std::string_view attrs = {}) {
        Indent();
        Inline(tag, text, attrs);
        out_ += '\n';
    }
    // <tag format="..."><text>...</text></tag>; HTML goes into a CDATA section.
    void Text(std::string_view tag, std::string_view text, std::string_view format = "html") {
        Indent();
        out_ += '<';
        out_ += tag;
        out_ += " format=\"";
        out_ += format;
        out_ += "\">";
        TextChild(text, format == "html");
        out_ += "</";
        out_ += tag;
        out_ += ">\n";
    }
    // Adds no indentation and no line break, so Text can keep it on one line with its parent.
    // Other callers add both around it.
    void TextChild(std::string_view text, bool cdata) {
        if (text.empty()) {
            out_ += "<text></text>";
        } else if (cdata) {
            // HTML of TextToHtml holds no ">" of its own, so "]]>" cannot occur.
            out_ += "<text><![CDATA[";
            out_ += text;
            out_ += "]]></text>";
        } else {
            Inline("text", text, {});
        }
    }
    std::string& raw() { return out_; }
    void Indent() { out_.append(size_t(depth_) * 2, ' '); }

private:
    void Inline(std::string_view tag, std::string_view text, std::string_view attrs) {
        out_ += '<';
        out_ += tag;
        out_ += attrs;
        out_ += '>';
        AppendXmlEscaped(out_, text);
        out_ += "</";
        out_ += tag;
        out_ += '>';
    }
    std::string& out_;
    int depth_ = 0;
};

// format sets both the attribute and the way the text is written: html goes into CDATA and
// anything else is escaped. The caller must pass text that fits, such as the result of TextToHtml
// for html.
void Answer(XmlOut& x, const std::string& fraction, const std::string& text, const char* format = "html") {
    x.Open("answer", " fraction=\"" + fraction + "\" format=\"" + format + "\"");
    x.Indent();
    x.TextChild(text, std::string_view(format) == "html");
    x.raw() += '\n';
    x.Text("feedback", "");
    x.Close("answer");
}

std::string QuestionName(const ExchangeQuestion& q, int number) {
    if (!q.name.empty()) return q.name;
    // The first line of the stem stands in for a missing name and gets … only when the cut removed
    // something. If that line is blank, question 3 is called 题目3.
    std::string first = Trim(q.stem.substr(0, q.stem.find_first_of("\r\n")));
    if (first.empty()) return "题目" + std::to_string(number);
    std::string cut = CutUtf8(first, 60);
    return cut.size() < first.size() ? cut + "…" : cut;
}

// The points as written; a score of 0 stays 0, text that is no number counts as 0 as in the bank.
std::string Grade(const std::string& points) {
    if (!IsDecimalText(points)) return "0";
    double v = std::strtod(Trim(points).c_str(), nullptr);
    // Negative points become 0 as well, as Run takes no negative grade when it reads the file
    // back.
    return v > 0 ? DecimalText(v) : "0";
}

}  // namespace

ExchangeRead ReadMoodleXml(std::string_view content) {
    ExchangeRead r;
    pugi::xml_document doc;
    pugi::xml_parse_result res =
        doc.load_buffer(content.data(), content.size(), pugi::parse_default | pugi::parse_comments, pugi::encoding_auto);
    if (!res) {
        size_t end = std::min(size_t(std::max<ptrdiff_t>(res.offset, 0)), content.size());
        int line = 1 + int(std::count(content.begin(), content.begin() + long(end), '\n'));
        r.error = "第" + std::to_string(line) + "行附近XML格式有错(" + res.description() + "),文件没有导入。";
        return r;
    }
    pugi::xml_node quiz = doc.child("quiz");
    if (!quiz) {
        r.error = "这不是Moodle XML题库文件:最外层的元素应是 <quiz>,文件没有导入。";
        return r;
    }
    // quiz is only a handle into doc, so doc has to stay alive until Run returns.
    XmlReader(content, r).Run(quiz);
    return r;
}

std::string WriteMoodleXml(const std::vector<ExchangeQuestion>& questions, std::vector<std::string>* notes) {
    std::string out;
    out.reserve(questions.size() * 1200 + 256);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    XmlOut x(out);
    x.Open("quiz");
    x.Indent();
    out += "<!-- 岚桥出题与考试系统导出的题目 -->\n";
    bool first = true;
    std::string chapter;
    int number = 0;
    for (const auto& q : questions) {
        // Questions left out count too, so notes and picture names follow the position in the
        // caller's list.
        ++number;
        if (std::string problem = WriteProblem(q); !problem.empty()) {
            if (notes) notes->push_back(QuestionPlace(q, number) + problem + ",没有写入Moodle XML文件");
            continue;
        }
        // A category is an entry of its own and applies to the questions behind it, so it has to
        // be written ahead of the first question of a new chapter.
        if (first || q.chapter != chapter) {
            chapter = q.chapter;
            first = false;
            if (!chapter.empty()) {
                x.Open("question", " type=\"category\"");
                x.Open("category");
                x.Leaf("text", CategoryOfChapter(chapter));
                x.Close("category");
                x.Text("info", "", "moodle_auto_format");
                x.Close("question");
            }
        }
        const char* type = q.family == QuestionFamily::Judgement     ? "truefalse"
                           : q.family == QuestionFamily::FillIn      ? "shortanswer"
                           : q.family == QuestionFamily::FreeAnswer  ? "essay"
                                                                     : "multichoice";
        x.Open("question", std::string(" type=\"") + type + "\"");
        // Hints go directly inside <question>, since the reader looks at that level only.
        for (const auto& h : BankHints(q)) {
            x.Indent();
            out += "<!-- " + h + " -->\n";
        }
        x.Open("name");
        x.Leaf("text", QuestionName(q, number));
        x.Close("name");
        std::string html = TextToHtml(q.stem);
        std::string file;
        if (!q.picture.empty()) {
            std::string ext = PictureType(q.picture);
            // The number keeps file names apart within one output, as in picture7.png for the
            // seventh question. An unrecognised picture type falls back to png.
            file = "picture" + std::to_string(number) + "." + (ext.empty() ? "png" : ext);
            // Appended after TextToHtml has run, so the tag stays markup. The reader removes the
            // prefix and looks for the same name among the files.
            html += "<br><img src=\"" + std::string(kPluginFile) + file + "\" alt=\"\">";
        }
        x.Open("questiontext", " format=\"html\"");
        x.Indent();
        x.TextChild(html, true);
        out += '\n';
        // The file element has to be inside questiontext, because Picture searches for files
        // there.
        if (!file.empty()) x.Leaf("file", EncodeBase64(q.picture), " name=\"" + file + "\" path=\"/\" encoding=\"base64\"");
        x.Close("questiontext");
        x.Text("generalfeedback", TextToHtml(q.feedback));
        x.Leaf("defaultgrade", Grade(q.points));
        x.Leaf("penalty", q.family == QuestionFamily::Judgement ? "1" : "0.3333333");
        x.Leaf("hidden", "0");
        x.Leaf("idnumber", "");
        switch (q.family) {
        case QuestionFamily::SingleChoice:
        case QuestionFamily::MultipleChoice: {
            // A single-choice question with more than one key letter is written with single set to
            // false, since one option at 100 could not express it.
            const bool single = q.family == QuestionFamily::SingleChoice && q.key.size() == 1;
            size_t right = 0;
            for (size_t i = 0; i < q.options.size(); ++i)
                if (q.key.find(OptionLetter(i)) != std::string::npos) ++right;
            x.Leaf("single", single ? "true" : "false");
            x.Leaf("shuffleanswers", "false");
            x.Leaf("answernumbering", "ABCD");
            x.Leaf("showstandardinstruction", "0");
            x.Text("correctfeedback", "");
            x.Text("partiallycorrectfeedback", "");
            x.Text("incorrectfeedback", "");
            const std::vector<std::string> share = RightOptionWeights(right);
            size_t nextShare = 0;
            for (size_t i = 0; i < q.options.size(); ++i) {
                bool ok = q.key.find(OptionLetter(i)) != std::string::npos;
                // Each right option takes the next entry of share, so share must hold as many
                // entries as right counts. With a single answer the values are 100 and 0, and
                // share is not used.
                std::string fraction = single ? (ok ? "100" : "0") : (ok ? share[nextShare++] : "-100");
                Answer(x, fraction, TextToHtml(q.options[i]));
            }
            break;
        }
        case QuestionFamily::Judgement:
            // Both statements are written and exactly one gets 100; TrueFalse finds the key again
            // by that full mark.
            Answer(x, q.key == "对" ? "100" : "0", "true", "moodle_auto_format");
            Answer(x, q.key == "对" ? "0" : "100", "false", "moodle_auto_format");
            break;
        case QuestionFamily::FillIn:
            x.Leaf("usecase", "0");
            // Answers go out as plain text without TextToHtml, because ShortAnswer takes them back
            // without conversion. a < b is escaped for XML and returns as a < b.
            Answer(x, "100", q.key, "moodle_auto_format");
            for (const auto& a : q.alternatives) Answer(x, "100", a, "moodle_auto_format");
            break;
        case QuestionFamily::FreeAnswer:
            x.Leaf("responseformat", "editor");
            x.Leaf("responserequired", "1");
            x.Leaf("responsefieldlines", "15");
            x.Leaf("attachments", "0");
            x.Leaf("attachmentsrequired", "0");
            // The reference answer of a free question is kept in graderinfo, from which Run fills
            // key again.
            x.Text("graderinfo", TextToHtml(q.key));
            x.Text("responsetemplate", "");
            break;
        }
        x.Close("question");
    }
    x.Close("quiz");
    return out;
}

}  // namespace lq
