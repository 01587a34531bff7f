/*
 * Sets up an exam or practice on a randomly drawn paper: the candidate enters a name, a time and
 * how many questions to take from each group. The constructor builds the widgets and applies the
 * server's rules, the first show schedules FormActivate to load the bank's groups and saved
 * settings, and only after that do saving and starting respond. The table and groups_ hold the
 * same counts, so they are copied from the table before each use. A start either leaves the exam
 * to the data server or draws the paper here, fills the shared exam dataset and parameter row, and
 * closes the dialog with minutes_ set.
 */
#include "exam/untrandtest.h"

#include "exam/examscreens.h"
#include "exam/serverexam.h"

#include "core/utilities.h"
#include "exam/autopaper.h"
#include "exam/examresult.h"
#include "exam/examrules.h"
#include "papers/groupgrid.h"
#include "widgets/formkit.h"
#include "widgets/qtext.h"
#include "widgets/qtuserport.h"
#include "widgets/screencontext.h"
#include "widgets/stringgrid.h"
#include "widgets/uiservices.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const char* const kEmptyTimeText = "考试时间不能为空！";

// Ties the wait cursor to a scope, so each early return restores it. Qt stacks override cursors,
// so every set needs exactly one restore.
struct Hourglass {
    Hourglass() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~Hourglass() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// Messages and questions through the UI services, progress on the dialog's bar.
class TFrmrandtest::Port : public lq::QtUserPort<> {
public:
    using QtUserPort::QtUserPort;
};

// The caption is more than a title: Practice() compares it with the practice kind, so it decides
// how the dialog behaves once it is set at the end.
TFrmrandtest::TFrmrandtest(lq::ScreenContext& context, const QString& caption, QWidget* parent)
    : QDialog(parent), context_(context), port_(std::make_unique<Port>()) {
    setObjectName(QStringLiteral("Frmrandtest"));
    setFont(lq::ProgramFont(QStringLiteral("宋体"), 13));
    resize(640, 480);

    PopupMenu1 = new QMenu(this);
    Mnitemsave = PopupMenu1->addAction(QStringLiteral("保存出题设置"));
    connect(Mnitemsave, &QAction::triggered, this, &TFrmrandtest::MnitemsaveClick);

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    // 1. specialty, candidate and time
    QWidget* top = lq::ColouredPanel(this, "Panel1", lq::InfoColour());
    {
        auto* g = new QGridLayout(top);
        g->setContentsMargins(12, 6, 12, 6);
        Label2 = new QLabel(QStringLiteral("专业名称：") + lq::Q(context_.CurrentSpecName()), top);
        Label2->setObjectName(QStringLiteral("Label2"));
        g->addWidget(Label2, 0, 0, 1, 4);
        g->addWidget(new QLabel(QStringLiteral("考生姓名："), top), 1, 0);
        edtname = new QLineEdit(top);
        edtname->setObjectName(QStringLiteral("edtname"));
        edtname->setMaxLength(30);
        g->addWidget(edtname, 1, 1);
        g->addWidget(new QLabel(QStringLiteral("考试时间："), top), 1, 2);
        edttime = new QLineEdit(QStringLiteral("60"), top);
        edttime->setObjectName(QStringLiteral("edttime"));
        // Digits only, typed or pasted.
        edttime->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), edttime));
        // The validator accepts up to four digits and also an empty field, which is why saving and
        // starting still check for empty text.
        edttime->setFixedWidth(80);
        g->addWidget(edttime, 1, 3);
        g->setColumnStretch(1, 1);
    }
    lay->addWidget(top);

    // 2. the bank statistics with the counts and points to draw
    StringGrid1 = new lq::StringGrid(this);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    lq::SetupGroupGrid(*StringGrid1, {40, 140, 80, 50, 0, 80, 80});
    StringGrid1->SetPrepareCanvas([this](int c, int r, const lq::CellState& s, lq::CellCanvas& cv) {
        GridPrepareCanvas(*StringGrid1, c, r, s, cv);
    });
    StringGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    // Qt reports the position in viewport coordinates for a scroll area, so it is mapped from the
    // viewport and not from the grid widget.
    connect(StringGrid1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { PopupMenu1->popup(StringGrid1->viewport()->mapToGlobal(p)); });
    new lq::DigitsOnlyFilter(*StringGrid1);
    lay->addWidget(StringGrid1, 1);

    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    // Stays hidden; a successful draw adds its question keys here.
    ListBox1->hide();

    // 3. command bar with the progress bar
    QWidget* bar = lq::ColouredPanel(this, "Panel2", lq::PanelColour());
    {
        auto* h = new QHBoxLayout(bar);
        h->setContentsMargins(8, 4, 8, 4);
        ProgressBar1 = new QProgressBar(bar);
        ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
        ProgressBar1->setMaximumWidth(240);
        ProgressBar1->hide();
        // Connects the bar to the port that is later handed to DrawExamPaper.
        port_->setBar(ProgressBar1);
        Btn_starttest = lq::ToolButton(bar, "Btn_starttest", QStringLiteral("开始考试"));
        SpeedButton1 = lq::ToolButton(bar, "SpeedButton1", QStringLiteral("退出"));
        connect(Btn_starttest, &QToolButton::clicked, this, &TFrmrandtest::Btn_starttestClick);
        connect(SpeedButton1, &QToolButton::clicked, this, &TFrmrandtest::SpeedButton1Click);
        h->addWidget(ProgressBar1);
        h->addStretch(1);
        h->addWidget(Btn_starttest);
        h->addWidget(SpeedButton1);
    }
    lay->addWidget(bar);

    // FormCreate: the candidate of the network edition, the server's rules.
    if (context_.NetworkEdition()) {
        // The candidate is the logged-in user, so the name is filled in and cannot be edited.
        edtname->setText(lq::Q(context_.UserName()));
        edtname->setEnabled(false);
    }
    lq::Dataset buf;
    // If the rules cannot be read or are empty, the dialog still opens with saving and starting
    // enabled and the counts read-only. The start button fetches the rules again and then refuses
    // when they are unreadable.
    const std::optional<lq::ExamRules> rules = lq::FetchExamRules(context_.Data(), buf);
    if (rules && !buf.isEmpty())
        ApplyRules(rules->Allows(lq::zh::kSaveRandomSettings), rules->Allows(lq::zh::kEditRandomPaper),
                   rules->Allows(lq::zh::kStartRandomExam));
    else
        ApplyRules(true, false, true);
    // The caller's caption; loading depends on it, creation does not.
    setWindowTitle(caption);
}

