/*
 * Runs the dialog in which a random paper is drawn, exported, stored and saved. Showing it posts
 * one load that fills list_, groups_ and store_; drawing, storing and clearing are refused until
 * that load has succeeded. A draw copies the typed counts from the grid into groups_, hands them
 * to DrawPaper and keeps the result in paper_, the source for export, storing and saving. Long
 * steps let window events in, so they run under a Running object whose busy counter turns further
 * commands away and postpones closing. The constructor reads the paper letter and the
 * drawn-question record, and the destructor writes them back.
 */
#include "papers/untrandom.h"

#include "bank/questiontext.h"
#include "core/settingsfile.h"
#include "core/utilities.h"
#include "data/schema.h"
#include "papers/groupgrid.h"
#include "papers/paperdocs.h"
#include "papers/papereditbar.h"
#include "papers/showdocument.h"
#include "widgets/formkit.h"
#include "widgets/qtext.h"
#include "widgets/qtuserport.h"
#include "widgets/screencontext.h"
#include "widgets/stringgrid.h"
#include "widgets/uiservices.h"

#include <QApplication>
#include <QGuiApplication>
#include <QCheckBox>
#include <QCursor>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QSplitter>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>

namespace {

const char* const kSection = "专业操作";

// ok separates a file that cannot be opened from an empty one, as both give an empty text. Binary
// mode keeps the CR LF line ends as they are stored.
std::string ReadTextFile(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = bool(in);
    return ok ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

}  // namespace

// The dialog's messages and questions through the UI services, progress on its bar.
class TFrmrandom::Port : public lq::QtUserPort<> {
public:
    using QtUserPort::QtUserPort;
};

// A command that runs: hourglass cursor and busy counter, both restored on every path; a "退出"
// pressed meanwhile closes the dialog afterwards.
struct TFrmrandom::Running {
    // Construct it after a command's checks of busy_ and before its first long step. The counter,
    // unlike a flag, would stay right if one command ran inside another.
    explicit Running(TFrmrandom& d) : d(&d) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ++d.busy_;
    }
    ~Running() {
        QApplication::restoreOverrideCursor();
        // The pointer is null when the dialog was destroyed during the command; the cursor has
        // been restored by then and no member may be touched.
        if (!d) return;
        --d->busy_;
        // Closing is posted rather than done here, so the command's own code has returned before
        // the dialog goes. By then busy_ is 0 and SpeedButton1Click closes instead of postponing
        // again.
        if (d->busy_ == 0 && d->exitPending_) QTimer::singleShot(0, d.data(), &TFrmrandom::SpeedButton1Click);
    }
    QPointer<TFrmrandom> d;
};

