/*
 * Writes report tables as .xlsx workbooks with libxlsxwriter and puts each in place only when it
 * is complete. WriteBook owns the temporary file, the book and its formats; the two public
 * functions hand it a function that fills the book and returns its sheets. A Sheet passes cells on
 * to the library, remembers the first error and the widest text of each column, and needs Finish
 * after its last cell to set the widths. WriteBook then collects the errors, closes the book,
 * syncs the file and renames it.
 */
#include "analysis/analysisworkbook.h"

#include "core/utilities.h"

#include <xlsxwriter.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>

namespace lq {

namespace {

constexpr int kMaxWidth = 60;      // a column of long texts stops here (the cell still holds all)

// A sheet being written: remembers the widest text of every column.
class Sheet {
public:
    // The worksheet belongs to the book and is freed with it; this class only keeps the pointer.
    Sheet(lxw_workbook* book, const char* name) : ws_(workbook_add_worksheet(book, name)) {}
    bool ok() const { return ws_ != nullptr && err_ == LXW_NO_ERROR; }
    // A sheet that could not be added has no error code of its own, so it is reported as a memory
    // failure.
    lxw_error error() const { return ws_ ? err_ : LXW_ERROR_MEMORY_MALLOC_FAILED; }
    lxw_worksheet* ws() { return ws_; }

