// The screen "成绩分析" over 2,000 attempts of a 100-question paper (200,000 answers): handed over in
// memory, from opening to the figures, the chart and both tables painted, and "导出Excel" with the
// chart grabbed; then the same attempts kept by a local examserver over TLS (the attempts and
// answers tables), the report computed there and sent: the exchange alone, and the screen opened
// over it.
//
//   QT_QPA_PLATFORM=offscreen bench_analysis_gui [work-dir]      (default bench/out/analysis)
// The window as drawn after the first run is left in work-dir/screen.png.
#include "analysis/analysissource.h"
#include "analysis/analysissources.h"
#include "benchserver.h"
#include "data/dataaccess.h"
#include "data/snapshot.h"
#include "exam/examresult.h"
#include "exam/examwire.h"
#include "analysis/untanalysis.h"
#include "analysisdata.h"
#include "benchsupport.h"
#include "widgets/scriptedui.h"

#include <QApplication>
#include <QToolButton>

#include <cstdio>
#include <ctime>
#include <filesystem>

using lqbench::Seconds;

namespace {

// Times the same screen over two sources of one data set. MemorySource hands its input straight to
// the form; KeepAttempts writes that same input into a server's store, and ServerAnalysisSource
// then fetches the finished report from there. main runs the in-memory rounds first, then starts
// the server and repeats the opening over it. Because both halves share source.input, their times
// can be compared and the candidate count on the screen can be checked against it.
class MemorySource : public lq::AnalysisSource {
public:
    // Made once with the source, so generating the answers is outside the timed sections.
    lq::AnalysisInput input = lqbench::MakeAnalysisInput();
    std::vector<std::string> Papers() override { return {"期末考试"}; }
    bool Load(const std::string&, const std::string&, const std::string&, lq::AnalysisInput& out, std::string*) override {
        // A full copy, which leaves input unchanged for the next run and for filling the server's
        // store. The three filter texts are ignored.
        out = input;
        return true;
    }
};

// The attempts as the data server keeps them: the paper once, an attempt row each, an answer row
// per question.
bool KeepAttempts(lq::TDM& store, const lq::AnalysisInput& in) {
    // The paper is built as a dataset with one row per question, then packed by KeptPaper into a
    // single body. The attempt rows refer to it through paperkey 'K' and so don't repeat the
    // questions.
    lq::Dataset paper;
    std::vector<lq::FieldDef> defs;
    for (const char* c : {"primaryguid", "spec", "kind", "ti", "daan", "dati", "fz", "df"})
        defs.push_back({c, lq::FieldType::String, 0});
    paper.setFields(defs);
    paper.open();
    for (const auto& q : in.questions) {
        paper.append();
        paper.setValue("primaryguid", q.qkey);
        paper.setValue("spec", "期末考试");
        paper.setValue("kind", q.kind);
        paper.setValue("ti", q.text);
        paper.setValue("daan", q.key);
        paper.setValue("fz", lq::Value(q.points));
        paper.post();
    }
    paper.mergeChangeLog();
    const std::string body = lq::KeptPaper(paper);
    std::vector<lq::BoundStatement> st;
    st.push_back({"insert into attemptpapers(paperkey,body) values('K',?)", {lq::Value(body)}, 1});
    // Real clock times replace the fixed texts in a.started and a.handedIn. An attempt starts
    // 86,400 seconds (one day) ago, and its deadline is 5,400 seconds later, which matches the 90
    // in minutes. As a.seconds lies between 3000 and 5399, each hand-in falls before the deadline.
    const int64_t started = int64_t(std::time(nullptr)) - 86400;
    for (const auto& a : in.attempts)
        st.push_back({"insert into attempts(id,uname,sxm,sip,kind,paper,szy,started,deadline,handedin,minutes,leftwin,"
                      "state,scj,paperkey) values(?,?,?,'127.0.0.1','人工组卷考试','期末考试','库内试卷,专业为:期末考试',"
                      "?,?,?,90,0,'closed',?,'K')",
                      {lq::Value(a.attempt), lq::Value(a.candidate), lq::Value(a.name), lq::Value(started),
                       lq::Value(started + 5400), lq::Value(started + a.seconds), lq::Value(lq::TwoDecimals(a.score))}});
    // An answer row carries neither the candidate nor the right answer: attempt leads to the
    // attempts row and qkey to the question in the kept paper.
    for (const auto& x : in.answers)
        st.push_back({"insert into answers(attempt,qkey,kind,fz,answer,grade,atime) values(?,?,?,?,?,?,0)",
                      {lq::Value(x.attempt), lq::Value(x.qkey), lq::Value(x.kind), lq::Value(x.points), lq::Value(x.answer),
                       lq::Value(x.grade)}});
    // One call takes the complete list, which for the default data is 1 + 2,000 + 200,000 =
    // 202,001 statements.
    return store.LocalExecuteBound(st);
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before QApplication, which picks its platform plugin when constructed. A value
    // already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::filesystem::path dir = argc > 1 ? argv[1] : "bench/out/analysis";
    std::filesystem::create_directories(dir);
    MemorySource source;
    lq::ScriptedUi ui;
    ui.onUnexpected = [](const std::string& w) { std::fprintf(stderr, "unexpected: %s\n", w.c_str()); };

    for (int run = 0; run < 3; ++run) {
        std::unique_ptr<TFrmanalysis> form;
        // The timing covers construction as well as painting: processEvents delivers what show()
        // queued, and repaint() paints at once instead of waiting for the event loop. The form of
        // the previous run is destroyed at the end of its round, outside the timing.
        const double open = Seconds([&] {
            form = std::make_unique<TFrmanalysis>(source);
            form->show();
            QApplication::processEvents();
            form->repaint();
        });
        const std::string path = (dir / "analysis_gui.xlsx").string();
        // The file name must be queued before the click, since the export asks for it while the
        // click is being handled.
        ui.NextFileName(QString::fromStdString(path));
        const double save = Seconds([&] { form->Sptn_export->click(); });
        // Grabbed after both timings, so drawing the picture adds to neither.
        if (run == 0) form->grab().save(QString::fromStdString((dir / "screen.png").string()));
        std::printf("open with figures, chart and tables: %.3f s; 导出Excel with the chart: %.3f s (%.1f MB)  [%s]\n",
                    open, save, double(std::filesystem::file_size(path)) / 1e6, ui.LastInfo().toStdString().c_str());
    }

    // Through the data server.
    auto server = lqbench::StartBenchServer(dir / "server", [&](lq::TDM& store) { return KeepAttempts(store, source.input); });
    if (!server) return 1;
    lq::DataAccess data;
    data.networkEdition = true;
    data.serverHost = "127.0.0.1";
    data.userName = "tester";
    // A plain pointer to the service that server owns. server is declared before data and
    // fromServer and is therefore destroyed after them.
    data.remote = server->http.get();
    lq::ServerAnalysisSource fromServer(data);
    for (int run = 0; run < 3; ++run) {
        lq::AnalysisInput got;
        std::string error;
        bool ok = false;
        const double exchange = Seconds([&] { ok = fromServer.Load("期末考试", "", "", got, &error); });
        // A successful Load isn't enough: ready holds the report computed on the server, and the
        // figures printed below are read through it.
        if (!ok || !got.ready) {
            std::fprintf(stderr, "analysis exchange: %s\n", error.c_str());
            return 1;
        }
        std::unique_ptr<TFrmanalysis> form;
        const double open = Seconds([&] {
            form = std::make_unique<TFrmanalysis>(fromServer);
            form->show();
            QApplication::processEvents();
            form->repaint();
        });
        std::printf("through the data server: the report exchange %.3f s (%d candidates, mean %.2f); the screen "
                    "open with figures, chart and tables %.3f s\n",
                    exchange, got.ready->candidates, got.ready->mean, open);
        // Guards the timing: a screen that opened quickly with a missing or partial report would
        // otherwise pass as a good result. The default data needs 2,000 candidates here.
        if (form->Report().candidates != int(source.input.attempts.size())) {
            std::fprintf(stderr, "the screen shows %d candidates\n", form->Report().candidates);
            return 1;
        }
    }
    return 0;
}
