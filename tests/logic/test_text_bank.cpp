// Bank commands of the batch import against a real local store: commit, view, delete,
// normalization, find and replace, and their failures.
#include "bank/bankcommands.h"
#include "bank/questiontext.h"
#include "core/utilities.h"
#include "data/localstore.h"
#include "support/localstoretest.h"
#include "support/recordingport.h"
#include "support/storeremote.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <filesystem>
#include <set>
#include <thread>

namespace {

using namespace lq;
using Lines = std::vector<std::string>;

// Records every box, answers the Yes/No questions from a script, and keeps the memo's working texts.
class ScriptedUi : public lqtest::RecordingPort<ImportUi> {
public:
    std::vector<Lines> shown;
    int cancelAtPump = 0;   // the user presses 取消 while the window serves this pump
    void memoShown(const Lines& m) override { shown.push_back(m); }
    void pump() override {
        if (++pumps == cancelAtPump) cancel = true;
    }
};

// The network edition's transport answered by a local store, with saves that can be made to fail.
using lqtest::StoreRemote;

class BankCommandsTest : public lqtest::LocalStoreTest {
protected:
    BankCommandsTest() : LocalStoreTest("lq_bank_") {}

    void Insert(const std::string& spec, const std::string& kemu, const std::string& kind, const char* ti,
                const char* daan) {
        auto lit = [](const char* v) { return v ? Quoted(v) : std::string("null"); };
        ASSERT_TRUE(db_->LocalExecute("insert into questions(primaryguid,Spec,kemu,kind,ti,daan,dati,fz,df) values(" +
                                      Quoted(NewGuidText()) + "," + Quoted(spec) + "," + Quoted(kemu) + "," +
                                      Quoted(kind) + "," + lit(ti) + "," + lit(daan) + ",' ','0','0')"))
            << db_->lastError();
    }
    // The network edition over the stand-in; the grid's data rows as given.
    void OverRemote(StoreRemote& remote, MemoryGrid& grid, const std::vector<std::array<std::string, 3>>& rows) {
        data_.networkEdition = true;
        data_.remote = &remote;
        grid.setDataRows(rows);
        ui_.answers = {true};
    }
    // "ti|daan|kind" of every question of a specialty, ordered by ti.
    Lines Bank(const std::string& spec = "S1") {
        Dataset ds;
        EXPECT_TRUE(data_.FetchDataset("select * from questions where spec=" + Quoted(spec) + " order by ti", ds));
        Lines out;
        for (ds.first(); !ds.eof(); ds.next())
            out.push_back((ds.isNull("ti") ? "<null>" : ds.asString("ti")) + "|" +
                          (ds.isNull("daan") ? "<null>" : ds.asString("daan")) + "|" + ds.asString("kind"));
        return out;
    }

