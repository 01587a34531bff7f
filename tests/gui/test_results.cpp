// The result after hand-in: result lines and totals for a paper of every type, the history file
// (separator, growth past its limit, CR LF), the scores row and the notice (standalone, against the
// stand-in server, against a real examserver, unreachable), the graded paper read back from its
// .docx, the wrong questions collected, and the rules that allow or refuse viewing the paper.
#include "shellfixture.h"
#include "analysis/analysissources.h"
#include "analysis/untanalysis.h"
#include "support/files.h"

#include "data/schema.h"
#include "data/snapshot.h"
#include "exam/examresult.h"
#include "exam/unttestinfo.h"
#include "support/docxread.h"
#include "widgets/qtext.h"
#include "widgets/stringgrid.h"

#include <QComboBox>
#include <QFile>
#include <QTableWidget>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using lqtest::ReadFile;
using lqtest::WriteFile;

using Lines = std::vector<std::string>;

Lines Items(const QListWidget& list) {
    Lines out;
    for (int i = 0; i < list.count(); ++i) out.push_back(lq::U8(list.item(i)->text()));
    return out;
}

struct Q {
    const char* kind;
    const char* fz;
    const char* df;
    const char* ti = "题";
    const char* daan = "答";
    const char* dati = "";
};

// A graded paper with the columns of table test, rows in the order given.
void FillPaper(lq::Dataset& ds, const std::vector<Q>& rows) {
    ds.clear();
    std::vector<lq::FieldDef> defs;
    for (const char* c : {"primaryguid", "spec", "kind", "ti", "daan", "dati", "fz", "df"})
        defs.push_back({c, lq::FieldType::String, 50});
    defs.push_back({"picture", lq::FieldType::Blob, 0});
    ds.setFields(defs);
    ds.open();
    int n = 0;
    for (const Q& q : rows) {
        ds.append();
        ds.setValue("primaryguid", "{Q" + std::to_string(++n) + "}");
        ds.setValue("spec", "jsj");
        ds.setValue("kind", q.kind);
        ds.setValue("ti", q.ti);
        ds.setValue("daan", q.daan);
        ds.setValue("dati", q.dati);
        ds.setValue("fz", q.fz);
        ds.setValue("df", q.df);
        ds.post();
    }
    ds.first();
}

// Every type: choices, true/false, a fill-in, free answers graded in part, points like "2.5",
// an empty df, and a type that comes back after another.
const std::vector<Q> kEveryType = {
    {"单选题", "2", "1"},      {"单选题", "2", "0"},       {"单选题", "2", "1"},
    {"多选题", "2.5", "1"},    {"多选题", "2.5", "0"},     {"判断题", "1", "1"},
    {"填空题", "3", " 1 "},    {"简答题", "10", "0.5"},   {"简答题", "10", ""},
    {"论述题", "20", "0.375"}, {"单选题", "2", "1"},
};

}  // namespace

TEST(ExamResult, LinesAndTotalsPerRunOfOneType) {
    lq::Dataset paper;
    FillPaper(paper, kEveryType);
    const lq::ExamResult r = lq::ComputeResult(paper);
    EXPECT_EQ(r.lines, (Lines{"单选题   题数:3   分值:6   得分:4", "多选题   题数:2   分值:5   得分:2.5",
                              "判断题   题数:1   分值:1   得分:1", "填空题   题数:1   分值:3   得分:3",
                              "简答题   题数:2   分值:20   得分:5", "论述题   题数:1   分值:20   得分:7.5",
                              "单选题   题数:1   分值:2   得分:2", "总 成 绩:   25"}));
    EXPECT_DOUBLE_EQ(r.total, 25);

    struct Case {
        std::vector<Q> rows;
        Lines lines;
        std::string twoDecimals;
    } cases[] = {
        // no question at all: the empty group and 0
        {{}, {"   题数:0   分值:0   得分:0", "总 成 绩:   0"}, "0.00"},
        // many decimals stay unshortened in the list, two decimals in the record
        {{{"单选题", "3.33333333333333", "1"}, {"单选题", "3.33333333333333", "1"}},
         {"单选题   题数:2   分值:6.66666666666666   得分:6.66666666666666", "总 成 绩:   6.66666666666666"},
         "6.67"},
        // text that is no number earns nothing; spaces around the type do not split a group
        {{{"单选题", "abc", "1"}, {" 单选题 ", "2", "x"}, {"单选题", "4", "0.25"}},
         {"单选题   题数:3   分值:6   得分:1", "总 成 绩:   1"},
         "1.00"},
    };
    for (const Case& c : cases) {
        FillPaper(paper, c.rows);
        const lq::ExamResult got = lq::ComputeResult(paper);
        EXPECT_EQ(got.lines, c.lines);
        EXPECT_EQ(lq::TwoDecimals(got.total), c.twoDecimals);
    }
    EXPECT_EQ(lq::ScoreNotice("tester", "jsj", 86.5), "tester 参加 jsj 考试,得到86.50分");
}

