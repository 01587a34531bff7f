/*
 * Gathers the closed attempts at one paper, with their questions and answers, into a flat
 * AnalysisInput. ReadAnalysisFacts runs three queries in turn: the attempts, their answers, and
 * the stored bodies of the papers those attempts sat. It decodes each body once into a table of
 * key and points by question, then joins every answer to the table of the paper its own attempt
 * used. All database access goes through the query function passed in, and a failed query or an
 * undecodable body ends the read with false.
 */
#include "analysis/analysisfacts.h"

#include "core/utilities.h"
#include "data/dataset.h"
#include "data/schema.h"
#include "data/snapshot.h"
#include "exam/examresult.h"

#include <algorithm>
#include <map>
#include <set>

namespace lq {

// Fills out with the distinct names of papers that have a closed attempt, in sorted order; out is
// emptied first, so a failed query leaves it empty.
bool ReadAnalysisPapers(const FactsQuery& query, std::vector<std::string>& out, std::string* error) {
    out.clear();
    Dataset ds;
    if (!query("select distinct paper from attempts where state='closed' order by paper", ds, error)) return false;
    for (int r = 0; r < ds.recordCount(); ++r) out.push_back(ds.valueAt(r, 0).asString());
    return true;
}

bool ReadAnalysisFacts(const FactsQuery& query, const std::string& paper, int fromDay, int toDay, AnalysisInput& out,
                       std::string* error) {
    out = AnalysisInput{};
    // Both the attempts and the answers query append this text, so both must name the attempts
    // table a; that keeps the two results to the same selection.
    std::string where = " where a.paper=" + Quoted(paper) + " and a.state='closed'";
    if (fromDay) where += " and a.started>=" + std::to_string(LocalDayStart(fromDay));
    // The upper bound is exclusive and lies at the start of the day after toDay, so attempts begun
    // at any time on toDay count. A zero in fromDay or toDay leaves that side open.
    if (toDay) where += " and a.started<" + std::to_string(LocalDayStart(toDay, 1));

    Dataset attempts;
    if (!query("select a.id,a.uname,a.sxm,a.started,a.handedin,a.scj,a.paperkey from attempts a" + where +
                   " order by a.id",
               attempts, error))
        return false;
    // No attempts is a success with an empty result. Returning here also ensures that the "in
    // (...)" list below has at least one key.
    if (attempts.isEmpty()) return true;

    Dataset answers;
    if (!query("select w.attempt,w.qkey,w.answer,w.grade from answers w join attempts a on a.id=w.attempt" + where +
                   " order by w.attempt",
               answers, error))
        return false;

    // each distinct paper once
    std::vector<std::string> keys;
    std::set<std::string> seen;
    for (int r = 0; r < attempts.recordCount(); ++r) {
        std::string k = attempts.valueAt(r, 6).asString();
        // insert reports whether the key is new: attempts with paper keys k1, k1, k2 give the list
        // k1, k2.
        if (seen.insert(k).second) keys.push_back(std::move(k));
    }
    std::string in;
    for (const auto& k : keys) in += (in.empty() ? "" : ",") + Quoted(k);
    Dataset bodies;
    if (!query("select paperkey,body from attemptpapers where paperkey in (" + in + ")", bodies, error)) return false;
    std::map<std::string, std::string> bodyOf;
    for (int r = 0; r < bodies.recordCount(); ++r) bodyOf[bodies.valueAt(r, 0).asString()] = bodies.valueAt(r, 1).asString();

    // questions in the order of the first paper sat; the key and points of each question by paper
    std::map<std::string, std::map<std::string, std::pair<std::string, double>>> factsOf;   // paper key -> qkey
    // The pointers lead into the values of factsOf. They stay valid while later papers are added,
    // because a std::map does not move its elements; another container might.
    std::map<int64_t, const std::map<std::string, std::pair<std::string, double>>*> paperOfAttempt;
    std::map<int64_t, std::string> candidateOf;
    std::set<std::string> questionsSeen;
    for (int r = 0; r < attempts.recordCount(); ++r) {
        const std::string key = attempts.valueAt(r, 6).asString();
        auto found = factsOf.find(key);
        if (found == factsOf.end()) {
            found = factsOf.emplace(key, std::map<std::string, std::pair<std::string, double>>{}).first;
            auto b = bodyOf.find(key);
            // A paper whose body was not found keeps an empty table: its attempts are still
            // listed, but their answers get no key or points from it.
            if (b != bodyOf.end()) {
                Dataset ds;
                // Failing here can leave out partly filled with earlier attempts, so its content
                // counts only when the function returns true.
                if (!LoadSnapshotBytes(ds, b->second, error)) return false;
                const int cKey = ds.fieldIndex(col::primaryguid), cKind = ds.fieldIndex(col::kind),
                          cTi = ds.fieldIndex(col::ti), cDaan = ds.fieldIndex(col::daan), cFz = ds.fieldIndex(col::fz);
                if (cKey < 0) {
                    if (error) *error = "a kept paper has no question keys";
                    return false;
                }
                // A column the snapshot lacks reads as empty text; only the question key is
                // indispensable.
                auto text = [&](int row, int c) { return c >= 0 ? ds.valueAt(row, c).asString() : std::string(); };
                for (int q = 0; q < ds.recordCount(); ++q) {
                    const std::string qkey = text(q, cKey);
                    const double points = ScoreNumber(text(q, cFz));
                    // Each paper keeps its own key and points, while out.questions takes the first
                    // version met. If q7 is worth 2 on the first paper and 3 on the second, the
                    // question is listed with 2, but an answer from the second paper gets 3.
                    found->second[qkey] = {text(q, cDaan), points};
                    if (questionsSeen.insert(qkey).second)
                        out.questions.push_back({qkey, text(q, cKind), text(q, cTi), text(q, cDaan), points});
                }
            }
        }
        AttemptFact fact;
        fact.attempt = attempts.valueAt(r, 0).asInt();
        fact.candidate = attempts.valueAt(r, 1).asString();
        fact.name = attempts.valueAt(r, 2).asString();
        const int64_t started = attempts.valueAt(r, 3).asInt(), handedIn = attempts.valueAt(r, 4).asInt();
        fact.started = LocalTimeText(started, "%Y-%m-%d %H:%M:%S");
        fact.handedIn = LocalTimeText(handedIn, "%Y-%m-%d %H:%M:%S");
        // A hand-in time before the start counts as 0 seconds; started 1000 and handed in 1090
        // gives 90.
        fact.seconds = int(std::max<int64_t>(0, handedIn - started));
        fact.score = ScoreNumber(attempts.valueAt(r, 5).asString());
        // Both lookups are filled before fact is moved into out.attempts, since its strings may
        // not be read afterwards.
        paperOfAttempt[fact.attempt] = &found->second;
        candidateOf[fact.attempt] = fact.candidate;
        out.attempts.push_back(std::move(fact));
    }

    std::map<std::string, std::string> kindOf;
    for (const auto& q : out.questions) kindOf[q.qkey] = q.kind;
    out.answers.reserve(size_t(answers.recordCount()));
    for (int r = 0; r < answers.recordCount(); ++r) {
        AnswerFact f;
        f.attempt = answers.valueAt(r, 0).asInt();
        f.qkey = answers.valueAt(r, 1).asString();
        f.answer = answers.valueAt(r, 2).asString();
        f.grade = ScoreNumber(answers.valueAt(r, 3).asString());
        // Indexing gives empty text for an attempt or question that is not in the map, so such an
        // answer is kept with blank fields.
        f.candidate = candidateOf[f.attempt];
        f.kind = kindOf[f.qkey];
        // Key and points come from the paper of this attempt, not from out.questions; when the
        // question is not on that paper both fields stay as AnswerFact initialises them.
        if (auto p = paperOfAttempt.find(f.attempt); p != paperOfAttempt.end() && p->second) {
            if (auto q = p->second->find(f.qkey); q != p->second->end()) {
                f.key = q->second.first;
                f.points = q->second.second;
            }
        }
        out.answers.push_back(std::move(f));
    }
    return true;
}

}  // namespace lq
