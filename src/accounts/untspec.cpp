/*
 * Lists the rows of table spectree in a grid and lets the user add, rename, delete or choose one.
 * The constructor builds the widgets and ends with FormCreate, which loads the grid, so the dialog
 * is filled before it is shown. From then on the handlers work from the grid: they take guid, name
 * and code from its cells, run their SQL through context_, and change the cell texts only once the
 * spectree statement has succeeded. A double click makes the row the current specialty, saves it
 * in the settings file and closes with Accepted.
 */
#include "accounts/untspec.h"

#include "accounts/permission.h"
#include "accounts/specrules.h"
#include "accounts/untadd.h"
#include "data/schema.h"
#include "core/settingsfile.h"
#include "core/utilities.h"
#include "widgets/qtext.h"
#include "widgets/stringgrid.h"
#include "widgets/formkit.h"
#include "widgets/screencontext.h"
#include "widgets/uiservices.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

TFrmspec::TFrmspec(lq::ScreenContext& context, QWidget* parent) : QDialog(parent), context_(context) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("专业编辑"));
    resize(312, 240);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    Panel1 = lq::ColouredPanel(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto* top = new QHBoxLayout(Panel1);
    top->setContentsMargins(2, 2, 2, 2);
    auto button = [&](const char* name, const QString& text, void (TFrmspec::*handler)()) {
        QToolButton* b = lq::ToolButton(Panel1, name, text);
        b->setMinimumWidth(50);
        connect(b, &QToolButton::clicked, this, handler);
        top->addWidget(b);
        return b;
    };
    Sptnadd = button("Sptnadd", QStringLiteral("增加"), &TFrmspec::SptnaddClick);
    Sptnedit = button("Sptnedit", QStringLiteral("修改"), &TFrmspec::SptneditClick);
    Sptndele = button("Sptndele", QStringLiteral("删除"), &TFrmspec::SptndeleClick);
    SpeedButton4 = button("SpeedButton4", QStringLiteral("退出"), &TFrmspec::SpeedButton4Click);
    top->addStretch(1);
    lay->addWidget(Panel1);

    SGrid_spec = new lq::StringGrid(this);
    SGrid_spec->setObjectName(QStringLiteral("SGrid_spec"));
    lay->addWidget(SGrid_spec, 1);

    Panel2 = lq::ColouredPanel(this);
    auto* bottom = new QHBoxLayout(Panel2);
    bottom->setContentsMargins(4, 2, 4, 2);
    Label1 = new QLabel(QStringLiteral("提示:专业切换时,表格中先选择专业，再双击确定"), Panel2);
    Label1->setWordWrap(true);
    bottom->addWidget(Label1);
    lay->addWidget(Panel2);

    connect(SGrid_spec, &lq::StringGrid::DblClick, this, &TFrmspec::SGrid_specDblClick);
    lq::CenterOnParent(*this, parent);   // centred on the main window
    // Has to come after the widgets are built, because FormCreate writes straight into SGrid_spec.
    FormCreate();
}

void TFrmspec::FormCreate() {
    SGrid_spec->SetColCount(4);
    // Row 0 is the heading and row 1 stays even when the catalogue is empty; an empty guid in
    // column 1 marks such an unused row.
    SGrid_spec->SetRowCount(2);
    SGrid_spec->SetFixedCols(2);
    SGrid_spec->SetFixedRows(1);
    SGrid_spec->SetDefaultRowHeight(20);
    SGrid_spec->SetCell(1, 0, QStringLiteral("GUID"));
    SGrid_spec->SetCell(2, 0, QStringLiteral("专业"));
    SGrid_spec->SetCell(3, 0, QStringLiteral("代码"));
    // The guid column gets width 0: the handlers need it as the key of the row, the user does not.
    const int widths[4] = {20, 0, 180, 80};
    for (int c = 0; c < 4; ++c) SGrid_spec->SetColWidth(c, widths[c]);
    SGrid_spec->SetPrepareCanvas([](int, int, const lq::CellState& st, lq::CellCanvas& canvas) {
        canvas.alignment = Qt::AlignCenter;
        // Selection is tested first, so it wins over the panel colour where a cell is both
        // selected and fixed.
        if (st.selected || st.focused) {
            canvas.background = lq::SelectedColour();
            canvas.textColor = Qt::black;
        } else if (st.fixed) {
            canvas.background = lq::PanelColour();
        }
    });

    if (!context_.FetchDataset("select * from spectree", Buf1)) {
        lq::ShowInfo(lq::kNetworkDown);
        return;
    }
    int row = 1;
    for (Buf1.first(); !Buf1.eof(); Buf1.next(), ++row) {
        // Row 1 exists already, so the first record needs no new row; the second finds RowCount 2
        // <= 2 and grows the grid to 3.
        if (SGrid_spec->RowCount() <= row) SGrid_spec->SetRowCount(row + 1);
        SGrid_spec->SetCellText(1, row, Buf1.asString(lq::col::primaryguid));
        SGrid_spec->SetCellText(2, row, Buf1.asString(lq::col::specname));
        SGrid_spec->SetCellText(3, row, Buf1.asString(lq::col::speccode));
    }
    SGrid_spec->FitColumnsToText();
}

