// Exams run by the data server: papers without keys, answers kept as they are given, grading and
// the clock on the server, resuming after the program stopped, forged score rows refused.
#include "analysis/itemstats.h"
#include "exam/examresult.h"
#include "analysis/analysissources.h"
#include "analysis/reporttables.h"
#include "exam/serverexam.h"
#include "question/questionlogic.h"
#include "serverfixture.h"

#include <libpq-fe.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The server's clock, moved by the tests.
std::atomic<int64_t> gClockOffset{0};

struct Q {
    const char* key;
    const char* kind;
    const char* ti;
    const char* daan;
    const char* fz;
};
// Grading cases of the program: every kind, partial credit, an explanation after the key.
const Q kPaper[] = {
    {"{Q1}", "单选题", "1+1=( ) A.1 B.2", "B【解析】一加一", "10"},
    {"{Q2}", "多选题", "选出偶数 A.2 B.3 C.4", "AC", "10"},
    {"{Q3}", "判断题", "地球是圆的", "对", "10"},
    {"{Q4}", "填空题", "中国的首都是____", "北京", "20"},
    {"{Q5}", "简答题", "什么是网页文件", "网页文件是用超文本标记语言编写的文件", "30"},
    {"{Q6}", "简答题", "没有作答的题", "无人作答的钥匙文字", "20"},
};
const std::map<std::string, std::string> kAnswers = {
    {"{Q1}", "B"}, {"{Q2}", "A"}, {"{Q3}", "对"}, {"{Q4}", " 北京 "}, {"{Q5}", "网页文件是用标记语言写的文件"}};

std::string Picture() {
    std::string png(200 * 1024, '\0');
    for (size_t i = 0; i < png.size(); ++i) png[i] = char(i * 131 % 251);
    return png;
}

class ExamsBase : public lqtest::ServerFixture {
protected:
    void SetUp() override {
        gClockOffset = 0;
        lqserver::ServerOptions o;
        o.examClock = [] {
            return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                       .count() +
                   gClockOffset.load();
        };
        o.examSweep = 100ms;
        options_ = o;
        StartServer(o);
        Register("teacher", "1111111111");
        Register("kaosheng", "1000011101");
        auto t = As("teacher");
        lq::Dataset ds;
        ASSERT_TRUE(t.FetchEmpty("test", ds));
        for (const Q& q : kPaper) {
            ds.append();
            ds.setValue("primaryguid", q.key);
            ds.setValue("spec", "期末A");
            ds.setValue("kind", q.kind);
            ds.setValue("ti", q.ti);
            ds.setValue("daan", q.daan);
            ds.setValue("fz", q.fz);
            ds.setValue("df", "0");
            // a picture of the size real papers carry
            if (std::string_view(q.key) == "{Q1}") ds.setValue("picture", Picture());
            ds.post();
            ASSERT_TRUE(t.SaveDatasetRow("test", ds)) << t.lastError;
        }
    }
    void Restart() {
        samePort_ = true;
        StartServer(options_);
    }

    // Starts the stored paper as the candidate's program does.
    lq::AttemptInfo Start(lq::Dataset& paper, const std::string& minutes = "30", const std::string& user = "kaosheng") {
        auto da = As(user);
        lq::ExamStart s;
        s.paper = "期末A";
        s.minutes = minutes;
        s.name = "考生甲";
        lq::AttemptInfo a;
        std::string message;
        EXPECT_EQ(lq::StartServerExam(da, s, paper, a, message), lq::ExamCall::Ok) << message;
        return a;
    }
    std::unique_ptr<lq::AnswerCourier> Courier(const lq::AttemptInfo& a, std::chrono::milliseconds retry = 100ms) {
        return std::make_unique<lq::AnswerCourier>(Client("kaosheng").Companion("127.0.0.1"), "127.0.0.1", "kaosheng",
                                                   a.id, pending_, 20ms, retry);
    }
    static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    // The answer stored for a question of an attempt, as the store holds it.
    std::string Answer(int64_t attempt, const std::string& key) {
        std::string paper, error;
        std::vector<lqserver::AnswerRecord> answers;
        bool found = false;
        EXPECT_TRUE(store_->AttemptPaper(attempt, paper, answers, found, &error)) << error;
        for (const auto& a : answers)
            if (a.qkey == key) return a.answer;
        return "<none>";
    }

