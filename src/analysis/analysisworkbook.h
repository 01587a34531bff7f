// The analysis as an Excel workbook (.xlsx): sheet 成绩 (one row per attempt, the points earned per
// question beside the score), sheet 试题分析 (the question table), sheet 总体 (the test figures,
// the 分数段 and the chart picture). Numbers are number cells (a figure that is not defined is an
// empty cell), headers are Chinese, the header row is frozen and the columns are as wide as their
// longest text (a CJK character counts as two).
#pragma once

#include "analysis/itemstats.h"
#include "analysis/reporttables.h"

#include <string>
#include <string_view>
#include <vector>

namespace lq {

// Writes the workbook to a new file beside path and renames it over path; the old file is kept
// when anything fails. chartPng (a PNG picture of the screen's chart) goes onto 总体; without one,
// 总体 gets the spreadsheet's own column chart of the 分数段. false with a message
// in *error (when given) on failure.
bool WriteAnalysisWorkbook(const std::string& path, const AnalysisReport& report,
                           const std::vector<AttemptFact>& attempts, const std::vector<QuestionFact>& questions,
                           std::string_view chartPng, std::string* error);

// A workbook of one sheet holding the table (numbers as number cells, the header row bold and
// frozen, the columns fitted), written as WriteAnalysisWorkbook writes.
bool WriteTableWorkbook(const std::string& path, const std::string& sheetName, const ReportTable& table,
                        std::string* error);

}  // namespace lq
