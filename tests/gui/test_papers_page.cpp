// Page 3 "试卷编辑" through the main window: opening a stored paper through the chooser and a paper
// file, saving, deleting, browsing, importing, renaming, exporting to Moodle XML and GIFT and leaving;
// a data server that refuses part of a change, an unreadable paper file; once against a real examserver.
#include "shellfixture.h"
#include "support/files.h"

#include "data/snapshot.h"
#include "exchange/exchangemodel.h"
#include "papers/paperedit.h"
#include "papers/papereditbar.h"
#include "question/editframe.h"
#include "support/docxread.h"
#include "widgets/qtext.h"
#include "widgets/stringgrid.h"
#include "widgets/untaddtxt.h"
#include "widgets/untcombobox.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <fstream>

namespace {

using lqtest::ReadFile;

using Strings = std::vector<std::string>;

}  // namespace

// Drives the paper page through its own buttons and checks each result on the frame, in the
// store's rows or in the paper files on disk. A test seeds its rows, enters the page, opens a
// paper from the store or from a file and then works on it with the bar's commands. Answers to
// dialogs, questions and file choosers are queued on ui before the click that asks for them, so
// that order must be kept. TakeInfos hands over the messages collected since its last call, so a
// message left untaken shows up in a later check. File names are mostly relative and resolve
// against the working directory.
class PaperPageTest : public ShellTest {
protected:
    // Two stored papers: 卷一 with three types (one question with a picture), 卷二 with two rows.
    void Papers() {
        // A test that wants the network edition has to set it up before calling this, otherwise
        // the standalone window is started here.
        if (!win) Standalone();
        std::filesystem::create_directories("ini");
        // The tabs and the browse document follow the order of this list, not the order of the
        // rows. Binary mode keeps the written \r\n as it is on every platform.
        std::ofstream("ini/tixing.txt", std::ios::binary) << "单选题\r\n判断题\r\n简答题\r\n";
        // SQLite takes binary data inside a statement as x'..' with hex digits, so the picture can
        // go through plain SQL text.
        const std::string png = "x'" + QByteArray::fromStdString(lqtest::kTinyPng).toHex().toStdString() + "'";
        // The two 单选题 rows of 卷一 are split by a 判断题 on purpose of order: stored as a1, a2, a3, a4,
        // they are browsed by type as a1, a3, a2, a4. Many checks count on four rows here and two
        // in 卷二, six in all.
        for (const std::string& sql : {
                 std::string("insert into test(primaryguid,spec,kind,ti,daan,dati,fz,df) values('{A1}','卷一','单选题','a1 A.甲 B.乙','A','','2','0')"),
                 std::string("insert into test(primaryguid,spec,kind,ti,daan,dati,fz,df,picture) values('{A2}','卷一','判断题','a2','对','','2','0',") + png + ")",
                 std::string("insert into test(primaryguid,spec,kind,ti,daan,dati,fz,df) values('{A3}','卷一','单选题','a3 A.x B.y','B','','2','0')"),
                 std::string("insert into test(primaryguid,spec,kind,ti,daan,dati,fz,df) values('{A4}','卷一','简答题','a4','好','','4','0')"),
                 std::string("insert into test(primaryguid,spec,kind,ti,daan,dati,fz,df) values('{B1}','卷二','判断题','b1','错','','5','0')"),
                 std::string("insert into test(primaryguid,spec,kind,ti,daan,dati,fz,df) values('{B2}','卷二','简答题','b2','答','','5','0')")})
            ASSERT_TRUE(Store().LocalExecute(sql)) << sql;
    }
    // Page 3 shown, its bar created.
    TPaperEditBar& Enter() {
        QTest::mouseClick(win->Sptn_edittestku, Qt::LeftButton);
        // EXPECT and not ASSERT, because a fatal googletest assertion can only stand in a function
        // that returns void.
        EXPECT_EQ(Frame().Lblmsg->text(), QStringLiteral("提示:请先打开试卷文件或库内试卷。"));
        return Bar();
    }
    // 打开 on 库内试卷, choosing the entry with that text ("" chooses the empty entry).
    void OpenStored(const QString& name) {
        Bar().Rtn_testedits2->click();
        // The handler runs while the chooser is open and takes down its entries before choosing.
        // Should another kind of dialog appear, the reference cast throws std::bad_cast instead of
        // going on with the wrong one.
        ui->NextDialog([this, name](QDialog& d) {
            auto& c = dynamic_cast<TFrmcombobox&>(d);
            chooserItems.clear();
            for (int i = 0; i < c.Cbbspec->count(); ++i) chooserItems << c.Cbbspec->itemText(i);
            // findText gives -1 for a text that is not in the list, and setCurrentIndex(-1) leaves
            // the combo box with no entry chosen.
            c.Cbbspec->setCurrentIndex(c.Cbbspec->findText(name));
            c.BitBtn1->click();
        });
        Bar().Stn_testeditopen->click();
    }
    void OpenFile(const QString& path) {
        // The same open button serves both sources, so the radio button has to be set before the
        // click.
        Bar().Rtn_testedits1->click();
        ui->NextFileName(path);
        Bar().Stn_testeditopen->click();
    }
    void Rename(const QString& name) {
        ui->NextDialog([name](QDialog& d) {
            auto& t = dynamic_cast<TFrmaddtxt&>(d);
            EXPECT_EQ(t.windowTitle(), QStringLiteral("试卷专业命名"));
            // The name is typed in unchanged, blanks included, so a test can check what the page
            // makes of them.
            t.Edt_addtxt->setText(name);
            t.BitBtn1->click();
        });
        Bar().Sptn_testeditnewname->click();
    }
    // A paper file of the stored paper.
    void WriteFile(const std::string& name, const std::string& path) {
        // The rows come from the store and not from the frame, so the paper must still be stored
        // under this name, but it need not be open. A failed ASSERT here leaves only this helper;
        // the calling test runs on with the failure recorded.
        lq::Dataset rows;
        ASSERT_TRUE(lq::FetchStoredPaper(win->Data(), name, rows));
        std::string error;
        ASSERT_TRUE(lq::WritePaperRows(rows, path, error)) << error;
    }
    TFrameedit& Frame() {
        // Looked up afresh on each call, as is the bar below, so that no test keeps a pointer
        // across a change of page.
        auto* f = dynamic_cast<TFrameedit*>(win->EditFrame());
        EXPECT_NE(f, nullptr);
        return *f;
    }
    TPaperEditBar& Bar() {
        auto* b = qobject_cast<TPaperEditBar*>(win->PaperEditBar);
        EXPECT_NE(b, nullptr);
        return *b;
    }
    Strings Tabs() {
        Strings out;
        // Collected from left to right, so comparing the result checks the order of the types as
        // well as their number.
        for (int i = 0; i < Frame().Tabtx->count(); ++i) out.push_back(lq::U8(Frame().Tabtx->tabText(i)));
        return out;
    }
    std::string Ti() { return lq::U8(Frame().Memo1->toPlainText()); }
    QString Hint() { return Frame().Lblmsg->text(); }
    void Leave() {
        QTest::mouseClick(win->Sptn_testeditexit, Qt::LeftButton);
        // Objects given to deleteLater are destroyed only when their event is delivered. No event
        // loop runs between the click and the next check, so delivery is forced here. References
        // taken from Frame() or Bar() before this call should not be used after it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static Strings Specs(const lq::Dataset& ds) {
        Strings out;
        // One entry for each row, repeats kept, so comparing with Strings(4, "卷一") checks the
        // number of rows as well as the name.
        for (int r = 0; r < ds.recordCount(); ++r) out.push_back(ds.valueAt(r, ds.fieldIndex("spec")).asString());
        return out;
    }

