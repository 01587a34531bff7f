/*
 * Runs the program's side of an exam held by the data server: starting or finding one, fetching
 * its paper again, and delivering answers until the hand-in. The free functions do one exchange
 * each and translate its result and status into an ExamCall. During the exam an AnswerCourier
 * takes over: Note records changes in memory and in the pending file, and its thread sends them
 * and retries after failures. One mutex guards that shared state and another keeps exchanges on
 * the transport apart. The pending file links two runs, since both the courier's constructor and
 * ResumeServerExam read it.
 */
#include "exam/serverexam.h"

#include "core/utilities.h"
#include "data/schema.h"
#include "data/snapshot.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace lq {

// The paper's text and then the minutes fill the two placeholders; ResumeQuestion passes them in
// this order and with these types.
const char* const kResumeQuestionFormat = "你有一场未交卷的考试(%s),剩余%d分钟,是否继续?";
const char* const kHandInUnsentText =
    "交卷没有送到服务器:答案都已保存在本机,考试没有结束。请检查网络,程序会自动重试,也可以再点交卷。";
const char* const kAnswersWaitingFormat = "有%d题答案等待发送到服务器";

namespace {

// The answers kept in the pending file, when they belong to that attempt.
std::map<std::string, std::string> ReadPending(const std::string& path, int64_t attempt) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::stringstream ss;
    ss << in.rdbuf();
    auto batch = DecodeAnswers(ss.str());
    // The file may be left from another exam; checking the attempt keeps those answers out of this
    // one.
    if (!batch || batch->attempt != attempt) return {};
    return batch->answers;
}

// Status 0 means that no reply came. A 409 counts as Closed here, so StartServerExam, where it
// means an exam is already open, tests for it before calling this.
ExamCall Outcome(bool ok, int status) {
    if (ok) return ExamCall::Ok;
    if (status == kStatusAttemptClosed) return ExamCall::Closed;
    return status == 0 ? ExamCall::Unreachable : ExamCall::Refused;
}

// A reply that is an attempt and a paper: both read, or Refused with the message.
ExamCall ReadPaperReply(const std::string& reply, Dataset& paper, AttemptInfo& attempt, std::string& message) {
    std::string_view snapshot;
    AttemptInfo a;
    Dataset rows;
    std::string error;
    // Both parts are read into locals and moved out only when both succeed, so a bad reply leaves
    // the caller's paper and attempt alone. The error text stays empty when the split itself
    // failed.
    if (!SplitAttemptReply(reply, a, snapshot) || !LoadSnapshotBytes(rows, snapshot, &error)) {
        message = "the server's reply is not an exam paper" + (error.empty() ? std::string() : ": " + error);
        return ExamCall::Refused;
    }
    rows.first();
    paper = std::move(rows);
    attempt = std::move(a);
    return ExamCall::Ok;
}

}  // namespace

std::string ResumeQuestion(const AttemptInfo& a) {
    char buf[512];
    // Rounds up to whole minutes: 61 seconds give (61 + 59) / 60 = 2, 60 give 1 and 0 gives 0.
    const int minutes = int((a.remaining + 59) / 60);
    std::snprintf(buf, sizeof buf, kResumeQuestionFormat, a.paper.substr(0, 200).c_str(), minutes);
    return buf;
}

ExamCall StartServerExam(DataAccess& data, const ExamStart& request, Dataset& paper, AttemptInfo& attempt,
                         std::string& message) {
    std::string reply;
    int status = 0;
    const bool ok = data.ExamExchange(examop::kStart, EncodeExamStart(request), reply, status);
    // Tested before ok because the body is now the form of the open attempt, not a message to
    // show.
    if (status == kStatusAttemptClosed) {
        auto open = DecodeAttempt(reply);
        if (!open) return message = "the server's reply is not an exam", ExamCall::Refused;
        attempt = *open;
        return ExamCall::OpenAlready;
    }
    if (!ok) {
        message = status == 0 ? data.lastError : reply;
        return Outcome(false, status);
    }
    return ReadPaperReply(reply, paper, attempt, message);
}

ExamCall FindOpenExam(DataAccess& data, AttemptInfo& attempt) {
    std::string reply;
    int status = 0;
    if (!data.ExamExchange(examop::kOpen, "", reply, status)) return Outcome(false, status);
    // An empty body is the server's way of saying that the user has no open attempt.
    if (reply.empty()) return ExamCall::Closed;
    auto open = DecodeAttempt(reply);
    if (!open) return ExamCall::Refused;
    attempt = *open;
    return ExamCall::Ok;
}

