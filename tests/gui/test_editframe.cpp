// The question frame through the main window: bank editing on page 2 (load, move, store, save,
// delete, find, pictures, the temporary paper, the exit rule, a refusing data server), paper
// editing, an exam and practice; once against a real examserver.
#include "shellfixture.h"

#include "core/settingsfile.h"
#include "data/snapshot.h"
#include "question/bankeditbar.h"
#include "question/editframe.h"
#include "widgets/qtext.h"
#include "widgets/stringgrid.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <fstream>

namespace {

using Strings = std::vector<std::string>;

struct Question {
    const char* guid;
    const char* kind;
    const char* ti;
    const char* daan;
    const char* kemu = "第一章";
    QByteArray picture = {};
};

QByteArray PictureBytes(const char* format, QColor colour = Qt::red) {
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

}  // namespace

class EditFrameTest : public ShellTest {
protected:
    // The bank of specialty jsj in the store the window uses.
    void Bank(const std::vector<Question>& questions) {
        if (!win) Standalone();
        for (const auto& q : questions) {
            std::string sql = "insert into questions(primaryguid,spec,kemu,kind,ti,daan,picture) values(" +
                              lq::Quoted(q.guid) + ",'jsj'," + lq::Quoted(q.kemu) + "," + lq::Quoted(q.kind) + "," +
                              lq::Quoted(q.ti) + "," + lq::Quoted(q.daan) + "," +
                              (q.picture.isEmpty() ? std::string("null") : "x'" + q.picture.toHex().toStdString() + "'") +
                              ")";
            ASSERT_TRUE(Store().LocalExecute(sql)) << sql;
        }
    }
    void TypeList() {
        std::filesystem::create_directories("ini");
        std::ofstream("ini/tixing.txt", std::ios::binary) << "单项选择\r\n判断\r\n填空\r\n";
    }
    // A small bank: three choice questions, a judgement with a picture, a free answer.
    void SmallBank() {
        TypeList();
        Bank({{"{G1}", "单项选择", "首都 A.北京 B.上海", "A"},
              {"{G2}", "判断", "地球是圆的", "对", "第二章", PictureBytes("JPG")},
              {"{G3}", "单项选择", "q3 A.x B.y", "B"},
              {"{G4}", "简答", "简答一", "好好学习"},
              {"{G5}", "单项选择", "q5 A.x B.y", "A"}});
    }
    // Page 2 with the bank of jsj opened.
    TFrameedit& OpenBank() {
        if (!win) Standalone();
        win->SetCurrentSpec("jsj", "计算机");
        QTest::mouseClick(win->Sptn_edittiku, Qt::LeftButton);
        TFrameedit& f = Frame();
        EXPECT_EQ(f.Lblmsg->text(), QStringLiteral("提示:请先打开题库。"));
        Bar().SpeedButton1->click();
        return f;
    }
    TFrameedit& Frame() {
        auto* f = dynamic_cast<TFrameedit*>(win->EditFrame());
        EXPECT_NE(f, nullptr);
        return *f;
    }
    TBankEditBar& Bar() {
        auto* b = qobject_cast<TBankEditBar*>(win->BankEditBar);
        EXPECT_NE(b, nullptr);
        return *b;
    }
    static std::string Ti(TFrameedit& f) { return lq::U8(f.Memo1->toPlainText()); }
    static std::string Answer(TFrameedit& f) { return lq::U8(f.Memo2->toPlainText()); }
    static Strings Tabs(TFrameedit& f) {
        Strings out;
        for (int i = 0; i < f.Tabtx->count(); ++i) out.push_back(lq::U8(f.Tabtx->tabText(i)));
        return out;
    }
    std::string Stored(const std::string& column, const std::string& guid, const std::string& table = "questions") {
        const auto rows = Rows("select " + column + " is null, " + column + " from " + table +
                               " where primaryguid=" + lq::Quoted(guid));
        if (rows.empty()) return "<none>";
        return rows[0].substr(0, 1) == "1" ? "<null>" : rows[0].substr(2);
    }
    // Buf_main filled with paper rows as the paper and exam pages do.
    void PaperIntoBufMain() {
        TypeList();
        if (!win) Standalone();
        for (const char* sql : {
                 "insert into test(primaryguid,spec,kind,ti,daan,dati,fz,df) values('{P1}','jsj','单项选择','p1 A.甲 B.乙','B','x','2','0')",
                 "insert into test(primaryguid,spec,kind,ti,daan,dati,fz,df) values('{P2}','jsj','判断','p2','对','','2','0')",
                 "insert into test(primaryguid,spec,kind,ti,daan,dati,fz,df) values('{P3}','jsj','简答','p3','好好好','','4','0')",
                 "insert into test(primaryguid,spec,kind,ti,daan,dati,fz,df) values('{P4}','jsj','单项选择','p4 A.Usa B.uk','b','','2','0')"})
            ASSERT_TRUE(Store().LocalExecute(sql));
        ASSERT_TRUE(win->FetchDataset("select * from test", win->Buf_main()));
    }
    void Leave() {
        QTest::mouseClick(win->Sptn_editexit, Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST_F(EditFrameTest, BankLoadsInTypeOrderAndMoves) {
    SmallBank();
    TFrameedit& f = OpenBank();
    EXPECT_EQ(Tabs(f), (Strings{"单项选择", "判断", "简答"}));
    EXPECT_EQ(Ti(f), "首都 A.北京 B.上海");
    EXPECT_EQ(f.Label1->text(), QStringLiteral("问题区（1/3）"));
    EXPECT_EQ(f.Edtkm->text(), QStringLiteral("第一章"));
    EXPECT_EQ(f.Lblmsg->text(), QStringLiteral("提示：加载数据完毕。"));
    EXPECT_TRUE(f.Pnlfind->isVisible());
    EXPECT_FALSE(f.Panel2->isVisible());
    EXPECT_FALSE(f.Chkautosave->isChecked());
    EXPECT_TRUE(f.Pnlcheckandradio->isVisible());
    EXPECT_EQ(f.Pnlcheckandradio->currentWidget(), f.PageChoice);
    EXPECT_TRUE(f.CheckBoxes[0]->isChecked());
    EXPECT_FALSE(f.CheckBoxes[1]->isChecked());
    EXPECT_EQ(win->lbl_edit->text(), QStringLiteral("专业名称：计算机"));

    f.Actnext->trigger();
    f.Actnext->trigger();
    EXPECT_EQ(Ti(f), "q5 A.x B.y");
    EXPECT_EQ(f.Label1->text(), QStringLiteral("问题区（3/3）"));
    f.Actnext->trigger();   // the last question: the button goes off, the key still works
    EXPECT_FALSE(f.SBtnNext->isEnabled());
    f.Actnext->trigger();
    EXPECT_EQ(Ti(f), "q5 A.x B.y");
    f.Actprevious->trigger();
    EXPECT_EQ(Ti(f), "q3 A.x B.y");
    EXPECT_TRUE(f.SBtnNext->isEnabled());
    f.Actprevious->trigger();
    f.Actprevious->trigger();
    EXPECT_FALSE(f.SBtnPrevious->isEnabled());
    EXPECT_EQ(Ti(f), "首都 A.北京 B.上海");

    // quick locate and the tabs; the question shown is the dataset's current row
    f.listthChange(2);
    EXPECT_EQ(Ti(f), "q5 A.x B.y");
    EXPECT_EQ(win->Buf_main().asString("primaryguid"), "{G5}");
    f.Tabtx->setCurrentIndex(2);
    EXPECT_EQ(Ti(f), "简答一");
    EXPECT_FALSE(f.Pnlcheckandradio->isVisible());
    EXPECT_EQ(f.Label1->text(), QStringLiteral("问题区（1/1）"));
}

TEST_F(EditFrameTest, StoreSaveAndTheExitRule) {
    SmallBank();
    TFrameedit& f = OpenBank();
    // auto-save off: moving on asks first; No drops the edit, Yes stores it
    f.Memo1->setPlainText(QStringLiteral("改过"));
    ui->AnswerNext(false);
    f.Actnext->trigger();
    EXPECT_EQ(ui->questions, std::vector<QString>{QStringLiteral("本题已修改,要暂存这些修改吗?")});
    f.Actprevious->trigger();   // nothing edited on the way: no question
    EXPECT_EQ(ui->questions.size(), 1u);
    EXPECT_EQ(Ti(f), "首都 A.北京 B.上海");
    EXPECT_FALSE(f.hasStoredQuestions());
    f.Memo1->setPlainText(QStringLiteral("改过"));
    ui->AnswerNext(true);
    f.Actnext->trigger();
    f.Actprevious->trigger();
    EXPECT_EQ(Ti(f), "改过");
    EXPECT_TRUE(f.hasStoredQuestions());
    f.Memo1->setPlainText(QStringLiteral("首都 A.北京 B.上海"));
    f.StoreQuestion();
    f.Actnext->trigger();   // stored already: moving on asks nothing
    EXPECT_EQ(ui->questions.size(), 2u);
    f.Actprevious->trigger();

    f.Chkautosave->click();
    EXPECT_TRUE(f.autoSave);
    f.Memo1->setPlainText(QStringLiteral("首都是哪里\n A.北京 B.上海"));
    f.Edtkm->setText(QStringLiteral(" 第三章 "));
    f.Actnext->trigger();
    f.Memo2->setPlainText(QStringLiteral("A"));
    f.Actnext->trigger();   // stores q3
    EXPECT_EQ(f.Lblmsg->text(), QStringLiteral("提示:己修改并暂存了2条记录"));
    Leave();
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("有暂存数据,请点击保存按纽后再退出")});
    EXPECT_EQ(win->CurrentPage(), 2);

    f.Memo2->setPlainText(QStringLiteral("B"));   // q5, stored by the save itself
    Bar().Sptn_editsave->click();
    EXPECT_TRUE(f.Lblmsg->text().startsWith(QStringLiteral("提示:")));
    EXPECT_TRUE(f.Lblmsg->text().endsWith(QStringLiteral("时保存3条记录!"))) << lq::U8(f.Lblmsg->text());
    EXPECT_EQ(Stored("ti", "{G1}"), "首都是哪里\r\n A.北京 B.上海");
    EXPECT_EQ(Stored("kemu", "{G1}"), "第三章");
    EXPECT_EQ(Stored("daan", "{G3}"), "A");
    EXPECT_EQ(Stored("daan", "{G5}"), "B");
    EXPECT_EQ(Stored("picture", "{G2}").empty(), false);   // untouched rows keep their picture
    EXPECT_EQ(Ti(f), "q5 A.x B.y");                       // the question on display stays
    // the question on display stays modified until the next one is shown, so moving on stores
    // it again; a save with nothing stored and nothing changed on screen reports 0
    f.Actprevious->trigger();
    Bar().Sptn_editsave->click();
    EXPECT_TRUE(f.Lblmsg->text().endsWith(QStringLiteral("时保存1条记录!")));
    Bar().Sptn_editsave->click();
    EXPECT_TRUE(f.Lblmsg->text().endsWith(QStringLiteral("时保存0条记录!")));
    Leave();
    EXPECT_TRUE(TakeInfos().empty());
    EXPECT_EQ(win->CurrentPage(), 0);
    EXPECT_EQ(win->EditFrame(), nullptr);
    // a new visit gets a fresh frame
    QTest::mouseClick(win->Sptn_edittiku, Qt::LeftButton);
    EXPECT_EQ(Frame().Lblmsg->text(), QStringLiteral("提示:请先打开题库。"));
}

TEST_F(EditFrameTest, AnswerControls) {
    SmallBank();
    TFrameedit& f = OpenBank();
    // single choice: ticking B leaves only B
    f.CheckBoxes[1]->click();
    EXPECT_EQ(Answer(f), "B");
    EXPECT_FALSE(f.CheckBoxes[0]->isChecked());
    EXPECT_TRUE(f.modified);
    f.Sbtn_Jx->click();
    EXPECT_EQ(Answer(f), "B 【解析】");
    f.CheckBoxes[1]->click();   // unticked: the annotation stays
    EXPECT_EQ(Answer(f), "【解析】");
    // judgement (the choice question's edit is not kept)
    ui->AnswerNext(false);
    f.Tabtx->setCurrentIndex(1);
    EXPECT_EQ(f.Pnlcheckandradio->currentWidget(), f.PageJudge);
    EXPECT_TRUE(f.RbtnRight->isChecked());
    QTest::mouseClick(f.Rbtnerror, Qt::LeftButton);
    EXPECT_EQ(Answer(f), "错");
    EXPECT_TRUE(f.Rbtnerror->isChecked());
    // the font dialog sets both memos and is remembered for the next load
    QFont font = f.Memo1->font();
    font.setPointSize(21);
    ui->NextFont(font);
    f.SBtnFont->click();
    EXPECT_EQ(f.Memo2->font().pointSize(), 21);
    EXPECT_EQ(lq::ReadSetting("考试", "字体大小", ""), "21");
    Leave();   // nothing was stored: the page is left without a question
    EXPECT_EQ(win->EditFrame(), nullptr);
    QTest::mouseClick(win->Sptn_edittiku, Qt::LeftButton);
    Bar().SpeedButton1->click();
    EXPECT_EQ(Frame().Memo1->font().pointSize(), 21);
}

TEST_F(EditFrameTest, PicturesOpenPasteAndClear) {
    SmallBank();
    TFrameedit& f = OpenBank();
    f.Tabtx->setCurrentIndex(1);   // the judgement question has a picture
    EXPECT_TRUE(f.Pnlpicture->isVisible());
    EXPECT_EQ(f.PicturePanelWidth(), 300);
    EXPECT_FALSE(f.Image1->pixmap().isNull());
    f.MenuItem5->trigger();   // 清空
    EXPECT_TRUE(f.Image1->pixmap().isNull());
    Bar().Sptn_editsave->click();
    EXPECT_EQ(Stored("picture", "{G2}"), "<null>");
    EXPECT_EQ(Stored("ti", "{G2}"), "地球是圆的");

    // open a file: its own bytes are stored
    const QByteArray bmp = PictureBytes("BMP", Qt::blue);
    {
        QFile file(QStringLiteral("pic.bmp"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bmp);
    }
    ui->NextFileName(QStringLiteral("pic.bmp"));
    f.MenuItem1->trigger();
    EXPECT_FALSE(f.Image1->pixmap().isNull());
    EXPECT_TRUE(f.Pnlpicture->isVisible());
    Bar().Sptn_editsave->click();
    EXPECT_EQ(Stored("hex(picture)", "{G2}"), bmp.toHex().toUpper().toStdString());

    // a file that is no picture is refused with a message and changes nothing
    std::ofstream("bad.jpg") << "not a picture";
    ui->NextFileName(QStringLiteral("bad.jpg"));
    f.MenuItem1->trigger();
    EXPECT_EQ(TakeInfos().size(), 1u);
    EXPECT_EQ(f.PictureBytes(), bmp);

    // paste: stored as a bitmap file; nothing happens without a picture on the clipboard
    f.Actnext->trigger();   // nothing after it: stays
    f.Tabtx->setCurrentIndex(0);
    f.MenuItem2->trigger();
    EXPECT_FALSE(f.modified);
    ui->clipboardImage = QImage(4, 4, QImage::Format_RGB32);
    ui->clipboardImage.fill(Qt::green);
    f.MenuItem2->trigger();
    EXPECT_TRUE(f.modified);
    Bar().Sptn_editsave->click();
    EXPECT_EQ(Stored("substr(hex(picture),1,4)", "{G1}"), "424D");   // "BM"

    // the toggle button hides and shows the panel
    f.SpeedButton2->click();
    EXPECT_FALSE(f.Pnlpicture->isVisible());
    f.SpeedButton2->click();
    EXPECT_TRUE(f.Pnlpicture->isVisible());
}

TEST_F(EditFrameTest, DeleteQuestionsAndTypes) {
    SmallBank();
    TFrameedit& f = OpenBank();
    ui->AnswerNext(false);
    Bar().Sptn_editdele->click();
    EXPECT_EQ(Stored("ti", "{G1}"), "首都 A.北京 B.上海");
    ui->AnswerNext(true);
    Bar().Sptn_editdele->click();
    EXPECT_EQ(ui->questions.back(), QStringLiteral("你确实要删除这条记录吗？"));
    EXPECT_EQ(Stored("ti", "{G1}"), "<none>");
    EXPECT_EQ(Ti(f), "q3 A.x B.y");
    EXPECT_EQ(f.Label1->text(), QStringLiteral("问题区（1/2）"));
    EXPECT_EQ(f.listth->count(), 2);

    // the only question of a type: its tab goes, the tab now selected is shown
    f.Tabtx->setCurrentIndex(1);
    ui->AnswerNext(true);
    Bar().Sptn_editdele->click();
    EXPECT_EQ(Tabs(f), (Strings{"单项选择", "简答"}));
    EXPECT_EQ(win->Buf_main().asString("primaryguid"), lq::U8(f.Tabtx->currentIndex() == 0 ? "{G3}" : "{G4}"));
    // later types start one record earlier: the free answer is still found
    f.Tabtx->setCurrentIndex(1);
    EXPECT_EQ(Ti(f), "简答一");
    ui->AnswerNext(true);
    Bar().Sptn_editdele->click();
    f.Tabtx->setCurrentIndex(0);
    for (int i = 0; i < 2; ++i) {
        ui->AnswerNext(true);
        Bar().Sptn_editdele->click();
    }
    EXPECT_TRUE(Tabs(f).empty());
    EXPECT_EQ(Ti(f), "没有题了");
    EXPECT_EQ(Answer(f), "没有题了");
    EXPECT_TRUE(Rows("select primaryguid from questions").empty());
    Bar().Sptn_editdele->click();   // nothing left: no question asked
}

TEST_F(EditFrameTest, FindWalksTheHitsOfTheType) {
    TypeList();
    Bank({{"{F1}", "填空", "水的化学式", "H2O"},
          {"{F2}", "填空", "火", "x"},
          {"{F3}", "填空", "水和冰", "y"},
          {"{F4}", "填空", "土", "H2O"},
          {"{F5}", "填空", "海水", "z"},
          {"{F6}", "填空", "风", "w"}});
    TFrameedit& f = OpenBank();
    f.Edit1->setText(QStringLiteral("水"));
    Strings shown;
    for (int i = 0; i < 3; ++i) {
        f.SpeedButton1->click();
        shown.push_back(Ti(f));
    }
    EXPECT_EQ(shown, (Strings{"水的化学式", "水和冰", "海水"}));
    EXPECT_EQ(f.listth->currentIndex(), 4);
    f.SpeedButton1->click();
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("从记录5--6处没有查找到指定内容,下次将从头开始!")});
    EXPECT_EQ(Ti(f), "海水");
    f.SpeedButton1->click();
    EXPECT_EQ(Ti(f), "水的化学式");
    // in the answers
    f.ComboBox1->setCurrentIndex(1);
    f.Edit1->setText(QStringLiteral("H2O"));
    f.Tabtx->setCurrentIndex(0);   // a new ShowType ends the search
    f.SpeedButton1->click();
    f.SpeedButton1->click();
    EXPECT_EQ(Ti(f), "土");
    f.Edit1->setText(QStringLiteral("没有的"));
    f.SpeedButton1->click();
    f.SpeedButton1->click();
    f.SpeedButton1->click();
    const auto infos = TakeInfos();
    ASSERT_GE(infos.size(), 2u);
    EXPECT_EQ(infos.back(), QStringLiteral("没有查找到指定内容!"));
}

TEST_F(EditFrameTest, TemporaryPaperFile) {
    SmallBank();
    TFrameedit& f = OpenBank();
    EXPECT_EQ(Bar().Lbl_selti->text(), QStringLiteral("己选题数:"));
    Bar().Sptn_editselect->click();
    Bar().Sptn_editselect->click();
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("己加入过了！")});
    f.Actnext->trigger();
    Bar().Sptn_editselect->click();
    EXPECT_EQ(Bar().Lbl_selti->text(), QStringLiteral("己选题数:  2  ,点此保存"));
    ui->NextFileName(QStringLiteral("卷一"));
    QTest::mouseClick(Bar().Lbl_selti, Qt::LeftButton);
    EXPECT_EQ(ui->lastDefaultSuffix, QStringLiteral("test"));
    lq::Dataset paper;
    ASSERT_TRUE(lq::LoadSnapshotFile(paper, "卷一.test"));
    ASSERT_EQ(paper.recordCount(), 2);
    EXPECT_EQ(paper.asString("primaryguid"), "{G1}");
    EXPECT_EQ(paper.asString("fz"), "1");
    EXPECT_EQ(paper.asString("df"), "0");
    EXPECT_TRUE(paper.isNull("picture"));
    // a file that cannot be written is reported, never shown as saved
    ui->NextFileName(QStringLiteral("no/such/dir/卷二.test"));
    QTest::mouseClick(Bar().Lbl_selti, Qt::LeftButton);
    const auto infos = TakeInfos();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_TRUE(infos[0].startsWith(QStringLiteral("试卷文件没有保存成功")));
    // the paper outlives the page: a later visit adds to it
    Leave();
    QTest::mouseClick(win->Sptn_edittiku, Qt::LeftButton);
    Bar().SpeedButton1->click();
    Frame().Tabtx->setCurrentIndex(1);
    Bar().Sptn_editselect->click();
    EXPECT_EQ(Bar().Lbl_selti->text(), QStringLiteral("己选题数:  3  ,点此保存"));
}

