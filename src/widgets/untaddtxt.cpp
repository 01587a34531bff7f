/*
 * Builds a one-line text dialog on the shared one-field layout and runs it through the service in
 * use, so a scripted service can answer in place of a user.
 */
#include "widgets/untaddtxt.h"

#include "widgets/uiservices.h"
#include "widgets/untcombobox.h"

#include <QLabel>
#include <QLineEdit>

TFrmaddtxt::TFrmaddtxt(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Frmaddtxt"));
    Label1 = new QLabel(QStringLiteral("内容:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Edt_addtxt = new QLineEdit(this);
    Edt_addtxt->setObjectName(QStringLiteral("Edt_addtxt"));
    Edt_addtxt->setMinimumWidth(260);
    lq::LayOutOneFieldDialog(*this, Label1, Edt_addtxt, BitBtn1, BitBtn2);
}

namespace lq {

std::optional<QString> AskText(QWidget* parent, const QString& caption, const QString& text) {
    TFrmaddtxt dlg(parent);
    dlg.setWindowTitle(caption);
    dlg.Edt_addtxt->setText(text);
    if (Ui().RunModal(dlg) != QDialog::Accepted) return std::nullopt;
    // OK on an empty or blank field gives an empty string, not nullopt, which keeps it apart from
    // a cancel.
    return dlg.Edt_addtxt->text().trimmed();
}

}  // namespace lq
