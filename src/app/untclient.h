// The main window: hidden pages, the commands of page 0, the status bar, the exam lock; it is the
// screen context every screen receives.
#pragma once

#include "data/dataaccess.h"
#include "data/dataset.h"
#include "exam/serverexam.h"
#include "widgets/screencontext.h"

#include <QMainWindow>
#include <QPointer>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QAction;
class QHBoxLayout;
class QLabel;
class QMenu;
class QProgressBar;
class QStatusBar;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolButton;
class TPracticeBar;

namespace lq {
class StringGrid;
class TDM;
}  // namespace lq

class TFrmclient : public QMainWindow, public lq::ScreenContext {
    Q_OBJECT
public:
    // The edition is fixed here: true = network edition, false = standalone edition.
    explicit TFrmclient(bool networkEdition, QWidget* parent = nullptr);
    ~TFrmclient() override;

    // The screens of the other folders (installed once at start, see app/screens.h, or by a test).
    lq::Screens screens;

    // --- the screen context ---
    bool NetworkEdition() const override { return networkEdition_; }
    lq::DataAccess& Data() override { return DA; }
    const std::string& ServerHost() const override { return DA.serverHost; }
    void SetServerHost(const std::string& host) override { DA.serverHost = host; }
    const std::string& UserName() const override { return DA.userName; }
    void SetUserName(const std::string& name) override { DA.userName = name; }
    const std::string& LocalIP() const override { return localIP_; }
    bool HasPermission(int n) override;
    const std::string& CurrentSpecCode() const override { return specCode_; }
    const std::string& CurrentSpecName() const override { return specName_; }
    // Sets the current specialty (each text cut to 50 bytes) and status panel 3.
    void SetCurrentSpec(std::string_view code, std::string_view name) override;
    QWidget* Window() override { return this; }
    // Shows a page and records it as the current page.
    void ShowPage(int index) override;
    int CurrentPage() const override { return currentPage_; }
    void CloseFrame(QWidget* frame) override;
    lq::QuestionFrame* EditFrame() override { return editWidget_ ? editFrame_ : nullptr; }
    lq::Dataset& Buf_main() override { return bufMain_; }
    lq::Dataset& Buf_temp() override { return bufTemp_; }
    lq::Dataset& Buf_error() override { return bufError_; }
    lq::StringGrid& ExamParameters() override { return *sgrid_canshu; }
    lq::ExamClock& Clock() override { return clock_; }

    // The transport of the network edition (owned by the caller, set before the window is shown).
    void SetRemote(lq::RemoteService* remote) { DA.remote = remote; }
    std::unique_ptr<lq::TDM> DM;   // the local store, standalone edition

    // --- shared objects ---
    QTimer* Timer1 = nullptr;
    lq::StringGrid* sgrid_canshu = nullptr;
    QProgressBar* Pbar_main = nullptr;

    // The frames of page 1 while they exist.
    QPointer<QWidget> PladdFrame;
    QPointer<QWidget> ConstFrame;
    QPointer<QWidget> BookFrame;

    // --- pages ---
    QTabWidget* PageControl1 = nullptr;
    std::array<QWidget*, 8> TabSheets{};
    QWidget* Pnl_pladd = nullptr;      // page 1
    QWidget* Pnl_edit = nullptr;       // page 2
    QLabel* lbl_edit = nullptr;
    QWidget* Pnl_testedit = nullptr;   // page 3
    QWidget* Pnl_test = nullptr;       // page 4
    QLabel* Lbl_testspec = nullptr;
    QLabel* ImageUsed = nullptr;       // clock pictures before the two times
    QLabel* ImageHave = nullptr;
    QLabel* LblUsed = nullptr;         // time used
    QLabel* Lblhave = nullptr;         // time left
    QLabel* Lbl_waiting = nullptr;     // answers waiting for the server
    QToolButton* Sptn_jiaojuan = nullptr;   // 交卷
    QWidget* Pnl_exercise = nullptr;   // page 5
    QLabel* Lbl_exercise = nullptr;
    TPracticeBar* PracticeBar = nullptr;   // page 5's commands
    QToolButton* Sptn_editexit = nullptr;
    QWidget* BankEditBar = nullptr;    // page 2's commands, created on the first visit
    QToolButton* Sptn_testeditexit = nullptr;
    QWidget* PaperEditBar = nullptr;   // page 3's commands, created on the first visit
    QToolButton* Sptn_showdaan = nullptr;
    QToolButton* Sptn_savecuoti = nullptr;

    // --- page 0 ---
    QToolBar* ToolBar1 = nullptr;
    QWidget* Panel1 = nullptr;
    QLabel* image_main = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    std::array<QLabel*, 4> StatusPanels{};
    QString StatusPanel(int i) const;
    void SetStatusPanel(int i, const QString& text);

    QToolButton* Sptn_addspec = nullptr;
    QToolButton* Sptn_pladd = nullptr;
    QToolButton* Sptn_edittiku = nullptr;
    QToolButton* Sptn_random = nullptr;
    QToolButton* Sptn_edittestku = nullptr;
    QToolButton* Sptn_analysis = nullptr;   // 成绩分析
    QToolButton* Sptn_test1 = nullptr;
    QToolButton* Sptn_test2 = nullptr;
    QToolButton* Sptn_test3 = nullptr;
    QToolButton* Sptn_const = nullptr;
    QToolButton* SpeedButton10 = nullptr;
    QToolButton* Sptn_help = nullptr;
    QToolButton* Sptn_mainexit = nullptr;

