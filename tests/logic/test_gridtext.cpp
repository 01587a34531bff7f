// Grid settings text files.
#include "papers/gridtext.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// mkstemp writes the chosen name over the X characters and creates the file, so tmpl has to be a
// writable array and the path exists before a test saves to it.
std::string TempFile() {
    char tmpl[] = "/tmp/lqgridXXXXXX";
    int fd = ::mkstemp(tmpl);
    if (fd >= 0) ::close(fd);
    return tmpl;
}

// The guard owns its file for one test: the destructor removes it, also when a failed ASSERT
// leaves the test early.
struct FileGuard {
    std::string path = TempFile();
    ~FileGuard() { std::remove(path.c_str()); }
    std::string text() const {
        // Binary mode hands back CR and LF exactly as written, which the byte comparisons below
        // rely on.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The temporary stream closes at the end of the statement, so the bytes are on file before the
    // next load; each call replaces the earlier content.
    void write(const std::string& s) const { std::ofstream(path, std::ios::binary) << s; }
};

// The drawn-question record of two questions.
lq::GridModel Record() {
    // Cells are addressed column first, then row. (0,0), (2,1) and (2,2) are left empty on
    // purpose.
    lq::GridModel g(3, 3);
    g.setFixedCols(1);
    g.setFixedRows(1);
    g.setColWidth(1, 200);
    g.setRowHeight(2, 18);
    g.setCell(1, 0, "guid");
    g.setCell(2, 0, "chi");
    g.setCell(0, 1, "1");
    g.setCell(1, 1, "{11111111-2222-3333-4444-555555555555}");
    g.setCell(0, 2, "2");
    g.setCell(1, 2, "{AAAAAAAA-2222-3333-4444-555555555555}");
    return g;
}

TEST(GridText, WritesTheRecordLayout) {
    FileGuard f;
    ASSERT_TRUE(lq::SaveGridText(Record(), f.path));
    // Columns and rows come first, then the fixed counts, a width for each column and a height for
    // each row, defaults included. Cells follow row by row as column, row, text; the three empty
    // ones get no line.
    EXPECT_EQ(f.text(),
              "3,3,1,1\r\n"
              "cw 0,64\r\ncw 1,200\r\ncw 2,64\r\n"
              "rw 0,24\r\nrw 1,24\r\nrw 2,18\r\n"
              "1,0,guid\r\n2,0,chi\r\n"
              "0,1,1\r\n1,1,{11111111-2222-3333-4444-555555555555}\r\n"
              "0,2,2\r\n1,2,{AAAAAAAA-2222-3333-4444-555555555555}\r\n");
}

TEST(GridText, RoundTripKeepsSizesAndEmptyCells) {
    FileGuard f;
    lq::GridModel g = Record();
    // The comma in the text checks that splitting stops after the column and row numbers.
    g.setCell(2, 2, "第二行, 有逗号");
    ASSERT_TRUE(lq::SaveGridText(g, f.path));
    // The target starts with another size and a stale cell. Cell (2,1) is empty in the record and
    // so has no line in the file, which means loading itself must clear it.
    lq::GridModel back(7, 1);
    back.setCell(2, 1, "stale");
    ASSERT_TRUE(lq::LoadGridText(back, f.path));
    ASSERT_EQ(back.colCount(), 3);
    ASSERT_EQ(back.rowCount(), 3);
    EXPECT_EQ(back.fixedCols(), 1);
    EXPECT_EQ(back.fixedRows(), 1);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(back.colWidth(c), g.colWidth(c));
    for (int r = 0; r < 3; ++r) EXPECT_EQ(back.rowHeight(r), g.rowHeight(r));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(back.cell(c, r), g.cell(c, r)) << c << "," << r;
    EXPECT_EQ(back.cell(0, 0), "");
}

TEST(GridText, LineBreaksInCells) {
    // A CR LF pair would split a cell over two lines of the file, so it is stored as tab and
    // backspace.
    EXPECT_EQ(lq::EscapeCellText("a\r\nb"), "a\t\bb");
    EXPECT_EQ(lq::EscapeCellText("a\tb\nc"), "a\tb\nc");   // no CR: unchanged
    EXPECT_EQ(lq::UnescapeCellText("a\t\bb"), "a\r\nb");
    EXPECT_EQ(lq::UnescapeCellText("a\tb"), "a\tb");        // no backspace: unchanged

    FileGuard f;
    lq::GridModel g(2, 2);
    g.setCell(1, 1, "first\r\nsecond");
    ASSERT_TRUE(lq::SaveGridText(g, f.path));
    EXPECT_NE(f.text().find("1,1,first\t\bsecond\r\n"), std::string::npos);
    lq::GridModel back;
    ASSERT_TRUE(lq::LoadGridText(back, f.path));
    // The trip is not symmetric: the file holds both halves, but the loaded cell is expected to
    // keep only the text before the break.
    EXPECT_EQ(back.cell(1, 1), "first");
}

TEST(GridText, ReadingOddFiles) {
    FileGuard f;
    // One grid serves all the loads below, each starting from what the last one left. The nonzero
    // fixed counts make the reset to 0 visible.
    lq::GridModel g(4, 5);
    g.setFixedCols(2);
    g.setFixedRows(1);
    f.write("\r\n3,3,1,1\r\n");   // empty first line: size kept, nothing fixed
    ASSERT_TRUE(lq::LoadGridText(g, f.path));
    EXPECT_EQ(g.colCount(), 4);
    EXPECT_EQ(g.rowCount(), 5);
    EXPECT_EQ(g.fixedCols(), 0);
    EXPECT_EQ(g.fixedRows(), 0);

    f.write("0,5,1,1\r\n0,0,x\r\n");   // zero columns: resized, then the reading ends
    ASSERT_TRUE(lq::LoadGridText(g, f.path));
    EXPECT_EQ(g.colCount(), 0);
    EXPECT_EQ(g.rowCount(), 5);

    // Out-of-range and malformed lines are ignored or read as 0; LF-only line ends are read too.
    f.write("2,2,1,1\ncw 5,99\nrw -1,99\ncw 1,abc\nrw 1,30\n7,0,far\nx,1,zero\n1,1,b\n");
    // "cw 5", "rw -1" and "7,0" lie outside the 2 by 2 grid and are dropped. "abc" reads as width
    // 0, and the column "x" reads as 0, so "zero" lands in cell (0,1).
    ASSERT_TRUE(lq::LoadGridText(g, f.path));
    EXPECT_EQ(g.colWidth(0), lq::GridModel::kDefaultColWidth);
    EXPECT_EQ(g.colWidth(1), 0);
    EXPECT_EQ(g.rowHeight(0), lq::GridModel::kDefaultRowHeight);
    EXPECT_EQ(g.rowHeight(1), 30);
    EXPECT_EQ(g.cell(0, 1), "zero");
    EXPECT_EQ(g.cell(1, 1), "b");
    EXPECT_EQ(g.fixedCols(), 1);

    // A damaged size does not allocate without bound.
    f.write("2000000000,2000000000,1,1\r\n");
    EXPECT_FALSE(lq::LoadGridText(g, f.path));
    // The refused load leaves the 2 by 2 size of the previous one.
    EXPECT_EQ(g.colCount(), 2);
    EXPECT_FALSE(lq::LoadGridText(g, f.path + ".missing"));
    EXPECT_FALSE(lq::SaveGridText(g, "/nonexistent-dir/x.bin"));
}

}  // namespace
