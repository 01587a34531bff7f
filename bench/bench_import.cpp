// Batch import without widgets: the text clean-up commands and the mixed append mode on a paste of
// 10,000 questions, the commit of those rows into the local store, and the normalization commands
// over a bank of 20,000 questions.
//
//   bench_import [work-dir]      (default bench/out/import)
#include "bank/bankcommands.h"
#include "bank/importgrid.h"
#include "bank/questiontext.h"
#include "data/localstore.h"
#include "benchsupport.h"
#include "import_paste.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace lq;
using lqbench::Seconds;

namespace {

// Each line counts two bytes more than its text, as if a two-byte line break followed it: lines of
// 10 and 0 bytes give 14.
size_t Bytes(const std::vector<std::string>& lines) {
    size_t b = 0;
    for (const auto& l : lines) b += l.size() + 2;
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path dir = argc > 1 ? argv[1] : "bench/out/import";

    // The labels "10,000" and "20,000" further down are plain text, so they must be changed by
    // hand together with this number.
    const int kQuestions = 10000;
    const std::vector<std::string> paste = MixedPaste(kQuestions);
    std::printf("paste: %d questions, %zu lines, %.2f MB\n", kQuestions, paste.size(), Bytes(paste) / 1e6);

    struct Cmd { const char* name; void (*run)(std::vector<std::string>&); };
    const Cmd cmds[] = {{"删除空行", DeleteEmptyLines},   {"删除段首空格", DeleteLeadingSpaces},
                        {"单字母换行", SplitLetters},      {"按题号换行", SplitByNumber},
                        {"遇空格换行", SplitAtSpaces}};
    for (const auto& c : cmds) {
        // The commands edit the lines in place, so each gets its own copy of the paste; the copy
        // is made before the clock starts.
        std::vector<std::string> lines = paste;
        double s = Seconds([&] { c.run(lines); });
        std::printf("%-24s %8.3f s  (%zu lines after)\n", c.name, s, lines.size());
    }

    MemoryGrid grid;
    double s = Seconds([&] { AppendMixed(paste, grid); });
    std::printf("%-24s %8.3f s  (%d grid rows)\n", "混和追加(以答:分隔)", s, grid.dataRows());

    auto store = lqbench::FreshStore(dir);
    if (!store) return 1;
    DataAccess& data = store->data;
    lqbench::QuietPort<ImportUi> ui;
    std::vector<std::string> memo;
    BankCommands cmd(data, "BENCH", "基准");
    int saved = 0;
    // The lambda hands the count out through saved, because Seconds gives back the time alone.
    s = Seconds([&] { saved = cmd.CommitToBank(grid, "第一章", "单选", memo, ui); });
    std::printf("%-24s %8.3f s  (%d saved, %d pumps)\n", "追加到数据库 10,000", s, saved, ui.pumps);

    // A second paste makes the bank 20,000 questions for the normalization commands.
    AppendMixed(MixedPaste(kQuestions), grid);
    // This commit is neither timed nor printed; it is there to fill the bank.
    cmd.CommitToBank(grid, "第二章", "多选", memo, ui);

    // The five commands share one signature, so a table of member pointers can drive them; one
    // with other parameters needs a call of its own.
    struct Norm { const char* name; int (BankCommands::*run)(std::vector<std::string>&, ImportUi&); };
    const Norm norms[] = {{"选择题类型标准化", &BankCommands::NormalizeChoiceKinds},
                          {"选择题遇A选项换行", &BankCommands::SplitOptionAInBank},
                          {"选择题各选项全换行", &BankCommands::SplitAllOptionsInBank},
                          {"删除各题题号", &BankCommands::RemoveNumbersInBank},
                          {"分离(  )答案", &BankCommands::SeparateAnswersInBank}};
    for (const auto& n : norms) {
        // Nothing restores the bank between runs or commands. Run 2 meets the questions as run 1
        // left them, and each command works on the results of those above it, so reordering the
        // table changes what is measured.
        for (int run = 1; run <= 2; ++run) {
            int count = 0;
            s = Seconds([&] { count = (cmd.*n.run)(memo, ui); });
            std::printf("%-24s run %d %8.3f s  (%d of 20,000 saved)\n", n.name, run, s, count);
        }
    }
    return 0;
}
