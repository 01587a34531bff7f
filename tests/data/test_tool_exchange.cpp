// examtool exchange: exchange files into the local store of a directory and back out.
#include "bank/questiontext.h"
#include "data/localstore.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;

using lqtest::Tool;
using lqtest::ToolRun;

namespace {

std::string Fixture(const std::string& name) { return std::string(EXCHANGE_FIXTURES) + "/" + name; }

// ti + daan -> kemu/kind of a specialty's questions, and how many carry a picture.
struct Bank {
    // The key leaves out primaryguid, so a bank and its imported copy can compare equal. Two
    // questions with the same ti and daan share one entry.
    std::map<std::string, std::string> questions;
    int pictures = 0;
};

// Reads the store directly and not through the tool, so an import is checked by what was stored,
// not by what it printed. An unknown specialty gives an empty bank.
Bank ReadBank(const std::string& dir, const std::string& spec) {
    lq::TDM db(dir);
    std::string bytes;
    Bank bank;
    EXPECT_TRUE(db.LocalQuery("select * from questions where spec=" + lq::Quoted(spec), bytes));
    lq::Dataset ds;
    EXPECT_TRUE(lq::LoadSnapshotBytes(ds, bytes));
    for (ds.first(); !ds.eof(); ds.next()) {
        bank.questions[ds.asString("ti") + "|" + ds.asString("daan")] = ds.asString("kemu") + "/" + ds.asString("kind");
        // A non-null picture adds 1. The bytes of the picture are not compared.
        bank.pictures += !ds.isNull("picture");
    }
    return bank;
}

TEST(ToolExchange, ImportPreviewsWritesAndExportsBack) {
    lqtest::TempDir dir, scratch;
    ToolRun dry = Tool(scratch, {"exchange", "import", "--spec", "JSJ", "--dry-run", Fixture("moodle.xml"), dir.path()});
    ASSERT_EQ(dry.rc, 0) << dry.err;
    EXPECT_NE(dry.out.find("共 5 道题"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("匹配题: 1"), std::string::npos) << dry.out;
    // The dry run counted five questions, yet none may be in the store.
    EXPECT_TRUE(ReadBank(dir.path(), "JSJ").questions.empty());

    ToolRun in = Tool(scratch, {"exchange", "import", "--spec", "JSJ", Fixture("moodle.xml"), dir.path()});
    ASSERT_EQ(in.rc, 0) << in.err;
    EXPECT_NE(in.out.find("已导入 5 道题"), std::string::npos) << in.out;
    Bank jsj = ReadBank(dir.path(), "JSJ");
    EXPECT_EQ(jsj.questions.size(), 5u);
    EXPECT_EQ(jsj.pictures, 1);
    // Further accepted answers are kept in daan after 【其他答案】. The chapter name itself contains a
    // slash, so the value reads as chapter "第二节 a/b" and kind "填空".
    EXPECT_EQ(jsj.questions["长城位于哪个国家?|中国 【其他答案】中华人民共和国"], "第二节 a/b/填空");
    std::vector<std::string> chapters;
    // The import also adds the chapters it met to the specialty's list file, where the slash is
    // kept as part of the name.
    ASSERT_TRUE(lq::ReadListFile(dir / "ini/JSJ_kemu.txt", chapters));
    EXPECT_EQ(chapters, (std::vector<std::string>{"第一章", "第二节 a/b"}));

    // Questions without a category need a chapter.
    ToolRun aiken = Tool(scratch, {"exchange", "import", "--spec", "JSJ", Fixture("aiken.txt"), dir.path()});
    EXPECT_EQ(aiken.rc, 1);
    EXPECT_NE(aiken.err.find("请先选择章节"), std::string::npos) << aiken.err;
    aiken = Tool(scratch, {"exchange", "import", "--spec", "JSJ", "--chapter", "第三章", Fixture("aiken.txt"), dir.path()});
    ASSERT_EQ(aiken.rc, 0) << aiken.err;
    jsj = ReadBank(dir.path(), "JSJ");
    // Five questions from the first file and two from this one: a second import adds to the bank
    // and does not replace it.
    ASSERT_EQ(jsj.questions.size(), 7u);

    // The two exports differ only in the file extension.
    for (const char* ext : {"gift", "xml"}) {
        const std::string file = scratch / (std::string("bank.") + ext);
        ToolRun out = Tool(scratch, {"exchange", "export", "--spec", "JSJ", dir.path(), file});
        ASSERT_EQ(out.rc, 0) << out.err;
        EXPECT_NE(out.out.find("已导出 7 道题"), std::string::npos) << out.out;
        const std::string copy = std::string("COPY") + ext;
        // No chapter is given on the way back, so the exported file has to carry the chapter of
        // each question, including the two that got theirs from the command line. The new
        // specialty name keeps the copy apart in the same store.
        ToolRun back = Tool(scratch, {"exchange", "import", "--spec", copy, file, dir.path()});
        ASSERT_EQ(back.rc, 0) << back.err;
        Bank b = ReadBank(dir.path(), copy);
        // Compares text, answer, chapter and kind of all seven questions at once.
        EXPECT_EQ(b.questions, jsj.questions) << ext;
        EXPECT_EQ(b.pictures, 1) << ext;
    }
    ToolRun chapter = Tool(scratch, {"exchange", "export", "--spec", "JSJ", "--chapter", "第三章", dir.path(),
                                     scratch / "c.gift"});
    ASSERT_EQ(chapter.rc, 0) << chapter.err;
    // Only the two questions imported under 第三章 are in that chapter.
    EXPECT_NE(chapter.out.find("已导出 2 道题"), std::string::npos) << chapter.out;
}

TEST(ToolExchange, BadFilesAndArgumentsWriteNothing) {
    lqtest::TempDir dir, scratch;
    // The cases cover unusable files, a port above the TCP limit of 65535, a target that is
    // neither a directory nor host and port, an unknown specialty, and missing, conflicting or
    // unknown arguments.
    const std::vector<std::vector<std::string>> cases = {
        {"exchange", "import", "--spec", "JSJ", "--chapter", "章", Fixture("aiken_bad.txt"), dir.path()},
        {"exchange", "import", "--spec", "JSJ", Fixture("broken.xml"), dir.path()},
        {"exchange", "import", "--spec", "JSJ", scratch / "missing.gift", dir.path()},
        {"exchange", "import", "--spec", "JSJ", Fixture("categories.gift"), "127.0.0.1:99999"},
        {"exchange", "import", "--spec", "JSJ", Fixture("categories.gift"), "nohost"},
        {"exchange", "export", "--spec", "NONE", dir.path(), scratch / "x.gift"},
        {"exchange", "export", "--test", scratch / "missing.test", scratch / "x.gift"},
        {"exchange", "import", Fixture("categories.gift"), dir.path()},
        {"exchange", "export", "--spec", "A", "--paper", "B", dir.path(), scratch / "x.gift"},
        {"exchange", "frobnicate"},
    };
    for (const auto& args : cases) {
        ToolRun r = Tool(scratch, args);
        EXPECT_GT(r.rc, 0) << args.back();
        EXPECT_FALSE(r.err.empty()) << args.back();
        if (r.rc == 1) {
            // The first line break is also the last character, so the message is exactly one line.
            // Other exit codes may print more.
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        }
    }
    // Repeats the first case to look at its text: the faulty question is named on standard output,
    // and the summary that nothing could be imported goes to standard error.
    ToolRun allBad = Tool(scratch, cases[0]);
    EXPECT_NE(allBad.out.find("第4行的答案“D”"), std::string::npos) << allBad.out;
    EXPECT_NE(allBad.err.find("没有可以导入的题目"), std::string::npos) << allBad.err;
    EXPECT_TRUE(ReadBank(dir.path(), "JSJ").questions.empty());
    // Three of the cases export to this path, and a failed export must not leave a file there.
    EXPECT_FALSE(fs::exists(scratch / "x.gift"));
}

TEST(ToolExchange, BadQuestionsAreNamedAndTheRestImported) {
    lqtest::TempDir dir, scratch;
    // One bad question does not fail the import as long as others are usable, unlike the file
    // above in which none was.
    ToolRun r = Tool(scratch, {"exchange", "import", "--spec", "JSJ", "--chapter", "章", Fixture("broken_brace.gift"),
                               dir.path()});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("不能导入的题 1 道"), std::string::npos) << r.out;
    // The message gives the line and the text of the question, so the user can find it in the
    // file. Reading goes on with the next question after the unclosed brace.
    EXPECT_NE(r.out.find("第3行的题“第二题少了右括号 {”的 { 没有配对的 }"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("已导入 2 道题"), std::string::npos) << r.out;
    EXPECT_EQ(ReadBank(dir.path(), "JSJ").questions.size(), 2u);
}

}  // namespace
