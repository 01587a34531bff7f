// Spreadsheet import: reading the first worksheet of .xlsx and .xls files and filling the grid.
// The fixtures were written by LibreOffice Calc from the CSV files beside them.
#include "bank/importgrid.h"
#include "bank/spreadsheet.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace lq;

std::string Fixture(const std::string& name) { return std::string(LQ_FIXTURES) + "/" + name; }

class SpreadsheetFixtures : public ::testing::TestWithParam<const char*> {
protected:
    static bool IsXls() { return std::string(GetParam()) == "xls"; }
};

TEST_P(SpreadsheetFixtures, ScatteredEmptyRowsStopAtTheSixth) {
    Worksheet sheet;
    std::string error;
    ASSERT_TRUE(ReadFirstWorksheet(Fixture(std::string("scattered.") + GetParam()), sheet, error)) << error;
    EXPECT_EQ(sheet.cell(1, 1), "");                       // empty first row
    EXPECT_EQ(sheet.cell(2, 1), "1.中国的首都是哪里?");     // rich text runs joined
    EXPECT_EQ(sheet.cell(2, 2), "北京");
    EXPECT_EQ(sheet.cell(3, 2), "3.14");                   // number cells as shown
    EXPECT_EQ(sheet.cell(5, 2), "0.5");
    EXPECT_EQ(sheet.cell(9, 2), "7");
    EXPECT_EQ(sheet.cell(13, 1), "7.这一行在第六个空行之后");
    EXPECT_EQ(sheet.cell(99, 9), "");

    MemoryGrid grid;
    grid.setDataRows({{"x", "old", "old"}, {"y", "old", "old"}});
    int steps = 0;
    FillGridFromWorksheet(sheet, grid, [&steps](int) { ++steps; });
    EXPECT_EQ(steps, 12);   // rows 1..12 read: the sixth empty row is row 12
    // Data row 1 (the empty first sheet row) stays; the other empty rows are removed and the
    // number column keeps the sheet row numbers; row 13 was never read.
    const std::vector<std::array<std::string, 3>> want = {
        {"1", "", ""},
        {"2", "1.中国的首都是哪里?", "北京"},
        {"3", "2.圆周率约等于多少?", "3.14"},
        {"5", "3.一斤是多少千克?", "0.5"},
        {"7", "4.地球是圆的", "TRUE"},
        {"9", "5.一周有几天?", "7"},
        {"11", "6.半小时是几分钟?", "30"},
    };
    ASSERT_EQ(grid.rowCount(), int(want.size()) + 1);
    for (size_t r = 0; r < want.size(); ++r) EXPECT_EQ(grid.row(int(r) + 1), want[r]) << "row " << r + 1;
    EXPECT_EQ(grid.row(0), ImportGridTitles());
}

TEST_P(SpreadsheetFixtures, TenQuestionsAndTheEmptyRowsAfterThem) {
    Worksheet sheet;
    std::string error;
    ASSERT_TRUE(ReadFirstWorksheet(Fixture(std::string("tenrows.") + GetParam()), sheet, error)) << error;
    MemoryGrid grid;
    FillGridFromWorksheet(sheet, grid);
    ASSERT_EQ(grid.rowCount(), 11);
    EXPECT_EQ(grid.row(1), (std::array<std::string, 3>{"1", "1.第1题", "答案1"}));
    EXPECT_EQ(grid.row(5), (std::array<std::string, 3>{"5", "5.第5题", "3.5"}));
    EXPECT_EQ(grid.row(10), (std::array<std::string, 3>{"10", "10.第10题", "答案10"}));
}

INSTANTIATE_TEST_SUITE_P(BothFormats, SpreadsheetFixtures, ::testing::Values("xlsx", "xls"));

// Writes a small workbook by hand, with parts LibreOffice does not produce: inline strings,
// formula strings, a namespace prefix, cells without references, and a first sheet that is
// not sheet1.xml.
class HandMadeWorkbook : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = (std::filesystem::temp_directory_path() /
                 ("lq_handmade_" + std::to_string(::getpid()) + ".xlsx")).string();
    }
    void TearDown() override { std::filesystem::remove(path_); }
    void Write(const std::vector<std::pair<std::string, std::string>>& entries) {
        std::filesystem::remove(path_);
        int err = 0;
        zip_t* z = zip_open(path_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        ASSERT_NE(z, nullptr);
        for (const auto& [name, body] : entries) {
            zip_source_t* src = zip_source_buffer(z, body.data(), body.size(), 0);
            ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
        }
        ASSERT_EQ(zip_close(z), 0);
    }
    std::string path_;
};

