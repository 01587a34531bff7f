// The batch-import frame driven through the main window: opening and keeping it, its menus, the
// text clean-up, append, commit, view and delete commands, normalization, find and replace, the
// list dialog and the spreadsheet import; once against a real examserver.
#include "shellfixture.h"
#include "gridfit.h"
#include "support/files.h"

#include "bank/bankcommands.h"
#include "bank/pladdframe.h"
#include "bank/untfind.h"
#include "bank/untlist.h"
#include "data/remoteclient.h"
#include "widgets/memolines.h"
#include "widgets/qtext.h"
#include "widgets/stringgrid.h"
#include "../logic/sheetbuilder.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using lqtest::ReadFile;
using lqtest::WriteFile;

using Lines = std::vector<std::string>;

// A paper as a teacher pastes it: choice, judgement and fill-in questions, answers on their own
// lines or after the question, stray indentation and empty lines.
const char* const kPaper =
    "　　一、选择题\r\n"
    "1.我国的首都是(  )\r\n"
    "A.上海 B.北京 C.广州 D.深圳\r\n"
    "答:B\r\n"
    "\r\n"
    "  2、下列属于哺乳动物的是（  ）A.鲸 B.鲨鱼 C.金枪鱼 D.海马 答：A\r\n"
    "3.地球绕太阳公转一周约需365天。\r\n"
    "答:对\r\n"
    "4．水的化学式是(H2O),由(氢)和(氧)组成。\r\n"
    "\r\n";

}  // namespace

// The tests work the frame the way a user does: Paste fills the memo, Run fires a menu command by
// its tag, and Memo and Grid read back what the command left. A command asks its questions while
// it runs, so the answers, dialog handlers and file names a test gives to ui are queued before
// Run, in the order the command will ask for them.
class PladdTest : public ShellTest {
protected:
    // Opens the frame on a standalone main window with a current specialty and the two lists.
    TFramepladd& Open(bool network = false) {
        // A window that already exists is kept, so a second Open in a test goes back to the same
        // one, and the network flag counts only when this call has to make the window.
        if (!win) {
            if (network) Network("1111111111");
            else Standalone();
        }
        // Set before the click, because the click may create the frame, which then has jsj as its
        // SpecCode and names 计算机 in its label.
        win->SetCurrentSpec("jsj", "计算机");
        QTest::mouseClick(win->Sptn_pladd, Qt::LeftButton);
        auto* f = qobject_cast<TFramepladd*>(win->PladdFrame.data());
        // A fatal assertion needs a function that returns void, so this one can only be an EXPECT.
        EXPECT_NE(f, nullptr);
        return *f;
    }
    // Call it before Open: the frame fills its chapter and type boxes as it opens. The chapter
    // file carries the specialty code in its name, while the type file does not.
    void Lists() {
        WriteFile("ini/tixing.txt", "单项选择\r\n判断\r\n填空\r\n");
        WriteFile("ini/jsj_kemu.txt", "第一章\r\n第二章\r\n");
    }
    static void Paste(TFramepladd& f, const QString& text) { f.Memo_pladd->setPlainText(text); }
    // The lines come back as UTF-8, so size() and substr() on one of them count bytes: a Chinese
    // character takes three.
    static Lines Memo(TFramepladd& f) { return lq::MemoLinesU8(f.Memo_pladd); }
    // Triggers the action directly, so the command has run to its end, its dialogs included, when
    // this returns. The tag is the number after # in the menu test. A failed assertion leaves only
    // Run, not the calling test.
    static void Run(TFramepladd& f, int tag) {
        ASSERT_NE(f.TagItems[size_t(tag)], nullptr) << tag;
        f.TagItems[size_t(tag)]->trigger();
    }
    // Row 0 holds the titles and is skipped, so n questions mean a RowCount of n + 1. An empty
    // grid still keeps one blank data row, which reads as "||".
    static std::vector<std::string> Grid(TFramepladd& f) {
        std::vector<std::string> out;
        for (int r = 1; r < f.SGrid1->RowCount(); ++r)
            out.push_back(f.SGrid1->CellText(0, r) + "|" + f.SGrid1->CellText(1, r) + "|" + f.SGrid1->CellText(2, r));
        return out;
    }
    // 取消 pressed as soon as the window serves the timer press with it on show (shown then true).
    static void PressCancelOnShow(TFramepladd& f, QTimer& press, bool& shown) {
        // The lambda holds press and shown by reference, so both must outlive the command. With f
        // as the context object the connection ends when the frame goes.
        QObject::connect(&press, &QTimer::timeout, &f, [&f, &press, &shown] {
            // While the button is hidden or disabled the timer simply tries again at its next
            // tick, so it can be started well before the command.
            if (f.BtnCancel->isHidden() || !f.BtnCancel->isEnabled()) return;
            shown = true;
            // Stopped before the click, so the button is pressed once even if handling the click
            // lets further timer events in. It also leaves a later command in the same test
            // undisturbed.
            press.stop();
            f.BtnCancel->click();
        });
        press.start(1);
    }
    // findText gives -1 for a text that is not listed, and that index clears the choice, so the
    // texts must match the list entries exactly.
    static void Choose(TFramepladd& f, const QString& chapter, const QString& kind) {
        f.CbbKM->setCurrentIndex(f.CbbKM->findText(chapter));
        f.CbbTX->setCurrentIndex(f.CbbTX->findText(kind));
    }
};

