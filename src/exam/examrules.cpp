// The server's exam rules and the plain decisions of the exam set-ups.
#include "exam/examrules.h"

#include "core/utilities.h"
#include "data/schema.h"
#include "data/snapshot.h"
#include "question/questionlogic.h"

#include <cstdlib>

namespace lq {

bool ZhsetAllows(std::string_view zhset, int position) {
    if (zhset.empty()) return true;
    // A position beyond the end of the text is refused: with "101", positions 1 and 3 are allowed,
    // while 2 and 4 are not. Only a wholly empty text allows everything.
    return position >= 1 && size_t(position) <= zhset.size() && zhset[size_t(position - 1)] == '1';
}

bool ExamRules::Allows(int position) const { return ZhsetAllows(zhset, position); }

ExamRules ReadExamRules(const Dataset& testset) {
    ExamRules rules;
    // The default rules returned here have an empty zhset and no prescribed time, so a table
    // without rows restricts nothing.
    if (!testset.active() || testset.isEmpty()) return rules;
    const int z = testset.fieldIndex(col::zhset);
    const int t = testset.fieldIndex(col::testtime);
    // Trimming makes a cell of blanks equal to an empty one, which allows every position.
    if (z >= 0) rules.zhset = Trim(testset.valueAt(0, z).asString());
    if (t >= 0) {
        const Value& v = testset.valueAt(0, t);
        std::string text = Trim(v.asString());
        if (!v.isNull() && !text.empty()) rules.testTime = std::move(text);
    }
    return rules;
}

std::optional<ExamRules> FetchExamRules(DataAccess& data, Dataset& buf) {
    // A failed query must stay distinct from default rules, because those allow everything.
    // Callers have to test the optional before they ask Allows.
    if (!data.FetchDataset("select * from " + std::string(tbl::testset), buf)) return std::nullopt;
    return ReadExamRules(buf);
}

std::optional<int> ParseExamMinutes(std::string_view text) {
    const std::string t = Trim(text);
    // Six digits at most keep the value below 1000000, so the multiplication below cannot overflow
    // an int. Leading zeros count towards the length: "000060" gives 60, but a seventh digit is
    // rejected.
    if (t.empty() || t.size() > 6) return std::nullopt;
    int minutes = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        minutes = minutes * 10 + (c - '0');
    }
    if (minutes < kMinExamMinutes || minutes > kMaxExamMinutes) return std::nullopt;
    return minutes;
}

std::string ExamMinutesMessage() {
    return "考试时间应为" + std::to_string(kMinExamMinutes) + "到" + std::to_string(kMaxExamMinutes) + "分钟!";
}

ExamTime ApplyTimeRule(const ExamRules& rules, std::string_view candidateTime) {
    ExamTime out{Trim(candidateTime), false};
    if (rules.Allows(zh::kOwnTime) || !rules.testTime) return out;
    // The times are compared as texts, not as numbers, so "060" against a prescribed "60" counts
    // as replaced. Neither text is checked against the accepted range here.
    if (out.text != *rules.testTime) {
        out.text = *rules.testTime;
        out.replaced = true;
    }
    return out;
}

std::vector<TypeSummary> SummarizePaper(const Dataset& paper, bool roundHundredths) {
    std::vector<TypeSummary> rows;
    // sums runs parallel to rows: both grow together, and the same index refers to the same kind.
    // The numbers stay unrounded until all rows are added.
    std::vector<double> sums;
    if (!paper.active()) return rows;
    const int k = paper.fieldIndex(col::kind);
    const int f = paper.fieldIndex(col::fz);
    if (k < 0) return rows;
    for (int r = 0; r < paper.recordCount(); ++r) {
        const std::string kind = paper.valueAt(r, k).asString();
        const std::string fz = f >= 0 ? Trim(paper.valueAt(r, f).asString()) : std::string();
        const double points = IsDecimalText(fz) ? std::strtod(fz.c_str(), nullptr) : 0.0;
        // The search covers all kinds found so far, so scattered rows of one kind still share one
        // entry, unlike the runs in ComputeResult. New kinds are added at the end, which keeps the
        // order of first appearance.
        size_t i = 0;
        while (i < rows.size() && rows[i].kind != kind) ++i;
        if (i == rows.size()) {
            rows.push_back({kind, 0, {}});
            sums.push_back(0.0);
        }
        rows[i].count += 1;
        sums[i] += points;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string text = DecimalText(sums[i]);
        // Rounding is applied to the finished sum and not to each question, so small differences
        // don't add up. A sum of 33.333 is rounded to 33.33, and a whole sum is left as it is.
        if (roundHundredths && text.find('.') != std::string::npos) text = DecimalText(RoundDecimals(2, sums[i]));
        rows[i].points = std::move(text);
    }
    return rows;
}

