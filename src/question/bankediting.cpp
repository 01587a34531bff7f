// Bank-editing commands over the data access layer.
#include "question/bankediting.h"

#include "core/utilities.h"
#include "data/schema.h"
#include "data/snapshot.h"

namespace lq {

// Puts the rows of one specialty into bank and tells a failed query from one that found nothing,
// so the caller can show a different message for each.
LoadResult LoadBank(DataAccess& data, std::string_view specCode, Dataset& bank) {
    const std::string sql = "select * from " + std::string(tbl::questions) + " where " + std::string(col::Spec) + "=" +
                            Quoted(specCode);
    if (!data.FetchDataset(sql, bank)) return LoadResult::Failed;
    return bank.isEmpty() ? LoadResult::Empty : LoadResult::Loaded;
}

namespace {

// Was the row's picture emptied since it was read (a stored row keeps its old values)?
bool PictureCleared(const Dataset& ds, int record, int pictureCol) {
    if (pictureCol < 0) return false;
    // Records count from 1 while rows() is indexed from 0. The caller passes a record that
    // RecordOf() found, so it is at least 1.
    const Dataset::Row& row = ds.rows()[size_t(record - 1)];
    if (!row.values[size_t(pictureCol)].isNull()) return false;
    // True only if the old values exist, reach this column and held a picture there; a picture
    // that was null all along needs no extra statement.
    return row.before && size_t(pictureCol) < row.before->values.size() &&
           !row.before->values[size_t(pictureCol)].isNull();
}

}  // namespace

// Writes the row of every pending key and rebuilds the pending list from the failures. One failed
// row does not stop the rest: with three keys and one failure it answers saved 2, failed 1, and
// that one key stays pending.
SaveOutcome SavePendingRows(DataAccess& data, std::string_view table, Dataset& ds, PendingEdits& pending) {
    SaveOutcome out;
    if (!ds.active()) return out;
    const int keep = ds.recNo();
    const int pictureCol = ds.fieldIndex(col::picture);
    PendingEdits failed;
    for (const std::string& key : pending.keys()) {
        const int record = RecordOf(ds, key);
        if (record == 0) continue;   // deleted meanwhile: nothing to write
        ds.setRecNo(record);
        bool ok = data.SaveDatasetRow(table, ds);
        // A saved row carries only its non-null values, so an emptied picture is set apart.
        if (ok && PictureCleared(ds, record, pictureCol))
            ok = data.ExecuteStatement("update " + std::string(table) + " set " + std::string(col::picture) +
                                       "=null where " + std::string(col::primaryguid) + "=" + Quoted(key));
        if (ok) {
            ++out.saved;
        } else {
            ++out.failed;
            failed.add(key);
        }
    }
    pending = std::move(failed);
    // The loop moved the cursor through the saved rows, so the caller's position is put back; 0
    // means there was none.
    if (keep > 0) ds.setRecNo(keep);
    return out;
}

bool DeleteStoredQuestion(DataAccess& data, std::string_view table, std::string_view guid) {
    return data.DeleteRow(table, guid);
}

// SelectionCount() reads this text back, so the number must stay between the ASCII colon and
// comma.
std::string SelectionCaption(int count) { return "己选题数:  " + std::to_string(count) + "  ,点此保存"; }

// From "己选题数:  3  ,点此保存" it cuts "  3  " and answers 3. Nothing or no integer after the colon
// gives 0; a missing colon gives nullopt.
std::optional<int> SelectionCount(std::string_view caption) {
    const size_t colon = caption.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const size_t comma = caption.find(',');
    std::string_view part = comma == std::string_view::npos
                                ? caption.substr(colon + 1, caption.size() >= colon + 2 ? caption.size() - colon - 2 : 0)
                                : caption.substr(colon + 1, comma > colon ? comma - colon - 1 : 0);
    const std::string t = Trim(part);
    if (t.empty() || !IsIntegerText(t)) return 0;
    return std::stoi(t);
}

PickResult PickIntoPaper(DataAccess& data, int count, Dataset& paper, const Dataset& bank) {
    // The first pick fetches the paper from table test, which gives it that table's columns; later
    // picks skip the query and keep the rows gathered so far.
    if (count == 0 && !data.FetchDataset("select * from " + std::string(tbl::test) + " where " +
                                             std::string(col::primaryguid) + "=" + Quoted("asfdasdfasdfasdf"),
                                         paper))
        return PickResult::Failed;
    if (!paper.active()) return PickResult::Failed;
    const std::string guid = bank.asString(col::primaryguid);
    // Checked before append(), so a question already in the paper leaves it unchanged.
    if (RecordOf(paper, guid) != 0) return PickResult::Duplicate;
    paper.append();
    // Copies just the columns both datasets have; the picture is not among them.
    for (std::string_view c : {col::primaryguid, col::spec, col::kind, col::ti, col::daan})
        if (paper.fieldIndex(c) >= 0 && bank.fieldIndex(c) >= 0) paper.setValue(c, bank.value(c));
    // The answer starts as an empty string rather than null.
    if (paper.fieldIndex(col::dati) >= 0) paper.setValue(col::dati, Value(std::string()));
    if (paper.fieldIndex(col::fz) >= 0) paper.setText(col::fz, "1");
    if (paper.fieldIndex(col::df) >= 0) paper.setText(col::df, "0");
    paper.post();
    return PickResult::Added;
}

bool WritePaperFile(const Dataset& paper, const std::string& path) {
    // Any exception from saving becomes false, so the caller has a single failure path.
    try {
        return SaveSnapshotFile(paper, path);
    } catch (...) {
        return false;
    }
}

}  // namespace lq
