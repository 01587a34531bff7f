/*
 * Starts practice runs and keeps the wrong-question collection. A starting command takes the idle
 * question frame from Frame(), has its questions placed in the context's main buffer, or the
 * collection file read into the error buffer, and passes that dataset to Practise, which loads the
 * frame and adjusts the buttons. The clock belongs to the context, so a timed practice is
 * recognised by the clock label being shown as well. A running practice stays until its
 * replacement is certain; then the clock is stopped and the new questions are loaded. Wrong
 * answers travel from the frame's pending keys through the error buffer to the file.
 */
#include "practice/practicebar.h"

#include "core/utilities.h"
#include "data/schema.h"
#include "exam/examrules.h"
#include "question/editframe.h"
#include "question/questionlogic.h"
#include "widgets/formkit.h"
#include "widgets/offthread.h"
#include "widgets/qtext.h"
#include "widgets/screencontext.h"
#include "widgets/uiservices.h"
#include "widgets/untcombobox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr std::string_view kNoCollection = "请收藏错题后再操作!";
constexpr std::string_view kEmptyCollection = "当前题数为0,请收藏错题后再操作!";

// A modal step of a command (a dialog, a long read) runs with the practice clock held, so time-up
// cannot hand in underneath it; the clock runs on unless the command replaced the practice.
class ClockHold {
public:
    // Remembers whether the timer was running, so a hold on a stopped clock, or one inside another
    // hold, does not start it at the end.
    explicit ClockHold(lq::ExamClock& clock) : timer_(clock.timer) {
        running_ = timer_ && timer_->isActive();
        if (running_) timer_->stop();
    }
    ~ClockHold() {
        // The timer is watched through a QPointer, because it could be destroyed while a dialog is
        // open.
        if (running_ && !replaced_ && timer_) timer_->start();
    }
    void Replaced() { replaced_ = true; }

private:
    QPointer<QTimer> timer_;
    bool running_ = false;
    bool replaced_ = false;
};

// The text ends in its where clause, so callers can append a further " and ..." condition or an "
// Order By ..." to it.
std::string QuestionsOfSpec(const std::string& code) {
    return "select * from " + std::string(lq::tbl::questions) + " where " + std::string(lq::col::Spec) + "=" +
           lq::Quoted(code);
}

}  // namespace

