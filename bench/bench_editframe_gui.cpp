// Bank editing on a large specialty: "打开" on page 2 of the standalone program with 100,000
// questions (about 2.8 KB of text each, one in ten with a 300-byte picture; 50,000 of them of one
// type), then switching type tabs, next/previous, store-then-next and find; then the same "打开"
// against a local examserver. Prints the times, the longest gap of a 10 ms timer (how long the
// window went without answering) and the peak memory against the size of the rows as a snapshot.
//   bench_editframe_gui [ROWS]    (store and screenshot page2.png in bench/out/editframeROWS)
#include "core/utilities.h"
#include "app/screens.h"
#include "app/untclient.h"
#include "data/localstore.h"
#include "data/remoteclient.h"
#include "data/snapshot.h"
#include "question/bankeditbar.h"
#include "question/editframe.h"
#include "widgets/scriptedui.h"
#include "bankstore.h"
#include "benchstores.h"
#include "guibench.h"
#include "../tests/server/serverprocess.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabBar>

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Drives the real client window through its own buttons and actions, and times what the user waits
// for. A Page2 is one window brought to its edit page, standalone when remote is null and
// networked otherwise; Open then performs the timed load and leaves the gap and CPU figures in the
// shared Ticks. main makes or reuses the store, measures a standalone page with its editing
// actions, and then opens the same rows through a server process, on SQLite and on PostgreSQL. A
// page must be constructed before Open, and the Ticks figures must be read before the next Open.
struct Page2 {
    std::unique_ptr<TFrmclient> win;
    std::unique_ptr<lq::RemoteService> transport;
    TFrameedit* frame = nullptr;
    TBankEditBar* bar = nullptr;

    explicit Page2(lq::RemoteService* remote) {
        win = std::make_unique<TFrmclient>(remote != nullptr);
        transport = lq::InstallScreens(*win);
        // Cleared after InstallScreens so that no login screen installed there stays set; the user
        // name is supplied below instead.
        win->screens.runLogin = nullptr;
        if (remote) {
            win->SetRemote(remote);
            win->SetServerHost("127.0.0.1");
            win->SetUserName("tester");
        }
        win->resize(1200, 800);
        win->show();
        // The specialty is chosen before the edit page is entered, so the later load has one to
        // work on.
        win->SetCurrentSpec("BENCH", "基准");
        win->Sptn_edittikuClick();
        // Looked up after the click that enters the page. Both are non-owning pointers and are
        // valid only while win lives.
        frame = dynamic_cast<TFrameedit*>(win->EditFrame());
        bar = qobject_cast<TBankEditBar*>(win->BankEditBar);
    }
    // "打开": seconds until the first question is on show.
    double Open(lqbench::Ticks& ticks) {
        QElapsedTimer t;
        ticks.start();
        t.start();
        bar->SpeedButton1Click();
        // The click alone may leave paint and other posted events waiting; running them inside the
        // timing makes the figure reach to the question being shown.
        QApplication::processEvents();
        const double s = t.nsecsElapsed() / 1e9;
        ticks.stop();
        return s;
    }
};

// Gives the mean time per call: 200 calls taking 1 s in all give 5 ms. The index is passed to f so
// that calls can differ; times must be above zero because it is the divisor.
template <class F>
double Millis(int times, F&& f) {
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < times; ++i) f(i);
    return t.nsecsElapsed() / 1e6 / times;
}

}  // namespace

