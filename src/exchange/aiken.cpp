// Aiken: choice questions as a question, options "A." or "A)" and an "ANSWER:" line.
#include "exchange/formats.h"

#include "bank/questiontext.h"
#include "core/utilities.h"

namespace lq {

namespace {

// "A. text", "B) text", "C)text": the option's text, or false when the line is no option of that
// letter.
bool OptionLine(const std::string& line, char letter, std::string& text) {
    if (line.size() < 2 || line[0] != letter || (line[1] != '.' && line[1] != ')')) return false;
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
    auto reset = [&] {
        q = ExchangeQuestion{};
        stem.clear();
    };
    // The question read so far is bad; the reading goes on after it.
    auto bad = [&](const std::string& what) {
        q.stem = JoinLines(stem);
        r.bad.push_back(QuestionPlace(q, 0) + ":" + what);
        reset();
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string t = Trim(lines[i]);
        if (t.empty()) continue;
        if (stem.empty() && q.options.empty()) q.line = int(i) + 1;
        std::string option;
        if (IsAnswerLine(t)) {
            if (q.options.empty()) {
                bad(at(i) + "的 ANSWER 前面没有选项");
                continue;
            }
            std::string wrong;
            for (char c : t.substr(7)) {
                if (c == ' ' || c == '\t' || c == ',' || c == ';') continue;
                char u = char(std::toupper(static_cast<unsigned char>(c)));
                if (u < 'A' || u >= char('A' + q.options.size())) {
                    wrong = "的答案“" + Trim(t.substr(7)) + "”不是选项的字母";
                    break;
                }
                if (q.key.find(u) == std::string::npos) q.key += u;
            }
            if (wrong.empty() && q.key.empty()) wrong = "的 ANSWER 后面没有答案字母";
            if (!wrong.empty()) {
                bad(at(i) + wrong);
                continue;
            }
            q.family = q.key.size() == 1 ? QuestionFamily::SingleChoice : QuestionFamily::MultipleChoice;
            q.stem = JoinLines(stem);
            r.questions.push_back(std::move(q));
            reset();
        } else if (!stem.empty() && q.options.size() < 26 && OptionLine(t, char('A' + q.options.size()), option)) {
            q.options.push_back(option);
        } else if (!q.options.empty()) {
            // The question lacks its ANSWER line; this line may well start the next one.
            bad("选项后面缺少 ANSWER: 行(" + at(i) + "应是选项 " + std::string(1, char('A' + q.options.size())) +
                ". 或 ANSWER: 行)");
            --i;
        } else {
            stem.push_back(t);
        }
    }
    if (!stem.empty()) bad("题目没有 ANSWER: 行");
    return r;
}

}  // namespace lq