TFrmrandtest::~TFrmrandtest() = default;

// Read from the window title each time, so changing the title changes the mode, and the answer is
// false until the constructor has set the caption.
bool TFrmrandtest::Practice() const { return windowTitle() == QString::fromUtf8(lq::kPracticeKind); }

void TFrmrandtest::ApplyRules(bool saveAllowed, bool editable, bool startAllowed) {
    Mnitemsave->setEnabled(saveAllowed);
    // Kept in a member as well, because FormActivate later uses it to decide whether the time can
    // be edited.
    editable_ = editable;
    StringGrid1->SetEditable(editable_);
    Btn_starttest->setEnabled(startAllowed);
}

void TFrmrandtest::GridPrepareCanvas(const lq::StringGrid& grid, int col, int row, const lq::CellState& state,
                                     lq::CellCanvas& canvas) {
    lq::PaintPaperGridCell(grid.palette().color(QPalette::Text), col, row, state, canvas);
}

void TFrmrandtest::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Only the first show loads; hiding and showing the dialog again does not. The zero timer lets
    // this event finish first, so loading and its messages run from the event loop.
    if (!activated_) {
        activated_ = true;
        QTimer::singleShot(0, this, &TFrmrandtest::FormActivate);
    }
}

void TFrmrandtest::ShowStatistics() { lq::ShowGroups(*StringGrid1, groups_); }

void TFrmrandtest::ReadCountsFromGrid() { lq::ReadGroupCounts(*StringGrid1, groups_); }

