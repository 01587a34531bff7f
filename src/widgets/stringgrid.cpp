/*
 * Implements two table widgets addressed as (column, row) whose fixed leading rows and columns are
 * ordinary cells of the model. One keeps an item per written cell, the other asks a function of
 * the owner for its texts. A shared delegate template works out the cell's state, lets the
 * prepare-canvas hook change the colours, then draws. The mouse, keyboard and edit overrides steer
 * the user away from fixed cells. In the item grid, a press on a border inside the fixed area
 * starts a drag that the move and release handlers continue through sizing_.
 */
#include "widgets/stringgrid.h"

#include "widgets/formkit.h"
#include "widgets/qtext.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cstdlib>

namespace lq {

// Paints the cells of both grid kinds: fixed colour, selection, then the owner's hook.
template <class Grid>
class GridDelegate : public QStyledItemDelegate {
public:
    // The grid is also the QObject parent and so deletes the delegate; setItemDelegate takes no
    // ownership.
    explicit GridDelegate(Grid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    // The base paint is not called, so icons, check boxes and the style's focus frame do not
    // appear.
    void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& idx) const override {
        const int col = idx.column(), row = idx.row();
        CellState st;
        st.fixed = grid_->IsFixed(col, row);
        // A fixed cell counts as neither selected nor focused, even when a whole-row selection
        // runs through its fixed column.
        st.selected = !st.fixed && grid_->selectionModel() && grid_->selectionModel()->isSelected(idx);
        st.focused = !st.fixed && idx == grid_->currentIndex();
        CellCanvas c;
        // The canvas is filled with usable values first, so a hook has to set only what it wants
        // different.
        c.font = opt.font;
        c.textColor = opt.palette.color(QPalette::Text);
        if (st.fixed) {
            c.background = grid_->FixedColor();
        } else if (st.selected) {
            c.background = opt.palette.color(QPalette::Highlight);
            c.textColor = opt.palette.color(QPalette::HighlightedText);
        } else {
            c.background = opt.palette.color(QPalette::Base);
        }
        // Calling an empty std::function throws, hence the test for a hook.
        if (grid_->PrepareCanvas()) grid_->PrepareCanvas()(col, row, st, c);
        p->save();
        p->fillRect(opt.rect, c.background);
        // The edge is derived from the background after the hook ran, so it follows a colour the
        // hook chose.
        if (st.fixed) {   // a light raised edge as the old fixed cells had
            p->setPen(c.background.lighter(115));
            p->drawLine(opt.rect.topLeft(), opt.rect.topRight());
            p->drawLine(opt.rect.topLeft(), opt.rect.bottomLeft());
        }
        p->setFont(c.font);
        p->setPen(c.textColor);
        QString text = idx.data(Qt::DisplayRole).toString();
        // The text is drawn on one line: "a\r\nb" becomes "a b", the newline turning into a space
        // and the carriage return vanishing.
        text.replace(QLatin1Char('\n'), QLatin1Char(' ')).remove(QLatin1Char('\r'));
        // A 64 pixel wide rectangle leaves 60 for the text. kCellTextMargin counts this inset, so
        // the two must change together.
        const QRect r = opt.rect.adjusted(2, 0, -2, 0);
        p->drawText(r, int(c.alignment) | Qt::TextSingleLine, text);
        p->restore();
    }

private:
    Grid* grid_;
};

void ListCellColours(const CellState& state, CellCanvas& canvas, const QColor& text) {
    // Selection and focus are tested before fixed, so they would win if both were set. The text
    // colour is replaced only in this branch; the other cells keep the one already in the canvas.
    if (state.selected || state.focused) {
        canvas.background = SelectedColour();
        canvas.textColor = text;
    } else if (state.fixed) {
        canvas.background = PanelColour();
    } else {
        canvas.background = Qt::white;
    }
    canvas.alignment = state.fixed ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter);
}

