/*
 * Builds the main window as eight pages behind a hidden tab bar and runs an exam from start to
 * hand-in. A command of page 0 passes Gate, gets its frame or dialog from the factories in screens
 * and moves on through ShowPage; CloseFrame leads back to page 0. Pages 2 to 5 share one question
 * frame. StartExam needs the paper in bufMain_, and BeginServerExam before it when the server runs
 * the exam; Timer1 then drives the clock, examWatch_ guards the window, and HandIn ends it,
 * repeated by handInRetry_ while the server cannot be reached.
 */
#include "app/untclient.h"

#include "accounts/permission.h"
#include "accounts/specrules.h"
#include "accounts/untspec.h"
#include "app/pictures.h"
#include "core/settingsfile.h"
#include "app/untabout.h"
#include "core/utilities.h"
#include "data/localstore.h"
#include "data/schema.h"
#include "exam/examresult.h"
#include "exam/examrules.h"
#include "practice/practicebar.h"
#include "question/questionlogic.h"
#include "widgets/formkit.h"
#include "widgets/offthread.h"
#include "widgets/qtext.h"
#include "widgets/stringgrid.h"
#include "widgets/uiservices.h"

#include <QAction>

#include <algorithm>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// A panel that hosts a frame filling it.
QWidget* FramePanel(QWidget* parent, const char* name) {
    // The panel gets its layout here because PutIntoPanel adds frames through panel->layout(),
    // which would be null for a bare widget.
    auto* panel = new QWidget(parent);
    panel->setObjectName(QLatin1String(name));
    auto* lay = new QVBoxLayout(panel);
    lay->setContentsMargins(0, 0, 0, 0);
    return panel;
}

// The small clock face before the exam's times.
QPixmap ClockPicture(int size) {
    // The pixmap starts transparent so the bar's background shows around the round face.
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset keeps the whole outline inside the pixmap: at size 22 the face is 19 by 19
    // starting at 1.5, and its pen, 1.5 wide, reaches only 0.75 beyond that edge.
    const QRectF face(1.5, 1.5, size - 3.0, size - 3.0);
    p.setPen(QPen(QColor(0x3B, 0x5B, 0x8C), 1.5));
    p.setBrush(QColor(0xF4, 0xF7, 0xFB));
    p.drawEllipse(face);
    const QPointF c = face.center();
    p.setPen(QPen(QColor(0x33, 0x33, 0x33), 1.6, Qt::SolidLine, Qt::RoundCap));
    // At size 22 the centre is (11, 11); this hand goes about 7 pixels up and the next about 4.8
    // to the right, so the face reads three o'clock.
    p.drawLine(c, c + QPointF(0, -size * 0.32));   // minutes
    p.drawLine(c, c + QPointF(size * 0.22, 0));     // hours
    return pm;
}

}  // namespace

// The order matters: the pages exist before the builders fill them, and FormCreate comes last
// because it writes to the status panels, the start picture and the parameter grid that the
// builders create.
TFrmclient::TFrmclient(bool networkEdition, QWidget* parent)
    : QMainWindow(parent), networkEdition_(networkEdition) {
    setObjectName(QStringLiteral("Frmclient"));
    setFont(lq::ProgramFont());
    resize(832, 485);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setDocumentMode(true);
    setCentralWidget(PageControl1);
    static const char* const kCaptions[8] = {"主界面", "批量追加", "题库编辑", "试卷编辑", "机上测试",
                                             "TabSheet6", "TabSheet7", "TabSheet8"};
    for (int i = 0; i < 8; ++i) {
        TabSheets[size_t(i)] = new QWidget(PageControl1);
        TabSheets[size_t(i)]->setObjectName(QStringLiteral("TabSheet%1").arg(i + 1));
        PageControl1->addTab(TabSheets[size_t(i)], QString::fromUtf8(kCaptions[i]));
    }
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    // The shared clock state carries a plain pointer to the timer; the window stays its owner
    // through Qt's parent link.
    clock_.timer = Timer1;
    connect(Timer1, &QTimer::timeout, this, &TFrmclient::Timer1Timer);
    handInRetry_ = new QTimer(this);
    handInRetry_->setInterval(10000);
    // Single shot, so the ten seconds count from the last failed hand-in: HandIn starts the timer
    // again after another failure, and a slow attempt cannot pile up further ones.
    handInRetry_->setSingleShot(true);
    connect(handInRetry_, &QTimer::timeout, this, [this] {
        // Passing true skips the question about unanswered items and the message box, so a
        // repeated attempt never interrupts the candidate. The guards drop a shot that comes after
        // the exam is over or during another hand-in.
        if (courier_ && currentPage_ == lq::kExamPage && !handingIn_) HandIn(true);
    });
    examWatch_ = new QTimer(this);
    // Five checks a second; CheckExamWindow stops this timer itself once the exam window no longer
    // has to be held.
    examWatch_->setInterval(200);
    connect(examWatch_, &QTimer::timeout, this, &TFrmclient::CheckExamWindow);

    BuildPage0();
    BuildWorkPages();

    Action1 = new QAction(QStringLiteral("Action1"), this);
    Action1->setShortcut(QKeySequence(Qt::Key_F9));
    // Application-wide context lets F9 work whichever window of the program has the focus. The
    // action sits in no menu, so addAction on the window is what makes the shortcut active.
    Action1->setShortcutContext(Qt::ApplicationShortcut);
    addAction(Action1);
    connect(Action1, &QAction::triggered, this, &TFrmclient::Action1Execute);

    // Connected after the tabs were added, since adding the first tab already emits currentChanged
    // and would run the handler on a half-built window.
    connect(PageControl1, &QTabWidget::currentChanged, this, &TFrmclient::PageControl1Change);
    FormCreate();
}

// Defined here because the objects held by unique_ptr, such as the courier and the local store,
// need their complete types when they are destroyed.
TFrmclient::~TFrmclient() = default;

