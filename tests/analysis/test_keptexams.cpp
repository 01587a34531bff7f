// The exams kept for the score reports: the standalone edition's result browser keeps each graded
// paper's answers, the report is read back with the queries the data server uses, and the data
// server's computed report crosses the wire unchanged.
#include "analysis/analysisfacts.h"
#include "analysis/analysissources.h"
#include "analysis/analysiswire.h"
#include "analysis/reporttables.h"
#include "core/utilities.h"
#include "data/snapshot.h"
#include "exam/examresult.h"
#include "exam/examrules.h"
#include "exam/examwire.h"
#include "handexample.h"
#include "support/localstoretest.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Exercises two ways a report's data travels. The first test encodes a computed report, decodes it
// and compares the two, then feeds the decoder damaged input. The fixture tests store a paper,
// grade a separate copy of it for each candidate, keep the results with KeepAttempt, and load them
// back through LocalAnalysisSource into BuildAnalysis. Paper() has to come before Sit(), because
// Sit() grades the dataset that Paper() returns.
TEST(AnalysisWire, TheComputedReportArrivesAsItWasComputed) {
    lqtest::HandExample ex;
    lq::AnalysisInput in;
    in.attempts = ex.attempts;
    in.questions = ex.questions;
    in.ready = lq::BuildAnalysis(ex.answers, ex.attempts, ex.questions);

    lq::AnalysisInput out;
    std::string error;
    ASSERT_TRUE(lq::DecodeAnalysis(lq::EncodeAnalysis(in), out, &error)) << error;
    ASSERT_TRUE(out.ready);
    // The text shows rounded figures, so the matrix and totals are also compared directly below,
    // where a lost digit would show.
    EXPECT_EQ(lq::AnalysisText(*out.ready, out.questions, true), lq::AnalysisText(*in.ready, in.questions, true));
    EXPECT_EQ(out.ready->earned, in.ready->earned);
    EXPECT_EQ(out.ready->totals, in.ready->totals);
    EXPECT_EQ(out.ready->attemptIds, in.ready->attemptIds);
    // NaN compares unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(out.ready->kr20));   // undefined stays undefined
    ASSERT_EQ(out.attempts.size(), in.attempts.size());
    EXPECT_EQ(out.attempts[1].name, in.attempts[1].name);
    EXPECT_EQ(out.attempts[1].seconds, in.attempts[1].seconds);
    // the lines move on the client as on the server
    lq::AnalysisOptions lower;
    // in.answers was left empty, so both counts have to come from what the ready report carries,
    // not from the single answers.
    lower.passFraction = 0.3;
    EXPECT_EQ(lq::BuildAnalysis(out, lower).passCount, lq::BuildAnalysis(in, lower).passCount);

    const std::string good = lq::EncodeAnalysis(in);
    std::string cut = good;
    // The searched text is 10 characters long, so first is the index of the first number in the
    // array.
    const size_t first = cut.find("\"earned\":[") + 10;
    // Erases that number together with its comma, so [1,0,1 becomes [0,1. The rest of the text is
    // untouched, which leaves the length of the matrix as the thing to refuse.
    cut.erase(first, cut.find(',', first) + 1 - first);   // the matrix one number short
    // Covers empty input, an object without fields, text that is not JSON, a message cut in half
    // and the short matrix. Each round gets a fresh input and message, so nothing left from an
    // earlier case can satisfy the checks.
    for (const std::string& bad : {std::string(), std::string("{}"), std::string("not json"), good.substr(0, good.size() / 2), cut}) {
        lq::AnalysisInput none;
        std::string why;
        EXPECT_FALSE(lq::DecodeAnalysis(bad, none, &why)) << bad.substr(0, 40);
        EXPECT_FALSE(why.empty());
        EXPECT_FALSE(none.ready);
    }
}

class KeptExams : public lqtest::LocalStoreTest {
protected:
    KeptExams() : LocalStoreTest("lq_kept_") {}

    // A stored paper of three questions, one of them with a 200 KB picture.
    lq::Dataset Paper() {
        std::vector<lq::BoundStatement> rows;
        // The byte 0x89 is not valid UTF-8 on its own, so this column holds binary data, not text.
        const std::string picture(200 * 1024, '\x89');
        const char* const q[3][4] = {{"{Q1}", "单选题", "1+1=? A.1 B.2 C.3", "B"},
                                     {"{Q2}", "判断题", "地球是圆的", "对"},
                                     {"{Q3}", "填空题", "中国的首都是____", "北京"}};
        for (int i = 0; i < 3; ++i)
            rows.push_back({"insert into test(primaryguid,spec,kind,ti,daan,fz,picture) values(?,?,?,?,?,?,?)",
                            {lq::Value(q[i][0]), lq::Value("期末卷"), lq::Value(q[i][1]), lq::Value(q[i][2]),
                             lq::Value(q[i][3]), lq::Value(i == 2 ? "5" : "2"), i == 0 ? lq::Value(picture) : lq::Value()},
                            7});
        // EXPECT is used because ASSERT cannot return from a function with a result; the caller
        // checks the record count instead.
        EXPECT_TRUE(db_->LocalExecuteBound(rows)) << db_->lastError();
        lq::Dataset paper;
        // The order puts {Q1} first, which later checks by index rely on.
        EXPECT_TRUE(data_.FetchDataset("select * from test where spec='期末卷' order by primaryguid", paper));
        return paper;
    }

