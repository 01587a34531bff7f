// The exam set-up from a stored paper or a paper file (the server's rules, refused and unreachable
// servers, times, papers that cannot be loaded) and the exam page: the clock with fake ticks,
// time-up, hand-in by the candidate with and without unanswered questions.
#include "shellfixture.h"
#include "analysis/untanalysis.h"

#include "data/snapshot.h"
#include "exam/examresult.h"
#include "exam/examrules.h"
#include "exam/serverexam.h"
#include "gridfit.h"
#include "support/docxread.h"
#include "support/files.h"
#include "exam/unttestlogin.h"
#include "question/editframe.h"
#include "widgets/qtext.h"
#include "widgets/stringgrid.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <fstream>

namespace {

using Strings = std::vector<std::string>;

// Runs a callback while a question box is open, then answers from the script.
class QuestionHookUi : public lq::ScriptedUi {
public:
    std::function<void()> whileAsking;
    bool AskYesNo(const QString& text) override {
        if (whileAsking) whileAsking();
        return ScriptedUi::AskYesNo(text);
    }
};

class ExamPageTest : public ShellTest {
protected:
    void Paper(const std::string& name, const std::vector<std::pair<std::string, std::string>>& kindAndPoints) {
        int n = 0;
        for (const auto& [kind, fz] : kindAndPoints) {
            ++n;
            ASSERT_TRUE(Store().LocalExecute(
                "insert into test(primaryguid,spec,kind,ti,daan,fz) values(" + lq::Quoted("{" + name + std::to_string(n) + "}") +
                "," + lq::Quoted(name) + "," + lq::Quoted(kind) + ",'题" + std::to_string(n) + "','对'," + lq::Quoted(fz) + ")"));
        }
    }
    void Rules(const std::string& testtime, const std::string& zhset) {
        ASSERT_TRUE(Store().LocalExecute("update testset set testtime=" + testtime + ",zhset=" + lq::Quoted(zhset)));
    }
    // Opens the set-up dialog with the exam command; fill runs inside it.
    void SetUpExam(const std::function<void(TFrmtestlogin&)>& fill) {
        ui->NextDialog([fill](QDialog& d) {
            auto* dlg = qobject_cast<TFrmtestlogin*>(&d);
            ASSERT_NE(dlg, nullptr);
            fill(*dlg);
        });
        QTest::mouseClick(win->Sptn_test1, Qt::LeftButton);
    }
    static void Choose(TFrmtestlogin& d, const QString& paper) {
        const int i = d.Cbb_testloginspec->findText(paper);
        ASSERT_GE(i, 0);
        d.Cbb_testloginspec->setCurrentIndex(i);
    }
    static Strings Summary(const TFrmtestlogin& d) {
        Strings out;
        for (int r = 1; r < d.SGrid_testlogin->RowCount(); ++r)
            out.push_back(d.SGrid_testlogin->CellText(0, r) + "|" + d.SGrid_testlogin->CellText(1, r) + "|" +
                          d.SGrid_testlogin->CellText(2, r) + "|" + d.SGrid_testlogin->CellText(3, r));
        return out;
    }
    std::string Param(int col) { return win->ExamParameters().CellText(col, 1); }
    TFrameedit* Frame() { return dynamic_cast<TFrameedit*>(win->EditFrame()); }

    // An exam on a stored paper of three judgements through a set-up stand-in; runTestInfo counts
    // the hand-ins and notes what it found.
    void RunningExam(int minutes) {
        if (!win) Standalone();
        Paper("P", {{"判断", "1"}, {"判断", "1"}, {"判断", "1"}});
        win->screens.runTestLogin = [this, minutes](lq::ScreenContext& c) -> std::optional<int> {
            EXPECT_EQ(lq::LoadStoredPaper(c.Data(), "P", c.Buf_main()), lq::PaperLoad::Ok);
            return minutes;
        };
        win->screens.runTestInfo = [this](lq::ScreenContext& c) {
            ++handIns;
            handInPage = c.CurrentPage();
            framesAtHandIn = c.EditFrame() != nullptr;
            clockAtHandIn = win->Timer1->isActive();
        };
        QTest::mouseClick(win->Sptn_test1, Qt::LeftButton);
    }
    void Answer(const QString& text) {
        TFrameedit* f = Frame();
        ASSERT_NE(f, nullptr);
        f->Memo2->setPlainText(text);
    }
    void Ticks(int n) {
        for (int i = 0; i < n; ++i) win->Timer1Timer();
    }