// Network edition against the stand-in server: failed rows stay pending and "退出" keeps refusing.
TEST_F(EditFrameTest, FailedSaveKeepsPendingEdits) {
    Network("1111111111");
    SmallBank();
    TFrameedit& f = OpenBank();
    f.Chkautosave->click();
    f.Memo2->setPlainText(QStringLiteral("B"));
    f.Actnext->trigger();
    f.Memo2->setPlainText(QStringLiteral("A"));
    server->failRequests = true;
    Bar().Sptn_editsave->click();
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("有2条记录没有保存成功,它们仍然暂存着,请稍候再点保存!")});
    EXPECT_TRUE(f.Lblmsg->text().contains(QStringLiteral("时保存0条记录!")));
    EXPECT_EQ(f.Pending().size(), 2);
    Leave();
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("有暂存数据,请点击保存按纽后再退出")});
    // a refused delete changes nothing and says so
    server->failRequests = false;
    server->failStatements = true;
    ui->AnswerNext(true);
    Bar().Sptn_editdele->click();
    EXPECT_EQ(TakeInfos().size(), 1u);
    EXPECT_EQ(Ti(f), "q3 A.x B.y");
    server->failStatements = false;
    Bar().Sptn_editsave->click();
    EXPECT_TRUE(TakeInfos().empty());
    EXPECT_EQ(Stored("daan", "{G1}"), "B");
    EXPECT_EQ(Stored("daan", "{G3}"), "A");
    Leave();
    EXPECT_EQ(win->CurrentPage(), 0);
}

