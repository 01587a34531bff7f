// Question text conventions: numbers, brackets, options, type names and list files.
#include "bank/questiontext.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace lq;

// The number must stand before a separator, so "1)题" and "第1题" fail. A sign is accepted here but
// refused by StripNumberBefore, and full-width digits are refused here though IsNumberText takes
// them. The helpers therefore cannot stand in for one another.
TEST(QuestionText, IsNumberedLine) {
    struct Case { const char* line; bool numbered; };
    const Case cases[] = {
        {"1.题", true},
        {"12、题", true},
        {"3．题", true},
        {"1.5元", true},          // the text before the first "." is 1
        {"-3、题", true},
        {"12 . 题", true},        // spaces before the separator are deleted
        {"1　2、题", true},       // and so are full-width spaces
        {"１．题", false},        // full-width digits do not count
        {"(1)题", false},
        {"1)题", false},
        {"第1题", false},
        {"A.题", false},
        {"-、题", false},
        {".题", false},
        {"题.1、", false},        // "题" before "." fails, "题.1" before "、" fails
        {"题.2．x", false},
        {"x.1、题", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsNumberedLine(c.line), c.numbered) << c.line;
}

// Half-width and full-width digits may be mixed, and half-width spaces, tabs and line breaks are
// ignored. At least one digit must remain, so "   " is no number.
TEST(QuestionText, IsNumberText) {
    struct Case { const char* text; bool number; };
    const Case cases[] = {
        {"12", true}, {"１２", true}, {" 1 2 ", true}, {"\t3\r\n", true}, {"1２", true},
        {"-1", false}, {"", false}, {"   ", false}, {"1a", false}, {"　1", false},   // full-width space stays
        {"1.5", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsNumberText(c.text), c.number) << c.text;
}

// The cut happens only if everything before the separator is a number: "12.  题 " loses "12." and
// is trimmed to "题", while "题.1" keeps its dot because "题" comes first.
TEST(QuestionText, StripNumberBefore) {
    EXPECT_EQ(StripNumberBefore("12.  题 ", "."), "题");
    EXPECT_EQ(StripNumberBefore("  题.1 ", "."), "题.1");       // unchanged but trimmed
    EXPECT_EQ(StripNumberBefore("１２、题", "、"), "题");
    EXPECT_EQ(StripNumberBefore("12题", "."), "12题");          // no separator
    EXPECT_EQ(StripNumberBefore("-1.题", "."), "-1.题");        // a sign is no number here
}

// Repeated "、" numbers go in one call, but only one "." number does: "1.1.题" becomes "1.题", and a
// second call would take the next. A leading decimal is cut at its dot in the same way.
TEST(QuestionText, RemoveQuestionNumber) {
    struct Case { const char* text; const char* result; };
    const Case cases[] = {
        {"1、2、题", "题"},
        {"１．题", "题"},
        {"3 题", "题"},
        {"1.2.题", "2.题"},
        {"题3.x", "题3.x"},
        {"  题  ", "题"},
        {"1.5米等于多少厘米?", "5米等于多少厘米?"},
        {"1.1.题", "1.题"},
        {"2、B", "B"},
        {"12 . 题", "题"},          // half-width spaces inside the number are dropped
        {"1 2.题", "题"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(RemoveQuestionNumber(c.text), c.result) << c.text;
}

// Each answer is replaced by as many spaces as it has bytes, not characters: "北京" is two
// characters but six bytes in UTF-8, hence six spaces. Full-width brackets come back half-width,
// and several answers are joined with "、".
TEST(QuestionText, SeparateBracketAnswers) {
    // The title is a std::string because some expected values are built with runs of spaces, and a
    // const char* could not hold those temporaries.
    struct Case { const char* text; std::string title; const char* answers; bool has; };
    const Case cases[] = {
        {"首都是（北京）", "首都是(" + std::string(6, ' ') + ")", "北京", true},
        {"(A)", "( )", "A", true},
        {"x(A)y(B)", "x( )y( )", "A、B", true},
        {"x()y(B)", "x()y( )", "B", true},
        {"x(A)y()", "x( )y()", "A、", true},
        {"a(  )b", "a(  )b", "  ", false},                // only spaces: no answers
        {"x( )y( )", "x( )y( )", " 、 ", false},          // blanks already separated
        {"ab)c(d", "ab)c( ", "ab", true},                 // ")" without "(" takes everything before it
        {"(注意)请回答", "(" + std::string(6, ' ') + ")请回答", "注意", true},
        {"没有括号", "没有括号", "", false},
    };
    for (const auto& c : cases) {
        BracketAnswers r = SeparateBracketAnswers(c.text);
        EXPECT_EQ(r.title, c.title) << c.text;
        EXPECT_EQ(r.answers, c.answers) << c.text;
        EXPECT_EQ(r.hasAnswers, c.has) << c.text;
    }
}

// A letter counts as an option only before a separator or at the end of the text, so "Ab" has
// none. On success the part before it is trimmed and the rest starts at the letter itself; on
// failure the text comes back untrimmed with an empty rest.
TEST(QuestionText, FindOptionLetter) {
    struct Case { char letter; const char* text; bool found; const char* before; const char* rest; };
    const Case cases[] = {
        {'A', "题干 A.甲 B.乙", true, "题干", "A.甲 B.乙"},
        {'A', "题干a、甲", true, "题干", "a、甲"},             // lower case matches
        {'A', "住在USA.的人", true, "住在US", "A.的人"},        // a letter inside a word
        {'A', "选项是A", true, "选项是", "A"},                  // last character of the text
        {'A', "中文A　甲", true, "中文", "A　甲"},              // full-width space separator
        {'B', "中文A．甲B．乙", true, "中文A．甲", "B．乙"},
        {'A', "Ab", false, "Ab", ""},
        {'A', "  无选项 ", false, "  无选项 ", ""},             // not found: the text as it was
        {'A', "", false, "", ""},
    };
    for (const auto& c : cases) {
        OptionPlace p = FindOptionLetter(c.letter, c.text);
        EXPECT_EQ(p.found, c.found) << c.text;
        EXPECT_EQ(p.before, c.before) << c.text;
        EXPECT_EQ(p.rest, c.rest) << c.text;
    }
}

// Only option A gets a line break, so B stays on A's line. The result is trimmed even when no
// option is found.
TEST(QuestionText, BreakAtOptionA) {
    EXPECT_EQ(BreakAtOptionA(" 题干A.甲B.乙 "), "题干\r\nA.甲B.乙");
    EXPECT_EQ(BreakAtOptionA("A.甲 B.乙"), "\r\nA.甲 B.乙");   // no stem: empty first line
    EXPECT_EQ(BreakAtOptionA("  没有选项\r\n"), "没有选项");
    EXPECT_EQ(BreakAtOptionA("a cat A.x"), "\r\na cat A.x");  // breaks at "a "
}

// Each letter is looked for after the one before it, and a missing letter ends the search: without
// B, "C.y" stays on A's line. An empty stem leaves the text unbroken, whereas BreakAtOptionA puts
// a line break in front of it.
TEST(QuestionText, BreakAllOptions) {
    struct Case { const char* text; const char* result; };
    const Case cases[] = {
        {"题干 A.甲 B.乙 C.丙", "题干\r\nA.甲\r\nB.乙\r\nC.丙"},
        {"题干A.甲B.乙", "题干\r\nA.甲\r\nB.乙"},
        {"题 A.x C.y", "题\r\nA.x C.y"},            // letters strictly in sequence
        {" 没有A选项 ", "没有A选项"},
        {"a cat A.x", "a cat A.x"},                 // "a " is option A, the stem is empty
        {"题\r\nA.甲\r\nB.乙", "题\r\nA.甲\r\nB.乙"}, // already broken: unchanged
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BreakAllOptions(c.text), c.result) << c.text;
        // A second pass must change nothing, otherwise repeated runs over a bank would keep adding
        // line breaks.
        EXPECT_EQ(BreakAllOptions(BreakAllOptions(c.text)), BreakAllOptions(c.text)) << c.text;
    }
}

TEST(QuestionText, TypeFamiliesAndNormalNames) {
    EXPECT_TRUE(IsChoiceKind("单项选择"));
    EXPECT_TRUE(IsChoiceKind("多项选择题"));
    EXPECT_TRUE(IsSingleChoiceKind("单项选择题"));
    EXPECT_FALSE(IsSingleChoiceKind("单选"));     // only after normalization
    EXPECT_TRUE(IsJudgeKind("判断题"));
    EXPECT_TRUE(IsFillKind("填空"));
    EXPECT_TRUE(IsFreeAnswerKind("简答题"));
    EXPECT_FALSE(IsFreeAnswerKind("判断"));

    // Surrounding spaces are dropped and only certain spellings are mapped. Others pass through,
    // so "单选题" stays as it is and "判断题" keeps its suffix.
    struct Case { const char* stored; const char* normal; };
    const Case cases[] = {
        {"单选", "单项选择"}, {" 单选 ", "单项选择"}, {"单项选择题", "单项选择"},
        {"多选", "多项选择"}, {"多项选择题", "多项选择"}, {"判断题", "判断题"},
        {"单项选择", "单项选择"}, {"单选题", "单选题"},
    };
    for (const auto& c : cases) EXPECT_EQ(NormalKindName(c.stored), c.normal) << c.stored;
}

// "\r\n" is one break, and a lone "\r" or "\n" is one too. Empty lines in the middle survive, but
// a break at the end adds no line. JoinLines puts "\r\n" between lines and none after the last.
TEST(QuestionText, SplitAndJoinLines) {
    EXPECT_TRUE(SplitLines("").empty());
    EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(SplitLines("a\r\n\r\nb\r\n"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(JoinLines({"a", "", "b"}), "a\r\n\r\nb");
}

// The list paths are relative, so each test runs with a temporary folder of its own as the current
// directory. That setting belongs to the whole process, so these tests must not share a process
// with threads that rely on it.
class ListFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("lq_lists_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that stopped before TearDown may have left a folder of the same name, and its
        // files would change the results.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        // The old directory must be noted before the switch, as TearDown returns to it.
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        // Leave the folder before deleting it: Windows does not remove a process's current
        // directory.
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }
    static std::string FileBytes(const std::string& path) {
        // Binary mode keeps "\r\n" visible; text mode on Windows would turn it into "\n".
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path dir_, old_;
};

TEST_F(ListFiles, WriteAndReadBack) {
    EXPECT_EQ(KindListPath(), "ini/tixing.txt");
    EXPECT_EQ(ChapterListPath("ABC"), "ini/ABC_kemu.txt");
    // SetUp creates no "ini" folder, so WriteListFile has to make it. Every line, the last
    // included, ends in "\r\n", and spaces around a name are kept.
    ASSERT_TRUE(WriteListFile(ChapterListPath("ABC"), {"第一章", " 第二章 "}));
    EXPECT_EQ(FileBytes("ini/ABC_kemu.txt"), "第一章\r\n 第二章 \r\n");
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadListFile("ini/ABC_kemu.txt", lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"第一章", " 第二章 "}));

    ASSERT_TRUE(WriteListFile(KindListPath(), {}));
    EXPECT_EQ(FileBytes("ini/tixing.txt"), "");
    // The vector still holds the two chapters, so an empty result shows that reading replaces the
    // contents. An empty file reads successfully, unlike a missing one.
    ASSERT_TRUE(ReadListFile(KindListPath(), lines));
    EXPECT_TRUE(lines.empty());
}

TEST_F(ListFiles, MissingFileAndByteOrderMark) {
    // The old entry shows that a failed read also clears the vector.
    std::vector<std::string> lines{"old"};
    EXPECT_FALSE(ReadListFile("ini/none.txt", lines));
    EXPECT_TRUE(lines.empty());
    std::filesystem::create_directories("ini");
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the read. The last line counts although no line break follows it.
    std::ofstream("ini/tixing.txt", std::ios::binary) << "\xEF\xBB\xBF单项选择\r\n判断";
    ASSERT_TRUE(ReadListFile(KindListPath(), lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"单项选择", "判断"}));
}

TEST_F(ListFiles, ChapterListStaysInsideIni) {
    // Slashes and backslashes become "_" while dots stay, so "../x" turns into the plain file name
    // part ".._x".
    EXPECT_EQ(ChapterListPath("../x"), "ini/.._x_kemu.txt");
    EXPECT_EQ(ChapterListPath("a\\b"), "ini/a_b_kemu.txt");
}

}  // namespace
