#include "widgets/untaddtxt.h"

#include "widgets/uiservices.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFrmaddtxt::TFrmaddtxt(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Frmaddtxt"));
    Label1 = new QLabel(QStringLiteral("内容:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Edt_addtxt = new QLineEdit(this);
    Edt_addtxt->setObjectName(QStringLiteral("Edt_addtxt"));
    Edt_addtxt->setMinimumWidth(260);
    Label1->setBuddy(Edt_addtxt);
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
    row->addWidget(Edt_addtxt, 1);
    lay->addLayout(row);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    buttons->addStretch(1);
    lay->addLayout(buttons);
}

namespace lq {

std::optional<QString> AskText(QWidget* parent, const QString& caption, const QString& text) {
    TFrmaddtxt dlg(parent);
    dlg.setWindowTitle(caption);
    dlg.Edt_addtxt->setText(text);
    if (Ui().RunModal(dlg) != QDialog::Accepted) return std::nullopt;
    return dlg.Edt_addtxt->text().trimmed();
}

}  // namespace lq