// loaded_ becomes true only at the very end. After a failed load or with an empty bank it stays
// false, and the save and start handlers return without doing anything.
void TFrmrandtest::FormActivate() {
    if (loaded_) return;
    Hourglass wait;
    if (!lq::LoadBankStatistics(context_.Data(), context_.CurrentSpecCode(), list_, groups_)) {
        // Empties the groups before showing them, so the table holds no partly loaded rows.
        groups_.clear();
        ShowStatistics();
        lq::ShowInfo(QStringLiteral("打开题库数据库失败！"));
        return;
    }
    if (groups_.empty()) {
        // nothing to draw from: say so instead of asking for counts over an empty table
        lq::ShowInfo(std::string_view(lq::kNoSpecQuestionsText));
        // Posted instead of called directly, so the dialog closes after this function has
        // returned.
        QTimer::singleShot(0, this, &TFrmrandtest::reject);
        return;
    }
    lq::RandomSettings saved;
    // Without saved settings the time keeps the constructor's 60 and the groups keep the counts
    // they were loaded with.
    if (lq::LoadRandomSettings(context_.Data(), context_.CurrentSpecCode(), saved) && saved.found) {
        // A practice overrides the rules applied in the constructor: counts can be edited,
        // starting is enabled, and the time is fixed at 0.
        if (Practice()) {
            editable_ = true;
            StringGrid1->SetEditable(true);
            edttime->setText(QStringLiteral("0"));
            edttime->setEnabled(false);
            Btn_starttest->setEnabled(true);
        } else {
            edttime->setText(lq::Q(saved.testtime));
            edttime->setEnabled(editable_);
        }
        lq::ApplyGenerationSettings(saved.tlshu, groups_);
    }
    // Comes after the saved counts have been put into groups_, otherwise the table would show the
    // rows without them.
    ShowStatistics();
    loaded_ = true;
}

void TFrmrandtest::MnitemsaveClick() {
    if (busy_ || !loaded_) return;
    const std::string time = lq::Trim(lq::U8(edttime->text()));
    if (time.empty()) {
        lq::ShowInfo(QString::fromUtf8(kEmptyTimeText));
        return;
    }
    std::optional<int> minutes = lq::RandTestMinutes(time, false);
    // Reached when the time is not valid for an exam. In a practice the field holds "0", which is
    // accepted under the practice rule, so a real exam time has to be found for saving.
    if (!minutes && Practice() && lq::RandTestMinutes(time, true) == 0) {
        // A practice runs without a clock; the specialty's exam time stays as it was saved.
        lq::RandomSettings saved;
        if (lq::LoadRandomSettings(context_.Data(), context_.CurrentSpecCode(), saved))
            minutes = lq::RandTestMinutes(saved.testtime, false);
        // Last resort when the saved time is missing or not valid either, the same 60 the field
        // starts with.
        if (!minutes) minutes = 60;
    }
    if (!minutes) {
        lq::ShowInfo(lq::Q(lq::RandTestMinutesMessage(false)));
        return;
    }
    // Edits live in the table until this call; without it the old counts would be saved.
    ReadCountsFromGrid();
    Hourglass wait;
    const auto message = lq::SaveRandomSettings(context_.Data(), context_.CurrentSpecCode(), groups_, *minutes);
    // Three outcomes: no value ends without a message, an empty text means saved, and other text
    // is shown to the user.
    if (!message) return;
    lq::ShowInfo(message->empty() ? QStringLiteral("保存成功！") : lq::Q(*message));
}

