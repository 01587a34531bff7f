// examtool doc: the question paper and answer sheet of a stored paper or a paper file.
#include "testsupport.h"
#include "support/docxread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

using lqtest::Tool;
using lqtest::ToolRun;

namespace {

// A .docx is a zip archive, so it must be read in binary mode. A file that cannot be opened gives
// an empty string.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Keeps only the text of each paragraph, in document order, so the comparisons below do not depend
// on formatting.
std::vector<std::string> Texts(const std::string& docx) {
    std::vector<std::string> out;
    for (const auto& p : lqtest::DocxParagraphs(Read(docx))) out.push_back(p.text);
    return out;
}

TEST(ToolDoc, StoredPaperAndPaperFileGiveBothDocuments) {
    lqtest::TempDir dir, scratch;
    // The 判断题 row goes in first and the fourth row belongs to another paper, so both the sorting
    // and the filter by spec have something to do.
    for (const char* row : {"('{1}','计算机A','判断题','对吗','对','5')", "('{2}','计算机A','单选题','选哪个','B','2.5')",
                            "('{3}','计算机A','单选题','又选哪个','C','2.5')", "('{4}','别的卷','单选题','x','y','1')"}) {
        ToolRun r = Tool(scratch, {"local", dir.path(), "exec",
                                   std::string("insert into test(primaryguid,spec,kind,ti,daan,fz) values") + row});
        ASSERT_EQ(r.rc, 0) << r.err;
    }
    {
        // This list puts 单选题 first, and the documents must follow it and not the order of the
        // rows. Its CR LF line ends must not become part of the type names.
        std::ofstream(dir / "types.txt", std::ios::binary) << "单选题\r\n判断题\r\n";
    }
    ToolRun doc = Tool(scratch, {"doc", "--types", dir / "types.txt", "--out", dir / "out", "--local", dir.path(),
                                 "计算机A"});
    ASSERT_EQ(doc.rc, 0) << doc.err;
    // The out directory is not created here, so the tool has to make it. It prints the question
    // paper first, then the answer sheet.
    EXPECT_EQ(doc.out, dir / "out/计算机A试卷.docx\n" + dir / "out/计算机A试卷答案.docx\n");
    // Each heading sums its section: two questions of 2.5 give 5, printed without decimals.
    // Numbering restarts per section, and a 判断题 gets brackets for the answer.
    const std::vector<std::string> paper = {"计算机A试卷", "姓名:                 成绩: ", "",
                                            "    一、单选题(共2题5分)", "    1.选哪个", "    2.又选哪个",
                                            "    二、判断题(共1题5分)", "    1.对吗(  )"};
    EXPECT_EQ(Texts(dir / "out/计算机A试卷.docx"), paper);
    // Sections and numbers match the question paper, with daan in place of ti, so answers can be
    // looked up by number.
    EXPECT_EQ(Texts(dir / "out/计算机A试卷答案.docx"),
              (std::vector<std::string>{"计算机A试卷答案", "", "    一、单选题(共2题5分)", "    1.B", "    2.C",
                                        "    二、判断题(共1题5分)", "    1.对"}));

    // The same paper as a paper file; the names already taken get "(2)".
    ToolRun q = Tool(scratch, {"local", dir.path(), "query", "select * from test where spec='计算机A'"});
    ASSERT_EQ(q.rc, 0);
    {
        std::ofstream(dir / "p.json") << q.out;
    }
    // The JSON printed by the query is the input for the snapshot build, which writes the paper
    // file.
    ASSERT_EQ(Tool(scratch, {"snapshot", "build", dir / "p.json", dir / "p.test"}).rc, 0);
    doc = Tool(scratch, {"doc", "--types", dir / "types.txt", "--out", dir / "out", dir / "p.test"});
    ASSERT_EQ(doc.rc, 0) << doc.err;
    // The title comes from the questions' spec, not from the file name p.test, which is why the
    // names collide.
    EXPECT_EQ(doc.out, dir / "out/计算机A试卷(2).docx\n" + dir / "out/计算机A试卷答案(2).docx\n");
    EXPECT_EQ(Texts(dir / "out/计算机A试卷(2).docx"), paper);
}

TEST(ToolDoc, BadInputGivesOneLineAndAnError) {
    lqtest::TempDir dir, scratch;
    // Creates the store, so the first case fails for its paper name and not for a missing store.
    ASSERT_EQ(Tool(scratch, {"local", dir.path(), "exec", "select 1"}).rc, 0);
    {
        std::ofstream(dir / "junk.test") << "not a snapshot";
    }
    const std::vector<std::vector<std::string>> cases = {
        {"doc", "--local", dir.path(), "no such paper"},
        {"doc", "--local", dir / "missing", "x"},
        {"doc", dir / "junk.test"},
        {"doc", dir / "missing.test"},
        {"doc", "--types", dir / "missing.txt", "--local", dir.path(), "x"},
    };
    for (const auto& args : cases) {
        ToolRun r = Tool(scratch, args);
        EXPECT_EQ(r.rc, 1) << args.back();
        // rfind from position 0 can match only at the start, so this tests the prefix.
        EXPECT_EQ(r.err.rfind("examtool doc: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // Wrong arguments give 2, while input that cannot be used gives 1. Here the paper is missing;
    // below, a local store and a server are named together.
    EXPECT_EQ(Tool(scratch, {"doc"}).rc, 2);
    EXPECT_EQ(Tool(scratch, {"doc", "--local", dir.path(), "--host", "h", "--user", "u", "x"}).rc, 2);
}

}  // namespace
