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

constexpr int kMaxWidth = 60;      // a column of long texts stops here (the cell still holds all)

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

void Headers(Sheet& s, const std::vector<std::string>& names, lxw_format* bold, int row = 0) {
    for (size_t c = 0; c < names.size(); ++c) s.Text(row, int(c), names[c], bold);
}

std::string Fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return message;
}

}  // namespace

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

    // 2. 试题分析: the question table, review rows in red
    Sheet items(book, "试题分析");
    auto formatOf = [&](CellKind kind) -> lxw_format* {
        switch (kind) {
        case CellKind::Points: return two;
        case CellKind::Percent: return percent;
        case CellKind::Ratio: return three;
        default: return nullptr;
        }
    };
    // a table's rows from firstRow on, its header above them
    auto putTable = [&](Sheet& sheet, const ReportTable& t, int headerRow) {
        Headers(sheet, t.headers, bold, headerRow);
        int row = headerRow + 1;
        for (size_t r = 0; r < t.rows.size(); ++r, ++row)
            for (size_t c = 0; c < t.rows[r].size(); ++c) {
                const ReportCell& cell = t.rows[r][c];
                const bool red = t.marked[r] && (c == 0 || c + 1 == t.rows[r].size());
                if (cell.kind == CellKind::Text) {
                    if (!cell.text.empty()) sheet.Text(row, int(c), cell.text, red ? review : nullptr);
                } else {
                    sheet.Number(row, int(c), cell.number, red ? review : formatOf(cell.kind),
                                 DisplayWidth(CellText(cell)));
                }
            }
        return row;
    };
    putTable(items, QuestionTable(report, questions), 0);
    items.Finish();

    // 3. 总体: the test figures, the 分数段 (highest band first) and the chart
    Sheet whole(book, "总体");
    {
        const int end = putTable(whole, FigureTable(report), 0);
        putTable(whole, BandTable(report), end + 1);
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