// Follows one frame through its life: created by the button, kept while another page is shown,
// destroyed by its own exit button, then created afresh.
TEST_F(PladdTest, OpensOnPageOneAndIsKeptUntilExit) {
    Lists();
    TFramepladd& f = Open();
    EXPECT_EQ(win->CurrentPage(), 1);
    EXPECT_EQ(f.parentWidget(), win->Pnl_pladd);
    EXPECT_EQ(f.SpecCode, "jsj");
    EXPECT_EQ(f.Lblzy->text(), QStringLiteral("专业:计算机"));
    EXPECT_EQ(f.Lblmsg->text(), QStringLiteral("追加顺序为:文字题->文件框->表格->题库,文本格式外的题请自行转换\r\n."));
    EXPECT_EQ(f.SGrid1->RowCount(), 2);
    EXPECT_EQ(f.SGrid1->ColCount(), 3);
    EXPECT_EQ(f.SGrid1->ColWidth(0), 50);
    EXPECT_EQ(f.SGrid1->ColWidth(1), 300);
    EXPECT_EQ(f.SGrid1->ColWidth(2), 300);
    EXPECT_EQ(Grid(f), std::vector<std::string>{"||"});
    EXPECT_EQ(f.SGrid1->CellText(1, 0), "题目");
    EXPECT_EQ(f.CbbKM->count(), 2);
    EXPECT_EQ(f.CbbTX->count(), 3);
    EXPECT_EQ(f.CbbKM->currentIndex(), -1);   // nothing chosen yet
    EXPECT_EQ(f.CbbTX->currentIndex(), -1);
    EXPECT_EQ(f.Panel1->palette().color(QPalette::Window), QColor(214, 224, 237));
    EXPECT_EQ(f.Panel2->palette().color(QPalette::Window), QColor(221, 215, 236));
    EXPECT_EQ(f.Panel4->palette().color(QPalette::Window), QColor(214, 224, 237));
    EXPECT_EQ(f.font().pixelSize(), 13);

    // The pasted text is a marker: had the second click built a new frame, the memo would be
    // empty.
    Paste(f, QStringLiteral("粘贴的试卷"));
    win->ShowPage(0);
    QTest::mouseClick(win->Sptn_pladd, Qt::LeftButton);   // the button only shows the page again
    EXPECT_EQ(win->PladdFrame, &f);
    EXPECT_EQ(win->CurrentPage(), 1);
    EXPECT_EQ(Memo(f), Lines{"粘贴的试卷"});

    QPointer<TFramepladd> gone(&f);
    QTest::mouseClick(f.SpeedButton6, Qt::LeftButton);
    EXPECT_EQ(win->PladdFrame, nullptr);
    EXPECT_EQ(win->CurrentPage(), 0);
    // A deferred delete takes effect only when its event is delivered, and no event loop turns
    // here, so it is delivered by hand before the QPointer is checked. From here on f refers to a
    // destroyed frame and must not be used.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());

    TFramepladd& again = Open();   // a new frame starts empty
    EXPECT_TRUE(Memo(again).empty());
}

TEST_F(PladdTest, ExitAsksWhileTheGridHoldsRows) {
    TFramepladd& f = Open();
    Paste(f, QStringLiteral("问1\n答1\n问2\n答2"));
    Run(f, 8);
    ASSERT_EQ(f.SGrid1->RowCount(), 3);
    ui->AnswerNext(false);
    QTest::mouseClick(f.SpeedButton6, Qt::LeftButton);
    EXPECT_EQ(ui->questions,
              std::vector<QString>{QStringLiteral("表格中还有 2 行没有追加到数据库,退出后就没有了。确实要退出吗?")});
    EXPECT_EQ(win->PladdFrame, &f);   // declined: the rows stay
    EXPECT_EQ(Grid(f), (std::vector<std::string>{"1|问1|", "2|问2|"}));
    ui->AnswerNext(true);
    QTest::mouseClick(f.SpeedButton6, Qt::LeftButton);
    EXPECT_EQ(win->PladdFrame, nullptr);
    EXPECT_EQ(win->CurrentPage(), 0);
}

TEST_F(PladdTest, GridCellColoursAndAlignment) {
    TFramepladd& f = Open();
    // The three flags in st are set, in turn, for heading cells, for a selected cell and for the
    // focused cell. The expected colours show that the last two look alike.
    struct Case { int col, row; lq::CellState st; QColor bg; Qt::Alignment align; };
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    const Case cases[] = {
        {1, 0, {true, false, false}, QColor(214, 224, 237), Qt::AlignCenter},   // title row
        {0, 3, {true, false, false}, QColor(214, 224, 237), Qt::AlignCenter},   // number column
        {1, 1, {false, true, false}, QColor(192, 220, 192), left},              // selected
        {2, 1, {false, false, true}, QColor(192, 220, 192), left},              // focused
        {2, 2, {false, false, false}, QColor(Qt::white), left},
    };
    for (const Case& c : cases) {
        lq::CellCanvas canvas;
        // Red is none of the expected colours, so a hook that left the background alone would
        // fail.
        canvas.background = Qt::red;
        ASSERT_TRUE(f.SGrid1->PrepareCanvas());
        f.SGrid1->PrepareCanvas()(c.col, c.row, c.st, canvas);
        EXPECT_EQ(canvas.background, c.bg) << c.col << "," << c.row;
        EXPECT_EQ(canvas.alignment, c.align) << c.col << "," << c.row;
    }
}

TEST_F(PladdTest, MenusHoldEveryItemSeparatorAndTag) {
    TFramepladd& f = Open();
    // Writes a menu as text: a separator becomes "-", and an item with a tag in its data gets "#"
    // and the number, as in 删除空行#1. Items without data, such as 清除题目列, show their text alone; Run
    // cannot reach those, so the tests trigger them through their own action members.
    auto items = [](QMenu* m) {
        std::vector<std::string> out;
        for (QAction* a : m->actions())
            out.push_back(a->isSeparator() ? "-" : lq::U8(a->text()) + (a->data().isValid() ? "#" + std::to_string(a->data().toInt()) : ""));
        return out;
    };
    EXPECT_EQ(items(f.PopupText), (std::vector<std::string>{"删除空行#1", "删除段首空格#2", "单字母换行#3", "按题号换行#4", "遇空格换行#5"}));
    EXPECT_EQ(items(f.PopupAppend),
              (std::vector<std::string>{"逐行追加到题目列#6", "逐行追加到答案列#7", "-", "偶数行追加到题目列#8", "奇数行追加到答案列#9", "-",
                                        "按题号追加到题目列#10", "按题号追加到答案列#11", "-", "混和追加(以答:分隔)#12"}));
    EXPECT_EQ(items(f.PopupGrid), (std::vector<std::string>{"表格内容清空#15", "-", "清除题目列", "清除答案列", "-", "清除各题题号#16",
                                                            "分离(  )答案#17", "-", "导入EXCEL表#18"}));
    // Tags do not follow the menu order: 14 stands between 19 and 20. The number, not the
    // position, is what Run takes.
    EXPECT_EQ(items(f.PopupBank), (std::vector<std::string>{"追加到数据库#19", "-", "查看此类题型题#14", "-", "查看此章题型题#20",
                                                            "删除此章题型题#21", "-", "从GIFT/Aiken/Moodle XML文件导入...",
                                                            "导出本专业题库...", "导出此章题目..."}));
    EXPECT_EQ(items(f.PopupNorm), (std::vector<std::string>{"选择题类型标准化#22", "选择题遇A选项换行#23", "选择题各选项全换行#24", "-",
                                                            "删除各题题号#25", "分离(  )答案#26", "-", "指定内容查找#27",
                                                            "批量内容替换#28"}));
    EXPECT_EQ(items(f.PopupSGrid), (std::vector<std::string>{"删除所选行", "复制全表格"}));
    EXPECT_EQ(f.ToolButtonGrid->text(), QStringLiteral("表格内容操作"));
    EXPECT_EQ(f.ToolButtonGrid->menu(), f.PopupGrid);
    EXPECT_EQ(f.ToolButtonBank->menu(), f.PopupBank);
    EXPECT_EQ(f.ToolButtonNorm->menu(), f.PopupNorm);
    EXPECT_EQ(f.ToolButtonText->menu(), f.PopupText);
    EXPECT_EQ(f.ToolButtonAppend->menu(), f.PopupAppend);
    EXPECT_EQ(f.ToolButtonAppend->text(), QStringLiteral("表格追加模式"));
    EXPECT_EQ(f.SpeedButton9->text(), QStringLiteral("set"));
}

