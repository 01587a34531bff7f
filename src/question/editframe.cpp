/*
 * Shows one question with its answer and picture, and lets it be edited or answered in four modes:
 * bank editing, paper editing, exam and practice. LoadDataset sets the mode and BuildLists indexes
 * the dataset into a type table, a question list and one tab per type; ShowType and ShowQuestion
 * then carry a record into the widgets, and StoreQuestion carries it back into the dataset and
 * notes its key in modilist_. A question is addressed as typeStart plus its index in the
 * quick-locate list, so these two must always change together. Moves store first and show second,
 * because showing a question refills the widgets and clears the modified flags.
 */
#include "question/editframe.h"

#include "bank/questiontext.h"
#include "core/settingsfile.h"
#include "core/utilities.h"
#include "data/schema.h"
#include "question/bankeditbar.h"
#include "widgets/formkit.h"
#include "widgets/qtext.h"
#include "widgets/qtuserport.h"
#include "widgets/stringgrid.h"
#include "widgets/uiservices.h"

#include <QAbstractListModel>
#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QTimer>
#include <QVBoxLayout>

using lq::Q;
using lq::U8;

namespace {

// The width in pixels the picture pane opens with. pictureWidth_ stays 0 after a load until a
// picture is shown or the picture button is pressed, so 0 means the pane has not been opened yet.
constexpr int kPictureWidth = 300;

// The texts the frame writes into rows use CR LF line ends, as the bank stores them.
std::string MemoText(const QPlainTextEdit* memo) {
    // A plain text edit hands out its lines separated by a bare LF, so each one is widened here:
    // "A\nB" comes back as "A\r\nB". SetMemo does the reverse.
    QString t = memo->toPlainText();
    t.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return U8(t);
}

// The CR LF pairs must be replaced before the lone CRs, or each pair would turn into two line
// breaks. Setting the text fires textChanged, so MarkModified runs unless the caller has set
// showing_ first; ShowQuestion suppresses it that way, while SetAnswerText relies on it.
void SetMemo(QPlainTextEdit* memo, const std::string& text) {
    QString t = Q(text);
    t.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    memo->setPlainText(t);
}

QLabel* Caption(QWidget* parent, const QString& text, bool bold = false) {
    auto* l = new QLabel(text, parent);
    if (bold) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    return l;
}

}  // namespace

// The quick-locate list: the items "1" to n without one stored item each.
class TFrameedit::CountModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    // The list is flat: a valid parent is itself an item and has no children, so it reports 0
    // rows.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : count; }
    // The text is worked out from the row, so row 0 reads "1" and row 9 reads "10". Nothing has to
    // be renumbered when the count changes.
    QVariant data(const QModelIndex& idx, int role) const override {
        if (!idx.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
        return QString::number(idx.row() + 1);
    }
    // Negative counts become 0. The reset tells the combo box to forget its old rows, so callers
    // select an index after this call, as ShowType does.
    void setCount(int n) {
        beginResetModel();
        count = std::max(0, n);
        endResetModel();
    }
    // The items differ just by their number, so whichever question is deleted, it is the last row
    // that goes: "1" to "5" becomes "1" to "4". With a count of 0 the row range would start at -1,
    // hence the early return.
    void dropLast() {
        if (count == 0) return;
        beginRemoveRows(QModelIndex(), count - 1, count - 1);
        --count;
        endRemoveRows();
    }
    int count = 0;
};

TFrameedit::TFrameedit(lq::ScreenContext& context, QWidget* parent)
    : QWidget(parent), permute(lq::RandomOptionOrder()), context_(context) {
    setObjectName(QStringLiteral("EditFrame"));
    storeSoon_ = new QTimer(this);
    storeSoon_->setSingleShot(true);
    // MarkModified calls start() on every edit, which restarts a running timer, so the answer is
    // stored 1.5 seconds after the last keystroke and not at intervals during typing.
    storeSoon_->setInterval(1500);
    connect(storeSoon_, &QTimer::timeout, this, [this] {
        // The mode may have changed, or a move may already have stored the answer, between the
        // last edit and the timeout, so both are checked again here.
        if (mode_ == lq::kExam && unstored_) StoreQuestion();
    });
    BuildControls();
}

TFrameedit::~TFrameedit() = default;

