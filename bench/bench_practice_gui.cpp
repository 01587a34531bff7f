// The practice page on a large specialty in the standalone program: 顺序练习 and 随机练习 on 100,000
// questions (half of them choice questions, whose options are re-lettered at load), seconds until
// the first question is on show and the longest gap of a 10 ms timer; then the wrong-question
// collection ini/cuoti.bin with 2,000 questions (each with a 2 KB picture, as the result browser
// writes them): storing an answer that adds nothing (the file must stay untouched) and one that
// adds a question (the file is rewritten).
//   bench_practice_gui [ROWS]    (store in bench/out/practiceROWS, screenshot practice.png there)
#include "app/screens.h"
#include "app/untclient.h"
#include "core/utilities.h"
#include "data/remoteclient.h"
#include "data/schema.h"
#include "data/snapshot.h"
#include "practice/practicebar.h"
#include "question/editframe.h"
#include "widgets/scriptedui.h"
#include "bankstore.h"
#include "guibench.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QToolButton>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Process CPU seconds (both threads): on a loaded machine what the step itself costs.
double CpuSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

// Seconds from the click until the first question is on show; cpu gets the CPU seconds.
double Practise(QToolButton* kind, TFrameedit& f, lqbench::Ticks& ticks, double& cpu) {
    QElapsedTimer t;
    ticks.start();
    const double cpu0 = CpuSeconds();
    t.start();
    kind->click();
    QApplication::processEvents();
    const double s = t.nsecsElapsed() / 1e9;
    cpu = CpuSeconds() - cpu0;
    ticks.stop();
    if (!f.HasTypes() || f.Memo1->toPlainText().isEmpty()) std::fprintf(stderr, "no question on show\n");
    return s;
}

// A collection as the result browser writes it: the practice rows at the given positions, each
// with a picture.
bool WriteCollection(lq::DataAccess& data, const lq::Dataset& practice, const std::vector<int>& positions) {
    lq::Dataset c;
    if (!data.FetchEmpty(lq::tbl::test, c)) return false;
    const std::string picture(2048, 'p');
    for (int r : positions) {
        c.append();
        for (std::string_view col : {lq::col::primaryguid, lq::col::spec, lq::col::kind, lq::col::ti, lq::col::daan})
            c.setValue(col, practice.valueAt(r, practice.fieldIndex(col)));
        c.setText(lq::col::fz, "1");
        c.setText(lq::col::df, "0");
        c.setValue(lq::col::picture, lq::Value(picture));
        c.post();
    }
    return lq::SaveSnapshotFile(c, std::string(lq::kWrongCollectionPath));
}

double StoreMillis(TFrameedit& f, const QString& answer) {
    QElapsedTimer t;
    t.start();
    f.Memo2->setPlainText(answer);
    f.StoreQuestion();
    return t.nsecsElapsed() / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    lq::PreferHugePageHeap(argv, true);   // as the program does
    lq::KeepLargeBuffersInHeap();
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const fs::path dir = fs::absolute("bench/out/practice" + std::to_string(rows));
    if (!lqbench::MakeBankStore(dir, rows)) {
        std::fprintf(stderr, "cannot make the store\n");
        return 1;
    }
    QDir::setCurrent(QString::fromStdString(dir.string()));
    fs::create_directories("ini");
    fs::remove(lq::kWrongCollectionPath);
    std::ofstream("ini/tixing.txt", std::ios::binary) << "单项选择\r\n判断\r\n填空\r\n";
    lq::ScriptedUi ui;
    ui.onUnexpected = [](const std::string& what) { std::fprintf(stderr, "unexpected: %s\n", what.c_str()); };

    TFrmclient win(false);
    auto transport = lq::InstallScreens(win);
    win.resize(1200, 800);
    win.show();
    win.SetCurrentSpec("BENCH", "基准");
    win.Sptn_test3Click();
    auto* f = dynamic_cast<TFrameedit*>(win.EditFrame());
    TPracticeBar* bar = win.PracticeBar;
    if (!f || !bar) {
        std::fprintf(stderr, "no practice page\n");
        return 1;
    }
    lqbench::Ticks ticks;
    double cpu = 0;
    const double sequential = Practise(bar->SpeedButton14, *f, ticks, cpu);
    std::printf("顺序练习 %d rows: first question after %.2f s (CPU %.2f s), longest gap %lld ms\n",
                win.Buf_main().recordCount(), sequential, cpu, ticks.longest);
    win.grab().save(QStringLiteral("practice.png"));
    const double random = Practise(bar->SpeedButton15, *f, ticks, cpu);
    std::printf("随机练习 %d rows: first question after %.2f s (CPU %.2f s), longest gap %lld ms\n",
                win.Buf_main().recordCount(), random, cpu, ticks.longest);

    // the collection: the question on show and 1,999 others
    lq::Dataset& practice = win.Buf_main();
    const int shown = f->CurrentRecord();
    practice.setRecNo(shown);
    std::vector<int> positions{shown - 1};
    for (int r = 0; positions.size() < 2000 && r < practice.recordCount(); ++r)
        if (r != shown - 1) positions.push_back(r);
    if (!WriteCollection(win.Data(), practice, positions)) {
        std::fprintf(stderr, "cannot write the collection\n");
        return 1;
    }
    const auto size = fs::file_size(lq::kWrongCollectionPath);
    bar->Chk_savecuoti->setChecked(true);
    const QString wrong = QStringLiteral("没有这个答案");
    const double first = StoreMillis(*f, wrong);   // reads the collection, adds nothing
    const auto stamp = fs::last_write_time(lq::kWrongCollectionPath);
    const double nothing = StoreMillis(*f, wrong);
    const bool untouched = fs::last_write_time(lq::kWrongCollectionPath) == stamp;
    f->Actnext->trigger();
    const double adds = StoreMillis(*f, wrong);
    lq::Dataset check;
    lq::LoadSnapshotFile(check, std::string(lq::kWrongCollectionPath));
    std::printf("collection of 2,000 (%.1f MB): first store reading it %.1f ms; a store adding nothing %.2f ms, "
                "file %s; a store adding one %.1f ms, file rewritten with %d rows\n",
                size / 1e6, first, nothing, untouched ? "untouched" : "REWRITTEN", adds, check.recordCount());
    f->Pending().clear();
    return 0;
}
