// Exchange files: the GIFT, Aiken and Moodle XML readers on small fixtures (one per construct and
// the traps), refused files, and round trips bank -> file -> bank through a real local store.
#include "bank/bankcommands.h"
#include "core/utilities.h"
#include "data/localstore.h"
#include "data/snapshot.h"
#include "exchange/exchangebank.h"
#include "exchange/formats.h"
#include "support/recordingport.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

using namespace lq;
namespace fs = std::filesystem;

const std::string kPng = [] {
    std::string b;
    DecodeBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC", b);
    return b;
}();

std::string Fixture(const std::string& name) { return std::string(LQ_FIXTURES) + "/exchange/" + name; }

class TempDir {
public:
    TempDir() {
        char t[] = "/tmp/lqexchangeXXXXXX";
        path_ = ::mkdtemp(t);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A question as the bank gets it.
struct Row {
    std::string chapter, kind, ti, daan;
    bool picture = false;
    std::string fz = "0";
};

std::ostream& operator<<(std::ostream& o, const Row& r) {
    return o << r.chapter << " | " << r.kind << " | " << r.ti << " | " << r.daan << " | " << r.picture << " | " << r.fz;
}

void ExpectRows(const ImportPlan& plan, const std::vector<Row>& want, const std::string& file) {
    ASSERT_TRUE(plan.error.empty()) << file << ": " << plan.error;
    ASSERT_EQ(plan.rows.size(), want.size()) << file;
    for (size_t i = 0; i < want.size(); ++i) {
        const ImportRow& got = plan.rows[i];
        SCOPED_TRACE(file + " question " + std::to_string(i + 1));
        EXPECT_EQ(got.chapter, want[i].chapter);
        EXPECT_EQ(got.kind, want[i].kind);
        EXPECT_EQ(got.ti, want[i].ti);
        EXPECT_EQ(got.daan, want[i].daan);
        EXPECT_EQ(!got.picture.empty(), want[i].picture);
        if (want[i].picture) EXPECT_EQ(got.picture, kPng);
        EXPECT_EQ(got.fz, want[i].fz);
    }
}

struct ReadCase {
    const char* file;
    std::vector<Row> rows;
    std::map<std::string, int> skipped;
    size_t notes = 0;
};

TEST(ExchangeReaders, EachConstructBecomesTheBanksOwnConventions) {
    const std::string d = "默认章";
    const std::vector<ReadCase> cases = {
        {"categories.gift",
         {{"第一章", "单项选择", "中国的首都是哪里?\r\nA.北京\r\nB.上海\r\nC.广州", "A"},
          {"第二章", "单项选择", "一年有几个季节?\r\nA.三个\r\nB.四个\r\nC.五个", "B"}}},
        {"weights.gift",
         {{d, "多项选择", "哪些是直辖市?\r\nA.北京\r\nB.上海\r\nC.广州\r\nD.杭州", "AB"},
          {d, "单项选择", "难题\r\nA.错的\r\nB.一半分\r\nC.全对", "C"}},
         {},
         1},
        {"truefalse.gift",
         {{d, "判断", "地球是圆的。", "对"}, {d, "判断", "太阳从西边升起。", "错 【解析】太阳从东边升起"}}},
        {"shortanswer.gift",
         {{d, "填空", "Who's buried in Grant's tomb?", "Grant 【其他答案】Ulysses S. Grant"},
          {d, "填空", "长城位于(  )北部。", "中国"},
          {d, "单项选择", "Moodle costs (  ) to download.\r\nA.lots of money\r\nB.nothing\r\nC.a small amount", "B"}}},
        {"essay.gift",
         {{d, "简答", "请简述计算机的组成。", "运算器、控制器、存储器、输入设备和输出设备"},
          {d, "简答", "谈谈你的学习体会。", ""}}},
        {"escapes.gift",
         {{d, "单项选择", "1 \\+ 1 = 2 吗\\? 用 { 和 } 括起来,~ 和 # 也要转义\r\nA.对: 是的\r\nB.不=对", "A"}}},
        {"formats.gift",
         {{d, "单项选择", "x < y && 粗体\r\n第二行\r\nA.是\r\nB.否", "A", true},
          {d, "判断", "**markdown** 文本", "对"},
          {d, "判断", "<b>不是标签</b>", "错"}}},
        {"bom_crlf.gift",
         {{"网络", "单项选择", "TCP是面向连接的吗?\r\nA.是\r\nB.否", "A"}, {"网络", "填空", "IP地址有(  )位。", "32"}}},
        {"skipped.gift", {{d, "判断", "留下的题", "对"}}, {{"数值题", 1}, {"匹配题", 1}, {"说明文字(没有答案)", 1}}},
        {"aiken.txt",
         {{d, "单项选择", "Which is a fruit?\r\nA.Apple\r\nB.Brick\r\nC.Chair", "A"},
          {d, "多项选择", "下列哪些是质数?\r\nA.2\r\nB.4\r\nC.5\r\nD.9", "AC"}}},
        {"moodle.xml",
         {{"第一章", "单项选择", "中国的首都是哪里?\r\nA.北京\r\nB.上海", "A 【解析】北京是首都", true, "2"},
          {"第一章", "多项选择", "哪些是直辖市?\r\nA.北京\r\nB.广州\r\nC.重庆", "AC"},
          {"第二节 a/b", "判断", "地球是圆的。\r\n第二行", "错"},
          {"第二节 a/b", "填空", "长城位于哪个国家?", "中国 【其他答案】中华人民共和国"},
          {"第二节 a/b", "简答", "请简述 <CPU> 的作用。", "运算和控制"}},
         {{"匹配题", 1}, {"完形填空(Cloze)", 1}}},
    };
    for (const auto& c : cases) {
        ExchangeRead read = ReadExchange(Fixture(c.file));
        ExpectRows(PlanImport(read, d, {}), c.rows, c.file);
        EXPECT_EQ(read.skipped, c.skipped) << c.file;
        EXPECT_EQ(read.notes.size(), c.notes) << c.file;
    }
}

TEST(ExchangeReaders, BadInputNamesTheLineOrQuestionAndYieldsNothing) {
    TempDir tmp;
    const std::string big = tmp.path() + "/big.gift";
    { std::ofstream(big) << "x"; }
    fs::resize_file(big, 50u << 20);
    const std::string gbk = tmp.path() + "/gbk.gift";
    { std::ofstream(gbk, std::ios::binary) << "\xd6\xd0\xce\xc4 {T}\n"; }
    const std::string utf16 = tmp.path() + "/utf16.txt";
    { std::ofstream(utf16, std::ios::binary) << std::string("\xff\xfe" "A\0", 4); }
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {Fixture("broken_brace.gift"), {"第3行", "第二题少了右括号", "没有配对的 }"}},
        {Fixture("bad_picture.gift"), {"第3行", "坏图", "无法解码"}},
        {Fixture("aiken_bad.txt"), {"第4行", "“D”不是选项的字母"}},
        {Fixture("aiken_noanswer.txt"), {"第6行开始的题没有 ANSWER"}},
        {Fixture("notquiz.xml"), {"<quiz>"}},
        {Fixture("broken.xml"), {"第5行"}},
        {Fixture("bad_picture.xml"), {"第8行", "坏图", "a.png", "无法解码"}},
        {big, {"文件太大", "50.0 MB"}},
        {gbk, {"第1行", "UTF-8"}},
        {utf16, {"UTF-16"}},
        {tmp.path() + "/missing.gift", {"无法打开文件"}},
    };
    for (const auto& [file, parts] : cases) {
        ExchangeRead read = ReadExchange(file);
        EXPECT_FALSE(read.ok()) << file;
        EXPECT_TRUE(read.questions.empty()) << file;
        for (const auto& p : parts) EXPECT_NE(read.error.find(p), std::string::npos) << file << ": " << read.error;
        ImportPlan plan = PlanImport(read, "章", {});
        EXPECT_TRUE(plan.rows.empty());
        EXPECT_EQ(plan.error, read.error);
    }
    // Unbalanced or misplaced GIFT constructs, written inline.
    for (const char* text : {"题 {=A ~B", "题 } 多余", "题 {=A {~B}}", "题 {=A} 再 {=B}", "题 {~A ~B}", "题 {~%abc%A =B}",
                             "::没有结尾 题 {T}", "题 {A =B}"}) {
        ExchangeRead read = ReadGift(text);
        EXPECT_FALSE(read.ok()) << text;
        EXPECT_NE(read.error.find("第1行"), std::string::npos) << text << ": " << read.error;
    }
}

TEST(ExchangeReaders, QuestionsWithoutACategoryNeedAChosenChapterAndTypesFollowTheTypeList) {
    ExchangeRead read = ReadExchange(Fixture("aiken.txt"));
    ImportPlan none = PlanImport(read, "  ", {});
    EXPECT_TRUE(none.rows.empty());
    EXPECT_NE(none.error.find("请先选择章节"), std::string::npos) << none.error;

    ExchangeRead mixed = ReadExchange(Fixture("moodle.xml"));
    ImportPlan plan = PlanImport(mixed, "", {"论述题", "判断题", "单项选择题", "多选", "多项选择题", "名词解释", "简答题"});
    ASSERT_TRUE(plan.error.empty()) << plan.error;
    std::vector<std::string> kinds;
    for (const auto& r : plan.rows) kinds.push_back(r.kind);
    EXPECT_EQ(kinds, (std::vector<std::string>{"单项选择题", "多项选择题", "判断题", "填空", "简答题"}));
    EXPECT_EQ(plan.counts.at({"第二节 a/b", "判断题"}), 1);
    std::string preview = ImportPreview(mixed, plan);
    EXPECT_NE(preview.find("共 5 道题"), std::string::npos) << preview;
    EXPECT_NE(preview.find("第一章 / 多项选择题: 1"), std::string::npos) << preview;
    EXPECT_NE(preview.find("跳过的题 2 道"), std::string::npos) << preview;
    EXPECT_EQ(NewChapters(plan, {"第一章"}), std::vector<std::string>{"第二节 a/b"});
}

// ---------------------------------------------------------------- round trips through the bank

class ExchangeBank : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tmp.path() + "/data");
        db = std::make_unique<TDM>(tmp.path());
        ASSERT_TRUE(db->connected()) << db->lastError();
        data.local = db.get();
        data.userName = "单机";
    }

    void Put(const std::string& spec, const Row& r) {
        Dataset buf;
        ASSERT_TRUE(data.FetchEmpty("questions", buf));
        ASSERT_TRUE(SaveNewQuestion(data, buf, spec, {r.chapter, r.kind, r.ti, r.daan, r.fz, r.picture ? kPng : ""}));
    }

    std::vector<Row> Bank(const std::string& spec) {
        Dataset ds;
        EXPECT_TRUE(data.FetchDataset("select * from questions where spec=" + Quoted(spec), ds));
        std::vector<Row> rows;
        for (ds.first(); !ds.eof(); ds.next()) {
            EXPECT_TRUE(ds.isNull("picture") || ds.asString("picture") == kPng);
            rows.push_back({ds.asString("kemu"), ds.asString("kind"), ds.asString("ti"), ds.asString("daan"),
                            !ds.isNull("picture"), ds.asString("fz")});
        }
        return rows;
    }

    // Every family, pictures, explanations, alternatives, specials of both formats, two chapters.
    const std::vector<Row> source = {
        {"第一章", "单项选择", "中国的首都是哪里?\r\nA.北京\r\nB.上海\r\nC.广州", "A 【解析】北京是首都", true, "2"},
        {"第一章", "多项选择", "哪些是直辖市?\r\nA.北京\r\nB.上海\r\nC.广州\r\nD.杭州", "AB", false, "3"},
        {"第一章", "判断", "1 + 1 = 2 {对吗}? a:b ~ #1 \\ <b>&amp;</b>", "对", false, "1"},
        {"第二章", "判断", "看图回答:\r\n图中是红色的。", "错", true, "1"},
        {"第二章", "填空", "首都是(      ),最大的城市是(      )。", "北京、上海 【其他答案】北平、沪", false, "4"},
        {"第二章", "填空", "Who's buried in Grant's tomb?", "Grant", false, "1"},
        {"第一章", "简答", "请简述 CPU 的作用。\r\n\r\n(不少于50字)", "运算和控制【第3章】", false, "10"},
        {"第二章", "多项选择", "  选出偶数\r\nA.2\r\nB. 3\r\nC.4 = 四", "AC", true, "1.5"},
    };

    std::vector<Row> Expected() const {
        // Grouped by chapter; the stem's leading spaces and the option's extra space are layout.
        std::vector<Row> rows;
        for (const char* c : {"第一章", "第二章"})
            for (const auto& r : source)
                if (r.chapter == c) rows.push_back(r);
        for (auto& r : rows)
            if (r.ti.rfind("  选出偶数", 0) == 0) r.ti = "选出偶数\r\nA.2\r\nB.3\r\nC.4 = 四";
        return rows;
    }

    TempDir tmp;
    std::unique_ptr<TDM> db;
    DataAccess data;
};