    // Entries offered by the chooser that OpenStored answered last, kept because the dialog itself
    // is out of reach afterwards.
    QStringList chooserItems;
};

// One page goes through four openings in a row, so each has to deal with what the one before left
// on the frame.
TEST_F(PaperPageTest, OpensStoredPapersAndPaperFiles) {
    Papers();
    Enter();
    // the bar holds the page's own 退出, after 改名
    EXPECT_EQ(win->Sptn_testeditexit->parentWidget(), &Bar());
    EXPECT_TRUE(Bar().Rtn_testedits2->isChecked());
    EXPECT_EQ(Bar().lbl_testedit->text(), QStringLiteral("专业："));
    OpenStored(QStringLiteral("卷一"));
    EXPECT_EQ(chooserItems, (QStringList{QStringLiteral("卷一"), QStringLiteral("卷二")}));
    EXPECT_EQ(ui->dialogTitles.back(), QStringLiteral("试卷库"));
    EXPECT_EQ(Bar().lbl_testedit->text(), QStringLiteral("试卷:卷一"));
    EXPECT_TRUE(Bar().Chk_testedit->isChecked());
    EXPECT_EQ(Tabs(), (Strings{"单选题", "判断题", "简答题"}));
    EXPECT_EQ(Frame().Mode(), lq::kPaperEdit);
    // the empty entry names no paper and loads nothing
    OpenStored(QString());
    EXPECT_EQ(Bar().lbl_testedit->text(), QStringLiteral("试卷:"));
    // Only the label has changed: the four rows of 卷一 are still loaded.
    EXPECT_EQ(win->Buf_main().recordCount(), 4);

    WriteFile("卷二", "卷二.test");
    const QString path = QDir::current().filePath(QStringLiteral("卷二.test"));
    OpenFile(path);
    // The label and the name field must repeat the path just as the file dialog gave it, so both
    // are compared with the full path.
    EXPECT_EQ(Bar().lbl_testedit->text(), QStringLiteral("文件:") + path);
    EXPECT_EQ(Bar().Edt_testeditfilename->text(), path);
    EXPECT_FALSE(Bar().Chk_testedit->isChecked());
    EXPECT_EQ(Tabs(), (Strings{"判断题", "简答题"}));

    // an unreadable file is reported and nothing of the paper before stays on the frame
    std::ofstream("坏.test", std::ios::binary) << "BinBufDataSet not really";
    OpenFile(QStringLiteral("坏.test"));
    const auto infos = TakeInfos();
    ASSERT_EQ(infos.size(), 1u);
    // Only the start is compared, since the text after the colon varies with the cause.
    EXPECT_TRUE(infos[0].startsWith(QStringLiteral("试卷文件无法读取:"))) << lq::U8(infos[0]);
    EXPECT_TRUE(Tabs().empty());
    EXPECT_EQ(Ti(), "");
    EXPECT_EQ(Bar().Edt_testeditfilename->text(), QString());
    EXPECT_EQ(Hint(), QStringLiteral("提示:试卷文件无法读取,请重新打开试卷。"));
    // and the commands find no paper to work on
    Bar().Sptn_testeditsave->click();
    Bar().Sptn_testeditbrowse->click();
    // No document was opened, so browsing stopped before producing one. The check below shows that
    // neither the failed reading nor the save removed the file.
    EXPECT_TRUE(ui->opened.empty());
    EXPECT_TRUE(std::filesystem::exists("坏.test"));
}