    // One candidate's exam: graded, its score recorded and its answers kept.
    void Sit(const lq::Dataset& paper, const std::string& who, std::map<std::string, std::string> answers,
             int64_t started) {
        lq::Dataset graded;
        // The byte round trip gives each candidate a copy, so the shared paper stays without
        // answers.
        ASSERT_TRUE(lq::LoadSnapshotBytes(graded, lq::SnapshotBytes(paper)));
        // The answers reach KeepAttempt only through graded, so grading has to come first.
        const double total = lq::GradePaper(graded, answers);
        lq::ScoreRecord rec;
        rec.uname = who;
        rec.sxm = who + "同学";
        rec.szy = lq::PaperDescription(false, "期末卷");
        rec.sdw = lq::kManualExamKind;
        rec.scj = lq::TwoDecimals(total);
        // An empty string means success. The 600 added to the start is the duration read back as
        // seconds.
        EXPECT_EQ(lq::KeepAttempt(data_, rec, "期末卷", started, started + 600, 1, graded), "") << data_.lastError;
    }
};

TEST_F(KeptExams, TheStandaloneEditionKeepsEachExamAndReadsItBackForTheReport) {
    const lq::Dataset paper = Paper();
    ASSERT_EQ(paper.recordCount(), 3);
    // The late sitting runs from 23:00 to 23:10, so a filter that ended at the start of the last
    // day would miss it.
    const int64_t day1 = lq::LocalDayStart(20261214) + 9 * 3600, day2 = lq::LocalDayStart(20261215) + 23 * 3600;
    Sit(paper, "s1", {{"{Q1}", "B"}, {"{Q2}", "对"}, {"{Q3}", "北京"}}, day1);
    Sit(paper, "s2", {{"{Q1}", "C"}, {"{Q2}", "对"}}, day1 + 60);
    Sit(paper, "s3", {{"{Q1}", "B"}, {"{Q2}", "错"}, {"{Q3}", "上海"}}, day2);

    // the paper with its keys is kept once, without anyone's answers
    lq::Dataset kept;
    ASSERT_TRUE(data_.FetchDataset("select body from attemptpapers", kept));
    ASSERT_EQ(kept.recordCount(), 1);
    lq::Dataset body;
    // Fields are read from the first record, so B below is the key of {Q1}.
    ASSERT_TRUE(lq::LoadSnapshotBytes(body, kept.asString(0)));
    EXPECT_EQ(body.asString("daan"), "B");
    EXPECT_EQ(body.asString("dati"), "");
    EXPECT_EQ(body.asString("picture").size(), 200u * 1024);

    lq::LocalAnalysisSource source(data_);
    EXPECT_EQ(source.Papers(), std::vector<std::string>{"期末卷"});
    lq::AnalysisInput in;
    std::string error;
    // Empty dates set no limit, so both days are loaded.
    ASSERT_TRUE(source.Load("期末卷", "", "", in, &error)) << error;
    ASSERT_EQ(in.attempts.size(), 3u);
    EXPECT_EQ(in.attempts[0].candidate, "s1");
    EXPECT_EQ(in.attempts[2].seconds, 600);
    EXPECT_DOUBLE_EQ(in.attempts[0].score, 9);
    ASSERT_EQ(in.questions.size(), 3u);
    EXPECT_EQ(in.questions[2].key, "北京");
    // Three attempts times three questions: the question s2 skipped has a row too.
    EXPECT_EQ(in.answers.size(), 9u);

    const lq::AnalysisReport r = lq::BuildAnalysis(in);
    EXPECT_EQ(r.candidates, 3);
    EXPECT_DOUBLE_EQ(r.total, 9);
    // The marks are 2, 2 and 5. s1 earns all 9, s2 only the 2 of {Q2}, s3 only the 2 of {Q1}.
    EXPECT_EQ(r.totals, (std::vector<double>{9, 2, 2}));
    EXPECT_EQ(r.questions[0].fullMarks, 2);   // 单选 B twice
    EXPECT_EQ(r.questions[2].blank, 1);       // s2 left the blank empty

    // the days: s3 sat late on the 15th, local time
    ASSERT_TRUE(source.Load("期末卷", "2026-12-15", "2026-12-15", in, &error)) << error;
    // The same input held three attempts before, so Load has to replace its contents, not append
    // to them.
    ASSERT_EQ(in.attempts.size(), 1u);
    EXPECT_EQ(in.attempts[0].candidate, "s3");
    ASSERT_TRUE(source.Load("期末卷", "2026-12-14", "2026-12-14", in, &error));
    EXPECT_EQ(in.attempts.size(), 2u);
    // A paper nobody sat is not an error: Load succeeds with an empty list.
    ASSERT_TRUE(source.Load("另一卷", "", "", in, &error));
    EXPECT_TRUE(in.attempts.empty());
}

TEST_F(KeptExams, NothingIsKeptInTheNetworkEditionAndAFailedKeepingSaysSo) {
    const lq::Dataset paper = Paper();
    lq::ScoreRecord rec;
    rec.uname = "s1";
    data_.networkEdition = true;
    // Success is reported here although nothing is stored, so the row count below is what proves
    // it.
    EXPECT_EQ(lq::KeepAttempt(data_, rec, "期末卷", 1, 2, 0, paper), "");
    data_.networkEdition = false;
    lq::Dataset count;
    ASSERT_TRUE(data_.FetchDataset("select count(*) from attempts", count));
    EXPECT_EQ(count.value(0).asInt(), 0);

    // a store that cannot take the rows keeps none of them
    ASSERT_TRUE(data_.ExecuteStatement("drop table answers"));
    EXPECT_EQ(lq::KeepAttempt(data_, rec, "期末卷", 1, 2, 0, paper), lq::kKeepAnswersFailedText);
    ASSERT_TRUE(data_.FetchDataset("select count(*) from attempts", count));
    EXPECT_EQ(count.value(0).asInt(), 0);
}

}  // namespace
