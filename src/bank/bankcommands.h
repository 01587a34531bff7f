// The batch-import commands that work on the bank: commit of the grid, listing and deleting a
// chapter's questions of a type, the normalization commands, find and replace. Plain logic over
// DataAccess; the frame supplies the memo's lines, the grid and the user-interface hooks.
#pragma once

#include "bank/importgrid.h"
#include "data/dataaccess.h"
#include "data/dataset.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lq {

// The user port of the frame, and the memo's intermediate texts.
class ImportUi : public UserPort {
public:
    // The memo's text changed before a long walk (a working message): show it now.
    virtual void memoShown(const std::vector<std::string>& memo) {}
};

// A drop-down list's choice: nullopt when nothing is chosen (an empty entry can be chosen).
using Choice = std::optional<std::string>;

extern const char* const kTransferFailed;   // "网络传输有问题，请稍候再试!"

// A new question of the bank: what a commit or an import writes besides the key, the specialty,
// the blank answer and the score.
struct NewQuestion {
    std::string chapter, kind, ti, daan;
    std::string fz = "0";
    std::string picture;   // image bytes; empty: no picture
    std::string key;       // primaryguid; empty: a new one
};
// Appends the question to buf (fetched empty with the columns of questions) as a row of the
// specialty; false (the pending row dropped) when a value does not fit its column.
bool AppendNewQuestion(Dataset& buf, const std::string& specCode, const NewQuestion& q);
// Appends it and saves it alone; false when it did not reach the bank (the pending row is dropped).
bool SaveNewQuestion(DataAccess& data, Dataset& buf, const std::string& specCode, const NewQuestion& q);

// Rows the commands that write many rows save in one transaction (or multi-row exchanges): the
// progress moves and a cancel is seen between two batches.
inline constexpr int kRowsPerBatch = 250;
// Batches the exchange import hands to the data server in one go, each its own exchange
// (DataAccess::SaveDatasetRows), so that the next is on the way while the server writes one; there
// the progress moves and a cancel is seen every kBatchesPerSave batches.
inline constexpr int kBatchesPerSave = 8;

// Changed rows of a table gathered from a walk and saved a batch at a time. When a batch is not
// stored whole, the rest of it is saved row by row: a row the store refuses is left out (counted
// in failed), as saving each row alone would.
class RowBatch {
public:
    // ui: where the saves run (its runLong); none: here.
    RowBatch(DataAccess& data, std::string_view table, ImportUi* ui = nullptr) : data_(data), table_(table), ui_(ui) {}
    // Copies the current row of from (its non-null values); saves the batch when it is full.
    void add(const Dataset& from);
    // Saves the rows gathered; answers whether every one was stored.
    bool flush();
    int pending() const { return rows_.active() ? rows_.recordCount() : 0; }
    int saved = 0;
    int failed = 0;
    // Told after each save of a batch whether each of its rows (in order) was stored.
    std::function<void(const std::vector<bool>& stored)> flushed;

private:
    DataAccess& data_;
    std::string table_;
    ImportUi* ui_;
    Dataset rows_;
};

class BankCommands {
public:
    using Memo = std::vector<std::string>;

    BankCommands(DataAccess& data, std::string specCode, std::string specName)
        : data_(data), specCode_(std::move(specCode)), specName_(std::move(specName)) {}

    const std::string& specCode() const { return specCode_; }
    Dataset& buffer() { return buf_; }

    // Writes every data row of the grid as a new question, kRowsPerBatch rows at a time; answers
    // the count saved, -1 when the commit did not reach its save loop. A failed batch or a cancel
    // (seen between batches) stops it: the grid keeps exactly the rows not written.
    int CommitToBank(ImportGrid& grid, const Choice& chapter, const Choice& kind, Memo& memo, ImportUi& ui);
    void ViewChapterKindQuestions(const Choice& chapter, const Choice& kind, Memo& memo, ImportUi& ui);
    void ViewKindQuestions(const Choice& kind, Memo& memo, ImportUi& ui);
    void DeleteChapterKindQuestions(const Choice& chapter, const Choice& kind, Memo& memo, ImportUi& ui);

    // Normalization over all questions of the specialty; each answers the records saved.
    int NormalizeChoiceKinds(Memo& memo, ImportUi& ui);
    int SplitOptionAInBank(Memo& memo, ImportUi& ui);
    int SplitAllOptionsInBank(Memo& memo, ImportUi& ui);
    int RemoveNumbersInBank(Memo& memo, ImportUi& ui);
    int SeparateAnswersInBank(Memo& memo, ImportUi& ui);

    // which: 0 searches ti, any other non-negative value daan, negative is refused.
    void FindInBank(int which, const std::string& text, Memo& memo, ImportUi& ui);
    void ReplaceInBank(int which, const std::string& text, const std::string& replacement, Memo& memo,
                       ImportUi& ui);

    // A column's new value computed by a normalization rule.
    struct Change {
        std::string_view column;
        std::string value;
    };
    using Rule = std::vector<Change> (*)(const Dataset& row);

private:
    // Working message, walk, result message head + count + tail (kept out when no questions).
    int Normalize(Rule rule, const char* working, const char* head, const char* tail, Memo& memo, ImportUi& ui);
    // Walks all questions of the specialty and saves the records the rule changes.
    // Answers the count saved, or -1 when the query failed (memo emptied, box shown);
    // records == 0 when the specialty has no questions.
    int WalkBank(Rule rule, Memo& memo, ImportUi& ui, int& records);
    int WalkFetched(Rule rule, ImportUi& ui);   // the walk over buf_ as fetched
    // Reads into buf_ through the port's runLong.
    bool Fetch(const std::string& sql, ImportUi& ui);
    void ListQuestions(const std::string& sql, const std::string& noneText, Memo& memo, ImportUi& ui);
    bool FetchSpecQuestions(Memo& memo, ImportUi& ui);
    // The steps find and replace share: checks, query, and a walk that calls match for every record
    // whose searched value holds the text. False when the walk did not run.
    // Asks before a command rewrites the fetched bank, naming how many questions it looks at;
    // false (memo emptied) when the user says no.
    bool ConfirmRewrite(Memo& memo, ImportUi& ui);
    bool SearchBank(int which, const std::string& text, Memo& memo, ImportUi& ui, bool rewrites,
                    const std::function<void(const std::string& value)>& match, RowBatch& changed);
    // Visits every fetched row; the progress moves and the rows changed are saved a batch at a
    // time, and a cancel stops the walk after the current batch.
    void WalkRows(ImportUi& ui, const std::function<void()>& visit, RowBatch& changed);

    DataAccess& data_;
    std::string specCode_;
    std::string specName_;
    Dataset buf_;   // buf_pladd
    // The keys of the grid rows a failed commit left, by question and answer: a retried row is
    // saved under the key of its first try, so a row whose reply was lost is not stored twice.
    std::multimap<std::pair<std::string, std::string>, std::string> unwrittenKeys_;
};


}  // namespace lq
