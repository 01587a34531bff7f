/*
 * Turns exam requests, attempts and answers into form text and back, and builds and grades the
 * papers that travel with them. Each Encode function has a Decode partner that returns nothing
 * when the text cannot be read, so both ends must agree on the field names. A reply with a paper
 * is an attempt form, a line feed and a snapshot, joined and split by one pair of functions.
 * Papers go out through PaperCopy, which decides whether the keys are included; GradePaper later
 * fills in answers and grades, and AnswersOfGradedPaper reads them back out row by row.
 */
#include "exam/examwire.h"

#include "core/utilities.h"
#include "data/protocol.h"
#include "data/schema.h"
#include "data/snapshot.h"
#include "exam/examresult.h"
#include "question/questionlogic.h"

#include <charconv>

namespace lq {

namespace {

// Keeps question keys apart from the form's own names: a question with the key "left" travels as
// "a:left" and cannot collide with the count sent as "left".
constexpr std::string_view kAnswerPrefix = "a:";

// A name that is absent reads the same as one sent empty; a caller that must tell them apart
// checks the map itself, as DecodeAnswers does for "left".
std::string Field(const std::map<std::string, std::string>& f, const char* name) {
    auto it = f.find(name);
    return it == f.end() ? std::string() : it->second;
}

// The whole text must be one number. Empty text, "12x", a leading space or plus sign, and a value
// beyond 64 bits all give nothing.
std::optional<int64_t> Number(std::string_view text) {
    int64_t v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return v;
}

}  // namespace

std::string EncodeExamStart(const ExamStart& s) {
    return FormEncode({{"auto", s.automatic ? "1" : "0"},
                       {"paper", s.paper},
                       {"spec", s.spec},
                       {"groups", s.groups},
                       {"minutes", s.minutes},
                       {"name", s.name}});
}

std::optional<ExamStart> DecodeExamStart(std::string_view body) {
    auto f = FormDecode(body);
    if (!f) return std::nullopt;
    ExamStart s;
    s.automatic = Field(*f, "auto") == "1";
    s.paper = Field(*f, "paper");
    s.spec = Field(*f, "spec");
    s.groups = Field(*f, "groups");
    s.minutes = Field(*f, "minutes");
    s.name = Field(*f, "name");
    return s;
}

std::string EncodeAttempt(const AttemptInfo& a) {
    return FormEncode({{"attempt", std::to_string(a.id)},
                       {"kind", a.kind},
                       {"paper", a.paper},
                       {"name", a.name},
                       {"start", a.start},
                       {"end", a.end},
                       {"minutes", std::to_string(a.minutes)},
                       {"remaining", std::to_string(a.remaining)},
                       {"open", a.open ? "1" : "0"},
                       {"score", a.score}});
}

// Only the id (above zero), the minutes and the remaining seconds are required. Missing texts come
// out empty, and a missing "open" reads as a closed attempt although the struct starts out open.
std::optional<AttemptInfo> DecodeAttempt(std::string_view form) {
    auto f = FormDecode(form);
    if (!f) return std::nullopt;
    AttemptInfo a;
    const auto id = Number(Field(*f, "attempt"));
    const auto minutes = Number(Field(*f, "minutes"));
    const auto remaining = Number(Field(*f, "remaining"));
    if (!id || *id <= 0 || !minutes || !remaining) return std::nullopt;
    a.id = *id;
    a.minutes = int(*minutes);
    a.remaining = *remaining;
    a.kind = Field(*f, "kind");
    a.paper = Field(*f, "paper");
    a.name = Field(*f, "name");
    a.start = Field(*f, "start");
    a.end = Field(*f, "end");
    a.open = Field(*f, "open") == "1";
    a.score = Field(*f, "score");
    return a;
}

std::string JoinAttemptReply(const AttemptInfo& a, std::string_view snapshot) {
    std::string out = EncodeAttempt(a);
    out += '\n';
    out.append(snapshot);
    return out;
}

bool SplitAttemptReply(std::string_view body, AttemptInfo& a, std::string_view& snapshot) {
    // The first line feed ends the form, so the form itself must not contain one; later line feeds
    // belong to the snapshot.
    const size_t lf = body.find('\n');
    if (lf == std::string_view::npos) return false;
    auto decoded = DecodeAttempt(body.substr(0, lf));
    if (!decoded) return false;
    a = std::move(*decoded);
    // A view into body, not a copy: the caller must keep body alive while it uses the snapshot. On
    // failure neither output is touched.
    snapshot = body.substr(lf + 1);
    return true;
}

std::string EncodeAnswers(const AnswerBatch& b) {
    std::map<std::string, std::string> f;
    f["attempt"] = std::to_string(b.attempt);
    // Left out when negative, so the receiver keeps its default of -1, meaning not said.
    if (b.leftWindow >= 0) f["left"] = std::to_string(b.leftWindow);
    for (const auto& [key, answer] : b.answers) f[std::string(kAnswerPrefix) + key] = answer;
    return FormEncode(f);
}

std::optional<AnswerBatch> DecodeAnswers(std::string_view body) {
    auto f = FormDecode(body);
    if (!f) return std::nullopt;
    AnswerBatch b;
    const auto id = Number(Field(*f, "attempt"));
    if (!id || *id <= 0) return std::nullopt;
    b.attempt = *id;
    if (f->count("left")) {
        const auto left = Number(Field(*f, "left"));
        if (!left || *left < 0) return std::nullopt;
        // The cap makes the cast to int fit: 5000000 becomes 1000000.
        b.leftWindow = int(std::min<int64_t>(*left, 1000000));
    }
    for (auto& [k, v] : *f)
        if (k.starts_with(kAnswerPrefix)) b.answers[k.substr(kAnswerPrefix.size())] = std::move(v);
    return b;
}

namespace {

// The paper as served or kept: with or without its keys, the answers given (or none), no grades.
std::string PaperCopy(const Dataset& paper, bool keys, const std::map<std::string, std::string>& answers) {
    // The copy is built row by row in a new dataset, so the source paper and its current record
    // stay as they are.
    Dataset out;
    out.copyStructure(paper);
    out.open();
    const int cKey = paper.fieldIndex(col::primaryguid), cDaan = paper.fieldIndex(col::daan),
              cDati = paper.fieldIndex(col::dati), cDf = paper.fieldIndex(col::df);
    for (int r = 0; r < paper.recordCount(); ++r) {
        out.append();
        for (int c = 0; c < paper.fieldCount(); ++c) {
            if ((c == cDaan && !keys) || c == cDf) continue;   // null: no key, no grade
            if (c == cDati) {
                // Without a key column no answer can be matched, and dati stays null in every row,
                // as it does for a question that has no entry in the map.
                auto it = cKey >= 0 ? answers.find(paper.valueAt(r, cKey).asString()) : answers.end();
                if (it != answers.end()) out.setValue(c, Value(it->second));
                continue;
            }
            out.setValue(c, paper.valueAt(r, c));
        }
        out.post();
    }
    out.mergeChangeLog();
    return SnapshotBytes(out);
}

}  // namespace

std::string UnkeyedPaper(const Dataset& paper, const std::map<std::string, std::string>& answers) {
    return PaperCopy(paper, false, answers);
}

std::string KeptPaper(const Dataset& paper) { return PaperCopy(paper, true, {}); }

double GradePaper(Dataset& paper, const std::map<std::string, std::string>& answers) {
    const int cKey = paper.fieldIndex(col::primaryguid), cDaan = paper.fieldIndex(col::daan),
              cDati = paper.fieldIndex(col::dati), cKind = paper.fieldIndex(col::kind);
    // Nothing is graded unless all five columns exist; the paper is then left unchanged and the
    // total is 0.
    if (cKey < 0 || cDaan < 0 || cDati < 0 || cKind < 0 || paper.fieldIndex(col::df) < 0) return 0;
    for (int r = 0; r < paper.recordCount(); ++r) {
        // Record numbers start at 1 while the loop counts from 0.
        paper.setRecNo(r + 1);
        auto it = answers.find(paper.asString(cKey));
        // A question missing from the map keeps the answer already in dati, but an entry with
        // empty text replaces it.
        const std::string answer = it != answers.end() ? it->second : paper.asString(cDati);
        const double grade = GradeAnswer(paper.asString(cDaan), Trim(answer), paper.asString(cKind));
        paper.edit();
        // The answer is stored as given and trimmed only for grading: " A " is graded as "A" and
        // kept as " A ".
        paper.setValue(cDati, Value(answer));
        paper.setText(col::df, GradeText(grade));
        paper.post();
    }
    paper.mergeChangeLog();
    paper.first();
    // Must come after the loop, because the total is worked out from the paper with its new grades
    // in place.
    return ComputeResult(paper).total;
}

std::vector<AnswerRow> AnswersOfGradedPaper(const Dataset& paper) {
    std::vector<AnswerRow> out;
    const int cKey = paper.fieldIndex(col::primaryguid), cKind = paper.fieldIndex(col::kind),
              cFz = paper.fieldIndex(col::fz), cDati = paper.fieldIndex(col::dati), cDf = paper.fieldIndex(col::df);
    if (cKey < 0) return out;
    // A missing column gives empty text, so only the key column is indispensable. Reading by row
    // index leaves the paper's current record where it was.
    auto text = [&](int r, int c) { return c >= 0 ? paper.valueAt(r, c).asString() : std::string(); };
    out.reserve(size_t(paper.recordCount()));
    for (int r = 0; r < paper.recordCount(); ++r) {
        AnswerRow row;
        row.qkey = text(r, cKey);
        row.kind = text(r, cKind);
        row.fz = text(r, cFz);
        row.answer = text(r, cDati);
        row.grade = ScoreNumber(text(r, cDf));
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace lq
