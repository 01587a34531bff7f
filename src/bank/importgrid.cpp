// Text clean-up, append modes and grid commands of the batch import.
#include "bank/importgrid.h"

#include "core/utilities.h"
#include "bank/questiontext.h"

#include <algorithm>

namespace lq {

namespace {

// Turns pasted lines into rows of a three-column grid, edits those rows and checks them before
// they are written as questions. The clean-up functions rework the lines in place; the append
// functions then fill one text column or replace whole rows; the grid commands work through
// ImportGrid's virtual methods, so they do not depend on where the cells are stored. Row 0 holds
// the titles throughout, so data loops start at 1 and a grid of n questions has n + 1 rows.
constexpr std::string_view kFullSpace = "\xE3\x80\x80";   // U+3000

// A plain range test also holds for the negative char values that UTF-8 bytes can have, which
// std::isdigit must not be given.
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// ---------------------------------------------------------------- grid

const std::array<std::string, 3>& ImportGridTitles() {
    static const std::array<std::string, 3> titles{"题号", "题目", "答案"};
    return titles;
}

void ImportGrid::setDataRows(const std::vector<std::array<std::string, 3>>& rows) {
    setRowCount(int(rows.size()) + 1);
    for (size_t r = 0; r < rows.size(); ++r)
        for (int c = 0; c < kColumns; ++c) setCell(c, int(r) + 1, rows[r][size_t(c)]);
}

// Grows the grid before writing and cuts it only afterwards, so the other text column survives in
// the rows that stay. With 5 data rows and 3 texts, rows 1 to 3 are rewritten and rows 4 and 5 go,
// with whatever their other column held.
void ImportGrid::fillColumn(int col, const std::vector<std::string>& texts) {
    int n = int(texts.size());
    if (rowCount() < n + 1) setRowCount(n + 1);
    for (int i = 0; i < n; ++i) {
        setCell(kNumberCol, i + 1, std::to_string(i + 1));
        setCell(col, i + 1, texts[size_t(i)]);
    }
    setRowCount(n + 1);
}

MemoryGrid::MemoryGrid() {
    rows_.push_back(ImportGridTitles());
    rows_.emplace_back();
}

// The lower bound of 1 keeps the title row and stops a negative count from becoming a huge size_t.
void MemoryGrid::setRowCount(int rows) { rows_.resize(size_t(std::max(rows, 1))); }

std::string MemoryGrid::cell(int col, int row) const {
    if (row < 0 || row >= rowCount() || col < 0 || col >= kColumns) return {};
    return rows_[size_t(row)][size_t(col)];
}

// A position outside the grid is ignored and does not add a row, so callers must set the row count
// first.
void MemoryGrid::setCell(int col, int row, const std::string& text) {
    if (row < 0 || row >= rowCount() || col < 0 || col >= kColumns) return;
    rows_[size_t(row)][size_t(col)] = text;
}

void MemoryGrid::deleteRow(int row) {
    if (row > 0 && row < rowCount()) rows_.erase(rows_.begin() + row);
}

// ---------------------------------------------------------------- text clean-up

void DeleteEmptyLines(std::vector<std::string>& lines) {
    std::erase_if(lines, [](const std::string& l) { return Trim(l).empty(); });
}

// Full-width spaces are skipped first, three bytes at a time, then ASCII ones: two full-width
// spaces and one ASCII space give b = 7. A full-width space that follows an ASCII one stays.
void DeleteLeadingSpaces(std::vector<std::string>& lines) {
    for (auto& line : lines) {
        size_t b = 0;
        while (line.compare(b, kFullSpace.size(), kFullSpace) == 0) b += kFullSpace.size();
        while (b < line.size() && line[b] == ' ') ++b;
        if (b) line.erase(0, b);
    }
}

void SplitLetters(std::vector<std::string>& lines) {
    std::string text = JoinLines(lines);
    lines.clear();
    for (char c : text) {
        if (c >= 'a' && c <= 'z') lines.emplace_back(1, char(c - 'a' + 'A'));
        else if (c >= 'A' && c <= 'Z') lines.emplace_back(1, c);
    }
}

void SplitByNumber(std::vector<std::string>& lines) {
    std::string text = JoinLines(lines);
    lines.clear();
    if (text.empty()) return;
    size_t start = 0;
    // Cuts where a run of digits begins, so "1.ab12.c" gives "1.ab" and "12.c". Starting at 1
    // avoids an empty first piece and keeps text[i - 1] valid; the pass at i == text.size() hands
    // over the last piece.
    for (size_t i = 1; i <= text.size(); ++i) {
        if (i == text.size() || (IsAsciiDigit(text[i]) && !IsAsciiDigit(text[i - 1]))) {
            AddMemoText(lines, Trim(std::string_view(text).substr(start, i - start)));
            start = i;
        }
    }
}

void SplitAtSpaces(std::vector<std::string>& lines) {
    std::string text = JoinLines(lines);
    lines.clear();
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            std::string piece = Trim(std::string_view(text).substr(start, i - start));
            // Neighbouring spaces produce empty pieces, which are dropped here.
            if (!piece.empty()) AddMemoText(lines, piece);
            start = i + 1;
        }
    }
}

