// The random paper dialog "随机出题": the bank counted by chapter and type with the counts and
// points to draw, the paper store, the summary of the paper just drawn; draws, exports to Word
// documents, stores the paper in table test or a paper file, keeps the no-repeat record.
#pragma once

#include "papers/randompaper.h"

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QToolButton;

namespace lq {
class ScreenContext;
class StringGrid;
struct CellCanvas;
struct CellState;
struct Screens;
}

class TFrmrandom : public QDialog {
    Q_OBJECT
public:
    TFrmrandom(lq::ScreenContext& context, QWidget* parent = nullptr);
    ~TFrmrandom() override;   // FormDestroy: the paper letter and the drawn-question record are written

    // --- controls ---
    QLabel* Label2 = nullptr;              // "专业名称：" + specialty name
    QLabel* Label3 = nullptr;              // status line
    QLineEdit* Edt_testbh = nullptr;       // the next paper letter (read-only)
    QCheckBox* Chk_cf = nullptr;           // "不能和以前出的题重复"
    lq::StringGrid* StringGrid1 = nullptr; // bank statistics
    lq::StringGrid* StringGrid2 = nullptr; // paper store
    lq::StringGrid* StringGrid3 = nullptr; // the new paper's summary
    QToolButton* BitBtn1 = nullptr;        // "出题"
    QToolButton* BitBtn2 = nullptr;        // "导出"
    QToolButton* BitBtn3 = nullptr;        // "保存"
    QToolButton* BitBtn4 = nullptr;        // "另存为"
    QToolButton* sptncleartestku = nullptr;   // "清空试卷库"
    QToolButton* SpeedButton1 = nullptr;   // "退出"
    QProgressBar* ProgressBar1 = nullptr;
    QMenu* PopupMenu1 = nullptr;           // export menu
    QAction* MenuItem1 = nullptr;          // "题导出为WORD"
    QAction* MenuItem3 = nullptr;          // "答案导出WORD"
    QMenu* PopupMenu2 = nullptr;           // statistics grid menu
    QAction* MenuItem4 = nullptr;          // "保存出题设置"

    const lq::GeneratedPaper& Paper() const { return paper_; }
    const lq::DrawnRecord& Record() const { return record_; }
    bool Loaded() const { return loaded_; }
    bool Busy() const { return busy_ > 0; }

public slots:
    void FormActivate();
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn3Click();
    void BitBtn4Click();
    void MenuItem1Click();
    void MenuItem3Click();
    void MenuItem4Click();
    void sptncleartestkuClick();
    void Chk_cfChange();
    void SpeedButton1Click();
    void GridPrepareCanvas(const lq::StringGrid& grid, int col, int row, const lq::CellState& state,
                           lq::CellCanvas& canvas);

protected:
    void showEvent(QShowEvent* e) override;
    void reject() override;

private:
    class Port;
    struct Running;
    void Export(bool answerSheet);
    void ShowStatistics();
    void ShowStore();
    void ShowSummary();
    void ReadCountsFromGrid();
    void SetStatus(const std::string& text);

    lq::ScreenContext& context_;
    std::unique_ptr<Port> port_;
    lq::QuestionList list_;                 // Buf_ti: keys, chapters and types
    std::vector<lq::GroupRow> groups_;      // the statistics grid's data rows
    std::vector<lq::StoredPaper> store_;    // the paper store list's rows
    lq::GeneratedPaper paper_;              // Buf_chuti and the summary
    lq::DrawnRecord record_;                // StringGrid4
    bool activated_ = false;                // loading runs once, when first shown
    bool loaded_ = false;                   // statistics and paper store are loaded
    int busy_ = 0;
    bool exitPending_ = false;
};

namespace lq {
// Plugs the random paper dialog into the main window's screens.
void InstallPaperScreens(Screens& screens);
}  // namespace lq