ExamCall ResumeServerExam(DataAccess& data, int64_t id, Dataset& paper, AttemptInfo& attempt, std::string& message,
                          const std::string& pendingPath) {
    // A batch with no answers and no window count encodes to just the attempt id, which is all the
    // Paper action takes.
    AnswerBatch which;
    which.attempt = id;
    std::string reply;
    int status = 0;
    if (!data.ExamExchange(examop::kPaper, EncodeAnswers(which), reply, status)) {
        message = status == 0 ? data.lastError : reply;
        return Outcome(false, status);
    }
    const ExamCall r = ReadPaperReply(reply, paper, attempt, message);
    if (r != ExamCall::Ok) return r;
    // Answers given here that the server never acknowledged are newer than its own.
    const auto pending = ReadPending(pendingPath, id);
    if (!pending.empty()) {
        for (int row = 1; row <= paper.recordCount(); ++row) {
            paper.setRecNo(row);
            auto it = pending.find(paper.asString(col::primaryguid));
            // Goes by the paper's rows, so a pending key that matches no question is ignored.
            if (it == pending.end()) continue;
            paper.edit();
            paper.setValue(col::dati, Value(it->second));
            paper.post();
        }
        paper.mergeChangeLog();
        paper.first();
    }
    return ExamCall::Ok;
}

// --- the courier ---

AnswerCourier::AnswerCourier(std::unique_ptr<RemoteService> transport, std::string host, std::string user,
                             int64_t attempt, std::string pendingPath, std::chrono::milliseconds debounce,
                             std::chrono::milliseconds retry)
    : transport_(std::move(transport)), host_(std::move(host)), user_(std::move(user)), attempt_(attempt),
      pendingPath_(std::move(pendingPath)), debounce_(debounce), retry_(retry) {
    // What an earlier run of the program kept for this attempt goes out first.
    waiting_ = ReadPending(pendingPath_, attempt_);
    // Counts the restored answers as already noted, so a later Note with the same text is not
    // taken for a change.
    noted_ = waiting_;
    if (!waiting_.empty()) dueAt_ = std::chrono::steady_clock::now();
    // Started last: Loop reads the answers and the due time set above, which until here need no
    // lock.
    thread_ = std::thread([this] { Loop(); });
}