    ScriptedUi ui_;
    Lines memo_{"pasted"};
};

TEST_F(BankCommandsTest, CommitWritesEveryRowAsAQuestion) {
    BankCommands cmd(data_, "S1", "电工");
    MemoryGrid grid;
    grid.setDataRows({{"1", "1.题一", "A"}, {"2", "", ""}, {"3", "3.题'三'", "对"}});
    ui_.answers = {false, true, true};   // numbers kept, the odd answer written anyway
    EXPECT_EQ(cmd.CommitToBank(grid, "第一章", "单项选择", memo_, ui_), 3);
    ASSERT_EQ(ui_.asked.size(), 3u);
    EXPECT_EQ(ui_.asked[2], "要将这 3 条记录写入如下条件的数据库吗?\r\n专业为:电工\r\n章节为:第一章\r\n题型为:单项选择");
    EXPECT_EQ(memo_, (Lines{"追加成功3"}));
    EXPECT_EQ(grid.rowCount(), 2);
    EXPECT_EQ(grid.cell(1, 1), "");
    EXPECT_EQ(ui_.max, 3);
    EXPECT_EQ(ui_.pos, 3);
    EXPECT_EQ(ui_.pumps, 1);   // the progress moves per batch of rows
    EXPECT_EQ(ui_.finished, 1);

    Dataset ds;
    ASSERT_TRUE(data_.FetchDataset("select * from questions order by ti", ds));
    ASSERT_EQ(ds.recordCount(), 3);
    std::set<std::string> guids;
    for (ds.first(); !ds.eof(); ds.next()) {
        std::string g = ds.asString("primaryguid");
        EXPECT_EQ(g.size(), 38u);
        EXPECT_EQ(g.front(), '{');
        guids.insert(g);
        EXPECT_EQ(ds.asString("spec"), "S1");
        EXPECT_EQ(ds.asString("kemu"), "第一章");
        EXPECT_EQ(ds.asString("kind"), "单项选择");
        EXPECT_EQ(ds.asString("dati"), " ");
        EXPECT_EQ(ds.asString("fz"), "0");
        EXPECT_EQ(ds.asString("df"), "0");
        EXPECT_TRUE(ds.isNull("picture"));
    }
    EXPECT_EQ(guids.size(), 3u);
    EXPECT_EQ(Bank(), (Lines{"||单项选择", "1.题一|A|单项选择", "3.题'三'|对|单项选择"}));   // empty rows too
}

TEST_F(BankCommandsTest, CommitOfOneQuestionAndRefusals) {
    BankCommands cmd(data_, "S1", "电工");
    MemoryGrid grid;
    // Nothing chosen.
    EXPECT_EQ(cmd.CommitToBank(grid, std::nullopt, "单项选择", memo_, ui_), -1);
    EXPECT_EQ(cmd.CommitToBank(grid, "第一章", std::nullopt, memo_, ui_), -1);
    // Only empty rows.
    grid.setDataRows({{"1", " ", ""}, {"2", "", "\t"}});
    EXPECT_EQ(cmd.CommitToBank(grid, "第一章", "", memo_, ui_), -1);
    EXPECT_EQ(ui_.infos, (Lines{"没有选择科目！", "没有选择题型！", "崩溃,题太少了!"}));
    EXPECT_EQ(memo_, (Lines{"pasted"}));
    // Answer No: nothing happens.
    grid.setDataRows({{"1", "唯一的题", "B"}});
    ui_.answers = {false, true};
    EXPECT_EQ(cmd.CommitToBank(grid, "第一章", "", memo_, ui_), -1);
    EXPECT_EQ(grid.cell(1, 1), "唯一的题");
    EXPECT_TRUE(Bank().empty());
    // One question commits, with the empty type chosen.
    EXPECT_EQ(cmd.CommitToBank(grid, "第一章", "", memo_, ui_), 1);
    EXPECT_EQ(Bank(), (Lines{"唯一的题|B|"}));
    EXPECT_EQ(memo_, (Lines{"追加成功1"}));
}

TEST_F(BankCommandsTest, CommitStopsAtTheFirstFailedRowAndKeepsTheRest) {
    StoreRemote remote(*db_);
    remote.failingSaves = {3};
    MemoryGrid grid;
    OverRemote(remote, grid, {{"1", "a", "x"}, {"2", "b", ""}, {"3", "c", "z"}, {"4", "d", ""}});
    BankCommands cmd(data_, "S1", "电工");
    ui_.answers = {true, true};   // answers unlike a judgement's, written anyway
    EXPECT_EQ(cmd.CommitToBank(grid, "章", "判断", memo_, ui_), 2);
    EXPECT_EQ(memo_, (Lines{"pasted"}));   // the memo keeps its text
    EXPECT_EQ(Bank(), (Lines{"a|x|判断", "b||判断"}));
    // the saved rows left the grid, the unsaved ones stay, numbered afresh
    EXPECT_EQ(grid.rowCount(), 3);
    EXPECT_EQ(grid.row(1), (std::array<std::string, 3>{"1", "c", "z"}));
    EXPECT_EQ(grid.row(2), (std::array<std::string, 3>{"2", "d", ""}));
    EXPECT_EQ(ui_.infos, (Lines{std::string(kTransferFailed) + "\r\n已写入题库 2 题,表格中还有 2 题没有写入。"}));
    // a second commit takes exactly the rest
    ui_.answers = {true, true};
    EXPECT_EQ(cmd.CommitToBank(grid, "章", "判断", memo_, ui_), 2);
    EXPECT_EQ(memo_, (Lines{"追加成功2"}));
    EXPECT_EQ(Bank(), (Lines{"a|x|判断", "b||判断", "c|z|判断", "d||判断"}));
    EXPECT_EQ(grid.rowCount(), 2);
}

// Grid rows "q1".."qn" with answers "a1".."an".
std::vector<std::array<std::string, 3>> NumberedRows(int n) {
    std::vector<std::array<std::string, 3>> rows;
    for (int i = 1; i <= n; ++i) rows.push_back({std::to_string(i), "q" + std::to_string(i), "a" + std::to_string(i)});
    return rows;
}

// Every question "qN" of the bank is there exactly once, and these are the numbers.
std::set<int> StoredNumbers(const Lines& bank) {
    std::set<int> numbers;
    for (const auto& line : bank) EXPECT_TRUE(numbers.insert(std::stoi(line.substr(1))).second) << "twice: " << line;
    return numbers;
}

std::set<int> Range(int from, int to) {
    std::set<int> out;
    for (int i = from; i <= to; ++i) out.insert(i);
    return out;
}

// A row the store refuses rolls back its own batch only: the batches before it stay written, the
// grid keeps exactly the rows from that batch on, and the retry writes each of them once.
TEST_F(BankCommandsTest, ARefusedRowRollsBackItsBatchOnlyAndTheGridKeepsTheRest) {
    ASSERT_TRUE(db_->LocalExecute("create trigger refuse before insert on questions when new.ti='q300' "
                                  "begin select raise(abort, 'refused'); end"));
    BankCommands cmd(data_, "S1", "电工");
    MemoryGrid grid;
    grid.setDataRows(NumberedRows(600));
    ui_.answers = {true};
    EXPECT_EQ(cmd.CommitToBank(grid, "章", "简答", memo_, ui_), kRowsPerBatch);
    EXPECT_EQ(ui_.infos, (Lines{std::string(kTransferFailed) + "\r\n已写入题库 250 题,表格中还有 350 题没有写入。"}));
    EXPECT_EQ(StoredNumbers(Bank()), Range(1, 250));
    ASSERT_EQ(grid.rowCount(), 351);
    EXPECT_EQ(grid.row(1), (std::array<std::string, 3>{"1", "q251", "a251"}));
    EXPECT_EQ(grid.row(350), (std::array<std::string, 3>{"350", "q600", "a600"}));
    EXPECT_EQ(ui_.pos, 250);

    ASSERT_TRUE(db_->LocalExecute("drop trigger refuse"));
    ui_.answers = {true};
    EXPECT_EQ(cmd.CommitToBank(grid, "章", "简答", memo_, ui_), 350);
    EXPECT_EQ(StoredNumbers(Bank()), Range(1, 600));
    EXPECT_EQ(grid.rowCount(), 2);
}

TEST_F(BankCommandsTest, CancelStopsAfterTheCurrentBatchWithTheCounts) {
    BankCommands cmd(data_, "S1", "电工");
    MemoryGrid grid;
    grid.setDataRows(NumberedRows(600));
    ui_.answers = {true};
    ui_.cancelAtPump = 2;   // pressed while the second batch was being written
    EXPECT_EQ(cmd.CommitToBank(grid, "章", "简答", memo_, ui_), 500);
    EXPECT_EQ(ui_.infos, (Lines{"已写入题库 500 题,表格中还有 100 题没有写入。"}));
    EXPECT_EQ(StoredNumbers(Bank()), Range(1, 500));
    ASSERT_EQ(grid.rowCount(), 101);
    EXPECT_EQ(grid.row(1)[1], "q501");
}

// Over the wire in multi-row exchanges: a failed exchange leaves exactly its rows in the grid; an
// exchange stored whose reply was lost is saved again under the same keys, never twice.
TEST_F(BankCommandsTest, MultiRowExchangesKeepTheGridExactAndNeverStoreTwice) {
    StoreRemote remote(*db_);
    remote.rowsPerExchange = 1000;
    remote.lostReplies = {2};
    MemoryGrid grid;
    OverRemote(remote, grid, NumberedRows(700));
    BankCommands cmd(data_, "S1", "电工");
    EXPECT_EQ(cmd.CommitToBank(grid, "章", "简答", memo_, ui_), 250);
    EXPECT_EQ(remote.exchangeRows, (std::vector<int>{250, 250}));
    EXPECT_EQ(grid.rowCount(), 451);
    EXPECT_EQ(StoredNumbers(Bank()), Range(1, 500));   // the lost reply's rows are stored

    remote.failingSaves = {4};   // the retry's second exchange fails outright
    ui_.answers = {true};
    EXPECT_EQ(cmd.CommitToBank(grid, "章", "简答", memo_, ui_), 250);
    EXPECT_EQ(grid.rowCount(), 201);
    EXPECT_EQ(grid.row(1)[1], "q501");
    EXPECT_EQ(StoredNumbers(Bank()), Range(1, 500));

    ui_.answers = {true};
    EXPECT_EQ(cmd.CommitToBank(grid, "章", "简答", memo_, ui_), 200);
    EXPECT_EQ(StoredNumbers(Bank()), Range(1, 700));
    EXPECT_EQ(grid.rowCount(), 2);
}

// The frame's port: the long calls run on a worker thread while the window answers.
class WorkerUi : public ScriptedUi {
public:
    int longCalls = 0;
    void runLong(const std::function<void()>& work) override {
        ++longCalls;
        std::thread(work).join();
    }
};

// The stand-in server, counting the exchanges of the commands (while watching) that came from the
// window's thread.
class ThreadNotingRemote : public StoreRemote {
public:
    using StoreRemote::StoreRemote;
    bool watching = false;
    int calls = 0, fromWindow = 0;
    bool RequestData(const std::string& h, const std::string& u, std::string_view sql, std::string& reply) override {
        Note();
        return StoreRemote::RequestData(h, u, sql, reply);
    }
    bool PostCommand(const std::string& h, const std::string& u, std::string_view op, std::string_view text) override {
        Note();
        return StoreRemote::PostCommand(h, u, op, text);
    }
    bool PostRecord(const std::string& h, const std::string& u, std::string_view t, std::string_view snap) override {
        Note();
        return StoreRemote::PostRecord(h, u, t, snap);
    }
    bool PostRecords(const std::string& h, const std::string& u, std::string_view t, std::string_view snap) override {
        Note();
        return StoreRemote::PostRecords(h, u, t, snap);
    }

private:
    void Note() {
        if (!watching) return;
        ++calls;
        if (std::this_thread::get_id() == window_) ++fromWindow;
    }
    std::thread::id window_ = std::this_thread::get_id();
};

// Over the wire every exchange of the commit, the rewrites, find and replace, view and delete runs
// off the window's thread; the messages, counts and the cancel after the current batch are those of
// the commands run in place.
TEST_F(BankCommandsTest, OverTheWireEveryExchangeRunsOffTheWindowWithTheSameResults) {
    ThreadNotingRemote remote(*db_);
    remote.rowsPerExchange = 1000;
    MemoryGrid grid;
    OverRemote(remote, grid, NumberedRows(600));
    WorkerUi ui;
    BankCommands cmd(data_, "S1", "电工");
    ui.answers = {true, true};   // answers unlike a choice's, written anyway
    ui.cancelAtPump = 2;         // pressed while the second batch was being written
    remote.watching = true;
    EXPECT_EQ(cmd.CommitToBank(grid, "章", "单选", memo_, ui), 500);
    remote.watching = false;
    EXPECT_EQ(ui.infos, (Lines{"已写入题库 500 题,表格中还有 100 题没有写入。"}));
    EXPECT_EQ(StoredNumbers(Bank()), Range(1, 500));
    ASSERT_EQ(grid.rowCount(), 101);
    EXPECT_EQ(grid.row(1)[1], "q501");
    EXPECT_EQ(remote.exchangeRows, (std::vector<int>{250, 250}));

    ui.cancel = false;
    ui.cancelAtPump = 0;
    ui.answers = {true};
    remote.watching = true;
    EXPECT_EQ(cmd.NormalizeChoiceKinds(memo_, ui), 500);
    EXPECT_EQ(memo_, Lines{"对 500 道选择题的题目类型进行了标准化处理."});
    EXPECT_EQ(ui.pos, 500);
    ui.answers = {true};
    cmd.ReplaceInBank(1, "a49", "b49", memo_, ui);   // a49 and a490..a499
    EXPECT_EQ(memo_.back(), "查找并替换符合条件的记录11条");
    cmd.FindInBank(1, "b49", memo_, ui);
    EXPECT_EQ(memo_.back(), "查找到符合条件的记录11条");
    cmd.ViewKindQuestions("单项选择", memo_, ui);
    EXPECT_EQ(memo_.size(), 1000u);
    ui.answers = {true};
    cmd.DeleteChapterKindQuestions("章", "单项选择", memo_, ui);
    remote.watching = false;
    EXPECT_EQ(memo_, Lines{"删除成功!"});
    EXPECT_TRUE(Bank().empty());

    EXPECT_EQ(ui.infos.size(), 1u);
    EXPECT_GE(remote.calls, 10);
    EXPECT_EQ(remote.fromWindow, 0);
    EXPECT_EQ(ui.longCalls, remote.calls);
}

// A bank rewrite leaves out only the row the store refuses; the rest of its batch is written.
TEST_F(BankCommandsTest, ARewriteLeavesOutOnlyTheRefusedRow) {
    for (int i = 1; i <= 600; ++i) Insert("S1", "章", "单选", ("题" + std::to_string(i)).c_str(), "A");
    ASSERT_TRUE(db_->LocalExecute("create trigger refuse before update on questions when new.ti='题300' "
                                  "begin select raise(abort, 'refused'); end"));
    BankCommands cmd(data_, "S1", "电工");
    ui_.answers = {true};
    EXPECT_EQ(cmd.NormalizeChoiceKinds(memo_, ui_), 599);
    const Lines bank = Bank();
    EXPECT_EQ(std::count_if(bank.begin(), bank.end(), [](const std::string& l) { return l.ends_with("|单项选择"); }), 599);
    EXPECT_EQ(std::count(bank.begin(), bank.end(), "题300|A|单选"), 1);
    EXPECT_EQ(ui_.pos, 600);
}

TEST_F(BankCommandsTest, ARowWhoseReplyWasLostIsSavedUnderItsFirstKeyOnRetry) {
    StoreRemote remote(*db_);
    remote.lostReplies = {2};   // stored, but the program hears of a failure
    MemoryGrid grid;
    OverRemote(remote, grid, {{"1", "a", "x"}, {"2", "b", ""}, {"3", "c", "z"}, {"4", "c", "z"}});
    BankCommands cmd(data_, "S1", "电工");
    ui_.answers = {true, true};   // answers unlike a judgement's, written anyway
    EXPECT_EQ(cmd.CommitToBank(grid, "章", "判断", memo_, ui_), 1);
    EXPECT_EQ(grid.rowCount(), 4);
    EXPECT_EQ(Bank(), (Lines{"a|x|判断", "b||判断"}));
    // The retry saves "b" again under its key: still one row, and two equal questions stay two.
    ui_.answers = {true, true};
    EXPECT_EQ(cmd.CommitToBank(grid, "章", "判断", memo_, ui_), 3);
    EXPECT_EQ(Bank(), (Lines{"a|x|判断", "b||判断", "c|z|判断", "c|z|判断"}));
    EXPECT_EQ(grid.rowCount(), 2);
}

// Numbered questions and answers that do not fit the type are caught before anything is written.
TEST_F(BankCommandsTest, CommitAsksAboutNumbersAndAnswersThatDoNotFitTheType) {
    BankCommands cmd(data_, "S1", "电工");
    MemoryGrid grid;
    grid.setDataRows({{"1", "9.网页文件的扩展名是", "A"}, {"2", "10、IP地址有几位", "ABD"}, {"3", "没有题号的题", "C"},
                      {"4", "", ""}, {"5", "11 下列", "b,e"}});
    // Yes: the numbers go first; No to the answer: nothing is written, the grid keeps its rows
    ui_.answers = {true, false};
    EXPECT_EQ(cmd.CommitToBank(grid, "章", "单项选择", memo_, ui_), -1);
    ASSERT_EQ(ui_.asked.size(), 2u);
    EXPECT_EQ(ui_.asked[0], "表格中 3 道题以题号开头(如“9.网页文件的扩展名是”),试卷和练习会再给它们编号。\r\n"
                            "要先删除各题题号再写入吗?");
    EXPECT_EQ(ui_.asked[1], "第2题的答案ABD不像单项选择题的答案(应是一个A到G的选项字母),这样的题永远答不对。\r\n"
                            "表格中共有 2 题如此。\r\n仍要写入吗?");
    EXPECT_TRUE(Bank().empty());
    EXPECT_EQ(grid.cell(1, 1), "网页文件的扩展名是");
    EXPECT_EQ(grid.cell(1, 2), "IP地址有几位");
    EXPECT_EQ(grid.cell(1, 5), "下列");
    EXPECT_EQ(grid.cell(2, 2), "ABD");
    // as 多项选择 the same answers fit, and the numbers are gone: only the commit itself is asked
    ui_.asked.clear();
    ui_.answers = {true};
    EXPECT_EQ(cmd.CommitToBank(grid, "章", "多项选择", memo_, ui_), 5);
    EXPECT_EQ(ui_.asked.size(), 1u);
    // a minority of numbered questions is left alone without asking
    grid.setDataRows({{"1", "2024年的题", "对"}, {"2", "3.题", "错 【解析】因为"}, {"3", "题", "对"}});
    ui_.asked.clear();
    ui_.answers = {true};
    EXPECT_EQ(cmd.CommitToBank(grid, "章", "判断题", memo_, ui_), 3);
    EXPECT_EQ(ui_.asked.size(), 1u);
}

TEST(AnswerMisfit, WhatTheAnswerOfEachTypeLooksLike) {
    struct Case {
        const char* kind;
        const char* answer;
        bool fits;
    };
    const Case cases[] = {
        {"单项选择", "A", true},      {"单项选择", " b ", true},     {"单选", "ABD", false},
        {"单项选择题", "H", false},   {"单项选择", "对", false},     {"单项选择", "", true},
        {"单项选择", "C【解析】", true}, {"多项选择", "ABD", true},   {"多选", "A、C", true},
        {"多项选择", "A,B D", true},  {"多项选择", "AB或C", false},  {"判断", "对", true},
        {"判断题", "错 【解析】x", true}, {"判断", "A", false},      {"判断", "正确", false},
        {"填空", "ABD", true},        {"简答", "任何文字", true},    {"计算", "12", true},
    };
    for (const Case& c : cases) EXPECT_EQ(AnswerMisfit(c.kind, c.answer).empty(), c.fits) << c.kind << " " << c.answer;
}

TEST_F(BankCommandsTest, BankRewritesAskFirstNamingTheCount) {
    Insert("S1", "章", "填空", "内容（编号1）", "真答案");
    Insert("S1", "章", "单选", "1.题A.x", "A");
    BankCommands cmd(data_, "S1", "电工");
    using Run = std::function<int()>;
    const std::vector<Run> rewrites = {
        [&] { return cmd.NormalizeChoiceKinds(memo_, ui_); },
        [&] { return cmd.SplitOptionAInBank(memo_, ui_); },
        [&] { return cmd.SplitAllOptionsInBank(memo_, ui_); },
        [&] { return cmd.RemoveNumbersInBank(memo_, ui_); },
        [&] { return cmd.SeparateAnswersInBank(memo_, ui_); },
        [&] { cmd.ReplaceInBank(0, "题", "问", memo_, ui_); return -1; },
    };
    for (size_t i = 0; i < rewrites.size(); ++i) {
        SCOPED_TRACE(i);
        ui_.asked.clear();
        ui_.answers = {false};
        memo_ = {"pasted"};
        EXPECT_EQ(rewrites[i](), -1);
        ASSERT_EQ(ui_.asked.size(), 1u);
        EXPECT_NE(ui_.asked[0].find("题库中的 2 道题"), std::string::npos) << ui_.asked[0];
        EXPECT_TRUE(memo_.empty());
    }
    EXPECT_EQ(Bank(), (Lines{"1.题A.x|A|单选", "内容（编号1）|真答案|填空"}));
}

TEST_F(BankCommandsTest, TransferFailureLeavesEverything) {
    data_.local = nullptr;   // no store: every fetch fails
    BankCommands cmd(data_, "S1", "电工");
    MemoryGrid grid;
    grid.setDataRows({{"1", "a", "对"}});
    ui_.answers = {true};
    EXPECT_EQ(cmd.CommitToBank(grid, "章", "判断", memo_, ui_), -1);
    EXPECT_EQ(grid.cell(1, 1), "a");
    EXPECT_EQ(memo_, (Lines{"pasted"}));
    EXPECT_EQ(cmd.RemoveNumbersInBank(memo_, ui_), -1);
    EXPECT_TRUE(memo_.empty());
    memo_ = {"pasted"};
    cmd.ViewKindQuestions("判断", memo_, ui_);
    EXPECT_TRUE(memo_.empty());
    EXPECT_EQ(ui_.infos, (Lines{kTransferFailed, kTransferFailed, kTransferFailed}));
    ui_.answers = {true};
    cmd.DeleteChapterKindQuestions("章", "判断", memo_, ui_);
    EXPECT_EQ(memo_, (Lines{"删除不成功!"}));
}

TEST_F(BankCommandsTest, ViewListsInTheListingFormat) {
    Insert("S1", "第一章", "单项选择", "1.题干\r\nA.甲\r\nB.乙", "A");
    Insert("S1", "第一章", "单项选择", nullptr, nullptr);
    Insert("S1", "第二章", "单项选择", "别的章", "B");
    Insert("S2", "第一章", "单项选择", "别的专业", "C");
    BankCommands cmd(data_, "S1", "电工");
    cmd.ViewChapterKindQuestions("第一章", "单项选择", memo_, ui_);
    std::sort(memo_.begin(), memo_.end());   // order of rows is the store's
    EXPECT_EQ(memo_.size(), 6u);
    Lines want{"1、1.题干", "A.甲", "B.乙", "答:A", "2、没有题", "答:没有答案"};
    Lines want2{"1、没有题", "答:没有答案", "2、1.题干", "A.甲", "B.乙", "答:A"};
    std::sort(want.begin(), want.end());
    std::sort(want2.begin(), want2.end());
    EXPECT_TRUE(memo_ == want || memo_ == want2);

    cmd.ViewKindQuestions("单项选择", memo_, ui_);
    EXPECT_EQ(ui_.max, 3);
    cmd.ViewChapterKindQuestions("第三章", "单项选择", memo_, ui_);
    EXPECT_EQ(memo_, (Lines{"第三章 科目中 单项选择 题数为0!"}));
    cmd.ViewKindQuestions("判断", memo_, ui_);
    EXPECT_EQ(memo_, (Lines{"判断 题数为0!"}));
    cmd.ViewChapterKindQuestions(std::nullopt, "判断", memo_, ui_);
    cmd.ViewChapterKindQuestions("第一章", std::nullopt, memo_, ui_);
    cmd.ViewKindQuestions(std::nullopt, memo_, ui_);
    EXPECT_EQ(ui_.infos, (Lines{"请选择章节!", "请选择题型!", "请选择题型!"}));
}

TEST_F(BankCommandsTest, DeleteChapterKindAsksAndDeletesOnlyThose) {
    Insert("S1", "第一章", "判断", "删", "对");
    Insert("S1", "第一章", "填空", "留1", "x");
    Insert("S1", "第二章", "判断", "留2", "对");
    Insert("S2", "第一章", "判断", "留3", "对");
    BankCommands cmd(data_, "S1", "电工");
    ui_.answers = {false, true};
    cmd.DeleteChapterKindQuestions("第一章", "判断", memo_, ui_);
    EXPECT_EQ(memo_, (Lines{"pasted"}));
    cmd.DeleteChapterKindQuestions("第一章", "判断", memo_, ui_);
    EXPECT_EQ(ui_.asked, (Lines{"你确实要删除此种题型吗?注意不可恢复啊!", "你确实要删除此种题型吗?注意不可恢复啊!"}));
    EXPECT_EQ(memo_, (Lines{"删除成功!"}));
    EXPECT_EQ(Bank(), (Lines{"留1|x|填空", "留2|对|判断"}));
    EXPECT_EQ(Bank("S2").size(), 1u);
    cmd.DeleteChapterKindQuestions(std::nullopt, "判断", memo_, ui_);
    EXPECT_EQ(ui_.infos, (Lines{"请选择科目!"}));
}

TEST_F(BankCommandsTest, NormalizationCommandsAndTheirSecondRun) {
    Insert("S1", "章", " 单选 ", "1.题干A.甲B.乙", "1、A");
    Insert("S1", "章", "多项选择题", "2、甲乙  A、x B、y", "AB");
    Insert("S1", "章", "判断题", "3.地球是圆的(对)", "");
    Insert("S1", "章", "填空", "首都是（北京）,最大城市是（上海）", "旧");
    Insert("S1", "章", "单项选择", "1.1.题 没有选项", "B");
    Insert("S2", "章", "单选", "2.别的专业A.x", "A");
    BankCommands cmd(data_, "S1", "电工");
    ui_.answers = std::deque<bool>(11, true);   // each run over the bank asks first

    EXPECT_EQ(cmd.NormalizeChoiceKinds(memo_, ui_), 2);
    EXPECT_EQ(memo_, (Lines{"对 2 道选择题的题目类型进行了标准化处理."}));
    EXPECT_EQ(ui_.shown.back(),
              (Lines{"正在将题库类型由\"单选\"变为\"单项选择\",\"多选\"变为\"多项选择\",请稍候........"}));
    EXPECT_EQ(cmd.NormalizeChoiceKinds(memo_, ui_), 0);

    EXPECT_EQ(cmd.SplitOptionAInBank(memo_, ui_), 2);
    EXPECT_EQ(memo_, (Lines{"对 2 道选择题选项进行A选项分离处理."}));
    EXPECT_EQ(cmd.SplitOptionAInBank(memo_, ui_), 0);

    EXPECT_EQ(cmd.SplitAllOptionsInBank(memo_, ui_), 2);
    EXPECT_EQ(memo_, (Lines{"对 2 道选择题选项进行分离处理."}));
    EXPECT_EQ(cmd.SplitAllOptionsInBank(memo_, ui_), 0);

    EXPECT_EQ(cmd.RemoveNumbersInBank(memo_, ui_), 4);
    EXPECT_EQ(memo_, (Lines{"共删除4个题号!"}));
    EXPECT_EQ(ui_.shown.back(), (Lines{"正在检查并删除题号,请稍候........"}));
    EXPECT_EQ(cmd.RemoveNumbersInBank(memo_, ui_), 1);   // "1.1.题" loses one number per run
    EXPECT_EQ(cmd.RemoveNumbersInBank(memo_, ui_), 0);

    EXPECT_EQ(cmd.SeparateAnswersInBank(memo_, ui_), 2);
    EXPECT_EQ(memo_, (Lines{"共分离2个!"}));
    EXPECT_EQ(cmd.SeparateAnswersInBank(memo_, ui_), 0);   // separated blanks stay as they are

    EXPECT_EQ(Bank(), (Lines{"地球是圆的(   )|对|判断题",
                             "甲乙\r\nA、x\r\nB、y|AB|多项选择",
                             "题 没有选项|B|单项选择",
                             "题干\r\nA.甲\r\nB.乙|A|单项选择",
                             "首都是(      ),最大城市是(      )|北京、上海|填空"}));
    EXPECT_EQ(Bank("S2"), (Lines{"2.别的专业A.x|A|单选"}));
    EXPECT_EQ(ui_.asked.size(), 11u);
}

TEST_F(BankCommandsTest, NormalizationOfAnEmptySpecialty) {
    BankCommands cmd(data_, "S1", "电工");
    EXPECT_EQ(cmd.SplitAllOptionsInBank(memo_, ui_), 0);
    EXPECT_EQ(memo_, (Lines{"选择题的所有选项正在换行处理,请稍候......."}));   // the working message stays
    EXPECT_EQ(cmd.RemoveNumbersInBank(memo_, ui_), 0);
    EXPECT_EQ(memo_, (Lines{"共删除0个题号!"}));
}

TEST_F(BankCommandsTest, FindInQuestionsAndAnswers) {
    Insert("S1", "章", "单项选择", "题一", "AB");
    Insert("S1", "章", "单项选择", "题二", "a");
    Insert("S1", "章", "单项选择", nullptr, "C");
    BankCommands cmd(data_, "S1", "电工");
    cmd.FindInBank(1, "A", memo_, ui_);
    EXPECT_EQ(memo_, (Lines{"1.AB", "查找到符合条件的记录1条"}));   // case-sensitive
    cmd.FindInBank(0, "没有", memo_, ui_);
    EXPECT_EQ(memo_, (Lines{"1.没有题", "查找到符合条件的记录1条"}));

    memo_ = {"kept"};
    cmd.FindInBank(0, "", memo_, ui_);   // empty text: nothing at all
    EXPECT_EQ(memo_, (Lines{"kept"}));
    cmd.FindInBank(-1, "x", memo_, ui_);
    EXPECT_EQ(memo_, (Lines{"没有指定是查找题目还是答案"}));

    BankCommands other(data_, "S9", "无");
    other.FindInBank(0, "x", memo_, ui_);
    EXPECT_EQ(memo_, (Lines{"题库内题数为0!"}));
}

TEST_F(BankCommandsTest, ReplaceWritesChangedRecords) {
    Insert("S1", "章", "单项选择", "t1", "AB");
    Insert("S1", "章", "单项选择", "t2", "CA");
    Insert("S1", "章", "单项选择", "t3", "A");
    Insert("S1", "章", "单项选择", nullptr, "D");
    Insert("S2", "章", "单项选择", "t9", "A");
    BankCommands cmd(data_, "S1", "电工");
    ui_.answers = std::deque<bool>(4, true);   // each replacement over the bank asks first
    cmd.ReplaceInBank(1, "A", "B", memo_, ui_);
    ASSERT_EQ(memo_.size(), 7u);
    EXPECT_EQ(memo_[0].substr(0, 2), "0.");
    EXPECT_EQ(memo_[2].substr(0, 2), "1.");
    EXPECT_EQ(memo_[4].substr(0, 2), "2.");
    EXPECT_EQ(memo_[6], "查找并替换符合条件的记录3条");
    EXPECT_EQ(Bank(), (Lines{"<null>|D|单项选择", "t1|BB|单项选择", "t2|CB|单项选择", "t3|B|单项选择"}));
    EXPECT_EQ(Bank("S2"), (Lines{"t9|A|单项选择"}));

    cmd.ReplaceInBank(1, "A", "B", memo_, ui_);   // second run: nothing left to change
    EXPECT_EQ(memo_, (Lines{"查找并替换符合条件的记录0条"}));

    cmd.ReplaceInBank(0, "没有", "无", memo_, ui_);   // a null title reads "没有题"
    EXPECT_EQ(memo_, (Lines{"0.没有题", "替换为:无题", "查找并替换符合条件的记录1条"}));
    EXPECT_EQ(Bank().front(), "t1|BB|单项选择");
    EXPECT_EQ(Bank().back(), "无题|D|单项选择");

    cmd.ReplaceInBank(0, "t", "", memo_, ui_);   // an empty replacement deletes the text
    EXPECT_EQ(Bank(), (Lines{"1|BB|单项选择", "2|CB|单项选择", "3|B|单项选择", "无题|D|单项选择"}));
}

TEST_F(BankCommandsTest, ReplaceWithAFailedSaveKeepsTheNumber) {
    Insert("S1", "章", "判断", "x1", "");
    Insert("S1", "章", "判断", "x2", "");
    StoreRemote remote(*db_);
    remote.failingSaves = {1, 2};   // the batch fails, then its first row alone
    data_.networkEdition = true;
    data_.remote = &remote;
    BankCommands cmd(data_, "S1", "电工");
    ui_.answers = {true};
    cmd.ReplaceInBank(0, "x", "y", memo_, ui_);
    ASSERT_EQ(memo_.size(), 5u);
    EXPECT_EQ(memo_[0].substr(0, 2), "0.");
    EXPECT_EQ(memo_[2].substr(0, 2), "0.");   // the failed save was not counted
    EXPECT_EQ(memo_[4], "查找并替换符合条件的记录1条");
    EXPECT_EQ(Bank().size(), 2u);
    EXPECT_EQ(Bank()[0].substr(0, 1), "x");   // one kept its old row
    EXPECT_EQ(Bank()[1].substr(0, 1), "y");
}

TEST(ReplaceAll, Occurrences) {
    EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
    EXPECT_EQ(ReplaceAll("AB", "A", "B"), "BB");
    EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(ReplaceAll("题题", "题", ""), "");
}

}  // namespace
