/*
 * Turns shortcuts, buttons, combo choices and mouse events into calls on a QuizRoll, which holds
 * the questions, and puts the captions and answers it returns into lbl_ti. The constructor builds
 * the widgets; Init must follow, as it names the specialty, fills the chapters and makes the
 * labels react to the mouse. From there control runs in steps: a chapter fills the types, a type
 * loads its questions, F4 starts the timer whose ticks change the caption, and F4 again stops on a
 * question that F5 can answer. Whatever changes the chapter, type or picture stops the roll first.
 */
#include "quiz/constframe.h"

#include "core/settingsfile.h"
#include "core/utilities.h"
#include "widgets/formkit.h"
#include "widgets/qtext.h"
#include "widgets/screencontext.h"
#include "widgets/uiservices.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The text of btnstart doubles as the state of the roll: actstartExecute compares it with kIdle to
// tell a start from a stop, so the two texts must differ and nothing else may relabel the button.
const QString kIdle = QStringLiteral("开始选题F4");
const QString kRolling = QStringLiteral("停止循环F4");
const QString kOpenTypeFirst = QStringLiteral("请先打开对应的题型!");
const QString kLoadFailed = QStringLiteral("取数据失败！");
constexpr char kSection[] = "专业操作";
constexpr char kBackKey[] = "constbackjpe";

// Labels break lines at LF; the system's texts use CR LF.
QString LabelText(const std::string& text) {
    // The pair must go before the lone CR; in the other order each CR LF would become two line
    // breaks.
    QString s = lq::Q(text);
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

// The path is relative, so pictures are looked for under the current directory.
QString Picture(const char* name) { return QStringLiteral("ini/") + QLatin1String(name); }

}  // namespace

