// Spreadsheet import: reading the first worksheet of .xlsx and .xls files and filling the grid.
// The fixtures were written by LibreOffice Calc from the CSV and flat ODF files beside them; the
// constructs LibreOffice does not write are built here from their XML parts or BIFF records.
#include "bank/importgrid.h"
#include "bank/sheetcells.h"
#include "bank/spreadsheet.h"
#include "sheetbuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <set>
#include <stdexcept>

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
    EXPECT_EQ(sheet.cell(13, 1), "");   // below the stop: counted, not kept
    EXPECT_EQ(sheet.cell(99, 9), "");
    EXPECT_EQ(sheet.rowsBelowStop(), 1);

    MemoryGrid grid;
    grid.setDataRows({{"x", "old", "old"}, {"y", "old", "old"}});
    int steps = 0;
    const SheetFillReport report = FillGridFromWorksheet(sheet, grid, [&steps](int) { ++steps; });
    EXPECT_EQ(steps, 12);   // rows 1..12 read: the sixth empty row is row 12
    EXPECT_EQ(report.stopRow, 12);
    EXPECT_EQ(report.rowsNotRead, 1);
    EXPECT_EQ(UnreadRowsMessage(report), "表格第12行是空行,读入到此为止;其下还有1行没有读入。");
    // Data row 1 (the empty first sheet row) stays; the other empty rows are removed and the
    // rows kept are numbered in order, without the gaps; row 13 was never read.
    const std::vector<std::array<std::string, 3>> want = {
        {"1", "", ""},
        {"2", "1.中国的首都是哪里?", "北京"},
        {"3", "2.圆周率约等于多少?", "3.14"},
        {"4", "3.一斤是多少千克?", "0.5"},
        {"5", "4.地球是圆的", "TRUE"},
        {"6", "5.一周有几天?", "7"},
        {"7", "6.半小时是几分钟?", "30"},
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
    const SheetFillReport report = FillGridFromWorksheet(sheet, grid);
    EXPECT_EQ(report.stopRow, 16);
    EXPECT_EQ(report.rowsNotRead, 0);
    EXPECT_EQ(UnreadRowsMessage(report), "");
    ASSERT_EQ(grid.rowCount(), 11);
    EXPECT_EQ(grid.row(1), (std::array<std::string, 3>{"1", "1.第1题", "答案1"}));
    EXPECT_EQ(grid.row(5), (std::array<std::string, 3>{"5", "5.第5题", "3.5"}));
    EXPECT_EQ(grid.row(10), (std::array<std::string, 3>{"10", "10.第10题", "答案10"}));
}

