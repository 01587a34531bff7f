// Random papers against a real local store: statistics, drawing with a fixed permutation (counts,
// points, type letters, no-repeat record, refusals), storing whole or not at all, paper files,
// the small files, and the question paper and answer sheet documents read back.
#include "core/utilities.h"
#include "data/localstore.h"
#include "data/snapshot.h"
#include "papers/paperdocs.h"
#include "papers/randompaper.h"
#include "support/docxread.h"
#include "support/localstoretest.h"
#include "support/recordingport.h"
#include "support/storeremote.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <set>

namespace {

using namespace lq;

// Positions in order: the drawing takes the first questions of each group.
void InOrder(int lo, int hi, std::vector<std::string>& list) {
    // Emptying first means positions left by an earlier call cannot leak into this one. Both ends
    // are included, so InOrder(4, 7) gives "4", "5", "6", "7".
    list.clear();
    for (int i = lo; i <= hi; ++i) list.push_back(std::to_string(i));
}

// SetUp fills the bank, Load reads it into list_, groups_ and store_, a test types counts and
// points into groups_, and Draw turns these into a paper. Load has to come before any use of
// groups_[i], because the vector starts empty.
class PapersTest : public lqtest::LocalStoreTest {
protected:
    PapersTest() : LocalStoreTest("lq_papers_") {}
    void SetUp() override {
        // db_ is inherited, and the Add calls below execute against it, so the base setup runs
        // first.
        LocalStoreTest::SetUp();
        // Chapter 1: 4 single-choice and 3 true/false; chapter 2: 5 single-choice, the first with a picture.
        for (int i = 1; i <= 4; ++i) Add("q1s" + std::to_string(i), "第1章", "单选题");
        for (int i = 1; i <= 3; ++i) Add("q1j" + std::to_string(i), "第1章", "判断题");
        // i == 1 is the picture argument, so q2s1 is the one question here that carries a picture.
        for (int i = 1; i <= 5; ++i) Add("q2s" + std::to_string(i), "第2章", "单选题", i == 1);
        // Same chapter and type as q1s1 to q1s4 but another Spec. If the statistics ignored the
        // Spec, that group would count 5 instead of 4.
        Add("other", "第1章", "单选题", false, "kuaiji");
        options_.specName = "计算机";
        options_.letter = "A";
        options_.typeList = {"单选题", "判断题"};
        options_.permute = InOrder;
        // The options hold a pointer, not a copy, so successive draws within one test see and
        // extend the same record_.
        options_.record = &record_;
    }
    // The id is built into the key, the question text and the answer, so an expected row such as
    // "题q1s1" shows which question was drawn. A failed ASSERT_TRUE leaves Add but does not stop
    // the code that called it.
    void Add(const std::string& id, const std::string& kemu, const std::string& kind, bool picture = false,
             const std::string& spec = "jsj") {
        // Text goes through Quoted; the picture is written as a hexadecimal blob literal, or as
        // null when the question has none.
        ASSERT_TRUE(db_->LocalExecute("insert into questions(primaryguid,Spec,kemu,kind,ti,daan,picture) values(" +
                                      Quoted("{" + id + "}") + "," + Quoted(spec) + "," + Quoted(kemu) + "," +
                                      Quoted(kind) + "," + Quoted("题" + id) + "," + Quoted("答" + id) + "," +
                                      (picture ? "x'" + Hex(lqtest::kTinyPng) + "'" : std::string("null")) + ")"));
    }
    static std::string Hex(const std::string& b) {
        static const char* d = "0123456789ABCDEF";
        std::string s;
        // The loop variable is unsigned so that bytes above 0x7F cannot give a negative index. The
        // comma keeps both appends in the one loop statement: byte 0x89 adds "8", then "9".
        for (unsigned char c : b) s += d[c >> 4], s += d[c & 15];
        return s;
    }
    // With the empty type list the groups stand in text order, which fixes the indexes used by the
    // tests: 0 is 第1章判断题, 1 is 第1章单选题, 2 is 第2章单选题.
    void Load() {
        ASSERT_TRUE(LoadBankStatistics(data_, "jsj", list_, groups_, {}));   // no type list: types by name
        ASSERT_TRUE(LoadPaperStore(data_, store_));
    }
    // Rows of the paper as "kind|ti|fz".
    static std::vector<std::string> Rows(const GeneratedPaper& p) {
        // Fields are looked up by name, so the expected strings do not depend on the column order
        // of the paper.
        std::vector<std::string> out;
        for (int r = 0; r < p.rows.recordCount(); ++r)
            out.push_back(p.rows.valueAt(r, p.rows.fieldIndex("kind")).asString() + "|" +
                          p.rows.valueAt(r, p.rows.fieldIndex("ti")).asString() + "|" +
                          p.rows.valueAt(r, p.rows.fieldIndex("fz")).asString());
        return out;
    }
    // The query result arrives as snapshot bytes and is loaded into a dataset. The first column of
    // each row is returned as text, so a count(*) of three compares equal to "3".
    std::vector<std::string> Column(const std::string& sql) {
        std::string bytes;
        EXPECT_TRUE(db_->LocalQuery(sql, bytes));
        Dataset ds;
        EXPECT_TRUE(LoadSnapshotBytes(ds, bytes));
        std::vector<std::string> out;
        for (ds.first(); !ds.eof(); ds.next()) out.push_back(ds.asString(0));
        return out;
    }
    // Runs on the fixture's members, so a draw can change groups_ (a count that is too high is
    // corrected there) and record_, and its messages collect in port_.
    bool Draw(GeneratedPaper& paper) { return DrawPaper(data_, list_, groups_, store_, options_, paper, port_); }

