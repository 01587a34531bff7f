// The figures of the score report and the item analysis: a small example computed by hand, two
// tables of 200 simulated candidates checked against figures computed here straight from the raw
// matrix (with other algebraic forms of the same formulas), and degenerate data.
#include "analysis/itemstats.h"
#include "handexample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

using lq::AnalysisReport;
using lq::AnswerFact;
using lq::AttemptFact;
using lq::QuestionFact;
using lqtest::HandExample;
using lqtest::kTol;

// Compares BuildAnalysis with the figures worked out in handexample.h: the whole paper first, then
// each question, then option and answer counts.
TEST(ItemStats, HandComputedExample) {
    HandExample ex;
    const AnalysisReport r = lq::BuildAnalysis(ex.answers, ex.attempts, ex.questions);

    // The sixth attempt kept no answers and must be set aside: counted as a candidate with 0 it
    // would pull the mean from 30/5 = 6 down to 30/6 = 5.
    EXPECT_EQ(r.attemptsWithoutAnswers, 1);
    EXPECT_EQ(r.ignoredAnswers, 1);
    EXPECT_EQ(r.candidates, 5);
    EXPECT_EQ(r.totals, (std::vector<double>{10, 7, 6, 4, 3}));
    EXPECT_DOUBLE_EQ(r.total, 10);
    EXPECT_DOUBLE_EQ(r.mean, 6);
    EXPECT_DOUBLE_EQ(r.median, 6);
    EXPECT_DOUBLE_EQ(r.highest, 10);
    EXPECT_DOUBLE_EQ(r.lowest, 3);
    EXPECT_EQ(r.passCount, 3);
    EXPECT_DOUBLE_EQ(r.passRate, 0.6);
    EXPECT_EQ(r.excellentCount, 1);
    EXPECT_DOUBLE_EQ(r.excellentRate, 0.2);
    ASSERT_EQ(r.bands.size(), 10u);
    std::vector<int> bands;
    for (const lq::ScoreBand& b : r.bands) bands.push_back(b.count);
    // A score on an edge belongs to the band above it: 6 falls in band 6 to 7, not 5 to 6. The
    // full 10 has no band above and stays in the last one.
    EXPECT_EQ(bands, (std::vector<int>{0, 0, 0, 1, 1, 0, 1, 1, 0, 1}));
    EXPECT_DOUBLE_EQ(r.bands[6].lo, 6);
    EXPECT_DOUBLE_EQ(r.bands[9].hi, 10);
    EXPECT_NEAR(r.sd, 2.738613, kTol);
    EXPECT_NEAR(r.skewness, 0.608581, kTol);
    EXPECT_NEAR(r.kurtosis, -0.133333, kTol);
    EXPECT_NEAR(r.alpha, 0.337778, kTol);
    EXPECT_TRUE(std::isnan(r.kr20));
    EXPECT_NEAR(r.errorRatio, 0.813770, kTol);
    EXPECT_NEAR(r.standardError, 2.228594, kTol);

    struct Item {
        double facility, sd, discrimination, efficiency, scoreRate;
        int attempts, fullMarks, blank;
        bool review;
    };
    // Facility divides by all five candidates, scoreRate only by those who answered: Q2 earns 6 of
    // 10 points (0.6) but 6 of the 8 its four answerers could earn (0.75). Q2's blank is an empty
    // answer, Q3's a missing row, and both count alike.
    const Item want[] = {
        {0.8, 0.447214, 0.339950, 0.583333, 0.8, 5, 4, 0, false},
        {0.6, 0.547723, -0.230283, -0.304348, 0.75, 4, 3, 1, true},
        {0.6, 0.547723, 0.327327, 0.375, 0.75, 4, 3, 1, false},
        {0.52, 0.363318, 0.700065, 0.743590, 0.52, 5, 1, 0, false},
    };
    ASSERT_EQ(r.questions.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("question " + std::to_string(i + 1));
        const lq::QuestionStats& q = r.questions[i];
        EXPECT_EQ(q.number, int(i) + 1);
        EXPECT_NEAR(q.facility, want[i].facility, kTol);
        EXPECT_NEAR(q.sd, want[i].sd, kTol);
        EXPECT_NEAR(q.discrimination, want[i].discrimination, kTol);
        EXPECT_NEAR(q.efficiency, want[i].efficiency, kTol);
        EXPECT_NEAR(q.scoreRate, want[i].scoreRate, kTol);
        EXPECT_EQ(q.attempts, want[i].attempts);
        EXPECT_EQ(q.fullMarks, want[i].fullMarks);
        EXPECT_EQ(q.blank, want[i].blank);
        EXPECT_EQ(q.review(), want[i].review);
    }
    EXPECT_TRUE(r.questions[1].lowDiscrimination);

    // options: Q1 lists A–D in its text, the key's explanation is not a letter; Q2 goes to the
    // highest letter given; Q3 and Q4 are not choice questions
    EXPECT_EQ(lq::FigureText(0, 0), "0");
    auto line = [](const lq::QuestionStats& q) {
        std::string s;
        for (const lq::OptionCount& o : q.options) s += std::string(1, o.letter) + (o.inKey ? "*" : "") + std::to_string(o.count) + " ";
        return s;
    };
    // s3's lower-case b counts for B, giving four; s5 chose C. Nobody chose A or D, but they are
    // still listed.
    EXPECT_EQ(line(r.questions[0]), "A0 B*4 C1 D0 ");
    // CA and "A,C" count like AC, so order and separators do not matter: A comes from s1, s2, s3
    // and s5, C from the same candidates except s2.
    EXPECT_EQ(line(r.questions[1]), "A*4 B0 C*3 ");
    EXPECT_TRUE(r.questions[0].choice && r.questions[1].choice);
    EXPECT_FALSE(r.questions[2].choice || r.questions[3].choice);
    // Q3's answers: 对 three times, 错 once, one candidate without an answer
    ASSERT_EQ(r.questions[2].topAnswers.size(), 3u);
    EXPECT_EQ(r.questions[2].topAnswers[0].answer, "对");
    EXPECT_EQ(r.questions[2].topAnswers[0].count, 3);
    EXPECT_DOUBLE_EQ(r.questions[2].topAnswers[0].meanGrade, 1);
}

