/*
 * Lets the candidate pick a stored paper or a paper file, shows its questions and points per type,
 * and starts an exam on it. Choosing a paper only fills the dialog's own buffer for the summary
 * grid; the start button takes the paper again, from the file, the database or a server that runs
 * the exam itself. Both the file button and the start button ask for the exam rules at the moment
 * of the click. The minutes must be set before the dialog accepts, because the caller reads them
 * once the modal run ends.
 */
#include "exam/unttestlogin.h"

#include "core/utilities.h"
#include "data/schema.h"
#include "exam/examrules.h"
#include "exam/examscreens.h"
#include "exam/serverexam.h"
#include "question/questionlogic.h"
#include "widgets/formkit.h"
#include "widgets/qtext.h"
#include "widgets/screencontext.h"
#include "widgets/stringgrid.h"
#include "widgets/uiservices.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace {

// Shown by both buttons when the exam rules cannot be fetched; without rules neither goes on.
constexpr std::string_view kNetworkTrouble = "网络连接有问题,请稍候再试!";

}  // namespace

TFrmtestlogin::TFrmtestlogin(lq::ScreenContext& context, QWidget* parent) : QDialog(parent), context_(context) {
    setObjectName(QStringLiteral("Frmtestlogin"));
    setWindowTitle(QStringLiteral("人工组卷考试"));
    setFont(lq::ProgramFont());
    resize(460, 400);

    auto* lay = new QVBoxLayout(this);
    auto* form = new QGridLayout;
    auto label = [&](const char* text, int row) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        form->addWidget(l, row, 0);
        return l;
    };
    label("库内试卷：", 0);
    Cbb_testloginspec = new QComboBox(this);
    Cbb_testloginspec->setObjectName(QStringLiteral("Cbb_testloginspec"));
    Cbb_testloginspec->setEditable(false);
    form->addWidget(Cbb_testloginspec, 0, 1);
    Label4 = new QLabel(QStringLiteral("试卷类别："), this);
    Label4->setObjectName(QStringLiteral("Label4"));
    form->addWidget(Label4, 1, 0, 1, 2);
    // Hidden carrier of the chosen file's path between the file button and the start; empty means
    // the paper comes from the list.
    Edt_lib = new QLineEdit(this);
    Edt_lib->setObjectName(QStringLiteral("Edt_lib"));
    Edt_lib->hide();
    label("考生姓名：", 2);
    Edtname = new QLineEdit(this);
    Edtname->setObjectName(QStringLiteral("Edtname"));
    form->addWidget(Edtname, 2, 1);
    label("考试时间：", 3);
    edttime = new QLineEdit(QStringLiteral("60"), this);
    edttime->setObjectName(QStringLiteral("edttime"));
    // digits only; the length is checked against the accepted range at the start
    edttime->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edttime));
    // Six digits give at most 999999, which fits an int; empty text still passes the validator, so
    // the start checks for it separately.
    edttime->setMaxLength(6);
    auto* timeRow = new QHBoxLayout;
    timeRow->addWidget(edttime);
    timeRow->addWidget(new QLabel(QStringLiteral("分钟"), this));
    timeRow->addStretch(1);
    form->addLayout(timeRow, 3, 1);
    form->setColumnStretch(1, 1);
    lay->addLayout(form);

    SGrid_testlogin = new lq::StringGrid(this);
    SGrid_testlogin->setObjectName(QStringLiteral("SGrid_testlogin"));
    // The palette is read at each paint, so the text colour follows a later palette change.
    SGrid_testlogin->SetPrepareCanvas([this](int, int, const lq::CellState& s, lq::CellCanvas& c) {
        lq::ListCellColours(s, c, palette().color(QPalette::Text));
        c.alignment = Qt::AlignCenter;
    });
    lay->addWidget(SGrid_testlogin, 1);

    auto* buttons = new QHBoxLayout;
    BitBtn3 = new QPushButton(QStringLiteral("试卷文件"), this);
    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
    BitBtn1 = new QPushButton(QStringLiteral("开始考试"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(QStringLiteral("关闭"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    buttons->addStretch(1);
    for (QPushButton* b : {BitBtn3, BitBtn1, BitBtn2}) buttons->addWidget(b);
    lay->addLayout(buttons);

    connect(Cbb_testloginspec, &QComboBox::currentIndexChanged, this, &TFrmtestlogin::Cbb_testloginspecChange);
    connect(BitBtn3, &QPushButton::clicked, this, &TFrmtestlogin::BitBtn3Click);
    connect(BitBtn1, &QPushButton::clicked, this, &TFrmtestlogin::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    // Must come last: it fills the grid, the list and the name field created above.
    FormCreate();
}

void TFrmtestlogin::FormCreate() {
    SGrid_testlogin->SetColCount(4);
    SGrid_testlogin->SetRowCount(2);
    SGrid_testlogin->SetFixedRows(1);
    SGrid_testlogin->SetFixedCols(1);
    SGrid_testlogin->SetColWidth(0, 40);
    SGrid_testlogin->SetColWidth(1, 150);
    const char* const titles[4] = {"序号", "题型", "题数", "分值"};
    for (int c = 0; c < 4; ++c) SGrid_testlogin->SetCell(c, 0, QString::fromUtf8(titles[c]));

    std::vector<std::string> names;
    // The change signal is already connected, and adding the first item to an empty combo box
    // makes it current. Without the blocker that would fetch and summarise a paper nobody chose.
    // It holds to the end of the method, so the reset to -1 is silent too.
    QSignalBlocker block(Cbb_testloginspec);
    if (lq::FetchPaperNames(context_.Data(), Buf_testlogin, names))
        for (const std::string& n : names) Cbb_testloginspec->addItem(lq::Q(n));
    Cbb_testloginspec->setCurrentIndex(-1);
    // In the network edition the exam runs under the signed-in user's name, so the field is filled
    // and locked.
    if (context_.NetworkEdition()) {
        Edtname->setText(lq::Q(context_.UserName()));
        Edtname->setEnabled(false);
    }
}

void TFrmtestlogin::Summarize(bool roundHundredths) {
    const std::vector<lq::TypeSummary> rows = lq::SummarizePaper(Buf_testlogin, roundHundredths);
    // One header row plus one row per type, but at least two: three types give 4 rows, an empty
    // paper gives 2. Row 1 is then cleared so that an empty paper leaves no old figures behind.
    SGrid_testlogin->SetRowCount(std::max<int>(2, 1 + int(rows.size())));
    SGrid_testlogin->ClearRow(1);
    for (size_t i = 0; i < rows.size(); ++i) {
        const int r = int(i) + 1;
        SGrid_testlogin->SetCell(0, r, QString::number(r));
        SGrid_testlogin->SetCellText(1, r, rows[i].kind);
        SGrid_testlogin->SetCell(2, r, QString::number(rows[i].count));
        SGrid_testlogin->SetCellText(3, r, rows[i].points);
    }
    SGrid_testlogin->FitColumnsToText();
}

void TFrmtestlogin::Cbb_testloginspecChange(int index) {
    if (index < 0) return;
    const std::string name = lq::U8(Cbb_testloginspec->itemText(index));
    if (!lq::FetchStoredPaper(context_.Data(), name, Buf_testlogin)) return;
    // Sorting by the type list comes before the summary, which expects the questions grouped by
    // type.
    lq::SortByType(Buf_testlogin, lq::ReadTypeList());
    // Forgets a file chosen earlier; otherwise the start would still prefer it to this list entry.
    Edt_lib->clear();
    Label4->setText(QStringLiteral("试卷类别： 库内试卷"));
    Summarize(true);
}

void TFrmtestlogin::BitBtn3Click() {
    const auto rules = lq::FetchExamRules(context_.Data(), Buf_testset);
    if (!rules) {
        lq::ShowInfo(kNetworkTrouble);
        return;
    }
    if (!rules->Allows(lq::zh::kPaperFiles)) {
        lq::ShowInfo(QStringLiteral("服务端不允许使用试卷文件!"));
        return;
    }
    const QString path = lq::Ui().OpenFileName(this, QStringLiteral("试卷文件"), QString(),
                                               QStringLiteral("试卷文件 (*.test)"));
    if (path.isEmpty()) return;
    const lq::PaperLoad loaded = lq::LoadPaperFile(lq::U8(path), Buf_testlogin);
    // Only these two results stop here; the start is stricter and accepts nothing but Ok.
    if (loaded == lq::PaperLoad::Unreadable || loaded == lq::PaperLoad::NotAPaper) {
        lq::ShowInfo(lq::PaperLoadMessage(loaded));
        return;
    }
    Edt_lib->setText(path);
    Label4->setText(QStringLiteral("试卷类别： 试卷文件"));
    Summarize(false);
}

void TFrmtestlogin::BitBtn1Click() {
    const std::string paperName = lq::Trim(lq::U8(Cbb_testloginspec->currentText()));
    if (Cbb_testloginspec->currentIndex() < 0 || paperName.empty()) {
        lq::ShowInfo(QStringLiteral("没有打开试卷！"));
        return;
    }
    if (lq::Trim(lq::U8(edttime->text())).empty()) {
        lq::ShowInfo(QStringLiteral("考试时间不能为空！"));
        return;
    }
    const std::string name = lq::Trim(lq::U8(Edtname->text()));
    if (name.empty()) {
        lq::ShowInfo(QStringLiteral("请输入考生姓名!"));
        return;
    }
    const auto rules = lq::FetchExamRules(context_.Data(), Buf_testset);
    if (!rules) {
        lq::ShowInfo(kNetworkTrouble);
        return;
    }
    // From here on time.text counts, not the field. If 90 is typed and the rules impose 60, the
    // candidate is told, the field changes to 60 and 60 is parsed below.
    const lq::ExamTime time = lq::ApplyTimeRule(*rules, lq::U8(edttime->text()));
    if (time.replaced) {
        lq::ShowInfo("服务端定义的考试时间为:" + time.text + "分钟!");
        edttime->setText(lq::Q(time.text));
    }
    if (!rules->Allows(lq::zh::kStartExam)) {
        lq::ShowInfo(QStringLiteral("服务端不允许开始考试，请稍候!"));
        return;
    }
    // Parsed after the rule, so a time imposed by the server passes the same range check as a
    // typed one.
    const std::optional<int> minutes = lq::ParseExamMinutes(time.text);
    if (!minutes) {
        lq::ShowInfo(lq::ExamMinutesMessage());
        return;
    }

    // the chosen file takes precedence over the list entry
    lq::Dataset& paper = context_.Buf_main();
    const QString file = Edt_lib->text().trimmed();
    // A path that no longer names an existing file counts as no file, and the list entry is used.
    const bool fromFile = !file.isEmpty() && QFileInfo(file).isFile();
    // Applies to stored papers only; a paper file is loaded and run locally even with such a
    // server.
    if (!fromFile && context_.Data().ServerRunsExams()) {
        // The server runs the exam: it keeps the keys, the answers and the clock.
        lq::ExamStart request;
        request.paper = paperName;
        request.minutes = time.text;
        request.name = name;
        // The length comes from the server's reply, not from the request. Without a reply value
        // the dialog stays open for another try.
        if (const auto m = lq::StartExamOnServer(context_, request)) {
            minutes_ = *m;
            accept();
        }
        return;
    }
    const lq::PaperLoad loaded = fromFile ? lq::LoadPaperFile(lq::U8(file), paper)
                                          : lq::LoadStoredPaper(context_.Data(), paperName, paper);
    if (loaded != lq::PaperLoad::Ok) {
        lq::ShowInfo(lq::PaperLoadMessage(loaded));
        return;   // no exam starts without questions: the dialog stays
    }
    // The specialty below is read from the current record, so the cursor must stand on the first
    // one.
    paper.first();
    const lq::ExamParameterRow row =
        lq::MakeExamParameters(name, time.text, lq::PaperDescription(fromFile, paper.asString(lq::col::spec)),
                               "人工组卷考试", lq::ClockTimeNow());
    lq::StringGrid& grid = context_.ExamParameters();
    // Index and column match; column 0 is left untouched.
    for (int c = 1; c < int(row.size()); ++c) grid.SetCellText(c, 1, row[size_t(c)]);
    minutes_ = minutes;
    accept();
}

namespace lq {

// An empty result means no exam is to start, whether the dialog was closed or cancelled.
std::optional<int> RunTestLogin(ScreenContext& context) {
    TFrmtestlogin dlg(context, context.Window());
    if (Ui().RunModal(dlg) != QDialog::Accepted) return std::nullopt;
    return dlg.Minutes();
}

}  // namespace lq
