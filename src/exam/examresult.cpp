// Exam results: scoring, history, records, the graded paper and the wrong questions.
#include "exam/examresult.h"

#include "core/utilities.h"
#include "data/schema.h"
#include "data/snapshot.h"
#include "data/localstore.h"
#include "data/protocol.h"
#include "exam/examrules.h"
#include "exam/examwire.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace lq {

const char* const kManualExamKind = "人工组卷考试";
const char* const kAutoExamKind = "自动组卷考试";
const char* const kPracticeKind = "模拟练习";
const char* const kHistorySeparator = "==============================";
const char* const kHistoryPath = "ini/cj.txt";
const char* const kScoreFetchFailedText = "网络传输有问题，请稍候再试!";
const char* const kScoreSaveFailedText = "更新成绩记录失败!";
const char* const kRulesUnreadableText = "网络连接有问题,请稍候再试!";
const char* const kBrowseForbiddenText = "服务端不允许查看浏览试卷！";

// Reading stops at the first character that cannot belong to a number, so "12abc" counts as 12.
// Only a text that doesn't begin with a number, or an infinite or NaN value, falls back to 0.
double ScoreNumber(std::string_view text) {
    const std::string t = Trim(text);
    if (t.empty()) return 0;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // A text that is no number (or not a finite one) earns nothing rather than garbage.
    if (end == t.c_str() || !std::isfinite(v)) return 0;
    return v;
}