// Page 0 is stacked from top to bottom: menu bar, command buttons, picture, status bar. Menu
// entries and buttons with the same task share one handler, so a permission check placed in the
// handler covers both.
void TFrmclient::BuildPage0() {
    QWidget* page = TabSheets[0];
    auto* lay = new QVBoxLayout(page);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    ToolBar1 = new QToolBar(page);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    lq::PaintBackground(*ToolBar1);
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Returns the menu rather than the button, because the entries are added to it below; the menu
    // belongs to the window.
    auto dropDown = [&](const QString& text) {
        auto* menu = new QMenu(text, this);
        ToolBar1->addWidget(lq::DropDownButton(ToolBar1, nullptr, text, menu));
        return menu;
    };
    MenuSystem = dropDown(QStringLiteral("系统菜单"));
    MenuBank = dropDown(QStringLiteral("题库操作"));
    MenuExam = dropDown(QStringLiteral("考试练习"));
    MenuHelp = dropDown(QStringLiteral("帮助"));
    // Takes a member function pointer, so a handler with the wrong signature is rejected when
    // compiling instead of failing at run time.
    auto item = [&](QMenu* menu, const QString& text, void (TFrmclient::*handler)()) {
        QAction* a = menu->addAction(text);
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    MenuItem1 = item(MenuSystem, QStringLiteral("重新登陆"), &TFrmclient::MenuItem1Click);
    MenuItemExit = item(MenuSystem, QStringLiteral("退出系统"), &TFrmclient::Sptn_mainexitClick);
    MenuItemSpec = item(MenuBank, QStringLiteral("选择专业"), &TFrmclient::Sptn_addspecClick);
    MenuItemPladd = item(MenuBank, QStringLiteral("批量追加"), &TFrmclient::Sptn_pladdClick);
    MenuItemEdittiku = item(MenuBank, QStringLiteral("题库编辑"), &TFrmclient::Sptn_edittikuClick);
    MenuItemRandom = item(MenuExam, QStringLiteral("随机出题"), &TFrmclient::Sptn_randomClick);
    MenuItemEdittestku = item(MenuExam, QStringLiteral("试卷编辑"), &TFrmclient::Sptn_edittestkuClick);
    MenuItemAnalysis = item(MenuExam, QStringLiteral("成绩分析"), &TFrmclient::Sptn_analysisClick);
    MenuItemTest1 = item(MenuExam, QStringLiteral("人工组卷考试"), &TFrmclient::Sptn_test1Click);
    MenuItemTest2 = item(MenuExam, QStringLiteral("自动组卷考试"), &TFrmclient::Sptn_test2Click);
    MenuItemTest3 = item(MenuExam, QStringLiteral("题库模拟练习"), &TFrmclient::Sptn_test3Click);
    MenuItemHelp = item(MenuHelp, QStringLiteral("帮助"), &TFrmclient::Sptn_helpClick);
    MenuItem13 = item(MenuHelp, QStringLiteral("关于"), &TFrmclient::MenuItem13Click);
    lay->addWidget(ToolBar1);

    Panel1 = lq::ColouredPanel(page, "Panel1");
    auto* bar = new QHBoxLayout(Panel1);
    bar->setContentsMargins(2, 2, 2, 2);
    bar->setSpacing(1);
    // One row describes one button. The first field is the address of the window's own pointer
    // member, which the loop below fills, so the rest of the class can reach the button by name.
    struct Cmd {
        QToolButton** button;
        const char* name;
        const char* hint;
        const char* icon;
        const char* mark;
        QColor tint;
        void (TFrmclient::*handler)();
    };
    // The order of the rows is the order of the buttons from left to right.
    const Cmd cmds[] = {
        {&Sptn_addspec, "Sptn_addspec", "题库专业编辑", "folder-new", "专", QColor(0x3B, 0x7D, 0xC4), &TFrmclient::Sptn_addspecClick},
        {&Sptn_pladd, "Sptn_pladd", "题库批量追加", "document-new", "追", QColor(0x4C, 0x9A, 0x5B), &TFrmclient::Sptn_pladdClick},
        {&Sptn_edittiku, "Sptn_edittiku", "题库内容编辑", "accessories-text-editor", "编", QColor(0x4C, 0x9A, 0x5B), &TFrmclient::Sptn_edittikuClick},
        {&Sptn_random, "Sptn_random", "人工随机出题", "emblem-documents", "出", QColor(0xC4, 0x7A, 0x2B), &TFrmclient::Sptn_randomClick},
        {&Sptn_edittestku, "Sptn_edittestku", "试卷编辑浏览", "document-page-setup", "卷", QColor(0xC4, 0x7A, 0x2B), &TFrmclient::Sptn_edittestkuClick},
        {&Sptn_analysis, "Sptn_analysis", "成绩分析", "x-office-spreadsheet", "析", QColor(0xC4, 0x7A, 0x2B), &TFrmclient::Sptn_analysisClick},
        {&Sptn_test1, "Sptn_test1", "人工组卷考试", "task-due", "考", QColor(0xB0, 0x3A, 0x3A), &TFrmclient::Sptn_test1Click},
        {&Sptn_test2, "Sptn_test2", "自动组卷考试", "system-run", "自", QColor(0xB0, 0x3A, 0x3A), &TFrmclient::Sptn_test2Click},
        {&Sptn_test3, "Sptn_test3", "题库模拟练习", "applications-science", "练", QColor(0x6A, 0x4C, 0xA8), &TFrmclient::Sptn_test3Click},
        {&Sptn_const, "Sptn_const", "知识抢答竞赛", "trophy-gold", "赛", QColor(0x6A, 0x4C, 0xA8), &TFrmclient::Sptn_constClick},
        {&SpeedButton10, "SpeedButton10", "学习资料库", "accessories-dictionary", "书", QColor(0x3B, 0x7D, 0xC4), &TFrmclient::SpeedButton10Click},
        {&Sptn_help, "Sptn_help", "帮助说明", "help-browser", "？", QColor(0x55, 0x66, 0x77), &TFrmclient::Sptn_helpClick},
        {&Sptn_mainexit, "Sptn_mainexit", "退出系统", "application-exit", "退", QColor(0x55, 0x66, 0x77), &TFrmclient::Sptn_mainexitClick},
    };
    for (const Cmd& c : cmds) {
        auto* b = new QToolButton(Panel1);
        b->setObjectName(QLatin1String(c.name));
        b->setToolTip(QString::fromUtf8(c.hint));
        b->setIcon(lq::ButtonGlyph(QLatin1String(c.icon), QString::fromUtf8(c.mark), c.tint));
        b->setIconSize(QSize(32, 32));
        b->setFixedSize(54, 38);
        b->setAutoRaise(true);
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        connect(b, &QToolButton::clicked, this, c.handler);
        bar->addWidget(b);
        *c.button = b;
    }
    bar->addStretch(1);
    lay->addWidget(Panel1);

    image_main = new QLabel(page);
    image_main->setObjectName(QStringLiteral("image_main"));
    // The picture is stretched to the label, and the Ignored size policy on the next line keeps
    // its own size out of the layout; otherwise a large picture would force a large minimum window
    // size.
    image_main->setScaledContents(true);
    image_main->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    lay->addWidget(image_main, 1);

    StatusBar1 = new QStatusBar(page);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    for (size_t i = 0; i < StatusPanels.size(); ++i) {
        auto* l = new QLabel(StatusBar1);
        // The fixed width keeps the panels in place when their texts change; a longer text is cut,
        // which is why SetCurrentSpec also sets a tool tip.
        l->setFixedWidth(150);
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        StatusBar1->addWidget(l);
        StatusPanels[i] = l;
    }
    lay->addWidget(StatusBar1);
}

// Prepares pages 1 to 7 with bars and empty panels only. The frames that fill the panels are made
// later by the commands, because the factories in screens are installed into a window that already
// exists.
void TFrmclient::BuildWorkPages() {
    auto topBar = [&](QWidget* page, QVBoxLayout* lay) {
        QWidget* bar = lq::ColouredPanel(page);
        auto* h = new QHBoxLayout(bar);
        h->setContentsMargins(4, 2, 4, 2);
        lay->addWidget(bar);
        return h;
    };
    auto pageLayout = [&](int i) {
        auto* lay = new QVBoxLayout(TabSheets[size_t(i)]);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->setSpacing(0);
        return lay;
    };
    {   // 1: batch import, quiz or library
        auto* lay = pageLayout(1);
        // The one panel for three frames: batch import, quiz and library are all created into it
        // and shown as page 1.
        Pnl_pladd = FramePanel(TabSheets[1], "Pnl_pladd");
        lay->addWidget(Pnl_pladd);
    }
    {   // 2: bank editing
        auto* lay = pageLayout(2);
        auto* h = topBar(TabSheets[2], lay);
        Sptn_editexit = lq::ToolButton(TabSheets[2], "Sptn_editexit", QStringLiteral("退出"));
        connect(Sptn_editexit, &QToolButton::clicked, this, &TFrmclient::Sptn_editexitClick);
        h->addWidget(Sptn_editexit);
        lbl_edit = new QLabel(TabSheets[2]);
        lbl_edit->setObjectName(QStringLiteral("lbl_edit"));
        lbl_edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        h->addWidget(lbl_edit, 1);
        // The row is remembered so EnsureBankEditBar can insert the command bar at its front when
        // the page is first used.
        bankEditBarRow_ = h;
        Pnl_edit = FramePanel(TabSheets[2], "Pnl_edit");
        lay->addWidget(Pnl_edit, 1);
    }
    {   // 3: paper editing
        auto* lay = pageLayout(3);
        auto* h = topBar(TabSheets[3], lay);
        // Kept for the same purpose by EnsurePaperEditBar.
        paperEditBarRow_ = h;
        Sptn_testeditexit = lq::ToolButton(TabSheets[3], "Sptn_testeditexit", QStringLiteral("退出"));
        connect(Sptn_testeditexit, &QToolButton::clicked, this, &TFrmclient::Sptn_testeditexitClick);
        h->addWidget(Sptn_testeditexit);
        Pnl_testedit = FramePanel(TabSheets[3], "Pnl_testedit");
        lay->addWidget(Pnl_testedit, 1);
    }
    {   // 4: exam
        auto* lay = pageLayout(4);
        auto* h = topBar(TabSheets[4], lay);
        QWidget* page = TabSheets[4];
        QFont big = font();
        big.setPixelSize(16);
        big.setBold(true);
        // Adds caption, clock face and time to the row in that order. The two pointers are taken
        // by reference, so the call sets the window's members, which StartExam and Timer1Timer
        // write to later.
        auto clockRow = [&](const char* caption, QLabel*& picture, QLabel*& time, const char* pictureName,
                            const char* timeName) {
            auto* c = new QLabel(QString::fromUtf8(caption), page);
            c->setFont(big);
            h->addWidget(c);
            picture = new QLabel(page);
            picture->setObjectName(QLatin1String(pictureName));
            picture->setPixmap(ClockPicture(22));
            h->addWidget(picture);
            time = new QLabel(lq::Q(lq::FormatClock(0)), page);
            time->setObjectName(QLatin1String(timeName));
            time->setFont(big);
            time->setStyleSheet(QStringLiteral("color: #B03A3A;"));
            h->addWidget(time);
            h->addSpacing(18);
        };
        clockRow("用时", ImageUsed, LblUsed, "ImageUsed", "LblUsed");
        clockRow("剩时", ImageHave, Lblhave, "ImageHave", "Lblhave");
        Lbl_testspec = new QLabel(page);
        Lbl_testspec->setObjectName(QStringLiteral("Lbl_testspec"));
        Lbl_testspec->setFont(big);
        // The stretch of 1 gives this label the spare width and so pushes the waiting notice and
        // the hand-in button to the right edge.
        h->addWidget(Lbl_testspec, 1);
        // answers the server has not acknowledged yet (network trouble): the exam goes on
        Lbl_waiting = new QLabel(page);
        Lbl_waiting->setObjectName(QStringLiteral("Lbl_waiting"));
        Lbl_waiting->setStyleSheet(QStringLiteral("color: #B03A3A; font-weight: bold;"));
        // Hidden until answers are waiting while the server is out of reach, or a hand-in fails.
        Lbl_waiting->hide();
        h->addWidget(Lbl_waiting);
        Sptn_jiaojuan = lq::ToolButton(page, "Sptn_jiaojuan", QStringLiteral("交卷"));
        Sptn_jiaojuan->setFont(big);
        Sptn_jiaojuan->setMinimumWidth(80);
        connect(Sptn_jiaojuan, &QToolButton::clicked, this, &TFrmclient::Sptn_jiaojuanClick);
        h->addWidget(Sptn_jiaojuan);
        Pnl_test = FramePanel(page, "Pnl_test");
        lay->addWidget(Pnl_test, 1);
    }
    {   // 5: practice
        auto* lay = pageLayout(5);
        Lbl_exercise = new QLabel(TabSheets[5]);
        Lbl_exercise->setObjectName(QStringLiteral("Lbl_exercise"));
        Sptn_showdaan = lq::ToolButton(TabSheets[5], "Sptn_showdaan", QStringLiteral("查看答案F9"));
        connect(Sptn_showdaan, &QToolButton::clicked, this, &TFrmclient::Action1Execute);
        Sptn_savecuoti = lq::ToolButton(TabSheets[5], "Sptn_savecuoti", QStringLiteral("错题保存"));
        // The button is in no layout and stays hidden, yet it is needed: SaveWrongOnPracticePage
        // calls click() on it, which works on a hidden button as long as it is enabled.
        Sptn_savecuoti->hide();
        connect(Sptn_savecuoti, &QToolButton::clicked, this, [this] {
            if (lq::QuestionFrame* f = EditFrame()) f->saveWrong();
        });
        // The bar gets a reference to screens, not a copy, so it sees factories installed after
        // this constructor has run.
        PracticeBar = new TPracticeBar(*this, screens, TabSheets[5], Sptn_showdaan, Lbl_exercise);
        // The practice ends through the same HandIn as the exam; false means the user asked, so
        // unanswered questions lead to a query first.
        PracticeBar->handIn = [this] { HandIn(false); };
        lay->addWidget(PracticeBar);
        Pnl_exercise = FramePanel(TabSheets[5], "Pnl_exercise");
        lay->addWidget(Pnl_exercise, 1);
    }
    {   // 6: unused
        auto* lay = pageLayout(6);
        lay->addWidget(new QWidget(TabSheets[6]));
    }
    {   // 7: exam parameters
        auto* lay = pageLayout(7);
        sgrid_canshu = new lq::StringGrid(TabSheets[7]);
        sgrid_canshu->setObjectName(QStringLiteral("sgrid_canshu"));
        // Hidden because the grid serves as storage: FormCreate gives it its size, and the code
        // reads and writes exam parameters as cells instead of showing them.
        sgrid_canshu->hide();
        lay->addWidget(sgrid_canshu);
        Pbar_main = new QProgressBar(TabSheets[7]);
        Pbar_main->setObjectName(QStringLiteral("Pbar_main"));
        lay->addWidget(Pbar_main);
        lay->addStretch(1);
    }
}

// Prepares the state the window starts with. All paths are relative to the working directory, and
// the folders come first because the start picture is written into ini below.
void TFrmclient::FormCreate() {
    QDir cwd = QDir::current();
    for (const char* dir : {"help", "ini", "data"})
        if (!cwd.exists(QLatin1String(dir))) cwd.mkpath(QLatin1String(dir));

    DA.networkEdition = networkEdition_;
    if (networkEdition_) {
        setWindowTitle(QStringLiteral("岚桥出题与考试系统（V5.2网络版）"));
    } else {
        setWindowTitle(QStringLiteral("岚桥出题与考试系统（V5.2单机版）"));
        // The standalone edition opens its store in the working directory. DM owns it and DA.local
        // only borrows it, so DM must not be replaced without updating DA. In the network edition
        // neither is set here.
        DM = std::make_unique<lq::TDM>(".");
        DA.local = DM.get();
    }
    localIP_ = lq::GetLocalIP();
    // The result is not needed: when the picture could not be written, the check on the next line
    // fails and the label simply stays empty.
    lq::EnsureMainPagePicture(QStringLiteral("ini/main.jpg"));
    if (lq::IsPictureFile(QStringLiteral("ini/main.jpg"))) image_main->setPixmap(QPixmap(QStringLiteral("ini/main.jpg")));
    // Brings back the speciality saved in the settings. On a first start both values are empty,
    // and Gate then refuses the commands that need a speciality until one is chosen.
    SetCurrentSpec(lq::ReadSetting("专业操作", "专业代码", ""), lq::ReadSetting("专业操作", "专业名称", ""));
    SetStatusPanel(2, QStringLiteral("本机IP:") + lq::Q(localIP_));
    DA.userName = "单机";
    sgrid_canshu->SetColCount(10);
    sgrid_canshu->SetRowCount(2);
    // With the tab bar hidden the user cannot switch pages by hand, so pages change only where the
    // code calls ShowPage.
    PageControl1->tabBar()->hide();
    ShowPage(0);
}

// Qt sends this event again whenever the window is shown anew, for instance after ApplyWindowFlags
// or TakeBackExamWindow, but the login may run only once.
void TFrmclient::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (!shownOnce_) {
        // Set before FormShow: the login runs its own dialog inside that call, and another show
        // event arriving meanwhile must not start a second one.
        shownOnce_ = true;
        FormShow();
    }
}

