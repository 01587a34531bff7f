/*
 * Computes the statistics of a test from its answers: the spread of the totals, how hard each
 * question was and how well it separates candidates, and how consistent the test is as a whole.
 * BuildAnalysis lays the answers out as a matrix of attempts by questions, and all later figures
 * come from that matrix. A figure that cannot be defined is NaN throughout, never 0. ApplyLines is
 * separate because the pass and excellence lines can change without the rest being computed again,
 * which is also all that happens to a report that arrives ready.
 */
#include "analysis/itemstats.h"

#include "core/utilities.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace lq {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Scores are sums of decimal points: a band or line edge compares with this much slack.
constexpr double kEdge = 1e-9;

// A grade is the share of a question's points that was earned, so it is held to the range 0 to 1.
double CleanGrade(double g) {
    if (!(g > 0)) return 0;   // NaN and negatives
    return g > 1 ? 1 : g;
}

bool IsKeyLetter(unsigned char c) { return c >= 'A' && c <= 'G'; }

// The option letters an answer holds (bit 0 = A), each once.
unsigned AnswerLetters(std::string_view answer) {
    // Order, case and repeats vanish in the bit set: "CA", "ac" and "AAC" all give 5.
    unsigned bits = 0;
    for (unsigned char c : answer) {
        if (c >= 'a' && c <= 'g') c = static_cast<unsigned char>(c - 'a' + 'A');
        if (IsKeyLetter(c)) bits |= 1u << (c - 'A');
    }
    return bits;
}

// The highest option letter the question text lists ("A." "B、" "(C)" "D．" ...), or -1.
int HighestListedOption(std::string_view text) {
    int highest = -1;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!IsKeyLetter(c)) continue;
        // A letter right after another letter or a digit is part of a word, so the A in "DNA." is
        // no option. Bytes of a Chinese character do not count as alphanumeric in the C locale, so
        // an option may follow one directly.
        const bool startOk = i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]));
        if (!startOk) continue;
        const std::string_view rest = text.substr(i + 1);
        const bool marker = !rest.empty() && (rest[0] == '.' || rest[0] == ')' || rest[0] == ':' ||
                                              rest.starts_with("．") || rest.starts_with("、") ||
                                              rest.starts_with("）") || rest.starts_with("："));
        if (marker) highest = std::max(highest, int(c - 'A'));
    }
    return highest;
}

// The text without spaces and control characters at both ends, as Trim, without a copy.
std::string_view Trimmed(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// The answer given in a cell ("" for none).
std::string_view Given(const std::vector<AnswerFact>& answers, int32_t index) {
    // An answer of blanks only gives the same empty view as no answer. The view points into
    // answers and must not outlive it.
    return index >= 0 ? Trimmed(answers[size_t(index)].answer) : std::string_view();
}

double Mean(const std::vector<double>& v) {
    if (v.empty()) return kNaN;
    return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
}

// Sample covariance (S - 1) of two columns of the same length.
double Covariance(const double* x, const double* y, size_t n, double mx, double my) {
    // One value has no spread, so fewer than two give NaN. Passing the same column twice gives its
    // variance: 0 and 2 around a mean of 1 give 2.
    if (n < 2) return kNaN;
    double s = 0;
    for (size_t i = 0; i < n; ++i) s += (x[i] - mx) * (y[i] - my);
    return s / double(n - 1);
}

double RateOf(int count, int of) { return of > 0 ? double(count) / double(of) : kNaN; }

}  // namespace

std::string KeyPart(std::string_view key) {
    // Without the bracket, cut is npos and substr takes the whole key.
    const size_t cut = key.find("【");
    return Trim(key.substr(0, cut));
}

bool IsChoiceQuestion(std::string_view kind, std::string_view key) {
    // A kind containing this word settles it. Otherwise the key decides: "A,C" is a choice, "Al"
    // is not because of the l, and an empty key is not because no letter was seen.
    if (kind.find("选择") != std::string_view::npos) return true;
    const std::string k = KeyPart(key);
    bool any = false;
    for (unsigned char c : k) {
        if (IsKeyLetter(c)) any = true;
        else if (c != ' ' && c != ',') return false;
    }
    return any;
}

