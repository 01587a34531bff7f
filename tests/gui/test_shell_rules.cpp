// Plain rules of the shell: permission digits, specialty codes, text cutting, the guard's matching.
#include "accounts/permission.h"
#include "accounts/specrules.h"
#include "app/runonce_postit.h"
#include "data/dataaccess.h"
#include "data/dataset.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace lq;

// Positions are one-based and only the character '1' grants: "2111" fails at digit 1 because '2'
// is not '1'. Zero and positions past the end of the text are refused instead of being read, so
// "1" at 0 and a ten-digit text at 11 both give false.
TEST(PermissionDigit, PositionsCountFromOneAndMissingOnesAreNotGranted) {
    struct Case { std::string_view perms; int n; bool granted; } cases[] = {
        {"1000000000", 1, true},   {"1000000000", 2, false}, {"0100000000", 2, true},
        {"1000000000", 10, false}, {"1111111111", 10, true}, {"1000000000", 11, false},
        {"", 1, false},            {"1", 0, false},          {"2111", 1, false},
    };
    for (const auto& c : cases) EXPECT_EQ(PermissionDigit(c.perms, c.n), c.granted) << c.perms << " digit " << c.n;
}

// A default DataAccess counts as the standalone edition. Its grant still has an upper bound, so
// digit 13 is refused although 1 to 12 pass.
TEST(PermissionText, StandaloneGrantsTwelveDigitsWithoutAQuery) {
    DataAccess da;   // no store at all: nothing may be asked
    Dataset scratch;
    for (int n = 1; n <= 12; ++n) EXPECT_TRUE(HasPermission(da, scratch, n)) << n;
    EXPECT_FALSE(HasPermission(da, scratch, 13));
}

// A failed request falls back to kNoneGranted, so losing the connection takes rights away and does
// not leave earlier or full ones in place.
TEST(PermissionText, NetworkWithoutAnswerGrantsNothing) {
    DataAccess da;
    da.networkEdition = true;   // no remote: every request fails
    da.userName = "tester";
    Dataset scratch;
    EXPECT_EQ(PermissionText(da, scratch), std::string(kNoneGranted));
    for (int n = 1; n <= 13; ++n) EXPECT_FALSE(HasPermission(da, scratch, n));
}

TEST(SpecRules, CodesCompareIgnoringAsciiCaseWithTheHeaderCell) {
    // Element 0 plays the header cell and takes part in the comparison, which makes the column
    // title itself unavailable as a code.
    const std::vector<std::string> column = {"代码", "abc", "x_1"};
    EXPECT_TRUE(CodeListed("Abc", column));
    EXPECT_TRUE(CodeListed("ABC", column));
    EXPECT_TRUE(CodeListed("代码", column));
    EXPECT_TRUE(CodeListed("X_1", column));
    EXPECT_FALSE(CodeListed("abcd", column));
    EXPECT_FALSE(CodeListed("", column));
    // An empty code matches an empty cell, so a grid column that still holds its blank data row
    // lists the empty code.
    EXPECT_TRUE(CodeListed("", {"代码", ""}));
    EXPECT_EQ(LowerAscii("AbC_中Z"), "abc_中z");
}

TEST(SpecRules, CodeCheckAndKeyFilter) {
    EXPECT_EQ(CheckSpecCode(""), CodeProblem::Empty);
    EXPECT_EQ(CheckSpecCode("1ab"), CodeProblem::LeadingDigit);
    EXPECT_EQ(CheckSpecCode("9"), CodeProblem::LeadingDigit);
    EXPECT_EQ(CheckSpecCode("a1"), CodeProblem::None);
    EXPECT_EQ(CheckSpecCode("_x"), CodeProblem::None);
    // Backspace (8) and carriage return (13) reach the filter as characters and must pass, or
    // erasing and confirming in the code field would stop working. Tab (9) is refused.
    for (char32_t ok : {U'a', U'Z', U'0', U'9', U'_', char32_t(8), char32_t(13)}) EXPECT_TRUE(CodeKeyAccepted(ok));
    for (char32_t bad : {U'-', U' ', U'.', U'中', U'é', char32_t(9)}) EXPECT_FALSE(CodeKeyAccepted(bad));
}