void TFrmclient::FormShow() {
    if (currentPage_ == 1 || !networkEdition_) return;
    // The login dialog TFrmlogin (caption "用户登录", login page) runs here; without it installed
    // the network edition starts without a login.
    if (!screens.runLogin) return;
    if (screens.runLogin(*this)) {
        // These panels are filled only after a successful login, when the server and the user are
        // known.
        SetStatusPanel(0, QStringLiteral("服务端IP:") + lq::Q(ServerHost()));
        SetStatusPanel(1, QStringLiteral("用户名:") + lq::Q(UserName()));
        // An exam this candidate left open (the program or the machine stopped) is offered again.
        if (screens.offerOpenExam)
            QTimer::singleShot(0, this, [this] {
                // Run from the event loop, so the show event has finished before an exam changes
                // the window's flags. An empty result means no exam is resumed; otherwise the kind
                // stored in the parameter grid tells whether it was a manually composed paper.
                if (const auto minutes = screens.offerOpenExam(*this))
                    StartExam(*minutes, ExamParameters().CellText(lq::exampar::kKind, lq::exampar::kRow) ==
                                            lq::kManualExamKind);
            });
    } else {
        // Quitting is posted instead of called at once, because quit() has no effect before the
        // event loop runs and the window may be shown before that. Until then the window is
        // hidden.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        hide();
    }
}

