// The exam exchange of the session protocol: an exam on a stored or an automatic paper is run by
// the data server, which keeps the attempt, the paper's keys, every answer and the clock. The
// program and the server both use these texts; the server grades with the same functions the
// program uses (GradePaper below, over GradeAnswer and ComputeResult).
//
// Requests go as op "Exam" with the action as suffix; bodies and replies are forms (FormEncode)
// or a form, a line feed and a paper snapshot:
//   Open     ""                      200: the caller's open attempt as a form, or "" when none
//   Start    ExamStart form          200: attempt + LF + the paper without its keys
//                                    409: the caller has an open attempt (its form in the body)
//   Answers  AnswerBatch form        200: the attempt (remaining seconds); 409: the attempt is closed
//   Paper    "attempt=ID"            200: attempt + LF + the paper without its keys, with the
//                                    answers the server holds in dati
//   HandIn   AnswerBatch form        200: attempt (with its score) + LF + the graded paper with keys
//   AnalysisPapers ""                200: the papers with handed-in attempts, one per line
//                                    (paper digits 4 or 5)
//   Analysis "paper=P&from=D&to=D"   200: the score report computed on the server (analysiswire.h)
#pragma once

#include "data/dataset.h"
#include "data/protocol.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lq {

namespace examop {
inline constexpr std::string_view kOpen = "Open";
inline constexpr std::string_view kStart = "Start";
inline constexpr std::string_view kAnswers = "Answers";
inline constexpr std::string_view kPaper = "Paper";
inline constexpr std::string_view kHandIn = "HandIn";
inline constexpr std::string_view kAnalysisPapers = "AnalysisPapers";
inline constexpr std::string_view kAnalysis = "Analysis";
}  // namespace examop
// Status of an exchange about an attempt that is no longer open (or of a start while one is).
inline constexpr int kStatusAttemptClosed = 409;

// What the candidate asks to start.
struct ExamStart {
    bool automatic = false;   // an automatic paper drawn on the server, else a stored paper
    std::string paper;        // stored paper: its name
    std::string spec;         // automatic paper: the specialty code
    std::string groups;       // automatic paper: "count=points" lines, one per group (CR LF after each)
    std::string minutes;      // the time the candidate typed
    std::string name;         // the candidate's name as entered
};
std::string EncodeExamStart(const ExamStart& s);
std::optional<ExamStart> DecodeExamStart(std::string_view body);

// An attempt as the program sees it.
struct AttemptInfo {
    int64_t id = 0;
    std::string kind;        // exam kind as in scores.sdw
    std::string paper;       // the paper's description as in scores.szy
    std::string name;        // the candidate's name
    std::string start;       // the server's start time hh:nn:ss
    std::string end;         // the server's hand-in time (closed attempts)
    int minutes = 0;
    int64_t remaining = 0;   // seconds left by the server's clock
    bool open = true;
    std::string score;       // two decimals, once graded
};
std::string EncodeAttempt(const AttemptInfo& a);
std::optional<AttemptInfo> DecodeAttempt(std::string_view form);

// A reply carrying an attempt and a paper.
std::string JoinAttemptReply(const AttemptInfo& a, std::string_view snapshot);
bool SplitAttemptReply(std::string_view body, AttemptInfo& a, std::string_view& snapshot);

// Answers of one attempt by question key; leftWindow (hand-in only, -1 when not said) how often
// the exam window was left.
struct AnswerBatch {
    int64_t attempt = 0;
    int leftWindow = -1;
    std::map<std::string, std::string> answers;
};
std::string EncodeAnswers(const AnswerBatch& b);
std::optional<AnswerBatch> DecodeAnswers(std::string_view body);

// The paper as a candidate may see it before hand-in: the rows with daan, dati and df emptied
// (answers given: dati from the map by primaryguid). A snapshot.
std::string UnkeyedPaper(const Dataset& paper, const std::map<std::string, std::string>& answers = {});
// The paper with its keys and without answers or grades: what is kept once for every attempt that
// sits it.
std::string KeptPaper(const Dataset& paper);
// Puts the answers into dati (by primaryguid) and grades every row into df as the question frame
// does; the total as the result browser computes it.
double GradePaper(Dataset& paper, const std::map<std::string, std::string>& answers);

// One answer of an attempt as kept: the question's key, type and points, the answer as given, its
// grade (the fraction earned, as df) and when it arrived (seconds since the epoch, 0 unknown).
struct AnswerRow {
    std::string qkey, kind, fz, answer;
    double grade = 0;
    int64_t at = 0;
};
// The answers of a graded paper, one per question in paper order (at left 0).
std::vector<AnswerRow> AnswersOfGradedPaper(const Dataset& paper);

}  // namespace lq
