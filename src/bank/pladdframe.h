// The batch-import frame on page 1: pasted text in the memo, the three-column grid, and the
// menus that clean the text, fill the grid, write it into the bank and repair the bank.
#pragma once

#include "bank/bankcommands.h"

#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QToolButton;

namespace lq {
class ScreenContext;
class StringGrid;
struct CellCanvas;
struct CellState;
struct Screens;
}

class TFramepladd : public QWidget {
    Q_OBJECT
public:
    TFramepladd(lq::ScreenContext& context, QWidget* parent = nullptr);
    ~TFramepladd() override;

    // Opens the frame for a specialty: empty memo, empty grid, the list files loaded.
    void InitImport(const std::string& code);

    std::string SpecCode;

    // --- controls ---
    QWidget* Panel1 = nullptr;             // toolbar row
    QToolButton* ToolButtonGrid = nullptr;     // "表格内容操作"
    QToolButton* ToolButtonBank = nullptr;     // "追加浏览题库"
    QToolButton* ToolButtonNorm = nullptr;     // "题库内规范化"
    QToolButton* SpeedButton6 = nullptr;       // "退出"
    QWidget* Panel2 = nullptr;             // information bar
    QLabel* Lblzy = nullptr;
    QSplitter* Splitter1 = nullptr;
    lq::StringGrid* SGrid1 = nullptr;
    QWidget* Panel3 = nullptr;             // chapter/type bar
    QComboBox* CbbKM = nullptr;
    QComboBox* CbbTX = nullptr;
    QToolButton* SpeedButton9 = nullptr;       // "set"
    QToolButton* ToolButtonText = nullptr;     // "文本文字处理"
    QToolButton* ToolButtonAppend = nullptr;   // "表格追加模式"
    QPlainTextEdit* Memo_pladd = nullptr;
    QWidget* Panel4 = nullptr;             // status bar
    QLabel* Lblmsg = nullptr;
    QProgressBar* Pbar1 = nullptr;
    QPushButton* BtnCancel = nullptr;   // 取消 of a long commit or rewrite

    // --- menus ---
    QMenu* PopupGrid = nullptr;      // grid menu
    QMenu* PopupBank = nullptr;      // bank menu
    QMenu* PopupNorm = nullptr;      // normalization menu
    QMenu* PopupText = nullptr;      // text menu
    QMenu* PopupAppend = nullptr;    // append menu
    QMenu* PopupSGrid = nullptr;     // grid context menu
    // Items by Tag (1..28; Tag 13 is not used); each runs MenucommonclickClick.
    std::array<QAction*, 29> TagItems{};
    QAction* MenuItem40 = nullptr;   // "清除题目列"
    QAction* MenuItem2 = nullptr;    // "清除答案列"
    QAction* MenuItem32 = nullptr;   // "删除所选行"
    QAction* MenuItem31 = nullptr;   // "复制全表格"

    lq::BankCommands& Commands() { return *commands_; }
    lq::Dataset& buf_pladd() { return commands_->buffer(); }
    bool Busy() const { return busy_ > 0; }

public slots:
    void MenucommonclickClick(QAction* sender);
    void MenuItem40Click();
    void MenuItem2Click();
    void MenuItem32Click();
    void MenuItem31Click();
    void SpeedButton6Click();
    void SpeedButton9Click();
    // Cell colours: selected or focused 192,220,192; fixed 214,224,237; others white.
    void SGrid1PrepareCanvas(int col, int row, const lq::CellState& state, lq::CellCanvas& canvas);

public:
    // The commands by Tag (what MenucommonclickClick runs).
    void RunTag(int tag);
    // Runs a command of the frame's menus: one at a time, with the hourglass, errors as a box, and
    // a pending "退出" carried out afterwards.
    void RunCommand(const std::function<void()>& command);
    // The port of the frame's commands: boxes, the progress bar, and 取消, shown by a command over
    // more rows than one batch until RunCommand ends it.
    lq::ImportUi& CommandUi();
    void AskFind();
    void AskReplace();
    void ImportExcel();

private:
    class FrameUi;
    void BuildMenus();
    QAction* AddItem(QMenu* menu, const QString& caption, int tag);
    std::optional<std::string> Chosen(const QComboBox* box) const;
    void LoadLists();
    template <class F> void WithMemo(F&& f);

    lq::ScreenContext& context_;
    std::unique_ptr<lq::BankCommands> commands_;
    std::unique_ptr<FrameUi> ui_;
    int busy_ = 0;              // commands running (the window processes events meanwhile)
    bool exitPending_ = false;  // "退出" pressed while a command ran
};

namespace lq {
// Plugs the batch-import frame into the main window's screens.
void InstallBankScreens(Screens& screens);
}  // namespace lq
