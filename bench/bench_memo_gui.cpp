// The batch-import memo with a giant pasted line: one line of 1.1 million characters (3.3 MB of
// UTF-8), pasted through the clipboard into the frame's memo in the standalone program, offscreen.
// A 10 ms timer runs meanwhile; the longest gap between its ticks shows how long the window went
// without answering: while pasting, then idle with the cursor blinking, scrolling, typing, and
// running a text clean-up command over it.
//
//   QT_QPA_PLATFORM=offscreen bench_memo_gui [work-dir]     (default bench/out/memo_gui)
#include "guibench.h"
#include "widgets/memolines.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <cstdio>

namespace {

// Lets events run for ms milliseconds.
void Run(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    lqbench::ImportWindow w(argc > 1 ? argv[1] : "bench/out/memo_gui", "第一章\r\n", 1366, 700);
    TFramepladd* f = w.frame;
    if (!f) return 1;
    lq::ScriptedUi& ui = w.ui;
    TFrmclient& win = *w.win;
    QPlainTextEdit* memo = f->Memo_pladd;
    Run(200);

    QString line;
    const QString word = QStringLiteral("题目内容选项答案解析，");
    while (line.size() < 1100000) line += word;
    std::printf("pasted line: %lld characters, %lld bytes of UTF-8\n", qlonglong(line.size()),
                qlonglong(line.toUtf8().size()));

    lqbench::Ticks ticks;
    auto timed = [&](const char* name, auto&& body) {
        ticks.start();
        QElapsedTimer t;
        t.start();
        body();
        const double s = t.nsecsElapsed() / 1e9;
        ticks.stop();
        std::printf("%-32s %8.3f s  longest gap %5lld ms\n", name, s, ticks.longest);
    };

    QGuiApplication::clipboard()->setText(QStringLiteral("1、第一题\r\n") + line + QStringLiteral("\r\n答:A\r\n"));
    memo->setFocus();
    timed("paste (Ctrl+V) and 0.5 s after", [&] {
        memo->paste();
        Run(500);
    });
    std::printf("  memo lines: %lld, wrapping: %s, messages: %zu\n", qlonglong(lq::MemoLines(memo).size()),
                memo->lineWrapMode() == QPlainTextEdit::NoWrap ? "no" : "yes", ui.infos.size());
    timed("idle 3 s (cursor blinking)", [&] { Run(3000); });
    timed("scroll down 20 steps", [&] {
        for (int i = 0; i < 20; ++i) {
            memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->value() + 20);
            Run(50);
        }
    });
    timed("type 20 characters", [&] {
        for (int i = 0; i < 20; ++i) {
            QKeyEvent k(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
            QCoreApplication::sendEvent(memo, &k);
            Run(50);
        }
    });
    timed("resize the window", [&] {
        win.resize(1000, 600);
        Run(500);
    });
    timed("删除空行 and 0.5 s after", [&] {
        f->TagItems[1]->trigger();
        Run(500);
    });
    return 0;
}