std::string TwoDecimals(double v) {
    char buf[64];
    // The size argument bounds the write, so a huge value is cut to 63 characters instead of
    // running past buf.
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

namespace {

// fieldIndex gives a negative index for a column the dataset lacks. Such a cell reads as empty
// text, which ScoreNumber turns into 0, so a paper without fz or df scores 0 instead of failing.
std::string Cell(const Dataset& ds, int row, int col) { return col < 0 ? std::string() : ds.valueAt(row, col).asString(); }

std::string GroupLine(const std::string& kind, int count, double points, double earned) {
    return kind + "   题数:" + std::to_string(count) + "   分值:" + DecimalText(points) + "   得分:" + DecimalText(earned);
}

}  // namespace

// Makes one pass and closes a group whenever the kind changes, so the rows should already be
// sorted by type. A kind that comes back after another one gets a second line of its own. The
// total is summed separately from the groups and does not depend on the order.
ExamResult ComputeResult(const Dataset& paper) {
    ExamResult r;
    std::string previous;
    int i = 0;
    double points = 0, earned = 0;
    if (paper.active()) {
        const int cKind = paper.fieldIndex(col::kind), cFz = paper.fieldIndex(col::fz), cDf = paper.fieldIndex(col::df);
        for (int row = 0; row < paper.recordCount(); ++row) {
            const std::string kind = Trim(Cell(paper, row, cKind));
            const double fz = ScoreNumber(Cell(paper, row, cFz));
            // df is the share of the question that was earned, not points: fz 2 with df 0.5 adds 1
            // to the score.
            const double got = ScoreNumber(Cell(paper, row, cDf)) * fz;
            if (kind != previous) {
                // The line of a run can only be written once the next run begins. i is still 0 at
                // the first row, so no line is written for the empty starting value of previous.
                if (i > 0) r.lines.push_back(GroupLine(previous, i, points, earned));
                previous = kind;
                i = 1;
                points = fz;
                earned = got;
            } else {
                // A first row with an empty kind also lands here, because it equals the initial
                // previous. The sums start at 0, so its group still comes out right.
                ++i;
                points += fz;
                earned += got;
            }
            r.total += got;
        }
    }
    // The last run has no following row to close it, so it is written here. A paper that is
    // inactive or has no rows gets here too, with an empty kind and zeros, so the result holds at
    // least two lines.
    r.lines.push_back(GroupLine(previous, i, points, earned));
    r.lines.push_back("总 成 绩:   " + DecimalText(r.total));
    return r;
}

std::vector<std::string> ExamHeaderLines(std::string_view paper, std::string_view name, std::string_view start,
                                         std::string_view end) {
    return {"试卷专业:" + std::string(paper), "考生姓名:" + std::string(name), "开考时间:" + std::string(start),
            "交卷时间:" + std::string(end)};
}

// --- history ---

std::vector<std::string> ReadHistory(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    if (!in) return lines;
    // The binary stream keeps CR characters as they are in the file. The loop below removes one
    // from the end of each line.
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // A UTF-8 byte order mark would otherwise stay in front of the first line's text and spoil
    // comparisons with it.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack a line feed. When the file does end in one, start reaches
        // text.size() and the loop stops, so no extra empty line is added; empty lines in the
        // middle are kept.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

void LimitHistory(std::vector<std::string>& lines, size_t maxLines) {
    if (lines.size() <= maxLines) return;
    // With 5003 lines and a limit of 5000, cut starts at 3. If the next separator is at index 10,
    // cut becomes 11 and 4992 lines remain. Without a separator from cut onwards the plain cut
    // stands, and the history may begin in the middle of an exam.
    size_t cut = lines.size() - maxLines;
    // Prefer a cut just after a separator, so no exam is left without its head.
    for (size_t k = cut; k < lines.size(); ++k)
        if (lines[k] == kHistorySeparator) {
            cut = k + 1;
            break;
        }
    lines.erase(lines.begin(), lines.begin() + std::ptrdiff_t(cut));
}

std::vector<std::string> OpenHistory(const std::string& path) {
    std::vector<std::string> lines = ReadHistory(path);
    // Room for this exam's lines: the newest history stays.
    LimitHistory(lines, kHistoryMaxLines);
    // The separator is added after the limit was applied, so the list can hold one line more than
    // kHistoryMaxLines here. WriteHistory applies the limit again before saving.
    if (lines.size() > 1) lines.push_back(kHistorySeparator);
    return lines;
}

bool WriteHistory(const std::string& path, std::vector<std::string> lines) {
    // lines is the function's own copy, so the caller's list keeps its full length.
    LimitHistory(lines, kHistoryMaxLines);
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        // The break goes between lines and not after the last one. An empty last line therefore
        // does not survive a round trip: "a" and "" are written as "a" plus CR LF, which
        // ReadHistory returns as one line.
        if (i) text += "\r\n";
        text += lines[i];
    }
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::path(path).parent_path();
    // The overload with an error code does not throw for file system errors. ec is not examined;
    // the return value of this function comes from the write alone.
    if (!dir.empty()) std::filesystem::create_directories(dir, ec);
    return ReplaceFileContents(path, text);
}

// --- records ---

std::string ScoreNotice(std::string_view user, std::string_view paper, double total) {
    return std::string(user) + " 参加 " + std::string(paper) + " 考试,得到" + TwoDecimals(total) + "分";
}

std::string LeftWindowLine(int times) { return "离开考试窗口 " + std::to_string(times) + " 次"; }

std::string TodayText() { return LocalTimeFormatted("%Y-%m-%d"); }

// The steps depend on each other: the fetch gives buf its columns, append opens the new row, put
// fills it, post completes it, and only then is it sent to the table. A new guid is made on every
// call, so recording the same exam twice adds two rows.
std::string RecordScore(DataAccess& data, const ScoreRecord& r, Dataset& buf) {
    if (!data.FetchDataset("select * from " + std::string(tbl::scores) + " where " + std::string(col::primaryguid) +
                               "=" + Quoted("adsfasfasdasdfasdf"),
                           buf) ||
        !buf.active())
        return kScoreFetchFailedText;
    // Texts longer than their columns are cut to the column's width in characters: a paper
    // description such as "库内试卷,专业为:计算机应用B" stays whole (30 bytes held only 11
    // Chinese characters, and every paper of a specialty then read the same).
    auto put = [&](std::string_view column, const std::string& value, size_t width) {
        // A column that the fetched table does not have is skipped without a message, so the score
        // can still be recorded in a table with fewer columns.
        if (buf.fieldIndex(column) >= 0) buf.setValue(column, CutUtf8Chars(value, width));
    };
    buf.append();
    put(col::primaryguid, NewGuidText(), 50);
    put(col::sip, r.sip, 30);
    put(col::uname, r.uname, 30);
    put(col::sxm, r.sxm, 30);
    put(col::szy, r.szy, 30);
    put(col::sdw, r.sdw, 50);
    put(col::testdate, r.testdate, 20);
    put(col::starttime, r.starttime, 30);
    put(col::endtime, r.endtime, 30);
    put(col::scj, r.scj, 20);
    buf.post();
    if (!data.SaveDatasetRow(tbl::scores, buf)) return kScoreSaveFailedText;
    return {};
}

const char* const kKeepAnswersFailedText = "保存答题记录失败!";

std::string KeepAttempt(DataAccess& data, const ScoreRecord& r, const std::string& paper, int64_t started,
                        int64_t handedIn, int leftWindow, const Dataset& graded) {
    // An empty text means success to the caller, so these cases count as nothing to do, not as
    // errors. The check of data.local also guards the pointer's use further down.
    if (data.networkEdition || !data.local || !graded.active() || graded.isEmpty()) return {};
    const std::string body = KeptPaper(graded);
    // The key is computed from the paper's content. Attempts at an identical paper get the same
    // key, and "insert or ignore" then keeps the body that is already stored.
    const std::string key = CertificateFingerprint(body);
    std::vector<BoundStatement> st;
    st.push_back({"insert or ignore into attemptpapers(paperkey,body) values(?,?)", {Value(key), Value(body)}, 2});
    // Minutes are rounded up: 60 seconds give (60+59)/60 = 1, and 61 seconds give 2. The attempt
    // is stored as already closed, with the hand-in time serving as its deadline as well.
    st.push_back({"insert into attempts(uname,sxm,sip,kind,paper,szy,started,deadline,handedin,minutes,leftwin,state,"
                  "scj,paperkey) values(?,?,?,?,?,?,?,?,?,?,?,'closed',?,?)",
                  {Value(r.uname), Value(r.sxm), Value(r.sip), Value(r.sdw), Value(paper), Value(r.szy),
                   Value(started), Value(handedIn), Value(handedIn), Value(int64_t((handedIn - started + 59) / 60)),
                   Value(leftWindow), Value(r.scj), Value(key)}});
    // Each answer finds its attempt through max(id), so the attempt's insert must stand before
    // these statements in the list and its row must have the highest id. Moving it behind them
    // would attach the answers to an earlier attempt.
    for (const AnswerRow& a : AnswersOfGradedPaper(graded))
        st.push_back({"insert or replace into answers(attempt,qkey,kind,fz,answer,grade,atime) "
                      "values((select max(id) from attempts),?,?,?,?,?,?)",
                      {Value(a.qkey), Value(a.kind), Value(a.fz), Value(a.answer), Value(a.grade), Value(handedIn)}});
    if (!data.local->LocalExecuteBound(st)) {
        // The caller receives only the fixed message; the store's own error text is copied to
        // data.lastError so that the cause can still be looked up.
        data.lastError = data.local->lastError();
        return kKeepAnswersFailedText;
    }
    return {};
}

// --- rules ---

std::string BrowseRefusal(DataAccess& data, Dataset& buf) {
    // The rows of testset are fetched into buf, so don't pass a dataset whose content is still
    // needed, such as the graded paper.
    const std::optional<ExamRules> rules = FetchExamRules(data, buf);
    // Rules that cannot be read refuse the view. This differs from an empty rules table, which
    // yields default rules that allow it.
    if (!rules) return kRulesUnreadableText;
    if (!rules->Allows(zh::kBrowsePaper)) return kBrowseForbiddenText;
    return {};
}

// --- documents and files ---

void BuildGradedDocument(DocxDocument& doc, const Dataset& paper) {
    const char* hei = "黑体";
    const char* fangSong = "仿宋_GB2312";
    doc.Paragraph("试卷内容浏览", hei, 20, true);
    doc.Paragraph("", fangSong, 14, false);
    // An inactive paper still yields a document, holding just the title and the blank paragraph.
    if (!paper.active()) return;
    const int cKind = paper.fieldIndex(col::kind), cTi = paper.fieldIndex(col::ti), cDaan = paper.fieldIndex(col::daan),
              cDati = paper.fieldIndex(col::dati), cFz = paper.fieldIndex(col::fz), cDf = paper.fieldIndex(col::df),
              cPic = paper.fieldIndex(col::picture);
    std::string previous;
    int types = 0, n = 1;
    for (int r = 0; r < paper.recordCount(); ++r) {
        const std::string kind = Cell(paper, r, cKind);
        if (kind != previous) {
            ++types;
            doc.Paragraph("    " + ChineseNumeral(types) + "、" + kind, hei, 16, false);
            // Question numbers restart at 1 under each heading, while types goes on counting. A
            // kind that returns after another one gets a new heading with the next numeral.
            n = 1;
            previous = kind;
        }
        doc.Paragraph("    " + std::to_string(n) + "." + Cell(paper, r, cTi), fangSong, 16, false);
        // The question's picture under its text, as on the exam page.
        if (cPic >= 0 && !paper.valueAt(r, cPic).isNull() && doc.Picture(paper.valueAt(r, cPic).asString()))
            doc.Paragraph("", fangSong, 16, false);
        doc.Paragraph("    答案:" + Cell(paper, r, cDaan), fangSong, 16, false);
        doc.Paragraph("    答题:" + Cell(paper, r, cDati), fangSong, 16, false);
        // fz 2 with df 0.5 prints 1.00 points and an accuracy of 50.00%. The tick needs df to be
        // exactly 1, so partly right answers get the cross.
        const double fz = ScoreNumber(Cell(paper, r, cFz)), df = ScoreNumber(Cell(paper, r, cDf));
        doc.Paragraph("    得分:" + TwoDecimals(fz * df) + "    准确率:" + TwoDecimals(df * 100) + "%" +
                          (df == 1 ? "      √" : "      ×"),
                      fangSong, 16, false);
        ++n;
    }
}

bool SaveWrongQuestions(const Dataset& paper, const std::string& path, int* count, std::string* error) {
    if (!paper.active()) return false;
    Dataset wrong;
    wrong.copyStructure(paper);
    wrong.open();
    const int cDf = paper.fieldIndex(col::df);
    int n = 0;
    for (int r = 0; r < paper.recordCount(); ++r) {
        // An empty df reads as 0 and a partly right answer is below 1, so both kinds of rows are
        // collected along with the plainly wrong ones.
        if (ScoreNumber(Cell(paper, r, cDf)) >= 1) continue;
        wrong.append();
        for (int c = 0; c < paper.fieldCount(); ++c)
            if (!paper.valueAt(r, c).isNull()) wrong.setValue(c, paper.valueAt(r, c));
        wrong.post();
        ++n;
    }
    wrong.mergeChangeLog();
    wrong.first();
    // The count is handed over before the file is written, so it is set even when saving fails.
    // With no wrong questions it is 0, and an empty collection still goes to the file.
    if (count) *count = n;
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::path(path).parent_path();
    if (!dir.empty()) std::filesystem::create_directories(dir, ec);
    // The snapshot is written beside the old collection and renamed over it: a failed write
    // leaves the old one.
    return SaveSnapshotFile(wrong, path, error);
}

}  // namespace lq
