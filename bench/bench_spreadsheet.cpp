// Spreadsheet import timing and memory. Writes the workbooks, then reads each in a process of its
// own (so that its peak memory is the reading's alone) as the import reads it: ReadFirstWorksheet
// down to the stop rule or the end, counting the rows below the stop ("read"), and then also
// FillGridFromWorksheet into a grid held in memory ("grid", which adds the grid's own copies of
// the texts). Prints the best of the runs and the peak resident memory of the reading process.
//
//   bench_spreadsheet [DIR]                  all workbooks
//   bench_spreadsheet --read FILE read|grid  one workbook (used by the above)
#include "bank/importgrid.h"
#include "bank/spreadsheet.h"
#include "sheetbuilder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

extern char** environ;

namespace {

using namespace sheetbuilder;

constexpr int kRows = 10000;
constexpr int kMaxRows = 1048576;

std::u16string Question(int i) {
    std::u16string q = u"题目:下列关于计算机网络的说法中,哪一项是正确的?请从四个选项中选出一项。";
    for (char c : std::to_string(i)) q += char16_t(c);
    return q;
}
std::u16string Answer(int i) { return i % 2 ? u"正确" : u"答案" + std::u16string(1, char16_t(u'A' + i % 4)); }

std::string Utf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        if (c < 0x80) out += char(c);
        else if (c < 0x800) out += char(0xC0 | c >> 6), out += char(0x80 | (c & 0x3F));
        else out += char(0xE0 | c >> 12), out += char(0x80 | (c >> 6 & 0x3F)), out += char(0x80 | (c & 0x3F));
    }
    return out;
}

std::string SharedCell(const std::string& col, const std::string& row, int index) {
    return "<c r=\"" + col + row + "\" t=\"s\"><v>" + std::to_string(index) + "</v></c>";
}
std::string NumberCell(const std::string& col, const std::string& row, const std::string& value) {
    return "<c r=\"" + col + row + "\"><v>" + value + "</v></c>";
}

// 10,000 rows: question, answer, a number; every text its own shared string.
bool WriteXlsx(const std::string& path) {
    std::string sst, rows;
    for (int i = 0; i < kRows; ++i) {
        sst += "<si><t>" + Utf8(Question(i)) + "</t></si><si><t>" + Utf8(Answer(i)) + "</t></si>";
        const std::string r = std::to_string(i + 1);
        rows += "<row r=\"" + r + "\">" + SharedCell("A", r, 2 * i) + SharedCell("B", r, 2 * i + 1) +
                NumberCell("C", r, std::to_string(i * 0.5)) + "</row>";
    }
    return WriteZip(path, OneSheetParts(rows, sst));
}

// Every one of Excel's 1,048,576 rows filled: a question (one of 1,000 shared strings), an answer
// (one of 4) and two numbers. Read to the end.
bool WriteFullXlsx(const std::string& path) {
    std::string sst;
    for (int i = 0; i < 1000; ++i) sst += "<si><t>" + Utf8(Question(i)) + "</t></si>";
    for (int i = 0; i < 4; ++i) sst += "<si><t>" + Utf8(Answer(i)) + "</t></si>";
    std::string rows;
    rows.reserve(size_t(kMaxRows) * 110);
    for (int i = 0; i < kMaxRows; ++i) {
        const std::string r = std::to_string(i + 1);
        rows += "<row r=\"" + r + "\">" + SharedCell("A", r, i % 1000) + SharedCell("B", r, 1000 + i % 4) +
                NumberCell("C", r, std::to_string(i)) + NumberCell("D", r, std::to_string(i * 0.25)) + "</row>";
    }
    return WriteZip(path, OneSheetParts(rows, sst));
}

// 20 questions, six empty rows, then numbers down to row 1,048,576: the import stops at row 26
// and counts the rows below.
bool WriteStopXlsx(const std::string& path) {
    std::string sst;
    for (int i = 0; i < 20; ++i) sst += "<si><t>" + Utf8(Question(i)) + "</t></si><si><t>" + Utf8(Answer(i)) + "</t></si>";
    std::string rows;
    rows.reserve(size_t(kMaxRows) * 90);
    for (int i = 0; i < 20; ++i) {
        const std::string r = std::to_string(i + 1);
        rows += "<row r=\"" + r + "\">" + SharedCell("A", r, 2 * i) + SharedCell("B", r, 2 * i + 1) + "</row>";
    }
    for (int i = 27; i <= kMaxRows; ++i) {
        const std::string r = std::to_string(i);
        rows += "<row r=\"" + r + "\">" + NumberCell("A", r, r) + NumberCell("B", r, std::to_string(i * 0.5)) +
                NumberCell("C", r, "1") + "</row>";
    }
    return WriteZip(path, OneSheetParts(rows, sst));
}

// A 1 MB shared string shown by 12,000 cells: refused as over budget.
bool WriteLongStringXlsx(const std::string& path) {
    std::string big;
    while (big.size() < (1u << 20)) big += "题";
    std::string rows;
    for (int i = 1; i <= 6000; ++i) {
        const std::string r = std::to_string(i);
        rows += "<row r=\"" + r + "\">" + SharedCell("A", r, 0) + SharedCell("B", r, 0) + "</row>";
    }
    return WriteZip(path, OneSheetParts(rows, "<si><t>" + big + "</t></si>"));
}

