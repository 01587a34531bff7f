// Bank commands of the batch import: commit, view, delete, normalization, find and replace.
#include "bank/bankcommands.h"

#include "core/utilities.h"
#include "bank/questiontext.h"
#include "data/schema.h"

#include <algorithm>
#include <exception>

namespace lq {

// Shown when a fetch fails, and put before the totals when a commit stops at a row that was not
// stored.
const char* const kTransferFailed = "网络传输有问题，请稍候再试!";

namespace {

void SetMemoText(std::vector<std::string>& memo, std::string_view text) { memo = SplitLines(text); }

// Only a null column gets the substitute text; an empty string is returned as it is.
std::string TextOr(const Dataset& ds, std::string_view column, const char* ifNull) {
    const Value& v = ds.value(column);
    return v.isNull() ? std::string(ifNull) : v.asString();
}

// Ends inside the where clause, so callers narrow it by appending " and (...)".
std::string SpecFilter(const std::string& code) { return "select * from questions where spec=" + Quoted(code); }

}  // namespace

// ---------------------------------------------------------------- commit

bool AppendNewQuestion(Dataset& buf, const std::string& specCode, const NewQuestion& q) {
    try {
        buf.append();
        // A caller that already has a key passes it in, so that a repeated attempt writes the
        // question under the same key; otherwise a new one is made here.
        buf.setText(col::primaryguid, q.key.empty() ? NewGuidText() : q.key);
        buf.setText(col::spec, specCode);
        buf.setText(col::kemu, q.chapter);
        buf.setText(col::kind, q.kind);
        buf.setText(col::ti, q.ti);
        buf.setText(col::daan, q.daan);
        buf.setText(col::dati, " ");
        buf.setText(col::df, "0");
        buf.setText(col::fz, q.fz);
        if (!q.picture.empty()) buf.setValue(col::picture, Value(q.picture));
        buf.post();
        return true;
    } catch (const std::exception&) {
        // The exception may come before the append took effect or in the middle of the row. Only a
        // row still open is cancelled, so that the buffer is back in browse mode for the next
        // append.
        if (buf.mode() != Dataset::Mode::Browse) buf.cancel();
        return false;
    }
}

bool SaveNewQuestion(DataAccess& data, Dataset& buf, const std::string& specCode, const NewQuestion& q) {
    // A row that could not be built is not sent: the save runs only after the append succeeded.
    return AppendNewQuestion(buf, specCode, q) && data.SaveDatasetRow(tbl::questions, buf);
}

void RowBatch::add(const Dataset& from) {
    AppendCurrentRow(rows_, from);
    if (rows_.recordCount() >= kRowsPerBatch) flush();
}

// Saves the gathered rows and empties the batch; true when this call had no refused row, which
// includes an empty batch. Example: of 5 rows the joint save stores 2, so rows 3 to 5 go singly;
// if row 4 is refused, saved grows by 4, failed by 1, and stored is true, true, true, false, true.
bool RowBatch::flush() {
    const int n = pending();
    const int failedBefore = failed;
    std::vector<bool> stored(size_t(n), true);
    auto save = [&] {
        const int done = n > 0 ? data_.SaveDatasetRows(table_, rows_) : 0;
        saved += done;
        // A batch not stored whole: the rest goes row by row, so that only a refused row is left out.
        for (int r = done; r < n; ++r) {
            // Record numbers start at 1, while r and stored count from 0.
            rows_.setRecNo(r + 1);
            if (data_.SaveDatasetRow(table_, rows_)) {
                ++saved;
            } else {
                stored[size_t(r)] = false;
                ++failed;
            }
        }
    };
    // Through the port's runLong: an exchange with the data server waits for a round trip and the
    // server's commit, and a local commit now and then folds the store's log back into its file.
    if (n > 0 && ui_) ui_->runLong(save);
    else if (n > 0) save();
    // Runs after the save, which still reads rows_; the next add then starts a new batch.
    if (rows_.active()) rows_.close(), rows_.open();
    // The callback comes last, so it sees saved and failed with this batch already counted.
    // ReplaceInBank relies on that for its numbering.
    if (n > 0 && flushed) flushed(stored);
    return failed == failedBefore;
}

// Writes the grid to the bank batch by batch and returns the number of rows stored, which may be
// less than the grid holds. A result of -1 means that a check, the user or the first fetch ended
// the command before any row was sent.
int BankCommands::CommitToBank(ImportGrid& grid, const Choice& chapter, const Choice& kind, Memo& memo,
                               ImportUi& ui) {
    if (!chapter) {
        ui.info("没有选择科目！");
        return -1;
    }
    if (!kind) {
        ui.info("没有选择题型！");
        return -1;
    }
    // Row 0 of the grid is not a question, so the questions are rows 1 to n.
    const int n = grid.rowCount() - 1;
    // A grid without any question text is refused; a single question commits.
    if (n < 1 || GridHasNoQuestion(grid)) {
        ui.info("崩溃,题太少了!");
        return -1;
    }
    if (!CheckGridBeforeCommit(grid, *kind, ui)) return -1;
    if (!ui.ask("要将这 " + std::to_string(n) + " 条记录写入如下条件的数据库吗?\r\n专业为:" + specName_ +
                "\r\n章节为:" + *chapter + "\r\n题型为:" + *kind))
        return -1;
    // The fetch is needed for its columns, not its rows: each batch below copies its structure
    // from buf_. It also finds a broken connection before anything is written.
    if (!Fetch("select * from questions where primaryguid=" + Quoted("AFASDFASDFADSFADSF"), ui)) {
        ui.info(kTransferFailed);
        return -1;
    }
    ui.start(n);
    // Every row's key: the one of its first try when an earlier commit left it in the grid.
    std::vector<std::string> keys(size_t(n) + 1);
    for (int r = 1; r <= n; ++r) {
        // Kept keys are looked up by the question and answer texts, since row numbers change after
        // a partial commit. Taking a key out of the store gives it to one row only, so a second
        // row with the same texts does not reuse it.
        auto kept = unwrittenKeys_.find({grid.cell(ImportGrid::kTitleCol, r), grid.cell(ImportGrid::kAnswerCol, r)});
        if (kept != unwrittenKeys_.end()) {
            keys[size_t(r)] = std::move(kept->second);
            unwrittenKeys_.erase(kept);
        } else {
            keys[size_t(r)] = NewGuidText();
        }
    }
    // What is left belongs to texts no longer in the grid.
    unwrittenKeys_.clear();
    int count = 0;
    // Zero can stand for no failure because the grid's questions start at row 1.
    int failedAt = 0;   // the first row that did not reach the bank
    bool stopped = false;   // the user cancelled between two batches
    Dataset batch;
    for (int first = 1; first <= n; first += kRowsPerBatch) {
        // A cancel is looked at only from the second batch on, when the rows before first are
        // already stored; those from first on stay in the grid.
        if (first > 1 && ui.cancelled()) {
            failedAt = first;
            stopped = true;
            break;
        }
        const int last = std::min(n, first + kRowsPerBatch - 1);
        batch.copyStructure(buf_);
        batch.open();
        int built = first;
        // A row that cannot be built ends the batch early. The rows before it are still sent, and
        // the check after the save then finds that the batch fell short.
        for (; built <= last; ++built) {
            NewQuestion q{*chapter, *kind, grid.cell(ImportGrid::kTitleCol, built),
                          grid.cell(ImportGrid::kAnswerCol, built)};
            q.key = keys[size_t(built)];
            if (!AppendNewQuestion(batch, specCode_, q)) break;
        }
        int stored = 0;
        if (!batch.isEmpty()) ui.runLong([&] { stored = data_.SaveDatasetRows(tbl::questions, batch); });
        count += stored;
        ui.position(count);
        ui.pump();
        // The stored rows count from the front of the batch. With first 101 and last 200, storing
        // 40 gives 141, the first row not written; storing all 100 gives 201, which is past last,
        // and the loop goes on.
        if (first + stored <= last) {
            failedAt = first + stored;
            break;
        }
    }
    if (failedAt) {
        // Stop at the first failure: the saved rows leave the grid, the others stay with their
        // text so that a second commit neither loses nor repeats a question.
        std::vector<std::array<std::string, 3>> rest;
        // The remaining rows are numbered from 1 again: with failedAt 141 and n 250, row 141
        // becomes row 1 of 110.
        for (int r = failedAt; r <= n; ++r) {
            rest.push_back({std::to_string(r - failedAt + 1), grid.cell(ImportGrid::kTitleCol, r),
                            grid.cell(ImportGrid::kAnswerCol, r)});
            // The key is kept under the row's texts. If the user edits either text before the next
            // commit, the row no longer matches and gets a new key.
            unwrittenKeys_.emplace(std::pair{rest.back()[1], rest.back()[2]}, keys[size_t(r)]);
        }
        grid.setDataRows(rest);
        ui.finish();
        // After a cancel the transfer message is left out, and only the totals are shown.
        ui.info((stopped ? std::string() : std::string(kTransferFailed) + "\r\n") + "已写入题库 " +
                std::to_string(count) + " 题,表格中还有 " + std::to_string(rest.size()) + " 题没有写入。");
        return count;
    }
    memo.clear();
    memo.push_back("追加成功" + std::to_string(count));
    ui.finish();
    // The grid is emptied only here, once every row is stored.
    ClearGrid(grid);
    return count;
}

// ---------------------------------------------------------------- view and delete

bool BankCommands::Fetch(const std::string& sql, ImportUi& ui) {
    // Replaces the contents of buf_, which the commands share, so rows of an earlier command must
    // not be expected there afterwards. The result is read right after runLong, so the work has to
    // be finished when that returns.
    bool fetched = false;
    ui.runLong([&] { fetched = data_.FetchDataset(sql, buf_); });
    return fetched;
}

// Fetches with sql and lists each record as a numbered question with its answer; noneText is shown
// when the fetch worked but found nothing.
void BankCommands::ListQuestions(const std::string& sql, const std::string& noneText, Memo& memo, ImportUi& ui) {
    memo.clear();
    if (!Fetch(sql, ui)) {
        memo.clear();
        ui.info(kTransferFailed);
        return;
    }
    if (buf_.isEmpty()) {
        SetMemoText(memo, noneText);
        return;
    }
    ui.start(buf_.recordCount());
    int n = 0;
    for (buf_.first(); !buf_.eof(); buf_.next()) {
        ++n;
        // A record that throws is passed over, but its number is used up, so the numbers stay in
        // step with the progress position.
        try {
            AddMemoText(memo, std::to_string(n) + "、" + TextOr(buf_, col::ti, "没有题"));
            AddMemoText(memo, "答:" + TextOr(buf_, col::daan, "没有答案"));
        } catch (const std::exception&) {
        }
        ui.position(n);
        ui.pump();
    }
}

void BankCommands::ViewChapterKindQuestions(const Choice& chapter, const Choice& kind, Memo& memo, ImportUi& ui) {
    if (!chapter) {
        ui.info("请选择章节!");
        return;
    }
    if (!kind) {
        ui.info("请选择题型!");
        return;
    }
    // Both conditions are added to the specialty's own, so questions of other specialties are not
    // listed.
    ListQuestions(SpecFilter(specCode_) + " and (kemu=" + Quoted(*chapter) + ")" + " and (kind=" + Quoted(*kind) + ")",
                  *chapter + " 科目中 " + *kind + " 题数为0!", memo, ui);
}

void BankCommands::ViewKindQuestions(const Choice& kind, Memo& memo, ImportUi& ui) {
    if (!kind) {
        ui.info("请选择题型!");
        return;
    }
    // Without a condition on kemu this lists the kind across all chapters of the specialty.
    ListQuestions(SpecFilter(specCode_) + " and (kind=" + Quoted(*kind) + ")", *kind + " 题数为0!", memo, ui);
}

void BankCommands::DeleteChapterKindQuestions(const Choice& chapter, const Choice& kind, Memo& memo, ImportUi& ui) {
    if (!chapter) {
        ui.info("请选择科目!");
        return;
    }
    if (!kind) {
        ui.info("请选择题型!");
        return;
    }
    std::string sql = "delete from questions where spec=" + Quoted(specCode_) + " and (kemu=" + Quoted(*chapter) +
                      ") and (kind=" + Quoted(*kind) + ")";
    // A refusal leaves the bank and the memo as they were, since the memo is cleared only
    // afterwards.
    if (!ui.ask("你确实要删除此种题型吗?注意不可恢复啊!")) return;
    memo.clear();
    bool deleted = false;
    ui.runLong([&] { deleted = data_.ExecuteStatement(sql); });
    // Tells whether the statement was carried out, not how many questions it removed.
    memo.push_back(deleted ? "删除成功!" : "删除不成功!");
}

// ---------------------------------------------------------------- normalization

bool BankCommands::FetchSpecQuestions(Memo& memo, ImportUi& ui) {
    // Whole rows are fetched because the rewriting commands edit them in buf_ and save them from
    // there. On failure the memo is cleared, so that no "please wait" text stays behind.
    if (Fetch(SpecFilter(specCode_), ui)) return true;
    memo.clear();
    ui.info(kTransferFailed);
    return false;
}

bool BankCommands::ConfirmRewrite(Memo& memo, ImportUi& ui) {
    // The number in the question comes from buf_, so the specialty's questions must be fetched
    // first.
    const int n = buf_.recordCount();
    if (n == 0) return true;   // nothing to rewrite: the command says so itself
    if (ui.ask("此命令将检查本专业(" + specName_ + ")题库中的 " + std::to_string(n) +
               " 道题,并直接改写题库中的题目或答案。\r\n确定要继续吗?"))
        return true;
    memo.clear();
    return false;
}

// Returns -1 with records at 0 when the fetch failed or the user declined, and otherwise the
// number of rows saved. An empty bank gives 0 with records 0, which lets Normalize tell it from a
// bank where nothing needed changing.
int BankCommands::WalkBank(Rule rule, Memo& memo, ImportUi& ui, int& records) {
    records = 0;
    if (!FetchSpecQuestions(memo, ui)) return -1;
    if (!ConfirmRewrite(memo, ui)) return -1;
    records = buf_.recordCount();
    return WalkFetched(rule, ui);
}

// Needs buf_ filled and the rewrite confirmed. The result counts rows that were stored, so a
// changed row that was refused is not in it.
int BankCommands::WalkFetched(Rule rule, ImportUi& ui) {
    RowBatch changed(data_, tbl::questions, &ui);
    WalkRows(ui, [&] {
        std::vector<Change> changes = rule(buf_);
        // A rule returns no changes for a question already in order; that row is neither edited
        // nor sent.
        if (changes.empty()) return;
        buf_.edit();
        for (auto& c : changes) buf_.setText(c.column, c.value);
        buf_.post();
        // The batch copies the current row, so the edit must be posted before this.
        changed.add(buf_);
    }, changed);
    return changed.saved;
}

// Calls visit on each record of buf_ and flushes changed at the end, so changed must be the batch
// that visit adds to.
void BankCommands::WalkRows(ImportUi& ui, const std::function<void()>& visit, RowBatch& changed) {
    ui.start(buf_.recordCount());
    int done = 0;
    for (buf_.first(); !buf_.eof(); buf_.next()) {
        try {
            visit();
        } catch (const std::exception&) {
            // An edit broken off by an exception is undone, so that the walk can move on to the
            // next record.
            if (buf_.mode() != Dataset::Mode::Browse) buf_.cancel();
        }
        // The window is served between batches; a cancel stops the walk once the rows gathered
        // so far are saved.
        if (++done % kRowsPerBatch == 0) {
            ui.position(done);
            ui.pump();
            if (ui.cancelled()) break;
        }
    }
    // Placed after the loop so that a cancelled walk, too, saves its last partly filled batch.
    changed.flush();
    ui.position(done);
    ui.pump();
}

int BankCommands::Normalize(Rule rule, const char* working, const char* head, const char* tail, Memo& memo,
                            ImportUi& ui) {
    SetMemoText(memo, working);
    // The working text has to be on display before the walk begins, as the result replaces it only
    // afterwards.
    ui.memoShown(memo);
    int records = 0;
    int count = WalkBank(rule, memo, ui, records);
    if (count >= 0 && records > 0) SetMemoText(memo, head + std::to_string(count) + tail);   // else the working text stays
    return count;
}

namespace {

std::vector<BankCommands::Change> KindRule(const Dataset& q) {
    // The comparison uses the trimmed kind, so a name that differs from the normal one only by
    // outer blanks is not rewritten.
    std::string k = Trim(q.asString(col::kind));
    std::string normal = NormalKindName(k);
    if (normal == k) return {};
    return {{col::kind, normal}};
}

// The question text of a choice question rewritten by f.
std::vector<BankCommands::Change> ChoiceTextRule(const Dataset& q, std::string (*f)(std::string_view)) {
    if (!IsChoiceKind(Trim(q.asString(col::kind)))) return {};
    std::string ti = q.asString(col::ti);
    std::string now = f(ti);
    if (now == ti) return {};
    return {{col::ti, now}};
}

// A Rule receives only the question, so these two wrappers fix which text function is applied.
std::vector<BankCommands::Change> OptionARule(const Dataset& q) { return ChoiceTextRule(q, BreakAtOptionA); }
std::vector<BankCommands::Change> AllOptionsRule(const Dataset& q) { return ChoiceTextRule(q, BreakAllOptions); }

std::vector<BankCommands::Change> NumberRule(const Dataset& q) {
    std::string ti = q.asString(col::ti), daan = q.asString(col::daan);
    std::string newTi = RemoveQuestionNumber(ti), newDaan = RemoveQuestionNumber(daan);
    if (newTi == ti && newDaan == daan) return {};
    // Both columns are set even when only one had a number; the other gets its own text back. The
    // question counts once either way.
    return {{col::ti, newTi}, {col::daan, newDaan}};
}

std::vector<BankCommands::Change> BracketRule(const Dataset& q) {
    BracketAnswers b = SeparateBracketAnswers(q.asString(col::ti));
    // Without answers in the brackets the stored answer must stay; with them it is replaced by
    // what the brackets held.
    if (!b.hasAnswers) return {};
    if (b.title == q.asString(col::ti) && b.answers == q.asString(col::daan)) return {};
    return {{col::ti, b.title}, {col::daan, b.answers}};
}

}  // namespace

int BankCommands::NormalizeChoiceKinds(Memo& memo, ImportUi& ui) {
    memo.clear();
    return Normalize(KindRule, "正在将题库类型由\"单选\"变为\"单项选择\",\"多选\"变为\"多项选择\",请稍候........", "对 ",
                     " 道选择题的题目类型进行了标准化处理.", memo, ui);
}

int BankCommands::SplitOptionAInBank(Memo& memo, ImportUi& ui) {
    memo.clear();
    return Normalize(OptionARule, "选择题的A选项正在换行处理,请稍候.......", "对 ", " 道选择题选项进行A选项分离处理.", memo, ui);
}

int BankCommands::SplitAllOptionsInBank(Memo& memo, ImportUi& ui) {
    return Normalize(AllOptionsRule, "选择题的所有选项正在换行处理,请稍候.......", "对 ", " 道选择题选项进行分离处理.", memo, ui);
}

// Does the steps of Normalize itself, so that the working text appears only after the user has
// agreed. An empty bank is not asked about and ends with a count of 0 in the memo.
int BankCommands::RemoveNumbersInBank(Memo& memo, ImportUi& ui) {
    memo.clear();
    ui.memoShown(memo);
    if (!FetchSpecQuestions(memo, ui)) return -1;
    if (!ConfirmRewrite(memo, ui)) return -1;
    memo.push_back("正在检查并删除题号,请稍候........");
    ui.memoShown(memo);
    int count = WalkFetched(NumberRule, ui);
    SetMemoText(memo, "共删除" + std::to_string(count) + "个题号!");
    return count;
}

int BankCommands::SeparateAnswersInBank(Memo& memo, ImportUi& ui) {
    return Normalize(BracketRule, "正在检查并分离(  )答案,请稍候........", "共分离", "个!", memo, ui);
}

// ---------------------------------------------------------------- find and replace

bool BankCommands::SearchBank(int which, const std::string& text, Memo& memo, ImportUi& ui, bool rewrites,
                              const std::function<void(const std::string& value)>& match, RowBatch& changed) {
    // A negative which means nothing was chosen; 0 searches the question text and other values the
    // answer.
    if (which < 0) {
        SetMemoText(memo, "没有指定是查找题目还是答案");
        return false;
    }
    // An empty text would be found in every record, so the search ends here with the memo
    // untouched.
    if (text.empty()) return false;
    memo.clear();
    if (!FetchSpecQuestions(memo, ui)) return false;
    if (buf_.isEmpty()) {
        SetMemoText(memo, "题库内题数为0!");
        return false;
    }
    if (rewrites && !ConfirmRewrite(memo, ui)) return false;
    WalkRows(ui, [&] {
        std::string value = which == 0 ? TextOr(buf_, col::ti, "没有题") : TextOr(buf_, col::daan, "没有答案");
        // The match is exact, byte for byte, so upper and lower case differ.
        if (value.find(text) != std::string::npos) match(value);
    }, changed);
    // True means the walk took place, even if nothing matched or the user cancelled it; the
    // callers then add their total.
    return true;
}

void BankCommands::FindInBank(int which, const std::string& text, Memo& memo, ImportUi& ui) {
    int count = 0;
    auto listed = [&](const std::string& value) { AddMemoText(memo, std::to_string(++count) + "." + value); };
    // Finding changes no row, but the walk needs a batch to flush; this one stays empty and sends
    // nothing.
    RowBatch none(data_, tbl::questions);
    if (SearchBank(which, text, memo, ui, false, listed, none))
        memo.push_back("查找到符合条件的记录" + std::to_string(count) + "条");
}

void BankCommands::ReplaceInBank(int which, const std::string& text, const std::string& replacement, Memo& memo,
                                 ImportUi& ui) {
    // A negative which also ends up at the answer column here, but SearchBank refuses it before
    // any record is touched.
    std::string_view column = which == 0 ? col::ti : col::daan;
    RowBatch changed(data_, tbl::questions, &ui);   // changed.saved: records saved
    // Each listed record is numbered by the count of records saved before it: the lines of a batch
    // are numbered again once the batch is saved and each of its rows is known stored or not.
    std::vector<size_t> lines;   // the memo line of each record of the batch
    changed.flushed = [&](const std::vector<bool>& stored) {
        // The count before this batch. With 10 saved earlier and stored true, false, true, saved
        // is now 12 and k starts at 10; the lines become 10, 11 and 11, and the next batch goes on
        // from 12.
        int k = changed.saved - int(std::count(stored.begin(), stored.end(), true));
        for (size_t i = 0; i < stored.size() && i < lines.size(); ++i) {
            std::string& line = memo[lines[i]];
            // The number put in front has no dot, so the first dot in the line ends it, and the
            // question's own text is kept from there.
            line = std::to_string(k) + line.substr(line.find('.'));
            if (stored[i]) ++k;
        }
        lines.clear();
    };
    auto replaced = [&](const std::string& value) {
        std::string now = ReplaceAll(value, text, replacement);
        // Noted before the text is added, when the memo's size is the index of the record's first
        // line. It must also precede changed.add, which may flush at once and renumber this very
        // line.
        lines.push_back(memo.size());
        // A provisional number that counts the waiting rows as if all of them will be stored.
        AddMemoText(memo, std::to_string(changed.saved + changed.pending()) + "." + value);
        AddMemoText(memo, "替换为:" + now);
        buf_.edit();
        buf_.setText(column, now);
        buf_.post();
        changed.add(buf_);
    };
    // The total is read after SearchBank returns, because the last batch is saved at the end of
    // its walk.
    if (SearchBank(which, text, memo, ui, true, replaced, changed))
        memo.push_back("查找并替换符合条件的记录" + std::to_string(changed.saved) + "条");
}

}  // namespace lq