// The full path of a pasted paper: clean the text, split it into grid rows, move bracketed answers
// over, commit, list the bank, and read that listing back into the grid.
TEST_F(PladdTest, APastedPaperGoesIntoTheBankAndIsListedBack) {
    Lists();
    TFramepladd& f = Open();
    Paste(f, QString::fromUtf8(kPaper));
    Run(f, 2);   // 删除段首空格
    Run(f, 1);   // 删除空行
    // The paper has ten lines, two of them empty, so eight remain. The heading has also lost its
    // two full-width spaces, which plain space trimming would have left.
    EXPECT_EQ(Memo(f).size(), 8u);
    EXPECT_EQ(Memo(f)[0], "一、选择题");
    Run(f, 12);   // 混和追加
    // A line that starts with a number opens a new row, and lines without one, like the A. to D.
    // options, are joined to the question above. What follows 答: or 答： goes to the answer column,
    // on a line of its own or in the middle of one. The space before 答 in question 2 stays, and
    // the heading gets a row without an answer.
    EXPECT_EQ(Grid(f), (std::vector<std::string>{
                           "1|一、选择题|",
                           "2|1.我国的首都是(  )A.上海 B.北京 C.广州 D.深圳|B",
                           "3|2、下列属于哺乳动物的是（  ）A.鲸 B.鲨鱼 C.金枪鱼 D.海马 |A",
                           "4|3.地球绕太阳公转一周约需365天。|对",
                           "5|4．水的化学式是(H2O),由(氢)和(氧)组成。|",
                       }));
    Run(f, 17);   // 分离(  )答案
    // Each filled bracket is emptied to three spaces and its content goes to the answer, joined
    // with 、 in order of appearance: (H2O), (氢) and (氧) give H2O、氢、氧.
    EXPECT_EQ(f.SGrid1->CellText(1, 5), "4．水的化学式是(   ),由(   )和(   )组成。");
    EXPECT_EQ(f.SGrid1->CellText(2, 5), "H2O、氢、氧");
    EXPECT_EQ(f.SGrid1->CellText(2, 2), "B");   // empty blanks are no answers
    EXPECT_EQ(f.Pbar1->value(), 5);
    // The heading row is deleted before the commit.
    f.SGrid1->SetSelection({1, 1, 2, 1});
    // The selection covers columns 1 and 2 of row 1 only, and the whole row is deleted. The rows
    // below move up and are numbered anew, so the last question goes from 5 to 4.
    f.MenuItem32->trigger();
    EXPECT_EQ(f.SGrid1->RowCount(), 5);
    EXPECT_EQ(f.SGrid1->CellText(0, 4), "4");

    Choose(f, QStringLiteral("第一章"), QStringLiteral("单项选择"));
    // The commit asks about the question numbers first, then about answers that do not fit the
    // type, then for the final confirmation; the three queued replies follow that order.
    ui->AnswerNext(false);   // keep the numbers
    ui->AnswerNext(true);    // the judgement's and the fill-in's answers are written anyway
    ui->AnswerNext(true);
    Run(f, 19);   // 追加到数据库
    ASSERT_EQ(ui->questions.size(), 3u);
    EXPECT_TRUE(ui->questions[0].startsWith(QStringLiteral("表格中 4 道题以题号开头"))) << ui->questions[0].toStdString();
    // Rows 1 and 2 hold B and A, which fit a single-choice question, so the first answer to be
    // named is the 对 of row 3.
    EXPECT_TRUE(ui->questions[1].startsWith(QStringLiteral("第3题的答案对不像单项选择题的答案"))) << ui->questions[1].toStdString();
    EXPECT_EQ(ui->questions[2], QStringLiteral("要将这 4 条记录写入如下条件的数据库吗?\r\n专业为:计算机\r\n章节为:第一章\r\n题型为:单项选择"));
    EXPECT_EQ(Memo(f), Lines{"追加成功4"});
    EXPECT_EQ(Grid(f), std::vector<std::string>{"||"});
    EXPECT_EQ(f.Pbar1->value(), f.Pbar1->maximum());
    // The grid has no cells for dati, fz and df, so the commit stores a single space and zeros
    // there. A null would fail these comparisons and drop the row from the count.
    EXPECT_EQ(Rows("select count(*) from questions where spec='jsj' and kemu='第一章' and kind='单项选择' and dati=' ' "
                   "and fz='0' and df='0'"),
              std::vector<std::string>{"4"});

    Run(f, 20);   // 查看此章题型题
    const Lines listing = Memo(f);
    // Two lines for each of the four questions, one with the question and one with its answer.
    ASSERT_EQ(listing.size(), 8u);
    // Every question in the listing format (in the store's order).
    for (size_t i = 0; i < listing.size(); i += 2) {
        // The prefix is counted in bytes: the digits plus three for 、, so "2、" is 4 bytes long. In
        // the same way "答:" below is three bytes and one.
        EXPECT_EQ(listing[i].substr(0, std::to_string(i / 2 + 1).size() + 3), std::to_string(i / 2 + 1) + "、");
        EXPECT_EQ(listing[i + 1].substr(0, 4), "答:");
    }
    // The listing reads back through the mixed append mode.
    Run(f, 12);
    // The listing puts its own number in front of each question and its answer on a 答: line, the
    // two marks the mixed mode splits by, so four questions come back as four rows plus the
    // titles.
    EXPECT_EQ(f.SGrid1->RowCount(), 5);
    EXPECT_TRUE(TakeInfos().empty());
}

