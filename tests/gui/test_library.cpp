// The study library frame driven through the main window: the list, opening, writing, saving,
// deleting and sorting articles, the editor's font and clipboard buttons, failures of the store;
// once against a real examserver with permission digit 10 refused and then granted.
#include "shellfixture.h"

#include "library/bookframe.h"
#include "widgets/memolines.h"
#include "widgets/stringgrid.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>

#include <array>
#include <regex>

namespace {

using Lines = std::vector<std::string>;

// The list as "number|category|date|title" lines (the key column left out).
Lines Grid(const TFramebook& f) {
    Lines out;
    for (int r = 1; r < f.SGrid_book->RowCount(); ++r)
        out.push_back(f.SGrid_book->CellText(0, r) + "|" + f.SGrid_book->CellText(2, r) + "|" +
                      f.SGrid_book->CellText(3, r) + "|" + f.SGrid_book->CellText(4, r));
    return out;
}

void Write(TFramebook& f, const QString& lib, const QString& title, const QString& text) {
    f.Cbb_lib->setEditText(lib);
    f.Edt_title->setText(title);
    f.Memo1->setPlainText(text);
}

}  // namespace

class LibraryTest : public ShellTest {
protected:
    TFramebook& Open() {
        QTest::mouseClick(win->SpeedButton10, Qt::LeftButton);
        auto* f = qobject_cast<TFramebook*>(win->BookFrame.data());
        EXPECT_NE(f, nullptr);
        EXPECT_EQ(win->CurrentPage(), 1);
        return *f;
    }
    // Articles in the store: title, category, date; key {B<n>}, text "正文<n>".
    void Seed(const std::vector<std::array<const char*, 3>>& rows) {
        int n = 0;
        for (const auto& r : rows) {
            ++n;
            ASSERT_TRUE(Store().LocalExecute(
                "insert into books(primaryguid,BTitle,Blib,Bdate,BTXT) values('{B" + std::to_string(n) + "}','" + r[0] +
                "','" + r[1] + "','" + r[2] + "',cast('正文" + std::to_string(n) + "\r\n第二行' as blob))"));
        }
    }
    void Five() {
        Seed({{{"甲文", "制度", "2026-01-05 08:00:00"}},
              {{"乙文", "笔记", "2026-01-01 08:00:00"}},
              {{"丙文", "制度", "2026-01-03 08:00:00"}},
              {{"丁文", "教材", "2026-01-04 08:00:00"}},
              {{"戊文", "笔记", "2026-01-02 08:00:00"}}});
    }
};

TEST_F(LibraryTest, ListsAndOpensArticles) {
    Standalone();
    Five();
    TFramebook& f = Open();
    EXPECT_EQ(f.SGrid_book->CellText(0, 0), "序号");
    EXPECT_EQ(f.SGrid_book->CellText(4, 0), "题目");
    EXPECT_EQ(f.SGrid_book->ColWidth(1), 0);
    EXPECT_EQ(f.SGrid_book->ColWidth(4), 140);
    EXPECT_EQ(Grid(f), (Lines{"1|制度|2026-01-05 08:00:00|甲文", "2|笔记|2026-01-01 08:00:00|乙文",
                              "3|制度|2026-01-03 08:00:00|丙文", "4|教材|2026-01-04 08:00:00|丁文",
                              "5|笔记|2026-01-02 08:00:00|戊文"}));
    EXPECT_EQ(f.Cbb_lib->count(), 3);
    EXPECT_EQ(f.Memo1->placeholderText(), QStringLiteral("请双击左边题目打开文档."));
    EXPECT_TRUE(f.Memo1->toPlainText().isEmpty());   // the hint is never an article's body
    // Opening by a double click on the title.
    f.SGrid_book->SetCurrent(4, 4);
    emit f.SGrid_book->DblClick();
    EXPECT_EQ(f.Library().OpenKey(), "{B4}");
    EXPECT_EQ(f.Edt_title->text(), QStringLiteral("丁文"));
    EXPECT_EQ(f.Cbb_lib->currentText(), QStringLiteral("教材"));
    EXPECT_EQ(lq::MemoLines(f.Memo1), (QStringList{QStringLiteral("正文4"), QStringLiteral("第二行")}));
    // A category that is not listed leaves the box's text.
    ASSERT_TRUE(Store().LocalExecute("update books set Blib='新类' where primaryguid='{B2}'"));
    f.OpenRow(2);
    EXPECT_EQ(f.Edt_title->text(), QStringLiteral("乙文"));
    EXPECT_EQ(f.Cbb_lib->currentText(), QStringLiteral("教材"));
    // An article deleted meanwhile: said, and nothing is open.
    ASSERT_TRUE(Store().LocalExecute("delete from books where primaryguid='{B1}'"));
    f.OpenRow(1);
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("这篇文章已不在库中!")});
    EXPECT_EQ(f.Library().OpenKey(), "");
    EXPECT_TRUE(TakeInfos().empty());
}