TFrmrandom::TFrmrandom(lq::ScreenContext& context, QWidget* parent)
    : QDialog(parent), context_(context), port_(std::make_unique<Port>()) {
    setObjectName(QStringLiteral("Frmrandom"));
    setWindowTitle(QStringLiteral("随机出题"));
    setFont(lq::ProgramFont(QStringLiteral("宋体"), 13));
    resize(900, 600);
    // a netbook's 1024x600 screen: the title bar and the panel take their share, the grids give way
    if (const QScreen* sc = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
        const QRect avail = sc->availableGeometry();
        // With 1024x600 fully available the width stays min(900, 1008) = 900 and the height
        // becomes min(600, 560) = 560.
        resize(std::min(width(), avail.width() - 16), std::min(height(), avail.height() - 40));
    }

    PopupMenu1 = new QMenu(this);
    MenuItem1 = PopupMenu1->addAction(QStringLiteral("题导出为WORD"));
    MenuItem3 = PopupMenu1->addAction(QStringLiteral("答案导出WORD"));
    connect(MenuItem1, &QAction::triggered, this, &TFrmrandom::MenuItem1Click);
    connect(MenuItem3, &QAction::triggered, this, &TFrmrandom::MenuItem3Click);
    PopupMenu2 = new QMenu(this);
    MenuItem4 = PopupMenu2->addAction(QStringLiteral("保存出题设置"));
    connect(MenuItem4, &QAction::triggered, this, &TFrmrandom::MenuItem4Click);

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    // 1. information bar: specialty, next paper letter, no-repeat option
    QWidget* top = lq::ColouredPanel(this, "Panel1", lq::InfoColour());
    {
        auto* h = new QHBoxLayout(top);
        h->setContentsMargins(8, 4, 8, 4);
        Label2 = new QLabel(QStringLiteral("专业名称：") + lq::Q(context_.CurrentSpecName()), top);
        Label2->setObjectName(QStringLiteral("Label2"));
        h->addWidget(Label2);
        h->addStretch(1);
        h->addWidget(new QLabel(QStringLiteral("下份试卷编号："), top));
        Edt_testbh = new QLineEdit(top);
        Edt_testbh->setObjectName(QStringLiteral("Edt_testbh"));
        Edt_testbh->setReadOnly(true);
        Edt_testbh->setFixedWidth(40);
        Edt_testbh->setAlignment(Qt::AlignCenter);
        h->addWidget(Edt_testbh);
        h->addSpacing(16);
        Chk_cf = new QCheckBox(QStringLiteral("不能和以前出的题重复"), top);
        Chk_cf->setObjectName(QStringLiteral("Chk_cf"));
        h->addWidget(Chk_cf);
    }
    lay->addWidget(top);

    // 2. the three grids: statistics on the left, paper store and summary on the right
    auto prepare = [this](lq::StringGrid* g) {
        // The grid is captured along with the dialog because the callback's own arguments do not
        // tell which of the three grids is being painted.
        g->SetPrepareCanvas([this, g](int c, int r, const lq::CellState& s, lq::CellCanvas& cv) {
            GridPrepareCanvas(*g, c, r, s, cv);
        });
    };
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("Splitter1"));
    split->setChildrenCollapsible(false);
    StringGrid1 = new lq::StringGrid(split);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    lq::SetupGroupGrid(*StringGrid1, {40, 160, 100, 80, 0, 95, 95});
    StringGrid1->SetEditable(true);   // columns 5 and 6 only: the others are fixed
    prepare(StringGrid1);
    StringGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(StringGrid1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { PopupMenu2->popup(StringGrid1->viewport()->mapToGlobal(p)); });
    // Digits and backspace only, in the grid and in its cell editor.
    new lq::DigitsOnlyFilter(*StringGrid1);

    auto* right = new QWidget(split);
    {
        auto* v = new QVBoxLayout(right);
        v->setContentsMargins(4, 4, 4, 4);
        v->addWidget(new QLabel(QStringLiteral("试卷库："), right));
        StringGrid2 = new lq::StringGrid(right);
        StringGrid2->setObjectName(QStringLiteral("StringGrid2"));
        v->addWidget(StringGrid2, 3);
        v->addWidget(new QLabel(QStringLiteral("本次试卷："), right));
        StringGrid3 = new lq::StringGrid(right);
        StringGrid3->setObjectName(QStringLiteral("StringGrid3"));
        v->addWidget(StringGrid3, 2);
        // The store and summary grids differ just in their titles and widths, so one table row
        // describes each and the loop below sets both up.
        struct Small {
            lq::StringGrid* g;
            const char* titles[4];
            int widths[4];
        };
        for (const Small& s : {Small{StringGrid2, {"", "专业", "题数", "分数"}, {20, 150, 50, 50}},
                               Small{StringGrid3, {"", "题型", "题数", "分数"}, {20, 80, 50, 50}}}) {
            s.g->SetColCount(4);
            // One title row and one blank data row. ShowStore and ShowSummary keep this minimum of
            // two, so an empty list still has a row below the titles.
            s.g->SetRowCount(2);
            s.g->SetFixedCols(1);
            s.g->SetFixedRows(1);
            for (int c = 0; c < 4; ++c) {
                s.g->SetCellText(c, 0, s.titles[c]);
                s.g->SetColWidth(c, s.widths[c]);
            }
            prepare(s.g);
        }
    }
    split->addWidget(StringGrid1);
    split->addWidget(right);
    // The two shares add up to the dialog's preferred width of 900.
    split->setSizes({560, 340});
    lay->addWidget(split, 1);

    // 3. command bar
    QWidget* bar = lq::ColouredPanel(this, "Panel2", lq::PanelColour());
    {
        auto* h = new QHBoxLayout(bar);
        h->setContentsMargins(8, 4, 8, 4);
        BitBtn1 = lq::ToolButton(bar, "BitBtn1", QStringLiteral("出题"));
        BitBtn2 = lq::ToolButton(bar, "BitBtn2", QStringLiteral("导出"));
        BitBtn3 = lq::ToolButton(bar, "BitBtn3", QStringLiteral("保存"));
        BitBtn4 = lq::ToolButton(bar, "BitBtn4", QStringLiteral("另存为"));
        sptncleartestku = lq::ToolButton(bar, "sptncleartestku", QStringLiteral("清空试卷库"));
        SpeedButton1 = lq::ToolButton(bar, "SpeedButton1", QStringLiteral("退出"));
        connect(BitBtn1, &QToolButton::clicked, this, &TFrmrandom::BitBtn1Click);
        connect(BitBtn2, &QToolButton::clicked, this, &TFrmrandom::BitBtn2Click);
        connect(BitBtn3, &QToolButton::clicked, this, &TFrmrandom::BitBtn3Click);
        connect(BitBtn4, &QToolButton::clicked, this, &TFrmrandom::BitBtn4Click);
        connect(sptncleartestku, &QToolButton::clicked, this, &TFrmrandom::sptncleartestkuClick);
        connect(SpeedButton1, &QToolButton::clicked, this, &TFrmrandom::SpeedButton1Click);
        for (QToolButton* b : {BitBtn1, BitBtn2, BitBtn3, BitBtn4, sptncleartestku}) h->addWidget(b);
        h->addStretch(1);
        h->addWidget(SpeedButton1);
    }
    lay->addWidget(bar);

    // 4. status line with the progress bar
    QWidget* status = lq::ColouredPanel(this, "Panel3", lq::PanelColour());
    {
        auto* h = new QHBoxLayout(status);
        h->setContentsMargins(8, 2, 8, 2);
        Label3 = new QLabel(QStringLiteral("提示：正在加载，请稍侯......"), status);
        Label3->setObjectName(QStringLiteral("Label3"));
        ProgressBar1 = new QProgressBar(status);
        ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
        ProgressBar1->setRange(0, 100);
        ProgressBar1->setValue(0);
        ProgressBar1->setMaximumWidth(240);
        // From here on the progress that DrawPaper and StorePaper report through the port can
        // reach the bar.
        port_->setBar(ProgressBar1);
        h->addWidget(Label3, 1);
        h->addWidget(ProgressBar1);
    }
    lay->addWidget(status);

    // FormCreate: the paper letter, the no-repeat option, the drawn-question record.
    Edt_testbh->setText(lq::Q(lq::PaperLetterFromSetting(lq::ReadSetting(kSection, "testbh", "A"))));
    // The box is set before its signal is connected, so restoring the option does not write the
    // setting back. The stored value "-1" means ticked; other values leave it clear.
    Chk_cf->setChecked(lq::ReadSetting(kSection, "重复出题", "0") == "-1");
    connect(Chk_cf, &QCheckBox::toggled, this, &TFrmrandom::Chk_cfChange);
    // A specialty without a record file is the normal first use and passes silently. The message
    // is kept for a file that exists but does not load.
    const std::string recordPath = lq::DrawnRecordPath(context_.CurrentSpecCode());
    if (std::filesystem::exists(recordPath) && !record_.load(recordPath))
        lq::ShowInfo(QStringLiteral("出题记录文件无法读取，已按空记录处理。"));
}

