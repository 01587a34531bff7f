// The automatic-paper dialog in both captions: loading with and without saved settings, saving the
// settings per specialty (never 0 minutes from a practice), the server's rules on saving, editing
// and starting, the paper drawn into Buf_main with the exam parameter row, and the refusals.
#include "shellfixture.h"

#include "exam/untrandtest.h"
#include "gridfit.h"
#include "widgets/qtext.h"
#include "widgets/stringgrid.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

namespace {

using Lines = std::vector<std::string>;
// The caption passed to runRandTest picks the mode, exam or practice. The same text is expected
// again as window title and in column 4 of the exam parameter row.
const QString kExam = QStringLiteral("自动组卷考试");
const QString kPractice = QStringLiteral("模拟练习");

// Gives "count=points" for the rows below the header, the same form as a line of the saved tlshu
// text. A row with nothing typed therefore reads "=".
Lines Counts(const lq::StringGrid& g) {
    Lines out;
    for (int r = 1; r < g.RowCount(); ++r) out.push_back(g.CellText(5, r) + "=" + g.CellText(6, r));
    return out;
}

}  // namespace

// Order matters in these tests: Open sets up window, specialty and bank, Rules and Saved then
// change the store, and Run shows the dialog, which reads them while loading.
class RandTestTest : public ShellTest {
protected:
    // jsj (计算机): chapter 1 with 4 single-choice and 3 true/false questions, chapter 2 with 5
    // single-choice ones. Grid rows: 1 第1章 判断题 (3), 2 第1章 单选题 (4), 3 第2章 单选题 (5).
    void Bank(lq::TDM& store) {
        // The id goes into the question text, as in "题a1", so a drawn question still shows by its
        // letter which group it came from.
        auto add = [&](const std::string& id, const char* kemu, const char* kind) {
            ASSERT_TRUE(store.LocalExecute("insert into questions(primaryguid,Spec,kemu,kind,ti,daan) values(" +
                                           lq::Quoted("{" + id + "}") + ",'jsj'," + lq::Quoted(kemu) + "," +
                                           lq::Quoted(kind) + "," + lq::Quoted("题" + id) + "," + lq::Quoted("答" + id) +
                                           ")"));
        };
        // 单选题 goes in before 判断题, yet grid row 1 is 判断题, so the expected row order cannot come
        // from the order of insertion.
        for (int i = 1; i <= 4; ++i) add("a" + std::to_string(i), "第1章", "单选题");
        for (int i = 1; i <= 3; ++i) add("b" + std::to_string(i), "第1章", "判断题");
        for (int i = 1; i <= 5; ++i) add("c" + std::to_string(i), "第2章", "单选题");
    }
    TFrmclient& Open(bool network = false) {
        if (network) Network("1111111111");
        else Standalone();
        win->SetCurrentSpec("jsj", "计算机");
        Bank(Store());
        return *win;
    }
    // The update changes rows already in testset and adds none. Without a row it would succeed and
    // change nothing, so the setup must have put one there.
    void Rules(const std::string& zhset) {
        ASSERT_TRUE(Store().LocalExecute("update testset set zhset=" + lq::Quoted(zhset)));
    }
    // The minutes go into the statement as a bare number. tlshu holds one "count=points" line per
    // group, ended by CR LF. A test calls this at most once, as the key is fixed.
    void Saved(const char* minutes, const char* tlshu) {
        ASSERT_TRUE(Store().LocalExecute(std::string("insert into randomset(primaryguid,Spec,testtime,tlshu) values('{S}','jsj',") +
                                         minutes + "," + lq::Quoted(tlshu) + ")"));
    }
    // Opens the dialog through the installed screen and runs the body once it has loaded.
    std::optional<int> Run(const QString& caption, const std::function<void(TFrmrandtest&)>& body) {
        // The handler has to be registered before runRandTest, which gives its result after the
        // dialog has closed. The body must therefore end with a click that closes the dialog:
        // SpeedButton1 to cancel, or a start that succeeds.
        ui->NextDialog([&](QDialog& d) {
            auto& dlg = dynamic_cast<TFrmrandtest&>(d);
            // Loading goes on while events are processed, so this waits in steps of 10 ms, up to
            // about one second, instead of checking once.
            for (int i = 0; i < 100 && !dlg.Loaded(); ++i) QTest::qWait(10);
            ASSERT_TRUE(dlg.Loaded());
            body(dlg);
        });
        // An empty optional means cancelled. A started practice gives 0, which is a value, so
        // callers must tell 0 from empty.
        return win->screens.runRandTest(*win, caption);
    }
    // Takes text rather than numbers so that tests can also enter what a candidate might mistype,
    // such as "" or "x". Column 5 is the count, column 6 the points of the whole group.
    static void SetCounts(TFrmrandtest& d, int row, const char* count, const char* points) {
        d.StringGrid1->SetCellText(5, row, count);
        d.StringGrid1->SetCellText(6, row, points);
    }
};