    // Two programs of the candidate (on the servers at these ports) start the exam at the same
    // moment: the candidate sits one exam, made by one start and offered to the other.
    void TwoStartsAtOnce(const std::string& user, uint16_t first, uint16_t second) {
        std::vector<std::unique_ptr<lq::HttpRemoteService>> programs;
        std::vector<lq::DataAccess> access;
        for (uint16_t port : {first, second}) {
            programs.push_back(std::make_unique<lq::HttpRemoteService>(port));
            access.push_back(lq::NetworkAccess(*programs.back(), "127.0.0.1", user));
            ASSERT_EQ(access.back().Login("secret"), lq::SessionOutcome::Ok);
        }
        std::vector<lq::ExamCall> calls(2);
        std::vector<lq::AttemptInfo> got(2);
        std::atomic<int> ready{0};
        std::vector<std::thread> starts;
        for (size_t i = 0; i < 2; ++i)
            starts.emplace_back([&, i] {
                lq::ExamStart s;
                s.paper = "期末A";
                s.minutes = "30";
                lq::Dataset paper;
                std::string message;
                ++ready;
                while (ready < 2) std::this_thread::yield();
                calls[i] = lq::StartServerExam(access[i], s, paper, got[i], message);
            });
        for (auto& t : starts) t.join();
        std::vector<lqserver::AttemptRecord> open;
        std::string error;
        lqserver::AttemptFilter f;
        f.uname = user;
        f.openOnly = true;
        ASSERT_TRUE(store_->Attempts(f, open, &error)) << error;
        ASSERT_EQ(open.size(), 1u) << user;
        const std::multiset<lq::ExamCall> outcomes(calls.begin(), calls.end());
        EXPECT_EQ(outcomes, (std::multiset<lq::ExamCall>{lq::ExamCall::Ok, lq::ExamCall::OpenAlready})) << user;
        EXPECT_EQ(got[0].id, open[0].id);
        EXPECT_EQ(got[1].id, open[0].id);
    }

    lqserver::ServerOptions options_;
    std::string pending_ = (dir_ / "answers.pending");
};
using Exams = lqtest::OnEachStore<ExamsBase>;