TEST_F(ExchangeBank, BankToGiftToBankAndBankToMoodleXmlToBankKeepTheQuestions) {
    for (const auto& r : source) Put("SRC", r);
    for (auto format : {ExchangeFormat::Gift, ExchangeFormat::MoodleXml}) {
        SCOPED_TRACE(ExchangeFormatName(format));
        const std::string spec = format == ExchangeFormat::Gift ? "GIFT" : "XML";
        ExportSet set = ExportBank(data, "SRC");
        ASSERT_TRUE(set.error.empty()) << set.error;
        EXPECT_TRUE(set.notes.empty());
        const std::string file = tmp.path() + (format == ExchangeFormat::Gift ? "/bank.gift" : "/bank.xml");
        std::string err;
        ASSERT_TRUE(WriteExchangeFile(file, ExportFormatOf(file), set.questions, err)) << err;

        ExchangeRead read = ReadExchange(file);
        ASSERT_TRUE(read.ok()) << read.error;
        EXPECT_TRUE(read.skipped.empty());
        ImportPlan plan = PlanImport(read, "", {});
        lqtest::RecordingPort<> ui;
        ASSERT_EQ(ImportIntoBank(data, spec, plan, ui, err), int(source.size())) << err;
        EXPECT_EQ(ui.pos, int(source.size()));

        std::vector<Row> want = Expected();
        // GIFT has no points: the questions come back worth nothing, as batch import writes them.
        if (format == ExchangeFormat::Gift)
            for (auto& r : want) r.fz = "0";
        std::vector<Row> got = Bank(spec);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].chapter, want[i].chapter);
            EXPECT_EQ(got[i].kind, want[i].kind);
            EXPECT_EQ(got[i].ti, want[i].ti);
            EXPECT_EQ(got[i].daan, want[i].daan);
            EXPECT_EQ(got[i].picture, want[i].picture);
            EXPECT_EQ(got[i].fz, want[i].fz);
        }
    }
}