// Runs however the dialog was closed. The letter written is the one for the next paper, since a
// successful draw has already moved it on.
TFrmrandom::~TFrmrandom() {
    // FormDestroy
    lq::WriteSetting(kSection, "testbh", lq::U8(Edt_testbh->text()));
    // The error_code overload keeps a failure from throwing out of the destructor. The code itself
    // is not looked at, because a folder that is still absent shows up as a failed save below.
    std::error_code ec;
    std::filesystem::create_directories("ini", ec);
    if (!record_.save(lq::DrawnRecordPath(context_.CurrentSpecCode())))
        lq::ShowInfo(QStringLiteral("出题记录无法保存！"));
}

void TFrmrandom::GridPrepareCanvas(const lq::StringGrid& grid, int col, int row, const lq::CellState& state,
                                   lq::CellCanvas& canvas) {
    lq::PaintPaperGridCell(grid.palette().color(QPalette::Text), col, row, state, canvas);
}

// Events are processed so that the new text is painted while a command is still running. Clicks
// get in at the same moment, which is why the command handlers test busy_ first.
void TFrmrandom::SetStatus(const std::string& text) {
    Label3->setText(lq::Q(text));
    lq::Ui().ProcessEvents();
}

void TFrmrandom::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (!activated_) {
        activated_ = true;
        // The load is posted, so the window can appear with its loading text before the queries
        // begin. A later hide and show does not post it again.
        QTimer::singleShot(0, this, &TFrmrandom::FormActivate);
    }
}

