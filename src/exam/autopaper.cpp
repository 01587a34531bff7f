// The automatic paper: exam time, randomset settings, drawing into the exam dataset.
#include "exam/autopaper.h"

#include "core/utilities.h"
#include "data/schema.h"

namespace lq {

const char* const kNetworkProblemText = "网络连接有问题,请稍候再试!";

std::optional<int> ExamMinutes(std::string_view text, bool untimedAllowed) {
    const std::string t = Trim(text);
    if (t.empty() || t.size() > 4 || t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int m = std::stoi(t);
    if (m == 0 && untimedAllowed) return 0;
    if (m < 1 || m > kMaxExamMinutes) return std::nullopt;
    return m;
}

std::string ExamMinutesText(bool untimedAllowed) {
    return std::string("考试时间应为") + (untimedAllowed ? "0(不限时)或" : "") + "1到" +
           std::to_string(kMaxExamMinutes) + "分钟！";
}

namespace {

std::string SettingsQuery(std::string_view specCode) {
    return "select * from " + std::string(tbl::randomset) + " where " + std::string(col::Spec) + "=" + Quoted(specCode);
}

}  // namespace

bool LoadRandomSettings(DataAccess& data, std::string_view specCode, RandomSettings& out) {
    out = RandomSettings{};
    Dataset ds;
    if (!data.FetchDataset(SettingsQuery(specCode), ds) || !ds.active()) return false;
    if (ds.isEmpty()) return true;
    ds.first();
    out.found = true;
    out.testtime = Trim(ds.asString(col::testtime));
    out.tlshu = ds.asString(col::tlshu);
    return true;
}

std::string RandomSettingsLines(const std::vector<GroupRow>& groups) {
    std::string out;
    for (const GroupRow& g : groups) out += Trim(g.drawCount) + "=" + Trim(g.points) + "\r\n";
    return out;
}

std::optional<std::string> SaveRandomSettings(DataAccess& data, std::string_view specCode,
                                              const std::vector<GroupRow>& groups, int minutes) {
    Dataset ds;
    if (!data.FetchDataset(SettingsQuery(specCode), ds) || !ds.active()) return std::nullopt;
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
    ds.post();
    if (!data.SaveDatasetRow(tbl::randomset, ds)) return std::string("保存设置失败！");
    return std::string();
}

bool DrawExamPaper(DataAccess& data, std::string_view specCode, const QuestionList& list,
                   std::vector<GroupRow>& groups, Dataset& exam, std::vector<std::string>& keys, UserPort& port,
                   const Permuter& permute) {
    if (!data.FetchEmpty(tbl::test, exam) || !exam.active()) {
        port.info(kNetworkProblemText);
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
            const int to = exam.fieldIndex(rows.fields()[size_t(c)].name);
            if (to >= 0 && !v.isNull()) exam.setValue(to, v);
        }
        exam.setValue(col::spec, std::string(specCode));
        if (cKind >= 0) exam.setValue(col::kind, KindWithoutLetter(rows.valueAt(r, cKind).asString()));
        exam.post();
    }
    exam.first();
    keys.clear();
    for (int r = 1; r < onPaper.grid().rowCount(); ++r) keys.push_back(onPaper.grid().cell(1, r));
    return true;
}

}  // namespace lq
