// What a screen may ask of the program around it: data access, the current specialty, the user,
// page switching and closing a frame, the shared datasets, the exam parameter grid, the exam clock
// and the question frame. The main window implements it; screens never include the main window.
#pragma once

#include "data/dataaccess.h"
#include "data/dataset.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QTimer;
class QWidget;

namespace lq {

class StringGrid;
struct AttemptInfo;

// The main window's pages.
enum Page : int {
    kMainPage = 0,       // commands
    kImportPage = 1,     // batch import, quiz or library
    kBankEditPage = 2,   // 题库编辑
    kPaperEditPage = 3,  // 试卷编辑
    kExamPage = 4,       // 机上测试
    kPracticePage = 5,   // practice
};

// The question frame as the shell sees it. One frame at a time serves the bank-edit, paper-edit,
// exam and practice pages.
class QuestionFrame {
public:
    virtual ~QuestionFrame() = default;
    virtual QWidget* widget() = 0;
    // Edits stored but not yet saved (modilist not empty).
    virtual bool hasStoredQuestions() const = 0;
    // The hint line at the bottom of the frame (Lblmsg).
    virtual void setFrameHint(const QString& hint) = 0;
    // Loads Buf_main in exam mode (keepAnswers: an exam resumed, its answers in dati stay);
    // answers the frame's curSpec.
    virtual QString loadExam(bool keepAnswers = false) = 0;
    // Hand-in: stores the answer on display (graded) and tells whether a question of the list
    // has no stored answer.
    virtual void storeAnswer() {}
    virtual bool hasUnanswered() const { return false; }
    // The practice page's answer command (F9) and its hidden "错题保存" button.
    virtual void showAnswer() = 0;
    virtual void saveWrong() = 0;
    // A long command (loading) is running: the page's commands wait for it.
    virtual bool busy() const { return false; }
};

// The exam clock: Timer1 (1 s) with the exam's length and the seconds used.
struct ExamClock {
    QTimer* timer = nullptr;
    int examSeconds = 0;
    int usedSeconds = 0;
    // Times the exam window was hidden or lost the focus to another program while the exam ran.
    int leftWindow = 0;
};

class ScreenContext {
public:
    virtual ~ScreenContext() = default;

    // --- edition, user, data ---
    virtual bool NetworkEdition() const = 0;
    virtual DataAccess& Data() = 0;
    virtual const std::string& ServerHost() const = 0;
    virtual void SetServerHost(const std::string& host) = 0;
    virtual const std::string& UserName() const = 0;
    virtual void SetUserName(const std::string& name) = 0;
    virtual const std::string& LocalIP() const = 0;
    // Digit n of the user's permission text (fetched afresh; replaces Buf_temp).
    virtual bool HasPermission(int n) = 0;

    bool FetchDataset(std::string_view sql, Dataset& ds) { return Data().FetchDataset(sql, ds); }
    bool ExecuteStatement(std::string_view sql) { return Data().ExecuteStatement(sql); }
    bool SaveDatasetRow(std::string_view table, const Dataset& ds) { return Data().SaveDatasetRow(table, ds); }
    bool SendNotice(std::string_view text) { return Data().SendNotice(text); }

    // --- the current specialty (each text at most 50 bytes; empty code = none chosen) ---
    virtual const std::string& CurrentSpecCode() const = 0;
    virtual const std::string& CurrentSpecName() const = 0;
    virtual void SetCurrentSpec(std::string_view code, std::string_view name) = 0;

    // --- pages and frames ---
    // The main window: owner of the screens' dialogs.
    virtual QWidget* Window() = 0;
    virtual void ShowPage(int page) = 0;
    virtual int CurrentPage() const = 0;
    // A frame asks to be closed: it is hidden, freed later and page 0 is shown.
    virtual void CloseFrame(QWidget* frame) = 0;
    // The question frame while it exists.
    virtual QuestionFrame* EditFrame() = 0;
    // Runs the practice page's collection step when the practice page is shown (the question
    // frame calls it after every store).
    virtual void SaveWrongOnPracticePage() = 0;

    // --- shared objects ---
    virtual Dataset& Buf_main() = 0;    // questions on display: bank, paper or exam
    virtual Dataset& Buf_temp() = 0;    // scratch
    virtual Dataset& Buf_error() = 0;   // wrong-question collection
    virtual StringGrid& ExamParameters() = 0;   // sgrid_canshu
    virtual ExamClock& Clock() = 0;

    // --- exams run by the data server (network edition with a session) ---
    // A set-up dialog started (or resumed) the exam in Buf_main on the server: from now until the
    // hand-in its answers go there, and the server's clock counts.
    virtual void BeginServerExam(const AttemptInfo& attempt) {}
    // The question frame stored an answer of the exam (a move between questions, or a pause in typing).
    virtual void ExamAnswerStored() {}
    // The exam in Buf_main was graded by the server, which recorded the score and sent the notice.
    virtual bool ServerGradedExam() const { return false; }
};

// The screens of the other folders, installed into the main window in one place.
// An unset entry means the screen is not there: its command checks its gates and opens nothing.
struct Screens {
    using FrameFactory = std::function<QWidget*(ScreenContext&, QWidget* panel)>;
    // Frames: create the frame inside the panel (the frame fills it) and return it.
    FrameFactory createPladdFrame;   // page 1, batch import
    FrameFactory createConstFrame;   // page 1, quiz
    FrameFactory createBookFrame;    // page 1, library
    // Pages 2 to 5: the question frame.
    std::function<QuestionFrame*(ScreenContext&, QWidget* panel)> createEditFrame;
    // The command bar of the bank-editing page (打开, 删除, 保存, 选题, the page's own 退出 button
    // placed among them, and the selection counter), created once and kept for the whole run.
    std::function<QWidget*(ScreenContext&, QWidget* parent, QWidget* exitButton)> createBankEditBar;
    // The command bar of the paper-editing page (the source of 打开, 打开, 删除, 保存, 浏览, 导入, 改名,
    // the page's own 退出 button placed among them, and the caption naming the open paper), created
    // once and kept for the whole run.
    std::function<QWidget*(ScreenContext&, QWidget* parent, QWidget* exitButton)> createPaperEditBar;
    // Modal dialogs: whether they returned OK; the exam set-ups answer the exam minutes.
    std::function<bool(ScreenContext&)> runRandom;                      // TFrmrandom
    // TFrmanalysis over the edition's kept exams (成绩分析).
    std::function<void(ScreenContext&)> runAnalysis;
    std::function<std::optional<int>(ScreenContext&)> runTestLogin;     // TFrmtestlogin
    // TFrmrandtest with its caption: "自动组卷考试" for the exam, "模拟练习" for the practice page.
    std::function<std::optional<int>(ScreenContext&, const QString& caption)> runRandTest;
    // TFrmtestinfo: the result browser opened at hand-in, on Buf_main and the exam parameter row.
    std::function<void(ScreenContext&)> runTestInfo;
    // After the login of the network edition: an exam left open on the server is offered again;
    // the minutes when the candidate goes on with it (Buf_main and the parameters filled in).
    std::function<std::optional<int>(ScreenContext&)> offerOpenExam;
    // The login dialog of the network edition (caption "用户登录"); true when it returned OK.
    std::function<bool(ScreenContext&)> runLogin;
};

}  // namespace lq
