// The analysis workbook read back from its XML parts: the three sheets in order, number cells as
// numbers, Chinese headers, the frozen header row, fitted widths, the chart picture on 总体, and
// the old file kept when writing fails.
#include "analysis/analysisworkbook.h"
#include "analysis/reporttables.h"
#include "handexample.h"
#include "support/docxread.h"
#include "support/files.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cmath>
#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;
using lqtest::DocxPart;

struct Cell {
    bool number = false;
    std::string text;   // the shared string, or the number's text
};

// Every cell of a worksheet part by reference ("B4"), shared strings resolved.
std::map<std::string, Cell> Cells(const std::string& bytes, const std::string& sheetPart) {
    std::string shared, sheet;
    EXPECT_TRUE(DocxPart(bytes, "xl/sharedStrings.xml", shared));
    EXPECT_TRUE(DocxPart(bytes, sheetPart, sheet));
    pugi::xml_document sdoc, doc;
    sdoc.load_string(shared.c_str());
    doc.load_string(sheet.c_str());
    std::vector<std::string> strings;
    for (pugi::xml_node si : sdoc.child("sst").children("si")) strings.push_back(si.child("t").text().get());
    std::map<std::string, Cell> cells;
    for (pugi::xml_node row : doc.child("worksheet").child("sheetData").children("row"))
        for (pugi::xml_node c : row.children("c")) {
            Cell cell;
            const std::string type = c.attribute("t").value();
            const std::string v = c.child("v").text().get();
            if (type == "s") cell.text = strings.at(std::stoul(v));
            else if (type.empty()) cell.number = true, cell.text = v;
            else cell.text = v;
            cells[c.attribute("r").value()] = cell;
        }
    return cells;
}

double Num(const std::map<std::string, Cell>& cells, const std::string& ref) {
    auto it = cells.find(ref);
    if (it == cells.end() || !it->second.number) {
        ADD_FAILURE() << ref << " is not a number cell";
        return NAN;
    }
    return std::stod(it->second.text);
}

std::string Text(const std::map<std::string, Cell>& cells, const std::string& ref) {
    auto it = cells.find(ref);
    return it == cells.end() ? std::string() : it->second.text;
}

// The example: four questions, three attempts with answers and one without.
struct Example {
    std::vector<lq::QuestionFact> questions = {
        {"q1", "单选题", "第一题的题干很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长\nA. 甲 B. 乙", "B", 2},
        {"q2", "判断题", "第二题", "对", 1},
        {"q3", "填空题", "第三题", "答案", 3},
        {"q4", "简答题", "第四题", "要点", 4},
    };
    std::vector<lq::AttemptFact> attempts = {
        {1, "stu01", "王小明", "2026-12-01 08:00:00", "2026-12-01 08:45:30", 2730, 10},
        {2, "stu02", "李华", "2026-12-01 08:00:00", "2026-12-01 08:30:00", 1800, 3},
        {3, "stu03", "赵钱孙", "2026-12-01 08:00:00", "2026-12-01 08:50:00", 3000, 6},
        {4, "stu04", "周", "2026-12-01 09:00:00", "2026-12-01 09:10:00", 600, 8},   // kept no answers
    };
    std::vector<lq::AnswerFact> answers;
    Example() {
        const double g[3][4] = {{1, 1, 1, 1}, {0, 1, 0, 0.5}, {1, 0, 1, 0.25}};
        for (int s = 0; s < 3; ++s)
            for (int q = 0; q < 4; ++q)
                answers.push_back({s + 1, attempts[size_t(s)].candidate, questions[size_t(q)].qkey, questions[size_t(q)].kind,
                                   questions[size_t(q)].points, questions[size_t(q)].key, q == 0 ? (g[s][q] ? "B" : "A") : "x",
                                   g[s][q]});
    }
};

