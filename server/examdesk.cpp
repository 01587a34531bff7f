/*
 * Runs exams on the server: a start loads or draws a paper and opens an attempt, answers are
 * stored while it is open, and closing grades it and writes the scores row. Handle is the entry
 * for client requests, while Close and CloseOverdue end attempts from the server's side. Every
 * closing goes through Grade, which leaves it to the store's transaction to decide who closed the
 * attempt. Papers are stored with their keys, but candidates get an unkeyed copy until the attempt
 * is closed. The caches served_, loading_ and facts_ are shared between threads under m_, which is
 * not held during store reads.
 */
#include "examdesk.h"

#include "analysis/analysisfacts.h"
#include "analysis/analysiswire.h"

#include "core/userport.h"
#include "core/utilities.h"
#include "data/dataaccess.h"
#include "data/protocol.h"
#include "data/schema.h"
#include "data/snapshot.h"
#include "exam/autopaper.h"
#include "exam/examresult.h"
#include "exam/examrules.h"
#include "papers/randompaper.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <ctime>

namespace lqserver {

namespace {

int64_t SystemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The program's reads with the server's own rights, for the shared paper functions.
class StoreReads : public lq::RemoteService {
public:
    // Keeps a reference, so the store must outlive this object.
    explicit StoreReads(DataStore& store) : store_(store) {}
    // The first two arguments are ignored and the query runs with the server's rights. Whoever
    // uses this must have checked the caller's permission beforehand.
    bool RequestData(const std::string&, const std::string&, std::string_view sql, std::string& reply) override {
        return store_.ServerQuery(sql, reply, &error_);
    }
    // Both write calls answer false, so a shared paper function can read through this object but
    // not change the store.
    bool PostCommand(const std::string&, const std::string&, std::string_view, std::string_view) override {
        return false;
    }
    bool PostRecord(const std::string&, const std::string&, std::string_view, std::string_view) override {
        return false;
    }
    std::string LastError() const override { return error_; }

private:
    DataStore& store_;
    std::string error_;
};

// What the drawing would tell a user: kept as the refusal's text.
class QuietPort : public lq::UserPort {
public:
    // Keeps the first message and drops later ones, so the refusal shows what was said first.
    void info(const std::string& text) override {
        if (said.empty()) said = text;
    }
    // Nobody is there to answer, so a question counts as "no" and its text is kept like a message.
    bool ask(const std::string& text) override {
        if (said.empty()) said = text;
        return false;
    }
    std::string said;
};

StoreReply Reply(int status, std::string body) { return {status, std::move(body)}; }

}  // namespace

// What Answers needs to know of a paper: which questions it has, with their kind and points.
// Shared as const once cached, so it can be read without holding m_.
struct ExamDesk::PaperFacts {
    std::string owner;
    std::map<std::string, std::pair<std::string, std::string>> questions;   // key -> kind, fz
};

// An empty clock falls back to the system's. The grace is the number of seconds past the deadline
// during which answers sent with a hand-in still count.
ExamDesk::ExamDesk(DataStore& store, Notify notify, Clock clock, int graceSeconds)
    : store_(store), notify_(std::move(notify)), clock_(clock ? std::move(clock) : Clock(SystemSeconds)),
      grace_(graceSeconds) {}

StoreReply ExamDesk::Handle(const std::string& caller, std::string_view action, std::string_view body,
                            const std::string& peer) {
    namespace op = lq::examop;
    try {
        // These actions depend on registration and permission digits, so the account is read
        // first. The ones further down depend on whose attempt it is and work from the caller's
        // name alone.
        if (action == op::kStart || action == op::kAnalysisPapers || action == op::kAnalysis) {
            std::string error;
            Caller c;
            if (!store_.FindCaller(caller, c, &error)) return Failed(error);
            if (!c.registered) return Refused("user " + caller + " is not registered");
            if (action == op::kStart) return Start(c, body, peer);
            // the score reports: the paper digits
            if (!HasDigit(c, 4) && !HasDigit(c, 5)) return Refused("no permission for the score reports");
            return action == op::kAnalysis ? Analysis(body) : AnalysisPapers();
        }
        if (action == op::kAnswers) return Answers(caller, body);
        if (action == op::kPaper) return Paper(caller, body);
        if (action == op::kHandIn) return HandIn(caller, body);
        if (action == op::kOpen) return OpenOf(caller);
    } catch (const std::exception& e) {
        // An exception from decoding, the store or grading ends as a 500 reply to this request and
        // goes no further.
        return Failed(e.what());
    }
    return {400, "unknown exam action " + std::string(action)};
}

lq::AttemptInfo ExamDesk::Info(const AttemptRecord& a) const {
    lq::AttemptInfo i;
    i.id = a.id;
    i.kind = a.kind;
    i.paper = a.szy;
    i.name = a.sxm;
    i.start = lq::LocalTimeText(a.started, "%H:%M:%S");
    if (!a.open) i.end = lq::LocalTimeText(a.handedIn, "%H:%M:%S");
    i.minutes = a.minutes;
    // Sent as seconds left, so the client's own clock does not matter. It stops at zero during the
    // grace: with a deadline of 1000 and the time at 1010 the reply says 0, not -10.
    i.remaining = a.open ? std::max<int64_t>(0, a.deadline - Now()) : 0;
    i.open = a.open;
    i.score = a.scj;
    return i;
}

StoreReply ExamDesk::Start(const Caller& caller, std::string_view body, const std::string& peer) {
    auto req = lq::DecodeExamStart(body);
    if (!req) return {400, "malformed exam start"};
    // Digit 7 admits to automatic papers and digit 6 to stored ones. A refusal here comes before
    // the search for an open exam below, so it offers none.
    if (!HasDigit(caller, req->automatic ? 7 : 6)) return Refused("no permission for this exam");
    StoreReply r = StartNew(caller, *req, peer);
    // Other statuses go back unchanged: a success, a server failure, or an open attempt that
    // StartNew has already offered.
    if (r.status != 400 && r.status != 403 && r.status != 404) return r;
    // A start refused for its paper, its time or the rules still finds the candidate's open exam,
    // which is offered to continue (one past its time is graded first).
    std::vector<AttemptRecord> open;
    std::string error;
    AttemptFilter mine;
    mine.uname = caller.name;
    mine.openOnly = true;
    if (!store_.Attempts(mine, open, &error)) return Failed(error);
    StoreReply offer;
    return OfferOpen(open, offer) ? offer : r;
}

// True means the reply is filled in, with an offer or a failure, and the caller must return it.
// False means every attempt in the list was overdue and is now closed, so a new start may go
// ahead.
bool ExamDesk::OfferOpen(const std::vector<AttemptRecord>& open, StoreReply& reply) {
    std::string error;
    for (const auto& a : open) {
        // The status is the one also used for closed attempts. The client tells the two apart by
        // the open flag in the attempt's line.
        if (!Overdue(a)) return reply = Reply(lq::kStatusAttemptClosed, lq::EncodeAttempt(Info(a))), true;
        if (!Grade(a, nullptr, -1, &error)) return reply = Failed(error), true;
    }
    return false;
}

StoreReply ExamDesk::StartNew(const Caller& caller, const lq::ExamStart& req, const std::string& peer) {
    std::string error;
    StoreReads reads(store_);
    lq::DataAccess data;
    data.networkEdition = true;
    data.serverHost = "server";
    data.userName = caller.name;
    // The shared functions below read through this pointer, so reads must live as long as data is
    // used.
    data.remote = &reads;
    lq::Dataset rulesBuf;
    const auto rules = lq::FetchExamRules(data, rulesBuf);
    if (!rules) return Failed("the exam rules cannot be read");
    lq::Dataset paper;
    AttemptRecord a;
    std::string minutesText = req.minutes;
    std::shared_ptr<const ServedPaper> served;
    // Stays empty when the paper came from served_. CreateAttempt takes empty bytes to mean that
    // the store already has the paper under its key.
    std::string servedBytes;   // the paper with keys, when this start read it
    // Declared here and not inside Served, so that a lock taken there lasts until this start has
    // stored the paper and put it in served_. Starts waiting for the same paper then find it
    // there. If this start fails, returning releases the lock and the next one loads the paper
    // itself.
    LoadGate gate;
    if (!req.automatic) {
        if (!rules->Allows(lq::zh::kStartExam)) return Refused("服务端不允许开始考试，请稍候!");
        // The requested time passes through the rules before it is parsed, so the candidate's
        // figure is not taken as sent.
        minutesText = lq::ApplyTimeRule(*rules, req.minutes).text;
        StoreReply refusal;
        served = Served(req.paper, data, refusal, servedBytes, gate);
        if (!served) return refusal;
        a.kind = lq::kManualExamKind;
        a.paper = req.paper;
        a.szy = served->szy;
        a.paperKey = served->key;
    } else {
        if (!rules->Allows(lq::zh::kStartRandomExam)) return Refused("服务端不允许开始考试，请稍候!");
        lq::QuestionList list;
        std::vector<lq::GroupRow> groups;
        if (!lq::LoadBankStatistics(data, req.spec, list, groups)) return Failed("the bank cannot be read");
        if (groups.empty()) return {404, lq::kNoSpecQuestionsText};
        // With this rule on, the candidate's question counts and minutes are used; otherwise both
        // come from the saved settings and those in the request are ignored.
        if (rules->Allows(lq::zh::kEditRandomPaper)) {
            lq::ApplyGenerationSettings(req.groups, groups);
        } else {
            // The specialty's saved counts and time stand: the candidate may not change them.
            lq::RandomSettings saved;
            if (!lq::LoadRandomSettings(data, req.spec, saved)) return Failed("the paper settings cannot be read");
            if (!saved.found) return Refused("这个专业没有保存出题设置,不能开始考试!");
            lq::ApplyGenerationSettings(saved.tlshu, groups);
            minutesText = saved.testtime;
        }
        QuietPort port;
        std::vector<std::string> keys;
        if (!lq::DrawExamPaper(data, req.spec, list, groups, paper, keys, port))
            return {400, port.said.empty() ? std::string("no paper was drawn") : port.said};
        if (paper.isEmpty()) return {400, "没有抽到试题,请检查出题数量！"};
        // asString reads the current row, so the description comes from the last question drawn.
        // The cursor goes back to the first row before the paper is used further.
        paper.last();
        a.kind = lq::kAutoExamKind;
        a.paper = req.spec;
        a.szy = paper.fieldIndex(lq::col::spec) >= 0 ? paper.asString(lq::col::spec) : req.spec;
        paper.first();
    }
    // Parsed after both branches, because either may have replaced the requested text.
    const auto minutes = lq::ParseExamMinutes(minutesText);
    if (!minutes) return {400, lq::ExamMinutesMessage()};

    a.uname = caller.name;
    a.sxm = lq::Trim(req.name).empty() ? caller.name : lq::Trim(req.name).substr(0, 30);
    a.sip = peer;
    a.started = Now();
    a.minutes = *minutes;
    // In seconds: started at 1000 with 90 minutes gives 1000 + 5400 = 6400.
    a.deadline = a.started + int64_t(*minutes) * 60;
    // One exam at a time: the store makes the attempt only when the candidate has none open. An open
    // one is offered to continue; one past its time is graded first, and the start tried again.
    StoreReply instead;
    // False means that instead holds the reply to return. Each round lets the store check for open
    // attempts and create the new one in a single call. Another start can slip in after the
    // overdue ones are graded, hence the retry, and the limit of three keeps this from looping
    // forever.
    const auto make = [&](const std::string& bytes) {
        for (int round = 0; round < 3; ++round) {
            std::vector<AttemptRecord> open;
            if (!store_.CreateAttempt(a, bytes, open, &error)) return instead = Failed(error), false;
            if (open.empty()) return true;
            if (OfferOpen(open, instead)) return false;
        }
        instead = Failed("the candidate's open exams could not be closed");
        return false;
    };
    // The paper as it was at the start is the one graded, whatever happens to the store's copy:
    // kept once per paper for all the attempts that sit it.
    if (served) {
        if (!make(servedBytes)) return instead;
        // Cached only now that an attempt has stored the paper, because later starts that find it
        // in served_ send no bytes. A write count of zero means the store does not count writes,
        // so a cached copy could not be checked for changes and none is kept.
        if (!servedBytes.empty() && served->writes) {
            std::lock_guard<std::mutex> l(m_);
            // Both maps are emptied once served_ holds 257 papers. Starts and replies under way
            // hold shared pointers, so their papers and locks stay alive. At worst a paper is
            // loaded again.
            if (served_.size() > 256) served_.clear(), loading_.clear();
            served_[req.paper] = served;
        }
        // The paper after the attempt's line, shared with every start of it.
        return {200, lq::JoinAttemptReply(Info(a), ""), std::shared_ptr<const std::string>(served, &served->unkeyed)};
    }
    const std::string bytes = lq::SnapshotBytes(paper);
    // The key is taken from the content, keys included, so two draws that give the same bytes
    // share one stored paper.
    a.paperKey = lq::CertificateFingerprint(bytes);
    if (!make(bytes)) return instead;
    return {200, lq::JoinAttemptReply(Info(a), lq::UnkeyedPaper(paper))};
}

// An entry with another write count is treated as missing. It stays in the map until a later start
// replaces it.
std::shared_ptr<const ExamDesk::ServedPaper> ExamDesk::Kept(const std::string& name, uint64_t writes) {
    std::lock_guard<std::mutex> l(m_);
    auto it = served_.find(name);
    return it != served_.end() && it->second->writes == writes ? it->second : nullptr;
}

// Null means refused, with refusal filled in. When the paper had to be loaded, bytes gets the
// keyed form and gate may still hold the paper's lock on return. A cached paper leaves bytes empty
// and the lock free.
std::shared_ptr<const ExamDesk::ServedPaper> ExamDesk::Served(const std::string& name, lq::DataAccess& data,
                                                                StoreReply& refusal, std::string& bytes,
                                                                LoadGate& gate) {
    // The count first: a write committed while the paper is read makes the next start read it again.
    const uint64_t writes = store_.WriteCount(lq::tbl::test);
    // Without a write count there is neither cache nor waiting: each start reads the paper for
    // itself.
    if (writes) {
        if (auto kept = Kept(name, writes)) return kept;
        {
            // m_ covers just the lookup of the paper's own mutex. Waiting for that mutex with m_
            // held would stop the starts of all other papers, and also the thread that needs m_ to
            // publish this one.
            std::lock_guard<std::mutex> l(m_);
            auto& paper = loading_[name];
            if (!paper) paper = std::make_shared<std::mutex>();
            gate.paper = paper;
        }
        gate.held = std::unique_lock<std::mutex>(*gate.paper);
        // A second look, because the start that held the lock may have cached the paper meanwhile.
        // When a whole room starts at once, one request loads and the rest return here.
        if (auto kept = Kept(name, writes)) {
            // Released early, since nothing is left to load and the waiting starts can create
            // their attempts side by side.
            gate.held.unlock();
            return kept;
        }
    }
    lq::Dataset paper;
    const lq::PaperLoad loaded = lq::LoadStoredPaper(data, name, paper);
    if (loaded != lq::PaperLoad::Ok) {
        refusal = {404, lq::PaperLoadMessage(loaded)};
        return nullptr;
    }
    paper.first();
    auto s = std::make_shared<ServedPaper>();
    s->writes = writes;
    s->szy = lq::PaperDescription(false, paper.asString(lq::col::spec));
    bytes = lq::SnapshotBytes(paper);
    s->key = lq::CertificateFingerprint(bytes);
    // Made once and then sent to all starts that share this paper.
    s->unkeyed = lq::UnkeyedPaper(paper);
    return s;   // kept by the start once its attempt stored the paper
}

bool ExamDesk::OwnAttempt(const std::string& caller, int64_t id, AttemptRecord& out, StoreReply& refusal) {
    std::vector<AttemptRecord> found;
    std::string error;
    AttemptFilter f;
    f.id = id;
    if (!store_.Attempts(f, found, &error)) {
        refusal = Failed(error);
        return false;
    }
    // Another user's attempt gets the same answer as a missing one, so the reply does not tell
    // which numbers exist.
    if (found.empty() || found.front().uname != caller) {
        refusal = {404, "no such exam of this user"};
        return false;
    }
    out = found.front();
    return true;
}

// True only for an attempt that was open and within its time when read. An overdue one is graded
// on the spot, without waiting for CloseOverdue. The attempt can still be closed before the caller
// writes, so SaveAnswers reports that again.
bool ExamDesk::OwnOpenAttempt(const std::string& caller, int64_t id, AttemptRecord& out, StoreReply& refusal) {
    if (!OwnAttempt(caller, id, out, refusal)) return false;
    std::string error;
    if (out.open && Overdue(out)) {
        if (!Grade(out, nullptr, -1, &error)) return refusal = Failed(error), false;
        out.open = false;
    }
    if (!out.open) return refusal = Reply(lq::kStatusAttemptClosed, lq::EncodeAttempt(Info(out))), false;
    return true;
}

// Cached by the paper's key, not the attempt's number, so a room sitting one paper reads it once.
// The key comes from the content, so an entry cannot go stale.
std::shared_ptr<const ExamDesk::PaperFacts> ExamDesk::Facts(const AttemptRecord& a, std::string* error) {
    {
        std::lock_guard<std::mutex> l(m_);
        auto it = facts_.find(a.paperKey);
        if (it != facts_.end()) return it->second;
    }
    std::string bytes;
    std::vector<AnswerRecord> answers;
    bool found = false;
    if (!store_.AttemptPaper(a.id, bytes, answers, found, error) || !found) return nullptr;
    lq::Dataset paper;
    if (!lq::LoadSnapshotBytes(paper, bytes, error)) return nullptr;
    auto facts = std::make_shared<PaperFacts>();
    // A missing kind or points column gives empty texts. Without a key column the map stays empty
    // and Answers refuses every question.
    const int cKey = paper.fieldIndex(lq::col::primaryguid), cKind = paper.fieldIndex(lq::col::kind),
              cFz = paper.fieldIndex(lq::col::fz);
    for (int r = 0; r < paper.recordCount() && cKey >= 0; ++r)
        facts->questions[paper.valueAt(r, cKey).asString()] = {cKind >= 0 ? paper.valueAt(r, cKind).asString() : "",
                                                                cFz >= 0 ? paper.valueAt(r, cFz).asString() : ""};
    // The paper was read without the lock, so two threads may both arrive here. They hold equal
    // facts, and it does not matter whose stay.
    std::lock_guard<std::mutex> l(m_);
    if (facts_.size() > 4096) facts_.clear();   // papers of attempts long over
    facts_[a.paperKey] = facts;
    return facts;
}

StoreReply ExamDesk::Answers(const std::string& caller, std::string_view body) {
    auto batch = lq::DecodeAnswers(body);
    if (!batch) return {400, "malformed answers"};
    AttemptRecord a;
    StoreReply refusal;
    if (!OwnOpenAttempt(caller, batch->attempt, a, refusal)) return refusal;
    std::string error;
    const auto facts = Facts(a, &error);
    if (!facts) return Failed(error);
    std::vector<AnswerRecord> rows;
    // All rows are checked before anything is saved, so one unknown question or oversized answer
    // refuses the whole batch.
    for (auto& [key, answer] : batch->answers) {
        auto q = facts->questions.find(key);
        if (q == facts->questions.end()) return {400, "no such question on this paper: " + key};
        if (answer.size() > kMaxAnswerBytes) return {413, "an answer is at most 64 KB"};
        // Kind and points come from the paper, not from the client. The grade stays 0 until the
        // attempt is closed.
        rows.push_back({key, q->second.first, q->second.second, answer, 0, Now()});
    }
    bool stillOpen = true;
    // An empty batch writes nothing and still returns the attempt's line, which gives the client
    // the time left.
    if (!rows.empty() && !store_.SaveAnswers(a.id, rows, stillOpen, &error)) return Failed(error);
    // Another request or CloseOverdue closed the attempt after the check above. It is read again
    // to show the final score, and marked closed even if that read fails.
    if (!stillOpen) {
        std::vector<AttemptRecord> again;
        AttemptFilter f;
        f.id = a.id;
        if (store_.Attempts(f, again, &error) && !again.empty()) a = again.front();
        a.open = false;
        return Reply(lq::kStatusAttemptClosed, lq::EncodeAttempt(Info(a)));
    }
    return {200, lq::EncodeAttempt(Info(a))};
}

// Gives a candidate who continues an exam the paper again, with the answers stored so far filled
// in. Only the attempt's number is used from the body; answers in it are not saved.
StoreReply ExamDesk::Paper(const std::string& caller, std::string_view body) {
    auto batch = lq::DecodeAnswers(body);
    if (!batch) return {400, "malformed request"};
    AttemptRecord a;
    StoreReply refusal;
    if (!OwnOpenAttempt(caller, batch->attempt, a, refusal)) return refusal;
    std::string error;
    std::string bytes;
    std::vector<AnswerRecord> answers;
    bool found = false;
    if (!store_.AttemptPaper(a.id, bytes, answers, found, &error) || !found) return Failed(error);
    lq::Dataset paper;
    if (!lq::LoadSnapshotBytes(paper, bytes, &error)) return Failed(error);
    std::map<std::string, std::string> given;
    for (auto& r : answers) given[r.qkey] = r.answer;
    return {200, lq::JoinAttemptReply(Info(a), lq::UnkeyedPaper(paper, given))};
}

// A null final grades the stored answers alone, and a negative leftWindow keeps the stored count.
// True means the attempt is closed, not that this call closed it: if another did so first, the two
// outputs are left untouched, which is how HandIn can tell.
bool ExamDesk::Grade(const AttemptRecord& attempt, const std::map<std::string, std::string>* final, int leftWindow,
                     std::string* error, lq::Dataset* gradedOut, AttemptRecord* closedOut) {
    // Read once, so the lateness test, the arrival times and the hand-in time agree with each
    // other.
    const int64_t now = Now();
    // Answers given after the time and its grace do not count.
    const bool inTime = now <= attempt.deadline + grace_;
    // The paper never changes: read and parsed here, so the writer only grades and writes.
    lq::Dataset paper;
    {
        std::string bytes;
        std::vector<AnswerRecord> unused;
        bool found = false;
        if (!store_.AttemptPaper(attempt.id, bytes, unused, found, error)) return false;
        if (!found) return error && (*error = "no such attempt", false);
        if (!lq::LoadSnapshotBytes(paper, bytes, error)) return false;
    }
    double total = 0;
    AttemptRecord closed;
    // The store calls this while closing and passes the answers it holds at that moment, so those
    // saved since the attempt was read still count. It captures locals by reference and must not
    // be kept after CloseAttempt returns.
    auto grade = [&](std::vector<AnswerRecord>& answers, AttemptRecord& a, lq::ScoreRecord& score) {
        std::map<std::string, std::string> given;
        std::map<std::string, int64_t> when;
        for (const auto& r : answers) {
            given[r.qkey] = r.answer;
            when[r.qkey] = r.at;
        }
        // With a deadline of 1000 and a grace of 30, answers handed in at 1030 count, while at
        // 1031 only the stored ones do. An answer equal to the stored one keeps its earlier
        // arrival time; a new or changed one gets the present time.
        if (final && inTime)
            for (const auto& [k, v] : *final)
                if (!given.count(k) || given[k] != v) {
                    given[k] = v;
                    when[k] = now;
                }
        // Grading writes its results into the paper, and the next line reads them back as rows, so
        // this order matters.
        total = lq::GradePaper(paper, given);
        answers = lq::AnswersOfGradedPaper(paper);
        // A question that was never answered gets the time 0.
        for (auto& row : answers) row.at = when.count(row.qkey) ? when[row.qkey] : 0;
        // Handed in at the time it came, but never later than the exam's end.
        a.handedIn = std::min(now, a.deadline);
        a.scj = lq::TwoDecimals(total);
        if (leftWindow >= 0) a.leftWindow = leftWindow;
        a.open = false;
        score.sip = a.sip;
        score.uname = a.uname;
        score.sxm = a.sxm;
        score.szy = a.szy;
        score.sdw = a.kind;
        // The date is that of the start, so an exam that runs past midnight is filed under the day
        // it began.
        score.testdate = lq::LocalTimeText(a.started, "%Y-%m-%d");
        score.starttime = lq::LocalTimeText(a.started, "%H:%M:%S");
        score.endtime = lq::LocalTimeText(a.handedIn, "%H:%M:%S");
        score.scj = a.scj;
        closed = a;
        return true;
    };
    bool closedNow = false;
    if (!store_.CloseAttempt(attempt.id, grade, closedNow, error)) return false;
    // Sent after the store has closed the attempt, and only by the call that closed it, so two
    // closings that race produce one notice.
    if (closedNow && notify_) {
        std::string text = lq::ScoreNotice(attempt.uname, attempt.szy, total);
        text += "," + lq::LeftWindowLine(leftWindow >= 0 ? leftWindow : attempt.leftWindow);
        notify_(attempt.uname, attempt.sip, text);
    }
    if (closedNow && gradedOut && closedOut) {
        *gradedOut = std::move(paper);
        *closedOut = closed;
    }
    return true;
}

// Rebuilds the graded paper of a closed attempt from its stored answers and writes nothing. The
// score shown is the stored one; the total computed here is dropped.
StoreReply ExamDesk::Graded(const AttemptRecord& a) {
    std::string bytes, error;
    std::vector<AnswerRecord> answers;
    bool found = false;
    if (!store_.AttemptPaper(a.id, bytes, answers, found, &error) || !found) return Failed(error);
    lq::Dataset paper;
    if (!lq::LoadSnapshotBytes(paper, bytes, &error)) return Failed(error);
    std::map<std::string, std::string> given;
    for (const auto& r : answers) given[r.qkey] = r.answer;
    lq::GradePaper(paper, given);
    return {200, lq::JoinAttemptReply(Info(a), lq::SnapshotBytes(paper))};
}

StoreReply ExamDesk::HandIn(const std::string& caller, std::string_view body) {
    auto batch = lq::DecodeAnswers(body);
    if (!batch) return {400, "malformed hand-in"};
    AttemptRecord a;
    StoreReply refusal;
    // Not OwnOpenAttempt, which would grade an overdue attempt without the answers in this body.
    // Here Grade itself decides whether they came within the grace. A hand-in sent again for a
    // closed attempt gets the graded paper once more.
    if (!OwnAttempt(caller, batch->attempt, a, refusal)) return refusal;
    std::string error;
    if (a.open) {
        for (const auto& [key, answer] : batch->answers)
            if (answer.size() > kMaxAnswerBytes) return {413, "an answer is at most 64 KB"};
        lq::Dataset graded;
        AttemptRecord closed;
        if (!Grade(a, &batch->answers, batch->leftWindow, &error, &graded, &closed)) return Failed(error);
        // Closed by this hand-in: its graded paper is the reply.
        if (closed.id) {
            graded.first();
            return {200, lq::JoinAttemptReply(Info(closed), lq::SnapshotBytes(graded))};
        }
        // Another request closed the attempt first, so it is read again for the stored score and
        // hand-in time before the graded paper is rebuilt.
        if (!OwnAttempt(caller, batch->attempt, a, refusal)) return refusal;
    }
    return Graded(a);
}

// Overdue attempts met on the way are graded, and the first one still within its time is returned.
// Status 200 with an empty body means that none is open.
StoreReply ExamDesk::OpenOf(const std::string& caller) {
    std::vector<AttemptRecord> open;
    std::string error;
    AttemptFilter f;
    f.uname = caller;
    f.openOnly = true;
    if (!store_.Attempts(f, open, &error)) return Failed(error);
    for (const auto& a : open) {
        if (!Overdue(a)) return {200, lq::EncodeAttempt(Info(a))};
        if (!Grade(a, nullptr, -1, &error)) return Failed(error);
    }
    return {200, ""};
}

int ExamDesk::CloseOverdue() {
    std::vector<AttemptRecord> due;
    std::string error;
    AttemptFilter f;
    // Matches the limit in Grade: with a deadline of 1000 and a grace of 30, the attempt is left
    // alone at 1030 and picked up at 1031, when a hand-in's answers would no longer count.
    f.dueBefore = Now() - grace_;
    if (!store_.Attempts(f, due, &error)) return 0;
    int n = 0;
    // A failure does not stop the others; that attempt stays open for a later call to find. The
    // count includes attempts that another request closed in the meantime.
    for (const auto& a : due)
        if (Grade(a, nullptr, -1, &error)) ++n;
    return n;
}

// The returned function holds a reference to the store and must not outlive it. Its queries run
// with the server's rights, so permission has to be checked before, as Handle does.
static lq::FactsQuery StoreFacts(DataStore& store) {
    return [&store](const std::string& sql, lq::Dataset& out, std::string* error) {
        std::string snapshot;
        return store.ServerQuery(sql, snapshot, error) && lq::LoadSnapshotBytes(out, snapshot, error);
    };
}

bool AnalysisFacts(DataStore& store, const std::string& paper, int fromDay, int toDay, lq::AnalysisInput& out,
                   std::string* error) {
    return lq::ReadAnalysisFacts(StoreFacts(store), paper, fromDay, toDay, out, error);
}

StoreReply ExamDesk::AnalysisPapers() {
    std::vector<std::string> papers;
    std::string error, text;
    if (!lq::ReadAnalysisPapers(StoreFacts(store_), papers, &error)) return Failed(error);
    // One name per line, each ended by a line break; no papers give an empty body.
    for (const auto& p : papers) text += p + "\n";
    return {200, text};
}

StoreReply ExamDesk::Analysis(std::string_view body) {
    const auto form = lq::FormDecode(body);
    if (!form || !form->count("paper")) return {400, "malformed analysis request"};
    // A missing or empty date leaves the bound at 0, meaning none. DateKey also gives 0 for a text
    // it cannot read, so that case is refused here and not taken as an open range.
    auto day = [&](const char* name, int& out) {
        auto it = form->find(name);
        if (it == form->end() || it->second.empty()) return true;
        return (out = lq::DateKey(it->second)) != 0;
    };
    int from = 0, to = 0;
    if (!day("from", from) || !day("to", to)) return {400, "a bad date in the analysis request"};
    lq::AnalysisInput in;
    std::string error;
    if (!AnalysisFacts(store_, form->at("paper"), from, to, in, &error)) return Failed(error);
    // Computed before encoding, so that the reply carries the result.
    in.ready = lq::BuildAnalysis(in);
    return {200, lq::EncodeAnalysis(in)};
}

// Ends any attempt by its number, before its deadline too, from the stored answers alone.
// Ownership is not checked here, so that is up to whoever calls it.
StoreReply ExamDesk::Close(int64_t id) {
    std::vector<AttemptRecord> found;
    std::string error;
    AttemptFilter f;
    f.id = id;
    if (!store_.Attempts(f, found, &error)) return Failed(error);
    if (found.empty()) return {404, "no such attempt"};
    if (!found.front().open) return {409, "the attempt is closed already"};
    if (!Grade(found.front(), nullptr, -1, &error)) return Failed(error);
    return {200, "closed"};
}

}  // namespace lqserver
