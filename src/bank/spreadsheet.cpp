// The worksheet of cell texts, the choice of reader by the file's first bytes, and the grid filling.
#include "bank/spreadsheet.h"
#include "bank/sheetcells.h"

#include "core/utilities.h"
#include "bank/importgrid.h"
#include "data/dataset.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <stdexcept>

namespace lq {

namespace {

// Rows beyond Excel's own limit are ignored.
constexpr int kMaxRow = 1048576;

void CivilFromDays(long long z, int& y, unsigned& m, unsigned& d) {
    // Days since 1970-01-01 to a proleptic Gregorian date.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = (long long)yoe + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = int(yy + (m <= 2));
}

}  // namespace

// ---------------------------------------------------------------- Worksheet

namespace {

// A text is empty after trimming when it holds only spaces and control characters.
bool IsBlank(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) > ' ') return false;
    return true;
}

// Texts kept in large blocks, so that each costs its bytes and no more; they never move.
class TextStore {
public:
    std::string_view add(std::string_view text) {
        if (text.empty()) return {};
        char* at;
        if (text.size() > kBlock / 8) {
            blocks_.push_back(std::make_unique<char[]>(text.size()));
            at = blocks_.back().get();
        } else {
            if (text.size() > left_) {
                blocks_.push_back(std::make_unique<char[]>(kBlock));
                next_ = blocks_.back().get();
                left_ = kBlock;
            }
            at = next_;
            next_ += text.size();
            left_ -= text.size();
        }
        std::memcpy(at, text.data(), text.size());
        return {at, text.size()};
    }

private:
    static constexpr size_t kBlock = 256 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    size_t left_ = 0;
};

// What a kept cell and a kept row cost in the grid beyond their text.
constexpr size_t kCellCost = 32, kRowCost = 32;
constexpr int kStopEmptyRows = 6;

}  // namespace

struct Worksheet::Impl {
    TextStore store;
    std::vector<std::string_view> shared;
    std::vector<bool> sharedBlank;
    // The kept cells, row by row, in chunks of rows that never move.
    std::vector<std::unique_ptr<std::string_view[]>> chunks;
    int maxRow = 0;                        // the last row with a non-empty kept cell
    std::vector<uint64_t> filled;          // rows whose title or answer is not empty after trimming
    size_t cost = 0;
    bool keepAll = false;
    int lastRow = 0;            // the highest row a cell arrived for
    int settled = 0;            // rows up to here were passed and are counted
    int blanks = 0;             // empty rows among the settled ones
    int dropBelow = 0;          // rows below this one are not kept (0: not known yet)
    int firstDropped = kMaxRow + 1;

    bool isFilled(int row) const { return filled[size_t(row) >> 6] >> (row & 63) & 1; }
    void fill(int row) { filled[size_t(row) >> 6] |= uint64_t(1) << (row & 63); }

    // A cell arrived for this row: the rows above it that were passed are counted, and the stop
    // found once the sixth empty one is.
    void advance(int row) {
        if (row <= lastRow) return;
        lastRow = row;
        while (!keepAll && dropBelow == 0 && settled < row - 1) {
            ++settled;
            if (!isFilled(settled) && ++blanks == kStopEmptyRows) dropBelow = settled;
        }
    }
    bool keeps(int row) const { return keepAll || dropBelow == 0 || row <= dropBelow; }
};

namespace {
constexpr int kChunkRows = 4096;
}

Worksheet::Worksheet(int columns) : d_(std::make_unique<Impl>()), columns_(std::max(columns, 2)) {
    d_->filled.assign(size_t(kMaxRow) / 64 + 2, 0);
}
Worksheet::Worksheet(Worksheet&&) noexcept = default;
Worksheet& Worksheet::operator=(Worksheet&&) noexcept = default;
Worksheet::~Worksheet() = default;

std::string_view Worksheet::cell(int row, int col) const {
    if (row < 1 || col < 1 || col > columns_) return {};
    const size_t chunk = size_t(row - 1) / kChunkRows;
    if (chunk >= d_->chunks.size() || !d_->chunks[chunk]) return {};
    return d_->chunks[chunk][size_t((row - 1) % kChunkRows) * size_t(columns_) + size_t(col - 1)];
}

int Worksheet::rowCount() const { return d_->maxRow; }

void Worksheet::set(int row, int col, std::string_view text) {
    if (row < 1 || col < 1 || row > kMaxRow || col > columns_) return;
    d_->advance(row);
    if (!keeps(row)) {
        if (col <= 2 && !IsBlank(text)) markFilled(row, col);
        d_->firstDropped = std::min(d_->firstDropped, row);
        return;
    }
    setView(row, col, text.empty() ? text : d_->store.add(text), IsBlank(text), text.size());
}

size_t Worksheet::addShared(std::string_view text) {
    d_->shared.push_back(d_->store.add(text));
    d_->sharedBlank.push_back(IsBlank(text));
    d_->cost += text.size() + sizeof(std::string_view) + 1;
    return d_->shared.size() - 1;
}

