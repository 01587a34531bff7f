// Score reports and item analysis of one paper: plain functions over a matrix of grades
// (attempts × questions, earned points). The formulas and their sources are in docs/item-analysis.md.
//
// Input: one AnswerFact per stored answer, one AttemptFact per attempt, one QuestionFact per
// question of the paper in paper order. BuildAnalysis puts them into the matrix:
//   - rows: the attempts of `attempts` in their order (when that list is empty, the distinct attempt
//     numbers of the answers in order of first appearance); an attempt without a single answer row
//     is left out of the matrix and counted in AnalysisReport::attemptsWithoutAnswers (an exam kept
//     no answers for it, so there is nothing to analyse; its recorded score is still listed);
//   - columns: the questions of `questions` (when that list is empty, the distinct qkeys of the
//     answers in order of first appearance, with kind, key and points of their first answer);
//   - cell: grade × points of the question; a missing answer earns 0; an answer of an attempt or
//     a question not in the lists is skipped and counted in ignoredAnswers; a second answer of the
//     same attempt to the same question replaces the first (counted in duplicateAnswers).
//   - a grade outside 0..1 or not finite is clamped into 0..1 (NaN counts as 0).
//
// Scales: facility, 得分率, item SD, discrimination, discriminative efficiency, alpha, KR-20 and the
// error ratio are fractions (Moodle shows them × 100); mean, median, SD and the standard error are
// in points; pass and excellence rates are fractions of the analysed attempts.
//
// Degenerate data gives NaN (callers show "—"), never inf or a crash:
//   - no analysed attempt: every figure NaN, counts 0, bands all 0;
//   - one attempt: mean, median, highest, lowest, rates defined; SD, skewness, kurtosis, alpha,
//     KR-20, error ratio, standard error NaN (they divide by S - 1); per question the facility and
//     得分率 are defined, SD, discrimination and efficiency NaN;
//   - skewness needs 3 attempts and kurtosis 4, both a non-zero variance of the totals;
//   - alpha needs at least 2 questions and a non-zero variance of the totals; KR-20 in addition
//     that every grade of the matrix is 0 or 1 (a missing answer counts as 0), otherwise NaN;
//   - error ratio and standard error are NaN where alpha is;
//   - discrimination is NaN when the question's or the rest of the test's variance is zero (all
//     candidates earned the same); discriminative efficiency when the largest covariance the two
//     distributions allow is not positive;
//   - a paper whose total is 0 gives NaN pass and excellence rates and no bands;
//   - a question worth 0 points gives NaN facility, 得分率 and item SD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lq {

struct AnswerFact {
    int64_t attempt = 0;
    std::string candidate;
    std::string qkey;
    std::string kind;
    double points = 0;    // fz of the question
    std::string key;      // the answer key, may hold an explanation after 【
    std::string answer;
    double grade = 0;     // fraction earned 0..1, as the df column
};

struct AttemptFact {
    int64_t attempt = 0;
    std::string candidate, name;
    std::string started, handedIn;
    int seconds = 0;      // time taken
    double score = 0;     // as recorded
};

struct QuestionFact {
    std::string qkey, kind, text /*ti*/, key;
    double points = 0;
};

struct AnalysisOptions {
    double passFraction = 0.6;        // 及格线, fraction of the total
    double excellentFraction = 0.85;  // 优秀线
};

// A count per band of 10 % of the total: [lo, hi) points, the last band closed (full score in it).
struct ScoreBand {
    double lo = 0, hi = 0;
    int count = 0;
};

// One option letter of a choice question.
struct OptionCount {
    char letter = 'A';
    int count = 0;       // candidates whose answer holds the letter
    bool inKey = false;  // the letter is part of the key
};

// A distinct answer text and how many gave it.
struct AnswerCount {
    std::string answer;  // "" = not answered; at most kAnswerBytes (a long essay is cut)
    int count = 0;
    double meanGrade = 0;
};