    QuestionList list_;
    std::vector<GroupRow> groups_;
    std::vector<StoredPaper> store_;
    DrawnRecord record_;
    DrawOptions options_;
    lqtest::RecordingPort<> port_;
};

TEST_F(PapersTest, StatisticsCountChapterAndTypeGroupsInSortedOrder) {
    Load();
    ASSERT_EQ(groups_.size(), 3u);
    // Sorted by chapter, then type (plain text order: 判 before 单).
    EXPECT_EQ(groups_[0].kemu + groups_[0].kind, "第1章判断题");
    EXPECT_EQ(groups_[0].count, 3);
    // from is the 1-based position of the group's first question in list_. Groups follow without
    // gaps: 1 + 3 = 4, 4 + 4 = 8, and the last one ends at 8 + 5 - 1 = 12.
    EXPECT_EQ(groups_[0].from, 1);
    EXPECT_EQ(groups_[1].kemu + groups_[1].kind, "第1章单选题");
    EXPECT_EQ(groups_[1].count, 4);
    EXPECT_EQ(groups_[1].from, 4);
    EXPECT_EQ(groups_[2].kemu + groups_[2].kind, "第2章单选题");
    EXPECT_EQ(groups_[2].count, 5);
    EXPECT_EQ(groups_[2].from, 8);
    EXPECT_EQ(list_.size(), 12);
    // The keys vector counts from 0, hence the - 1: position 8 is keys[7].
    EXPECT_EQ(list_.keys[size_t(groups_[2].from - 1)], "{q2s1}");
}

TEST_F(PapersTest, DrawingSplitsPointsEvenlyAndLettersTypesByTheTypeList) {
    Load();
    groups_[0].drawCount = "3", groups_[0].points = "10";   // 判断题: 3.33333333333333 each
    groups_[1].drawCount = "4", groups_[1].points = "10";   // 单选题: 2.5 each
    // Empty points are accepted and give every question of the group "0".
    groups_[2].drawCount = "9", groups_[2].points = "";     // more than the bank holds, no points
    GeneratedPaper paper;
    ASSERT_TRUE(Draw(paper));
    EXPECT_TRUE(port_.infos.empty());
    EXPECT_EQ(paper.name, "计算机A");
    EXPECT_EQ(groups_[2].drawCount, "5");   // the bank count is written back
    // Rows keep the order of the groups, while the letter comes from the type's place in typeList.
    // That is why the B rows stand before the A rows here.
    const std::vector<std::string> expected = {
        "B.判断题|题q1j1|3.33333333333333", "B.判断题|题q1j2|3.33333333333333", "B.判断题|题q1j3|3.33333333333333",
        "A.单选题|题q1s1|2.5", "A.单选题|题q1s2|2.5", "A.单选题|题q1s3|2.5", "A.单选题|题q1s4|2.5",
        "A.单选题|题q2s1|0", "A.单选题|题q2s2|0", "A.单选题|题q2s3|0", "A.单选题|题q2s4|0", "A.单选题|题q2s5|0",
    };
    EXPECT_EQ(Rows(paper), expected);
    const Dataset& r = paper.rows;
    EXPECT_EQ(r.valueAt(0, r.fieldIndex("spec")).asString(), "计算机A");
    EXPECT_EQ(r.valueAt(0, r.fieldIndex("df")).asString(), "0");
    EXPECT_EQ(r.valueAt(0, r.fieldIndex("daan")).asString(), "答q1j1");
    // 38 characters are a GUID in braces: 32 digits, 4 hyphens and 2 braces. The bank key "{q1j1}"
    // is shorter, so the row has received a key of its own.
    EXPECT_EQ(r.valueAt(0, r.fieldIndex("primaryguid")).asString().size(), 38u);
    EXPECT_TRUE(r.valueAt(0, r.fieldIndex("picture")).isNull());
    // Row 7 is the first row of chapter 2, after 3 + 4 rows of chapter 1, and so holds q2s1 with
    // its picture.
    EXPECT_EQ(r.valueAt(7, r.fieldIndex("picture")).asString(), lqtest::kTinyPng);
    ASSERT_EQ(paper.summary.size(), 2u);
    // The summary by type in the type list's order: counts and points added up across chapters.
    EXPECT_EQ(paper.summary[0].kind + paper.summary[0].count + "/" + paper.summary[0].points, "单选题9/10");
    EXPECT_EQ(paper.summary[1].kind + paper.summary[1].count + "/" + paper.summary[1].points, "判断题3/10");
    // With the option off the record is neither read nor extended.
    EXPECT_EQ(record_.size(), 0);
}

TEST_F(PapersTest, PointsOverFiveAndTypesMissingFromTheListGetZ) {
    Load();
    options_.typeList = {"判断题"};
    // 10 points over 5 questions give the plain "2", without decimals.
    groups_[2].drawCount = "5", groups_[2].points = "10";
    GeneratedPaper paper;
    ASSERT_TRUE(Draw(paper));
    EXPECT_EQ(Rows(paper)[0], "Z.单选题|题q2s1|2");
    options_.typeList.clear();   // no type list at all
    // noRepeat is not switched on, so drawing again from the same group yields the same five
    // questions.
    ASSERT_TRUE(Draw(paper));
    EXPECT_EQ(Rows(paper)[4], "Z.单选题|题q2s5|2");
}

TEST_F(PapersTest, RefusesZeroAndInvalidNumbersNamingTheRow) {
    Load();
    GeneratedPaper paper;
    // No group has a count yet, so the draw is refused as a whole and not for a particular row.
    EXPECT_FALSE(Draw(paper));
    EXPECT_EQ(port_.infos, std::vector<std::string>{kNoCountsText});
    struct Case {
        std::string count, points, message;
    };
    // The messages begin with the 1-based row, so groups_[1] is reported as 2行, and they quote the
    // text as it was typed. "00" is refused as a zero, and points may be neither negative, nor in
    // exponent form, nor as large as 99999999999.
    const std::vector<Case> cases = {
        {"0", "10", "2行-单选题-出题数量\"0\"无效,请输入大于0的整数！"},
        {"00", "", "2行-单选题-出题数量\"00\"无效,请输入大于0的整数！"},
        {"3", "-5", "2行-单选题-出题分值\"-5\"无效,请输入整数分值！"},
        {"3", "1e3", "2行-单选题-出题分值\"1e3\"无效,请输入整数分值！"},
        {"3", "99999999999", "2行-单选题-出题分值\"99999999999\"无效,请输入整数分值！"},
        {"-2", "10", "2行-单选题-出题数量\"-2\"无效,请输入大于0的整数！"},
    };
    for (const Case& c : cases) {
        // The port keeps adding to infos, so it is emptied to leave just this case's message for
        // the comparison.
        port_.infos.clear();
        // A valid count in row 1 shows that one bad row refuses the whole draw, even when an
        // earlier row is in order.
        groups_[0].drawCount = "1";
        groups_[1].drawCount = c.count, groups_[1].points = c.points;
        EXPECT_FALSE(Draw(paper)) << c.count << "=" << c.points;
        EXPECT_EQ(port_.infos, std::vector<std::string>{c.message});
        EXPECT_FALSE(paper.generated());
    }
}

TEST_F(PapersTest, NoRepeatRecordKeepsTwoDrawsApartAndAsksBeforeClearing) {
    Load();
    options_.noRepeat = true;
    // Two of the four questions per draw, at 4 / 2 = 2 points: the second draw uses up the group.
    groups_[1].drawCount = "2", groups_[1].points = "4";
    GeneratedPaper first, second, third;
    ASSERT_TRUE(Draw(first));
    EXPECT_EQ(record_.size(), 2);
    EXPECT_TRUE(record_.contains("{q1s1}"));
    // InOrder would pick q1s1 and q1s2 again. The draw gets q1s3 and q1s4 because the recorded
    // questions are taken out before the permutation is applied.
    ASSERT_TRUE(Draw(second));
    EXPECT_EQ(Rows(second), (std::vector<std::string>{"A.单选题|题q1s3|2", "A.单选题|题q1s4|2"}));
    EXPECT_EQ(record_.size(), 4);
    // The group is used up: the question names the row and what is left; "no" draws nothing.
    port_.answers = {false};
    EXPECT_FALSE(Draw(third));
    EXPECT_EQ(port_.asked, std::vector<std::string>{"2行-单选题-最多出0题,您要清空以前出题记录吗？"});
    EXPECT_EQ(record_.size(), 4);
    // "yes" empties the record and draws from the whole group again.
    port_.answers = {true};
    ASSERT_TRUE(Draw(third));
    EXPECT_EQ(Rows(third), (std::vector<std::string>{"A.单选题|题q1s1|2", "A.单选题|题q1s2|2"}));
    // 2 and not 6: the four old entries are gone and just the new draw is recorded.
    EXPECT_EQ(record_.size(), 2);

    // The record survives its file.
    const std::string path = (dir_ / "rec.bin").string();
    ASSERT_TRUE(record_.save(path));
    DrawnRecord back;
    ASSERT_TRUE(back.load(path));
    EXPECT_TRUE(back.contains("{q1s2}"));
    EXPECT_FALSE(back.contains("{q1s3}"));
    // A failed load also empties the record, so the two keys read from rec.bin do not remain.
    EXPECT_FALSE(back.load((dir_ / "missing.bin").string()));
    EXPECT_EQ(back.size(), 0);
}

TEST_F(PapersTest, PaperNamesAndLetters) {
    const std::vector<StoredPaper> store = {{"计算机A", 1, "1"}, {"计算机A(2)", 1, "1"}, {"计算机B", 1, "1"}};
    // Both the plain name and "(2)" are taken, so the number goes up to the first free one, 3.
    EXPECT_EQ(UniquePaperName("计算机", "A", store), "计算机A(3)");
    EXPECT_EQ(UniquePaperName("计算机", "B", store), "计算机B(2)");
    EXPECT_EQ(UniquePaperName("计算机", "C", store), "计算机C");
    EXPECT_EQ(NextPaperLetter("A"), "B");
    // The letters wrap from Z to A. Characters outside A to Z do not simply step on: "[", which
    // follows Z in ASCII, gives A, and "!", which lies below A, gives Z.
    EXPECT_EQ(NextPaperLetter("Z"), "A");
    EXPECT_EQ(NextPaperLetter("["), "A");
    EXPECT_EQ(NextPaperLetter("!"), "Z");
    EXPECT_EQ(PaperLetterFromSetting("Q"), "Q");
    // A setting that is not a Latin letter falls back to A, as an empty one does.
    EXPECT_EQ(PaperLetterFromSetting("中"), "A");
    EXPECT_EQ(PaperLetterFromSetting(""), "A");
    EXPECT_EQ(KindWithoutLetter("A.单选题"), "单选题");
    EXPECT_EQ(KindWithoutLetter("单选题"), "单选题");
}

TEST_F(PapersTest, GroupsFollowTheTypeListAndSavedSettingsKeepTheirGroups) {
    Add("q1fx", "第1章", "填空题");
    Add("q1jx", "第1章", "判断题 ");   // counted with 判断题: it must stand beside them, not after 填空题
    options_.typeList = {"单选题", "判断题", "填空题"};
    Load();
    // The text is taken while the groups are still in name order, before the reload below
    // rearranges them. Index 3 is 第2章单选题 because 填空题 has added a third group to chapter 1.
    const std::string saved = [&] {
        groups_[0].drawCount = "3", groups_[0].points = "10";   // 第1章判断题
        groups_[3].drawCount = "5";                              // 第2章单选题
        return GenerationSettingsText(groups_);
    }();
    // With the type list 单选题 comes before 判断题 in each chapter, against their text order.
    ASSERT_TRUE(LoadBankStatistics(data_, "jsj", list_, groups_, options_.typeList));
    std::vector<std::string> shown;
    for (const GroupRow& g : groups_) shown.push_back(g.kemu + g.kind + ":" + std::to_string(g.count) + "@" + std::to_string(g.from));
    // Each entry is the group with its count and start: 1 + 4 = 5, 5 + 4 = 9, 9 + 1 = 10. 判断题
    // counts 4 because the kind with the trailing blank is included.
    EXPECT_EQ(shown, (std::vector<std::string>{"第1章单选题:4@1", "第1章判断题:4@5", "第1章填空题:1@9", "第2章单选题:5@10"}));
    EXPECT_EQ(list_.keys[4], "{q1j1}");
    EXPECT_EQ(list_.keys[7], "{q1jx}");
    // Settings saved in the old order land on the same groups, and are written back the same way.
    ApplyGenerationSettings(saved, groups_);
    // The first saved line, "3=10", belonged to 第1章判断题, which now stands at index 1. Applying the
    // lines by the displayed order would have put it on 单选题.
    EXPECT_EQ(groups_[1].drawCount + "/" + groups_[1].points, "3/10");
    EXPECT_EQ(groups_[0].drawCount + "/" + groups_[0].points, "/");
    EXPECT_EQ(groups_[2].drawCount + "/" + groups_[2].points, "/");
    EXPECT_EQ(groups_[3].drawCount + "/" + groups_[3].points, "5/");
    EXPECT_EQ(GenerationSettingsText(groups_), saved);
    // The paper's rows come group by group; the summary is in type order.
    GeneratedPaper paper;
    ASSERT_TRUE(Draw(paper));
    // 第1章单选题 comes first in groups_ but has no count, so the paper opens with 判断题. It still gets
    // B, its place in the type list.
    EXPECT_EQ(Rows(paper).front(), "B.判断题|题q1j1|3.33333333333333");
    ASSERT_EQ(paper.summary.size(), 2u);
    EXPECT_EQ(paper.summary[0].kind + "/" + paper.summary[1].kind, "单选题/判断题");
}

TEST_F(PapersTest, SettingsTextAndFileNames) {
    Load();
    groups_[0].drawCount = " 3 ", groups_[0].points = "10";
    groups_[2].drawCount = "5";
    // One "count=points" line per group, with blanks trimmed. A group without entries still writes
    // "=", which keeps the later lines at their positions.
    EXPECT_EQ(GenerationSettingsText(groups_), "3=10\r\n=\r\n5=");
    std::vector<GroupRow> back = CountGroups(list_);
    // "skip" has no "=" and leaves its group empty. The third line is split at its first "=", so
    // the points become "7=8". The fourth has no group to go to and is dropped.
    ApplyGenerationSettings("3=10\r\nskip\r\n5=7=8\r\n9=9", back);   // lines apply by position
    EXPECT_EQ(back[0].drawCount + "/" + back[0].points, "3/10");
    EXPECT_EQ(back[1].drawCount + "/" + back[1].points, "/");
    EXPECT_EQ(back[2].drawCount + "/" + back[2].points, "5/7=8");
    EXPECT_EQ(GenerationSettingsPath("jsj"), "ini/jsj_tishu.bin");
    // The code becomes part of a file name, so slashes turn into underscores and the path stays
    // inside ini. A code of ".." is replaced by "_" altogether, which gives "__tishu.bin" below.
    EXPECT_EQ(DrawnRecordPath("../x/y"), "ini/.._x_y_chutijilu.bin");
    EXPECT_EQ(GenerationSettingsPath(".."), "ini/__tishu.bin");
}

TEST_F(PapersTest, StoringWritesEveryRowWithoutTheLetterAndTheStoreListsIt) {
    Load();
    groups_[1].drawCount = "3", groups_[1].points = "10";
    GeneratedPaper paper;
    ASSERT_TRUE(Draw(paper));
    ASSERT_TRUE(StorePaper(data_, paper, port_));
    EXPECT_TRUE(port_.infos.empty());
    // The paper's rows say "A.单选题"; the letter is removed on the way into the table.
    EXPECT_EQ(Column("select distinct kind from test"), std::vector<std::string>{"单选题"});
    EXPECT_EQ(Column("select count(*) from test where spec='计算机A'"), std::vector<std::string>{"3"});
    // New keys, not the paper's own.
    EXPECT_EQ(Column("select count(*) from test where primaryguid=" +
                     Quoted(paper.rows.valueAt(0, paper.rows.fieldIndex("primaryguid")).asString())),
              std::vector<std::string>{"0"});
    // StorePaper does not receive store_, so the list has to be read again before it shows the new
    // paper.
    ASSERT_TRUE(LoadPaperStore(data_, store_));
    ASSERT_EQ(store_.size(), 1u);
    EXPECT_EQ(store_[0].name, "计算机A");
    EXPECT_EQ(store_[0].rows, 3);
    // The stored points add up to 9.99999999999999, so the sum needs the rounding to come out as
    // "10".
    EXPECT_EQ(store_[0].points, "10");   // 3 x 3.33333333333333 to the hundredth
    EXPECT_EQ(StoredRowOf(paper).points, "10");
    EXPECT_EQ(StoredRowOf(paper).rows, 3);
    // The next paper of the same letter is told apart.
    ASSERT_TRUE(Draw(paper));
    EXPECT_EQ(paper.name, "计算机A(2)");
}

TEST_F(PapersTest, PartialSaveAgainstARefusingServerLeavesNoRows) {
    Load();
    lqtest::StoreRemote remote(*db_);
    // Saves 1 and 2 succeed and 3 to 5 are refused, hence 少3条. The two rows already written are
    // deleted again, so the table ends up empty.
    remote.failingSaves = {3, 4, 5};
    DataAccess net;
    net.networkEdition = true;
    net.remote = &remote;
    groups_[2].drawCount = "5", groups_[2].points = "10";
    GeneratedPaper paper;
    ASSERT_TRUE(DrawPaper(net, list_, groups_, store_, options_, paper, port_));
    EXPECT_FALSE(StorePaper(net, paper, port_));
    EXPECT_EQ(port_.infos, std::vector<std::string>{"更新数据失败,少3条！试卷没有存入试卷库。"});
    EXPECT_EQ(Column("select count(*) from test"), std::vector<std::string>{"0"});
    // When the rows cannot be taken back either, the message says so and names the paper.
    lqtest::StoreRemote stuck(*db_);
    // Now just the first save succeeds, so four rows are missing. With failStatements set, the
    // delete fails too, and one row stays behind.
    stuck.failingSaves = {2, 3, 4, 5};
    stuck.failStatements = true;
    net.remote = &stuck;
    port_.infos.clear();
    EXPECT_FALSE(StorePaper(net, paper, port_));
    EXPECT_EQ(port_.infos,
              std::vector<std::string>{"更新数据失败,少4条！已存入的1条未能删除,请在试卷编辑中删除试卷\"计算机A\"。"});
}

TEST_F(PapersTest, PaperFileHoldsTheRowsWithoutLetters) {
    Load();
    groups_[0].drawCount = "2", groups_[0].points = "4";
    GeneratedPaper paper;
    ASSERT_TRUE(Draw(paper));
    const std::string path = (dir_ / "p.test").string();
    std::string error;
    ASSERT_TRUE(SavePaperFile(paper, path, &error)) << error;
    Dataset back;
    ASSERT_TRUE(LoadSnapshotFile(back, path));
    ASSERT_EQ(back.recordCount(), 2);
    EXPECT_EQ(back.fieldCount(), 9);
    EXPECT_EQ(back.valueAt(0, back.fieldIndex("kind")).asString(), "判断题");
    EXPECT_EQ(back.valueAt(1, back.fieldIndex("ti")).asString(), "题q1j2");
    // The generated paper keeps its letters.
    EXPECT_EQ(Rows(paper)[0].substr(0, 2), "B.");
    // A file that cannot be written is reported.
    EXPECT_FALSE(SavePaperFile(paper, (dir_ / "missing" / "p.test").string(), &error));
    EXPECT_FALSE(error.empty());
}

// --- the documents ---

class PaperDocsTest : public PapersTest {};

TEST_F(PaperDocsTest, QuestionPaperLayout) {
    Load();
    groups_[0].drawCount = "2", groups_[0].points = "10";
    groups_[2].drawCount = "2", groups_[2].points = "20";
    GeneratedPaper paper;
    ASSERT_TRUE(Draw(paper));
    DocxDocument doc;
    // The last argument chooses the document: false builds the question paper, true the answer
    // sheet.
    BuildPaperDocument(doc, paper, false);
    const auto ps = lqtest::DocxParagraphs(doc.Bytes());
    std::vector<std::string> texts;
    for (const auto& p : ps) texts.push_back(p.text);
    // Types appear in summary order, so 单选题 comes first although the rows begin with 判断题.
    // Numbering restarts under each heading, and the brackets are added to the 判断题 questions.
    const std::vector<std::string> expected = {
        "计算机A试卷", "姓名:                 成绩: ", "",
        "    一、单选题(共2题20分)", "    1.题q2s1", "", "    2.题q2s2",
        "    二、判断题(共2题10分)", "    1.题q1j1(  )", "    2.题q1j2(  )",
    };
    EXPECT_EQ(texts, expected);
    struct Format {
        const char* font;
        int half;
        const char* jc;
    };
    // Sizes are in half points, so 40, 32 and 28 stand for 20, 16 and 14 point type.
    const Format hei20{"黑体", 40, "center"}, fs14c{"仿宋_GB2312", 28, "center"}, fs14{"仿宋_GB2312", 28, "left"},
        hei16{"黑体", 32, "left"}, fs16{"仿宋_GB2312", 32, "left"};
    const std::vector<Format> formats = {hei20, fs14c, fs14, hei16, fs16, fs16, fs16, hei16, fs16, fs16};
    // The loop indexes formats by paragraph, so the test must stop here if the lengths differ.
    ASSERT_EQ(ps.size(), formats.size());
    for (size_t i = 0; i < ps.size(); ++i) {
        EXPECT_EQ(ps[i].eastAsiaFont, formats[i].font) << i;
        EXPECT_EQ(ps[i].halfPoints, formats[i].half) << i;
        EXPECT_EQ(ps[i].jc, formats[i].jc) << i;
        // jc is a C string. Without the std::string the comparison would look at addresses instead
        // of text.
        EXPECT_EQ(ps[i].firstLine, std::string(formats[i].jc) == "left" ? 600 : 0) << i;
    }
    // The picture of q2s1 sits in the empty paragraph after its question.
    ASSERT_EQ(ps[5].pictures.size(), 1u);
    EXPECT_EQ(doc.pictureCount(), 1);
}

TEST_F(PaperDocsTest, AnswerSheetHasNoNameLineAndNoPictures) {
    Load();
    // This group includes q2s1, so a picture is there to be left out.
    groups_[2].drawCount = "2", groups_[2].points = "20";
    GeneratedPaper paper;
    ASSERT_TRUE(Draw(paper));
    DocxDocument doc;
    BuildPaperDocument(doc, paper, true);
    std::vector<std::string> texts;
    for (const auto& p : lqtest::DocxParagraphs(doc.Bytes())) texts.push_back(p.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"计算机A试卷答案", "", "    一、单选题(共2题20分)", "    1.答q2s1",
                                               "    2.答q2s2"}));
    EXPECT_EQ(doc.pictureCount(), 0);
}

