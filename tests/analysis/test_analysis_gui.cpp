// The screen "成绩分析" over a stand-in source: the figures of the hand-computed example, the chart,
// the lines moved, sorting by 区分度, a question beside the table, the export through the scripted
// save dialog, a source that fails and one without papers.
#include "analysis/analysissource.h"
#include "analysis/untanalysis.h"
#include "analysis/untanalysisitem.h"
#include "handexample.h"
#include "support/docxread.h"
#include "support/files.h"
#include "widgets/qtext.h"
#include "widgets/scriptedui.h"

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>

namespace {

// Papers and their facts as a store would give them; "期末考试" cannot be read.
class FakeSource : public lq::AnalysisSource {
public:
    std::vector<std::string> papers = {"期中考试", "期末考试"};
    std::vector<std::string> loads;   // "paper from to" of every Load
    std::vector<std::string> Papers() override { return papers; }
    bool Load(const std::string& paper, const std::string& from, const std::string& to, lq::AnalysisInput& out,
              std::string* error) override {
        loads.push_back(paper + " " + from + " " + to);
        if (paper != "期中考试") {
            *error = "成绩读取失败：服务器没有回答";
            return false;
        }
        lqtest::HandExample ex;
        out.answers = ex.answers;
        out.attempts = ex.attempts;
        out.questions = ex.questions;
        return true;
    }
};

std::vector<int> NumbersInOrder(QTableWidget& t) {
    std::vector<int> order;
    for (int r = 0; r < t.rowCount(); ++r) order.push_back(t.item(r, TFrmanalysis::kColNumber)->text().toInt());
    return order;
}

class AnalysisScreen : public ::testing::Test {
protected:
    void SetUp() override { ui.onUnexpected = [](const std::string& w) { ADD_FAILURE() << w; }; }
    lq::ScriptedUi ui;
    FakeSource source;
};

TEST_F(AnalysisScreen, ShowsTheFiguresChartAndTables) {
    TFrmanalysis form(source);
    form.show();
    ASSERT_EQ(source.loads.size(), 1u);
    const QDate today = QDate::currentDate();
    EXPECT_EQ(source.loads[0], "期中考试 " + lq::U8(today.addYears(-1).toString("yyyy-MM-dd")) + " " +
                                   lq::U8(today.toString("yyyy-MM-dd")));
    EXPECT_EQ(form.windowTitle(), "成绩分析");
    EXPECT_EQ(form.Lbl_headline->text(),
              "参考人数 5    平均分 6    最高分 10    最低分 3    及格率 60.0%    优秀率 20.0%");
    const QString figures = form.Lbl_figures->text();
    for (const char* part : {"标准差 2.74", "信度(α系数) 0.338", "标准误 2.23", "中位数 6", "需复核的试题 1 道",
                             "1 次考试没有保存答案"})
        EXPECT_TRUE(figures.contains(QString::fromUtf8(part))) << part << " in " << lq::U8(figures);

    // the chart: the band counts and a curve peaking near the mean (band 6-7 holds 6)
    const QList<QAbstractSeries*> series = form.Chart_bands->chart()->series();
    ASSERT_EQ(series.size(), 4);   // bars, curve, pass and excellence lines
    auto* bars = qobject_cast<QBarSeries*>(series[0]);
    ASSERT_TRUE(bars);
    QBarSet* set = bars->barSets().at(0);
    std::vector<int> counts;
    for (int i = 0; i < set->count(); ++i) counts.push_back(int(set->at(i)));
    EXPECT_EQ(counts, (std::vector<int>{0, 0, 0, 1, 1, 0, 1, 1, 0, 1}));
    auto* curve = qobject_cast<QLineSeries*>(series[1]);
    ASSERT_TRUE(curve);
    ASSERT_GT(curve->count(), 10);
    QPointF peak;
    for (const QPointF& p : curve->points())
        if (p.y() > peak.y()) peak = p;
    EXPECT_NEAR(peak.x(), 5.5, 0.1);   // score 6 lies at the edge between bands 5 and 6
    EXPECT_NEAR(peak.y(), lq::NormalCurve(6, 5, 1, 6, form.Report().sd), 0.01);

    // the question table: Q2 marked for review, options with the key marked
    QTableWidget& q = *form.SGrid_questions;
    ASSERT_EQ(q.rowCount(), 4);
    EXPECT_EQ(q.item(1, TFrmanalysis::kColDiscrimination)->text(), "-0.230");
    EXPECT_EQ(q.item(1, TFrmanalysis::kColNumber)->background().color(), QColor(255, 214, 214));
    EXPECT_NE(q.item(0, TFrmanalysis::kColNumber)->background().color(), QColor(255, 214, 214));
    EXPECT_EQ(q.item(0, TFrmanalysis::kColOptions)->text(), "A 0  B✓ 4  C 1  D 0");
    EXPECT_EQ(q.item(2, TFrmanalysis::kColScoreRate)->text(), "75.0%");

    // the candidates, best first, with the time taken
    QTableWidget& c = *form.SGrid_candidates;
    ASSERT_EQ(c.rowCount(), 6);
    EXPECT_EQ(c.item(0, TFrmanalysis::kColName)->text(), "张一");
    EXPECT_EQ(c.item(0, TFrmanalysis::kColTime)->text(), "40:00");
    EXPECT_EQ(c.item(5, TFrmanalysis::kColScore)->text(), "0");

    // the lines move: 70 % passes 10 and 7, 40 % counts as excellent all but 3
    form.Spn_pass->setValue(70);
    form.Spn_excellent->setValue(40);
    EXPECT_TRUE(form.Lbl_headline->text().endsWith("及格率 40.0%    优秀率 80.0%")) << lq::U8(form.Lbl_headline->text());
    // the lines stand at their scores on the chart: 7 points is the left edge of band 7-8 (x 6.5)
    std::map<QString, qreal> at;
    for (QAbstractSeries* s : form.Chart_bands->chart()->series())
        if (auto* line = qobject_cast<QLineSeries*>(s); line && line->count() == 2) at[line->name()] = line->at(0).x();
    EXPECT_DOUBLE_EQ(at["及格线"], 6.5);
    EXPECT_DOUBLE_EQ(at["优秀线"], 3.5);
}

TEST_F(AnalysisScreen, SortsByDiscriminationAndShowsAQuestion) {
    TFrmanalysis form(source);
    form.show();
    QTableWidget& q = *form.SGrid_questions;
    QHeaderView* header = q.horizontalHeader();
    const QPoint at(header->sectionViewportPosition(TFrmanalysis::kColDiscrimination) + 5, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(NumbersInOrder(q), (std::vector<int>{2, 3, 1, 4}));   // -0.230, 0.327, 0.340, 0.700
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(NumbersInOrder(q), (std::vector<int>{4, 1, 3, 2}));

    // the question on the last row (Q2) beside the table, with its options
    bool shown = false;
    ui.NextDialog([&](QDialog& d) {
        auto& item = dynamic_cast<TFrmanalysisitem&>(d);
        shown = true;
        EXPECT_EQ(item.windowTitle(), "第2题");
        EXPECT_TRUE(item.Memo_text->toPlainText().contains("下列哪些是元音字母？"));
        ASSERT_EQ(item.SGrid_answers->rowCount(), 4);   // A B C and 未答
        EXPECT_EQ(item.SGrid_answers->item(0, 0)->text(), "A ✓");
        EXPECT_EQ(item.SGrid_answers->item(0, 1)->text(), "4");
        EXPECT_EQ(item.SGrid_answers->item(3, 0)->text(), "未答");
        EXPECT_EQ(item.SGrid_answers->item(3, 1)->text(), "1");
        QTest::mouseClick(item.Sptn_close, Qt::LeftButton);
    });
    QTableWidgetItem* last = q.item(3, TFrmanalysis::kColText);
    QTest::mouseClick(q.viewport(), Qt::LeftButton, {}, q.visualItemRect(last).center());
    QTest::mouseDClick(q.viewport(), Qt::LeftButton, {}, q.visualItemRect(last).center());
    EXPECT_TRUE(shown);

    // a question without options: its answers, the most frequent first, with their mean grade
    ui.NextDialog([&](QDialog& d) {
        auto& item = dynamic_cast<TFrmanalysisitem&>(d);
        QTableWidget& a = *item.SGrid_answers;
        ASSERT_EQ(a.columnCount(), 4);
        ASSERT_EQ(a.rowCount(), 3);
        EXPECT_EQ(a.item(0, 0)->text() + a.item(0, 1)->text() + a.item(0, 2)->text() + a.item(0, 3)->text(),
                  "对360.0%100.0%");
        EXPECT_EQ(a.item(1, 0)->text(), "(未答)");
        EXPECT_EQ(a.item(2, 0)->text() + a.item(2, 3)->text(), "错0.0%");
        d.reject();
    });
    const QTableWidgetItem* third = q.item(2, TFrmanalysis::kColNumber);
    ASSERT_EQ(third->text(), "3");
    QTest::mouseClick(q.viewport(), Qt::LeftButton, {}, q.visualItemRect(third).center());
    QTest::mouseDClick(q.viewport(), Qt::LeftButton, {}, q.visualItemRect(third).center());
    EXPECT_EQ(ui.dialogTitles, (std::vector<QString>{"第2题", "第3题"}));
}

TEST_F(AnalysisScreen, ExportsTheWorkbookWithTheChart) {
    QTemporaryDir dir;
    TFrmanalysis form(source);
    form.show();
    const QString path = dir.filePath("期中");
    ui.NextFileName(path);   // the dialog adds .xlsx
    QTest::mouseClick(form.Sptn_export, Qt::LeftButton);
    EXPECT_EQ(ui.lastDefaultSuffix, "xlsx");
    EXPECT_EQ(ui.LastInfo(), "已导出到 " + path + ".xlsx");
    const std::string bytes = lqtest::ReadFile(lq::U8(path) + ".xlsx");
    std::string book, picture;
    ASSERT_TRUE(lqtest::DocxPart(bytes, "xl/workbook.xml", book));
    for (const char* sheet : {"成绩", "试题分析", "总体"}) EXPECT_NE(book.find(sheet), std::string::npos) << sheet;
    ASSERT_TRUE(lqtest::DocxPart(bytes, "xl/media/image1.png", picture));
    EXPECT_EQ(picture.substr(0, 4), "\x89PNG");
    EXPECT_GT(picture.size(), 2000u);   // the drawn chart, not an empty picture

    // cancelled: nothing written, nothing said
    ui.NextFileName(QString());
    QTest::mouseClick(form.Sptn_export, Qt::LeftButton);
    EXPECT_EQ(ui.infos.size(), 1u);
}

TEST_F(AnalysisScreen, ASourceThatFailsKeepsTheReportShown) {
    TFrmanalysis form(source);
    form.Cbb_paper->setCurrentIndex(1);
    QTest::mouseClick(form.Sptn_query, Qt::LeftButton);
    EXPECT_EQ(ui.infos, std::vector<QString>{"成绩读取失败：服务器没有回答"});
    EXPECT_EQ(form.Report().candidates, 5);
    EXPECT_EQ(source.loads.back().substr(0, 12), "期末考试");

    // days the wrong way round are not asked for
    form.Edt_from->setDate(form.Edt_to->date().addDays(1));
    QTest::mouseClick(form.Sptn_query, Qt::LeftButton);
    EXPECT_EQ(source.loads.size(), 2u);
    EXPECT_EQ(ui.LastInfo(), "起始日期不能晚于截止日期");
}

TEST_F(AnalysisScreen, NoPapers) {
    source.papers.clear();
    TFrmanalysis form(source);
    EXPECT_TRUE(source.loads.empty());
    EXPECT_EQ(form.Lbl_headline->text(), "没有考试记录的试卷");
    QTest::mouseClick(form.Sptn_export, Qt::LeftButton);
    EXPECT_EQ(ui.infos, std::vector<QString>{"没有可导出的成绩"});
}

}  // namespace
