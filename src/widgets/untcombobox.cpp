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
    Cbbspec->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    Label1->setBuddy(Cbbspec);
    BitBtn1 = new QPushButton(QStringLiteral("确定"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(QStringLiteral("关闭"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    auto* lay = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(Label1);
    row->addWidget(Cbbspec, 1);
    lay->addLayout(row);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    buttons->addStretch(1);
    lay->addLayout(buttons);
}

QString TFrmcombobox::Chosen() const {
    return Cbbspec->currentIndex() < 0 ? QString() : Cbbspec->currentText().trimmed();
}

namespace lq {

std::optional<QString> ChooseFromList(QWidget* parent, const QString& caption, const QStringList& items) {
    TFrmcombobox dlg(parent);
    dlg.setWindowTitle(caption);
    dlg.Cbbspec->addItems(items);
    dlg.Cbbspec->setCurrentIndex(-1);
    if (Ui().RunModal(dlg) != QDialog::Accepted) return std::nullopt;
    return dlg.Chosen();
}

}  // namespace lq