TEST(PaperDocs, HeadingsCountUpToTenAndTypesMissingFromTheSummaryPrint888) {
    GeneratedPaper paper;
    paper.name = "卷";
    // The rows have no picture field; the documents are built without one.
    paper.rows.setFields({{"kind", FieldType::String, 30}, {"ti", FieldType::Memo}, {"daan", FieldType::Memo}});
    paper.rows.open();
    // Eleven types, lettered A to K, one more than the headings have numerals for.
    for (int t = 0; t < 11; ++t) {
        paper.rows.append();
        paper.rows.setValue("kind", std::string(1, char('A' + t)) + ".型" + std::to_string(t));
        paper.rows.setValue("ti", "t");
        paper.rows.post();
    }
    // Just 型0 has a summary entry. The other ten types find none, and their headings print 888 for
    // both numbers.
    paper.summary = {{"型0", "1", "2"}};
    DocxDocument doc;
    BuildPaperDocument(doc, paper, false);
    std::vector<std::string> headings;
    // Headings are recognised by their format, 黑体 at 32 half points; the title shares the font but
    // is larger.
    for (const auto& p : lqtest::DocxParagraphs(doc.Bytes()))
        if (p.eastAsiaFont == "黑体" && p.halfPoints == 32) headings.push_back(p.text);
    ASSERT_EQ(headings.size(), 11u);
    EXPECT_EQ(headings[0], "    一、型0(共1题2分)");
    EXPECT_EQ(headings[1], "    二、型1(共888题888分)");
    EXPECT_EQ(headings[8], "    九、型8(共888题888分)");
    EXPECT_EQ(headings[9], "    十、型9(共888题888分)");
    // The numerals stop at 十, so the eleventh heading repeats it.
    EXPECT_EQ(headings[10], "    十、型10(共888题888分)");
}