    // Drop-down menus of ToolBar1 and their items.
    QMenu* MenuSystem = nullptr;     // 系统菜单
    QMenu* MenuBank = nullptr;       // 题库操作
    QMenu* MenuExam = nullptr;       // 考试练习
    QMenu* MenuHelp = nullptr;       // 帮助
    QAction* MenuItem1 = nullptr;    // 重新登陆
    QAction* MenuItemExit = nullptr;
    QAction* MenuItemSpec = nullptr;
    QAction* MenuItemPladd = nullptr;
    QAction* MenuItemEdittiku = nullptr;
    QAction* MenuItemRandom = nullptr;
    QAction* MenuItemEdittestku = nullptr;
    QAction* MenuItemAnalysis = nullptr;
    QAction* MenuItemTest1 = nullptr;
    QAction* MenuItemTest2 = nullptr;
    QAction* MenuItemTest3 = nullptr;
    QAction* MenuItemHelp = nullptr;
    QAction* MenuItem13 = nullptr;   // 关于
    QAction* Action1 = nullptr;      // F9

    // Does the click of Sptn_savecuoti when the practice page is shown.
    void SaveWrongOnPracticePage() override;

    // --- exam ---
    // Starts an exam after a set-up dialog returned OK (question frame on page 4, clock, lock).
    void StartExam(int minutes, bool manualPaper);
    // One tick of the exam clock (Timer1); at the exam's end it hands in.
    void Timer1Timer();
    // Hand-in: by the candidate ("交卷") or at time-up (nothing asked).
    void HandIn(bool timeUp);
    bool HandingIn() const { return handingIn_; }
    // Keeps the window in front of all others (exam start) or back to normal (hand-in).
    void SetStayOnTop(bool on);
    bool StaysOnTop() const { return stayOnTop_; }
    // While an exam runs the window takes itself back whenever it is hidden, minimized or another
    // program's window gets the focus; each such moment counts once (Clock().leftWindow).
    bool ExamWindowHeld() const;
    void CheckExamWindow();
    // The manual-paper exam switches the window's own taskbar entry off; hand-in switches it on.
    void SetShowOnTaskbar(bool on);
    bool ShowsOnTaskbar() const { return showOnTaskbar_; }

    // Exams run by the data server: the attempt on display, its answers on their way.
    void BeginServerExam(const lq::AttemptInfo& attempt) override;
    void ExamAnswerStored() override;
    bool ServerGradedExam() const override { return serverGraded_; }
    // Answers not yet acknowledged by the server (0 without a server exam).
    int AnswersWaiting() const;

    // Refuses to close (with the message) while a page other than page 0 is shown.
    bool FormCloseQuery();

public slots:
    void Sptn_addspecClick();
    void Sptn_pladdClick();
    void Sptn_edittikuClick();
    void Sptn_randomClick();
    void Sptn_edittestkuClick();
    void Sptn_analysisClick();
    void Sptn_test1Click();
    void Sptn_test2Click();
    void Sptn_test3Click();
    void Sptn_constClick();
    void SpeedButton10Click();
    void Sptn_helpClick();
    void Sptn_mainexitClick();
    void MenuItem1Click();
    void MenuItem13Click();
    void Sptn_editexitClick();
    void Sptn_testeditexitClick();
    void Action1Execute();
    void Sptn_jiaojuanClick();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void FormCreate();
    void FormShow();
    void BuildPage0();
    void BuildWorkPages();
    // Permission digit, then (when asked) a current specialty; false after the message.
    bool Gate(int digit, bool needSpec);
    QWidget* CreateFrame(const lq::Screens::FrameFactory& make, QWidget* panel);
    // The question frame on a page's panel; false when it is not there.
    bool CreateEditFrame(QWidget* panel);
    void PutIntoPanel(QWidget* frame, QWidget* panel);
    void SetEditHint(const QString& hint);
    void LeaveEditPage();
    void EnsureBankEditBar();
    QHBoxLayout* bankEditBarRow_ = nullptr;
    void EnsurePaperEditBar();
    QHBoxLayout* paperEditBarRow_ = nullptr;
    void ApplyWindowFlags();
    void TakeBackExamWindow();
    QTimer* examWatch_ = nullptr;   // looks after the exam window while an exam runs
    // The answers of Buf_main by question key, as the courier takes them.
    std::map<std::string, std::string> ExamAnswers() const;
    // Hands the exam in to the server; true once it came back graded (Buf_main is the graded paper).
    bool HandInToServer(bool asked);
    void ShowAnswersWaiting();
    std::unique_ptr<lq::AnswerCourier> courier_;
    std::unique_ptr<lq::AttemptInfo> serverAttempt_;
    bool serverGraded_ = false;
    QTimer* handInRetry_ = nullptr;   // a hand-in that did not reach the server is tried again
    bool examAway_ = false;         // the window is away now (counted once until it is back)
    std::chrono::steady_clock::time_point tookBackAt_;   // the window last took itself back
    void CountLeaving();            // the window left: away, and counted unless it was taking itself back
    void PageControl1Change(int index);

    const bool networkEdition_;
    lq::DataAccess DA;
    std::string specCode_, specName_, localIP_;
    lq::Dataset bufMain_, bufTemp_, bufError_;
    lq::ExamClock clock_;
    QPointer<QWidget> editWidget_;
    lq::QuestionFrame* editFrame_ = nullptr;
    int currentPage_ = 0;
    bool shownOnce_ = false;
    bool stayOnTop_ = false;
    bool handingIn_ = false;
    bool showOnTaskbar_ = true;
    Qt::WindowStates examState_;
};
