// The score report of 2,000 attempts of a 100-question paper (200,000 answers): building the
// report from the answers, and writing the analysis workbook.
//
//   bench_analysis [work-dir]      (default bench/out/analysis)
#include "analysis/analysisworkbook.h"
#include "analysisdata.h"
#include "benchsupport.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

using lqbench::Seconds;

int main(int argc, char** argv) {
    const std::filesystem::path dir = argc > 1 ? argv[1] : "bench/out/analysis";
    std::filesystem::create_directories(dir);
    const lq::AnalysisInput in = lqbench::MakeAnalysisInput();
    std::printf("%zu attempts, %zu questions, %zu answers\n", in.attempts.size(), in.questions.size(), in.answers.size());

    lq::AnalysisReport report;
    double best = 1e9;
    for (int i = 0; i < 5; ++i) best = std::min(best, Seconds([&] { report = lq::BuildAnalysis(in); }));
    std::printf("report: %.3f s (best of 5)  mean %.2f of %.0f, SD %.2f, alpha %.3f, %d questions to review\n", best,
                report.mean, report.total, report.sd, report.alpha,
                int(std::count_if(report.questions.begin(), report.questions.end(),
                                  [](const lq::QuestionStats& q) { return q.review(); })));

    // without the chart picture (bench_analysis_gui writes it with the chart the screen draws)
    const std::string path = (dir / "analysis.xlsx").string();
    best = 1e9;
    std::string error;
    for (int i = 0; i < 3; ++i) {
        bool ok = true;
        best = std::min(best, Seconds([&] { ok = lq::WriteAnalysisWorkbook(path, report, in.attempts, in.questions, {}, &error); }));
        if (!ok) {
            std::fprintf(stderr, "workbook: %s\n", error.c_str());
            return 1;
        }
    }
    std::printf("workbook: %.3f s (best of 3), %.1f MB\n", best, double(std::filesystem::file_size(path)) / 1e6);
    return 0;
}
