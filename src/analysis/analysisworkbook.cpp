#include "analysis/analysisworkbook.h"

#include "core/utilities.h"

#include <xlsxwriter.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace lq {

namespace {

// The next UTF-8 character of text at i (advancing i); malformed bytes count as one character each.
char32_t NextChar(std::string_view text, size_t& i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + size_t(len) > text.size()) len = 1;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + size_t(k)]) & 0x3F);
    i += size_t(len);
    return cp;
}

constexpr int kMaxWidth = 60;      // a column of long texts stops here (the cell still holds all)
constexpr size_t kTextChars = 40;  // the question's text in the question table

// A sheet being written: remembers the widest text of every column.
class Sheet {
public:
    Sheet(lxw_workbook* book, const char* name) : ws_(workbook_add_worksheet(book, name)) {}
    bool ok() const { return ws_ != nullptr && err_ == LXW_NO_ERROR; }
    lxw_error error() const { return ws_ ? err_ : LXW_ERROR_MEMORY_MALLOC_FAILED; }
    lxw_worksheet* ws() { return ws_; }

    void Text(int row, int col, std::string_view text, lxw_format* f = nullptr) {
        const std::string s(text);
        Keep(worksheet_write_string(ws_, lxw_row_t(row), lxw_col_t(col), s.c_str(), f));
        Widen(col, DisplayWidth(s));
    }
    // A number cell; NaN and infinities leave the cell empty.
    void Number(int row, int col, double v, lxw_format* f = nullptr, int shownWidth = 8) {
        if (!std::isfinite(v)) return;
        Keep(worksheet_write_number(ws_, lxw_row_t(row), lxw_col_t(col), v, f));
        Widen(col, shownWidth);
    }
    void Finish() {
        for (size_t c = 0; c < widths_.size(); ++c)
            Keep(worksheet_set_column(ws_, lxw_col_t(c), lxw_col_t(c), std::min(widths_[c], kMaxWidth) + 2, nullptr));
        worksheet_freeze_panes(ws_, 1, 0);
    }
    void Keep(lxw_error e) {
        if (err_ == LXW_NO_ERROR) err_ = e;
    }

private:
    void Widen(int col, int w) {
        if (size_t(col) >= widths_.size()) widths_.resize(size_t(col) + 1, 0);
        widths_[size_t(col)] = std::max(widths_[size_t(col)], w);
    }
    lxw_worksheet* ws_;
    lxw_error err_ = LXW_NO_ERROR;
    std::vector<int> widths_;
};

void Headers(Sheet& s, const std::vector<std::string>& names, lxw_format* bold) {
    for (size_t c = 0; c < names.size(); ++c) s.Text(0, int(c), names[c], bold);
}

std::string Fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return message;
}

}  // namespace

int DisplayWidth(std::string_view text) {
    int w = 0;
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = NextChar(text, i);
        w += cp >= 0x1100 ? 2 : 1;
    }
    return w;
}

std::string TextStart(std::string_view text, size_t chars) {
    std::string out;
    size_t i = 0, n = 0;
    while (i < text.size() && n < chars) {
        const size_t from = i;
        const char32_t cp = NextChar(text, i);
        if (cp == '\r' || cp == '\n' || cp == '\t') {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out.append(text.substr(from, i - from));
        }
        ++n;
    }
    out = Trim(out);
    if (i < text.size()) out += "…";
    return out;
}

std::string OptionLine(const QuestionStats& q) {
    std::string line;
    for (const OptionCount& o : q.options) {
        if (!line.empty()) line += "  ";
        line += o.letter;
        if (o.inKey) line += "✓";
        line += " " + std::to_string(o.count);
    }
    return line;
}