TEST_F(RandTestTest, CaptionsAndLoadingWithoutSavedSettings) {
    Open();
    for (const QString& caption : {kExam, kPractice}) {
        const auto minutes = Run(caption, [&](TFrmrandtest& d) {
            EXPECT_EQ(d.windowTitle(), caption);
            EXPECT_EQ(d.Label2->text(), QStringLiteral("专业名称：计算机"));
            EXPECT_EQ(d.StringGrid1->CellText(1, 1) + "|" + d.StringGrid1->CellText(2, 1) + "|" +
                          d.StringGrid1->CellText(3, 1),
                      "第1章|判断题|3");
            // The header and three groups: 1 + 3 = 4.
            EXPECT_EQ(d.StringGrid1->RowCount(), 4);
            // Column 4 exists but is hidden by its zero width, so counts and points keep the
            // column numbers 5 and 6.
            EXPECT_EQ(d.StringGrid1->ColWidth(4), 0);
            EXPECT_EQ(Counts(*d.StringGrid1), (Lines{"=", "=", "="}));
            // No saved row: the time stays 60, also in a practice.
            EXPECT_EQ(d.edttime->text(), QStringLiteral("60"));
            EXPECT_TRUE(d.edttime->isEnabled());
            EXPECT_TRUE(d.edtname->isEnabled());   // standalone: the candidate types the name
            EXPECT_FALSE(d.ProgressBar1->isVisible());
            QTest::mouseClick(d.SpeedButton1, Qt::LeftButton);
        });
        // Tests that no value came back, not that the minutes are zero.
        EXPECT_FALSE(minutes);
    }
    EXPECT_TRUE(TakeInfos().empty());
}

TEST_F(RandTestTest, GroupsFollowTheTypeListAndSavedSettingsKeepTheirGroups) {
    Open();
    // 单选题 before 判断题 in the list, against their text order. The saved lines list the groups by
    // chapter, then type name: 第1章判断题, 第1章单选题, 第2章单选题.
    std::ofstream("ini/tixing.txt", std::ios::binary) << "单选题\r\n判断题\r\n";
    Saved("30", "2=10\r\n=\r\n3=20\r\n");
    Run(kExam, [&](TFrmrandtest& d) {
        Lines groups;
        for (int r = 1; r < d.StringGrid1->RowCount(); ++r)
            groups.push_back(d.StringGrid1->CellText(1, r) + d.StringGrid1->CellText(2, r));
        EXPECT_EQ(groups, (Lines{"第1章单选题", "第1章判断题", "第2章单选题"}));
        EXPECT_EQ(Counts(*d.StringGrid1), (Lines{"=", "2=10", "3=20"}));
        ExpectColumnsFit(*d.StringGrid1, "automatic paper");
        // Grid row 1 is 第1章单选题 here, so this entry must come out as the second saved line, not the
        // first.
        SetCounts(d, 1, "1", "5");
        d.Mnitemsave->trigger();
        EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("保存成功！")});
        QTest::mouseClick(d.SpeedButton1, Qt::LeftButton);
    });
    EXPECT_EQ(Rows("select tlshu from randomset where Spec='jsj'"), Lines{"2=10\r\n1=5\r\n3=20\r\n"});
}

