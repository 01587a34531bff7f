// examtool local: the local store from the command line.
#include "testsupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

using lqtest::Tool;
using lqtest::ToolRun;

namespace {

TEST(ToolLocal, ExecThenQueryPrintsTheDump) {
    lqtest::TempDir dir, scratch;
    ToolRun exec = Tool(scratch, {"local", dir.path(), "exec",
                              "insert into spectree(primaryguid,specname,speccode) values('{A}','计算机','jsj')"});
    ASSERT_EQ(exec.rc, 0) << exec.err;
    // The directory was empty before, so the first command creates the store and its tables.
    EXPECT_TRUE(fs::exists(dir / "data/mydb.db"));

    ToolRun q = Tool(scratch, {"local", dir.path(), "query", "select * from spectree"});
    ASSERT_EQ(q.rc, 0) << q.err;
    auto j = nlohmann::json::parse(q.out);
    // The table has exactly the three columns named in the insert, and the dump lists them in
    // table order.
    ASSERT_EQ(j["columns"].size(), 3u);
    EXPECT_EQ(j["columns"][1]["name"], "specname");
    EXPECT_EQ(j["columns"][1]["type"], 1);
    EXPECT_EQ(j["columns"][1]["size"], 50);
    ASSERT_EQ(j["rows"].size(), 1u);
    EXPECT_EQ(j["rows"][0]["values"], nlohmann::json({"{A}", "计算机", "jsj"}));

    // Nothing was inserted into testset here, so a new store must already contain this row. The
    // number stays a JSON number and the digits in zhset stay a string.
    ToolRun seed = Tool(scratch, {"local", dir.path(), "query", "select testtime, zhset from testset"});
    ASSERT_EQ(seed.rc, 0);
    EXPECT_EQ(nlohmann::json::parse(seed.out)["rows"][0]["values"], nlohmann::json({60, "11111111"}));
}

TEST(ToolLocal, BadInputGivesOneLineAndAnError) {
    lqtest::TempDir dir, scratch;
    const std::vector<std::vector<std::string>> cases = {
        {"local", dir / "missing", "query", "select 1"},
        {"local", dir.path(), "query", "select * from nosuch"},
        {"local", dir.path(), "exec", "delete from test; drop table books"},
        {"local", dir.path(), "exec", "not sql\nat all"},
        {"local", dir.path(), "drop", "x"},
        {"local", dir.path()},
    };
    for (const auto& args : cases) {
        ToolRun r = Tool(scratch, args);
        EXPECT_NE(r.rc, 0) << args.back();
        // A negative code stands for a crash, so a refusal has to be a positive one.
        EXPECT_GT(r.rc, 0) << "crashed: " << args.back();
        EXPECT_FALSE(r.err.empty()) << args.back();
        // Failures print nothing on standard output, so a caller that parses it never gets part of
        // a dump.
        EXPECT_TRUE(r.out.empty()) << args.back();
        if (r.rc == 1) {
            // One case has a line break inside its SQL, and even then the message must stay on one
            // line.
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        }
    }
    // The count works only if books still exists, so the statement after the semicolon was not
    // run.
    ToolRun books = Tool(scratch, {"local", dir.path(), "query", "select count(*) from books"});
    EXPECT_EQ(books.rc, 0) << books.err;
}

}  // namespace