// ---------------------------------------------------------------- append modes

void AppendLines(const std::vector<std::string>& lines, ImportGrid& grid, bool toTitle) {
    if (lines.empty()) return;
    std::vector<std::string> texts;
    texts.reserve(lines.size());
    // Blank lines are kept as empty texts, so line i always lands in row i + 1 and titles and
    // answers appended separately stay paired.
    for (const auto& l : lines) texts.push_back(Trim(l));
    grid.fillColumn(toTitle ? ImportGrid::kTitleCol : ImportGrid::kAnswerCol, texts);
}

void AppendAlternateLines(const std::vector<std::string>& lines, ImportGrid& grid, bool toTitle) {
    std::vector<std::string> texts;
    texts.reserve(lines.size() / 2 + 1);
    for (size_t i = toTitle ? 0 : 1; i < lines.size(); i += 2) texts.push_back(Trim(lines[i]));
    // A single line holds no answer at index 1. Without this return, fillColumn would get no texts
    // and cut the grid down to its titles.
    if (texts.empty()) return;
    grid.fillColumn(toTitle ? ImportGrid::kTitleCol : ImportGrid::kAnswerCol, texts);
}

std::vector<std::string> CollectNumberedQuestions(const std::vector<std::string>& lines) {
    std::vector<std::string> questions;
    if (lines.empty()) return questions;
    std::string current = Trim(lines[0]);
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string line = Trim(lines[i]);
        if (IsNumberedLine(line)) {
            questions.push_back(std::move(current));
            current = std::move(line);
        } else {
            current += line;
        }
    }
    // A question is stored only when the next one starts, so the last one is still pending after
    // the loop.
    questions.push_back(std::move(current));
    return questions;
}

void AppendByNumber(const std::vector<std::string>& lines, ImportGrid& grid, bool toTitle) {
    if (lines.empty()) return;
    grid.fillColumn(toTitle ? ImportGrid::kTitleCol : ImportGrid::kAnswerCol,
                    CollectNumberedQuestions(lines));
}

std::pair<std::string, std::string> SplitMixedQuestion(std::string_view question) {
    static constexpr std::string_view kWide = "答\xEF\xBC\x9A";   // 答：
    static constexpr std::string_view kMarker = "答:";
    // The replacement covers the whole text, so later wide markers come back in the narrow form
    // too; they stay inside the answer, as only the first marker splits.
    std::string q = ReplaceAll(question, kWide, kMarker);
    size_t m = q.find(kMarker);
    if (m == std::string::npos) return {std::move(q), std::string()};
    return {q.substr(0, m), q.substr(m + kMarker.size())};
}

void AppendMixed(const std::vector<std::string>& lines, ImportGrid& grid) {
    if (lines.empty()) return;
    std::vector<std::string> questions = CollectNumberedQuestions(lines);
    std::vector<std::array<std::string, 3>> rows(questions.size());
    for (size_t i = 0; i < questions.size(); ++i) {
        auto [title, answer] = SplitMixedQuestion(questions[i]);
        rows[i] = {std::to_string(i + 1), std::move(title), std::move(answer)};
    }
    grid.setDataRows(rows);
}

// ---------------------------------------------------------------- grid commands

void ClearGrid(ImportGrid& grid) {
    // Shrinking to 2 rows leaves the old text of row 1 in place, hence the loop that empties it.
    grid.setRowCount(2);
    for (int c = 0; c < ImportGrid::kColumns; ++c) grid.setCell(c, 1, "");
}

void ClearTextColumns(ImportGrid& grid) {
    for (int r = 1; r < grid.rowCount(); ++r)
        for (int c = ImportGrid::kTitleCol; c < ImportGrid::kColumns; ++c) grid.setCell(c, r, "");
}

void ClearAnswerColumn(ImportGrid& grid) {
    for (int r = 1; r < grid.rowCount(); ++r) grid.setCell(ImportGrid::kAnswerCol, r, "");
}

void RemoveNumbersInGrid(ImportGrid& grid, Progress& progress) {
    int n = grid.dataRows();
    progress.start(n);
    for (int r = 1; r <= n; ++r) {
        for (int c : {ImportGrid::kTitleCol, ImportGrid::kAnswerCol}) {
            std::string old = grid.cell(c, r);
            std::string now = RemoveQuestionNumber(old);
            if (now != old) grid.setCell(c, r, now);
        }
        progress.position(r);
        progress.pump();
    }
}