// Every reply before the hand-in, and every read the candidate may make, is searched for any part
// of any key.
TEST_P(Exams, NoKeyReachesTheCandidateBeforeHandInAndTheServerGradesAsTheProgramDoes) {
    // What the candidate's transport receives, reply by reply.
    lq::Dataset paper;
    const lq::AttemptInfo a = Start(paper);
    ASSERT_GT(a.id, 0);
    EXPECT_EQ(a.minutes, 30);
    EXPECT_GT(a.remaining, 29 * 60);
    ASSERT_EQ(paper.recordCount(), 6);
    auto noKey = [&](const std::string& bytes, const char* where) {
        // the keys long enough to be told from other bytes (letters of choices are everywhere)
        for (const Q& q : kPaper) {
            const std::string key = lq::SplitAnnotation(q.daan).head;
            if (key.size() < 3) continue;
            EXPECT_EQ(bytes.find(key), std::string::npos) << where << " holds the key of " << q.key;
        }
        EXPECT_EQ(bytes.find("一加一"), std::string::npos) << where << " holds an explanation";
    };
    noKey(lq::SnapshotBytes(paper), "the paper");
    for (int r = 1; r <= paper.recordCount(); ++r) {
        paper.setRecNo(r);
        EXPECT_TRUE(paper.isNull("daan"));
        EXPECT_FALSE(paper.asString("ti").empty());
        if (paper.asString("primaryguid") == "{Q1}") {
            EXPECT_EQ(paper.asString("picture"), Picture());
        }
    }
    // Reads the program could make with the candidate's digits: the papers and the bank keyless.
    auto da = As("kaosheng");
    lq::Dataset ds;
    ASSERT_TRUE(da.FetchDataset("select * from test", ds));
    EXPECT_EQ(ds.recordCount(), 6);
    noKey(lq::SnapshotBytes(ds), "select * from test");
    for (const char* sql : {"select daan from test", "select * from test where daan like 'B%'"}) {
        ASSERT_TRUE(da.FetchDataset(sql, ds)) << sql;
        noKey(lq::SnapshotBytes(ds), sql);
        for (int r = 1; r <= ds.recordCount(); ++r, ds.next()) EXPECT_TRUE(ds.isNull("daan")) << sql;
    }
    EXPECT_FALSE(da.FetchDataset("select * from main.test", ds));
    EXPECT_FALSE(da.FetchDataset("select * from answers", ds));
    EXPECT_FALSE(da.FetchDataset("select * from attempts", ds));

    // Answers on the way: their replies carry no key either.
    std::string reply;
    int status = 0;
    lq::AnswerBatch b;
    b.attempt = a.id;
    b.answers = kAnswers;
    b.answers.erase("{Q4}");   // an answer equal to its key would show up in the search below
    ASSERT_TRUE(da.ExamExchange(lq::examop::kAnswers, lq::EncodeAnswers(b), reply, status)) << reply;
    noKey(reply, "the answers' reply");
    lq::Dataset resumed;
    lq::AttemptInfo again;
    std::string said;
    ASSERT_EQ(lq::ResumeServerExam(da, a.id, resumed, again, said, pending_), lq::ExamCall::Ok) << said;
    for (int r = 1; r <= resumed.recordCount(); ++r) {
        resumed.setRecNo(r);
        EXPECT_TRUE(resumed.isNull("daan"));
        EXPECT_TRUE(resumed.asString("df").empty());
    }
    EXPECT_EQ(Answer(a.id, "{Q5}"), kAnswers.at("{Q5}"));

    // Hand-in: the graded paper with its keys, graded as the program grades.
    auto courier = Courier(a);
    lq::Dataset graded;
    lq::AttemptInfo result;
    std::string message;
    ASSERT_EQ(courier->HandIn(kAnswers, 2, graded, result, message), lq::ExamCall::Ok) << message;
    EXPECT_FALSE(result.open);
    lq::Dataset expected;
    ASSERT_TRUE(As("teacher").FetchDataset("select * from test where spec='期末A'", expected));
    for (int r = 1; r <= expected.recordCount(); ++r) {
        expected.setRecNo(r);
        const std::string key = expected.asString("primaryguid");
        const std::string given = kAnswers.count(key) ? kAnswers.at(key) : "";
        const double grade = lq::GradeAnswer(expected.asString("daan"), lq::Trim(given), expected.asString("kind"));
        expected.edit();
        expected.setValue("dati", given);
        expected.setValue("df", lq::GradeText(grade));
        expected.post();
        ASSERT_EQ(lq::RecordOf(graded, key), lq::RecordOf(graded, key) > 0 ? lq::RecordOf(graded, key) : -1);
        graded.setRecNo(lq::RecordOf(graded, key));
        EXPECT_EQ(graded.asString("df"), lq::GradeText(grade)) << key;
        EXPECT_EQ(graded.asString("daan"), expected.asString("daan")) << key;
        EXPECT_EQ(graded.asString("dati"), given) << key;
    }
    expected.sortBy("kind");
    const double total = lq::ComputeResult(expected).total;
    EXPECT_EQ(result.score, lq::TwoDecimals(total));
    EXPECT_NE(result.score, "0.00");
    // The score row is the server's, with the exam's notice; every answer is kept with its grade.
    EXPECT_EQ(Count("select count(*) from scores where uname='kaosheng' and sdw='人工组卷考试' and scj='" +
                    result.score + "'"),
              1);
    EXPECT_EQ(Count("select count(*) from answers where attempt=" + std::to_string(a.id)), 6);
    EXPECT_EQ(Count("select count(*) from answers where qkey='{Q1}' and grade=1"), 1);
    const auto notices = Notices();
    ASSERT_FALSE(notices.empty());
    EXPECT_NE(notices.back().text.find("期末A"), std::string::npos);
    EXPECT_NE(notices.back().text.find("离开考试窗口 2 次"), std::string::npos);
    // A hand-in repeated (its reply lost) gets the same graded paper and writes nothing twice.
    ASSERT_EQ(courier->HandIn(kAnswers, 2, graded, result, message), lq::ExamCall::Ok) << message;
    EXPECT_EQ(Count("select count(*) from scores where uname='kaosheng'"), 1);
}

TEST_P(Exams, ScoreRowsOfServerGradedExamsAreTheServersOwn) {
    auto da = As("kaosheng");
    auto row = [&](const char* key, const char* kind, const char* paper) {
        lq::Dataset ds;
        EXPECT_TRUE(da.FetchEmpty("scores", ds));
        ds.append();
        ds.setValue("primaryguid", key);
        ds.setValue("uname", "kaosheng");
        ds.setValue("sdw", kind);
        ds.setValue("szy", paper);
        ds.setValue("scj", "100.00");
        ds.post();
        return da.SaveDatasetRow("scores", ds);
    };
    EXPECT_FALSE(row("{F1}", "人工组卷考试", "库内试卷,专业为:期末A"));
    EXPECT_FALSE(row("{F2}", "自动组卷考试", "jsj"));
    // The kinds the program still grades itself keep writing their rows.
    EXPECT_TRUE(row("{F3}", "人工组卷考试", "试卷文件,专业为:期末A")) << da.lastError;
    EXPECT_TRUE(row("{F4}", "模拟练习", "jsj")) << da.lastError;
    EXPECT_EQ(Count("select count(*) from scores"), 2);
}

