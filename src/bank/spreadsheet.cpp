// The worksheet of cell texts, the choice of reader by the file's first bytes, and the grid filling.
#include "bank/spreadsheet.h"

#include "core/utilities.h"
#include "bank/importgrid.h"
#include "data/dataset.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace lq {

namespace {

// Rows and columns beyond Excel's own limits are ignored.
constexpr int kMaxRow = 1048576;
constexpr int kMaxCol = 16384;

const std::string kEmpty;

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

const std::string& Worksheet::cell(int row, int col) const {
    if (row < 1 || row > int(rows_.size())) return kEmpty;
    const auto& r = rows_[size_t(row - 1)];
    if (col < 1 || col > int(r.size())) return kEmpty;
    return r[size_t(col - 1)];
}

void Worksheet::set(int row, int col, std::string text) {
    if (row < 1 || col < 1 || row > kMaxRow || col > kMaxCol) return;
    if (text.empty() && row > int(rows_.size())) return;
    if (row > int(rows_.size())) rows_.resize(size_t(row));
    auto& r = rows_[size_t(row - 1)];
    if (col > int(r.size())) {
        if (text.empty()) return;
        r.resize(size_t(col));
    }
    r[size_t(col - 1)] = std::move(text);
}

std::string SerialDateText(double serial, bool withDate, bool withTime) {
    if (!std::isfinite(serial) || std::fabs(serial) > 3e6) return DecimalText(serial);
    long long totalSeconds = std::llround(serial * 86400.0);
    long long days = totalSeconds / 86400;
    long long secs = totalSeconds % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    char buf[64];
    std::string out;
    if (withDate) {
        int y;
        unsigned m, d;
        CivilFromDays(days - 25569, y, m, d);   // 1899-12-30 is 25569 days before 1970-01-01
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
    const auto isEmpty = [&sheet](int r) { return Trim(sheet.cell(r, 1)).empty() && Trim(sheet.cell(r, 2)).empty(); };
    std::vector<std::array<std::string, 3>> rows;
    int empties = 0;
    int r = 0;
    while (empties < 6) {
        ++r;
        if (isEmpty(r)) ++empties;
        rows.push_back({std::to_string(r), sheet.cell(r, 1), sheet.cell(r, 2)});
        if (step) step(r);
    }
    // Empty rows go again, except data row 1; the rows kept are numbered 1, 2, 3 ... as every
    // other way of filling the grid numbers them.
    std::vector<std::array<std::string, 3>> kept;
    kept.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        if (i == 0 || !Trim(rows[i][1]).empty() || !Trim(rows[i][2]).empty()) {
            kept.push_back(std::move(rows[i]));
            kept.back()[0] = std::to_string(kept.size());
        }
    grid.setDataRows(kept);

    SheetFillReport report;
    report.stopRow = r;
    for (int below = r + 1; below <= sheet.rowCount(); ++below)
        if (!isEmpty(below)) ++report.rowsNotRead;
    return report;
}

std::string UnreadRowsMessage(const SheetFillReport& report) {
    if (report.rowsNotRead <= 0) return {};
    return "表格第" + std::to_string(report.stopRow) + "行是空行,读入到此为止;其下还有" +
           std::to_string(report.rowsNotRead) + "行没有读入。";
}

}  // namespace lq
