// The documents of a paper: the question paper candidates fill in, the answer sheet for the
// teacher, and the browse document of an open paper (every question followed by its answer).
#pragma once

#include "data/dataset.h"
#include "papers/docx.h"
#include "papers/randompaper.h"

#include <string>
#include <vector>

namespace lq {

// The question paper (answerSheet false) or the answer sheet of a generated paper. The type
// headings take their counts from the paper's summary.
void BuildPaperDocument(DocxDocument& doc, const GeneratedPaper& paper, bool answerSheet);
// The browse document of an open paper, its rows in their current order.
void BuildBrowseDocument(DocxDocument& doc, const Dataset& paper);

// The document file's name without extension: paper name + "试卷" or + "试卷答案".
std::string PaperDocumentName(const std::string& paperName, bool answerSheet);

// A stored paper (rows of table test or of a paper file) as a generated one: kind with its type
// order letter from the type list, the summary counted from the rows (points to the hundredth) in
// type order.
GeneratedPaper PaperFromStoredRows(const Dataset& rows, const std::vector<std::string>& typeList);

// The text that stands for a picture the document cannot hold.
extern const char* const kPictureUnreadable;   // "（图片无法显示）"

}  // namespace lq