// The server stops for a while mid-exam: the exam goes on, the answers wait in the pending file
// and all arrive once it is back (it forgot the session: the courier logs in again by itself).
TEST_P(Exams, AnswersGivenWhileTheServerIsAwayArriveWhenItIsBack) {
    lq::Dataset paper;
    const lq::AttemptInfo a = Start(paper);
    auto courier = Courier(a);
    courier->Note({{"{Q1}", "A"}});
    ASSERT_TRUE(WaitFor([&] { return courier->Waiting() == 0; }));
    EXPECT_EQ(Answer(a.id, "{Q1}"), "A");

    server_.reset();   // the process ends: its connections close
    courier->Note({{"{Q1}", "B"}, {"{Q3}", "对"}});
    courier->Flush();
    ASSERT_TRUE(WaitFor([&] { return !courier->Reached(); }));
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(courier->Waiting(), 2);
    // Kept on disk meanwhile.
    std::ifstream in(pending_);
    std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(kept.find("%E5%AF%B9"), std::string::npos) << kept;   // 对
    courier->Note({{"{Q1}", "B"}, {"{Q3}", "对"}, {"{Q4}", "北京"}});

    Restart();
    ASSERT_TRUE(WaitFor([&] { return courier->Waiting() == 0; })) << courier->Waiting();
    EXPECT_TRUE(courier->Reached());
    EXPECT_EQ(Answer(a.id, "{Q1}"), "B");
    EXPECT_EQ(Answer(a.id, "{Q3}"), "对");
    EXPECT_EQ(Answer(a.id, "{Q4}"), "北京");
    EXPECT_FALSE(std::ifstream(pending_).good()) << "nothing is left waiting";
}

// The program is killed with answers not yet sent; started again, it finds the open exam, with the
// server's remaining time and every answer (the server's and those still pending on disk).
TEST_P(Exams, AnExamStoppedMidwayIsResumedWithItsAnswersAndTheServersTime) {
    lq::Dataset paper;
    const lq::AttemptInfo a = Start(paper, "20");
    {
        auto courier = Courier(a, 60s);
        courier->Note({{"{Q1}", "B"}});
        ASSERT_TRUE(WaitFor([&] { return courier->Waiting() == 0; }));
        server_.reset();   // the process ends: its connections close
        courier->Note({{"{Q1}", "B"}, {"{Q2}", "AC"}});
        courier->Flush();
        ASSERT_TRUE(WaitFor([&] { return !courier->Reached(); }));
    }   // the program ends here without another word to the server
    Restart();
    gClockOffset = 5 * 60;   // five minutes passed by the server's clock

    clients_.clear();   // a new run of the program: a new login
    auto da = As("kaosheng");
    ASSERT_EQ(da.Login("secret"), lq::SessionOutcome::Ok);
    lq::AttemptInfo open;
    ASSERT_EQ(lq::FindOpenExam(da, open), lq::ExamCall::Ok);
    EXPECT_EQ(open.id, a.id);
    EXPECT_LE(open.remaining, 15 * 60);
    EXPECT_GT(open.remaining, 14 * 60);
    EXPECT_EQ(lq::ResumeQuestion(open), "你有一场未交卷的考试(库内试卷,专业为:期末A),剩余15分钟,是否继续?");
    lq::Dataset resumed;
    std::string message;
    ASSERT_EQ(lq::ResumeServerExam(da, open.id, resumed, open, message, pending_), lq::ExamCall::Ok) << message;
    resumed.setRecNo(lq::RecordOf(resumed, "{Q1}"));
    EXPECT_EQ(resumed.asString("dati"), "B");
    resumed.setRecNo(lq::RecordOf(resumed, "{Q2}"));
    EXPECT_EQ(resumed.asString("dati"), "AC");
    EXPECT_TRUE(resumed.isNull("daan"));
    // A second start is not a second exam: the open one is offered.
    lq::ExamStart s;
    s.paper = "期末A";
    s.minutes = "20";
    lq::AttemptInfo other;
    EXPECT_EQ(lq::StartServerExam(da, s, paper, other, message), lq::ExamCall::OpenAlready);
    EXPECT_EQ(other.id, a.id);
    // Nor when the teacher has closed the starts since, or the paper asked for is gone: the open
    // exam is still offered.
    std::string error;
    ASSERT_TRUE(store_->SetRules({20, "1111110111"}, &error)) << error;
    other = {};
    EXPECT_EQ(lq::StartServerExam(da, s, paper, other, message), lq::ExamCall::OpenAlready) << message;
    EXPECT_EQ(other.id, a.id);
    s.paper = "没有这张试卷";
    other = {};
    EXPECT_EQ(lq::StartServerExam(da, s, paper, other, message), lq::ExamCall::OpenAlready) << message;
    EXPECT_EQ(other.id, a.id);
    // The pending answer goes out with the resumed courier.
    auto courier = Courier(open);
    ASSERT_TRUE(WaitFor([&] { return courier->Waiting() == 0; }));
    EXPECT_EQ(Answer(a.id, "{Q2}"), "AC");
}

