// Grid settings text files.
#include "papers/gridtext.h"

#include "core/utilities.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace lq {

namespace {

// A grid read from a file may not ask for more than this (a damaged count would otherwise
// allocate without bound).
constexpr long long kMaxCells = 4'000'000;
// Bounds each count by itself, since a grid with many columns and no rows would pass the cell
// limit yet still allocate its widths.
constexpr int kMaxCount = 1'000'000;

// Lets cell return a reference even for a position outside the grid.
const std::string kEmpty;

// Decimal integer text (spaces around allowed); anything else counts as 0.
int ToInt(std::string_view s) {
    // from_chars accepts neither spaces nor a plus sign, so both are removed first. " +12 " gives
    // 12, while "12a" and a number too large for int give 0.
    std::string t = Trim(s);
    if (!t.empty() && t[0] == '+') t.erase(0, 1);
    int v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || p != t.data() + t.size() || t.empty()) return 0;
    return v;
}

// Takes the text before the next comma off the front of the line, with its comma; when no comma
// is left the value is empty and the line stays as it is.
std::string_view TakeValue(std::string_view& line) {
    // The empty result reads as 0 in ToInt, so a missing field counts as 0.
    size_t comma = line.find(',');
    if (comma == std::string_view::npos) return {};
    std::string_view v = line.substr(0, comma);
    line.remove_prefix(comma + 1);
    return v;
}

// Each character is tested once against the original pair, so a replacement is never replaced
// again.
std::string ReplaceChars(std::string_view text, char a, char ra, char b, char rb) {
    std::string out(text);
    for (char& c : out) {
        if (c == a) c = ra;
        else if (c == b) c = rb;
    }
    return out;
}

}  // namespace

// Cells within both the old and new size keep their text, new ones start empty. Negative counts
// become 0.
void GridModel::resize(int cols, int rows) {
    cols = std::max(cols, 0);
    rows = std::max(rows, 0);
    std::vector<std::string> cells(size_t(cols) * size_t(rows));
    for (int r = 0; r < std::min(rows, rows_); ++r)
        for (int c = 0; c < std::min(cols, cols_); ++c)
            cells[size_t(r) * size_t(cols) + size_t(c)] = std::move(cells_[index(c, r)]);
    cells_ = std::move(cells);
    colWidths_.resize(size_t(cols), kDefaultColWidth);
    rowHeights_.resize(size_t(rows), kDefaultRowHeight);
    // Set only after the move, because index() finds the old cells with the old column count.
    cols_ = cols;
    rows_ = rows;
    fixedCols_ = std::min(fixedCols_, cols_);
    fixedRows_ = std::min(fixedRows_, rows_);
}

void GridModel::setFixedCols(int n) { fixedCols_ = std::clamp(n, 0, cols_); }
void GridModel::setFixedRows(int n) { fixedRows_ = std::clamp(n, 0, rows_); }

size_t GridModel::index(int c, int r) const { return size_t(r) * size_t(cols_) + size_t(c); }

const std::string& GridModel::cell(int c, int r) const {
    if (c < 0 || r < 0 || c >= cols_ || r >= rows_) return kEmpty;
    return cells_[index(c, r)];
}

void GridModel::setCell(int c, int r, std::string text) {
    if (c < 0 || r < 0 || c >= cols_ || r >= rows_) return;
    cells_[index(c, r)] = std::move(text);
}

void GridModel::clearCells() {
    for (std::string& s : cells_) s.clear();
}

// A cell must fit on one line of the file, so CR LF inside it becomes tab and backspace.
std::string EscapeCellText(std::string_view text) {
    if (text.find('\r') == std::string_view::npos) return std::string(text);
    return ReplaceChars(text, '\r', '\t', '\n', '\b');
}

std::string UnescapeCellText(std::string_view text) {
    if (text.find('\b') == std::string_view::npos) return std::string(text);
    return ReplaceChars(text, '\t', '\r', '\b', '\n');
}