class Workbook : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("lq_workbook_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(Workbook, ThreeSheetsWithNumbersHeadersAndChart) {
    Example ex;
    const lq::AnalysisReport r = lq::BuildAnalysis(ex.answers, ex.attempts, ex.questions);
    const std::string path = (dir / "成绩分析.xlsx").string();
    std::string error;
    ASSERT_TRUE(lq::WriteAnalysisWorkbook(path, r, ex.attempts, ex.questions, lqtest::kTinyPng, &error)) << error;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);   // no temporary left
    const std::string bytes = lqtest::ReadFile(path);

    std::string book;
    ASSERT_TRUE(DocxPart(bytes, "xl/workbook.xml", book));
    pugi::xml_document bdoc;
    bdoc.load_string(book.c_str());
    std::vector<std::string> names;
    for (pugi::xml_node s : bdoc.child("workbook").child("sheets").children("sheet")) names.push_back(s.attribute("name").value());
    EXPECT_EQ(names, (std::vector<std::string>{"成绩", "试题分析", "总体"}));

    // every sheet: the header row frozen
    for (int i = 1; i <= 3; ++i) {
        std::string xml;
        ASSERT_TRUE(DocxPart(bytes, "xl/worksheets/sheet" + std::to_string(i) + ".xml", xml));
        pugi::xml_document d;
        d.load_string(xml.c_str());
        const pugi::xml_node pane = d.child("worksheet").child("sheetViews").child("sheetView").child("pane");
        EXPECT_STREQ(pane.attribute("state").value(), "frozen") << "sheet " << i;
        EXPECT_STREQ(pane.attribute("ySplit").value(), "1") << "sheet " << i;
        EXPECT_STREQ(pane.attribute("topLeftCell").value(), "A2") << "sheet " << i;
    }

    // 成绩: one row per attempt in the list's order, points per question beside the score
    const auto scores = Cells(bytes, "xl/worksheets/sheet1.xml");
    EXPECT_EQ(Text(scores, "A1"), "序号");
    EXPECT_EQ(Text(scores, "G1"), "成绩");
    EXPECT_EQ(Text(scores, "H1"), "第1题");
    EXPECT_EQ(Text(scores, "C2"), "王小明");
    EXPECT_DOUBLE_EQ(Num(scores, "G2"), 10);
    EXPECT_NEAR(Num(scores, "F2"), 2730 / 86400.0, 1e-12);   // a time of day: 0:45:30
    EXPECT_DOUBLE_EQ(Num(scores, "K3"), 2);                   // 李华, question 4: 0.5 × 4
    EXPECT_DOUBLE_EQ(Num(scores, "G5"), 8);
    EXPECT_EQ(scores.count("H5"), 0u);                        // no answers kept: no points per question

    // 试题分析: the question table, a review row marked
    const auto items = Cells(bytes, "xl/worksheets/sheet2.xml");
    EXPECT_EQ(Text(items, "H1"), "难度");
    EXPECT_EQ(Text(items, "J1"), "区分度");
    for (int q = 0; q < 4; ++q) {
        const std::string row = std::to_string(q + 2);
        EXPECT_DOUBLE_EQ(Num(items, "A" + row), q + 1);
        EXPECT_NEAR(Num(items, "H" + row), r.questions[size_t(q)].facility, 1e-12);
        if (std::isfinite(r.questions[size_t(q)].discrimination)) {
            EXPECT_NEAR(Num(items, "J" + row), r.questions[size_t(q)].discrimination, 1e-12);
        }
        EXPECT_EQ(Text(items, "N" + row), r.questions[size_t(q)].review() ? "是" : "");
    }
    EXPECT_EQ(Text(items, "M2"), "A 1  B✓ 2");
    EXPECT_TRUE(Text(items, "C2").ends_with("…"));   // the first characters of a long text

    // 总体: the figures as numbers, an undefined one as an empty cell, the bands from the top
    const auto whole = Cells(bytes, "xl/worksheets/sheet3.xml");
    EXPECT_EQ(Text(whole, "A2"), "满分");
    EXPECT_DOUBLE_EQ(Num(whole, "B2"), 10);
    EXPECT_EQ(Text(whole, "A3"), "参考人数");
    EXPECT_DOUBLE_EQ(Num(whole, "B3"), 3);
    EXPECT_NEAR(Num(whole, "B4"), r.mean, 1e-12);
    EXPECT_EQ(Text(whole, "A17"), "信度(α系数)");
    EXPECT_NEAR(Num(whole, "B17"), r.alpha, 1e-12);
    EXPECT_EQ(Text(whole, "A18"), "KR-20");
    EXPECT_EQ(whole.count("B18"), 0u);
    EXPECT_EQ(Text(whole, "A23"), "9-10");
    EXPECT_DOUBLE_EQ(Num(whole, "B23"), 1);

    // widths: the column of question texts is wider than that of the numbers, a CJK header counts double
    std::string itemsXml;
    ASSERT_TRUE(DocxPart(bytes, "xl/worksheets/sheet2.xml", itemsXml));
    pugi::xml_document idoc;
    idoc.load_string(itemsXml.c_str());
    std::map<int, double> width;
    for (pugi::xml_node c : idoc.child("worksheet").child("cols").children("col"))
        width[c.attribute("min").as_int()] = c.attribute("width").as_double();
    EXPECT_GT(width[3], 60);   // 40 CJK characters and "…"
    EXPECT_LT(width[1], 10);
    EXPECT_GE(width[13], lq::DisplayWidth("选项分布(✓为答案)"));

    // the chart on 总体
    std::string picture;
    ASSERT_TRUE(DocxPart(bytes, "xl/media/image1.png", picture));
    EXPECT_EQ(picture, lqtest::kTinyPng);
    std::string rels;
    ASSERT_TRUE(DocxPart(bytes, "xl/worksheets/_rels/sheet3.xml.rels", rels));
    EXPECT_NE(rels.find("drawing1.xml"), std::string::npos);
}