std::string TFrmspec::CellTrimmed(int col, int row) const { return lq::Trim(SGrid_spec->CellText(col, row)); }

void TFrmspec::SptnaddClick() {
    TFrmadd add(this);
    add.setWindowTitle(QStringLiteral("新增"));
    if (lq::Ui().RunModal(add) != QDialog::Accepted) return;
    const std::string name = lq::Trim(lq::U8(add.Edt_name->text()));
    // Lower-cased before both the check and the insert, so an entry " JS01 " is compared and
    // stored as "js01".
    const std::string code = lq::LowerAscii(lq::Trim(lq::U8(add.Edt_code->text())));
    if (lq::CodeListed(code, SGrid_spec->ColTexts(3))) {
        lq::ShowInfo(QStringLiteral("代号与库中重复"));
        return;
    }
    // A blank last row is filled before the grid grows. With an empty catalogue RowCount is 2 and
    // row 1 is used; with three specialties RowCount is 4, row 3 is taken, so the grid grows to 5
    // and row 4 is the target.
    int target = SGrid_spec->RowCount() - 1;
    if (!CellTrimmed(1, target).empty()) {
        SGrid_spec->SetRowCount(SGrid_spec->RowCount() + 1);
        target = SGrid_spec->RowCount() - 1;
    }
    const std::string guid = lq::NewGuidText();
    if (context_.ExecuteStatement(lq::InsertSpecSql(guid, name, code))) {
        SGrid_spec->SetCellText(1, target, guid);
        SGrid_spec->SetCellText(2, target, name);
        SGrid_spec->SetCellText(3, target, code);
    } else {
        lq::ShowInfo(QStringLiteral("网络不通，请稍候再试!"));
    }
}

void TFrmspec::SptneditClick() {
    const int r = SGrid_spec->Row();
    const std::string guid = CellTrimmed(1, r);
    // The row test is needed beside the guid test, since column 1 of the heading row holds the
    // text "GUID" and is not empty.
    if (r < 1 || guid.empty()) return;
    TFrmadd add(this);
    add.setWindowTitle(QStringLiteral("修改"));
    add.Edt_name->setText(lq::Q(CellTrimmed(2, r)));
    add.Edt_code->setText(lq::Q(CellTrimmed(3, r)));
    // The code is shown but fixed: the questions are deleted by it and the current specialty is
    // recognised by it, so a rename touches the name alone.
    add.Edt_code->setReadOnly(true);
    if (lq::Ui().RunModal(add) != QDialog::Accepted) return;
    const std::string name = lq::Trim(lq::U8(add.Edt_name->text()));
    if (context_.ExecuteStatement(lq::RenameSpecSql(guid, name)))
        SGrid_spec->SetCellText(2, r, name);
    else
        lq::ShowInfo(QStringLiteral("网络不通，请稍候再试!"));
}

void TFrmspec::SptndeleClick() {
    const int r = SGrid_spec->Row();
    const std::string guid = CellTrimmed(1, r);
    if (r < 1 || guid.empty()) return;
    const std::string name = CellTrimmed(2, r);
    const std::string code = CellTrimmed(3, r);
    if (!lq::AskYesNo("您确实要删除专业" + name + "及其所有题库内容吗?")) return;
    // The specialty goes first; if that fails, its questions and its grid row are left as they
    // were.
    if (!context_.ExecuteStatement(lq::DeleteSpecSql(guid))) {
        lq::ShowInfo(QStringLiteral("删除专业失败！"));
        return;
    }
    // A failure here is reported but does not stop the rest, because the spectree row is already
    // gone and the grid has to follow.
    if (!context_.ExecuteStatement(lq::DeleteSpecQuestionsSql(code)))
        lq::ShowInfo(QStringLiteral("删除专业的关联题库失败！"));
    if (code == context_.CurrentSpecCode()) {
        context_.SetCurrentSpec("", "");
        // the settings file forgets it too, so a restart does not bring it back
        lq::WriteSetting("专业操作", "专业名称", "");
        lq::WriteSetting("专业操作", "专业代码", "");
    }
    // With RowCount 2 the row being deleted is the only data row, so it is blanked instead of
    // removed and the grid keeps a row below its heading.
    if (SGrid_spec->RowCount() < 3)
        SGrid_spec->ClearRow(1);
    else
        SGrid_spec->DeleteRow(r);
}

// Leaves the current specialty unchosen by this dialog; additions and renames made before are
// already in the database.
void TFrmspec::SpeedButton4Click() { reject(); }

void TFrmspec::SGrid_specDblClick() {
    const int r = SGrid_spec->Row();
    const std::string guid = CellTrimmed(1, r);
    if (r < 1 || guid.empty()) return;
    const std::string name = CellTrimmed(2, r);
    const std::string code = CellTrimmed(3, r);
    context_.SetCurrentSpec(code, name);
    lq::WriteSetting("专业操作", "专业名称", name);
    lq::WriteSetting("专业操作", "专业代码", code);
    accept();
}