bool HasPaperColumns(const Dataset& ds) {
    for (std::string_view c : {col::primaryguid, col::spec, col::kind, col::ti, col::daan, col::dati, col::fz, col::df})
        if (ds.fieldIndex(c) < 0) return false;
    return true;
}

bool FetchPaperNames(DataAccess& data, Dataset& buf, std::vector<std::string>& names) {
    // Cleared before the query, so a failure leaves an empty list and not the names of an earlier
    // call.
    names.clear();
    if (!data.FetchDataset("select distinct " + std::string(col::spec) + " from " + std::string(tbl::test), buf))
        return false;
    for (int r = 0; r < buf.recordCount(); ++r) names.push_back(buf.valueAt(r, 0).asString());
    return true;
}

bool FetchStoredPaper(DataAccess& data, std::string_view name, Dataset& paper) {
    return data.FetchDataset("select * from " + std::string(tbl::test) + " where " + std::string(col::spec) + "=" +
                                 Quoted(name),
                             paper);
}

namespace {

PaperLoad Checked(Dataset& paper) {
    // The columns are tested before the row count, so a foreign dataset without rows is reported
    // as NotAPaper and not as Empty. Sorting comes last and touches only a paper that passed both
    // tests.
    if (!HasPaperColumns(paper)) {
        paper.clear();
        return PaperLoad::NotAPaper;
    }
    if (paper.isEmpty()) return PaperLoad::Empty;
    SortByType(paper, ReadTypeList());
    return PaperLoad::Ok;
}

}  // namespace

PaperLoad LoadPaperFile(const std::string& path, Dataset& paper) {
    paper.clear();
    if (!LoadSnapshotFile(paper, path)) {
        // Whatever a failed load may have left in the dataset is dropped, so the caller does not
        // go on with part of a paper.
        paper.clear();
        return PaperLoad::Unreadable;
    }
    return Checked(paper);
}

PaperLoad LoadStoredPaper(DataAccess& data, std::string_view name, Dataset& paper) {
    if (!FetchStoredPaper(data, name, paper)) return PaperLoad::Unreadable;
    return Checked(paper);
}

std::string PaperLoadMessage(PaperLoad result) {
    switch (result) {
    case PaperLoad::Ok: return {};
    case PaperLoad::Unreadable: return "试卷读取失败,请检查试卷或网络后再试!";
    case PaperLoad::NotAPaper: return "所选文件不是试卷文件!";
    case PaperLoad::Empty: return "试卷中没有题,不能开始考试!";
    }
    return {};
}

ExamParameterRow MakeExamParameters(std::string_view candidate, std::string_view minutes,
                                    std::string_view paperDescription, std::string_view examKind,
                                    std::string_view startTime) {
    // The indexes match the constants in exampar. Element 0 stays an empty string, and
    // TakeServerExam starts copying at 1.
    ExamParameterRow row;
    row[1] = Trim(candidate);
    row[2] = Trim(minutes);
    row[3] = std::string(paperDescription);
    row[4] = std::string(examKind);
    row[5] = std::string(startTime);
    row[6] = "";
    row[7] = "0";
    return row;
}

std::string PaperDescription(bool fromFile, std::string_view spec) {
    return std::string(fromFile ? "试卷文件,专业为:" : "库内试卷,专业为:") + std::string(spec);
}

std::string ClockTimeNow() { return LocalTimeFormatted("%H:%M:%S"); }

}  // namespace lq
