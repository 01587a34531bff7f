// The main window: hidden pages, the commands of page 0, the status bar, the exam lock, and the
// data-access operations every screen uses.
#pragma once

#include "data/dataaccess.h"
#include "data/dataset.h"

#include <QMainWindow>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QStatusBar;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolButton;

namespace lq {
class StringGrid;
class TDM;
}  // namespace lq

class TFrmclient;

// The screens of other folders plug in here (set once at start, or by a test).
// An unset entry means the screen is not available: its command checks its gates and opens nothing.
struct ScreenHooks {
    // Frames: create the frame inside the panel (the frame fills it) and return it.
    std::function<QWidget*(TFrmclient&, QWidget* panel)> createPladdFrame;    // page 1, batch import
    std::function<QWidget*(TFrmclient&, QWidget* panel)> createEditFrame;     // pages 2 to 5, question frame
    std::function<QWidget*(TFrmclient&, QWidget* panel)> createConstFrame;    // page 1, quiz
    std::function<QWidget*(TFrmclient&, QWidget* panel)> createBookFrame;     // page 1, library
    // Question frame services the main window needs.
    std::function<bool(QWidget* editFrame)> hasStoredQuestions;               // modilist not empty
    std::function<void(QWidget* editFrame, const QString& hint)> setFrameHint;   // Lblmsg
    // Loads Buf_main into the frame in exam mode and answers the frame's curSpec.
    std::function<QString(TFrmclient&, QWidget* editFrame)> loadExam;
    // Modal dialogs: answer whether they returned OK; the exam set-ups answer the exam minutes.
    std::function<bool(TFrmclient&)> runRandom;                                // TFrmrandom
    std::function<std::optional<int>(TFrmclient&)> runTestLogin;               // TFrmtestlogin
    std::function<std::optional<int>(TFrmclient&)> runRandTest;                // TFrmrandtest
    // The login dialog of the network edition (caption "用户登录"); true when it returned OK.
    std::function<bool(TFrmclient&)> runLogin;
    // The practice page's answer command (F9) and its hidden "错题保存" button.
    std::function<void(TFrmclient&)> showAnswer;
    std::function<void(TFrmclient&)> saveWrong;
};

class TFrmclient : public QMainWindow {
    Q_OBJECT
public:
    // The edition is fixed here: true = network edition, false = standalone edition.
    explicit TFrmclient(bool networkEdition, QWidget* parent = nullptr);
    ~TFrmclient() override;

    // --- state ---
    const bool NetworkEdition;
    std::string CurrentSpecCode;   // at most 50 bytes; empty = none chosen
    std::string CurrentSpecName;   // at most 50 bytes
    std::string LocalIP;
    const std::string& ServerHost() const { return DA.serverHost; }
    const std::string& UserName() const { return DA.userName; }
    void SetServerHost(const std::string& host) { DA.serverHost = host; }
    void SetUserName(const std::string& name) { DA.userName = name; }
    // Sets the current specialty (each text cut to 50 bytes) and status panel 3.
    void SetCurrentSpec(std::string_view code, std::string_view name);
    int examSeconds = 0;
    int usedSeconds = 0;

    // --- data access (both editions) ---
    lq::DataAccess DA;
    std::unique_ptr<lq::TDM> DM;   // the local store, standalone edition
    void SetRemote(lq::RemoteService* remote) { DA.remote = remote; }
    bool FetchDataset(std::string_view sql, lq::Dataset& ds) { return DA.FetchDataset(sql, ds); }
    bool ExecuteStatement(std::string_view sql) { return DA.ExecuteStatement(sql); }
    bool SaveDatasetRow(std::string_view table, const lq::Dataset& ds) { return DA.SaveDatasetRow(table, ds); }
    bool SendNotice(std::string_view text) { return DA.SendNotice(text); }
    // Digit n of the user's permission text (fetched afresh; replaces Buf_temp).
    bool HasPermission(int n);

    // --- shared objects ---
    lq::Dataset Buf_main;
    lq::Dataset Buf_temp;
    lq::Dataset Buf_error;
    QTimer* Timer1 = nullptr;
    lq::StringGrid* sgrid_canshu = nullptr;
    QProgressBar* Pbar_main = nullptr;
    ScreenHooks hooks;

    // The frames while they exist.
    QWidget* PladdFrame = nullptr;
    QWidget* EditFrame = nullptr;
    QWidget* ConstFrame = nullptr;
    QWidget* BookFrame = nullptr;

    // --- pages ---
    QTabWidget* PageControl1 = nullptr;
    std::array<QWidget*, 8> TabSheets{};
    QWidget* Pnl_pladd = nullptr;      // page 1
    QWidget* Pnl_edit = nullptr;       // page 2
    QLabel* lbl_edit = nullptr;
    QWidget* Pnl_testedit = nullptr;   // page 3
    QWidget* Pnl_test = nullptr;       // page 4
    QLabel* Lbl_testspec = nullptr;
    QWidget* Pnl_exercise = nullptr;   // page 5
    QLabel* Lbl_exercise = nullptr;
    QToolButton* Sptn_editexit = nullptr;
    QToolButton* Sptn_testeditexit = nullptr;
    QToolButton* Sptn_showdaan = nullptr;
    QToolButton* Sptn_savecuoti = nullptr;
    // Shows a page and records it as the current page.
    void ShowPage(int index);
    int CurrentPageIndex() const { return currentPage_; }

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
    QAction* MenuItemTest1 = nullptr;
    QAction* MenuItemTest2 = nullptr;
    QAction* MenuItemTest3 = nullptr;
    QAction* MenuItemHelp = nullptr;
    QAction* MenuItem13 = nullptr;   // 关于
    QAction* Action1 = nullptr;      // F9

    // Does the click of Sptn_savecuoti when the practice page is shown.
    void SaveWrongOnPracticePage();

    // --- exam ---
    // Starts an exam after a set-up dialog returned OK (question frame on page 4, clock, lock).
    void StartExam(int minutes, bool manualPaper);
    // Keeps the window in front of all others (exam start) or back to normal (hand-in).
    void SetStayOnTop(bool on);
    bool StaysOnTop() const { return stayOnTop_; }
    // The manual-paper exam switches the window's own taskbar entry off; hand-in switches it on.
    void SetShowOnTaskbar(bool on);
    bool ShowsOnTaskbar() const { return showOnTaskbar_; }

    // Refuses to close (with the message) while a page other than page 0 is shown.
    bool FormCloseQuery();

public slots:
    void Sptn_addspecClick();
    void Sptn_pladdClick();
    void Sptn_edittikuClick();
    void Sptn_randomClick();
    void Sptn_edittestkuClick();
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
    QWidget* CreateFrame(const std::function<QWidget*(TFrmclient&, QWidget*)>& make, QWidget* panel);
    void SetEditHint(const QString& hint);
    void LeaveEditPage();
    void ApplyWindowFlags();
    void PageControl1Change(int index);

    int currentPage_ = 0;
    bool shownOnce_ = false;
    bool stayOnTop_ = false;
    bool showOnTaskbar_ = true;
    Qt::WindowStates examState_;
};

// The main window while it exists.
extern TFrmclient* Frmclient;