TEST_F(RandTestTest, AnEmptySpecialtySaysSoAndCloses) {
    Open();
    win->SetCurrentSpec("empty", "空专业");   // the bank holds questions of jsj only
    for (const QString& caption : {kExam, kPractice}) {
        bool closed = false;
        // Nothing is clicked here: the dialog has to close by itself within 3 seconds, after its
        // message.
        ui->NextDialog([&](QDialog& d) { closed = QTest::qWaitFor([&] { return !d.isVisible(); }, 3000); });
        EXPECT_FALSE(win->screens.runRandTest(*win, caption));
        EXPECT_TRUE(closed) << lq::U8(caption);   // no table to type counts into
        EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("题库中没有本专业的题!")}) << lq::U8(caption);
    }
}

TEST_F(RandTestTest, SettingsAreSavedPerSpecialtyAndAPracticeNeverStoresZero) {
    Open();
    Run(kExam, [&](TFrmrandtest& d) {
        EXPECT_TRUE(d.Editable());
        SetCounts(d, 1, "2", "10");
        // Row 2 stays blank between two filled rows. It must be saved as "=", or the 3=6 of row 3
        // would move up to row 2 on the next load.
        SetCounts(d, 3, "3", "6");
        d.edttime->setText(QStringLiteral("45"));
        d.Mnitemsave->trigger();
        EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("保存成功！")});
        // A second save updates the same row.
        d.edttime->setText(QStringLiteral("50"));
        d.Mnitemsave->trigger();
        EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("保存成功！")});
        // 0 minutes is no exam time.
        d.edttime->setText(QStringLiteral("0"));
        d.Mnitemsave->trigger();
        EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("考试时间应为1到600分钟!")});
        // A lone space counts as empty, so it gets the message for a missing time and not the one
        // for the range.
        d.edttime->setText(QStringLiteral(" "));
        d.Mnitemsave->trigger();
        EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("考试时间不能为空！")});
        QTest::mouseClick(d.SpeedButton1, Qt::LeftButton);
    });
    // One row shows that the second save updated the first. Its 50 shows that the refused 0 and
    // blank were not written.
    EXPECT_EQ(Rows("select Spec,testtime,tlshu from randomset"), Lines{"jsj|50|2=10\r\n=\r\n3=6\r\n"});

    Run(kExam, [&](TFrmrandtest& d) {
        EXPECT_EQ(Counts(*d.StringGrid1), (Lines{"2=10", "=", "3=6"}));
        EXPECT_EQ(d.edttime->text(), QStringLiteral("50"));
        EXPECT_TRUE(d.edttime->isEnabled());
        QTest::mouseClick(d.SpeedButton1, Qt::LeftButton);
    });
    Run(kPractice, [&](TFrmrandtest& d) {
        EXPECT_EQ(Counts(*d.StringGrid1), (Lines{"2=10", "=", "3=6"}));
        // A practice shows 0 and locks the field although 50 is stored. Saving must still succeed
        // with this 0, which an exam refuses.
        EXPECT_EQ(d.edttime->text(), QStringLiteral("0"));
        EXPECT_FALSE(d.edttime->isEnabled());
        EXPECT_TRUE(d.Editable());
        SetCounts(d, 2, "1", "4");
        d.Mnitemsave->trigger();
        EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("保存成功！")});
        QTest::mouseClick(d.SpeedButton1, Qt::LeftButton);
    });
    // The practice's counts are kept, the specialty's exam time is not touched.
    EXPECT_EQ(Rows("select testtime,tlshu from randomset"), Lines{"50|2=10\r\n1=4\r\n3=6\r\n"});
}