TEST_F(Workbook, WithoutAPictureTheBandsGetTheSpreadsheetsOwnChart) {
    Example ex;
    const lq::AnalysisReport r = lq::BuildAnalysis(ex.answers, ex.attempts, ex.questions);
    const std::string path = (dir / "server.xlsx").string();
    std::string error;
    ASSERT_TRUE(lq::WriteAnalysisWorkbook(path, r, ex.attempts, ex.questions, {}, &error)) << error;
    const std::string bytes = lqtest::ReadFile(path);
    std::string chart, unused;
    EXPECT_FALSE(DocxPart(bytes, "xl/media/image1.png", unused));
    ASSERT_TRUE(DocxPart(bytes, "xl/charts/chart1.xml", chart));
    // the 分数段 table of 总体: ten bands under their header, after the figures and a blank row
    const auto whole = Cells(bytes, "xl/worksheets/sheet3.xml");
    EXPECT_EQ(Text(whole, "A22"), "分数段");
    EXPECT_EQ(Text(whole, "A23"), "9-10");
    EXPECT_EQ(Text(whole, "A32"), "0-1");
    EXPECT_NE(chart.find("<c:barChart>"), std::string::npos);
    EXPECT_NE(chart.find("$A$23:$A$32"), std::string::npos) << chart.substr(0, 2000);
    EXPECT_NE(chart.find("$B$23:$B$32"), std::string::npos);
}

TEST_F(Workbook, OneTableAsASheet) {
    lq::ReportTable t;
    t.headers = {"姓名", "成绩"};
    t.rows = {{{lq::CellKind::Text, 0, "张三"}, {lq::CellKind::Points, 86.5, ""}}, {{lq::CellKind::Text, 0, "李四"}, {lq::CellKind::Text, 0, "缺考"}}};
    const std::string path = (dir / "scores.xlsx").string();
    std::string error;
    ASSERT_TRUE(lq::WriteTableWorkbook(path, "成绩", t, &error)) << error;
    const auto cells = Cells(lqtest::ReadFile(path), "xl/worksheets/sheet1.xml");
    EXPECT_EQ(Text(cells, "A1"), "姓名");
    EXPECT_EQ(Text(cells, "A2"), "张三");
    EXPECT_DOUBLE_EQ(Num(cells, "B2"), 86.5);
    EXPECT_EQ(Text(cells, "B3"), "缺考");
}