    int handIns = 0;
    int handInPage = -1;
    bool framesAtHandIn = true;
    bool clockAtHandIn = true;
};

TEST_F(ExamPageTest, StoredPaperSummaryAndStart) {
    Standalone();
    Paper("语文A", {{"判断", "2"}, {"单选", "1.111"}, {"判断", "2.5"}, {"单选", "1.111"}, {"单选", "1.111"}});
    Paper("数学B", {{"判断", "1"}});
    SetUpExam([&](TFrmtestlogin& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("人工组卷考试"));
        EXPECT_EQ(d.Cbb_testloginspec->count(), 2);
        EXPECT_TRUE(d.Edtname->isEnabled());
        EXPECT_EQ(d.edttime->text(), QStringLiteral("60"));
        Choose(d, QStringLiteral("语文A"));
        EXPECT_EQ(d.Label4->text(), QStringLiteral("试卷类别： 库内试卷"));
        const Strings summary = Summary(d);
        ASSERT_EQ(summary.size(), 2u);
        EXPECT_NE(std::find(summary.begin(), summary.end(), "1|判断|2|4.5"), summary.end()) << summary[0];
        EXPECT_TRUE(summary[0].ends_with("|单选|3|3.33") || summary[1].ends_with("|单选|3|3.33"));
        // checks in order: name missing
        d.BitBtn1->click();
        EXPECT_EQ(ui->LastInfo(), QStringLiteral("请输入考生姓名!"));
        d.Edtname->setText(QStringLiteral(" 张三 "));
        d.edttime->setText(QStringLiteral("45"));
        d.BitBtn1->click();
    });
    EXPECT_EQ(TakeInfos().size(), 1u);
    ASSERT_EQ(win->CurrentPage(), lq::kExamPage);
    EXPECT_EQ(win->Clock().examSeconds, 45 * 60);
    EXPECT_EQ(win->Buf_main().recordCount(), 5);
    EXPECT_EQ(Param(1), "张三");
    EXPECT_EQ(Param(2), "45");
    EXPECT_EQ(Param(3), "库内试卷,专业为:语文A");
    EXPECT_EQ(Param(4), "人工组卷考试");
    EXPECT_EQ(Param(5).size(), 8u);
    EXPECT_EQ(Param(7), "0");
    EXPECT_EQ(win->Lbl_testspec->text(), QStringLiteral("试卷专业:语文A"));
    EXPECT_EQ(win->LblUsed->text(), QStringLiteral("00:00:00"));
    EXPECT_EQ(win->Lblhave->text(), QStringLiteral("00:45:00"));
    EXPECT_TRUE(win->Sptn_jiaojuan->isVisible());
    // the type tabs are on screen: the candidate moves between types with them
    auto* frame = dynamic_cast<TFrameedit*>(win->EditFrame());
    ASSERT_NE(frame, nullptr);
    QApplication::processEvents();
    EXPECT_EQ(frame->Tabtx->count(), 2);
    EXPECT_GE(frame->Tabtx->height(), frame->Tabtx->sizeHint().height());
    // without a remembered width the question list has its own 211 pixels, its answer column in view
    EXPECT_EQ(frame->Panel2->width(), 211);
    win->Timer1->stop();
}

TEST_F(ExamPageTest, TypesFollowTheTypeListFromSetUpToResult) {
    Standalone();
    // 单选 before 判断 in the list, against their text order (判 sorts before 单); 简答 is not listed.
    std::ofstream("ini/tixing.txt", std::ios::binary) << "单选\r\n判断\r\n";
    Paper("语文A", {{"判断", "2"}, {"简答", "5"}, {"单选", "1"}, {"判断", "2"}, {"单选", "1"}});
    SetUpExam([&](TFrmtestlogin& d) {
        Choose(d, QStringLiteral("语文A"));
        EXPECT_EQ(Summary(d), (Strings{"1|单选|2|2", "2|判断|2|4", "3|简答|1|5"}));
        ExpectColumnsFit(*d.SGrid_testlogin, "exam set-up summary");
        d.Edtname->setText(QStringLiteral("张三"));
        d.BitBtn1->click();
    });
    ASSERT_EQ(win->CurrentPage(), lq::kExamPage);
    win->Timer1->stop();
    // The exam's rows and tabs, each type's questions in their stored order.
    Strings rows;
    lq::Dataset& paper = win->Buf_main();
    for (int r = 0; r < paper.recordCount(); ++r)
        rows.push_back(paper.valueAt(r, paper.fieldIndex("kind")).asString() + paper.valueAt(r, paper.fieldIndex("ti")).asString());
    EXPECT_EQ(rows, (Strings{"单选题3", "单选题5", "判断题1", "判断题4", "简答题2"}));
    TFrameedit* f = Frame();
    ASSERT_NE(f, nullptr);
    Strings tabs;
    for (int i = 0; i < f->Tabtx->count(); ++i) tabs.push_back(lq::U8(f->Tabtx->tabText(i)));
    EXPECT_EQ(tabs, (Strings{"单选", "判断", "简答"}));
    // The result window's lines and the graded paper's headings.
    const lq::ExamResult result = lq::ComputeResult(paper);
    ASSERT_EQ(result.lines.size(), 4u);
    EXPECT_TRUE(result.lines[0].starts_with("单选   题数:2")) << result.lines[0];
    EXPECT_TRUE(result.lines[1].starts_with("判断   题数:2")) << result.lines[1];
    EXPECT_TRUE(result.lines[2].starts_with("简答   题数:1")) << result.lines[2];
    lq::DocxDocument doc;
    lq::BuildGradedDocument(doc, paper);
    Strings headings;
    for (const auto& p : lqtest::DocxParagraphs(doc.Bytes()))
        if (p.text.find("、") != std::string::npos) headings.push_back(p.text);
    EXPECT_EQ(headings, (Strings{"    一、单选", "    二、判断", "    三、简答"}));
}

