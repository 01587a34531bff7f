// Reading the first worksheet of a spreadsheet file (.xlsx or .xls) as cell texts, and filling
// the import grid from it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lq {

class ImportGrid;

// The cells an import takes from one worksheet, as the texts a spreadsheet shows for their values:
// text as it is, numbers as their shortest decimal text ("3.5", "7"), booleans "TRUE"/"FALSE",
// dates as "YYYY-MM-DD" (with " HH:MM:SS" when the format shows a time), times as "HH:MM:SS",
// elapsed times as hours ("36:00:00"), empty cells as "".
//
// Only the leftmost `columns` columns are kept, and rows are kept only down to the import's stop
// rule (the sixth row, counted from the top, whose title and answer - columns 1 and 2 - are empty
// after trimming); below it the sheet only counts the rows that have a title or an answer. Shared
// strings are stored once and referred to by every cell that uses them. What the kept cells would
// cost once copied into the import grid is added up; beyond kMaxCost the sheet is over budget and
// the readers refuse the file.
class Worksheet {
public:
    static constexpr size_t kMaxCost = 256u << 20;

    explicit Worksheet(int columns = 2);
    Worksheet(Worksheet&&) noexcept;
    Worksheet& operator=(Worksheet&&) noexcept;
    ~Worksheet();

    // Text of the cell at 1-based row and column; "" outside the kept cells. The text stays valid
    // as long as the sheet.
    std::string_view cell(int row, int col) const;
    int rowCount() const;   // last row kept
    int columns() const { return columns_; }

    // Filling, for the readers. Rows should arrive from the top down; cells right of the kept
    // columns are ignored.
    void set(int row, int col, std::string_view text);
    size_t addShared(std::string_view text);   // a shared string; returns its index
    size_t sharedCount() const;
    void setShared(int row, int col, size_t index);   // a cell showing shared string `index`
    // Whether a cell in this row would be kept (false below the stop): readers may skip working
    // out the text of cells that would not be, calling markFilled in its place.
    bool keeps(int row) const;
    void markFilled(int row, int col);   // a cell of a row not kept that has a non-empty value
    void charge(size_t bytes);           // memory the reader holds for the sheet (counted to the budget)
    bool overBudget() const;
    // Keep every row whatever the stop rule says (used when rows came out of order).
    void keepAllRows();
    // False when rows arrived out of order so that a row passed over as lying below the stop turned
    // out to lie above it: the file must be read again with keepAllRows().
    bool complete() const;

    // The import's stop rule: the row at which reading stops, and the rows below it with a title or
    // an answer.
    int stopRow() const;
    int rowsBelowStop() const;

private:
    void setView(int row, int col, std::string_view view, bool blank, size_t textBytes);
    struct Impl;
    std::unique_ptr<Impl> d_;
    int columns_;
};

// The message for a workbook refused because it is over budget.
std::string OverBudgetMessage(const std::string& path);

// Reads the first worksheet (in tab order; chart sheets are passed over) of an .xlsx (Office Open
// XML) or .xls (Excel 5.0/95 or 97-2003) file; the kind is recognised from the file's first bytes.
// Formula cells give the results stored with them. On failure returns false with a message in
// error (Chinese, fit for the user, naming the format when the file is another kind of document)
// and leaves sheet as it was; the sheet passed in says how many columns to keep. A workbook over
// the sheet's budget is refused, and so is one the reader runs out of memory on: these functions
// throw nothing.
bool ReadFirstWorksheet(const std::string& path, Worksheet& sheet, std::string& error);
bool ReadXlsxWorksheet(const std::string& path, Worksheet& sheet, std::string& error);
bool ReadXlsWorksheet(const std::string& path, Worksheet& sheet, std::string& error);

// Text of a date serial number of the 1900 date system as a spreadsheet shows it: serial 1 is
// 1900-01-01 and serial 60 the 29th of February 1900 that the system counts (so serials from 61 on
// are days since 1899-12-30); the fraction is the time of day.
std::string SerialDateText(double serial, bool withDate, bool withTime);

// Where the grid filling stopped: the sheet row at which reading ended (the sixth empty one) and
// how many rows below it have a title or an answer, so were not read.
struct SheetFillReport {
    int stopRow = 0;
    int rowsNotRead = 0;
};

// Fills the grid from the sheet: column 1 as title, column 2 as answer, the sheet row number in
// the number column; reading stops after the sixth row (counted from the top, not necessarily
// adjacent) whose two cells are empty after trimming; afterwards every such row below data row 1
// is removed again. `step` is called after each sheet row read (for progress and events).
SheetFillReport FillGridFromWorksheet(const Worksheet& sheet, ImportGrid& grid,
                                      const std::function<void(int row)>& step = {});

// The note for the user when rows were left unread below the stop; "" when none were.
std::string UnreadRowsMessage(const SheetFillReport& report);

}  // namespace lq
