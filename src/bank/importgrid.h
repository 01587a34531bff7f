// The import grid as the batch-import commands see it, and the commands that rework the pasted
// text (the memo's lines) and fill the grid from it.
#pragma once

#include "core/userport.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lq {

// Three columns: 0 the row number, 1 the question text ("题目"), 2 the answer ("答案").
// Row 0 holds the titles; data rows are 1 .. rowCount() - 1.
class ImportGrid {
public:
    static constexpr int kColumns = 3;
    static constexpr int kNumberCol = 0, kTitleCol = 1, kAnswerCol = 2;

    virtual ~ImportGrid() = default;
    virtual int rowCount() const = 0;
    virtual void setRowCount(int rows) = 0;        // new rows are empty; never below 1
    virtual std::string cell(int col, int row) const = 0;
    virtual void setCell(int col, int row, const std::string& text) = 0;
    virtual void deleteRow(int row) = 0;
    // Replaces the data rows with these rows (row count = rows + 1); a bulk form of setCell.
    virtual void setDataRows(const std::vector<std::array<std::string, 3>>& rows);
    // Writes one text column of data rows 1 .. texts.size() and the row numbers, keeping the
    // other text column of those rows; the row count becomes texts.size() + 1.
    virtual void fillColumn(int col, const std::vector<std::string>& texts);
    int dataRows() const { return rowCount() - 1; }
};

// The titles of the fixed row.
const std::array<std::string, 3>& ImportGridTitles();

// A grid held in memory (used by the tests and the benchmarks, and as a scratch grid).
class MemoryGrid : public ImportGrid {
public:
    MemoryGrid();   // the empty grid: titles and one empty data row
    int rowCount() const override { return int(rows_.size()); }
    void setRowCount(int rows) override;
    std::string cell(int col, int row) const override;
    void setCell(int col, int row, const std::string& text) override;
    void deleteRow(int row) override;
    const std::array<std::string, 3>& row(int r) const { return rows_.at(size_t(r)); }

private:
    std::vector<std::array<std::string, 3>> rows_;
};

// The long commands report progress and let the window breathe through the user port.
using Progress = UserPort;

// --- text clean-up of the memo's lines ---
void DeleteEmptyLines(std::vector<std::string>& lines);
void DeleteLeadingSpaces(std::vector<std::string>& lines);
void SplitLetters(std::vector<std::string>& lines);
void SplitByNumber(std::vector<std::string>& lines);
void SplitAtSpaces(std::vector<std::string>& lines);

// --- append modes: fill the grid from the memo's lines (nothing happens without a line to take) ---
void AppendLines(const std::vector<std::string>& lines, ImportGrid& grid, bool toTitle);
void AppendAlternateLines(const std::vector<std::string>& lines, ImportGrid& grid, bool toTitle);
void AppendByNumber(const std::vector<std::string>& lines, ImportGrid& grid, bool toTitle);
void AppendMixed(const std::vector<std::string>& lines, ImportGrid& grid);

// The questions of the memo: a new one starts at every numbered line (line 0 always starts one);
// other lines are joined to the current question without a separator.
std::vector<std::string> CollectNumberedQuestions(const std::vector<std::string>& lines);
// Splits a question at its first "答:" (after "答：" became "答:"); no marker: all title, empty answer.
std::pair<std::string, std::string> SplitMixedQuestion(std::string_view question);

// --- grid commands ---
void ClearGrid(ImportGrid& grid);                 // every cell but row 0 emptied, row count 2
void ClearTextColumns(ImportGrid& grid);          // columns 1.. emptied in all data rows
void ClearAnswerColumn(ImportGrid& grid);         // column 2 emptied in all data rows
void RemoveNumbersInGrid(ImportGrid& grid, Progress& progress);
void SeparateAnswersInGrid(ImportGrid& grid, Progress& progress);
// Deletes the data rows top..bottom (the only data row is emptied instead) and renumbers.
void DeleteGridRows(ImportGrid& grid, int top, int bottom);
// The whole grid as text: cells separated by tabs, rows by CR LF.
std::string GridText(const ImportGrid& grid);
// True when every data row's question and answer are empty after trimming.
bool GridHasNoQuestion(const ImportGrid& grid);
// Before the grid is written as questions of the kind: when most questions still begin with
// their number, asks once whether to remove the numbers first (and does on Yes); when answers do
// not fit the kind, names the first and asks whether to write anyway. False: do not write.
bool CheckGridBeforeCommit(ImportGrid& grid, std::string_view kind, Progress& ui);

}  // namespace lq