TEST_F(ExamPageTest, StartChecksAndTimesOutOfRange) {
    Standalone();
    Paper("P", {{"判断", "1"}});
    SetUpExam([&](TFrmtestlogin& d) {
        d.Edtname->setText(QStringLiteral("张三"));
        d.BitBtn1->click();
        EXPECT_EQ(ui->LastInfo(), QStringLiteral("没有打开试卷！"));
        Choose(d, QStringLiteral("P"));
        d.edttime->clear();
        d.BitBtn1->click();
        EXPECT_EQ(ui->LastInfo(), QStringLiteral("考试时间不能为空！"));
        // letters never reach the field; an endless digit string is cut and refused
        QTest::keyClicks(d.edttime, QStringLiteral("9x9999999999"));
        EXPECT_EQ(d.edttime->text(), QStringLiteral("999999"));
        for (const char* t : {"0", "601", "999999"}) {
            d.edttime->setText(QLatin1String(t));
            d.BitBtn1->click();
            EXPECT_EQ(ui->LastInfo(), lq::Q(lq::ExamMinutesMessage())) << t;
            EXPECT_TRUE(d.isVisible());
        }
        d.edttime->setText(QStringLiteral("1"));
        d.BitBtn1->click();
    });
    EXPECT_EQ(win->CurrentPage(), lq::kExamPage);
    EXPECT_EQ(win->Clock().examSeconds, 60);
    win->Timer1->stop();
}

// The rules of testset for each start, against the server stand-in; then refused and unreachable.
TEST_F(ExamPageTest, ServerRulesAtTheStart) {
    Network("1111111111");
    Paper("P", {{"判断", "1"}});
    struct Case {
        const char* testtime;
        const char* zhset;
        const char* typed;
        const char* message;   // "" = none
        bool starts;
        int minutes;
    };
    const Case cases[] = {
        {"90", "11111111", "60", "", true, 60},                          // own time stands
        {"90", "11111011", "60", "服务端定义的考试时间为:90分钟!", true, 90},
        {"60", "11111011", "60", "", true, 60},                          // already the server's time
        {"null", "11111011", "45", "", true, 45},                        // nothing prescribed
        {"90", "", "30", "", true, 30},                                  // empty zhset: all allowed
        {"90", "11111101", "60", "服务端不允许开始考试，请稍候!", false, 0},
        {"90", "111111", "60", "服务端不允许开始考试，请稍候!", false, 0},   // too short
        {"0", "11111011", "60", "考试时间应为1到600分钟!", false, 0},        // the server's time is checked too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zhset) + " " + c.testtime);
        Rules(c.testtime, c.zhset);
        SetUpExam([&](TFrmtestlogin& d) {
            EXPECT_EQ(d.Edtname->text(), QStringLiteral("tester"));   // the user, fixed
            EXPECT_FALSE(d.Edtname->isEnabled());
            Choose(d, QStringLiteral("P"));
            d.edttime->setText(QLatin1String(c.typed));
            d.BitBtn1->click();
            EXPECT_EQ(d.result() == QDialog::Accepted, c.starts);
            if (!c.starts) d.reject();
        });
        const auto infos = TakeInfos();
        if (*c.message) {
            ASSERT_FALSE(infos.empty());
            EXPECT_EQ(infos.back(), QString::fromUtf8(c.message));
        } else {
            EXPECT_TRUE(infos.empty());
        }
        if (c.starts) {
            EXPECT_EQ(win->CurrentPage(), lq::kExamPage);
            EXPECT_EQ(win->Clock().examSeconds, c.minutes * 60);
            EXPECT_EQ(Param(2), std::to_string(c.minutes));
            win->Timer1->stop();
            win->CloseFrame(win->EditFrame()->widget());
            win->SetStayOnTop(false);
        } else {
            EXPECT_EQ(win->CurrentPage(), 0);
        }
    }
    // the rules cannot be read: the start and the paper file are refused
    SetUpExam([&](TFrmtestlogin& d) {
        Choose(d, QStringLiteral("P"));
        server->failRequests = true;
        d.BitBtn1->click();
        EXPECT_EQ(ui->LastInfo(), QStringLiteral("网络连接有问题,请稍候再试!"));
        d.BitBtn3->click();
        EXPECT_EQ(ui->LastInfo(), QStringLiteral("网络连接有问题,请稍候再试!"));
        EXPECT_NE(d.result(), QDialog::Accepted);
        d.reject();
    });
    EXPECT_EQ(win->CurrentPage(), 0);
    EXPECT_EQ(TakeInfos().size(), 2u);
}

