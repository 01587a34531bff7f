// The score report "成绩分析" of one paper over a range of days: the headline figures a school's
// report shows first, the whole-test figures, the 分数段 histogram with a normal curve of the same
// mean and deviation and the pass and excellence lines upright on it, the question table (sortable,
// questions to review in colour), the candidates with score and time taken, and the export of it all
// as a workbook. The data comes from an lq::AnalysisSource, so the screen does not care whether a
// local store or the data server has it.
#pragma once

#include "analysis/itemstats.h"

#include <QDialog>

class QChartView;
class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QLabel;
class QTabWidget;
class QTableWidget;
class QToolButton;

namespace lq {
class AnalysisSource;
class ScreenContext;
struct Screens;
}

class TFrmanalysis : public QDialog {
    Q_OBJECT
public:
    // Lists the source's papers and shows the first one over the last year.
    TFrmanalysis(lq::AnalysisSource& source, QWidget* parent = nullptr);
    ~TFrmanalysis() override;

    // The columns of the question table.
    enum QuestionColumn {
        kColNumber, kColKind, kColText, kColAttempts, kColFacility, kColSd, kColDiscrimination,
        kColEfficiency, kColScoreRate, kColOptions, kQuestionColumns
    };
    enum CandidateColumn { kColCandidate, kColName, kColStarted, kColHandedIn, kColTime, kColScore, kCandidateColumns };

    // --- controls ---
    QWidget* Panel1 = nullptr;            // choice bar
    QComboBox* Cbb_paper = nullptr;
    QDateEdit* Edt_from = nullptr;
    QDateEdit* Edt_to = nullptr;
    QToolButton* Sptn_query = nullptr;    // "统计"
    QDoubleSpinBox* Spn_pass = nullptr;   // 及格线, % of the total
    QDoubleSpinBox* Spn_excellent = nullptr;   // 优秀线
    QToolButton* Sptn_export = nullptr;   // "导出Excel"
    QToolButton* Sptn_exit = nullptr;     // "退出"
    QLabel* Lbl_headline = nullptr;       // 参考人数 平均分 最高分 最低分 及格率 优秀率
    QLabel* Lbl_figures = nullptr;        // 标准差 信度(α系数) 标准误 ...
    QChartView* Chart_bands = nullptr;    // 分数段 and the normal curve
    QTabWidget* PageControl1 = nullptr;
    QTableWidget* SGrid_questions = nullptr;
    QTableWidget* SGrid_candidates = nullptr;

    const lq::AnalysisReport& Report() const { return report_; }
    const lq::AnalysisInput& Input() const { return input_; }
    // The chart as a PNG picture, as the workbook gets it.
    QByteArray ChartPng();

public slots:
    void Sptn_queryClick();      // loads the chosen paper over the chosen days
    void LinesChange();          // the pass or excellence line moved
    void Sptn_exportClick();
    void QuestionDblClick(int row, int column);

private:
    lq::AnalysisOptions Options() const;
    void ShowReport();
    void ShowFigures();
    void FillChart();
    void FillQuestions();
    void FillCandidates();

    lq::AnalysisSource& source_;
    lq::AnalysisInput input_;
    lq::AnalysisReport report_;
    bool loading_ = false;
};

namespace lq {
// Runs the screen modally over the main window.
void RunAnalysis(ScreenContext& context, AnalysisSource& source);
// Plugs the screen into the main window's screens, over the edition's source.
void InstallAnalysisScreens(Screens& screens);
}