TEST_F(RandTestTest, ServerRulesDecideSavingEditingAndStarting) {
    Open();
    Saved("40", "1=2\r\n");
    // The first character of zhset governs saving, the second editing, the third starting. An
    // empty text allows all three, but a position beyond the end of a short text refuses: "1"
    // permits saving and nothing else.
    struct Case {
        const char* zhset;
        bool save, editable, start;
    } cases[] = {
        {"11111111", true, true, true},   {"", true, true, true},        {"0111111", false, true, true},
        {"1011111", true, false, true},   {"1101111", true, true, false}, {"1", true, false, false},
    };
    for (const Case& c : cases) {
        Rules(c.zhset);
        Run(kExam, [&](TFrmrandtest& d) {
            EXPECT_EQ(d.Mnitemsave->isEnabled(), c.save) << c.zhset;
            EXPECT_EQ(d.Editable(), c.editable) << c.zhset;
            EXPECT_EQ(d.edttime->isEnabled(), c.editable) << c.zhset;
            EXPECT_EQ(d.Btn_starttest->isEnabled(), c.start) << c.zhset;
            // The stored time is shown even where the rules lock the field.
            EXPECT_EQ(d.edttime->text(), QStringLiteral("40"));
            QTest::mouseClick(d.SpeedButton1, Qt::LeftButton);
        });
    }
    // A practice on a saved row may always be changed and started.
    Rules("0000000");
    Run(kPractice, [&](TFrmrandtest& d) {
        EXPECT_TRUE(d.Editable());
        EXPECT_TRUE(d.Btn_starttest->isEnabled());
        QTest::mouseClick(d.SpeedButton1, Qt::LeftButton);
    });
}

TEST_F(RandTestTest, StartDrawsThePaperIntoTheExam) {
    Open();
    const auto minutes = Run(kExam, [&](TFrmrandtest& d) {
        // The blanks around the name must be gone in the parameter row, which is checked for 张三
        // below.
        d.edtname->setText(QStringLiteral(" 张三 "));
        d.edttime->setText(QStringLiteral("30"));
        SetCounts(d, 1, "2", "10");
        SetCounts(d, 3, "9", "20");   // more than the bank holds: the whole group
        QTest::mouseClick(d.Btn_starttest, Qt::LeftButton);
        // The 9 asked for is cut to the 5 questions in the group, and the cell shows the corrected
        // count. With the 2 from row 1 the list holds 7.
        EXPECT_EQ(d.StringGrid1->CellText(5, 3), "5");
        EXPECT_EQ(d.ListBox1->count(), 7);
        EXPECT_FALSE(d.ListBox1->isVisible());
    });
    ASSERT_EQ(minutes, std::optional<int>(30));
    EXPECT_TRUE(TakeInfos().empty());
    lq::Dataset& paper = win->Buf_main();
    ASSERT_EQ(paper.recordCount(), 7);
    // A set drops repeated texts, so a size equal to the 7 records proves that no question was
    // drawn twice.
    std::set<std::string> texts;
    Lines kinds;
    for (paper.first(); !paper.eof(); paper.next()) {
        // The points are divided by the questions really drawn: 10 / 2 = 5 in row 1, and 20 / 5 =
        // 4 in row 3, not 20 / 9.
        kinds.push_back(paper.asString("kind") + ":" + paper.asString("fz"));
        EXPECT_EQ(paper.asString("spec"), "jsj");
        EXPECT_EQ(paper.asString("df"), "0");
        // A GUID of 36 characters and its two braces.
        EXPECT_EQ(paper.asString("primaryguid").size(), 38u);
        texts.insert(paper.asString("ti"));
    }
    // Grid-row order, then draw order; no type letter; points shared out; no question twice.
    EXPECT_EQ(kinds, (Lines{"判断题:5", "判断题:5", "单选题:4", "单选题:4", "单选题:4", "单选题:4", "单选题:4"}));
    EXPECT_EQ(texts.size(), 7u);
    // Row 2 was left blank, so no text may begin with 题a.
    for (const std::string& t : texts) EXPECT_TRUE(t.rfind("题b", 0) == 0 || t.rfind("题c", 0) == 0) << t;
    lq::StringGrid& par = win->ExamParameters();
    EXPECT_EQ(par.CellText(1, 1), "张三");
    EXPECT_EQ(par.CellText(2, 1), "30");
    EXPECT_EQ(par.CellText(3, 1), "jsj");
    EXPECT_EQ(par.CellText(4, 1), "自动组卷考试");
    EXPECT_EQ(par.CellText(5, 1).size(), 8u);
    // Column 6 takes the time of hand-in, so it is empty at the start.
    EXPECT_EQ(par.CellText(6, 1), "");

    // A practice on saved settings: untimed, recorded as a practice.
    Saved("40", "1=3\r\n");
    const auto practice = Run(kPractice, [&](TFrmrandtest& d) {
        d.edtname->setText(QStringLiteral("李四"));
        QTest::mouseClick(d.Btn_starttest, Qt::LeftButton);
    });
    ASSERT_EQ(practice, std::optional<int>(0));
    // One record, not 8: the new paper replaces the earlier one in the buffer.
    EXPECT_EQ(win->Buf_main().recordCount(), 1);
    EXPECT_EQ(par.CellText(4, 1), "模拟练习");
    // The saved 40 minutes must not reach a practice. par still refers to the same grid, so it
    // shows the row of the second start.
    EXPECT_EQ(par.CellText(2, 1), "0");
}