// Creates the widgets once: an outer horizontal splitter with question above answer on the left
// and the list panel on the right, and a bar below. What each mode shows or hides is left to
// ApplyMode. Widgets and models hang on Qt parents, which delete them.
void TFrameedit::BuildControls() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setChildrenCollapsible(false);
    SplitterAnswer = new QSplitter(Qt::Vertical, Splitter1);
    SplitterAnswer->setChildrenCollapsible(false);

    // 1. question area: type tabs, header bar, question memo and picture
    Pnlti = new QWidget(SplitterAnswer);
    Pnlti->setObjectName(QStringLiteral("Pnlti"));
    auto* ti = new QVBoxLayout(Pnlti);
    ti->setContentsMargins(0, 0, 0, 0);
    ti->setSpacing(0);
    Tabtx = new QTabBar(Pnlti);
    Tabtx->setObjectName(QStringLiteral("Tabtx"));
    Tabtx->setExpanding(false);
    Tabtx->setDrawBase(true);
    {
        QFont f = Tabtx->font();
        f.setPixelSize(16);
        Tabtx->setFont(f);
    }
    // This signal also fires when code adds, removes or selects tabs. Such code sets syncing_
    // around the change so that TabtxChange does not store and reload a question in the middle of
    // it.
    connect(Tabtx, &QTabBar::currentChanged, this, &TFrameedit::TabtxChange);
    ti->addWidget(Tabtx);
    QWidget* head = lq::ColouredPanel(Pnlti, "PnltiHead");
    auto* hh = new QHBoxLayout(head);
    hh->setContentsMargins(4, 2, 4, 2);
    Label1 = Caption(head, QStringLiteral("问题区"), true);
    Label1->setObjectName(QStringLiteral("Label1"));
    hh->addWidget(Label1);
    hh->addSpacing(12);
    Lblkm = Caption(head, QStringLiteral("所属章节:"));
    Lblkm->setObjectName(QStringLiteral("Lblkm"));
    hh->addWidget(Lblkm);
    Edtkm = new QLineEdit(head);
    Edtkm->setObjectName(QStringLiteral("Edtkm"));
    Edtkm->setMaximumWidth(220);
    connect(Edtkm, &QLineEdit::textChanged, this, &TFrameedit::MarkModified);
    hh->addWidget(Edtkm);
    SBtnFont = lq::ToolButton(head, "SBtnFont", QStringLiteral("字体"));
    connect(SBtnFont, &QToolButton::clicked, this, &TFrameedit::SBtnFontClick);
    hh->addWidget(SBtnFont);
    hh->addStretch(1);
    SpeedButton2 = lq::ToolButton(head, "SpeedButton2", QStringLiteral("图片"));
    SpeedButton2->setToolTip(QStringLiteral("显示或隐藏图片"));
    connect(SpeedButton2, &QToolButton::clicked, this, &TFrameedit::SpeedButton2Click);
    hh->addWidget(SpeedButton2);
    ti->addWidget(head);
    SplitterPicture = new QSplitter(Qt::Horizontal, Pnlti);
    SplitterPicture->setChildrenCollapsible(false);
    Memo1 = new QPlainTextEdit(SplitterPicture);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(Memo1, &QPlainTextEdit::textChanged, this, &TFrameedit::MarkModified);
    Pnlpicture = new QScrollArea(SplitterPicture);
    Pnlpicture->setObjectName(QStringLiteral("Pnlpicture"));
    // Created without a parent because setWidget below hands the label over to the scroll area,
    // which then owns it.
    Image1 = new QLabel;
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Pnlpicture->setWidget(Image1);
    Pnlpicture->setWidgetResizable(true);
    Pnlpicture->setContextMenuPolicy(Qt::CustomContextMenu);
    PopupPicture = new QMenu(this);
    MenuItem1 = PopupPicture->addAction(QStringLiteral("打开"), this, &TFrameedit::MenuItem1Click);
    MenuItem2 = PopupPicture->addAction(QStringLiteral("粘贴"), this, &TFrameedit::MenuItem2Click);
    MenuItem5 = PopupPicture->addAction(QStringLiteral("清空"), this, &TFrameedit::MenuItem5Click);
    connect(Pnlpicture, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { PopupPicture->popup(Pnlpicture->mapToGlobal(p)); });
    SplitterPicture->addWidget(Memo1);
    SplitterPicture->addWidget(Pnlpicture);
    SplitterPicture->setStretchFactor(0, 1);
    ti->addWidget(SplitterPicture, 1);
    Pnlpicture->hide();

    // 2. answer area: header bar, answer buttons, answer memo
    Pnldaan = new QWidget(SplitterAnswer);
    Pnldaan->setObjectName(QStringLiteral("Pnldaan"));
    auto* da = new QVBoxLayout(Pnldaan);
    da->setContentsMargins(0, 0, 0, 0);
    da->setSpacing(0);
    QWidget* bar = lq::ColouredPanel(Pnldaan, "PnldaanHead");
    auto* bh = new QHBoxLayout(bar);
    bh->setContentsMargins(4, 2, 4, 2);
    bh->addWidget(Caption(bar, QStringLiteral("答案区"), true));
    bh->addSpacing(12);
    Actprevious = new QAction(QStringLiteral("上一题F4"), this);
    Actprevious->setObjectName(QStringLiteral("Actprevious"));
    Actprevious->setShortcut(QKeySequence(Qt::Key_F4));
    // The window context together with addAction on the frame lets F4 and F5 work while the cursor
    // is in a memo or another field of the same window.
    Actprevious->setShortcutContext(Qt::WindowShortcut);
    addAction(Actprevious);
    connect(Actprevious, &QAction::triggered, this, &TFrameedit::ActpreviousExecute);
    Actnext = new QAction(QStringLiteral("下一题F5"), this);
    Actnext->setObjectName(QStringLiteral("Actnext"));
    Actnext->setShortcut(QKeySequence(Qt::Key_F5));
    Actnext->setShortcutContext(Qt::WindowShortcut);
    addAction(Actnext);
    connect(Actnext, &QAction::triggered, this, &TFrameedit::ActnextExecute);
    // The buttons run the actions, but disabling a button leaves its action (and key) working.
    SBtnPrevious = lq::ToolButton(bar, "SBtnPrevious", QStringLiteral("上一题F4"));
    connect(SBtnPrevious, &QToolButton::clicked, Actprevious, &QAction::trigger);
    SBtnNext = lq::ToolButton(bar, "SBtnNext", QStringLiteral("下一题F5"));
    connect(SBtnNext, &QToolButton::clicked, Actnext, &QAction::trigger);
    bh->addWidget(SBtnPrevious);
    bh->addWidget(SBtnNext);
    bh->addSpacing(12);
    bh->addWidget(Caption(bar, QStringLiteral("快速定位：")));
    listth = new QComboBox(bar);
    listth->setObjectName(QStringLiteral("listth"));
    listth->setMinimumWidth(70);
    // setModel does not take ownership, so the combo box is also made the parent of the model and
    // deletes it.
    counts_ = new CountModel(listth);
    listth->setModel(counts_);
    // The activated signal comes from a choice by the user and not from setCurrentIndex, so
    // SelectQuickLocate can move the selection without triggering a second store and show through
    // listthChange.
    connect(listth, &QComboBox::activated, this, &TFrameedit::listthChange);
    bh->addWidget(listth);
    bh->addSpacing(12);
    Chkautosave = new QCheckBox(QStringLiteral("单题自动保存"), bar);
    Chkautosave->setObjectName(QStringLiteral("Chkautosave"));
    Chkautosave->setChecked(true);
    // Connected after the initial tick, so that tick does not run the lambda. ApplyMode sets
    // autoSave itself on each load.
    connect(Chkautosave, &QCheckBox::toggled, this, [this](bool on) { autoSave = on; });
    bh->addWidget(Chkautosave);
    Sbtn_Jx = lq::ToolButton(bar, "Sbtn_Jx", QStringLiteral("添加【解析】"));
    connect(Sbtn_Jx, &QToolButton::clicked, this, &TFrameedit::Sbtn_JxClick);
    bh->addWidget(Sbtn_Jx);
    bh->addStretch(1);
    da->addWidget(bar);

    Pnlcheckandradio = new QStackedWidget(Pnldaan);
    Pnlcheckandradio->setObjectName(QStringLiteral("Pnlcheckandradio"));
    Pnlcheckandradio->setFixedHeight(64);
    QFont big = font();
    big.setPixelSize(37);
    PageJudge = new QWidget(Pnlcheckandradio);
    PageJudge->setObjectName(QStringLiteral("判断题"));
    PageJudge->setFont(big);
    auto* pj = new QHBoxLayout(PageJudge);
    RbtnRight = new QRadioButton(QStringLiteral("对"), PageJudge);
    RbtnRight->setObjectName(QStringLiteral("RbtnRight"));
    Rbtnerror = new QRadioButton(QStringLiteral("错"), PageJudge);
    Rbtnerror->setObjectName(QStringLiteral("Rbtnerror"));
    // The clicked signal is used so that setChecked in SyncJudgement does not rewrite the answer
    // text it was derived from.
    connect(RbtnRight, &QRadioButton::clicked, this, &TFrameedit::RbtnRightClick);
    connect(Rbtnerror, &QRadioButton::clicked, this, &TFrameedit::RbtnerrorClick);
    pj->addWidget(RbtnRight);
    pj->addSpacing(40);
    pj->addWidget(Rbtnerror);
    pj->addStretch(1);
    PageChoice = new QWidget(Pnlcheckandradio);
    PageChoice->setObjectName(QStringLiteral("选择题"));
    PageChoice->setFont(big);
    auto* pc = new QHBoxLayout(PageChoice);
    // Seven options, A to G. The object names and the tag count from 1, while the handler gets the
    // index from 0: the third box is "CheckBox3", has i = 2 and stands for 'C'.
    for (int i = 0; i < 7; ++i) {
        auto* box = new QCheckBox(QString(QChar(u'A' + i)), PageChoice);
        box->setObjectName(QStringLiteral("CheckBox%1").arg(i + 1));
        box->setProperty("tag", i + 1);
        // clicked: the user's ticks only, never the boxes set from an answer text
        connect(box, &QCheckBox::clicked, this, [this, i](bool on) { CheckBox1Change(i, on); });
        CheckBoxes[size_t(i)] = box;
        pc->addWidget(box);
    }
    pc->addStretch(1);
    Pnlcheckandradio->addWidget(PageJudge);
    Pnlcheckandradio->addWidget(PageChoice);
    Pnlcheckandradio->hide();
    da->addWidget(Pnlcheckandradio);
    Memo2 = new QPlainTextEdit(Pnldaan);
    Memo2->setObjectName(QStringLiteral("Memo2"));
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(Memo2, &QPlainTextEdit::textChanged, this, &TFrameedit::MarkModified);
    da->addWidget(Memo2, 1);
    SplitterAnswer->addWidget(Pnlti);
    SplitterAnswer->addWidget(Pnldaan);
    SplitterAnswer->setStretchFactor(0, 3);
    SplitterAnswer->setStretchFactor(1, 2);

    // 3. list panel: the hidden type table and the question list
    Panel2 = new QWidget(Splitter1);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    auto* p2 = new QVBoxLayout(Panel2);
    p2->setContentsMargins(0, 0, 0, 0);
    // This grid is never shown but holds working data: column 1 the type, column 2 its number of
    // questions, column 3 its first record number. ShowType, DeleteQuestion and the list's double
    // click read these cells back as text.
    SGrid_txlist = new lq::StringGrid(Panel2);
    SGrid_txlist->setObjectName(QStringLiteral("SGrid_txlist"));
    SGrid_txlist->hide();
    SGrid_txlist->SetPrepareCanvas([this](int c, int r, const lq::CellState& s, lq::CellCanvas& cv) {
        PrepareCanvas(false, c, r, s, cv);
    });
    p2->addWidget(SGrid_txlist);
    SGrid_tilist = new lq::ModelGrid(Panel2);
    SGrid_tilist->setObjectName(QStringLiteral("SGrid_tilist"));
    SGrid_tilist->SetDefaultRowHeight(22);
    SGrid_tilist->SetFixedCols(2);
    SGrid_tilist->SetFixedRows(1);
    // The question list keeps no cell texts of its own here; they are fetched from list_ through
    // ListCell. After list_ changes, call SetListShape when its size changed, or RefreshRow for a
    // single entry.
    SGrid_tilist->SetSource([this](int c, int r) { return ListCell(c, r); });
    SGrid_tilist->SetPrepareCanvas([this](int c, int r, const lq::CellState& s, lq::CellCanvas& cv) {
        PrepareCanvas(true, c, r, s, cv);
    });
    connect(SGrid_tilist, &lq::ModelGrid::DblClick, this, &TFrameedit::SGrid_tilistDblClick);
    p2->addWidget(SGrid_tilist, 1);
    Splitter1->addWidget(SplitterAnswer);
    Splitter1->addWidget(Panel2);
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setSizes({600, 211});
    connect(Splitter1, &QSplitter::splitterMoved, this, &TFrameedit::RememberPanelWidth);
    root->addWidget(Splitter1, 1);

    // 4. bottom bar: find bar, status line, loading progress
    QWidget* bottom = lq::ColouredPanel(this, "PnlBottom");
    auto* bb = new QHBoxLayout(bottom);
    bb->setContentsMargins(4, 2, 4, 2);
    Pnlfind = new QWidget(bottom);
    Pnlfind->setObjectName(QStringLiteral("Pnlfind"));
    auto* fb = new QHBoxLayout(Pnlfind);
    fb->setContentsMargins(0, 0, 0, 0);
    fb->addWidget(Caption(Pnlfind, QStringLiteral("类型:")));
    ComboBox1 = new QComboBox(Pnlfind);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->addItems({QStringLiteral("题目"), QStringLiteral("答案")});
    fb->addWidget(ComboBox1);
    fb->addWidget(Caption(Pnlfind, QStringLiteral("查找内容:")));
    Edit1 = new QLineEdit(Pnlfind);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setMinimumWidth(160);
    connect(Edit1, &QLineEdit::returnPressed, this, &TFrameedit::SpeedButton1Click);
    fb->addWidget(Edit1);
    SpeedButton1 = lq::ToolButton(Pnlfind, "SpeedButton1", QStringLiteral("查找"));
    connect(SpeedButton1, &QToolButton::clicked, this, &TFrameedit::SpeedButton1Click);
    fb->addWidget(SpeedButton1);
    Pnlfind->hide();
    bb->addWidget(Pnlfind);
    Lblmsg = new QLabel(bottom);
    Lblmsg->setObjectName(QStringLiteral("Lblmsg"));
    bb->addWidget(Lblmsg, 1);
    Pbload = new QProgressBar(bottom);
    Pbload->setObjectName(QStringLiteral("Pbload"));
    Pbload->setMaximumWidth(200);
    Pbload->hide();
    bb->addWidget(Pbload);
    root->addWidget(bottom);

    SetListShape();
}

