#include "exam/unttestinfo.h"

#include "core/utilities.h"
#include "data/schema.h"
#include "exam/examresult.h"
#include "exam/examrules.h"
#include "papers/showdocument.h"
#include "widgets/formkit.h"
#include "widgets/qtext.h"
#include "widgets/screencontext.h"
#include "widgets/stringgrid.h"
#include "widgets/uiservices.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <ctime>

namespace {

// The hourglass for as long as a command runs.
struct Hourglass {
    Hourglass() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~Hourglass() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

TFrmtestinfo::TFrmtestinfo(lq::ScreenContext& context, QWidget* parent) : QDialog(parent), context_(context) {
    setObjectName(QStringLiteral("Frmtestinfo"));
    setWindowTitle(QStringLiteral("考试成绩浏览"));
    setFont(lq::ProgramFont(QStringLiteral("宋体"), 14));
    resize(560, 460);

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    // 1. the two tabs: this exam and the history
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    ListBox1 = new QListWidget(PageControl1);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox2 = new QListWidget(PageControl1);
    ListBox2->setObjectName(QStringLiteral("ListBox2"));
    PageControl1->addTab(ListBox1, QStringLiteral("本次考试成绩"));
    PageControl1->addTab(ListBox2, QStringLiteral("历次考试成绩"));
    lay->addWidget(PageControl1, 1);

    // 2. command bar
    QWidget* bar = lq::ColouredPanel(this, "Panel1", lq::PanelColour());
    {
        auto* h = new QHBoxLayout(bar);
        h->setContentsMargins(8, 4, 8, 4);
        SBtnBrowse = lq::ToolButton(bar, "SBtnBrowse", QStringLiteral("查看试卷"));
        SBtnSave = lq::ToolButton(bar, "SBtnSave", QStringLiteral("错题收藏"));
        SBtnExit = lq::ToolButton(bar, "SBtnExit", QStringLiteral("退出"));
        connect(SBtnBrowse, &QToolButton::clicked, this, &TFrmtestinfo::SBtnBrowseClick);
        connect(SBtnSave, &QToolButton::clicked, this, &TFrmtestinfo::SBtnSaveClick);
        connect(SBtnExit, &QToolButton::clicked, this, &TFrmtestinfo::SBtnExitClick);
        h->addWidget(SBtnBrowse);
        h->addWidget(SBtnSave);
        h->addStretch(1);
        h->addWidget(SBtnExit);
    }
    lay->addWidget(bar);

    FormCreate();
}

TFrmtestinfo::~TFrmtestinfo() {
    // FormDestroy: the history as shown replaces the file (the newest lines when it grew too long).
    std::vector<std::string> lines;
    lines.reserve(size_t(ListBox2->count()));
    for (int i = 0; i < ListBox2->count(); ++i) lines.push_back(lq::U8(ListBox2->item(i)->text()));
    lq::WriteHistory(lq::kHistoryPath, std::move(lines));
}

void TFrmtestinfo::AddLine(const std::string& line) {
    ListBox1->addItem(lq::Q(line));
    ListBox2->addItem(lq::Q(line));
}

void TFrmtestinfo::FormCreate() {
    namespace ep = lq::exampar;
    for (const std::string& line : lq::OpenHistory(lq::kHistoryPath)) ListBox2->addItem(lq::Q(line));
    ListBox1->clear();

    lq::StringGrid& par = context_.ExamParameters();
    // An exam graded by the server ended at the server's hand-in time, already in the row.
    const bool serverGraded = context_.ServerGradedExam();
    if (!serverGraded) par.SetCellText(ep::kEnd, ep::kRow, lq::ClockTimeNow());
    const std::string name = par.CellText(ep::kName, ep::kRow), paper = par.CellText(ep::kPaper, ep::kRow),
                      kind = par.CellText(ep::kKind, ep::kRow), start = par.CellText(ep::kStart, ep::kRow),
                      end = par.CellText(ep::kEnd, ep::kRow);
    // the history in ini/cj.txt keeps exams of many days: the times carry the date
    const std::string today = lq::TodayText() + " ";
    for (const std::string& line : lq::ExamHeaderLines(paper, name, today + start, today + end)) AddLine(line);
    const lq::ExamResult result = lq::ComputeResult(context_.Buf_main());
    for (const std::string& line : result.lines) AddLine(line);
    // an exam (not a practice) says how often its window was left
    const bool exam = kind != lq::kPracticeKind;
    const std::string left = lq::LeftWindowLine(context_.Clock().leftWindow);
    if (exam) AddLine(left);
    ListBox2->scrollToBottom();
    total_ = result.total;
    const std::string score = lq::TwoDecimals(total_);
    par.SetCellText(ep::kScore, ep::kRow, score);

    // The server recorded the score and sent the notice of an exam it graded.
    if (serverGraded) return;
    // The lists stand before anything goes to the server: the candidate sees the result also
    // when recording fails.
    Hourglass wait;
    if (context_.NetworkEdition())
        context_.SendNotice(lq::ScoreNotice(context_.UserName(), paper, total_) + (exam ? "," + left : std::string()));
    lq::ScoreRecord rec;
    rec.sip = context_.LocalIP();
    rec.uname = context_.UserName();
    rec.sxm = name;
    rec.szy = paper;
    rec.sdw = kind;
    rec.testdate = lq::TodayText();
    rec.starttime = start;
    rec.endtime = end;
    rec.scj = score;
    std::string message = lq::RecordScore(context_.Data(), rec, context_.Buf_temp());
    // The standalone edition keeps each exam's answers for the score reports (成绩分析).
    if (exam && message.empty()) {
        const lq::Dataset& graded = context_.Buf_main();
        const int cSpec = graded.fieldIndex(lq::col::spec);
        const std::string paperName = cSpec >= 0 && !graded.isEmpty() ? lq::Trim(graded.valueAt(0, cSpec).asString()) : paper;
        const int64_t now = int64_t(std::time(nullptr));
        message = lq::KeepAttempt(context_.Data(), rec, paperName, now - context_.Clock().usedSeconds, now,
                                  context_.Clock().leftWindow, graded);
    }
    if (!message.empty()) lq::ShowInfo(lq::Q(message));
}

void TFrmtestinfo::SBtnBrowseClick() {
    std::string refusal;
    {
        Hourglass wait;
        refusal = lq::BrowseRefusal(context_.Data(), context_.Buf_temp());
    }
    if (!refusal.empty()) {
        lq::ShowInfo(lq::Q(refusal));
        return;
    }
    const lq::Dataset& paper = context_.Buf_main();
    if (!paper.active()) return;
    Hourglass wait;
    lq::DocxDocument doc;
    lq::BuildGradedDocument(doc, paper);
    const std::string who = context_.ExamParameters().CellText(lq::exampar::kName, lq::exampar::kRow);
    lastDocument_ = lq::ShowDocument(doc, "试卷内容浏览" + (who.empty() ? std::string() : "-" + who));
}

void TFrmtestinfo::SBtnSaveClick() {
    const lq::Dataset& paper = context_.Buf_main();
    if (!paper.active()) return;
    std::string error;
    // Silent on success; a collection that cannot be written is said, or it would be lost unseen.
    if (!lq::SaveWrongQuestions(paper, std::string(lq::kWrongCollectionPath), nullptr, &error))
        lq::ShowInfo(QStringLiteral("错题收藏失败！"));
}

void TFrmtestinfo::SBtnExitClick() { close(); }
