// Grid settings text files: a string grid's size, fixed rows and columns, column widths,
// row heights and cell texts as lines of text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lq {

// A string grid without a toolkit: cells addressed (col, row), the fixed rows and columns
// inside the cell range, as the screens' grids hold them.
class GridModel {
public:
    static constexpr int kDefaultColWidth = 64;
    static constexpr int kDefaultRowHeight = 24;

    GridModel() = default;
    GridModel(int cols, int rows) { resize(cols, rows); }

    int colCount() const { return cols_; }
    int rowCount() const { return rows_; }
    // Resizing keeps the cells, widths and heights that stay inside the grid; the fixed
    // counts shrink with the grid.
    void setColCount(int n) { resize(n, rows_); }
    void setRowCount(int n) { resize(cols_, n); }
    void resize(int cols, int rows);

    int fixedCols() const { return fixedCols_; }
    int fixedRows() const { return fixedRows_; }
    void setFixedCols(int n);   // clamped to 0..colCount
    void setFixedRows(int n);   // clamped to 0..rowCount

    int colWidth(int c) const { return colWidths_.at(size_t(c)); }
    int rowHeight(int r) const { return rowHeights_.at(size_t(r)); }
    void setColWidth(int c, int w) { colWidths_.at(size_t(c)) = w; }
    void setRowHeight(int r, int h) { rowHeights_.at(size_t(r)) = h; }

    const std::string& cell(int c, int r) const;
    void setCell(int c, int r, std::string text);
    void clearCells();

private:
    size_t index(int c, int r) const;
    int cols_ = 0, rows_ = 0, fixedCols_ = 0, fixedRows_ = 0;
    std::vector<int> colWidths_, rowHeights_;
    std::vector<std::string> cells_;   // row-major
};

// A cell text on one line: when it holds a CR, every CR becomes a tab and every LF a backspace.
std::string EscapeCellText(std::string_view text);
// The reverse, applied when the text holds a backspace.
std::string UnescapeCellText(std::string_view text);

// The file's text (lines ended by CR LF); cell texts are UTF-8 as they are.
std::string GridText(const GridModel& grid);
// Reads a file's text into the grid. False when the text asks for an absurdly large grid
// (the grid is then left as it was, apart from its fixed counts being reset).
bool ParseGridText(GridModel& grid, std::string_view text);

// Creates or replaces the file; false when it cannot be written.
bool SaveGridText(const GridModel& grid, const std::string& fileName);
// False when the file cannot be read or is refused as above.
bool LoadGridText(GridModel& grid, const std::string& fileName);

}  // namespace lq
