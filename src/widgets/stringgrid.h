// The string grid of the old toolkit on top of QTableWidget.
// Cells are addressed (column, row); fixed rows and columns lie inside the cell range, so row 0
// is the title row and RowCount counts it. Fixed cells are painted in the fixed colour and are
// never edited or selected. Per-cell colours come from the prepare-canvas hook.
#pragma once

#include <QColor>
#include <QFont>
#include <QTableView>
#include <QTableWidget>

#include <functional>
#include <string>
#include <vector>

namespace lq {

struct GridRect {
    int left = 0, top = 0, right = 0, bottom = 0;   // columns left..right, rows top..bottom
    bool operator==(const GridRect&) const = default;
};

// What the prepare-canvas hook may change before a cell is painted.
struct CellCanvas {
    QColor background;
    QColor textColor;
    QFont font;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

// State of the cell being painted.
struct CellState {
    bool fixed = false;      // in a fixed row or column
    bool selected = false;   // inside the selection rectangle
    bool focused = false;    // the current cell
};

// The program's usual list colours: selected or focused cells 192,220,192 (text in the normal
// text colour), fixed cells the panel colour, the others white; fixed cells centred, the others
// left-aligned.
void ListCellColours(const CellState& state, CellCanvas& canvas, const QColor& text);

class StringGrid : public QTableWidget {
    Q_OBJECT
public:
    using PrepareCanvasHook = std::function<void(int col, int row, const CellState& state, CellCanvas& canvas)>;

    explicit StringGrid(QWidget* parent = nullptr);

    int ColCount() const { return columnCount(); }
    int RowCount() const { return rowCount(); }
    void SetColCount(int n);
    void SetRowCount(int n);
    int FixedCols() const { return fixedCols_; }
    int FixedRows() const { return fixedRows_; }
    void SetFixedCols(int n);
    void SetFixedRows(int n);

    QString Cell(int col, int row) const;
    void SetCell(int col, int row, const QString& text);
    std::string CellText(int col, int row) const;   // UTF-8
    void SetCellText(int col, int row, const std::string& text);
    // The texts of one column, title rows included.
    std::vector<std::string> ColTexts(int col) const;
    // Empties every cell of a row.
    void ClearRow(int row);
    // Removes a row; the rows below move up.
    void DeleteRow(int row);

    int ColWidth(int col) const;
    void SetColWidth(int col, int width);   // 0 hides the column
    // Widens every shown column to hold its title and each of its cells as they are painted (one
    // line, the grid's font), a cell counting at most maxWidth pixels; columns never narrow and
    // hidden ones stay hidden. Call it where a grid is filled.
    void FitColumnsToText(int maxWidth = kFitColumnMaxWidth);
    static constexpr int kFitColumnMaxWidth = 480;
    int RowHeight(int row) const { return rowHeight(row); }
    void SetRowHeight(int row, int height) { setRowHeight(row, height); }
    void SetDefaultRowHeight(int height);

    // Current cell.
    int Col() const { return currentColumn(); }
    int Row() const { return currentRow(); }
    void SetCurrent(int col, int row);
    // Selection as one rectangle (the current cell when nothing wider is selected).
    GridRect Selection() const;
    void SetSelection(const GridRect& r);
    // Whole rows are selected (the old goRowSelect option).
    void SetRowSelect(bool on);
    // Cells may be edited by the user (goEditing).
    void SetEditable(bool on) { editable_ = on; }

    void SetPrepareCanvas(PrepareCanvasHook hook) { prepare_ = std::move(hook); viewport()->update(); }
    const PrepareCanvasHook& PrepareCanvas() const { return prepare_; }
    // Colour of fixed cells when the hook does not change it.
    void SetFixedColor(const QColor& c) { fixedColor_ = c; viewport()->update(); }
    QColor FixedColor() const { return fixedColor_; }

    bool IsFixed(int col, int row) const { return col < fixedCols_ || row < fixedRows_; }

signals:
    void DblClick();   // double click on a cell that is not fixed

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

private:
    QTableWidgetItem* itemFor(int col, int row);
    void refreshFlags();
    // The column whose right border (or row whose lower border) lies under the point of a fixed
    // row (column); -1 when none. Dragging such a border sizes the column (row).
    int ColumnBorderAt(const QPoint& p) const;
    int RowBorderAt(const QPoint& p) const;

    struct Sizing {
        bool column = true;
        int index = -1;        // -1: not sizing
        int startPos = 0, startSize = 0;
    } sizing_;

    int fixedCols_ = 1, fixedRows_ = 1;
    bool editable_ = false;
    QColor fixedColor_;
    PrepareCanvasHook prepare_;
};

// A read-only grid whose cells the owner supplies from its own data, for lists of any length: no
// item per cell is created. Addressed as StringGrid (row 0 is the title row, RowCount counts it),
// painted the same way and with the same prepare-canvas hook; whole rows are selected.
class ModelGrid : public QTableView {
    Q_OBJECT
public:
    using CellSource = std::function<QString(int col, int row)>;
    using PrepareCanvasHook = StringGrid::PrepareCanvasHook;

    explicit ModelGrid(QWidget* parent = nullptr);
    ~ModelGrid() override;

    // The cells of the grid: cols columns and rows rows (title rows included) read from source.
    void SetSource(CellSource source);
    void SetShape(int cols, int rows);
    // The owner's data changed: all rows, or one row.
    void Refresh();
    void RefreshRow(int row);

    int ColCount() const;
    int RowCount() const;
    int FixedCols() const { return fixedCols_; }
    int FixedRows() const { return fixedRows_; }
    void SetFixedCols(int n) { fixedCols_ = n; }
    void SetFixedRows(int n) { fixedRows_ = n; }
    bool IsFixed(int col, int row) const { return col < fixedCols_ || row < fixedRows_; }
    QString Cell(int col, int row) const;
    std::string CellText(int col, int row) const;
    int ColWidth(int col) const { return isColumnHidden(col) ? 0 : columnWidth(col); }
    void SetColWidth(int col, int width);
    void SetDefaultRowHeight(int height);
    // The selected row (-1 when none); selecting a row scrolls it into view.
    int Row() const;
    void SelectRow(int row);

    void SetPrepareCanvas(PrepareCanvasHook hook) { prepare_ = std::move(hook); viewport()->update(); }
    const PrepareCanvasHook& PrepareCanvas() const { return prepare_; }
    QColor FixedColor() const { return fixedColor_; }

signals:
    void DblClick();   // double click on a row that is not fixed

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

private:
    class Model;
    Model* model_ = nullptr;
    int fixedCols_ = 0, fixedRows_ = 1;
    QColor fixedColor_;
    PrepareCanvasHook prepare_;
};

}  // namespace lq