StringGrid::StringGrid(QWidget* parent) : QTableWidget(parent), fixedColor_(PanelColour()) {
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setMouseTracking(true);   // the sizing cursor over the borders of fixed cells
    // The headers' default minimum depends on the style; one pixel leaves narrow columns and low
    // rows possible.
    horizontalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(24);
    horizontalHeader()->setDefaultSectionSize(64);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setItemDelegate(new GridDelegate<StringGrid>(this));
    setWordWrap(false);
    // These are the base class setters, so refreshFlags does not run and no current cell is chosen
    // here.
    setColumnCount(5);
    setRowCount(5);
}

void StringGrid::SetColCount(int n) {
    setColumnCount(std::max(0, n));
    refreshFlags();
}

void StringGrid::SetRowCount(int n) {
    setRowCount(std::max(0, n));
    refreshFlags();
}

void StringGrid::SetFixedCols(int n) {
    // There is no upper limit: the fixed area may cover the whole grid, and refreshFlags then
    // leaves the current cell alone.
    fixedCols_ = std::max(0, n);
    refreshFlags();
}

void StringGrid::SetFixedRows(int n) {
    fixedRows_ = std::max(0, n);
    refreshFlags();
}

// Keeps the current cell out of the fixed area, as the old grid did.
void StringGrid::refreshFlags() {
    // Moving the cell needs at least one free cell. With one fixed row and column, a current cell
    // in row 0 or column 0 goes to column 1, row 1; a grid holding only its title row is left as
    // it is.
    if (rowCount() > fixedRows_ && columnCount() > fixedCols_) {
        const QModelIndex cur = currentIndex();
        if (!cur.isValid() || IsFixed(cur.column(), cur.row()))
            setCurrentCell(fixedRows_, fixedCols_);
    }
    // The view knows nothing of the fixed counts, so it would not repaint by itself when they
    // change.
    viewport()->update();
}

// Creates the item on first use; the table owns it once setItem has placed it. The caller must
// have checked the range, as SetCell does. Qt's item calls take the row first, the reverse of this
// class.
QTableWidgetItem* StringGrid::itemFor(int col, int row) {
    QTableWidgetItem* it = item(row, col);
    if (!it) {
        it = new QTableWidgetItem;
        setItem(row, col, it);
    }
    return it;
}

QString StringGrid::Cell(int col, int row) const {
    const QTableWidgetItem* it = item(row, col);
    // A cell that was not written has no item and reads as an empty string; reading does not
    // create one.
    return it ? it->text() : QString();
}

void StringGrid::SetCell(int col, int row, const QString& text) {
    if (col < 0 || row < 0 || col >= columnCount() || row >= rowCount()) return;
    itemFor(col, row)->setText(text);
}

std::string StringGrid::CellText(int col, int row) const { return U8(Cell(col, row)); }

void StringGrid::SetCellText(int col, int row, const std::string& text) { SetCell(col, row, Q(text)); }

std::vector<std::string> StringGrid::ColTexts(int col) const {
    std::vector<std::string> out;
    // The result has rowCount() entries, so an index in it is the grid row; unwritten cells give
    // empty strings.
    out.reserve(size_t(rowCount()));
    for (int r = 0; r < rowCount(); ++r) out.push_back(CellText(col, r));
    return out;
}

void StringGrid::ClearRow(int row) {
    // Only existing items are emptied, so they keep their other properties and no new ones are
    // created.
    for (int c = 0; c < columnCount(); ++c)
        if (QTableWidgetItem* it = item(row, c)) it->setText(QString());
}

void StringGrid::DeleteRow(int row) {
    if (row < 0 || row >= rowCount()) return;
    removeRow(row);
    // Needed when a fixed row goes: with one fixed row and column, deleting row 0 while the
    // current cell is in row 1 lifts that cell into the title row, and refreshFlags puts the
    // current cell back into row 1 if one is left.
    refreshFlags();
}