TEST_F(ExamPageTest, PaperFilesAllowedOrNot) {
    Network("1111111111");
    Paper("库内", {{"判断", "1"}});
    Paper("文件卷", {{"单选", "1.111"}, {"单选", "1.111"}, {"单选", "1.111"}});
    {   // a paper file of the second paper, which then leaves the store
        lq::Dataset paper;
        ASSERT_EQ(lq::LoadStoredPaper(win->Data(), "文件卷", paper), lq::PaperLoad::Ok);
        ASSERT_TRUE(lq::SaveSnapshotFile(paper, "paper.test"));
        ASSERT_TRUE(Store().LocalExecute("delete from test where spec='文件卷'"));
    }
    const QString file = QDir::current().absoluteFilePath(QStringLiteral("paper.test"));
    Rules("60", "11110111");
    SetUpExam([&](TFrmtestlogin& d) {
        d.BitBtn3->click();
        EXPECT_EQ(ui->LastInfo(), QStringLiteral("服务端不允许使用试卷文件!"));
        EXPECT_TRUE(d.Edt_lib->text().isEmpty());
        d.reject();
    });
    Rules("60", "11111111");
    ui->NextFileName(file);
    SetUpExam([&](TFrmtestlogin& d) {
        Choose(d, QStringLiteral("库内"));   // a list entry is still needed; the file comes after it
        d.BitBtn3->click();
        EXPECT_EQ(d.Label4->text(), QStringLiteral("试卷类别： 试卷文件"));
        EXPECT_EQ(Summary(d), Strings{"1|单选|3|3.333"});   // unshortened for a file
        d.BitBtn1->click();
    });
    TakeInfos();
    ASSERT_EQ(win->CurrentPage(), lq::kExamPage);
    EXPECT_EQ(win->Buf_main().recordCount(), 3);
    EXPECT_EQ(Param(3), "试卷文件,专业为:文件卷");
    win->Timer1->stop();
}

TEST_F(ExamPageTest, PaperThatCannotBeLoadedKeepsTheDialog) {
    Standalone();
    Paper("P", {{"判断", "1"}});
    {
        lq::Dataset paper;
        ASSERT_EQ(lq::LoadStoredPaper(win->Data(), "P", paper), lq::PaperLoad::Ok);
        ASSERT_TRUE(lq::SaveSnapshotFile(paper, "paper.test"));
    }
    ui->NextFileName(QDir::current().absoluteFilePath(QStringLiteral("paper.test")));
    SetUpExam([&](TFrmtestlogin& d) {
        d.Edtname->setText(QStringLiteral("张三"));
        Choose(d, QStringLiteral("P"));
        d.BitBtn3->click();
        // the file is spoilt after it was chosen
        std::ofstream("paper.test", std::ios::binary | std::ios::trunc) << "broken";
        d.BitBtn1->click();
        EXPECT_EQ(ui->LastInfo(), lq::Q(lq::PaperLoadMessage(lq::PaperLoad::Unreadable)));
        EXPECT_NE(d.result(), QDialog::Accepted);
        // the stored paper has lost its questions meanwhile
        d.Edt_lib->clear();
        ASSERT_TRUE(Store().LocalExecute("delete from test"));
        d.BitBtn1->click();
        EXPECT_EQ(ui->LastInfo(), lq::Q(lq::PaperLoadMessage(lq::PaperLoad::Empty)));
        EXPECT_NE(d.result(), QDialog::Accepted);
        d.reject();
    });
    EXPECT_EQ(win->CurrentPage(), 0);
    EXPECT_FALSE(win->Timer1->isActive());
    EXPECT_EQ(win->EditFrame(), nullptr);
    TakeInfos();
}

