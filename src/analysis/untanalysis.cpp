/*
 * Runs the score analysis dialog: the user picks a paper, a range of days and two score lines, and
 * sees figures, a chart and two tables. A query loads the facts from the source into input_,
 * computes report_ from them, and then ShowReport redraws everything from these two. Moving a line
 * takes a shorter path that only updates the pass and excellence figures in report_ and redraws
 * the labels and the chart. Export and the question window read the same two members, so what they
 * give matches the last successful query. The source is held by reference and has to outlive the
 * dialog.
 */
#include "analysis/untanalysis.h"

#include "analysis/analysissource.h"
#include "analysis/analysissources.h"
#include "analysis/analysisworkbook.h"
#include "analysis/reporttables.h"
#include "analysis/untanalysisitem.h"
#include "core/utilities.h"
#include "widgets/formkit.h"
#include "widgets/qtext.h"
#include "widgets/screencontext.h"
#include "widgets/uiservices.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValueAxis>

#include <cmath>

namespace {

// The hourglass for as long as a command runs.
struct Hourglass {
    // Qt keeps override cursors on a stack, so each set needs exactly one restore. Tying the pair
    // to a scope keeps them matched on an early return or an exception as well.
    Hourglass() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~Hourglass() { QApplication::restoreOverrideCursor(); }
};

const QColor kReviewColour(255, 214, 214);
constexpr int kTextStartChars = 20;
// Steps of the normal curve over the ten bands, 12 to a band; with both ends that makes 121
// points.
constexpr int kCurvePoints = 120;

// Points as the report shows them: "6", "2.74", "—".
QString Points(double v) { return std::isfinite(v) ? lq::Q(lq::DecimalText(lq::RoundDecimals(2, v))) : QStringLiteral("—"); }
QString Percent(double fraction) {
    return std::isfinite(fraction) ? lq::Q(lq::FigureText(fraction * 100, 1)) + "%" : QStringLiteral("—");
}
QString Figure(double v) { return lq::Q(lq::FigureText(v, 3)); }

// A cell sorted by a number (undefined figures last when sorting down, first when sorting up).
class NumberItem : public QTableWidgetItem {
public:
    // NaN compares false with everything, which would give the sort no consistent order. Minus
    // infinity stands in for it and lies below every finite key.
    NumberItem(const QString& text, double key) : QTableWidgetItem(text), key_(std::isfinite(key) ? key : -HUGE_VAL) {
        setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    bool operator<(const QTableWidgetItem& other) const override {
        // Compares the stored numbers, since as text "10" would come before "9". Next to a plain
        // item it falls back to Qt's own comparison.
        if (auto* n = dynamic_cast<const NumberItem*>(&other)) return key_ < n->key_;
        return QTableWidgetItem::operator<(other);
    }

private:
    double key_;
};

// Hours appear only when there are any: 3725 seconds give 1:02:05, 125 seconds give 2:05. A
// negative time counts as 0.
QString TimeTaken(int seconds) {
    if (seconds < 0) seconds = 0;
    const int h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    return h ? QString::asprintf("%d:%02d:%02d", h, m, s) : QString::asprintf("%d:%02d", m, s);
}

// Makes a read-only table that selects whole rows. Sorting is not switched on here; the Fill
// methods do that once their rows are in place.
QTableWidget* NewTable(QWidget* parent, const char* name, const QStringList& headers) {
    auto* t = new QTableWidget(parent);
    t->setObjectName(QString::fromLatin1(name));
    t->setColumnCount(int(headers.size()));
    t->setHorizontalHeaderLabels(headers);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->verticalHeader()->hide();
    t->horizontalHeader()->setSortIndicatorShown(true);
    return t;
}

QLabel* Caption(QWidget* parent, const QString& text) { return new QLabel(text, parent); }

}  // namespace

// Builds the widgets from top to bottom, then lists the papers and runs the first query, so the
// dialog opens with data in it. The query comes last because it writes to the labels, the chart
// and both tables, which must exist by then.
TFrmanalysis::TFrmanalysis(lq::AnalysisSource& source, QWidget* parent) : QDialog(parent), source_(source) {
    setObjectName(QStringLiteral("Frmanalysis"));
    setWindowTitle(QStringLiteral("成绩分析"));
    setFont(lq::ProgramFont());
    resize(1000, 720);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    // 1. choice bar: paper, days, lines, commands
    Panel1 = lq::ColouredPanel(this, "Panel1");
    {
        auto* h = new QHBoxLayout(Panel1);
        h->setContentsMargins(8, 4, 8, 4);
        Cbb_paper = new QComboBox(Panel1);
        Cbb_paper->setObjectName(QStringLiteral("Cbb_paper"));
        Cbb_paper->setMinimumWidth(180);
        // The default range is the year up to today.
        const QDate today = QDate::currentDate();
        Edt_from = new QDateEdit(today.addYears(-1), Panel1);
        Edt_from->setObjectName(QStringLiteral("Edt_from"));
        Edt_to = new QDateEdit(today, Panel1);
        Edt_to->setObjectName(QStringLiteral("Edt_to"));
        for (QDateEdit* e : {Edt_from, Edt_to}) {
            e->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
            e->setCalendarPopup(true);
        }
        Sptn_query = lq::ToolButton(Panel1, "Sptn_query", QStringLiteral("统计"));
        auto spin = [&](const char* name, double value) {
            auto* s = new QDoubleSpinBox(Panel1);
            s->setObjectName(QString::fromLatin1(name));
            s->setRange(0, 100);
            s->setDecimals(0);
            s->setSuffix(QStringLiteral("%"));
            // The value is set before the signal is connected. The other way round, LinesChange
            // would run in the middle of the constructor, before the labels and the chart it fills
            // have been created.
            s->setValue(value);
            connect(s, &QDoubleSpinBox::valueChanged, this, &TFrmanalysis::LinesChange);
            return s;
        };
        Spn_pass = spin("Spn_pass", 60);
        Spn_excellent = spin("Spn_excellent", 85);
        Sptn_export = lq::ToolButton(Panel1, "Sptn_export", QStringLiteral("导出Excel"));
        Sptn_exit = lq::ToolButton(Panel1, "Sptn_exit", QStringLiteral("退出"));
        connect(Sptn_query, &QToolButton::clicked, this, &TFrmanalysis::Sptn_queryClick);
        connect(Sptn_export, &QToolButton::clicked, this, &TFrmanalysis::Sptn_exportClick);
        connect(Sptn_exit, &QToolButton::clicked, this, &QDialog::reject);
        // The activated signal comes only from a choice by the user, so filling the list further
        // down does not start a query for it.
        connect(Cbb_paper, &QComboBox::activated, this, &TFrmanalysis::Sptn_queryClick);
        h->addWidget(Caption(Panel1, QStringLiteral("试卷")));
        h->addWidget(Cbb_paper);
        h->addWidget(Caption(Panel1, QStringLiteral("从")));
        h->addWidget(Edt_from);
        h->addWidget(Caption(Panel1, QStringLiteral("到")));
        h->addWidget(Edt_to);
        h->addWidget(Sptn_query);
        h->addSpacing(16);
        h->addWidget(Caption(Panel1, QStringLiteral("及格线")));
        h->addWidget(Spn_pass);
        h->addWidget(Caption(Panel1, QStringLiteral("优秀线")));
        h->addWidget(Spn_excellent);
        h->addStretch(1);
        h->addWidget(Sptn_export);
        h->addWidget(Sptn_exit);
    }
    lay->addWidget(Panel1);

    // 2. the figures
    QWidget* info = lq::ColouredPanel(this, "Panel2", lq::InfoColour());
    {
        auto* v = new QVBoxLayout(info);
        v->setContentsMargins(8, 4, 8, 4);
        Lbl_headline = new QLabel(info);
        Lbl_headline->setObjectName(QStringLiteral("Lbl_headline"));
        QFont big = lq::ProgramFont(QStringLiteral("宋体"), 16);
        big.setBold(true);
        Lbl_headline->setFont(big);
        Lbl_figures = new QLabel(info);
        Lbl_figures->setObjectName(QStringLiteral("Lbl_figures"));
        Lbl_figures->setWordWrap(true);
        v->addWidget(Lbl_headline);
        v->addWidget(Lbl_figures);
    }
    lay->addWidget(info);

    // 3. the chart above the two tables
    auto* split = new QSplitter(Qt::Vertical, this);
    split->setObjectName(QStringLiteral("Splitter1"));
    Chart_bands = new QChartView(split);
    Chart_bands->setObjectName(QStringLiteral("Chart_bands"));
    Chart_bands->setRenderHint(QPainter::Antialiasing);
    Chart_bands->setMinimumHeight(220);
    PageControl1 = new QTabWidget(split);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    SGrid_questions = NewTable(PageControl1, "SGrid_questions",
                               {QStringLiteral("题号"), QStringLiteral("题型"), QStringLiteral("题目"), QStringLiteral("作答人数"),
                                QStringLiteral("难度"), QStringLiteral("标准差"), QStringLiteral("区分度"), QStringLiteral("区分效率"),
                                QStringLiteral("得分率"), QStringLiteral("选项分布(✓为答案)")});
    SGrid_candidates = NewTable(PageControl1, "SGrid_candidates",
                                {QStringLiteral("帐号"), QStringLiteral("姓名"), QStringLiteral("开始时间"), QStringLiteral("交卷时间"),
                                 QStringLiteral("用时"), QStringLiteral("成绩")});
    SGrid_questions->horizontalHeader()->setStretchLastSection(true);
    connect(SGrid_questions, &QTableWidget::cellDoubleClicked, this, &TFrmanalysis::QuestionDblClick);
    PageControl1->addTab(SGrid_questions, QStringLiteral("试题分析"));
    PageControl1->addTab(SGrid_candidates, QStringLiteral("考生成绩"));
    split->addWidget(Chart_bands);
    split->addWidget(PageControl1);
    // Extra height is shared 2 to 3 between the chart and the tables.
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    lay->addWidget(split, 1);

    // 4. the papers, the first one shown
    {
        // The block ends the wait cursor before the first query, which sets its own.
        Hourglass wait;
        for (const std::string& p : source_.Papers()) Cbb_paper->addItem(lq::Q(p));
    }
    // A combo box selects its first item when it is filled from empty, so the query finds a paper.
    // Without papers ShowReport still runs, to show the notice and leave an empty chart and empty
    // tables.
    if (Cbb_paper->count() > 0) Sptn_queryClick();
    else ShowReport();
}

TFrmanalysis::~TFrmanalysis() = default;

// The boxes hold percentages and the report wants fractions: 60 becomes 0.6.
lq::AnalysisOptions TFrmanalysis::Options() const {
    return {Spn_pass->value() / 100.0, Spn_excellent->value() / 100.0};
}

void TFrmanalysis::Sptn_queryClick() {
    // loading_ turns away a second query that arrives while one is still running, for example if
    // events are handled during the load. An index below 0 means that no paper is chosen.
    if (loading_ || Cbb_paper->currentIndex() < 0) return;
    // Equal dates are allowed and ask for a single day.
    if (Edt_from->date() > Edt_to->date()) {
        lq::ShowInfo(QStringLiteral("起始日期不能晚于截止日期"));
        return;
    }
    loading_ = true;
    // The load fills a local object, which replaces input_ only on success. After a failure input_
    // and report_ still belong together, and the screen keeps showing them.
    lq::AnalysisInput in;
    std::string error;
    bool ok;
    {
        // The scope closes before any message is shown, so the message box does not appear under
        // the wait cursor.
        Hourglass wait;
        ok = source_.Load(lq::U8(Cbb_paper->currentText()), lq::U8(Edt_from->date().toString(QStringLiteral("yyyy-MM-dd"))),
                          lq::U8(Edt_to->date().toString(QStringLiteral("yyyy-MM-dd"))), in, &error);
        if (ok) {
            input_ = std::move(in);
            // Built from input_ after the move, because the local object has been emptied by then.
            // The current lines are passed along, so changes made to the boxes before the query
            // count.
            report_ = lq::BuildAnalysis(input_, Options());
        }
    }
    loading_ = false;
    if (!ok) {
        lq::ShowInfo(lq::Q(error.empty() ? std::string("成绩读取失败") : error));
        return;
    }
    ShowReport();
}

void TFrmanalysis::LinesChange() {
    lq::ApplyLines(report_, Options());
    ShowFigures();
    FillChart();
}

void TFrmanalysis::ShowReport() {
    ShowFigures();
    FillChart();
    FillQuestions();
    FillCandidates();
}

// Writes the two labels from report_. Undefined figures appear as dashes, so a report with no
// analysed attempt needs no branch of its own.
void TFrmanalysis::ShowFigures() {
    const lq::AnalysisReport& r = report_;
    if (Cbb_paper->count() == 0) {
        Lbl_headline->setText(QStringLiteral("没有考试记录的试卷"));
        Lbl_figures->clear();
        return;
    }
    // The number fills %1 in a call of its own; the second call then fills %2 to %6 in one pass.
    // In one pass the "%" inside a value such as 83.3% cannot be taken for a place marker.
    Lbl_headline->setText(QStringLiteral("参考人数 %1    平均分 %2    最高分 %3    最低分 %4    及格率 %5    优秀率 %6")
                              .arg(r.candidates)
                              .arg(Points(r.mean), Points(r.highest), Points(r.lowest), Percent(r.passRate),
                                   Percent(r.excellentRate)));
    int review = 0;
    for (const lq::QuestionStats& q : r.questions) review += q.review() ? 1 : 0;
    QString figures = QStringLiteral("满分 %1    中位数 %2    标准差 %3    信度(α系数) %4    标准误 %5    偏度 %6    峰度 %7")
                          .arg(Points(r.total), Points(r.median), Points(r.sd), Figure(r.alpha), Points(r.standardError),
                               Figure(r.skewness), Figure(r.kurtosis));
    // KR-20 is undefined as soon as one grade lies between 0 and 1, which partial credit easily
    // causes, so it is left out instead of shown as a dash.
    if (std::isfinite(r.kr20)) figures += QStringLiteral("    KR-20 %1").arg(Figure(r.kr20));
    figures += QStringLiteral("\n需复核的试题 %1 道（区分度低于0.2，或难度高于0.9、低于0.2，表中红色）").arg(review);
    // These attempts are missing from the number of candidates above but do appear in the
    // candidate table, so the label accounts for the difference.
    if (r.attemptsWithoutAnswers > 0)
        figures += QStringLiteral("；%1 次考试没有保存答案，未计入").arg(r.attemptsWithoutAnswers);
    Lbl_figures->setText(figures);
}

// Builds a new chart on every call and swaps it in at the end, so no series or axis of the
// previous report is left over. Bars, curve and upright lines share one pair of axes, which is why
// scores have to be converted to category places.
void TFrmanalysis::FillChart() {
    const lq::AnalysisReport& r = report_;
    auto* chart = new QChart;
    chart->setTitle(QStringLiteral("分数段"));
    chart->setTitleFont(lq::ProgramFont(QStringLiteral("宋体"), 14));
    chart->legend()->setAlignment(Qt::AlignRight);
    auto* set = new QBarSet(QStringLiteral("人数"));
    set->setColor(QColor(91, 141, 214));
    QStringList categories;
    int highest = 0;
    for (const lq::ScoreBand& b : r.bands) {
        *set << b.count;
        highest = std::max(highest, b.count);
        categories << QStringLiteral("%1-%2").arg(Points(b.lo), Points(b.hi));
    }
    auto* bars = new QBarSeries;
    bars->setBarWidth(0.9);
    bars->append(set);
    chart->addSeries(bars);
    auto* curve = new QLineSeries;
    curve->setName(QStringLiteral("正态曲线"));
    curve->setPen(QPen(QColor(214, 80, 60), 2));
    // Follows the highest value drawn, bars first and then the curve, so that the peak of the
    // curve is not cut off when it rises above the bars.
    double top = highest;
    // The curve needs a positive deviation. With a single attempt, or when all totals are equal,
    // the series stays empty.
    if (!r.bands.empty() && std::isfinite(r.sd) && r.sd > 0) {
        // x in category places: band i spans i - 0.5 .. i + 0.5
        const double width = r.total / 10, n = double(r.candidates);
        for (int i = 0; i <= kCurvePoints; ++i) {
            // Ten bands cover -0.5 to 9.5, so i = 0 lies on the left edge of the first bar and i =
            // 120 on the right edge of the last.
            const double x = -0.5 + 10.0 * i / kCurvePoints;
            // Converts the place back to points. With a total of 100 the width is 10, and x = 6,
            // the middle of the 60-70 bar, stands for 65 points.
            const double y = lq::NormalCurve((x + 0.5) * width, n, width, r.mean, r.sd);
            curve->append(x, y);
            top = std::max(top, y);
        }
    }
    chart->addSeries(curve);
    // the pass and excellence lines upright at their scores
    top = std::max(1.0, std::ceil(top * 1.1));
    std::vector<QLineSeries*> lines;
    if (!r.bands.empty()) {
        const std::pair<QString, double> marks[] = {{QStringLiteral("及格线"), r.options.passFraction},
                                                    {QStringLiteral("优秀线"), r.options.excellentFraction}};
        const QColor colours[] = {QColor(60, 150, 60), QColor(200, 140, 20)};
        for (int i = 0; i < 2; ++i) {
            auto* line = new QLineSeries;
            line->setName(marks[i].first);
            line->setPen(QPen(colours[i], 2, Qt::DashLine));
            // The same scale as the curve: 0.6 gives 5.5, the edge between the sixth and seventh
            // bars, and 0.85 gives 8, the middle of the ninth.
            const double x = marks[i].second * 10 - 0.5;
            line->append(x, 0);
            line->append(x, top);
            chart->addSeries(line);
            lines.push_back(line);
        }
    }
    auto* axisX = new QBarCategoryAxis;
    axisX->append(categories);
    // A series can only be attached to an axis once both belong to the chart, so addSeries and
    // addAxis come before each attachAxis.
    chart->addAxis(axisX, Qt::AlignBottom);
    bars->attachAxis(axisX);
    curve->attachAxis(axisX);
    for (QLineSeries* line : lines) line->attachAxis(axisX);
    auto* axisY = new QValueAxis;
    axisY->setRange(0, top);
    axisY->setLabelFormat(QStringLiteral("%d"));
    axisY->applyNiceNumbers();
    axisY->setTitleText(QStringLiteral("人数"));
    chart->addAxis(axisY, Qt::AlignLeft);
    bars->attachAxis(axisY);
    curve->attachAxis(axisY);
    for (QLineSeries* line : lines) line->attachAxis(axisY);
    // setChart hands the previous chart back to the caller, so it is deleted here, after the view
    // has let go of it. Its series and axes go with it.
    QChart* old = Chart_bands->chart();
    Chart_bands->setChart(chart);
    delete old;
}

void TFrmanalysis::FillQuestions() {
    QTableWidget* t = SGrid_questions;
    // With sorting on, each setItem could move the row being filled, and the remaining cells would
    // land in a different row. It is switched on again after the last row.
    t->setSortingEnabled(false);
    t->clearContents();
    t->setRowCount(int(report_.questions.size()));
    int row = 0;
    for (const lq::QuestionStats& q : report_.questions) {
        const bool review = q.review();
        // Collects every reason that applies, since a question can be too easy and also separate
        // the candidates badly.
        QStringList why;
        if (q.lowDiscrimination) why << QStringLiteral("区分度低于0.2");
        if (q.tooEasy) why << QStringLiteral("难度高于0.9（太容易）");
        if (q.tooHard) why << QStringLiteral("难度低于0.2（太难）");
        // Colours and explains every cell of a flagged question, so the reason shows wherever the
        // pointer rests. It reads row by reference and therefore follows the loop.
        auto put = [&](int col, QTableWidgetItem* it) {
            if (review) {
                it->setBackground(kReviewColour);
                it->setToolTip(why.join(QStringLiteral("；")));
            }
            t->setItem(row, col, it);
        };
        auto* number = new NumberItem(QString::number(q.number), q.number);
        // The place in report_.questions travels with the cell, because after sorting the table
        // row no longer tells which question it is. QuestionDblClick reads it back.
        number->setData(Qt::UserRole, q.number - 1);
        put(kColNumber, number);
        put(kColKind, new QTableWidgetItem(lq::Q(q.kind)));
        auto* text = new QTableWidgetItem(lq::Q(lq::TextStart(q.text, kTextStartChars)));
        put(kColText, text);
        put(kColAttempts, new NumberItem(QString::number(q.attempts), q.attempts));
        put(kColFacility, new NumberItem(Figure(q.facility), q.facility));
        put(kColSd, new NumberItem(Figure(q.sd), q.sd));
        put(kColDiscrimination, new NumberItem(Figure(q.discrimination), q.discrimination));
        put(kColEfficiency, new NumberItem(Figure(q.efficiency), q.efficiency));
        put(kColScoreRate, new NumberItem(Percent(q.scoreRate), q.scoreRate));
        put(kColOptions, new QTableWidgetItem(lq::Q(lq::OptionLine(q))));
        // Only for rows without a flag; on a flagged one this would replace the reasons that put
        // has just set.
        if (!review) text->setToolTip(lq::Q(lq::TextStart(q.text, 200)));
        ++row;
    }
    t->setSortingEnabled(true);
    // Each refill returns to the order of the paper, whatever column the user had sorted by
    // before.
    t->sortByColumn(kColNumber, Qt::AscendingOrder);
    t->resizeColumnsToContents();
}

// Lists the attempts as loaded and not the rows of the matrix, so one without stored answers still
// appears with its recorded score.
void TFrmanalysis::FillCandidates() {
    QTableWidget* t = SGrid_candidates;
    t->setSortingEnabled(false);
    t->clearContents();
    t->setRowCount(int(input_.attempts.size()));
    int row = 0;
    for (const lq::AttemptFact& a : input_.attempts) {
        t->setItem(row, kColCandidate, new QTableWidgetItem(lq::Q(a.candidate)));
        t->setItem(row, kColName, new QTableWidgetItem(lq::Q(a.name)));
        t->setItem(row, kColStarted, new QTableWidgetItem(lq::Q(a.started)));
        t->setItem(row, kColHandedIn, new QTableWidgetItem(lq::Q(a.handedIn)));
        // Sorted by the seconds, as the text would put 10:00 before 9:59.
        t->setItem(row, kColTime, new NumberItem(TimeTaken(a.seconds), a.seconds));
        t->setItem(row, kColScore, new NumberItem(Points(a.score), a.score));
        ++row;
    }
    t->setSortingEnabled(true);
    // Best score first; an undefined score has the lowest key and ends up at the bottom.
    t->sortByColumn(kColScore, Qt::DescendingOrder);
    t->resizeColumnsToContents();
}

// Takes the picture from the widget as it stands, so its size follows the current size of the
// chart view and it shows the lines as last set.
QByteArray TFrmanalysis::ChartPng() {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    Chart_bands->grab().save(&buffer, "PNG");
    return png;
}

void TFrmanalysis::Sptn_exportClick() {
    // Refuses only when there is nothing at all: with attempts but no stored answers, the list of
    // scores can still be exported.
    if (input_.attempts.empty() && report_.candidates == 0) {
        lq::ShowInfo(QStringLiteral("没有可导出的成绩"));
        return;
    }
    QString base = Cbb_paper->currentText();
    // A slash in the paper's name would be read as a folder in the suggested path: A/B becomes
    // A_B.
    base.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString path = lq::Ui().SaveFileName(this, QStringLiteral("导出Excel"),
                                               QDir::current().filePath(base + QStringLiteral("成绩分析.xlsx")),
                                               QStringLiteral("Excel 工作簿 (*.xlsx)"), QStringLiteral("xlsx"));
    // An empty path means that the user cancelled, so nothing is written and no message appears.
    if (path.isEmpty()) return;
    std::string error;
    bool ok;
    {
        Hourglass wait;
        // Kept in a local variable because the string_view passed below only points into its
        // bytes, which must last until the workbook is written.
        const QByteArray png = ChartPng();
        ok = lq::WriteAnalysisWorkbook(lq::U8(path), report_, input_.attempts, input_.questions,
                                       std::string_view(png.constData(), size_t(png.size())), &error);
    }
    lq::ShowInfo(ok ? QStringLiteral("已导出到 ") + path : lq::Q(error));
}

// Opens the details of the question in the row. Row and report place differ once the table is
// sorted, so the place comes from the number cell.
void TFrmanalysis::QuestionDblClick(int row, int /*column*/) {
    const QTableWidgetItem* number = SGrid_questions->item(row, kColNumber);
    if (!number) return;
    const int index = number->data(Qt::UserRole).toInt();
    // Checked against the present report before it is used as an index.
    if (index < 0 || size_t(index) >= report_.questions.size()) return;
    // The number of analysed candidates goes along with the question's own figures. The window is
    // a local object and is gone once RunModal returns.
    TFrmanalysisitem item(report_.questions[size_t(index)], report_.candidates, this);
    // beside the table, not over it
    item.move(frameGeometry().topRight() + QPoint(8, 0));
    lq::Ui().RunModal(item);
}

namespace lq {

// The dialog lives on the stack and runs modally, so the caller's source is needed only until this
// returns. Its constructor already runs the first query, before the window is placed and shown.
void RunAnalysis(ScreenContext& context, AnalysisSource& source) {
    TFrmanalysis form(source, context.Window());
    lq::CenterOnParent(form, context.Window());
    Ui().RunModal(form);
}

void InstallAnalysisScreens(Screens& screens) {
    // The source is made anew each time the screen is opened, from the data of the context passed
    // in, and not when the screens are installed.
    screens.runAnalysis = [](ScreenContext& context) {
        std::string why;
        std::unique_ptr<AnalysisSource> source = MakeAnalysisSource(context.Data(), &why);
        // Without a source there is nothing to query, so the reason is shown and no dialog is
        // built.
        if (!source) {
            ShowInfo(Q(why));
            return;
        }
        // The unique_ptr stays in this scope and frees the source only after the dialog, which
        // holds a reference to it, has been destroyed.
        RunAnalysis(context, *source);
    };
}

}  // namespace lq