// Overwrites the grid from groups_: counts typed since the last ReadCountsFromGrid would be lost,
// so call that first when they matter.
void TFrmrandom::ShowStatistics() { lq::ShowGroups(*StringGrid1, groups_); }

// Typed counts and points stand in the grid alone until this copies them into groups_. Drawing and
// saving the settings both depend on that copy being current.
void TFrmrandom::ReadCountsFromGrid() { lq::ReadGroupCounts(*StringGrid1, groups_); }

void TFrmrandom::ShowStore() {
    // Paper i goes to row i + 1 below the titles: three papers need four rows, while an empty
    // store keeps two.
    StringGrid2->SetRowCount(std::max<int>(2, int(store_.size()) + 1));
    // With an empty store the loop writes nothing, so row 1 must be cleared here or the last paper
    // shown would remain after the store is emptied.
    StringGrid2->ClearRow(1);
    for (size_t i = 0; i < store_.size(); ++i) {
        StringGrid2->SetCellText(1, int(i) + 1, store_[i].name);
        StringGrid2->SetCellText(2, int(i) + 1, std::to_string(store_[i].rows));
        StringGrid2->SetCellText(3, int(i) + 1, store_[i].points);
    }
    StringGrid2->FitColumnsToText();
}

// Shows whatever paper_ holds. BitBtn1Click also calls it on a freshly reset paper to blank the
// grid before drawing.
void TFrmrandom::ShowSummary() {
    const auto& s = paper_.summary;
    StringGrid3->SetRowCount(std::max<int>(2, int(s.size()) + 1));
    StringGrid3->ClearRow(1);
    for (size_t i = 0; i < s.size(); ++i) {
        StringGrid3->SetCellText(1, int(i) + 1, s[i].kind);
        StringGrid3->SetCellText(2, int(i) + 1, s[i].count);
        StringGrid3->SetCellText(3, int(i) + 1, s[i].points);
    }
    StringGrid3->FitColumnsToText();
}