TEST(ItemStats, LinesMoveWithTheirFractions) {
    HandExample ex;
    AnalysisReport r = lq::BuildAnalysis(ex.answers, ex.attempts, ex.questions, {0.7, 0.4});
    EXPECT_EQ(r.passCount, 2);        // 7 points: 10 and 7
    EXPECT_EQ(r.excellentCount, 4);   // 4 points: all but 3
    // Moves the lines on the finished report without needing the answers. The pass line is now 3
    // of 10 points, and the lowest score of exactly 3 passes, so a score on the line counts.
    lq::ApplyLines(r, {0.3, 1.0});
    EXPECT_EQ(r.passCount, 5);
    EXPECT_DOUBLE_EQ(r.passRate, 1.0);
    EXPECT_EQ(r.excellentCount, 1);   // full score reaches a line of 100 %
    EXPECT_DOUBLE_EQ(r.options.passFraction, 0.3);

    // a report computed elsewhere gets the lines asked for, its figures kept
    lq::AnalysisInput ready;
    ready.ready = r;
    const AnalysisReport again = lq::BuildAnalysis(ready, {0.6, 0.85});
    EXPECT_EQ(again.passCount, 3);
    EXPECT_EQ(again.excellentCount, 1);
    EXPECT_DOUBLE_EQ(again.alpha, r.alpha);
}

TEST(ItemStats, ChoiceQuestionsAndKeys) {
    // A kind such as 单项选择题 settles it even when the key holds no letter. For other kinds the key
    // can decide: BAD and the D before 【 make a choice question, while bad, AH and an empty key do
    // not.
    struct Case {
        const char* kind;
        const char* key;
        bool choice;
    } cases[] = {
        {"单项选择题", "这里没有字母", true}, {"单选题", "B", true},    {"多选", "A, C, G", true},
        {"填空题", "BAD", true},            {"填空题", "bad", false}, {"判断题", "对", false},
        {"简答题", "AH", false},            {"简答题", "", false},    {"其他", "D【解析：D是对的】", true},
    };
    for (const Case& c : cases) EXPECT_EQ(lq::IsChoiceQuestion(c.kind, c.key), c.choice) << c.kind << " " << c.key;
    EXPECT_EQ(lq::KeyPart("  AB 【解析】"), "AB");
}

// Figures computed here straight from a raw matrix of grades.
struct Independent {
    double mean, median, sd, skew, kurt, alpha, kr20;
    std::vector<double> facility, sd_i, disc, eff;
};