TEST_F(LibraryTest, NewArticlesAreSavedOnceAndThenUpdated) {
    Standalone();
    Seed({{{"旧文", "制度", "2026-01-01 08:00:00"}}});
    TFramebook& f = Open();
    f.Sptnaddbook->click();
    EXPECT_EQ(f.Memo1->toPlainText(), QString());
    EXPECT_EQ(f.Cbb_lib->currentText(), QString());
    // Refusals first: no category, a title of spaces.
    Write(f, QString(), QStringLiteral("标题"), QStringLiteral("x"));
    f.Sptnsavebook->click();
    Write(f, QStringLiteral("笔记"), QStringLiteral("   "), QStringLiteral("x"));
    f.Sptnsavebook->click();
    EXPECT_EQ(TakeInfos(), (std::vector<QString>{QStringLiteral("请选择或录入类别!"), QStringLiteral("请录入文章标题!")}));
    Write(f, QStringLiteral("笔记"), QStringLiteral(" 新文 "), QStringLiteral("第一行\n第二行"));
    f.Sptnsavebook->click();
    EXPECT_TRUE(TakeInfos().empty());
    const Lines g = Grid(f);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_TRUE(std::regex_match(g[1], std::regex(R"(2\|笔记\|\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\| 新文 )"))) << g[1];
    EXPECT_EQ(g[1].substr(9, 19).substr(0, 10), lq::LocalTimeText().substr(0, 10));
    EXPECT_NE(f.Cbb_lib->findText(QStringLiteral("笔记")), -1);
    const std::string key = f.Library().OpenKey();
    ASSERT_EQ(key.size(), 38u);
    EXPECT_EQ(Rows("select BTitle, Blib, BTXT from books where primaryguid='" + key + "'"),
              Lines{" 新文 |笔记|第一行\r\n第二行\r\n"});
    // A second save updates the same article.
    Write(f, QStringLiteral("教材"), QStringLiteral("新文二"), QStringLiteral("改过"));
    f.Sptnsavebook->click();
    EXPECT_EQ(Rows("select count(*) from books"), Lines{"2"});
    EXPECT_EQ(Rows("select BTitle, Blib, BTXT from books where primaryguid='" + key + "'"),
              Lines{"新文二|教材|改过\r\n"});
    EXPECT_EQ(Grid(f)[1].substr(0, 9), "2|教材|");
    EXPECT_EQ(Grid(f).size(), 2u);
    EXPECT_EQ(Grid(f)[1].substr(Grid(f)[1].rfind('|') + 1), "新文二");
}

TEST_F(LibraryTest, TextWrittenWithNothingOpenIsSavedAsANewArticle) {
    Standalone();
    TFramebook& f = Open();
    EXPECT_EQ(Grid(f), Lines{"|||"});
    Write(f, QStringLiteral("笔记"), QStringLiteral("随手记"), QStringLiteral("不该丢的字"));
    f.Sptnsavebook->click();
    EXPECT_TRUE(TakeInfos().empty());
    ASSERT_EQ(Grid(f).size(), 1u);
    EXPECT_EQ(Grid(f)[0].substr(0, 9), "1|笔记|");
    EXPECT_EQ(Rows("select BTitle, BTXT from books"), Lines{"随手记|不该丢的字\r\n"});
}

TEST_F(LibraryTest, DeletingOpensTheArticleAbove) {
    Standalone();
    Five();
    TFramebook& f = Open();
    // Nothing open: nothing deleted.
    f.Sptndelebook->click();
    EXPECT_EQ(Rows("select count(*) from books"), Lines{"5"});
    f.OpenRow(3);
    f.Sptndelebook->click();
    EXPECT_EQ(Rows("select count(*) from books where primaryguid='{B3}'"), Lines{"0"});
    Lines g = Grid(f);
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(g[2], "3|教材|2026-01-04 08:00:00|丁文");   // numbered again
    EXPECT_EQ(f.Library().OpenKey(), "{B2}");
    EXPECT_EQ(f.Edt_title->text(), QStringLiteral("乙文"));
    EXPECT_EQ(f.SGrid_book->Row(), 2);   // the highlighted row is the article shown
    // The first: nothing else opens, the editor keeps the deleted article.
    f.OpenRow(1);
    f.Sptndelebook->click();
    EXPECT_EQ(Grid(f).size(), 3u);
    EXPECT_EQ(f.Library().OpenKey(), "");
    EXPECT_EQ(f.Edt_title->text(), QStringLiteral("甲文"));
    // While a new article is written the open one is not deleted.
    f.OpenRow(1);
    f.Sptnaddbook->click();
    f.Sptndelebook->click();
    EXPECT_EQ(Rows("select count(*) from books"), Lines{"3"});
    // The last ones, down to one empty row.
    for (int i = 0; i < 3; ++i) {
        f.OpenRow(1);
        f.Sptndelebook->click();
    }
    EXPECT_EQ(Grid(f), Lines{"|||"});
    EXPECT_EQ(Rows("select count(*) from books"), Lines{"0"});
    EXPECT_TRUE(TakeInfos().empty());
}