// Loads the statistics first, then the store, then the saved settings. When a query fails loaded_
// stays false, so commands pressed before the dialog closes find nothing to work on.
void TFrmrandom::FormActivate() {
    if (loaded_ || busy_) return;
    Running running(*this);
    // Gives the window a chance to paint. An exit pressed here is remembered in exitPending_ and
    // carried out when running ends.
    lq::Ui().ProcessEvents();
    lq::DataAccess& data = context_.Data();
    if (!lq::LoadBankStatistics(data, context_.CurrentSpecCode(), list_, groups_)) {
        lq::ShowInfo(QStringLiteral("打开题库数据库失败！"));
        // Posted because busy_ is still above 0 here: the overridden reject would just note the
        // request. When the timer fires, running has been released and the dialog closes.
        QTimer::singleShot(0, this, &QDialog::reject);
        return;
    }
    if (!lq::LoadPaperStore(data, store_)) {
        lq::ShowInfo(QStringLiteral("打开试卷数据库失败！"));
        QTimer::singleShot(0, this, &QDialog::reject);
        return;
    }
    bool ok = false;
    const std::string settings = ReadTextFile(lq::GenerationSettingsPath(context_.CurrentSpecCode()), ok);
    // Saved lines are matched to groups by position, so the groups must be loaded before this, and
    // the grid is filled afterwards to show the result. Without a settings file the groups stay as
    // counted.
    if (ok) lq::ApplyGenerationSettings(settings, groups_);
    ShowStatistics();
    ShowStore();
    loaded_ = true;
    SetStatus("提示：加载数据完成.");
}

// Draws into a local paper and takes it over on success. The options leave permute empty, which
// selects the real random order.
void TFrmrandom::BitBtn1Click() {
    if (busy_ || !loaded_) return;
    Running running(*this);
    paper_ = lq::GeneratedPaper{};   // the last paper goes, whether or not a new one comes
    ShowSummary();
    // Must come before DrawPaper, which reads the counts from groups_ and not from the grid.
    ReadCountsFromGrid();
    lq::DrawOptions options;
    options.specName = context_.CurrentSpecName();
    options.letter = lq::U8(Edt_testbh->text());
    options.noRepeat = Chk_cf->isChecked();
    // The record is passed even with the option off; noRepeat decides whether the drawing uses it.
    // It is changed in memory here and reaches the disk when the dialog is destroyed.
    options.record = &record_;
    options.typeList = lq::ReadTypeList();
    options.status = [this](const std::string& s) { SetStatus(s); };
    lq::GeneratedPaper drawn;
    const bool ok = lq::DrawPaper(context_.Data(), list_, groups_, store_, options, drawn, *port_);
    // Counts above the bank count show the bank count.
    for (size_t i = 0; i < groups_.size(); ++i) StringGrid1->SetCellText(5, int(i) + 1, groups_[i].drawCount);
    // The counts were written back to the grid before this test, so a count lowered to the bank's
    // number shows even when no paper came of it. The letter is not used up by a failed draw.
    if (!ok) return;
    paper_ = std::move(drawn);
    ShowSummary();
    // After a paper with letter "A" the next one gets "B", and after "Z" the letters start again
    // at "A".
    Edt_testbh->setText(lq::Q(lq::NextPaperLetter(options.letter)));
}

void TFrmrandom::BitBtn2Click() {
    if (busy_ || !loaded_) return;
    if (!paper_.generated()) {
        lq::ShowInfo(QStringLiteral("出题后才能导出!"));
        return;
    }
    // The menu opens at the mouse pointer, and its two entries lead to Export, which checks for a
    // paper again.
    PopupMenu1->popup(QCursor::pos());
}

// Needs no test of loaded_: paper_ is filled by BitBtn1Click alone, which requires the load.
// answerSheet selects both the document's contents and its name, so the two exports do not share a
// name argument.
void TFrmrandom::Export(bool answerSheet) {
    if (busy_) return;
    if (!paper_.generated()) {
        lq::ShowInfo(QStringLiteral("出题后才能存到浏览!"));
        return;
    }
    Running running(*this);
    lq::DocxDocument doc;
    lq::BuildPaperDocument(doc, paper_, answerSheet);
    lq::ShowDocument(doc, lq::PaperDocumentName(paper_.name, answerSheet));
}

void TFrmrandom::MenuItem1Click() { Export(false); }
void TFrmrandom::MenuItem3Click() { Export(true); }