// The first line holds the counts, then come "cw" and "rw" lines and "column,row,text" for the
// cells that aren't empty. The text stands last, so commas in it need no escaping.
std::string GridText(const GridModel& g) {
    std::string out;
    auto line = [&out](const std::string& s) { out += s; out += "\r\n"; };
    line(std::to_string(g.colCount()) + "," + std::to_string(g.rowCount()) + "," +
         std::to_string(g.fixedCols()) + "," + std::to_string(g.fixedRows()));
    for (int c = 0; c < g.colCount(); ++c)
        line("cw " + std::to_string(c) + "," + std::to_string(g.colWidth(c)));
    for (int r = 0; r < g.rowCount(); ++r)
        line("rw " + std::to_string(r) + "," + std::to_string(g.rowHeight(r)));
    for (int r = 0; r < g.rowCount(); ++r)
        for (int c = 0; c < g.colCount(); ++c)
            if (!g.cell(c, r).empty())
                line(std::to_string(c) + "," + std::to_string(r) + "," + EscapeCellText(g.cell(c, r)));
    return out;
}

// Returns false only for counts beyond the limits, and the grid then keeps its size and cells but
// has lost its fixed columns and rows. Empty text is accepted and likewise leaves size and cells
// alone.
bool ParseGridText(GridModel& grid, std::string_view text) {
    grid.setFixedCols(0);
    grid.setFixedRows(0);
    // Lines end at LF (a CR before it belongs to the line end).
    auto nextLine = [&text](std::string_view& line) {
        if (text.empty()) return false;
        size_t nl = text.find('\n');
        line = text.substr(0, nl);
        // A last line without LF is still delivered, as the whole rest is consumed.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return true;
    };
    std::string_view line;
    if (!nextLine(line) || line.empty()) return true;

    int cols = std::max(ToInt(TakeValue(line)), 0);
    int rows = std::max(ToInt(TakeValue(line)), 0);
    // The product is taken in long long because two int counts could overflow. 2000 by 2000 is
    // just allowed; 3000 by 2000 is refused.
    if (cols > kMaxCount || rows > kMaxCount || (long long)cols * rows > kMaxCells) return false;
    grid.resize(cols, rows);
    if (cols == 0 || rows == 0) return true;
    int fixedCols = ToInt(TakeValue(line));
    // The setters clamp to the current size, so this must follow resize.
    grid.setFixedCols(fixedCols);
    // The fourth number has no comma after it, so the remaining line is read directly.
    grid.setFixedRows(ToInt(line));
    // resize keeps old texts, and the file lists only filled cells; without this, old text would
    // show in the others.
    grid.clearCells();

    while (nextLine(line)) {
        bool cw = line.substr(0, 2) == "cw", rw = line.substr(0, 2) == "rw";
        if (cw || rw) {
            std::string_view rest = line.size() > 3 ? line.substr(3) : std::string_view();
            size_t comma = rest.find(',');
            int index = ToInt(rest.substr(0, comma));
            std::string_view size = comma == std::string_view::npos ? std::string_view()
                                                                    : rest.substr(comma + 1, 255);
            int value = ToInt(size);
            if (cw && index >= 0 && index < grid.colCount()) grid.setColWidth(index, value);
            if (rw && index >= 0 && index < grid.rowCount()) grid.setRowHeight(index, value);
            continue;
        }
        int c = ToInt(TakeValue(line));
        int r = ToInt(TakeValue(line));
        if (c >= 0 && r >= 0 && c < grid.colCount() && r < grid.rowCount()) {
            // Two values have been taken off, so line is now the cell's text with any commas of
            // its own.
            std::string cellText = UnescapeCellText(line);
            cellText.erase(std::min(cellText.find('\r'), cellText.size()));
            grid.setCell(c, r, std::move(cellText));
        }
    }
    return true;
}

bool SaveGridText(const GridModel& grid, const std::string& fileName) {
    return ReplaceFileContents(fileName, GridText(grid));
}

bool LoadGridText(GridModel& grid, const std::string& fileName) {
    // Binary mode brings the line ends to the parser unchanged. The whole file is read first, so a
    // read error leaves the grid untouched.
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return false;
    return ParseGridText(grid, ss.str());
}

}  // namespace lq
