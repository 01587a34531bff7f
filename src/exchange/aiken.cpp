// Aiken: choice questions as a question, options "A." or "A)" and an "ANSWER:" line.
#include "exchange/formats.h"

#include "bank/questiontext.h"
#include "core/utilities.h"

namespace lq {

namespace {

// "A. text", "B) text": the option's text, or false when the line is no option of that letter.
bool OptionLine(const std::string& line, char letter, std::string& text) {
    if (line.size() < 2 || line[0] != letter || (line[1] != '.' && line[1] != ')')) return false;
    if (line.size() > 2 && line[2] != ' ' && line[2] != '\t') return false;
    text = Trim(line.substr(2));
    return true;
}

bool IsAnswerLine(const std::string& line) {
    if (line.size() < 7) return false;
    std::string head = line.substr(0, 7);
    for (char& c : head) c = char(std::toupper(static_cast<unsigned char>(c)));
    return head == "ANSWER:";
}

}  // namespace

ExchangeRead ReadAiken(std::string_view content) {
    ExchangeRead r;
    std::vector<std::string> lines;
    if (!ExchangeTextLines(content, lines, r.error)) return r;
    ExchangeQuestion q;
    std::vector<std::string> stem;
    auto at = [](size_t i) { return "第" + std::to_string(i + 1) + "行"; };
    auto fail = [&](size_t i, const std::string& what) {
        r.error = at(i) + what + ",文件没有导入。";
        r.questions.clear();
        return r;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string t = Trim(lines[i]);
        if (t.empty()) continue;
        if (stem.empty() && q.options.empty()) q.line = int(i) + 1;
        std::string option;
        if (IsAnswerLine(t)) {
            if (q.options.empty()) return fail(i, "的 ANSWER 前面没有选项");
            for (char c : t.substr(7)) {
                if (c == ' ' || c == '\t' || c == ',' || c == ';') continue;
                char u = char(std::toupper(static_cast<unsigned char>(c)));
                if (u < 'A' || u >= char('A' + q.options.size()))
                    return fail(i, "的答案“" + Trim(t.substr(7)) + "”不是选项的字母");
                if (q.key.find(u) == std::string::npos) q.key += u;
            }
            if (q.key.empty()) return fail(i, "的 ANSWER 后面没有答案字母");
            q.family = q.key.size() == 1 ? QuestionFamily::SingleChoice : QuestionFamily::MultipleChoice;
            q.stem = JoinLines(stem);
            r.questions.push_back(std::move(q));
            q = ExchangeQuestion{};
            stem.clear();
        } else if (!stem.empty() && q.options.size() < 26 && OptionLine(t, char('A' + q.options.size()), option)) {
            q.options.push_back(option);
        } else if (!q.options.empty()) {
            return fail(i, "应是选项 " + std::string(1, char('A' + q.options.size())) + ". 或 ANSWER: 行");
        } else {
            stem.push_back(t);
        }
    }
    if (!stem.empty()) return fail(size_t(q.line - 1), "开始的题没有 ANSWER: 行");
    return r;
}

}  // namespace lq