TEST_F(ExchangeBank, OneChapterExportsAloneAndUnwritableChoicesAreLeftOutWithANote) {
    for (const auto& r : source) Put("SRC", r);
    Put("SRC", {"第二章", "单项选择", "没有选项的选择题", "A"});
    Put("SRC", {"第二章", "单项选择", "没有答案\r\nA.甲\r\nB.乙", ""});
    Put("OTHER", {"第二章", "判断", "别的专业", "对"});
    ExportSet one = ExportBank(data, "SRC", "第二章");
    ASSERT_TRUE(one.error.empty());
    EXPECT_EQ(one.questions.size(), 4u);
    for (const auto& q : one.questions) EXPECT_EQ(q.chapter, "第二章");
    ASSERT_EQ(one.notes.size(), 2u);
    EXPECT_NE(one.notes[0].find("找不到 A. B. 选项"), std::string::npos) << one.notes[0];
    EXPECT_NE(one.notes[1].find("没有答案字母"), std::string::npos) << one.notes[1];
}

TEST_F(ExchangeBank, PaperFileExportsWithPointsAndThePaperNameAsCategory) {
    Dataset paper;
    ASSERT_TRUE(data.FetchEmpty("test", paper));
    const std::vector<std::array<std::string, 4>> rows = {
        {"单项选择", "题一\r\nA.甲\r\nB.乙", "B", "2.5"}, {"判断", "题二", "对", "5"}};
    for (const auto& r : rows) {
        paper.append();
        paper.setText("primaryguid", NewGuidText());
        paper.setText("spec", "期中试卷A");
        paper.setText("kind", r[0]);
        paper.setText("ti", r[1]);
        paper.setText("daan", r[2]);
        paper.setText("fz", r[3]);
        paper.post();
        ASSERT_TRUE(data.SaveDatasetRow("test", paper));
    }
    const std::string file = tmp.path() + "/paper.test";
    ASSERT_TRUE(SaveSnapshotFile(paper, file));

    for (ExportSet set : {ExportPaperFile(file), ExportPaper(data, "期中试卷A")}) {
        ASSERT_TRUE(set.error.empty()) << set.error;
        ExchangeRead back = ReadMoodleXml(WriteMoodleXml(set.questions));
        ASSERT_TRUE(back.ok()) << back.error;
        ASSERT_EQ(back.questions.size(), 2u);
        EXPECT_EQ(back.questions[0].chapter, "期中试卷A");
        EXPECT_EQ(back.questions[0].points, "2.5");
        EXPECT_EQ(back.questions[0].key, "B");
        EXPECT_EQ(back.questions[1].points, "5");
    }
    EXPECT_FALSE(ExportPaperFile(tmp.path() + "/none.test").error.empty());
}

