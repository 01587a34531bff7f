// Reading the first worksheet of a spreadsheet file (.xlsx or .xls) as cell texts, and filling
// the import grid from it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lq {

class ImportGrid;

// The cells of one worksheet as the texts a spreadsheet shows for their values: text as it
// is, numbers as their shortest decimal text ("3.5", "7"), booleans "TRUE"/"FALSE", dates as
// "YYYY-MM-DD" (with " HH:MM:SS" when there is a time of day), empty cells as "".
class Worksheet {
public:
    // Text of the cell at 1-based row and column; "" outside the used range.
    const std::string& cell(int row, int col) const;
    int rowCount() const { return int(rows_.size()); }   // last used row
    void set(int row, int col, std::string text);

private:
    std::vector<std::vector<std::string>> rows_;
};

// Reads the first worksheet (in tab order; chart sheets are passed over) of an .xlsx (Office Open
// XML) or .xls (Excel 5.0/95 or 97-2003) file; the kind is recognised from the file's first bytes.
// Formula cells give the results stored with them. On failure returns false with a message in
// error (Chinese, fit for the user, naming the format when the file is another kind of document)
// and leaves sheet as it was.
bool ReadFirstWorksheet(const std::string& path, Worksheet& sheet, std::string& error);
bool ReadXlsxWorksheet(const std::string& path, Worksheet& sheet, std::string& error);
bool ReadXlsWorksheet(const std::string& path, Worksheet& sheet, std::string& error);

// Text of a date serial number of the 1900 date system (days since 1899-12-30, fraction = time of day).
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