void TFrmrandom::BitBtn3Click() {
    if (busy_ || !loaded_) return;
    if (!paper_.generated()) {
        lq::ShowInfo(QStringLiteral("出题后才能存到试卷库中!"));
        return;
    }
    // Compares with the list in memory. Since a stored paper is appended to store_ below, pressing
    // the button twice for one paper stops here the second time.
    for (const lq::StoredPaper& p : store_)
        if (p.name == paper_.name) {
            lq::ShowInfo(QStringLiteral("专业-") + lq::Q(paper_.name) + QStringLiteral("-己导入试卷库中!"));
            return;
        }
    Running running(*this);
    if (!lq::StorePaper(context_.Data(), paper_, *port_)) return;
    // The row is added from the paper itself, without querying the store again, and just after
    // StorePaper reports that the whole paper went in.
    store_.push_back(lq::StoredRowOf(paper_));
    ShowStore();
}

void TFrmrandom::BitBtn4Click() {
    if (busy_) return;
    if (!paper_.generated()) {
        lq::ShowInfo(QStringLiteral("出题后才能另存为试卷文件!"));
        return;
    }
    // The file dialog comes before Running, so the user chooses a name without the hourglass
    // cursor.
    QString path = lq::Ui().SaveFileName(this, QStringLiteral("另存为"), lq::Q(paper_.name) + QStringLiteral(".test"),
                                         QStringLiteral("试卷文件 (*.test)"));
    if (path.isEmpty()) return;
    // A typed "mid" becomes "mid.test", while "mid.bak" already has a suffix and is kept.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".test");   // the default extension
    Running running(*this);
    std::string error;
    if (lq::SavePaperFile(paper_, lq::U8(path), &error))
        lq::ShowInfo(QStringLiteral("保存电子试卷成功！"));
    else
        lq::ShowInfo(QStringLiteral("保存电子试卷失败！") + lq::Q(error));
}

void TFrmrandom::sptncleartestkuClick() {
    if (busy_ || !loaded_) return;
    // Every stored paper goes: the user confirms first.
    if (!store_.empty() &&
        !lq::AskYesNo(QStringLiteral("确定要清空试卷库吗？库中的%1份试卷将全部删除。").arg(store_.size())))
        return;
    Running running(*this);
    // The statement has no condition, so papers of other specialties go too. The list is cleared
    // after the database agrees, and paper_ is left alone, so the current paper can be stored
    // again.
    if (!context_.ExecuteStatement("delete from " + std::string(lq::tbl::test))) {
        lq::ShowInfo(QStringLiteral("删除数据失败！"));
        return;
    }
    store_.clear();
    ShowStore();
}

void TFrmrandom::MenuItem4Click() {
    if (busy_ || !loaded_) return;
    // Saves what is typed at this moment, whether or not a paper was drawn with it.
    ReadCountsFromGrid();
    std::error_code ec;
    std::filesystem::create_directories("ini", ec);
    if (!lq::ReplaceFileContents(lq::GenerationSettingsPath(context_.CurrentSpecCode()),
                                 lq::GenerationSettingsText(groups_)))
        lq::ShowInfo(QStringLiteral("出题设置无法保存！"));
}

// Written at each toggle, unlike the paper letter, which waits for the destructor.
void TFrmrandom::Chk_cfChange() { lq::WriteSetting(kSection, "重复出题", Chk_cf->isChecked() ? "-1" : "0"); }

void TFrmrandom::SpeedButton1Click() {
    if (busy_) {
        exitPending_ = true;
        return;
    }
    // Calls the base class directly, as busy_ has already been tested here.
    QDialog::reject();
}

void TFrmrandom::reject() {
    // Escape or the window's close button while a command runs: close when it is done.
    if (busy_) {
        exitPending_ = true;
        return;
    }
    QDialog::reject();
}

namespace lq {

void InstallPaperScreens(Screens& screens) {
    // The dialog lives on this function's stack, so its destructor saves the letter and the record
    // before control returns to the caller.
    screens.runRandom = [](ScreenContext& context) {
        TFrmrandom dlg(context, context.Window());
        return Ui().RunModal(dlg) == QDialog::Accepted;
    };
    screens.createPaperEditBar = [](ScreenContext& context, QWidget* parent, QWidget* exitButton) -> QWidget* {
        return new TPaperEditBar(context, parent, exitButton);
    };
}

}  // namespace lq