// The element names and nesting of Moodle's documented XML format.
TEST_F(ExchangeBank, MoodleXmlWeWriteIsWellFormedWithMoodlesElements) {
    for (const auto& r : source) Put("SRC", r);
    std::string xml = WriteMoodleXml(ExportBank(data, "SRC").questions);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str())) << xml.substr(0, 300);
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    pugi::xml_node quiz = doc.document_element();
    EXPECT_STREQ(quiz.name(), "quiz");
    const std::set<std::string> common = {"name", "questiontext", "generalfeedback", "defaultgrade", "penalty", "hidden",
                                          "idnumber"};
    const std::map<std::string, std::set<std::string>> own = {
        {"multichoice", {"single", "shuffleanswers", "answernumbering", "showstandardinstruction", "correctfeedback",
                         "partiallycorrectfeedback", "incorrectfeedback", "answer"}},
        {"truefalse", {"answer"}},
        {"shortanswer", {"usecase", "answer"}},
        {"essay", {"responseformat", "responserequired", "responsefieldlines", "attachments", "attachmentsrequired",
                   "graderinfo", "responsetemplate"}},
    };
    std::map<std::string, int> types;
    int files = 0;
    for (pugi::xml_node q : quiz.children()) {
        if (q.type() == pugi::node_comment) continue;
        ASSERT_STREQ(q.name(), "question");
        std::string type = q.attribute("type").value();
        ++types[type];
        if (type == "category") {
            EXPECT_EQ(std::string(q.child("category").child_value("text")).rfind("$course$/top/第", 0), 0u);
            continue;
        }
        ASSERT_TRUE(own.count(type)) << type;
        for (pugi::xml_node c : q.children())
            EXPECT_TRUE(common.count(c.name()) || own.at(type).count(c.name())) << type << " has <" << c.name() << ">";
        for (const char* must : {"name", "questiontext", "defaultgrade"}) EXPECT_TRUE(q.child(must)) << must;
        EXPECT_TRUE(q.child("name").child("text"));
        EXPECT_STREQ(q.child("questiontext").attribute("format").value(), "html");
        EXPECT_TRUE(q.child("questiontext").child("text"));
        for (pugi::xml_node f : q.child("questiontext").children("file")) {
            ++files;
            EXPECT_STREQ(f.attribute("encoding").value(), "base64");
            EXPECT_STREQ(f.attribute("path").value(), "/");
            std::string src = "@@PLUGINFILE@@/" + std::string(f.attribute("name").value());
            EXPECT_NE(std::string(q.child("questiontext").child_value("text")).find(src), std::string::npos);
        }
        for (pugi::xml_node a : q.children("answer")) {
            EXPECT_TRUE(a.attribute("fraction"));
            EXPECT_TRUE(a.child("text"));
            EXPECT_TRUE(a.child("feedback").child("text"));
        }
    }
    EXPECT_EQ(types, (std::map<std::string, int>{{"category", 2}, {"multichoice", 3}, {"truefalse", 2},
                                                  {"shortanswer", 2}, {"essay", 1}}));
    EXPECT_EQ(files, 3);
    // Fractions of a multiple-answer question: the right ones share 100, the wrong ones take it all away.
    pugi::xml_node multi = quiz.find_child([](pugi::xml_node n) {
        return std::string(n.child_value("single")) == "false";
    });
    std::vector<std::string> fractions;
    for (pugi::xml_node a : multi.children("answer")) fractions.push_back(a.attribute("fraction").value());
    EXPECT_EQ(fractions, (std::vector<std::string>{"50", "50", "-100", "-100"}));
}

}  // namespace