int main(int argc, char** argv) {
    lq::PreferHugePageHeap(argv, true);   // as the program does
    lq::KeepLargeBuffersInHeap();
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    // Made absolute before the current directory changes below; a relative path would afterwards
    // point inside the store's own directory. The row count in the name keeps stores of different
    // sizes apart, which matters because MakeBankStore returns at once when it finds a database.
    const std::filesystem::path dir = std::filesystem::absolute("bench/out/editframe" + std::to_string(rows));
    if (!lqbench::MakeBankStore(dir, rows)) {
        std::fprintf(stderr, "cannot make the store\n");
        return 1;
    }
    QDir::setCurrent(QString::fromStdString(dir.string()));
    std::filesystem::create_directories("ini");
    // Written relative to the store directory just entered. The three lines are the question types
    // MakeBankStore gives its rows, and binary mode keeps the line ends exactly as written.
    std::ofstream("ini/tixing.txt", std::ios::binary) << "单项选择\r\n判断\r\n填空\r\n";
    lq::ScriptedUi ui;
    ui.onUnexpected = [](const std::string& what) { std::fprintf(stderr, "unexpected: %s\n", what.c_str()); };

    lqbench::Ticks ticks;
    {
        Page2 page(nullptr);
        // Resident memory just before the load. VmHWM, read after it, is the highest level the
        // process has reached so far, so this measurement comes before the server runs, which load
        // the rows again.
        const long before = lqbench::StatusKb("VmRSS:");
        const double open = page.Open(ticks);
        const long peak = lqbench::StatusKb("VmHWM:");
        TFrameedit& f = *page.frame;
        // Built after the peak is read, as the snapshot is itself large and would raise it. The
        // status figures are in units of 1,024 bytes: growth of 300,000 is 307.2 million bytes, or
        // about 1.1 times a snapshot of 280 million.
        const double snapshot = double(lq::SnapshotBytes(page.win->Buf_main()).size());
        std::printf("standalone 打开 %d rows: first question after %.2f s (CPU %.2f s), longest gap %lld ms; "
                    "memory peak %.0f MB over %.0f MB before = %.2f x the snapshot (%.0f MB)\n",
                    page.win->Buf_main().recordCount(), open, ticks.cpuSeconds, ticks.longest, peak / 1024.0, before / 1024.0,
                    (peak - before) * 1024.0 / snapshot, snapshot / 1e6);
        std::printf("  tabs %d, first: %s\n", f.Tabtx->count(), f.Tabtx->tabText(0).toUtf8().constData());
        page.win->grab().save(QStringLiteral("page2.png"));

        // Starts from i + 1 so that the first call already leaves tab 0; setting the current index
        // again would signal no change and cost almost nothing. With three tabs the order is 1, 2,
        // 0 and so on.
        const double tabs = Millis(30, [&](int i) { f.Tabtx->setCurrentIndex((i + 1) % f.Tabtx->count()); });
        f.Tabtx->setCurrentIndex(0);
        // Going forward 200 times first gives the previous action below 200 questions to go back
        // over.
        const double next = Millis(200, [&](int) { f.Actnext->trigger(); });
        const double prev = Millis(200, [&](int) { f.Actprevious->trigger(); });
        // Switched on only now, so the next and previous timings above run without it.
        f.Chkautosave->setChecked(true);
        const double store = Millis(200, [&](int i) {
            f.Memo2->setPlainText(i % 2 ? QStringLiteral("B") : QStringLiteral("A"));
            f.Actnext->trigger();
        });
        std::printf("  switch type tab %.2f ms, next %.2f ms, previous %.2f ms, store-then-next %.2f ms\n", tabs, next,
                    prev, store);
        f.Tabtx->setCurrentIndex(0);
        f.Edit1->setText(QStringLiteral("寻找标记"));
        int hits = 0;
        // One timed call covers the complete search. Clicking goes on until an information message
        // appears, which marks the end of the hits; infos is emptied before each click so that an
        // older message can't end the loop.
        const double find = Millis(1, [&](int) {
            for (;;) {
                ui.infos.clear();
                f.SpeedButton1Click();
                if (!ui.infos.empty()) break;
                ++hits;
            }
        });
        // The total is divided by the hits alone: 4 hits and the closing miss in 20 ms print as 5
        // ms per hit. With no hits the undivided time is printed.
        std::printf("  find over a type of %d: %d hits, %.2f ms per hit (the closing miss included)\n", f.typeCount,
                    hits, hits ? find / hits : find);
        f.Edit1->setText(QStringLiteral("没有这段文字"));
        const double miss = Millis(1, [&](int) { f.SpeedButton1Click(); });
        std::printf("  a find without any hit over the whole type: %.2f ms\n", miss);
        f.Pending().clear();
    }
    // The same 打开 through a local examserver on the store, then on the same rows moved into PostgreSQL.
    const std::string file = (dir / "data" / "mydb.db").string();
    // Starts a server on the given store, logs in and opens a fresh page, returning the seconds or
    // -1 when the server or the login fails. On return the page goes first, then the connection,
    // then the server process, so neither client object outlives what it talks to.
    const auto throughServer = [&](const char* label, const std::string& spec) {
        lqtest::ServerProcess server(EXAMSERVER_PATH, file, {"--store", spec});
        if (!server.running()) {
            std::fprintf(stderr, "examserver did not start\n");
            return -1.0;
        }
        lq::HttpRemoteService http(server.port());
        // The name and password must match the user row that MakeBankStore inserts.
        if (http.Login("127.0.0.1", "tester", "x") != lq::SessionOutcome::Ok) {
            std::fprintf(stderr, "examserver refused the login\n");
            return -1.0;
        }
        Page2 page(&http);
        const double open = page.Open(ticks);
        std::printf("examserver (%s) 打开 %d rows: first question after %.2f s (program CPU %.2f s), longest gap %lld ms\n",
                    label, page.win->Buf_main().recordCount(), open, ticks.cpuSeconds, ticks.longest);
        if (page.win->Buf_main().recordCount() == 0)
            std::printf("  the bank did not load: %s\n", page.win->Data().lastError.c_str());
        return open;
    };
    const double onSqlite = throughServer("SQLite", file);
    // Being set is enough, even to an empty value; the run then ends before anything is copied to
    // PostgreSQL.
    if (std::getenv("BENCH_SQLITE_ONLY")) return 0;
    const std::string uri = lqbench::CopyToPostgres(file);
    if (uri.empty()) return 1;
    const double onPostgres = throughServer("PostgreSQL", uri);
    // Both times must be positive because -1 stands for a failed run. Opening in 3 s against 2 s
    // prints 1.50; the ratio is only reported and doesn't affect the exit status.
    if (onSqlite > 0 && onPostgres > 0)
        std::printf("examserver on PostgreSQL / on SQLite: %.2f (target at most 1.5)\n", onPostgres / onSqlite);
    return 0;
}