// The normal density scaled to a count, so that it can lie over a histogram of n values in bands
// of width w. With n = 100, w = 10 and s = 10 the peak is about 39.9. Without a positive, finite s
// there is no curve.
double NormalCurve(double x, double n, double w, double m, double s) {
    if (!(s > 0) || !std::isfinite(s) || !std::isfinite(m)) return kNaN;
    const double z = (x - m) / s;
    return n * w * std::exp(-0.5 * z * z) / (s * std::sqrt(2 * M_PI));
}

std::string FigureText(double v, int decimals) {
    if (!std::isfinite(v)) return "—";
    char buf[64];
    // At two decimals -0.001 prints as "-0.00" and loses its sign below; "-0.50" keeps it because
    // a digit other than 0 is found.
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s(buf);
    // no "-0.00"
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return s;
}

void ApplyLines(AnalysisReport& r, const AnalysisOptions& options) {
    r.options = options;
    // Counting starts afresh, so the function can be applied to the same report repeatedly with
    // different lines.
    r.passCount = r.excellentCount = 0;
    // Written so that a NaN total also ends here. The rates are then undefined, while the counts
    // stay 0.
    if (!(r.total > 0) || r.candidates == 0) {
        r.passRate = r.excellentRate = kNaN;
        return;
    }
    // A line of 0.6 on a total of 100 is 60; a sum that rounding left at 59.9999999999 still
    // reaches it thanks to kEdge.
    const double pass = options.passFraction * r.total - kEdge, excellent = options.excellentFraction * r.total - kEdge;
    for (double t : r.totals) {
        if (t >= pass) ++r.passCount;
        if (t >= excellent) ++r.excellentCount;
    }
    r.passRate = RateOf(r.passCount, r.candidates);
    r.excellentRate = RateOf(r.excellentCount, r.candidates);
}