// Follows an edit into the store, into a paper file and then into a file whose directory has gone,
// where it has to survive until a later save.
TEST_F(PaperPageTest, SavesStoredPapersRowByRowAndFilesWhole) {
    Papers();
    Enter();
    OpenStored(QStringLiteral("卷一"));
    ASSERT_EQ(Ti(), "a1 A.甲 B.乙");
    // Memo1 edits the ti column and Edtkm the fz column; both are read back from the store below.
    Frame().Memo1->setPlainText(QStringLiteral("改过的 A.甲 B.乙"));
    Frame().Edtkm->setText(QStringLiteral("3"));
    Bar().Sptn_testeditsave->click();
    EXPECT_EQ(Hint(), QStringLiteral("提示:记录己修改并保存到数据库中."));
    // Rows returns one string for each row with the columns joined by |, here ti and then fz.
    EXPECT_EQ(Rows("select ti, fz from test where primaryguid='{A1}'"), Strings{"改过的 A.甲 B.乙|3"});
    EXPECT_FALSE(Frame().hasStoredQuestions());

    WriteFile("卷二", "卷二.test");
    OpenFile(QStringLiteral("卷二.test"));
    // Memo2 edits the daan column. The row shown is {B1}, because 判断题 comes before 简答题, and its
    // answer was 错.
    Frame().Memo2->setPlainText(QStringLiteral("对"));
    Bar().Sptn_testeditsave->click();
    EXPECT_EQ(Hint(), QStringLiteral("提示:记录己修改并保存到文件中."));
    lq::Dataset file;
    ASSERT_TRUE(lq::LoadSnapshotFile(file, "卷二.test"));
    // locate also moves the dataset to the row it finds, and the asString below reads from there.
    ASSERT_TRUE(file.locate("primaryguid", "{B1}"));
    EXPECT_EQ(file.asString("daan"), "对");
    // a file that can no longer be written: said so, the edit stays stored and 退出 waits for it
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("sub")));
    WriteFile("卷二", "sub/卷二.test");
    OpenFile(QStringLiteral("sub/卷二.test"));
    // Removing the directory makes the write fail without relying on file permissions, which some
    // accounts bypass. The rows were loaded before, so the question can still be edited.
    ASSERT_TRUE(std::filesystem::remove_all("sub"));
    Frame().Memo2->setPlainText(QStringLiteral("错了"));
    Bar().Sptn_testeditsave->click();
    auto infos = TakeInfos();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_TRUE(infos[0].startsWith(QStringLiteral("试卷文件没有保存成功:"))) << lq::U8(infos[0]);
    // The earlier save to 卷二.test ended with this same hint, so the check also needs that text to
    // have been replaced since.
    EXPECT_NE(Hint(), QStringLiteral("提示:记录己修改并保存到文件中."));
    Leave();
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("有暂存数据,请点击保存按纽后再退出")});
    // once saved, 退出 leaves at once
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("sub")));
    // Only the directory is back, not the file. The save has to write the whole paper again, and
    // it works from the kept edit because nothing is typed anew.
    Bar().Sptn_testeditsave->click();
    EXPECT_EQ(Hint(), QStringLiteral("提示:记录己修改并保存到文件中."));
    Leave();
    EXPECT_TRUE(TakeInfos().empty());
    EXPECT_EQ(win->CurrentPage(), 0);
}