TEST_F(ExamPageTest, TimeUpHandsInOnceWithoutAsking) {
    RunningExam(1);
    ASSERT_EQ(win->CurrentPage(), lq::kExamPage);
    ASSERT_TRUE(win->Timer1->isActive());
    Answer(QStringLiteral("对"));   // on display, not yet stored: time-up stores it
    Ticks(59);
    EXPECT_EQ(handIns, 0);
    EXPECT_EQ(win->LblUsed->text(), QStringLiteral("00:00:59"));
    EXPECT_EQ(win->Lblhave->text(), QStringLiteral("00:00:01"));
    Ticks(1);
    EXPECT_EQ(win->LblUsed->text(), QStringLiteral("00:01:00"));
    EXPECT_EQ(win->Lblhave->text(), QStringLiteral("00:00:00"));
    EXPECT_EQ(handIns, 1);
    EXPECT_TRUE(ui->questions.empty());   // unanswered questions left, nothing asked
    EXPECT_EQ(handInPage, 0);
    EXPECT_FALSE(framesAtHandIn);
    EXPECT_FALSE(clockAtHandIn);
    EXPECT_FALSE(win->StaysOnTop());
    EXPECT_TRUE(win->ShowsOnTaskbar());
    lq::Dataset& paper = win->Buf_main();
    paper.first();
    EXPECT_EQ(paper.asString("dati"), "对");
    EXPECT_EQ(paper.asString("df"), "1");
    Ticks(5);   // late ticks hand in nothing
    win->HandIn(true);
    win->Sptn_jiaojuanClick();
    EXPECT_EQ(handIns, 1);
}

TEST_F(ExamPageTest, HandInAsksWithTheClockStopped) {
    RunningExam(1);
    ASSERT_NE(Frame(), nullptr);
    Ticks(10);
    // No: the exam goes on where it was
    ui->AnswerNext(false);
    QTest::mouseClick(win->Sptn_jiaojuan, Qt::LeftButton);
    EXPECT_EQ(ui->questions, std::vector<QString>{QStringLiteral("你有未做的题,确实要交卷吗?")});
    EXPECT_TRUE(win->Timer1->isActive());
    EXPECT_NE(Frame(), nullptr);
    EXPECT_EQ(handIns, 0);

    // the time runs out while the box is open: the clock stands still and nothing hands in
    ui.reset();
    auto* hook = new QuestionHookUi;
    ui.reset(hook);
    ui->onUnexpected = [](const std::string& what) { ADD_FAILURE() << what; };
    bool clockRanWhileAsking = true;
    hook->whileAsking = [&] {
        clockRanWhileAsking = win->Timer1->isActive();
        Ticks(100);
        EXPECT_EQ(handIns, 0);
    };
    Answer(QStringLiteral("错"));
    hook->AnswerNext(true);
    QTest::mouseClick(win->Sptn_jiaojuan, Qt::LeftButton);
    EXPECT_FALSE(clockRanWhileAsking);
    EXPECT_EQ(win->Clock().usedSeconds, 10);
    EXPECT_EQ(handIns, 1);
    EXPECT_FALSE(framesAtHandIn);
    lq::Dataset& paper = win->Buf_main();
    paper.first();
    EXPECT_EQ(paper.asString("dati"), "错");   // the answer on display was stored and graded
    EXPECT_EQ(paper.asString("df"), "0");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Ticks(100);
    EXPECT_EQ(handIns, 1);
}

TEST_F(ExamPageTest, EverythingAnsweredHandsInWithoutAsking) {
    RunningExam(30);
    TFrameedit* f = Frame();
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 3; ++i) {
        Answer(QStringLiteral("对"));
        f->Actnext->trigger();
    }
    f->Actprevious->trigger();   // the last one is stored by moving away from it
    QTest::mouseClick(win->Sptn_jiaojuan, Qt::LeftButton);
    EXPECT_TRUE(ui->questions.empty());
    EXPECT_EQ(handIns, 1);
}