// The roll made here has an empty specialty code; it gives Roll() and the slots an object to work
// on until Init replaces it.
TFrameconst::TFrameconst(lq::ScreenContext& context, QWidget* parent)
    : QWidget(parent), context_(context), roll_(std::make_unique<lq::QuizRoll>(context.Data(), std::string())) {
    setObjectName(QStringLiteral("Frameconst"));
    setFont(lq::ProgramFont(QStringLiteral("宋体"), 13));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    // 1. the screen: background picture and the two labels over it
    Panel2 = lq::ColouredPanel(this, "Panel2", QColor(0xF4, 0xF7, 0xFB));
    // Created before the two labels, so as an earlier sibling it lies beneath them. None of the
    // three is in a layout; eventFilter places them when Panel2 is resized.
    Image1 = new QLabel(Panel2);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setScaledContents(true);
    lbl_ti = new QLabel(Panel2);
    lbl_ti->setObjectName(QStringLiteral("lbl_ti"));
    lbl_ti->setTextFormat(Qt::PlainText);   // a question such as "a<b" is text, not markup
    lbl_ti->setWordWrap(true);
    lbl_ti->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lbl_ti->setFont(lq::ProgramFont(QStringLiteral("宋体"), 35));
    lbl_ti->setText(LabelText("可以拖动文字调整位置。\r\n在文字上双击弹出字体设置,切换图片背景用F6。"));
    {
        QPalette pal = lbl_ti->palette();
        pal.setColor(QPalette::WindowText, Qt::blue);
        lbl_ti->setPalette(pal);
    }
    // A starting place: the left and top stay, but the first resize of Panel2 replaces the width
    // and height through FitLabel.
    lbl_ti->setGeometry(30, 30, 600, 300);
    Lbl_tx = new QLabel(Panel2);
    Lbl_tx->setObjectName(QStringLiteral("Lbl_tx"));
    Lbl_tx->setTextFormat(Qt::PlainText);
    Lbl_tx->setWordWrap(true);
    Lbl_tx->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Lbl_tx->setFont(lq::ProgramFont(QStringLiteral("隶书"), 37));
    {
        QPalette pal = Lbl_tx->palette();
        pal.setColor(QPalette::WindowText, Qt::black);
        Lbl_tx->setPalette(pal);
    }
    Lbl_tx->setGeometry(30, 120, 600, 200);
    Lbl_tx->hide();
    for (QLabel* l : {lbl_ti, Lbl_tx}) l->setCursor(Qt::SizeAllCursor);
    Panel2->installEventFilter(this);
    lay->addWidget(Panel2, 1);

    // 2. the control bar
    Panel1 = lq::ColouredPanel(this, "Panel1", lq::PanelColour());
    {
        auto* h = new QHBoxLayout(Panel1);
        h->setContentsMargins(6, 4, 6, 4);
        h->addWidget(new QLabel(QStringLiteral("章节："), Panel1));
        cbbkm = new QComboBox(Panel1);
        cbbkm->setObjectName(QStringLiteral("cbbkm"));
        cbbkm->setMinimumWidth(160);
        h->addWidget(cbbkm);
        h->addWidget(new QLabel(QStringLiteral("题型："), Panel1));
        cbbTX = new QComboBox(Panel1);
        cbbTX->setObjectName(QStringLiteral("cbbTX"));
        cbbTX->setMinimumWidth(120);
        h->addWidget(cbbTX);
        CkBQuc = new QCheckBox(QStringLiteral("去重复"), Panel1);
        CkBQuc->setObjectName(QStringLiteral("CkBQuc"));
        CkBQuc->setChecked(true);
        h->addWidget(CkBQuc);
        h->addStretch(1);
        btnstart = new QPushButton(kIdle, Panel1);
        btnstart->setObjectName(QStringLiteral("btnstart"));
        btnshow = new QPushButton(QStringLiteral("显示答案F5"), Panel1);
        btnshow->setObjectName(QStringLiteral("btnshow"));
        Sptn_full = new QPushButton(QStringLiteral("全屏F10"), Panel1);
        Sptn_full->setObjectName(QStringLiteral("Sptn_full"));
        btnClose = new QPushButton(QStringLiteral("退出"), Panel1);
        btnClose->setObjectName(QStringLiteral("btnClose"));
        for (QPushButton* b : {btnstart, btnshow, Sptn_full, btnClose}) {
            b->setFocusPolicy(Qt::NoFocus);   // the keys stay with the shortcuts
            h->addWidget(b);
        }
    }
    lay->addWidget(Panel1);

    // 3. timer and actions
    tmrs = new QTimer(this);
    tmrs->setObjectName(QStringLiteral("tmrs"));
    // 50 ms makes about twenty questions a second.
    tmrs->setInterval(50);
    connect(tmrs, &QTimer::timeout, this, &TFrameconst::tmrsTimer);
    // The actions belong to the frame, not to the control bar: Qt drops the shortcuts of actions
    // whose widget is hidden, and the bar is hidden in full screen.
    auto action = [this](const char* name, Qt::Key key, void (TFrameconst::*slot)()) {
        auto* a = new QAction(this);
        a->setObjectName(QLatin1String(name));
        a->setShortcut(QKeySequence(key));
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, slot);
        addAction(a);
        return a;
    };
    actstart = action("actstart", Qt::Key_F4, &TFrameconst::actstartExecute);
    actshow = action("actshow", Qt::Key_F5, &TFrameconst::actshowExecute);
    Action2 = action("Action2", Qt::Key_F6, &TFrameconst::Action2Execute);
    Action3 = action("Action3", Qt::Key_F7, &TFrameconst::Action3Execute);
    Actfull = action("Actfull", Qt::Key_F10, &TFrameconst::ActfullExecute);
    // a host who does not know F10 gets out of full screen the usual way
    Actleavefull = action("Actleavefull", Qt::Key_Escape, &TFrameconst::ActleavefullExecute);
    // Buttons trigger the actions, so a click and its key take the same path. Disabling a button
    // does not disable its action, which is why actshowExecute looks at the button itself.
    connect(btnstart, &QPushButton::clicked, actstart, &QAction::trigger);
    connect(btnshow, &QPushButton::clicked, actshow, &QAction::trigger);
    connect(Sptn_full, &QPushButton::clicked, Actfull, &QAction::trigger);
    connect(btnClose, &QPushButton::clicked, this, &TFrameconst::btnCloseClick);
    // activated comes from a choice by the user, not from setCurrentIndex. Code that selects an
    // entry must therefore do the filling and loading itself, as Action3Execute does.
    connect(cbbkm, &QComboBox::activated, this, &TFrameconst::cbbkmChange);
    connect(cbbTX, &QComboBox::activated, this, &TFrameconst::cbbTXChange);
}

