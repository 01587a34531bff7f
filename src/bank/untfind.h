// The small dialog of the bulk find and replace commands.
#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TFrmfind : public QDialog {
    Q_OBJECT
public:
    explicit TFrmfind(QWidget* parent = nullptr);

    QLabel* Label1 = nullptr;          // "选择类型:"
    QComboBox* ComboBox1 = nullptr;    // "题目" (0, ti) / "答案" (1, daan)
    QLabel* Label2 = nullptr;          // "查找内容:"
    QLineEdit* Edit1 = nullptr;        // text to find
    QLabel* Label3 = nullptr;          // "替换内容:"
    QLineEdit* Edit2 = nullptr;        // replacement
    QPushButton* BitBtn1 = nullptr;    // "确定", default
    QPushButton* BitBtn3 = nullptr;    // "关闭"
};
