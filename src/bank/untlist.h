// The dialog that edits the chapter list and the type list.
#pragma once

#include <QDialog>

class QGroupBox;
class QPlainTextEdit;
class QPushButton;

class TFrmlist : public QDialog {
    Q_OBJECT
public:
    explicit TFrmlist(QWidget* parent = nullptr);

    QGroupBox* GroupBox1 = nullptr;     // "章节分类"
    QGroupBox* GroupBox2 = nullptr;     // "题型分类"
    QPlainTextEdit* Memo_zj = nullptr;  // chapters
    QPlainTextEdit* Memo_tx = nullptr;  // types
    QPushButton* BitBtn1 = nullptr;     // "确定"
    QPushButton* BitBtn2 = nullptr;     // "关闭"

public slots:
    // Drops the lines that are empty after trimming from both memos and closes with OK.
    void BitBtn1Click();
};
