/*
 * Edits two lists as plain text, one entry per line, in memos that the caller can reach as public
 * members. OK removes the blank lines from both before accepting, while the close button rejects
 * and leaves the memos as typed.
 */
#include "bank/untlist.h"

#include "core/utilities.h"
#include "widgets/memolines.h"
#include "widgets/qtext.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The box must not have a layout yet, since one is installed on it here. Wrapping is off so that
// each line on screen is one entry.
QPlainTextEdit* ListMemo(QGroupBox* box, const char* name) {
    auto* memo = new QPlainTextEdit(box);
    memo->setObjectName(QLatin1String(name));
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* lay = new QVBoxLayout(box);
    lay->addWidget(memo);
    return memo;
}

// Trimming serves only the test, and kept lines go back with their own spaces: "a", "  ", " b"
// becomes "a", " b".
void DropBlankLines(QPlainTextEdit* memo) {
    QStringList kept;
    for (const QString& line : lq::MemoLines(memo))
        if (!lq::Trim(lq::U8(line)).empty()) kept << line;
    lq::SetMemoLines(memo, kept);
}

}  // namespace

TFrmlist::TFrmlist(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Frmlist"));
    setWindowTitle(QStringLiteral("章节和题型分类"));
    GroupBox1 = new QGroupBox(QStringLiteral("章节分类"), this);
    GroupBox2 = new QGroupBox(QStringLiteral("题型分类"), this);
    Memo_zj = ListMemo(GroupBox1, "Memo_zj");
    Memo_tx = ListMemo(GroupBox2, "Memo_tx");
    BitBtn1 = new QPushButton(QStringLiteral("确定"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn2 = new QPushButton(QStringLiteral("关闭"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    connect(BitBtn1, &QPushButton::clicked, this, &TFrmlist::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    auto* lay = new QVBoxLayout(this);
    auto* lists = new QHBoxLayout;
    lists->addWidget(GroupBox1);
    lists->addWidget(GroupBox2);
    lay->addLayout(lists, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    buttons->addStretch(1);
    lay->addLayout(buttons);
    setFixedSize(520, 380);
}

void TFrmlist::BitBtn1Click() {
    // Both memos are cleaned before accept(), because code waiting for the dialog may read them as
    // soon as it closes.
    DropBlankLines(Memo_zj);
    DropBlankLines(Memo_tx);
    accept();
}