TEST_F(LibraryTest, SortsByTitleTimeAndCategory) {
    Standalone();
    Five();
    TFramebook& f = Open();
    auto titles = [&] {
        Lines out;
        for (const auto& l : Grid(f)) out.push_back(l.substr(l.rfind('|') + 1));
        return out;
    };
    f.ComboBox1->setCurrentIndex(1);   // 按时间排序
    f.BitBtn1->click();
    EXPECT_EQ(titles(), (Lines{"乙文", "戊文", "丙文", "丁文", "甲文"}));
    EXPECT_EQ(Grid(f)[0].substr(0, 2), "1|");
    EXPECT_EQ(Grid(f)[4].substr(0, 2), "5|");
    // Titles in pinyin order: bing, ding, jia, wu, yi.
    f.ComboBox1->setCurrentIndex(0);
    f.BitBtn1->click();
    EXPECT_EQ(titles(), (Lines{"丙文", "丁文", "甲文", "戊文", "乙文"}));
    // Categories (bi ji, jiao cai, zhi du); the same category keeps the order before.
    f.ComboBox1->setCurrentIndex(2);
    f.BitBtn1->click();
    EXPECT_EQ(titles(), (Lines{"戊文", "乙文", "丁文", "丙文", "甲文"}));
    // A sorted list still opens the right article, and new ones go to the end; the highlighted
    // row follows the article shown.
    f.OpenRow(3);
    EXPECT_EQ(f.Library().OpenKey(), "{B4}");
    f.ComboBox1->setCurrentIndex(0);
    f.BitBtn1->click();
    EXPECT_EQ(f.SGrid_book->CellText(4, f.SGrid_book->Row()), "丁文");
    f.Sptnaddbook->click();
    Write(f, QStringLiteral("笔记"), QStringLiteral("啊"), QStringLiteral("x"));
    f.Sptnsavebook->click();
    EXPECT_EQ(Grid(f)[5].substr(0, 9), "6|笔记|");
    EXPECT_EQ(f.SGrid_book->Row(), 6);
    f.ComboBox1->setCurrentIndex(1);
    f.BitBtn1->click();
    EXPECT_EQ(titles().back(), "啊");
    EXPECT_EQ(f.SGrid_book->Row(), 6);
}

TEST_F(LibraryTest, EditorFontAndClipboardButtons) {
    Standalone();
    TFramebook& f = Open();
    f.Memo1->setPlainText(QStringLiteral("第一行\n第二行"));
    QTextCursor c = f.Memo1->textCursor();
    c.setPosition(2);
    c.setPosition(6, QTextCursor::KeepAnchor);
    f.Memo1->setTextCursor(c);
    f.SpeedButton3->click();
    EXPECT_EQ(ui->clipboardText, QStringLiteral("行\n第二"));
    EXPECT_EQ(f.Memo1->toPlainText(), QStringLiteral("第一行\n第二行"));
    f.SpeedButton2->click();
    EXPECT_EQ(f.Memo1->toPlainText(), QStringLiteral("第一行"));
    f.SpeedButton4->click();
    f.SpeedButton4->click();
    EXPECT_EQ(f.Memo1->toPlainText(), QStringLiteral("第一行\n第二行\n第二行"));
    // Nothing selected: cut and copy leave the clipboard alone.
    ui->clipboardText = QStringLiteral("留着");
    f.SpeedButton2->click();
    f.SpeedButton3->click();
    EXPECT_EQ(ui->clipboardText, QStringLiteral("留着"));
    QFont font = f.Memo1->font();
    font.setPixelSize(30);
    ui->NextFont(font);
    f.SpeedButton1->click();
    EXPECT_EQ(f.Memo1->font().pixelSize(), 30);
}

