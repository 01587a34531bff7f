/*
 * Turns a computed score report into JSON text and back. Single figures travel under named keys,
 * while bands, options, attempts and question facts are short arrays read by position, so the
 * encoding and decoding halves must change together. Doubles pass through Num in both directions,
 * which carries an undefined figure as null. The single answers are not part of the text: the
 * receiver gets the finished report and cannot compute it anew. A text that fails anywhere leaves
 * the output empty.
 */
#include "analysis/analysiswire.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace lq {

namespace {

using nlohmann::json;

// JSON has no notation for NaN or infinity, so both are written as null. An infinity therefore
// comes back as NaN.
json Num(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }
// Null, or anything else that is not a number, reads as NaN instead of failing. The key itself
// must still exist, because the callers fetch it with at().
double Num(const json& j) {
    return j.is_number() ? j.get<double>() : std::numeric_limits<double>::quiet_NaN();
}

json QuestionJson(const QuestionStats& q) {
    json options = json::array(), top = json::array();
    // Read back by index in QuestionOf. The letter goes as a one-character string because the
    // library would store a plain char as an integer.
    for (const auto& o : q.options) options.push_back({std::string(1, o.letter), o.count, o.inKey});
    for (const auto& a : q.topAnswers) top.push_back({a.answer, a.count, Num(a.meanGrade)});
    return {{"number", q.number},       {"qkey", q.qkey},         {"kind", q.kind},
            {"text", q.text},           {"key", q.key},           {"points", Num(q.points)},
            {"attempts", q.attempts},   {"fullMarks", q.fullMarks}, {"mean", Num(q.mean)},
            {"facility", Num(q.facility)}, {"sd", Num(q.sd)},     {"discrimination", Num(q.discrimination)},
            {"efficiency", Num(q.efficiency)}, {"scoreRate", Num(q.scoreRate)}, {"choice", q.choice},
            {"options", options},       {"blank", q.blank},       {"top", top},
            {"low", q.lowDiscrimination}, {"easy", q.tooEasy},    {"hard", q.tooHard}};
}

// at() throws on a missing key or index and get() on a wrong type. Nothing is caught here:
// DecodeAnalysis handles it for the whole text, so no half-read question gets out.
QuestionStats QuestionOf(const json& j) {
    QuestionStats q;
    q.number = j.at("number").get<int>();
    q.qkey = j.at("qkey").get<std::string>();
    q.kind = j.at("kind").get<std::string>();
    q.text = j.at("text").get<std::string>();
    q.key = j.at("key").get<std::string>();
    q.points = Num(j.at("points"));
    q.attempts = j.at("attempts").get<int>();
    q.fullMarks = j.at("fullMarks").get<int>();
    q.mean = Num(j.at("mean"));
    q.facility = Num(j.at("facility"));
    q.sd = Num(j.at("sd"));
    q.discrimination = Num(j.at("discrimination"));
    q.efficiency = Num(j.at("efficiency"));
    q.scoreRate = Num(j.at("scoreRate"));
    q.choice = j.at("choice").get<bool>();
    for (const auto& o : j.at("options")) {
        const std::string letter = o.at(0).get<std::string>();
        // An empty letter text becomes 'A' rather than a NUL character.
        q.options.push_back({letter.empty() ? 'A' : letter[0], o.at(1).get<int>(), o.at(2).get<bool>()});
    }
    q.blank = j.at("blank").get<int>();
    for (const auto& a : j.at("top")) q.topAnswers.push_back({a.at(0).get<std::string>(), a.at(1).get<int>(), Num(a.at(2))});
    q.lowDiscrimination = j.at("low").get<bool>();
    q.tooEasy = j.at("easy").get<bool>();
    q.tooHard = j.at("hard").get<bool>();
    return q;
}

json Numbers(const std::vector<double>& v) {
    json out = json::array();
    for (double d : v) out.push_back(Num(d));
    return out;
}

// A null keeps its place as a NaN, so positions stay aligned and the size check in DecodeAnalysis
// counts it.
std::vector<double> Numbers(const json& j) {
    std::vector<double> out;
    out.reserve(j.size());
    for (const auto& d : j) out.push_back(Num(d));
    return out;
}

}  // namespace

