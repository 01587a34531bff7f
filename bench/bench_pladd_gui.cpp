// The batch-import frame in the standalone program, offscreen: the five text clean-up commands and
// the mixed append mode on a paste of 10,000 questions (memo and grid widgets included), the commit
// of the 10,000 grid rows, and the five normalization commands over a bank of 20,000 questions.
// A 10 ms timer runs meanwhile; the longest gap between its ticks shows how responsive the window
// stayed. Once in the standalone edition, then in the network edition against a local examserver
// over TLS.
//
//   QT_QPA_PLATFORM=offscreen bench_pladd_gui [work-dir]     (default bench/out/pladd_gui)
#include "guibench.h"
#include "import_paste.h"
#include "benchserver.h"
#include "widgets/memolines.h"
#include "widgets/qtext.h"
#include "widgets/scriptedui.h"
#include "widgets/stringgrid.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

QString PasteText(int n) {
    QStringList l;
    for (const auto& s : MixedPaste(n)) l << lq::Q(s);
    return l.join(QLatin1Char('\n'));
}

// The commands, each timed with the longest gap of the window's timer.
int RunCommands(lqbench::ImportWindow& w) {
    TFramepladd* f = w.frame;
    if (!f) return 1;
    lq::ScriptedUi& ui = w.ui;
    lqbench::Ticks ticks;
    auto timed = [&](const char* name, auto&& body, const char* unit = "") {
        ticks.start();
        QElapsedTimer t;
        t.start();
        body();
        const double s = t.nsecsElapsed() / 1e9;
        ticks.stop();
        std::printf("%-26s %8.3f s  longest tick gap %4lld ms%s\n", name, s, ticks.longest, unit);
    };

    const QString paste = PasteText(10000);
    timed("paste into the memo", [&] { f->Memo_pladd->setPlainText(paste); });
    const char* names[] = {"", "删除空行", "删除段首空格", "单字母换行", "按题号换行", "遇空格换行"};
    for (int tag = 1; tag <= 5; ++tag) {
        f->Memo_pladd->setPlainText(paste);
        timed(names[tag], [&] { f->TagItems[size_t(tag)]->trigger(); });
    }
    f->Memo_pladd->setPlainText(paste);
    timed("混和追加(以答:分隔)", [&] { f->TagItems[12]->trigger(); });
    std::printf("  grid rows: %d\n", f->SGrid1->RowCount() - 1);

    f->CbbKM->setCurrentIndex(0);
    f->CbbTX->setCurrentIndex(0);
    // The commit asks about the question numbers and about answers unlike the type's, then whether
    // to write: yes to all.
    for (int i = 0; i < 3; ++i) ui.AnswerNext(true);
    int moves = 0;
    QObject::connect(f->Pbar1, &QProgressBar::valueChanged, [&moves](int) { ++moves; });
    timed("追加到数据库 (10,000)", [&] { f->TagItems[19]->trigger(); });
    std::printf("  memo: %s, progress bar moved %d times\n", lq::U8(f->Memo_pladd->toPlainText()).c_str(), moves);

    // A second paper of 10,000 makes the bank 20,000 questions.
    f->Memo_pladd->setPlainText(paste);
    f->TagItems[12]->trigger();
    f->CbbKM->setCurrentIndex(1);
    f->CbbTX->setCurrentIndex(1);
    for (int i = 0; i < 3; ++i) ui.AnswerNext(true);
    f->TagItems[19]->trigger();
    std::printf("  second commit: %s\n", lq::U8(f->Memo_pladd->toPlainText()).c_str());

    const char* norms[] = {"选择题类型标准化", "选择题遇A选项换行", "选择题各选项全换行", "删除各题题号", "分离(  )答案"};
    for (int i = 0; i < 5; ++i)
        for (int run = 1; run <= 2; ++run) {
            std::string name = std::string(norms[i]) + " run " + std::to_string(run);
            ui.AnswerNext(true);   // the command asks before it rewrites the bank
            timed(name.c_str(), [&] { f->TagItems[size_t(22 + i)]->trigger(); });
            std::printf("  %s\n", lq::U8(f->Memo_pladd->toPlainText()).c_str());
        }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::filesystem::path dir = std::filesystem::absolute(argc > 1 ? argv[1] : "bench/out/pladd_gui");
    std::printf("standalone\n");
    {
        lqbench::ImportWindow w(dir / "standalone", "第一章\r\n第二章\r\n", 1000, 700);
        if (RunCommands(w) != 0) return 1;
    }

    // The network edition against a local examserver over TLS.
    std::printf("\nexamserver\n");
    auto server = lqbench::StartBenchServer(dir / "server");
    if (!server) return 1;
    lqbench::ImportWindow w(dir / "network", "第一章\r\n第二章\r\n", 1000, 700, server->http.get());
    return RunCommands(w);
}