void SeparateAnswersInGrid(ImportGrid& grid, Progress& progress) {
    int n = grid.dataRows();
    progress.start(n);
    for (int r = 1; r <= n; ++r) {
        BracketAnswers b = SeparateBracketAnswers(grid.cell(ImportGrid::kTitleCol, r));
        // A row without bracketed answers keeps its title and its existing answer; otherwise the
        // extracted answers overwrite the answer cell.
        if (b.hasAnswers) {
            grid.setCell(ImportGrid::kTitleCol, r, b.title);
            grid.setCell(ImportGrid::kAnswerCol, r, b.answers);
        }
        progress.position(r);
        progress.pump();
    }
}

void DeleteGridRows(ImportGrid& grid, int top, int bottom) {
    if (grid.dataRows() == 1) {
        for (int c = 0; c < ImportGrid::kColumns; ++c) grid.setCell(c, 1, "");
        return;
    }
    // Clamping protects the title row and ignores rows past the end. Deleting from the bottom up
    // keeps the remaining indices valid: for 2..3 of 5 rows, row 3 goes before row 2, and the
    // three left are renumbered 1 to 3.
    top = std::max(top, 1);
    bottom = std::min(bottom, grid.rowCount() - 1);
    for (int r = bottom; r >= top; --r) grid.deleteRow(r);
    if (grid.rowCount() < 2) {   // all rows went: the empty grid again
        ClearGrid(grid);
        return;
    }
    for (int r = 1; r < grid.rowCount(); ++r) grid.setCell(ImportGrid::kNumberCol, r, std::to_string(r));
}

std::string GridText(const ImportGrid& grid) {
    std::string out;
    for (int r = 0; r < grid.rowCount(); ++r) {
        if (r) out += "\r\n";
        for (int c = 0; c < ImportGrid::kColumns; ++c) {
            if (c) out += '\t';
            out += grid.cell(c, r);
        }
    }
    return out;
}

// Row numbers do not count as content, and a grid without data rows also answers true.
bool GridHasNoQuestion(const ImportGrid& grid) {
    for (int r = 1; r < grid.rowCount(); ++r)
        if (!Trim(grid.cell(ImportGrid::kTitleCol, r)).empty() ||
            !Trim(grid.cell(ImportGrid::kAnswerCol, r)).empty())
            return false;
    return true;
}

bool CheckGridBeforeCommit(ImportGrid& grid, std::string_view kind, Progress& ui) {
    const int n = grid.dataRows();
    // Only rows with a question text are counted, and the numbered ones must be more than half: 3
    // of 6 asks nothing, 4 of 6 does. Declining keeps the numbers but does not stop the commit;
    // the answer check still follows.
    int texts = 0, numbered = 0;
    for (int r = 1; r <= n; ++r) {
        const std::string ti = Trim(grid.cell(ImportGrid::kTitleCol, r));
        if (ti.empty()) continue;
        ++texts;
        if (RemoveQuestionNumber(ti) != ti) ++numbered;
    }
    // the source's numbers would stand before every question of every paper ("1.9.…")
    if (numbered * 2 > texts &&
        ui.ask("表格中 " + std::to_string(numbered) + " 道题以题号开头(如“" +
               CutUtf8Chars(Trim(grid.cell(ImportGrid::kTitleCol, 1)), 12) +
               "”),试卷和练习会再给它们编号。\r\n要先删除各题题号再写入吗?"))
        RemoveNumbersInGrid(grid, ui);

    // Answers are read again here because removing the numbers may just have changed them. An
    // empty result from AnswerMisfit means the answer fits; otherwise it describes the expected
    // form, and the first such row supplies the details of the question.
    int misfits = 0, first = 0;
    std::string firstAnswer, looksLike;
    for (int r = 1; r <= n; ++r) {
        const std::string answer = grid.cell(ImportGrid::kAnswerCol, r);
        const std::string misfit = AnswerMisfit(kind, answer);
        if (misfit.empty()) continue;
        if (++misfits == 1) {
            first = r;
            firstAnswer = Trim(answer);
            looksLike = misfit;
        }
    }
    if (!misfits) return true;
    std::string name(Trim(kind));
    // "题" takes 3 bytes in UTF-8, and the length test keeps size() - 3 from wrapping around. "单选"
    // becomes "单选题", while "单选题" is left as it is.
    if (name.size() < 3 || name.compare(name.size() - 3, 3, "题") != 0) name += "题";
    std::string text = "第" + std::to_string(first) + "题的答案" + CutUtf8Chars(firstAnswer, 20) + "不像" + name +
                       "的答案(应是" + looksLike + "),这样的题永远答不对。";
    if (misfits > 1) text += "\r\n表格中共有 " + std::to_string(misfits) + " 题如此。";
    return ui.ask(text + "\r\n仍要写入吗?");
}

}  // namespace lq
