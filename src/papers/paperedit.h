// The commands of the paper-editing page that touch where a paper lives: the stored papers in
// table test and the paper files (*.test). Opening a paper, writing it back, deleting a question,
// importing the questions of a paper file into the open paper and renaming it. Every change is
// written before it is shown, and a change that fails part-way is taken back, so a paper is never
// left split between two names or holding rows the store does not have.
#pragma once

#include "data/dataaccess.h"
#include "data/dataset.h"

#include <string>
#include <vector>

namespace lq {

// Where the open paper lives: a stored paper (data set) or a paper file (file set).
struct PaperPlace {
    DataAccess* table = nullptr;   // the paper is rows of table test
    std::string file;              // else the paper file's full name
    bool fromTable() const { return table != nullptr; }
};

// The names of the stored papers ("select distinct spec from test"), in the order they come;
// empty when the query fails.
std::vector<std::string> StoredPaperNames(DataAccess& data);
// The rows of the stored paper.
bool FetchStoredPaper(DataAccess& data, const std::string& name, Dataset& rows);
// Reads a paper file; false with a message naming the file when it cannot be read or holds no
// paper (rows without the columns primaryguid, spec, kind, ti and daan).
bool ReadPaperFile(const std::string& path, Dataset& rows, std::string& error);
// Writes the paper's rows (all but the record skip, when given) as a paper file; the old file is
// replaced only when the new one was written whole. False with a message naming the file.
bool WritePaperRows(const Dataset& paper, const std::string& path, std::string& error, int skip = 0);

// The outcome of a change to the open paper: done, the rows it touched and the text for the user.
struct PaperChange {
    bool done = false;
    int count = 0;
    std::string message;
};

// Deletes the question at the record from where the paper lives (the caller removes it from the
// dataset and the frame afterwards). A paper file is rewritten without it.
PaperChange DeletePaperQuestion(const PaperPlace& place, const Dataset& paper, int record);

// Appends the rows of a paper file (in kind order) to the open paper with new keys and the paper's
// name, and writes them where the paper lives. All or nothing: when a row or the file cannot be
// written the rows already stored are deleted again and the dataset is as before.
PaperChange ImportIntoPaper(const PaperPlace& place, Dataset& paper, const Dataset& incoming);

// Gives every row of the open paper the new name and writes it where the paper lives. All or
// nothing: a failure part-way gives the rows already stored their old name again.
PaperChange RenamePaper(const PaperPlace& place, Dataset& paper, const std::string& name);

}  // namespace lq
