// Exchange files and the bank: import plan, import, export sources, writing files.
#include "exchange/exchangebank.h"

#include "bank/bankcommands.h"
#include "bank/questiontext.h"
#include "core/utilities.h"
#include "data/schema.h"
#include "data/snapshot.h"
#include "exchange/formats.h"
#include "question/questionlogic.h"

#include <algorithm>
#include <filesystem>

namespace lq {

// Carries exchange questions into the bank and bank questions out to files. For an import,
// PlanImport turns the questions read into bank rows, ImportPreview words the counts for the user,
// and ImportIntoBank saves the rows in batches; a plan with a non-empty error holds no rows. For
// an export, ExportBank, ExportPaper and ExportPaperFile each load a dataset and hand it to
// ExportRows, whose set can then go to WriteExchangeFile. Failures come back as text in an error
// field or parameter, for the caller to show.
ImportPlan PlanImport(const ExchangeRead& read, const std::string& chosenChapter,
                      const std::vector<std::string>& kindList) {
    ImportPlan plan;
    plan.typeList = kindList;
    if (!read.ok()) {
        plan.error = read.error;
        return plan;
    }
    const std::string chosen = Trim(chosenChapter);
    plan.rows.reserve(read.questions.size());
    int number = 0;
    for (const auto& q : read.questions) {
        ++number;
        ImportRow row;
        row.chapter = q.chapter.empty() ? chosen : q.chapter;
        if (row.chapter.empty()) {
            // A single question without a chapter voids the whole plan: rows and counts gathered
            // so far are dropped, so an import is never planned in part.
            plan.error = QuestionPlace(q, number) + "没有分类,请先选择章节。";
            plan.rows.clear();
            plan.counts.clear();
            return plan;
        }
        // The type may be a built-in name that kindList lacks, so a caller that keeps such a list
        // has to compare afterwards.
        row.kind = KindForFamily(q.family, kindList);
        row.ti = BankQuestionText(q);
        row.daan = BankAnswerText(q);
        row.fz = q.points.empty() ? "0" : q.points;
        row.picture = q.picture;
        // Counted before the push below, because the move empties row.chapter and row.kind.
        ++plan.counts[{row.chapter, row.kind}];
        plan.rows.push_back(std::move(row));
    }
    return plan;
}

std::string ImportPreview(const ExchangeRead& read, const ImportPlan& plan) {
    std::string t = "共 " + std::to_string(plan.rows.size()) + " 道题:";
    // by chapter, then type in the program's type order
    std::vector<std::pair<std::pair<std::string, std::string>, int>> counts(plan.counts.begin(), plan.counts.end());
    // The map already yields chapters in byte order, which the comparison keeps; only the types
    // within a chapter are reordered. A stable sort leaves types that TypeOrderLess ranks equal in
    // map order.
    std::stable_sort(counts.begin(), counts.end(), [&](const auto& a, const auto& b) {
        if (a.first.first != b.first.first) return a.first.first < b.first.first;
        return TypeOrderLess(a.first.second, b.first.second, plan.typeList);
    });
    for (const auto& [key, n] : counts) t += "\r\n  " + key.first + " / " + key.second + ": " + std::to_string(n);
    if (!read.skipped.empty()) {
        int all = 0;
        std::string list;
        for (const auto& [type, n] : read.skipped) {
            all += n;
            list += "\r\n  " + type + ": " + std::to_string(n);
        }
        t += "\r\n不能导入而跳过的题 " + std::to_string(all) + " 道:" + list;
    }
    auto list = [&t](const std::vector<std::string>& items) {
        // At most ten lines are shown: 13 items give ten lines and a last one saying that 3 more
        // exist.
        const size_t shown = std::min<size_t>(items.size(), 10);
        for (size_t i = 0; i < shown; ++i) t += "\r\n  " + items[i];
        if (items.size() > shown) t += "\r\n  ……另有 " + std::to_string(items.size() - shown) + " 条";
    };
    if (!read.bad.empty()) {
        t += "\r\n有错而不能导入的题 " + std::to_string(read.bad.size()) + " 道(改正后可再导入,其余的题照常导入):";
        list(read.bad);
    }
    if (!read.notes.empty()) t += "\r\n注意:";
    list(read.notes);
    return t;
}

int ImportIntoBank(DataAccess& data, const std::string& specCode, const ImportPlan& plan, UserPort& ui,
                   std::string& error) {
    error.clear();
    Dataset buf;
    // A failure here returns before ui.start, so no ui.finish is owed.
    if (!data.FetchEmpty(tbl::questions, buf)) {
        error = kTransferFailed;
        return 0;
    }
    ui.start(int(plan.rows.size()));
    const int total = int(plan.rows.size());
    // Over the wire a few batches go together, each its own exchange, so that the next is on the
    // way while the server writes one.
    const int perSave = data.networkEdition ? kBatchesPerSave * kRowsPerBatch : kRowsPerBatch;
    int count = 0;
    bool stopped = false;   // cancelled between two batches
    for (int first = 0; first < total; first += perSave) {
        // Cancelling is looked at between batches only, and not before the first, so a batch under
        // way is always finished and counted.
        if (first > 0 && ui.cancelled()) {
            stopped = true;
            break;
        }
        // The rows already saved need not stay in memory.
        buf.close();
        buf.open();
        const int last = std::min(total, first + perSave);
        for (int i = first; i < last; ++i) {
            const auto& r = plan.rows[size_t(i)];
            // A row that cannot be appended ends the filling, but the rows before it are still
            // saved; the shortfall then stops the import below.
            if (!AppendNewQuestion(buf, specCode, {r.chapter, r.kind, r.ti, r.daan, r.fz, r.picture})) break;
        }
        int stored = 0;
        // With an empty buffer stored stays 0, which the check below treats as a failure.
        if (!buf.isEmpty()) ui.runLong([&] { stored = data.SaveDatasetRows(tbl::questions, buf, 0, kRowsPerBatch); });
        count += stored;
        ui.position(count);
        ui.pump();
        // The next batch starts at first + perSave, so it may only follow when this one was stored
        // in full. With first 100, last 200 and 60 stored, 160 < 200 ends the import.
        if (first + stored < last) break;
    }
    // A cancelled import also sets error, only without the transfer failure text, so a caller
    // can't take a non-empty error to mean that nothing was saved.
    if (count < total)
        error = (stopped ? std::string() : std::string(kTransferFailed) + "\r\n") + "已写入题库 " +
                std::to_string(count) + " 题,还有 " + std::to_string(total - count) + " 题没有写入。";
    ui.finish();
    return count;
}

std::vector<std::string> NewChapters(const ImportPlan& plan, const std::vector<std::string>& chapterList) {
    std::vector<std::string> out;
    for (const auto& r : plan.rows) {
        // Only the list's entries are trimmed for the comparison. Rows B, A, B against a list
        // holding " A " give just B.
        bool known = std::any_of(chapterList.begin(), chapterList.end(),
                                 [&](const std::string& c) { return Trim(c) == r.chapter; });
        if (!known && std::find(out.begin(), out.end(), r.chapter) == out.end()) out.push_back(r.chapter);
    }
    return out;
}

// ---------------------------------------------------------------- export

ExportSet ExportRows(const Dataset& rows, const std::string& fallbackChapter) {
    ExportSet set;
    const int kemu = rows.fieldIndex(col::kemu), kind = rows.fieldIndex(col::kind), ti = rows.fieldIndex(col::ti),
              daan = rows.fieldIndex(col::daan), fz = rows.fieldIndex(col::fz), picture = rows.fieldIndex(col::picture);
    // Type, question and answer columns are required; a missing chapter, points or picture column
    // is read as empty text by the lambda below.
    if (kind < 0 || ti < 0 || daan < 0) {
        set.error = "数据中没有题目的列(kind, ti, daan)。";
        return set;
    }
    auto text = [&](int row, int col) { return col < 0 ? std::string() : rows.valueAt(row, col).asString(); };
    std::vector<std::string> order;   // chapters in the order first met
    std::map<std::string, std::vector<ExchangeQuestion>> byChapter;
    for (int r = 0; r < rows.recordCount(); ++r) {
        std::string chapter = Trim(text(r, kemu));
        if (chapter.empty()) chapter = fallbackChapter;
        ExchangeQuestion q = QuestionFromBank(text(r, kind), text(r, ti), text(r, daan), chapter, text(r, fz),
                                              text(r, picture));
        const bool choice = q.family == QuestionFamily::SingleChoice || q.family == QuestionFamily::MultipleChoice;
        // A choice question needs both options and key letters to be exported. The note gives the
        // row's place in the dataset, counting the rows left out before it.
        if (choice && (q.options.empty() || q.key.empty())) {
            std::string what = q.options.empty() ? "找不到 A. B. 选项" : "没有答案字母";
            set.notes.push_back("第" + std::to_string(r + 1) + "题(" + chapter + "," + Trim(text(r, kind)) + ")" +
                                what + ",没有导出:" + CutUtf8(Trim(q.stem), 30));
            continue;
        }
        // Has to come before byChapter[chapter], which creates the entry. Chapters met as B, A, B
        // give the order B, A, with both questions of B first.
        if (!byChapter.count(chapter)) order.push_back(chapter);
        byChapter[chapter].push_back(std::move(q));
    }
    for (const auto& c : order)
        for (auto& q : byChapter[c]) set.questions.push_back(std::move(q));
    return set;
}

ExportSet ExportBank(DataAccess& data, const std::string& specCode, const std::string& chapter) {
    Dataset ds;
    std::string sql = "select * from " + std::string(tbl::questions) + " where " + std::string(col::spec) + "=" +
                      Quoted(specCode);
    // An empty chapter adds no condition, so the whole specialty is fetched.
    if (!chapter.empty()) sql += " and (" + std::string(col::kemu) + "=" + Quoted(chapter) + ")";
    if (!data.FetchDataset(sql, ds)) {
        ExportSet set;
        set.error = kTransferFailed;
        return set;
    }
    return ExportRows(ds, chapter);
}

ExportSet ExportPaper(DataAccess& data, const std::string& paperName) {
    Dataset ds;
    if (!data.FetchDataset("select * from " + std::string(tbl::test) + " where " + std::string(col::spec) + "=" +
                               Quoted(paperName),
                           ds)) {
        ExportSet set;
        set.error = kTransferFailed;
        return set;
    }
    return ExportRows(ds, paperName);
}

ExportSet ExportPaperFile(const std::string& path) {
    Dataset ds;
    std::string err;
    if (!LoadSnapshotFile(ds, path, &err)) {
        ExportSet set;
        set.error = "试卷文件无法读取: " + path + " (" + err + ")";
        return set;
    }
    // Emptiness and the column are checked before the value is read. Without a name the file's own
    // serves: "mid.test" gives "mid".
    std::string name = ds.isEmpty() || ds.fieldIndex(col::spec) < 0 ? "" : Trim(ds.asString(col::spec));
    if (name.empty()) name = std::filesystem::path(path).stem().string();
    return ExportRows(ds, name);
}

ExchangeFormat ExportFormatOf(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".xml" ? ExchangeFormat::MoodleXml : ExchangeFormat::Gift;
}

bool WriteExchangeFile(const std::string& path, ExchangeFormat format, const std::vector<ExchangeQuestion>& questions,
                       std::string& error, std::vector<std::string>* notes, size_t* written) {
    std::vector<std::string> left;
    std::string text = format == ExchangeFormat::MoodleXml ? WriteMoodleXml(questions, &left) : WriteGift(questions, &left);
    // Relies on the writers adding one entry to left for each question they omit: 12 questions and
    // 2 entries make 10 written.
    if (written) *written = questions.size() - left.size();
    // Handed over before the failure checks, so the caller has the notes even when false is
    // returned.
    if (notes) notes->insert(notes->end(), left.begin(), left.end());
    // Stops before the target is touched when no question fits the format, so an existing file
    // keeps its contents. An empty question list passes this check and is written.
    if (!questions.empty() && left.size() == questions.size()) {
        error = std::string("没有一道题能写成") + ExchangeFormatName(format) + "文件:" +
                (left.empty() ? std::string() : "\r\n" + left.front());
        return false;
    }
    if (!ReplaceFileContents(path, text)) {
        error = "无法写入文件: " + path;
        return false;
    }
    return true;
}

}  // namespace lq
