/*
 * Builds the batch-import screen and routes its menus and buttons to the text, grid and bank
 * commands. A tagged menu item goes through MenucommonclickClick to RunCommand, which admits one
 * command at a time, and on to RunTag, which picks the command by number. Commands work on the
 * string grid through the GridCells adapter, on a copy of the memo's lines through WithMemo, and
 * report progress and cancellation through FrameUi. Because long commands let the window process
 * events, busy_ guards the shared grid, memo and command buffer, and an exit requested meanwhile
 * is held in exitPending_. InitImport must follow construction, since it sets the specialty code
 * and loads the lists that the commands depend on.
 */
#include "bank/pladdframe.h"

#include "core/utilities.h"
#include "bank/importgrid.h"
#include "bank/questiontext.h"
#include "bank/spreadsheet.h"
#include "bank/untfind.h"
#include "bank/untlist.h"
#include "widgets/formkit.h"
#include "widgets/memolines.h"
#include "widgets/offthread.h"
#include "widgets/qtuserport.h"
#include "widgets/screencontext.h"
#include "widgets/qtext.h"
#include "widgets/stringgrid.h"
#include "widgets/uiservices.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidgetItem>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The import grid as the commands see it, on the frame's string grid.
class GridCells : public lq::ImportGrid {
public:
    explicit GridCells(lq::StringGrid& g) : g_(g) {}
    int rowCount() const override { return g_.RowCount(); }
    // The count never drops below 1, so the title row in row 0 survives a request for 0 rows.
    void setRowCount(int rows) override { g_.SetRowCount(std::max(rows, 1)); }
    std::string cell(int col, int row) const override { return g_.CellText(col, row); }
    void setCell(int col, int row, const std::string& text) override { g_.SetCellText(col, row, text); }
    void deleteRow(int row) override {
        // Row 0 holds the column titles, so a request to delete it is ignored.
        if (row > 0) g_.DeleteRow(row);
    }
    // Bulk forms: fresh items instead of one lookup per cell, with painting held back.
    void setDataRows(const std::vector<std::array<std::string, 3>>& rows) override {
        Batch batch(g_);
        // Shrinking to the title row first drops the old data rows, so a cell that is skipped
        // below for empty text cannot keep its former content. With 3 new rows the grid then grows
        // to 4, and rows[0] lands in grid row 1.
        g_.SetRowCount(1);
        g_.SetRowCount(int(rows.size()) + 1);
        for (size_t r = 0; r < rows.size(); ++r)
            for (int c = 0; c < kColumns; ++c)
                if (!rows[r][size_t(c)].empty())
                    g_.setItem(int(r) + 1, c, new QTableWidgetItem(lq::Q(rows[r][size_t(c)])));
    }
    void fillColumn(int col, const std::vector<std::string>& texts) override {
        Batch batch(g_);
        // The qualified call runs the base class's loop instead of calling this override again;
        // the override only adds the painting pause.
        ImportGrid::fillColumn(col, texts);
    }

private:
    // Holds painting back for one scope and turns it on again even when an exception leaves that
    // scope. The destructor switches painting on unconditionally, so an inner Batch would end the
    // pause of an outer one.
    struct Batch {
        explicit Batch(lq::StringGrid& g) : g(g) { g.setUpdatesEnabled(false); }
        ~Batch() { g.setUpdatesEnabled(true); }
        lq::StringGrid& g;
    };
    lq::StringGrid& g_;
};

}  // namespace