// Formula results as the writer stored them, a rich-text run of one space, a multi-line cell and
// the 1904 date system; the second sheet is not read. A row of formulas only is not empty.
// LibreOffice's .xls keeps no text results of formulas (it stores the number 0 for them): those
// cells are checked in .xlsx only, and with records built below in .xls.
TEST_P(SpreadsheetFixtures, FormulaResultsAndTheirFormats) {
    Worksheet sheet(3);
    std::string error;
    ASSERT_TRUE(ReadFirstWorksheet(Fixture(std::string("formulas.") + GetParam()), sheet, error)) << error;
    const struct {
        int row, col;
        const char* text;
    } cells[] = {
        {1, 1, "1.公式文字题"}, {1, 2, "3"},         {2, 1, "2.布尔结果"},   {2, 2, "TRUE"},
        {3, 2, "#DIV/0!"},      {4, 2, "2024-01-05"}, {5, 1, "5.小数"},       {5, 2, "0.3"},
        {5, 3, ""},             {6, 1, ""},           {7, 1, "7.仅公式"},     {7, 2, "7"},
        {8, 1, "8.多行\n第二行"}, {8, 2, "FALSE"},    {9, 1, "9.test3 aaa"},  {9, 2, "2024-01-05"},
    };
    const std::set<std::pair<int, int>> textFormulas = {{1, 1}, {5, 1}, {7, 1}};
    for (const auto& c : cells) {
        if (IsXls() && textFormulas.count({c.row, c.col})) continue;
        EXPECT_EQ(sheet.cell(c.row, c.col), c.text) << "row " << c.row << " col " << c.col;
    }
    EXPECT_EQ(sheet.rowCount(), 9);

    MemoryGrid grid;
    const SheetFillReport report = FillGridFromWorksheet(sheet, grid);
    EXPECT_EQ(report.stopRow, 14);   // empty: row 6 (an empty text) and rows 10 to 14
    ASSERT_EQ(grid.rowCount(), 9);   // rows 1-5 and 7-9
    EXPECT_EQ(grid.row(6)[0], "6");   // sheet row 7, numbered in order
    EXPECT_EQ(grid.row(6)[2], "7");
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
        ASSERT_TRUE(sheetbuilder::WriteZip(path_, entries));
    }
    // The file as read; a failure to read it fails the test.
    Worksheet ReadBack() {
        Worksheet sheet;
        std::string error;
        EXPECT_TRUE(ReadFirstWorksheet(path_, sheet, error)) << error;
        return sheet;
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
    Worksheet sheet(3);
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

// Damaged copies of good bytes (cut short, or a few bytes overwritten), each written by write to the
// file it returns and read: a refusal must say why, and whatever is read fills a grid. Returns how
// many copies were refused.
int ReadDamagedCopies(const std::string& good, int rounds, uint32_t seed,
                      const std::function<std::string(const std::string&)>& write) {
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    int refused = 0;
    for (int round = 0; round < rounds; ++round) {
        std::string bad = good;
        if (round % 3 == 0) {
            bad.resize(next() % bad.size());
        } else {
            for (int k = 0; k < 1 + round % 8; ++k) bad[next() % bad.size()] = char(next());
        }
        const std::string path = write(bad);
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
    return refused;
}

// Damaged copies of the fixtures (bytes overwritten, files cut short) are refused or read, never a crash.
TEST_P(SpreadsheetFixtures, DamagedFilesNeverCrash) {
    std::ifstream in(Fixture(std::string("scattered.") + GetParam()), std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(good.size(), 1000u);
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("lq_damaged_" + std::to_string(::getpid()) + "." + GetParam())).string();
    const int refused = ReadDamagedCopies(good, 150, 12345, [&path](const std::string& bad) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bad;
        return path;
    });
    EXPECT_GT(refused, 0);
    std::filesystem::remove(path);
}

// ---------------------------------------------------------------- .xlsx packages as writers lay them out

struct PackageLayout {
    const char* name;
    std::string dir;          // folder of the workbook part ("" at the package root)
    bool backslashes;         // zip names written with '\'
    std::string stringsName;  // file name of the shared strings part
    std::string date1904;     // workbookPr's date1904 ("" when absent)
    bool chartFirst;          // a chart sheet is the first tab
    const char* date;         // how serial 43834 with format 14 reads
};

std::vector<std::pair<std::string, std::string>> LayOut(const PackageLayout& l) {
    using namespace sheetbuilder;
    const std::string d = l.dir.empty() ? "" : l.dir + "/";
    auto name = [&l](std::string n) {
        if (l.backslashes)
            for (char& c : n)
                if (c == '/') c = '\\';
        return n;
    };
    std::string sheets = "<sheet name=\"题目\" sheetId=\"1\" r:id=\"rId1\"/>";
    if (l.chartFirst) sheets = "<sheet name=\"图表1\" sheetId=\"2\" r:id=\"rId5\"/>" + sheets;
    const std::string pr = l.date1904.empty() ? "" : "<workbookPr date1904=\"" + l.date1904 + "\"/>";
    return {
        {name("_rels/.rels"), Rels({{"rId1", "officeDocument", d + "workbook.xml"}})},
        {name(d + "workbook.xml"), "<workbook " + kMainNs + ">" + pr + "<sheets>" + sheets + "</sheets></workbook>"},
        {name(d + "_rels/workbook.xml.rels"),
         Rels({{"rId5", "chartsheet", "chartsheets/sheet1.xml"}, {"rId1", "worksheet", "worksheets/sheet1.xml"},
               {"rId2", "sharedStrings", l.stringsName}, {"rId3", "styles", "styles.xml"}})},
        {name(d + "chartsheets/sheet1.xml"), "<chartsheet " + kMainNs + "><drawing r:id=\"rId1\"/></chartsheet>"},
        {name(d + "styles.xml"), "<styleSheet " + kMainNs + "><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>"},
        {name(d + l.stringsName),
         "<sst " + kMainNs + "><si><t>甲题</t></si>"
         "<si><r><t>test3</t></r><r><rPr><b/></rPr><t> </t></r><r><t>aaa</t></r></si>"
         "<si><t>ABC_x000D_\nDEF</t></si><si><t>_x005F_x000D_</t></si></sst>"},
        {name(d + "worksheets/sheet1.xml"),
         "<worksheet " + kMainNs + "><sheetData>"
         "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>"
         "<row r=\"2\"><c r=\"A2\" t=\"s\"><v/></c><c r=\"B2\" t=\"s\"><v>2</v></c></row>"
         "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>3</v></c><c r=\"B3\" t=\"str\"><f>X1</f><v>a_x0009_b_xD83D__xDE00_</v></c></row>"
         "<row r=\"4\"><c r=\"A4\" s=\"1\"><v>43834</v></c><c r=\"B4\"><v>0.30000000000000004</v></c>"
         "<c r=\"C4\"><v>1E+20</v></c></row>"
         "</sheetData></worksheet>"},
    };
}

class XlsxLayouts : public ::testing::TestWithParam<PackageLayout> {};

TEST_P(XlsxLayouts, EveryLayoutReadsTheSameCells) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("lq_layout_" + std::to_string(::getpid()) + ".xlsx")).string();
    ASSERT_TRUE(sheetbuilder::WriteZip(path, LayOut(GetParam())));
    Worksheet sheet(3);
    std::string error;
    ASSERT_TRUE(ReadFirstWorksheet(path, sheet, error)) << error;
    std::filesystem::remove(path);
    EXPECT_EQ(sheet.cell(1, 1), "甲题");
    EXPECT_EQ(sheet.cell(1, 2), "test3 aaa");        // the run of one space stays
    EXPECT_EQ(sheet.cell(2, 1), "");                 // an empty index is no string at all
    EXPECT_EQ(sheet.cell(2, 2), "ABC\r\nDEF");       // _x000D_ is a carriage return
    EXPECT_EQ(sheet.cell(3, 1), "_x000D_");          // an escaped underscore
    EXPECT_EQ(sheet.cell(3, 2), "a\tb\U0001F600");   // escapes in a formula text, a surrogate pair
    EXPECT_EQ(sheet.cell(4, 1), GetParam().date);
    EXPECT_EQ(sheet.cell(4, 2), "0.3");              // 15 significant digits, as the General format
    EXPECT_EQ(sheet.cell(4, 3), "1E+20");
}