TEST_F(PladdTest, CommitRefusalsAndTheHourglass) {
    TFramepladd& f = Open();   // no list files: one empty type entry, no chapters
    EXPECT_EQ(f.CbbKM->count(), 0);
    ASSERT_EQ(f.CbbTX->count(), 1);
    EXPECT_EQ(f.CbbTX->itemText(0), QString());
    // With neither a chapter nor a question in place, the missing chapter is what gets reported.
    Run(f, 19);
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("没有选择科目！")});
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);   // restored after a refusal

    // A grid without questions is refused; one question commits with the empty type chosen.
    f.CbbKM->addItem(QStringLiteral("第一章"));
    // The empty text finds the single blank entry at index 0, so the type counts as chosen, which
    // is not the same as index -1.
    Choose(f, QStringLiteral("第一章"), QString());
    Run(f, 19);
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("崩溃,题太少了!")});
    Paste(f, QStringLiteral("1.唯一的一道题答:对"));
    Run(f, 12);
    // Only two questions come here: with the empty type the answer 对 is not queried, so the second
    // reply already confirms the commit.
    ui->AnswerNext(false);   // the number stays
    ui->AnswerNext(true);
    Run(f, 19);
    EXPECT_EQ(Memo(f), Lines{"追加成功1"});
    EXPECT_EQ(Rows("select ti, daan, kind from questions"), std::vector<std::string>{"1.唯一的一道题|对|"});
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// 取消 shows on a commit longer than one batch and stops it after the batch being written: the
// counts are said, the grid keeps the rest; a short command does not show it.
TEST_F(PladdTest, CancelStopsALongCommitAfterItsBatch) {
    Lists();
    TFramepladd& f = Open();
    std::string text;
    // With batches of 250 rows, 600 questions go out as 250, 250 and 100. A cancel during the
    // first batch therefore leaves 350.
    for (int i = 1; i <= 600; ++i) text += std::to_string(i) + ".第" + std::to_string(i) + "题\n答:A\n";
    Paste(f, lq::Q(text));
    Run(f, 12);
    Choose(f, QStringLiteral("第一章"), QStringLiteral("单项选择"));
    ASSERT_TRUE(f.BtnCancel->isHidden());
    bool shown = false;
    QTimer press;
    PressCancelOnShow(f, press, shown);
    // A is a proper single-choice answer, so the commit asks only about the numbers and for the
    // confirmation.
    ui->AnswerNext(false);   // the question numbers stay
    ui->AnswerNext(true);
    Run(f, 19);
    EXPECT_TRUE(shown);
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("已写入题库 250 题,表格中还有 350 题没有写入。")});
    // The minimum is taken as text: "1.第1题" sorts before "10.第10题" because the full stop comes
    // before the digit 0.
    EXPECT_EQ(Rows("select count(*), min(ti) from questions"), Lines{"250|1.第1题"});
    ASSERT_EQ(f.SGrid1->RowCount(), 351);
    // The written rows are removed from the grid, so its first row is now question 251 and a
    // further commit goes on from there.
    EXPECT_EQ(f.SGrid1->CellText(1, 1), "251.第251题");
    EXPECT_TRUE(f.BtnCancel->isHidden());

    ui->AnswerNext(false);
    ui->AnswerNext(true);
    Run(f, 19);
    EXPECT_EQ(Memo(f), Lines{"追加成功350"});
    // 600 distinct texts among 600 rows show that the two commits together neither lost a question
    // nor stored one twice.
    EXPECT_EQ(Rows("select count(*), count(distinct ti) from questions"), Lines{"600|600"});
}

