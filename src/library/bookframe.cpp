/*
 * Builds the article screen and turns its button clicks into calls on library_, which holds the
 * entries and knows which article is open. The constructor creates the controls but reads nothing
 * from the store, so Load has to follow it. Grid row r shows entry r - 1, so a handler that
 * changes the entries must bring the grid into line before it returns. Opening goes from a grid
 * row through the key in column 1 to library_.Open, whose article fills the editor; saving goes
 * from the editor to library_.Save, whose result tells which row to refresh.
 */
#include "library/bookframe.h"

#include "core/utilities.h"
#include "widgets/formkit.h"
#include "widgets/memolines.h"
#include "widgets/qtext.h"
#include "widgets/qtuserport.h"
#include "widgets/screencontext.h"
#include "widgets/stringgrid.h"
#include "widgets/uiservices.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidgetItem>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Load sizes its width and title arrays with this, while the code that writes cells uses the
// literal columns 0 to 4; a further column has to be added in all of these places.
constexpr int kColumns = 5;   // number, key, category, date, title

// The parent owns the button, but the caller still has to put it into a layout and connect it. The
// name and icon go through QLatin1String, so they must be Latin-1 text; mark and hint are QString
// and may be Chinese.
QToolButton* EditorButton(QWidget* parent, const char* name, const char* icon, const QString& mark,
                          const QString& hint) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setIcon(lq::ButtonGlyph(QLatin1String(icon), mark, QColor(0x4A, 0x78, 0xB0)));
    b->setIconSize(QSize(20, 20));
    b->setToolTip(hint);
    b->setAutoRaise(true);
    return b;
}

}  // namespace

