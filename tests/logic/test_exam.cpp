// The exam rules from testset, the accepted exam lengths, the paper summary and loading a paper.
#include "exam/examrules.h"

#include "data/schema.h"
#include "data/snapshot.h"
#include "support/files.h"
#include "support/localstoretest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

// Positions count from 1: in "11110111" the fifth digit is 0, so position 5 is refused, and
// positions 0 and 9 lie outside the eight digits and are refused too. The empty text is the one
// case where a missing digit allows.
TEST(ExamRules, ZhsetDigits) {
    struct Case { const char* zhset; int position; bool allowed; };
    const Case cases[] = {
        {"", 7, true},            // empty: everything allowed
        {"11111111", 5, true},
        {"11110111", 5, false},
        {"111111", 7, false},     // too short: the position is missing
        {"1111112", 7, false},    // only "1" allows
        {"11111111", 0, false},
        {"11111111", 9, false},
    };
    for (const Case& c : cases) EXPECT_EQ(lq::ZhsetAllows(c.zhset, c.position), c.allowed) << c.zhset << " @" << c.position;
}

// Both ends of the range count: 1 and 600 pass, 0 and 601 do not. Spaces around the number are
// accepted, but a letter or a sign makes the text no number. The twenty-digit number must give
// nullopt and not wrap round to some value within the range.
TEST(ExamRules, ExamLengthsFromOneMinuteToTheBound) {
    struct Case { const char* text; std::optional<int> minutes; };
    const Case cases[] = {
        {"60", 60}, {" 1 ", 1}, {"600", 600}, {"0", std::nullopt}, {"601", std::nullopt},
        {"99999999999999999999", std::nullopt}, {"6a", std::nullopt}, {"", std::nullopt}, {"-5", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(lq::ParseExamMinutes(c.text), c.minutes) << c.text;
}

// The sixth digit decides whether the entered time stands. It is 1 in own, so "60" is kept
// although 90 is prescribed; it is 0 in server, so 90 replaces it. The replaced flag tells the
// caller that a message is due.
TEST(ExamRules, PrescribedTime) {
    lq::ExamRules own{"11111111", std::string("90")};
    lq::ExamRules server{"11111011", std::string("90")};
    lq::ExamRules noTime{"11111011", std::nullopt};
    EXPECT_EQ(lq::ApplyTimeRule(own, "60").text, "60");
    EXPECT_FALSE(lq::ApplyTimeRule(own, "60").replaced);
    const lq::ExamTime t = lq::ApplyTimeRule(server, " 60 ");
    EXPECT_EQ(t.text, "90");
    EXPECT_TRUE(t.replaced);
    EXPECT_FALSE(lq::ApplyTimeRule(server, "90").replaced);   // already equal: no message
    EXPECT_EQ(lq::ApplyTimeRule(noTime, "45").text, "45");     // nothing prescribed
    EXPECT_FALSE(lq::ApplyTimeRule(noTime, "45").replaced);
}

// data_ and dir_ come from LocalStoreTest; the text given to its constructor is a prefix of this
// suite's own.
class ExamStore : public lqtest::LocalStoreTest {
protected:
    ExamStore() : LocalStoreTest("lq_exam_") {}
    // The number n makes both the key and the stem ("题1", "题2") distinct, so a paper must not use
    // one n twice. fz goes in as text, which lets a test store an empty score.
    void AddPaperRow(const std::string& paper, const std::string& kind, const std::string& fz, int n) {
        ASSERT_TRUE(data_.ExecuteStatement("insert into test(primaryguid,spec,kind,ti,daan,fz) values(" +
                                           lq::Quoted("{" + paper + std::to_string(n) + "}") + "," + lq::Quoted(paper) +
                                           "," + lq::Quoted(kind) + ",'题" + std::to_string(n) + "','A'," +
                                           lq::Quoted(fz) + ")"));
    }
};

TEST_F(ExamStore, RulesFromTheTable) {
    lq::Dataset buf;
    auto rules = lq::FetchExamRules(data_, buf);   // the seed row: 60 minutes, everything allowed
    ASSERT_TRUE(rules);
    EXPECT_EQ(rules->testTime, std::optional<std::string>("60"));
    EXPECT_TRUE(rules->Allows(lq::zh::kStartExam));

    // This zhset has seven digits: positions 5 to 7 are 0 and position 8 is missing, so a rule at
    // any of these is refused.
    ASSERT_TRUE(data_.ExecuteStatement("update testset set testtime=null,zhset='1111000'"));
    rules = lq::FetchExamRules(data_, buf);
    ASSERT_TRUE(rules);
    EXPECT_FALSE(rules->testTime);   // missing time: nothing prescribed
    EXPECT_FALSE(rules->Allows(lq::zh::kPaperFiles));
    EXPECT_EQ(lq::ApplyTimeRule(*rules, "45").text, "45");

    // A missing row is not the same as a row with a short zhset: with no row at all the rules fall
    // back to allowing everything.
    ASSERT_TRUE(data_.ExecuteStatement("delete from testset"));
    rules = lq::FetchExamRules(data_, buf);
    ASSERT_TRUE(rules);
    EXPECT_TRUE(rules->Allows(lq::zh::kPaperFiles));
    EXPECT_TRUE(rules->Allows(lq::zh::kStartExam));
}

// The rows mix the types on purpose, so that grouping, the order within a type and the sums can be
// told apart from the order of insertion.
TEST_F(ExamStore, SummaryPerTypeAndRounding) {
    AddPaperRow("P", "判断题", "2", 1);
    AddPaperRow("P", "单选题", "1.111", 2);
    AddPaperRow("P", "判断题", "2.5", 3);
    AddPaperRow("P", "单选题", "1.111", 4);
    AddPaperRow("P", "单选题", "1.111", 5);
    AddPaperRow("P", "填空题", "", 6);
    // The type list puts 单选题 before 判断题, against their text order; 填空题 is not listed.
    lqtest::WriteFile((dir_ / "ini/tixing.txt").string(), "单选题\r\n判断题\r\n");
    // The type list was written below dir_, so the working directory has to be set before the
    // paper is loaded and summarized.
    lqtest::WorkingDir cwd(dir_.string());
    lq::Dataset paper;
    ASSERT_EQ(lq::LoadStoredPaper(data_, "P", paper), lq::PaperLoad::Ok);
    // With true the points are rounded to two decimals: three times 1.111 is 3.333 and becomes
    // "3.33". Trailing zeros are not written, so 2 + 2.5 gives "4.5".
    const auto rounded = lq::SummarizePaper(paper, true);
    ASSERT_EQ(rounded.size(), 3u);
    std::vector<std::string> kinds;
    for (const auto& r : rounded) kinds.push_back(r.kind);
    EXPECT_EQ(kinds, (std::vector<std::string>{"单选题", "判断题", "填空题"}));
    // the paper's rows in that order too, each type's rows in their stored order
    std::vector<std::string> rows;
    for (paper.first(); !paper.eof(); paper.next()) rows.push_back(paper.asString("ti"));
    EXPECT_EQ(rows, (std::vector<std::string>{"题2", "题4", "题5", "题1", "题3", "题6"}));
    // An absent type gives a default TypeSummary instead of a failed lookup; the check of kinds
    // above has already shown that the three types are there.
    auto find = [](const std::vector<lq::TypeSummary>& rows, const std::string& kind) {
        for (const auto& r : rows)
            if (r.kind == kind) return r;
        return lq::TypeSummary{};
    };
    EXPECT_EQ(find(rounded, "判断题").count, 2);
    EXPECT_EQ(find(rounded, "判断题").points, "4.5");
    EXPECT_EQ(find(rounded, "单选题").count, 3);
    EXPECT_EQ(find(rounded, "单选题").points, "3.33");
    EXPECT_EQ(find(rounded, "填空题").points, "0");   // empty fz counts 0
    EXPECT_EQ(find(lq::SummarizePaper(paper, false), "单选题").points, "3.333");
}

// A paper comes from the store by its name or from a snapshot file, and both ways report through
// PaperLoad. An unknown name is Empty, not an error of its own.
TEST_F(ExamStore, LoadingPapersForAnExam) {
    AddPaperRow("P", "判断题", "2", 1);
    AddPaperRow("P", "单选题", "2", 2);
    lq::Dataset paper;
    EXPECT_EQ(lq::LoadStoredPaper(data_, "none", paper), lq::PaperLoad::Empty);
    ASSERT_EQ(lq::LoadStoredPaper(data_, "P", paper), lq::PaperLoad::Ok);
    const std::string file = (dir_ / "p.test").string();
    ASSERT_TRUE(lq::SaveSnapshotFile(paper, file));
    lq::Dataset exam;
    ASSERT_EQ(lq::LoadPaperFile(file, exam), lq::PaperLoad::Ok);
    EXPECT_EQ(exam.recordCount(), 2);
    exam.first();
    // std::min compares the UTF-8 bytes. 判断题 starts with E5 88 and 单选题 with E5 8D, so 判断题 is
    // expected first.
    EXPECT_EQ(exam.asString(lq::col::kind), std::min(std::string("单选题"), std::string("判断题")));   // sorted by kind

    EXPECT_EQ(lq::LoadPaperFile((dir_ / "missing.test").string(), exam), lq::PaperLoad::Unreadable);
    { std::ofstream((dir_ / "junk.test").string()) << "not a snapshot"; }
    // The junk file is written in a block of its own, so that its stream is flushed and closed
    // before the file is read here.
    EXPECT_EQ(lq::LoadPaperFile((dir_ / "junk.test").string(), exam), lq::PaperLoad::Unreadable);
    lq::Dataset users;   // a snapshot of another table
    ASSERT_TRUE(data_.FetchEmpty(lq::tbl::users, users));
    ASSERT_TRUE(lq::SaveSnapshotFile(users, (dir_ / "q.test").string()));
    // This snapshot has no rows either, yet the answer is NotAPaper: the kind of table has to be
    // judged before the number of rows.
    EXPECT_EQ(lq::LoadPaperFile((dir_ / "q.test").string(), exam), lq::PaperLoad::NotAPaper);
    lq::Dataset empty;
    ASSERT_TRUE(data_.FetchEmpty(lq::tbl::test, empty));
    ASSERT_TRUE(lq::SaveSnapshotFile(empty, (dir_ / "e.test").string()));
    // Here the columns are those of a paper and just the rows are missing, which tells Empty apart
    // from NotAPaper.
    EXPECT_EQ(lq::LoadPaperFile((dir_ / "e.test").string(), exam), lq::PaperLoad::Empty);
    EXPECT_FALSE(lq::PaperLoadMessage(lq::PaperLoad::Empty).empty());
}

// The name and the minutes are trimmed on their way into the row: " 张三 " becomes "张三" and " 90"
// becomes "90". The description differs by its first argument, true for a paper file and false for
// a stored paper.
TEST(ExamRules, ParameterRow) {
    const auto row = lq::MakeExamParameters(" 张三 ", " 90", lq::PaperDescription(true, "语文A"), "人工组卷考试", "08:00:00");
    EXPECT_EQ(row[1], "张三");
    EXPECT_EQ(row[2], "90");
    EXPECT_EQ(row[3], "试卷文件,专业为:语文A");
    EXPECT_EQ(row[4], "人工组卷考试");
    EXPECT_EQ(row[6], "");
    EXPECT_EQ(row[7], "0");
    EXPECT_EQ(lq::PaperDescription(false, "X"), "库内试卷,专业为:X");
}

}  // namespace
