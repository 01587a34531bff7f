// Exchange files in the batch-import frame, driven through the main window: a Moodle XML file into
// the bank (counts, then Yes/No), bad questions named while the rest is imported, questions without
// a category, and the bank or a chapter out again.
#include "shellfixture.h"

#include "bank/pladdframe.h"
#include "bank/questiontext.h"
#include "exchange/exchangebank.h"
#include "exchange/exchangemenu.h"
#include "widgets/qtext.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QProgressBar>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <fstream>

namespace {

// LQ_LOGIC_FIXTURES is a path set at build time, so the exchange files are found whatever the
// working folder is.
QString Fixture(const char* name) { return QString::fromUtf8(LQ_LOGIC_FIXTURES) + "/exchange/" + name; }

// Gives the box's entries in display order as UTF-8, so they compare directly with string literals
// and with what ReadListFile reads from disk.
std::vector<std::string> ComboItems(const QComboBox* box) {
    std::vector<std::string> out;
    for (int i = 0; i < box->count(); ++i) out.push_back(lq::U8(box->itemText(i)));
    return out;
}

}  // namespace

// A test calls Open() before it touches menu, which is null until then. Both tests work on
// speciality jsj, whose chapters start out as just 第一章.
class ExchangeGuiTest : public ShellTest {
protected:
    // The list files are written first, with relative paths, so that they exist before the window
    // and its frame come up. The code jsj given to SetCurrentSpec matches the prefix of
    // jsj_kemu.txt.
    TFramepladd& Open() {
        std::filesystem::create_directories("ini");
        std::ofstream("ini/tixing.txt", std::ios::binary) << "单项选择题\r\n判断\r\n";
        std::ofstream("ini/jsj_kemu.txt", std::ios::binary) << "第一章\r\n";
        Standalone();
        win->SetCurrentSpec("jsj", "计算机");
        QTest::mouseClick(win->Sptn_pladd, Qt::LeftButton);
        auto* f = qobject_cast<TFramepladd*>(win->PladdFrame.data());
        EXPECT_NE(f, nullptr);
        menu = f->findChild<lq::ExchangeMenu*>();
        EXPECT_NE(menu, nullptr);
        return *f;
    }
    // Counts the rows of speciality jsj only. Rows gives text, hence the stoi.
    int Questions() { return std::stoi(Rows("select count(*) from questions where spec='jsj'").at(0)); }
    lq::ExchangeMenu* menu = nullptr;
};