// An empty question list takes the columns from the answers, and an empty attempt list takes the
// rows from them, each in the order first seen. If a list is given, answers outside it are counted
// as ignored.
AnalysisReport BuildAnalysis(const std::vector<AnswerFact>& answers, const std::vector<AttemptFact>& attempts,
                             const std::vector<QuestionFact>& questions, const AnalysisOptions& options) {
    AnalysisReport r;

    // 1. the columns
    std::unordered_map<std::string, size_t> column;
    auto addQuestion = [&](const std::string& qkey, const std::string& kind, const std::string& text,
                           const std::string& key, double points) {
        // The index stored is the place the question is about to take in r.questions. For a
        // repeated qkey emplace fails, and the first description stands.
        if (!column.emplace(qkey, r.questions.size()).second) return;
        QuestionStats q;
        q.number = int(r.questions.size()) + 1;
        q.qkey = qkey;
        q.kind = kind;
        q.text = text;
        q.key = key;
        // Points that are negative or not finite count as 0. Such a question adds nothing to the
        // total, and its facility, spread and score rate stay undefined.
        q.points = std::isfinite(points) && points > 0 ? points : 0;
        r.questions.push_back(std::move(q));
    };
    for (const QuestionFact& q : questions) addQuestion(q.qkey, q.kind, q.text, q.key, q.points);
    if (questions.empty())
        for (const AnswerFact& a : answers) addQuestion(a.qkey, a.kind, std::string(), a.key, a.points);
    const size_t nq = r.questions.size();
    for (const QuestionStats& q : r.questions) r.total += q.points;

    // 2. the rows: attempts with at least one answer of a known question
    std::unordered_map<int64_t, size_t> listed;   // attempt -> place in the list
    std::vector<int64_t> order;
    if (!attempts.empty()) {
        for (const AttemptFact& a : attempts)
            if (listed.emplace(a.attempt, order.size()).second) order.push_back(a.attempt);
    } else {
        for (const AnswerFact& a : answers)
            if (listed.emplace(a.attempt, order.size()).second) order.push_back(a.attempt);
    }
    std::vector<char> hasAnswer(order.size(), 0);
    // A pass of its own, because the matrix can be sized only once it is known which attempts have
    // an answer. Those without one get no row and so do not pull the mean down.
    for (const AnswerFact& a : answers) {
        auto at = listed.find(a.attempt);
        if (at != listed.end() && column.count(a.qkey)) hasAnswer[at->second] = 1;
    }
    std::vector<size_t> rowOf(order.size(), SIZE_MAX);
    for (size_t i = 0; i < order.size(); ++i) {
        if (!hasAnswer[i]) {
            ++r.attemptsWithoutAnswers;
            continue;
        }
        rowOf[i] = r.attemptIds.size();
        r.attemptIds.push_back(order[i]);
    }
    const size_t ns = r.attemptIds.size();
    r.candidates = int(ns);

    // 3. the cells
    r.earned.assign(ns * nq, 0.0);
    std::vector<double> grade(ns * nq, 0.0);
    std::vector<int32_t> answerOf(ns * nq, -1);   // index into answers, -1 = none
    for (size_t i = 0; i < answers.size(); ++i) {
        const AnswerFact& a = answers[i];
        auto at = listed.find(a.attempt);
        auto col = column.find(a.qkey);
        if (at == listed.end() || col == column.end()) {
            ++r.ignoredAnswers;
            continue;
        }
        // Rows are stored one after another: with 20 questions, row 2 and column 5 give cell 45.
        // rowOf cannot be SIZE_MAX here, since an answer passing both lookups has already marked
        // its attempt in hasAnswer.
        const size_t cell = rowOf[at->second] * nq + col->second;
        // The last answer for a cell wins. Its grade and points overwrite the earlier ones, so a
        // duplicate is counted but never added twice.
        if (answerOf[cell] >= 0) ++r.duplicateAnswers;
        answerOf[cell] = int32_t(i);
        grade[cell] = CleanGrade(a.grade);
        r.earned[cell] = grade[cell] * r.questions[col->second].points;
    }
    // Totals are summed from the cells, not taken from the attempts' stored scores, so they always
    // agree with the question columns.
    r.totals.assign(ns, 0.0);
    for (size_t s = 0; s < ns; ++s)
        for (size_t q = 0; q < nq; ++q) r.totals[s] += r.earned[s * nq + q];

    // 4. the test figures
    r.mean = Mean(r.totals);
    r.highest = r.lowest = r.median = kNaN;
    if (ns > 0) {
        std::vector<double> sorted = r.totals;
        std::sort(sorted.begin(), sorted.end());
        r.lowest = sorted.front();
        r.highest = sorted.back();
        r.median = ns % 2 ? sorted[ns / 2] : (sorted[ns / 2 - 1] + sorted[ns / 2]) / 2;
    }
    ApplyLines(r, options);
    if (r.total > 0) {
        for (int b = 0; b < 10; ++b) r.bands.push_back({r.total * b / 10, r.total * (b + 1) / 10, 0});
        for (double t : r.totals) {
            // Each band includes its lower edge: 70 of 100 falls into the band from 70 to 80. A
            // full score computes to 10 and is clamped to 9, so the top band also includes its
            // upper edge.
            const int b = std::clamp(int(std::floor(t / r.total * 10 + kEdge)), 0, 9);
            ++r.bands[size_t(b)].count;
        }
    }
    // Sums of the powers of the deviations, divided by S below to become central moments. The
    // unbiased estimates that follow are built from them.
    double m2 = 0, m3 = 0, m4 = 0;
    for (double t : r.totals) {
        const double d = t - r.mean;
        m2 += d * d;
        m3 += d * d * d;
        m4 += d * d * d * d;
    }
    const double S = double(ns);
    if (ns > 0) m2 /= S, m3 /= S, m4 /= S;
    // Changes the divisor from S to S - 1, matching Covariance; alpha compares the two.
    const double varT = ns >= 2 ? m2 * S / (S - 1) : kNaN;   // k2
    r.sd = ns >= 2 ? std::sqrt(varT) : kNaN;
    // Sample skewness needs three totals that are not all equal, or a divisor would be 0. Totals
    // 0, 0, 3 have m3 = 2 and varT = 3, so the result is 9 / 5.196, about 1.73.
    r.skewness = ns >= 3 && varT > 0 ? (S * S / ((S - 1) * (S - 2)) * m3) / std::pow(varT, 1.5) : kNaN;
    // Excess kurtosis, so a normal distribution lies near 0. The divisor S - 3 is why four totals
    // are needed.
    r.kurtosis = ns >= 4 && varT > 0
                     ? (S * S / ((S - 1) * (S - 2) * (S - 3)) * ((S + 1) * m4 - 3 * (S - 1) * m2 * m2)) / (varT * varT)
                     : kNaN;

    // 5. the questions
    std::vector<double> x(ns), rest(ns), xs(ns), rs(ns);
    double sumItemVar = 0, sumPQ = 0;
    bool dichotomous = true;
    for (size_t q = 0; q < nq; ++q) {
        QuestionStats& st = r.questions[q];
        double sumX = 0, answeredEarned = 0;
        int answered = 0;
        for (size_t s = 0; s < ns; ++s) {
            const size_t cell = s * nq + q;
            x[s] = r.earned[cell];
            // The total without this question. Comparing a question with a total that contains it
            // would make it look better than it is.
            rest[s] = r.totals[s] - x[s];
            sumX += x[s];
            // A single partly earned grade anywhere rules out KR-20, which is defined only for
            // right or wrong answers.
            if (grade[cell] != 0 && grade[cell] != 1) dichotomous = false;
            if (grade[cell] >= 1) ++st.fullMarks;
            const int a = answerOf[cell];
            // A blank answer still counts as 0 points in the mean, but it is left out of the score
            // rate.
            if (!Given(answers, a).empty()) {
                ++answered;
                answeredEarned += x[s];
            } else {
                ++st.blank;
            }
        }
        st.attempts = answered;
        st.mean = ns ? sumX / S : kNaN;
        const double meanRest = ns ? r.mean - st.mean : kNaN;
        const double varX = Covariance(x.data(), x.data(), ns, st.mean, st.mean);
        const double varRest = Covariance(rest.data(), rest.data(), ns, meanRest, meanRest);
        const double cov = Covariance(x.data(), rest.data(), ns, st.mean, meanRest);
        sumItemVar += varX;
        const double p = ns ? double(st.fullMarks) / S : kNaN;
        // The variance of a question scored as nothing or full points, taken with divisor S; KR-20
        // below therefore divides by m2 and not by varT.
        sumPQ += p * (1 - p) * st.points * st.points;
        const bool scored = st.points > 0;
        st.facility = scored ? st.mean / st.points : kNaN;
        st.sd = scored ? std::sqrt(varX) / st.points : kNaN;
        // Facility covers everybody, the score rate only those who answered. If 8 of 10 answer a
        // 2-point question and earn 12 points together, facility is 0.6 and the score rate 0.75.
        st.scoreRate = scored && answered > 0 ? answeredEarned / (answered * st.points) : kNaN;
        st.discrimination = varX > 0 && varRest > 0 ? cov / std::sqrt(varX * varRest) : kNaN;
        // the largest covariance the two distributions allow: both sorted the same way
        xs = x;
        // Pairing smallest with smallest and largest with largest gives the greatest covariance
        // these values can reach. Efficiency is the share of it actually reached, so 1 means the
        // question ranks candidates as well as its scores allow.
        rs = rest;
        std::sort(xs.begin(), xs.end());
        std::sort(rs.begin(), rs.end());
        const double covMax = Covariance(xs.data(), rs.data(), ns, st.mean, meanRest);
        st.efficiency = covMax > 0 ? cov / covMax : kNaN;
        // A NaN fails the comparison, so the negation also marks a question on which everybody
        // scored the same. The two tests below work the other way: an undefined facility sets
        // neither flag.
        st.lowDiscrimination = ns >= 2 && !(st.discrimination >= kReviewDiscrimination);
        st.tooEasy = st.facility > kReviewEasy;
        st.tooHard = st.facility < kReviewHard;

        // answers given: option letters or distinct texts
        st.choice = IsChoiceQuestion(st.kind, st.key);
        std::unordered_map<std::string_view, std::pair<int, double>> texts;   // views into the answers
        unsigned keyBits = AnswerLetters(KeyPart(st.key));
        int highest = -1;
        std::vector<int> letterCount(7, 0);
        for (size_t s = 0; s < ns; ++s) {
            const size_t cell = s * nq + q;
            const std::string_view given = Given(answers, answerOf[cell]);
            // Blank answers gather under the empty text and are ranked like any other.
            auto& t = texts[given];
            ++t.first;
            t.second += grade[cell];
            if (st.choice) {
                // An answer "AC" counts once for A and once for C, so the option counts can add up
                // to more than the number of attempts.
                const unsigned bits = AnswerLetters(given);
                for (int l = 0; l < 7; ++l)
                    if (bits & (1u << l)) ++letterCount[size_t(l)], highest = std::max(highest, l);
            }
        }
        if (st.choice) {
            for (int l = 0; l < 7; ++l)
                if (keyBits & (1u << l)) highest = std::max(highest, l);
            // Options run up to the highest letter chosen, in the key or listed in the text. With
            // A to D listed, key B and nobody choosing D, D still appears with a count of 0.
            highest = std::max(highest, HighestListedOption(st.text));
            for (int l = 0; l <= highest; ++l)
                st.options.push_back({char('A' + l), letterCount[size_t(l)], (keyBits & (1u << l)) != 0});
        }
        // the most frequent first; only those kept are copied, cut to kAnswerBytes
        std::vector<std::pair<std::string_view, std::pair<int, double>>> ranked(texts.begin(), texts.end());
        const size_t keep = std::min(kTopAnswers, ranked.size());
        // Equal counts are ordered by the text; otherwise the result would depend on the hash
        // map's order and could vary between runs.
        std::partial_sort(ranked.begin(), ranked.begin() + std::ptrdiff_t(keep), ranked.end(), [](const auto& a, const auto& b) {
            return a.second.first != b.second.first ? a.second.first > b.second.first : a.first < b.first;
        });
        for (size_t i = 0; i < keep; ++i)
            st.topAnswers.push_back({CutUtf8(ranked[i].first, kAnswerBytes), ranked[i].second.first,
                                     ranked[i].second.second / ranked[i].second.first});
    }

    // 6. internal consistency
    const double I = double(nq);
    const bool alphaDefined = nq >= 2 && ns >= 2 && varT > 0;
    // Cronbach's alpha: with two questions whose variances sum to 3 and a total variance of 4, it
    // is 2 * (1 - 0.75) = 0.5.
    r.alpha = alphaDefined ? I / (I - 1) * (1 - sumItemVar / varT) : kNaN;
    r.kr20 = alphaDefined && dichotomous ? I / (I - 1) * (1 - sumPQ / m2) : kNaN;
    // max keeps rounding from putting a negative number under the root. An alpha of 0.5 gives
    // 0.707, and with a standard deviation of 2 the standard error is about 1.41.
    r.errorRatio = std::isfinite(r.alpha) ? std::sqrt(std::max(0.0, 1 - r.alpha)) : kNaN;
    r.standardError = std::isfinite(r.errorRatio) ? r.sd * r.errorRatio : kNaN;
    return r;
}

AnalysisReport BuildAnalysis(const AnalysisInput& in, const AnalysisOptions& options) {
    if (!in.ready) return BuildAnalysis(in.answers, in.attempts, in.questions, options);
    // Works on a copy, so the input keeps its report and can be asked again with other lines.
    AnalysisReport r = *in.ready;
    ApplyLines(r, options);
    return r;
}

}  // namespace lq
