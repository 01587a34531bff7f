// examtool snapshot dump / build / copy, run as a separate process.
#include "data/snapshot.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using lqtest::Tool;
using lqtest::ToolRun;

namespace {

// A file that cannot be opened gives an empty string, so an output the tool never wrote fails the
// byte comparison instead of stopping the test. Binary mode keeps \r\n and zero bytes as they are.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteAll(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A snapshot with every kind of record: unchanged, changed (old + current), deleted, inserted,
// a picture and a null.
std::string PendingSnapshot() {
    lq::Dataset ds;
    ds.setFields({lqtest::Col("primaryguid", lq::FieldType::String, 50), lqtest::Col("randid", lq::FieldType::Integer),
                  lqtest::Col("ti", lq::FieldType::Memo), lqtest::Col("picture", lq::FieldType::Blob),
                  lqtest::Col("f", lq::FieldType::Float)});
    ds.open();
    for (int i = 0; i < 3; ++i) {
        ds.append();
        ds.setValue("primaryguid", "{K" + std::to_string(i) + "}");
        ds.setValue("randid", i);
        ds.setValue("ti", "第" + std::to_string(i) + "题\r\n");
        // The length 6 is needed because the literal holds a zero byte: without it the string
        // would end after the four bytes before the zero.
        ds.setValue("picture", std::string("\x89PNG\0\x01", 6));
        ds.setValue("f", 0.1 * i);
        ds.post();
    }
    // Makes the three posted rows the base, so that what follows is logged against them: an edit
    // of {K0}, a delete of {K1} and the insert of {NEW}, with {K2} left alone.
    ds.mergeChangeLog();
    ds.first();
    ds.edit();
    ds.setValue("ti", "改");
    ds.post();
    ds.next();
    ds.deleteCurrent();
    ds.append();
    ds.setValue("primaryguid", "{NEW}");
    ds.post();
    return lq::SnapshotBytes(ds);
}

TEST(ToolSnapshot, DumpBuildAndCopyKeepEveryByte) {
    lqtest::TempDir dir;
    const std::string original = PendingSnapshot();
    WriteAll(dir / "in.bin", original);

    ToolRun dump = Tool(dir, {"snapshot", "dump", dir / "in.bin"});
    ASSERT_EQ(dump.rc, 0) << dump.err;
    auto j = nlohmann::json::parse(dump.out);
    ASSERT_EQ(j["columns"].size(), 5u);
    EXPECT_EQ(j["columns"][3]["type"], 15);
    std::vector<int> states;
    for (const auto& r : j["rows"]) states.push_back(r["state"].get<int>());
    // {K0} takes two rows, 1 for the old values and 8 for the current ones; then come 2 for the
    // deleted {K1}, 0 for the untouched {K2} and 4 for the inserted {NEW}. The row indexes used
    // below follow this order.
    EXPECT_EQ(states, (std::vector<int>{1, 8, 2, 0, 4}));
    EXPECT_FALSE(j["rows"][3].contains("change"));
    EXPECT_EQ(j["rows"][1]["values"][2], "改");
    EXPECT_EQ(j["rows"][0]["values"][3]["base64"], "iVBORwAB");
    EXPECT_TRUE(j["rows"][4]["values"][1].is_null());

    WriteAll(dir / "dump.json", dump.out);
    ToolRun build = Tool(dir, {"snapshot", "build", dir / "dump.json", dir / "built.bin"});
    ASSERT_EQ(build.rc, 0) << build.err;
    EXPECT_EQ(ReadAll(dir / "built.bin"), original);

    ToolRun copy = Tool(dir, {"snapshot", "copy", dir / "in.bin", dir / "copy.bin"});
    ASSERT_EQ(copy.rc, 0) << copy.err;
    EXPECT_EQ(ReadAll(dir / "copy.bin"), original);
}

TEST(ToolSnapshot, BadInputGivesOneLineAndAnError) {
    lqtest::TempDir dir;
    const std::string good = PendingSnapshot();
    WriteAll(dir / "foreign.bin", "PK\x03\x04 this is a zip file");
    WriteAll(dir / "truncated.bin", good.substr(0, good.size() - 3));
    WriteAll(dir / "bad.json", "{\"columns\": [");
    // This and the next text are well-formed JSON, so the refusal has to come from checking the
    // content, not from the parser.
    WriteAll(dir / "wrong.json", R"({"columns":[{"name":"a","type":3}],"rows":[{"state":0,"values":["text"]}]})");
    WriteAll(dir / "short.json", R"({"columns":[{"name":"a","type":3}],"rows":[{"state":4,"values":[1]}]})");
    const std::vector<std::vector<std::string>> cases = {
        {"snapshot", "dump", dir / "missing.bin"},
        {"snapshot", "dump", dir / "foreign.bin"},
        {"snapshot", "dump", dir / "truncated.bin"},
        {"snapshot", "copy", dir / "truncated.bin", dir / "out.bin"},
        {"snapshot", "copy", dir / "foreign.bin", dir / "out.bin"},
        {"snapshot", "build", dir / "bad.json", dir / "out.bin"},
        {"snapshot", "build", dir / "wrong.json", dir / "out.bin"},
        {"snapshot", "build", dir / "short.json", dir / "out.bin"},
        {"snapshot", "build", dir / "missing.json", dir / "out.bin"},
        {"snapshot", "frobnicate"},
    };
    for (const auto& args : cases) {
        ToolRun r = Tool(dir, args);
        std::string what = args[1] + " " + args.back();
        EXPECT_GT(r.rc, 0) << what;   // an error exit, not a crash
        EXPECT_TRUE(r.out.empty()) << what;
        // Must stop here on an empty text: size() - 1 would wrap round to npos, which is also what
        // find returns, and the check below would pass.
        ASSERT_FALSE(r.err.empty()) << what;
        if (r.rc == 1) {
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        }
    }
    // The copy and build cases share this one target, so a single look shows that none of them
    // left a partial file.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));
}

}  // namespace