TEST(ExamResult, HistoryKeepsTheNewestWholeExams) {
    QTemporaryDir dir;
    const std::string path = lq::U8(dir.path()) + "/ini/cj.txt";
    EXPECT_TRUE(lq::OpenHistory(path).empty());   // no file yet
    WriteFile(path, "\xEF\xBB\xBFone line");
    EXPECT_EQ(lq::OpenHistory(path), Lines{"one line"});   // one line: no separator
    WriteFile(path, "a\r\nb\nc\r\n");
    EXPECT_EQ(lq::OpenHistory(path), (Lines{"a", "b", "c", lq::kHistorySeparator}));

    // 5001 lines of exams of 10 lines, each closed by a separator: the oldest whole exam goes.
    Lines big;
    for (int e = 0; big.size() < 5001; ++e) {
        for (int k = 0; k < 9; ++k) big.push_back("exam" + std::to_string(e) + " line" + std::to_string(k));
        big.push_back(lq::kHistorySeparator);
    }
    big.resize(5001);
    Lines limited = big;
    lq::LimitHistory(limited);
    ASSERT_FALSE(limited.empty());
    EXPECT_LE(limited.size(), lq::kHistoryMaxLines);
    EXPECT_EQ(limited.front(), "exam1 line0");
    EXPECT_EQ(limited.back(), big.back());
    // Lines without any separator: exactly the newest 5000 stay.
    Lines plain(6000);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = std::to_string(i);
    lq::LimitHistory(plain);
    EXPECT_EQ(plain.size(), 5000u);
    EXPECT_EQ(plain.front(), "1000");

    ASSERT_TRUE(lq::WriteHistory(path, {"试卷专业:jsj", "总 成 绩:   25"}));
    EXPECT_EQ(ReadFile(path), "试卷专业:jsj\r\n总 成 绩:   25");
}

class ResultsTest : public ShellTest {
protected:
    // The exam as the hand-in leaves it: the graded paper and the exam parameter row.
    void HandIn(TFrmclient& w, const std::vector<Q>& rows = kEveryType, const char* kind = lq::kAutoExamKind) {
        FillPaper(w.Buf_main(), rows);
        lq::StringGrid& par = w.ExamParameters();
        par.SetCellText(1, 1, "张三");
        par.SetCellText(2, 1, "60");
        par.SetCellText(3, 1, "jsj");
        par.SetCellText(4, 1, kind);
        par.SetCellText(5, 1, "09:00:00");
        par.SetCellText(6, 1, "");
        par.SetCellText(7, 1, "0");
    }
    static void Rules(lq::TDM& store, const std::string& zhset) {
        ASSERT_TRUE(store.LocalExecute("delete from testset"));
        ASSERT_TRUE(store.LocalExecute("insert into testset(primaryguid,testtime,zhset) values('{R}',60," +
                                       lq::Quoted(zhset) + ")"));
    }
};

