// Random papers: the bank counted by chapter and type, the paper store list, drawing a paper with
// counts, points and an optional no-repeat record, storing it in table test or a paper file, and the
// small files around it (generation settings, drawn-question record, paper letters).
// Plain logic over DataAccess and the user port; the random-paper dialog and the automatic exam
// set-up call it.
#pragma once

#include "core/userport.h"
#include "core/utilities.h"
#include "data/dataaccess.h"
#include "data/dataset.h"
#include "papers/gridtext.h"
#include "question/questionlogic.h"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace lq {

// One chapter-and-type group of the bank statistics (a data row of the statistics grid).
struct GroupRow {
    std::string kemu;
    std::string kind;
    int count = 0;            // questions of the group in the bank
    int from = 1;             // 1-based position of its first question in the sorted question list
    std::string drawCount;    // "出题数量" as typed
    std::string points;       // "出题分值" as typed: points for the whole group
};

// The question list of a specialty: primaryguid, kemu and kind of every question, sorted by kemu,
// then type (in the type order of TypeOrderLess), so every group stands at consecutive positions. Texts and pictures are fetched only
// for the questions drawn.
struct QuestionList {
    std::vector<std::string> keys, kemu, kind;
    int size() const { return int(keys.size()); }
};

// Fetches the specialty's question list and counts its groups (in list order). False when the
// query fails.
bool LoadBankStatistics(DataAccess& data, std::string_view specCode, QuestionList& list,
                        std::vector<GroupRow>& groups, const std::vector<std::string>& typeList = ReadTypeList());
// The counting alone, on a list already sorted.
std::vector<GroupRow> CountGroups(const QuestionList& list);
// Sorts the list by kemu, then type (stable).
void SortQuestionList(QuestionList& list, const std::vector<std::string>& typeList);

// One stored paper of the paper store list: name, rows and the sum of their points.
struct StoredPaper {
    std::string name;
    int rows = 0;
    std::string points;   // decimal text, to the nearest hundredth
};
// Lists the papers of table test by name. False when the query fails.
bool LoadPaperStore(DataAccess& data, std::vector<StoredPaper>& papers);

// --- small files of the dialog (under the working directory) ---
std::string GenerationSettingsPath(std::string_view specCode);   // ini/<code>_tishu.bin
std::string DrawnRecordPath(std::string_view specCode);          // ini/<code>_chutijilu.bin
// Saved counts and points list the groups by chapter, then type name (byte order), whatever the
// type list: settings saved before the types followed the list apply to the same groups.
// The groups' positions in that order.
std::vector<size_t> SettingsOrder(const std::vector<GroupRow>& groups);
// "count=points" per group in SettingsOrder, CR LF between lines.
std::string GenerationSettingsText(const std::vector<GroupRow>& groups);
// Line k holding "=" fills the k-th group (counting from 0) of SettingsOrder when it exists.
void ApplyGenerationSettings(std::string_view text, std::vector<GroupRow>& groups);

// The paper letter after this one: "A" -> "B", ..., "Z" -> "A".
std::string NextPaperLetter(std::string_view letter);
// The letter as kept in the settings: one upper-case letter, "A" for anything else.
std::string PaperLetterFromSetting(std::string_view value);
// Specialty name + letter, with "(2)", "(3)", ... after the letter when the store holds the name.
std::string UniquePaperName(std::string_view specName, std::string_view letter,
                            const std::vector<StoredPaper>& store);

// kind without its type order letter and "." ("A.单选题" -> "单选题"); other texts as they are.
std::string KindWithoutLetter(std::string_view kind);

// The drawn-question record: the keys of questions put on papers while the no-repeat option was
// on, kept as a grid text file (row 0: "", "guid", "chi"; then row index, key, "").
class DrawnRecord {
public:
    DrawnRecord() { clear(); }
    bool contains(std::string_view key) const { return keys_.count(Trim(key)) > 0; }
    void add(const std::string& key);
    void clear();
    int size() const { return grid_.rowCount() - 1; }
    const GridModel& grid() const { return grid_; }
    // Loads the file; a missing or unreadable file leaves an empty record (false).
    bool load(const std::string& path);
    bool save(const std::string& path) const;

private:
    void rebuildKeys();
    GridModel grid_;
    std::unordered_set<std::string> keys_;
};

// One row of the new paper summary: the type, its count and its points.
struct SummaryRow {
    std::string kind, count, points;
};

// A generated paper: its name, its rows (the columns of table test, kind with its type order
// letter) and the summary by type, in type order.
struct GeneratedPaper {
    std::string name;
    Dataset rows;
    std::vector<SummaryRow> summary;
    bool generated() const { return rows.active() && !name.empty(); }
};

// How the drawing shuffles positions lo..hi (RandomPermutation; tests pass a fixed order).
using Permuter = std::function<void(int lo, int hi, std::vector<std::string>& list)>;

struct DrawOptions {
    std::string specName;
    std::string letter;                  // the paper letter
    bool noRepeat = false;
    DrawnRecord* record = nullptr;       // used when noRepeat
    std::vector<std::string> typeList;   // lines of ini/tixing.txt
    Permuter permute;                    // empty: RandomPermutation
    std::function<void(const std::string&)> status;   // status line texts ("提示：...")
};

// Draws a paper from the groups' counts and points. Refuses (with a message naming the row) counts
// that are not whole numbers above 0 and points that are not whole numbers; asks before clearing
// the record when a group has too few fresh questions. Groups whose count exceeds the bank get the
// bank count written back. False when no paper was drawn (paper left as it was).
bool DrawPaper(DataAccess& data, const QuestionList& list, std::vector<GroupRow>& groups,
               const std::vector<StoredPaper>& store, const DrawOptions& options, GeneratedPaper& paper,
               UserPort& port);

// Stores the paper in table test, one row per question, kind without the type order letter.
// A paper is stored whole or not at all: when a row fails, the rows already written are deleted
// again. The message is shown here; true when every row was stored.
bool StorePaper(DataAccess& data, const GeneratedPaper& paper, UserPort& port);
// The paper as a paper file (kind without the letter); false with the reason when not written.
bool SavePaperFile(const GeneratedPaper& paper, const std::string& path, std::string* error);
// The store list's new row for a stored paper: its name, the summary's count and its points.
StoredPaper StoredRowOf(const GeneratedPaper& paper);

// Messages of the dialog.
extern const char* const kNoCountsText;        // "请输入出题数和分值！"

}  // namespace lq
