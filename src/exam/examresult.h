// The result of an exam after hand-in: the score per question type and in total, the lines the
// result browser shows, the local history file ini/cj.txt, the notice to the data server, the
// scores row, the graded paper as a document and the wrong questions as a collection file.
// Plain logic over Dataset and DataAccess; the result browser (unttestinfo) calls it.
#pragma once

#include "data/dataaccess.h"
#include "data/dataset.h"
#include "papers/docx.h"

#include <string>
#include <string_view>
#include <vector>

namespace lq {

// Columns of the exam parameter row (row 1 of sgrid_canshu).
namespace exampar {
inline constexpr int kName = 1;      // candidate
inline constexpr int kMinutes = 2;   // exam time in minutes
inline constexpr int kPaper = 3;     // paper description
inline constexpr int kKind = 4;      // exam kind
inline constexpr int kStart = 5;     // start time hh:nn:ss
inline constexpr int kEnd = 6;       // hand-in time
inline constexpr int kScore = 7;     // total score, two decimals
inline constexpr int kRow = 1;
}  // namespace exampar

// Exam kinds as recorded in scores.sdw.
extern const char* const kManualExamKind;   // "人工组卷考试"
extern const char* const kAutoExamKind;     // "自动组卷考试"
extern const char* const kPracticeKind;     // "模拟练习"

// A number read from its trimmed text; empty or not a number counts as 0.
double ScoreNumber(std::string_view text);
// Two decimals ("%.2f"): 86.5 -> "86.50".
std::string TwoDecimals(double v);

// The result list of a graded paper (rows in their current order): one group line per run of
// questions of one type ("单选题   题数:10   分值:20   得分:16"), then "总 成 绩:   " + total.
struct ExamResult {
    std::vector<std::string> lines;
    double total = 0;
};
ExamResult ComputeResult(const Dataset& paper);

// The four lines that head an exam in the lists.
std::vector<std::string> ExamHeaderLines(std::string_view paper, std::string_view name, std::string_view start,
                                         std::string_view end);

// --- history file ---
inline constexpr size_t kHistoryMaxLines = 5000;
extern const char* const kHistorySeparator;   // 30 "="
extern const char* const kHistoryPath;        // "ini/cj.txt"
// The lines of the history file (UTF-8, CR LF or LF); empty when it is missing or unreadable.
std::vector<std::string> ReadHistory(const std::string& path);
// Keeps the newest lines within maxLines: whole exams go first (up to a separator line), so the
// history still starts with an exam's first line where it can.
void LimitHistory(std::vector<std::string>& lines, size_t maxLines = kHistoryMaxLines);
// The history as loaded when the browser opens: read, limited, with a separator when it holds
// more than one line.
std::vector<std::string> OpenHistory(const std::string& path);
// Replaces the file with the lines (CR LF after each but the last); the folder is created.
bool WriteHistory(const std::string& path, std::vector<std::string> lines);

// --- records ---
// The notice to the data server: user + " 参加 " + paper + " 考试,得到" + total + "分".
std::string ScoreNotice(std::string_view user, std::string_view paper, double total);
// "离开考试窗口 N 次": how often the exam window was hidden or lost the focus during the exam; the
// result shows it and the notice of an exam carries it after a comma.
std::string LeftWindowLine(int times);
// Today as yyyy-mm-dd (local time), the date recorded with a score.
std::string TodayText();

struct ScoreRecord {
    std::string sip, uname, sxm, szy, sdw, testdate, starttime, endtime, scj;
};
// Appends the row to table scores through buf (the empty scores dataset is fetched into it first).
// Empty on success, else the message to show.
std::string RecordScore(DataAccess& data, const ScoreRecord& record, Dataset& buf);
// Standalone edition: keeps the graded paper's answers for the score reports (tables attempts,
// attemptpapers, answers), as the data server keeps the exams it grades: the paper with its keys
// once, one attempt row, one answer row per question, in one transaction. started and handedIn in
// seconds since the epoch; paper names the stored paper or the specialty. Nothing in the network
// edition. Empty on success, else the message to show.
std::string KeepAttempt(DataAccess& data, const ScoreRecord& record, const std::string& paper, int64_t started,
                        int64_t handedIn, int leftWindow, const Dataset& graded);
extern const char* const kKeepAnswersFailedText;   // "保存答题记录失败!"
extern const char* const kScoreFetchFailedText;   // "网络传输有问题，请稍候再试!"
extern const char* const kScoreSaveFailedText;    // "更新成绩记录失败!"

// --- server exam rules ---
extern const char* const kRulesUnreadableText;    // "网络连接有问题,请稍候再试!"
extern const char* const kBrowseForbiddenText;    // "服务端不允许查看浏览试卷！"
// Whether the graded paper may be viewed; the message to show when not (rules unreadable or
// position 4 of zhset not "1").
std::string BrowseRefusal(DataAccess& data, Dataset& buf);

// --- documents and files ---
// The graded paper: title, then per type a heading and per question its text, picture, the key,
// the candidate's answer and the points earned with the accuracy and a mark.
void BuildGradedDocument(DocxDocument& doc, const Dataset& paper);
// Rows whose df is below 1, with the paper's columns, as a snapshot file replacing the previous one.
bool SaveWrongQuestions(const Dataset& paper, const std::string& path, int* count = nullptr,
                        std::string* error = nullptr);

}  // namespace lq