// --- loading ---

void TFrameedit::LoadDataset(lq::Dataset& ds, int mode, bool keepAnswers) {
    // A load during a running BuildLists is ignored, since it would swap the dataset under the
    // index being built. The frame keeps a pointer to ds and does not copy it, so the dataset must
    // outlive its use here.
    if (busy_) return;
    dataset_ = &ds;
    mode_ = mode;
    Edit1->clear();
    pictureWidth_ = 0;
    SetPicturePanel(false);
    modified = unstored_ = false;
    bool ok = false;
    // Read before ApplyMode runs, because the fallback comes from ListPanelWidth, which depends on
    // whether Panel2 is visible, and ApplyMode changes that.
    const int width = QString::fromStdString(
                          lq::ReadSetting("专业操作", "panelwidth", std::to_string(ListPanelWidth())))
                          .toInt(&ok);
    ApplyMode();
    if (mode_ == lq::kExam || mode_ == lq::kPractice) {
        // A stored text that is not a number, or is 0 or less, falls back to 211.
        panelWidth_ = ok && width > 0 ? width : 211;
        // The splitter may not have its final width yet, so at least 200 pixels are reserved for
        // the question side. With a splitter width of 100 and a panel of 211 the total becomes 411
        // and the sizes 200 and 211; with 1000 they are 789 and 211.
        const int total = std::max(Splitter1->width(), panelWidth_ + 200);
        Splitter1->setSizes({total - panelWidth_, panelWidth_});
    }
    if (ds.active() && !ds.isEmpty()) BuildLists(keepAnswers);
}

