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

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

using namespace lq;
namespace fs = std::filesystem;

// The lambda is called on the spot, so the picture is decoded once, before the tests run. Tests
// compare pictures with these bytes exactly, so the picture inside the fixture files has to be the
// same one.
const std::string kPng = [] {
    std::string b;
    DecodeBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC", b);
    return b;
}();

// LQ_FIXTURES has to be defined by the build as a string holding the fixture directory.
std::string Fixture(const std::string& name) { return std::string(LQ_FIXTURES) + "/exchange/" + name; }

// A fresh directory for one test, removed with its contents when the object goes out of scope. As
// a class member it must outlive whatever keeps files open inside it.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the chosen name over the six X characters, so the template has to be a
        // writable array and not a pointer to a literal.
        char t[] = "/tmp/lqexchangeXXXXXX";
        path_ = ::mkdtemp(t);
    }
    ~TempDir() {
        // With an error_code, remove_all reports a failure through ec instead of throwing, which a
        // destructor must not do.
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
    // The defaults for picture and fz keep the tables below short: a question from a file that
    // carries no points is expected with the score "0".
    bool picture = false;
    std::string fz = "0";
};

// The two ASSERTs come first because the loop indexes plan.rows by the positions of want. A
// failing ASSERT leaves this helper but not the calling test, so a caller with several files goes
// on to the next one.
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
        // Presence is compared first and the bytes just where a picture is wanted, so a surplus
        // picture fails as well as a missing one.
        EXPECT_EQ(!got.picture.empty(), want[i].picture);
        if (want[i].picture) {
            EXPECT_EQ(got.picture, kPng);
        }
        EXPECT_EQ(got.fz, want[i].fz);
    }
}

// One fixture with what reading it must give. skipped maps the reason for leaving questions out to
// their number, while for the notes the count is enough; their wording is checked in the tests
// further down.
struct ReadCase {
    const char* file;
    std::vector<Row> rows;
    std::map<std::string, int> skipped;
    size_t notes = 0;
};

TEST(ExchangeReaders, EachConstructBecomesTheBanksOwnConventions) {
    // The chapter for questions whose file names no category. Where a file has categories, as
    // categories.gift does, these win over it.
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
          {d, "单项选择", "Moodle costs (  ) to download.\r\nA.lots of money\r\nB.nothing\r\nC.a small amount", "B"}},
         {},
         1},   // "Ulysses" at 50 %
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
         {{"匹配题", 1}, {"完形填空(Cloze)", 1}},
         1},   // the short answer worth 50 %
    };
    // PlanImport gets an empty type list here, so the kinds keep their short names such as 单项选择.
    // With a list they take the names from that list, which a later test covers.
    for (const auto& c : cases) {
        ExchangeRead read = ReadExchange(Fixture(c.file));
        ExpectRows(PlanImport(read, d, {}), c.rows, c.file);
        EXPECT_EQ(read.skipped, c.skipped) << c.file;
        EXPECT_EQ(read.notes.size(), c.notes) << c.file;
    }
}

// These are failures of the whole file, as against single bad questions: ok() is false, no
// question is handed out, and the plan made from such a read repeats the same error, so a caller
// may show either.
TEST(ExchangeReaders, AFileThatCannotBeReadIsRefusedWithItsReason) {
    TempDir tmp;
    const std::string big = tmp.path() + "/big.gift";
    { std::ofstream(big) << "x"; }
    // Growing the file by its size alone avoids writing 50 MB of data. 50u << 20 is 52,428,800
    // bytes, which the message shows as "50.0 MB".
    fs::resize_file(big, 50u << 20);
    const std::string gbk = tmp.path() + "/gbk.gift";
    { std::ofstream(gbk, std::ios::binary) << "\xd6\xd0\xce\xc4 {T}\n"; }
    // The length 4 is given because the text ends in a zero byte, which would otherwise end it
    // early. The literal is split before A since A is a hex digit and would be taken into the
    // escape \xfe.
    const std::string utf16 = tmp.path() + "/utf16.txt";
    { std::ofstream(utf16, std::ios::binary) << std::string("\xff\xfe" "A\0", 4); }
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {Fixture("notquiz.xml"), {"<quiz>"}},
        {Fixture("broken.xml"), {"第5行"}},
        {big, {"文件太大", "50.0 MB"}},
        {gbk, {"第1行", "UTF-8"}},
        {utf16, {"UTF-16"}},
        {tmp.path() + "/missing.gift", {"无法打开文件"}},
    };
    // Every listed part must occur in the message, so the rest of its wording can change without
    // touching this test.
    for (const auto& [file, parts] : cases) {
        ExchangeRead read = ReadExchange(file);
        EXPECT_FALSE(read.ok()) << file;
        EXPECT_TRUE(read.questions.empty()) << file;
        for (const auto& p : parts) EXPECT_NE(read.error.find(p), std::string::npos) << file << ": " << read.error;
        ImportPlan plan = PlanImport(read, "章", {});
        EXPECT_TRUE(plan.rows.empty());
        EXPECT_EQ(plan.error, read.error);
    }
}