TEST_F(ResultsTest, BrowserShowsRecordsAndKeepsTheHistory) {
    TFrmclient& w = Standalone();
    HandIn(w);
    w.Clock().leftWindow = 2;
    WriteFile("ini/cj.txt", "试卷专业:old\r\n总 成 绩:   3");
    {
        TFrmtestinfo info(w, &w);
        EXPECT_EQ(info.windowTitle(), QStringLiteral("考试成绩浏览"));
        EXPECT_EQ(info.PageControl1->tabText(0), QStringLiteral("本次考试成绩"));
        EXPECT_EQ(info.PageControl1->tabText(1), QStringLiteral("历次考试成绩"));
        const std::string end = w.ExamParameters().CellText(6, 1);
        ASSERT_EQ(end.size(), 8u);
        const std::string today = lq::TodayText() + " ";
        const Lines head = {"试卷专业:jsj", "考生姓名:张三", "开考时间:" + today + "09:00:00", "交卷时间:" + today + end};
        Lines expected = head;
        for (const std::string& l : lq::ComputeResult(w.Buf_main()).lines) expected.push_back(l);
        expected.push_back("离开考试窗口 2 次");
        EXPECT_EQ(Items(*info.ListBox1), expected);
        Lines history = {"试卷专业:old", "总 成 绩:   3", lq::kHistorySeparator};
        history.insert(history.end(), expected.begin(), expected.end());
        EXPECT_EQ(Items(*info.ListBox2), history);
        EXPECT_EQ(w.ExamParameters().CellText(7, 1), "25.00");
        EXPECT_TRUE(TakeInfos().empty());
        if (const char* shots = std::getenv("LQ_SCREENSHOTS")) {   // a look at the browser as the candidate sees it
            info.show();
            QTest::qWait(50);
            info.grab().save(QString::fromUtf8(shots) + QStringLiteral("/result-browser.png"));
        }

        // The row in table scores (standalone: no notice, nothing else to say).
        const Lines rows = Rows("select sxm,szy,sdw,starttime,endtime,scj,testdate,length(primaryguid) from scores");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].rfind("张三|jsj|自动组卷考试|09:00:00|" + end + "|25.00|", 0), 0u) << rows[0];
        EXPECT_EQ(rows[0].substr(rows[0].size() - 3), "|38");
        EXPECT_EQ(lq::TodayText().size(), 10u);
        EXPECT_NE(rows[0].find("|" + lq::TodayText() + "|"), std::string::npos);
        // The answers kept for the score reports: the attempt, one answer per question with its grade.
        EXPECT_EQ(Rows("select uname,sxm,kind,paper,scj,leftwin,state from attempts"),
                  Lines{w.UserName() + "|张三|自动组卷考试|jsj|25.00|2|closed"});
        EXPECT_EQ(Rows("select count(*),sum(grade) from answers").front(),
                  std::to_string(w.Buf_main().recordCount()) + "|6.875");

        // Wrong questions: every row below full marks, df empty included, replacing the collection.
        WriteFile("ini/cuoti.bin", "old collection");
        QTest::mouseClick(info.SBtnSave, Qt::LeftButton);
        lq::Dataset wrong;
        ASSERT_TRUE(lq::LoadSnapshotFile(wrong, "ini/cuoti.bin"));
        Lines got;
        for (wrong.first(); !wrong.eof(); wrong.next()) got.push_back(wrong.asString("kind") + ":" + wrong.asString("df"));
        EXPECT_EQ(got, (Lines{"单选题:0", "多选题:0", "简答题:0.5", "简答题:", "论述题:0.375"}));
        EXPECT_EQ(wrong.fieldCount(), w.Buf_main().fieldCount());
        EXPECT_TRUE(TakeInfos().empty());
    }
    // Closing wrote the history, CR LF between the lines.
    const std::string file = ReadFile("ini/cj.txt");
    EXPECT_EQ(file.rfind("试卷专业:old\r\n总 成 绩:   3\r\n==============================\r\n试卷专业:jsj\r\n", 0), 0u);
    const std::string last = "\r\n总 成 绩:   25\r\n离开考试窗口 2 次";
    ASSERT_GT(file.size(), last.size());
    EXPECT_EQ(file.substr(file.size() - last.size()), last);
}