// A hidden column gives 0, the value with which SetColWidth hides it, so a width read here can be
// written back.
int StringGrid::ColWidth(int col) const { return isColumnHidden(col) ? 0 : columnWidth(col); }

void StringGrid::SetColWidth(int col, int width) {
    if (width <= 0) {
        setColumnHidden(col, true);
    } else {
        setColumnHidden(col, false);
        setColumnWidth(col, width);
    }
}

namespace {

// Room a painted cell takes besides its text: the delegate's inset and the grid line.
constexpr int kCellTextMargin = 2 + 2 + 4;

// The width a cell's text needs as the delegate paints it (one line), at most maxWidth.
int CellTextWidth(const QFontMetrics& fm, QString text, int maxWidth) {
    // No margin is added for an empty cell, so it does not widen its column.
    if (text.isEmpty()) return 0;
    // no character is narrower than a pixel: a longer text is wider than the cap anyway
    if (text.size() > maxWidth) text.truncate(maxWidth);
    // The same replacement as in GridDelegate::paint, so that the measured text is the one drawn.
    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).remove(QLatin1Char('\r'));
    // With a cap of 480, a text 100 pixels wide needs 108, while one of 475 would need 483 and is
    // held at 480.
    return std::min(maxWidth, fm.horizontalAdvance(text) + kCellTextMargin);
}

}  // namespace

void StringGrid::FitColumnsToText(int maxWidth) {
    // A font that the prepare-canvas hook puts into the canvas is not taken into account.
    const QFontMetrics fm(font());
    for (int c = 0; c < columnCount(); ++c) {
        if (isColumnHidden(c)) continue;
        // Starting from the present width lets a column only grow. Texts needing 90 and 120 take a
        // 64 pixel column to 120; once need reaches maxWidth the remaining rows are not measured.
        int need = columnWidth(c);
        for (int r = 0; r < rowCount() && need < maxWidth; ++r)
            if (const QTableWidgetItem* it = item(r, c)) need = std::max(need, CellTextWidth(fm, it->text(), maxWidth));
        if (need > columnWidth(c)) setColumnWidth(c, need);
    }
}

void StringGrid::SetDefaultRowHeight(int height) {
    // The default serves rows added later; the loop also resets existing rows that were given a
    // height of their own.
    verticalHeader()->setDefaultSectionSize(height);
    for (int r = 0; r < rowCount(); ++r) setRowHeight(r, height);
}

void StringGrid::SetCurrent(int col, int row) {
    if (col < 0 || row < 0 || col >= columnCount() || row >= rowCount()) return;
    setCurrentCell(row, col);
}

GridRect StringGrid::Selection() const {
    // Several ranges are merged into their bounding rectangle: rows 3 and 5 selected over columns
    // 1 to 2 give left 1, top 3, right 2, bottom 5, although row 4 is not selected.
    const auto ranges = selectedRanges();
    if (!ranges.isEmpty()) {
        GridRect r{ranges[0].leftColumn(), ranges[0].topRow(), ranges[0].rightColumn(), ranges[0].bottomRow()};
        for (const auto& s : ranges) {
            r.left = std::min(r.left, s.leftColumn());
            r.top = std::min(r.top, s.topRow());
            r.right = std::max(r.right, s.rightColumn());
            r.bottom = std::max(r.bottom, s.bottomRow());
        }
        return r;
    }
    // Without a current cell either, all four values are -1.
    return GridRect{Col(), Row(), Col(), Row()};
}

void StringGrid::SetSelection(const GridRect& r) {
    // Expects left <= right and top <= bottom, since only the upper left corner is tested against
    // zero and only the lower right one against the counts.
    if (r.left < 0 || r.top < 0 || r.right >= columnCount() || r.bottom >= rowCount()) return;
    // NoUpdate moves the current cell without touching the selection; the next call then replaces
    // the selection with the block. The selection model is used directly because SingleSelection
    // limits only what the user can select.
    setCurrentCell(r.top, r.left, QItemSelectionModel::NoUpdate);
    selectionModel()->select(QItemSelection(model()->index(r.top, r.left), model()->index(r.bottom, r.right)),
                             QItemSelectionModel::ClearAndSelect);
}