// library_ works on the reference from context.Data() and context_ is kept for closing the frame,
// so both must outlive this widget. The controls are freed by their Qt parents, which is why the
// raw pointers in the class need no delete.
TFramebook::TFramebook(lq::ScreenContext& context, QWidget* parent)
    : QWidget(parent), context_(context), library_(context.Data()) {
    setObjectName(QStringLiteral("Framebook"));
    setFont(lq::ProgramFont(QStringLiteral("宋体"), 13));
    resize(653, 422);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    // 1. top bar
    Panel1 = lq::ColouredPanel(this, "Panel1", QColor(0xD6, 0xE0, 0xED));
    {
        auto* h = new QHBoxLayout(Panel1);
        h->setContentsMargins(4, 2, 4, 2);
        Sptnaddbook = lq::ToolButton(Panel1, "Sptnaddbook", QStringLiteral("增加"));
        Sptndelebook = lq::ToolButton(Panel1, "Sptndelebook", QStringLiteral("删除"));
        Sptnsavebook = lq::ToolButton(Panel1, "Sptnsavebook", QStringLiteral("保存"));
        Sptnexitbook = lq::ToolButton(Panel1, "Sptnexitbook", QStringLiteral("退出"));
        for (QToolButton* b : {Sptnaddbook, Sptndelebook, Sptnsavebook, Sptnexitbook}) h->addWidget(b);
        h->addStretch(1);
        connect(Sptnaddbook, &QToolButton::clicked, this, &TFramebook::SptnaddbookClick);
        connect(Sptndelebook, &QToolButton::clicked, this, &TFramebook::SptndelebookClick);
        connect(Sptnsavebook, &QToolButton::clicked, this, &TFramebook::SptnsavebookClick);
        connect(Sptnexitbook, &QToolButton::clicked, this, &TFramebook::SptnexitbookClick);
    }
    lay->addWidget(Panel1);

    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    // Neither side can be dragged down to nothing, so the list and the editor both stay reachable.
    Splitter1->setChildrenCollapsible(false);

    // 2. left column: the list and the sort
    auto* left = new QWidget(Splitter1);
    {
        auto* v = new QVBoxLayout(left);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(2);
        SGrid_book = new lq::StringGrid(left);
        SGrid_book->setObjectName(QStringLiteral("SGrid_book"));
        // The lambda holds a plain this pointer; the grid is a descendant of the frame and is
        // destroyed with it, so the callback does not outlive its target.
        SGrid_book->SetPrepareCanvas([this](int col, int row, const lq::CellState& st, lq::CellCanvas& c) {
            SGrid_bookPrepareCanvas(col, row, st, c);
        });
        connect(SGrid_book, &lq::StringGrid::DblClick, this, &TFramebook::SGrid_bookDblClick);
        v->addWidget(SGrid_book, 1);
        auto* sortRow = new QHBoxLayout;
        sortRow->setContentsMargins(2, 0, 2, 2);
        ComboBox1 = new QComboBox(left);
        ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
        // BookSortFromCaption compares these captions byte for byte. A caption changed here must
        // be changed there too, or BitBtn1Click finds no sort for it and does nothing.
        ComboBox1->addItems({QStringLiteral("按题目排序"), QStringLiteral("按时间排序"), QStringLiteral("按类别排序")});
        // This preselects a caption without sorting: the list stays in the store's order until the
        // sort button is clicked.
        ComboBox1->setCurrentIndex(0);
        BitBtn1 = new QPushButton(QStringLiteral("排序"), left);
        BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
        connect(BitBtn1, &QPushButton::clicked, this, &TFramebook::BitBtn1Click);
        sortRow->addWidget(ComboBox1, 1);
        sortRow->addWidget(BitBtn1);
        v->addLayout(sortRow);
    }

    // 3. right side: editor buttons, the editor, category and title
    auto* right = new QWidget(Splitter1);
    {
        auto* v = new QVBoxLayout(right);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(2);
        auto* strip = new QHBoxLayout;
        strip->setContentsMargins(2, 2, 2, 0);
        SpeedButton1 = EditorButton(right, "SpeedButton1", "preferences-desktop-font", QStringLiteral("字"),
                                    QStringLiteral("字体"));
        SpeedButton2 = EditorButton(right, "SpeedButton2", "edit-cut", QStringLiteral("剪"), QStringLiteral("剪切"));
        SpeedButton3 = EditorButton(right, "SpeedButton3", "edit-copy", QStringLiteral("复"), QStringLiteral("复制"));
        SpeedButton4 = EditorButton(right, "SpeedButton4", "edit-paste", QStringLiteral("粘"), QStringLiteral("粘贴"));
        for (QToolButton* b : {SpeedButton1, SpeedButton2, SpeedButton3, SpeedButton4}) strip->addWidget(b);
        strip->addStretch(1);
        connect(SpeedButton1, &QToolButton::clicked, this, &TFramebook::SpeedButton1Click);
        connect(SpeedButton2, &QToolButton::clicked, this, &TFramebook::SpeedButton2Click);
        connect(SpeedButton3, &QToolButton::clicked, this, &TFramebook::SpeedButton3Click);
        connect(SpeedButton4, &QToolButton::clicked, this, &TFramebook::SpeedButton4Click);
        v->addLayout(strip);
        Memo1 = new QPlainTextEdit(right);
        Memo1->setObjectName(QStringLiteral("Memo1"));
        Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // a hint, not text: saving a new article never stores it as the body
        Memo1->setPlaceholderText(QStringLiteral("请双击左边题目打开文档."));
        v->addWidget(Memo1, 1);
        auto* bottom = new QHBoxLayout;
        bottom->setContentsMargins(4, 2, 4, 4);
        bottom->addWidget(new QLabel(QStringLiteral("类别："), right));
        Cbb_lib = new QComboBox(right);
        Cbb_lib->setObjectName(QStringLiteral("Cbb_lib"));
        Cbb_lib->setEditable(true);
        // Pressing Enter on a typed category adds nothing to the drop-down list. New names get
        // there through AddCategory, after a load or a successful save.
        Cbb_lib->setInsertPolicy(QComboBox::NoInsert);
        Cbb_lib->setMinimumWidth(140);
        bottom->addWidget(Cbb_lib);
        bottom->addWidget(new QLabel(QStringLiteral("题目："), right));
        Edt_title = new QLineEdit(right);
        Edt_title->setObjectName(QStringLiteral("Edt_title"));
        bottom->addWidget(Edt_title, 1);
        v->addLayout(bottom);
    }
    Splitter1->addWidget(left);
    Splitter1->addWidget(right);
    // Index 1 is the right side: it takes the extra width when the window grows, while the list
    // keeps its own.
    Splitter1->setStretchFactor(1, 1);
    // The two widths add up to the 653 pixels given to resize above: 191 for the list and 462 for
    // the editor.
    Splitter1->setSizes({191, 653 - 191});
    lay->addWidget(Splitter1, 1);
}

TFramebook::~TFramebook() = default;

// The colours depend on the cell's state alone; col and row are not used. Text in the frame's
// palette colour is handed over as the default.
void TFramebook::SGrid_bookPrepareCanvas(int col, int row, const lq::CellState& state, lq::CellCanvas& canvas) {
    lq::ListCellColours(state, canvas, palette().color(QPalette::Text));
}

