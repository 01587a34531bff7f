// The result browser "考试成绩浏览", opened at hand-in: this exam's score per question type and in
// total, the history of earlier exams (ini/cj.txt), the score recorded in table scores and
// announced to the data server; the graded paper as a document and the wrong questions collected.
#pragma once

#include <QDialog>
#include <QString>

#include <string>
#include <vector>

class QListWidget;
class QTabWidget;
class QToolButton;

namespace lq {
class ScreenContext;
}

class TFrmtestinfo : public QDialog {
    Q_OBJECT
public:
    // FormCreate: scores the paper in Buf_main, fills both lists, records and announces the score.
    TFrmtestinfo(lq::ScreenContext& context, QWidget* parent = nullptr);
    ~TFrmtestinfo() override;   // FormDestroy: the history list replaces ini/cj.txt

    QTabWidget* PageControl1 = nullptr;
    QListWidget* ListBox1 = nullptr;   // "本次考试成绩"
    QListWidget* ListBox2 = nullptr;   // "历次考试成绩"
    QToolButton* SBtnBrowse = nullptr; // "查看试卷"
    QToolButton* SBtnSave = nullptr;   // "错题收藏"
    QToolButton* SBtnExit = nullptr;   // "退出"

    double Total() const { return total_; }
    // The graded paper's file written by the last "查看试卷" (empty when none).
    const QString& LastDocument() const { return lastDocument_; }

public slots:
    void SBtnBrowseClick();
    void SBtnSaveClick();
    void SBtnExitClick();

private:
    void FormCreate();
    void AddLine(const std::string& line);

    lq::ScreenContext& context_;
    double total_ = 0;
    QString lastDocument_;
};
