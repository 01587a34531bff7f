// The plain rules of the quiz and the library: the order of question types by the type list, the
// sort orders of the article list, and the library's save and delete over a real local store.
#include "library/booklibrary.h"
#include "question/questionlogic.h"
#include "quiz/quizroll.h"

#include "data/localstore.h"
#include "support/recordingport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace {

using Lines = std::vector<std::string>;

TEST(QuizKinds, OrderedByTheTypeListThenTheRestInTextOrder) {
    const Lines list = {"单项选择", "判断", "Fill"};
    struct Case {
        Lines kinds, expected;
    } cases[] = {
        {{"判断", "简答", "单项选择"}, {"单项选择", "判断", "简答"}},
        {{"fill", "判断"}, {"判断", "fill"}},                            // letter case ignored
        {{"名词解释", "简答", "论述"}, {"名词解释", "简答", "论述"}},    // none listed: text order
        {{"判断", "判断", ""}, {"判断", ""}},                            // each once
        {{}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(lq::OrderKinds(c.kinds, list), c.expected);
    EXPECT_EQ(lq::OrderKinds({"b", "a"}, {}), (Lines{"a", "b"}));
    // Past the 26th line of the list a type sorts with the types that are not listed.
    Lines longList;
    for (int i = 0; i < 30; ++i) longList.push_back("t" + std::to_string(i));
    EXPECT_EQ(lq::OrderKinds({"zz", "t27", "t25", "t24", "AA"}, longList), (Lines{"t24", "AA", "t25", "t27", "zz"}));
}

TEST(BookSort, TitlesInPinyinOrderDatesInTimeOrderAndStable) {
    std::vector<lq::BookEntry> e = {
        {"1", "制度", "2026-03-01 10:00:00", "乙"}, {"2", "笔记", "2025-12-31 23:59:59", "甲"},
        {"3", "制度", "2026-03-01 09:00:00", "b"},  {"4", "教材", "2026-01-01 00:00:00", "A"},
        {"5", "笔记", "2026-02-01 00:00:00", "啊"},
    };
    auto keys = [&] {
        std::string k;
        for (const auto& x : e) k += x.key;
        return k;
    };
    lq::SortBookEntries(e, lq::BookSort::Title);
    EXPECT_EQ(keys(), "43521");   // A, b (case folded), 啊 a, 甲 jia, 乙 yi
    lq::SortBookEntries(e, lq::BookSort::Date);
    EXPECT_EQ(keys(), "24531");
    lq::SortBookEntries(e, lq::BookSort::Category);
    EXPECT_EQ(keys(), "25431");   // 笔记, 教材, 制度; equal categories keep their order
    EXPECT_EQ(lq::BookSortFromCaption("按时间排序"), lq::BookSort::Date);
    EXPECT_EQ(lq::BookSortFromCaption("其他"), std::nullopt);
    // Bytes that are no UTF-8 sort as they are and do not upset the rest.
    e.push_back({"6", "", "", "\xff\xfe"});
    lq::SortBookEntries(e, lq::BookSort::Title);
    EXPECT_EQ(e.size(), 6u);
}

class LibraryStore : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("lqlib-" + std::to_string(::getpid()) + "-" +
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "data");
        store = std::make_unique<lq::TDM>(dir.string());
        ASSERT_TRUE(store->connected());
        da.local = store.get();
    }
    void TearDown() override {
        store.reset();
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    std::unique_ptr<lq::TDM> store;
    lq::DataAccess da;
    lqtest::RecordingPort<> port;
};

TEST_F(LibraryStore, SaveInsertsOnceThenUpdatesAndDeleteEmptiesTheOpenKey) {
    lq::BookLibrary lib(da);
    ASSERT_TRUE(lib.Load());
    EXPECT_TRUE(lib.Entries().empty());
    // Nothing open and not new: a new article all the same.
    auto r = lib.Save("笔记", "标题", "正文\r\n", port, "2026-05-01 12:00:00");
    EXPECT_EQ(r.what, lq::BookLibrary::Saved::Inserted);
    EXPECT_EQ(r.index, 0);
    r = lib.Save("教材", "标题2", "改\r\n", port, "2030-01-01 00:00:00");
    EXPECT_EQ(r.what, lq::BookLibrary::Saved::Updated);
    lq::BookLibrary again(da);
    ASSERT_TRUE(again.Load());
    ASSERT_EQ(again.Entries().size(), 1u);
    EXPECT_EQ(again.Entries()[0].date, "2026-05-01 12:00:00");   // the first save's time stays
    EXPECT_EQ(again.Entries()[0].title, "标题2");
    EXPECT_EQ(again.Categories(), Lines{"教材"});
    const auto article = again.Open(0, port);
    ASSERT_TRUE(article);
    EXPECT_EQ(article->text, "改\r\n");
    const auto d = again.Delete(port);
    EXPECT_TRUE(d.deleted);
    EXPECT_EQ(d.removed, 0);
    EXPECT_EQ(again.OpenKey(), "");
    EXPECT_FALSE(again.Delete(port).deleted);   // nothing open any more
    EXPECT_TRUE(port.infos.empty());
    // A store that cannot be written: said, nothing listed.
    store.reset();
    da.local = nullptr;
    store = std::make_unique<lq::TDM>((dir / "missing").string());
    da.local = store.get();
    lq::BookLibrary broken(da);
    EXPECT_FALSE(broken.Load());
    EXPECT_EQ(broken.Save("a", "b", "", port).what, lq::BookLibrary::Saved::Failed);
    EXPECT_EQ(port.infos, Lines{"save fail"});
    EXPECT_TRUE(broken.Entries().empty());
}

}  // namespace