// Sets up the grid before reading the store, because ShowEntries writes into columns that must
// already exist.
void TFramebook::Load() {
    SGrid_book->SetColCount(kColumns);
    // The caption row and one empty row are the smallest grid that is kept; AppendEntryRow and
    // SptndelebookClick both rely on that empty row.
    SGrid_book->SetRowCount(2);
    // Columns 0 to 3 are fixed, which leaves the title in column 4 as the cell to select;
    // SelectOpenRow sets the current cell there.
    SGrid_book->SetFixedCols(4);
    SGrid_book->SetFixedRows(1);
    SGrid_book->SetDefaultRowHeight(21);
    // Key, category and date start with width 0 but still carry their text: OpenRow and
    // SelectOpenRow read the key from column 1.
    const int widths[kColumns] = {40, 0, 0, 0, 140};
    const char* titles[kColumns] = {"序号", "guid", "类别", "日期", "题目"};
    for (int c = 0; c < kColumns; ++c) {
        SGrid_book->SetColWidth(c, widths[c]);
        SGrid_book->SetCellText(c, 0, titles[c]);
    }
    // The result can be ignored here: a failed load leaves no entries, and ShowEntries then shows
    // the single empty row.
    library_.Load();
    ShowEntries();
    for (const std::string& lib : library_.Categories()) AddCategory(lq::Q(lib));
}

// The list rows from the entries: row i + 1 shows entry i with its row number; an empty list
// keeps one empty row.
void TFramebook::ShowEntries() {
    const auto& entries = library_.Entries();
    // One row is added for the captions: three entries give 4 rows, and no entries give max(0, 1)
    // + 1 = 2.
    const int rows = int(std::max<size_t>(entries.size(), 1)) + 1;
    // Painting is off while the cells are filled, so a long list is not redrawn cell by cell. It
    // must be switched on again on the way out.
    SGrid_book->setUpdatesEnabled(false);
    // A list of the same length (a sort) keeps its cells and only gets new texts.
    if (SGrid_book->RowCount() != rows) {
        // Shrinking to the caption row first drops the old cells, so no text of the previous list
        // survives in the resized one.
        SGrid_book->SetRowCount(1);
        SGrid_book->SetRowCount(rows);
    }
    auto set = [this](int row, int col, const QString& text) {
        // item and setItem take the row first, unlike SetCellText and CellText, which take the
        // column first. A new item passes into the table's ownership.
        if (QTableWidgetItem* it = SGrid_book->item(row, col)) it->setText(text);
        else SGrid_book->setItem(row, col, new QTableWidgetItem(text));
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        const lq::BookEntry& e = entries[i];
        const int row = int(i) + 1;
        set(row, 0, QString::number(row));
        set(row, 1, lq::Q(e.key));
        set(row, 2, lq::Q(e.lib));
        set(row, 3, lq::Q(e.date));
        set(row, 4, lq::Q(e.title));
    }
    SGrid_book->FitColumnsToText();
    SGrid_book->setUpdatesEnabled(true);
}

// Rewrites one row from its entry. Nothing is checked here: index must be a valid entry and grid
// row index + 1 must already exist.
void TFramebook::ShowEntry(int index) {
    const lq::BookEntry& e = library_.Entries()[size_t(index)];
    const int row = index + 1;
    SGrid_book->SetCell(0, row, QString::number(row));
    SGrid_book->SetCellText(1, row, e.key);
    SGrid_book->SetCellText(2, row, e.lib);
    SGrid_book->SetCellText(3, row, e.date);
    SGrid_book->SetCellText(4, row, e.title);
}

// The new entry goes into the empty row of an empty list, otherwise into a new last row.
void TFramebook::AppendEntryRow(int index) {
    // An empty number cell marks the placeholder row. With three entries there are 4 rows, last is
    // 3 and its cell holds "3", so the count becomes 5 and entry 3 lands in row 4. With none, last
    // is 1 and entry 0 reuses that row.
    const int last = SGrid_book->RowCount() - 1;
    if (!lq::Trim(SGrid_book->CellText(0, last)).empty()) SGrid_book->SetRowCount(last + 2);
    ShowEntry(index);
}

// Called for each category loaded and after each successful save, so a name already in the box
// must be skipped to keep it there once.
void TFramebook::AddCategory(const QString& lib) {
    if (Cbb_lib->findText(lib, Qt::MatchExactly) < 0) Cbb_lib->addItem(lib);
}

void TFramebook::SGrid_bookDblClick() { OpenRow(SGrid_book->Row()); }

// The list's current row is the open article's, so that the highlighted title is the one shown.
void TFramebook::SelectOpenRow() {
    const std::string& key = library_.OpenKey();
    // With no article open there is nothing to match; without this check the empty key would match
    // the blank placeholder row.
    if (key.empty()) return;
    for (int r = 1; r < SGrid_book->RowCount(); ++r)
        if (lq::Trim(SGrid_book->CellText(1, r)) == key) {
            SGrid_book->SetCurrent(4, r);
            return;
        }
}