// A stand-in server whose reads and saves answer only once the window has served two ticks of a
// timer (a call that waits 2 s for them counts as a stall): the frame's calls to the server must
// leave the window answering.
class AnsweringRemote : public StoreRemote {
public:
    using StoreRemote::StoreRemote;
    // Counted up by the test's timer in the window's thread and read inside the server calls,
    // which may run in another one, hence atomic. If a call ran in the window's own thread, the
    // timer could not fire and the count would stand still.
    std::atomic<int> ticks{0};
    // Stays false while the window and the frame are being opened: no timer is counting then, and
    // each call would otherwise sit out the full 2 s and be booked as a stall.
    bool waiting = false;   // from the first command on
    int calls = 0, stalls = 0;
    bool RequestData(const std::string& h, const std::string& u, std::string_view sql, std::string& reply) override {
        WaitForTheWindow();
        return StoreRemote::RequestData(h, u, sql, reply);
    }
    bool PostRecords(const std::string& h, const std::string& u, std::string_view t, std::string_view snap) override {
        WaitForTheWindow();
        return StoreRemote::PostRecords(h, u, t, snap);
    }

private:
    void WaitForTheWindow() {
        if (!waiting) return;
        ++calls;
        // The wait is measured from the count at the start of the call, so ticks from earlier
        // calls do not help. Two more are asked for, since a single one could already have been
        // due.
        const int seen = ticks;
        for (int waited = 0; ticks < seen + 2; ++waited) {
            // 2000 sleeps of at least 1 ms each. The call then goes ahead all the same, so a
            // blocked window ends in a failed check on stalls and not in a hanging test.
            if (waited == 2000) {
                ++stalls;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

// Over the server a bank-wide rewrite reads the bank and saves its batches while the window keeps
// answering, with the command's message; a commit's 取消 stops it after the batch being written.
TEST_F(PladdTest, TheWindowAnswersWhileTheServerReadsAndSaves) {
    Lists();
    QDir().mkpath(QStringLiteral("server/data"));
    auto owned = std::make_unique<AnsweringRemote>("server");
    // The fixture's server takes over the object, so a reference of the derived type is kept to
    // reach ticks, waiting and the counters.
    AnsweringRemote& remote = *owned;
    server = std::move(owned);
    // Set well above the batch size, so the sizes recorded in exchangeRows are those the frame
    // chose.
    remote.rowsPerExchange = 1000;
    AddTester(remote.store, "1111111111");
    std::string rows;
    for (int i = 1; i <= 600; ++i)
        rows += std::string(i > 1 ? "," : "") + "('{Q" + std::to_string(i) + "}','jsj','第一章','单选','题" +
                std::to_string(i) + "','A')";
    // Written straight into the store, past the two overridden calls. The kind is the short form
    // 单选, which the command below has to turn into 单项选择.
    ASSERT_TRUE(remote.store.LocalExecute("insert into questions(primaryguid,Spec,kemu,kind,ti,daan) values" + rows));
    NetworkVia(remote);
    TFramepladd& f = Open();
    // Switched on only after Open, and the clock starts before the next command, so a call that
    // waits has ticks to wait for.
    remote.waiting = true;
    QTimer clock;
    QObject::connect(&clock, &QTimer::timeout, &f, [&] { ++remote.ticks; });
    clock.start(1);

    ui->AnswerNext(true);
    Run(f, 22);   // 选择题类型标准化
    EXPECT_EQ(Memo(f), Lines{"对 600 道选择题的题目类型进行了标准化处理."});
    EXPECT_EQ(Rows("select count(*) from questions where kind='单项选择'"), Lines{"600"});
    EXPECT_EQ(remote.exchangeRows, (std::vector<int>{250, 250, 100}));
    // One call to read the bank and three to save its batches.
    EXPECT_EQ(remote.calls, 4);

    std::string text;
    for (int i = 1; i <= 600; ++i) text += std::to_string(i) + ".新题" + std::to_string(i) + "\n答:A\n";
    Paste(f, lq::Q(text));
    Run(f, 12);
    // A chapter of its own keeps the rows of this commit apart from the 600 already in 第一章.
    Choose(f, QStringLiteral("第二章"), QStringLiteral("单项选择"));
    QTimer press;
    bool shown = false;
    PressCancelOnShow(f, press, shown);
    ui->AnswerNext(false);   // the question numbers stay
    ui->AnswerNext(true);
    Run(f, 19);
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("已写入题库 250 题,表格中还有 350 题没有写入。")});
    EXPECT_EQ(Rows("select count(*) from questions where kemu='第二章'"), Lines{"250"});
    EXPECT_EQ(f.SGrid1->RowCount(), 351);
    EXPECT_TRUE(shown);
    EXPECT_EQ(remote.stalls, 0);
}

TEST_F(PladdTest, HourglassDuringACommand) {
    TFramepladd& f = Open();
    // Starts as the arrow, so the check fails if no override cursor is set while the dialog is
    // open.
    Qt::CursorShape seen = Qt::ArrowCursor;
    ui->NextDialog([&](QDialog& d) {
        if (QApplication::overrideCursor()) seen = QApplication::overrideCursor()->shape();
        d.reject();
    });
    Run(f, 27);
    EXPECT_EQ(seen, Qt::WaitCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(PladdTest, TextCommandsAndAppendModesOnTheMemo) {
    TFramepladd& f = Open();
    Paste(f, QStringLiteral("1.A 2.b 3.C"));
    // Only the letters are kept, one to a line and in capitals; the numbers and their full stops
    // go.
    Run(f, 3);
    EXPECT_EQ(Memo(f), (Lines{"A", "B", "C"}));
    Paste(f, QStringLiteral("共3题1.甲2.乙"));
    // The break comes before each number, even the 3 of 3题, which has no full stop after it.
    Run(f, 4);
    EXPECT_EQ(Memo(f), (Lines{"共", "3题", "1.甲", "2.乙"}));
    Paste(f, QStringLiteral("A.甲  B.乙"));
    // Two spaces in a row make one break, so no empty line appears between the options.
    Run(f, 5);
    EXPECT_EQ(Memo(f), (Lines{"A.甲", "B.乙"}));

    Paste(f, QStringLiteral("问1\n答1\n问2\n答2\n问3"));
    // This mode works on pairs of lines: 问1 and 问2 go to the question column, while the fifth line
    // 问3 has no partner and is left out. Tag 9 then fills the answers from the other line of each
    // pair.
    Run(f, 8);
    Run(f, 9);
    EXPECT_EQ(Grid(f), (std::vector<std::string>{"1|问1|答1", "2|问2|答2"}));
    Paste(f, QStringLiteral("说明\n补充\n1.甲\n2.乙"));
    // Rows are filled from the top, whatever number the text carries. The lines before the first
    // number are joined and go to row 1, so 1.甲 lands in row 2, and 2.乙 needs a new third row with
    // no question. Answers already there are replaced.
    Run(f, 11);
    EXPECT_EQ(Grid(f), (std::vector<std::string>{"1|问1|说明补充", "2|问2|1.甲", "3||2.乙"}));
    Paste(f, QStringLiteral(" x \n\ny"));
    // Lines are trimmed and written from row 1 on. An empty line uses up its row as well, so the
    // question 问2 in row 2 is cleared.
    Run(f, 6);
    EXPECT_EQ(Grid(f), (std::vector<std::string>{"1|x|说明补充", "2||1.甲", "3|y|2.乙"}));
    Run(f, 16);   // 清除各题题号
    EXPECT_EQ(Grid(f), (std::vector<std::string>{"1|x|说明补充", "2||甲", "3|y|乙"}));

    f.MenuItem31->trigger();   // 复制全表格
    // The title row is copied too; cells are parted by tabs and rows by CR LF, with no break after
    // the last row.
    EXPECT_EQ(ui->clipboardText, QStringLiteral("题号\t题目\t答案\r\n1\tx\t说明补充\r\n2\t\t甲\r\n3\ty\t乙"));
    // Clears the answer column only. MenuItem40 does the same for the questions; the rows and
    // their numbers stay until tag 15 removes them.
    f.MenuItem2->trigger();
    EXPECT_EQ(Grid(f), (std::vector<std::string>{"1|x|", "2||", "3|y|"}));
    f.MenuItem40->trigger();
    EXPECT_EQ(Grid(f), (std::vector<std::string>{"1||", "2||", "3||"}));
    Run(f, 15);
    EXPECT_EQ(Grid(f), std::vector<std::string>{"||"});
}

TEST_F(PladdTest, RowsACommandAddsWidenTheColumnsToTheirText) {
    TFramepladd& f = Open();
    // Read while the grid is still empty, to show below that the column has grown.
    const int questionWidth = f.SGrid1->ColWidth(1);
    QString longQuestion;
    for (int i = 0; i < 200; ++i) longQuestion += QStringLiteral("网页文件");
    Paste(f, QStringLiteral("9.网页文件的扩展名是什么\n") + QStringLiteral("答：扩展名是htm或html，也可以是asp、php、jsp等动态网页的扩展名") +
                 QStringLiteral("\n") + longQuestion + QStringLiteral("\n短"));
    Run(f, 8);
    ASSERT_EQ(f.SGrid1->RowCount(), 3);
    ExpectColumnsFit(*f.SGrid1, "batch grid");
    EXPECT_EQ(f.SGrid1->ColWidth(1), lq::StringGrid::kFitColumnMaxWidth);   // the long question stops at the cap
    EXPECT_GT(f.SGrid1->ColWidth(1), questionWidth);
}

TEST_F(PladdTest, ViewDeleteNormalizeFindAndReplace) {
    Lists();
    TFramepladd& f = Open();
    // Each row gives the commands something to do: Q1 has the short type name and its options run
    // on, Q3 has an answer inside brackets, and all three start with a number.
    Store().LocalExecute("insert into questions(primaryguid,Spec,kemu,kind,ti,daan) values"
                         "('{Q1}','jsj','第一章','单选','1.题干A.甲B.乙','A'),"
                         "('{Q2}','jsj','第一章','判断','2.地球是圆的','对'),"
                         "('{Q3}','jsj','第二章','判断','3.水是(H2O)','')");
    Run(f, 14);   // 查看此类题型题 without a type
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("请选择题型!")});
    Choose(f, QStringLiteral("第一章"), QStringLiteral("判断"));
    Run(f, 20);
    EXPECT_EQ(Memo(f), (Lines{"1、2.地球是圆的", "答:对"}));
    Run(f, 14);
    // This command goes by type alone, so it lists the 判断 questions of both chapters, Q2 and Q3,
    // with two lines each. Tag 20 above also looked at the chapter and found only Q2.
    EXPECT_EQ(Memo(f).size(), 4u);

    // The second pass runs the same four commands on the cleaned bank and must report 0 for each,
    // so repeating a command does no further change.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 4; ++i) ui->AnswerNext(true);   // each rewrite of the bank asks first
        Run(f, 22);
        EXPECT_EQ(Memo(f), Lines{pass ? "对 0 道选择题的题目类型进行了标准化处理." : "对 1 道选择题的题目类型进行了标准化处理."});
        Run(f, 24);
        EXPECT_EQ(Memo(f), Lines{pass ? "对 0 道选择题选项进行分离处理." : "对 1 道选择题选项进行分离处理."});
        Run(f, 25);
        EXPECT_EQ(Memo(f), Lines{pass ? "共删除0个题号!" : "共删除3个题号!"});
        Run(f, 26);
        EXPECT_EQ(Memo(f), Lines{pass ? "共分离0个!" : "共分离1个!"});
    }
    EXPECT_EQ(Rows("select ti, daan, kind from questions order by primaryguid"),
              (std::vector<std::string>{"题干\r\nA.甲\r\nB.乙|A|单项选择", "地球是圆的|对|判断", "水是(   )|H2O|判断"}));

    // Find: caption, the replacement box disabled, the search on answers.
    ui->NextDialog([](QDialog& d) {
        auto& dlg = dynamic_cast<TFrmfind&>(d);
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("查找指定内容"));
        EXPECT_FALSE(dlg.Edit2->isEnabled());
        EXPECT_EQ(dlg.ComboBox1->currentIndex(), 0);
        EXPECT_EQ(dlg.size(), QSize(346, 180));
        dlg.ComboBox1->setCurrentIndex(1);
        // The spaces around the text are dropped before the search, otherwise the stored answer 对
        // would not match. The same holds for 月球 further down, which is inserted without its
        // spaces.
        dlg.Edit1->setText(QStringLiteral("  对 "));
        QTest::mouseClick(dlg.BitBtn1, Qt::LeftButton);
    });
    Run(f, 27);
    EXPECT_EQ(Memo(f), (Lines{"1.对", "查找到符合条件的记录1条"}));