// showAnswer and caption are made by the caller and may be null. Those given are reparented into
// the bar, which then owns them as a Qt parent.
TPracticeBar::TPracticeBar(lq::ScreenContext& context, lq::Screens& screens, QWidget* parent, QWidget* showAnswer,
                           QLabel* caption)
    : QWidget(parent), context_(context), screens_(screens) {
    setObjectName(QStringLiteral("PracticeBar"));
    lq::PaintBackground(*this);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(4, 2, 4, 2);
    v->setSpacing(2);
    auto* top = new QHBoxLayout;
    top->setSpacing(2);
    // Pairs each practice button's member with its object name, text and handler, so the loop both
    // creates the button and stores it in the member.
    struct Cmd {
        QToolButton** button;
        const char* name;
        const char* text;
        void (TPracticeBar::*handler)();
    };
    const Cmd cmds[] = {
        {&SpeedButton14, "SpeedButton14", "顺序练习", &TPracticeBar::SpeedButton14Click},
        {&SpeedButton15, "SpeedButton15", "随机练习", &TPracticeBar::SpeedButton15Click},
        {&SpeedButton16, "SpeedButton16", "章节练习", &TPracticeBar::SpeedButton16Click},
        {&SpeedButton17, "SpeedButton17", "错题练习", &TPracticeBar::SpeedButton17Click},
        {&SpeedButton18, "SpeedButton18", "模拟练习", &TPracticeBar::SpeedButton18Click},
    };
    for (const Cmd& c : cmds) {
        *c.button = lq::ToolButton(this, c.name, QString::fromUtf8(c.text));
        connect(*c.button, &QToolButton::clicked, this, c.handler);
        top->addWidget(*c.button);
    }
    if (showAnswer) {
        showAnswer->setParent(this);
        top->addWidget(showAnswer);
    }
    Sptn_handin = lq::ToolButton(this, "Sptn_handin", QStringLiteral("交卷"));
    Sptn_handin->hide();
    connect(Sptn_handin, &QToolButton::clicked, this, [this] {
        // handIn is a callback supplied from outside and may be empty. The clock test keeps a
        // click from handing in a practice that is not timed.
        if (TimedPracticeRunning() && handIn) handIn();
    });
    top->addWidget(Sptn_handin);
    SpeedButton19 = lq::ToolButton(this, "SpeedButton19", QStringLiteral("退出"));
    connect(SpeedButton19, &QToolButton::clicked, this, &TPracticeBar::SpeedButton19Click);
    top->addWidget(SpeedButton19);
    top->addSpacing(12);
    Chk_savecuoti = new QCheckBox(QStringLiteral("错题自动收藏"), this);
    Chk_savecuoti->setObjectName(QStringLiteral("Chk_savecuoti"));
    connect(Chk_savecuoti, &QCheckBox::toggled, this, &TPracticeBar::Chk_savecuotiChange);
    top->addWidget(Chk_savecuoti);
    top->addStretch(1);
    LblClock = new QLabel(this);
    LblClock->setObjectName(QStringLiteral("LblClock"));
    LblClock->hide();
    top->addWidget(LblClock);
    v->addLayout(top);

    auto* bottom = new QHBoxLayout;
    if (caption) {
        caption->setParent(this);
        bottom->addWidget(caption, 1);
    }
    Sptn_erroradd = lq::ToolButton(this, "Sptn_erroradd", QStringLiteral("删除错题"));
    Sptn_erroradd->hide();
    connect(Sptn_erroradd, &QToolButton::clicked, this, &TPracticeBar::Sptn_erroraddClick);
    bottom->addWidget(Sptn_erroradd);
    // the row keeps the button's height while the button is hidden, so that the question frame
    // does not jump when wrong-question practice shows it
    if (caption) caption->setMinimumHeight(Sptn_erroradd->sizeHint().height());
    v->addLayout(bottom);
}

// Gives null when there is no frame, when it is busy, or when another page is in front, so the
// commands built on it then do nothing.
TFrameedit* TPracticeBar::Frame() const {
    lq::QuestionFrame* f = context_.EditFrame();
    if (!f || f->busy() || context_.CurrentPage() != lq::kPracticePage) return nullptr;
    return dynamic_cast<TFrameedit*>(f);
}

// examSeconds and usedSeconds are left as they are. Hiding the label is what makes
// TimedPracticeRunning and ShowClock treat the timed practice as over.
void TPracticeBar::StopClock() {
    if (QTimer* t = context_.Clock().timer) t->stop();
    LblClock->hide();
    Sptn_handin->hide();
}

bool TPracticeBar::TimedPracticeRunning() const {
    const lq::ExamClock& c = context_.Clock();
    // isVisibleTo asks whether the label was hidden within the bar, so the answer stays right
    // while the bar itself is not on screen.
    return c.examSeconds > 0 && c.timer && c.timer->isActive() && LblClock->isVisibleTo(this);
}

void TPracticeBar::ShowClock() {
    const lq::ExamClock& c = context_.Clock();
    if (c.examSeconds <= 0 || !LblClock->isVisibleTo(this)) return;
    // With 1800 seconds allowed and 1795 used it shows 5 seconds; time used beyond the limit is
    // held at 0 instead of going negative.
    LblClock->setText(QStringLiteral("剩时 ") + lq::Q(lq::FormatClock(std::max(0, c.examSeconds - c.usedSeconds))));
}