// Network edition against a data server that refuses: the store is written before the screen changes.
TEST_F(PaperPageTest, DeletesFromTheStoreFirst) {
    Network("1111111111");
    Papers();
    Enter();
    OpenStored(QStringLiteral("卷二"));
    ASSERT_EQ(Ti(), "b1");
    // The question is answered with yes, yet the server refuses the statement, so the row must
    // stay in the frame, in its tab and in the store.
    server->failStatements = true;
    ui->AnswerNext(true);
    Bar().Sptn_testeditdel->click();
    EXPECT_EQ(ui->questions.back(), QStringLiteral("你确实要删除这条记录吗？"));
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("删除失败！")});
    EXPECT_EQ(Ti(), "b1");
    EXPECT_EQ(Tabs(), (Strings{"判断题", "简答题"}));
    EXPECT_EQ(Rows("select count(*) from test where spec='卷二'"), Strings{"2"});
    server->failStatements = false;
    // The server accepts statements again, but this time the answer is no, so the question must
    // still be there.
    ui->AnswerNext(false);
    Bar().Sptn_testeditdel->click();
    EXPECT_EQ(Ti(), "b1");
    // the last question of its type takes the type's tab with it; the paper stays open
    ui->AnswerNext(true);
    Bar().Sptn_testeditdel->click();
    EXPECT_TRUE(TakeInfos().empty());
    EXPECT_EQ(Hint(), QStringLiteral("提示:记录己删除并保存到数据库中."));
    // {B1} was the only 判断题 of 卷二, so one tab remains.
    EXPECT_EQ(Tabs(), Strings{"简答题"});
    EXPECT_EQ(Rows("select primaryguid from test where spec='卷二'"), Strings{"{B2}"});

    // a file paper: the file is rewritten without the question
    WriteFile("卷一", "卷一.test");
    OpenFile(QStringLiteral("卷一.test"));
    ui->AnswerNext(true);
    Bar().Sptn_testeditdel->click();
    EXPECT_EQ(Hint(), QStringLiteral("提示:记录己删除并保存到文件中."));
    lq::Dataset file;
    ASSERT_TRUE(lq::LoadSnapshotFile(file, "卷一.test"));
    // The file held four rows and {A1} was the one shown on opening, which leaves three.
    EXPECT_EQ(file.recordCount(), 3);
    EXPECT_FALSE(file.locate("primaryguid", "{A1}"));
}

