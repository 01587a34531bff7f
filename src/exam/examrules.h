// The server's exam rules (first row of table testset) and what the exam set-ups decide with them:
// which digits of zhset allow what, the prescribed exam time, the accepted exam lengths, the
// per-type summary of a paper, loading the paper for an exam and the exam parameter row.
// Plain logic over DataAccess: the set-up dialogs and the result browser call it.
#pragma once

#include "data/dataaccess.h"
#include "data/dataset.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lq {

// The wrong-question collection: written by the result browser, practised on the practice page.
inline constexpr std::string_view kWrongCollectionPath = "ini/cuoti.bin";

// Positions of zhset (counted from 1) and what "1" there allows.
namespace zh {
inline constexpr int kSaveRandomSettings = 1;   // automatic set-up: "保存出题设置" enabled
inline constexpr int kEditRandomPaper = 2;      // automatic set-up: counts and time may be changed
inline constexpr int kStartRandomExam = 3;      // automatic set-up: "开始考试" enabled
inline constexpr int kBrowsePaper = 4;          // result browser: the graded paper may be viewed
inline constexpr int kPaperFiles = 5;       // paper files may be used
inline constexpr int kOwnTime = 6;          // the candidate's exam time stands
inline constexpr int kStartExam = 7;        // exams may be started
}  // namespace zh

// The rules as read from testset. An empty table or an empty zhset allows everything.
struct ExamRules {
    std::string zhset;                       // as stored ("" = everything allowed)
    std::optional<std::string> testTime;     // the prescribed minutes; none when the cell is null or blank
    // Whether the digit at the position (from 1) is "1"; true for every position when zhset is empty.
    bool Allows(int position) const;
};

// Whether the digit at the position (from 1) of a zhset text is "1"; an empty text allows all.
bool ZhsetAllows(std::string_view zhset, int position);

// The rules of the first row of a fetched testset dataset (no row: everything allowed).
ExamRules ReadExamRules(const Dataset& testset);
// "select * from testset" into buf and the rules it holds; nothing when the query fails (the
// caller says "网络连接有问题,请稍候再试!" and refuses what it was asked).
std::optional<ExamRules> FetchExamRules(DataAccess& data, Dataset& buf);

// Accepted exam lengths in minutes: an exam must end, and within one working day.
inline constexpr int kMinExamMinutes = 1;
inline constexpr int kMaxExamMinutes = 600;
// The minutes of a time text (trimmed, digits only) when they lie in the accepted range.
std::optional<int> ParseExamMinutes(std::string_view text);
// The message for a time outside the range: "考试时间应为1到600分钟!".
std::string ExamMinutesMessage();
// Said by a practice or an automatic paper when the current specialty has no questions.
inline constexpr const char* kNoSpecQuestionsText = "题库中没有本专业的题!";

// What the start of an exam decides about its time: the minutes that stand (the server's time
// when it prescribes one and the candidate may not keep their own) and whether the prescribed time
// replaced a different text.
struct ExamTime {
    std::string text;        // the time text after the rules
    bool replaced = false;   // "服务端定义的考试时间为:" + testtime + "分钟!" is due
};
ExamTime ApplyTimeRule(const ExamRules& rules, std::string_view candidateTime);

// One row of a paper's per-type summary: type, number of questions, sum of fz as text.
struct TypeSummary {
    std::string kind;
    int count = 0;
    std::string points;
};
// The paper's rows counted per kind, the kinds in the order they first come (type order for a paper
// sorted by SortByType, as the loads below and the exam set-up sort it); fz summed with empty or
// unreadable cells as 0. With roundHundredths a sum with a decimal point is shown to the hundredth
// (stored papers); paper files show the sum unshortened.
std::vector<TypeSummary> SummarizePaper(const Dataset& paper, bool roundHundredths);

// Whether the dataset has the columns an exam needs (those of table test that the frame and the
// result browser read and write: primaryguid, spec, kind, ti, daan, dati, fz, df).
bool HasPaperColumns(const Dataset& ds);

// Paper names of the store: "select distinct spec from test" (false when the query fails).
bool FetchPaperNames(DataAccess& data, Dataset& buf, std::vector<std::string>& names);
// The rows of a stored paper: "select * from test where spec=" + quoted name.
bool FetchStoredPaper(DataAccess& data, std::string_view name, Dataset& paper);

// Why a paper could not be made ready for an exam.
enum class PaperLoad { Ok, Unreadable, NotAPaper, Empty };
// Loads a paper file (a snapshot) into the dataset, emptied first; the rows sorted by type
// (SortByType with the type list).
PaperLoad LoadPaperFile(const std::string& path, Dataset& paper);
// The stored paper into the dataset, sorted by type.
PaperLoad LoadStoredPaper(DataAccess& data, std::string_view name, Dataset& paper);
// The message for a paper that cannot serve an exam (empty for Ok).
std::string PaperLoadMessage(PaperLoad result);

// The exam parameter row (row 1 of sgrid_canshu), columns 0..7: column 1 candidate, 2 minutes,
// 3 paper description, 4 exam kind, 5 start time "hh:nn:ss", 6 hand-in time (empty), 7 score "0".
using ExamParameterRow = std::array<std::string, 8>;
ExamParameterRow MakeExamParameters(std::string_view candidate, std::string_view minutes,
                                    std::string_view paperDescription, std::string_view examKind,
                                    std::string_view startTime);
// "库内试卷,专业为:" + spec or "试卷文件,专业为:" + spec.
std::string PaperDescription(bool fromFile, std::string_view spec);
// The current local time as "hh:nn:ss".
std::string ClockTimeNow();

}  // namespace lq