struct QuestionStats {
    int number = 0;      // 1-based place in the paper
    std::string qkey, kind, text, key;
    double points = 0;
    int attempts = 0;    // candidates who gave a non-empty answer
    int fullMarks = 0;   // candidates who earned the full points
    double mean = 0;     // mean earned points over all analysed attempts
    double facility = 0; // 难度: mean earned / points
    double sd = 0;       // 标准差 of the earned points / points
    double discrimination = 0;  // 区分度: r(item, rest of the test)
    double efficiency = 0;      // discriminative efficiency: C(item, rest) / Cmax
    double scoreRate = 0;       // 得分率: earned / possible over those who answered
    bool choice = false;
    std::vector<OptionCount> options;   // choice questions: A.. the highest letter seen
    int blank = 0;                      // analysed attempts without an answer to it
    std::vector<AnswerCount> topAnswers;   // most frequent answers first (at most kTopAnswers)
    // Review reasons (any set = 需复核).
    bool lowDiscrimination = false;   // < 0.2
    bool tooEasy = false;             // facility > 0.9
    bool tooHard = false;             // facility < 0.2
    bool review() const { return lowDiscrimination || tooEasy || tooHard; }
};

struct AnalysisReport {
    AnalysisOptions options;
    double total = 0;          // 满分: the sum of the questions' points
    int candidates = 0;        // 参考人数: analysed attempts
    double mean = 0;           // 平均分
    double highest = 0, lowest = 0, median = 0;
    int passCount = 0, excellentCount = 0;
    double passRate = 0, excellentRate = 0;   // 及格率, 优秀率
    std::vector<ScoreBand> bands;             // 分数段, lowest band first
    double sd = 0;             // 标准差 (sample, S - 1)
    double skewness = 0, kurtosis = 0;
    double alpha = 0;          // 信度 (Cronbach's α)
    double kr20 = 0;
    double errorRatio = 0;     // sqrt(1 - α)
    double standardError = 0;  // 标准误 = SD × error ratio
    std::vector<QuestionStats> questions;

    // The matrix: one row per analysed attempt.
    std::vector<int64_t> attemptIds;
    std::vector<double> totals;        // T_s
    std::vector<double> earned;        // row-major, attempts × questions
    double Earned(size_t attempt, size_t question) const { return earned[attempt * questions.size() + question]; }

    int attemptsWithoutAnswers = 0;
    int ignoredAnswers = 0;
    int duplicateAnswers = 0;
};

// What a source hands to the screen: the facts, or a report computed elsewhere (the data server)
// with the attempts and questions it was computed from; `answers` may then stay empty. A ready
// report needs its `totals` for the pass and excellence lines to move; without its matrix
// (`earned`) the workbook's 成绩 sheet leaves the points per question out.
struct AnalysisInput {
    std::vector<AnswerFact> answers;
    std::vector<AttemptFact> attempts;
    std::vector<QuestionFact> questions;
    std::optional<AnalysisReport> ready;
};

inline constexpr size_t kTopAnswers = 20;
inline constexpr size_t kAnswerBytes = 1000;
inline constexpr double kReviewDiscrimination = 0.2;
inline constexpr double kReviewEasy = 0.9;
inline constexpr double kReviewHard = 0.2;

// The whole report from the facts.
AnalysisReport BuildAnalysis(const std::vector<AnswerFact>& answers, const std::vector<AttemptFact>& attempts,
                             const std::vector<QuestionFact>& questions, const AnalysisOptions& options = {});
// The ready report with the options' lines applied, or one built from the facts.
AnalysisReport BuildAnalysis(const AnalysisInput& in, const AnalysisOptions& options = {});

// Only the pass and excellence figures again, for new lines (the rest of the report is kept).
void ApplyLines(AnalysisReport& report, const AnalysisOptions& options);

// The key without an explanation after 【, trimmed.
std::string KeyPart(std::string_view key);
// A choice question: kind contains "选择", or the key (without explanation) is made of the letters
// A–G only (at least one; spaces and commas between them allowed).
bool IsChoiceQuestion(std::string_view kind, std::string_view key);

// The standard normal density scaled to a histogram: expected count in a band of width w at x
// for n candidates with mean m and deviation s (NaN when s is not positive).
double NormalCurve(double x, double n, double w, double m, double s);

// A figure as a table shows it: "—" for NaN, otherwise rounded to the decimals.
std::string FigureText(double v, int decimals);

}  // namespace lq