TEST_F(EditFrameTest, PaperEditMode) {
    Standalone();
    PaperIntoBufMain();
    QTest::mouseClick(win->Sptn_edittestku, Qt::LeftButton);
    TFrameedit& f = Frame();
    f.LoadDataset(win->Buf_main(), lq::kPaperEdit);
    EXPECT_EQ(f.Lblkm->text(), QStringLiteral("本题分值:"));
    EXPECT_FALSE(f.Pnlfind->isVisible());
    EXPECT_EQ(f.Edtkm->text(), QStringLiteral("2"));
    EXPECT_EQ(f.Label1->text(), QStringLiteral("问题区（1/2 | 2分）"));
    EXPECT_EQ(win->Buf_main().asString("dati"), "");   // answers emptied at load
    struct Case { const char* typed; const char* stored; };
    for (const Case& c : {Case{"-.", "2"}, Case{".", "2"}, Case{"-1", "2"}, Case{" 3.5 ", "3.5"}}) {
        f.Edtkm->setText(QString::fromUtf8(c.typed));
        f.StoreQuestion();
        EXPECT_EQ(win->Buf_main().asString("fz"), c.stored) << c.typed;
    }
    EXPECT_EQ(f.Pending().keys(), Strings{"{P1}"});
}

TEST_F(EditFrameTest, ExamModeGradesAndLists) {
    Standalone();
    win->screens.runTestLogin = [this](lq::ScreenContext&) -> std::optional<int> {
        PaperIntoBufMain();
        return 30;
    };
    QTest::mouseClick(win->Sptn_test1, Qt::LeftButton);
    ASSERT_EQ(win->CurrentPage(), 4);
    TFrameedit& f = Frame();
    EXPECT_EQ(win->Lbl_testspec->text(), QStringLiteral("试卷专业:jsj"));
    EXPECT_TRUE(f.Panel2->isVisible());
    EXPECT_TRUE(f.autoSave);
    EXPECT_EQ(f.SGrid_tilist->Cell(4, 0), QStringLiteral("答案"));
    EXPECT_EQ(f.SGrid_tilist->RowCount(), 5);
    EXPECT_EQ(Answer(f), "");   // the old answer was emptied
    f.Memo2->setPlainText(QStringLiteral("  B  "));
    f.Actnext->trigger();
    lq::Dataset& buf = win->Buf_main();
    buf.setRecNo(lq::RecordOf(buf, "{P1}"));
    EXPECT_EQ(buf.asString("dati"), "  B  ");
    EXPECT_EQ(buf.asString("df"), "1");
    EXPECT_EQ(f.SGrid_tilist->Cell(4, 1), QStringLiteral("B"));
    // the key of P4 is "b": graded as written, so "B" does not match in an exam
    f.CheckBoxes[1]->click();
    f.Actprevious->trigger();
    buf.setRecNo(lq::RecordOf(buf, "{P4}"));
    EXPECT_EQ(buf.asString("df"), "0");
    // at the end of the type "next" is off; moving to another type by the list turns it on again
    f.Actnext->trigger();
    f.Actnext->trigger();
    EXPECT_FALSE(f.SBtnNext->isEnabled());
    // double click on the free answer's row: stored, its tab selected, shown
    int row = 1;
    while (row < f.SGrid_tilist->RowCount() && f.SGrid_tilist->Cell(1, row) != QStringLiteral("{P3}")) ++row;
    ASSERT_LT(row, f.SGrid_tilist->RowCount());
    f.SGrid_tilist->SelectRow(row);
    f.SGrid_tilistDblClick();
    EXPECT_EQ(Ti(f), "p3");
    EXPECT_EQ(lq::U8(f.Tabtx->tabText(f.Tabtx->currentIndex())), "简答");
    EXPECT_TRUE(f.SBtnNext->isEnabled());
    EXPECT_TRUE(f.SBtnPrevious->isEnabled());
    EXPECT_FALSE(f.Pnlcheckandradio->isVisible());   // a free answer: no option boxes
    f.Memo2->setPlainText(QStringLiteral("好好"));
    f.StoreQuestion();
    EXPECT_EQ(buf.asString("df"), "1");   // capped: the pairs of the key repeat
    f.Tabtx->setCurrentIndex(1);
    QTest::mouseClick(f.RbtnRight, Qt::LeftButton);
    f.StoreQuestion();
    EXPECT_EQ(buf.asString("dati"), "对");
    EXPECT_EQ(buf.asString("df"), "1");
    win->Action1->trigger();   // F9 is the practice page's: no answer shown in an exam
    EXPECT_EQ(Answer(f), "对");
    win->Timer1->stop();
}

