// The practice page through the main window: the five kinds of practice, F9, the wrong-question
// collection ini/cuoti.bin (collecting, rewritten by another screen, unchanged when nothing is
// added, deleting from it) and the simulated practice's clock.
#include "shellfixture.h"

#include "data/schema.h"
#include "data/snapshot.h"
#include "practice/practicebar.h"
#include "question/editframe.h"
#include "question/questionlogic.h"
#include "widgets/qtext.h"
#include "widgets/untcombobox.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <fstream>

namespace {

using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

class PracticeTest : public ShellTest {
protected:
    // Two chapters of specialty jsj, a choice and a judgement in each, and one of another specialty.
    void SetUp() override {
        ShellTest::SetUp();
        Standalone();
        fs::create_directories("ini");
        std::ofstream("ini/tixing.txt", std::ios::binary) << "单项选择\r\n判断\r\n";
        for (const char* sql : {
                 "insert into questions(primaryguid,spec,kemu,kind,ti,daan) values('{G1}','jsj','第一章','判断','t1','对')",
                 "insert into questions(primaryguid,spec,kemu,kind,ti,daan) values('{G2}','jsj','第一章','单项选择','q2 A.x B.y','A')",
                 "insert into questions(primaryguid,spec,kemu,kind,ti,daan) values('{G3}','jsj','第二章','判断','t3','错')",
                 "insert into questions(primaryguid,spec,kemu,kind,ti,daan) values('{G4}','jsj','第二章','单项选择','q4 A.x B.y','B')",
                 "insert into questions(primaryguid,spec,kemu,kind,ti,daan) values('{H1}','other','第一章','判断','h','对')"})
            ASSERT_TRUE(Store().LocalExecute(sql));
        win->SetCurrentSpec("jsj", "计算机");
    }
    // The practice page with its frame; choice options keep their letters.
    TFrameedit& Enter() {
        QTest::mouseClick(win->Sptn_test3, Qt::LeftButton);
        EXPECT_EQ(win->CurrentPage(), lq::kPracticePage);
        TFrameedit& f = Frame();
        f.permute = [](int n) {
            std::vector<int> p;
            for (int i = 0; i < n; ++i) p.push_back('A' + i);
            return p;
        };
        return f;
    }
    TFrameedit& Frame() {
        auto* f = dynamic_cast<TFrameedit*>(win->EditFrame());
        EXPECT_NE(f, nullptr);
        return *f;
    }
    TPracticeBar& Bar() { return *win->PracticeBar; }
    static Strings Keys(const lq::Dataset& ds) {
        Strings out;
        for (int r = 0; r < ds.recordCount(); ++r) out.push_back(ds.valueAt(r, ds.fieldIndex("primaryguid")).asString());
        return out;
    }
    static Strings Sorted(Strings s) {
        std::sort(s.begin(), s.end());
        return s;
    }
    // Rows of the collection file as "key|fz|df|dati is null".
    static Strings Collection() {
        lq::Dataset ds;
        if (!lq::LoadSnapshotFile(ds, "ini/cuoti.bin")) return {"<unreadable>"};
        Strings out;
        for (ds.first(); !ds.eof(); ds.next())
            out.push_back(ds.asString("primaryguid") + "|" + ds.asString("fz") + "|" + ds.asString("df") + "|" +
                          (ds.isNull("dati") ? "null" : "set"));
        return out;
    }
    // A collection file as another screen writes it.
    void WriteCollection(const Strings& keys) {
        lq::Dataset ds;
        ASSERT_TRUE(win->Data().FetchEmpty(lq::tbl::test, ds));
        for (const std::string& k : keys) {
            ds.append();
            ds.setText("primaryguid", k);
            ds.setText("spec", "jsj");
            ds.setText("kind", "判断");
            ds.setText("ti", "题" + k);
            ds.setText("daan", "对");
            ds.setText("fz", "1");
            ds.setText("df", "0");
            ds.post();
        }
        ASSERT_TRUE(lq::SaveSnapshotFile(ds, "ini/cuoti.bin"));
    }
    // Answers the question on display and stores it, as moving on would.
    static void AnswerAndStore(TFrameedit& f, const char* answer) {
        f.Memo2->setPlainText(QString::fromUtf8(answer));
        f.StoreQuestion();
    }
    static void ShowTab(TFrameedit& f, const QString& kind) {
        for (int i = 0; i < f.Tabtx->count(); ++i)
            if (f.Tabtx->tabText(i) == kind) f.Tabtx->setCurrentIndex(i);
    }
    static std::string Shown(TFrameedit& f) { return lq::U8(f.Memo1->toPlainText()); }
};

TEST_F(PracticeTest, SequentialRandomAndChapterPractice) {
    TFrameedit& f = Enter();
    QTest::mouseClick(Bar().SpeedButton14, Qt::LeftButton);
    // grouped by type in the type list's order (单项选择 before 判断, which comes first by text), the
    // store's order within a type; the other specialty left out
    const Strings sequential = Keys(win->Buf_main());
    EXPECT_EQ(sequential, (Strings{"{G2}", "{G4}", "{G1}", "{G3}"}));
    ASSERT_EQ(f.Tabtx->count(), 2);
    EXPECT_EQ(f.Tabtx->tabText(0), QStringLiteral("单项选择"));   // tabs in type-list order
    EXPECT_EQ(f.Mode(), lq::kPractice);
    EXPECT_TRUE(Bar().Chk_savecuoti->isVisible());
    EXPECT_FALSE(Bar().Chk_savecuoti->isChecked());
    EXPECT_FALSE(Bar().Sptn_erroradd->isVisible());

    QTest::mouseClick(Bar().SpeedButton15, Qt::LeftButton);
    const Strings random = Keys(win->Buf_main());
    EXPECT_EQ(Sorted(random), Sorted(sequential));
    EXPECT_EQ(win->Buf_main().valueAt(0, win->Buf_main().fieldIndex("kind")).asString(),
              win->Buf_main().valueAt(1, win->Buf_main().fieldIndex("kind")).asString());   // still by kind

    ui->NextDialog([](QDialog& d) {
        auto& chooser = dynamic_cast<TFrmcombobox&>(d);
        ASSERT_EQ(chooser.Cbbspec->count(), 2);
        chooser.Cbbspec->setCurrentIndex(chooser.Cbbspec->findText(QStringLiteral("第二章")));
        chooser.BitBtn1->click();
    });
    QTest::mouseClick(Bar().SpeedButton16, Qt::LeftButton);
    EXPECT_EQ(ui->dialogTitles.back(), QStringLiteral("请选择章节"));
    EXPECT_EQ(Sorted(Keys(win->Buf_main())), (Strings{"{G3}", "{G4}"}));
    // the chooser closed: the practice stays
    ui->NextDialog([](QDialog& d) { d.reject(); });
    QTest::mouseClick(Bar().SpeedButton16, Qt::LeftButton);
    EXPECT_EQ(Sorted(Keys(win->Buf_main())), (Strings{"{G3}", "{G4}"}));
    EXPECT_TRUE(TakeInfos().empty());
}

TEST_F(PracticeTest, WrongAnswersCollected) {
    TFrameedit& f = Enter();
    QTest::mouseClick(Bar().SpeedButton14, Qt::LeftButton);
    ShowTab(f, QStringLiteral("判断"));
    ASSERT_EQ(Shown(f), "t1");
    f.Memo2->setPlainText(QStringLiteral("错"));   // wrong, before the box is ticked: never collected
    f.Actnext->trigger();
    EXPECT_FALSE(fs::exists("ini/cuoti.bin"));
    Bar().Chk_savecuoti->setChecked(true);
    ShowTab(f, QStringLiteral("单项选择"));
    ASSERT_EQ(Shown(f), "q2\nA.x\nB.y");
    AnswerAndStore(f, "A");    // right: nothing added, but the first (empty) collection is written
    EXPECT_EQ(Collection(), Strings{});
    AnswerAndStore(f, "B");
    EXPECT_EQ(Collection(), Strings{"{G2}|1|0|null"});
    EXPECT_EQ(f.Lblmsg->text(), QStringLiteral("提示:错题收藏共有1道题"));
    lq::Dataset file;
    ASSERT_TRUE(lq::LoadSnapshotFile(file, "ini/cuoti.bin"));
    EXPECT_EQ(file.fieldCount(), int(lq::FindTable(lq::tbl::test)->columns.size()));   // the columns of test

    // the same question wrong again adds nothing and the file is left alone
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time("ini/cuoti.bin", old);
    AnswerAndStore(f, "B");
    EXPECT_EQ(Collection(), Strings{"{G2}|1|0|null"});
    EXPECT_EQ(fs::last_write_time("ini/cuoti.bin"), old);

    // another screen rewrites the collection: it is read again before adding
    WriteCollection({"{G2}", "{X9}"});
    ShowTab(f, QStringLiteral("判断"));   // stores G2 once more on the way: already collected
    ASSERT_EQ(Shown(f), "t1");
    AnswerAndStore(f, "错");
    EXPECT_EQ(Collection(), (Strings{"{G2}|1|0|null", "{X9}|1|0|null", "{G1}|1|0|null"}));
    EXPECT_TRUE(TakeInfos().empty());
}

TEST_F(PracticeTest, WrongQuestionPracticeAndDeleting) {
    TFrameedit& f = Enter();
    QTest::mouseClick(Bar().SpeedButton17, Qt::LeftButton);
    EXPECT_EQ(ui->LastInfo(), QStringLiteral("请收藏错题后再操作!"));
    WriteCollection({});
    QTest::mouseClick(Bar().SpeedButton17, Qt::LeftButton);
    EXPECT_EQ(ui->LastInfo(), QStringLiteral("当前题数为0,请收藏错题后再操作!"));
    std::ofstream("ini/cuoti.bin", std::ios::binary | std::ios::trunc) << "garbage";
    QTest::mouseClick(Bar().SpeedButton17, Qt::LeftButton);
    EXPECT_EQ(ui->LastInfo(), QStringLiteral("请收藏错题后再操作!"));
    EXPECT_EQ(TakeInfos().size(), 3u);

    // the collection rewritten by another screen while Buf_error is empty: read again
    WriteCollection({"{G1}", "{G3}"});
    win->show();
    QTest::mouseClick(Bar().SpeedButton14, Qt::LeftButton);
    QCoreApplication::processEvents();
    const int frameTop = f.mapTo(win.get(), QPoint(0, 0)).y();
    QTest::mouseClick(Bar().SpeedButton17, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.mapTo(win.get(), QPoint(0, 0)).y(), frameTop);   // "删除错题" appears without moving the frame
    EXPECT_TRUE(TakeInfos().empty());
    EXPECT_EQ(f.Data(), &win->Buf_error());
    EXPECT_EQ(win->Buf_error().recordCount(), 2);
    EXPECT_TRUE(Bar().Sptn_erroradd->isVisible());
    EXPECT_FALSE(Bar().Chk_savecuoti->isVisible());
    QTest::mouseClick(Bar().SpeedButton17, Qt::LeftButton);   // already practising it: nothing
    EXPECT_TRUE(TakeInfos().empty());

    // F9 shows the key of the collection's row, also on the judgement buttons
    f.Rbtnerror->click();
    win->Action1->trigger();
    EXPECT_EQ(f.Memo2->toPlainText(), QStringLiteral("对"));
    EXPECT_TRUE(f.RbtnRight->isChecked());
    EXPECT_FALSE(f.Rbtnerror->isChecked());
    const std::string first = Shown(f);
    QTest::mouseClick(Bar().Sptn_erroradd, Qt::LeftButton);
    EXPECT_EQ(Collection().size(), 1u);
    EXPECT_NE(Shown(f), first);
    EXPECT_EQ(f.Lblmsg->text(), QStringLiteral("提示:错题收藏共有1道题"));
    QTest::mouseClick(Bar().Sptn_erroradd, Qt::LeftButton);
    EXPECT_EQ(Collection(), Strings{});
    EXPECT_EQ(Shown(f), "没有题了");

    // leaving: nothing stored, the frame freed, page 0
    QTest::mouseClick(Bar().SpeedButton19, Qt::LeftButton);
    EXPECT_EQ(win->CurrentPage(), 0);
    EXPECT_EQ(win->EditFrame(), nullptr);
    EXPECT_FALSE(Bar().Sptn_erroradd->isVisible());
}

TEST_F(PracticeTest, ShowAnswerGivesFullMarks) {
    TFrameedit& f = Enter();
    win->Action1->trigger();   // nothing loaded: nothing happens
    EXPECT_TRUE(f.Memo2->toPlainText().isEmpty());
    QTest::mouseClick(Bar().SpeedButton14, Qt::LeftButton);
    ShowTab(f, QStringLiteral("单项选择"));
    f.CheckBoxes[1]->click();   // the candidate ticks B, then asks for the key
    win->Sptn_showdaan->click();
    EXPECT_EQ(f.Memo2->toPlainText(), QStringLiteral("A"));
    // the boxes follow the key: A ticked, B no longer
    std::vector<bool> ticked;
    for (QCheckBox* box : f.CheckBoxes) ticked.push_back(box->isChecked());
    EXPECT_EQ(ticked, (std::vector<bool>{true, false, false, false, false, false, false}));
    f.Actnext->trigger();
    lq::Dataset& buf = win->Buf_main();
    buf.setRecNo(lq::RecordOf(buf, "{G2}"));
    EXPECT_EQ(buf.asString("df"), "1");
}

TEST_F(PracticeTest, SimulatedPracticeClock) {
    ASSERT_TRUE(Store().LocalExecute(
        "insert into test(primaryguid,spec,kind,ti,daan,fz) values('{T1}','jsj','判断','t','对','1')"));
    int minutes = 1;
    int handIns = 0;
    win->screens.runRandTest = [&](lq::ScreenContext& c, const QString& caption) -> std::optional<int> {
        EXPECT_EQ(caption, QStringLiteral("模拟练习"));
        if (minutes < 0) return std::nullopt;
        EXPECT_TRUE(c.FetchDataset("select * from test", c.Buf_main()));
        return minutes;
    };
    win->screens.runTestInfo = [&](lq::ScreenContext& c) {
        ++handIns;
        EXPECT_EQ(c.EditFrame(), nullptr);
        EXPECT_EQ(c.Buf_main().recordCount(), 1);
    };
    auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i) win->Timer1Timer();
    };
    Enter();
    QTest::mouseClick(Bar().SpeedButton18, Qt::LeftButton);
    EXPECT_TRUE(win->Timer1->isActive());
    EXPECT_EQ(win->Clock().examSeconds, 60);
    EXPECT_EQ(Keys(win->Buf_main()), Strings{"{T1}"});
    EXPECT_TRUE(Bar().Chk_savecuoti->isVisible());
    EXPECT_TRUE(Bar().LblClock->isVisible());
    ticks(10);
    EXPECT_EQ(Bar().LblClock->text(), QStringLiteral("剩时 00:00:50"));
    // a dialog left without OK keeps the practice and its clock
    minutes = -1;
    QTest::mouseClick(Bar().SpeedButton18, Qt::LeftButton);
    EXPECT_TRUE(win->Timer1->isActive());
    // another kind replaces the practice: the clock stops
    QTest::mouseClick(Bar().SpeedButton14, Qt::LeftButton);
    EXPECT_FALSE(win->Timer1->isActive());
    ticks(100);
    EXPECT_EQ(handIns, 0);
    EXPECT_EQ(win->CurrentPage(), lq::kPracticePage);

    // leaving the page asks first (the clock waiting meanwhile), then stops it too
    minutes = 1;
    QTest::mouseClick(Bar().SpeedButton18, Qt::LeftButton);
    EXPECT_TRUE(win->Timer1->isActive());
    EXPECT_TRUE(Bar().Sptn_handin->isVisible());
    ui->AnswerNext(false);
    QTest::mouseClick(Bar().SpeedButton19, Qt::LeftButton);
    EXPECT_EQ(ui->questions,
              std::vector<QString>{QStringLiteral("模拟练习还没有交卷,退出后本次练习不记成绩。确实要退出吗?")});
    EXPECT_TRUE(win->Timer1->isActive());
    EXPECT_EQ(win->CurrentPage(), lq::kPracticePage);
    ui->questions.clear();
    ui->AnswerNext(true);
    QTest::mouseClick(Bar().SpeedButton19, Qt::LeftButton);
    EXPECT_FALSE(win->Timer1->isActive());
    ticks(100);
    EXPECT_EQ(handIns, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // 交卷 hands in before the time is up (asking, as the exam does, about unanswered questions)
    Enter();
    QTest::mouseClick(Bar().SpeedButton18, Qt::LeftButton);
    ticks(5);
    ui->questions.clear();
    ui->AnswerNext(true);
    QTest::mouseClick(Bar().Sptn_handin, Qt::LeftButton);
    EXPECT_EQ(ui->questions, std::vector<QString>{QStringLiteral("你有未做的题,确实要交卷吗?")});
    ui->questions.clear();
    EXPECT_EQ(handIns, 1);
    EXPECT_EQ(win->CurrentPage(), 0);
    EXPECT_FALSE(win->Timer1->isActive());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // time-up hands in once, without asking
    Enter();
    QTest::mouseClick(Bar().SpeedButton18, Qt::LeftButton);
    ticks(60);
    EXPECT_EQ(handIns, 2);
    EXPECT_EQ(win->CurrentPage(), 0);
    EXPECT_EQ(win->EditFrame(), nullptr);
    EXPECT_TRUE(ui->questions.empty());
    EXPECT_FALSE(win->StaysOnTop());
    ticks(5);
    EXPECT_EQ(handIns, 2);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // 0 minutes: an untimed practice
    minutes = 0;
    Enter();
    QTest::mouseClick(Bar().SpeedButton18, Qt::LeftButton);
    EXPECT_FALSE(win->Timer1->isActive());
    EXPECT_EQ(Keys(win->Buf_main()), Strings{"{T1}"});
    EXPECT_FALSE(Bar().LblClock->isVisible());
    EXPECT_FALSE(Bar().Sptn_handin->isVisible());
    ticks(10);
    EXPECT_EQ(handIns, 2);
    EXPECT_NE(win->EditFrame(), nullptr);
    QTest::mouseClick(Bar().SpeedButton19, Qt::LeftButton);   // untimed: leaves without asking
    EXPECT_EQ(win->CurrentPage(), 0);
}

// A specialty without questions: every kind of practice says so instead of doing nothing.
TEST_F(PracticeTest, NothingToPractiseIsSaid) {
    win->SetCurrentSpec("empty", "空专业");
    Enter();
    for (QToolButton* b : {Bar().SpeedButton14, Bar().SpeedButton15, Bar().SpeedButton16}) {
        QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("题库中没有本专业的题!")}) << b->text().toStdString();
    }
    EXPECT_EQ(win->CurrentPage(), lq::kPracticePage);
}

}  // namespace