// What the candidate writes on: brackets after a judgement that has none, lines under a free
// answer; options stored on lines of their own stay on them. The answer sheet gets neither.
TEST(PaperDocs, QuestionPaperLeavesRoomForTheAnswers) {
    GeneratedPaper paper;
    paper.name = "卷";
    paper.rows.setFields({{"kind", FieldType::String, 30}, {"ti", FieldType::Memo}, {"daan", FieldType::Memo}});
    paper.rows.open();
    for (auto [k, t] : std::vector<std::pair<std::string, std::string>>{
             {"A.单项选择", "最小单位是(  )。\r\nA.字节 B.位"},
             {"B.判断", "地球是圆的"},
             {"B.判断", "已有括号（ ）的题\r\n"},
             {"C.简答", "什么是CPU?"}}) {
        paper.rows.append();
        paper.rows.setValue("kind", k);
        paper.rows.setValue("ti", t);
        paper.rows.setValue("daan", "答");
        paper.rows.post();
    }
    paper.summary = {{"单项选择", "1", "2"}, {"判断", "2", "2"}, {"简答", "1", "10"}};
    const std::string line = "    ________________________________________________________________";
    auto texts = [&](bool answerSheet) {
        DocxDocument doc;
        BuildPaperDocument(doc, paper, answerSheet);
        std::vector<std::string> out;
        for (const auto& p : lqtest::DocxParagraphs(doc.Bytes())) out.push_back(p.text);
        return out;
    };
    // A line break in the question starts a new paragraph, which gets neither number nor indent.
    // The second 判断 question already has full-width brackets, so none are added, and its trailing
    // line break leaves an empty paragraph. The free answer gets four lines.
    EXPECT_EQ(texts(false), (std::vector<std::string>{
                                "卷试卷", "姓名:                 成绩: ", "", "    一、单项选择(共1题2分)",
                                "    1.最小单位是(  )。", "A.字节 B.位", "    二、判断(共2题2分)", "    1.地球是圆的(  )",
                                "    2.已有括号（ ）的题", "", "    三、简答(共1题10分)", "    1.什么是CPU?", line, line,
                                line, line}));
    EXPECT_EQ(texts(true), (std::vector<std::string>{"卷试卷答案", "", "    一、单项选择(共1题2分)", "    1.答",
                                                     "    二、判断(共2题2分)", "    1.答", "    2.答",
                                                     "    三、简答(共1题10分)", "    1.答"}));
}