// A candidate whose program starts the exam twice at once (two machines, or a start sent again)
// sits one exam.
TEST_P(Exams, TwoStartsOfOneCandidateAtOnceMakeOneExam) {
    for (const std::string user : {"kaosheng", "kaosheng2", "kaosheng3"}) {
        if (user != "kaosheng") Register(user, "1000011101");
        TwoStartsAtOnce(user, server_->port(), server_->port());
    }
}

// The server's clock decides: answers after the time (and its grace) are refused, the attempt is
// closed and graded by the server without anyone asking, and a late hand-in gets that result.
TEST_P(Exams, TimeIsUpByTheServersClockWhateverTheCandidatesClockSays) {
    lq::Dataset paper;
    const lq::AttemptInfo a = Start(paper, "10");
    auto courier = Courier(a);
    courier->Note({{"{Q1}", "B"}});
    ASSERT_TRUE(WaitFor([&] { return courier->Waiting() == 0; }));
    // The courier counts down from the server's figure on the steady clock: the candidate's calendar
    // clock (set back an hour, say) has no say.
    ASSERT_TRUE(courier->Remaining());
    EXPECT_GT(*courier->Remaining(), 9 * 60);

    gClockOffset = 10 * 60 + lqserver::ExamDesk::kGraceSeconds + 1;
    ASSERT_TRUE(WaitFor([&] { return Count("select count(*) from scores where uname='kaosheng'") == 1; }))
        << "the server closes an attempt past its time on its own";
    EXPECT_EQ(Count("select count(*) from attempts where state='closed'"), 1);
    courier->Note({{"{Q1}", "B"}, {"{Q3}", "对"}});
    courier->Flush();
    ASSERT_TRUE(WaitFor([&] { return courier->Closed(); }));
    EXPECT_EQ(Answer(a.id, "{Q3}"), "") << "an answer after the time does not count";

    lq::Dataset graded;
    lq::AttemptInfo result;
    std::string message;
    ASSERT_EQ(courier->HandIn({{"{Q1}", "B"}, {"{Q3}", "对"}}, 0, graded, result, message), lq::ExamCall::Ok)
        << message;
    EXPECT_EQ(result.score, "10.00");
    EXPECT_EQ(Count("select count(*) from scores where uname='kaosheng'"), 1);

    // The administrator's list shows it.
    std::vector<lqserver::AttemptRecord> list;
    std::string error;
    ASSERT_TRUE(store_->Attempts({}, list, &error));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(list[0].open);
    EXPECT_EQ(list[0].handedIn, list[0].deadline);
}

TEST_P(Exams, OnlyTheCandidatesOwnAttemptAndTheExamDigitsReachTheExchange) {
    lq::Dataset paper;
    const lq::AttemptInfo a = Start(paper);
    Register("other", "1000011101");
    auto other = As("other");
    lq::AnswerBatch b;
    b.attempt = a.id;
    b.answers = {{"{Q1}", "A"}};
    std::string reply;
    int status = 0;
    for (auto action : {lq::examop::kAnswers, lq::examop::kPaper, lq::examop::kHandIn}) {
        EXPECT_FALSE(other.ExamExchange(action, lq::EncodeAnswers(b), reply, status));
        EXPECT_EQ(status, 404) << action;
    }
    // Questions not on the paper, and malformed bodies, are refused without harm.
    auto da = As("kaosheng");
    b.answers = {{"{NOT-ON-PAPER}", "A"}};
    EXPECT_FALSE(da.ExamExchange(lq::examop::kAnswers, lq::EncodeAnswers(b), reply, status));
    EXPECT_EQ(status, 400);
    EXPECT_FALSE(da.ExamExchange(lq::examop::kAnswers, "attempt=x&%%%", reply, status));
    EXPECT_EQ(status, 400);
    // Without the stored-paper digit no exam starts.
    Register("nodigit", "1000000000");
    auto nd = As("nodigit");
    lq::ExamStart s;
    s.paper = "期末A";
    s.minutes = "30";
    lq::AttemptInfo none;
    std::string message;
    EXPECT_EQ(lq::StartServerExam(nd, s, paper, none, message), lq::ExamCall::Refused);
    EXPECT_EQ(Count("select count(*) from attempts"), 1);
}

