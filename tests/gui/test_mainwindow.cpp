// The main window: first start, the commands' gates, help and about, leaving pages, the exam lock.
#include "shellfixture.h"

#include "core/settingsfile.h"
#include "widgets/stringgrid.h"

#include <QAction>
#include <QDialog>
#include <QPointer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

// One command of the main window and what guards it. digit is the 1-based position in the
// permission text, and needsSpec tells whether a specialty must be chosen first. The button and
// menu item are pointers to members, so the table can be constant and is applied to whichever
// window a test created, as in w.*c.button.
struct Command {
    const char* name;
    int digit;
    bool needsSpec;
    QToolButton* TFrmclient::*button;
    QAction* TFrmclient::*item;   // nullptr: no menu item
    int opens = 0;                 // the page its installed screen opens without a specialty
};

// Rows that leave out the last value get opens = 0. The quiz and the library do open a page, but
// the tests recognise them by digits 9 and 10 because their frames are closed differently.
const Command kCommands[] = {
    {"批量追加", 2, true, &TFrmclient::Sptn_pladd, &TFrmclient::MenuItemPladd},
    {"题库编辑", 3, true, &TFrmclient::Sptn_edittiku, &TFrmclient::MenuItemEdittiku},
    {"随机出题", 4, true, &TFrmclient::Sptn_random, &TFrmclient::MenuItemRandom},
    {"试卷编辑", 5, false, &TFrmclient::Sptn_edittestku, &TFrmclient::MenuItemEdittestku, 3},
    {"人工组卷考试", 6, false, &TFrmclient::Sptn_test1, &TFrmclient::MenuItemTest1},
    {"自动组卷考试", 7, true, &TFrmclient::Sptn_test2, &TFrmclient::MenuItemTest2},
    {"题库模拟练习", 8, true, &TFrmclient::Sptn_test3, &TFrmclient::MenuItemTest3},
    {"知识抢答竞赛", 9, false, &TFrmclient::Sptn_const, nullptr},
    {"学习资料库", 10, false, &TFrmclient::SpeedButton10, nullptr},
};

// Builds a permission text that lacks exactly one right: AllBut(3) is "1101111111". The digit must
// lie between 1 and 10, as it is used as an index without a check.
std::string AllBut(int digit) {
    std::string p(10, '1');
    p[size_t(digit - 1)] = '0';
    return p;
}

const QString kNoRight = QStringLiteral("没有权限");
const QString kNoSpec = QStringLiteral("请选择专业！");

}  // namespace

// Pins down everything a first start creates and shows when the directory is empty, including that
// the local database has its tables but no rows.
TEST_F(ShellTest, FirstStartInAnEmptyDirectory) {
    TFrmclient& w = Standalone();
    for (const char* d : {"help", "ini", "data"}) EXPECT_TRUE(QFileInfo(QString::fromLatin1(d)).isDir()) << d;
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("data/mydb.db")));
    EXPECT_EQ(Rows("select count(*) from spectree"), std::vector<std::string>{"0"});
    EXPECT_EQ(w.windowTitle(), QStringLiteral("岚桥出题与考试系统（V5.2单机版）"));
    EXPECT_EQ(w.StatusPanel(0), QString());
    EXPECT_EQ(w.StatusPanel(1), QString());
    EXPECT_EQ(w.StatusPanel(2), QStringLiteral("本机IP:") + QString::fromStdString(w.LocalIP()));
    EXPECT_EQ(w.StatusPanel(3), QStringLiteral("当前专业:"));
    for (auto* p : w.StatusPanels) EXPECT_EQ(p->width(), 150);
    EXPECT_EQ(w.UserName(), "单机");
    EXPECT_EQ(w.PageControl1->count(), 8);
    EXPECT_EQ(w.PageControl1->tabText(2), QStringLiteral("题库编辑"));
    // With the tab bar hidden the user cannot switch pages directly; the commands do it, and so
    // their gates cannot be bypassed by a tab.
    EXPECT_TRUE(w.PageControl1->tabBar()->isHidden());
    EXPECT_EQ(w.CurrentPage(), 0);
    EXPECT_EQ(w.sgrid_canshu->ColCount(), 10);
    EXPECT_EQ(w.sgrid_canshu->RowCount(), 2);
    EXPECT_FALSE(w.Timer1->isActive());
    // page 0 shows the program's own picture, written where the user may replace it
    EXPECT_EQ(w.image_main->pixmap().width(), 1280);
    EXPECT_EQ(QImage(QStringLiteral("ini/main.jpg")).width(), 1280);
    EXPECT_EQ(w.Sptn_test3->toolTip(), QStringLiteral("题库模拟练习"));
    EXPECT_EQ(w.Sptn_test3->size(), QSize(54, 38));
    EXPECT_FALSE(w.Sptn_test3->icon().isNull());
    // Starting alone writes no settings file.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("ini/myappset.ini")));
}

