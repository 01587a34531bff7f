// The commands of the bank-editing page that talk to the store: loading the bank of a specialty,
// writing the stored questions row by row, deleting a question, and the temporary paper the
// teacher picks questions into and writes as a paper file.
#pragma once

#include "data/dataaccess.h"
#include "data/dataset.h"
#include "question/questionlogic.h"

#include <optional>
#include <string>
#include <string_view>

namespace lq {

enum class LoadResult { Loaded, Failed, Empty };
// All questions of the specialty into the dataset.
LoadResult LoadBank(DataAccess& data, std::string_view specCode, Dataset& bank);

struct SaveOutcome {
    int saved = 0;
    int failed = 0;
};
// Writes every pending row of the dataset into the table with SaveDatasetRow, in the order they
// were stored. A row whose picture was emptied gets its stored picture set to null as well.
// Written rows leave the pending list; failed ones stay for the next save; keys whose row is no
// longer in the dataset are dropped. The dataset's current row is kept.
SaveOutcome SavePendingRows(DataAccess& data, std::string_view table, Dataset& ds, PendingEdits& pending);

// Deletes the question from the store by its key.
bool DeleteStoredQuestion(DataAccess& data, std::string_view table, std::string_view guid);

// The selection counter caption "己选题数:  n  ,点此保存" and reading it back; nothing when the
// caption has no ":".
std::string SelectionCaption(int count);
std::optional<int> SelectionCount(std::string_view caption);

enum class PickResult { Added, Failed, Duplicate };
// Adds the bank's current question to the temporary paper; a count of 0 starts a new paper
// (an empty dataset with the columns of table test).
PickResult PickIntoPaper(DataAccess& data, int count, Dataset& paper, const Dataset& bank);

// Writes the paper as a dataset snapshot file, replacing an existing file only when the whole
// file was written.
bool WritePaperFile(const Dataset& paper, const std::string& path);

}  // namespace lq