// The steps build on each other in one bank: the total goes 0, 5, 7, 7 and ends at 9, so a step
// added or moved shifts every later count.
TEST_F(ExchangeGuiTest, AFileGoesIntoTheBankAfterItsCountsAreConfirmed) {
    TFramepladd& f = Open();
    const QList<QAction*> items = f.PopupBank->actions();
    // Guards the index size() - 4 below. The positions are counted from the end because the
    // exchange entries follow the frame's own ones, after a separator.
    ASSERT_GE(items.size(), 4);
    EXPECT_TRUE(items[items.size() - 4]->isSeparator());
    EXPECT_EQ(items[items.size() - 3], menu->ImportItem);
    EXPECT_EQ(menu->ImportItem->text(), QStringLiteral("从GIFT/Aiken/Moodle XML文件导入..."));
    EXPECT_EQ(menu->ExportBankItem->text(), QStringLiteral("导出本专业题库..."));
    EXPECT_EQ(menu->ExportChapterItem->text(), QStringLiteral("导出此章题目..."));

    // No: nothing is written.
    ui->NextFileName(Fixture("moodle.xml"));
    // File name and answer are queued before trigger(), because the dialogs run inside that call
    // and take them from the script.
    ui->AnswerNext(false);
    menu->ImportItem->trigger();
    ASSERT_EQ(ui->questions.size(), 1u);
    const QString ask = ui->questions[0];
    EXPECT_TRUE(ask.startsWith(QStringLiteral("要将文件中的题目写入本专业(计算机)的题库吗?\r\n共 5 道题:"))) << lq::U8(ask);
    for (const char* part : {"第一章 / 单项选择题: 1", "第二节 a/b / 判断: 1", "第二节 a/b / 简答: 1", "匹配题: 1"})
        EXPECT_TRUE(ask.contains(QString::fromUtf8(part))) << part;
    EXPECT_EQ(Questions(), 0);

    ui->NextFileName(Fixture("moodle.xml"));
    ui->AnswerNext(true);
    menu->ImportItem->trigger();
    EXPECT_EQ(ui->LastInfo(), QStringLiteral("成功导入 5 道题。"));
    EXPECT_EQ(Questions(), 5);
    // Rows joins the columns with '|'. The explanation of the question ends up behind the answer
    // letter in daan, and the picture is stored with the row.
    EXPECT_EQ(Rows("select kind, daan, fz, length(picture) from questions where kemu='第一章' and kind like '单%'"),
              std::vector<std::string>{"单项选择题|A 【解析】北京是首都|2|69"});
    EXPECT_EQ(f.Pbar1->value(), f.Pbar1->maximum());
    // The new chapter and types join the lists and their files.
    EXPECT_EQ(ComboItems(f.CbbKM), (std::vector<std::string>{"第一章", "第二节 a/b"}));
    // The two types from tixing.txt keep their places and the three new ones follow. The 匹配题 named
    // in the question adds no type of that name.
    EXPECT_EQ(ComboItems(f.CbbTX), (std::vector<std::string>{"单项选择题", "判断", "多项选择", "填空", "简答"}));
    std::vector<std::string> chapters;
    ASSERT_TRUE(lq::ReadListFile("ini/jsj_kemu.txt", chapters));
    EXPECT_EQ(chapters, ComboItems(f.CbbKM));

    // A file with a bad question: the question before the import names it with its line, and Yes
    // imports the others into the chapter chosen.
    const size_t asked = ui->questions.size();
    f.CbbKM->setCurrentIndex(0);
    ui->NextFileName(Fixture("broken_brace.gift"));
    ui->AnswerNext(true);
    menu->ImportItem->trigger();
    ASSERT_EQ(ui->questions.size(), asked + 1);
    for (const char* part : {"共 2 道题:", "有错而不能导入的题 1 道", "第3行的题“第二题少了右括号 {”的 { 没有配对的 }"})
        EXPECT_TRUE(ui->questions.back().contains(QString::fromUtf8(part))) << part << "\n" << lq::U8(ui->questions.back());
    EXPECT_EQ(ui->LastInfo(), QStringLiteral("成功导入 2 道题。"));
    // 5 from the Moodle file plus the 2 good ones here.
    EXPECT_EQ(Questions(), 7);

    // A file with only bad questions: they are named, nothing is asked or written.
    ui->NextFileName(Fixture("aiken_bad.txt"));
    // No answer is queued, since this import must end with a message and not a question.
    menu->ImportItem->trigger();
    EXPECT_TRUE(ui->LastInfo().startsWith(QStringLiteral("文件中没有可以导入的题目。"))) << lq::U8(ui->LastInfo());
    EXPECT_TRUE(ui->LastInfo().contains(QStringLiteral("第4行的答案“D”不是选项的字母"))) << lq::U8(ui->LastInfo());
    EXPECT_EQ(ui->questions.size(), asked + 1);
    EXPECT_EQ(Questions(), 7);

    // Aiken has no categories: the chapter chosen takes them.
    f.CbbKM->setCurrentIndex(-1);
    // No answer is queued here either: without a chapter the import stops before it asks. The file
    // name is queued again for the second try.
    ui->NextFileName(Fixture("aiken.txt"));
    menu->ImportItem->trigger();
    EXPECT_TRUE(ui->LastInfo().contains(QStringLiteral("请先选择章节"))) << lq::U8(ui->LastInfo());
    f.CbbKM->setCurrentIndex(0);
    ui->NextFileName(Fixture("aiken.txt"));
    ui->AnswerNext(true);
    menu->ImportItem->trigger();
    // 2 from the Moodle file, 2 from the GIFT file and 2 from this one.
    EXPECT_EQ(Rows("select count(*) from questions where kemu='第一章'"), std::vector<std::string>{"6"});

    ui->NextFileName(QString());   // cancelled
    menu->ImportItem->trigger();
    EXPECT_EQ(Questions(), 9);
    // Fails if a queued file name or answer was left over, that is, if an expected dialog never
    // came up.
    EXPECT_TRUE(ui->ScriptUsedUp());
}

TEST_F(ExchangeGuiTest, TheBankOrAChapterGoesOutAsMoodleXmlOrGift) {
    TFramepladd& f = Open();
    ui->NextFileName(Fixture("moodle.xml"));
    ui->AnswerNext(true);
    menu->ImportItem->trigger();
    // The exported counts below, 5 for the bank and 3 for the chapter, rest on this import, so the
    // test stops here if it went wrong.
    ASSERT_EQ(Questions(), 5);

    const std::string out = lq::U8(tmp.path()) + "/题库";
    ui->NextFileName(lq::Q(out));   // no extension: Moodle XML
    menu->ExportBankItem->trigger();
    EXPECT_TRUE(ui->LastInfo().startsWith(QStringLiteral("已把 5 道题导出为Moodle XML文件"))) << lq::U8(ui->LastInfo());
    // Reading the file back under the name with .xml shows both that the extension was added and
    // that the importer accepts what the exporter wrote.
    lq::ExchangeRead back = lq::ReadExchange(out + ".xml");
    ASSERT_TRUE(back.ok()) << back.error;
    EXPECT_EQ(back.questions.size(), 5u);

    f.CbbKM->setCurrentIndex(-1);
    // No file name is queued: with no chapter chosen the export ends with the message.
    menu->ExportChapterItem->trigger();
    EXPECT_EQ(ui->LastInfo(), QStringLiteral("请选择章节!"));
    f.CbbKM->setCurrentIndex(f.CbbKM->findText(QStringLiteral("第二节 a/b")));
    // The extension alone picks GIFT here. The base name is the same as before, but the two files
    // do not collide.
    ui->NextFileName(lq::Q(out + ".gift"));
    menu->ExportChapterItem->trigger();
    EXPECT_TRUE(ui->LastInfo().startsWith(QStringLiteral("已把 3 道题导出为GIFT文件"))) << lq::U8(ui->LastInfo());
    back = lq::ReadExchange(out + ".gift");
    ASSERT_TRUE(back.ok()) << back.error;
    // Must hold before questions[0] is read.
    ASSERT_EQ(back.questions.size(), 3u);
    // The slash belongs to the chapter name, though Moodle and GIFT categories also use it to
    // separate levels. The name comes back whole only if writer and reader treat it alike.
    EXPECT_EQ(back.questions[0].chapter, "第二节 a/b");
    EXPECT_TRUE(ui->ScriptUsedUp());
}