TEST_F(EditFrameTest, PracticeModeShufflesAndShowsGrades) {
    Standalone();
    win->SetCurrentSpec("jsj", "计算机");
    QTest::mouseClick(win->Sptn_test3, Qt::LeftButton);
    ASSERT_EQ(win->CurrentPage(), 5);
    TFrameedit& f = Frame();
    PaperIntoBufMain();
    f.permute = [](int n) {   // reversed: A <-> B
        std::vector<int> p;
        for (int i = 0; i < n; ++i) p.push_back('A' + n - 1 - i);
        return p;
    };
    int collected = 0;
    f.collectWrong = [&collected] { ++collected; };
    f.LoadDataset(win->Buf_main(), lq::kPractice);
    EXPECT_EQ(f.SGrid_tilist->Cell(4, 0), QStringLiteral("得分"));
    EXPECT_EQ(Ti(f), "p1\nA.乙\nB.甲");
    lq::Dataset& buf = win->Buf_main();
    buf.setRecNo(lq::RecordOf(buf, "{P4}"));
    EXPECT_EQ(buf.asString("daan"), "A");   // "b" re-lettered in upper case
    EXPECT_EQ(buf.asString("ti"), "p4\r\nA.uk\r\nB.Usa");
    f.CheckBoxes[1]->click();   // B, which was the wrong 甲
    f.Actnext->trigger();
    EXPECT_EQ(f.SGrid_tilist->Cell(4, 1), QStringLiteral("0.00"));
    EXPECT_EQ(collected, 1);   // the collection step ran after the store
    win->Action1->trigger();   // F9: the key becomes the answer
    EXPECT_EQ(Answer(f), "A");
    f.Actprevious->trigger();
    EXPECT_EQ(f.SGrid_tilist->Cell(4, 2), QStringLiteral("1.00"));
}