// The frame's messages, questions, progress bar and memo for the plain commands.
// A command over more rows than one batch shows 取消: pressed, the command stops after the batch
// it is writing.
class TFramepladd::FrameUi : public lq::QtUserPort<lq::ImportUi> {
public:
    // Only the reference is stored: the frame creates this port in its initializer list, before
    // the memo, bar and button exist.
    explicit FrameUi(TFramepladd& f) : f_(f) {}
    void memoShown(const std::vector<std::string>& memo) override {
        lq::SetMemoLinesU8(f_.Memo_pladd, memo);
        // Pumping events makes the new text visible and lets a press of the cancel button arrive
        // while the command is still in its loop.
        lq::Ui().ProcessEvents();
    }
    void start(int max) override {
        lq::QtUserPort<lq::ImportUi>::start(max);
        // A press during an earlier command must not stop this one, so the flag is cleared at each
        // start, and the button that press() disabled is enabled again.
        cancel_ = false;
        if (f_.BtnCancel) {
            f_.BtnCancel->setEnabled(true);
            f_.BtnCancel->setVisible(max > lq::kRowsPerBatch);
        }
    }
    bool cancelled() const override { return cancel_; }
    // The window keeps painting and its timers run meanwhile; a press of 取消 waits for the next pump.
    void runLong(const std::function<void()>& work) override { lq::RunOffThread(work); }
    // Only raises a flag that the running command reads through cancelled(); nothing is
    // interrupted here. Disabling the button shows that the press was taken.
    void press() {
        cancel_ = true;
        if (f_.BtnCancel) f_.BtnCancel->setEnabled(false);
    }
    // RunCommand calls this after each command, failed ones included, so the button cannot stay
    // visible. cancel_ is left as it is, because start() resets it.
    void done() {
        if (f_.BtnCancel) f_.BtnCancel->hide();
    }

private:
    TFramepladd& f_;
    bool cancel_ = false;
};

