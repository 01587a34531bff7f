// The exam set-up for a prepared paper TFrmtestlogin ("人工组卷考试"): a stored paper or a paper
// file, the per-type summary of the paper, the candidate's name and the exam time, the server's
// exam rules; on "开始考试" it loads the paper into Buf_main, fills the exam parameter row and
// closes with OK, and the main window starts the exam with Minutes().
#pragma once

#include "data/dataset.h"

#include <QDialog>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace lq {
class ScreenContext;
class StringGrid;
}  // namespace lq

class TFrmtestlogin : public QDialog {
    Q_OBJECT
public:
    TFrmtestlogin(lq::ScreenContext& context, QWidget* parent = nullptr);

    QComboBox* Cbb_testloginspec = nullptr;   // 库内试卷
    QLabel* Label4 = nullptr;                 // 试卷类别
    QLineEdit* Edt_lib = nullptr;             // the chosen paper file (hidden)
    QLineEdit* Edtname = nullptr;             // 考生姓名
    QLineEdit* edttime = nullptr;             // 考试时间 (minutes, digits only)
    lq::StringGrid* SGrid_testlogin = nullptr;
    QPushButton* BitBtn3 = nullptr;           // 试卷文件
    QPushButton* BitBtn1 = nullptr;           // 开始考试
    QPushButton* BitBtn2 = nullptr;           // 关闭

    lq::Dataset Buf_testlogin;   // the paper summarised
    lq::Dataset Buf_testset;     // the server's exam rules

    // The exam length after the dialog closed with OK (the rules applied).
    std::optional<int> Minutes() const { return minutes_; }

public slots:
    void Cbb_testloginspecChange(int index);
    void BitBtn3Click();
    void BitBtn1Click();

private:
    void FormCreate();
    // Fills the grid from Buf_testlogin (sorted by kind first).
    void Summarize(bool roundHundredths);

    lq::ScreenContext& context_;
    std::optional<int> minutes_;
};

namespace lq {
// Opens TFrmtestlogin modally; the exam minutes when it closed with OK.
std::optional<int> RunTestLogin(ScreenContext& context);
}  // namespace lq