TEST_F(LibraryTest, StoreFailuresAreSaid) {
    Network("1111111111");
    Seed({{{"甲文", "制度", "2026-01-01 08:00:00"}}});
    TFramebook& f = Open();
    f.OpenRow(1);
    server->failRequests = true;
    f.OpenRow(1);
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("网络连接有问题,请稍候!")});
    // The article stays open after a failed fetch and is saved as itself.
    EXPECT_EQ(f.Library().OpenKey(), "{B1}");
    Write(f, QStringLiteral("制度"), QStringLiteral("甲文改"), QStringLiteral("y"));
    f.Sptnsavebook->click();
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("save fail")});
    f.Sptnaddbook->click();
    Write(f, QStringLiteral("制度"), QStringLiteral("新"), QStringLiteral("y"));
    f.Sptnsavebook->click();
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("save fail")});
    EXPECT_EQ(Grid(f).size(), 1u);
    server->failRequests = false;
    f.OpenRow(1);
    server->failStatements = true;
    f.Sptndelebook->click();
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("删除失败！")});
    EXPECT_EQ(Grid(f).size(), 1u);
    EXPECT_EQ(f.Library().OpenKey(), "{B1}");
    server->failStatements = false;
    Write(f, QStringLiteral("制度"), QStringLiteral("甲文改"), QStringLiteral("y"));
    f.Sptnsavebook->click();
    EXPECT_EQ(Rows("select BTitle from books"), Lines{"甲文改"});
    // The exit drops the frame; the next command makes a new one.
    QPointer<TFramebook> old(&f);
    f.Sptnexitbook->click();
    EXPECT_EQ(win->CurrentPage(), 0);
    EXPECT_TRUE(win->BookFrame.isNull());
    TFramebook& again = Open();
    EXPECT_NE(&again, old.data());
}

// Through the real data server: digit 10 refused, then granted by the administrator.
TEST_F(LibraryTest, AddSaveDeleteSortAgainstExamserver) {
    ASSERT_NE(RealServer("1111111110"), nullptr);
    ASSERT_TRUE(Store().LocalExecute("insert into books(primaryguid,BTitle,Blib,Bdate,BTXT) values('{B1}','乙','笔记',"
                                     "'2026-01-02 08:00:00',cast('旧' as blob))"));
    QTest::mouseClick(win->SpeedButton10, Qt::LeftButton);
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("没有权限")});
    EXPECT_TRUE(win->BookFrame.isNull());
    int code = 0;
    const std::string granted =
        lqtest::RunCommand(std::string(EXAMSERVER_PATH) + " user grant tester 1111111111 --db srv/data/mydb.db", &code);
    ASSERT_NE(granted.find("granted"), std::string::npos) << granted;

    TFramebook& f = Open();
    ASSERT_EQ(Grid(f).size(), 1u);
    f.Sptnaddbook->click();
    Write(f, QStringLiteral("制度"), QStringLiteral("甲"), QStringLiteral("第一条\n第二条"));
    f.Sptnsavebook->click();
    // An article of 100 KB goes over the wire and comes back whole.
    QString article;
    while (article.toUtf8().size() < 100 * 1024) article += QStringLiteral("第%1段学习内容。\n").arg(article.size());
    Write(f, QStringLiteral("制度"), QStringLiteral("甲"), article);
    f.Sptnsavebook->click();
    {
        const auto infos = TakeInfos();
        EXPECT_TRUE(infos.empty()) << infos.front().toStdString();
    }
    const auto rows = Grid(f);
    int mine = 0, other = 0;
    for (size_t i = 0; i < rows.size(); ++i) (rows[i].substr(rows[i].rfind('|') + 1) == "甲" ? mine : other) = int(i) + 1;
    ASSERT_TRUE(mine > 0 && other > 0);
    f.OpenRow(other);
    f.OpenRow(mine);
    EXPECT_EQ(f.Memo1->toPlainText().size(), article.trimmed().size());
    EXPECT_EQ(f.Memo1->toPlainText(), article.trimmed());
    Write(f, QStringLiteral("制度"), QStringLiteral("甲"), QStringLiteral("第一条改"));
    f.Sptnsavebook->click();
    {
        const auto infos = TakeInfos();
        EXPECT_TRUE(infos.empty()) << infos.front().toStdString() << " " << win->Data().lastError;
    }
    ASSERT_EQ(Grid(f).size(), 2u);
    f.BitBtn1->click();   // by title: jia before yi
    EXPECT_EQ(Grid(f)[0].substr(Grid(f)[0].rfind('|') + 1), "甲");
    EXPECT_EQ(Grid(f)[1], "2|笔记|2026-01-02 08:00:00|乙");
    f.OpenRow(2);
    EXPECT_EQ(f.Memo1->toPlainText(), QStringLiteral("旧"));
    f.Sptndelebook->click();
    EXPECT_EQ(f.Edt_title->text(), QStringLiteral("甲"));   // the one above opened
    EXPECT_EQ(f.Memo1->toPlainText(), QStringLiteral("第一条改"));
    EXPECT_TRUE(TakeInfos().empty());
    f.Sptnexitbook->click();
    win.reset();
    EXPECT_EQ(Rows("select BTitle, Blib, BTXT from books"), Lines{"甲|制度|第一条改\r\n"});
}