TEST_F(PaperPageTest, BrowseWritesEveryQuestionWithItsAnswer) {
    Papers();
    Enter();
    OpenStored(QStringLiteral("卷一"));
    // Moves off the first question, so that a browse which left the frame at the top would be
    // noticed by the last check.
    Frame().Actnext->trigger();
    const int current = Frame().CurrentRecord();
    Bar().Sptn_testeditbrowse->click();
    ASSERT_EQ(ui->opened.size(), 1u);
    EXPECT_TRUE(ui->opened[0].endsWith(QStringLiteral("卷一试卷内容浏览.docx"))) << lq::U8(ui->opened[0]);
    const auto paras = lqtest::DocxParagraphs(ReadFile(lq::U8(ui->opened[0])));
    Strings texts;
    for (const auto& p : paras) texts.push_back(p.text);
    // in the frame's order of the rows: by type, as the type list orders them
    EXPECT_EQ(texts, (Strings{"试卷内容浏览", "", "    一、单选题", "    1.a1 A.甲 B.乙", "    答:A", "    2.a3 A.x B.y",
                              "    答:B", "    二、判断题", "    1.a2", "", "    答:对", "    三、简答题", "    1.a4",
                              "    答:好"}));
    ASSERT_EQ(paras.size(), texts.size());
    // Counting from 0, paragraph 9 is the empty one after 1.a2, 2 is the first type heading and 3
    // the first question.
    EXPECT_EQ(paras[9].pictures.size(), 1u);
    EXPECT_EQ(paras[2].eastAsiaFont, "黑体");
    EXPECT_EQ(paras[3].eastAsiaFont, "仿宋_GB2312");
    EXPECT_EQ(Frame().CurrentRecord(), current);
}

TEST_F(PaperPageTest, ImportsAndRenamesAStoredPaper) {
    Papers();
    WriteFile("卷二", "卷二.test");
    Enter();
    OpenStored(QStringLiteral("卷一"));
    ui->NextFileName(QStringLiteral("卷二.test"));
    Bar().Sptn_testeditimort->click();
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("成功导入了2条记录!")});
    EXPECT_EQ(Hint(), QStringLiteral("提示:记录己导入并保存到数据库中."));
    EXPECT_EQ(Frame().SGrid_txlist->RowCount(), 4);
    // Four rows and two imported ones make six, and no id occurs twice within the paper. The
    // stored 卷二 keeps its own two rows, as the next check shows.
    EXPECT_EQ(Rows("select count(*), count(distinct primaryguid) from test where spec='卷一'"), Strings{"6|6"});
    EXPECT_EQ(Rows("select count(*) from test where spec='卷二'"), Strings{"2"});

    // The surrounding blanks must be dropped, as the label check shows. The name belongs to
    // another stored paper, which the rename accepts.
    Rename(QStringLiteral("  卷二  "));
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("修改了6条记录!")});
    EXPECT_EQ(Hint(), QStringLiteral("提示:试卷专业己修改并保存到数据库中."));
    EXPECT_EQ(Bar().lbl_testedit->text(), QStringLiteral("试卷:卷二"));
    // two papers of one name are one paper now
    OpenStored(QStringLiteral("卷二"));
    EXPECT_EQ(chooserItems, QStringList{QStringLiteral("卷二")});
    // The six renamed rows and the two that already bore the name.
    EXPECT_EQ(win->Buf_main().recordCount(), 8);
    // closing the text dialog changes nothing
    ui->NextDialog([](QDialog& d) { dynamic_cast<TFrmaddtxt&>(d).BitBtn2->click(); });
    Bar().Sptn_testeditnewname->click();
    EXPECT_TRUE(TakeInfos().empty());
}

