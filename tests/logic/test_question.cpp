// The question frame's plain logic: grading, option shuffling, answer texts, type order, clock,
// the index of a loaded dataset, and the bank-editing commands over a local store.
#include "question/bankediting.h"
#include "question/questionlogic.h"

#include "data/localstore.h"
#include "data/snapshot.h"
#include "support/recordingport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace lq;

TEST(Grading, TableOfCases) {
    struct Case { const char* key; const char* answer; const char* kind; double grade; };
    const Case cases[] = {
        // choice: exactly the key's letters, in any order, nothing else
        {"ABD", "ABD", "多项选择", 1},
        {"ABD", "DBA", "多项选择", 1},
        {"ABD", "A B D", "多项选择", 1},
        {"ABD", "A,B,D", "多项选择", 1},
        {"ABD", "AB", "多项选择", 0},
        {"ABD", "ABDC", "多项选择", 0},
        {"ABD", "abd", "多项选择", 0},
        {"B 【解析】因为……", "B", "单项选择", 1},
        {"B", "  B  ", "单项选择", 1},
        {"B", "", "单项选择", 0},
        {"", "B", "单项选择", 0},
        // judgement
        {"对", "对", "判断", 1},
        {"对", "错", "判断", 0},
        {"对", "对【解析】略", "判断", 1},
        {"对【解析】因为", "对", "判断题", 1},
        // fill-in with several blanks
        {"北京、上海", "北京，上海", "填空", 1},
        {"北京、上海", "上海，北京", "填空", 0},
        {"北京、上海", "北京（上海）", "填空", 1},
        {"北京、上海", "北京", "填空", 0},
        {"H2O、氢、氧", "H2O,氢;氧", "填空题", 1},
        // free answers: partial credit, capped at 1
        {"好好学习", "好好学习天天向上", "简答", 0.5},
        {"好好学习", "好好学习", "简答", 1},
        {"好好好", "好好", "简答", 1},
        {"好好学习", "", "论述", 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(GradeAnswer(c.key, c.answer, c.kind), c.grade) << c.key << " / " << c.answer << " / " << c.kind;
    EXPECT_EQ(GradeText(GradeAnswer("好好学习", "好好学习天天向上", "简答")), "0.5");
    EXPECT_EQ(GradeText2(GradeAnswer("好好学习", "好好学习天天向上", "简答")), "0.50");
    EXPECT_EQ(GradeText2(1), "1.00");
    EXPECT_EQ(GradeText(2.0 / 3), "0.666666666666667");
    EXPECT_EQ(GradeText(1), "1");
}

TEST(Grading, SplitCharsSkipsLineBreaks) {
    std::vector<std::string> list{"x"};
    SplitChars("a北\r\n京", list);
    EXPECT_EQ(list, (std::vector<std::string>{"x", "a", "北", "京"}));
}

// A permutation fixed by the test: entry i is the new letter of the option formerly 'A' + i.
Permutation Fixed(std::vector<int> codes) {
    return [codes](int n) { return int(codes.size()) == n ? codes : std::vector<int>{}; };
}

TEST(Shuffle, ReLettersOptionsAndKey) {
    // old C becomes A, old A becomes B, old B becomes C
    const auto s = ShuffleOptions("首都是哪里？ A.北京 B.上海 C.广州", "CA【解析】x", Fixed({'B', 'C', 'A'}));
    EXPECT_EQ(s.ti, "首都是哪里？\r\nA.广州\r\nB.北京\r\nC.上海");
    EXPECT_EQ(s.daan, "AB【解析】x");
}

TEST(Shuffle, SeparatorsAndCases) {
    // a half-width space after the letter is lost to the trimming; other separators stay
    auto s = ShuffleOptions("题 A 北京 B、上海", "B", Fixed({'B', 'A'}));
    EXPECT_EQ(s.ti, "题\r\nA、上海\r\nB北京");
    EXPECT_EQ(s.daan, "A");
    // a lower-case key is re-lettered as upper case; Latin letters of the options keep their case
    s = ShuffleOptions("Which? a.usa B.Uk", "b", Fixed({'B', 'A'}));
    EXPECT_EQ(s.ti, "Which?\r\nA.Uk\r\nB.usa");
    EXPECT_EQ(s.daan, "A");
    // lower-case letters in the annotation are words, not key letters
    s = ShuffleOptions("题 A.x B.y", "a【解析】a and B", Fixed({'B', 'A'}));
    EXPECT_EQ(s.daan, "B【解析】a and A");
}

TEST(Shuffle, UnchangedWithoutStemOrOptions) {
    for (const char* ti : {"A.甲 B.乙", "没有选项的题", ""}) {
        const auto s = ShuffleOptions(ti, "A", Fixed({'B', 'A'}));
        EXPECT_EQ(s.ti, ti);
        EXPECT_EQ(s.daan, "A");
    }
    // a random order still keeps every option once and the key on the same text
    const auto r = ShuffleOptions("题 A.一 B.二 C.三 D.四", "C", RandomOptionOrder());
    for (const char* o : {"一", "二", "三", "四"}) EXPECT_NE(r.ti.find(o), std::string::npos);
    ASSERT_EQ(r.daan.size(), 1u);
    EXPECT_NE(r.ti.find(r.daan + ".三"), std::string::npos) << r.ti;
}

TEST(AnswerTexts, OptionBoxes) {
    struct Case { const char* before; char letter; bool ticked; bool single; std::optional<std::string> after; };
    const Case cases[] = {
        {"A", 'C', true, true, "C"},                       // single choice: only the new letter
        {"C 【解析】因", 'C', false, true, "【解析】因"},   // unticking keeps the annotation
        {"D", 'A', true, false, "DA"},                     // multiple: in ticking order
        {"DA", 'A', true, false, std::nullopt},            // already there: unchanged
        {"DA【解析】", 'B', true, false, "DAB【解析】"},
        {" ABA ", 'A', false, false, "B"},
    };
    for (const auto& c : cases) EXPECT_EQ(ToggleOption(c.before, c.letter, c.ticked, c.single), c.after) << c.before;
    EXPECT_EQ(TickedOptions("DA【解析】B"), (std::array<bool, 7>{true, false, false, true, false, false, false}));
    EXPECT_EQ(TickedOptions("abg"), (std::array<bool, 7>{}));
}

TEST(AnswerTexts, JudgementAndAnnotation) {
    EXPECT_EQ(JudgementAnswer("错【解析】因为", true), "对【解析】因为");
    EXPECT_EQ(JudgementAnswer("", false), "错");
    EXPECT_EQ(JudgementTicks(" 对 【解析】"), std::make_pair(true, false));
    EXPECT_EQ(JudgementTicks("错"), std::make_pair(false, true));
    EXPECT_EQ(JudgementTicks("不对"), std::make_pair(false, false));
    EXPECT_EQ(WithAnnotation("B"), "B 【解析】");
}

TEST(Types, LettersFollowTheTypeList) {
    std::vector<std::string> list{"单项选择", "判断"};
    EXPECT_EQ(TypeOrderOf("单项选择", list).key, "A.单项选择");
    EXPECT_EQ(TypeOrderOf("判断", list).letter, 'B');
    EXPECT_EQ(TypeOrderOf("填空", list).key, "Z.填空");
    EXPECT_EQ(TypeOrderOf("x", {}).letter, 'Z');
    list.clear();
    for (int i = 0; i < 30; ++i) list.push_back("t" + std::to_string(i));
    EXPECT_EQ(TypeOrderOf("T0", list).letter, 'A');    // letter case ignored
    EXPECT_EQ(TypeOrderOf("t25", list).letter, 'Z');   // the 26th line
    EXPECT_EQ(TypeOrderOf("t26", list).letter, 'Z');   // and later lines sort with the missing types
}

TEST(Numbers, PointsAndClock) {
    for (const char* ok : {"2", "0.5", " 3 ", "3.", ".5", "0"}) EXPECT_TRUE(IsPointsText(ok)) << ok;
    for (const char* bad : {".", "-.", "-1", "", "1.2.3", "1e3", "一"}) EXPECT_FALSE(IsPointsText(bad)) << bad;
    EXPECT_EQ(FormatClock(0), "00:00:00");
    EXPECT_EQ(FormatClock(3725), "01:02:05");
    EXPECT_EQ(FormatClock(100 * 3600 + 1), "100:00:01");
    EXPECT_EQ(FormatClock(-5), "00:00:00");
}

// A dataset with the columns of table questions.
Dataset Questions(const std::vector<std::vector<std::string>>& rows) {
    Dataset ds;
    for (const char* c : {"primaryguid", "spec", "kemu", "kind", "ti", "daan", "dati", "fz", "df"})
        ds.addField({c, FieldType::String, 0});
    ds.addField({"picture", FieldType::Blob, 0});
    ds.open();
    for (const auto& r : rows) {
        ds.append();
        for (size_t i = 0; i < r.size(); ++i) ds.setValue(int(i), Value(r[i]));
        ds.post();
    }
    ds.mergeChangeLog();
    return ds;
}

TEST(Types, OneOrderListedFirstThenByName) {
    // 单项选择 before 判断 in the list, against their text order (判 sorts before 单).
    const std::vector<std::string> list{"单项选择", "判断", "Fill"};
    struct Case {
        std::vector<std::string> kinds;
        std::vector<int> ranks;
    } cases[] = {
        {{"判断", "单项选择", "判断"}, {1, 0, 1}},
        {{"论述", "简答", "判断"}, {2, 1, 0}},              // unlisted after the listed, by name
        {{"fill", "判断", "FILL"}, {2, 0, 1}},               // the list ignores letter case; kinds still differ
        {{"B.判断", "A.单项选择", "判断"}, {2, 1, 0}},       // a paper's letters are not in the list
        {{}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(TypeRanks(c.kinds, list), c.ranks) << c.kinds.size();
    EXPECT_TRUE(TypeOrderLess("单项选择", "判断", list));
    EXPECT_FALSE(TypeOrderLess("判断", "单项选择", list));
    EXPECT_TRUE(TypeOrderLess("判断", "单项选择", {}));   // no list: by name
    EXPECT_FALSE(TypeOrderLess("判断", "判断", list));
}

TEST(Index, TypesTabsAndList) {
    Dataset ds = Questions({
        {"{1}", "jsj", "k", "判断", "t1", "对", "x"},
        {"{2}", "jsj", "k", "单项选择", "t2 A.a B.b", "A"},
        {"{3}", "jsj", "k", "简答", "t3", "k"},
        {"{4}", "jsj", "k", "判断", "t4", "错"},
        {"{5}", "jsj", "k", "论述", "t5", "k"},
        {"{6}", "jsj", "k", "简答", "t6", "k"},
        {"{7}", "jsj", "k", "论述", "t7", "k"},
    });
    lqtest::RecordingPort<> port;
    const QuestionIndex idx = BuildIndex(ds, kBankEdit, {"单项选择", "判断"}, Fixed({'A', 'B'}), &port);
    EXPECT_EQ(idx.tabs, (std::vector<std::string>{"单项选择", "判断", "简答", "论述"}));
    // the rows in the same order, questions of a type consecutive in their old order
    std::vector<std::string> rows;
    for (int r = 0; r < ds.recordCount(); ++r) rows.push_back(ds.valueAt(r, 0).asString());
    EXPECT_EQ(rows, (std::vector<std::string>{"{2}", "{1}", "{4}", "{3}", "{6}", "{5}", "{7}"}));
    ASSERT_NE(idx.find("判断"), nullptr);
    EXPECT_EQ(idx.find("判断")->count, 2);
    EXPECT_EQ(idx.find("判断")->start, 2);
    EXPECT_EQ(idx.find("论述")->start, 6);
    EXPECT_EQ(idx.find("填空"), nullptr);
    // the list by type, then number: two unlisted types one after the other, not interleaved
    std::vector<std::string> order;
    for (const auto& e : idx.list) order.push_back(e.guid + "#" + std::to_string(e.number));
    EXPECT_EQ(order, (std::vector<std::string>{"{2}#1", "{1}#1", "{4}#2", "{3}#1", "{6}#2", "{5}#1", "{7}#2"}));
    EXPECT_EQ(idx.firstSpec, "jsj");
    EXPECT_EQ(port.max, 7);
    EXPECT_EQ(ds.recNo(), 1);
    EXPECT_EQ(ds.valueAt(idx.find("判断")->start - 1, 6).asString(), "x");   // mode 0 keeps dati
}

TEST(Index, PracticeClearsAnswersAndShuffles) {
    Dataset ds = Questions({{"{1}", "s", "", "单项选择", "题 A.甲 B.乙", "A", "B"}});
    BuildIndex(ds, kPractice, {}, Fixed({'B', 'A'}));
    EXPECT_EQ(ds.asString("ti"), "题\r\nA.乙\r\nB.甲");
    EXPECT_EQ(ds.asString("daan"), "B");
    EXPECT_EQ(ds.asString("dati"), "");
    Dataset empty = Questions({});
    EXPECT_TRUE(BuildIndex(empty, kExam, {}, Fixed({})).tabs.empty());
}

TEST(Index, FindAndPending) {
    Dataset ds = Questions({{"{1}", "", "", "k", "abc"}, {"{2}", "", "", "k", "xbx"}, {"{3}", "", "", "k", "b"}});
    EXPECT_EQ(FindText(ds, 4, 1, 3, "b"), 1);
    EXPECT_EQ(FindText(ds, 4, 2, 3, "b"), 2);
    EXPECT_EQ(FindText(ds, 4, 1, 2, "B"), 0);   // case-sensitive
    EXPECT_EQ(FindText(ds, 4, 3, 9, "b"), 3);
    EXPECT_EQ(RecordOf(ds, "{3}"), 3);
    EXPECT_EQ(RecordOf(ds, "{9}"), 0);
    PendingEdits p;
    p.add("{2}");
    p.add("{1}");
    p.add("{2}");
    EXPECT_EQ(p.keys(), (std::vector<std::string>{"{2}", "{1}"}));
    p.remove("{2}");
    EXPECT_EQ(p.size(), 1);
}

TEST(Selection, CaptionReadsBack) {
    EXPECT_EQ(SelectionCaption(3), "己选题数:  3  ,点此保存");
    EXPECT_EQ(SelectionCount("己选题数:"), 0);
    EXPECT_EQ(SelectionCount(SelectionCaption(12)), 12);
    EXPECT_EQ(SelectionCount("己选题数: 7 "), 7);   // no comma: up to the last character but one
    EXPECT_EQ(SelectionCount("己选题数"), std::nullopt);
}

class BankStore : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("lq_qbank_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "data");
        store = std::make_unique<TDM>(dir.string());
        data.local = store.get();
        ASSERT_TRUE(store->LocalExecute(
            "insert into questions(primaryguid,spec,kind,ti,daan,picture) values('{1}','a''b','判断','t1','对',x'FFD8')"));
        ASSERT_TRUE(store->LocalExecute("insert into questions(primaryguid,spec,kind,ti,daan) values('{2}','a''b','判断','t2','错')"));
    }
    void TearDown() override {
        store.reset();
        std::filesystem::remove_all(dir);
    }
    std::string Value(const std::string& sql) {
        Dataset ds;
        EXPECT_TRUE(data.FetchDataset(sql, ds));
        return ds.isEmpty() ? "<none>" : ds.value(0).isNull() ? "<null>" : ds.asString(0);
    }
    std::filesystem::path dir;
    std::unique_ptr<TDM> store;
    DataAccess data;
};

TEST_F(BankStore, LoadSaveAndClearPicture) {
    Dataset bank;
    EXPECT_EQ(LoadBank(data, "a'b", bank), LoadResult::Loaded);   // quoted specialty code
    EXPECT_EQ(LoadBank(data, "none", bank), LoadResult::Empty);
    ASSERT_EQ(LoadBank(data, "a'b", bank), LoadResult::Loaded);
    PendingEdits pending;
    bank.setRecNo(RecordOf(bank, "{1}"));
    bank.edit();
    bank.setValue("ti", lq::Value("新题"));
    bank.setValue("picture", lq::Value());
    bank.post();
    pending.add("{1}");
    pending.add("{gone}");
    bank.setRecNo(RecordOf(bank, "{2}"));
    const SaveOutcome out = SavePendingRows(data, "questions", bank, pending);
    EXPECT_EQ(out.saved, 1);
    EXPECT_EQ(out.failed, 0);
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(bank.asString("primaryguid"), "{2}");   // current row kept
    EXPECT_EQ(Value("select ti from questions where primaryguid='{1}'"), "新题");
    EXPECT_EQ(Value("select picture from questions where primaryguid='{1}'"), "<null>");
}

TEST_F(BankStore, FailedRowsStayPending) {
    Dataset bank;
    ASSERT_EQ(LoadBank(data, "a'b", bank), LoadResult::Loaded);
    PendingEdits pending;
    pending.add("{2}");
    pending.add("{1}");
    DataAccess broken;   // no store behind it
    SaveOutcome out = SavePendingRows(broken, "questions", bank, pending);
    EXPECT_EQ(out.failed, 2);
    EXPECT_EQ(pending.keys(), (std::vector<std::string>{"{2}", "{1}"}));
    out = SavePendingRows(data, "questions", bank, pending);
    EXPECT_EQ(out.saved, 2);
    EXPECT_TRUE(pending.empty());
    EXPECT_TRUE(DeleteStoredQuestion(data, "questions", "{1}"));
    EXPECT_EQ(Value("select ti from questions where primaryguid='{1}'"), "<none>");
}

TEST_F(BankStore, TemporaryPaper) {
    Dataset bank, paper;
    ASSERT_EQ(LoadBank(data, "a'b", bank), LoadResult::Loaded);
    EXPECT_EQ(PickIntoPaper(data, 0, paper, bank), PickResult::Added);
    EXPECT_EQ(PickIntoPaper(data, 1, paper, bank), PickResult::Duplicate);
    bank.next();
    EXPECT_EQ(PickIntoPaper(data, 1, paper, bank), PickResult::Added);
    ASSERT_EQ(paper.recordCount(), 2);
    const std::string file = (dir / "p.test").string();
    ASSERT_TRUE(WritePaperFile(paper, file));
    Dataset back;
    ASSERT_TRUE(LoadSnapshotFile(back, file));
    ASSERT_EQ(back.recordCount(), 2);
    for (back.first(); !back.eof(); back.next()) {
        EXPECT_EQ(back.asString("fz"), "1");
        EXPECT_EQ(back.asString("df"), "0");
        EXPECT_TRUE(back.isNull("picture"));
    }
    EXPECT_FALSE(WritePaperFile(paper, (dir / "no/such/dir/p.test").string()));
    DataAccess broken;
    Dataset fresh;
    EXPECT_EQ(PickIntoPaper(broken, 0, fresh, bank), PickResult::Failed);
}

}  // namespace
