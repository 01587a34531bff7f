// The random paper dialog driven through the main window: loading, drawing, the summary, storing,
// paper files, exporting the question paper and the answer sheet, the generation settings, the
// no-repeat record across openings, emptying the store, refusals and failures; once against a
// real examserver; where LibreOffice is installed, a generated paper converted to PDF.
#include "shellfixture.h"
#include "gridfit.h"
#include "support/files.h"

#include "core/settingsfile.h"
#include "data/remoteclient.h"
#include "data/snapshot.h"
#include "papers/untrandom.h"
#include "support/docxread.h"
#include "widgets/qtext.h"
#include "widgets/stringgrid.h"

#include "../server/serverprocess.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

using lqtest::ReadFile;
using lqtest::WriteFile;

using Lines = std::vector<std::string>;

// The data rows of a grid as "a|b|c" lines, from the first column given.
Lines GridRows(const lq::StringGrid& g, int fromCol = 1) {
    Lines out;
    for (int r = 1; r < g.RowCount(); ++r) {
        std::string line;
        for (int c = fromCol; c < g.ColCount(); ++c) line += (c > fromCol ? "|" : "") + g.CellText(c, r);
        out.push_back(line);
    }
    return out;
}

}  // namespace

class RandomTest : public ShellTest {
protected:
    // A bank of jsj (计算机): chapter 1 has 4 single-choice and 3 true/false questions, chapter 2 has
    // 5 single-choice ones, the first with a picture.
    void Bank(lq::TDM& store) {
        auto add = [&](const std::string& id, const char* kemu, const char* kind, bool picture = false) {
            ASSERT_TRUE(store.LocalExecute(
                "insert into questions(primaryguid,Spec,kemu,kind,ti,daan,picture) values(" + lq::Quoted("{" + id + "}") +
                ",'jsj'," + lq::Quoted(kemu) + "," + lq::Quoted(kind) + "," + lq::Quoted("题" + id) + "," +
                lq::Quoted("答" + id) + "," + (picture ? "x'89504E470D0A1A0A0000000D49484452000000010000000108060000001F15C4890000000D49444154789C63F8CFC0F01F00050001FF89993D1D0000000049454E44AE426082'" : "null") +
                ")"));
        };
        for (int i = 1; i <= 4; ++i) add("a" + std::to_string(i), "第1章", "单选题");
        for (int i = 1; i <= 3; ++i) add("b" + std::to_string(i), "第1章", "判断题");
        for (int i = 1; i <= 5; ++i) add("c" + std::to_string(i), "第2章", "单选题", i == 1);
        WriteFile("ini/tixing.txt", "单选题\r\n判断题\r\n");
    }
    TFrmclient& Open(bool network = false) {
        if (network) Network("1111111111");
        else Standalone();
        win->SetCurrentSpec("jsj", "计算机");
        Bank(Store());
        return *win;
    }
    // Opens the dialog from its command and runs the body inside it.
    void RunDialog(const std::function<void(TFrmrandom&)>& body) {
        ui->NextDialog([&](QDialog& d) {
            auto& dlg = dynamic_cast<TFrmrandom&>(d);
            for (int i = 0; i < 50 && !dlg.Loaded() && dlg.isVisible(); ++i) QTest::qWait(10);
            body(dlg);
        });
        QTest::mouseClick(win->Sptn_random, Qt::LeftButton);
    }
    static void Counts(TFrmrandom& d, int row, const char* count, const char* points) {
        d.StringGrid1->SetCellText(5, row, count);
        d.StringGrid1->SetCellText(6, row, points);
    }
};