TFrameconst::~TFrameconst() = default;

void TFrameconst::Init(const std::string& specCode) {
    SpecCode = specCode;
    // The new roll has no questions loaded and an empty drawn list.
    roll_ = std::make_unique<lq::QuizRoll>(context_.Data(), SpecCode);
    tmrs->stop();
    FillChapters();
    for (QLabel* l : {lbl_ti, Lbl_tx}) l->installEventFilter(this);
    // Without a stored setting the first picture is taken; a value other than "1" means the
    // second.
    const std::string back = lq::ReadSetting(kSection, kBackKey, "1");
    if (ShowBackground(Picture(back == "1" ? "1.jpg" : "2.jpg"))) Lbl_tx->hide();
}

// On failure Image1 keeps the picture it has, and the caller decides from the result whether to
// tell the user.
bool TFrameconst::ShowBackground(const QString& file) {
    if (!QFileInfo::exists(file)) return false;
    QPixmap pm(file);
    if (pm.isNull()) return false;   // a file that is no picture counts as missing
    Image1->setPixmap(pm);
    return true;
}

void TFrameconst::FillChapters() {
    std::vector<std::string> chapters;
    roll_->Chapters(chapters);
    for (const std::string& c : chapters)
        if (cbbkm->findText(lq::Q(c), Qt::MatchExactly) < 0) cbbkm->addItem(lq::Q(c));
    // Qt selects the first entry added to an empty combo box; -1 takes that back, so that no
    // chapter counts as chosen before the user picks one.
    cbbkm->setCurrentIndex(-1);
}

// Kinds refills the roll's buffer with a list, so the questions loaded before are gone and F4 asks
// for a type until one is loaded.
void TFrameconst::FillKinds(const std::string& chapter) {
    std::vector<std::string> kinds;
    roll_->Kinds(chapter, kinds);
    cbbTX->clear();   // the types of the chapter chosen before go
    for (const std::string& k : kinds) cbbTX->addItem(lq::Q(k));
    cbbTX->setCurrentIndex(-1);
}

bool TFrameconst::LoadQuestions(const std::string& chapter, const std::string& kind) {
    // Override cursors are stacked, so this call needs its restoreOverrideCursor.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = roll_->Load(chapter, kind);
    QApplication::restoreOverrideCursor();
    return ok;
}

// Undoes the three things a start does: timer, button text and the locked answer button. It may be
// called when nothing rolls, and other slots do so without asking.
void TFrameconst::StopRoll() {
    tmrs->stop();
    btnstart->setText(kIdle);
    btnshow->setEnabled(true);
}

void TFrameconst::SetCaption(const std::string& text) { lbl_ti->setText(LabelText(text)); }

void TFrameconst::cbbkmChange() {
    if (cbbkm->currentIndex() < 0) return;
    StopRoll();
    FillKinds(lq::Trim(lq::U8(cbbkm->currentText())));
}

void TFrameconst::cbbTXChange() {
    if (cbbkm->currentIndex() < 0 || cbbTX->currentIndex() < 0) return;
    StopRoll();
    // The drawn list holds record numbers, which stand for other questions after a load; kept,
    // they would bar questions never shown.
    roll_->ClearDrawn();
    if (!LoadQuestions(lq::U8(cbbkm->currentText()), lq::U8(cbbTX->currentText()))) lq::ShowInfo(kLoadFailed);
}

