/*
 * Builds a small dialog that collects a choice of field, a search text and a replacement, and does
 * no replacing itself. The input stays in the public widgets for the caller to read once the
 * dialog is accepted.
 */
#include "bank/untfind.h"

#include "widgets/formkit.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFrmfind::TFrmfind(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Frmfind"));
    setWindowTitle(QStringLiteral("批量查找替换"));
    lq::PaintBackground(*this);

    Label1 = new QLabel(QStringLiteral("选择类型:"), this);
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    // The position is the value: putting an entry before or between these two would shift the
    // indexes 0 and 1.
    ComboBox1->addItems({QStringLiteral("题目"), QStringLiteral("答案")});
    ComboBox1->setCurrentIndex(0);
    Label2 = new QLabel(QStringLiteral("查找内容:"), this);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Label3 = new QLabel(QStringLiteral("替换内容:"), this);
    Edit2 = new QLineEdit(this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    BitBtn1 = new QPushButton(QStringLiteral("确定"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    BitBtn3 = new QPushButton(QStringLiteral("关闭"), this);
    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
    // Neither text is checked before accepting, so the caller has to expect an empty Edit1 or
    // Edit2.
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn3, &QPushButton::clicked, this, &QDialog::reject);

    auto* grid = new QGridLayout;
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(ComboBox1, 0, 1);
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(Edit1, 1, 1);
    grid->addWidget(Label3, 2, 0);
    grid->addWidget(Edit2, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn3);
    // Constructed on the dialog, this layout takes ownership of grid and buttons when they are
    // added, so nothing here needs deleting.
    auto* lay = new QVBoxLayout(this);
    lay->addLayout(grid);
    lay->addStretch(1);
    lay->addLayout(buttons);
    setFixedSize(346, 180);
}