TEST_F(RandomTest, DrawStoreExportAndSaveAPaper) {
    Open();
    std::string docPath, answerPath;
    RunDialog([&](TFrmrandom& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("随机出题"));
        EXPECT_EQ(d.Label2->text(), QStringLiteral("专业名称：计算机"));
        EXPECT_EQ(d.Label3->text(), QStringLiteral("提示：加载数据完成."));
        // Chapters, then types in the type list's order (单选题 before 判断题, unlike their text order).
        EXPECT_EQ(GridRows(*d.StringGrid1, 0),
                  (Lines{"1|第1章|单选题|4|1||", "2|第1章|判断题|3|5||", "3|第2章|单选题|5|8||"}));
        EXPECT_EQ(d.StringGrid1->ColWidth(4), 0);
        EXPECT_EQ(d.Edt_testbh->text(), QStringLiteral("A"));
        Counts(d, 2, "3", "10");
        Counts(d, 3, "9", "20");
        QTest::mouseClick(d.BitBtn1, Qt::LeftButton);
        EXPECT_TRUE(ui->infos.empty());
        EXPECT_EQ(d.Label3->text(), QStringLiteral("提示：己成功生成- 计算机A -试卷!"));
        EXPECT_EQ(d.StringGrid1->CellText(5, 3), "5");   // the bank holds only 5
        EXPECT_EQ(GridRows(*d.StringGrid3), (Lines{"单选题|5|20", "判断题|3|10"}));
        EXPECT_EQ(d.Edt_testbh->text(), QStringLiteral("B"));
        EXPECT_EQ(d.Paper().rows.recordCount(), 8);

        // Stored once; a second time is refused.
        QTest::mouseClick(d.BitBtn3, Qt::LeftButton);
        EXPECT_TRUE(ui->infos.empty());
        EXPECT_EQ(GridRows(*d.StringGrid2), Lines{"计算机A|8|30"});
        ExpectColumnsFit(*d.StringGrid1, "bank statistics");
        ExpectColumnsFit(*d.StringGrid2, "paper store");
        ExpectColumnsFit(*d.StringGrid3, "paper summary");
        if (const char* shots = std::getenv("LQ_SCREENSHOTS"))   // a look at the dialog as the user sees it
            d.grab().save(QString::fromUtf8(shots) + QStringLiteral("/random-paper.png"));
        QTest::mouseClick(d.BitBtn3, Qt::LeftButton);
        EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("专业-计算机A-己导入试卷库中!")});

        // The question paper and the answer sheet are written and shown.
        d.MenuItem1->trigger();
        d.MenuItem3->trigger();
        EXPECT_TRUE(ui->infos.empty());
        ASSERT_EQ(ui->opened.size(), 2u);
        docPath = lq::U8(ui->opened[0]);
        answerPath = lq::U8(ui->opened[1]);

        // The paper file, with the default extension; an unwritable place is reported.
        ui->NextFileName(QDir::current().filePath(QStringLiteral("卷一")));
        QTest::mouseClick(d.BitBtn4, Qt::LeftButton);
        EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("保存电子试卷成功！")});
        ui->NextFileName(QDir::current().filePath(QStringLiteral("missing/卷二.test")));
        QTest::mouseClick(d.BitBtn4, Qt::LeftButton);
        const auto infos = TakeInfos();
        ASSERT_EQ(infos.size(), 1u);
        EXPECT_TRUE(infos[0].startsWith(QStringLiteral("保存电子试卷失败！"))) << lq::U8(infos[0]);
        EXPECT_FALSE(QFile::exists(QStringLiteral("missing/卷二.test")));

        d.MenuItem4->trigger();
        QTest::mouseClick(d.SpeedButton1, Qt::LeftButton);
    });
    EXPECT_TRUE(TakeInfos().empty());

    EXPECT_EQ(Rows("select spec, kind, fz from test where kind='判断题' order by ti"),
              (Lines{"计算机A|判断题|3.33333333333333", "计算机A|判断题|3.33333333333333",
                     "计算机A|判断题|3.33333333333333"}));
    EXPECT_EQ(Rows("select count(*) from test where kind='单选题' and fz='4'"), Lines{"5"});
    EXPECT_EQ(docPath, "documents/计算机A试卷.docx");
    EXPECT_EQ(answerPath, "documents/计算机A试卷答案.docx");
    const auto paper = lqtest::DocxParagraphs(ReadFile(docPath));
    ASSERT_GE(paper.size(), 5u);
    EXPECT_EQ(paper[0].text, "计算机A试卷");
    EXPECT_EQ(paper[3].text, "    一、单选题(共5题20分)");
    // The question with the picture is followed by the paragraph holding it.
    size_t withPicture = 0;
    for (size_t i = 0; i + 1 < paper.size(); ++i)
        if (paper[i].text.size() > 9 && paper[i].text.substr(paper[i].text.size() - 5) == "题c1") withPicture = i;
    ASSERT_GT(withPicture, 3u);
    EXPECT_EQ(paper[withPicture + 1].pictures.size(), 1u);
    EXPECT_EQ(paper[withPicture + 1].text, "");
    const auto answers = lqtest::DocxParagraphs(ReadFile(answerPath));
    ASSERT_GE(answers.size(), 3u);
    EXPECT_EQ(answers[0].text, "计算机A试卷答案");
    EXPECT_EQ(answers[3].text.substr(0, 10), "    1.答c");

    lq::Dataset file;
    ASSERT_TRUE(lq::LoadSnapshotFile(file, "卷一.test"));
    EXPECT_EQ(file.recordCount(), 8);
    EXPECT_EQ(file.asString("spec"), "计算机A");
    // The file lists the groups by chapter, then type name, as settings saved before the types
    // followed the type list did: 判断题 of chapter 1 first.
    EXPECT_EQ(ReadFile("ini/jsj_tishu.bin"), "3=10\r\n=\r\n5=20");
    EXPECT_EQ(lq::ReadSetting("专业操作", "testbh", ""), "B");

    // Opened again: the settings come back to their groups, the stored paper is listed, and the same
    // letter gives a new name.
    lq::WriteSetting("专业操作", "testbh", "A");
    RunDialog([&](TFrmrandom& d) {
        EXPECT_EQ(GridRows(*d.StringGrid1, 5), (Lines{"|", "3|10", "5|20"}));
        EXPECT_EQ(GridRows(*d.StringGrid2), Lines{"计算机A|8|30"});
        QTest::mouseClick(d.BitBtn1, Qt::LeftButton);
        EXPECT_EQ(d.Paper().name, "计算机A(2)");
        QTest::mouseClick(d.SpeedButton1, Qt::LeftButton);
    });
}