TEST(SpecRules, CutUtf8NeverSplitsACharacter) {
    EXPECT_EQ(CutUtf8("abc", 50), "abc");
    // Each 专 takes three bytes in UTF-8. With the default limit of 50 bytes, 16 whole characters
    // fit (48 bytes) and a 17th would end at byte 51, so the cut falls back to 48.
    const std::string twenty = [] { std::string s; for (int i = 0; i < 20; ++i) s += "专"; return s; }();  // 60 bytes
    const std::string cut = CutUtf8(twenty);
    EXPECT_EQ(cut.size(), 48u);
    EXPECT_EQ(cut, twenty.substr(0, 48));
    EXPECT_EQ(CutUtf8("a专", 2), "a");
    EXPECT_EQ(CutUtf8(std::string(60, 'x')).size(), 50u);
    EXPECT_EQ(lq::CutUtf8Chars("计算机应用B", 30), "计算机应用B");
    // This variant counts characters, not bytes: a limit of 3 keeps nine bytes here.
    EXPECT_EQ(lq::CutUtf8Chars("计算机应用B", 3), "计算机");
    EXPECT_EQ(lq::CutUtf8Chars("ab", 0), "");
}

TEST(SpecRules, StatementsQuoteEveryValue) {
    EXPECT_EQ(InsertSpecSql("{G}", "O'Neil", "ab"),
              "insert into spectree(primaryguid,specname,speccode) values('{G}','O''Neil','ab')");
    EXPECT_EQ(RenameSpecSql("{G}", "x'y"), "update spectree set specname='x''y' where primaryguid='{G}'");
    EXPECT_EQ(DeleteSpecSql("{G}"), "delete from spectree where primaryguid='{G}'");
    // Questions refer to their specialty by code, whereas the spectree row is addressed by its
    // guid. Deleting a specialty with its questions therefore needs both values.
    EXPECT_EQ(DeleteSpecQuestionsSql("a'b"), "delete from questions where spec='a''b'");
}

TEST(Guard, CountsOnlyTheSameExecutableNameWithMatchingCase) {
    const std::vector<std::string> names = {"systemd", "exam", "exam2", "EXAM", "Exam", "myexam-tool", "exa", "exam"};
    EXPECT_EQ(CountCopies(names, "exam"), 2);
    // the two editions run side by side
    EXPECT_EQ(CountCopies({"lanqiao-standalone", "lanqiao", "bash"}, "lanqiao"), 1);
    EXPECT_EQ(CountCopies({"lanqiao-standalone", "LANQIAO"}, "lanqiao-standalone"), 1);
    EXPECT_EQ(CountCopies({"lanqiao"}, "lanqiao-standalone"), 0);
    EXPECT_EQ(ProgramNameOf("/a/b/exam.exe"), "exam");
    EXPECT_EQ(ProgramNameOf("lanqiao-standalone"), "lanqiao-standalone");
    // The dot belongs to a directory, so the path has to be stripped before an extension is looked
    // for.
    EXPECT_EQ(ProgramNameOf("/opt/x.y/prog"), "prog");
}

TEST(Guard, HandOverFileHoldsTheIdentifierAndCrLf) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral(".postit.tmp")).toStdString();
    ASSERT_TRUE(WritePostIt(path, "something longer"));
    // The second text is shorter than the first, so any bytes left over from the earlier write
    // would show up in the comparison below.
    ASSERT_TRUE(WritePostIt(path, "iamrun"));   // overwritten, not appended
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "iamrun\r\n");
    EXPECT_FALSE(WritePostIt(dir.filePath(QStringLiteral("missing/dir/.postit.tmp")).toStdString(), "iamrun"));
}

TEST(Guard, HandOverFileLivesInTheTemporaryDirectory) {
    // The environment is shared by the whole process, so the old value is kept and put back for
    // later tests. PostItPath reads the variable at each call, which is why changing it between
    // two calls changes the answer.
    const QByteArray old = qgetenv("TMPDIR");
    qputenv("TMPDIR", "/some/where");
    EXPECT_EQ(PostItPath(), "/some/where/.postit.tmp");
    qunsetenv("TMPDIR");
    EXPECT_EQ(PostItPath(), "/tmp/.postit.tmp");
    if (!old.isEmpty()) qputenv("TMPDIR", old);
}