void TFrmrandtest::Btn_starttestClick() {
    // Ignores clicks before loading has finished and a second click while a start is still in
    // progress.
    if (busy_ || !loaded_) return;
    const std::string time = lq::Trim(lq::U8(edttime->text()));
    if (time.empty()) {
        lq::ShowInfo(QString::fromUtf8(kEmptyTimeText));
        return;
    }
    // The flag chooses the rule: a practice may run with 0 minutes, and the refusal message is
    // picked with the same flag.
    const std::optional<int> minutes = lq::RandTestMinutes(time, Practice());
    if (!minutes) {
        lq::ShowInfo(lq::Q(lq::RandTestMinutesMessage(Practice())));
        return;
    }
    const std::string name = lq::Trim(lq::U8(edtname->text()));
    if (name.empty()) {
        lq::ShowInfo(QStringLiteral("请输入考生姓名!"));
        return;
    }
    ReadCountsFromGrid();
    // At least one group needs a whole number as its count; groups left blank are allowed beside
    // it.
    if (std::none_of(groups_.begin(), groups_.end(), [](const lq::GroupRow& g) { return lq::IsIntegerText(g.drawCount); })) {
        lq::ShowInfo(QString::fromUtf8(lq::kNoCountsText));
        return;
    }
    busy_ = true;
    // Clears busy_ on every way out, including exceptions. A busy_ left true would block both
    // buttons and keep reject() from closing the dialog.
    struct Done {
        bool& b;
        ~Done() { b = false; }
    } done{busy_};
    Hourglass wait;
    // The rules decide again at the start: unreadable rules start nothing.
    lq::Dataset rulesBuf;
    const std::optional<lq::ExamRules> rules = lq::FetchExamRules(context_.Data(), rulesBuf);
    if (!rules) {
        lq::ShowInfo(QString::fromUtf8(lq::kRulesUnreadableText));
        return;
    }
    // A practice is exempt from this permission but not from the check above that the rules can be
    // read.
    if (!Practice() && !rules->Allows(lq::zh::kStartRandomExam)) {
        Btn_starttest->setEnabled(false);
        lq::ShowInfo(QStringLiteral("服务端不允许开始考试，请稍候!"));
        return;
    }
    // A practice is drawn locally even when the server runs exams.
    if (!Practice() && context_.Data().ServerRunsExams()) {
        // The server draws the paper and runs the exam: the program never holds its keys.
        lq::ExamStart request;
        request.automatic = true;
        request.spec = context_.CurrentSpecCode();
        // Sends the counts just read from the table as text lines, one per group; no question is
        // drawn on this side.
        request.groups = lq::RandomSettingsLines(groups_);
        request.minutes = std::to_string(*minutes);
        request.name = name;
        // The minutes come from the reply and not from the field, since the server may hand back
        // an exam already open with its own time. With no value the dialog stays open for another
        // try.
        if (const auto m = lq::StartExamOnServer(context_, request)) {
            minutes_ = *m;
            accept();
        }
        return;
    }
    // Drawn aside: the exam dataset changes only when a whole paper came out.
    lq::Dataset paper;
    std::vector<std::string> keys;
    ProgressBar1->show();
    const bool ok = lq::DrawExamPaper(context_.Data(), context_.CurrentSpecCode(), list_, groups_, paper, keys, *port_);
    ProgressBar1->hide();
    // Counts above the bank count show the bank count.
    for (size_t i = 0; i < groups_.size(); ++i) StringGrid1->SetCellText(5, int(i) + 1, groups_[i].drawCount);
    // Checked only after the table is refreshed, so the adjusted counts show even when the draw
    // failed.
    if (!ok) return;
    for (const std::string& k : keys) ListBox1->addItem(lq::Q(k));
    // A draw can succeed and still yield no rows; the shared exam dataset is then left as it was.
    if (paper.isEmpty()) {
        lq::ShowInfo(QStringLiteral("没有抽到试题,请检查出题数量！"));
        return;
    }
    std::string spec = context_.CurrentSpecCode();
    // The specialty comes from the paper's last row, or stays the current one if the paper has no
    // such column. The cursor then returns to the first question before the paper is handed over.
    paper.last();
    if (paper.fieldIndex(lq::col::spec) >= 0) spec = paper.asString(lq::col::spec);
    paper.first();
    // The paper is moved, so anything needed from it must be read before this line, as the
    // specialty is.
    context_.Buf_main() = std::move(paper);

    // A practice is recorded as one: it never counts as an exam.
    const lq::ExamParameterRow row = lq::MakeExamParameters(name, std::to_string(*minutes), spec,
                                                            Practice() ? lq::kPracticeKind : lq::kAutoExamKind,
                                                            lq::ClockTimeNow());
    lq::StringGrid& par = context_.ExamParameters();
    // Starts at column 1, leaving the first cell of the parameter row untouched.
    for (size_t c = 1; c < row.size(); ++c) par.SetCellText(int(c), lq::exampar::kRow, row[c]);
    // Set before accept(), so the value is in place when the dialog ends.
    minutes_ = *minutes;
    accept();
}

void TFrmrandtest::SpeedButton1Click() { reject(); }

void TFrmrandtest::reject() {
    // Escape and the window's close button also arrive here in a QDialog, so this one check covers
    // every way of cancelling.
    if (busy_) return;   // a paper is being drawn: the dialog closes with it
    QDialog::reject();
}