    // Replace, twice: the second run finds nothing left.
    for (int pass = 0; pass < 2; ++pass) {
        ui->NextDialog([](QDialog& d) {
            auto& dlg = dynamic_cast<TFrmfind&>(d);
            EXPECT_EQ(dlg.windowTitle(), QStringLiteral("批量内容替换"));
            EXPECT_TRUE(dlg.Edit2->isEnabled());
            dlg.Edit1->setText(QStringLiteral("地球"));
            dlg.Edit2->setText(QStringLiteral(" 月球 "));
            QTest::mouseClick(dlg.BitBtn1, Qt::LeftButton);
        });
        ui->AnswerNext(true);
        Run(f, 28);
        // This report numbers its records from 0, whereas the search above starts at 1.
        EXPECT_EQ(Memo(f), pass ? Lines{"查找并替换符合条件的记录0条"}
                                : (Lines{"0.地球是圆的", "替换为:月球是圆的", "查找并替换符合条件的记录1条"}));
    }
    ui->NextDialog([](QDialog& d) { QTest::mouseClick(dynamic_cast<TFrmfind&>(d).BitBtn3, Qt::LeftButton); });
    Run(f, 28);   // closed: nothing happens
    EXPECT_EQ(Memo(f).back(), "查找并替换符合条件的记录0条");

    ui->AnswerNext(true);
    // The boxes still show 第一章 and 判断, so only Q2 is deleted and the other two questions remain.
    Run(f, 21);   // 删除此章题型题
    EXPECT_EQ(ui->questions.back(), QStringLiteral("你确实要删除此种题型吗?注意不可恢复啊!"));
    EXPECT_EQ(Memo(f), Lines{"删除成功!"});
    EXPECT_EQ(Rows("select count(*) from questions"), std::vector<std::string>{"2"});
    EXPECT_TRUE(TakeInfos().empty());
}

