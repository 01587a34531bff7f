// The documents of a paper.
#include "papers/paperdocs.h"

#include "bank/questiontext.h"
#include "core/utilities.h"
#include "data/schema.h"
#include "question/questionlogic.h"

#include <algorithm>
#include <numeric>

namespace lq {

const char* const kPictureUnreadable = "（图片无法显示）";

namespace {

const char* const kHei = "黑体";
const char* const kFangSong = "仿宋_GB2312";
constexpr bool kCentred = true, kLeft = false;

// On the question paper a judgement gets the brackets the candidate marks when its text has no
// blank of its own; the last line of the text carries them.
std::string WithJudgementBrackets(std::string text) {
    // Any opening bracket, half or full width, counts as a blank, wherever it stands in the text.
    if (text.find('(') != std::string::npos || text.find("（") != std::string::npos) return text;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Trailing line breaks and spaces are gone by now, so "text\r\n" becomes "text(  )" and the
    // brackets do not fall onto a line of their own.
    return text + "(  )";
}

// Lines to write a free answer on.
constexpr int kAnswerLines = 4;
const char* const kAnswerLine = "    ________________________________________________________________";

// The picture of a row as an inline picture and the empty paragraph after it.
void PictureParagraph(DocxDocument& doc, const Value& picture) {
    // Picture tells whether the document took the image. When it did not, the following paragraph
    // carries the substitute text instead of staying empty, so the reader can tell that a picture
    // belongs there.
    const bool placed = doc.Picture(picture.asString());
    doc.Paragraph(placed ? "" : kPictureUnreadable, kFangSong, 16, kLeft);
}

}  // namespace

std::string PaperDocumentName(const std::string& paperName, bool answerSheet) {
    return paperName + (answerSheet ? "试卷答案" : "试卷");
}

void BuildPaperDocument(DocxDocument& doc, const GeneratedPaper& paper, bool answerSheet) {
    doc.Paragraph(PaperDocumentName(paper.name, answerSheet), kHei, 20, kCentred);
    if (!answerSheet) doc.Paragraph("姓名:                 成绩: ", kFangSong, 14, kCentred);
    doc.Paragraph("", kFangSong, 14, kLeft);
    const Dataset& rows = paper.rows;
    // The title lines are already written, so a paper without an open dataset or without a kind
    // column still gives a document with a heading and no questions.
    if (!rows.active()) return;
    const int cKind = rows.fieldIndex(col::kind), cTi = rows.fieldIndex(col::ti), cDaan = rows.fieldIndex(col::daan),
              cPic = rows.fieldIndex(col::picture);
    if (cKind < 0) return;
    // By type: the kinds carry their type order letters, which put them in the type list's order.
    const std::vector<int> ranks = RowTypeRanks(rows, {});
    // The paper is const and its rows stay where they are; a list of row indices is sorted in
    // their place and the loop below reads through it.
    std::vector<int> order(size_t(rows.recordCount()));
    std::iota(order.begin(), order.end(), 0);
    // A stable sort keeps the questions of one type in their row order: ranks 2, 1, 2 give the
    // index order 1, 0, 2.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return ranks[size_t(a)] < ranks[size_t(b)]; });
    std::string previous;
    int t = 0, n = 1;
    for (int r : order) {
        const std::string kind = rows.valueAt(r, cKind).asString();
        // A heading is written whenever the kind differs from the row before. This relies on the
        // sort above having brought equal kinds together. The comparison uses the kind with its
        // order letter, while the heading and the summary lookup use the name without it.
        if (kind != previous) {
            ++t;
            const std::string name = KindWithoutLetter(kind);
            auto it = std::find_if(paper.summary.begin(), paper.summary.end(),
                                   [&](const SummaryRow& s) { return s.kind == name; });
            const std::string counts = it == paper.summary.end()
                                           ? std::string("(共888题888分)")
                                           : "(共" + it->count + "题" + it->points + "分)";
            doc.Paragraph("    " + ChineseNumeral(t) + "、" + name + counts, kHei, 16, kLeft);
            // Questions are numbered afresh under each heading, while t goes on counting the
            // headings.
            n = 1;
            previous = kind;
        }
        const int col = answerSheet ? cDaan : cTi;
        const std::string family = NormalKindName(KindWithoutLetter(kind));
        // A missing column gives an empty text, so the numbered line still appears and the
        // numbering agrees between question paper and answer sheet.
        std::string text = col >= 0 ? rows.valueAt(r, col).asString() : "";
        if (!answerSheet && IsJudgeKind(family)) text = WithJudgementBrackets(std::move(text));
        doc.Paragraph("    " + std::to_string(n) + "." + text, kFangSong, 16, kLeft);
        // Pictures, brackets and writing lines belong to the question paper; the answer sheet
        // holds just the numbered answers.
        if (!answerSheet && cPic >= 0 && !rows.valueAt(r, cPic).isNull()) PictureParagraph(doc, rows.valueAt(r, cPic));
        // "单选题" and the like are choices too, though their names lack "选择"
        if (!answerSheet && IsFreeAnswerKind(family) && family.find("选") == std::string::npos)
            for (int i = 0; i < kAnswerLines; ++i) doc.Paragraph(kAnswerLine, kFangSong, 16, kLeft);
        ++n;
    }
}

void BuildBrowseDocument(DocxDocument& doc, const Dataset& paper) {
    doc.Paragraph("试卷内容浏览", kHei, 20, kCentred);
    doc.Paragraph("", kFangSong, 14, kLeft);
    if (!paper.active()) return;
    const int cKind = paper.fieldIndex(col::kind), cTi = paper.fieldIndex(col::ti), cDaan = paper.fieldIndex(col::daan),
              cPic = paper.fieldIndex(col::picture);
    std::string previous;
    int t = 0, n = 1;
    for (int r = 0; r < paper.recordCount(); ++r) {
        const std::string kind = cKind >= 0 ? paper.valueAt(r, cKind).asString() : std::string();
        // Rows are taken as they come, so a kind that returns later gets a new heading: kinds X,
        // X, Y, X give three headings, and the last X starts again at number 1. Rows with an empty
        // kind at the very start get no heading, because previous is empty too.
        if (kind != previous) {
            ++t;
            doc.Paragraph("    " + ChineseNumeral(t) + "、" + kind, kHei, 16, kLeft);
            n = 1;
            previous = kind;
        }
        doc.Paragraph("    " + std::to_string(n) + "." + (cTi >= 0 ? paper.valueAt(r, cTi).asString() : ""), kFangSong,
                      16, kLeft);
        if (cPic >= 0 && !paper.valueAt(r, cPic).isNull()) PictureParagraph(doc, paper.valueAt(r, cPic));
        doc.Paragraph("    答:" + (cDaan >= 0 ? paper.valueAt(r, cDaan).asString() : ""), kFangSong, 16, kLeft);
        ++n;
    }
}

// Copies the rows one by one, gathering the summary in the same pass, so that BuildPaperDocument
// can treat a stored paper like a newly drawn one. The source dataset is not changed.
GeneratedPaper PaperFromStoredRows(const Dataset& rows, const std::vector<std::string>& typeList) {
    GeneratedPaper paper;
    paper.rows.copyStructure(rows);
    paper.rows.open();
    const int cKind = rows.fieldIndex(col::kind), cSpec = rows.fieldIndex(col::spec), cFz = rows.fieldIndex(col::fz);
    // Runs parallel to paper.summary, entry for entry. The totals stay numbers here and become
    // text once, after the loop, so rounding applies to the finished sum and not to each addend.
    std::vector<std::pair<double, double>> sums;   // per summary row: count, points
    for (int r = 0; r < rows.recordCount(); ++r) {
        paper.rows.append();
        for (int c = 0; c < rows.fieldCount(); ++c)
            if (!rows.valueAt(r, c).isNull()) paper.rows.setValue(c, rows.valueAt(r, c));
        if (cKind >= 0) {
            const std::string kind = KindWithoutLetter(rows.valueAt(r, cKind).asString());
            // Overwrites the kind just copied with the type list's key. The summary keeps the bare
            // name, which is what BuildPaperDocument looks up.
            paper.rows.setValue(cKind, TypeOrderOf(kind, typeList).key);
            auto it = std::find_if(paper.summary.begin(), paper.summary.end(),
                                   [&](const SummaryRow& s) { return s.kind == kind; });
            if (it == paper.summary.end()) {
                paper.summary.push_back({kind, "", ""});
                sums.emplace_back(0, 0);
                it = paper.summary.end() - 1;
            }
            auto& s = sums[size_t(it - paper.summary.begin())];
            s.first += 1;
            // strtod reads a leading number and gives 0 when there is none, so an empty or
            // non-numeric value still counts as a question but adds no points.
            s.second += cFz >= 0 ? std::strtod(Trim(rows.valueAt(r, cFz).asString()).c_str(), nullptr) : 0;
        }
        paper.rows.post();
        // The paper takes its name from the first row whose trimmed spec is not empty; later rows
        // cannot change it.
        if (paper.name.empty() && cSpec >= 0) paper.name = Trim(rows.valueAt(r, cSpec).asString());
    }
    // This must come before the sort below: once the summary is reordered, sums[i] no longer
    // belongs to summary[i].
    for (size_t i = 0; i < sums.size(); ++i) {
        paper.summary[i].count = DecimalText(sums[i].first);
        paper.summary[i].points = DecimalText(RoundDecimals(2, sums[i].second));
    }
    std::stable_sort(paper.summary.begin(), paper.summary.end(),
                     [&](const SummaryRow& a, const SummaryRow& b) { return TypeOrderLess(a.kind, b.kind, typeList); });
    paper.rows.first();
    return paper;
}

}  // namespace lq