// A number in column XFD on each of 20,000 rows.
bool WriteFarColumnXlsx(const std::string& path) {
    std::string rows;
    for (int i = 1; i <= 20000; ++i) {
        const std::string r = std::to_string(i);
        rows += "<row r=\"" + r + "\">" + NumberCell("XFD", r, r) + "</row>";
    }
    return WriteZip(path, OneSheetParts(rows));
}

bool WriteXls(const std::string& path) {
    std::vector<std::u16string> strings;
    Biff ws;
    ws.rec(0x0809, U16(0x0600) + U16(0x0010) + std::string(12, '\0'));
    for (int i = 0; i < kRows; ++i) {
        strings.push_back(Question(i));
        strings.push_back(Answer(i));
        ws.rec(0x00FD, Cell(i, 0, 0) + U32(2 * i)).rec(0x00FD, Cell(i, 1, 0) + U32(2 * i + 1));
        ws.rec(0x0203, Cell(i, 2, 0) + F64(i * 0.5));
    }
    ws.rec(0x000A, "");
    auto globals = [&strings](uint32_t sheetAt) {
        Biff g;
        g.rec(0x0809, U16(0x0600) + U16(0x0005) + std::string(12, '\0'));
        g.rec(0x0042, U16(1200)).rec(0x00E0, std::string(20, '\0'));
        g.rec(0x0085, U32(sheetAt) + U8(0) + U8(0) + LatinString("S1", true));
        g.bytes += SstRecords(strings);
        g.rec(0x000A, "");
        return g.bytes;
    };
    const std::string g = globals(uint32_t(globals(0).size()));
    return WriteCompoundFile(path, "Workbook", g + ws.bytes);
}

// Reads one workbook a few times; prints "seconds grid-rows rows-not-read" or the refusal.
int ReadOne(const std::string& path, bool intoGrid) {
    const int runs = std::filesystem::file_size(path) > (4u << 20) ? 3 : 5;
    double best = 1e9;
    int gridRows = 0, notRead = 0;
    std::string refused;
    for (int run = 0; run < runs; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        lq::Worksheet sheet;
        std::string error;
        lq::SheetFillReport report;
        if (!lq::ReadFirstWorksheet(path, sheet, error)) {
            refused = error.substr(0, error.find(':'));
        } else if (intoGrid) {
            lq::MemoryGrid grid;
            report = lq::FillGridFromWorksheet(sheet, grid);
            gridRows = grid.rowCount() - 1;
        } else {
            report.stopRow = sheet.stopRow();
            report.rowsNotRead = sheet.rowsBelowStop();
            gridRows = report.stopRow;   // rows read
        }
        notRead = report.rowsNotRead;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    // The process's peak resident memory (its own: counted from the program's start).
    long peakKb = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %ld", &peakKb) == 1) break;
        std::fclose(f);
    }
    if (!refused.empty()) std::printf("%6.3f s  peak %4ld MB  refused: %s\n", best, peakKb / 1024, refused.c_str());
    else std::printf("%6.3f s  peak %4ld MB  %d %s, %d not read\n", best, peakKb / 1024, gridRows,
                     intoGrid ? "grid rows" : "rows read", notRead);
    return 0;
}

// Runs the reading of one workbook in a process of its own and reports its time and peak memory.
// (The peak is the child's own VmHWM: the rusage figure of a spawned child starts from its parent's.)
bool Measure(const std::string& path, const char* mode) {
    std::string out = std::filesystem::temp_directory_path() / ("lq_bench_sheet_" + std::to_string(::getpid()));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const char* argv[] = {self.c_str(), "--read", path.c_str(), mode, nullptr};
    pid_t pid;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, const_cast<char**>(argv), environ) != 0) return false;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    char line[512] = {};
    if (FILE* f = std::fopen(out.c_str(), "r")) {
        if (!std::fgets(line, sizeof line, f)) line[0] = '\0';
        std::fclose(f);
    }
    std::filesystem::remove(out);
    line[std::strcspn(line, "\n")] = '\0';
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("%-26s %-5s %6.2f MB  cpu %6.2f s in all runs  best %s\n", std::filesystem::path(path).filename().c_str(),
                mode, double(std::filesystem::file_size(path)) / 1e6, cpu, line);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--read") == 0) return ReadOne(argv[2], std::strcmp(argv[3], "grid") == 0);
    const std::filesystem::path dir = argc > 1 ? argv[1] : "bench/out/spreadsheet";
    std::filesystem::create_directories(dir);
    const struct {
        const char* name;
        bool (*write)(const std::string&);
    } books[] = {
        {"rows10000.xlsx", WriteXlsx},       {"rows10000.xls", WriteXls},
        {"rows1048576.xlsx", WriteFullXlsx}, {"stop26_rows1048576.xlsx", WriteStopXlsx},
        {"longstring12000.xlsx", WriteLongStringXlsx}, {"xfd20000.xlsx", WriteFarColumnXlsx},
    };
    std::printf("workbook, mode (read: to the stop rule or the end; grid: and into a grid in memory), file size, the\n"
                "reading process's CPU time over all its runs, the best run's wall time, its peak memory, what it read\n");
    for (const auto& b : books) {
        const std::string path = (dir / b.name).string();
        if (!b.write(path)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        for (const char* mode : {"read", "grid"})
            if (!Measure(path, mode)) {
                std::fprintf(stderr, "reading %s failed\n", path.c_str());
                return 1;
            }
    }
    return 0;
}