// An index out of range gives an empty string, and the setter below ignores it, so callers need
// not check.
QString TFrmclient::StatusPanel(int i) const {
    return i >= 0 && i < int(StatusPanels.size()) ? StatusPanels[size_t(i)]->text() : QString();
}

void TFrmclient::SetStatusPanel(int i, const QString& text) {
    if (i >= 0 && i < int(StatusPanels.size())) StatusPanels[size_t(i)]->setText(text);
}

// Code and name are stored as CutUtf8 returns them, and the panel and tool tip show the stored
// name, so the display cannot differ from what the commands use. An empty code counts as no
// speciality chosen.
void TFrmclient::SetCurrentSpec(std::string_view code, std::string_view name) {
    specCode_ = lq::CutUtf8(code);
    specName_ = lq::CutUtf8(name);
    SetStatusPanel(3, QStringLiteral("当前专业:") + lq::Q(specName_));
    StatusPanels[3]->setToolTip(lq::Q(specName_));   // the panel may cut a long name
}

bool TFrmclient::HasPermission(int n) { return lq::HasPermission(DA, bufTemp_, n); }

void TFrmclient::ShowPage(int index) {
    if (index < 0 || index >= PageControl1->count()) return;
    // The tab widget emits nothing when the index stays the same, so the handler is called
    // directly. FormCreate relies on this: page 0 is already current there, and currentPage_ still
    // has to be set.
    if (PageControl1->currentIndex() == index) PageControl1Change(index);
    else PageControl1->setCurrentIndex(index);
}

void TFrmclient::PageControl1Change(int index) {
    // Must be read before currentPage_ is overwritten, as both tests below compare the old page
    // with the new one.
    const bool wasExam = currentPage_ == 4;
    currentPage_ = index;
    // Remembers the window state on entering the exam, without the minimized bit, as the state
    // that changeEvent and TakeBackExamWindow restore.
    if (index == 4 && !wasExam) examState_ = windowState() & ~Qt::WindowMinimized;
    // The flags are rebuilt only when the exam page is entered or left: going from 5 to 0 changes
    // nothing, while 0 to 4 and 4 to 0 do.
    if ((index == 4) != wasExam) ApplyWindowFlags();
}

// --- gates and frames ---

