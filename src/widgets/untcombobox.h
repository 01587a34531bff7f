// The chooser dialog: a prompt, a drop-down list to choose from, "确定" and "关闭". The paper-edit
// page opens it on the stored papers, the practice page on the chapters.
#pragma once

#include <QDialog>
#include <QStringList>

#include <optional>

class QComboBox;
class QLabel;
class QPushButton;

class TFrmcombobox : public QDialog {
    Q_OBJECT
public:
    explicit TFrmcombobox(QWidget* parent = nullptr);

    QLabel* Label1 = nullptr;        // "选择试卷："
    QComboBox* Cbbspec = nullptr;    // the entries, choose only
    QPushButton* BitBtn1 = nullptr;  // "确定"
    QPushButton* BitBtn2 = nullptr;  // "关闭"

    // The chosen entry, trimmed (empty when nothing is chosen).
    QString Chosen() const;
};

namespace lq {

// The body of the one-field dialogs: the prompt and its field in a row, "确定" (default, accepts) and
// "关闭" (rejects) centred under them, named BitBtn1 and BitBtn2.
void LayOutOneFieldDialog(QDialog& dialog, QLabel* prompt, QWidget* field, QPushButton*& ok, QPushButton*& close);

// Shows the chooser modally with the caption and entries; the trimmed choice on OK, nothing when
// closed otherwise.
std::optional<QString> ChooseFromList(QWidget* parent, const QString& caption, const QStringList& items);

}  // namespace lq
