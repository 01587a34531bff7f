// The program's side of exams run by the data server (network edition with a session): starting
// one and getting its paper without keys, offering an open one again after the program or the
// machine stopped, keeping every answer until the server has it, and the hand-in that brings back
// the graded paper. Plain logic over DataAccess; the exam set-ups and the main window call it.
#pragma once

#include "data/dataaccess.h"
#include "data/dataset.h"
#include "exam/examwire.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace lq {

// Where the answers not yet acknowledged by the server are kept between the program's runs.
inline constexpr std::string_view kPendingAnswersPath = "ini/answers.pending";

// How an exchange about an exam went.
enum class ExamCall {
    Ok,            // done; the attempt (and paper) filled in
    OpenAlready,   // a start found an exam of this user not handed in: the attempt is that one
    Closed,        // the attempt is closed (handed in, or its time is over by the server's clock)
    Refused,       // the server refused (message says why)
    Unreachable,   // no answer: nothing is known to have changed
};

// The messages the program shows.
extern const char* const kResumeQuestionFormat;   // "你有一场未交卷的考试(%s),剩余%d分钟,是否继续?"
extern const char* const kHandInUnsentText;       // the hand-in did not reach the server
extern const char* const kAnswersWaitingFormat;   // "有%d题答案等待发送到服务器" (the exam page's notice)
std::string ResumeQuestion(const AttemptInfo& a);

// Starts an exam on the server; paper gets the rows without keys (Ok) and the dataset is left as
// it was otherwise.
ExamCall StartServerExam(DataAccess& data, const ExamStart& request, Dataset& paper, AttemptInfo& attempt,
                         std::string& message);
// The caller's open attempt (Ok), none (Closed), or why it is not known.
ExamCall FindOpenExam(DataAccess& data, AttemptInfo& attempt);
// The open attempt's paper without keys, with the answers the server holds in dati and the
// answers of pendingPath for this attempt over them.
ExamCall ResumeServerExam(DataAccess& data, int64_t id, Dataset& paper, AttemptInfo& attempt, std::string& message,
                          const std::string& pendingPath = std::string(kPendingAnswersPath));

// The candidate's answers of one attempt on their way to the server. Answers noted are written to
// the pending file at once and sent by a thread of the courier's own, over a companion transport,
// a moment later (or at once when flushed); the file keeps what the server has not acknowledged,
// so a program that stops loses nothing given. While the server cannot be reached the courier
// tries again every few seconds.
class AnswerCourier {
public:
    AnswerCourier(std::unique_ptr<RemoteService> transport, std::string host, std::string user, int64_t attempt,
                  std::string pendingPath = std::string(kPendingAnswersPath),
                  std::chrono::milliseconds debounce = std::chrono::milliseconds(1500),
                  std::chrono::milliseconds retry = std::chrono::milliseconds(3000));
    ~AnswerCourier();
    AnswerCourier(const AnswerCourier&) = delete;
    AnswerCourier& operator=(const AnswerCourier&) = delete;

    // The answers as they stand now (question key -> answer): those that changed are kept and sent.
    void Note(const std::map<std::string, std::string>& answers);
    // Sends what is waiting now (a move between questions).
    void Flush();
    // Answers given and not yet acknowledged.
    int Waiting() const;
    // Whether the last exchange reached the server.
    bool Reached() const { return reached_; }
    // The server said the attempt is closed (time over).
    bool Closed() const { return closed_; }
    // Seconds left by the server's clock as of its last reply, counted down since then by this
    // machine's steady clock (never its calendar clock); nothing before the first reply.
    std::optional<int64_t> Remaining() const;
    // Sends what is waiting and hands in with every answer; graded gets the graded paper with its
    // keys. Unreachable keeps everything for another try. Called on any thread but one at a time.
    ExamCall HandIn(const std::map<std::string, std::string>& answers, int leftWindow, Dataset& graded,
                    AttemptInfo& result, std::string& message);
    int64_t attempt() const { return attempt_; }

private:
    void Loop();
    // One answers exchange with what is waiting; true when the server took them.
    bool SendWaiting();
    void WritePending();   // under m_
    void Heard(const std::string& attemptForm);

    std::unique_ptr<RemoteService> transport_;
    std::string host_, user_;
    int64_t attempt_;
    std::string pendingPath_;
    std::chrono::milliseconds debounce_, retry_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::map<std::string, std::string> noted_;     // every answer as last noted
    std::map<std::string, std::string> waiting_;   // noted, not acknowledged
    std::chrono::steady_clock::time_point dueAt_ = std::chrono::steady_clock::time_point::max();
    std::optional<int64_t> remaining_;
    std::chrono::steady_clock::time_point heardAt_;
    std::atomic<bool> reached_{true};
    std::atomic<bool> closed_{false};
    bool stopping_ = false;
    std::mutex sendM_;   // one exchange at a time on the transport
    std::thread thread_;
};

}  // namespace lq
