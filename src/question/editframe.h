// The question frame TFrameedit: shows the questions of a dataset one at a time, by type, and
// lets the user edit them (bank and paper), answer them (exam and practice), move between them
// and find text in them. One frame at a time serves pages 2 to 5 of the main window.
//
// How the pages use it. The page fills a dataset it owns (normally Buf_main) and calls
// LoadDataset(dataset, mode); the frame orders the rows by kind and keeps the dataset's current
// row on the question on display. The dataset must stay alive, open and in that order while the
// frame shows it (DeleteCurrent is the one way to remove a row).
//   mode 0 kBankEdit   rows of table questions (primaryguid, spec, kemu, kind, ti, daan, picture).
//                      StoreQuestion writes kemu, ti, daan and picture.
//   mode 1 kPaperEdit  rows of table test (primaryguid, spec, kind, ti, daan, fz, picture).
//                      dati is emptied at load; StoreQuestion writes fz (when it is a non-negative
//                      number), ti, daan and picture.
//   mode 2 kExam       paper rows; dati emptied at load. StoreQuestion grades the answer into df
//                      and writes dati; the list's column 4 shows the trimmed answer (empty =
//                      unanswered).
//   mode 3 kPractice   as mode 2; choice options are shuffled at load (ti and daan rewritten);
//                      the list's column 4 shows the grade with two decimals.
// What the caller gets back: the edited rows in the dataset, the keys of the rows stored since the
// last save in Pending() (modilist), curSpec (spec of the question on display). The caller writes
// the rows on (SavePendingRows in question/bankediting.h) and empties Pending() afterwards.
#pragma once

#include "question/questionlogic.h"
#include "widgets/screencontext.h"

#include <QByteArray>
#include <QWidget>

#include <array>
#include <string>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QRadioButton;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QTabBar;
class QToolButton;

class QTimer;

namespace lq {
class ModelGrid;
class StringGrid;
struct CellCanvas;
struct CellState;
}  // namespace lq

class TFrameedit : public QWidget, public lq::QuestionFrame {
    Q_OBJECT
public:
    explicit TFrameedit(lq::ScreenContext& context, QWidget* parent = nullptr);
    ~TFrameedit() override;

    // --- loading and display ---
    void LoadDataset(lq::Dataset& ds, int mode, bool keepAnswers = false);
    void BuildLists(bool keepAnswers = false);
    void ShowType(const std::string& kind);
    void ShowQuestion(int record);

    // --- editing ---
    // Writes the question on display into the current row (nothing unless it was modified).
    void StoreQuestion();
    void DeleteQuestion(int record);
    // Removes the question on display from the dataset and the lists (after the caller deleted it
    // from its store) and shows the next one of its type.
    void DeleteCurrent();

    // --- state the pages read ---
    lq::Dataset* Data() const { return dataset_; }
    int Mode() const { return mode_; }
    // Keys of the questions stored since the caller last wrote them on (modilist).
    lq::PendingEdits& Pending() { return modilist_; }
    // Record number of the question on display; 0 when none is.
    int CurrentRecord() const { return current_; }
    bool HasTypes() const;
    // A page's long command on the frame's data is running (the frame counts as busy).
    void SetBusy(bool on) { busy_ += on ? 1 : -1; }
    std::string curSpec, curKind;
    bool autoSave = false;
    bool modified = false;
    int typeStart = 0, typeCount = 0, findPos = 0;
    // The order options are shuffled in (mode 3); tests fix it.
    lq::Permutation permute;

    // --- the shell's interface ---
    QWidget* widget() override { return this; }
    bool hasStoredQuestions() const override { return !modilist_.empty(); }
    void setFrameHint(const QString& hint) override;
    QString loadExam(bool keepAnswers = false) override;
    void storeAnswer() override { StoreQuestion(); }
    bool hasUnanswered() const override;
    // The practice page's F9: the answer key becomes the answer (practice page only).
    void showAnswer() override;
    // The practice page's collection step, run after every store on the practice page.
    void saveWrong() override;
    bool busy() const override { return busy_ > 0; }
    // Set by the practice page: the collection step saveWrong runs.
    std::function<void()> collectWrong;