void StringGrid::SetRowSelect(bool on) {
    setSelectionBehavior(on ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
}

bool StringGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // Returning false tells the view that no editor was opened.
    if (!editable_ || IsFixed(index.column(), index.row())) return false;
    return QTableWidget::edit(index, trigger, event);
}

QItemSelectionModel::SelectionFlags StringGrid::selectionCommand(const QModelIndex& index,
                                                                 const QEvent* event) const {
    // NoUpdate keeps the present selection when the event concerns a fixed cell. An invalid index,
    // as from the empty area, is left to the base class.
    if (index.isValid() && IsFixed(index.column(), index.row())) return QItemSelectionModel::NoUpdate;
    return QTableWidget::selectionCommand(index, event);
}

namespace {
constexpr int kGrip = 3;   // pixels either side of a border that take a drag
}

int StringGrid::ColumnBorderAt(const QPoint& p) const {
    const int row = rowAt(p.y());
    if (row < 0 || row >= fixedRows_) return -1;
    int c = columnAt(p.x());
    if (c < 0) c = columnCount() - 1;   // right of the last column
    if (c < 0) return -1;
    // With column 0 ending at x = 64, the points 61 to 67 take the drag: up to 63 they lie in
    // column 0 and match here, from 64 on they lie in the next column and match in the loop below.
    if (std::abs(columnViewportPosition(c) + columnWidth(c) - p.x()) <= kGrip) return c;
    for (int left = c - 1; left >= 0; --left) {   // the left border is the right one of the previous column shown
        // With column 1 hidden, a point just inside column 2 must resolve to column 0, or the drag
        // would size a column that is not shown. Only the nearest shown column is tried.
        if (columnWidth(left) == 0) continue;
        if (std::abs(columnViewportPosition(left) + columnWidth(left) - p.x()) <= kGrip) return left;
        break;
    }
    return -1;
}

int StringGrid::RowBorderAt(const QPoint& p) const {
    const int col = columnAt(p.x());
    // Row borders react only inside the fixed columns, so a grid without fixed columns offers no
    // row sizing.
    if (col < 0 || col >= fixedCols_) return -1;
    int r = rowAt(p.y());
    // Below the last row, its lower border can still be caught from outside.
    if (r < 0) r = rowCount() - 1;
    if (r < 0) return -1;
    if (std::abs(rowViewportPosition(r) + rowHeight(r) - p.y()) <= kGrip) return r;
    if (r > 0 && std::abs(rowViewportPosition(r - 1) + rowHeight(r - 1) - p.y()) <= kGrip) return r - 1;
    return -1;
}

void StringGrid::mousePressEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    if (e->button() == Qt::LeftButton) {
        // Borders are tested before the fixed-cell check further down, which would otherwise
        // swallow the press. Where both kinds of border meet, the column wins.
        if (const int c = ColumnBorderAt(p); c >= 0) {
            // Keeps the position and size at the press, from which mouseMoveEvent computes the new
            // size.
            sizing_ = {true, c, p.x(), columnWidth(c)};
            e->accept();
            return;
        }
        if (const int r = RowBorderAt(p); r >= 0) {
            sizing_ = {false, r, p.y(), rowHeight(r)};
            e->accept();
            return;
        }
    }
    const QModelIndex idx = indexAt(p);
    // The base class does not see the press, so neither the current cell nor the selection
    // changes.
    if (idx.isValid() && IsFixed(idx.column(), idx.row())) {
        e->accept();
        return;
    }
    QTableWidget::mousePressEvent(e);
}

