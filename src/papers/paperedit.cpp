// Paper-editing commands over the data access layer and paper files.
#include "papers/paperedit.h"

#include "core/utilities.h"
#include "data/schema.h"
#include "data/snapshot.h"
#include "question/questionlogic.h"

#include <algorithm>
#include <numeric>

namespace lq {

namespace {

// The error text from the snapshot writer is preferred; the path stands in when there is none, so
// the message always says something after the colon.
std::string FileFailed(const std::string& path, const std::string& error) {
    return "试卷文件没有保存成功:" + (error.empty() ? path : error);
}

// Stores the current row of the paper in table test.
bool SaveRow(DataAccess& data, const Dataset& paper) { return data.SaveDatasetRow(tbl::test, paper); }

// record counts from 1, as setRecNo does here. The row becomes the current one and stays so, which
// lets the caller hand the dataset straight to SaveRow; callers must restore the position
// themselves.
void SetRowText(Dataset& paper, int record, int column, const std::string& text) {
    paper.setRecNo(record);
    paper.edit();
    paper.setValue(column, Value(text));
    paper.post();
}

}  // namespace

std::vector<std::string> StoredPaperNames(DataAccess& data) {
    std::vector<std::string> names;
    Dataset rows;
    // A failed query and an empty table give the same empty list, so the caller cannot tell them
    // apart.
    if (!data.FetchDataset("select distinct " + std::string(col::spec) + " from " + std::string(tbl::test), rows))
        return names;
    for (int r = 0; r < rows.recordCount(); ++r) names.push_back(rows.valueAt(r, 0).asString());
    return names;
}

bool FetchStoredPaper(DataAccess& data, const std::string& name, Dataset& rows) {
    // The name goes through Quoted because it is user text placed inside an SQL string literal. A
    // name that matches nothing is not a failure of its own: the caller has to test for an empty
    // dataset.
    return data.FetchDataset("select * from " + std::string(tbl::test) + " where " + std::string(col::spec) + "=" +
                                 Quoted(name),
                             rows);
}

bool ReadPaperFile(const std::string& path, Dataset& rows, std::string& error) {
    // The file is read into a local dataset and moved to rows after the column check, so rows
    // keeps its old content on each failure path.
    Dataset read;
    std::string why;
    bool ok = false;
    try {
        ok = LoadSnapshotFile(read, path, &why);
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (!ok) {
        error = "试卷文件无法读取:" + path + (why.empty() ? "" : "\r\n" + why);
        return false;
    }
    for (std::string_view c : {col::primaryguid, col::spec, col::kind, col::ti, col::daan})
        if (read.fieldIndex(c) < 0) {
            error = "这不是试卷文件(缺少" + std::string(c) + "列):" + path;
            return false;
        }
    rows = std::move(read);
    rows.first();
    return true;
}

bool WritePaperRows(const Dataset& paper, const std::string& path, std::string& error, int skip) {
    // A clean copy: the file holds the rows as they are now, without the edits' history.
    Dataset copy;
    copy.copyStructure(paper);
    copy.open();
    for (int r = 0; r < paper.recordCount(); ++r) {
        // skip is a record number counted from 1 while r counts from 0. The default 0 never equals
        // r + 1, so nothing is left out then.
        if (r + 1 == skip) continue;
        copy.append();
        // Nulls are left unset in the copy instead of being written as values, so a null picture,
        // for example, is still null when the file is read again.
        for (int c = 0; c < paper.fieldCount(); ++c)
            if (!paper.valueAt(r, c).isNull()) copy.setValue(c, paper.valueAt(r, c));
        copy.post();
    }
    // Appending the rows above counts as changes of the copy; merging makes them its plain content
    // before it is saved.
    copy.mergeChangeLog();
    copy.first();
    std::string why;
    bool ok = false;
    try {
        ok = SaveSnapshotFile(copy, path, &why);
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (!ok) error = FileFailed(path, why);
    return ok;
}

// The dataset is const here and keeps the question; it is the store that loses it. An invalid
// record returns with done false and an empty message, which the bar shows as nothing.
PaperChange DeletePaperQuestion(const PaperPlace& place, const Dataset& paper, int record) {
    PaperChange out;
    if (record < 1 || record > paper.recordCount()) return out;
    if (place.fromTable()) {
        const int cKey = paper.fieldIndex(col::primaryguid);
        out.done = cKey >= 0 && place.table->DeleteRow(tbl::test, paper.valueAt(record - 1, cKey).asString());
        out.message = out.done ? "提示:记录己删除并保存到数据库中." : "删除失败！";
    } else if (place.file.empty()) {
        out.message = "提示:文件名不存在.";
    } else {
        // The message doubles as the error output: on failure it already holds the reason, on
        // success it is replaced by the hint.
        out.done = WritePaperRows(paper, place.file, out.message, record);
        if (out.done) out.message = "提示:记录己删除并保存到文件中.";
    }
    out.count = out.done ? 1 : 0;
    return out;
}

PaperChange ImportIntoPaper(const PaperPlace& place, Dataset& paper, const Dataset& incoming) {
    PaperChange out;
    if (!place.fromTable() && place.file.empty()) {
        out.message = "提示:文件不存在.";
        return out;
    }
    // Values are copied by column index below, so the incoming rows need the same columns in the
    // same order as the open paper. The check compares the number of columns.
    if (!paper.active() || incoming.fieldCount() != paper.fieldCount()) {
        out.message = "试卷文件的列与打开的试卷不同,不能导入。";
        return out;
    }
    const int cKey = paper.fieldIndex(col::primaryguid), cSpec = paper.fieldIndex(col::spec),
              cKind = incoming.fieldIndex(col::kind);
    std::vector<int> order(size_t(incoming.recordCount()));
    std::iota(order.begin(), order.end(), 0);
    if (cKind >= 0) {
        const std::vector<int> ranks = RowTypeRanks(incoming, ReadTypeList());
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return ranks[size_t(a)] < ranks[size_t(b)]; });
    }
    // Taken before the first append, so it comes from the paper's own first row. An empty paper
    // has no name to give, and the new rows then get an empty spec.
    const std::string name = paper.isEmpty() || cSpec < 0 ? std::string() : paper.valueAt(0, cSpec).asString();
    const int keep = paper.recNo();
    const int before = paper.recordCount();
    std::vector<int> stored;   // records of the new rows stored in table test
    // 0 means no failure, a positive value is the incoming row (counted from 1 in sorted order)
    // that was not stored, and -1 means the paper file could not be written.
    int failedAt = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        const int r = order[i];
        paper.append();
        for (int c = 0; c < incoming.fieldCount(); ++c)
            if (!incoming.valueAt(r, c).isNull()) paper.setValue(c, incoming.valueAt(r, c));
        // Overwrites the key copied from the file. With the old key, importing a paper twice would
        // give two rows the same key, and deletion goes by key.
        if (cKey >= 0) paper.setValue(cKey, Value(NewGuidText()));
        if (cSpec >= 0) paper.setValue(cSpec, Value(name));
        paper.post();
        if (!place.fromTable()) continue;
        if (!SaveRow(*place.table, paper)) {
            failedAt = int(i) + 1;
            break;
        }
        // Recorded after the store accepted the row, so a row that failed is in the dataset but
        // not in this list, and the undo below does not try to delete it from the table.
        stored.push_back(paper.recNo());
    }
    const int added = paper.recordCount() - before;
    std::string fileError;
    if (failedAt == 0 && !place.fromTable() && !WritePaperRows(paper, place.file, fileError)) failedAt = -1;
    if (failedAt == 0) {
        out.done = true;
        out.count = added;
        out.message = place.fromTable() ? "提示:记录己导入并保存到数据库中." : "提示:记录己导入并保存到文件中.";
        if (keep > 0) paper.setRecNo(keep);
        return out;
    }
    // Taken back: the new rows leave the store and the dataset; a row the store keeps stays shown.
    int left = 0;
    // Goes from the last record down to the first new one, so removing a record does not shift the
    // numbers still to be visited or those kept in stored. With 10 old rows and a failure at the
    // third new one, it visits 13, 12 and 11.
    for (int record = paper.recordCount(); record > before; --record) {
        const bool inStore = std::find(stored.begin(), stored.end(), record) != stored.end();
        if (inStore && !place.table->DeleteRow(tbl::test, paper.valueAt(record - 1, cKey).asString())) {
            ++left;
            continue;
        }
        paper.setRecNo(record);
        paper.deleteCurrent();
    }
    out.count = left;
    if (failedAt < 0) {
        out.message = fileError + "\r\n没有导入任何记录。";
    } else if (left == 0) {
        out.message = "导入失败:第" + std::to_string(failedAt) + "条记录没有存入试卷库,已存入的记录己删除,试卷没有改变。";
    } else {
        out.message = "导入失败:第" + std::to_string(failedAt) + "条记录没有存入试卷库。已存入的" +
                      std::to_string(left) + "条未能删除,它们仍在试卷中。";
    }
    // The appends and deletions moved the current record; it returns to where the user was.
    if (keep > 0 && keep <= paper.recordCount()) paper.setRecNo(keep);
    return out;
}