TEST_F(Workbook, ReplacesAFileAndKeepsItWhenWritingFails) {
    Example ex;
    const lq::AnalysisReport r = lq::BuildAnalysis(ex.answers, ex.attempts, ex.questions);
    const std::string path = (dir / "out.xlsx").string();
    lqtest::WriteFile(path, "old");
    std::string error;
    ASSERT_TRUE(lq::WriteAnalysisWorkbook(path, r, ex.attempts, ex.questions, {}, &error)) << error;
    const std::string bytes = lqtest::ReadFile(path);
    EXPECT_EQ(bytes.substr(0, 2), "PK");
    std::string picture;
    EXPECT_FALSE(DocxPart(bytes, "xl/media/image1.png", picture));   // no chart given, none inserted

    // a picture that is no picture: refused, the workbook of before stays
    EXPECT_FALSE(lq::WriteAnalysisWorkbook(path, r, ex.attempts, ex.questions, "not a png", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(lqtest::ReadFile(path), bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // a report computed elsewhere without its matrix: the scores without points per question
    lq::AnalysisReport bare = r;
    bare.earned.clear();
    ASSERT_TRUE(lq::WriteAnalysisWorkbook(path, bare, ex.attempts, ex.questions, {}, &error)) << error;
    const auto scores = Cells(lqtest::ReadFile(path), "xl/worksheets/sheet1.xml");
    EXPECT_DOUBLE_EQ(Num(scores, "G2"), 10);
    EXPECT_EQ(scores.count("H2"), 0u);

    // a folder that is not there
    error.clear();
    EXPECT_FALSE(lq::WriteAnalysisWorkbook((dir / "none" / "x.xlsx").string(), r, ex.attempts, ex.questions, {}, &error));
    EXPECT_NE(error.find("x.xlsx"), std::string::npos);
}

TEST(ReportText, TableAndCsv) {
    lqtest::HandExample ex;
    const lq::AnalysisReport r = lq::BuildAnalysis(ex.answers, ex.attempts, ex.questions);

    // aligned: numbers to the right under their headers, an undefined figure as "—"
    const std::string table = lq::AnalysisText(r, ex.questions, false);
    // the name column as wide as 信度(α系数) (11), the figures as -0.133 (6)
    EXPECT_EQ(table.substr(0, table.find("标准差")),
              "总体\n"
              "项目         数值\n"
              "满分             10\n"
              "参考人数          5\n"
              "平均分            6\n"
              "最高分           10\n"
              "最低分            3\n"
              "中位数            6\n"
              "及格线            6\n"
              "及格人数          3\n"
              "及格率        60.0%\n"
              "优秀线          8.5\n"
              "优秀人数          1\n"
              "优秀率        20.0%\n");
    EXPECT_NE(table.find("信度(α系数)   0.338\n"), std::string::npos);
    EXPECT_NE(table.find("KR-20             —\n"), std::string::npos);
    EXPECT_NE(table.find("\n分数段\n分数段  人数\n9-10       1\n"), std::string::npos);

    // CSV: the same tables, quoted where needed, undefined figures empty
    const std::string csv = lq::AnalysisText(r, ex.questions, true);
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")), "项目,数值");
    EXPECT_NE(csv.find("\r\nKR-20,\r\n"), std::string::npos);
    EXPECT_NE(csv.find("\r\n\r\n分数段,人数\r\n9-10,1\r\n"), std::string::npos);
    EXPECT_NE(csv.find("\r\n2,多选题,下列哪些是元音字母？,2,4,3,1.2,0.600,0.548,-0.230,-0.304,75.0%,A✓ 4  B 0  C✓ 3,是\r\n"),
              std::string::npos)
        << csv;
    lq::AnalysisReport quoted = r;
    quoted.questions[0].kind = "单选,\"A\"";
    EXPECT_NE(lq::AnalysisText(quoted, ex.questions, true).find("\r\n1,\"单选,\"\"A\"\"\",下列哪一个是乙？ A. 甲  B. 乙  C. 丙  D. 丁,"),
              std::string::npos);

    // what candidates and teachers typed drives neither a spreadsheet nor a terminal
    quoted.questions[0].kind = "=HYPERLINK(\"x\")";
    quoted.questions[1].kind = "\x1b[2J多选";
    EXPECT_NE(lq::AnalysisText(quoted, ex.questions, true).find("\r\n1,\"'=HYPERLINK(\"\"x\"\")\","), std::string::npos);
    const std::string shown = lq::AnalysisText(quoted, ex.questions, false);
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);
    EXPECT_NE(shown.find("?[2J多选"), std::string::npos);
}

TEST(WorkbookText, WidthsAndTextStarts) {
    EXPECT_EQ(lq::DisplayWidth("成绩a1"), 6);
    EXPECT_EQ(lq::DisplayWidth("α—✓…"), 4);
    EXPECT_EQ(lq::DisplayWidth("（한글）"), 8);
    EXPECT_EQ(lq::TextStart("一二\n三四五", 4), "一二 三…");
    EXPECT_EQ(lq::TextStart("  short  ", 10), "short");
}

}  // namespace