// F4 as a switch: one press starts the roll, the next stops it. An active buffer is not enough to
// start, since it may hold the chapter or type list; Loaded() tells the difference.
void TFrameconst::actstartExecute() {
    if (!roll_->Buffer().active()) {
        lq::ShowInfo(kOpenTypeFirst);
        return;
    }
    lbl_ti->show();
    Lbl_tx->hide();
    if (!roll_->Loaded() || roll_->Count() == 0) {   // a type without questions has nothing to roll
        lq::ShowInfo(kOpenTypeFirst);
        return;
    }
    if (btnstart->text() == kIdle) {
        btnstart->setText(kRolling);
        // No answer can be revealed while questions fly past; StopRoll enables the button again.
        btnshow->setEnabled(false);
        tmrs->start();
        return;
    }
    StopRoll();
    // The ticks left the buffer on the question last displayed, and StopHere begins from that
    // record. The timer must have stopped before.
    const lq::QuizRoll::Stop stop = roll_->StopHere(CkBQuc->isChecked());
    if (stop.shown) {
        SetCaption(stop.caption);
    } else if (stop.allDrawn) {
        SetCaption("警告:全部题都己出过了!");
        // With yes, the next stop can take any question again; with no, the list stays full and
        // the next stop without repeats warns again.
        if (lq::AskYesNo(QStringLiteral("您要清空重复记录,重新开始吗?"))) roll_->ClearDrawn();
    }
}

void TFrameconst::tmrsTimer() {
    std::string caption;
    if (roll_->Tick(caption)) SetCaption(caption);
}

// F5 arrives even when btnshow is disabled, hence the test. RevealAnswer gives text once per
// question shown, so a second F5 appends nothing.
void TFrameconst::actshowExecute() {
    if (!roll_->Loaded() || !btnshow->isEnabled()) return;
    const std::string answer = roll_->RevealAnswer();
    if (!answer.empty()) lbl_ti->setText(lbl_ti->text() + LabelText(answer));
}

// Switches between the two pictures. The setting is written after the new picture has loaded, so a
// failure leaves setting, picture and labels as they were, though the roll has stopped.
void TFrameconst::Action2Execute() {
    StopRoll();
    const bool onFirst = lq::ReadSetting(kSection, kBackKey, "1") == "1";
    const char* next = onFirst ? "2" : "1";
    const QString file = Picture(onFirst ? "2.jpg" : "1.jpg");
    if (!ShowBackground(file)) {
        // the caption on the screen promises F6: say where the picture is looked for
        lq::ShowInfo(QStringLiteral("没有找到背景图片:\r\n%1\r\n请把JPEG图片存为这个文件后再按F6切换背景。")
                         .arg(QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath())));
        return;
    }
    lq::WriteSetting(kSection, kBackKey, next);
    lbl_ti->hide();
    Lbl_tx->hide();
    // The question is hidden now; without this F5 would append its answer to a label nobody sees.
    roll_->Forget();
}

// Steps to the next type of the chapter and shows its name as a title, starting with the first
// chapter when none is chosen. Nothing is on display after the load, so F5 has no effect until F4
// has brought up a question.
void TFrameconst::Action3Execute() {
    if (cbbkm->count() == 0) return;
    StopRoll();
    if (cbbkm->currentIndex() < 0) {
        cbbkm->setCurrentIndex(0);
        FillKinds(lq::Trim(lq::U8(cbbkm->currentText())));
    }
    if (cbbTX->count() == 0) return;
    // Wraps round: with three types, index 2 gives (2 + 1) % 3 = 0. With no type chosen it begins
    // at 0.
    const int next = cbbTX->currentIndex() < 0 ? 0 : (cbbTX->currentIndex() + 1) % cbbTX->count();
    cbbTX->setCurrentIndex(next);
    roll_->ClearDrawn();
    if (!LoadQuestions(lq::U8(cbbkm->currentText()), lq::U8(cbbTX->currentText()))) {
        lq::ShowInfo(kLoadFailed);
        return;
    }
    lbl_ti->hide();
    Lbl_tx->setText(cbbTX->currentText());
    Lbl_tx->show();
}

// Window state and control bar change together, because the other slots read the mode from the
// hidden bar. Without a window neither changes.
void TFrameconst::SetFullScreen(bool on) {
    QWidget* w = context_.Window();
    if (on == fullScreen_ || !w) return;
    fullScreen_ = on;
    if (on) {
        // Remembered so that a maximized window comes back maximized; the minimized bit is
        // dropped, or leaving full screen could minimize the window.
        windowStateBefore_ = w->windowState() & ~Qt::WindowMinimized;
        w->setWindowState(windowStateBefore_ | Qt::WindowFullScreen);
        Panel1->hide();
    } else {
        w->setWindowState(windowStateBefore_ & ~Qt::WindowFullScreen);
        Panel1->show();
    }
}

