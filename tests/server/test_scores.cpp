// The scores after an exam as the administrator lists them: dates read in their written forms,
// the filter by date range and specialty, CSV kept inert, the terminal table aligned by display
// width; and the examserver command with its options.
#include "../data/testsupport.h"
#include "admincommands.h"
#include "data/schema.h"
#include "serverprocess.h"

#include "support/docxread.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sqlite3.h>

#include <sstream>

namespace {

using lqserver::ScoresFilter;
using lqserver::ScoreTable;

TEST(Scores, DatesAreReadInTheirWrittenForms) {
    const std::pair<const char*, int> cases[] = {
        {"2026-12-15", 20261215}, {"2026/1/5", 20260105}, {"2026.01.05", 20260105}, {"2026-1-31", 20260131},
        {"", 0},                  {"20261215", 0},        {"15-12-2026", 0},        {"2026-13-01", 0},
        {"2026-12-00", 0},        {"2026-12-15x", 0},     {"2026--15", 0},          {"2026-12-150", 0},
        {"2026-12", 0},           {" 2026-12-15", 0},
    };
    for (const auto& [text, key] : cases) EXPECT_EQ(lqserver::DateKey(text), key) << text;
}

TEST(Scores, DisplayWidthCountsWideCharactersTwice) {
    const std::pair<std::string, int> cases[] = {
        {"abc", 3},     {"计算机", 6},   {"张三 86.50", 10}, {"ＡＢ", 4},  {"e\xCC\x81", 1},   // e + combining acute
        {"\xFF", 1},    {"\xE8\xAE", 2},  {"한글", 4},      {"", 0},
    };
    for (const auto& [text, width] : cases) EXPECT_EQ(lqserver::DisplayWidth(text), width) << text;
}

class ScoresStore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        for (const std::string& sql : lq::SchemaStatements()) Exec(sql);
        Exec("insert into spectree(primaryguid,specname,speccode) values('{P1}','计算机','jsj')");
        // Two automatic exams on jsj, a stored paper of 计算机, a practice of another specialty, one
        // row of an older client with a slashed date and one whose date cannot be read.
        Add("{A}", "李四", "jsj", "自动组卷考试", "2026-12-15", "09:30:00", "90.00");
        Add("{B}", "张三", "jsj", "自动组卷考试", "2026-12-15", "08:00:00", "86.50");
        Add("{C}", "王五", "库内试卷,专业为:计算机A", "人工组卷考试", "2026-12-01", "10:00:00", "70.00");
        Add("{D}", "赵六", "kj", "模拟练习", "2026-11-30", "10:00:00", "55.00");
        Add("{E}", "钱七", "jsj", "自动组卷考试", "2026/12/2", "14:00:00", "60.00");
        Add("{F}", "孙八", "jsj", "自动组卷考试", "昨天", "14:00:00", "61.00");
    }
    void TearDown() override { sqlite3_close(db_); }
    void Exec(const std::string& sql) { ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
    void Add(const char* key, const char* name, const char* szy, const char* kind, const char* date, const char* start,
             const char* score) {
        Exec(std::string("insert into scores(primaryguid,sip,uname,sxm,szy,sdw,testdate,starttime,endtime,scj) values(") +
             lq::Quoted(key) + ",'10.0.0.9','u'," + lq::Quoted(name) + "," + lq::Quoted(szy) + "," + lq::Quoted(kind) +
             "," + lq::Quoted(date) + "," + lq::Quoted(start) + ",'11:00:00'," + lq::Quoted(score) + ")");
    }
    // The candidates of the rows the filter admits, in the order given.
    std::string Names(const ScoresFilter& f) {
        ScoreTable t;
        std::string error;
        EXPECT_TRUE(lqserver::AdminScores(db_, f, t, &error)) << error;
        std::string out;
        for (const auto& row : t.rows) out += (out.empty() ? "" : ",") + row[4];   // sxm
        return out;
    }
    sqlite3* db_ = nullptr;
};

TEST_F(ScoresStore, FilterByDateRangeAndSpecialty) {
    struct Case {
        ScoresFilter filter;
        const char* names;
    } cases[] = {
        {{}, "孙八,赵六,王五,钱七,张三,李四"},        // unreadable date first (day 0), then by day and start
        {{20261201, 20261215, ""}, "王五,钱七,张三,李四"},   // both bounds inclusive, "2026/12/2" read
        {{20261202, 0, ""}, "钱七,张三,李四"},
        {{0, 20261130, ""}, "赵六"},
        {{0, 0, "jsj"}, "孙八,王五,钱七,张三,李四"},        // the code finds the stored paper by its name
        {{0, 0, "计算机"}, "王五"},
        {{20261215, 20261215, "kj"}, ""},
        {{0, 0, "模拟"}, ""},                                 // the kind is no specialty
    };
    for (const Case& c : cases)
        EXPECT_EQ(Names(c.filter), c.names) << c.filter.from << ".." << c.filter.to << " " << c.filter.spec;
}