bool TFrmclient::Gate(int digit, bool needSpec) {
    // A failed check shows one message and returns false, so callers just return. Lost connection
    // and missing permission are told apart, because the user can act on the first by trying
    // again.
    switch (lq::CheckPermission(DA, bufTemp_, digit)) {
    case lq::PermissionCheck::Granted:
        break;
    case lq::PermissionCheck::NetworkDown:
        lq::ShowInfo(lq::kNetworkDown);
        return false;
    case lq::PermissionCheck::Refused:
        lq::ShowInfo(QStringLiteral("没有权限"));
        return false;
    }
    // Checked after the permission, so a user without the right is not first sent to choose a
    // speciality.
    if (needSpec && specCode_.empty()) {
        lq::ShowInfo(QStringLiteral("请选择专业！"));
        return false;
    }
    return true;
}

// Qt hides a widget when its parent changes, and a child added to a visible parent does not appear
// by itself, so show() has to come last.
void TFrmclient::PutIntoPanel(QWidget* frame, QWidget* panel) {
    frame->setParent(panel);
    panel->layout()->addWidget(frame);
    frame->show();
}

QWidget* TFrmclient::CreateFrame(const lq::Screens::FrameFactory& make, QWidget* panel) {
    // A factory that was not installed gives null just like one that fails; the callers then stay
    // on page 0.
    if (!make) return nullptr;
    QWidget* frame = make(*this, panel);
    if (frame) PutIntoPanel(frame, panel);
    return frame;
}

// The members are set only after both the frame and its widget are known to exist, so a failure
// leaves them unchanged. Callers test EditFrame() first, since a second frame would overwrite the
// pointers to the first.
bool TFrmclient::CreateEditFrame(QWidget* panel) {
    if (!screens.createEditFrame) return false;
    lq::QuestionFrame* frame = screens.createEditFrame(*this, panel);
    if (!frame || !frame->widget()) return false;
    editFrame_ = frame;
    editWidget_ = frame->widget();
    PutIntoPanel(editWidget_, panel);
    return true;
}

// Works for any of the hosted frames and ends on page 0. A null frame does nothing, not even a
// page change.
void TFrmclient::CloseFrame(QWidget* frame) {
    if (!frame) return;
    frame->hide();
    // Freed later, because the call may come from a handler inside the frame, to which control
    // still returns.
    frame->deleteLater();
    // The pointers are cleared now and not when the frame is really freed; otherwise a command
    // given in between would find the old, hidden frame and show it again.
    for (QPointer<QWidget>* held : {&PladdFrame, &ConstFrame, &BookFrame})
        if (*held == frame) *held = nullptr;
    // Interface and widget pointer refer to the same frame and must be cleared together.
    if (frame == editWidget_) {
        editWidget_ = nullptr;
        editFrame_ = nullptr;
    }
    ShowPage(0);
}

void TFrmclient::SetEditHint(const QString& hint) {
    if (lq::QuestionFrame* f = EditFrame()) f->setFrameHint(hint);
}

// --- commands of page 0 ---

void TFrmclient::Sptn_addspecClick() {
    // Asks for the permission itself instead of using Gate, because a refusal does not end the
    // command: the dialog still opens, only without its Panel1. Just a lost connection stops it.
    const lq::PermissionCheck check = lq::CheckPermission(DA, bufTemp_, 1);
    if (check == lq::PermissionCheck::NetworkDown) {
        lq::ShowInfo(lq::kNetworkDown);
        return;
    }
    const bool canEdit = check == lq::PermissionCheck::Granted;
    TFrmspec dlg(*this, this);
    dlg.Panel1->setVisible(canEdit);
    lq::Ui().RunModal(dlg);
}

void TFrmclient::Sptn_pladdClick() {
    if (!Gate(2, true)) return;
    // A frame that is still there is shown again with its contents; a new one is created only
    // after CloseFrame has cleared the pointer.
    if (!PladdFrame) {
        PladdFrame = CreateFrame(screens.createPladdFrame, Pnl_pladd);
        if (!PladdFrame) return;
    }
    ShowPage(1);
}

void TFrmclient::Sptn_edittikuClick() {
    if (!Gate(3, true)) return;
    // Does nothing while a question frame is in use anywhere, or when none can be created. The
    // other commands that open a question frame keep the same rule.
    if (EditFrame() || !CreateEditFrame(Pnl_edit)) return;
    EnsureBankEditBar();
    // Needs the frame created above, since SetEditHint has no effect without one.
    SetEditHint(QStringLiteral("提示:请先打开题库。"));
    ShowPage(2);
    lbl_edit->setText(QStringLiteral("专业名称：") + lq::Q(specName_));
}

void TFrmclient::Sptn_randomClick() {
    if (!Gate(4, true)) return;
    if (screens.runRandom) screens.runRandom(*this);
}

void TFrmclient::Sptn_edittestkuClick() {
    if (!Gate(5, false)) return;
    if (EditFrame() || !CreateEditFrame(Pnl_testedit)) return;
    EnsurePaperEditBar();
    SetEditHint(QStringLiteral("提示:请先打开试卷文件或库内试卷。"));
    ShowPage(3);
}

// Digit 5 is tested silently, because Gate would report a refusal even when digit 4 suffices. The
// message therefore appears only when both are missing.
void TFrmclient::Sptn_analysisClick() {
    // either paper digit opens the score reports
    if (lq::CheckPermission(DA, bufTemp_, 5) != lq::PermissionCheck::Granted && !Gate(4, false)) return;
    if (screens.runAnalysis) screens.runAnalysis(*this);
}

void TFrmclient::Sptn_test1Click() {
    if (!Gate(6, false)) return;
    if (!screens.runTestLogin) return;
    // The dialog returns the length in minutes, or nothing when no exam is to start. The second
    // argument marks a manually composed paper, for which StartExam changes the taskbar setting.
    if (const auto minutes = screens.runTestLogin(*this)) StartExam(*minutes, true);
}

void TFrmclient::Sptn_test2Click() {
    // The automatic paper needs a chosen speciality, unlike the manual one above.
    if (!Gate(7, true)) return;
    if (!screens.runRandTest) return;
    if (const auto minutes = screens.runRandTest(*this, QStringLiteral("自动组卷考试"))) StartExam(*minutes, false);
}

// Opens the practice page without starting the clock; the way of practising is still to be chosen
// there.
void TFrmclient::Sptn_test3Click() {
    if (!Gate(8, true)) return;
    if (EditFrame() || !CreateEditFrame(Pnl_exercise)) return;
    SetEditHint(QStringLiteral("提示:请选择练习的方式。"));
    Lbl_exercise->setText(QStringLiteral("专业:") + lq::Q(specName_));
    ShowPage(5);
}

void TFrmclient::Sptn_constClick() {
    if (!Gate(9, false)) return;
    if (!ConstFrame) {
        ConstFrame = CreateFrame(screens.createConstFrame, Pnl_pladd);
        if (!ConstFrame) return;
    }
    ShowPage(1);
}