// Takes one row per candidate and one column per question, with grades as fractions of full points
// and 0 for no answer. It divides without guards, so it needs at least four candidates, two
// questions, and scores that vary in each question, in the totals and in the rest of the test.
Independent Compute(const std::vector<std::vector<double>>& g, const std::vector<double>& points) {
    const size_t n = g.size(), k = points.size();
    std::vector<std::vector<double>> x(n, std::vector<double>(k));
    std::vector<double> t(n, 0);
    for (size_t s = 0; s < n; ++s)
        for (size_t i = 0; i < k; ++i) x[s][i] = g[s][i] * points[i], t[s] += x[s][i];
    auto mean = [](const std::vector<double>& v) {
        double s = 0;
        for (double a : v) s += a;
        return s / double(v.size());
    };
    // Pearson's product-moment sums
    auto cov = [&](const std::vector<double>& a, const std::vector<double>& b) {
        // Gives (Σab − ΣaΣb/m)/(m − 1) without computing the means first; the same vector passed
        // twice yields its variance. For Q1 of the hand example and the rest of its test: (38 −
        // 8·22/5)/4 = 0.7.
        double sa = 0, sb = 0, sab = 0;
        for (size_t i = 0; i < a.size(); ++i) sa += a[i], sb += b[i], sab += a[i] * b[i];
        const double m = double(a.size());
        return (sab - sa * sb / m) / (m - 1);
    };
    Independent out{};
    out.mean = mean(t);
    std::vector<double> sorted = t;
    std::sort(sorted.begin(), sorted.end());
    out.median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    const double vt = cov(t, t);
    out.sd = std::sqrt(vt);
    // G1 and G2 from the moment ratios g1 and g2
    double m2 = 0, m3 = 0, m4 = 0;
    for (double a : t) {
        const double d = a - out.mean;
        m2 += d * d / double(n), m3 += d * d * d / double(n), m4 += d * d * d * d / double(n);
    }
    const double nn = double(n), g1 = m3 / std::pow(m2, 1.5), g2 = m4 / (m2 * m2) - 3;
    // Corrects g1 for the sample size. The hand example has g1 = 6/6^1.5 = 0.408248, and times
    // √20/3 that gives its 0.608581.
    out.skew = std::sqrt(nn * (nn - 1)) / (nn - 2) * g1;
    // In the same example g2 = 70.8/36 − 3 = −1.033333, and 4/(3·2)·(6·g2 + 6) = −0.133333. The
    // factor n − 3 is why four candidates are the minimum.
    out.kurt = (nn - 1) / ((nn - 2) * (nn - 3)) * ((nn + 1) * g2 + 6);
    // α from the covariance matrix of the items: total variance = sum of all covariances
    std::vector<std::vector<double>> col(k, std::vector<double>(n));
    for (size_t i = 0; i < k; ++i)
        for (size_t s = 0; s < n; ++s) col[i][s] = x[s][i];
    double diag = 0, all = 0;
    for (size_t i = 0; i < k; ++i)
        for (size_t j = 0; j < k; ++j) {
            const double c = cov(col[i], col[j]);
            all += c;
            if (i == j) diag += c;
        }
    // For the hand example this is 4/3·(1 − 5.6/7.5) = 0.337778. Questions that vary together
    // raise all above diag and so raise α.
    out.alpha = double(k) / double(k - 1) * (1 - diag / all);
    // KR-20 for right/wrong items scored 1 each: p·q of the share right; NaN otherwise
    bool rightWrong = true;
    double pq = 0;
    for (size_t i = 0; i < k; ++i) {
        double right = 0;
        for (size_t s = 0; s < n; ++s) {
            rightWrong = rightWrong && (g[s][i] == 0 || g[s][i] == 1) && points[i] == 1;
            right += g[s][i];
        }
        const double p = right / nn;
        pq += p * (1 - p);
    }
    // p(1 − p) is a variance over n, while vt divides by n − 1; the factor (n − 1)/n puts both on
    // the same footing. Without it KR-20 would not equal α, as it must for right/wrong items.
    out.kr20 = rightWrong ? double(k) / double(k - 1) * (1 - pq / (vt * (nn - 1) / nn)) : NAN;
    for (size_t i = 0; i < k; ++i) {
        std::vector<double> rest(n);
        // The question's own points come off the total first; left in, the question would
        // correlate partly with itself and seem to discriminate better than it does.
        for (size_t s = 0; s < n; ++s) rest[s] = t[s] - col[i][s];
        out.facility.push_back(mean(col[i]) / points[i]);
        out.sd_i.push_back(std::sqrt(cov(col[i], col[i])) / points[i]);
        const double c = cov(col[i], rest);
        out.disc.push_back(c / std::sqrt(cov(col[i], col[i]) * cov(rest, rest)));
        std::vector<double> a = col[i], b = rest;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        // Sorting both columns pairs low with low and high with high, which gives the greatest
        // covariance these values allow. Efficiency is the share of it reached, for example
        // 0.7/1.2 = 0.583333 for Q1 of the hand example.
        out.eff.push_back(c / cov(a, b));
    }
    return out;
}