TEST_F(PladdTest, TheSetButtonEditsAndWritesBothLists) {
    TFramepladd& f = Open();
    ui->NextDialog([](QDialog& d) {
        auto& dlg = dynamic_cast<TFrmlist&>(d);
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("章节和题型分类"));
        EXPECT_EQ(lq::MemoLines(dlg.Memo_zj), QStringList{});
        // Lines of nothing but white space are dropped, while a line with text keeps its outer
        // spaces.
        dlg.Memo_zj->setPlainText(QStringLiteral("第一章\n   \n 第二章 \n"));
        // Only blank lines are left here, so the type list is saved empty and the box gets no
        // entry at all. A frame opened without list files gets one blank type instead.
        dlg.Memo_tx->setPlainText(QStringLiteral("\n\t\n"));
        QTest::mouseClick(dlg.BitBtn1, Qt::LeftButton);
    });
    QTest::mouseClick(f.SpeedButton9, Qt::LeftButton);
    EXPECT_EQ(f.CbbKM->count(), 2);
    EXPECT_EQ(f.CbbKM->itemText(1), QStringLiteral(" 第二章 "));   // kept untrimmed
    EXPECT_EQ(f.CbbTX->count(), 0);
    EXPECT_EQ(ReadFile("ini/jsj_kemu.txt"), "第一章\r\n 第二章 \r\n");
    EXPECT_EQ(ReadFile("ini/tixing.txt"), "");

    ui->NextDialog([](QDialog& d) {
        auto& dlg = dynamic_cast<TFrmlist&>(d);
        dlg.Memo_zj->setPlainText(QStringLiteral("改了"));
        QTest::mouseClick(dlg.BitBtn2, Qt::LeftButton);   // 关闭: nothing changes
    });
    QTest::mouseClick(f.SpeedButton9, Qt::LeftButton);
    EXPECT_EQ(f.CbbKM->count(), 2);
    EXPECT_EQ(ReadFile("ini/jsj_kemu.txt"), "第一章\r\n 第二章 \r\n");

    // A chosen chapter and type stay chosen while they are still listed.
    ui->NextDialog([](QDialog& d) {
        auto& dlg = dynamic_cast<TFrmlist&>(d);
        // The chapter memo is left alone and written back as the dialog loaded it, so 第一章 can
        // still be chosen below.
        dlg.Memo_tx->setPlainText(QStringLiteral("判断\n填空"));
        QTest::mouseClick(dlg.BitBtn1, Qt::LeftButton);
    });
    QTest::mouseClick(f.SpeedButton9, Qt::LeftButton);
    Choose(f, QStringLiteral("第一章"), QStringLiteral("填空"));
    ui->NextDialog([](QDialog& d) {
        auto& dlg = dynamic_cast<TFrmlist&>(d);
        dlg.Memo_tx->setPlainText(QStringLiteral("填空\n简答"));
        dlg.Memo_zj->setPlainText(QStringLiteral("第三章"));
        QTest::mouseClick(dlg.BitBtn1, Qt::LeftButton);
    });
    QTest::mouseClick(f.SpeedButton9, Qt::LeftButton);
    // The choice is kept by its text and not by its position: 填空 was the second entry and is now
    // the first.
    EXPECT_EQ(f.CbbTX->currentText(), QStringLiteral("填空"));
    EXPECT_EQ(f.CbbKM->currentIndex(), -1);   // 第一章 is gone
}

TEST_F(PladdTest, SpreadsheetsImportIntoTheGrid) {
    TFramepladd& f = Open();
    for (const char* name : {"scattered.xlsx", "scattered.xls"}) {
        SCOPED_TRACE(name);
        Paste(f, QStringLiteral("x"));
        // Puts a question into the grid first, so the check on row 1 shows that the import
        // replaces the old rows and does not add to them.
        Run(f, 6);
        ui->NextFileName(QString::fromUtf8(LQ_LOGIC_FIXTURES) + "/" + name);
        // Messages pile up in ui, so the list is emptied to let each of the two files be checked
        // for exactly one.
        ui->infos.clear();
        Run(f, 18);
        const std::vector<std::string> g = Grid(f);
        ASSERT_EQ(g.size(), 7u);
        EXPECT_EQ(g[0], "1||");
        EXPECT_EQ(g[1], "2|1.中国的首都是哪里?|北京");
        EXPECT_EQ(g[2], "3|2.圆周率约等于多少?|3.14");
        EXPECT_EQ(g[6], "7|6.半小时是几分钟?|30");   // numbered in order over the skipped empty rows
        EXPECT_EQ(f.Pbar1->value(), f.Pbar1->maximum());
        // Row 13 lies below the sixth empty row: the user is told it was not read.
        ASSERT_EQ(ui->infos.size(), 1u);
        EXPECT_EQ(ui->infos[0], QStringLiteral("表格第12行是空行,读入到此为止;其下还有1行没有读入。"));
    }
    // A file that cannot be read: a clear message, the grid as it was.
    WriteFile("bad.xlsx", "not a workbook");
    ui->NextFileName(QStringLiteral("bad.xlsx"));
    Run(f, 18);
    ASSERT_EQ(ui->errors.size(), 1u);
    EXPECT_TRUE(ui->errors[0].contains(QStringLiteral("不是EXCEL文件")));
    EXPECT_EQ(Grid(f).size(), 7u);
    // A workbook that would cost too much memory (a 1 MB string in 12,000 cells): refused with a
    // message, the grid as it was.
    std::string big, rows;
    while (big.size() < (1u << 20)) big += "题";
    for (int r = 1; r <= 6000; ++r) {
        const std::string n = std::to_string(r);
        // Both cells refer to shared string 0, so the big text is stored once in the file. Copied
        // into each of the 12,000 cells it would take nearly 12 GB.
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>0</v></c><c r=\"B" + n + "\" t=\"s\"><v>0</v></c></row>";
    }
    ASSERT_TRUE(sheetbuilder::WriteZip("big.xlsx", sheetbuilder::OneSheetParts(rows, "<si><t>" + big + "</t></si>")));
    ui->NextFileName(QStringLiteral("big.xlsx"));
    Run(f, 18);
    ASSERT_EQ(ui->errors.size(), 2u);
    EXPECT_TRUE(ui->errors[1].contains(QStringLiteral("表格内容过大"))) << ui->errors[1].toStdString();
    EXPECT_EQ(Grid(f).size(), 7u);
    // An empty name is what a closed file dialog returns.
    ui->NextFileName(QString());   // cancelled
    Run(f, 18);
    EXPECT_EQ(Grid(f).size(), 7u);
}