TEST_F(ResultsTest, GradedPaperReadBackFromTheDocument) {
    TFrmclient& w = Standalone();
    HandIn(w, {{"单选题", "2", "1", "1+1=?(A)1(B)2", "B", "B"},
               {"单选题", "2", "0", "2+2=?", "A", "C"},
               {"简答题", "2", "0.5", "说明原理", "要点", "一点"}});
    TFrmtestinfo info(w, &w);
    QTest::mouseClick(info.SBtnBrowse, Qt::LeftButton);
    EXPECT_TRUE(TakeInfos().empty());
    ASSERT_FALSE(info.LastDocument().isEmpty());
    ASSERT_EQ(ui->opened.size(), 1u);
    EXPECT_EQ(ui->opened[0], info.LastDocument());
    if (const char* shots = std::getenv("LQ_SCREENSHOTS"))   // for a look in the word processor
        QFile::copy(info.LastDocument(), QString::fromUtf8(shots) + QStringLiteral("/graded-paper.docx"));
    const auto paras = lqtest::DocxParagraphs(ReadFile(lq::U8(info.LastDocument())));
    Lines texts;
    for (const auto& p : paras) texts.push_back(p.text);
    EXPECT_EQ(texts, (Lines{"试卷内容浏览", "", "    一、单选题",
                            "    1.1+1=?(A)1(B)2", "    答案:B", "    答题:B", "    得分:2.00    准确率:100.00%      √",
                            "    2.2+2=?", "    答案:A", "    答题:C", "    得分:0.00    准确率:0.00%      ×",
                            "    二、简答题",
                            "    1.说明原理", "    答案:要点", "    答题:一点", "    得分:1.00    准确率:50.00%      ×"}));
    ASSERT_GE(paras.size(), 4u);
    EXPECT_EQ(paras[0].eastAsiaFont, "黑体");
    EXPECT_EQ(paras[0].halfPoints, 40);
    EXPECT_EQ(paras[0].jc, "center");
    EXPECT_EQ(paras[2].eastAsiaFont, "黑体");
    EXPECT_EQ(paras[2].halfPoints, 32);
    EXPECT_EQ(paras[3].eastAsiaFont, "仿宋_GB2312");
    EXPECT_EQ(paras[3].halfPoints, 32);
}

TEST_F(ResultsTest, RulesAllowOrRefuseViewingThePaper) {
    TFrmclient& w = Network("1111111111");
    HandIn(w);
    TFrmtestinfo info(w, &w);
    EXPECT_TRUE(TakeInfos().empty());
    // The notice and the row went to the server.
    EXPECT_EQ(Rows("select sxm,scj from scores"), Lines{"张三|25.00"});

    struct Case {
        const char* zhset;
        bool fail;
        const char* message;   // empty: the document opens
    } cases[] = {
        {"11111111", false, ""},
        {"", false, ""},                                     // empty: everything allowed
        {"11101111", false, "服务端不允许查看浏览试卷！"},
        {"111", false, "服务端不允许查看浏览试卷！"},         // too short for position 4
        {"11111111", true, "网络连接有问题,请稍候再试!"},     // the server refuses: no paper
    };
    for (const Case& c : cases) {
        Rules(Store(), c.zhset);
        server->failRequests = c.fail;
        const size_t opened = ui->opened.size();
        QTest::mouseClick(info.SBtnBrowse, Qt::LeftButton);
        server->failRequests = false;
        const auto infos = TakeInfos();
        if (*c.message) {
            EXPECT_EQ(infos, std::vector<QString>{QString::fromUtf8(c.message)}) << c.zhset;
            EXPECT_EQ(ui->opened.size(), opened) << c.zhset;
        } else {
            EXPECT_TRUE(infos.empty()) << c.zhset;
            EXPECT_EQ(ui->opened.size(), opened + 1) << c.zhset;
        }
    }
}

TEST_F(ResultsTest, RecordingFailuresAreSaidAndTheListsStand) {
    TFrmclient& w = Network("1111111111");
    HandIn(w, kEveryType, lq::kPracticeKind);
    server->failRequests = true;
    {
        TFrmtestinfo info(w, &w);
        EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("网络传输有问题，请稍候再试!")});
        EXPECT_EQ(Items(*info.ListBox1).back(), "总 成 绩:   25");
    }
    server->failRequests = false;
    server->failingSaves = {server->saves + 1};
    {
        TFrmtestinfo info(w, &w);
        EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("更新成绩记录失败!")});
    }
    EXPECT_TRUE(Rows("select * from scores").empty());
    {
        TFrmtestinfo info(w, &w);
        EXPECT_TRUE(TakeInfos().empty());
    }
    // A practice is recorded as a practice.
    EXPECT_EQ(Rows("select sdw from scores"), Lines{"模拟练习"});

    // Nothing answers at all.
    lq::HttpRemoteService nowhere(1);
    w.SetRemote(&nowhere);
    {
        TFrmtestinfo info(w, &w);
        EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("网络传输有问题，请稍候再试!")});
        QTest::mouseClick(info.SBtnBrowse, Qt::LeftButton);
        EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("网络连接有问题,请稍候再试!")});
    }
    w.SetRemote(server.get());
}