// isHidden reports an explicit hide(), whereas isVisible would also be false when just a parent is
// not shown.
void TFrameconst::ActfullExecute() { SetFullScreen(!Panel1->isHidden()); }

void TFrameconst::ActleavefullExecute() {
    if (Panel1->isHidden()) SetFullScreen(false);
}

// The window gets its former state and the bar back before the frame is given up; CloseFrame comes
// last.
void TFrameconst::btnCloseClick() {
    StopRoll();
    if (Panel1->isHidden()) SetFullScreen(false);
    context_.CloseFrame(this);
}

// Works on a copy of the font, which reaches the label when ChooseFont returns true.
void TFrameconst::ChooseLabelFont(QLabel* label) {
    QFont font = label->font();
    if (lq::Ui().ChooseFont(this, font)) label->setFont(font);
}

// This and the next slot run on a double click, from eventFilter.
void TFrameconst::lbl_tiClick() { ChooseLabelFont(lbl_ti); }
void TFrameconst::Lbl_txClick() { ChooseLabelFont(Lbl_tx); }

// The label keeps its left and top; it reaches to the same distance from the right edge as from
// the left one, and to 20 pixels above the bottom.
void TFrameconst::FitLabel(QLabel* label) {
    // In a panel of 1000 by 700 a label at (30, 30) becomes 940 by 650. The minimum of 60 by 40
    // keeps a label dragged far right or down large enough to grab again.
    const int w = std::max(Panel2->width() - 2 * label->x(), 60);
    const int h = std::max(Panel2->height() - label->y() - 20, 40);
    label->resize(w, h);
}

// Resizes the picture and labels with Panel2, and handles dragging and double clicks on the
// labels. Mouse events handled here return true and go no further; the rest return false, so that
// painting and the like still reach the widget.
bool TFrameconst::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Panel2) {
        if (event->type() == QEvent::Resize) {
            Image1->setGeometry(Panel2->rect());
            FitLabel(lbl_ti);
            FitLabel(Lbl_tx);
        }
        return false;
    }
    auto* label = qobject_cast<QLabel*>(watched);
    if (label != lbl_ti && label != Lbl_tx) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(event);
        if (m->button() == Qt::LeftButton) press_ = m->position().toPoint();
        return true;
    }
    case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(event);
        const QPoint p = m->position().toPoint();
        // Dragging needs the left button alone and no modifier key; the move is swallowed
        // otherwise.
        if (m->buttons() != Qt::LeftButton || m->modifiers() != Qt::NoModifier) return true;
        // Moves in the last 5 pixels at the right and bottom are ignored: in a label 600 wide,
        // from x = 595 on.
        if (p.x() >= label->width() - 5 || p.y() >= label->height() - 5) return true;
        // Positions are relative to the label, which moves along, so press_ stays fixed during a
        // drag. Pressed at 10 and now at 25, a label at x = 30 goes to 45, which puts the pointer
        // back at 10 within it.
        label->move(label->x() + p.x() - press_.x(), label->y() + p.y() - press_.y());
        FitLabel(label);
        return true;
    }
    case QEvent::MouseButtonRelease:
        press_ = QPoint(0, 0);
        return true;
    case QEvent::MouseButtonDblClick:
        if (label == lbl_ti) lbl_tiClick();
        else Lbl_txClick();
        return true;
    default:
        return false;
    }
}

namespace lq {

// The panel becomes the Qt parent and so owns the frame. The frame keeps a reference to the
// context, which must outlive it.
void InstallQuizScreens(Screens& screens) {
    screens.createConstFrame = [](ScreenContext& context, QWidget* panel) -> QWidget* {
        auto* frame = new TFrameconst(context, panel);
        frame->Init(context.CurrentSpecCode());
        return frame;
    };
}

}  // namespace lq