size_t Worksheet::sharedCount() const { return d_->shared.size(); }

void Worksheet::setShared(int row, int col, size_t index) {
    if (row < 1 || col < 1 || row > kMaxRow || col > columns_ || index >= d_->shared.size()) return;
    d_->advance(row);
    if (!keeps(row)) {
        if (col <= 2 && !d_->sharedBlank[index]) markFilled(row, col);
        d_->firstDropped = std::min(d_->firstDropped, row);
        return;
    }
    setView(row, col, d_->shared[index], d_->sharedBlank[index], d_->shared[index].size());
}

void Worksheet::setView(int row, int col, std::string_view view, bool blank, size_t textBytes) {
    if (view.empty() && row > d_->maxRow) return;
    const size_t chunk = size_t(row - 1) / kChunkRows;
    if (chunk >= d_->chunks.size()) d_->chunks.resize(chunk + 1);
    if (!d_->chunks[chunk]) {
        const size_t cells = size_t(kChunkRows) * size_t(columns_);
        d_->chunks[chunk] = std::make_unique<std::string_view[]>(cells);
        d_->cost += cells * sizeof(std::string_view);
    }
    d_->chunks[chunk][size_t((row - 1) % kChunkRows) * size_t(columns_) + size_t(col - 1)] = view;
    if (view.empty()) return;
    if (row > d_->maxRow) {
        d_->cost += size_t(row - d_->maxRow) * kRowCost;
        d_->maxRow = row;
    }
    // The grid holds a copy of the text for every cell that shows it.
    d_->cost += textBytes + kCellCost;
    if (col <= 2 && !blank) d_->fill(row);
}

bool Worksheet::keeps(int row) const { return d_->keeps(row); }

void Worksheet::markFilled(int row, int col) {
    if (row < 1 || row > kMaxRow || col < 1 || col > 2) return;
    d_->advance(row);
    d_->fill(row);
}

void Worksheet::charge(size_t bytes) { d_->cost += bytes; }
bool Worksheet::overBudget() const { return d_->cost > kMaxCost; }
void Worksheet::keepAllRows() { d_->keepAll = true; }
bool Worksheet::complete() const { return d_->firstDropped > stopRow(); }

int Worksheet::stopRow() const {
    int blanks = 0;
    int row = 0;
    while (blanks < kStopEmptyRows) {
        ++row;
        if (row > kMaxRow || !d_->isFilled(row)) ++blanks;
    }
    return row;
}

int Worksheet::rowsBelowStop() const {
    const int stop = stopRow();
    int count = 0;
    for (int row = stop + 1; row <= kMaxRow; ++row) {
        if ((row & 63) == 0 && d_->filled[size_t(row) >> 6] == 0) {
            row += 63;
            continue;
        }
        if (d_->isFilled(row)) ++count;
    }
    return count;
}

std::string OverBudgetMessage(const std::string& path) {
    return "表格内容过大(读入需要" + std::to_string(Worksheet::kMaxCost >> 20) +
           "MB以上内存),无法读入;请把题目分成几个较小的表格后再导入: " + path;
}

namespace {

// Days since 1899-12-30 of the proleptic Gregorian calendar, fraction = time of day.
std::string DaysText(double days, bool withDate, bool withTime) {
    long long totalSeconds = std::llround(days * 86400.0);
    long long whole = totalSeconds / 86400;
    long long secs = totalSeconds % 86400;
    if (secs < 0) {
        secs += 86400;
        --whole;
    }
    char buf[64];
    std::string out;
    if (withDate) {
        int y;
        unsigned m, d;
        CivilFromDays(whole - 25569, y, m, d);   // 1899-12-30 is 25569 days before 1970-01-01
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, d);
        out = buf;
    }
    if (withTime) {
        std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", secs / 3600, secs / 60 % 60, secs % 60);
        if (!out.empty()) out += ' ';
        out += buf;
    }
    return out;
}

}  // namespace

std::string SerialDateText(double serial, bool withDate, bool withTime) {
    if (!std::isfinite(serial) || std::fabs(serial) > 3e6) return DecimalText(serial);
    // The 1900 system counts a 29th of February 1900: the days before it lie one day further from
    // 1899-12-30 than their serial says, the day itself exists only in the spreadsheet, and serial
    // 0 shows as the 0th of January.
    const long long seconds = std::llround(serial * 86400.0);
    if (withDate && seconds >= 0 && seconds < 61LL * 86400) {
        const long long day = seconds / 86400;
        std::string out = day == 60 ? "1900-02-29" : day == 0 ? "1900-01-00" : DaysText(double(day + 1), true, false);
        if (withTime) out += " " + DaysText(double(seconds % 86400) / 86400.0, false, true);
        return out;
    }
    return DaysText(serial, withDate, withTime);
}

// ---------------------------------------------------------------- either

