// What the GUI benchmarks share: a 10 ms timer whose longest gap between ticks shows how long the
// window went without answering, and the standalone program with the batch-import frame open in a
// fresh working directory.
#pragma once

#include <ctime>

#include "app/screens.h"
#include "app/untclient.h"
#include "bank/pladdframe.h"
#include "data/remoteclient.h"
#include "widgets/scriptedui.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

namespace lqbench {

struct Ticks {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    int count = 0;
    double cpuStart = 0, cpuSeconds = 0;   // CPU time of the process (all threads) while running
    static double ProcessCpu() {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    }
    Ticks() {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
            ++count;
        });
    }
    void start() {
        clock.start();
        last = 0, longest = 0, count = 0;
        cpuStart = ProcessCpu();
        timer.start();
    }
    void stop() {
        longest = std::max(longest, clock.elapsed() - last);
        cpuSeconds = ProcessCpu() - cpuStart;
        timer.stop();
    }
};

// The standalone main window in dir (made afresh, with the type list and the chapter list of
// specialty "BENCH"), scripted message boxes, and the batch-import frame open. Given a transport
// logged in as "tester" at 127.0.0.1: the network edition's window over it.
struct ImportWindow {
    lq::ScriptedUi ui;
    std::unique_ptr<TFrmclient> win;
    std::unique_ptr<lq::RemoteService> transport;
    TFramepladd* frame = nullptr;

    ImportWindow(const std::filesystem::path& dir, const char* chapters, int width, int height,
                 lq::RemoteService* remote = nullptr) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "ini");
        std::ofstream(dir / "ini" / "tixing.txt", std::ios::binary) << "单选\r\n多选\r\n";
        std::ofstream(dir / "ini" / "BENCH_kemu.txt", std::ios::binary) << chapters;
        QDir::setCurrent(QString::fromStdString(dir.string()));
        ui.onUnexpected = [](const std::string& what) { std::fprintf(stderr, "unexpected: %s\n", what.c_str()); };
        win = std::make_unique<TFrmclient>(remote != nullptr);
        transport = lq::InstallScreens(*win);
        if (remote) {   // logged in already: no login dialog
            win->screens.runLogin = nullptr;
            win->SetRemote(remote);
            win->SetServerHost("127.0.0.1");
            win->SetUserName("tester");
        }
        win->resize(width, height);
        win->show();
        win->SetCurrentSpec("BENCH", "基准");
        win->Sptn_pladdClick();
        frame = qobject_cast<TFramepladd*>(win->PladdFrame.data());
        if (!frame) std::fprintf(stderr, "no import frame\n");
    }
};

}  // namespace lqbench