// 200 candidates of a fixed seed: an ability each, questions of rising difficulty; mixed papers
// have 2-point choice questions and 5-point questions graded in fifths, right/wrong papers 1-point
// questions only (KR-20 defined).
class Simulated : public ::testing::TestWithParam<bool> {};

TEST_P(Simulated, FiguresMatchTheRawMatrix) {
    const bool rightWrong = GetParam();
    // Fixed seeds make a failure repeatable. The draws are consumed in sequence, so an added or
    // reordered u(rng) call changes all data after it.
    std::mt19937 rng(rightWrong ? 20261216 : 42);
    std::normal_distribution<double> ability(0, 1);
    std::uniform_real_distribution<double> u(0, 1);
    const size_t n = 200, k = 12;
    std::vector<QuestionFact> questions;
    std::vector<double> points;
    for (size_t i = 0; i < k; ++i) {
        const bool choice = rightWrong || i % 2 == 0;
        // Goes first because the question below takes its worth from points.back(); both lists
        // then share the index i.
        points.push_back(rightWrong ? 1 : choice ? 2 : 5);
        questions.push_back({"k" + std::to_string(i), choice ? "单选题" : "简答题", "题" + std::to_string(i),
                             choice ? "A" : "答", points.back()});
    }
    std::vector<AttemptFact> attempts;
    std::vector<AnswerFact> answers;
    std::vector<std::vector<double>> grades(n, std::vector<double>(k, 0));
    for (size_t s = 0; s < n; ++s) {
        // The last field is 0 for every attempt, yet the mean must match the grades, so the totals
        // have to be built from the answers.
        attempts.push_back({int64_t(s + 1), "c" + std::to_string(s), "", "", "", 600, 0});
        const double a = ability(rng);
        for (size_t i = 0; i < k; ++i) {
            // Difficulty runs evenly from −1.5 to 1.5. A candidate whose ability equals it has p =
            // 0.5, and one unit more gives 1/(1 + e^−1.7), about 0.85.
            const double difficulty = -1.5 + 3.0 * double(i) / double(k - 1);
            const double p = 1 / (1 + std::exp(-(1.7 * (a - difficulty))));
            if (u(rng) < 0.05) continue;   // no answer row: earns 0
            double grade;
            // A choice question is right with chance p. Otherwise p is shifted by up to 0.3 either
            // way and rounded to fifths: p = 0.62 and a draw of 0.9 give 0.86, which is 4.3 fifths
            // and becomes 0.8.
            if (questions[i].kind == "单选题") grade = u(rng) < p ? 1 : 0;
            else grade = std::round(std::clamp(p + (u(rng) - 0.5) * 0.6, 0.0, 1.0) * 5) / 5;
            grades[s][i] = grade;
            const std::string given = grade == 1 && questions[i].kind == "单选题" ? "A" : "B";
            answers.push_back({int64_t(s + 1), "", questions[i].qkey, questions[i].kind, points[i], questions[i].key,
                               given, grade});
        }
    }
    std::shuffle(answers.begin(), answers.end(), rng);   // the store's order is no order

    const AnalysisReport r = lq::BuildAnalysis(answers, attempts, questions);
    const Independent w = Compute(grades, points);
    // Both sides sum the same data in different orders and forms, so they may differ by rounding;
    // the tolerance leaves room for little else.
    constexpr double eps = 1e-9;
    EXPECT_EQ(r.candidates, int(n));
    EXPECT_NEAR(r.mean, w.mean, eps);
    EXPECT_NEAR(r.median, w.median, eps);
    EXPECT_NEAR(r.sd, w.sd, eps);
    EXPECT_NEAR(r.skewness, w.skew, eps);
    EXPECT_NEAR(r.kurtosis, w.kurt, eps);
    EXPECT_NEAR(r.alpha, w.alpha, eps);
    EXPECT_NEAR(r.standardError, w.sd * std::sqrt(1 - w.alpha), eps);
    if (rightWrong) {
        EXPECT_NEAR(r.kr20, w.kr20, eps);
    } else {
        EXPECT_TRUE(std::isnan(r.kr20));
    }
    ASSERT_EQ(r.questions.size(), k);
    int bandTotal = 0;
    for (const lq::ScoreBand& b : r.bands) bandTotal += b.count;
    EXPECT_EQ(bandTotal, int(n));
    for (size_t i = 0; i < k; ++i) {
        SCOPED_TRACE("question " + std::to_string(i));
        EXPECT_NEAR(r.questions[i].facility, w.facility[i], eps);
        EXPECT_NEAR(r.questions[i].sd, w.sd_i[i], eps);
        EXPECT_NEAR(r.questions[i].discrimination, w.disc[i], eps);
        EXPECT_NEAR(r.questions[i].efficiency, w.eff[i], eps);
        EXPECT_GT(r.questions[i].discrimination, 0.1);   // the simulation's items do discriminate
    }
    // questions of the middle of the scale are neither too easy nor too hard
    EXPECT_FALSE(r.questions[k / 2].tooEasy || r.questions[k / 2].tooHard);
}