INSTANTIATE_TEST_SUITE_P(
    Writers, XlsxLayouts,
    ::testing::Values(PackageLayout{"usual", "xl", false, "sharedStrings.xml", "", false, "2020-01-04"},
                      PackageLayout{"capitalised", "xl", false, "SharedStrings.xml", "0", false, "2020-01-04"},
                      PackageLayout{"backslashes", "xl", true, "sharedStrings.xml", "", false, "2020-01-04"},
                      PackageLayout{"root", "", false, "sharedStrings.xml", "", false, "2020-01-04"},
                      PackageLayout{"date1904", "xl", false, "sharedStrings.xml", "1", false, "2024-01-05"},
                      PackageLayout{"date1904true", "xl", false, "sharedStrings.xml", "true", false, "2024-01-05"},
                      PackageLayout{"chartFirst", "xl", false, "sharedStrings.xml", "", true, "2020-01-04"}),
    [](const auto& info) { return std::string(info.param.name); });

// Files that are no workbook we read: the message says what they are.
TEST_F(HandMadeWorkbook, OtherFormatsAreNamed) {
    using namespace sheetbuilder;
    const std::string wb = "<workbook " + kMainNs + "><sheets><sheet name=\"图\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> parts;
        std::string raw;   // written as it is instead of a zip when set
        const char* message;
    } cases[] = {
        {"charts only", {{"xl/workbook.xml", wb}, {"xl/_rels/workbook.xml.rels", Rels({{"rId1", "chartsheet", "chartsheets/sheet1.xml"}})}},
         "", "工作簿中没有工作表"},
        {"ods", {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", "<x/>"}}, "", "(.ods)"},
        {"xlsb", {{"_rels/.rels", Rels({{"rId1", "officeDocument", "xl/workbook.bin"}})}, {"xl/workbook.bin", "\x83\x01"}},
         "", "(.xlsb)"},
        {"docx", {{"word/document.xml", "<w:document/>"}}, "", "Word"},
        {"xml 2003", {}, "<?xml version=\"1.0\"?>\n<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"/>",
         "Excel 2003 XML"},
        {"html", {}, "\xEF\xBB\xBF<html><table><tr><td>1</td></tr></table></html>", "HTML"},
        {"csv", {}, "题目,答案\n1.甲,A\n", "文本文件"},
        {"biff4", {}, std::string("\x09\x04\x06\x00\x00\x00\x10\x00", 8), "Excel 4.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.raw.empty()) std::ofstream(path_, std::ios::binary | std::ios::trunc) << c.raw;
        else Write(c.parts);
        Worksheet sheet;
        std::string error;
        EXPECT_FALSE(ReadFirstWorksheet(path_, sheet, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// ---------------------------------------------------------------- .xls from records

using namespace sheetbuilder;

constexpr uint16_t kBof = 0x0809, kEof = 0x000A, kContinue = 0x003C, kSst = 0x00FC, kBoundSheet = 0x0085;
constexpr uint16_t kXf = 0x00E0, kFormat = 0x041E, kCodepage = 0x0042, kDateMode = 0x0022, kLabelSst = 0x00FD;
constexpr uint16_t kNumber = 0x0203, kRk = 0x027E, kMulRk = 0x00BD, kBoolErr = 0x0205, kFormula = 0x0006;
constexpr uint16_t kString = 0x0207, kLabel = 0x0204, kRString = 0x00D6, kShrFmla = 0x04BC, kFilePass = 0x002F;

std::string Bof(bool biff8, uint16_t type) {
    return U16(biff8 ? 0x0600 : 0x0500) + U16(type) + (biff8 ? std::string(12, '\0') : std::string(4, '\0'));
}
// A formula cell with its stored result: a number, or a marked text/boolean/error/empty result.
std::string FormulaNumber(unsigned row, unsigned col, unsigned xf, double v) {
    return Cell(row, col, xf) + F64(v) + U16(0) + U32(0) + U16(0);
}
std::string FormulaSpecial(unsigned row, unsigned col, uint8_t kind, uint8_t value) {
    return Cell(row, col, 0) + U8(kind) + U8(0) + U8(value) + U8(0) + U8(0) + U8(0) + U16(0xFFFF) + U16(0) + U32(0) +
           U16(0);
}
uint32_t RkInt(int v, bool hundredths = false) { return uint32_t(v) << 2 | 2u | (hundredths ? 1u : 0u); }
uint32_t RkDouble(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof d);
    return uint32_t(bits >> 32) & 0xFFFFFFFCu;
}

// Globals, then the sheets; the BOUNDSHEET offsets point at them (or are left at 0, when told so).
std::string Workbook(bool biff8, const std::string& globalsBefore, const std::vector<std::pair<uint8_t, std::string>>& sheets,
                     const std::string& globalsAfter, bool wrongOffsets = false) {
    auto globals = [&](const std::vector<uint32_t>& offsets) {
        Biff g;
        g.rec(kBof, Bof(biff8, 0x0005));
        g.bytes += globalsBefore;
        for (size_t i = 0; i < sheets.size(); ++i) {
            std::string name = biff8 ? LatinString("S" + std::to_string(i), true) : U8(2) + "S" + std::to_string(i);
            g.rec(kBoundSheet, U32(wrongOffsets ? 0u : offsets[i]) + U8(0) + U8(sheets[i].first) + name);
        }
        g.bytes += globalsAfter;
        g.rec(kEof, "");
        return g.bytes;
    };
    std::vector<uint32_t> offsets(sheets.size());
    size_t at = globals(offsets).size();
    for (size_t i = 0; i < sheets.size(); ++i) offsets[i] = uint32_t(at), at += sheets[i].second.size();
    std::string out = globals(offsets);
    for (const auto& s : sheets) out += s.second;
    return out;
}

class XlsRecords : public HandMadeWorkbook {
protected:
    Worksheet Read(const char* stream, const std::string& bytes) {
        EXPECT_TRUE(WriteCompoundFile(path_, stream, bytes));
        Worksheet sheet(3);
        std::string error;
        EXPECT_TRUE(ReadFirstWorksheet(path_, sheet, error)) << error;
        return sheet;
    }
    std::string Refused(const char* stream, const std::string& bytes) {
        EXPECT_TRUE(WriteCompoundFile(path_, stream, bytes));
        Worksheet sheet;
        std::string error;
        EXPECT_FALSE(ReadFirstWorksheet(path_, sheet, error));
        return error;
    }
};

// Excel 97-2003: shared strings across CONTINUE records (the continued part in UTF-16), rich and
// phonetic strings, every kind of formula result, RK and MULRK numbers, date and time styles, a
// chart sheet as the first tab and a chart embedded in the worksheet.
std::string Biff8Workbook() {
    Biff sst;
    sst.rec(kSst, U32(4) + U32(4) + Utf16String(u"第一题") + U16(5) + U8(0) + "ABC");
    sst.rec(kContinue, U8(1) + U16(u'中') + U16(u'文') + U16(4) + U8(0x08) + U16(1) + "test" + U32(0) +
                           U16(2) + U8(0x05) + U32(4) + U16(u'ふ') + U16(u'り') + U32(0));
    Biff globals;
    globals.rec(kCodepage, U16(1200)).rec(kDateMode, U16(0));
    globals.rec(kFormat, U16(164) + Utf16String(u"yyyy\"年\"m\"月\"d\"日\""));
    for (unsigned fmt : {0u, 164u, 14u, 20u}) globals.rec(kXf, U16(0) + U16(fmt) + std::string(16, '\0'));

    Biff chart;
    chart.rec(kBof, Bof(true, 0x0020)).rec(kEof, "");
    Biff ws;
    ws.rec(kBof, Bof(true, 0x0010));
    ws.rec(kLabelSst, Cell(0, 0, 0) + U32(0)).rec(kFormula, FormulaNumber(0, 1, 0, 3));
    ws.rec(kLabelSst, Cell(1, 0, 0) + U32(1)).rec(kFormula, FormulaSpecial(1, 1, 0, 0));
    ws.rec(kShrFmla, std::string(10, '\0')).rec(kString, Utf16String(u"公式文字"));
    ws.rec(kLabelSst, Cell(2, 0, 0) + U32(2)).rec(kFormula, FormulaSpecial(2, 1, 1, 1));
    ws.rec(kLabelSst, Cell(3, 0, 0) + U32(3)).rec(kFormula, FormulaSpecial(3, 1, 2, 0x07));
    ws.rec(kFormula, FormulaSpecial(4, 0, 3, 0)).rec(kFormula, FormulaNumber(4, 1, 1, 45296));
    ws.rec(kNumber, Cell(5, 0, 0) + F64(0.1 + 0.2)).rec(kRk, Cell(5, 1, 0) + U32(RkInt(7)));
    ws.rec(kRk, Cell(6, 0, 0) + U32(RkInt(314, true)));
    ws.rec(kMulRk, U16(6) + U16(1) + U16(0) + U32(RkDouble(0.5)) + U16(0) + U32(RkInt(-2)) + U16(2));
    ws.rec(kBoolErr, Cell(7, 0, 0) + U8(0) + U8(0)).rec(kBoolErr, Cell(7, 1, 0) + U8(0x2A) + U8(1));
    ws.rec(kLabel, Cell(8, 0, 0) + Utf16String(u"标签")).rec(kNumber, Cell(8, 1, 3) + F64(0.75));
    ws.rec(kBof, Bof(true, 0x0020)).rec(kNumber, Cell(9, 0, 0) + F64(99)).rec(kEof, "");   // embedded chart
    ws.rec(kNumber, Cell(10, 0, 2) + F64(45296.5));
    ws.rec(kEof, "");
    return Workbook(true, globals.bytes, {{2, chart.bytes}, {0, ws.bytes}}, sst.bytes);
}


TEST_F(XlsRecords, Biff8CellsAndFormulaResults) {
    const Worksheet sheet = Read("WORKBOOK", Biff8Workbook());   // the stream name in capitals
    const struct {
        int row, col;
        const char* text;
    } cells[] = {
        {1, 1, "第一题"}, {1, 2, "3"},          {2, 1, "ABC中文"}, {2, 2, "公式文字"}, {3, 1, "test"},
        {3, 2, "TRUE"},   {4, 1, "ふり"},       {4, 2, "#DIV/0!"}, {5, 1, ""},         {5, 2, "2024-01-05"},
        {6, 1, "0.3"},    {6, 2, "7"},          {7, 1, "3.14"},    {7, 2, "0.5"},      {7, 3, "-2"},
        {8, 1, "FALSE"},  {8, 2, "#N/A"},       {9, 1, "标签"},    {9, 2, "18:00:00"}, {10, 1, ""},
        {11, 1, "2024-01-05"},
    };
    for (const auto& c : cells) EXPECT_EQ(sheet.cell(c.row, c.col), c.text) << "row " << c.row << " col " << c.col;
    EXPECT_EQ(sheet.rowCount(), 11);
}

// Excel 5.0/95: a "Book" stream, 8-bit text in the workbook's code page (GBK here), the 1904 date
// system, and sheet offsets left at 0 by the writer (the sheets are then counted in the stream).
TEST_F(XlsRecords, Biff5CodePageAndDates) {
    Biff globals;
    globals.rec(kCodepage, U16(936)).rec(kDateMode, U16(1));
    globals.rec(kFormat, U16(164) + U8(10) + "yyyy-mm-dd");
    for (unsigned fmt : {0u, 164u}) globals.rec(kXf, U16(0) + U16(fmt) + std::string(12, '\0'));
    Biff ws;
    ws.rec(kBof, Bof(false, 0x0010));
    ws.rec(kLabel, Cell(0, 0, 0) + U16(4) + "\xCC\xE2\xC4\xBF");                          // 题目
    ws.rec(kFormula, FormulaSpecial(0, 1, 0, 0)).rec(kString, U16(4) + "\xB4\xF0\xB0\xB8");   // 答案
    ws.rec(kNumber, Cell(1, 0, 1) + F64(43834)).rec(kFormula, FormulaSpecial(1, 1, 1, 0));
    ws.rec(kRString, Cell(2, 0, 0) + U16(6) + "\xB8\xBB\xCE\xC4\xB1\xBE" + U8(1) + U16(0));   // 富文本
    ws.rec(kEof, "");
    const Worksheet sheet = Read("Book", Workbook(false, globals.bytes, {{0, ws.bytes}}, "", true));
    EXPECT_EQ(sheet.cell(1, 1), "题目");
    EXPECT_EQ(sheet.cell(1, 2), "答案");
    EXPECT_EQ(sheet.cell(2, 1), "2024-01-05");
    EXPECT_EQ(sheet.cell(2, 2), "FALSE");
    EXPECT_EQ(sheet.cell(3, 1), "富文本");
}

// Damaged records (bytes overwritten, the stream cut short) in a sound compound file: refused or
// read, never a crash.
TEST_F(XlsRecords, DamagedRecordsNeverCrash) {
    const int refused = ReadDamagedCopies(Biff8Workbook(), 200, 777, [this](const std::string& bad) {
        EXPECT_TRUE(WriteCompoundFile(path_, "Workbook", bad));
        return path_;
    });
    EXPECT_GT(refused, 0);
}

TEST_F(XlsRecords, WorkbooksThatCannotBeReadSaySo) {
    Biff chart;
    chart.rec(kBof, Bof(true, 0x0020)).rec(kEof, "");
    EXPECT_NE(Refused("Workbook", Workbook(true, "", {{2, chart.bytes}}, "")).find("没有工作表"), std::string::npos);

    Biff pass;
    pass.rec(kFilePass, U16(1) + std::string(52, '\0'));
    EXPECT_NE(Refused("Workbook", Workbook(true, pass.bytes, {}, "")).find("密码"), std::string::npos);
    EXPECT_NE(Refused("EncryptedPackage", std::string(600, 'x')).find("密码"), std::string::npos);
    EXPECT_NE(Refused("WordDocument", std::string(600, 'x')).find("Word"), std::string::npos);

    std::string cut = Workbook(true, "", {}, "");
    cut.resize(cut.size() - 2);   // the EOF record runs past the end of the stream
    EXPECT_NE(Refused("Workbook", cut).find("损坏"), std::string::npos);
}

// The 1900 system counts a 29th of February 1900: the serials before it show the days a
// spreadsheet shows.
TEST(SerialDates, KnownDays) {
    const struct {
        double serial;
        bool date, time;
        const char* text;
    } cases[] = {
        {1, true, false, "1900-01-01"},       {59, true, false, "1900-02-28"},
        {60, true, false, "1900-02-29"},      {61, true, false, "1900-03-01"},
        {59.5, true, true, "1900-02-28 12:00:00"}, {0.75, true, true, "1900-01-00 18:00:00"},
        {0.75, false, true, "18:00:00"},      {45296.75, true, true, "2024-01-05 18:00:00"},
        {59.999999999, true, false, "1900-02-29"},   // rounds to the next day's midnight
    };
    for (const auto& c : cases) EXPECT_EQ(SerialDateText(c.serial, c.date, c.time), c.text) << c.serial;
}


// ---------------------------------------------------------------- workbooks that cost memory

std::string Row(int r, const std::string& cells) { return "<row r=\"" + std::to_string(r) + "\">" + cells + "</row>"; }
std::string SharedCell(const std::string& ref, int index) {
    return "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(index) + "</v></c>";
}
std::string NumberCell(const std::string& ref, const std::string& value, int style = 0) {
    return "<c r=\"" + ref + "\" s=\"" + std::to_string(style) + "\"><v>" + value + "</v></c>";
}
std::string InlineCell(const std::string& ref, const std::string& text) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

// A 1 MB shared string shown by thousands of cells is stored once; what the grid would hold is
// counted, and a workbook beyond the budget is refused with a message.
TEST_F(HandMadeWorkbook, OneLargeSharedStringInManyCells) {
    std::string big;
    while (big.size() < (1u << 20)) big += "题";
    const auto write = [&](int rows) {
        std::string data;
        for (int r = 1; r <= rows; ++r) data += Row(r, SharedCell("A" + std::to_string(r), 0) + SharedCell("B" + std::to_string(r), 1));
        Write(sheetbuilder::OneSheetParts(data, "<si><t>" + big + "</t></si><si><t>答案</t></si>"));
    };
    write(100);
    const Worksheet sheet = ReadBack();
    EXPECT_EQ(sheet.cell(1, 1).size(), big.size());
    EXPECT_EQ(sheet.cell(1, 1).data(), sheet.cell(100, 1).data());   // one copy for every cell
    EXPECT_EQ(sheet.cell(100, 2), "答案");

    write(12000);
    Worksheet kept;
    kept.set(1, 1, "kept");
    std::string error;
    EXPECT_FALSE(ReadFirstWorksheet(path_, kept, error));
    EXPECT_NE(error.find("表格内容过大"), std::string::npos) << error;
    EXPECT_EQ(kept.cell(1, 1), "kept");
}

// Cells in columns the import does not use (a number in column XFD on every row) are passed over.
TEST_F(HandMadeWorkbook, FarColumnsAreNotKept) {
    std::string data;
    for (int r = 1; r <= 20000; ++r) {
        const std::string n = std::to_string(r);
        data += Row(r, InlineCell("A" + n, "第" + n + "题") + NumberCell("XFD" + n, n));
    }
    Write(sheetbuilder::OneSheetParts(data));
    const Worksheet sheet = ReadBack();
    EXPECT_EQ(sheet.rowCount(), 20000);
    EXPECT_EQ(sheet.cell(20000, 1), "第20000题");
    EXPECT_EQ(sheet.cell(20000, 16384), "");
    EXPECT_EQ(sheet.stopRow(), 20006);
}

// Rows below the stop rule are counted but not kept; rows that arrive out of order are still read
// as their numbers say.
TEST_F(HandMadeWorkbook, RowsBelowTheStopAreCountedNotKept) {
    std::string data;
    for (int r = 1; r <= 10; ++r) data += Row(r, InlineCell("A" + std::to_string(r), "题" + std::to_string(r)));
    for (int r = 17; r < 50017; ++r) {
        const std::string n = std::to_string(r);
        data += Row(r, NumberCell("A" + n, n) + InlineCell("B" + n, r % 2 ? " " : "答案"));
    }
    Write(sheetbuilder::OneSheetParts(data));
    const Worksheet sheet = ReadBack();
    EXPECT_EQ(sheet.rowCount(), 10);
    EXPECT_EQ(sheet.cell(17, 1), "");
    MemoryGrid grid;
    const SheetFillReport report = FillGridFromWorksheet(sheet, grid);
    EXPECT_EQ(report.stopRow, 16);
    EXPECT_EQ(report.rowsNotRead, 50000);
    EXPECT_EQ(grid.rowCount(), 11);

    // Row 10 lies below the sixth empty row passed (4-9) until row 5 arrives after it.
    Write(sheetbuilder::OneSheetParts(Row(1, InlineCell("A1", "一")) + Row(2, InlineCell("A2", "二")) +
                                      Row(3, InlineCell("A3", "三")) + Row(10, InlineCell("A10", "十")) +
                                      Row(5, InlineCell("B5", "五"))));
    const Worksheet again = ReadBack();
    EXPECT_EQ(again.cell(10, 1), "十");
    EXPECT_EQ(again.cell(5, 2), "五");
    EXPECT_EQ(again.stopRow(), 11);
}

// Text of the Basic Multilingual Plane in UTF-16, little- or big-endian, with or without a byte
// order mark.
std::string Utf16(const std::string& utf8, bool bigEndian, bool bom) {
    std::string out;
    const auto unit = [&](char32_t u) {
        out += char(bigEndian ? u >> 8 : u & 0xFF);
        out += char(bigEndian ? u & 0xFF : u >> 8);
    };
    if (bom) unit(0xFEFF);
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : 3;
        char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : c & 0x0F;
        for (int k = 1; k < len; ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + size_t(k)]) & 0x3F);
        unit(cp);
        i += size_t(len);
    }
    return out;
}

// Parts written in UTF-16 are read as the parts in UTF-8 are.
TEST_F(HandMadeWorkbook, PartsInUtf16) {
    auto parts = sheetbuilder::OneSheetParts(Row(1, InlineCell("A1", "题目一") + SharedCell("B1", 0)) +
                                             Row(2, InlineCell("A2", std::string(70000, 'x'))),
                                             "<si><t>答案&amp;解析</t></si>");
    for (auto& [name, body] : parts) {
        if (name == "xl/worksheets/sheet1.xml") body = Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body, false, true);
        if (name == "xl/sharedStrings.xml") body = Utf16(body, true, false);
    }
    Write(parts);
    const Worksheet sheet = ReadBack();
    EXPECT_EQ(sheet.cell(1, 1), "题目一");
    EXPECT_EQ(sheet.cell(1, 2), "答案&解析");
    EXPECT_EQ(sheet.cell(2, 1), std::string(70000, 'x'));
}

// What XML allows around the cells: references, CDATA, comments and processing instructions,
// single quotes, '>' inside attribute values, spaces inside tags, CR LF line ends.
TEST_F(HandMadeWorkbook, XmlAsWritersWriteIt) {
    const struct {
        const char* cell;   // the row's content
        const char* text;
    } cases[] = {
        {"<c r=\"A1\" t=\"inlineStr\"><is><t>a&lt;b&gt;c&amp;d&quot;&apos;&#x41;&#20013;&nbsp;</t></is></c>", "a<b>c&d\"'A中&nbsp;"},
        {"<c r=\"A1\" t=\"inlineStr\"><is><t><![CDATA[<b>x</b> & y]]></t></is></c>", "<b>x</b> & y"},
        {"<!-- <c r=\"A1\"><v>9</v></c> --><?pi x?><c r=\"A1\"><v>5</v></c>", "5"},
        {"<c t='inlineStr' r='A1' x='a>b'><is><t>q</t></is></c>", "q"},
        {"<c\n r = \"A1\"\tt=\"str\" ><f>A2</f><v>f</v ></c >", "f"},
        {"<c r=\"A1\" t=\"inlineStr\"><is><t>one\r\ntwo\rthree</t></is></c>", "one\ntwo\nthree"},
        {"<c r=\"A1\" t=\"inlineStr\"><is><r><t>ru</t></r><rPh><t>ふり</t></rPh><r><t>by</t></r></is></c>", "ruby"},
        {"<c r=\"A1\" t=\"inlineStr\"/>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        Write(sheetbuilder::OneSheetParts(std::string("<row r=\"1\">") + c.cell + "</row>" + Row(2, InlineCell("B2", "next"))));
        const Worksheet sheet = ReadBack();
        EXPECT_EQ(sheet.cell(1, 1), c.text);
        EXPECT_EQ(sheet.cell(2, 2), "next");
    }
}