TEST_F(ExamPageTest, ExamsThatWouldNeverEndOrHaveNoQuestions) {
    Standalone();
    int minutes = 0;
    win->screens.runTestLogin = [&](lq::ScreenContext&) -> std::optional<int> { return minutes; };
    Paper("P", {{"判断", "1"}});
    for (int m : {0, -5, 601}) {
        minutes = m;
        ASSERT_TRUE(win->FetchDataset("select * from test", win->Buf_main()));
        QTest::mouseClick(win->Sptn_test1, Qt::LeftButton);
        EXPECT_EQ(ui->LastInfo(), lq::Q(lq::ExamMinutesMessage())) << m;
        EXPECT_EQ(win->CurrentPage(), 0);
        EXPECT_FALSE(win->Timer1->isActive());
    }
    minutes = 30;
    ASSERT_TRUE(win->FetchDataset("select * from test where spec='none'", win->Buf_main()));
    QTest::mouseClick(win->Sptn_test1, Qt::LeftButton);
    EXPECT_EQ(ui->LastInfo(), lq::Q(lq::PaperLoadMessage(lq::PaperLoad::Empty)));
    EXPECT_EQ(win->CurrentPage(), 0);
    EXPECT_EQ(win->EditFrame(), nullptr);
    TakeInfos();
}

}  // namespace

// The exam window takes itself back when another program's window gets the focus, when it is
// hidden and when it is minimized; each moment counts once. The exam's own windows do not count,
// and after hand-in the window lets go.
TEST_F(ExamPageTest, ExamWindowTakesItselfBackAndCountsEachTime) {
    Standalone();
    win->showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowActive(win.get()));
    RunningExam(30);
    // the window has the focus (the lock re-created it: the application's active window may lag)
    const auto front = [&] { return QGuiApplication::focusWindow() == win->windowHandle(); };
    ASSERT_EQ(win->CurrentPage(), lq::kExamPage);
    // the lock re-creates the window: it takes the focus back by itself
    ASSERT_TRUE(QTest::qWaitFor(front, 3000));
    QTest::qWait(300);
    EXPECT_EQ(win->Clock().leftWindow, 0);   // starting the exam is not leaving it

    QWidget other;   // stands for another program's window (Alt+Tab, a click beside the exam)
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    EXPECT_TRUE(QTest::qWaitFor([&] { return front() && win->Clock().leftWindow == 1; }, 3000))
        << win->Clock().leftWindow;
    QTest::qWait(300);
    EXPECT_EQ(win->Clock().leftWindow, 1);   // one moment, one count
    other.hide();

    win->hide();   // "show desktop"
    EXPECT_TRUE(QTest::qWaitFor([&] { return win->isVisible() && front(); }, 3000));
    EXPECT_EQ(win->Clock().leftWindow, 2);
    QTest::qWait(300);

    win->showMinimized();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !win->isMinimized() && front(); }, 3000));
    EXPECT_EQ(win->Clock().leftWindow, 3);
    QTest::qWait(300);

    // a window of the exam itself (a message box) is not leaving
    QDialog box(win.get());
    box.show();
    box.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
    QTest::qWait(400);
    EXPECT_TRUE(box.isActiveWindow());
    EXPECT_EQ(win->Clock().leftWindow, 3);
    box.hide();

    // hand-in: the count stays for the result, and the window no longer holds on
    ui->AnswerNext(true);
    QTest::mouseClick(win->Sptn_jiaojuan, Qt::LeftButton);
    EXPECT_EQ(handIns, 1);
    EXPECT_EQ(win->Clock().leftWindow, 3);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    QTest::qWait(400);
    EXPECT_TRUE(other.isActiveWindow());
    EXPECT_EQ(win->Clock().leftWindow, 3);
}