INSTANTIATE_TEST_SUITE_P(Papers, Simulated, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "RightWrong" : "Mixed"; });

// Whatever the data, every figure is a number or NaN: never an infinity.
void ExpectNoInfinity(const AnalysisReport& r) {
    for (double v : {r.mean, r.median, r.highest, r.lowest, r.passRate, r.excellentRate, r.sd, r.skewness,
                     r.kurtosis, r.alpha, r.kr20, r.errorRatio, r.standardError})
        EXPECT_FALSE(std::isinf(v));
    for (const lq::QuestionStats& q : r.questions)
        for (double v : {q.mean, q.facility, q.sd, q.discrimination, q.efficiency, q.scoreRate})
            EXPECT_FALSE(std::isinf(v));
}

TEST(ItemStats, DegenerateDataGivesDefinedValues) {
    const std::vector<QuestionFact> two = {{"a", "单选题", "", "A", 2}, {"b", "判断题", "", "对", 3}};
    auto answer = [](int64_t attempt, const char* q, double points, double grade) {
        return AnswerFact{attempt, "", q, "", points, "", grade > 0 ? "A" : "", grade};
    };

    {   // nothing at all
        SCOPED_TRACE("no answers");
        const AnalysisReport r = lq::BuildAnalysis({}, {}, two);
        ExpectNoInfinity(r);
        EXPECT_EQ(r.candidates, 0);
        EXPECT_TRUE(std::isnan(r.mean) && std::isnan(r.median) && std::isnan(r.passRate) && std::isnan(r.alpha));
        EXPECT_TRUE(std::isnan(r.questions[0].facility));
        for (const lq::ScoreBand& b : r.bands) EXPECT_EQ(b.count, 0);
    }
    {   // one candidate
        SCOPED_TRACE("one candidate");
        // With no attempts listed, the answers themselves name the candidates instead of being
        // ignored. This one earns 1·2 + 0·3 = 2 of 5 points.
        const AnalysisReport r = lq::BuildAnalysis({answer(1, "a", 2, 1), answer(1, "b", 3, 0)}, {}, two);
        ExpectNoInfinity(r);
        EXPECT_DOUBLE_EQ(r.mean, 2);
        EXPECT_DOUBLE_EQ(r.median, 2);
        EXPECT_DOUBLE_EQ(r.passRate, 0);
        EXPECT_TRUE(std::isnan(r.sd) && std::isnan(r.skewness) && std::isnan(r.alpha) && std::isnan(r.standardError));
        EXPECT_DOUBLE_EQ(r.questions[0].facility, 1);
        EXPECT_TRUE(std::isnan(r.questions[0].discrimination) && std::isnan(r.questions[0].sd));
        EXPECT_FALSE(r.questions[0].lowDiscrimination);   // one candidate tells nothing
    }
    {   // everyone the same
        SCOPED_TRACE("zero variance");
        std::vector<AnswerFact> a;
        // Everyone earns 2 + 0.5·3 = 3.5, so the SD is a real 0, while figures that divide by the
        // variance have no value.
        for (int64_t s = 1; s <= 6; ++s) a.push_back(answer(s, "a", 2, 1)), a.push_back(answer(s, "b", 3, 0.5));
        const AnalysisReport r = lq::BuildAnalysis(a, {}, two);
        ExpectNoInfinity(r);
        EXPECT_DOUBLE_EQ(r.sd, 0);
        EXPECT_TRUE(std::isnan(r.skewness) && std::isnan(r.kurtosis) && std::isnan(r.alpha) && std::isnan(r.kr20));
        EXPECT_TRUE(std::isnan(r.questions[1].discrimination) && std::isnan(r.questions[1].efficiency));
        EXPECT_TRUE(r.questions[1].lowDiscrimination);   // tells no one apart
        EXPECT_TRUE(r.questions[0].tooEasy);
        EXPECT_EQ(r.bands[7].count, 6);   // 3.5 of 5
    }
    {   // a paper worth nothing, grades out of range, a second answer to the same question
        SCOPED_TRACE("zero points");
        const std::vector<QuestionFact> none = {{"a", "", "", "", 0}, {"b", "", "", "", 0}};
        // Candidate 1 answers question a twice, which has to be reported as one duplicate. With 0
        // points in total there is no scale to cut into bands or to take shares of.
        const AnalysisReport r = lq::BuildAnalysis(
            {answer(1, "a", 0, 7), answer(1, "a", 0, NAN), answer(2, "b", 0, -1)}, {}, none);
        ExpectNoInfinity(r);
        EXPECT_EQ(r.duplicateAnswers, 1);
        EXPECT_TRUE(r.bands.empty());
        EXPECT_TRUE(std::isnan(r.passRate) && std::isnan(r.questions[0].facility) && std::isnan(r.questions[0].scoreRate));
    }
    {   // only answers: the questions come from them
        SCOPED_TRACE("questions from the answers");
        // Each answer brings its question's worth: 4 + 1 = 5 points in all. The candidates earn
        // 0.5·4 = 2 and 1·1 = 1, and the question each one lacks adds 0.
        const AnalysisReport r = lq::BuildAnalysis({answer(1, "x", 4, 0.5), answer(2, "y", 1, 1)}, {}, {});
        ASSERT_EQ(r.questions.size(), 2u);
        EXPECT_DOUBLE_EQ(r.total, 5);
        EXPECT_EQ(r.totals, (std::vector<double>{2, 1}));
    }
}