TEST(PaperDocs, BrowseDocumentFollowsEveryQuestionWithItsAnswer) {
    Dataset rows;
    rows.setFields({{"kind", FieldType::String, 30}, {"ti", FieldType::Memo}, {"daan", FieldType::Memo},
                    {"picture", FieldType::Blob}});
    rows.open();
    // The rows are already grouped by kind, and the headings below appear in this same order.
    for (auto [k, t] : std::vector<std::pair<std::string, std::string>>{{"单选题", "a"}, {"单选题", "b"}, {"判断题", "c"},
                                                                         {"填空题", "d"}}) {
        rows.append();
        rows.setValue("kind", k);
        rows.setValue("ti", t);
        rows.setValue("daan", "答" + t);
        // These bytes are no image. The notice kPictureUnreadable takes the picture's place
        // between question and answer, and the document is still completed.
        if (t == "c") rows.setValue("picture", std::string("not a picture"));
        rows.post();
    }
    DocxDocument doc;
    BuildBrowseDocument(doc, rows);
    std::vector<std::string> texts;
    for (const auto& p : lqtest::DocxParagraphs(doc.Bytes())) texts.push_back(p.text);
    const std::vector<std::string> expected = {
        "试卷内容浏览", "", "    一、单选题", "    1.a", "    答:答a", "    2.b", "    答:答b",
        "    二、判断题", "    1.c", kPictureUnreadable, "    答:答c", "    三、填空题", "    1.d", "    答:答d",
    };
    EXPECT_EQ(texts, expected);
}