TEST_F(PaperPageTest, PartlyRefusedImportAndRenameAreTakenBackAndSaidPlainly) {
    Network("1111111111");
    Papers();
    WriteFile("卷二", "卷二.test");
    Enter();
    OpenStored(QStringLiteral("卷一"));
    server->saves = 0;
    // With the counter set back to 0, the numbers count the saves of the next action alone. The
    // first imported row gets in and the second is refused, so the first has to be removed again
    // to come back to four rows.
    server->failingSaves = {2};
    ui->NextFileName(QStringLiteral("卷二.test"));
    Bar().Sptn_testeditimort->click();
    EXPECT_EQ(TakeInfos(),
              std::vector<QString>{QStringLiteral("导入失败:第2条记录没有存入试卷库,已存入的记录己删除,试卷没有改变。")});
    EXPECT_EQ(Rows("select count(*) from test where spec='卷一'"), Strings{"4"});
    EXPECT_EQ(win->Buf_main().recordCount(), 4);

    server->saves = 0;
    // Two of the four rows already carry the new name when the third is refused, and they have to
    // be given the old one back.
    server->failingSaves = {3};
    Rename(QStringLiteral("新卷"));
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("改名失败:第3条记录没有保存,试卷仍名为\"卷一\"。")});
    EXPECT_EQ(Bar().lbl_testedit->text(), QStringLiteral("试卷:卷一"));
    // Selecting by id catches these rows under either name. A half-finished rename would give two
    // names here instead of one.
    EXPECT_EQ(Rows("select distinct spec from test where primaryguid like '{A%'"), Strings{"卷一"});
    EXPECT_EQ(Specs(win->Buf_main()), Strings(4, "卷一"));
    // a refused save keeps the edit for the next one
    server->failingSaves.clear();
    server->failRequests = true;
    Frame().Memo2->setPlainText(QStringLiteral("B"));
    Bar().Sptn_testeditsave->click();
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("保存失败！有1条记录没有保存,它们仍然暂存着,请稍候再点保存。")});
    server->failRequests = false;
    // Nothing is typed between the two attempts, so what succeeds here is the edit kept from the
    // refused save.
    Bar().Sptn_testeditsave->click();
    EXPECT_EQ(Hint(), QStringLiteral("提示:记录己修改并保存到数据库中."));
}

TEST_F(PaperPageTest, ImportsAndRenamesAPaperFile) {
    Papers();
    WriteFile("卷一", "卷一.test");
    WriteFile("卷二", "卷二.test");
    Enter();
    OpenFile(QStringLiteral("卷一.test"));
    ui->NextFileName(QStringLiteral("卷二.test"));
    Bar().Sptn_testeditimort->click();
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("成功导入了2条记录!")});
    EXPECT_EQ(Hint(), QStringLiteral("提示:记录己导入并保存到文件中."));
    Rename(QStringLiteral("文件卷"));
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("修改了6条记录!")});
    EXPECT_EQ(Hint(), QStringLiteral("提示:试卷专业己修改并保存到文件中."));
    // For a paper file the label shows the path and not the paper's name, so a rename leaves it in
    // place.
    EXPECT_TRUE(Bar().lbl_testedit->text().startsWith(QStringLiteral("文件:")));
    lq::Dataset file;
    ASSERT_TRUE(lq::LoadSnapshotFile(file, "卷一.test"));
    // All six rows bear the new name, including the two that came from 卷二.
    EXPECT_EQ(Specs(file), Strings(6, "文件卷"));
    EXPECT_EQ(Rows("select count(*) from test"), Strings{"6"});   // the store is not touched
    // a file that is no paper is refused by name
    std::ofstream("坏.test", std::ios::binary) << "no paper";
    ui->NextFileName(QStringLiteral("坏.test"));
    Bar().Sptn_testeditimort->click();
    const auto infos = TakeInfos();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_TRUE(infos[0].startsWith(QStringLiteral("试卷文件无法读取:"))) << lq::U8(infos[0]);
    // The refused import adds nothing to the six rows already open.
    EXPECT_EQ(win->Buf_main().recordCount(), 6);
}