    void Text(int row, int col, std::string_view text, lxw_format* f = nullptr) {
        // A string_view need not end in a NUL, which the C library expects, hence the copy.
        const std::string s(text);
        Keep(worksheet_write_string(ws_, lxw_row_t(row), lxw_col_t(col), s.c_str(), f));
        Widen(col, DisplayWidth(s));
    }
    // A number cell; NaN and infinities leave the cell empty.
    void Number(int row, int col, double v, lxw_format* f = nullptr, int shownWidth = 8) {
        // Returning before Widen means an undefined figure does not affect the column width
        // either.
        if (!std::isfinite(v)) return;
        Keep(worksheet_write_number(ws_, lxw_row_t(row), lxw_col_t(col), v, f));
        Widen(col, shownWidth);
    }
    void Finish() {
        // Widths are counted in characters, with two added as margin: a widest text of 10 gives
        // 12, one of 75 is held to 60 and gives 62. This can only run after all cells, since any
        // of them may widen its column.
        for (size_t c = 0; c < widths_.size(); ++c)
            Keep(worksheet_set_column(ws_, lxw_col_t(c), lxw_col_t(c), std::min(widths_[c], kMaxWidth) + 2, nullptr));
        worksheet_freeze_panes(ws_, 1, 0);
    }
    // Only the first error is kept. Writing goes on after it, and later results cannot hide the
    // cause.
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

// The formats every workbook of ours uses.
struct Formats {
    // The workbook owns these formats and frees them when it is closed, so they are good only
    // while a fill function runs.
    lxw_format *bold, *two, *three, *percent, *duration, *review;
};

// A table's rows under its header at headerRow; answers the row after the last.
int PutTable(Sheet& sheet, const ReportTable& t, int headerRow, const Formats& f) {
    // Kinds not named here get no format, so the spreadsheet shows the plain number.
    auto formatOf = [&](CellKind kind) -> lxw_format* {
        switch (kind) {
        case CellKind::Points: return f.two;
        case CellKind::Percent: return f.percent;
        case CellKind::Ratio: return f.three;
        default: return nullptr;
        }
    };
    Headers(sheet, t.headers, f.bold, headerRow);
    int row = headerRow + 1;
    for (size_t r = 0; r < t.rows.size(); ++r, ++row)
        for (size_t c = 0; c < t.rows[r].size(); ++c) {
            const ReportCell& cell = t.rows[r][c];
            // A marked row is red only in its first and last cell: of 12 cells, those at 0 and 11.
            // marked may be shorter than rows; a row beyond its end counts as unmarked.
            const bool red = r < t.marked.size() && t.marked[r] && (c == 0 || c + 1 == t.rows[r].size());
            if (cell.kind == CellKind::Text) {
                if (!cell.text.empty()) sheet.Text(row, int(c), cell.text, red ? f.review : nullptr);
            } else {
                // The width comes from the text as shown, since the raw double may have many more
                // digits than the format displays.
                sheet.Number(row, int(c), cell.number, red ? f.review : formatOf(cell.kind), DisplayWidth(CellText(cell)));
            }
        }
    return row;
}

// Writes a workbook to a new file beside path, filled by fill (its sheets in the list it gives back
// so their errors count), and renames it over path; the old file is kept when anything fails.
bool WriteBook(const std::string& path, std::string* error,
               const std::function<std::vector<std::unique_ptr<Sheet>>(lxw_workbook*, const Formats&)>& fill) {
    std::string tmp;
    // The new file stands beside the target so that the final rename stays within one file system,
    // where it replaces the old file in a single step. The descriptor is closed at once because
    // the library opens the file by name.
    const int fd = CreateFileBeside(path, tmp, 0644);
    if (fd < 0) {
        Fail(error, "不能写文件 " + path + ": " + std::strerror(errno));
        return false;
    }
    ::close(fd);
    // Every failure after the file exists goes through here, so no temporary file is left behind.
    // The caller builds the message before unlink runs, so unlink cannot change the errno it
    // quotes.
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
    // The brackets let hours run past 23; a plain h would start again at 0 after each day.
    format_set_num_format(duration, "[h]:mm:ss");
    lxw_format* review = workbook_add_format(book);
    format_set_font_color(review, LXW_COLOR_RED);

    const Formats formats{bold, two, three, percent, duration, review};
    // The sheets are held until their errors have been read below. The library gathers cells in
    // memory and produces the file in workbook_close, so filling must be over before that call.
    const std::vector<std::unique_ptr<Sheet>> sheets = fill(book, formats);

    lxw_error err = LXW_NO_ERROR;
    for (const auto& s : sheets)
        if (err == LXW_NO_ERROR && !s->ok()) err = s->error();
    const lxw_error closed = workbook_close(book);   // frees the book either way
    // A sheet's error came first and explains more, so the result of closing counts only when no
    // sheet failed.
    if (err == LXW_NO_ERROR) err = closed;
    if (err != LXW_NO_ERROR) return failed("不能写工作簿 " + path + ": " + lxw_strerror(err));

    // on disk before it takes the name
    const int sync = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    // The library has closed its own stream, so the file is opened again just to sync it. Without
    // the sync, a crash soon after the rename could leave an incomplete file under the target's
    // name.
    const bool synced = sync >= 0 && ::fsync(sync) == 0;
    if (sync >= 0) ::close(sync);
    if (!synced || ::rename(tmp.c_str(), path.c_str()) != 0)
        return failed("不能写文件 " + path + ": " + std::strerror(errno));
    return true;
}

}  // namespace

bool WriteAnalysisWorkbook(const std::string& path, const AnalysisReport& report,
                           const std::vector<AttemptFact>& attempts, const std::vector<QuestionFact>& questions,
                           std::string_view chartPng, std::string* error) {
    // Capturing by reference is sound because WriteBook calls the function before it returns and
    // does not keep it.
    return WriteBook(path, error, [&](lxw_workbook* book, const Formats& f) {
        const size_t nq = report.questions.size();
        // 1. 成绩: one row per attempt, then the points earned per question
        auto scoresSheet = std::make_unique<Sheet>(book, "成绩");
        Sheet& scores = *scoresSheet;
        {
            std::vector<std::string> head = {"序号", "帐号", "姓名", "开始时间", "交卷时间", "用时", "成绩"};
            // Seven fixed columns come first, so question q stands in column 7 + q.
            const int firstQuestion = int(head.size());
            for (size_t q = 0; q < nq; ++q) head.push_back("第" + std::to_string(q + 1) + "题");
            Headers(scores, head, f.bold);
            // a report computed elsewhere may come without its matrix
            const bool withMatrix = report.earned.size() == report.attemptIds.size() * nq;
            // The attempts list can hold attempts the report left out for want of answers, so rows
            // are matched by id and not by position. Such an attempt keeps its line, with the
            // question cells empty.
            std::unordered_map<int64_t, size_t> rowOf;
            for (size_t s = 0; s < report.attemptIds.size(); ++s) rowOf.emplace(report.attemptIds[s], s);
            int row = 1;
            for (const AttemptFact& a : attempts) {
                // The header is row 0, so the row index is also the running number, starting at 1.
                scores.Number(row, 0, row, nullptr, 5);
                scores.Text(row, 1, a.candidate);
                scores.Text(row, 2, a.name);
                scores.Text(row, 3, a.started);
                scores.Text(row, 4, a.handedIn);
                // Spreadsheets store a time as a fraction of a day: 5400 seconds become 0.0625,
                // shown as 1:30:00.
                scores.Number(row, 5, a.seconds / 86400.0, f.duration, 8);
                scores.Number(row, 6, a.score, nullptr, 6);
                if (auto at = rowOf.find(a.attempt); at != rowOf.end() && withMatrix)
                    for (size_t q = 0; q < nq; ++q)
                        scores.Number(row, firstQuestion + int(q), report.Earned(at->second, q), nullptr, 4);
                ++row;
            }
            scores.Finish();
        }

        // 2. 试题分析: the question table, review rows in red
        auto itemsSheet = std::make_unique<Sheet>(book, "试题分析");
        Sheet& items = *itemsSheet;
        PutTable(items, QuestionTable(report, questions), 0, f);
        items.Finish();

        // 3. 总体: the test figures, the 分数段 (highest band first) and the chart
        auto wholeSheet = std::make_unique<Sheet>(book, "总体");
        Sheet& whole = *wholeSheet;
        {
            // PutTable answers the row after its table, and end + 1 leaves one row blank between
            // the two. With 15 figures, end is 16, the band header is row 17, ten bands fill rows
            // 18 to 27, and bandsEnd is 28.
            const int end = PutTable(whole, FigureTable(report), 0, f);
            const int bandsEnd = PutTable(whole, BandTable(report), end + 1, f);
            whole.Finish();
            // The last condition asks for at least one band row. A report whose total is 0 has no
            // bands, and the chart's ranges would end before they begin.
            if (chartPng.empty() && whole.ws() && bandsEnd > end + 2) {
                // no picture of the screen's chart (the server's command): the spreadsheet's own
                // column chart of the 分数段 table
                lxw_chart* chart = workbook_add_chart(book, LXW_CHART_COLUMN);
                if (chart) {
                    lxw_chart_series* series = chart_add_series(chart, nullptr, nullptr);
                    // Both ranges include their last row, hence bandsEnd - 1. Column 0 holds the
                    // band labels and column 1 the counts. The sheet name must be the one given to
                    // wholeSheet, or the chart points at nothing.
                    chart_series_set_categories(series, "总体", lxw_row_t(end + 2), 0, lxw_row_t(bandsEnd - 1), 0);
                    chart_series_set_values(series, "总体", lxw_row_t(end + 2), 1, lxw_row_t(bandsEnd - 1), 1);
                    chart_series_set_name(series, "人数");
                    chart_title_set_name(chart, "分数段");
                    chart_legend_set_position(chart, LXW_CHART_LEGEND_NONE);
                    // the table lists the highest band first: the bands read from low to high, the
                    // counts' axis stays on the left
                    chart_axis_set_reverse(chart->x_axis);
                    chart_axis_set_crossing_max(chart->x_axis);
                    whole.Keep(worksheet_insert_chart(whole.ws(), 0, 3, chart));
                }
            }
            if (!chartPng.empty() && whole.ws()) {
                // Zeroed so that the options not set here keep the library's defaults.
                lxw_image_options place{};
                place.x_offset = 10;
                place.y_offset = 4;
                whole.Keep(worksheet_insert_image_buffer_opt(whole.ws(), 0, 3,
                                                             reinterpret_cast<const unsigned char*>(chartPng.data()),
                                                             chartPng.size(), &place));
            }
        }
        // The wrappers go back to WriteBook only for their errors. The order of the tabs was fixed
        // when each sheet was created.
        std::vector<std::unique_ptr<Sheet>> out;
        out.push_back(std::move(scoresSheet));
        out.push_back(std::move(itemsSheet));
        out.push_back(std::move(wholeSheet));
        return out;
    });
}

bool WriteTableWorkbook(const std::string& path, const std::string& sheetName, const ReportTable& table,
                        std::string* error) {
    return WriteBook(path, error, [&](lxw_workbook* book, const Formats& f) {
        std::vector<std::unique_ptr<Sheet>> out;
        out.push_back(std::make_unique<Sheet>(book, sheetName.c_str()));
        PutTable(*out.back(), table, 0, f);
        // Finish follows the table because the widths are known only after the last cell.
        out.back()->Finish();
        return out;
    });
}

}  // namespace lq