// Takes the key from the grid and lets the library look up the entry, so the caption row, a row
// out of range and the placeholder row all end without a message. The editor is filled after the
// fetch has succeeded; a failed one leaves its content alone.
void TFramebook::OpenRow(int row) {
    if (row < 1 || row >= SGrid_book->RowCount()) return;
    // The entries and the rows below the title row correspond one to one.
    const int index = library_.IndexOf(lq::Trim(SGrid_book->CellText(1, row)));
    if (index < 0) return;
    lq::QtUserPort<> port;
    const auto article = library_.Open(index, port);
    if (!article) return;
    const int item = Cbb_lib->findText(lq::Q(article->lib), Qt::MatchExactly);
    if (item >= 0) Cbb_lib->setCurrentIndex(item);
    Edt_title->setText(lq::Q(article->title));
    lq::SetMemoText(Memo1, lq::Q(article->text));
    SelectOpenRow();
}

// Prepares an empty editor without touching the store. The library stays in new mode until a save
// inserts the article or another one is opened, and Delete does nothing in the meantime.
void TFramebook::SptnaddbookClick() {
    library_.New();
    Memo1->clear();
    Edt_title->clear();
    Cbb_lib->setCurrentIndex(-1);
    // Needed besides the index change: a typed category that is not in the list already has index
    // -1, so setting -1 again would leave its text standing.
    Cbb_lib->setEditText(QString());
}

// The library checks the input and reports problems through the port, so a refused or failed save
// falls to the default branch and changes no row.
void TFramebook::SptnsavebookClick() {
    lq::QtUserPort<> port;
    const QString lib = Cbb_lib->currentText();
    const auto result = library_.Save(lq::U8(lib), lq::U8(Edt_title->text()), lq::U8(lq::MemoTextCRLF(Memo1)), port);
    switch (result.what) {
    case lq::BookLibrary::Saved::Inserted:
        AppendEntryRow(result.index);
        AddCategory(lib);
        // An insert makes the new article the open one, so the highlight has to move to its row.
        // An update needs no such step because its row stays where it is.
        SelectOpenRow();
        break;
    case lq::BookLibrary::Saved::Updated:
        // The index is -1 when the saved article is not in the list; there is no row to refresh
        // then.
        if (result.index >= 0) ShowEntry(result.index);
        AddCategory(lib);
        break;
    default:
        break;
    }
}

// The library deletes first, and the grid follows once the entry is gone. Deleting entry 2 of five
// removes grid row 3, renumbers rows 3 and 4 and opens row 2. Deleting the first entry opens
// nothing, as no article stands above it.
void TFramebook::SptndelebookClick() {
    lq::QtUserPort<> port;
    const auto result = library_.Delete(port);
    if (!result.deleted || result.removed < 0) return;
    const int row = result.removed + 1;
    // Two rows mean this was the last article: its row is cleared instead of removed, to keep the
    // empty row that AppendEntryRow fills.
    if (SGrid_book->RowCount() == 2) {
        SGrid_book->ClearRow(1);
    } else {
        SGrid_book->DeleteRow(row);
        // Rows below the deleted one moved up with their old numbers, so the numbering is redone
        // from that row on.
        for (int r = row; r < SGrid_book->RowCount(); ++r) SGrid_book->SetCell(0, r, QString::number(r));
    }
    if (row - 1 >= 1) OpenRow(row - 1);
}

void TFramebook::SptnexitbookClick() { context_.CloseFrame(this); }

// Sorting reorders the entries but leaves the open article open, so the rows are rewritten and the
// highlight is then moved to wherever its key ended up.
void TFramebook::BitBtn1Click() {
    const auto by = lq::BookSortFromCaption(lq::U8(ComboBox1->currentText()));
    if (!by) return;
    library_.Sort(*by);
    ShowEntries();
    SelectOpenRow();
}

// The dialog starts from the editor's current font. The choice applies to the whole editor and is
// not part of what Save receives.
void TFramebook::SpeedButton1Click() {
    QFont font = Memo1->font();
    if (lq::Ui().ChooseFont(this, font)) Memo1->setFont(font);
}

void TFramebook::SpeedButton2Click() { lq::CutText(Memo1); }
void TFramebook::SpeedButton3Click() { lq::CopyText(Memo1); }
void TFramebook::SpeedButton4Click() { lq::PasteText(Memo1); }

namespace lq {

// Registers a factory instead of a frame, so the store is read when the screen is created. The
// panel becomes the Qt parent and owns the frame, which is returned already loaded.
void InstallLibraryScreens(Screens& screens) {
    screens.createBookFrame = [](ScreenContext& context, QWidget* panel) -> QWidget* {
        auto* frame = new TFramebook(context, panel);
        frame->Load();
        return frame;
    };
}

}  // namespace lq