TEST(PaperDocs, StoredRowsBecomeAPaperWithLettersAndCountedSummary) {
    Dataset rows;
    // The field order matters here: the checks below read kind as column 1.
    rows.setFields({{"spec", FieldType::String, 50}, {"kind", FieldType::String, 30}, {"fz", FieldType::String, 20}});
    rows.open();
    for (auto [k, fz] : std::vector<std::pair<std::string, std::string>>{
             {"判断题", "2"}, {"单选题", "3.33333333333333"}, {"单选题", "3.33333333333333"}, {"单选题", "3.33333333333333"}}) {
        rows.append();
        // The trailing blank is there to be trimmed: the paper's name comes out as "计算机A".
        rows.setValue("spec", "计算机A ");
        rows.setValue("kind", k);
        rows.setValue("fz", fz);
        rows.post();
    }
    // The stored kinds have no letters. They are put back from the type list given here, so 判断题,
    // second in the list, becomes "B.判断题".
    const GeneratedPaper p = PaperFromStoredRows(rows, {"单选题", "判断题"});
    EXPECT_EQ(p.name, "计算机A");
    EXPECT_EQ(p.rows.valueAt(0, 1).asString(), "B.判断题");
    EXPECT_EQ(p.rows.valueAt(1, 1).asString(), "A.单选题");
    ASSERT_EQ(p.summary.size(), 2u);
    // the summary in the type list's order, though the rows begin with 判断题
    EXPECT_EQ(p.summary[0].kind + p.summary[0].count + "/" + p.summary[0].points, "单选题3/10");
    // The summary is counted from the rows themselves: one 判断题 row here, and three 单选题 rows above
    // whose points are rounded to 10.
    EXPECT_EQ(p.summary[1].kind + p.summary[1].count, "判断题1");
}

}  // namespace