TEST_F(ShellTest, NetworkEditionStartsWithoutLocalStore) {
    QDir().mkpath(QStringLiteral("ini"));
    // The picture has to exist before the window is created. Its size of 8 by 8 tells it apart
    // from the built-in one, which is 1280 wide.
    QImage(8, 8, QImage::Format_RGB32).save(QStringLiteral("ini/main.jpg"));
    TFrmclient& w = Network("1111111111");
    EXPECT_EQ(w.windowTitle(), QStringLiteral("岚桥出题与考试系统（V5.2网络版）"));
    EXPECT_FALSE(w.DM);
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("data/mydb.db")));
    EXPECT_TRUE(QFileInfo(QStringLiteral("data")).isDir());
    EXPECT_EQ(w.image_main->pixmap().size(), QSize(8, 8));   // the user's own picture wins
}

// The character takes three bytes in UTF-8, so twenty make 60. A cut at 50 would fall inside the
// seventeenth, which covers bytes 49 to 51; the name therefore ends after sixteen whole
// characters, at 48 bytes.
TEST_F(ShellTest, CurrentSpecialtyComesFromTheSettingsCutToFiftyBytes) {
    std::string longName;
    for (int i = 0; i < 20; ++i) longName += "计";   // 60 bytes
    lq::WriteSetting("专业操作", "专业代码", "jsj");
    lq::WriteSetting("专业操作", "专业名称", longName);
    TFrmclient& w = Standalone();
    EXPECT_EQ(w.CurrentSpecCode(), "jsj");
    EXPECT_EQ(w.CurrentSpecName(), longName.substr(0, 48));
    EXPECT_EQ(w.StatusPanel(3), QStringLiteral("当前专业:") + QString::fromStdString(longName.substr(0, 48)));
    EXPECT_EQ(w.StatusPanels[3]->toolTip(), QString::fromStdString(longName.substr(0, 48)));   // the whole name
}

// No specialty is chosen during the whole test, so a command that needs one has two reasons to
// refuse. Getting only the message about the right proves that permission is checked first.
TEST_F(ShellTest, NetworkGatesAskThePermissionDigitFirst) {
    TFrmclient& w = Network("1111111111");
    for (const Command& c : kCommands) {
        SCOPED_TRACE(c.name);
        SetLimitpower(AllBut(c.digit));   // taken at the next command, no new login
        QTest::mouseClick(w.*c.button, Qt::LeftButton);
        EXPECT_EQ(TakeInfos(), std::vector<QString>{kNoRight});
        if (c.item) {
            (w.*c.item)->trigger();
            EXPECT_EQ(TakeInfos(), std::vector<QString>{kNoRight});
        }
        SetLimitpower("1111111111");
        if (c.digit == 6) ui->NextDialog([](QDialog& d) { d.reject(); });   // the exam set-up, closed at once
        QTest::mouseClick(w.*c.button, Qt::LeftButton);
        // With all rights granted the second gate shows: commands that need a specialty ask for
        // it, and the others say nothing.
        EXPECT_EQ(TakeInfos(), c.needsSpec ? std::vector<QString>{kNoSpec} : std::vector<QString>{});
        if (c.opens) {   // back to the commands for the next one
            EXPECT_EQ(w.CurrentPage(), c.opens);
            ASSERT_NE(w.EditFrame(), nullptr);
            w.CloseFrame(w.EditFrame()->widget());
        } else if (c.digit == 9 || c.digit == 10) {   // the quiz and the library need no specialty: page 1
            EXPECT_EQ(w.CurrentPage(), 1);
            w.CloseFrame(c.digit == 9 ? w.ConstFrame.data() : w.BookFrame.data());
        }
        EXPECT_EQ(w.CurrentPage(), 0);
    }
    // a permission text too short for the digit grants nothing
    SetLimitpower("111111111");
    QTest::mouseClick(w.SpeedButton10, Qt::LeftButton);
    EXPECT_EQ(TakeInfos(), std::vector<QString>{kNoRight});
    EXPECT_FALSE(w.HasPermission(11));
    // a failed permission query grants nothing either, and says the network is down
    SetLimitpower("1111111111");
    // From here on the rights are complete but cannot be read. The user must get the network
    // message alone, not the one about a missing right, and no page may open.
    server->failRequests = true;
    const std::vector<QString> down{QStringLiteral("网络连接有问题,请稍候再试!")};
    for (const Command& c : kCommands) {
        SCOPED_TRACE(c.name);
        QTest::mouseClick(w.*c.button, Qt::LeftButton);
        EXPECT_EQ(TakeInfos(), down);
        EXPECT_EQ(w.CurrentPage(), 0);
    }
    QTest::mouseClick(w.Sptn_addspec, Qt::LeftButton);   // no empty catalogue: the message instead
    EXPECT_EQ(TakeInfos(), down);
    EXPECT_FALSE(w.HasPermission(1));
}