AnswerCourier::~AnswerCourier() {
    {
        // The flag is set under the lock so that the thread cannot check it, miss the change and
        // then sleep through the wake-up. The join below waits for an exchange in progress;
        // whatever is still unsent stays in the pending file.
        std::lock_guard<std::mutex> l(m_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void AnswerCourier::Note(const std::map<std::string, std::string>& answers) {
    std::lock_guard<std::mutex> l(m_);
    bool changed = false;
    for (const auto& [key, answer] : answers) {
        auto it = noted_.find(key);
        if (it != noted_.end() && it->second == answer) continue;
        if (it == noted_.end() && answer.empty()) continue;   // never answered: nothing to send
        noted_[key] = answer;
        waiting_[key] = answer;
        changed = true;
    }
    if (!changed) return;
    // Written before any sending and while m_ is held, so the file matches waiting_ even if the
    // program stops right after.
    WritePending();
    const auto due = std::chrono::steady_clock::now() + debounce_;
    // The due time only moves earlier. With the default 1500 ms, changes at 0 and 1000 ms both go
    // out at 1500; steady typing cannot postpone the sending.
    if (due < dueAt_) dueAt_ = due;
    cv_.notify_all();
}

void AnswerCourier::Flush() {
    std::lock_guard<std::mutex> l(m_);
    if (waiting_.empty()) return;
    // Only wakes the thread, so the caller does not wait for the network.
    dueAt_ = std::chrono::steady_clock::now();
    cv_.notify_all();
}

int AnswerCourier::Waiting() const {
    std::lock_guard<std::mutex> l(m_);
    return int(waiting_.size());
}

std::optional<int64_t> AnswerCourier::Remaining() const {
    std::lock_guard<std::mutex> l(m_);
    if (!remaining_) return std::nullopt;
    const auto passed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - heardAt_).count();
    // Stops at zero: 10 seconds left and 12 passed give 0.
    return std::max<int64_t>(0, *remaining_ - passed);
}

void AnswerCourier::WritePending() {
    if (waiting_.empty()) {
        // With nothing waiting the file goes away, so the next run finds no answers to restore.
        std::remove(pendingPath_.c_str());
        return;
    }
    AnswerBatch b;
    b.attempt = attempt_;
    b.answers = waiting_;
    ReplaceFileContents(pendingPath_, EncodeAnswers(b));
}

// Takes m_ itself, so it must be called without that lock. An unreadable form changes nothing and
// the old countdown goes on.
void AnswerCourier::Heard(const std::string& attemptForm) {
    auto a = DecodeAttempt(attemptForm);
    if (!a) return;
    std::lock_guard<std::mutex> l(m_);
    remaining_ = a->remaining;
    heardAt_ = std::chrono::steady_clock::now();
    if (!a->open) closed_ = true;
}

void AnswerCourier::Loop() {
    std::unique_lock<std::mutex> l(m_);
    while (!stopping_) {
        if (dueAt_ == std::chrono::steady_clock::time_point::max()) cv_.wait(l);
        else cv_.wait_until(l, dueAt_);
        if (stopping_) break;
        if (waiting_.empty() || std::chrono::steady_clock::now() < dueAt_ || closed_) {
            // Parks the due time when there is nothing to do; left in the past, it would make the
            // wait return at once and the loop spin.
            if (waiting_.empty() || closed_) dueAt_ = std::chrono::steady_clock::time_point::max();
            continue;
        }
        // The lock is released during the exchange so that Note, Waiting and Remaining do not
        // block on a slow network.
        l.unlock();
        const bool sent = SendWaiting();
        l.lock();
        // In the remaining case, sent but with an answer changed meanwhile, the due time still
        // lies in the past and the next pass sends at once.
        if (waiting_.empty()) dueAt_ = std::chrono::steady_clock::time_point::max();
        else if (!sent) dueAt_ = std::chrono::steady_clock::now() + retry_;
    }
}

bool AnswerCourier::SendWaiting() {
    // Lock order is sendM_ before m_, here and in HandIn. m_ is held only to copy or update, not
    // across the exchange.
    std::lock_guard<std::mutex> one(sendM_);
    AnswerBatch b;
    b.attempt = attempt_;
    {
        std::lock_guard<std::mutex> l(m_);
        b.answers = waiting_;
    }
    // A hand-in may have emptied the list while this call waited for its turn on the transport.
    if (b.answers.empty()) return true;
    std::string reply;
    int status = 0;
    bool ok = false;
    try {
        ok = transport_ && transport_->PostExam(host_, user_, examop::kAnswers, EncodeAnswers(b), reply, status);
    } catch (const std::exception&) {
        ok = false;
    }
    reached_ = status != 0;
    if (status == kStatusAttemptClosed) {
        Heard(reply);
        // Set even if the reply's form could not be read. The answers stay waiting, and Loop stops
        // sending them.
        closed_ = true;
        return false;
    }
    if (!ok) return false;
    Heard(reply);
    std::lock_guard<std::mutex> l(m_);
    // Acknowledged: what was sent, unless it changed again meanwhile.
    for (const auto& [key, answer] : b.answers) {
        auto it = waiting_.find(key);
        // If "A" was sent and "B" noted meanwhile, the texts differ, so "B" stays waiting for the
        // next exchange.
        if (it != waiting_.end() && it->second == answer) waiting_.erase(it);
    }
    WritePending();
    return true;
}

ExamCall AnswerCourier::HandIn(const std::map<std::string, std::string>& answers, int leftWindow, Dataset& graded,
                               AttemptInfo& result, std::string& message) {
    // Comes before both locks, as Note takes m_ itself, and puts the final answers on disk in case
    // the exchange fails.
    Note(answers);
    std::lock_guard<std::mutex> one(sendM_);
    AnswerBatch b;
    b.attempt = attempt_;
    b.leftWindow = leftWindow;
    {
        std::lock_guard<std::mutex> l(m_);
        // Every answer noted goes along, not just the waiting ones.
        b.answers = noted_;
    }
    std::string reply;
    int status = 0;
    bool ok = false;
    try {
        ok = transport_ && transport_->PostExam(host_, user_, examop::kHandIn, EncodeAnswers(b), reply, status);
    } catch (const std::exception& e) {
        message = e.what();
    }
    reached_ = status != 0;
    if (!ok) {
        if (status == 0 && transport_) message = transport_->LastError();
        else if (status != 0) message = reply.substr(0, 300);
        return status == 0 ? ExamCall::Unreachable : ExamCall::Refused;
    }
    const ExamCall r = ReadPaperReply(reply, graded, result, message);
    // Only a readable graded paper ends the attempt. Otherwise the waiting answers and their file
    // are kept, and the hand-in can be tried again.
    if (r == ExamCall::Ok) {
        std::lock_guard<std::mutex> l(m_);
        waiting_.clear();
        closed_ = true;
        WritePending();
    }
    return r;
}

}  // namespace lq