std::string EncodeAnalysis(const AnalysisInput& in) {
    const AnalysisReport& r = *in.ready;
    json bands = json::array(), questions = json::array(), attempts = json::array(), facts = json::array();
    for (const auto& b : r.bands) bands.push_back({Num(b.lo), Num(b.hi), b.count});
    for (const auto& q : r.questions) questions.push_back(QuestionJson(q));
    for (const auto& a : in.attempts)
        attempts.push_back({a.attempt, a.candidate, a.name, a.started, a.handedIn, a.seconds, Num(a.score)});
    // The facts go apart from the statistics above, in the shape of AnalysisInput, because the
    // receiver fills both lists and the workbook takes both.
    for (const auto& q : in.questions) facts.push_back({q.qkey, q.kind, q.text, q.key, Num(q.points)});
    // DecodeAnalysis requires every key written here, so one renamed or dropped on this side alone
    // makes the whole reply unreadable.
    json j = {{"pass", Num(r.options.passFraction)},
              {"excellent", Num(r.options.excellentFraction)},
              {"total", Num(r.total)},
              {"candidates", r.candidates},
              {"mean", Num(r.mean)},
              {"highest", Num(r.highest)},
              {"lowest", Num(r.lowest)},
              {"median", Num(r.median)},
              {"passCount", r.passCount},
              {"excellentCount", r.excellentCount},
              {"passRate", Num(r.passRate)},
              {"excellentRate", Num(r.excellentRate)},
              {"bands", bands},
              {"sd", Num(r.sd)},
              {"skewness", Num(r.skewness)},
              {"kurtosis", Num(r.kurtosis)},
              {"alpha", Num(r.alpha)},
              {"kr20", Num(r.kr20)},
              {"errorRatio", Num(r.errorRatio)},
              {"standardError", Num(r.standardError)},
              {"questions", questions},
              {"attemptIds", r.attemptIds},
              {"totals", Numbers(r.totals)},
              {"earned", Numbers(r.earned)},
              {"withoutAnswers", r.attemptsWithoutAnswers},
              {"ignored", r.ignoredAnswers},
              {"duplicates", r.duplicateAnswers},
              {"attempts", attempts},
              {"questionFacts", facts}};
    // The -1 keeps the text on one line and false leaves Chinese characters as UTF-8. With
    // replace, a broken byte sequence in a name or answer becomes the replacement character; the
    // default handler would throw and lose the report.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool DecodeAnalysis(std::string_view text, AnalysisInput& out, std::string* error) {
    // Cleared first, so nothing of an earlier load survives in a reused object.
    out = AnalysisInput{};
    try {
        const json j = json::parse(text);
        AnalysisReport r;
        r.options.passFraction = Num(j.at("pass"));
        r.options.excellentFraction = Num(j.at("excellent"));
        r.total = Num(j.at("total"));
        r.candidates = j.at("candidates").get<int>();
        r.mean = Num(j.at("mean"));
        r.highest = Num(j.at("highest"));
        r.lowest = Num(j.at("lowest"));
        r.median = Num(j.at("median"));
        r.passCount = j.at("passCount").get<int>();
        r.excellentCount = j.at("excellentCount").get<int>();
        r.passRate = Num(j.at("passRate"));
        r.excellentRate = Num(j.at("excellentRate"));
        for (const auto& b : j.at("bands")) r.bands.push_back({Num(b.at(0)), Num(b.at(1)), b.at(2).get<int>()});
        r.sd = Num(j.at("sd"));
        r.skewness = Num(j.at("skewness"));
        r.kurtosis = Num(j.at("kurtosis"));
        r.alpha = Num(j.at("alpha"));
        r.kr20 = Num(j.at("kr20"));
        r.errorRatio = Num(j.at("errorRatio"));
        r.standardError = Num(j.at("standardError"));
        for (const auto& q : j.at("questions")) r.questions.push_back(QuestionOf(q));
        r.attemptIds = j.at("attemptIds").get<std::vector<int64_t>>();
        r.totals = Numbers(j.at("totals"));
        r.earned = Numbers(j.at("earned"));
        // earned is a flat matrix, one row per attempt and one column per question: 30 attempts
        // with 20 questions need 30 totals and 600 entries. Later code computes cell positions
        // from these sizes, so a shorter array would be read past its end. The exception is caught
        // below like any parse error.
        if (r.totals.size() != r.attemptIds.size() || r.earned.size() != r.attemptIds.size() * r.questions.size())
            throw std::runtime_error("the matrix does not match its attempts and questions");
        r.attemptsWithoutAnswers = j.at("withoutAnswers").get<int>();
        r.ignoredAnswers = j.at("ignored").get<int>();
        r.duplicateAnswers = j.at("duplicates").get<int>();
        // These rows go straight into out while the report is still a local, which is why the
        // catch block has to clear out again.
        for (const auto& a : j.at("attempts"))
            out.attempts.push_back({a.at(0).get<int64_t>(), a.at(1).get<std::string>(), a.at(2).get<std::string>(),
                                    a.at(3).get<std::string>(), a.at(4).get<std::string>(), a.at(5).get<int>(),
                                    Num(a.at(6))});
        for (const auto& q : j.at("questionFacts"))
            out.questions.push_back({q.at(0).get<std::string>(), q.at(1).get<std::string>(), q.at(2).get<std::string>(),
                                     q.at(3).get<std::string>(), Num(q.at(4))});
        // Set last, once everything has been read. With ready filled, BuildAnalysis uses this
        // report instead of computing one.
        out.ready = std::move(r);
        return true;
    } catch (const std::exception& e) {
        // Attempts or questions may have been added before the exception, so they are dropped and
        // the caller never sees part of a report.
        out = AnalysisInput{};
        if (error) *error = std::string("the score report from the server cannot be read: ") + e.what();
        return false;
    }
}

}  // namespace lq
