/*
 * Holds the drop-down chooser and the layout shared by the one-field dialogs. A dialog's
 * constructor makes its prompt and field and hands them to the layout helper, which creates both
 * buttons and returns them through its reference parameters. The chooser is then filled, run
 * through the service in use and read only after an accept.
 */
#include "widgets/untcombobox.h"

#include "widgets/uiservices.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TFrmcombobox::TFrmcombobox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Frmcombobox"));
    setWindowTitle(QStringLiteral("试卷库"));
    Label1 = new QLabel(QStringLiteral("选择试卷："), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Cbbspec = new QComboBox(this);
    Cbbspec->setObjectName(QStringLiteral("Cbbspec"));
    Cbbspec->setEditable(false);
    Cbbspec->setMinimumContentsLength(24);
    // The width follows the 24-character minimum instead of the longest entry, so a long name
    // cannot stretch the dialog.
    Cbbspec->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    lq::LayOutOneFieldDialog(*this, Label1, Cbbspec, BitBtn1, BitBtn2);
}

QString TFrmcombobox::Chosen() const {
    return Cbbspec->currentIndex() < 0 ? QString() : Cbbspec->currentText().trimmed();
}

namespace lq {

void LayOutOneFieldDialog(QDialog& dialog, QLabel* prompt, QWidget* field, QPushButton*& ok, QPushButton*& close) {
    prompt->setBuddy(field);
    ok = new QPushButton(QStringLiteral("确定"), &dialog);
    ok->setObjectName(QStringLiteral("BitBtn1"));
    ok->setDefault(true);
    close = new QPushButton(QStringLiteral("关闭"), &dialog);
    close->setObjectName(QStringLiteral("BitBtn2"));
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::reject);

    auto* lay = new QVBoxLayout(&dialog);
    auto* row = new QHBoxLayout;
    row->addWidget(prompt);
    row->addWidget(field, 1);
    lay->addLayout(row);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(close);
    buttons->addStretch(1);
    lay->addLayout(buttons);
}

std::optional<QString> ChooseFromList(QWidget* parent, const QString& caption, const QStringList& items) {
    TFrmcombobox dlg(parent);
    dlg.setWindowTitle(caption);
    dlg.Cbbspec->addItems(items);
    // Adding items to an empty combo box selects the first one. Clearing that makes OK without a
    // choice return an empty string, not the first entry.
    dlg.Cbbspec->setCurrentIndex(-1);
    if (Ui().RunModal(dlg) != QDialog::Accepted) return std::nullopt;
    return dlg.Chosen();
}

}  // namespace lq
