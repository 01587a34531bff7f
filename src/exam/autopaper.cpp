// The automatic paper: exam time, randomset settings, drawing into the exam dataset.
#include "exam/autopaper.h"

#include "core/utilities.h"
#include "data/schema.h"
#include "exam/examresult.h"
#include "exam/examrules.h"

namespace lq {

std::optional<int> RandTestMinutes(std::string_view text, bool practice) {
    const std::string t = Trim(text);
    // Text made only of zeros, such as "0" or "00", means no time limit, in practice only. The
    // empty check is needed because find_first_not_of also gives npos for an empty text, which
    // must go on to the normal parse.
    if (practice && !t.empty() && t.find_first_not_of('0') == std::string::npos) return 0;
    return ParseExamMinutes(t);
}

std::string RandTestMinutesMessage(bool practice) {
    if (!practice) return ExamMinutesMessage();
    return "练习时间应为0(不限时)或" + std::to_string(kMinExamMinutes) + "到" + std::to_string(kMaxExamMinutes) + "分钟!";
}

namespace {

// Shared by loading and saving, so both select by the same condition.
std::string SettingsQuery(std::string_view specCode) {
    return "select * from " + std::string(tbl::randomset) + " where " + std::string(col::Spec) + "=" + Quoted(specCode);
}

}  // namespace

bool LoadRandomSettings(DataAccess& data, std::string_view specCode, RandomSettings& out) {
    out = RandomSettings{};
    Dataset ds;
    if (!data.FetchDataset(SettingsQuery(specCode), ds) || !ds.active()) return false;
    // No saved row is still a success: found stays false, and the false result is left for a
    // failed read.
    if (ds.isEmpty()) return true;
    ds.first();
    out.found = true;
    out.testtime = Trim(ds.asString(col::testtime));
    out.tlshu = ds.asString(col::tlshu);
    return true;
}

std::string RandomSettingsLines(const std::vector<GroupRow>& groups) {
    std::string out;
    // SettingsOrder yields indexes into groups. A count of " 10 " with points "20" becomes "10=20"
    // and CR LF.
    for (size_t i : SettingsOrder(groups)) out += Trim(groups[i].drawCount) + "=" + Trim(groups[i].points) + "\r\n";
    return out;
}

std::optional<std::string> SaveRandomSettings(DataAccess& data, std::string_view specCode,
                                              const std::vector<GroupRow>& groups, int minutes) {
    Dataset ds;
    if (!data.FetchDataset(SettingsQuery(specCode), ds) || !ds.active()) return std::nullopt;
    // A new row needs its own key and the specialty code; an existing row keeps both and has only
    // the time and the lines replaced.
    if (ds.isEmpty()) {
        ds.append();
        ds.setValue(col::primaryguid, NewGuidText());
        ds.setValue(col::Spec, std::string(specCode));
    } else {
        ds.first();
        ds.edit();
    }
    ds.setValue(col::testtime, Value(minutes));
    ds.setValue(col::tlshu, RandomSettingsLines(groups));
    // The edit is posted to the dataset before SaveDatasetRow is given it to store.
    ds.post();
    if (!data.SaveDatasetRow(tbl::randomset, ds)) return std::string("保存设置失败！");
    return std::string();
}

bool DrawExamPaper(DataAccess& data, std::string_view specCode, const QuestionList& list,
                   std::vector<GroupRow>& groups, Dataset& exam, std::vector<std::string>& keys, UserPort& port,
                   const Permuter& permute) {
    // Fetched first for its columns, which decide what is copied from the drawn rows below. If the
    // drawing then fails, exam keeps this fetched dataset and keys is left as it was.
    if (!data.FetchEmpty(tbl::test, exam) || !exam.active()) {
        port.info(kRulesUnreadableText);
        return false;
    }
    // The random papers' drawing with a record of its own: every question drawn is recorded, and
    // one already on the paper is passed over, so two groups never put the same question on it.
    DrawnRecord onPaper;
    DrawOptions options;
    options.noRepeat = true;
    options.record = &onPaper;
    options.permute = permute;
    GeneratedPaper drawn;
    if (!DrawPaper(data, list, groups, {}, options, drawn, port)) return false;

    const Dataset& rows = drawn.rows;
    const int cKind = rows.fieldIndex(col::kind);
    for (int r = 0; r < rows.recordCount(); ++r) {
        exam.append();
        for (int c = 0; c < rows.fieldCount(); ++c) {
            const Value& v = rows.valueAt(r, c);
            // Columns are matched by name, as their positions may differ between the two datasets.
            // A drawn column that exam lacks is dropped, and a null is not copied.
            const int to = exam.fieldIndex(rows.fields()[size_t(c)].name);
            if (to >= 0 && !v.isNull()) exam.setValue(to, v);
        }
        // Set after the copy, so the specialty code and the kind without its letter replace
        // whatever the drawn row brought.
        exam.setValue(col::spec, std::string(specCode));
        if (cKind >= 0) exam.setValue(col::kind, KindWithoutLetter(rows.valueAt(r, cKind).asString()));
        exam.post();
    }
    exam.first();
    keys.clear();
    // The keys come from column 1 of the record, starting at row 1; row 0 is not taken as a key.
    for (int r = 1; r < onPaper.grid().rowCount(); ++r) keys.push_back(onPaper.grid().cell(1, r));
    return true;
}

}  // namespace lq
