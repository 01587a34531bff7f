// The score report as tables of cells, the same for every output: the test figures (项目/数值), the
// 分数段 (highest band first) and the question table. The workbook writes them as typed cells; the
// text forms (an aligned table for a terminal, CSV) are made here.
#pragma once

#include "analysis/itemstats.h"

#include <string>
#include <vector>

namespace lq {

// How a cell's figure is written: a count, points (up to two decimals), a fraction as a percentage,
// a ratio (three decimals), or a text.
enum class CellKind { Text, Count, Points, Percent, Ratio };

struct ReportCell {
    CellKind kind = CellKind::Text;
    double number = 0;   // for the figure kinds; NaN = not defined (an empty cell, "—" in a table)
    std::string text;    // for Text
};

struct ReportTable {
    std::vector<std::string> headers;
    std::vector<std::vector<ReportCell>> rows;
    std::vector<bool> marked;   // per row: marked for review
};

// 满分 参考人数 平均分 ... 标准误, one row each.
ReportTable FigureTable(const AnalysisReport& report);
// 分数段 and 人数, the highest band first.
ReportTable BandTable(const AnalysisReport& report);
// 题号 题型 题目 分值 作答人数 满分人数 平均得分 难度 标准差 区分度 区分效率 得分率 选项分布 需复核; the text is
// the first characters of the question's (from `questions` by qkey when the report has none).
ReportTable QuestionTable(const AnalysisReport& report, const std::vector<QuestionFact>& questions);

// The width a text takes in a spreadsheet column, in characters: a wide (CJK, fullwidth) character
// counts two; dashes, ticks and Greek letters one.
int DisplayWidth(std::string_view text);

// The option counts of a choice question as one line: "A 3  B✓ 10  C 2" (the key's letters marked ✓).
std::string OptionLine(const QuestionStats& q);

// The first characters of a question's text on one line (line breaks become spaces).
std::string TextStart(std::string_view text, size_t chars);

// The cell as text: "—" (empty in CSV) for an undefined figure.
std::string CellText(const ReportCell& cell, bool csv = false);

// The three tables as text, 总体 first: an aligned table for a terminal (a CJK character counts two
// columns, control characters shown as "?"), or CSV (RFC 4180 quoting, CR LF, the tables one after
// the other with a blank line between; a text a spreadsheet would take for a formula gets a
// leading "'").
std::string AnalysisText(const AnalysisReport& report, const std::vector<QuestionFact>& questions, bool csv);

}  // namespace lq