TEST_F(RandomTest, RefusalsAndMessagesWithoutAPaper) {
    Open();
    RunDialog([&](TFrmrandom& d) {
        QTest::mouseClick(d.BitBtn2, Qt::LeftButton);
        QTest::mouseClick(d.BitBtn3, Qt::LeftButton);
        QTest::mouseClick(d.BitBtn4, Qt::LeftButton);
        d.MenuItem1->trigger();
        d.MenuItem3->trigger();
        QTest::mouseClick(d.BitBtn1, Qt::LeftButton);
        EXPECT_EQ(TakeInfos(), (std::vector<QString>{
                                   QStringLiteral("出题后才能导出!"), QStringLiteral("出题后才能存到试卷库中!"),
                                   QStringLiteral("出题后才能另存为试卷文件!"), QStringLiteral("出题后才能存到浏览!"),
                                   QStringLiteral("出题后才能存到浏览!"), QStringLiteral("请输入出题数和分值！")}));
        Counts(d, 1, "2", "4");
        Counts(d, 2, "0", "10");
        QTest::mouseClick(d.BitBtn1, Qt::LeftButton);
        EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("2行-判断题-出题数量\"0\"无效,请输入大于0的整数！")});
        EXPECT_FALSE(d.Paper().generated());
        EXPECT_EQ(d.Edt_testbh->text(), QStringLiteral("A"));   // no paper, no new letter
        // Letters typed into the counts are discarded; digits go in.
        d.StringGrid1->SetCurrent(5, 3);
        d.StringGrid1->setFocus();
        QTest::keyClicks(d.StringGrid1, QStringLiteral("x7"));
        auto* editor = d.StringGrid1->viewport()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->text(), QStringLiteral("7"));
        QTest::keyClicks(editor, QStringLiteral("y8.-"));
        QTest::keyClick(editor, Qt::Key_Backspace);
        QTest::keyClicks(editor, QStringLiteral("9"));
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();   // the editor commits through a queued call
        EXPECT_EQ(d.StringGrid1->CellText(5, 3), "79");
        QTest::mouseClick(d.SpeedButton1, Qt::LeftButton);
    });
}