// A room starts one paper: it is stored once and served from memory until the paper table changes;
// a paper edited meanwhile is served anew, and exams already started keep the paper they got.
TEST_P(Exams, AnEditedPaperIsServedAnewAndEarlierExamsKeepTheirs) {
    lq::Dataset first;
    const lq::AttemptInfo a = Start(first);
    Register("second", "1000011101");
    Register("third", "1000011101");
    auto start = [&](const std::string& user, lq::Dataset& paper) {
        auto da = As(user);
        lq::ExamStart s;
        s.paper = "期末A";
        s.minutes = "30";
        lq::AttemptInfo got;
        std::string message;
        EXPECT_EQ(lq::StartServerExam(da, s, paper, got, message), lq::ExamCall::Ok) << message;
        return got;
    };
    lq::Dataset same;
    start("second", same);
    EXPECT_EQ(lq::SnapshotBytes(same), lq::SnapshotBytes(first));
    EXPECT_EQ(Count("select count(*) from attemptpapers"), 1);
    // The teacher changes a question's text and key.
    auto t = As("teacher");
    lq::Dataset row;
    ASSERT_TRUE(t.FetchDataset("select * from test where primaryguid='{Q4}'", row));
    row.edit();
    row.setValue("ti", "改过的题干");
    row.setValue("daan", "上海");
    row.post();
    ASSERT_TRUE(t.SaveDatasetRow("test", row)) << t.lastError;
    lq::Dataset edited;
    const lq::AttemptInfo c = start("third", edited);
    edited.setRecNo(lq::RecordOf(edited, "{Q4}"));
    EXPECT_EQ(edited.asString("ti"), "改过的题干");
    EXPECT_EQ(Count("select count(*) from attemptpapers"), 2);
    // Graded by the paper each sat.
    auto courier = Courier(a);
    lq::Dataset graded;
    lq::AttemptInfo result;
    std::string message;
    ASSERT_EQ(courier->HandIn({{"{Q4}", "北京"}}, 0, graded, result, message), lq::ExamCall::Ok) << message;
    EXPECT_EQ(result.score, "20.00");
    auto third = std::make_unique<lq::AnswerCourier>(Client("third").Companion("127.0.0.1"), "127.0.0.1", "third", c.id,
                                                     (dir_ / "third.pending"), 20ms, 100ms);
    ASSERT_EQ(third->HandIn({{"{Q4}", "北京"}}, 0, graded, result, message), lq::ExamCall::Ok) << message;
    EXPECT_EQ(result.score, "0.00");
}