PaperChange RenamePaper(const PaperPlace& place, Dataset& paper, const std::string& name) {
    PaperChange out;
    if (!place.fromTable() && place.file.empty()) {
        out.message = "提示:文件不存在.";
        return out;
    }
    const int cSpec = paper.fieldIndex(col::spec);
    if (!paper.active() || cSpec < 0) return out;
    const int keep = paper.recNo();
    // The old names are kept per row, because the rows of a paper file need not all share one
    // name.
    std::vector<std::string> old;
    for (int r = 0; r < paper.recordCount(); ++r) old.push_back(paper.valueAt(r, cSpec).asString());
    int failedAt = 0;
    for (int record = 1; record <= paper.recordCount(); ++record) {
        SetRowText(paper, record, cSpec, name);
        if (place.fromTable() && !SaveRow(*place.table, paper)) {
            failedAt = record;
            break;
        }
    }
    std::string fileError;
    if (failedAt == 0 && !place.fromTable() && !WritePaperRows(paper, place.file, fileError)) failedAt = -1;
    if (failedAt == 0) {
        out.done = true;
        out.count = paper.recordCount();
        out.message = place.fromTable() ? "提示:试卷专业己修改并保存到数据库中." : "提示:试卷专业己修改并保存到文件中.";
        if (keep > 0) paper.setRecNo(keep);
        return out;
    }
    // Taken back: every row gets its old name again, in the store as well for the rows written.
    const int written = failedAt < 0 ? 0 : failedAt - 1;
    int left = 0;
    for (int record = 1; record <= paper.recordCount(); ++record) {
        SetRowText(paper, record, cSpec, old[size_t(record - 1)]);
        if (record <= written && !SaveRow(*place.table, paper)) {
            ++left;
            SetRowText(paper, record, cSpec, name);   // the store keeps the new name: so does the screen
        }
    }
    // On failure count means the rows that still carry the new name in the store, not the rows
    // renamed.
    out.count = left;
    const std::string oldName = old.empty() ? std::string() : old.front();
    if (failedAt < 0)
        out.message = fileError + "\r\n试卷没有改名。";
    else if (left == 0)
        out.message = "改名失败:第" + std::to_string(failedAt) + "条记录没有保存,试卷仍名为\"" + oldName + "\"。";
    else
        out.message = "改名失败:第" + std::to_string(failedAt) + "条记录没有保存,已改名的" + std::to_string(left) +
                      "条未能改回。试卷现在分在\"" + oldName + "\"和\"" + name + "\"两个名下,请稍候再改名一次。";
    if (keep > 0) paper.setRecNo(keep);
    return out;
}

}  // namespace lq
