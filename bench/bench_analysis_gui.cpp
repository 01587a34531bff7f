// The screen "成绩分析" over 2,000 attempts of a 100-question paper (200,000 answers) handed over in
// memory: from opening to the figures, the chart and both tables painted, and "导出Excel" with the
// chart grabbed. The data server's part (reading the answers) is not in these figures.
//
//   QT_QPA_PLATFORM=offscreen bench_analysis_gui [work-dir]      (default bench/out/analysis)
// The window as drawn after the first run is left in work-dir/screen.png.
#include "analysis/analysissource.h"
#include "analysis/untanalysis.h"
#include "analysisdata.h"
#include "benchsupport.h"
#include "widgets/scriptedui.h"

#include <QApplication>
#include <QToolButton>

#include <cstdio>
#include <filesystem>

using lqbench::Seconds;

namespace {

class MemorySource : public lq::AnalysisSource {
public:
    lq::AnalysisInput input = lqbench::MakeAnalysisInput();
    std::vector<std::string> Papers() override { return {"期末考试"}; }
    bool Load(const std::string&, const std::string&, const std::string&, lq::AnalysisInput& out, std::string*) override {
        out = input;
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::filesystem::path dir = argc > 1 ? argv[1] : "bench/out/analysis";
    std::filesystem::create_directories(dir);
    MemorySource source;
    lq::ScriptedUi ui;
    ui.onUnexpected = [](const std::string& w) { std::fprintf(stderr, "unexpected: %s\n", w.c_str()); };

    for (int run = 0; run < 3; ++run) {
        std::unique_ptr<TFrmanalysis> form;
        const double open = Seconds([&] {
            form = std::make_unique<TFrmanalysis>(source);
            form->show();
            QApplication::processEvents();
            form->repaint();
        });
        const std::string path = (dir / "analysis_gui.xlsx").string();
        ui.NextFileName(QString::fromStdString(path));
        const double save = Seconds([&] { form->Sptn_export->click(); });
        if (run == 0) form->grab().save(QString::fromStdString((dir / "screen.png").string()));
        std::printf("open with figures, chart and tables: %.3f s; 导出Excel with the chart: %.3f s (%.1f MB)  [%s]\n",
                    open, save, double(std::filesystem::file_size(path)) / 1e6, ui.LastInfo().toStdString().c_str());
    }
    return 0;
}