namespace {

// An exam on the real server: the program never holds a key before the hand-in, the answers go
// out as they are given, the server grades and records, and an exam left open is taken up again.
class ServerExamTest : public ExamPageTest {
protected:
    void SetUp() override {
        ExamPageTest::SetUp();
        ASSERT_NE(RealServer("1000011000",
                             [](lq::TDM& store) {
                                 const char* rows[][4] = {{"{K1}", "判断题", "对", "2"},
                                                          {"{K2}", "判断题", "错", "2"},
                                                          {"{K3}", "填空题", "北京市海淀区", "6"}};
                                 for (auto& r : rows)
                                     ASSERT_TRUE(store.LocalExecute(
                                         std::string("insert into test(primaryguid,spec,kind,ti,daan,dati,fz,df) values(") +
                                         lq::Quoted(r[0]) + ",'期末'," + lq::Quoted(r[1]) + ",'题干'," + lq::Quoted(r[2]) +
                                         ",''," + lq::Quoted(r[3]) + ",'0')"));
                             }),
                  nullptr);
        std::filesystem::create_directories("ini");
    }
    void StartStored() {
        SetUpExam([&](TFrmtestlogin& d) {
            Choose(d, QStringLiteral("期末"));
            d.edttime->setText(QStringLiteral("30"));
            d.BitBtn1->click();
        });
    }
    // Waits (the event loop running) until the server holds that many answers given.
    bool ServerAnswers(int n) {
        for (int i = 0; i < 250; ++i) {
            if (Rows("select count(*) from answers where answer<>''") == Strings{std::to_string(n)}) return true;
            QTest::qWait(20);
        }
        return false;
    }
    void AnswerAndMove(const QString& text) {
        Answer(text);
        Frame()->Actnext->trigger();
    }
};

TEST_F(ServerExamTest, TheServerRunsTheExamAndTheProgramNeverHoldsAKey) {
    StartStored();
    ASSERT_EQ(win->CurrentPage(), lq::kExamPage) << ui->LastInfo().toStdString();
    lq::Dataset& paper = win->Buf_main();
    ASSERT_EQ(paper.recordCount(), 3);
    for (int r = 1; r <= 3; ++r) {
        paper.setRecNo(r);
        EXPECT_TRUE(paper.isNull("daan")) << "the program holds a key";
    }
    EXPECT_EQ(lq::SnapshotBytes(paper).find("北京市海淀区"), std::string::npos);
    EXPECT_EQ(Param(4), "人工组卷考试");
    // Every move between questions sends the answer.
    AnswerAndMove(QStringLiteral("对"));
    ASSERT_TRUE(ServerAnswers(1));
    AnswerAndMove(QStringLiteral("对"));   // wrong
    ASSERT_TRUE(ServerAnswers(2));
    Frame()->Tabtx->setCurrentIndex(1);   // the fill-in questions
    Answer(QStringLiteral("北京市海淀区"));   // not moved on: sent after a pause in typing
    ASSERT_TRUE(ServerAnswers(3));
    EXPECT_FALSE(win->Lbl_waiting->isVisible());

    std::vector<std::string> lines;
    ui->NextDialog([&](QDialog& d) {
        for (auto* list : d.findChildren<QListWidget*>(QStringLiteral("ListBox1")))
            for (int i = 0; i < list->count(); ++i) lines.push_back(lq::U8(list->item(i)->text()));
        d.close();
    });
    QTest::mouseClick(win->Sptn_jiaojuan, Qt::LeftButton);
    EXPECT_EQ(win->CurrentPage(), 0);
    // The server's score row, and no second one of the program's.
    EXPECT_EQ(Rows("select uname, sdw, szy, scj from scores"),
              Strings{"tester|人工组卷考试|库内试卷,专业为:期末|8.00"});
    EXPECT_NE(std::find(lines.begin(), lines.end(), "总 成 绩:   8"), lines.end()) << "the result browser's total";
    // The graded paper came back with its keys for the browser and the wrong-question collection.
    paper.setRecNo(lq::RecordOf(paper, "{K3}"));
    EXPECT_EQ(paper.asString("daan"), "北京市海淀区");
    EXPECT_EQ(paper.asString("df"), "1");
}

TEST_F(ServerExamTest, AnExamLeftOpenIsTakenUpAgainWithItsAnswersAndTime) {
    StartStored();
    ASSERT_EQ(win->CurrentPage(), lq::kExamPage);
    AnswerAndMove(QStringLiteral("错"));
    ASSERT_TRUE(ServerAnswers(1));
    // The program is killed: nothing handed in.
    win.reset();
    EXPECT_EQ(Rows("select state from attempts"), Strings{"open"});

    auto again = std::make_unique<lq::HttpRemoteService>(realServer->port());
    ASSERT_EQ(again->Login("127.0.0.1", "tester", "x"), lq::SessionOutcome::Ok);
    NetworkVia(*again);
    ui->AnswerNext(true);
    const auto minutes = win->screens.offerOpenExam(*win);
    ASSERT_TRUE(minutes);
    ASSERT_FALSE(ui->questions.empty());
    EXPECT_TRUE(ui->questions.back().startsWith(QStringLiteral("你有一场未交卷的考试(库内试卷,专业为:期末),剩余")))
        << ui->questions.back().toStdString();
    win->StartExam(*minutes, true);
    ASSERT_EQ(win->CurrentPage(), lq::kExamPage);
    lq::Dataset& paper = win->Buf_main();
    paper.setRecNo(lq::RecordOf(paper, "{K1}"));
    EXPECT_EQ(paper.asString("dati"), "错");
    EXPECT_TRUE(paper.isNull("daan"));
    EXPECT_EQ(Frame()->Memo2->toPlainText(), QStringLiteral("错"));
    ui->AnswerNext(true);   // unanswered questions left
    ui->NextDialog([](QDialog& d) { d.close(); });
    QTest::mouseClick(win->Sptn_jiaojuan, Qt::LeftButton);
    EXPECT_EQ(Rows("select scj from scores"), Strings{"0.00"});
    win.reset();
}

}  // namespace