void TFrameedit::ApplyMode() {
    const bool editing = mode_ == lq::kBankEdit || mode_ == lq::kPaperEdit;
    Lblkm->setText(mode_ == lq::kPaperEdit ? QStringLiteral("本题分值:") : QStringLiteral("所属章节:"));
    Lblkm->setVisible(editing);
    Edtkm->setVisible(editing);
    // the candidate of an exam gets no teacher's controls: answers are saved anyway
    Chkautosave->setVisible(mode_ != lq::kExam);
    Sbtn_Jx->setVisible(mode_ != lq::kExam);
    if (editing) Chkautosave->setChecked(false);
    // Set directly and not left to the check box, whose toggled signal stays silent when its state
    // does not change. Exams and practice store on every move, while the two editing modes ask
    // first.
    autoSave = !editing;
    Panel2->setVisible(!editing);
    Pnlfind->setVisible(mode_ == lq::kBankEdit);
    // in exams and practice the question text is read, only the answer is typed
    Memo1->setReadOnly(!editing);
    SetListShape();
}

void TFrameedit::SetListShape() {
    // One header row plus one row per entry, so this has to run after every change to the size of
    // list_. Column 1 carries the guid and gets width 0, which keeps it out of sight.
    SGrid_tilist->SetShape(5, 1 + int(list_.size()));
    SGrid_tilist->SetColWidth(0, 20);
    SGrid_tilist->SetColWidth(1, 0);
}

// Grid row r shows list_[r - 1], as row 0 is the header. Rows outside the list and column 0 give
// an empty text, so a request for a row that has just gone does not read past the end.
QString TFrameedit::ListCell(int col, int row) const {
    if (row == 0) {
        switch (col) {
        case 1: return QStringLiteral("guid");
        case 2: return QStringLiteral("题型");
        case 3: return QStringLiteral("题号");
        case 4: return mode_ == lq::kPractice ? QStringLiteral("得分") : QStringLiteral("答案");
        default: return {};
        }
    }
    if (row < 1 || row > int(list_.size())) return {};
    const lq::ListEntry& e = list_[size_t(row - 1)];
    switch (col) {
    case 1: return Q(e.guid);
    case 2: return Q(e.kind);
    case 3: return QString::number(e.number);
    case 4: return Q(e.shown);
    default: return {};
    }
}

void TFrameedit::BuildLists(bool keepAnswers) {
    if (busy_) return;
    // Blocks a second build, and LoadDataset as well, until the count is taken back at the end of
    // this method.
    ++busy_;
    QPointer<TFrameedit> self(this);
    // 1, 2: empty lists
    list_.clear();
    SetListShape();
    SGrid_txlist->setRowCount(1);
    SGrid_txlist->SetColCount(4);
    SGrid_txlist->SetFixedRows(1);
    SGrid_txlist->SetFixedCols(1);
    for (int c = 0; c < 4; ++c) SGrid_txlist->SetCell(c, 0, QString());
    SGrid_txlist->SetCell(1, 0, QStringLiteral("题型"));
    SGrid_txlist->SetCell(2, 0, QStringLiteral("题数"));
    SGrid_txlist->SetCell(3, 0, QStringLiteral("开始"));
    SGrid_txlist->SetColWidth(0, 20);
    // Removing tabs changes the current one, and TabtxChange would then try to store and show
    // questions from lists that have just been emptied.
    syncing_ = true;
    while (Tabtx->count() > 0) Tabtx->removeTab(0);
    syncing_ = false;
    // 0 means that no record is on display, so StoreQuestion writes nothing until ShowQuestion
    // sets a new one.
    current_ = 0;

    // 3: order, index, tabs
    if (dataset_ && dataset_->active() && !dataset_->isEmpty()) {
        const std::vector<std::string> typeList = lq::ReadTypeList();
        Pbload->show();
        Lblmsg->setText(QStringLiteral("提示：正在加载:"));
        SGrid_tilist->setUpdatesEnabled(false);
        lq::QtUserPort<> port(Pbload);
        lq::QuestionIndex index = lq::BuildIndex(*dataset_, mode_, typeList, permute, &port, keepAnswers);
        // The frame can be destroyed while the index is being built and progress is reported. The
        // guarded pointer is null then, and no member may be touched any more, not even busy_.
        if (!self) return;
        curSpec = index.firstSpec;
        SGrid_txlist->setRowCount(1 + int(index.types.size()));
        for (size_t i = 0; i < index.types.size(); ++i) {
            // Row 0 is the header, so type i goes to row i + 1. The rest of the frame adds an
            // index to the start value to get a record number, which requires the questions of one
            // type to lie in consecutive records.
            const int r = int(i) + 1;
            SGrid_txlist->SetCell(1, r, Q(index.types[i].kind));
            SGrid_txlist->SetCell(2, r, QString::number(index.types[i].count));
            SGrid_txlist->SetCell(3, r, QString::number(index.types[i].start));
        }
        list_ = std::move(index.list);
        SetListShape();
        SGrid_tilist->setUpdatesEnabled(true);
        Pbload->hide();
        Lblmsg->setText(QStringLiteral("提示：加载数据完毕。"));
        // The first tab added to an empty bar becomes current at once. With the handler held off,
        // the first type is shown by the single ShowType call below, after all tabs exist.
        syncing_ = true;
        for (const auto& t : index.tabs) Tabtx->addTab(Q(t));
        if (Tabtx->count() > 0) Tabtx->setCurrentIndex(0);
        // A tab bar filled while its page is hidden keeps the height it had empty: ask again.
        Tabtx->updateGeometry();
        syncing_ = false;
        if (Tabtx->count() > 0) ShowType(U8(Tabtx->tabText(0)));
    }
    // 4: font size of both memos
    const std::string size = lq::ReadSetting("考试", "字体大小", "");
    if (!size.empty()) {
        bool ok = false;
        const int pt = QString::fromStdString(size).toInt(&ok);
        if (ok && pt > 0) {
            for (QPlainTextEdit* m : {Memo1, Memo2}) {
                QFont f = m->font();
                f.setPointSize(pt);
                m->setFont(f);
            }
        }
    }
    --busy_;
}

bool TFrameedit::HasTypes() const { return Tabtx->count() > 0; }

// Gives a grid row from 1 upwards, or -1 when the type is not in the table. The header row is
// skipped, so its caption cannot match.
int TFrameedit::TypeRowOf(const std::string& kind) const {
    for (int r = 1; r < SGrid_txlist->RowCount(); ++r)
        if (SGrid_txlist->CellText(1, r) == kind) return r;
    return -1;
}

// Gives the grid row and not the index into list_: entry 0 is row 1. Callers subtract 1 again
// before they touch list_; -1 means not listed.
int TFrameedit::ListRowOf(const std::string& guid) const {
    for (size_t i = 0; i < list_.size(); ++i)
        if (list_[i].guid == guid) return int(i) + 1;
    return -1;
}