TEST_F(RandTestTest, RefusalsLeaveTheDialogOpenAndTheExamUntouched) {
    Open(true);
    // One entry is wrong per case and the others are valid, so the message can be traced to it.
    // The count cases use 30 minutes, which passes the time check.
    struct Case {
        const char* time;
        const char* count;
        const char* message;
    } cases[] = {
        {"", "2", "考试时间不能为空！"},
        {"0", "2", "考试时间应为1到600分钟!"},
        {"601", "2", "考试时间应为1到600分钟!"},
        {"30", "", "请输入出题数和分值！"},
        {"30", "0", "1行-判断题-出题数量\"0\"无效,请输入大于0的整数！"},
        {"30", "x", "请输入出题数和分值！"},
    };
    // Clearing first gives the last check its meaning: a buffer that is still inactive after the
    // refusals was never filled by one of them.
    win->Buf_main().clear();
    Run(kExam, [&](TFrmrandtest& d) {
        // Network edition: the candidate is the logged-in user.
        EXPECT_EQ(d.edtname->text(), QStringLiteral("tester"));
        EXPECT_FALSE(d.edtname->isEnabled());
        for (const Case& c : cases) {
            d.edttime->setText(QString::fromUtf8(c.time));
            SetCounts(d, 1, c.count, "10");
            QTest::mouseClick(d.Btn_starttest, Qt::LeftButton);
            EXPECT_EQ(TakeInfos(), std::vector<QString>{QString::fromUtf8(c.message)}) << c.time << "/" << c.count;
            EXPECT_TRUE(d.isVisible());
        }
        // The rules cannot be read at the start: nothing starts.
        d.edttime->setText(QStringLiteral("30"));
        SetCounts(d, 1, "2", "10");
        // The rules are asked for again at the click, so a failure now stops the start although
        // the dialog loaded normally. The flag is reset right after it so that the next step
        // reaches the server.
        server->failRequests = true;
        QTest::mouseClick(d.Btn_starttest, Qt::LeftButton);
        server->failRequests = false;
        EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("网络连接有问题,请稍候再试!")});
        // Exams forbidden since the dialog opened.
        Rules("1101111");
        QTest::mouseClick(d.Btn_starttest, Qt::LeftButton);
        EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("服务端不允许开始考试，请稍候!")});
        // This refusal also disables the button, unlike a wrong entry, after which the next click
        // still works.
        EXPECT_FALSE(d.Btn_starttest->isEnabled());
        QTest::mouseClick(d.SpeedButton1, Qt::LeftButton);
    });
    EXPECT_FALSE(win->Buf_main().active());

    // The bank cannot be read: said, the dialog stays with an empty grid.
    server->failRequests = true;
    // Run does not fit here because it requires a completed load. This handler waits for the
    // message instead.
    ui->NextDialog([&](QDialog& d) {
        auto& dlg = dynamic_cast<TFrmrandtest&>(d);
        for (int i = 0; i < 100 && ui->infos.empty(); ++i) QTest::qWait(10);
        EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("打开题库数据库失败！")});
        // An empty grid keeps its header and one blank row, hence 2 and not 1.
        EXPECT_EQ(dlg.StringGrid1->RowCount(), 2);
        EXPECT_TRUE(dlg.isVisible());
        // The flag lasts until it is reset, so it is cleared before the dialog closes and later
        // requests are answered again.
        server->failRequests = false;
        QTest::mouseClick(dlg.SpeedButton1, Qt::LeftButton);
    });
    EXPECT_FALSE(win->screens.runRandTest(*win, kExam));
}