void StringGrid::mouseMoveEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    if (sizing_.index >= 0) {
        // The size follows the whole distance from the press, so no rounding adds up. A 64 pixel
        // column pressed at x = 100 is 94 wide at x = 130; at x = 20 the sum is -16 and the floor
        // of 6 applies, so a drag cannot hide a column.
        if (sizing_.column) setColumnWidth(sizing_.index, std::max(kGrip * 2, sizing_.startSize + p.x() - sizing_.startPos));
        else setRowHeight(sizing_.index, std::max(kGrip * 2, sizing_.startSize + p.y() - sizing_.startPos));
        e->accept();
        return;
    }
    // The same order of tests as in mousePressEvent, so the cursor announces the drag that a press
    // would start.
    if (ColumnBorderAt(p) >= 0) viewport()->setCursor(Qt::SplitHCursor);
    else if (RowBorderAt(p) >= 0) viewport()->setCursor(Qt::SplitVCursor);
    else viewport()->unsetCursor();
    QTableWidget::mouseMoveEvent(e);
}

void StringGrid::mouseReleaseEvent(QMouseEvent* e) {
    // The press that began the sizing did not reach the base class, so its release is kept back
    // too.
    if (sizing_.index >= 0) {
        sizing_.index = -1;
        e->accept();
        return;
    }
    QTableWidget::mouseReleaseEvent(e);
}

void StringGrid::mouseDoubleClickEvent(QMouseEvent* e) {
    const QModelIndex idx = indexAt(e->position().toPoint());
    if (idx.isValid() && !IsFixed(idx.column(), idx.row())) {
        // Set by hand because the base handler, which may open an editor, runs only in an editable
        // grid.
        setCurrentCell(idx.row(), idx.column());
        if (editable_) QTableWidget::mouseDoubleClickEvent(e);
    }
    e->accept();
    emit DblClick();
}

QModelIndex StringGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    QModelIndex idx = QTableWidget::moveCursor(action, modifiers);
    // A target in the fixed area is pushed to the nearest free cell: with one fixed column, Home
    // in row 3 asks for column 0 and gets column 1. Other targets pass unchanged.
    if (!idx.isValid() || !IsFixed(idx.column(), idx.row())) return idx;
    const int row = std::max(idx.row(), fixedRows_), col = std::max(idx.column(), fixedCols_);
    // The fixed area leaves no free cell in that direction, so the cursor stays where it is.
    if (row >= rowCount() || col >= columnCount()) return currentIndex();
    return model()->index(row, col);
}

// --- ModelGrid ---

class ModelGrid::Model : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    // A flat table: Qt asks for the children of a cell through a valid parent, and there are none.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : rows; }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : cols; }
    QVariant data(const QModelIndex& idx, int role) const override {
        // Texts are fetched from the owner on each request and not stored; other roles get an
        // invalid value, so the view uses its defaults.
        if (role != Qt::DisplayRole || !source || !idx.isValid()) return {};
        return source(idx.column(), idx.row());
    }
    void reshape(int c, int r) {
        // The counts may change only between these two calls, which make attached views drop their
        // current index and selection.
        beginResetModel();
        cols = std::max(0, c);
        rows = std::max(0, r);
        endResetModel();
    }
    void changed(int row) {
        if (row >= 0 && row < rows) emit dataChanged(index(row, 0), index(row, std::max(cols - 1, 0)));
    }
    void all() {
        // An empty table has no corner cells to name in the signal.
        if (rows > 0 && cols > 0) emit dataChanged(index(0, 0), index(rows - 1, cols - 1));
    }
    int cols = 0, rows = 0;
    ModelGrid::CellSource source;
};

ModelGrid::ModelGrid(QWidget* parent) : QTableView(parent), fixedColor_(PanelColour()) {
    // The grid is the parent and deletes the model; setModel does not take ownership.
    model_ = new Model(this);
    setModel(model_);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setDefaultSectionSize(64);
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);   // uniform rows: no per-row measuring
    verticalHeader()->setDefaultSectionSize(24);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new GridDelegate<ModelGrid>(this));
    setWordWrap(false);
}