// Once through the real data server: load, store, save and delete go over HTTP.
TEST_F(EditFrameTest, BankEditAgainstExamserver) {
    ASSERT_NE(RealServer("0010000000", [](lq::TDM& store) {
                  ASSERT_TRUE(store.LocalExecute(
                      "insert into questions(primaryguid,spec,kind,ti,daan,picture) values('{S1}','jsj','判断','t1','对',x'FFD8FF')"));
                  ASSERT_TRUE(store.LocalExecute(
                      "insert into questions(primaryguid,spec,kind,ti,daan) values('{S2}','jsj','判断','t2','错')"));
              }),
              nullptr);
    TFrameedit& f = OpenBank();
    ASSERT_EQ(Ti(f), "t1");
    f.Memo1->setPlainText(QStringLiteral("新的题目"));
    f.MenuItem5->trigger();
    Bar().Sptn_editsave->click();
    EXPECT_TRUE(f.Lblmsg->text().endsWith(QStringLiteral("时保存1条记录!"))) << lq::U8(f.Lblmsg->text());
    // A picture of 200 KB goes over the wire and comes back whole.
    QImage image(300, 240, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x, y, (x * y) & 0xff));
    QByteArray big;
    {
        QBuffer buffer(&big);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "BMP");
        QFile file(QStringLiteral("big.bmp"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(big);
    }
    ASSERT_GT(big.size(), 200 * 1024);
    ui->NextFileName(QStringLiteral("big.bmp"));
    f.MenuItem1->trigger();
    Bar().Sptn_editsave->click();
    EXPECT_TRUE(TakeInfos().empty());
    f.Actnext->trigger();
    ui->AnswerNext(true);
    Bar().Sptn_editdele->click();
    EXPECT_TRUE(TakeInfos().empty());
    Leave();
    EXPECT_EQ(Rows("select primaryguid, ti, length(picture) from questions"),
              Strings{"{S1}|新的题目|" + std::to_string(big.size())});
    TFrameedit& again = OpenBank();
    EXPECT_EQ(again.PictureBytes(), big);
}