TFramepladd::TFramepladd(lq::ScreenContext& context, QWidget* parent)
    : QWidget(parent), context_(context), ui_(std::make_unique<FrameUi>(*this)) {
    setObjectName(QStringLiteral("Framepladd"));
    setFont(lq::ProgramFont(QStringLiteral("宋体"), 13));

    // The menus are created before the toolbars because each DropDownButton call below is handed
    // its menu. They stay empty until BuildMenus runs at the end of the constructor.
    PopupGrid = new QMenu(this);
    PopupBank = new QMenu(this);
    PopupNorm = new QMenu(this);
    PopupText = new QMenu(this);
    PopupAppend = new QMenu(this);
    PopupSGrid = new QMenu(this);

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    // 1. toolbar row
    Panel1 = lq::ColouredPanel(this, "Panel1", lq::PanelColour());
    {
        auto* h = new QHBoxLayout(Panel1);
        h->setContentsMargins(4, 2, 4, 2);
        ToolButtonGrid = lq::DropDownButton(Panel1, "ToolButtonGrid", QStringLiteral("表格内容操作"), PopupGrid);
        ToolButtonBank = lq::DropDownButton(Panel1, "ToolButtonBank", QStringLiteral("追加浏览题库"), PopupBank);
        ToolButtonNorm = lq::DropDownButton(Panel1, "ToolButtonNorm", QStringLiteral("题库内规范化"), PopupNorm);
        SpeedButton6 = lq::ToolButton(Panel1, "SpeedButton6", QStringLiteral("退出"));
        connect(SpeedButton6, &QToolButton::clicked, this, &TFramepladd::SpeedButton6Click);
        h->addWidget(ToolButtonGrid);
        h->addWidget(ToolButtonBank);
        h->addWidget(ToolButtonNorm);
        h->addStretch(1);
        h->addWidget(SpeedButton6);
    }
    lay->addWidget(Panel1);

    // 2. information bar
    Panel2 = lq::ColouredPanel(this, "Panel2", lq::InfoColour());
    {
        auto* h = new QHBoxLayout(Panel2);
        h->setContentsMargins(6, 3, 6, 3);
        Lblzy = new QLabel(QStringLiteral("专业:"), Panel2);
        Lblzy->setObjectName(QStringLiteral("Lblzy"));
        h->addWidget(Lblzy);
        h->addStretch(1);
    }
    lay->addWidget(Panel2);

    // 3.-6. grid, splitter, chapter/type bar, memo
    Splitter1 = new QSplitter(Qt::Vertical, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setChildrenCollapsible(false);
    SGrid1 = new lq::StringGrid(Splitter1);
    SGrid1->setObjectName(QStringLiteral("SGrid1"));
    SGrid1->SetColCount(3);
    // One title row and one data row; InitImport restores the same shape and writes the titles.
    SGrid1->SetRowCount(2);
    SGrid1->SetFixedCols(1);
    SGrid1->SetFixedRows(1);
    SGrid1->SetEditable(true);
    SGrid1->setSelectionMode(QAbstractItemView::ContiguousSelection);
    // The grid calls back for each cell it paints. Capturing this is sound because the grid is a
    // descendant widget of the frame and is destroyed with it.
    SGrid1->SetPrepareCanvas([this](int col, int row, const lq::CellState& st, lq::CellCanvas& c) {
        SGrid1PrepareCanvas(col, row, st, c);
    });
    SGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(SGrid1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { PopupSGrid->popup(SGrid1->viewport()->mapToGlobal(p)); });

    auto* lower = new QWidget(Splitter1);
    {
        auto* v = new QVBoxLayout(lower);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        Panel3 = lq::ColouredPanel(lower, "Panel3", lq::PanelColour());
        auto* h = new QHBoxLayout(Panel3);
        h->setContentsMargins(4, 2, 4, 2);
        h->addWidget(new QLabel(QStringLiteral("章节："), Panel3));
        CbbKM = new QComboBox(Panel3);
        CbbKM->setObjectName(QStringLiteral("CbbKM"));
        CbbKM->setMinimumWidth(160);
        h->addWidget(CbbKM);
        h->addWidget(new QLabel(QStringLiteral("题型："), Panel3));
        CbbTX = new QComboBox(Panel3);
        CbbTX->setObjectName(QStringLiteral("CbbTX"));
        CbbTX->setMinimumWidth(120);
        h->addWidget(CbbTX);
        SpeedButton9 = new QToolButton(Panel3);
        SpeedButton9->setObjectName(QStringLiteral("SpeedButton9"));
        SpeedButton9->setText(QStringLiteral("set"));
        connect(SpeedButton9, &QToolButton::clicked, this, &TFramepladd::SpeedButton9Click);
        h->addWidget(SpeedButton9);
        ToolButtonText = lq::DropDownButton(Panel3, "ToolButtonText", QStringLiteral("文本文字处理"), PopupText);
        ToolButtonAppend = lq::DropDownButton(Panel3, "ToolButtonAppend", QStringLiteral("表格追加模式"), PopupAppend);
        h->addWidget(ToolButtonText);
        h->addWidget(ToolButtonAppend);
        h->addStretch(1);
        v->addWidget(Panel3);
        auto* memo = new lq::Memo(lower);   // unwrapped while its lines are short
        // The memo reports lines it had to cut, and the user is told how many, since the text then
        // has more lines than were pasted and line-by-line appending would count them separately.
        connect(memo, &lq::Memo::longLinesCut, this, [](int count) {
            lq::ShowInfo(QStringLiteral("粘贴的文本中有%1行超过%2个字,已分成多行。").arg(count).arg(lq::kLongestMemoLine));
        });
        Memo_pladd = memo;
        Memo_pladd->setObjectName(QStringLiteral("Memo_pladd"));
        Memo_pladd->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        Memo_pladd->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        v->addWidget(Memo_pladd, 1);
    }
    Splitter1->addWidget(SGrid1);
    Splitter1->addWidget(lower);
    // The heights are 267 for the grid and 247 for the lower part. QSplitter scales them to the
    // space it really has, so they act as a ratio of about 52 to 48.
    Splitter1->setSizes({267, 514 - 267});
    lay->addWidget(Splitter1, 1);

    // 7. status bar
    Panel4 = lq::ColouredPanel(this, "Panel4", lq::PanelColour());
    {
        auto* h = new QHBoxLayout(Panel4);
        h->setContentsMargins(6, 2, 6, 2);
        Lblmsg = new QLabel(QStringLiteral("追加顺序为:文字题->文件框->表格->题库,文本格式外的题请自行转换\r\n."), Panel4);
        Lblmsg->setObjectName(QStringLiteral("Lblmsg"));
        Pbar1 = new QProgressBar(Panel4);
        Pbar1->setObjectName(QStringLiteral("Pbar1"));
        Pbar1->setRange(0, 100);
        Pbar1->setValue(0);
        Pbar1->setMaximumWidth(240);
        // From here on the commands drive this bar through the port; ImportExcel also moves it
        // directly.
        ui_->setBar(Pbar1);
        BtnCancel = new QPushButton(QStringLiteral("取消"), Panel4);
        BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
        BtnCancel->hide();
        // The wait cursor is for the rest of the window: the button shows that it can be pressed.
        BtnCancel->setCursor(Qt::ArrowCursor);
        // Unlike the handlers that return while busy_ is set, this one goes straight to the port,
        // because it has to work during a running command.
        connect(BtnCancel, &QPushButton::clicked, this, [this] { ui_->press(); });
        h->addWidget(Lblmsg, 1);
        h->addWidget(Pbar1);
        h->addWidget(BtnCancel);
    }
    lay->addWidget(Panel4);

    BuildMenus();
    // SpecCode is still empty here. The object is created anyway so that Commands() and
    // buf_pladd() have something to refer to before InitImport replaces it.
    commands_ = std::make_unique<lq::BankCommands>(context_.Data(), SpecCode, context_.CurrentSpecName());
}

TFramepladd::~TFramepladd() = default;

void TFramepladd::SGrid1PrepareCanvas(int col, int row, const lq::CellState& state, lq::CellCanvas& canvas) {
    lq::ListCellColours(state, canvas, palette().color(QPalette::Text));
}

// Adds an item and, for a tag above 0, ties it to RunTag: the tag is stored in the action, the
// action in TagItems, and a click goes to MenucommonclickClick. Choosing the item with tag 19, for
// example, ends in case 19. With tag 0 nothing is connected and the caller must connect the
// returned action itself. A tag has to stay below the size of TagItems, and a reused one would
// overwrite the earlier entry.
QAction* TFramepladd::AddItem(QMenu* menu, const QString& caption, int tag) {
    QAction* a = menu->addAction(caption);
    if (tag > 0) {
        a->setData(tag);
        TagItems[size_t(tag)] = a;
        connect(a, &QAction::triggered, this, [this, a] { MenucommonclickClick(a); });
    }
    return a;
}

// The numbers given here must agree with the cases in RunTag, where an unknown tag silently does
// nothing. They identify commands and not positions: tag 14 stands between 19 and 20 in the bank
// menu. Items with tag 0 bypass RunCommand, so their handlers test busy_ themselves and show no
// hourglass.
void TFramepladd::BuildMenus() {
    // text menu
    AddItem(PopupText, QStringLiteral("删除空行"), 1);
    AddItem(PopupText, QStringLiteral("删除段首空格"), 2);
    AddItem(PopupText, QStringLiteral("单字母换行"), 3);
    AddItem(PopupText, QStringLiteral("按题号换行"), 4);
    AddItem(PopupText, QStringLiteral("遇空格换行"), 5);
    // append menu
    AddItem(PopupAppend, QStringLiteral("逐行追加到题目列"), 6);
    AddItem(PopupAppend, QStringLiteral("逐行追加到答案列"), 7);
    PopupAppend->addSeparator();
    AddItem(PopupAppend, QStringLiteral("偶数行追加到题目列"), 8);
    AddItem(PopupAppend, QStringLiteral("奇数行追加到答案列"), 9);
    PopupAppend->addSeparator();
    AddItem(PopupAppend, QStringLiteral("按题号追加到题目列"), 10);
    AddItem(PopupAppend, QStringLiteral("按题号追加到答案列"), 11);
    PopupAppend->addSeparator();
    AddItem(PopupAppend, QStringLiteral("混和追加(以答:分隔)"), 12);
    // grid menu
    AddItem(PopupGrid, QStringLiteral("表格内容清空"), 15);
    PopupGrid->addSeparator();
    MenuItem40 = AddItem(PopupGrid, QStringLiteral("清除题目列"), 0);
    connect(MenuItem40, &QAction::triggered, this, &TFramepladd::MenuItem40Click);
    MenuItem2 = AddItem(PopupGrid, QStringLiteral("清除答案列"), 0);
    connect(MenuItem2, &QAction::triggered, this, &TFramepladd::MenuItem2Click);
    PopupGrid->addSeparator();
    AddItem(PopupGrid, QStringLiteral("清除各题题号"), 16);
    AddItem(PopupGrid, QStringLiteral("分离(  )答案"), 17);
    PopupGrid->addSeparator();
    AddItem(PopupGrid, QStringLiteral("导入EXCEL表"), 18);
    // bank menu
    AddItem(PopupBank, QStringLiteral("追加到数据库"), 19);
    PopupBank->addSeparator();
    AddItem(PopupBank, QStringLiteral("查看此类题型题"), 14);
    PopupBank->addSeparator();
    AddItem(PopupBank, QStringLiteral("查看此章题型题"), 20);
    AddItem(PopupBank, QStringLiteral("删除此章题型题"), 21);
    // normalization menu
    AddItem(PopupNorm, QStringLiteral("选择题类型标准化"), 22);
    AddItem(PopupNorm, QStringLiteral("选择题遇A选项换行"), 23);
    AddItem(PopupNorm, QStringLiteral("选择题各选项全换行"), 24);
    PopupNorm->addSeparator();
    AddItem(PopupNorm, QStringLiteral("删除各题题号"), 25);
    AddItem(PopupNorm, QStringLiteral("分离(  )答案"), 26);
    PopupNorm->addSeparator();
    AddItem(PopupNorm, QStringLiteral("指定内容查找"), 27);
    AddItem(PopupNorm, QStringLiteral("批量内容替换"), 28);
    // grid context menu
    MenuItem32 = AddItem(PopupSGrid, QStringLiteral("删除所选行"), 0);
    connect(MenuItem32, &QAction::triggered, this, &TFramepladd::MenuItem32Click);
    MenuItem31 = AddItem(PopupSGrid, QStringLiteral("复制全表格"), 0);
    connect(MenuItem31, &QAction::triggered, this, &TFramepladd::MenuItem31Click);
}

// Puts the frame into its starting state for one specialty. SpecCode is set first because both the
// new command object and LoadLists read it.
void TFramepladd::InitImport(const std::string& code) {
    SpecCode = code;
    // The old command object is destroyed here, so a reference obtained earlier from Commands() or
    // buf_pladd() must not be used after this call.
    commands_ = std::make_unique<lq::BankCommands>(context_.Data(), SpecCode, context_.CurrentSpecName());
    Memo_pladd->clear();
    SGrid1->SetRowCount(2);
    SGrid1->SetColCount(3);
    // Setting the count to 2 keeps an existing row 1 with its text, so that row is emptied
    // separately.
    SGrid1->ClearRow(1);
    SGrid1->SetColWidth(0, 50);
    SGrid1->SetColWidth(1, 300);
    SGrid1->SetColWidth(2, 300);
    const auto& titles = lq::ImportGridTitles();
    for (int c = 0; c < 3; ++c) SGrid1->SetCellText(c, 0, titles[size_t(c)]);
    CbbKM->clear();
    CbbTX->clear();
    CbbTX->addItem(QString());   // the one empty entry of a missing type list
    LoadLists();
}

// Fills both boxes from their list files. A box is cleared only after its file was read, so a
// missing file leaves the content that InitImport gave it: no chapters, or the single empty type.
void TFramepladd::LoadLists() {
    std::vector<std::string> lines;
    if (lq::ReadListFile(lq::ChapterListPath(SpecCode), lines)) {
        CbbKM->clear();
        for (const auto& l : lines) CbbKM->addItem(lq::Q(l));
    }
    if (lq::ReadListFile(lq::KindListPath(), lines)) {
        CbbTX->clear();
        for (const auto& l : lines) CbbTX->addItem(lq::Q(l));
    }
    // QComboBox selects the first item by itself when items are added to an empty box, so the
    // index has to be reset after filling.
    CbbKM->setCurrentIndex(-1);   // nothing chosen until the user chooses
    CbbTX->setCurrentIndex(-1);
}

// Keeps "nothing chosen" apart from "the empty entry chosen": index -1 gives nullopt, while a
// selected blank item gives an empty string.
std::optional<std::string> TFramepladd::Chosen(const QComboBox* box) const {
    if (box->currentIndex() < 0) return std::nullopt;
    return lq::U8(box->currentText());
}

template <class F>
void TFramepladd::WithMemo(F&& f) {
    // The command works on a copy that replaces the whole memo afterwards. Anything typed into the
    // memo while the command runs is therefore overwritten, and if the command throws, the final
    // write-back does not happen.
    std::vector<std::string> memo = lq::MemoLinesU8(Memo_pladd);
    f(memo);
    lq::SetMemoLinesU8(Memo_pladd, memo);
}

void TFramepladd::MenucommonclickClick(QAction* sender) {
    if (!sender) return;
    // The number is copied out of the action, so the command that follows does not depend on the
    // sender.
    const int tag = sender->data().toInt();
    RunCommand([this, tag] { RunTag(tag); });
}

// Wraps a command with the busy count, the wait cursor, error reporting and the clean-up of the
// port. A second call during a running command returns at once and is not queued. The two local
// guards undo the cursor and the count on each way out, including an exception that is not caught
// here.
void TFramepladd::RunCommand(const std::function<void()>& command) {
    if (busy_) return;   // one command at a time: the loops share the grid and buf_pladd
    struct Hourglass {
        Hourglass() { QApplication::setOverrideCursor(Qt::WaitCursor); }
        ~Hourglass() { QApplication::restoreOverrideCursor(); }
    } hourglass;
    struct Running {
        explicit Running(int& n) : n(n) { ++n; }
        ~Running() { --n; }
        int& n;
    } running(busy_);
    // Events are processed during a command, so the frame may be destroyed before it returns; the
    // QPointer then becomes null and the steps after the command are skipped.
    QPointer<TFramepladd> self(this);
    try {
        command();
    } catch (const std::exception& e) {
        lq::Ui().ShowError(QStringLiteral("命令执行出错: ") + QString::fromUtf8(e.what()));
    }
    if (self) ui_->done();
    if (self) SGrid1->FitColumnsToText();   // rows the command added show their text
    // The count is still 1 here because the Running guard is released only on return. The zero
    // timer therefore posts the exit to the event loop, where SpeedButton6Click finds busy_ at 0;
    // a direct call would just set exitPending_ again.
    if (self && exitPending_ && busy_ == 1) QTimer::singleShot(0, this, &TFramepladd::SpeedButton6Click);
}

lq::ImportUi& TFramepladd::CommandUi() { return *ui_; }

// Runs the command for one tag without any guard of its own, so menu clicks reach it through
// RunCommand. Cases that change or fill the memo use WithMemo, while the append cases only read
// the memo and write to the grid.
void TFramepladd::RunTag(int tag) {
    // A thin adapter over SGrid1 and not a copy: changes show in the visible grid at once, even if
    // the command later fails.
    GridCells grid(*SGrid1);
    switch (tag) {
    case 1: WithMemo([](auto& m) { lq::DeleteEmptyLines(m); }); break;
    case 2: WithMemo([](auto& m) { lq::DeleteLeadingSpaces(m); }); break;
    case 3: WithMemo([](auto& m) { lq::SplitLetters(m); }); break;
    case 4: WithMemo([](auto& m) { lq::SplitByNumber(m); }); break;
    case 5: WithMemo([](auto& m) { lq::SplitAtSpaces(m); }); break;
    // In the append pairs the last argument selects the target: true for the question column (6,
    // 8, 10), false for the answer column (7, 9, 11).
    case 6: lq::AppendLines(lq::MemoLinesU8(Memo_pladd), grid, true); break;
    case 7: lq::AppendLines(lq::MemoLinesU8(Memo_pladd), grid, false); break;
    case 8: lq::AppendAlternateLines(lq::MemoLinesU8(Memo_pladd), grid, true); break;
    case 9: lq::AppendAlternateLines(lq::MemoLinesU8(Memo_pladd), grid, false); break;
    case 10: lq::AppendByNumber(lq::MemoLinesU8(Memo_pladd), grid, true); break;
    case 11: lq::AppendByNumber(lq::MemoLinesU8(Memo_pladd), grid, false); break;
    case 12: lq::AppendMixed(lq::MemoLinesU8(Memo_pladd), grid); break;
    case 14: WithMemo([&](auto& m) { commands_->ViewKindQuestions(Chosen(CbbTX), m, *ui_); }); break;
    case 15: lq::ClearGrid(grid); break;
    case 16: lq::RemoveNumbersInGrid(grid, *ui_); break;
    case 17: lq::SeparateAnswersInGrid(grid, *ui_); break;
    case 18: ImportExcel(); break;
    case 19:
        // Chapter and type are passed as optionals, so the command itself can tell a missing
        // choice from an empty name.
        WithMemo([&](auto& m) { commands_->CommitToBank(grid, Chosen(CbbKM), Chosen(CbbTX), m, *ui_); });
        break;
    case 20:
        WithMemo([&](auto& m) { commands_->ViewChapterKindQuestions(Chosen(CbbKM), Chosen(CbbTX), m, *ui_); });
        break;
    case 21:
        WithMemo([&](auto& m) { commands_->DeleteChapterKindQuestions(Chosen(CbbKM), Chosen(CbbTX), m, *ui_); });
        break;
    case 22: WithMemo([&](auto& m) { commands_->NormalizeChoiceKinds(m, *ui_); }); break;
    case 23: WithMemo([&](auto& m) { commands_->SplitOptionAInBank(m, *ui_); }); break;
    case 24: WithMemo([&](auto& m) { commands_->SplitAllOptionsInBank(m, *ui_); }); break;
    case 25: WithMemo([&](auto& m) { commands_->RemoveNumbersInBank(m, *ui_); }); break;
    case 26: WithMemo([&](auto& m) { commands_->SeparateAnswersInBank(m, *ui_); }); break;
    case 27: AskFind(); break;
    case 28: AskReplace(); break;
    default: break;
    }
}

void TFramepladd::MenuItem40Click() {
    if (busy_) return;
    GridCells grid(*SGrid1);
    lq::ClearTextColumns(grid);
}

void TFramepladd::MenuItem2Click() {
    if (busy_) return;
    GridCells grid(*SGrid1);
    lq::ClearAnswerColumn(grid);
}

void TFramepladd::MenuItem32Click() {
    if (busy_) return;
    GridCells grid(*SGrid1);
    // The selection may begin in the title row; GridCells::deleteRow ignores row 0, so the titles
    // stay.
    const lq::GridRect sel = SGrid1->Selection();
    lq::DeleteGridRows(grid, sel.top, sel.bottom);
}

void TFramepladd::MenuItem31Click() {
    if (busy_) return;
    GridCells grid(*SGrid1);
    lq::Ui().SetClipboardText(lq::Q(lq::GridText(grid)));
}

// Leaves the frame, or remembers the wish while a command runs; RunCommand then calls this again
// when the command has ended. The question about uncommitted rows is asked on that later call too.
void TFramepladd::SpeedButton6Click() {
    if (busy_) {   // the running command finishes first
        exitPending_ = true;
        return;
    }
    // Cleared before the question, so answering no drops the pending exit and the next command
    // does not bring it back.
    exitPending_ = false;
    GridCells grid(*SGrid1);
    if (!lq::GridHasNoQuestion(grid) &&
        !lq::AskYesNo(QStringLiteral("表格中还有 %1 行没有追加到数据库,退出后就没有了。确实要退出吗?")
                          .arg(grid.dataRows())))
        return;
    // This stays the last statement: nothing of the frame is used after it has been handed over
    // for closing.
    context_.CloseFrame(this);
}

// Lets the user edit both lists as plain text, one entry per line. Cancelling changes nothing;
// accepting updates the boxes first and then the files, so the new lists are usable in this
// session even when a file cannot be written.
void TFramepladd::SpeedButton9Click() {
    if (busy_) return;
    TFrmlist dlg(window());
    QStringList chapters, kinds;
    for (int i = 0; i < CbbKM->count(); ++i) chapters << CbbKM->itemText(i);
    for (int i = 0; i < CbbTX->count(); ++i) kinds << CbbTX->itemText(i);
    lq::SetMemoLines(dlg.Memo_zj, chapters);
    lq::SetMemoLines(dlg.Memo_tx, kinds);
    if (lq::Ui().RunModal(dlg) != QDialog::Accepted) return;
    const QStringList newChapters = lq::MemoLines(dlg.Memo_zj);
    const QStringList newKinds = lq::MemoLines(dlg.Memo_tx);
    // The lists are replaced; a chapter or type still listed stays chosen.
    auto refill = [](QComboBox* box, const QStringList& items) {
        // The choice must be read before clear(), which resets it. If the chosen chapter was
        // removed from the list, findText returns -1 and the box shows no choice.
        const QString chosen = box->currentIndex() >= 0 ? box->currentText() : QString();
        box->clear();
        box->addItems(items);
        box->setCurrentIndex(chosen.isNull() ? -1 : box->findText(chosen, Qt::MatchExactly));
    };
    refill(CbbKM, newChapters);
    refill(CbbTX, newKinds);
    std::vector<std::string> km, tx;
    for (const QString& s : newChapters) km.push_back(lq::U8(s));
    for (const QString& s : newKinds) tx.push_back(lq::U8(s));
    bool ok = lq::WriteListFile(lq::ChapterListPath(SpecCode), km);
    // The write stands left of && on purpose: with ok first, a failed chapter file would
    // short-circuit and the type list would not be written at all. The type list has one path for
    // all specialties, while the chapter list belongs to SpecCode.
    ok = lq::WriteListFile(lq::KindListPath(), tx) && ok;
    if (!ok) lq::ShowInfo(QStringLiteral("章节或题型列表文件无法写入!"));
}

void TFramepladd::AskFind() {
    TFrmfind dlg(window());
    dlg.setWindowTitle(QStringLiteral("查找指定内容"));
    dlg.Edit1->clear();
    dlg.Edit2->clear();
    // Searching uses the same dialog as replacing, so the second field is switched off here and on
    // in AskReplace.
    dlg.Edit2->setEnabled(false);
    if (lq::Ui().RunModal(dlg) != QDialog::Accepted) return;
    const int which = dlg.ComboBox1->currentIndex();
    const std::string text = lq::Trim(lq::U8(dlg.Edit1->text()));
    // The memo is read only now, after the dialog has closed, and receives the result when the
    // command returns.
    WithMemo([&](auto& m) { commands_->FindInBank(which, text, m, *ui_); });
}

void TFramepladd::AskReplace() {
    TFrmfind dlg(window());
    dlg.setWindowTitle(QStringLiteral("批量内容替换"));
    dlg.Edit1->clear();
    dlg.Edit2->clear();
    dlg.Edit2->setEnabled(true);
    if (lq::Ui().RunModal(dlg) != QDialog::Accepted) return;
    // The values are copied out of the dialog before the command starts; an empty replacement is
    // passed on unchanged.
    const int which = dlg.ComboBox1->currentIndex();
    const std::string text = lq::Trim(lq::U8(dlg.Edit1->text()));
    const std::string replacement = lq::Trim(lq::U8(dlg.Edit2->text()));
    WithMemo([&](auto& m) { commands_->ReplaceInBank(which, text, replacement, m, *ui_); });
}

// Replaces the grid's content with the first worksheet of a chosen file. The file is read
// completely before the grid is cleared, so an unreadable file leaves the present rows alone,
// whereas a failure during filling leaves the part already entered.
void TFramepladd::ImportExcel() {
    const QString path =
        lq::Ui().OpenFileName(this, QStringLiteral("导入EXCEL表"), QString(), QStringLiteral("EXCEL文件 (*.xls *.xlsx)"));
    if (path.isEmpty()) return;
    // Lets the window repaint where the file dialog stood before the reading starts.
    lq::Ui().ProcessEvents();
    lq::SheetFillReport report;
    // Whatever goes wrong while the file is read or the grid fills (memory above all) is reported;
    // the grid keeps what was read so far.
    try {
        lq::Worksheet sheet;
        std::string error;
        if (!lq::ReadFirstWorksheet(lq::U8(path), sheet, error)) {
            lq::Ui().ShowError(lq::Q(error));
            return;
        }
        GridCells grid(*SGrid1);
        lq::ClearGrid(grid);
        // The commands use the same bar with their own maximum, so the range is set back for this
        // import.
        Pbar1->setRange(0, 100);
        Pbar1->setValue(0);
        report = lq::FillGridFromWorksheet(sheet, grid, [this](int) {
            // The bar shows activity and not a share of the work: after 100 the next call starts
            // again at 0.
            Pbar1->setValue(Pbar1->value() >= 100 ? 0 : Pbar1->value() + 1);
            lq::Ui().ProcessEvents();
        });
    } catch (const std::bad_alloc&) {
        lq::Ui().ShowError(QStringLiteral("内存不足,表格没有全部读入;请把题目分成几个较小的表格后再导入"));
        return;
    } catch (const std::exception& e) {
        lq::Ui().ShowError(QStringLiteral("表格没有全部读入: ") + lq::Q(e.what()));
        return;
    }
    Pbar1->setValue(Pbar1->maximum());
    // Reading stops at the sixth empty row; questions further down are not lost without a word.
    const std::string unread = lq::UnreadRowsMessage(report);
    if (!unread.empty()) lq::Ui().ShowInfo(lq::Q(unread));
}

namespace lq {

// Registers a factory, so no frame is built until the main window asks for one. The panel becomes
// the Qt parent and thereby owns the frame. InitImport runs before the frame is returned, so the
// caller receives it ready for use.
void InstallBankScreens(Screens& screens) {
    screens.createPladdFrame = [](ScreenContext& context, QWidget* panel) -> QWidget* {
        auto* frame = new TFramepladd(context, panel);
        frame->Lblzy->setText(QStringLiteral("专业:") + Q(context.CurrentSpecName()));
        frame->InitImport(context.CurrentSpecCode());
        return frame;
    };
}

}  // namespace lq
