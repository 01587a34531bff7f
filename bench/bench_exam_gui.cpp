// Hand-in on a 200-question paper in the standalone program: the exam set up through the real
// "人工组卷考试" dialog on a stored paper (200 questions of four types, 20 of them with a 30 KB
// picture), every question answered, then "交卷": milliseconds until the result browser is on
// screen, and the longest gap of a 10 ms timer. Without the result browser installed, a minimal
// dialog stands in for it (the run says so).
//   bench_exam_gui    (store in bench/out/exam, screenshot exam.png there)
#include "app/screens.h"
#include "app/untclient.h"
#include "data/localstore.h"
#include "data/remoteclient.h"
#include "data/schema.h"
#include "exam/unttestlogin.h"
#include "question/editframe.h"
#include "widgets/scriptedui.h"
#include "widgets/uiservices.h"
#include "guibench.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

bool MakePaper(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    lq::TDM store(dir.string());
    lq::DataAccess data;
    data.local = &store;
    lq::Dataset row;
    if (!data.FetchEmpty(lq::tbl::test, row)) return false;
    const char* const kinds[4] = {"单项选择", "多项选择", "判断", "填空"};
    const std::string picture(30 * 1024, 'j');
    std::string stem;
    while (stem.size() < 300) stem += "阅读下列材料并回答问题。";
    for (int i = 0; i < 200; ++i) {
        row.close();
        row.open();
        row.append();
        row.setText(lq::col::primaryguid, lq::NewGuidText());
        row.setText(lq::col::spec, "基准卷");
        row.setText(lq::col::kind, kinds[i % 4]);
        row.setText(lq::col::ti, std::to_string(i + 1) + "、" + stem + (i % 4 < 2 ? "\r\nA.一\r\nB.二\r\nC.三\r\nD.四" : ""));
        row.setText(lq::col::daan, i % 4 == 2 ? "对" : (i % 4 == 3 ? "答案" : "A"));
        row.setText(lq::col::fz, "0.5");
        if (i % 10 == 0) row.setValue(lq::col::picture, lq::Value(picture));
        row.post();
        if (!data.SaveDatasetRow(lq::tbl::test, row)) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const fs::path dir = fs::absolute("bench/out/exam");
    if (!MakePaper(dir)) {
        std::fprintf(stderr, "cannot make the paper\n");
        return 1;
    }
    QDir::setCurrent(QString::fromStdString(dir.string()));
    fs::create_directories("ini");
    std::ofstream("ini/tixing.txt", std::ios::binary) << "单项选择\r\n多项选择\r\n判断\r\n填空\r\n";
    lq::ScriptedUi ui;
    ui.onUnexpected = [](const std::string& what) { std::fprintf(stderr, "unexpected: %s\n", what.c_str()); };

    TFrmclient win(false);
    auto transport = lq::InstallScreens(win);
    const bool standIn = !win.screens.runTestInfo;
    if (standIn) {
        // the smallest result browser: the score of Buf_main in a dialog
        win.screens.runTestInfo = [](lq::ScreenContext& c) {
            double score = 0;
            lq::Dataset& paper = c.Buf_main();
            for (int r = 0; r < paper.recordCount(); ++r)
                score += std::atof(paper.valueAt(r, paper.fieldIndex(lq::col::df)).asString().c_str());
            QDialog dlg(c.Window());
            dlg.setWindowTitle(QStringLiteral("考试结果"));
            auto* lay = new QVBoxLayout(&dlg);
            lay->addWidget(new QLabel(QStringLiteral("总分: %1").arg(score), &dlg));
            lq::Ui().RunModal(dlg);
        };
    }
    win.resize(1200, 800);
    win.show();

    ui.NextDialog([](QDialog& d) {
        auto& login = dynamic_cast<TFrmtestlogin&>(d);
        login.Cbb_testloginspec->setCurrentIndex(login.Cbb_testloginspec->findText(QStringLiteral("基准卷")));
        login.Edtname->setText(QStringLiteral("考生"));
        login.BitBtn1->click();
    });
    win.Sptn_test1Click();
    auto* f = dynamic_cast<TFrameedit*>(win.EditFrame());
    if (!f || win.Buf_main().recordCount() != 200) {
        std::fprintf(stderr, "the exam did not start\n");
        return 1;
    }
    // every question answered, moving on as a candidate does (the last one stays on show)
    int answered = 0;
    for (int tab = 0; tab < f->Tabtx->count(); ++tab) {
        f->Tabtx->setCurrentIndex(tab);
        for (int i = 0; i < f->typeCount; ++i) {
            f->Memo2->setPlainText(QStringLiteral("A"));
            ++answered;
            if (i + 1 < f->typeCount) f->Actnext->trigger();
        }
    }
    f->StoreQuestion();
    QApplication::processEvents();
    win.grab().save(QStringLiteral("exam.png"));

    QElapsedTimer t;
    qint64 onScreen = -1;
    ui.NextDialog([&](QDialog& d) {
        if (d.isVisible()) onScreen = t.nsecsElapsed();
        d.reject();
    });
    lqbench::Ticks ticks;
    ticks.start();
    t.start();
    win.Sptn_jiaojuanClick();
    ticks.stop();
    std::printf("hand-in of %d answered questions: result browser%s on screen after %.1f ms, longest gap %lld ms\n",
                answered, standIn ? " (stand-in dialog)" : "", onScreen / 1e6, ticks.longest);
    return onScreen < 0 ? 1 : 0;
}
