// Exams graded on the server: the attempts of candidates on stored and automatic papers, their
// answers as they are given, the server's clock, and the grading at hand-in or time-up with the
// program's own grading functions. Talks to the store only through DataStore.
#pragma once

#include "datastore.h"
#include "data/dataaccess.h"
#include "analysis/itemstats.h"
#include "exam/examwire.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace lqserver {

// The facts of the closed attempts of a paper (stored paper name or specialty code) started on days
// from..to (yyyymmdd, 0 for no bound), for the item analysis: one read of the attempts, one of their
// answers, one of the distinct papers.
bool AnalysisFacts(DataStore& store, const std::string& paper, int fromDay, int toDay, lq::AnalysisInput& out,
                   std::string* error);

class ExamDesk {
public:
    // Seconds since the epoch by the server's clock (tests set it).
    using Clock = std::function<int64_t()>;
    // A notice to keep: who, from where, the text.
    using Notify = std::function<void(const std::string& user, const std::string& peer, const std::string& text)>;

    ExamDesk(DataStore& store, Notify notify, Clock clock = {}, int graceSeconds = kGraceSeconds);

    // One exchange (op "Exam", the action as suffix) of a caller with a session.
    StoreReply Handle(const std::string& caller, std::string_view action, std::string_view body,
                      const std::string& peer);

    // Closes and grades every open attempt past its time and the grace; answers how many.
    int CloseOverdue();
    // Closes and grades one open attempt now (the administrator's command): 200, 404 no such
    // attempt, 409 closed already.
    StoreReply Close(int64_t id);

    int64_t Now() const { return clock_(); }

    // The network's allowance after the exam time: answers still count, hand-in still grades them.
    static constexpr int kGraceSeconds = 15;
    // Limits of one answers exchange.
    static constexpr size_t kMaxAnswerBytes = 64 * 1024;

private:
    struct PaperFacts;   // what the answers of an attempt are checked against
    StoreReply Start(const Caller& caller, std::string_view body, const std::string& peer);
    StoreReply StartNew(const Caller& caller, const lq::ExamStart& req, const std::string& peer);
    // The candidate's open attempts: the first not past its time is offered to continue (reply 409
    // with it, true); those past it are graded and closed (false when all were, reply untouched).
    bool OfferOpen(const std::vector<AttemptRecord>& open, StoreReply& reply);
    StoreReply Answers(const std::string& caller, std::string_view body);
    StoreReply Paper(const std::string& caller, std::string_view body);
    StoreReply HandIn(const std::string& caller, std::string_view body);
    StoreReply OpenOf(const std::string& caller);
    // The score reports (the caller holds a paper digit): the papers with handed-in attempts, and
    // one paper's report computed here.
    StoreReply AnalysisPapers();
    StoreReply Analysis(std::string_view body);

    // The caller's attempt by id (404 when none or another's).
    bool OwnAttempt(const std::string& caller, int64_t id, AttemptRecord& out, StoreReply& refusal);
    // The same, open: one past its time is graded first, and a closed one is refused with 409 and
    // the attempt.
    bool OwnOpenAttempt(const std::string& caller, int64_t id, AttemptRecord& out, StoreReply& refusal);
    // Grades and closes the attempt with the final answers (when given in time); the notice goes
    // out when this call closed it.
    // gradedOut and closedOut get the graded paper and the closed attempt when this call closed it.
    bool Grade(const AttemptRecord& a, const std::map<std::string, std::string>* final, int leftWindow,
               std::string* error, lq::Dataset* gradedOut = nullptr, AttemptRecord* closedOut = nullptr);
    // The graded paper of a closed attempt (reply of a hand-in, also when repeated).
    StoreReply Graded(const AttemptRecord& a);
    std::shared_ptr<const PaperFacts> Facts(const AttemptRecord& a, std::string* error);
    bool Overdue(const AttemptRecord& a) const { return Now() > a.deadline + grace_; }
    lq::AttemptInfo Info(const AttemptRecord& a) const;

    // A stored paper as served to exams: kept while the store's count of writes to test stands.
    struct ServedPaper {
        uint64_t writes = 0;
        std::string key, szy, unkeyed;
    };
    // While one start reads a paper that is not kept, the room's other starts of it wait here and
    // then find it kept: a paper is read once, not once per query thread.
    struct LoadGate {
        std::shared_ptr<std::mutex> paper;
        std::unique_lock<std::mutex> held;
    };
    // The stored paper's served form, from the keeping or read anew (nullptr with the reply to give).
    // When read anew, gate stays held until the start has stored its attempt and kept the paper.
    std::shared_ptr<const ServedPaper> Served(const std::string& name, lq::DataAccess& data, StoreReply& refusal,
                                              std::string& bytes, LoadGate& gate);
    std::shared_ptr<const ServedPaper> Kept(const std::string& name, uint64_t writes);

    DataStore& store_;
    Notify notify_;
    Clock clock_;
    int grace_;
    std::mutex m_;
    std::map<std::string, std::shared_ptr<const PaperFacts>> facts_;   // by paper key
    std::map<std::string, std::shared_ptr<const ServedPaper>> served_;  // by stored paper name
    std::map<std::string, std::shared_ptr<std::mutex>> loading_;        // by stored paper name
};

}  // namespace lqserver