// The standalone edition has no permission text, so even numbers beyond the ten digits are
// granted. The commands are tried twice, first without a specialty and then with one.
TEST_F(ShellTest, StandaloneGatesAskOnlyForTheSpecialty) {
    TFrmclient& w = Standalone();
    for (int n = 1; n <= 12; ++n) EXPECT_TRUE(w.HasPermission(n)) << n;
    for (const Command& c : kCommands) {
        SCOPED_TRACE(c.name);
        if (c.digit == 6) ui->NextDialog([](QDialog& d) { d.reject(); });   // the exam set-up, closed at once
        QTest::mouseClick(w.*c.button, Qt::LeftButton);
        EXPECT_EQ(TakeInfos(), c.needsSpec ? std::vector<QString>{kNoSpec} : std::vector<QString>{});
    }
    w.SetCurrentSpec("jsj", "计算机");
    for (const Command& c : kCommands) {
        SCOPED_TRACE(c.name);
        // Each set-up dialog has to be queued before the click that opens it. These three commands
        // can open one from the button and another from the menu item, hence two answers.
        if (c.digit == 4 || c.digit == 6 || c.digit == 7)   // the random-paper and both exam set-up dialogs,
            for (int i = 0; i < 2; ++i) ui->NextDialog([](QDialog& d) { d.reject(); });   // from the button and the menu: closed
        QTest::mouseClick(w.*c.button, Qt::LeftButton);
        if (c.item) (w.*c.item)->trigger();
        // only the automatic paper has something to say: the specialty has no questions
        for (const QString& said : TakeInfos()) EXPECT_EQ(said, QStringLiteral("题库中没有本专业的题!"));
    }
}

TEST_F(ShellTest, HelpAboutAndRelogin) {
    TFrmclient& w = Standalone();
    QTest::mouseClick(w.Sptn_help, Qt::LeftButton);
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("帮助文件己丢失!")});
    QFile pdf(QStringLiteral("help/help.pdf"));
    // An empty file is enough, as only its presence decides between the message and opening it.
    ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
    pdf.close();
    w.MenuItemHelp->trigger();
    EXPECT_TRUE(TakeInfos().empty());
    // The first attempt is recorded too, although it ended in the message; the path of the
    // successful one is therefore at index 1.
    ASSERT_EQ(ui->opened.size(), 2u);
    EXPECT_EQ(ui->opened[1], QDir::current().absoluteFilePath(QStringLiteral("help/help.pdf")));

    ui->NextDialog([](QDialog& d) { d.accept(); });
    w.MenuItem13->trigger();
    EXPECT_EQ(ui->dialogTitles, std::vector<QString>{QStringLiteral("关于")});

    // Logging in again from the menu only shows advice; the window stays as it is.
    w.MenuItem1->trigger();
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("关闭程序再重启吧！")});
    EXPECT_TRUE(w.isVisible());
    QTest::mouseClick(w.Sptn_mainexit, Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
}

// A question frame stand-in: counts creations, remembers its hint, may hold stored questions.
struct FakeFrames {
    int created = 0;
    int saved = 0;
    bool stored = false;
    QString hint;

    // Answers through its owner instead of keeping values of its own, so a test can change stored
    // while the frame is already on a page and the window sees it at its next question.
    class Frame : public QLabel, public lq::QuestionFrame {
    public:
        Frame(FakeFrames& owner, QWidget* panel)
            : QLabel(QStringLiteral("frame %1").arg(owner.created), panel), owner_(owner) {}
        QWidget* widget() override { return this; }
        bool hasStoredQuestions() const override { return owner_.stored; }
        void setFrameHint(const QString& h) override { owner_.hint = h; }
        // The returned name is what the exam page shows after its caption for the paper's
        // specialty.
        QString loadExam(bool) override { return QStringLiteral("计算机"); }
        void showAnswer() override {}
        void saveWrong() override { ++owner_.saved; }