void TFrmclient::SpeedButton10Click() {
    if (!Gate(10, false)) return;
    if (BookFrame) return;
    BookFrame = CreateFrame(screens.createBookFrame, Pnl_pladd);
    if (!BookFrame) return;
    ShowPage(1);
}

void TFrmclient::Sptn_helpClick() {
    // The path is made absolute from the working directory, because another program opens the file
    // and may run elsewhere.
    if (!lq::Ui().OpenWithDefaultProgram(QDir::current().absoluteFilePath(QStringLiteral("help/help.pdf"))))
        lq::ShowInfo(QStringLiteral("帮助文件己丢失!"));
}

void TFrmclient::Sptn_mainexitClick() { close(); }

void TFrmclient::MenuItem1Click() {
    // The session ends here: the next start logs in anew.
    DA.Logout();
    lq::ShowInfo(QStringLiteral("关闭程序再重启吧！"));
}

void TFrmclient::MenuItem13Click() {
    TFrmabout about(this);
    lq::Ui().RunModal(about);
}

// Reached from F9 and from the button on the practice page; without a question frame it has no
// effect.
void TFrmclient::Action1Execute() {
    if (lq::QuestionFrame* f = EditFrame()) f->showAnswer();
}

void TFrmclient::SaveWrongOnPracticePage() {
    if (currentPage_ == 5) Sptn_savecuoti->click();
}

// --- leaving pages 2 and 3 ---

void TFrmclient::EnsureBankEditBar() {
    // The bar is made on the first visit, when the factories are installed, and then kept: a later
    // visit returns at once and finds the bar and its exit button in place.
    if (BankEditBar || !screens.createBankEditBar) return;
    // the page's 退出 button moves into the bar, among its commands
    BankEditBar = screens.createBankEditBar(*this, TabSheets[2], Sptn_editexit);
    if (BankEditBar) bankEditBarRow_->insertWidget(0, BankEditBar);
}

void TFrmclient::EnsurePaperEditBar() {
    if (PaperEditBar || !screens.createPaperEditBar) return;
    // as on page 2, the page's 退出 button moves into the bar
    PaperEditBar = screens.createPaperEditBar(*this, TabSheets[3], Sptn_testeditexit);
    // Unlike the bar of page 2 this one gets a stretch of 1 and fills the row.
    if (PaperEditBar) paperEditBarRow_->insertWidget(0, PaperEditBar, 1);
}

// Leaves the page in order of caution: a busy frame is not touched, unsaved questions keep the
// user here with a message, and only then is the frame closed.
void TFrmclient::LeaveEditPage() {
    lq::QuestionFrame* frame = EditFrame();
    if (frame && frame->busy()) return;   // the frame is loading: it is left when the load is done
    if (frame && frame->hasStoredQuestions()) {
        lq::ShowInfo(QStringLiteral("有暂存数据,请点击保存按纽后再退出"));
        return;
    }
    // CloseFrame already goes to page 0, so the explicit page change is needed only when no frame
    // exists.
    if (frame) CloseFrame(frame->widget());
    else ShowPage(0);
}

void TFrmclient::Sptn_editexitClick() { LeaveEditPage(); }
void TFrmclient::Sptn_testeditexitClick() { LeaveEditPage(); }

// --- exam ---

void TFrmclient::StartExam(int minutes, bool manualPaper) {
    // an exam must end: its length lies in the accepted range, and it has questions
    if (minutes < lq::kMinExamMinutes || minutes > lq::kMaxExamMinutes) {
        // Both limits themselves are allowed. The check also covers minutes that come from a
        // resumed exam, not just those typed in.
        lq::ShowInfo(lq::ExamMinutesMessage());
        return;
    }
    // The paper must be in bufMain_ before this point: the dialogs load it, and the frame created
    // below reads it.
    if (!bufMain_.active() || bufMain_.isEmpty()) {
        lq::ShowInfo(lq::PaperLoadMessage(lq::PaperLoad::Empty));
        return;
    }
    if (EditFrame() || !CreateEditFrame(Pnl_test)) return;
    // Example: 90 minutes give 5400 seconds. If the server reports 3000 seconds remaining, 2400
    // count as used; the clamp turns a remainder of 6000 into 0 used and a negative one into 5400.
    clock_.examSeconds = minutes * 60;
    clock_.usedSeconds = 0;
    // An exam run by the server goes by the server's clock (a resumed one has used some of it).
    if (serverAttempt_)
        clock_.usedSeconds = int(std::clamp<int64_t>(clock_.examSeconds - serverAttempt_->remaining, 0, clock_.examSeconds));
    // Both labels are written now, since the first tick comes a second after the start and would
    // leave old times on screen until then.
    LblUsed->setText(lq::Q(lq::FormatClock(clock_.usedSeconds)));
    Lblhave->setText(lq::Q(lq::FormatClock(clock_.examSeconds - clock_.usedSeconds)));
    Lbl_testspec->setText(QStringLiteral("试卷专业:") + editFrame_->loadExam(serverAttempt_ != nullptr));
    // The page comes before staying on top, because ExamWindowHeld needs both and the flags for
    // the exam page are chosen by currentPage_.
    ShowPage(4);
    SetStayOnTop(true);
    if (manualPaper) SetShowOnTaskbar(false);
    // not yet counted away until the window has been in front once
    clock_.leftWindow = 0;
    // While this is true, CheckExamWindow brings the window to the front without counting; it
    // turns false the first time the window is found there.
    examAway_ = true;
    examWatch_->start();
    // the clock starts once the paper is on screen
    if (EditFrame()) Timer1->start();
}

void TFrmclient::Timer1Timer() {
    if (!Timer1->isActive()) return;   // a tick that was due when the clock stopped
    // Counted locally first, so the clock goes on when the server gives no remaining time; a value
    // from the server replaces this count below.
    ++clock_.usedSeconds;
    if (courier_) {
        // Hands the courier the complete set of answers at each tick, so a change is noticed even
        // when ExamAnswerStored was not called for it.
        courier_->Note(ExamAnswers());
        // The server's clock counts; this machine's calendar clock has no say.
        if (const auto left = courier_->Remaining())
            clock_.usedSeconds = int(std::clamp<int64_t>(clock_.examSeconds - *left, 0, clock_.examSeconds));
        // An attempt closed by the server is treated as time used up, so the test at the end of
        // this tick hands the exam in without a separate path.
        if (courier_->Closed()) clock_.usedSeconds = clock_.examSeconds;
        ShowAnswersWaiting();
    }
    LblUsed->setText(lq::Q(lq::FormatClock(clock_.usedSeconds)));
    // Kept at zero because an untimed practice has examSeconds 0: after 75 seconds the difference
    // would be -75.
    Lblhave->setText(lq::Q(lq::FormatClock(std::max(0, clock_.examSeconds - clock_.usedSeconds))));
    if (currentPage_ == lq::kPracticePage) PracticeBar->ShowClock();
    // an untimed practice (0 minutes) never runs out
    if (clock_.examSeconds > 0 && clock_.usedSeconds >= clock_.examSeconds) {
        // Stopped before the hand-in, which lets events run while the server grades; a further
        // tick would otherwise call HandIn again.
        Timer1->stop();
        HandIn(true);
    }
}

