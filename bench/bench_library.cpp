// The study library with 10,000 articles in the standalone program, offscreen: the list loaded
// without widgets and sorted by each of the three orders, then the same through the real frame
// (the main window's 学习资料库 command fills the list grid, the sort button sorts and redraws it).
// Each figure is the best of five runs.
//
//   QT_QPA_PLATFORM=offscreen bench_library [work-dir]     (default bench/out/library)
#include "app/screens.h"
#include "app/untclient.h"
#include "data/localstore.h"
#include "library/bookframe.h"
#include "widgets/scriptedui.h"
#include "widgets/stringgrid.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QToolButton>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

namespace {

constexpr int kArticles = 10000;

// 10,000 articles in 12 categories, titles of 6 to 20 Chinese characters, dates over four years
// in no order, texts of about 2 KB.
bool MakeStore() {
    // The store opens in the current directory, so main must have changed to the work directory
    // and made data there first.
    lq::TDM store(".");
    if (!store.connected()) return false;
    sqlite3* db = store.handle();
    // One transaction holds all the inserts; without it SQLite would commit each of the 10,000
    // rows separately, which is far slower.
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "insert into books(primaryguid,BTitle,Bdate,Blib,BTXT) values(?,?,?,?,?)", -1, &st, nullptr);
    const char* words[] = {"安全", "制度", "学习", "笔记", "教学", "计划", "总结", "规范", "考试", "练习", "管理", "章程"};
    std::string text;
    for (int i = 0; i < 60; ++i) text += "这是一段用于测试的学习资料正文内容。\r\n";
    // The fixed seed makes the number sequence the same in every run, so timings can be compared;
    // only the keys are new each time.
    unsigned seed = 12345;
    // The comma expression steps the generator, then returns bits 8 to 23 of the new seed, a value
    // from 0 to 65535. Unsigned overflow wraps by definition, and the lowest bits are dropped
    // because they repeat after short periods in such a generator.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
    for (int i = 0; i < kArticles; ++i) {
        std::string title;
        // Three to ten words of two characters each give the 6 to 20 characters; the index added
        // after them keeps all titles distinct.
        const int words_n = 3 + int(next() % 8);
        for (int w = 0; w < words_n; ++w) title += words[next() % 12];
        title += std::to_string(i);
        char date[32];
        // Days stop at 28 so that the date exists in every month. Zero padding gives each date the
        // same 19 characters, so text order is also time order.
        std::snprintf(date, sizeof date, "%04u-%02u-%02u %02u:%02u:%02u", 2022 + next() % 4, 1 + next() % 12,
                      1 + next() % 28, next() % 24, next() % 60, next() % 60);
        const std::string key = lq::NewGuidText();
        const std::string lib = std::string(words[next() % 12]) + "类";
        // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes, so the strings of this
        // round need not outlive it.
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, date, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, lib.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, 5, text.data(), int(text.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(st) != SQLITE_DONE) return false;
        // A stepped statement must be reset before values can be bound to it again. Old bindings
        // survive the reset, but all five are replaced in the next round.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    return sqlite3_exec(db, "commit", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Best of five, in milliseconds.
double Best(const std::function<void()>& run) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        run();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    // QApplication picks its platform plugin when it is constructed, so the default has to be set
    // before that; a value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::filesystem::path dir = argc > 1 ? argv[1] : "bench/out/library";
    // Everything in the work directory is deleted at each start, so the argument must not name a
    // folder with anything to keep.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "data");
    QDir::setCurrent(QString::fromStdString(dir.string()));
    if (!MakeStore()) {
        std::fprintf(stderr, "cannot make the store\n");
        return 1;
    }
    const char* orders[] = {"按题目排序", "按时间排序", "按类别排序"};

    std::printf("%d articles\n\nwithout widgets (ms)\n", kArticles);
    {
        lq::TDM store(".");
        lq::DataAccess da;
        da.local = &store;
        lq::BookLibrary lib(da);
        std::printf("  load list       %7.1f\n", Best([&] { lib.Load(); }));
        for (int o = 0; o < 3; ++o) {
            // The result is dereferenced unchecked, so each caption in orders must be one that
            // BookSortFromCaption knows.
            const auto by = *lq::BookSortFromCaption(orders[o]);
            std::printf("  %s      %7.1f\n", orders[o], Best([&] { lib.Sort(by); }));
        }
    }

    std::printf("\nthrough the frame (ms)\n");
    lq::ScriptedUi ui;
    ui.onUnexpected = [](const std::string& what) { std::fprintf(stderr, "unexpected: %s\n", what.c_str()); };
    TFrmclient win(false);
    const auto transport = lq::InstallScreens(win);
    win.resize(1000, 700);
    win.show();
    QApplication::processEvents();
    double open = 1e9;
    for (int i = 0; i < 5; ++i) {
        // From the second round on, the frame of the round before is closed first. The delete
        // events are sent explicitly because processEvents alone need not carry out deferred
        // deletions. All this happens before the timer starts, so only the opening is measured.
        if (auto* old = qobject_cast<TFramebook*>(win.BookFrame.data())) {
            old->Sptnexitbook->click();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
        }
        QElapsedTimer t;
        t.start();
        win.SpeedButton10->click();
        QApplication::processEvents();   // shown and painted once
        open = std::min(open, t.nsecsElapsed() / 1e6);
    }
    auto* f = qobject_cast<TFramebook*>(win.BookFrame.data());
    // The grid must have one row more than there are articles, 10,001 here. The null test comes
    // first, as the cast gives null when no such frame is open.
    if (!f || f->SGrid_book->RowCount() != kArticles + 1) {
        std::fprintf(stderr, "the list did not fill\n");
        return 1;
    }
    std::printf("  open (学习资料库)  %7.1f\n", open);
    for (int o = 0; o < 3; ++o) {
        // The index goes to the combo box while the label comes from orders, so both must list the
        // three orders in the same sequence. The choice is made outside the timing.
        f->ComboBox1->setCurrentIndex(o);
        std::printf("  %s      %7.1f\n", orders[o], Best([&] {
                        // Handling the pending events inside the timed function counts the redraw
                        // as well as the sort.
                        f->BitBtn1->click();
                        QApplication::processEvents();
                    }));
    }
    return 0;
}