    // --- controls ---
    QSplitter* Splitter1 = nullptr;        // question area | list panel
    QSplitter* SplitterAnswer = nullptr;   // question area over answer area
    QWidget* Pnlti = nullptr;
    QTabBar* Tabtx = nullptr;
    QLabel* Label1 = nullptr;              // "问题区（p/n）"
    QLabel* Lblkm = nullptr;
    QLineEdit* Edtkm = nullptr;
    QToolButton* SBtnFont = nullptr;
    QToolButton* SpeedButton2 = nullptr;   // picture panel on/off
    QSplitter* SplitterPicture = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QScrollArea* Pnlpicture = nullptr;
    QLabel* Image1 = nullptr;
    QMenu* PopupPicture = nullptr;
    QAction* MenuItem1 = nullptr;          // 打开
    QAction* MenuItem2 = nullptr;          // 粘贴
    QAction* MenuItem5 = nullptr;          // 清空
    QWidget* Pnldaan = nullptr;
    QToolButton* SBtnPrevious = nullptr;
    QToolButton* SBtnNext = nullptr;
    QAction* Actprevious = nullptr;        // F4
    QAction* Actnext = nullptr;            // F5
    QComboBox* listth = nullptr;
    QCheckBox* Chkautosave = nullptr;
    QToolButton* Sbtn_Jx = nullptr;
    QStackedWidget* Pnlcheckandradio = nullptr;
    QWidget* PageJudge = nullptr;          // "判断题"
    QWidget* PageChoice = nullptr;         // "选择题"
    QRadioButton* RbtnRight = nullptr;
    QRadioButton* Rbtnerror = nullptr;
    std::array<QCheckBox*, 7> CheckBoxes{};   // CheckBox1..CheckBox7, "A".."G"
    QPlainTextEdit* Memo2 = nullptr;
    QWidget* Panel2 = nullptr;
    lq::StringGrid* SGrid_txlist = nullptr;
    lq::ModelGrid* SGrid_tilist = nullptr;
    QWidget* Pnlfind = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QToolButton* SpeedButton1 = nullptr;   // 查找
    QLabel* Lblmsg = nullptr;
    QProgressBar* Pbload = nullptr;

    // The picture on show as stored (file bytes), empty when there is none.
    const QByteArray& PictureBytes() const { return picture_; }
    int PicturePanelWidth() const { return pictureWidth_; }
    int ListPanelWidth() const;

public slots:
    void ActnextExecute();
    void ActpreviousExecute();
    void listthChange(int index);
    void TabtxChange(int index);
    void SGrid_tilistDblClick();
    void SpeedButton1Click();
    void SBtnFontClick();
    void SpeedButton2Click();
    void CheckBox1Change(int box, bool ticked);
    void RbtnRightClick();
    void RbtnerrorClick();
    void Sbtn_JxClick();
    void MenuItem1Click();
    void MenuItem2Click();
    void MenuItem5Click();

private:
    // The answer controls of a type and both move buttons on, for the type about to be shown.
    void EnterKind(const std::string& kind);
    void BuildControls();
    void ApplyMode();
    void SetListShape();
    QString ListCell(int col, int row) const;
    void PrepareCanvas(bool questionList, int col, int row, const lq::CellState& state, lq::CellCanvas& canvas) const;
    void FillQuickLocate(int count);
    void SelectQuickLocate(int index);
    int QuickLocateIndex() const;
    int TypeRowOf(const std::string& kind) const;
    int ListRowOf(const std::string& guid) const;
    void ShowPicture(const QByteArray& bytes);
    void SetPicturePanel(bool visible);
    void SyncCheckBoxes(const std::string& text);
    void SyncJudgement(const std::string& text);
    void SetAnswerText(const std::string& text);
    void MarkModified();
    void StoreIfAutoSave();
    void RememberPanelWidth(int pos, int index);
    bool SingleChoiceTab() const;

    lq::ScreenContext& context_;
    lq::Dataset* dataset_ = nullptr;
    int mode_ = lq::kBankEdit;
    int current_ = 0;
    bool searching_ = false;
    bool showing_ = false;     // texts set from code do not mark the question modified
    bool unstored_ = false;    // edited since shown or last stored (modified stays set after a store)
    QTimer* storeSoon_ = nullptr;   // exam: stores the answer after a pause in typing
    bool syncing_ = false;     // tabs selected from code do not run TabtxChange
    int busy_ = 0;
    std::vector<lq::ListEntry> list_;
    lq::PendingEdits modilist_;
    QByteArray picture_;
    int pictureWidth_ = 0;
    int panelWidth_ = 211;
    class CountModel;
    CountModel* counts_ = nullptr;
};

namespace lq {
// Plugs the question frame and the bank-editing bar into the main window's screens.
void InstallQuestionScreens(Screens& screens);
}  // namespace lq
