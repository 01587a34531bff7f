/*
 * Builds a fixed-size form for a specialty's name and code and closes it as accepted once the code
 * passes its check. An event filter on the two edits sees their keys first: it moves the focus,
 * confirms on Enter in the code field and drops characters a code may not hold. Nothing is stored
 * here; the caller reads the edits after the dialog returns.
 */
#include "accounts/untadd.h"

#include "accounts/specrules.h"
#include "core/utilities.h"
#include "widgets/formkit.h"
#include "widgets/qtext.h"
#include "widgets/uiservices.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TFrmadd::TFrmadd(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(223, 136);
    lq::PaintBackground(*this);

    Label3 = new QLabel(QStringLiteral("提示：代码以字母开头，必须唯一。"), this);
    Label3->setGeometry(4, 6, 217, 18);
    Label1 = new QLabel(QStringLiteral("专业名称："), this);
    Label1->setGeometry(10, 34, 70, 22);
    Edt_name = new QLineEdit(this);
    Edt_name->setObjectName(QStringLiteral("Edt_name"));
    Edt_name->setGeometry(80, 34, 130, 22);
    Label2 = new QLabel(QStringLiteral("专业代码："), this);
    Label2->setGeometry(10, 64, 70, 22);
    Edt_code = new QLineEdit(this);
    Edt_code->setObjectName(QStringLiteral("Edt_code"));
    Edt_code->setGeometry(80, 64, 130, 22);
    // Text composed by an input method arrives as its own kind of event, not as key presses, and
    // would pass by the filter below.
    Edt_code->setAttribute(Qt::WA_InputMethodEnabled, false);
    BitBtn1 = new QPushButton(QStringLiteral("确定"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(40, 100, 70, 26);
    BitBtn2 = new QPushButton(QStringLiteral("关闭"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setGeometry(120, 100, 70, 26);
    // A push button in a QDialog is auto-default and would be clicked by Enter. With that off,
    // Enter in the name field can move on to the code field.
    for (QPushButton* b : {BitBtn1, BitBtn2}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    connect(BitBtn1, &QPushButton::clicked, this, &TFrmadd::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    Edt_name->installEventFilter(this);
    Edt_code->installEventFilter(this);
    lq::CenterOnParent(*this, parent);
}

void TFrmadd::BitBtn1Click() {
    // The check sees the trimmed code, but the edit keeps its text as typed, so a caller reading
    // it must trim it again.
    const std::string code = lq::Trim(lq::U8(Edt_code->text()));
    switch (lq::CheckSpecCode(code)) {
    case lq::CodeProblem::LeadingDigit:
        lq::ShowInfo(QStringLiteral("首位不能是数字"));
        return;
    case lq::CodeProblem::Empty:
        // A read-only code field may be empty, so an entry without a code can still be given a new
        // name. A leading digit is refused in both cases.
        if (!Edt_code->isReadOnly()) {   // a new specialty needs a code
            lq::ShowInfo(QStringLiteral("专业代码不能为空"));
            return;
        }
        break;
    case lq::CodeProblem::None:
        break;
    }
    accept();
}

bool TFrmadd::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (watched == Edt_name) {
        if (key->key() == Qt::Key_Down || enter) {
            // Returning true ends the event here, so neither the edit nor the dialog acts on the
            // same key again.
            focusNextChild();
            return true;
        }
    } else if (watched == Edt_code) {
        if (key->key() == Qt::Key_Up) {
            focusPreviousChild();
            return true;
        }
        if (enter) {
            BitBtn1->click();
            return true;
        }
        // typed characters: letters, digits and "_" only (control keys and shortcuts pass)
        const QString text = key->text();
        // Control characters lie below 0x20 and pass: Ctrl+C carries the text 0x03. A "-" is 0x2D
        // and not accepted, so it is swallowed.
        if (!text.isEmpty() && text.at(0).unicode() >= 0x20 && !lq::CodeKeyAccepted(text.at(0).unicode()))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}