// A reader that runs out of memory or fails otherwise gives a message, never an exception.
TEST(WorksheetReaders, FailuresBecomeMessages) {
    Worksheet sheet;
    std::string error;
    EXPECT_FALSE(sheetcells::ReadWith([](const std::string&, Worksheet&, std::string&) -> bool { throw std::bad_alloc(); },
                                      "a.xlsx", sheet, error));
    EXPECT_NE(error.find("内存不足"), std::string::npos) << error;
    EXPECT_FALSE(sheetcells::ReadWith(
        [](const std::string&, Worksheet&, std::string&) -> bool { throw std::runtime_error("zip"); }, "a.xlsx", sheet, error));
    EXPECT_NE(error.find("zip"), std::string::npos) << error;
}

// ---------------------------------------------------------------- number formats

// Built-in format ids of Chinese Excel, format codes with locale, [DBNum1], colour and elapsed
// blocks, month-only formats, the 1900 system's first days, ISO date cells and NaN.
TEST_F(HandMadeWorkbook, NumberFormatsAsTheSpreadsheetShowsThem) {
    const struct {
        int builtin;        // the format id when code is empty
        const char* code;
        const char* type;   // the cell's t attribute
        const char* value;
        const char* text;
    } cases[] = {
        {27, "", "", "45296", "2024-01-05"},  {28, "", "", "45296", "2024-01-05"},  {31, "", "", "45296", "2024-01-05"},
        {32, "", "", "0.75", "18:00:00"},     {33, "", "", "0.75", "18:00:00"},     {34, "", "", "0.75", "18:00:00"},
        {35, "", "", "0.75", "18:00:00"},     {36, "", "", "45296", "2024-01-05"},  {50, "", "", "45296", "2024-01-05"},
        {52, "", "", "45296", "2024-01-05"},  {55, "", "", "0.75", "18:00:00"},     {56, "", "", "0.75", "18:00:00"},
        {58, "", "", "45296", "2024-01-05"},  {46, "", "", "1.25", "30:00:00"},
        {0, "[DBNum1][$-804]h\"时\"mm\"分\"", "", "0.5", "12:00:00"},
        {0, "[DBNum1][$-804]yyyy\"年\"m\"月\"d\"日\"", "", "45296", "2024-01-05"},
        {0, "[$-804]上午/下午h\"时\"mm\"分\"", "", "0.75", "18:00:00"},
        {0, "[h]:mm:ss", "", "1.5", "36:00:00"},       {0, "[mm]:ss", "", "0.5", "12:00:00"},
        {0, "[H]:MM", "", "-2.25", "-54:00:00"},
        {0, "[Magenta]0.00", "", "45296", "45296"},     {0, "[Red]#,##0.00;[Blue]-#,##0.00", "", "-3.5", "-3.5"},
        {0, "0.00E+00", "", "12345", "12345"},         {0, "\"day\"0", "", "7", "7"},
        {0, "mmm", "", "45296", "2024-01-05"},          {0, "m\"月\"", "", "45296", "2024-01-05"},
        {0, "mm:ss", "", "0.5", "12:00:00"},            {0, "h:mm AM/PM", "", "0.75", "18:00:00"},
        {0, "yyyy/m/d h:mm", "", "45296.5", "2024-01-05 12:00:00"},
        {14, "", "", "1", "1900-01-01"},   {14, "", "", "60", "1900-02-29"},   {22, "", "", "59.5", "1900-02-28 12:00:00"},
        {0, "", "d", "2024-01-05T18:30:00", "2024-01-05 18:30:00"},   {0, "", "d", "2024-01-05", "2024-01-05"},
        {14, "", "d", "2024-01-05T18:30:00Z", "2024-01-05"},          {0, "", "d", "T09:05:00", "09:05:00"},
        {0, "", "d", "soon", "soon"},
        {0, "", "", "NaN", "#NUM!"},  {0, "", "", "INF", "#NUM!"},  {0, "", "", "-INF", "#NUM!"},
    };
    std::string numFmts, xfs, data;
    int id = 164, r = 0;
    for (const auto& c : cases) {
        int fmt = c.builtin;
        if (*c.code) {
            fmt = id++;
            std::string code;
            for (const char* p = c.code; *p; ++p) code += *p == '"' ? std::string("&quot;") : std::string(1, *p);
            numFmts += "<numFmt numFmtId=\"" + std::to_string(fmt) + "\" formatCode=\"" + code + "\"/>";
        }
        xfs += "<xf numFmtId=\"" + std::to_string(fmt) + "\"/>";
        const std::string ref = "A" + std::to_string(++r);
        const std::string type = *c.type ? std::string(" t=\"") + c.type + "\"" : "";
        data += Row(r, "<c r=\"" + ref + "\" s=\"" + std::to_string(r - 1) + "\"" + type + "><v>" + c.value + "</v></c>");
    }
    Write(sheetbuilder::OneSheetParts(data, "", "<numFmts>" + numFmts + "</numFmts><cellXfs>" + xfs + "</cellXfs>"));
    const Worksheet sheet = ReadBack();
    r = 0;
    for (const auto& c : cases) EXPECT_EQ(sheet.cell(++r, 1), c.text) << c.builtin << " " << c.code << " " << c.value;
}