    private:
        FakeFrames& owner_;
    };

    void Install(TFrmclient& w) {
        // Replaces the factory the window calls when a page needs a frame. The counter goes up
        // before the constructor reads it, so the first label says "frame 1". The panel becomes
        // the Qt parent and with that owns the frame.
        w.screens.createEditFrame = [this](lq::ScreenContext&, QWidget* panel) {
            ++created;
            return new Frame(*this, panel);
        };
    }
};

// Both work pages follow the same rules: each visit creates a frame, the program cannot be closed
// meanwhile, and the page can be left only when the frame holds no stored questions.
TEST_F(ShellTest, LeavingBankAndPaperPagesWithStoredQuestions) {
    TFrmclient& w = Standalone();
    FakeFrames frames;
    frames.Install(w);
    w.SetCurrentSpec("jsj", "计算机");

    struct Page {
        QToolButton* open;
        QToolButton* exit;
        int index;
        QWidget* panel;
        QString hint;
    } pages[] = {
        {w.Sptn_edittiku, w.Sptn_editexit, 2, w.Pnl_edit, QStringLiteral("提示:请先打开题库。")},
        {w.Sptn_edittestku, w.Sptn_testeditexit, 3, w.Pnl_testedit, QStringLiteral("提示:请先打开试卷文件或库内试卷。")},
    };
    for (const Page& p : pages) {
        SCOPED_TRACE(p.index);
        const int before = frames.created;
        QTest::mouseClick(p.open, Qt::LeftButton);
        ASSERT_EQ(w.CurrentPage(), p.index);
        EXPECT_EQ(frames.created, before + 1);
        EXPECT_EQ(w.EditFrame()->widget()->parentWidget(), p.panel);
        EXPECT_EQ(frames.hint, p.hint);
        if (p.index == 2) {
            EXPECT_EQ(w.lbl_edit->text(), QStringLiteral("专业名称：计算机"));
        }

        // the program does not close while a work page is shown
        w.close();
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("请关闭子窗口后再关闭程序！")});

        // Stored questions block the exit button: the page and its frame must survive the click,
        // or the user would lose unsaved work.
        frames.stored = true;
        QTest::mouseClick(p.exit, Qt::LeftButton);
        EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("有暂存数据,请点击保存按纽后再退出")});
        EXPECT_EQ(w.CurrentPage(), p.index);
        EXPECT_NE(w.EditFrame(), nullptr);

        frames.stored = false;
        // QPointer turns null when the widget is destroyed, which lets the test see the deletion
        // without touching a dead object.
        QPointer<QWidget> old = w.EditFrame()->widget();
        QTest::mouseClick(p.exit, Qt::LeftButton);
        EXPECT_TRUE(TakeInfos().empty());
        EXPECT_EQ(w.CurrentPage(), 0);
        EXPECT_EQ(w.EditFrame(), nullptr);
        // The frame is removed by a deferred delete, which normally waits for the event loop.
        // Sending those events here makes it happen before the check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(old.isNull());
    }
    // a fresh frame on the next visit
    frames.hint.clear();
    QTest::mouseClick(w.Sptn_edittiku, Qt::LeftButton);
    // Two frames came from the loop, one per page; this visit must create the third instead of
    // reusing one.
    EXPECT_EQ(frames.created, 3);
    EXPECT_EQ(frames.hint, QStringLiteral("提示:请先打开题库。"));
}

TEST_F(ShellTest, PracticePageGetsTheFrameAndItsCaption) {
    TFrmclient& w = Standalone();
    FakeFrames frames;
    frames.Install(w);
    w.SetCurrentSpec("jsj", "计算机");
    // Without a frame on the practice page saving does nothing; the same call further down reaches
    // the frame once.
    w.SaveWrongOnPracticePage();
    EXPECT_EQ(frames.saved, 0);
    QTest::mouseClick(w.Sptn_test3, Qt::LeftButton);
    EXPECT_EQ(w.CurrentPage(), 5);
    EXPECT_EQ(w.Lbl_exercise->text(), QStringLiteral("专业:计算机"));
    EXPECT_EQ(frames.hint, QStringLiteral("提示:请选择练习的方式。"));
    w.SaveWrongOnPracticePage();
    EXPECT_EQ(frames.saved, 1);
}