TEST(ItemStats, LongAnswersAreCountedAndCut) {
    // a 100 KB essay handed in three times (spaces around it do not make it another answer), one other
    std::string essay;
    while (essay.size() < 100 * 1024) essay += "作文的立意要高远，结构要清楚。";
    // The three copies must form one group with the mean grade (0.5 + 0.75 + 1)/3 = 0.75, so
    // surrounding spaces and line breaks have to go before comparing.
    std::vector<AnswerFact> a = {{1, "", "e", "作文", 40, "", essay, 0.5},
                                 {2, "", "e", "作文", 40, "", "  " + essay + "\n", 0.75},
                                 {3, "", "e", "作文", 40, "", essay, 1},
                                 {4, "", "e", "作文", 40, "", "短", 0}};
    const AnalysisReport r = lq::BuildAnalysis(a, {}, {});
    const auto& top = r.questions.at(0).topAnswers;
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].count, 3);
    EXPECT_DOUBLE_EQ(top[0].meanGrade, 0.75);
    // The limit is in bytes. The comparison below requires the kept text to be an exact beginning
    // of the essay, so nothing such as an ellipsis may be added.
    EXPECT_LE(top[0].answer.size(), lq::kAnswerBytes);
    EXPECT_EQ(essay.compare(0, top[0].answer.size(), top[0].answer), 0);   // cut on a character
    EXPECT_EQ(top[1].answer, "短");
    EXPECT_FALSE(r.questions[0].choice);
}

TEST(ItemStats, FigureTextAndNormalCurve) {
    EXPECT_EQ(lq::FigureText(NAN, 2), "—");
    // Rounding alone would print -0.00; the sign has to go when no digit other than 0 is left.
    EXPECT_EQ(lq::FigureText(-0.001, 2), "0.00");
    EXPECT_EQ(lq::FigureText(0.3378, 3), "0.338");
    // the curve's peak over a band of width 10 for 200 candidates with SD 10: 200·10/(10·√(2π))
    EXPECT_NEAR(lq::NormalCurve(60, 200, 10, 60, 10), 79.7885, 1e-3);
    // An SD of 0, as when all scores are equal, gives the curve no width, so the value is NaN and
    // not an infinity.
    EXPECT_TRUE(std::isnan(lq::NormalCurve(60, 200, 10, 60, 0)));
}

}  // namespace