TEST_F(ResultsTest, ScoreRowAndNoticeReachARealExamserver) {
    TFrmclient* w = RealServer("1111111111");
    ASSERT_TRUE(w);
    HandIn(*w, {{"单选题", "40", "1"}, {"判断题", "60", "0.775"}}, lq::kManualExamKind);
    // A paper file's exam is graded by the program, which records it (stored and automatic papers
    // are graded and recorded by the server). The description: 16 characters, 39 bytes, kept whole
    // in varchar(30).
    w->ExamParameters().SetCellText(3, 1, "试卷文件,专业为:计算机应用B");
    w->Clock().leftWindow = 1;
    {
        TFrmtestinfo info(*w, w);
        EXPECT_TRUE(TakeInfos().empty());
    }
    EXPECT_EQ(Rows("select uname,sxm,szy,sdw,scj from scores"),
              Lines{"tester|张三|试卷文件,专业为:计算机应用B|人工组卷考试|86.50"});
    // The notice is in the server's notice file.
    std::string notices;
    for (int i = 0; i < 50 && notices.find("考试") == std::string::npos; ++i) {
        notices = ReadFile("srv/data/mydb.db.notices");
        if (notices.find("考试") == std::string::npos) QTest::qWait(20);
    }
    EXPECT_NE(notices.find("tester 参加 试卷文件,专业为:计算机应用B 考试,得到86.50分,离开考试窗口 1 次"), std::string::npos)
        << notices;
}

TEST_F(ResultsTest, HandInThroughTheInstalledScreenOpensTheBrowser) {
    TFrmclient& w = Standalone();
    ASSERT_TRUE(w.screens.runTestInfo);
    HandIn(w);
    bool seen = false;
    ui->NextDialog([&](QDialog& d) {
        auto& info = dynamic_cast<TFrmtestinfo&>(d);
        seen = true;
        EXPECT_DOUBLE_EQ(info.Total(), 25);
        QTest::mouseClick(info.SBtnExit, Qt::LeftButton);
    });
    w.screens.runTestInfo(w);
    EXPECT_TRUE(seen);
    EXPECT_EQ(Rows("select scj from scores"), Lines{"25.00"});
}

TEST_F(ResultsTest, TheScoreReportOpensOnTheKeptExamsWithEitherPaperDigit) {
    TFrmclient& w = Standalone();
    HandIn(w, kEveryType, lq::kManualExamKind);
    ui->NextDialog([&](QDialog& d) { QTest::mouseClick(dynamic_cast<TFrmtestinfo&>(d).SBtnExit, Qt::LeftButton); });
    w.screens.runTestInfo(w);

    // standalone: every digit, the kept exam is there to analyse
    bool seen = false;
    ui->NextDialog([&](QDialog& d) {
        auto& report = dynamic_cast<TFrmanalysis&>(d);
        seen = true;
        ASSERT_EQ(report.Cbb_paper->count(), 1);
        EXPECT_EQ(report.Cbb_paper->itemText(0), QStringLiteral("jsj"));
        EXPECT_EQ(report.Report().candidates, 1);
        EXPECT_DOUBLE_EQ(report.Report().mean, 25);
        EXPECT_EQ(report.SGrid_questions->rowCount(), int(kEveryType.size()));
        d.reject();
    });
    QTest::mouseClick(w.Sptn_analysis, Qt::LeftButton);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(TakeInfos().empty());
}

TEST_F(ResultsTest, TheScoreReportNeedsAPaperDigitAndAServerThatKeepsAnswers) {
    TFrmclient& w = Network("1111111111");
    struct Case {
        const char* digits;
        QString said;
    };
    // the stand-in server speaks without a session, so it keeps no answers to analyse
    const Case cases[] = {{"1110011111", QStringLiteral("没有权限")},
                          {"1111011111", QString::fromUtf8(lq::kAnalysisUnavailableText)},
                          {"1110111111", QString::fromUtf8(lq::kAnalysisUnavailableText)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digits);
        SetLimitpower(c.digits);
        QTest::mouseClick(w.Sptn_analysis, Qt::LeftButton);
        EXPECT_EQ(TakeInfos(), std::vector<QString>{c.said});
        w.MenuItemAnalysis->trigger();
        EXPECT_EQ(TakeInfos(), std::vector<QString>{c.said});
    }
}