// Reads into a local dataset and replaces the main buffer at the very end, so a failed or empty
// query leaves the current practice untouched. On true the caller must load the frame from the new
// buffer.
bool TPracticeBar::FetchPractice(const std::string& sql, TFrameedit* frame) {
    lq::Dataset rows;
    bool ok = false;
    QPointer<TFrameedit> guard(frame);
    // While the frame is busy Frame() returns null, which turns away a second practice command
    // during the read.
    frame->SetBusy(true);
    lq::RunOffThread([&] {
        ok = context_.FetchDataset(sql, rows);
        // the frame shows the rows in type order; the store's order stays within each type
        if (ok) lq::SortByType(rows, lq::ReadTypeList());
    });
    // The frame may have been destroyed during the read; false then also tells callers not to use
    // their own pointer to it.
    if (!guard) return false;
    frame->SetBusy(false);
    if (!ok) return false;
    if (rows.isEmpty()) {
        lq::ShowInfo(std::string_view(lq::kNoSpecQuestionsText));
        return false;
    }
    context_.Buf_main() = std::move(rows);
    return true;
}

// The common last step of the practice commands: call it after StopClock, with a dataset that
// outlives the frame's use of it, as the context's buffers do.
void TPracticeBar::Practise(TFrameedit* frame, lq::Dataset& ds, bool wrongQuestions) {
    frame->collectWrong = [this] { Sptn_savecuotiClick(); };
    QPointer<TFrameedit> guard(frame);
    // Repainting is off during the load so that half-built contents are not shown. It is switched
    // on again just when the frame still exists.
    frame->setUpdatesEnabled(false);
    frame->LoadDataset(ds, lq::kPractice);
    if (guard) frame->setUpdatesEnabled(true);
    // The visible delete button doubles as the mark of wrong-question practice, which
    // SpeedButton17Click tests. Automatic collecting is hidden there, since those questions are
    // already collected.
    Sptn_erroradd->setVisible(wrongQuestions);
    Chk_savecuoti->setVisible(!wrongQuestions);
    Chk_savecuoti->setChecked(false);
}

void TPracticeBar::SpeedButton14Click() {
    TFrameedit* f = Frame();
    if (!f) return;
    ClockHold hold(context_.Clock());
    // The plain pointer is still good afterwards, because FetchPractice returns false when the
    // frame is gone. On failure hold restarts a clock that was running.
    if (!FetchPractice(QuestionsOfSpec(context_.CurrentSpecCode()), f)) return;
    // Without this the end of hold would start the timer again after StopClock, and the old time
    // limit would run on over the new practice.
    hold.Replaced();
    StopClock();
    Practise(f, context_.Buf_main(), false);
}

void TPracticeBar::SpeedButton15Click() {
    TFrameedit* f = Frame();
    if (!f) return;
    ClockHold hold(context_.Clock());
    // The database shuffles the rows and the sort by type follows, so the order is random within a
    // type while the types keep their sequence.
    if (!FetchPractice(QuestionsOfSpec(context_.CurrentSpecCode()) + " Order By Random()", f)) return;
    hold.Replaced();
    StopClock();
    Practise(f, context_.Buf_main(), false);
}

