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

long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    return 0;
}

// The store of specialty BENCH, made once with one transaction.
bool MakeStore(const std::filesystem::path& dir, int rows) {
    const auto db = dir / "data" / "mydb.db";
    if (std::filesystem::exists(db)) return true;
    std::filesystem::create_directories(dir / "data");
    { lq::TDM create(dir.string()); }   // the eight tables
    sqlite3* h = nullptr;
    if (sqlite3_open(db.c_str(), &h) != SQLITE_OK) return false;
    sqlite3_exec(h, "begin", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h,
                       "insert into questions(primaryguid,randid,Spec,kemu,kind,ti,daan,fz,picture) "
                       "values(?,?,'BENCH',?,?,?,?,'2',?)",
                       -1, &st, nullptr);
    const std::string stem = "下列关于岚桥考试系统的说法中，正确的是哪一项？请仔细阅读题干并选择最恰当的答案。";
    std::string picture(300, '\0');
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = char(i * 7);
    for (int i = 0; i < rows; ++i) {
        std::string ti = std::to_string(i + 1) + "、";
        if (i % 5000 == 4998) ti += "寻找标记";   // ten in the choice type
        while (ti.size() < 2750) ti += stem;
        ti += "\r\nA、第一项\r\nB、第二项\r\nC、第三项\r\nD、第四项";
        const std::string guid = lq::NewGuidText();
        const std::string kemu = "第" + std::to_string(i % 20 + 1) + "章";
        const char* kind = i % 2 == 0 ? "单项选择" : (i % 4 == 1 ? "判断" : "填空");
        sqlite3_bind_text(st, 1, guid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 2, i);
        sqlite3_bind_text(st, 3, kemu.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, kind, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 5, ti.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 6, "A", -1, SQLITE_TRANSIENT);
        if (i % 10 == 0) sqlite3_bind_blob(st, 7, picture.data(), int(picture.size()), SQLITE_TRANSIENT);
        else sqlite3_bind_null(st, 7);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(h, "insert into users(primaryguid,uname,upwd,limitpower) values('{U1}','tester','x','0010000000')",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(h, "commit", nullptr, nullptr, nullptr);
    sqlite3_close(h);
    return true;
}

struct Page2 {
    std::unique_ptr<TFrmclient> win;
    std::unique_ptr<lq::RemoteService> transport;
    TFrameedit* frame = nullptr;
    TBankEditBar* bar = nullptr;

    explicit Page2(lq::RemoteService* remote) {
        win = std::make_unique<TFrmclient>(remote != nullptr);
        transport = lq::InstallScreens(*win);
        win->screens.runLogin = nullptr;
        if (remote) {
            win->SetRemote(remote);
            win->SetServerHost("127.0.0.1");
            win->SetUserName("tester");
        }
        win->resize(1200, 800);
        win->show();
        win->SetCurrentSpec("BENCH", "基准");
        win->Sptn_edittikuClick();
        frame = dynamic_cast<TFrameedit*>(win->EditFrame());
        bar = qobject_cast<TBankEditBar*>(win->BankEditBar);
    }
    // "打开": seconds until the first question is on show.
    double Open(lqbench::Ticks& ticks) {
        QElapsedTimer t;
        ticks.start();
        t.start();
        bar->SpeedButton1Click();
        QApplication::processEvents();
        const double s = t.nsecsElapsed() / 1e9;
        ticks.stop();
        return s;
    }
};

template <class F>
double Millis(int times, F&& f) {
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < times; ++i) f(i);
    return t.nsecsElapsed() / 1e6 / times;
}

}  // namespace

int main(int argc, char** argv) {
    lq::PreferHugePageHeap(argv);   // as the program does
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const std::filesystem::path dir = std::filesystem::absolute("bench/out/editframe" + std::to_string(rows));
    if (!MakeStore(dir, rows)) {
        std::fprintf(stderr, "cannot make the store\n");
        return 1;
    }
    QDir::setCurrent(QString::fromStdString(dir.string()));
    std::filesystem::create_directories("ini");
    std::ofstream("ini/tixing.txt", std::ios::binary) << "单项选择\r\n判断\r\n填空\r\n";
    lq::ScriptedUi ui;
    ui.onUnexpected = [](const std::string& what) { std::fprintf(stderr, "unexpected: %s\n", what.c_str()); };

    lqbench::Ticks ticks;
    {
        Page2 page(nullptr);
        const long before = StatusKb("VmRSS:");
        const double open = page.Open(ticks);
        const long peak = StatusKb("VmHWM:");
        TFrameedit& f = *page.frame;
        const double snapshot = double(lq::SnapshotBytes(page.win->Buf_main()).size());
        std::printf("standalone 打开 %d rows: first question after %.2f s (CPU %.2f s), longest gap %lld ms; "
                    "memory peak %.0f MB over %.0f MB before = %.2f x the snapshot (%.0f MB)\n",
                    page.win->Buf_main().recordCount(), open, ticks.cpuSeconds, ticks.longest, peak / 1024.0, before / 1024.0,
                    (peak - before) * 1024.0 / snapshot, snapshot / 1e6);
        std::printf("  tabs %d, first: %s\n", f.Tabtx->count(), f.Tabtx->tabText(0).toUtf8().constData());
        page.win->grab().save(QStringLiteral("page2.png"));

        const double tabs = Millis(30, [&](int i) { f.Tabtx->setCurrentIndex((i + 1) % f.Tabtx->count()); });
        f.Tabtx->setCurrentIndex(0);
        const double next = Millis(200, [&](int) { f.Actnext->trigger(); });
        const double prev = Millis(200, [&](int) { f.Actprevious->trigger(); });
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
        const double find = Millis(1, [&](int) {
            for (;;) {
                ui.infos.clear();
                f.SpeedButton1Click();
                if (!ui.infos.empty()) break;
                ++hits;
            }
        });
        std::printf("  find over a type of %d: %d hits, %.2f ms per hit (the closing miss included)\n", f.typeCount,
                    hits, hits ? find / hits : find);
        f.Edit1->setText(QStringLiteral("没有这段文字"));
        const double miss = Millis(1, [&](int) { f.SpeedButton1Click(); });
        std::printf("  a find without any hit over the whole type: %.2f ms\n", miss);
        f.Pending().clear();
    }
    {
        lqtest::ServerProcess server(EXAMSERVER_PATH, (dir / "data" / "mydb.db").string());
        if (!server.running()) {
            std::fprintf(stderr, "examserver did not start\n");
            return 1;
        }
        lq::HttpRemoteService http(server.port());
        if (http.Login("127.0.0.1", "tester", "x") != lq::SessionOutcome::Ok) {
            std::fprintf(stderr, "examserver refused the login\n");
            return 1;
        }
        Page2 page(&http);
        const double open = page.Open(ticks);
        std::printf("examserver 打开 %d rows: first question after %.2f s (program CPU %.2f s), longest gap %lld ms\n",
                    page.win->Buf_main().recordCount(), open, ticks.cpuSeconds, ticks.longest);
        if (page.win->Buf_main().recordCount() == 0)
            std::printf("  the bank did not load: %s\n", page.win->Data().lastError.c_str());
    }
    return 0;
}
