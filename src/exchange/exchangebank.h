// Exchange files and the bank: importing a file's questions into the bank of a specialty (a plan
// with counts per chapter and type, then the rows written as batch import writes them), and
// gathering the questions of a bank, a chapter, a stored paper or a paper file for export.
#pragma once

#include "core/userport.h"
#include "data/dataaccess.h"
#include "exchange/exchangemodel.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace lq {

struct ImportRow {
    std::string chapter, kind, ti, daan, fz, picture;
};

struct ImportPlan {
    std::vector<ImportRow> rows;
    std::map<std::pair<std::string, std::string>, int> counts;   // (chapter, type) -> questions
    std::vector<std::string> typeList;                           // the list the types are named after
    std::string error;                                           // not empty: nothing to write
};

// The file's questions in the bank's conventions. Questions without a category go to the chosen
// chapter (an error when none is chosen); types are named after the type list.
ImportPlan PlanImport(const ExchangeRead& read, const std::string& chosenChapter,
                      const std::vector<std::string>& kindList);
// What the import will write, for the question before it: counts per chapter and type, the
// skipped questions, the questions that cannot be read (with their lines; the rest can be
// imported) and the notes.
std::string ImportPreview(const ExchangeRead& read, const ImportPlan& plan);
// Writes the planned rows as new questions of the specialty, one save per row, stopping at the
// first that fails. Answers the count saved; error says what went wrong.
int ImportIntoBank(DataAccess& data, const std::string& specCode, const ImportPlan& plan, UserPort& ui,
                   std::string& error);
// The chapters of the plan that the chapter list lacks, in first-seen order.
std::vector<std::string> NewChapters(const ImportPlan& plan, const std::vector<std::string>& chapterList);

struct ExportSet {
    std::vector<ExchangeQuestion> questions;
    std::vector<std::string> notes;   // questions left out and why
    std::string error;                // not empty: nothing to write
};

// The bank of a specialty, or one chapter of it, grouped by chapter in the order first met.
ExportSet ExportBank(DataAccess& data, const std::string& specCode, const std::string& chapter = "");
// A stored paper (rows of table test with that name); the paper's name is the category.
ExportSet ExportPaper(DataAccess& data, const std::string& paperName);
// A paper file (*.test); the paper's name (or the file's) is the category.
ExportSet ExportPaperFile(const std::string& path);
// Rows of questions or test: chapter from kemu, else the fallback.
ExportSet ExportRows(const class Dataset& rows, const std::string& fallbackChapter);

// The format to write for a file name: Moodle XML for ".xml", GIFT otherwise.
ExchangeFormat ExportFormatOf(const std::string& path);
// Writes the questions to the file in the format; false with a message. The questions the format
// cannot hold are left out, each with a note; written counts the others.
bool WriteExchangeFile(const std::string& path, ExchangeFormat format, const std::vector<ExchangeQuestion>& questions,
                       std::string& error, std::vector<std::string>* notes = nullptr, size_t* written = nullptr);

}  // namespace lq
