// The automatic-paper dialog: "自动组卷考试" draws a fresh paper from the current specialty's bank
// and starts a timed exam on it; "模拟练习" draws a practice paper the same way. The bank counted by
// chapter and type, the counts and points to draw and the exam time (saved per specialty in table
// randomset), the server's exam rules deciding what the candidate may change.
#pragma once

#include "papers/randompaper.h"

#include <QDialog>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QToolButton;

namespace lq {
class ScreenContext;
class StringGrid;
struct CellCanvas;
struct CellState;
}

class TFrmrandtest : public QDialog {
    Q_OBJECT
public:
    // FormCreate; the caption decides the loading ("模拟练习" or "自动组卷考试").
    TFrmrandtest(lq::ScreenContext& context, const QString& caption, QWidget* parent = nullptr);
    ~TFrmrandtest() override;

    QLabel* Label2 = nullptr;              // "专业名称：" + specialty name
    QLineEdit* edtname = nullptr;          // candidate
    QLineEdit* edttime = nullptr;          // minutes
    lq::StringGrid* StringGrid1 = nullptr; // bank statistics with counts and points
    QProgressBar* ProgressBar1 = nullptr;  // shown while drawing
    QToolButton* Btn_starttest = nullptr;  // "开始考试"
    QToolButton* SpeedButton1 = nullptr;   // "退出"
    QMenu* PopupMenu1 = nullptr;           // on the grid
    QAction* Mnitemsave = nullptr;         // "保存出题设置"
    QListWidget* ListBox1 = nullptr;       // hidden: keys of the questions put on the paper

    bool Practice() const;
    bool Editable() const { return editable_; }
    bool Loaded() const { return loaded_; }
    // The exam's minutes after the dialog returned OK (0: a practice without a clock).
    int Minutes() const { return minutes_; }

public slots:
    void FormActivate();
    void MnitemsaveClick();
    void Btn_starttestClick();
    void SpeedButton1Click();
    void GridPrepareCanvas(const lq::StringGrid& grid, int col, int row, const lq::CellState& state,
                           lq::CellCanvas& canvas);

protected:
    void showEvent(QShowEvent* e) override;
    void reject() override;

private:
    class Port;
    void ApplyRules(bool saveAllowed, bool editable, bool startAllowed);
    void ShowStatistics();
    void ReadCountsFromGrid();

    lq::ScreenContext& context_;
    std::unique_ptr<Port> port_;
    lq::QuestionList list_;              // buf_ti
    std::vector<lq::GroupRow> groups_;   // the grid's data rows
    bool editable_ = false;
    bool activated_ = false;
    bool loaded_ = false;
    bool busy_ = false;
    int minutes_ = 0;
};