void TPracticeBar::SpeedButton16Click() {
    // A QPointer is needed here because the chapter dialog stays open for as long as the user
    // likes and the frame could go meanwhile.
    QPointer<TFrameedit> f = Frame();
    if (!f) return;
    ClockHold hold(context_.Clock());
    lq::Dataset& chapters = context_.Buf_temp();
    QStringList items;
    if (context_.FetchDataset("select distinct " + std::string(lq::col::kemu) + " from " +
                                  std::string(lq::tbl::questions) + " where " + std::string(lq::col::Spec) + "=" +
                                  lq::Quoted(context_.CurrentSpecCode()),
                              chapters))
        for (int r = 0; r < chapters.recordCount(); ++r) items << lq::Q(chapters.valueAt(r, 0).asString());
    else
        return;   // nothing could be read: as before, nothing opens
    if (items.isEmpty()) return lq::ShowInfo(std::string_view(lq::kNoSpecQuestionsText));
    TFrmcombobox chooser(context_.Window());
    chooser.setWindowTitle(QStringLiteral("请选择章节"));
    chooser.Label1->setText(QStringLiteral("选择章节:"));
    chooser.Cbbspec->addItems(items);
    chooser.Cbbspec->setCurrentIndex(items.isEmpty() ? -1 : 0);
    // Cancelling leaves the old practice in place, and its clock runs on when hold ends.
    if (lq::Ui().RunModal(chooser) != QDialog::Accepted || !f) return;
    const std::string chapter = lq::Trim(lq::U8(chooser.Chosen()));
    if (chapter.empty()) return;
    if (!FetchPractice(QuestionsOfSpec(context_.CurrentSpecCode()) + " and " + std::string(lq::col::kemu) + "=" +
                           lq::Quoted(chapter),
                       f))
        return;
    hold.Replaced();
    StopClock();
    Practise(f, context_.Buf_main(), false);
}

void TPracticeBar::SpeedButton17Click() {
    TFrameedit* f = Frame();
    // isHidden reports the button's own state, not whether the bar is on screen.
    if (!f || !Sptn_erroradd->isHidden()) return;   // already practising the collection
    if (!collection_.exists()) {
        lq::ShowInfo(kNoCollection);
        return;
    }
    // The file is the collection: it is read afresh, also when another screen rewrote it.
    lq::Dataset& wrong = context_.Buf_error();
    if (!collection_.load(wrong)) {
        lq::ShowInfo(kNoCollection);
        return;
    }
    if (wrong.isEmpty()) {
        lq::ShowInfo(kEmptyCollection);
        return;
    }
    // The clock is stopped after the checks, so a missing or empty collection does not end a timed
    // practice.
    StopClock();
    Practise(f, wrong, true);
}

void TPracticeBar::SpeedButton18Click() {
    QPointer<TFrameedit> f = Frame();
    if (!f || !screens_.runRandTest) return;
    ClockHold hold(context_.Clock());
    // No value means that no practice was chosen. Otherwise the questions are taken from the main
    // buffer as the dialog left it, without another fetch here.
    const std::optional<int> minutes = screens_.runRandTest(context_, QStringLiteral("模拟练习"));
    if (!minutes || !f) return;
    // 0 minutes: an untimed practice
    if (*minutes < 0 || *minutes > lq::kMaxExamMinutes) {
        lq::ShowInfo(lq::ExamMinutesMessage());
        return;
    }
    hold.Replaced();
    StopClock();
    lq::ExamClock& clock = context_.Clock();
    // 45 minutes become 2700 seconds. The values are set after StopClock and before the frame is
    // loaded, and they replace those of an earlier practice even when the new one is untimed.
    clock.examSeconds = *minutes * 60;
    clock.usedSeconds = 0;
    Practise(f, context_.Buf_main(), false);
    if (clock.examSeconds > 0 && clock.timer) {
        // The label must be shown before ShowClock, which does nothing while it is hidden. The
        // timer starts last, so loading the questions costs no practice time.
        LblClock->show();
        Sptn_handin->show();
        ShowClock();
        clock.timer->start();
    }
}

// Hiding the delete button ends the wrong-question state, so that practice can be started again
// later.
void TPracticeBar::PageLeft() {
    StopClock();
    Sptn_erroradd->hide();
}

// Works from the context's frame and not from Frame(), so leaving does not depend on which page is
// in front.
void TPracticeBar::SpeedButton19Click() {
    lq::QuestionFrame* f = context_.EditFrame();
    if (!f || f->busy()) return;
    if (TimedPracticeRunning()) {
        // the clock waits while the candidate decides
        ClockHold hold(context_.Clock());
        if (!lq::AskYesNo(QStringLiteral("模拟练习还没有交卷,退出后本次练习不记成绩。确实要退出吗?"))) return;
        // The answer was yes, so hold must not restart the clock as its block ends; PageLeft then
        // clears the display.
        hold.Replaced();
    }
    PageLeft();
    context_.CloseFrame(f->widget());
}