ModelGrid::~ModelGrid() = default;

void ModelGrid::SetSource(CellSource source) {
    // The function is kept until it is replaced, so whatever it refers to must live as long. It
    // has to cope with the shape already set, because Refresh leads to cells being read.
    model_->source = std::move(source);
    Refresh();
}

void ModelGrid::SetShape(int cols, int rows) {
    // column widths survive a reset of the model
    std::vector<int> widths;
    // A hidden column is noted as 0, so SetColWidth hides it again. Widths 80, 0, 120 going to
    // four columns are all restored, and the fourth is left as the header made it; going to two
    // drops the 120.
    for (int c = 0; c < model_->cols; ++c) widths.push_back(isColumnHidden(c) ? 0 : columnWidth(c));
    model_->reshape(cols, rows);
    for (int c = 0; c < cols && c < int(widths.size()); ++c) SetColWidth(c, widths[size_t(c)]);
}

void ModelGrid::Refresh() {
    model_->all();
    // With an empty shape all() emits nothing, so the repaint is requested separately.
    viewport()->update();
}

void ModelGrid::RefreshRow(int row) { model_->changed(row); }

int ModelGrid::ColCount() const { return model_->cols; }
int ModelGrid::RowCount() const { return model_->rows; }

QString ModelGrid::Cell(int col, int row) const {
    // The owner's function is not called with coordinates outside the shape.
    if (!model_->source || col < 0 || row < 0 || col >= model_->cols || row >= model_->rows) return {};
    return model_->source(col, row);
}

std::string ModelGrid::CellText(int col, int row) const { return U8(Cell(col, row)); }

void ModelGrid::SetColWidth(int col, int width) {
    if (width <= 0) {
        setColumnHidden(col, true);
    } else {
        setColumnHidden(col, false);
        setColumnWidth(col, width);
    }
}

void ModelGrid::SetDefaultRowHeight(int height) { verticalHeader()->setDefaultSectionSize(height); }

int ModelGrid::Row() const {
    // Taken from the current index, not from the selection; SelectRow sets both together.
    const QModelIndex cur = currentIndex();
    return cur.isValid() ? cur.row() : -1;
}

void ModelGrid::SelectRow(int row) {
    if (row < fixedRows_ || row >= model_->rows) return;
    // The first free column, or the last one when all are fixed: two fixed columns give column 2
    // out of five, but column 1 out of two.
    const QModelIndex idx = model_->index(row, std::min(fixedCols_, std::max(model_->cols - 1, 0)));
    selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(idx);
}

void ModelGrid::mousePressEvent(QMouseEvent* e) {
    const QModelIndex idx = indexAt(e->position().toPoint());
    // Only fixed rows refuse the click; one in a fixed column still selects its row.
    if (idx.isValid() && idx.row() < fixedRows_) {
        e->accept();
        return;
    }
    QTableView::mousePressEvent(e);
}

void ModelGrid::mouseDoubleClickEvent(QMouseEvent* e) {
    const QModelIndex idx = indexAt(e->position().toPoint());
    e->accept();
    if (!idx.isValid() || idx.row() < fixedRows_) return;
    // The row is made current before the signal, so a receiver can read it through Row().
    SelectRow(idx.row());
    emit DblClick();
}

QModelIndex ModelGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    QModelIndex idx = QTableView::moveCursor(action, modifiers);
    // Only the row matters, as whole rows are selected: Up from row 1 under one title row asks for
    // row 0 and is sent back to row 1.
    if (!idx.isValid() || idx.row() >= fixedRows_) return idx;
    if (fixedRows_ >= model_->rows) return currentIndex();
    return model_->index(fixedRows_, idx.column());
}

}  // namespace lq