// The page test keeps a click that arrives after the exam has closed from handing in anything.
void TFrmclient::Sptn_jiaojuanClick() {
    if (currentPage_ == lq::kExamPage) HandIn(false);
}

void TFrmclient::HandIn(bool timeUp) {
    lq::QuestionFrame* f = EditFrame();
    // only the exam and a simulated practice hand in; a second hand-in finds nothing to do
    if (!f || handingIn_ || (currentPage_ != lq::kExamPage && currentPage_ != lq::kPracticePage)) {
        // When time is up with nothing to hand in, the clock has to stop here or it would come
        // back every second.
        if (timeUp) Timer1->stop();
        return;
    }
    // The question is asked only when the user hands in early with open answers; at time-up there
    // is no choice left.
    if (!timeUp && clock_.usedSeconds < clock_.examSeconds && f->hasUnanswered()) {
        // the clock waits while the candidate decides, so time-up cannot hand in underneath
        const bool running = Timer1->isActive();
        Timer1->stop();
        // The box runs its own event loop. This flag makes another click or the retry timer return
        // at once instead of handing in while the question is open.
        handingIn_ = true;
        const bool yes = lq::AskYesNo(QStringLiteral("你有未做的题,确实要交卷吗?"));
        handingIn_ = false;
        if (!yes) {
            if (running) Timer1->start();
            return;
        }
        // Fetched again, because events were handled while the box was open and the frame may have
        // gone in the meantime.
        f = EditFrame();
        if (!f) return;
    }
    handingIn_ = true;
    Timer1->stop();
    examWatch_->stop();
    // The frame stores its current answer before HandInToServer collects the answers from
    // bufMain_, so the last one is included.
    f->storeAnswer();
    if (courier_ && !HandInToServer(!timeUp)) {
        // Not graded yet: the exam stays on screen, its answers kept here, and the hand-in is tried
        // again by itself (the clock goes on while time is left).
        handingIn_ = false;
        // With time left the candidate can go on working. After time-up the clock stays stopped
        // and only the retry timer keeps trying.
        if (clock_.usedSeconds < clock_.examSeconds) Timer1->start();
        examWatch_->start();
        handInRetry_->start();
        return;
    }
    handInRetry_->stop();
    // Has to come before CloseFrame, which changes to page 0 and would make this test fail.
    if (currentPage_ == lq::kPracticePage) PracticeBar->PageLeft();
    CloseFrame(f->widget());   // hidden now, freed once control has left it
    SetStayOnTop(false);
    SetShowOnTaskbar(true);
    // The results are shown before the lines below clear the server's data, so the screen can
    // still tell that the server graded the paper. handingIn_ stays set until the end, so no
    // second hand-in starts from that screen.
    if (screens.runTestInfo) screens.runTestInfo(*this);
    serverGraded_ = false;
    courier_.reset();
    serverAttempt_.reset();
    Lbl_waiting->hide();
    handingIn_ = false;
}

// --- exams run by the data server ---

void TFrmclient::BeginServerExam(const lq::AttemptInfo& attempt) {
    // Has to run before StartExam, which looks at serverAttempt_ to take over the server's time
    // and to tell the frame who runs the exam.
    serverAttempt_ = std::make_unique<lq::AttemptInfo>(attempt);
    serverGraded_ = false;
    // The courier gets and owns a transport of its own, apart from the one the window uses;
    // without a remote it gets null.
    std::unique_ptr<lq::RemoteService> transport = DA.remote ? DA.remote->Companion(DA.serverHost) : nullptr;
    courier_ = std::make_unique<lq::AnswerCourier>(std::move(transport), DA.serverHost, DA.userName, attempt.id);
}

void TFrmclient::ExamAnswerStored() {
    if (!courier_) return;
    // Note comes first so that Flush finds the new answer. The clock tick only notes, so this call
    // is what presses for sending as soon as an answer is stored.
    courier_->Note(ExamAnswers());
    courier_->Flush();
}

int TFrmclient::AnswersWaiting() const { return courier_ ? courier_->Waiting() : 0; }

// Maps question key to answer for all rows, unanswered ones included. Without an active paper or
// one of the two fields the map is empty; if a key occurs twice, the later row wins.
std::map<std::string, std::string> TFrmclient::ExamAnswers() const {
    std::map<std::string, std::string> out;
    const int cKey = bufMain_.fieldIndex(lq::col::primaryguid), cDati = bufMain_.fieldIndex(lq::col::dati);
    if (!bufMain_.active() || cKey < 0 || cDati < 0) return out;
    for (int r = 0; r < bufMain_.recordCount(); ++r)
        out[bufMain_.valueAt(r, cKey).asString()] = bufMain_.valueAt(r, cDati).asString();
    return out;
}

void TFrmclient::ShowAnswersWaiting() {
    const int waiting = courier_ ? courier_->Waiting() : 0;
    // Answers briefly on their way are normal, so the notice appears only when some are waiting
    // and the courier also failed to reach the server.
    if (waiting > 0 && !courier_->Reached()) {
        Lbl_waiting->setText(QString::asprintf(lq::kAnswersWaitingFormat, waiting));
        Lbl_waiting->show();
    } else {
        Lbl_waiting->hide();
    }
}

bool TFrmclient::HandInToServer(bool asked) {
    // Collected before the work leaves this thread, so the other thread gets a finished copy and
    // never reads bufMain_ itself.
    const auto answers = ExamAnswers();
    lq::Dataset graded;
    lq::AttemptInfo result;
    std::string message;
    // Starts as a failure, so nothing is taken for graded unless the call reports Ok.
    lq::ExamCall r = lq::ExamCall::Unreachable;
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The window keeps painting while the server grades.
        lq::RunOffThread([&] { r = courier_->HandIn(answers, clock_.leftWindow, graded, result, message); });
        QApplication::restoreOverrideCursor();
    }
    if (r == lq::ExamCall::Ok) {
        // The graded rows replace the paper as a whole, and the results screen then reads them
        // from the same buffer. On failure bufMain_ stays untouched, so the answers are kept for
        // the next try.
        bufMain_ = std::move(graded);
        bufMain_.first();
        lq::StringGrid& par = ExamParameters();
        // Start and end are taken from the server, so the result does not depend on this machine's
        // clock.
        par.SetCellText(lq::exampar::kStart, lq::exampar::kRow, result.start);
        par.SetCellText(lq::exampar::kEnd, lq::exampar::kRow, result.end);
        serverGraded_ = true;
        return true;
    }
    ShowAnswersWaiting();
    // ShowAnswersWaiting hides the label when no single answer is outstanding or the server was
    // reached. The hand-in itself still failed, so a general text takes its place.
    if (!Lbl_waiting->isVisible()) {
        Lbl_waiting->setText(QStringLiteral("交卷未送达服务器,正在重试"));
        Lbl_waiting->show();
    }
    // Said once when the candidate asked; the tries by themselves only show on the page.
    if (asked) lq::ShowInfo(QString::fromUtf8(lq::kHandInUnsentText));
    return false;
}