bool WriteAnalysisWorkbook(const std::string& path, const AnalysisReport& report,
                           const std::vector<AttemptFact>& attempts, const std::vector<QuestionFact>& questions,
                           std::string_view chartPng, std::string* error) {
    std::string tmp;
    const int fd = CreateFileBeside(path, tmp, 0644);
    if (fd < 0) {
        Fail(error, "不能写文件 " + path + ": " + std::strerror(errno));
        return false;
    }
    ::close(fd);
    auto failed = [&](const std::string& message) {
        ::unlink(tmp.c_str());
        Fail(error, message);
        return false;
    };

    lxw_workbook* book = workbook_new(tmp.c_str());
    if (!book) return failed("不能建立工作簿 " + path);
    lxw_format* bold = workbook_add_format(book);
    format_set_bold(bold);
    lxw_format* two = workbook_add_format(book);
    format_set_num_format(two, "0.00");
    lxw_format* three = workbook_add_format(book);
    format_set_num_format(three, "0.000");
    lxw_format* percent = workbook_add_format(book);
    format_set_num_format(percent, "0.0%");
    lxw_format* duration = workbook_add_format(book);
    format_set_num_format(duration, "[h]:mm:ss");
    lxw_format* review = workbook_add_format(book);
    format_set_font_color(review, LXW_COLOR_RED);

    const size_t nq = report.questions.size();
    std::unordered_map<std::string, const QuestionFact*> factOf;
    for (const QuestionFact& q : questions) factOf.emplace(q.qkey, &q);
    auto textOf = [&](const QuestionStats& q) -> const std::string& {
        auto f = factOf.find(q.qkey);
        return q.text.empty() && f != factOf.end() ? f->second->text : q.text;
    };

    // 1. 成绩: one row per attempt, then the points earned per question
    Sheet scores(book, "成绩");
    {
        std::vector<std::string> head = {"序号", "帐号", "姓名", "开始时间", "交卷时间", "用时", "成绩"};
        const int firstQuestion = int(head.size());
        for (size_t q = 0; q < nq; ++q) head.push_back("第" + std::to_string(q + 1) + "题");
        Headers(scores, head, bold);
        // a report computed elsewhere may come without its matrix
        const bool withMatrix = report.earned.size() == report.attemptIds.size() * nq;
        std::unordered_map<int64_t, size_t> rowOf;
        for (size_t s = 0; s < report.attemptIds.size(); ++s) rowOf.emplace(report.attemptIds[s], s);
        int row = 1;
        for (const AttemptFact& a : attempts) {
            scores.Number(row, 0, row, nullptr, 5);
            scores.Text(row, 1, a.candidate);
            scores.Text(row, 2, a.name);
            scores.Text(row, 3, a.started);
            scores.Text(row, 4, a.handedIn);
            scores.Number(row, 5, a.seconds / 86400.0, duration, 8);
            scores.Number(row, 6, a.score, nullptr, 6);
            if (auto at = rowOf.find(a.attempt); at != rowOf.end() && withMatrix)
                for (size_t q = 0; q < nq; ++q)
                    scores.Number(row, firstQuestion + int(q), report.Earned(at->second, q), nullptr, 4);
            ++row;
        }
        scores.Finish();
    }

    // 2. 试题分析: the question table
    Sheet items(book, "试题分析");
    {
        Headers(items, {"题号", "题型", "题目", "分值", "作答人数", "满分人数", "平均得分", "难度", "标准差", "区分度",
                        "区分效率", "得分率", "选项分布(✓为答案)", "需复核"},
                bold);
        int row = 1;
        for (const QuestionStats& q : report.questions) {
            lxw_format* mark = q.review() ? review : nullptr;
            items.Number(row, 0, q.number, mark, 4);
            items.Text(row, 1, q.kind);
            items.Text(row, 2, TextStart(textOf(q), kTextChars));
            items.Number(row, 3, q.points, nullptr, 4);
            items.Number(row, 4, q.attempts, nullptr, 6);
            items.Number(row, 5, q.fullMarks, nullptr, 6);
            items.Number(row, 6, q.mean, two);
            items.Number(row, 7, q.facility, three);
            items.Number(row, 8, q.sd, three);
            items.Number(row, 9, q.discrimination, three);
            items.Number(row, 10, q.efficiency, three);
            items.Number(row, 11, q.scoreRate, percent);
            items.Text(row, 12, OptionLine(q));
            if (q.review()) items.Text(row, 13, "是", review);
            ++row;
        }
        items.Finish();
    }

    // 3. 总体: the test figures, the 分数段 and the chart
    Sheet whole(book, "总体");
    {
        Headers(whole, {"项目", "数值"}, bold);
        struct Figure {
            const char* name;
            double value;
            lxw_format* format;
        };
        const AnalysisReport& r = report;
        const std::vector<Figure> figures = {
            {"满分", r.total, nullptr},
            {"参考人数", double(r.candidates), nullptr},
            {"平均分", r.mean, two},
            {"最高分", r.highest, nullptr},
            {"最低分", r.lowest, nullptr},
            {"中位数", r.median, two},
            {"及格线", r.options.passFraction * r.total, two},
            {"及格人数", double(r.passCount), nullptr},
            {"及格率", r.passRate, percent},
            {"优秀线", r.options.excellentFraction * r.total, two},
            {"优秀人数", double(r.excellentCount), nullptr},
            {"优秀率", r.excellentRate, percent},
            {"标准差", r.sd, two},
            {"偏度", r.skewness, three},
            {"峰度", r.kurtosis, three},
            {"信度(α系数)", r.alpha, three},
            {"KR-20", r.kr20, three},
            {"误差比", r.errorRatio, three},
            {"标准误", r.standardError, two},
        };
        int row = 1;
        for (const Figure& f : figures) {
            whole.Text(row, 0, f.name);
            whole.Number(row, 1, f.value, f.format, 10);
            ++row;
        }
        ++row;
        whole.Text(row, 0, "分数段", bold);
        whole.Text(row, 1, "人数", bold);
        ++row;
        // highest band first, as a school's table lists them
        for (auto b = r.bands.rbegin(); b != r.bands.rend(); ++b) {
            whole.Text(row, 0, DecimalText(RoundDecimals(2, b->lo)) + "-" + DecimalText(RoundDecimals(2, b->hi)));
            whole.Number(row, 1, b->count);
            ++row;
        }
        whole.Finish();
        if (!chartPng.empty() && whole.ws()) {
            lxw_image_options place{};
            place.x_offset = 10;
            place.y_offset = 4;
            whole.Keep(worksheet_insert_image_buffer_opt(whole.ws(), 0, 3,
                                                         reinterpret_cast<const unsigned char*>(chartPng.data()),
                                                         chartPng.size(), &place));
        }
    }

    lxw_error err = LXW_NO_ERROR;
    for (Sheet* s : {&scores, &items, &whole})
        if (err == LXW_NO_ERROR && !s->ok()) err = s->error();
    const lxw_error closed = workbook_close(book);   // frees the book either way
    if (err == LXW_NO_ERROR) err = closed;
    if (err != LXW_NO_ERROR) return failed("不能写工作簿 " + path + ": " + lxw_strerror(err));

    // on disk before it takes the name
    const int sync = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = sync >= 0 && ::fsync(sync) == 0;
    if (sync >= 0) ::close(sync);
    if (!synced || ::rename(tmp.c_str(), path.c_str()) != 0)
        return failed("不能写文件 " + path + ": " + std::strerror(errno));
    return true;
}

}  // namespace lq
