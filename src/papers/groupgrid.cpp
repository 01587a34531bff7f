// The random-paper dialogs' statistics grid.
#include "papers/groupgrid.h"

#include "widgets/formkit.h"
#include "widgets/stringgrid.h"

#include <QChildEvent>
#include <QEvent>
#include <QKeyEvent>

#include <algorithm>
#include <string>

namespace lq {

// The titles go into row 0, which becomes the fixed title row. ShowGroups and ReadGroupCounts
// address the columns by the numbers set here, so the order of titles must change together with
// them.
void SetupGroupGrid(StringGrid& grid, const std::vector<int>& widths) {
    static const char* const titles[] = {"", "科目", "题型", "题数", "from", "出题数量", "出题分值"};
    grid.SetColCount(7);
    grid.SetRowCount(2);
    grid.SetFixedCols(5);
    grid.SetFixedRows(1);
    for (int c = 0; c < 7; ++c) {
        grid.SetCellText(c, 0, titles[c]);
        if (size_t(c) < widths.size()) grid.SetColWidth(c, widths[size_t(c)]);
    }
}

void ShowGroups(StringGrid& grid, const std::vector<GroupRow>& groups) {
    // Group i sits in row i + 1 below the titles: three groups need 4 rows, and an empty list
    // still gives 2. Clearing row 1 wipes the previous text when no group overwrites it.
    grid.SetRowCount(std::max<int>(2, int(groups.size()) + 1));
    grid.ClearRow(1);
    for (size_t i = 0; i < groups.size(); ++i) {
        const int r = int(i) + 1;
        const GroupRow& g = groups[i];
        grid.SetCellText(0, r, std::to_string(r));
        grid.SetCellText(1, r, g.kemu);
        grid.SetCellText(2, r, g.kind);
        grid.SetCellText(3, r, std::to_string(g.count));
        grid.SetCellText(4, r, std::to_string(g.from));
        grid.SetCellText(5, r, g.drawCount);
        grid.SetCellText(6, r, g.points);
    }
    grid.FitColumnsToText();
}

// Rows are matched to groups by position alone, so the vector must still have the order and length
// it had when ShowGroups filled the grid.
void ReadGroupCounts(const StringGrid& grid, std::vector<GroupRow>& groups) {
    for (size_t i = 0; i < groups.size(); ++i) {
        groups[i].drawCount = grid.CellText(5, int(i) + 1);
        groups[i].points = grid.CellText(6, int(i) + 1);
    }
}

void PaintPaperGridCell(const QColor& text, int col, int row, const CellState& state, CellCanvas& canvas) {
    // Selection is tested first, so a selected cell in row 0 or column 0 loses the panel colour.
    if (state.selected || state.focused) canvas.background = SelectedColour();
    else if (row == 0 || col == 0) canvas.background = PanelColour();
    else canvas.background = Qt::white;
    canvas.textColor = text;
    canvas.alignment = Qt::AlignCenter;
}

// The grid is the QObject parent and deletes the filter with itself, so the filter must be created
// with new.
DigitsOnlyFilter::DigitsOnlyFilter(StringGrid& grid) : QObject(&grid), grid_(grid) {
    grid.installEventFilter(this);
    grid.viewport()->installEventFilter(this);
}

bool DigitsOnlyFilter::eventFilter(QObject* watched, QEvent* event) {
    // The cell editor appears as a child of the grid's viewport: it gets the same filter.
    if (watched == grid_.viewport()) {
        if (event->type() == QEvent::ChildAdded)
            if (auto* child = static_cast<QChildEvent*>(event)->child(); child && child->isWidgetType())
                child->installEventFilter(this);
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        const QString t = static_cast<QKeyEvent*>(event)->text();
        // Returning true swallows the key. "7" passes, "." is stopped, and keys with empty text or
        // a control character, such as the arrows or Enter, go on to the widget.
        if (!t.isEmpty() && t.at(0).isPrint() && !(t.size() == 1 && t.at(0) >= u'0' && t.at(0) <= u'9')) return true;
    }
    return false;
}

}  // namespace lq
