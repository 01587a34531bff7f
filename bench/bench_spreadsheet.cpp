// Spreadsheet import timing: a 10,000-row workbook in each format (question, answer, a number per
// row; every text its own shared string), read and put into a grid held in memory as the import
// does. Prints the best of five runs of each.
#include "bank/importgrid.h"
#include "bank/spreadsheet.h"
#include "sheetbuilder.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using namespace sheetbuilder;

constexpr int kRows = 10000;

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

bool WriteXlsx(const std::string& path) {
    std::string sst = "<sst " + kMainNs + ">";
    std::string rows;
    for (int i = 0; i < kRows; ++i) {
        sst += "<si><t>" + Utf8(Question(i)) + "</t></si><si><t>" + Utf8(Answer(i)) + "</t></si>";
        const std::string r = std::to_string(i + 1);
        rows += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"s\"><v>" + std::to_string(2 * i) + "</v></c><c r=\"B" + r +
                "\" t=\"s\"><v>" + std::to_string(2 * i + 1) + "</v></c><c r=\"C" + r + "\"><v>" + std::to_string(i * 0.5) +
                "</v></c></row>";
    }
    sst += "</sst>";
    return WriteZip(path, {
        {"_rels/.rels", Rels({{"rId1", "officeDocument", "xl/workbook.xml"}})},
        {"xl/workbook.xml", "<workbook " + kMainNs + "><sheets><sheet name=\"题目\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels", Rels({{"rId1", "worksheet", "worksheets/sheet1.xml"}, {"rId2", "sharedStrings", "sharedStrings.xml"}})},
        {"xl/sharedStrings.xml", sst},
        {"xl/worksheets/sheet1.xml", "<worksheet " + kMainNs + "><sheetData>" + rows + "</sheetData></worksheet>"},
    });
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

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path dir = argc > 1 ? argv[1] : "bench/out/spreadsheet";
    std::filesystem::create_directories(dir);
    const std::string xlsx = (dir / "rows10000.xlsx").string(), xls = (dir / "rows10000.xls").string();
    if (!WriteXlsx(xlsx) || !WriteXls(xls)) {
        std::fprintf(stderr, "cannot write the workbooks in %s\n", dir.c_str());
        return 1;
    }
    for (const std::string& path : {xlsx, xls}) {
        double best = 1e9;
        int gridRows = 0;
        for (int run = 0; run < 5; ++run) {
            const auto t0 = std::chrono::steady_clock::now();
            lq::Worksheet sheet;
            std::string error;
            if (!lq::ReadFirstWorksheet(path, sheet, error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
            lq::MemoryGrid grid;
            lq::FillGridFromWorksheet(sheet, grid);
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            gridRows = grid.rowCount() - 1;
        }
        std::printf("%-40s %6.3f s  (%d grid rows, %.2f MB file)\n", path.c_str(), best, gridRows,
                    double(std::filesystem::file_size(path)) / 1e6);
    }
    return 0;
}