// A bad question is named with its line; the questions around it are read and can be imported.
TEST(ExchangeReaders, BadQuestionsAreNamedWithTheirLinesAndTheRestIsRead) {
    // The expected parts are looked for in the first bad entry, so an input may hold further bad
    // questions as long as the one described comes first.
    struct Case {
        std::string name;
        std::string text;   // empty: the fixture file of that name
        ExchangeFormat format;
        std::vector<std::string> good;           // stems read
        std::vector<std::string> badParts;       // in the one bad entry
    };
    // Short names that keep the table below readable.
    const auto G = ExchangeFormat::Gift, A = ExchangeFormat::Aiken;
    const std::vector<Case> cases = {
        {"broken_brace.gift", "", G, {"第一题", "第三题"}, {"第3行", "第二题少了右括号", "没有配对的 }"}},
        {"bad_picture.gift", "", G, {"第一题"}, {"第3行", "坏图", "无法解码"}},
        {"aiken_bad.txt", "", A, {}, {"第1行", "第4行", "“D”不是选项的字母"}},
        {"aiken_noanswer.txt", "", A, {"Which is a fruit?"}, {"第6行", "Second question", "没有 ANSWER"}},
        {"bad_picture.xml", "", ExchangeFormat::MoodleXml, {"好题"}, {"第8行", "坏图", "a.png", "无法解码"}},
        {"gift: extra }", "好 {T}\n\n坏 } 多余\n\n也好 {F}\n", G, {"好", "也好"}, {"第3行", "多余的 }"}},
        {"gift: nested {", "坏 {=A {~B}}\n\n好 {T}", G, {"好"}, {"第1行", "{ 里又有 {"}},
        {"gift: two blocks", "坏 {=A} 再 {=B}\n\n好 {T}", G, {"好"}, {"第1行", "不止一组"}},
        {"gift: no right answer", "好 {T}\n\n坏 {~A ~B}", G, {"好"}, {"第3行", "没有正确答案"}},
        {"gift: weight beyond 100", "坏 {~%150%A =B}\n\n好 {T}", G, {"好"}, {"第1行", "%150%", "超出"}},
        {"gift: open title", "::没有结尾 坏 {T}\n\n好 {T}", G, {"好"}, {"第1行", "::"}},
        {"gift: no mark", "坏 {A =B}\n\n好 {T}", G, {"好"}, {"第1行", "= 或 ~"}},
        {"aiken: answer line alone, missing answer line",
         "Q1?\nA. x\nB. y\nQ2?\nA)one\nB)two\nANSWER: B\n\nQ3?\nANSWER: A\n\nQ4?\nA. a\nB. b\nANSWER: A\n",
         A, {"Q2?", "Q4?"}, {"第1行", "Q1?", "缺少 ANSWER"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty text selects the fixture of that name. For inline text the format has to be
        // passed, because there is no file name to tell it from.
        ExchangeRead read = c.text.empty() ? ReadExchange(Fixture(c.name)) : ReadExchangeText(c.text, c.format);
        // A bad question does not make the read fail: ok() stays true and the trouble is reported
        // in read.bad.
        ASSERT_TRUE(read.ok()) << read.error;
        std::vector<std::string> stems;
        for (const auto& q : read.questions) stems.push_back(q.stem);
        EXPECT_EQ(stems, c.good);
        ASSERT_FALSE(read.bad.empty());
        for (const auto& p : c.badParts) EXPECT_NE(read.bad[0].find(p), std::string::npos) << read.bad[0];
        ImportPlan plan = PlanImport(read, "章", {});
        // Each good stem has to arrive as a row of the plan, so a bad neighbour costs no good
        // question.
        EXPECT_EQ(plan.rows.size(), c.good.size());
        const std::string preview = ImportPreview(read, plan);
        // The preview is what the user decides on, so it has to show both the number of bad
        // questions and the text of the first one.
        EXPECT_NE(preview.find("不能导入的题 " + std::to_string(read.bad.size()) + " 道"), std::string::npos) << preview;
        EXPECT_NE(preview.find(read.bad[0]), std::string::npos) << preview;
    }
    // Aiken: the third question's lone ANSWER line is a second bad question of its own.
    ExchangeRead aiken = ReadAiken("Q1?\nA. x\nB. y\nQ2?\nA. a\nB. b\nANSWER: A\n\nQ3?\nANSWER: A\n");
    ASSERT_EQ(aiken.bad.size(), 2u);
    EXPECT_NE(aiken.bad[1].find("第9行"), std::string::npos) << aiken.bad[1];
    EXPECT_NE(aiken.bad[1].find("第10行的 ANSWER 前面没有选项"), std::string::npos) << aiken.bad[1];
}

// What Moodle makes of the answers of a GIFT question, read into the bank's conventions.
TEST(ExchangeReaders, GiftAnswersAreReadAsMoodleReadsThem) {
    struct Case {
        const char* gift;
        const char* kind;   // empty: skipped
        const char* ti;
        const char* daan;
        std::vector<std::string> noteParts;
    };
    // At most one weight is taken off an answer. In "=%100%%20%" the 100 is the weight and "%20%"
    // stays as the answer's text; in "~%0%%25%y" the weight is 0 and the option reads "%25%y".
    const std::vector<Case> cases = {
        // A percent sign that is no weight is text, after "=" and after "~".
        {"题 {=%50 off ~%30 off}", "单项选择", "题\r\nA.%50 off\r\nB.%30 off", "A", {}},
        // After "=" of a choice question even "%50%" is text; after "~" it is a weight.
        {"题 {=%50%x ~%0%%25%y}", "单项选择", "题\r\nA.%50%x\r\nB.%25%y", "A", {}},
        // "->" in a choice question is text; only "=" answers all holding "->" make a matching question.
        {"题 {=p->x ~p.x}", "单项选择", "题\r\nA.p->x\r\nB.p.x", "A", {}},
        {"题 {=a -> 1 =b -> 2}", "", "", "", {}},
        // Format tags of answers and of the general feedback.
        {"题 {=[plain]blue ~[html]<b>red</b> ####[html]Here is <i>why</i>}", "单项选择", "题\r\nA.blue\r\nB.red",
         "A 【解析】Here is why", {}},
        {"[html]<b>粗</b> {=[markdown]**x** ~y}", "单项选择", "粗\r\nA.**x**\r\nB.y", "A", {}},
        {"题 {T ####【解析】[html]不是标签}", "判断", "题", "对 【解析】[html]不是标签", {}},
        // Short answers with partial credit are named, not silently dropped.
        {"题 {=Cat =%50%Kat =%0%Dog}", "填空", "题", "Cat", {"第1行", "“Kat”(50%)", "“Dog”(0%)"}},
        {"题 {=%100%Cat =%100%%20%}", "填空", "题", "Cat 【其他答案】%20%", {}},
        {"题 {~%50%a ~%50%b ~%-100%c}", "多项选择", "题\r\nA.a\r\nB.b\r\nC.c", "AB", {}},
        {"题 {~[html]<img src\\=\"x.png\">a =b}", "单项选择", "题\r\nA.a\r\nB.b", "B", {"选项中的图片没有导入"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gift);
        ExchangeRead read = ReadGift(c.gift);
        ASSERT_TRUE(read.ok()) << read.error;
        // gtest builds the message just when the check fails, so read.bad[0] is not touched while
        // the list is empty.
        EXPECT_TRUE(read.bad.empty()) << read.bad[0];
        // A matching question is not bad but has no counterpart in the bank: it leaves no
        // question, no bad entry and one reason under skipped.
        if (!*c.kind) {
            EXPECT_TRUE(read.questions.empty());
            EXPECT_EQ(read.skipped.size(), 1u);
            continue;
        }
        ImportPlan plan = PlanImport(read, "章", {});
        ASSERT_EQ(plan.rows.size(), 1u);
        EXPECT_EQ(plan.rows[0].kind, c.kind);
        EXPECT_EQ(plan.rows[0].ti, c.ti);
        EXPECT_EQ(plan.rows[0].daan, c.daan);
        // A case expects no note or exactly one. The ASSERT also guards the access to notes[0] in
        // the loop that follows.
        ASSERT_EQ(read.notes.size(), c.noteParts.empty() ? 0u : 1u);
        for (const auto& p : c.noteParts) EXPECT_NE(read.notes[0].find(p), std::string::npos) << read.notes[0];
    }
}

// The three options use ")" without a space, "." without a space and ")" with one. Letter, mark
// and space are cut off in every form, so the stored texts hold the words alone.
TEST(ExchangeReaders, AikenOptionsNeedNoSpaceAfterTheirBracket) {
    ExchangeRead read = ReadAiken("Which is right?\nA)Incorrect\nB.Correct\nC) Also wrong\nANSWER: B\n");
    ASSERT_EQ(read.questions.size(), 1u);
    EXPECT_EQ(read.questions[0].options, (std::vector<std::string>{"Incorrect", "Correct", "Also wrong"}));
    EXPECT_EQ(read.questions[0].key, "B");
}

// Pictures of Moodle XML in every form it has used; what cannot be held is named.
TEST(ExchangeReaders, MoodleXmlPicturesInEitherFormAndWhatIsLeftOut) {
    // Encoding kPng itself lets the test demand exactly these bytes after reading.
    const std::string b64 = EncodeBase64(kPng);
    // Wraps a body into a complete true/false question whose right answer is true. The cases then
    // differ just in the question text and the elements holding pictures or other files.
    auto quiz = [](const std::string& body) {
        return "<?xml version=\"1.0\"?>\n<quiz>\n<question type=\"truefalse\">\n<name><text>图</text></name>\n" + body +
               "\n<answer fraction=\"100\"><text>true</text></answer>\n<answer fraction=\"0\"><text>false</text>"
               "</answer>\n</question>\n</quiz>\n";
    };
    // A case wants at most one note, and notes lists the parts which that note must contain.
    struct Case {
        const char* name;
        std::string body;
        bool picture;
        std::vector<std::string> notes;
    };
    // One question holds one picture. With both forms present the first picture is kept and a note
    // tells of the other; a sound file or a picture in the feedback is left out with a note, and
    // the question itself is still read.
    const std::vector<Case> cases = {
        {"older form", "<questiontext format=\"html\"><text>看图</text></questiontext>\n<image>map.png</image>"
                       "\n<image_base64>" + b64 + "</image_base64>", true, {}},
        {"older form without the bytes", "<questiontext format=\"html\"><text>看图</text></questiontext>"
                                         "<image>pics/map.png</image>", false, {"pics/map.png", "不在文件中"}},
        {"both forms", "<questiontext format=\"html\"><text><![CDATA[看图<img src=\"@@PLUGINFILE@@/a.png\">]]></text>"
                       "<file name=\"a.png\" encoding=\"base64\">" + b64 + "</file></questiontext>"
                       "<image_base64>" + b64 + "</image_base64>", true, {"只导入了第一张图片"}},
        {"audio file", "<questiontext format=\"html\"><text><![CDATA[听<a href=\"@@PLUGINFILE@@/s.mp3\">录音</a>]]>"
                       "</text><file name=\"s.mp3\" encoding=\"base64\">SUQzBAAAAAAA</file></questiontext>",
         false, {"s.mp3", "不是图片"}},
        {"picture in the feedback", "<questiontext format=\"html\"><text>题</text></questiontext><generalfeedback "
                                    "format=\"html\"><text><![CDATA[<img src=\"@@PLUGINFILE@@/f.png\">]]></text>"
                                    "<file name=\"f.png\" encoding=\"base64\">" + b64 + "</file></generalfeedback>",
         false, {"解析中的图片"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExchangeRead read = ReadMoodleXml(quiz(c.body));
        ASSERT_TRUE(read.ok()) << read.error;
        ASSERT_TRUE(read.bad.empty()) << read.bad[0];
        ASSERT_EQ(read.questions.size(), 1u);
        // The empty text stands for no picture, so a case without one also proves that nothing
        // else, such as the sound file's bytes, has been taken for it.
        EXPECT_EQ(read.questions[0].picture, c.picture ? kPng : "");
        ASSERT_EQ(read.notes.size(), c.notes.empty() ? 0u : 1u);
        for (const auto& p : c.notes) EXPECT_NE(read.notes[0].find(p), std::string::npos) << read.notes[0];
    }
    // A picture in an option of a choice question.
    ExchangeRead read = ReadMoodleXml(
        "<quiz><question type=\"multichoice\"><questiontext><text>哪个?</text></questiontext>"
        "<answer fraction=\"100\" format=\"html\"><text><![CDATA[<img src=\"@@PLUGINFILE@@/o.png\">甲]]></text>"
        "<file name=\"o.png\" encoding=\"base64\">" + b64 + "</file></answer>"
        "<answer fraction=\"0\"><text>乙</text></answer></question></quiz>");
    // The option loses its picture but keeps its text 甲, so the question is still usable and the
    // note names what is gone.
    ASSERT_EQ(read.questions.size(), 1u);
    EXPECT_EQ(read.questions[0].options, (std::vector<std::string>{"甲", "乙"}));
    ASSERT_EQ(read.notes.size(), 1u);
    EXPECT_NE(read.notes[0].find("选项或答案中的图片"), std::string::npos) << read.notes[0];
}

// ---------------------------------------------------------------- the bank's rows as the writers see them

TEST(ExchangeModel, TheFirstLineOfABankQuestionIsAlwaysItsStem) {
    // How the options lay in the bank's text: each on its own line, on the stem's line, or
    // together on the line below the stem. The layout is kept so that writing and reading give
    // back the same text and not just the same options.
    const auto lines = OptionLayout::OnePerLine, after = OptionLayout::AfterStem, below = OptionLayout::LineBelow;
    struct Case {
        const char* ti;
        const char* stem;
        std::vector<std::string> options;
        OptionLayout layout;
    };
    // The letter A followed by a space is the trap, since it begins both the option "A 甲" and the
    // sentence "A car is red." In 题干\r\nA car is red.\r\nA.x\r\nB.y the options start at the later
    // "A.", and the sentence stays in the stem. A text that starts with "A." has an empty stem.
    const std::vector<Case> cases = {
        {"A car travels 60 km in one hour. How fast is it?\r\nA.60 km/h\r\nB.30 km/h", "A car travels 60 km in one hour. How fast is it?",
         {"60 km/h", "30 km/h"}, lines},
        {"A question.\r\nA 甲\r\nB 乙", "A question.", {"甲", "乙"}, lines},
        {"题干\r\nA car is red.\r\nA.x\r\nB.y", "题干\r\nA car is red.", {"x", "y"}, lines},
        {"A question. A.x B.y", "A question.", {"x", "y"}, after},
        {"A car, the bus A、x B、y", "A car, the bus", {"x", "y"}, after},
        {"A question.\r\nA.x B.y C.z", "A question.", {"x", "y", "z"}, below},
        {"\r\nA.x\r\nB.y", "", {"x", "y"}, lines},
        {"A.x\r\nB.y", "", {"x", "y"}, lines},
        {"A.x B.y", "", {"x", "y"}, after},
        {"A question without options", "A question without options", {}, lines},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ti);
        // The arguments are kind, ti, daan, chapter, points and picture, all as text in the form
        // the bank holds them.
        ExchangeQuestion q = QuestionFromBank("单项选择", c.ti, "A", "章", "1", "");
        EXPECT_EQ(q.stem, c.stem);
        EXPECT_EQ(q.options, c.options);
        EXPECT_EQ(q.optionLayout, c.layout);
        // Written and read back by both formats, the stem stays the stem.
        if (c.options.empty()) continue;
        // The stem and the options could match even if the layout were lost. Comparing
        // BankQuestionText as well proves that the written file carries the layout.
        for (auto format : {ExchangeFormat::Gift, ExchangeFormat::MoodleXml}) {
            std::string file = format == ExchangeFormat::Gift ? WriteGift({q}) : WriteMoodleXml({q});
            ExchangeRead back = ReadExchangeText(file, format);
            ASSERT_EQ(back.questions.size(), 1u) << file;
            EXPECT_EQ(back.questions[0].stem, c.stem);
            EXPECT_EQ(back.questions[0].options, c.options);
            EXPECT_EQ(BankQuestionText(back.questions[0]), BankQuestionText(q));
        }
    }
}

// Moodle knows a fixed list of grades, so 100 cannot simply be divided by the number of right
// options. The function has to find values from that list which add up to 100, or give none at
// all.
TEST(ExchangeModel, RightOptionsShareWeightsMoodleAcceptsOrTheQuestionIsNamed) {
    // Moodle's list of grades.
    const std::set<std::string> moodle = {"100", "90", "83.33333", "80", "75", "70", "66.66667", "60", "50", "40",
                                          "33.33333", "30", "25", "20", "16.66667", "14.28571", "12.5", "11.11111",
                                          "10", "5"};
    // Twenty is the limit because 5 is the smallest grade on the list: 20 times 5 is 100, and a
    // twenty-first right option would push the sum beyond it.
    for (size_t n = 1; n <= 20; ++n) {
        std::vector<std::string> w = RightOptionWeights(n);
        ASSERT_EQ(w.size(), n);
        double sum = 0;
        for (const auto& x : w) {
            EXPECT_TRUE(moodle.count(x)) << n << ": " << x;
            sum += std::strtod(x.c_str(), nullptr);
        }
        // The tolerance is needed for the grades with five decimals: three times 33.33333 is
        // 99.99999.
        EXPECT_NEAR(sum, 100, 0.0001) << n;
    }
    // An empty result means that the weights cannot be shared out. The writers rely on it for a
    // question they have to leave out and name.
    EXPECT_TRUE(RightOptionWeights(0).empty());
    EXPECT_TRUE(RightOptionWeights(21).empty());

    // Builds a choice question whose first options are the right ones, so the key is a run of
    // letters from A: right = 2 gives "AB".
    auto choice = [](size_t options, size_t right, const std::string& stem) {
        ExchangeQuestion q;
        q.family = QuestionFamily::MultipleChoice;
        q.stem = stem;
        for (size_t i = 0; i < options; ++i) q.options.push_back("选项" + std::to_string(i + 1));
        for (size_t i = 0; i < right; ++i) q.key += OptionLetter(i);
        return q;
    };
    // The question that cannot be written stands between two that can, so leaving it out must
    // neither stop the writer nor disturb its neighbours.
    const std::vector<ExchangeQuestion> qs = {choice(12, 11, "十一个对"), choice(26, 21, "二十一个对"),
                                              choice(3, 2, "两个对")};
    for (auto format : {ExchangeFormat::Gift, ExchangeFormat::MoodleXml}) {
        SCOPED_TRACE(ExchangeFormatName(format));
        std::vector<std::string> notes;
        std::string file = format == ExchangeFormat::Gift ? WriteGift(qs, &notes) : WriteMoodleXml(qs, &notes);
        ASSERT_EQ(notes.size(), 1u);
        // The note counts questions from 1 in the order they were passed, so the middle one is
        // 第2题.
        EXPECT_NE(notes[0].find("第2题"), std::string::npos) << notes[0];
        EXPECT_NE(notes[0].find("二十一个对"), std::string::npos) << notes[0];
        EXPECT_NE(notes[0].find("21 个正确选项"), std::string::npos) << notes[0];
        // An equal share for eleven right options would be 100 / 11 = 9.0909, which is not on
        // Moodle's list and so must not turn up in the file.
        EXPECT_EQ(file.find("9.09"), std::string::npos);
        ExchangeRead back = ReadExchangeText(file, format);
        // Two of three come back. K is the eleventh letter, so the first key has kept all its
        // right options.
        ASSERT_EQ(back.questions.size(), 2u);
        EXPECT_EQ(back.questions[0].key, "ABCDEFGHIJK");
        EXPECT_EQ(back.questions[1].key, "AB");
    }
    // The fractions as written: nine tens and two fives, the wrong one takes all away.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(WriteMoodleXml({qs[0]}).c_str()));
    // A multiset ignores which option got which weight but counts the repeats: nine times 10 and
    // two times 5 make 100.
    std::multiset<std::string> fractions;
    for (pugi::xml_node a : doc.child("quiz").child("question").children("answer"))
        fractions.insert(a.attribute("fraction").value());
    EXPECT_EQ(fractions, (std::multiset<std::string>{"10", "10", "10", "10", "10", "10", "10", "10", "10", "5", "5",
                                                     "-100"}));
}

// What the bank had comes back where the file can carry it: a score of 0, the judgement key's own
// word, options on the stem's line.
TEST(ExchangeModel, ScoreZeroTheKeysOwnWordAndInlineOptionsComeBack) {
    // 正确 and × mean the same as 对 and 错, which is all that the key of a true/false question can
    // say in either format. The bank's own word therefore has to travel in the file beside the
    // key.
    const std::vector<ExchangeQuestion> qs = {
        QuestionFromBank("判断", "地球是圆的。", "正确 【解析】是的", "章", "0", ""),
        QuestionFromBank("判断", "太阳从西边升起。", "×", "章", "3", ""),
        QuestionFromBank("单项选择", "哪个是首都? A.北京 B.上海", "A", "章", "0", ""),
    };
    for (auto format : {ExchangeFormat::Gift, ExchangeFormat::MoodleXml}) {
        SCOPED_TRACE(ExchangeFormatName(format));
        std::string file = format == ExchangeFormat::Gift ? WriteGift(qs) : WriteMoodleXml(qs);
        if (format == ExchangeFormat::MoodleXml) {
            // A score of 0 has to be written out as a value and not treated like an empty one.
            EXPECT_NE(file.find("<defaultgrade>0</defaultgrade>"), std::string::npos);
        }
        // The chapter passed is empty, which works because every question here carries its chapter
        // into the file as a category.
        ImportPlan plan = PlanImport(ReadExchangeText(file, format), "", {});
        ASSERT_EQ(plan.rows.size(), 3u);
        EXPECT_EQ(plan.rows[0].daan, "正确 【解析】是的");
        EXPECT_EQ(plan.rows[1].daan, "×");
        EXPECT_EQ(plan.rows[2].ti, "哪个是首都? A.北京 B.上海");
        // GIFT has no place for points, so the scores are compared for Moodle XML alone.
        if (format == ExchangeFormat::MoodleXml) {
            EXPECT_EQ((std::vector<std::string>{plan.rows[0].fz, plan.rows[1].fz}), (std::vector<std::string>{"0", "3"}));
        }
    }
    // A word that no longer means the key (the file was changed elsewhere) gives way to the key.
    std::string gift = WriteGift({qs[0]});
    gift.replace(gift.find("{T"), 2, "{F");
    EXPECT_EQ(PlanImport(ReadGift(gift), "", {}).rows.at(0).daan, "错 【解析】是的");
}

// A question that a format cannot express must not be written in a changed form. It is dropped,
// and one note for each such question says why, in the order of the questions.
TEST(ExchangeModel, WhatAFormatCannotHoldIsNamedAndLeftOut) {
    ExchangeQuestion judge;
    judge.family = QuestionFamily::Judgement;
    judge.stem = "答案不清的判断题";
    judge.key = "也许";
    ExchangeQuestion arrow;
    arrow.family = QuestionFamily::FillIn;
    arrow.stem = "箭头";
    // In GIFT a question whose "=" answers all hold "->" is a matching question, so this answer
    // would come back as another type.
    arrow.key = "p->q";
    ExchangeQuestion lost;
    lost.family = QuestionFamily::SingleChoice;
    lost.stem = "答案字母没有选项";
    lost.options = {"甲", "乙"};
    lost.key = "C";
    // Same stem and options as lost, but with no key at all. The two get different notes: one
    // letter without an option, and no letter to write.
    ExchangeQuestion keyless = lost;
    keyless.key.clear();
    std::vector<std::string> notes;
    WriteGift({judge, arrow, lost, keyless}, &notes);
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_NE(notes[0].find("“也许”不是对或错"), std::string::npos) << notes[0];
    EXPECT_NE(notes[1].find("匹配题"), std::string::npos) << notes[1];
    EXPECT_NE(notes[2].find("答案字母 C 没有对应的选项"), std::string::npos) << notes[2];
    EXPECT_NE(notes[3].find("第4题的题“答案字母没有选项”没有答案字母,没有写入GIFT文件"), std::string::npos) << notes[3];
    // Moodle XML holds the arrow.
    notes.clear();
    // 也许 is neither right nor wrong and C has no option, whatever the format, so these two are
    // still left out. The arrow has no special meaning in XML and passes.
    ExchangeRead xml = ReadMoodleXml(WriteMoodleXml({judge, arrow, lost}, &notes));
    EXPECT_EQ(notes.size(), 2u);
    ASSERT_EQ(xml.questions.size(), 1u);
    EXPECT_EQ(xml.questions[0].key, "p->q");

    TempDir tmp;
    std::string err;
    // With nothing left to write the call fails and creates no file, so the user does not end up
    // with an empty export.
    EXPECT_FALSE(WriteExchangeFile(tmp.path() + "/x.gift", ExchangeFormat::Gift, {judge}, err));
    EXPECT_NE(err.find("没有一道题能写成GIFT文件"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(tmp.path() + "/x.gift"));
}

TEST(ExchangeReaders, QuestionsWithoutACategoryNeedAChosenChapterAndTypesFollowTheTypeList) {
    ExchangeRead read = ReadExchange(Fixture("aiken.txt"));
    // Two spaces count as no chapter. Without a category in the file the plan then has no place
    // for the questions, so it holds an error and no rows.
    ImportPlan none = PlanImport(read, "  ", {});
    EXPECT_TRUE(none.rows.empty());
    EXPECT_NE(none.error.find("请先选择章节"), std::string::npos) << none.error;

    ExchangeRead mixed = ReadExchange(Fixture("moodle.xml"));
    // The list mixes names that fit with near ones. 多项选择题 is taken although 多选 comes earlier, the
    // essay becomes 简答题 and not 论述题, and 填空 has no match and keeps its own name. The empty chapter
    // is accepted because the questions in this file have categories.
    ImportPlan plan = PlanImport(mixed, "", {"论述题", "判断题", "单项选择题", "多选", "多项选择题", "名词解释", "简答题"});
    ASSERT_TRUE(plan.error.empty()) << plan.error;
    std::vector<std::string> kinds;
    for (const auto& r : plan.rows) kinds.push_back(r.kind);
    EXPECT_EQ(kinds, (std::vector<std::string>{"单项选择题", "多项选择题", "判断题", "填空", "简答题"}));
    EXPECT_EQ(plan.counts.at({"第二节 a/b", "判断题"}), 1);
    std::string preview = ImportPreview(mixed, plan);
    EXPECT_NE(preview.find("共 5 道题"), std::string::npos) << preview;
    EXPECT_NE(preview.find("第一章 / 多项选择题: 1"), std::string::npos) << preview;
    // within a chapter the types in the type list's order, the unlisted 填空 last
    const size_t judge = preview.find("第二节 a/b / 判断题"), essay = preview.find("第二节 a/b / 简答题"),
                 fill = preview.find("第二节 a/b / 填空");
    // find gives npos, the largest size_t, for a missing text. Since fill is not npos and the
    // other two are smaller, this one condition proves both the order and that the three texts are
    // present.
    EXPECT_TRUE(judge < essay && essay < fill && fill != std::string::npos) << preview;
    EXPECT_NE(preview.find("跳过的题 2 道"), std::string::npos) << preview;
    // Chapters the bank already has are taken out, so what remains is what the import would add.
    EXPECT_EQ(NewChapters(plan, {"第一章"}), std::vector<std::string>{"第二节 a/b"});
}

// ---------------------------------------------------------------- round trips through the bank

class ExchangeBank : public ::testing::Test {
protected:
    // The data directory is created before the store is opened on tmp.path(). DataAccess gets a
    // plain pointer to the store, which db goes on owning.
    void SetUp() override {
        fs::create_directories(tmp.path() + "/data");
        db = std::make_unique<TDM>(tmp.path());
        ASSERT_TRUE(db->connected()) << db->lastError();
        data.local = db.get();
        data.userName = "单机";
    }

    // A fresh empty buffer is fetched for each question. The fields go in the order chapter, kind,
    // ti, daan, fz, picture, which is not the order of Row, and the flag for the picture turns
    // into its bytes.
    void Put(const std::string& spec, const Row& r) {
        Dataset buf;
        ASSERT_TRUE(data.FetchEmpty("questions", buf));
        ASSERT_TRUE(SaveNewQuestion(data, buf, spec, {r.chapter, r.kind, r.ti, r.daan, r.fz, r.picture ? kPng : ""}));
    }

    // Reads the questions back straight from the table, past the import code under test. The rows
    // come in the order the store returns them, and the round trip compares them with Expected()
    // by position.
    std::vector<Row> Bank(const std::string& spec) {
        Dataset ds;
        EXPECT_TRUE(data.FetchDataset("select * from questions where spec=" + Quoted(spec), ds));
        std::vector<Row> rows;
        for (ds.first(); !ds.eof(); ds.next()) {
            // Row keeps just whether there is a picture, so its bytes have to be checked here,
            // before they are dropped.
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

    // What the bank should hold after a round trip. The export puts the questions of a chapter
    // together, so the 简答 question, seventh in source, becomes the fourth, behind the other three
    // of 第一章.
    std::vector<Row> Expected() const {
        // Grouped by chapter; the stem's leading spaces and the option's extra space are layout.
        std::vector<Row> rows;
        for (const char* c : {"第一章", "第二章"})
            for (const auto& r : source)
                if (r.chapter == c) rows.push_back(r);
        // rfind with position 0 tests whether the text starts with the given one. Just the last
        // question of source does; its two leading spaces and the space in "B. 3" are not kept.
        for (auto& r : rows)
            if (r.ti.rfind("  选出偶数", 0) == 0) r.ti = "选出偶数\r\nA.2\r\nB.3\r\nC.4 = 四";
        return rows;
    }

    // Members are destroyed in reverse order, so with tmp declared before db the store is closed
    // before its directory is removed. Keep this order.
    TempDir tmp;
    std::unique_ptr<TDM> db;
    DataAccess data;
};

TEST_F(ExchangeBank, BankToGiftToBankAndBankToMoodleXmlToBankKeepTheQuestions) {
    for (const auto& r : source) Put("SRC", r);
    for (auto format : {ExchangeFormat::Gift, ExchangeFormat::MoodleXml}) {
        SCOPED_TRACE(ExchangeFormatName(format));
        const std::string spec = format == ExchangeFormat::Gift ? "GIFT" : "XML";
        // Both runs export the same untouched source: the imports go under the specs GIFT and XML,
        // so the second run does not see what the first one wrote.
        ExportSet set = ExportBank(data, "SRC");
        ASSERT_TRUE(set.error.empty()) << set.error;
        EXPECT_TRUE(set.notes.empty());
        const std::string file = tmp.path() + (format == ExchangeFormat::Gift ? "/bank.gift" : "/bank.xml");
        std::string err;
        // The format is taken from the file name here, as .gift or .xml, and ReadExchange has to
        // recognise the same file again without being told.
        ASSERT_TRUE(WriteExchangeFile(file, ExportFormatOf(file), set.questions, err)) << err;

        ExchangeRead read = ReadExchange(file);
        ASSERT_TRUE(read.ok()) << read.error;
        EXPECT_TRUE(read.skipped.empty());
        ImportPlan plan = PlanImport(read, "", {});
        lqtest::RecordingPort<> ui;
        ASSERT_EQ(ImportIntoBank(data, spec, plan, ui, err), int(source.size())) << err;
        // The progress has to end at the number of questions, which shows that the last batch was
        // reported too.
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

// A bank of 1,000 questions: every family, pictures up to 200 KB, eleven right options, stems that
// start like an option, judgement keys in the bank's other words, options on the stem's line, and
// the specials of both formats everywhere.
TEST_F(ExchangeBank, AThousandQuestionsComeBackFromGiftAndMoodleXmlWithEveryFieldTheFormatHolds) {
    // Each piece means something to one of the formats: "]]>" ends a CDATA section, "%50%" is a
    // weight, "->" marks a match, "[html]" is a format tag, "//" starts a GIFT comment, and "{",
    // "}", "~", "=" and "#" are GIFT's own signs. The tab and the four-byte emoji test the
    // handling of plain characters.
    const std::string specials = "1 + 1 = 2 {对吗}? a:b ~ #1 \\ <b>&amp;</b> \"引号\" 'x' ]]> %50% -> [html] //\t😀";
    std::string big = "\x89PNG\r\n\x1a\n";
    // The filler runs through byte values from 0 to 250. The first one, for i = 0, is a zero byte,
    // so code that treats the picture as a C string would cut it short right after the signature.
    for (size_t i = 0; big.size() < 200 * 1024; ++i) big += char(i * 7919 % 251);
    const char* chapters[] = {"第一章", "第二章 a/b", "Unit 3: {x}"};
    struct Full {
        std::string chapter, kind, ti, daan, fz, picture;
        // Chapter, stem and answer are enough for a fixed order, because the running number in
        // each stem keeps the stems apart. Equality below compares every field, the picture's
        // bytes included.
        bool operator<(const Full& o) const { return std::tie(chapter, ti, daan) < std::tie(o.chapter, o.ti, o.daan); }
        bool operator==(const Full& o) const = default;
    };
    std::vector<Full> source;
    // Twelve options from A to L, of which the key names the first eleven: the number that cannot
    // share 100 equally.
    std::string eleven = "选出前十一项";
    for (size_t k = 0; k < 12; ++k) eleven += "\r\n" + OptionLetter(k) + "." + std::to_string(k + 1);
    for (int i = 0; i < 1000; ++i) {
        const std::string no = "第" + std::to_string(i + 1) + "题";
        Full r;
        r.chapter = chapters[i % 3];
        r.fz = std::vector<std::string>{"0", "1", "2.5", "10"}[size_t(i % 4)];
        // Seven and twelve have no common factor, so over the thousand questions the small picture
        // falls on each of the twelve kinds of question below. The big one is used four times, at
        // i = 1, 251, 501 and 751.
        if (i % 7 == 0) r.picture = kPng;
        if (i % 250 == 1) r.picture = big;
        switch (i % 12) {
        // The cases go by the remainder of 12 and build on the chapter, score and picture chosen
        // above. Assigning the whole struct means that these three have to be passed along again.
        case 0: r = {r.chapter, "单项选择", no + " " + specials + "\r\nA.北京\r\nB.上海\r\nC.广州", "B 【解析】" + specials, r.fz, r.picture}; break;
        // The stem starts with "A " like an option, and the options themselves look like a weight
        // and like a match. Each must come back as plain text.
        case 1: r = {r.chapter, "单项选择", "A car travels 60 km in one hour. " + no + "\r\nA.60 km/h\r\nB.%50%\r\nC.p->x", "A", r.fz, r.picture}; break;
        case 2: r = {r.chapter, "多项选择", no + " " + eleven, "ABCDEFGHIJK", r.fz, r.picture}; break;
        // The options share one line, either below the stem (i = 3, 27, ...) or on the stem's own
        // line (i = 15, 39, ...), so both of these layouts are stored and have to survive.
        case 3: r = {r.chapter, "多项选择", no + "哪些是直辖市?" + (i % 24 == 3 ? "\r\n" : " ") + "A.北京 B.上海 C.广州 D.重庆", "ABD", r.fz, r.picture}; break;
        case 4: r = {r.chapter, "判断", no + " " + specials, "正确 【解析】" + specials, r.fz, r.picture}; break;
        case 5: r = {r.chapter, "判断", no + "太阳从西边升起。", "错", r.fz, r.picture}; break;
        // The symbols √ and × alternate in the same way, so each of these keys has to return as it
        // was written and not as 对 or 错.
        case 6: r = {r.chapter, "判断", no + "对错用符号", i % 24 == 6 ? "√" : "×", r.fz, r.picture}; break;
        case 7: r = {r.chapter, "填空", no + "首都是(      ),最大的城市是(      )。", "北京、上海 【其他答案】北平、沪", r.fz, r.picture}; break;
        // The answer begins with what GIFT reads as a weight of 50 %. The writer has to mark it so
        // that the reader keeps "%50%x" as a full answer.
        case 8: r = {r.chapter, "填空", no + "以百分号开头的答案 (  )", "%50%x 【解析】" + specials, r.fz, r.picture}; break;
        case 9: r = {r.chapter, "简答", no + " " + specials + "\r\n\r\n(不少于50字)", "运算和控制【第3章】 {} ~ = # " + specials, r.fz, r.picture}; break;
        // The stem is empty, but the text begins with a line break. This break is part of the
        // bank's text and has to be there again after the import.
        case 10: r = {r.chapter, "单项选择", "\r\nA.甲" + std::to_string(i) + "\r\nB.乙", "A", r.fz, r.picture}; break;
        // Option A runs over two lines, and its second line must not be taken for a new option or
        // for stem text. "[plain]" in option C has to stay text although GIFT uses it as a format
        // tag.
        default: r = {r.chapter, "多项选择", no + "多行的选项\r\nA.第一行\r\n第二行\r\nB.乙\r\nC.[plain]丙", "AC 【解析】两项", r.fz, r.picture}; break;
        }
        source.push_back(r);
    }
    {
        Dataset buf;
        ASSERT_TRUE(data.FetchEmpty("questions", buf));
        for (const auto& r : source)
            ASSERT_TRUE(SaveNewQuestion(data, buf, "SRC", {r.chapter, r.kind, r.ti, r.daan, r.fz, r.picture}));
    }
    // Reads one spec in the sorted order of Full. The export groups by chapter, so the stored
    // orders differ and the two sides can be compared only after sorting both.
    auto bank = [&](const std::string& spec) {
        Dataset ds;
        EXPECT_TRUE(data.FetchDataset("select * from questions where spec=" + Quoted(spec), ds));
        std::vector<Full> rows;
        for (ds.first(); !ds.eof(); ds.next())
            rows.push_back({ds.asString("kemu"), ds.asString("kind"), ds.asString("ti"), ds.asString("daan"),
                            ds.asString("fz"), ds.isNull("picture") ? "" : ds.asString("picture")});
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    // The source is sorted after it has been saved, so the bank holds the questions in the order
    // they were built, with the chapters interleaved.
    std::sort(source.begin(), source.end());
    for (auto format : {ExchangeFormat::Gift, ExchangeFormat::MoodleXml}) {
        SCOPED_TRACE(ExchangeFormatName(format));
        const std::string spec = format == ExchangeFormat::Gift ? "GIFT" : "XML";
        ExportSet set = ExportBank(data, "SRC");
        ASSERT_TRUE(set.error.empty()) << set.error;
        // Unlike some tests above, this one accepts no note at any stage: not from the export, the
        // writer or the reader. A note would mean that something had been left out.
        ASSERT_TRUE(set.notes.empty()) << set.notes[0];
        const std::string file = tmp.path() + (format == ExchangeFormat::Gift ? "/bank.gift" : "/bank.xml");
        std::string err;
        std::vector<std::string> notes;
        ASSERT_TRUE(WriteExchangeFile(file, format, set.questions, err, &notes)) << err;
        ASSERT_TRUE(notes.empty()) << notes[0];
        ExchangeRead read = ReadExchange(file);
        ASSERT_TRUE(read.ok()) << read.error;
        ASSERT_TRUE(read.bad.empty()) << read.bad[0];
        ASSERT_TRUE(read.notes.empty()) << read.notes[0];
        lqtest::RecordingPort<> ui;
        // All thousand have to be written, so the import runs through several batches here.
        ASSERT_EQ(ImportIntoBank(data, spec, PlanImport(read, "", {}), ui, err), 1000) << err;
        std::vector<Full> want = source;
        // GIFT has no points; imported questions are worth nothing, as batch import writes them.
        if (format == ExchangeFormat::Gift)
            for (auto& r : want) r.fz = "0";
        std::vector<Full> got = bank(spec);
        ASSERT_EQ(got.size(), want.size());
        int differ = 0;
        // At most five differences are printed, which keeps the log readable when one mistake hits
        // every question.
        for (size_t i = 0; i < want.size() && differ < 5; ++i) {
            if (got[i] == want[i]) continue;
            ++differ;
            // The picture is shown by its size, since its bytes would flood the output. Two
            // pictures of equal size can still be the reason for a difference.
            ADD_FAILURE() << "want: " << want[i].chapter << " | " << want[i].kind << " | " << want[i].ti << " | "
                          << want[i].daan << " | " << want[i].fz << " | " << want[i].picture.size() << "\n got: "
                          << got[i].chapter << " | " << got[i].kind << " | " << got[i].ti << " | " << got[i].daan
                          << " | " << got[i].fz << " | " << got[i].picture.size();
        }
    }
}

TEST_F(ExchangeBank, OneChapterExportsAloneAndUnwritableChoicesAreLeftOutWithANote) {
    for (const auto& r : source) Put("SRC", r);
    // A choice question without options, one without a key and one of another spec. The first two
    // lie in the exported chapter and must each give a note; the third must not show up at all.
    Put("SRC", {"第二章", "单项选择", "没有选项的选择题", "A"});
    Put("SRC", {"第二章", "单项选择", "没有答案\r\nA.甲\r\nB.乙", ""});
    Put("OTHER", {"第二章", "判断", "别的专业", "对"});
    ExportSet one = ExportBank(data, "SRC", "第二章");
    ASSERT_TRUE(one.error.empty());
    // 第二章 has four questions in source. The two unwritable ones are not counted, and the ones of
    // 第一章 are not exported.
    EXPECT_EQ(one.questions.size(), 4u);
    for (const auto& q : one.questions) EXPECT_EQ(q.chapter, "第二章");
    ASSERT_EQ(one.notes.size(), 2u);
    EXPECT_NE(one.notes[0].find("找不到 A. B. 选项"), std::string::npos) << one.notes[0];
    EXPECT_NE(one.notes[1].find("没有答案字母"), std::string::npos) << one.notes[1];
}

// A paper can be exported from its file or from the store, and both have to give the same
// questions. The rows are therefore put into the table and then saved as a snapshot from the same
// dataset.
TEST_F(ExchangeBank, PaperFileExportsWithPointsAndThePaperNameAsCategory) {
    Dataset paper;
    ASSERT_TRUE(data.FetchEmpty("test", paper));
    const std::vector<std::array<std::string, 4>> rows = {
        {"单项选择", "题一\r\nA.甲\r\nB.乙", "B", "2.5"}, {"判断", "题二", "对", "5"}};
    for (const auto& r : rows) {
        paper.append();
        // Each row gets a key of its own, so that the second one is stored beside the first.
        paper.setText("primaryguid", NewGuidText());
        paper.setText("spec", "期中试卷A");
        paper.setText("kind", r[0]);
        paper.setText("ti", r[1]);
        paper.setText("daan", r[2]);
        paper.setText("fz", r[3]);
        // The row is posted to the dataset first and then written to the table, one row at a time
        // while it is the current one.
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
        // The category is the name in the spec column, not the file name: the file here is called
        // paper.test.
        EXPECT_EQ(back.questions[0].chapter, "期中试卷A");
        EXPECT_EQ(back.questions[0].points, "2.5");
        EXPECT_EQ(back.questions[0].key, "B");
        EXPECT_EQ(back.questions[1].points, "5");
    }
    EXPECT_FALSE(ExportPaperFile(tmp.path() + "/none.test").error.empty());
}

// The element names and nesting of Moodle's documented XML format.
TEST_F(ExchangeBank, MoodleXmlWeWriteIsWellFormedWithMoodlesElements) {
    // The output is examined with an XML parser and not with our own reader, which could share a
    // misunderstanding with the writer.
    for (const auto& r : source) Put("SRC", r);
    std::string xml = WriteMoodleXml(ExportBank(data, "SRC").questions);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str())) << xml.substr(0, 300);
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    pugi::xml_node quiz = doc.document_element();
    EXPECT_STREQ(quiz.name(), "quiz");
    // The elements any question may have; own lists those that belong to a single type. An element
    // found in neither set fails the test, so a new one in the writer has to be entered here.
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
        // A category entry just sets the chapter for the questions after it and has none of the
        // parts checked below. Both chapters start with 第, which is why the path is compared up to
        // there.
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
        // A picture in the file is shown just if the question text refers to it, so the name of
        // each file has to appear in the text behind @@PLUGINFILE@@.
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
    // The eight questions of source: one single and two multiple choice make three multichoice,
    // then two true/false, two short answers and one essay. The two categories stand for the two
    // chapters.
    EXPECT_EQ(types, (std::map<std::string, int>{{"category", 2}, {"multichoice", 3}, {"truefalse", 2},
                                                  {"shortanswer", 2}, {"essay", 1}}));
    // Three rows of source have a picture, and each gives one file element.
    EXPECT_EQ(files, 3);
    // Fractions of a multiple-answer question: the right ones share 100, the wrong ones take it all away.
    pugi::xml_node multi = quiz.find_child([](pugi::xml_node n) {
        return std::string(n.child_value("single")) == "false";
    });
    std::vector<std::string> fractions;
    for (pugi::xml_node a : multi.children("answer")) fractions.push_back(a.attribute("fraction").value());
    EXPECT_EQ(fractions, (std::vector<std::string>{"50", "50", "-100", "-100"}));
}

// The import writes a batch at a time: a refused row rolls back its batch only and the message
// counts what was written; a cancel stops after the current batch and says so without a transfer
// failure.
TEST_F(ExchangeBank, ImportWritesBatchesAndStopsWithTheCounts) {
    // The plan is filled by hand, without a file, to get an exact number of rows. The fields are
    // chapter, kind, ti, daan, fz and picture.
    ImportPlan plan;
    for (int i = 1; i <= 600; ++i) plan.rows.push_back({"章", "判断", "题" + std::to_string(i), "对", "1", ""});
    // Asks the table itself, so the number returned by the import is checked against what is
    // really stored.
    auto count = [&] {
        Dataset ds;
        EXPECT_TRUE(data.FetchDataset("select count(*) from questions where spec='IMP'", ds));
        return int(ds.value(0).asInt());
    };
    // The trigger makes the store refuse one particular row. With batches of 250, question 400
    // lies in the second one, from 251 to 500.
    ASSERT_TRUE(db->LocalExecute("create trigger refuse before insert on questions when new.ti='题400' "
                                 "begin select raise(abort, 'refused'); end"));
    lqtest::RecordingPort<> ui;
    std::string err;
    // The first batch stays, the second is rolled back with its 149 rows before the refused one,
    // and the last 100 are not tried: 250 written, 350 not.
    EXPECT_EQ(ImportIntoBank(data, "IMP", plan, ui, err), 250);
    EXPECT_EQ(err, std::string(kTransferFailed) + "\r\n已写入题库 250 题,还有 350 题没有写入。");
    EXPECT_EQ(count(), 250);
    EXPECT_EQ(ui.pos, 250);

    // The trigger and the 250 rows of the first run have to go, or the second run would meet the
    // same refusal and count the old rows as its own.
    ASSERT_TRUE(db->LocalExecute("drop trigger refuse"));
    ASSERT_TRUE(db->LocalExecute("delete from questions"));
    ui.cancel = true;   // pressed during the first batch
    // The cancel is already set when the import starts, yet the first batch is completed, so a
    // cancel does not leave half a batch behind. err still holds the earlier message and has to be
    // replaced by one without kTransferFailed.
    EXPECT_EQ(ImportIntoBank(data, "IMP", plan, ui, err), 250);
    EXPECT_EQ(err, "已写入题库 250 题,还有 350 题没有写入。");
    EXPECT_EQ(count(), 250);
}

}  // namespace