void TFrameedit::FillQuickLocate(int count) { counts_->setCount(count); }

void TFrameedit::SelectQuickLocate(int index) { listth->setCurrentIndex(index); }

int TFrameedit::QuickLocateIndex() const { return listth->currentIndex(); }

// Picks the answer controls for the type; types that are neither choice nor judgement get just the
// memo. Both move buttons are enabled again because reaching either end of the previous type may
// have disabled one.
void TFrameedit::EnterKind(const std::string& kind) {
    curKind = kind;
    if (lq::IsChoiceKind(kind)) {
        Pnlcheckandradio->setCurrentWidget(PageChoice);
        Pnlcheckandradio->show();
    } else if (lq::IsJudgeKind(kind)) {
        Pnlcheckandradio->setCurrentWidget(PageJudge);
        Pnlcheckandradio->show();
    } else {
        Pnlcheckandradio->hide();
    }
    SBtnPrevious->setEnabled(true);
    SBtnNext->setEnabled(true);
}

void TFrameedit::ShowType(const std::string& kind) {
    EnterKind(kind);
    // A search continues from the last hit within one type, so after a change of type it has to
    // begin again at the new typeStart.
    searching_ = false;
    const int row = TypeRowOf(kind);
    if (row < 0) {
        // The placeholder is not an edit by the user; without the flag MarkModified would note it
        // as one.
        showing_ = true;
        Memo1->setPlainText(QStringLiteral("not find"));
        showing_ = false;
        return;
    }
    const std::string count = lq::Trim(SGrid_txlist->CellText(2, row));
    const std::string start = lq::Trim(SGrid_txlist->CellText(3, row));
    // std::stoi throws on an empty text, so empty cells end the method here.
    if (count.empty() || start.empty()) return;
    typeCount = std::stoi(count);
    FillQuickLocate(typeCount);
    typeStart = std::stoi(start);
    findPos = typeStart;
    if (typeCount > 0) {
        SelectQuickLocate(0);
        ShowQuestion(typeStart);
    }
}

void TFrameedit::ShowQuestion(int record) {
    if (!dataset_ || !dataset_->active() || record == 0 || dataset_->isEmpty()) return;
    // Only 0 means no question; other numbers are pulled into range. With 50 records, 60 shows
    // record 50 and -3 shows record 1.
    record = std::clamp(record, 1, dataset_->recordCount());
    lq::Dataset& ds = *dataset_;
    // Held until all widgets are filled, since each memo and the line edit would otherwise report
    // the loaded text as a change by the user.
    showing_ = true;
    Memo1->clear();
    Memo2->clear();
    ds.setRecNo(record);
    // StoreQuestion goes back to this record, so the number must match what the memos show.
    current_ = record;
    SetMemo(Memo1, ds.asString(lq::col::ti));
    // picture
    const int pic = ds.fieldIndex(lq::col::picture);
    // A missing column or a null value still has to pass through ShowPicture, which empties
    // picture_. Otherwise the previous question's picture would be written into this one at the
    // next store.
    if (pic < 0 || ds.value(pic).isNull()) ShowPicture({});
    else ShowPicture(QByteArray::fromStdString(ds.value(pic).asString()));
    // the list is shown in exams and practice only
    const int listRow = mode_ >= lq::kExam ? ListRowOf(ds.asString(lq::col::primaryguid)) : -1;
    // The position within the type, counted from 1. With typeStart 11 and five questions, record
    // 13 gives 3 and the caption shows 3/5.
    const int p = record - typeStart + 1;
    const QString pos = QStringLiteral("问题区（%1/%2").arg(p).arg(typeCount);
    switch (mode_) {
    case lq::kBankEdit:
        SetMemo(Memo2, ds.asString(lq::col::daan));
        Edtkm->setText(Q(ds.asString(lq::col::kemu)));
        Label1->setText(pos + QStringLiteral("）"));
        break;
    case lq::kPaperEdit:
        SetMemo(Memo2, ds.asString(lq::col::daan));
        Label1->setText(pos + QStringLiteral(" | ") + Q(ds.asString(lq::col::fz)) + QStringLiteral("分）"));
        Edtkm->setText(Q(ds.asString(lq::col::fz)));
        break;
    default:
        SetMemo(Memo2, mode_ == lq::kExam ? lq::Trim(ds.asString(lq::col::dati)) : ds.asString(lq::col::dati));
        Label1->setText(pos + QStringLiteral(" | ") + Q(ds.asString(lq::col::fz)) + QStringLiteral("分）"));
        if (listRow > 0) SGrid_tilist->SelectRow(listRow);
        break;
    }
    curSpec = ds.asString(lq::col::spec);
    curKind = ds.asString(lq::col::kind);
    // Read after the switch has filled Memo2, so the boxes or judgement buttons follow whichever
    // text the mode shows: the stored key when editing, the given answer otherwise.
    const std::string answer = MemoText(Memo2);
    if (lq::IsChoiceKind(curKind)) SyncCheckBoxes(answer);
    else if (lq::IsJudgeKind(curKind)) SyncJudgement(answer);
    showing_ = false;
    // Any edit not stored by now is forgotten, which is why the moves call StoreIfAutoSave before
    // they come here.
    modified = unstored_ = false;
}