TEST_F(RandomTest, NoRepeatRecordLastsAcrossOpeningsUntilCleared) {
    Open();
    std::set<std::string> first;
    RunDialog([&](TFrmrandom& d) {
        d.Chk_cf->setChecked(true);
        Counts(d, 1, "2", "4");
        QTest::mouseClick(d.BitBtn1, Qt::LeftButton);
        for (int r = 0; r < d.Paper().rows.recordCount(); ++r) first.insert(d.Paper().rows.valueAt(r, 3).asString());
        EXPECT_EQ(d.Record().size(), 2);
        QTest::mouseClick(d.SpeedButton1, Qt::LeftButton);
    });
    EXPECT_EQ(lq::ReadSetting("专业操作", "重复出题", ""), "-1");
    EXPECT_TRUE(std::filesystem::exists("ini/jsj_chutijilu.bin"));
    RunDialog([&](TFrmrandom& d) {
        EXPECT_TRUE(d.Chk_cf->isChecked());
        EXPECT_EQ(d.Record().size(), 2);
        Counts(d, 1, "2", "4");
        QTest::mouseClick(d.BitBtn1, Qt::LeftButton);
        ASSERT_EQ(d.Paper().rows.recordCount(), 2);
        for (int r = 0; r < 2; ++r) EXPECT_EQ(first.count(d.Paper().rows.valueAt(r, 3).asString()), 0u);
        // All four are used: declining keeps the record and draws nothing.
        ui->AnswerNext(false);
        QTest::mouseClick(d.BitBtn1, Qt::LeftButton);
        EXPECT_EQ(ui->questions.back(), QStringLiteral("1行-单选题-最多出0题,您要清空以前出题记录吗？"));
        EXPECT_EQ(d.Record().size(), 4);
        ui->AnswerNext(true);
        QTest::mouseClick(d.BitBtn1, Qt::LeftButton);
        EXPECT_EQ(d.Record().size(), 2);
        QTest::mouseClick(d.SpeedButton1, Qt::LeftButton);
    });
}

TEST_F(RandomTest, EmptyingTheStoreAsksFirst) {
    Open();
    ASSERT_TRUE(Store().LocalExecute("insert into test(primaryguid,spec,kind,fz) values('{T1}','旧卷','单选题','5')"));
    RunDialog([&](TFrmrandom& d) {
        EXPECT_EQ(GridRows(*d.StringGrid2), Lines{"旧卷|1|5"});
        ui->AnswerNext(false);
        QTest::mouseClick(d.sptncleartestku, Qt::LeftButton);
        EXPECT_EQ(GridRows(*d.StringGrid2), Lines{"旧卷|1|5"});
        ui->AnswerNext(true);
        QTest::mouseClick(d.sptncleartestku, Qt::LeftButton);
        EXPECT_EQ(GridRows(*d.StringGrid2), Lines{"||"});
        QTest::mouseClick(d.SpeedButton1, Qt::LeftButton);
    });
    EXPECT_EQ(Rows("select count(*) from test"), Lines{"0"});
}

TEST_F(RandomTest, UnreadableBankClosesTheDialogAndAFailedStoreLeavesNoRows) {
    Open(true);
    server->failRequests = true;
    {
        TFrmrandom dlg(*win, win.get());
        ui->NextDialog([](QDialog&) { QTest::qWait(50); });
        EXPECT_EQ(lq::Ui().RunModal(dlg), QDialog::Rejected);
    }
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("打开题库数据库失败！")});
    server->failRequests = false;
    server->failingSaves = {3, 4, 5};   // the server takes two rows of the paper, then refuses
    RunDialog([&](TFrmrandom& d) {
        Counts(d, 3, "5", "10");
        QTest::mouseClick(d.BitBtn1, Qt::LeftButton);
        QTest::mouseClick(d.BitBtn3, Qt::LeftButton);
        EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("更新数据失败,少3条！试卷没有存入试卷库。")});
        EXPECT_EQ(GridRows(*d.StringGrid2), Lines{"||"});
        QTest::mouseClick(d.SpeedButton1, Qt::LeftButton);
    });
    EXPECT_EQ(Rows("select count(*) from test"), Lines{"0"});
}