// Once through the real data server: the commit and the view go over HTTP.
TEST_F(PladdTest, CommitAndViewAgainstExamserver) {
    ASSERT_NE(RealServer("1111111111"), nullptr);
    Lists();
    TFramepladd& f = Open();
    // The first question has one answer inside its brackets and another on the 答: line; the second
    // uses the full-width colon. Neither x nor B suits a judgement question, hence the extra reply
    // below.
    Paste(f, QStringLiteral("1.甲(对)\n答:x\n2.乙\n答：B"));
    Run(f, 12);
    Choose(f, QStringLiteral("第二章"), QStringLiteral("判断"));
    ui->AnswerNext(false);   // numbers kept
    ui->AnswerNext(true);    // answers unlike a judgement's, written anyway
    ui->AnswerNext(true);
    Run(f, 19);
    EXPECT_EQ(Memo(f), Lines{"追加成功2"});
    Run(f, 20);
    EXPECT_EQ(Memo(f).size(), 4u);
    EXPECT_EQ(Memo(f)[3].substr(0, 4), "答:");
    ui->AnswerNext(true);
    Run(f, 26);
    EXPECT_EQ(Memo(f), Lines{"共分离1个!"});
    EXPECT_TRUE(TakeInfos().empty());
    // The commit has emptied the grid, so the exit does not ask about rows left behind.
    f.SpeedButton6->click();
    const auto rows = Rows("select ti, daan from questions where spec='jsj' order by ti");
    ASSERT_EQ(rows.size(), 2u);
    // The bracket's 对 has replaced the x that was committed as the answer.
    EXPECT_EQ(rows[0], "1.甲(   )|对");
}

TEST_F(PladdTest, ACommitCutByAServerStopIsRetriedWithoutStoringARowTwice) {
    ASSERT_NE(RealServer("1111111111"), nullptr);
    Lists();
    TFramepladd& f = Open();
    // Twelve batches of 250, enough for a stop after about a third to fall in the middle of the
    // commit.
    constexpr int kQuestions = 3000;
    std::string text;
    for (int i = 1; i <= kQuestions; ++i) text += std::to_string(i) + ".第" + std::to_string(i) + "题\n答:A\n";
    Paste(f, lq::Q(text));
    Run(f, 12);
    ASSERT_EQ(f.SGrid1->RowCount(), kQuestions + 1);
    Choose(f, QStringLiteral("第一章"), QStringLiteral("单项选择"));
    const auto question = [](int i) { return std::to_string(i) + ".第" + std::to_string(i) + "题"; };

    // The server is stopped with SIGTERM while the rows go out, whatever request is on the way.
    const pid_t pid = realServer->pid();
    // Run holds the test's thread until the commit ends, so the stop has to come from another one.
    // The pid is copied in, which keeps realServer out of this thread.
    std::thread stopper([pid] {
        sqlite3* db = nullptr;
        // A read-only connection of its own to the server's database file, with a timeout that
        // waits for a write lock instead of failing at once.
        sqlite3_open_v2("srv/data/mydb.db", &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_busy_timeout(db, 1000);
        // A limit of at least 60 s: if the rows do not arrive, the signal is sent anyway and join
        // returns.
        for (int waited = 0; waited < 60000; waited += 2) {
            sqlite3_stmt* s = nullptr;
            int n = 0;
            if (sqlite3_prepare_v2(db, "select count(*) from questions", -1, &s, nullptr) == SQLITE_OK &&
                sqlite3_step(s) == SQLITE_ROW)
                n = sqlite3_column_int(s, 0);
            // Finalized in each round, so no read lock is held between the polls. After a failed
            // prepare s is null, which sqlite3_finalize accepts, and n stays 0 for another try.
            sqlite3_finalize(s);
            if (n >= kQuestions / 3) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        sqlite3_close(db);
        kill(pid, SIGTERM);
    });
    ui->AnswerNext(false);   // the question numbers stay
    ui->AnswerNext(true);
    Run(f, 19);
    // Joined before realServer is used again, so the signal has been sent by the time the server
    // object is stopped and replaced.
    stopper.join();
    // Noted while the old server object still exists, because the new server has to listen on the
    // same port for the open window to find it.
    const uint16_t port = realServer->port();
    realServer->Stop(SIGTERM);
    const auto infos = TakeInfos();
    ASSERT_EQ(infos.size(), 1u);
    const std::string message = infos[0].toStdString();
    const std::string head = std::string(lq::kTransferFailed) + "\r\n已写入题库 ", middle = " 题,表格中还有 ";
    ASSERT_TRUE(message.starts_with(head) && message.ends_with(" 题没有写入。")) << message;
    // atoi stops at the first character that is not a digit, so it reads just the number that
    // follows the head, and the next line does the same after the middle part.
    const int written = std::atoi(message.c_str() + head.size());
    const int left = std::atoi(message.c_str() + message.find(middle) + middle.size());
    EXPECT_EQ(written + left, kQuestions);
    // The grid holds exactly the rows not acknowledged, in order and numbered anew; the bank holds
    // the acknowledged ones and at most the batch whose reply was lost (a multi-row exchange is
    // stored whole or not at all).
    ASSERT_EQ(f.SGrid1->RowCount(), left + 1);
    for (int r = 1; r <= left; ++r) {
        ASSERT_EQ(f.SGrid1->CellText(0, r), std::to_string(r));
        // With 1250 rows acknowledged, for instance, grid row 1 must be question 1251.
        ASSERT_EQ(f.SGrid1->CellText(1, r), question(written + r));
    }
    const int stored = std::stoi(Rows("select count(*) from questions")[0]);
    // With 1000 acknowledged the bank may hold 1000 or 1250, depending on whether the batch in
    // flight was stored before its reply was lost. The minimum covers a last batch that reaches
    // the end.
    EXPECT_TRUE(stored == written || stored == std::min(written + lq::kRowsPerBatch, kQuestions))
        << stored << " " << written;

    // The server back on its address; the same commit again, without restarting the program.
    realServer = std::make_unique<lqtest::ServerProcess>(EXAMSERVER_PATH, "srv/data/mydb.db",
                                                         std::vector<std::string>{"--port", std::to_string(port)});
    ASSERT_TRUE(realServer->running());
    ui->AnswerNext(false);
    ui->AnswerNext(true);
    Run(f, 19);
    EXPECT_TRUE(TakeInfos().empty());
    EXPECT_EQ(Memo(f), Lines{"追加成功" + std::to_string(left)});
    // Exactly 3000 rows with 3000 distinct texts: a batch that was stored without being
    // acknowledged is sent again here and must not appear twice.
    EXPECT_EQ(Rows("select count(*), count(distinct ti), min(kemu), max(kemu) from questions"),
              Lines{std::to_string(kQuestions) + "|" + std::to_string(kQuestions) + "|第一章|第一章"});
    EXPECT_EQ(Rows("select ti from questions where ti not like '%题'"), Lines{});
    EXPECT_EQ(Grid(f), Lines{"||"});
}
