// The one-line text dialog: "内容:", a text, "确定" and "关闭" (the paper-edit page names a paper
// with it).
#pragma once

#include <QDialog>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

class TFrmaddtxt : public QDialog {
    Q_OBJECT
public:
    explicit TFrmaddtxt(QWidget* parent = nullptr);

    QLabel* Label1 = nullptr;        // "内容:"
    QLineEdit* Edt_addtxt = nullptr;
    QPushButton* BitBtn1 = nullptr;  // "确定"
    QPushButton* BitBtn2 = nullptr;  // "关闭"
};

namespace lq {

// Shows the dialog modally with the caption and text; the text trimmed on OK, nothing otherwise.
std::optional<QString> AskText(QWidget* parent, const QString& caption, const QString& text = {});

}  // namespace lq