namespace {

// A message naming the format of a file that is no workbook we read; "" when it is unknown.
std::string OtherFormatMessage(const std::string& head) {
    std::string text = head;
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    size_t s = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");   // blanks and a UTF-8 byte order mark
    if (s == std::string::npos) return {};
    text.erase(0, s);
    if (text.rfind("<?xml", 0) == 0 && text.find("urn:schemas-microsoft-com:office:spreadsheet") != std::string::npos)
        return "无法读入Excel 2003 XML表格文件,请在表格软件中另存为.xlsx或.xls后再导入";
    if (text.rfind("<!doctype html", 0) == 0 || text.rfind("<html", 0) == 0 || text.rfind("<table", 0) == 0 ||
        text.rfind("<meta", 0) == 0 || (text.rfind("<?xml", 0) == 0 && text.find("<html") != std::string::npos))
        return "这是网页(HTML)格式的文件,只是名为EXCEL文件,无法读入;请在表格软件中另存为.xlsx或.xls后再导入";
    if (text.rfind("{\\rtf", 0) == 0) return "这是RTF文档,不是EXCEL文件";
    if (text.rfind("%pdf", 0) == 0) return "这是PDF文档,不是EXCEL文件";
    // Excel 2.1 to 4.0 worksheets start with their BOF record, not with a compound file.
    const auto b = [&head](size_t i) { return static_cast<unsigned char>(head[i]); };
    if (head.size() >= 4 && (b(0) == 0x09 && (b(1) == 0x00 || b(1) == 0x02 || b(1) == 0x04)) && b(3) == 0x00)
        return "这是Excel 4.0或更早版本的文件,无法读入;请在表格软件中另存为.xlsx或.xls后再导入";
    // Text with separators, as web systems export under an .xls name.
    if (head.find('\0') == std::string::npos && head.find('\n') != std::string::npos &&
        (head.find('\t') != std::string::npos || head.find(',') != std::string::npos))
        return "这是文本文件(以逗号或制表符分隔的表格),不是EXCEL文件;请在表格软件中另存为.xlsx或.xls后再导入";
    return {};
}

}  // namespace

namespace sheetcells {

bool ReadWith(CellReader reader, const std::string& path, Worksheet& sheet, std::string& error) {
    try {
        Worksheet result(sheet.columns());
        if (!reader(path, result, error)) return false;
        if (!result.complete()) {
            // Rows came out of order, and some passed over as lying below the stop lie above it.
            Worksheet again(sheet.columns());
            again.keepAllRows();
            if (!reader(path, again, error)) return false;
            result = std::move(again);
        }
        if (result.overBudget()) {
            error = OverBudgetMessage(path);
            return false;
        }
        sheet = std::move(result);
        return true;
    } catch (const std::bad_alloc&) {
        error = "内存不足,表格无法读入;请把题目分成几个较小的表格后再导入: " + path;
    } catch (const std::exception& e) {
        error = std::string("表格无法读入(") + e.what() + "): " + path;
    }
    return false;
}

}  // namespace sheetcells

bool ReadFirstWorksheet(const std::string& path, Worksheet& sheet, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "文件无法打开: " + path;
        return false;
    }
    std::string head(4096, '\0');
    in.read(head.data(), std::streamsize(head.size()));
    head.resize(size_t(in.gcount()));
    in.close();
    static const char kZip[4] = {'P', 'K', 3, 4};
    static const char kOle[8] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};
    if (head.size() >= 4 && std::memcmp(head.data(), kZip, 4) == 0) return ReadXlsxWorksheet(path, sheet, error);
    if (head.size() >= 8 && std::memcmp(head.data(), kOle, 8) == 0) return ReadXlsWorksheet(path, sheet, error);
    std::string other = OtherFormatMessage(head);
    error = (other.empty() ? std::string("不是EXCEL文件(.xls或.xlsx)") : other) + ": " + path;
    return false;
}

SheetFillReport FillGridFromWorksheet(const Worksheet& sheet, ImportGrid& grid, const std::function<void(int row)>& step) {
    // Rows are read down to the stop; the empty ones go again, except data row 1, and the rows kept
    // are numbered 1, 2, 3 ... as every other way of filling the grid numbers them.
    const int stop = sheet.stopRow();
    std::vector<std::array<std::string, 3>> kept;
    for (int r = 1; r <= stop; ++r) {
        if (r == 1 || !IsBlank(sheet.cell(r, 1)) || !IsBlank(sheet.cell(r, 2)))
            kept.push_back(
                {std::to_string(kept.size() + 1), std::string(sheet.cell(r, 1)), std::string(sheet.cell(r, 2))});
        if (step) step(r);
    }
    grid.setDataRows(kept);
    SheetFillReport report;
    report.stopRow = stop;
    report.rowsNotRead = sheet.rowsBelowStop();
    return report;
}

std::string UnreadRowsMessage(const SheetFillReport& report) {
    if (report.rowsNotRead <= 0) return {};
    return "表格第" + std::to_string(report.stopRow) + "行是空行,读入到此为止;其下还有" +
           std::to_string(report.rowsNotRead) + "行没有读入。";
}

}  // namespace lq