TEST_F(HandMadeWorkbook, InlineStringsBooleansDatesAndSheetOrder) {
    const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
    Write({
        {"xl/workbook.xml", "<workbook " + ns + "><sheets><sheet name=\"甲\" sheetId=\"2\" r:id=\"rId7\"/>"
                            "<sheet name=\"乙\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"http://x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
         "<Relationship Id=\"rId7\" Type=\"http://x/worksheet\" Target=\"/xl/worksheets/first.xml\"/>"
         "<Relationship Id=\"rId8\" Type=\"http://x/styles\" Target=\"styles.xml\"/></Relationships>"},
        {"xl/styles.xml", "<styleSheet " + ns + "><numFmts count=\"1\"><numFmt numFmtId=\"164\" "
                          "formatCode=\"yyyy&quot;年&quot;m&quot;月&quot;d&quot;日&quot;\"/></numFmts>"
                          "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"10\"/>"
                          "<xf numFmtId=\"20\"/></cellXfs></styleSheet>"},
        {"xl/worksheets/sheet1.xml", "<worksheet " + ns + "><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\">"
                                     "<is><t>第二个表</t></is></c></row></sheetData></worksheet>"},
        {"xl/worksheets/first.xml",
         "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData>"
         "<x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>行内</x:t></x:is></x:c>"
         "<x:c r=\"B1\" t=\"b\"><x:v>0</x:v></x:c></x:row>"
         "<x:row><x:c t=\"str\"><x:f>A1</x:f><x:v>公式</x:v></x:c><x:c s=\"1\"><x:v>45296</x:v></x:c></x:row>"
         "<x:row r=\"4\"><x:c r=\"A4\" s=\"2\"><x:v>0.25</x:v></x:c><x:c r=\"B4\" s=\"3\"><x:v>0.5</x:v></x:c></x:row>"
         "<x:row r=\"5\"><x:c r=\"B5\"><x:v>1E-3</x:v></x:c><x:c r=\"C5\" t=\"e\"><x:v>#DIV/0!</x:v></x:c></x:row>"
         "</x:sheetData></x:worksheet>"},
    });
    Worksheet sheet;
    std::string error;
    ASSERT_TRUE(ReadFirstWorksheet(path_, sheet, error)) << error;
    EXPECT_EQ(sheet.cell(1, 1), "行内");
    EXPECT_EQ(sheet.cell(1, 2), "FALSE");
    EXPECT_EQ(sheet.cell(2, 1), "公式");             // row and cell numbers follow on without r
    EXPECT_EQ(sheet.cell(2, 2), "2024-01-05");       // custom date format
    EXPECT_EQ(sheet.cell(4, 1), "0.25");             // a percentage is still the value
    EXPECT_EQ(sheet.cell(4, 2), "12:00:00");         // built-in time format
    EXPECT_EQ(sheet.cell(5, 2), "0.001");
    EXPECT_EQ(sheet.cell(5, 3), "#DIV/0!");
    EXPECT_EQ(sheet.rowCount(), 5);
}

TEST_F(HandMadeWorkbook, UnreadableFilesGiveAMessage) {
    Worksheet sheet;
    sheet.set(1, 1, "kept");
    std::string error;

    EXPECT_FALSE(ReadFirstWorksheet(path_ + ".missing", sheet, error));
    EXPECT_FALSE(error.empty());

    std::ofstream(path_, std::ios::binary) << "题目,答案\n1.甲,A\n";   // a CSV named .xlsx
    error.clear();
    EXPECT_FALSE(ReadFirstWorksheet(path_, sheet, error));
    EXPECT_NE(error.find("不是EXCEL文件"), std::string::npos) << error;

    std::ofstream(path_, std::ios::binary | std::ios::trunc) << "PK\x03\x04 truncated zip";
    error.clear();
    EXPECT_FALSE(ReadFirstWorksheet(path_, sheet, error));
    EXPECT_FALSE(error.empty());

    Write({{"xl/workbook.xml", "<workbook><sheets>"}});                   // broken XML
    error.clear();
    EXPECT_FALSE(ReadFirstWorksheet(path_, sheet, error));
    EXPECT_FALSE(error.empty());

    Write({{"docProps/app.xml", "<x/>"}});                               // a zip, but no workbook
    error.clear();
    EXPECT_FALSE(ReadFirstWorksheet(path_, sheet, error));
    EXPECT_FALSE(error.empty());

    std::ofstream(path_, std::ios::binary | std::ios::trunc)
        << std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) << std::string(600, '\0');   // OLE header only
    error.clear();
    EXPECT_FALSE(ReadFirstWorksheet(path_, sheet, error));
    EXPECT_FALSE(error.empty());

    EXPECT_EQ(sheet.cell(1, 1), "kept");   // a failed read leaves the sheet as it was
}

// Damaged copies of the fixtures (bytes overwritten, files cut short) are refused or read, never a crash.
TEST_P(SpreadsheetFixtures, DamagedFilesNeverCrash) {
    std::ifstream in(Fixture(std::string("scattered.") + GetParam()), std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(good.size(), 1000u);
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("lq_damaged_" + std::to_string(::getpid()) + "." + GetParam())).string();
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    int refused = 0;
    for (int round = 0; round < 150; ++round) {
        std::string bad = good;
        if (round % 3 == 0) {
            bad.resize(next() % bad.size());
        } else {
            for (int k = 0; k < 1 + round % 8; ++k) bad[next() % bad.size()] = char(next());
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bad;
        Worksheet sheet;
        std::string error;
        if (!ReadFirstWorksheet(path, sheet, error)) {
            ++refused;
            EXPECT_FALSE(error.empty());
        }
        MemoryGrid grid;
        FillGridFromWorksheet(sheet, grid);
        EXPECT_GE(grid.rowCount(), 2);
    }
    EXPECT_GT(refused, 0);
    std::filesystem::remove(path);
}

TEST(SerialDates, KnownDays) {
    EXPECT_EQ(SerialDateText(1, true, false), "1899-12-31");
    EXPECT_EQ(SerialDateText(45296.75, true, true), "2024-01-05 18:00:00");
    EXPECT_EQ(SerialDateText(61, true, false), "1900-03-01");
}

}  // namespace