TEST_F(ScoresStore, TableIsAlignedByDisplayWidthAndCsvStaysInert) {
    Add("{G}", "=cmd|'/c calc'!A1", "jsj", "自动组卷考试", "2026-12-16", "08:00:00", "5.00");
    Add("{H}", "Bob\x1b[2J", "jsj", "自动组卷考试", "2026-12-16", "09:00:00", "100.00");
    ScoreTable t;
    std::string error;
    ASSERT_TRUE(lqserver::AdminScores(db_, {20261215, 0, "jsj"}, t, &error)) << error;
    ASSERT_EQ(t.rows.size(), 4u);

    const std::string csv = lqserver::ScoresCsvText(t);
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "primaryguid,sip,uname,sdw,sxm,szy,testdate,starttime,endtime,scj");
    EXPECT_NE(csv.find(",'=cmd|'/c calc'!A1,"), std::string::npos) << csv;

    const std::string text = lqserver::ScoresTableText(t);
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 7u) << text;
    EXPECT_EQ(lines[0].rfind("日期", 0), 0u);
    EXPECT_EQ(lines[6], "共 4 条成绩");
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_NE(text.find("Bob\\x1B[2J"), std::string::npos);
    // Every column starts at the same display column on every line: the score column ends at the
    // same place too (right-aligned), and the IP column starts after it.
    auto columnOf = [](const std::string& line, const std::string& cell) {
        const size_t at = line.find(cell);
        return at == std::string::npos ? -1 : lqserver::DisplayWidth(line.substr(0, at));
    };
    const int kindCol = columnOf(lines[0], "考试类别");
    const int ipCol = columnOf(lines[0], "IP地址");
    for (size_t i = 2; i < 6; ++i) {
        EXPECT_EQ(columnOf(lines[i], "自动组卷考试"), kindCol) << lines[i];
        EXPECT_EQ(columnOf(lines[i], "10.0.0.9"), ipCol) << lines[i];
        EXPECT_EQ(columnOf(lines[i], "2026-12-1"), 0) << lines[i];
    }
    EXPECT_EQ(columnOf(lines[2], " 86.50") + 6, columnOf(lines[5], "100.00") + 6);
    EXPECT_EQ(lines[1].find_first_not_of("- "), std::string::npos);
}

TEST(ScoresCommand, OptionsFilterAndFormat) {
    lqtest::TempDir dir;
    const std::string db = dir / "s.db";
    int code = 0;
    auto admin = [&](const std::string& args) {
        return lqtest::RunCommand(std::string(EXAMSERVER_PATH) + " scores " + args + " --db " + lqtest::ShellQuote(db) +
                                      " 2>&1",
                                  &code);
    };
    admin("");
    ASSERT_EQ(code, 0);
    {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(h,
                               "insert into scores(primaryguid,uname,sxm,szy,sdw,testdate,scj) values"
                               "('{1}','a','张三','jsj','自动组卷考试','2026-12-15','86.50'),"
                               "('{2}','b','Li','kj','自动组卷考试','2026-11-01','70.00')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(h);
    }
    std::string out = admin("--from 2026-12-01 --to 2026/12/31");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "primaryguid,sip,uname,sdw,sxm,szy,testdate,starttime,endtime,scj\n"
                   "{1},,a,自动组卷考试,张三,jsj,2026-12-15,,,86.50\n");
    out = admin("--spec kj --format table");
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find("Li"), std::string::npos) << out;
    EXPECT_EQ(out.find("张三"), std::string::npos) << out;
    EXPECT_NE(out.find("共 1 条成绩"), std::string::npos) << out;
    // a workbook for the spreadsheet: the same columns, the score a number
    const std::string book = dir / "成绩.xlsx";
    out = admin("--from 2026-12-01 --format xlsx --out " + lqtest::ShellQuote(book));
    EXPECT_EQ(code, 0) << out;
    std::string sheet, strings;
    std::ifstream in(book, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(lqtest::DocxPart(bytes, "xl/worksheets/sheet1.xml", sheet));
    ASSERT_TRUE(lqtest::DocxPart(bytes, "xl/sharedStrings.xml", strings));
    EXPECT_NE(sheet.find("<v>86.5</v>"), std::string::npos) << sheet;
    for (const char* text : {"用户名", "考生姓名", "张三"}) EXPECT_NE(strings.find(text), std::string::npos) << text;
    EXPECT_EQ(strings.find("Li"), std::string::npos);
    for (const char* bad : {"--from 2026-13-01", "--to tomorrow", "--format xml", "--from", "--format xlsx"}) {
        out = admin(bad);
        EXPECT_EQ(code, 2) << bad << ": " << out;
    }
}

}  // namespace