// The item analysis reads the answers the exams stored: every handed-in attempt of the paper, each
// answer with its grade and its question's key and points.
TEST_P(Exams, TheAnalysisReadsEveryHandedInAttemptOfThePaper) {
    lq::Dataset paper;
    const lq::AttemptInfo a = Start(paper);
    auto courier = Courier(a);
    lq::Dataset graded;
    lq::AttemptInfo result;
    std::string message;
    ASSERT_EQ(courier->HandIn(kAnswers, 0, graded, result, message), lq::ExamCall::Ok) << message;
    Register("second", "1000011101");
    lq::ExamStart s;
    s.paper = "期末A";
    s.minutes = "30";
    lq::AttemptInfo b;
    auto da = As("second");
    ASSERT_EQ(lq::StartServerExam(da, s, paper, b, message), lq::ExamCall::Ok) << message;
    auto second = std::make_unique<lq::AnswerCourier>(Client("second").Companion("127.0.0.1"), "127.0.0.1", "second",
                                                      b.id, (dir_ / "second.pending"), 20ms, 100ms);
    lq::AttemptInfo other;
    ASSERT_EQ(second->HandIn({{"{Q1}", "B"}}, 0, graded, other, message), lq::ExamCall::Ok) << message;

    lq::AnalysisInput in;
    std::string error;
    ASSERT_TRUE(lqserver::AnalysisFacts(*store_, "期末A", 0, 0, in, &error)) << error;
    ASSERT_EQ(in.attempts.size(), 2u);
    ASSERT_EQ(in.questions.size(), 6u);
    EXPECT_EQ(in.answers.size(), 12u);
    const lq::AnalysisReport report = lq::BuildAnalysis(in);
    EXPECT_EQ(report.candidates, 2);
    EXPECT_DOUBLE_EQ(report.total, 100);
    EXPECT_NEAR(report.highest, lq::ScoreNumber(result.score), 0.005);   // the recorded score has two decimals
    EXPECT_DOUBLE_EQ(report.lowest, 10);
    // Everyone got question 1 right: its facility is 1.
    for (size_t q = 0; q < in.questions.size(); ++q) {
        if (in.questions[q].qkey == "{Q1}") {
            EXPECT_DOUBLE_EQ(report.questions[q].facility, 1.0);
        }
    }
    // A day range before the exams leaves nothing.
    ASSERT_TRUE(lqserver::AnalysisFacts(*store_, "期末A", 20000101, 20000102, in, &error));
    EXPECT_TRUE(in.attempts.empty());

    // The screen asks the server for the computed report: a paper digit is needed.
    Register("jiaoshi", "0001000000");
    auto teacher = As("jiaoshi");
    lq::ServerAnalysisSource fromServer(teacher);
    EXPECT_EQ(fromServer.Papers(), std::vector<std::string>{"期末A"});
    lq::AnalysisInput sent;
    ASSERT_TRUE(fromServer.Load("期末A", "", "", sent, &error)) << error;
    ASSERT_TRUE(sent.ready);
    EXPECT_TRUE(sent.answers.empty());   // the figures, not the answer rows
    ASSERT_TRUE(lqserver::AnalysisFacts(*store_, "期末A", 0, 0, in, &error));
    EXPECT_EQ(lq::AnalysisText(*sent.ready, sent.questions, true), lq::AnalysisText(report, in.questions, true));
    EXPECT_EQ(sent.attempts.size(), 2u);
    ASSERT_TRUE(fromServer.Load("期末A", "2000-01-01", "2000-01-02", sent, &error)) << error;
    EXPECT_EQ(sent.ready->candidates, 0);
    EXPECT_FALSE(fromServer.Load("期末A", "not a day", "", sent, &error));

    lq::ServerAnalysisSource asCandidate(da);
    EXPECT_TRUE(asCandidate.Papers().empty());
    EXPECT_FALSE(asCandidate.Load("期末A", "", "", sent, &error));
    EXPECT_EQ(error, "没有权限");
}

// Two servers on one PostgreSQL database: a candidate logged in on one is known to the other, and
// when the first stops, the exam goes on with the other at the same address, in the same session.
class TwoServers : public ExamsBase {
protected:
    lqtest::StoreKind Kind() const override { return lqtest::StoreKind::Postgres; }
};

TEST_F(TwoServers, ASessionAndAnExamGoOnWithTheOtherServer) {
    lq::Dataset paper;
    const lq::AttemptInfo a = Start(paper, "20");
    const std::string token = Client("kaosheng").sessionToken("127.0.0.1");
    ASSERT_EQ(token.size(), 64u);
    {
        auto courier = Courier(a, 60s);
        courier->Note({{"{Q1}", "B"}});
        ASSERT_TRUE(WaitFor([&] { return courier->Waiting() == 0; }));
    }
    // A second server on the same database, running beside the first: the session is known there.
    auto second = StartOther(options_);
    ASSERT_TRUE(second);
    lqserver::ExamServer& other = *second->server;
    const std::string read = Request("GetData", "kaosheng", "Getdata", "select * from spectree\r\n", token);
    EXPECT_EQ(Status(Raw(read, other.port())), 200);
    EXPECT_EQ(Status(Raw(Request("GetData", "kaosheng", "Getdata", "select * from spectree\r\n", std::string(64, 'a')),
                         other.port())),
              401);
    // The first server stops; a server started in its place (a new process: nothing in memory) takes
    // the candidate's next request without a new login.
    Restart();
    gClockOffset = 60;
    auto da = As("kaosheng");
    lq::AttemptInfo open;
    ASSERT_EQ(lq::FindOpenExam(da, open), lq::ExamCall::Ok);
    EXPECT_EQ(open.id, a.id);
    lq::Dataset resumed;
    std::string message;
    ASSERT_EQ(lq::ResumeServerExam(da, open.id, resumed, open, message, pending_), lq::ExamCall::Ok) << message;
    resumed.setRecNo(lq::RecordOf(resumed, "{Q1}"));
    EXPECT_EQ(resumed.asString("dati"), "B");
    EXPECT_EQ(Client("kaosheng").sessionToken("127.0.0.1"), token);
    auto courier = Courier(open);
    courier->Note({{"{Q1}", "B"}, {"{Q2}", "AC"}});
    ASSERT_TRUE(WaitFor([&] { return courier->Waiting() == 0; }));
    EXPECT_EQ(Answer(a.id, "{Q2}"), "AC");
    EXPECT_EQ(Client("kaosheng").sessionToken("127.0.0.1"), token);
    // The session ends on every server at its logout: the other server trusts what it holds for a
    // minute, then asks the store again.
    da.Logout();
    other.sessions().setClockForTest([] { return std::chrono::steady_clock::now() + 2min; });
    EXPECT_EQ(Status(Raw(read, other.port())), 401);
    other.Stop();
}

