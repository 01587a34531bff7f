// Writing many rows, side by side in one run: SQLite's own one-transaction insert of 10,000 question
// rows, the batch-import commit of the same 10,000 rows into the standalone store and into a local
// examserver over TLS, then each normalization command over a bank of 20,000 questions in both
// editions.
//
//   bench_batch [work-dir]      (default bench/out/batch)
#include "bank/bankcommands.h"
#include "bank/importgrid.h"
#include "core/utilities.h"
#include "core/workerthread.h"
#include "data/localstore.h"
#include "data/remoteclient.h"
#include "benchserver.h"
#include "benchsupport.h"
#include "import_paste.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace lq;
using lqbench::Seconds;

namespace {

constexpr int kQuestions = 10000;

// The grid a paste of n questions in the mixed format gives.
void PastedGrid(MemoryGrid& grid) { AppendMixed(MixedPaste(kQuestions), grid); }

// The rows a commit writes, inserted by SQLite alone: one prepared statement, one transaction.
double RawInsert(const std::filesystem::path& dir, const MemoryGrid& grid) {
    auto store = lqbench::FreshStore(dir);
    if (!store) return -1;
    sqlite3* db = store->db->handle();
    return Seconds([&] {
        sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db,
                           "insert into questions(primaryguid,Spec,kemu,kind,ti,daan,dati,df,fz) "
                           "values(?,'BENCH','第一章','单选',?,?,' ','0','0')",
                           -1, &s, nullptr);
        for (int r = 1; r <= grid.dataRows(); ++r) {
            const std::string key = NewGuidText();
            const std::string& ti = grid.cell(ImportGrid::kTitleCol, r);
            const std::string& daan = grid.cell(ImportGrid::kAnswerCol, r);
            sqlite3_bind_text(s, 1, key.data(), int(key.size()), SQLITE_STATIC);
            sqlite3_bind_text(s, 2, ti.data(), int(ti.size()), SQLITE_STATIC);
            sqlite3_bind_text(s, 3, daan.data(), int(daan.size()), SQLITE_STATIC);
            sqlite3_step(s);
            sqlite3_reset(s);
        }
        sqlite3_finalize(s);
        sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
    });
}

// The port of a command that also measures the longest stretch the window would go unserved: from
// the port's making (just before the command) to the start of the progress or a pump, and between
// two of them; the long calls run on a worker thread as in the frame.
class GapPort : public lqbench::QuietPort<ImportUi> {
public:
    double longest = 0;
    void start(int) override { Mark(); }
    void pump() override {
        ++pumps;
        Mark();
    }
    // As the frame runs a long call: on its worker thread while this thread waits, ready to serve the
    // window at any moment (the frame's event loop runs meanwhile).
    void runLong(const std::function<void()>& work) override {
        static WorkerThread worker;
        Mark();
        worker.Run(work);
        last_ = std::chrono::steady_clock::now();
    }

private:
    void Mark() {
        const auto now = std::chrono::steady_clock::now();
        longest = std::max(longest, std::chrono::duration<double>(now - last_).count());
        last_ = now;
    }
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

struct Norm {
    const char* name;
    int (BankCommands::*run)(std::vector<std::string>&, ImportUi&);
};
const Norm kNorms[] = {{"选择题类型标准化", &BankCommands::NormalizeChoiceKinds},
                       {"选择题遇A选项换行", &BankCommands::SplitOptionAInBank},
                       {"选择题各选项全换行", &BankCommands::SplitAllOptionsInBank},
                       {"删除各题题号", &BankCommands::RemoveNumbersInBank},
                       {"分离(  )答案", &BankCommands::SeparateAnswersInBank}};

struct Figures {
    double commit = -1, commitGap = 0;
    int saved = 0;
    double norms[5] = {-1, -1, -1, -1, -1};
    double gaps[5] = {};   // the longest stretch without serving the window
    int normSaved[5] = {};
};

// The commit of the grid, a second paste committed to make 20,000 questions, then each
// normalization command once (each rewrites the rows it changes).
Figures Run(DataAccess& data) {
    Figures f;
    std::vector<std::string> memo;
    BankCommands cmd(data, "BENCH", "基准");
    MemoryGrid grid;
    PastedGrid(grid);
    GapPort ui;
    f.commit = Seconds([&] { f.saved = cmd.CommitToBank(grid, "第一章", "单选", memo, ui); });
    f.commitGap = ui.longest;
    MemoryGrid second;
    PastedGrid(second);
    cmd.CommitToBank(second, "第二章", "多选", memo, ui);
    for (int i = 0; i < 5; ++i) {
        GapPort port;
        f.norms[i] = Seconds([&] { f.normSaved[i] = (cmd.*kNorms[i].run)(memo, port); });
        f.gaps[i] = port.longest;
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    lq::KeepLargeBuffersInHeap();   // as the program does
    const std::filesystem::path dir = argc > 1 ? argv[1] : "bench/out/batch";
    MemoryGrid grid;
    PastedGrid(grid);
    std::printf("rows: %d questions of the mixed paste\n", grid.dataRows());

    const double raw = RawInsert(dir / "raw", grid);

    auto store = lqbench::FreshStore(dir / "standalone");
    if (!store) return 1;
    const Figures local = Run(store->data);

    // The network edition against a local examserver over TLS.
    Figures wire;
    int perExchange = 0;
    {
        auto server = lqbench::StartBenchServer(dir / "server");
        if (!server) return 1;
        perExchange = server->http->RowsPerExchange("127.0.0.1");
        DataAccess net = NetworkAccess(*server->http, "127.0.0.1", "tester");
        wire = Run(net);
    }

    std::printf("\n%-28s %10s %10s\n", "", "standalone", "examserver");
    std::printf("%-28s %9.3fs\n", "SQLite, one transaction", raw);
    std::printf("%-28s %9.3fs %9.3fs   (%d / %d saved; %.1f x raw, server %.2f x standalone; %d rows an exchange;"
                " window unserved at most %.0f / %.0f ms)\n",
                "追加到数据库 10,000", local.commit, wire.commit, local.saved, wire.saved, local.commit / raw,
                wire.commit / local.commit, perExchange, local.commitGap * 1e3, wire.commitGap * 1e3);
    for (int i = 0; i < 5; ++i)
        std::printf("%-28s %9.3fs %9.3fs   (%d / %d of 20,000 saved; window unserved at most %.0f / %.0f ms)\n",
                    kNorms[i].name, local.norms[i], wire.norms[i], local.normSaved[i], wire.normSaved[i],
                    local.gaps[i] * 1e3, wire.gaps[i] * 1e3);
    return 0;
}