// Through the real data server: statistics, drawing and storing go over HTTP.
TEST_F(RandomTest, DrawAndStoreAgainstExamserver) {
    ASSERT_NE(RealServer("1111111111", [this](lq::TDM& store) { Bank(store); }), nullptr);
    win->SetCurrentSpec("jsj", "计算机");
    RunDialog([&](TFrmrandom& d) {
        EXPECT_EQ(d.StringGrid1->RowCount(), 4);
        Counts(d, 1, "4", "8");   // 第1章单选题
        Counts(d, 2, "3", "6");   // 第1章判断题
        QTest::mouseClick(d.BitBtn1, Qt::LeftButton);
        QTest::mouseClick(d.BitBtn3, Qt::LeftButton);
        EXPECT_EQ(GridRows(*d.StringGrid2), Lines{"计算机A|7|14"});
        QTest::mouseClick(d.SpeedButton1, Qt::LeftButton);
    });
    EXPECT_TRUE(TakeInfos().empty());
    EXPECT_EQ(Rows("select kind, fz, count(*) from test where spec='计算机A' group by kind, fz order by kind"),
              (Lines{"判断题|2|3", "单选题|2|4"}));
}

// LibreOffice reads the question paper: converted to PDF, its text is the paper's.
TEST_F(RandomTest, WriterConvertsTheQuestionPaperToPdf) {
    int code = 0;
    lqtest::RunCommand("command -v soffice >/dev/null && command -v pdftotext >/dev/null", &code);
    if (code != 0) GTEST_SKIP() << "soffice or pdftotext is not installed: the document is not converted";
    // A LibreOffice with Calc alone has soffice but no Writer to read documents.
    std::filesystem::create_directories("probe");
    std::ofstream("probe/probe.txt") << "probe";
    lqtest::RunCommand("cd probe && HOME=\"$PWD\" timeout 120 soffice --headless --convert-to pdf probe.txt >/dev/null 2>&1 && "
                       "test -s probe.pdf",
                       &code);
    if (code != 0) GTEST_SKIP() << "LibreOffice Writer is not installed: the document is not converted";
    Open();
    RunDialog([&](TFrmrandom& d) {
        Counts(d, 2, "3", "10");   // 第1章判断题
        Counts(d, 3, "2", "20");   // 第2章单选题
        QTest::mouseClick(d.BitBtn1, Qt::LeftButton);
        d.MenuItem1->trigger();
        QTest::mouseClick(d.SpeedButton1, Qt::LeftButton);
    });
    ASSERT_EQ(ui->opened.size(), 1u);
    const std::string home = QDir::current().filePath(QStringLiteral("home")).toStdString();
    lqtest::RunCommand("HOME='" + home + "' timeout 180 soffice --headless --convert-to pdf --outdir pdf '" +
                           lq::U8(ui->opened[0]) + "' >/dev/null 2>&1",
                       &code);
    ASSERT_EQ(code, 0);
    const std::string text = lqtest::RunCommand("pdftotext pdf/计算机A试卷.pdf - 2>/dev/null", &code);
    ASSERT_EQ(code, 0);
    std::string flat;   // the PDF's text without the spaces Writer puts between scripts
    for (char c : text)
        if (c != ' ' && c != '\n') flat += c;
    for (const char* part : {"计算机A试卷", "姓名:", "成绩:", "一、单选题(共2题20分)", "1.题c", "2.题c",
                             "二、判断题(共3题10分)", "1.题b", "3.题b"})
        EXPECT_NE(flat.find(part), std::string::npos) << part << "\n" << text;
}