// A network thread never waits for the store: while the shared sessions cannot be read (the table
// locked in the database), the request whose session must be asked of the store waits on a query
// thread, and every other connection of that server is answered meanwhile.
TEST_F(TwoServers, ASessionTheStoreCannotAnswerYetHoldsUpNoOtherConnection) {
    Register("kaosheng7", "1000011101");
    const std::string token = Client("kaosheng7").sessionToken("127.0.0.1");
    ASSERT_EQ(token.size(), 64u);
    auto second = StartOther(options_);   // knows no session yet: it asks the store
    ASSERT_TRUE(second);
    const uint16_t port = second->server->port();
    PGconn* lock = PQconnectdb(StoreSpec().c_str());
    PGresult* r = PQexec(lock, "begin; lock table sessions in access exclusive mode");
    ASSERT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(lock);
    PQclear(r);
    std::atomic<int> held{0};
    std::thread asking([&] {
        held = Status(Raw(Request("GetData", "kaosheng7", "Getdata", "select * from spectree\r\n", token), port));
    });
    std::this_thread::sleep_for(300ms);   // the request is read and its session asked
    // New connections go to the server's loops in turn: each loop gets some.
    for (int i = 0; i < 6; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(Status(Raw(Request("GetData", "kaosheng7", "Getdata", "select * from spectree\r\n"), port)), 401);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms) << "connection " << i;
    }
    EXPECT_EQ(held, 0);   // still waiting for the store
    PQclear(PQexec(lock, "commit"));
    PQfinish(lock);
    asking.join();
    EXPECT_EQ(held, 200);
}

// A server keeps the paper it served while the paper table is unchanged: a change made through the
// other server is served to the next candidate who starts it here.
TEST_F(TwoServers, APaperChangedThroughTheOtherServerIsServedChanged) {
    lq::Dataset paper;
    Start(paper);   // this server now keeps the paper
    auto second = StartOther(options_);
    ASSERT_TRUE(second);
    lq::HttpRemoteService otherClient(second->server->port());
    auto teacher = lq::NetworkAccess(otherClient, "127.0.0.1", "teacher");
    ASSERT_EQ(teacher.Login("secret"), lq::SessionOutcome::Ok) << teacher.lastError;
    lq::Dataset row;
    ASSERT_TRUE(teacher.FetchDataset("select * from test where primaryguid='{Q2}'", row)) << teacher.lastError;
    ASSERT_EQ(row.recordCount(), 1);
    row.edit();
    row.setValue("ti", "改过的题干");
    row.post();
    ASSERT_TRUE(teacher.SaveDatasetRow("test", row)) << teacher.lastError;

    Register("kaosheng2", "1000011101");
    lq::Dataset again;
    Start(again, "30", "kaosheng2");
    ASSERT_EQ(again.recordCount(), paper.recordCount());
    again.setRecNo(lq::RecordOf(again, "{Q2}"));
    EXPECT_EQ(again.asString("ti"), "改过的题干");
    second->server->Stop();
}

INSTANTIATE_TEST_SUITE_P(Stores, Exams, lqtest::kStores, lqtest::StoreName);

}  // namespace

// The same with the candidate's two programs on the two servers.
TEST_F(TwoServers, TwoStartsOfOneCandidateOnBothServersMakeOneExam) {
    auto second = StartOther(options_);
    ASSERT_TRUE(second);
    for (const std::string user : {"kaosheng", "kaosheng2", "kaosheng3"}) {
        if (user != "kaosheng") Register(user, "1000011101");
        TwoStartsAtOnce(user, server_->port(), second->server->port());
    }
}
