// Batch import without widgets: text clean-up of the memo's lines, append modes and grid commands.
#include "bank/importgrid.h"

#include "support/recordingport.h"

#include <gtest/gtest.h>

namespace {

using namespace lq;
using Lines = std::vector<std::string>;
using Row = std::array<std::string, 3>;

// Starts at row 1 because row 0 holds the column titles. A cleared grid therefore still yields one
// row of three empty strings, not an empty vector.
std::vector<Row> DataRows(const MemoryGrid& g) {
    std::vector<Row> rows;
    for (int r = 1; r < g.rowCount(); ++r) rows.push_back(g.row(r));
    return rows;
}

TEST(TextCleanUp, DeleteEmptyLines) {
    Lines l{"a", "", "  \t", "　", " b "};
    DeleteEmptyLines(l);
    EXPECT_EQ(l, (Lines{"a", "　", " b "}));   // full-width spaces are not empty; others untouched
}

TEST(TextCleanUp, DeleteLeadingSpaces) {
    Lines l{"　　　题", "  题", " 　题", "　 题 ", "\t题", "题　"};
    DeleteLeadingSpaces(l);
    EXPECT_EQ(l, (Lines{"题", "题", "　题", "题 ", "\t题", "题　"}));
}

TEST(TextCleanUp, SplitLetters) {
    // Each letter becomes its own line, so "BD" gives two. Digits, punctuation and Chinese text
    // are dropped.
    Lines l{"1.A 2.b", "3.C", "答案:BD"};
    SplitLetters(l);
    EXPECT_EQ(l, (Lines{"A", "B", "C", "B", "D"}));
    Lines empty;
    SplitLetters(empty);
    EXPECT_TRUE(empty.empty());
}

TEST(TextCleanUp, SplitByNumber) {
    struct Case { Lines in; Lines out; };
    // A cut falls before each run of digits, whatever follows it: "12" stays whole, but the
    // decimal in "1.5米" is split into "1." and "5米".
    const Case cases[] = {
        {{"1.甲 2.乙 3"}, {"1.甲", "2.乙", "3"}},
        {{"共3题1.甲2.乙"}, {"共", "3题", "1.甲", "2.乙"}},
        {{"1.5米"}, {"1.", "5米"}},
        {{"  没有数字  "}, {"没有数字"}},
        {{"12.甲", "乙", "13.丙"}, {"12.甲", "乙", "13.丙"}},   // a piece's line break stays
        {{}, {}},
        {{"", "1.甲"}, {"", "1.甲"}},                   // the piece before the first digit trims to nothing
    };
    for (const auto& c : cases) {
        Lines l = c.in;
        SplitByNumber(l);
        // The guard is needed because one case has no input lines, and indexing an empty vector is
        // undefined.
        EXPECT_EQ(l, c.out) << (c.in.empty() ? "" : c.in[0]);
    }
}

TEST(TextCleanUp, SplitAtSpaces) {
    // The two spaces between "A.甲" and "B.乙" make a single cut, with no empty piece between them.
    Lines l{"A.甲  B.乙", "C.丙　D.丁", "E.戊\tF"};
    SplitAtSpaces(l);
    // Full-width spaces and tabs do not cut; line breaks inside a piece stay line breaks.
    EXPECT_EQ(l, (Lines{"A.甲", "B.乙", "C.丙　D.丁", "E.戊\tF"}));
    Lines m{"甲 乙", "丙"};
    SplitAtSpaces(m);
    EXPECT_EQ(m, (Lines{"甲", "乙", "丙"}));
}

TEST(AppendModes, LinesAndAlternateLinesPairUp) {
    MemoryGrid g;
    // The stale "9" numbers show that column 0 is rewritten, and the fourth row shows that surplus
    // rows are cut. The "keep" answers must survive a question-only append.
    g.setDataRows({{"9", "x", "keep1"}, {"9", "x", "keep2"}, {"9", "x", "keep3"}, {"9", "x", "x"}});
    AppendLines({" q1 ", "", "q3"}, g, true);
    EXPECT_EQ(DataRows(g), (std::vector<Row>{{"1", "q1", "keep1"}, {"2", "", "keep2"}, {"3", "q3", "keep3"}}));

    // Tag 8 on five lines fills three rows; Tag 9 then fills two answers and cuts the grid.
    Lines text{"问1", "答1", "问2", "答2", "问3"};
    AppendAlternateLines(text, g, true);
    EXPECT_EQ(g.dataRows(), 3);
    AppendAlternateLines(text, g, false);
    // Two answers leave two rows, so "问3", which has no partner line, is dropped.
    EXPECT_EQ(DataRows(g), (std::vector<Row>{{"1", "问1", "答1"}, {"2", "问2", "答2"}}));

    // Nothing to take: the grid is left as it was.
    AppendAlternateLines({"only"}, g, false);
    AppendLines({}, g, true);
    AppendMixed({}, g);
    EXPECT_EQ(g.dataRows(), 2);
}

TEST(AppendModes, ByNumber) {
    struct Case { Lines in; Lines questions; };
    // A line starting with a number opens a question. Unnumbered lines are trimmed and joined to
    // the current one with no separator, and text before the first number forms a question of its
    // own.
    const Case cases[] = {
        {{"说明", "1.甲", "2.乙"}, {"说明", "1.甲", "2.乙"}},
        {{"说明", "补充", "1.甲"}, {"说明补充", "1.甲"}},
        {{"1.甲", "（续）", "2.乙"}, {"1.甲（续）", "2.乙"}},
        {{" 1.甲 ", " A.x ", "B.y", "2、乙"}, {"1.甲A.xB.y", "2、乙"}},
        {{"1.5元是多少角", "2.乙"}, {"1.5元是多少角", "2.乙"}},
    };
    for (const auto& c : cases) {
        MemoryGrid g;
        AppendByNumber(c.in, g, false);
        // ASSERT rather than EXPECT: a wrong row count must stop the test before the loop indexes
        // past the end of questions.
        ASSERT_EQ(g.dataRows(), int(c.questions.size())) << c.in[0];
        for (int r = 1; r < g.rowCount(); ++r) {
            EXPECT_EQ(g.cell(0, r), std::to_string(r));
            EXPECT_EQ(g.cell(2, r), c.questions[size_t(r - 1)]);
            EXPECT_EQ(g.cell(1, r), "");
        }
    }
}

TEST(AppendModes, Mixed) {
    MemoryGrid g;
    // Four rows are prepared for five questions, so the grid also has to grow. The "old" answers
    // reveal whether a question without an answer clears its cell.
    g.setDataRows({{"", "", "old"}, {"", "", "old"}, {"", "", "old"}, {"", "", "old"}});
    // Both the ASCII and the full-width colon work after "答", on the same line or on the next one.
    // Only the first marker splits, so "5.a答:b答:c" keeps "b答:c" as its answer.
    AppendMixed({"1.中国的首都是哪里?答:北京", "2.选择 A.x B.y", "答：A", "3.无答案", "4.答案:B", "5.a答:b答:c"}, g);
    EXPECT_EQ(DataRows(g), (std::vector<Row>{{"1", "1.中国的首都是哪里?", "北京"},
                                             {"2", "2.选择 A.x B.y", "A"},
                                             {"3", "3.无答案", ""},         // answer emptied
                                             {"4", "4.答案:B", ""},         // "答案:" is no marker
                                             {"5", "5.a", "b答:c"}}));
}

TEST(AppendModes, ListingFormatReadsBack) {
    // The view commands write "n、ti" / "答:daan"; a multi-line ti and a null daan come back.
    MemoryGrid g;
    AppendMixed({"1、题一", "A.甲", "B.乙", "答:A", "2、题二", "答:没有答案"}, g);
    EXPECT_EQ(DataRows(g), (std::vector<Row>{{"1", "1、题一A.甲B.乙", "A"}, {"2", "2、题二", "没有答案"}}));
}

TEST(GridCommands, ClearAndDelete) {
    MemoryGrid g;
    g.setDataRows({{"1", "a", "x"}, {"2", "b", "y"}, {"3", "c", "z"}, {"4", "d", "w"}});
    ClearAnswerColumn(g);
    EXPECT_EQ(g.row(1), (Row{"1", "a", ""}));
    ClearTextColumns(g);   // "清除题目列" empties the answers too
    EXPECT_EQ(g.row(2), (Row{"2", "", ""}));
    EXPECT_EQ(g.dataRows(), 4);

    g.setDataRows({{"1", "a", "x"}, {"2", "b", "y"}, {"3", "c", "z"}, {"4", "d", "w"}});
    // Both bounds are inclusive data row numbers: 2 to 3 removes "b" and "c", and "d" moves up to
    // become number 2.
    DeleteGridRows(g, 2, 3);
    EXPECT_EQ(DataRows(g), (std::vector<Row>{{"1", "a", "x"}, {"2", "d", "w"}}));   // renumbered
    DeleteGridRows(g, 1, 2);   // every row: the empty grid again
    EXPECT_EQ(DataRows(g), (std::vector<Row>{{"", "", ""}}));

    g.setDataRows({{"7", "only", "row"}});
    DeleteGridRows(g, 1, 1);
    EXPECT_EQ(DataRows(g), (std::vector<Row>{{"", "", ""}}));
    EXPECT_EQ(g.row(0), ImportGridTitles());

    g.setDataRows({{"1", "a", "x"}, {"2", "b", "y"}});
    ClearGrid(g);
    EXPECT_EQ(g.rowCount(), 2);
    EXPECT_EQ(g.row(1), (Row{"", "", ""}));
}

struct CountingProgress : lqtest::RecordingPort<> {
    // An alias of the inherited pos, so it always shows the current value. A copied object's alias
    // would still refer to the source's pos.
    int& last = pos;
};

TEST(GridCommands, RemoveNumbersAndSeparateAnswers) {
    MemoryGrid g;
    // Stacked prefixes such as "1、2、" are stripped completely, and in the answer column as well as
    // the question column.
    g.setDataRows({{"1", "1、2、题", "2、B"}, {"2", "首都是（北京）", "old"}, {"3", "a(  )b", "keep"},
                   {"4", "x(A)y(B)", ""}});
    CountingProgress p;
    RemoveNumbersInGrid(g, p);
    EXPECT_EQ(p.max, 4);
    EXPECT_EQ(p.last, 4);
    EXPECT_EQ(g.row(1), (Row{"1", "题", "B"}));
    SeparateAnswersInGrid(g, p);
    // Full-width brackets become ASCII ones, and the blank has one space per UTF-8 byte taken out:
    // six for "北京", one for "A". The extracted text replaces the old answer.
    EXPECT_EQ(g.row(2), (Row{"2", "首都是(" + std::string(6, ' ') + ")", "北京"}));
    EXPECT_EQ(g.row(3), (Row{"3", "a(  )b", "keep"}));   // only spaces: nothing to separate
    EXPECT_EQ(g.row(4), (Row{"4", "x( )y( )", "A、B"}));
    // Second run changes nothing.
    auto before = DataRows(g);
    // The brackets now hold only spaces, so the rule seen in row 3 applies and the extracted
    // answers are not overwritten.
    SeparateAnswersInGrid(g, p);
    RemoveNumbersInGrid(g, p);
    EXPECT_EQ(DataRows(g), before);
}

TEST(GridCommands, TextAndEmptiness) {
    MemoryGrid g;
    EXPECT_TRUE(GridHasNoQuestion(g));
    g.setDataRows({{"1", " ", "\t"}, {"2", "", ""}});
    EXPECT_TRUE(GridHasNoQuestion(g));
    // An answer alone is enough to make the check false, despite its name. Numbers in column 0 and
    // cells of pure whitespace do not count.
    g.setCell(2, 2, "A");
    EXPECT_FALSE(GridHasNoQuestion(g));
    // Cells are written unescaped, so the tab stored in row 1 looks like one more separator. No
    // line break follows the last row.
    EXPECT_EQ(GridText(g), "题号\t题目\t答案\r\n1\t \t\t\r\n2\t\tA");
}

}  // namespace