TEST_F(ServerExamTest, ThreeCandidatesSitThePaperAndTheTeacherReadsTheReport) {
    // three candidates of the class sit 期末 on the server, each from a program of their own
    const std::map<std::string, std::string> given[3] = {
        {{"{K1}", "对"}, {"{K2}", "错"}, {"{K3}", "北京市海淀区"}},
        {{"{K1}", "对"}, {"{K2}", "对"}, {"{K3}", "北京"}},
        {{"{K1}", "错"}, {"{K2}", "错"}}};
    for (int i = 0; i < 3; ++i) {
        const std::string who = "xuesheng" + std::to_string(i + 1);
        ASSERT_TRUE(Store().LocalExecute("insert into users(primaryguid,uname,upwd,limitpower) values(" +
                                         lq::Quoted("{S" + std::to_string(i) + "}") + "," + lq::Quoted(who) +
                                         ",'x','1000011000')"));
        lq::HttpRemoteService http(realServer->port());
        ASSERT_EQ(http.Login("127.0.0.1", who, "x"), lq::SessionOutcome::Ok);
        lq::DataAccess da;
        da.networkEdition = true;
        da.serverHost = "127.0.0.1";
        da.userName = who;
        da.remote = &http;
        lq::ExamStart start;
        start.paper = "期末";
        start.minutes = "30";
        start.name = "学生" + std::to_string(i + 1);
        lq::Dataset paper;
        lq::AttemptInfo attempt, result;
        std::string message;
        ASSERT_EQ(lq::StartServerExam(da, start, paper, attempt, message), lq::ExamCall::Ok) << message;
        lq::AnswerCourier courier(http.Companion("127.0.0.1"), "127.0.0.1", who, attempt.id, who + ".pending");
        lq::Dataset graded;
        ASSERT_EQ(courier.HandIn(given[i], 0, graded, result, message), lq::ExamCall::Ok) << message;
    }
    EXPECT_EQ(Rows("select scj from attempts order by id"), (Strings{"10.00", "2.00", "2.00"}));

    // the teacher (a paper digit) opens 成绩分析, sorts by discrimination and exports the workbook
    ASSERT_TRUE(Store().LocalExecute("update users set limitpower='1111111111' where uname='tester'"));
    const std::string book = (std::filesystem::current_path() / "成绩分析-期末.xlsx").string();
    bool seen = false;
    ui->NextDialog([&](QDialog& d) {
        auto& form = dynamic_cast<TFrmanalysis&>(d);
        seen = true;
        ASSERT_EQ(form.Cbb_paper->count(), 1);
        EXPECT_EQ(form.Cbb_paper->currentText(), QStringLiteral("期末"));
        EXPECT_EQ(form.Report().candidates, 3);
        EXPECT_NEAR(form.Report().mean, 14.0 / 3, 1e-9);
        EXPECT_EQ(form.SGrid_candidates->rowCount(), 3);
        ASSERT_EQ(form.SGrid_questions->rowCount(), 3);
        form.SGrid_questions->sortByColumn(TFrmanalysis::kColDiscrimination, Qt::DescendingOrder);
        if (const char* shots = std::getenv("LQ_SCREENSHOTS")) {   // the report as the teacher sees it
            form.resize(1100, 760);
            form.show();
            QTest::qWait(100);
            form.grab().save(QString::fromUtf8(shots) + QStringLiteral("/analysis-three-candidates.png"));
        }
        ui->NextFileName(QString::fromStdString(book));
        form.Sptn_export->click();
        d.reject();
    });
    QTest::mouseClick(win->Sptn_analysis, Qt::LeftButton);
    EXPECT_TRUE(seen);
    const std::string bytes = lqtest::ReadFile(book);
    std::string sheet;
    ASSERT_TRUE(lqtest::DocxPart(bytes, "xl/worksheets/sheet3.xml", sheet)) << ui->LastInfo().toStdString();
    ASSERT_TRUE(lqtest::DocxPart(bytes, "xl/media/image1.png", sheet));   // the chart as the screen drew it
    if (const char* shots = std::getenv("LQ_SCREENSHOTS"))
        std::filesystem::copy_file(book, std::string(shots) + "/成绩分析-期末.xlsx",
                                   std::filesystem::copy_options::overwrite_existing);
}