// An exam starts only on a paper with questions: one row in Buf_main.
static void OnePaperRowInBufMain(TFrmclient& w, lq::TDM& store) {
    // The row goes into the local store first and is then read into the window's buffer, which is
    // what the exam start looks at.
    ASSERT_TRUE(store.LocalExecute("insert into test(primaryguid,spec,kind,ti,daan,fz) values('{X1}','计算机','判断','t','对','1')"));
    ASSERT_TRUE(w.FetchDataset("select * from test", w.Buf_main()));
}

TEST_F(ShellTest, ExamLocksTheWindowUntilHandIn) {
    TFrmclient& w = Standalone();
    FakeFrames frames;
    frames.Install(w);
    OnePaperRowInBufMain(w, Store());
    // Stands in for the set-up dialog and returns its result, the length of the exam in minutes:
    // 30 become the 1800 seconds on the clock.
    w.screens.runTestLogin = [](lq::ScreenContext&) { return std::optional<int>(30); };
    w.showMaximized();
    // Waits until the window really is maximized, because the checks further down expect it to
    // return to that state.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.isMaximized(); }, 2000));

    QTest::mouseClick(w.Sptn_test1, Qt::LeftButton);
    ASSERT_EQ(w.CurrentPage(), 4);
    EXPECT_EQ(w.Clock().examSeconds, 1800);
    EXPECT_EQ(w.Clock().usedSeconds, 0);
    EXPECT_TRUE(w.Timer1->isActive());
    EXPECT_EQ(w.Lbl_testspec->text(), QStringLiteral("试卷专业:计算机"));
    EXPECT_EQ(w.EditFrame()->widget()->parentWidget(), w.Pnl_test);
    EXPECT_TRUE(w.StaysOnTop());
    EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(w.ShowsOnTaskbar());   // manual-paper exam
    EXPECT_TRUE(w.isVisible());

    // close from the title bar is ignored without a message
    w.close();
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(TakeInfos().empty());
    // minimize and restore are undone
    // (a window manager answers late: wait for the state to settle)
    w.showMinimized();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isMinimized() && w.isMaximized(); }, 2000));
    w.showNormal();
    // The pause gives the change to normal size time to arrive. qWaitFor returns as soon as its
    // condition holds, so without it the window might still count as maximized and the check would
    // prove nothing.
    QTest::qWait(100);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.isMaximized(); }, 2000));

    // hand-in (the exam page's own code) puts everything back
    w.SetStayOnTop(false);
    w.SetShowOnTaskbar(true);
    // After these three calls the window obeys again: minimizing lasts, and closing works without
    // a message because page 0 is not a work page.
    w.ShowPage(0);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    w.showMinimized();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.isMinimized(); }, 2000));
    w.close();
    EXPECT_FALSE(w.isVisible());
}

// Starts the exam through the other set-up dialog: 2 minutes give 120 seconds. The window stays on
// top as in the manual-paper exam but keeps its taskbar entry.
TEST_F(ShellTest, AutomaticExamKeepsTheTaskbarEntry) {
    TFrmclient& w = Standalone();
    FakeFrames frames;
    frames.Install(w);
    w.SetCurrentSpec("jsj", "计算机");
    OnePaperRowInBufMain(w, Store());
    w.screens.runRandTest = [](lq::ScreenContext&, const QString&) { return std::optional<int>(2); };
    QTest::mouseClick(w.Sptn_test2, Qt::LeftButton);
    EXPECT_EQ(w.CurrentPage(), 4);
    EXPECT_EQ(w.Clock().examSeconds, 120);
    EXPECT_TRUE(w.StaysOnTop());
    EXPECT_TRUE(w.ShowsOnTaskbar());
    // a set-up dialog left without OK starts nothing
    w.ShowPage(0);
    w.SetStayOnTop(false);
    // An empty optional means the dialog was cancelled, which is different from an exam of zero
    // minutes.
    w.screens.runRandTest = [](lq::ScreenContext&, const QString&) { return std::optional<int>(); };
    // The first exam left the timer running. It is stopped by hand so that the last check shows
    // whether the cancelled set-up started it again.
    w.Timer1->stop();
    QTest::mouseClick(w.Sptn_test2, Qt::LeftButton);
    EXPECT_EQ(w.CurrentPage(), 0);
    EXPECT_FALSE(w.Timer1->isActive());
}