void TFrameedit::ShowPicture(const QByteArray& bytes) {
    // The bytes are kept as they came, because StoreQuestion writes them back from here. The
    // pixmap is for display and is never encoded again.
    picture_ = bytes;
    QImage image;
    if (!bytes.isEmpty()) image.loadFromData(bytes);
    if (bytes.isEmpty()) {
        Image1->clear();
        SetPicturePanel(false);
        return;
    }
    // a picture that cannot be decoded is kept as stored and shown empty
    Image1->setPixmap(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
    if (pictureWidth_ == 0) pictureWidth_ = kPictureWidth;
    SetPicturePanel(true);
}

void TFrameedit::SetPicturePanel(bool visible) {
    // Without a width the pane stays hidden even when asked for, as it has no size to open with.
    Pnlpicture->setVisible(visible && pictureWidth_ > 0);
    // isVisibleTo looks just at the states up to the frame, so the sizes are also set while the
    // frame itself is not on screen yet. With a splitter width of 0 and a picture width of 300 the
    // total is 400, split into 100 and 300.
    if (Pnlpicture->isVisibleTo(this)) {
        const int total = std::max(SplitterPicture->width(), pictureWidth_ + 100);
        SplitterPicture->setSizes({total - pictureWidth_, pictureWidth_});
    }
}

void TFrameedit::SyncCheckBoxes(const std::string& text) {
    const auto ticked = lq::TickedOptions(text);
    for (size_t i = 0; i < CheckBoxes.size(); ++i) CheckBoxes[i]->setChecked(ticked[i]);
}

void TFrameedit::SyncJudgement(const std::string& text) {
    const auto [right, wrong] = lq::JudgementTicks(text);
    // radio buttons of one group cannot all be unticked unless exclusivity is off for a moment
    RbtnRight->setAutoExclusive(false);
    Rbtnerror->setAutoExclusive(false);
    RbtnRight->setChecked(right);
    Rbtnerror->setChecked(wrong);
    RbtnRight->setAutoExclusive(true);
    Rbtnerror->setAutoExclusive(true);
}

void TFrameedit::MarkModified() {
    if (showing_) return;
    // The two flags end at different times: unstored_ is cleared by a store, while modified stays
    // set until another question is shown. The timer and the save question look at unstored_,
    // StoreQuestion looks at modified.
    modified = unstored_ = true;
    // An exam's answer is kept (and sent to a server that runs the exam) after a pause in typing,
    // not only at the next move between questions.
    if (mode_ == lq::kExam) storeSoon_->start();
}

// --- storing ---

void TFrameedit::StoreQuestion() {
    // Writes the widgets into the dataset row; the key added to modilist_ marks the row as
    // changed. Nothing happens without an edit or without a question on display.
    if (!dataset_ || !dataset_->active() || !modified || current_ == 0) return;
    lq::Dataset& ds = *dataset_;
    if (current_ > ds.recordCount()) return;
    // The dataset's current row may have moved since the question was shown, so it is set again
    // before anything is read or written.
    ds.setRecNo(current_);
    const std::string guid = ds.asString(lq::col::primaryguid);
    const int listRow = mode_ >= lq::kExam ? ListRowOf(guid) : -1;
    ds.edit();
    std::string note;
    auto setPicture = [&] {
        if (ds.fieldIndex(lq::col::picture) < 0) return;
        // An emptied picture is stored as null and not as an empty value, which is also what
        // ShowQuestion tests for.
        if (picture_.isEmpty()) ds.setValue(lq::col::picture, lq::Value());
        else ds.setValue(lq::col::picture, lq::Value(picture_.toStdString()));
    };
    switch (mode_) {
    case lq::kBankEdit:
        ds.setValue(lq::col::kemu, lq::Value(lq::Trim(U8(Edtkm->text()))));
        ds.setValue(lq::col::ti, lq::Value(MemoText(Memo1)));
        ds.setValue(lq::col::daan, lq::Value(MemoText(Memo2)));
        setPicture();
        break;
    case lq::kPaperEdit: {
        const std::string fz = lq::Trim(U8(Edtkm->text()));
        // A points text that fails the check leaves the old value in place and adds a note to the
        // status line; the question, answer and picture are still stored.
        if (lq::IsPointsText(fz)) ds.setText(lq::col::fz, fz);
        else note = "，分值须为不小于0的数字，未改";
        ds.setValue(lq::col::ti, lq::Value(MemoText(Memo1)));
        ds.setValue(lq::col::daan, lq::Value(MemoText(Memo2)));
        setPicture();
        break;
    }
    default: {
        const std::string answer = MemoText(Memo2);
        // The grade uses the trimmed answer and curKind, so curKind must still belong to the
        // question being stored. The answer itself is stored untrimmed.
        const double grade = lq::GradeAnswer(ds.asString(lq::col::daan), lq::Trim(answer), curKind);
        ds.setText(lq::col::df, lq::GradeText(grade));
        ds.setValue(lq::col::dati, lq::Value(answer));
        if (listRow > 0) {
            // An exam's list shows the answer and practice shows the score. hasUnanswered looks
            // for an empty text here, and PrepareCanvas compares the score with "1.00", so a
            // change of format has to reach both.
            list_[size_t(listRow - 1)].shown = mode_ == lq::kExam ? lq::Trim(answer) : lq::GradeText2(grade);
            SGrid_tilist->RefreshRow(listRow);
        }
        break;
    }
    }
    ds.post();
    unstored_ = false;
    modilist_.add(guid);
    if (mode_ == lq::kExam) {
        // The answer has just been stored, so a pending timeout from the last keystroke is called
        // off.
        storeSoon_->stop();
        context_.ExamAnswerStored();
    }
    Lblmsg->setText(QStringLiteral("提示:己修改并暂存了%1条记录").arg(modilist_.size()) + Q(note));
    context_.SaveWrongOnPracticePage();
}

// --- deleting ---

void TFrameedit::DeleteQuestion(int record) {
    if (!dataset_ || !dataset_->active() || record < 1 || record > dataset_->recordCount()) return;
    lq::Dataset& ds = *dataset_;
    ds.setRecNo(record);
    // Type and key are read before the row is deleted, because the type table, the question list
    // and modilist_ are updated from them.
    const std::string kind = ds.asString(lq::col::kind);
    const std::string guid = ds.asString(lq::col::primaryguid);
    int i = QuickLocateIndex();
    counts_->dropLast();
    // When the last question of a type goes, the one before it is shown next: index 4 of five
    // becomes 3. When it was the sole question the result is -1, which leads to removing the tab
    // below.
    if (i > counts_->count - 1) i = counts_->count - 1;
    // type table: one question fewer, later types start one record earlier
    const int typeRow = TypeRowOf(kind);
    if (typeRow > 0) {
        // The leading "0" makes an empty cell read as 0 where std::stoi would throw; "12" becomes
        // "012", which still reads as 12 in base ten.
        const int count = std::stoi("0" + lq::Trim(SGrid_txlist->CellText(2, typeRow)));
        SGrid_txlist->SetCell(2, typeRow, QString::number(std::max(count - 1, 0)));
        const int start = std::stoi("0" + lq::Trim(SGrid_txlist->CellText(3, typeRow)));
        for (int r = 1; r < SGrid_txlist->RowCount(); ++r) {
            const int s = std::stoi("0" + lq::Trim(SGrid_txlist->CellText(3, r)));
            // With starts 1, 11 and 16, deleting a question of the type at 11 turns 16 into 15.
            // The starts 1 and 11 stay, because the records before the deleted type do not move.
            if (r != typeRow && s > start) SGrid_txlist->SetCell(3, r, QString::number(s - 1));
        }
    }
    // question list: drop the row, renumber the rest of its type
    const int l = ListRowOf(guid);
    if (l > 0) {
        int n = list_[size_t(l - 1)].number;
        list_.erase(list_.begin() + (l - 1));
        // Stops at the first entry of another type, so it relies on each type being one unbroken
        // run. Deleting number 3 of five turns 4 and 5 into 3 and 4.
        for (size_t k = size_t(l - 1); k < list_.size() && list_[k].kind == kind; ++k) list_[k].number = n++;
        SetListShape();
    }
    ds.deleteCurrent();
    modilist_.remove(guid);   // nothing left to write for it
    typeCount = std::max(typeCount - 1, 0);
    // The following record has moved into the deleted one's place. Clearing the number keeps
    // StoreQuestion from writing the memos of the deleted question into it.
    current_ = 0;
    if (i < 0) {
        typeCount = 0;
        typeStart = 0;
        modified = unstored_ = false;
        const int tab = Tabtx->currentIndex();
        syncing_ = true;
        if (tab >= 0) Tabtx->removeTab(tab);
        syncing_ = false;
        if (Tabtx->count() == 0) {
            showing_ = true;
            Memo1->setPlainText(QStringLiteral("没有题了"));
            Memo2->setPlainText(QStringLiteral("没有题了"));
            showing_ = false;
            ShowPicture({});
            curKind.clear();
            Label1->setText(QStringLiteral("问题区"));
        } else {
            // the memos must not go on showing the deleted question: the tab now selected is shown
            ShowType(U8(Tabtx->tabText(Tabtx->currentIndex())));
        }
        return;
    }
    SelectQuickLocate(i);
    // The start of the type is unchanged, so index i now addresses the question that followed the
    // deleted one, or the new last one if i was lowered.
    ShowQuestion(typeStart + i);
}

void TFrameedit::DeleteCurrent() {
    if (!dataset_ || !dataset_->active()) return;
    const int i = QuickLocateIndex();
    if (i >= 0) DeleteQuestion(typeStart + i);
}

// --- answers ---

bool TFrameedit::SingleChoiceTab() const {
    const int tab = Tabtx->currentIndex();
    return tab >= 0 && lq::IsSingleChoiceKind(U8(Tabtx->tabText(tab)));
}

// Meant to be called with showing_ off: the change of text then reaches MarkModified and counts as
// an edit of the answer.
void TFrameedit::SetAnswerText(const std::string& text) { SetMemo(Memo2, text); }

void TFrameedit::CheckBox1Change(int box, bool ticked) {
    if (!lq::IsChoiceKind(curKind) || box < 0 || box >= 7) return;
    const bool single = SingleChoiceTab();
    const auto text = lq::ToggleOption(MemoText(Memo2), char('A' + box), ticked, single);
    // In a single-choice type a new tick replaces the old one, so the boxes are set from the new
    // letter alone: box 2 gives "C" and unticks the others. setChecked does not fire clicked, so
    // this does not come back here.
    if (ticked && single) SyncCheckBoxes(std::string(1, char('A' + box)));
    if (text) SetAnswerText(*text);
}

void TFrameedit::RbtnRightClick() {
    if (lq::IsJudgeKind(curKind)) SetAnswerText(lq::JudgementAnswer(MemoText(Memo2), true));
}

void TFrameedit::RbtnerrorClick() {
    if (lq::IsJudgeKind(curKind)) SetAnswerText(lq::JudgementAnswer(MemoText(Memo2), false));
}

void TFrameedit::Sbtn_JxClick() {
    SetAnswerText(lq::WithAnnotation(MemoText(Memo2)));
    // Replacing the whole text puts the cursor back at the start, so it is moved to the end, where
    // typing can go on.
    QTextCursor c = Memo2->textCursor();
    c.movePosition(QTextCursor::End);
    Memo2->setTextCursor(c);
}

// --- pictures ---

void TFrameedit::MenuItem1Click() {
    const QString path = lq::Ui().OpenPictureName(this, QString());
    if (path.isEmpty()) return;
    QFile f(path);
    QByteArray bytes;
    if (f.open(QIODevice::ReadOnly)) bytes = f.readAll();
    // A file that cannot be read leaves bytes empty and gets the same message as one that does not
    // decode. The picture on display stays as it was in both cases.
    if (bytes.isEmpty() || QImage::fromData(bytes).isNull()) {
        lq::ShowInfo(QStringLiteral("无法打开这个图片文件,请选择jpg或bmp图片!"));
        return;
    }
    ShowPicture(bytes);
    // A new picture does not touch the memos, so MarkModified never runs for it and the flags are
    // set by hand. Without them StoreQuestion would skip the question.
    modified = unstored_ = true;
}

void TFrameedit::MenuItem2Click() {
    const QImage image = lq::Ui().ClipboardImage();
    if (image.isNull()) return;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The clipboard gives a decoded image and no file bytes, so it is encoded here to get
    // something that can be stored and loaded again.
    image.save(&buffer, "BMP");
    ShowPicture(bytes);
    modified = unstored_ = true;
}

void TFrameedit::MenuItem5Click() {
    // Empty bytes make the next store write null. The pane is left open, so another picture can be
    // pasted or opened straight away.
    picture_.clear();
    Image1->clear();
    modified = unstored_ = true;
}

// --- navigation ---

void TFrameedit::StoreIfAutoSave() {
    // Call this before anything moves: StoreQuestion still needs current_, curKind and the memos
    // of the question being left.
    if (autoSave) {
        StoreQuestion();
        return;
    }
    // Without auto-save, moving on would drop the edit of the question on display unnoticed:
    // the teacher decides.
    if (unstored_ && (mode_ == lq::kBankEdit || mode_ == lq::kPaperEdit) &&
        lq::AskYesNo(QStringLiteral("本题已修改,要暂存这些修改吗?")))
        StoreQuestion();
    unstored_ = false;
}

void TFrameedit::ActnextExecute() {
    if (!dataset_ || !dataset_->active()) {
        lq::ShowInfo(QStringLiteral("数据库未打开!"));
        return;
    }
    if (counts_->count == 0) return;
    // No selection gives -1 and is treated as the first question, so a move from there goes to the
    // second.
    int i = std::max(QuickLocateIndex(), 0);
    // With five questions index 4 is the last; there the button is disabled and nothing is stored
    // or reloaded. A move back enables it again.
    if (i >= counts_->count - 1) {
        SBtnNext->setEnabled(false);
        return;
    }
    if (!SBtnPrevious->isEnabled()) SBtnPrevious->setEnabled(true);
    StoreIfAutoSave();
    SelectQuickLocate(i + 1);
    ShowQuestion(typeStart + i + 1);
}

void TFrameedit::ActpreviousExecute() {
    if (!dataset_ || !dataset_->active()) return;
    // Limited to the last index, so a selection beyond the list still leads to a valid question.
    // At index 0 or with no selection the button is switched off.
    const int i = std::min(QuickLocateIndex(), counts_->count - 1);
    if (i > 0) {
        if (!SBtnNext->isEnabled()) SBtnNext->setEnabled(true);
        StoreIfAutoSave();
        SelectQuickLocate(i - 1);
        ShowQuestion(typeStart + i - 1);
    } else {
        SBtnPrevious->setEnabled(false);
    }
}

void TFrameedit::listthChange(int index) {
    if (index < 0 || index >= counts_->count) return;
    StoreIfAutoSave();
    ShowQuestion(typeStart + index);
}

void TFrameedit::TabtxChange(int index) {
    if (syncing_) return;
    // The tab has already changed, but curKind, current_ and the memos still belong to the
    // question being left, so it is stored under the right record and graded by its own type.
    StoreIfAutoSave();
    if (index >= 0) ShowType(U8(Tabtx->tabText(index)));
}

void TFrameedit::SGrid_tilistDblClick() {
    const int row = SGrid_tilist->Row();
    if (row < 1) return;
    const std::string kind = lq::Trim(SGrid_tilist->CellText(2, row));
    const std::string number = lq::Trim(SGrid_tilist->CellText(3, row));
    if (kind.empty() || number.empty()) return;
    const int typeRow = TypeRowOf(kind);
    if (typeRow < 0) return;
    const std::string count = lq::Trim(SGrid_txlist->CellText(2, typeRow));
    const std::string start = lq::Trim(SGrid_txlist->CellText(3, typeRow));
    if (count.empty() || start.empty()) return;
    // Has to come before EnterKind, which replaces curKind: the answer being left would otherwise
    // be graded as the type being entered.
    StoreIfAutoSave();
    for (int t = 0; t < Tabtx->count(); ++t)
        if (U8(Tabtx->tabText(t)) == kind) {
            syncing_ = true;
            Tabtx->setCurrentIndex(t);
            syncing_ = false;
            break;
        }
    // Another type may be on show now: its answer controls and both move buttons, as after a
    // tab click (a judgement question must not be answered with the choice boxes of the last one).
    EnterKind(kind);
    typeCount = std::stoi(count);
    FillQuickLocate(typeCount);
    typeStart = std::stoi(start);
    // The list counts from 1 within a type, so number 3 of a type starting at record 11 is record
    // 13. The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // does not allow.
    const int n = std::clamp(std::stoi(number), 1, std::max(typeCount, 1));
    if (typeCount > 0) {
        SelectQuickLocate(n - 1);
        ShowQuestion(typeStart + n - 1);
    }
}

void TFrameedit::SpeedButton1Click() {
    if (!dataset_ || !dataset_->active() || typeCount <= 0) return;
    const std::string text = lq::Trim(U8(Edit1->text()));
    if (text.empty()) return;
    const int last = typeStart + typeCount - 1;
    // The search stays within the current type. With typeStart 11 and five questions it covers
    // records 11 to 15; after a hit at 12 the next press starts at 13.
    const int from = searching_ ? findPos + 1 : typeStart;
    const int column = dataset_->fieldIndex(ComboBox1->currentText() == QStringLiteral("答案") ? lq::col::daan : lq::col::ti);
    const int hit = lq::FindText(*dataset_, column, from, last, text);
    if (hit > 0) {
        findPos = hit;
        searching_ = true;
        SelectQuickLocate(hit - typeStart);
        ShowQuestion(hit);
        return;
    }
    if (!searching_) {
        lq::ShowInfo(QStringLiteral("没有查找到指定内容!"));
    } else {
        lq::ShowInfo(QStringLiteral("从记录%1--%2处没有查找到指定内容,下次将从头开始!")
                         .arg(findPos - typeStart + 1)
                         .arg(typeCount));
        // The next press starts again at the first question of the type, as the message announces.
        searching_ = false;
        findPos = typeStart;
    }
}

// --- display settings ---

void TFrameedit::SBtnFontClick() {
    QFont f = Memo1->font();
    if (!lq::Ui().ChooseFont(this, f)) return;
    Memo1->setFont(f);
    Memo2->setFont(f);
    // Both memos take the whole font now, but just its point size is kept for later; BuildLists
    // reads it back and ignores a value that is not positive.
    lq::WriteSetting("考试", "字体大小", std::to_string(f.pointSize()));
}

void TFrameedit::SpeedButton2Click() {
    // Once the pane has a width, the button just shows or hides it and leaves the splitter sizes
    // alone. The first press opens it with the default width, even for a question without a
    // picture.
    if (pictureWidth_ != 0) {
        Pnlpicture->setVisible(!Pnlpicture->isVisibleTo(this));
    } else {
        pictureWidth_ = kPictureWidth;
        SetPicturePanel(true);
    }
}

// The width on screen; before the panel was ever shown its width is no width at all, and the
// one it is given (or had last) stands.
int TFrameedit::ListPanelWidth() const { return Panel2->isVisible() ? Panel2->width() : panelWidth_; }

void TFrameedit::RememberPanelWidth(int, int) {
    // the width before this move is what is written
    lq::WriteSetting("专业操作", "panelwidth", std::to_string(panelWidth_));
    panelWidth_ = Panel2->width();
}

void TFrameedit::PrepareCanvas(bool questionList, int col, int row, const lq::CellState& state,
                               lq::CellCanvas& canvas) const {
    canvas.alignment = Qt::AlignCenter;
    // Tested first, so a selected row keeps the selection colour even where its score would turn
    // it red.
    if (state.selected || state.focused) {
        canvas.background = lq::SelectedColour();
        canvas.textColor = palette().color(QPalette::Text);
    } else if (row == 0 || col == 0) {
        canvas.background = lq::PanelColour();
    } else if (questionList && mode_ == lq::kPractice && row <= int(list_.size())) {
        // Row 0 has been handled above, so the index cannot be negative. A score of "0.50" turns
        // the row red, "1.00" does not, and neither does an empty score, which means no answer has
        // been graded yet.
        const std::string shown = lq::Trim(list_[size_t(row - 1)].shown);
        if (!shown.empty() && shown != "1.00") canvas.background = QColor(255, 0, 0);
    }
}

// --- the shell's interface ---

void TFrameedit::setFrameHint(const QString& hint) { Lblmsg->setText(hint); }

QString TFrameedit::loadExam(bool keepAnswers) {
    LoadDataset(context_.Buf_main(), lq::kExam, keepAnswers);
    return Q(curSpec);
}

bool TFrameedit::hasUnanswered() const {
    // Works on the list and not on the memo, so an answer just typed counts once StoreQuestion has
    // copied it into its entry.
    for (const lq::ListEntry& e : list_)
        if (lq::Trim(e.shown).empty()) return true;
    return false;
}

void TFrameedit::showAnswer() {
    if (context_.CurrentPage() != lq::kPracticePage || !HasTypes() || !dataset_ || current_ == 0) return;
    // The dataset may stand on another row by now, so it is brought back to the question on
    // display before the key is read.
    dataset_->setRecNo(current_);
    const std::string key = dataset_->asString(lq::col::daan);
    SetAnswerText(key);
    // the option boxes and the judgement buttons show the key as well
    if (lq::IsChoiceKind(curKind)) SyncCheckBoxes(key);
    else if (lq::IsJudgeKind(curKind)) SyncJudgement(key);
}

void TFrameedit::saveWrong() {
    // Does nothing until a callback has been set from outside.
    if (collectWrong) collectWrong();
}

namespace lq {

void InstallQuestionScreens(Screens& screens) {
    // The panel is passed on as the Qt parent, so it deletes the frame; callers must not delete it
    // a second time through another owner.
    screens.createEditFrame = [](ScreenContext& context, QWidget* panel) -> QuestionFrame* {
        return new TFrameedit(context, panel);
    };
    screens.createBankEditBar = [](ScreenContext& context, QWidget* parent, QWidget* exitButton) -> QWidget* {
        return new TBankEditBar(context, parent, exitButton);
    };
}

}  // namespace lq