TEST_F(PaperPageTest, ExportsTheOpenPaperToMoodleXmlAndGift) {
    Papers();
    Enter();
    // nothing open: nothing to export
    Bar().ExportXmlItem->trigger();
    OpenStored(QStringLiteral("卷一"));
    ui->NextFileName(QStringLiteral("卷一.xml"));
    Bar().ExportXmlItem->trigger();
    // Given without an extension; the file read back below is 卷一.gift, so the export has to add
    // it.
    ui->NextFileName(QStringLiteral("卷一"));
    Bar().ExportGiftItem->trigger();
    const auto infos = TakeInfos();
    // Two messages for three triggers: the one made with no paper open raised none.
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_TRUE(infos[0].startsWith(QStringLiteral("已把 4 道题导出为"))) << lq::U8(infos[0]);
    // Both formats are read back through the import side. Each must return the four questions,
    // with the paper's name as the chapter.
    for (const char* file : {"卷一.xml", "卷一.gift"}) {
        const lq::ExchangeRead read = lq::ReadExchange(file);
        ASSERT_TRUE(read.ok()) << file << read.error;
        ASSERT_EQ(read.questions.size(), 4u) << file;
        EXPECT_EQ(read.questions[0].chapter, "卷一") << file;
    }
    EXPECT_NE(ReadFile("卷一.xml").find("<file name="), std::string::npos);   // the picture goes along
}

TEST_F(PaperPageTest, StoredPaperCycleAgainstExamserver) {
    // The rows are seeded through the store passed to the lambda, so Papers is not used here.
    // randomblob(204800) is SQLite's function for that many random bytes, 200 × 1024, which gives
    // a row large enough to test the transfer.
    ASSERT_NE(RealServer("1111111111", [](lq::TDM& store) {
                  ASSERT_TRUE(store.LocalExecute(
                      "insert into test(primaryguid,spec,kind,ti,daan,dati,fz,df,picture) "
                      "values('{S1}','期中','判断题','s1','对','','2','0',randomblob(204800))"));
                  ASSERT_TRUE(store.LocalExecute(
                      "insert into test(primaryguid,spec,kind,ti,daan,dati,fz,df) values('{S2}','期中','判断题','s2','错','','2','0')"));
              }),
              nullptr);
    std::filesystem::create_directories("ini");
    std::ofstream("ini/tixing.txt", std::ios::binary) << "判断题\r\n";
    Enter();
    OpenStored(QStringLiteral("期中"));
    ASSERT_EQ(Ti(), "s1");
    Frame().Memo1->setPlainText(QStringLiteral("改过的s1"));
    Bar().Sptn_testeditsave->click();
    EXPECT_EQ(Hint(), QStringLiteral("提示:记录己修改并保存到数据库中."));
    // Steps from s1 to s2, so the delete below removes {S2} and leaves one row for the rename.
    Frame().Actnext->trigger();
    ui->AnswerNext(true);
    Bar().Sptn_testeditdel->click();
    Rename(QStringLiteral("期末"));
    // Exactly one message is expected, so the save and the delete before it must have passed
    // without raising any.
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("修改了1条记录!")}) << win->Data().lastError;
    // The row went over the wire whole, with its 200 KB picture.
    EXPECT_EQ(Rows("select primaryguid, spec, ti, length(picture) from test"), Strings{"{S1}|期末|改过的s1|204800"});
    OpenStored(QStringLiteral("期末"));
    // The paper is opened again under its new name, so the edited text comes from the store and
    // not from what the frame still held.
    EXPECT_EQ(Ti(), "改过的s1");
    Leave();
    EXPECT_EQ(win->CurrentPage(), 0);
}