void TFrmclient::SetStayOnTop(bool on) {
    // Rebuilding the flags hides and shows the window, so an unchanged setting must not trigger
    // it.
    if (stayOnTop_ == on) return;
    stayOnTop_ = on;
    ApplyWindowFlags();
}

void TFrmclient::SetShowOnTaskbar(bool on) { showOnTaskbar_ = on; }

// All three must hold. During a hand-in the window is released, so the question box and the wait
// for grading do not count as leaving.
bool TFrmclient::ExamWindowHeld() const { return currentPage_ == lq::kExamPage && stayOnTop_ && !handingIn_; }

// Called on every activation change and a few times a second while the exam runs: the window
// manager's "show desktop", Alt+Tab or a click on another program hide the exam or take its focus
// without asking the program, and some of them tell it nothing. The window's own dialogs and
// message boxes are not leaving.
void TFrmclient::CheckExamWindow() {
    if (!ExamWindowHeld()) {
        examWatch_->stop();
        return;
    }
    const QWindow* handle = windowHandle();
    // The window can be visible to Qt and still not be on screen; isExposed asks the window system
    // and so catches "show desktop" as well.
    const bool shown = isVisible() && !isMinimized() && handle && handle->isExposed();
    // the focus on the window itself, or on a dialog or box of the exam
    bool ours = QGuiApplication::focusWindow() && QGuiApplication::focusWindow() == handle;
    if (QApplication::activeModalWidget()) ours = true;
    // Climbs from the active window through its parents: a dialog opened from the exam window
    // reaches it and counts as ours, while a window without that link does not.
    for (const QWidget* w = QApplication::activeWindow(); w && !ours; w = w->parentWidget()) ours = w == this;
    if (shown && ours) {
        // Only being back in front ends an absence, and from here on the next one counts again.
        examAway_ = false;
        return;
    }
    // An absence counts once however long it lasts: three seconds away mean about fifteen checks
    // but one count. Taking the window back is tried at every one of them.
    if (!examAway_) CountLeaving();
    TakeBackExamWindow();
}

// Marks the window as away in any case, but counts only outside the 250 ms after a take-back.
// Focus lost 100 ms after one is not counted; lost 400 ms after it, it is.
void TFrmclient::CountLeaving() {
    examAway_ = true;
    // Taking the window back re-maps and re-activates it: the window system's moments of that are
    // the same leaving, not another one.
    if (std::chrono::steady_clock::now() - tookBackAt_ > std::chrono::milliseconds(250)) ++clock_.leftWindow;
}

void TFrmclient::TakeBackExamWindow() {
    // Noted before the window is touched, because the calls below cause the very activation
    // changes that CountLeaving must disregard.
    tookBackAt_ = std::chrono::steady_clock::now();
    // Returns to the state remembered for the exam, so a maximized window comes back maximized and
    // not in its normal size.
    if (isMinimized()) setWindowState(examState_ & ~Qt::WindowMinimized);
    QWindow* handle = windowHandle();
    if (isVisible() && handle && !handle->isExposed()) {
        // hidden by the window manager: a window mapped anew is put in front again
        hide();
    }
    show();
    raise();
    activateWindow();
}

// The title bar offers no minimize and no close button on the exam page; the window manager
// honours these hints, and the events below catch what still gets through.
void TFrmclient::ApplyWindowFlags() {
    Qt::WindowFlags f = Qt::Window;
    if (currentPage_ == 4)
        f |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    else
        f |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;
    if (stayOnTop_) f |= Qt::WindowStaysOnTopHint;
    // Compared first because setWindowFlags hides the window even when nothing changes, which
    // would make the exam flicker.
    if (f == windowFlags()) return;
    // Visibility and state are read before the flags are set, since setting them hides the window;
    // a window not yet shown stays hidden.
    const bool visible = isVisible();
    const Qt::WindowStates state = windowState();
    setWindowFlags(f);
    if (visible) {
        setWindowState(state);
        show();
        if (stayOnTop_) {
            raise();
            activateWindow();
        }
    }
}

void TFrmclient::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    // Checked from the event loop, because during the event the focus may still be moving from the
    // window to one of its own dialogs, and that is not leaving.
    if (e->type() == QEvent::ActivationChange && ExamWindowHeld())
        QTimer::singleShot(0, this, &TFrmclient::CheckExamWindow);
    if (e->type() != QEvent::WindowStateChange || currentPage_ != 4) return;
    // minimize and restore are ignored on the exam page: put the exam's window state back
    const bool restored = (examState_ & Qt::WindowMaximized) && !(windowState() & Qt::WindowMaximized);
    // Maximizing during the exam is accepted and remembered, so from then on a return to normal
    // size is undone too.
    if (!isMinimized() && (windowState() & Qt::WindowMaximized)) examState_ |= Qt::WindowMaximized;
    // Counted at once rather than at the next check; CountLeaving sets examAway_, so
    // CheckExamWindow does not count the same absence again.
    if (isMinimized() && ExamWindowHeld() && !examAway_) CountLeaving();
    if (isMinimized() || restored) {
        // Deferred so that the state is not changed again from inside its own change event.
        QTimer::singleShot(0, this, [this] {
            // The exam may have ended before this runs, and the window must then keep the state
            // the user gave it.
            if (currentPage_ != 4) return;
            tookBackAt_ = std::chrono::steady_clock::now();
            setWindowState(examState_ & ~Qt::WindowMinimized);
            show();
            raise();
            activateWindow();
        });
    }
}

// Closing is allowed from page 0 only, so a frame with unsaved work has to be left through its own
// page first.
bool TFrmclient::FormCloseQuery() {
    if (PageControl1->currentIndex() != 0) {
        lq::ShowInfo(QStringLiteral("请关闭子窗口后再关闭程序！"));
        return false;
    }
    return true;
}

void TFrmclient::closeEvent(QCloseEvent* e) {
    // Refused without a message, since a box would only disturb the candidate. This comes before
    // FormCloseQuery, which would show one for any page but 0.
    if (currentPage_ == 4) {   // close is ignored on the exam page
        e->ignore();
        return;
    }
    if (!FormCloseQuery()) {
        e->ignore();
        return;
    }
    e->accept();
}