// The binary format shares the formats: a [DBNum1] time, an elapsed built-in and a NaN number.
TEST_F(XlsRecords, Biff8NumberFormats) {
    Biff globals;
    globals.rec(kFormat, U16(164) + Utf16String(u"[DBNum1][$-804]h\"时\"mm\"分\""));
    for (unsigned fmt : {0u, 164u, 46u, 32u}) globals.rec(kXf, U16(0) + U16(fmt) + std::string(16, '\0'));
    Biff ws;
    ws.rec(kBof, Bof(true, 0x0010));
    ws.rec(kNumber, Cell(0, 0, 1) + F64(0.5)).rec(kNumber, Cell(0, 1, 2) + F64(1.5));
    ws.rec(kNumber, Cell(1, 0, 0) + F64(std::nan(""))).rec(kNumber, Cell(1, 1, 3) + F64(0.75));
    ws.rec(kEof, "");
    const Worksheet sheet = Read("Workbook", Workbook(true, globals.bytes, {{0, ws.bytes}}, ""));
    EXPECT_EQ(sheet.cell(1, 1), "12:00:00");
    EXPECT_EQ(sheet.cell(1, 2), "36:00:00");
    EXPECT_EQ(sheet.cell(2, 1), "#NUM!");
    EXPECT_EQ(sheet.cell(2, 2), "18:00:00");
}

