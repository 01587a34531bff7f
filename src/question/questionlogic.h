// What the question frame decides without a window: grading an answer against its key, shuffling
// the options of a choice question, the answer texts the option boxes and the 对/错 buttons write,
// the type letters that order the types, the clock text of an exam, the points text of a paper
// question, and the index of types and questions the frame builds from a dataset.
// Texts are UTF-8; "characters" are code points.
#pragma once

#include "data/dataset.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lq {

class UserPort;

// The four ways the question frame is used (the mode given to LoadDataset).
enum FrameMode : int {
    kBankEdit = 0,    // the bank of a specialty: ti, daan, kemu and the picture are edited
    kPaperEdit = 1,   // a paper: ti, daan, fz and the picture are edited
    kExam = 2,        // an exam: the candidate's answer goes into dati and is graded into df
    kPractice = 3,    // practice: as an exam, choice options shuffled, the list shows the grade
};

// --- characters ---

// Appends each character of the text to the list, skipping carriage returns and line feeds.
void SplitChars(std::string_view text, std::vector<std::string>& list);

// --- grading ---

// The fraction of the question earned by the answer (1 = fully right). Choice, judgement and
// fill-in questions earn 1 or 0; other kinds earn partial credit by shared characters and
// character pairs, at most 1.
double GradeAnswer(std::string_view key, std::string_view answer, std::string_view kind);
// A grade as stored in df: shortest decimal text, at most 15 significant digits ("0.5", "1").
std::string GradeText(double grade);
// A grade as the practice list shows it: two decimals ("1.00").
std::string GradeText2(double grade);

// --- options of a choice question ---

// Gives the new letter codes ('A'.. 'A'+n-1 in some order) of n options: entry i is the new
// letter of the option formerly lettered 'A'+i. The program draws them at random; tests fix them.
using Permutation = std::function<std::vector<int>(int n)>;
Permutation RandomOptionOrder();

struct ShuffledQuestion {
    std::string ti, daan;
};
// Re-letters the options of a choice question in the order of the permutation and maps the
// answer key onto the new letters. A text without an option A after a stem comes back unchanged.
// Lower-case key letters are re-lettered as their upper-case letters; option texts keep their case.
ShuffledQuestion ShuffleOptions(std::string_view ti, std::string_view daan, const Permutation& permute);

// --- answer texts ---

// The answer before its annotation ("【" on) and the annotation (empty when there is none).
struct AnswerParts {
    std::string head, tail;
};
AnswerParts SplitAnnotation(std::string_view text);

// The seven option boxes A..G ticked for an answer text (letters before the annotation).
std::array<bool, 7> TickedOptions(std::string_view answer);
// The answer after the option box `letter` ('A'..'G') was ticked or unticked; nothing when the
// text stays as it is. In a single-choice type a tick replaces the letters of the answer.
std::optional<std::string> ToggleOption(std::string_view answer, char letter, bool ticked, bool single);
// The answer after 对 (right) or 错 was chosen; the annotation stays.
std::string JudgementAnswer(std::string_view answer, bool right);
// The judgement buttons for an answer: {对 ticked, 错 ticked}.
std::pair<bool, bool> JudgementTicks(std::string_view answer);
// "添加【解析】": the answer with " 【解析】" appended.
std::string WithAnnotation(std::string_view answer);

// --- types ---

// Where a type sorts: its letter ('A' for the first line of the type list, 'Z' for the 26th and
// later lines and for types missing from the list) and its key letter + "." + type.
struct TypeOrder {
    char letter = 'Z';
    std::string key;
};
TypeOrder TypeOrderOf(std::string_view kind, const std::vector<std::string>& typeList);

// The one order of question types, wherever questions are ordered or grouped by type (the question
// frame's tabs and rows, the random papers' table and summaries, the exam set-up, the result lines,
// the documents): the types of the type list in its order, then every other type by name, as the
// keys of TypeOrderOf compare with letter case ignored. Different kinds never tie. A kind that
// still carries a paper's type order letter ("A.单选题") is not in the list and so sorts by its letter.
bool TypeOrderLess(std::string_view a, std::string_view b, const std::vector<std::string>& typeList);
// The place of each kind in that order, for sorting many rows at once: 0 for the kind that comes
// first, equal numbers for equal kinds only.
std::vector<int> TypeRanks(const std::vector<std::string>& kinds, const std::vector<std::string>& typeList);
// The distinct kinds in that order.
std::vector<std::string> OrderKinds(const std::vector<std::string>& kinds, const std::vector<std::string>& typeList);
// TypeRanks of the kind of every row of the dataset; none without a kind column.
std::vector<int> RowTypeRanks(const Dataset& ds, const std::vector<std::string>& typeList);
// Sorts the dataset's rows by kind in that order (stable: rows of one type keep their order among
// themselves) and moves to the first row. Nothing happens without a kind column.
void SortByType(Dataset& ds, const std::vector<std::string>& typeList);
// The type list: the lines of ini/tixing.txt under the current directory, none when it is missing.
std::vector<std::string> ReadTypeList();

// --- numbers and clock ---

// Points of a paper question: a non-negative number ("2", "0.5", "3."), spaces around allowed.
bool IsPointsText(std::string_view text);
// Exam clock: hh:mm:ss, each at least two digits ("01:02:05"); negative seconds count as 0.
std::string FormatClock(long long seconds);

// --- the index of a loaded dataset ---

struct TypeEntry {
    std::string kind;
    int count = 0;   // questions of the type
    int start = 0;   // record number of its first question
};
struct ListEntry {
    std::string guid, kind;
    int number = 0;       // number within its type, from 1
    std::string shown;    // column 4: the stored answer (exam) or grade (practice)
};
struct QuestionIndex {
    std::vector<std::string> tabs;    // in type order (TypeOrderLess)
    std::vector<TypeEntry> types;     // in dataset order, which is type order
    std::vector<ListEntry> list;      // by type, then number
    std::string firstSpec;            // spec of the first row
    const TypeEntry* find(std::string_view kind) const;
};

// Orders the dataset by type (SortByType), empties dati in modes 1 to 3 (an exam resumed keeps its
// answers: keepAnswers, the list then shows them), shuffles the options of choice questions in
// mode 3, and indexes types and questions. Reports progress to the port.
QuestionIndex BuildIndex(Dataset& ds, int mode, const std::vector<std::string>& typeList,
                         const Permutation& permute, UserPort* port = nullptr, bool keepAnswers = false);

// The first record number in from..to whose column holds the text (exact, case-sensitive);
// 0 when none does. The current row is not changed.
int FindText(const Dataset& ds, int column, int from, int to, std::string_view text);

// The record number of the row with that primaryguid; 0 when none has it.
int RecordOf(const Dataset& ds, std::string_view guid);

// --- pending edits ---

// Questions stored in the dataset but not yet written on, by primaryguid in the order first stored.
// Record numbers shift when rows are deleted or re-sorted; keys do not.
class PendingEdits {
public:
    void add(std::string_view guid);
    void remove(std::string_view guid);
    bool contains(std::string_view guid) const;
    int size() const { return int(keys_.size()); }
    bool empty() const { return keys_.empty(); }
    void clear() { keys_.clear(); }
    const std::vector<std::string>& keys() const { return keys_; }

private:
    std::vector<std::string> keys_;
};

}  // namespace lq