void TPracticeBar::Chk_savecuotiChange(bool ticked) {
    // Ticking the box drops the answers pending so far, so collecting covers those given from now
    // on. Unticking, which Practise also does, changes nothing.
    if (!ticked) return;
    if (auto* f = dynamic_cast<TFrameedit*>(context_.EditFrame())) f->Pending().clear();
}

// Makes the error buffer ready to receive questions. fresh is true when it was created empty with
// the columns of table test, which tells the caller that a file has yet to be written.
bool TPracticeBar::OpenCollection(bool& fresh) {
    fresh = false;
    lq::Dataset& wrong = context_.Buf_error();
    // The copy in memory is good as long as the file has not changed since; otherwise it is read
    // again so that another writer's questions are not overwritten.
    if (wrong.active() && !collection_.changedOnDisk()) return true;
    if (collection_.exists()) {
        if (collection_.load(wrong)) return true;
        // an unreadable collection is kept beside, and collecting starts anew
        const bool kept = collection_.moveAside();
        lq::ShowInfo(kept ? QStringLiteral("错题收藏文件已损坏,已改名为") + lq::Q(collection_.path()) +
                                QStringLiteral(".bad,重新开始收藏。")
                          : QStringLiteral("错题收藏文件已损坏,无法收藏错题!"));
        // Stopping here keeps the damaged file from being overwritten by a new collection.
        if (!kept) return false;
    }
    if (!context_.Data().FetchEmpty(lq::tbl::test, wrong, lq::col::spec)) return false;
    fresh = true;
    return true;
}

// Called by the frame through collectWrong. It takes the keys of the pending answers, looks them
// up in the practice questions and adds the wrong ones to the collection.
void TPracticeBar::Sptn_savecuotiClick() {
    // A hidden box means wrong-question practice, where nothing is collected.
    if (!Chk_savecuoti->isChecked() || Chk_savecuoti->isHidden()) return;
    auto* f = dynamic_cast<TFrameedit*>(context_.EditFrame());
    if (!f) return;
    bool fresh = false;
    if (!OpenCollection(fresh)) return;   // the answers stay pending for the next store
    lq::Dataset& practice = context_.Buf_main();
    if (!practice.active()) return;
    lq::Dataset& wrong = context_.Buf_error();
    const int added = lq::CollectWrongAnswers(practice, f->Pending().keys(), wrong);
    if (added > 0)
        f->setFrameHint(QStringLiteral("提示:错题收藏共有%1道题").arg(wrong.recordCount()));
    std::string error;
    // A fresh collection is written even when no answer was wrong, so the file exists from then
    // on.
    if ((added > 0 || fresh) && !collection_.write(wrong, &error))
        lq::ShowInfo("错题收藏保存失败:" + error);
    f->Pending().clear();
}

void TPracticeBar::Sptn_erroraddClick() {
    TFrameedit* f = Frame();
    lq::Dataset& wrong = context_.Buf_error();
    if (!f || !wrong.active() || !f->HasTypes()) return;
    // Deleting the last question leaves an empty collection on disk; the next press arrives here
    // and removes the file. Closing the buffer makes OpenCollection start anew.
    if (wrong.isEmpty()) {
        collection_.remove();
        wrong.close();
        return;
    }
    // In wrong-question practice the frame works on the error buffer itself, so the count and the
    // file written below already lack the deleted question.
    f->DeleteCurrent();
    f->setFrameHint(QStringLiteral("提示:错题收藏共有%1道题").arg(wrong.recordCount()));
    std::string error;
    if (!collection_.write(wrong, &error)) lq::ShowInfo("错题收藏保存失败:" + error);
}