// An .xls whose long shared string is shown by tens of thousands of cells is refused with a
// message, not copied into each.
TEST_F(XlsRecords, LargeSharedStringInManyCellsIsRefused) {
    Biff ws;
    ws.rec(kBof, Bof(true, 0x0010));
    for (unsigned r = 0; r < 20000; ++r) ws.rec(kLabelSst, Cell(r, 0, 0) + U32(0)).rec(kLabelSst, Cell(r, 1, 0) + U32(0));
    ws.rec(kEof, "");
    const std::string wb = Workbook(true, "", {{0, ws.bytes}}, SstRecords({std::u16string(4000, u'题')}));
    EXPECT_NE(Refused("Workbook", wb).find("表格内容过大"), std::string::npos);
}

// ---------------------------------------------------------------- code pages

// 8-bit text of Excel 5.0/95 files in code pages whose converter holds the last character back
// (Vietnamese, Hebrew) and in Mac Central European.
TEST_F(XlsRecords, Biff5CodePages) {
    const struct {
        unsigned codePage;
        std::string bytes;
        const char* text;
    } cases[] = {
        {1258, "\x56\x69\xEA\xF2\x74", "Việt"},
        {1255, "\xF9\xEC\xE5\xED", "שלום"},
        {10029, "\xFC\x97\x64\x90 Krak\x97w", "Łódź Kraków"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        Biff globals;
        globals.rec(kCodepage, U16(c.codePage));
        globals.rec(kXf, U16(0) + U16(0) + std::string(12, '\0'));
        Biff ws;
        ws.rec(kBof, Bof(false, 0x0010));
        ws.rec(kLabel, Cell(0, 0, 0) + U16(unsigned(c.bytes.size())) + c.bytes);
        ws.rec(kEof, "");
        const Worksheet sheet = Read("Book", Workbook(false, globals.bytes, {{0, ws.bytes}}, "", true));
        EXPECT_EQ(sheet.cell(1, 1), c.text);
    }
}

}  // namespace
