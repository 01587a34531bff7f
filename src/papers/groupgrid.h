// The bank statistics grid both random-paper dialogs show: the bank counted by chapter and type,
// with the counts and points to draw typed into columns 5 and 6 (digits only), and the colours of
// the papers' grids.
#pragma once

#include "papers/randompaper.h"

#include <QColor>
#include <QObject>

#include <vector>

namespace lq {

class StringGrid;
struct CellCanvas;
struct CellState;

// Seven columns ("", "科目", "题型", "题数", hidden "from", "出题数量", "出题分值") with the widths
// given, five fixed columns, the title row and one empty row.
void SetupGroupGrid(StringGrid& grid, const std::vector<int>& widths);
// The groups from row 1 on (at least one data row stays), the columns widened to their texts.
void ShowGroups(StringGrid& grid, const std::vector<GroupRow>& groups);
// The counts and points typed in columns 5 and 6 back into the groups.
void ReadGroupCounts(const StringGrid& grid, std::vector<GroupRow>& groups);

// Selected or focused cells green, row 0 and column 0 in the panel colour, other cells white;
// text centred.
void PaintPaperGridCell(const QColor& text, int col, int row, const CellState& state, CellCanvas& canvas);

// Discards, in the grid and in its cell editors, every key that types a character other than the
// digits 0-9 (backspace types none and gets through). Owned by the grid.
class DigitsOnlyFilter : public QObject {
public:
    explicit DigitsOnlyFilter(StringGrid& grid);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    StringGrid& grid_;
};

}  // namespace lq
