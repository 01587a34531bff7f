// The widget layer: the grid's cell model, memo lines and the scripted UI services.
#include "gridfit.h"
#include "widgets/documentopener.h"
#include "widgets/formkit.h"
#include "widgets/memolines.h"
#include "widgets/scriptedui.h"
#include "widgets/stringgrid.h"
#include "widgets/uiservices.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace lq;

namespace {
// Samples the background colour of one cell from a real paint of the grid. The point lies 3 pixels
// in from the cell's top left corner, so the grid lines along the edges are not hit. It is taken
// in widget coordinates and used as an image position, which needs a device pixel ratio of 1.
QColor PixelOfCell(StringGrid& g, int col, int row) {
    g.resize(400, 200);
    g.show();
    // The show and resize events must be handled first, otherwise visualRect would be read from a
    // layout not yet done.
    QCoreApplication::processEvents();
    // The grid's own calls take the column first, Qt's model index takes the row first, so the two
    // are swapped here.
    const QRect r = g.visualRect(g.model()->index(row, col));
    const QImage img = g.viewport()->grab().toImage();
    return img.pixelColor(r.left() + 3, r.top() + 3);
}
}  // namespace

TEST(StringGrid, FixedCellsLieInsideTheCellRange) {
    StringGrid g;
    g.SetColCount(4);
    g.SetRowCount(2);
    g.SetFixedCols(2);
    g.SetFixedRows(1);
    EXPECT_EQ(g.RowCount(), 2);   // the title row counts
    // Being fixed does not stop the program from writing: row 0 is a fixed row and still takes the
    // text.
    g.SetCell(3, 0, QStringLiteral("代码"));
    g.SetCellText(2, 1, "计算机");
    EXPECT_EQ(g.Cell(3, 0), QStringLiteral("代码"));
    EXPECT_EQ(g.CellText(2, 1), "计算机");
    EXPECT_EQ(g.Cell(1, 1), QString());   // never written
    // One entry comes back per row, title row first, so the unwritten row 1 gives an empty string
    // and not a shorter list.
    EXPECT_EQ(g.ColTexts(3), (std::vector<std::string>{"代码", ""}));
    // the current cell starts at the first non-fixed cell
    EXPECT_EQ(g.Row(), 1);
    EXPECT_EQ(g.Col(), 2);
    // A cell is fixed through its column or its row: (1, 1) has column 1 < 2, (3, 0) has row 0 <
    // 1, and (2, 1) passes neither test.
    EXPECT_TRUE(g.IsFixed(1, 1));
    EXPECT_TRUE(g.IsFixed(3, 0));
    EXPECT_FALSE(g.IsFixed(2, 1));
    // writes outside the range are ignored
    g.SetCell(9, 9, QStringLiteral("x"));
    EXPECT_EQ(g.RowCount(), 2);
}

TEST(StringGrid, RowsGrowShrinkAndDelete) {
    StringGrid g;
    g.SetColCount(2);
    g.SetRowCount(2);
    g.SetCell(1, 1, QStringLiteral("a"));
    g.SetRowCount(4);
    g.SetCell(1, 2, QStringLiteral("b"));
    g.SetCell(1, 3, QStringLiteral("c"));
    // Row 2 holds "b". Removing it moves "c" up from row 3 to row 2 and takes the count from 4 to
    // 3.
    g.DeleteRow(2);
    EXPECT_EQ(g.RowCount(), 3);
    EXPECT_EQ(g.Cell(1, 2), QStringLiteral("c"));
    g.ClearRow(1);
    EXPECT_EQ(g.Cell(1, 1), QString());
    // Shrinking also shortens what ColTexts returns: one entry for the title row and one for row
    // 1.
    g.SetRowCount(2);
    EXPECT_EQ(g.ColTexts(1).size(), 2u);
}

TEST(StringGrid, WidthsHeightsAndHiddenColumns) {
    StringGrid g;
    g.SetColCount(4);
    g.SetColWidth(0, 20);
    // Width 0 is how a column is hidden. It must read back as 0 and also count as hidden for Qt; a
    // later positive width ends that state.
    g.SetColWidth(1, 0);
    g.SetColWidth(2, 180);
    EXPECT_EQ(g.ColWidth(0), 20);
    EXPECT_EQ(g.ColWidth(1), 0);
    EXPECT_TRUE(g.isColumnHidden(1));
    EXPECT_EQ(g.ColWidth(2), 180);
    g.SetColWidth(1, 30);
    EXPECT_EQ(g.ColWidth(1), 30);
    // The default is set before the rows are added, so rows created afterwards, such as row 5,
    // must take it as well as row 0.
    g.SetDefaultRowHeight(20);
    g.SetRowCount(6);
    EXPECT_EQ(g.RowHeight(0), 20);
    EXPECT_EQ(g.RowHeight(5), 20);
}

TEST(StringGrid, ColumnsWidenToTheirTextsUpToTheCap) {
    StringGrid g;
    // Text widths depend on the font, so it is set before anything is measured.
    g.setFont(lq::ProgramFont());
    g.SetColCount(5);
    g.SetRowCount(3);
    // The start widths set up the cases: column 1 is hidden, column 2 is too narrow for its text,
    // column 3 gets a text far beyond the cap, and columns 0 and 4 are already wide enough.
    const int widths[5] = {40, 0, 60, 300, 50};
    const char* titles[5] = {"", "guid", "题型", "题目", "分"};
    for (int c = 0; c < 5; ++c) {
        g.SetColWidth(c, widths[c]);
        g.SetCellText(c, 0, titles[c]);
    }
    std::string giant;
    for (int i = 0; i < 2000; ++i) giant += "题";
    // A long text in the hidden column: fitting by text alone would give it a width and bring the
    // column into view.
    g.SetCellText(1, 1, "{0B5E8F4A-0000-4000-8000-000000000000}");
    g.SetCellText(2, 1, "单项选择题（多选）");
    g.SetCellText(2, 2, "判断\r\n题");   // painted on one line
    g.SetCellText(3, 1, giant);
    g.SetCellText(4, 2, "1");
    g.FitColumnsToText();
    ExpectColumnsFit(g, "grid");
    EXPECT_GT(g.ColWidth(2), 60);
    EXPECT_EQ(g.ColWidth(1), 0);                                   // hidden stays hidden
    EXPECT_EQ(g.ColWidth(3), StringGrid::kFitColumnMaxWidth);      // the giant text stops at the cap
    EXPECT_EQ(g.ColWidth(4), 50);                                  // short texts never narrow a column
    EXPECT_EQ(g.ColWidth(0), 40);
}

TEST(StringGrid, SelectionIsARectangleAndFixedCellsAreNotSelected) {
    StringGrid g;
    g.SetColCount(5);
    g.SetRowCount(6);
    // Nothing was selected and no fixed counts were set, so this also pins the defaults: one fixed
    // column and one fixed row, with the single cell behind them selected.
    EXPECT_EQ(g.Selection(), (GridRect{1, 1, 1, 1}));
    g.SetSelection({1, 2, 3, 4});
    EXPECT_EQ(g.Selection(), (GridRect{1, 2, 3, 4}));
    // The rectangle reads left, top, right, bottom, and the current cell goes to its top row: {1,
    // 2, 3, 4} gives row 2, not 4.
    EXPECT_EQ(g.Row(), 2);
    // Mouse clicks are aimed through visualRect, which needs a grid that is laid out and shown.
    g.resize(400, 300);
    g.show();
    QCoreApplication::processEvents();
    // a click on a fixed cell changes nothing
    QTest::mouseClick(g.viewport(), Qt::LeftButton, {}, g.visualRect(g.model()->index(0, 2)).center());
    EXPECT_EQ(g.Selection(), (GridRect{1, 2, 3, 4}));
    // Row 3, column 2 lies inside the rectangle selected before, and a plain click there must
    // still move the current cell.
    QTest::mouseClick(g.viewport(), Qt::LeftButton, {}, g.visualRect(g.model()->index(3, 2)).center());
    EXPECT_EQ(g.Row(), 3);
    EXPECT_EQ(g.Col(), 2);
    // keys do not walk into the fixed row
    g.setFocus();
    // Row 1 is the first data row, so Up would lead to title row 0 and the current cell has to
    // stay where it is.
    g.SetCurrent(2, 1);
    QTest::keyClick(&g, Qt::Key_Up);
    EXPECT_EQ(g.Row(), 1);
}

TEST(StringGrid, EditingOnlyWhenAllowedAndNeverInFixedCells) {
    // Qt keeps this overload of edit protected. Making it public lets the test ask directly
    // whether an editor would open, without imitating double clicks or keys.
    struct OpenGrid : StringGrid {
        using StringGrid::edit;
    } g;
    g.SetColCount(3);
    g.SetRowCount(3);
    // Passing all triggers matches whichever ones the grid has enabled, so a refusal comes from
    // the grid's own rules. This first one shows that a new grid is read-only.
    EXPECT_FALSE(g.edit(g.model()->index(1, 1), QAbstractItemView::AllEditTriggers, nullptr));
    g.SetEditable(true);
    g.resize(300, 200);
    g.show();
    // Row 0 is the title row, so it stays closed even though the grid is editable by now.
    EXPECT_FALSE(g.edit(g.model()->index(0, 1), QAbstractItemView::AllEditTriggers, nullptr));
    EXPECT_TRUE(g.edit(g.model()->index(1, 1), QAbstractItemView::AllEditTriggers, nullptr));
}

TEST(StringGrid, PrepareCanvasColoursCells) {
    StringGrid g;
    g.SetColCount(3);
    g.SetRowCount(3);
    // Makes (2, 2) the current cell, which is the one the hook below sees with the focused state.
    g.SetSelection({2, 2, 2, 2});
    int calls = 0;
    // The hook may change a cell's colours before it is painted. The focused test comes last, so
    // its colour would win over the red if both applied to one cell.
    g.SetPrepareCanvas([&](int col, int row, const CellState& st, CellCanvas& c) {
        ++calls;
        if (col == 1 && row == 2) c.background = QColor(255, 0, 0);
        if (st.focused) c.background = QColor(0xC0, 0xDC, 0xC0);
    });
    EXPECT_EQ(PixelOfCell(g, 1, 2), QColor(255, 0, 0));
    EXPECT_EQ(PixelOfCell(g, 2, 2), QColor(0xC0, 0xDC, 0xC0));
    // The hook leaves this cell alone, so it shows the default background of the fixed column.
    EXPECT_EQ(PixelOfCell(g, 0, 1), g.FixedColor());
    EXPECT_GT(calls, 0);
}

TEST(MemoLines, LinesAndCrLfText) {
    QPlainTextEdit m;
    // An empty QPlainTextEdit still has one empty block in its document; that must count as no
    // lines, not as one empty line.
    EXPECT_TRUE(MemoLines(&m).isEmpty());
    // All three line endings occur here. The final one closes the third line and does not open a
    // fourth.
    SetMemoText(&m, QStringLiteral("一\r\n二\r三\n"));
    EXPECT_EQ(MemoLines(&m), (QStringList{QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三")}));
    // Each line gets its CRLF, the last one too, whatever endings the text came in with.
    EXPECT_EQ(MemoTextCRLF(&m), QStringLiteral("一\r\n二\r\n三\r\n"));
    // The empty string in the middle has to survive the round trip as a line of its own.
    SetMemoLinesU8(&m, {"a", "", "b"});
    EXPECT_EQ(MemoLinesU8(&m), (std::vector<std::string>{"a", "", "b"}));
    AddMemoLine(&m, QStringLiteral("c"));
    EXPECT_EQ(MemoLines(&m).size(), 4);
    // The first line feed ends "x" and the second ends an empty line, so two entries come back,
    // not three.
    EXPECT_EQ(SplitLines(QStringLiteral("x\n\n")), (QStringList{QStringLiteral("x"), QString()}));
}

TEST(ScriptedUi, AnswersFromTheScriptAndReportsWhatNobodyScripted) {
    std::vector<std::string> reported;
    {
        // Constructing the object makes it the current Ui(), and the end of this block gives the
        // place back. The free functions below reach it through Ui() without being handed it.
        ScriptedUi ui;
        // Collects the calls that had no scripted answer. The list is declared outside the block
        // so that it can be counted after the object is gone.
        ui.onUnexpected = [&](const std::string& w) { reported.push_back(w); };
        EXPECT_EQ(&Ui(), &ui);
        // Serves a single question; the next one finds the script empty and gets the cautious
        // answer, no.
        ui.AnswerNext(true);
        EXPECT_TRUE(AskYesNo(QStringLiteral("继续?")));
        EXPECT_FALSE(AskYesNo(QStringLiteral("再问?")));   // nobody scripted it
        ShowInfo(std::string_view("完成"));
        EXPECT_EQ(ui.infos, std::vector<QString>{QStringLiteral("完成")});
        // Questions are recorded whether or not an answer was scripted for them.
        EXPECT_EQ(ui.questions.size(), 2u);

        QDialog dlg;
        dlg.setWindowTitle(QStringLiteral("甲"));
        auto* edit = new QLineEdit(&dlg);
        // The handler stands in for the user: RunModal calls it with the dialog, and the result it
        // sets by accept becomes the return value.
        ui.NextDialog([&](QDialog& d) {
            edit->setText(QStringLiteral("填好"));
            d.accept();
        });
        EXPECT_EQ(Ui().RunModal(dlg), QDialog::Accepted);
        EXPECT_EQ(edit->text(), QStringLiteral("填好"));
        EXPECT_EQ(Ui().RunModal(dlg), QDialog::Rejected);   // not scripted
        ui.NextFileName(QStringLiteral("/x/a.test"));
        EXPECT_EQ(Ui().OpenFileName(nullptr, {}, {}, {}), QStringLiteral("/x/a.test"));
        // The answer, the dialog handler and the file name have each been consumed once, so
        // nothing scripted is left over.
        EXPECT_TRUE(ui.ScriptUsedUp());
    }
    // One report for the second question and one for the second RunModal.
    EXPECT_EQ(reported.size(), 2u);
    EXPECT_NE(dynamic_cast<QtUiServices*>(&Ui()), nullptr);   // the Qt side is back
}

TEST(Translations, StandardButtonsAndTheFileDialogSpeakChinese) {
    // Without the translations each later check would fail for the same reason, so the test stops
    // here.
    ASSERT_TRUE(InstallChineseTranslations());
    QMessageBox box(QMessageBox::Question, QStringLiteral("提示"), QStringLiteral("?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    for (auto b : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Ok, QMessageBox::Cancel}) {
        const QString text = box.button(b)->text();   // "是(&Y)": the mnemonic letter stays Latin
        ASSERT_FALSE(text.isEmpty());
        // 0x4E00 is the first code point of the CJK Unified Ideographs block; an English label or
        // a leading "&" would be far below it.
        EXPECT_GE(text.at(0).unicode(), 0x4E00) << text.toStdString();
    }
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().left(1), QStringLiteral("是"));
    QFileDialog dialog;
    // Only the dialog drawn by Qt has child widgets to search; a native one would give no label.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto* lookIn = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    ASSERT_NE(lookIn, nullptr);
    EXPECT_FALSE(lookIn->text().contains(QStringLiteral("Look in"))) << lookIn->text().toStdString();
    // A default-constructed QLocale is the application's default, so installing the translations
    // must have changed that too.
    EXPECT_EQ(QLocale().language(), QLocale::Chinese);
    // the file list's type column, which Qt's translation leaves in English
    EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "Folder"), QStringLiteral("文件夹"));
}

TEST(StringGrid, BordersOfFixedCellsAreDraggedToSizeColumnsAndRows) {
    StringGrid g;
    g.SetColCount(3);
    g.SetRowCount(4);
    g.SetColWidth(0, 30);
    g.SetColWidth(1, 100);
    g.resize(400, 200);
    g.show();
    QCoreApplication::processEvents();
    QWidget* vp = g.viewport();
    // the right border of column 1 on the title row
    const int border = g.columnViewportPosition(1) + g.columnWidth(1);
    // Halfway down the title row, away from the row's own lower border, so that the press can only
    // mean the column.
    const int titleY = g.rowViewportPosition(0) + g.RowHeight(0) / 2;
    // The press is 1 pixel left of the border and the release 60 right of it, so the pointer
    // travels 61 pixels and the width goes from 100 to 161.
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(border - 1, titleY));
    QTest::mouseMove(vp, QPoint(border + 60, titleY));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(border + 60, titleY));
    EXPECT_EQ(g.ColWidth(1), 161);
    // the lower border of row 2 in the fixed column
    const int h = g.RowHeight(2);
    const int lower = g.rowViewportPosition(2) + h;
    // x = 10 lies inside the fixed column, which is 30 wide. The drag covers 20 pixels and the
    // height grows by as much.
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(10, lower));
    QTest::mouseMove(vp, QPoint(10, lower + 20));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(10, lower + 20));
    EXPECT_EQ(g.RowHeight(2), h + 20);
    // the same drag inside the data cells selects, it does not size
    const int dataY = g.rowViewportPosition(2) + 5;
    // border still holds the old position. Column 1 now ends at border + 61, so this press is
    // again 1 pixel left of its border; only being in a data row keeps it from sizing.
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(border + 60, dataY));
    QTest::mouseMove(vp, QPoint(border + 100, dataY));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(border + 100, dataY));
    EXPECT_EQ(g.ColWidth(1), 161);
}

TEST(MemoLines, LinesLongerThanTheLimitAreCutAfterASentenceEndOrSpace) {
    int cut = -1;
    // limit 10: the first line is cut after "。", the last good end in the second half of the 10
    // characters; the last line has none and is cut at the limit
    const QStringList out = BreakLongLines({QStringLiteral("一二三四五六七。八九十甲乙"), QStringLiteral("短行"),
                                            QStringLiteral("abcdefghijklmnopqrstuvwxy")},
                                           &cut, 10);
    // Counts the input lines that were cut, not the cuts: the first line was cut once and the
    // alphabet twice, at 10 and 20.
    EXPECT_EQ(cut, 2);
    EXPECT_EQ(out, (QStringList{QStringLiteral("一二三四五六七。"), QStringLiteral("八九十甲乙"), QStringLiteral("短行"),
                                QStringLiteral("abcdefghij"), QStringLiteral("klmnopqrst"), QStringLiteral("uvwxy")}));
    // Joining the pieces gives back the input, so a cut drops no character and adds none.
    EXPECT_EQ(out.join(QString()), QStringLiteral("一二三四五六七。八九十甲乙短行abcdefghijklmnopqrstuvwxy"));
    // a surrogate pair is never split
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // Nine letters and the emoji's two UTF-16 units make 11, so a cut at 10 would fall between the
    // two halves. It moves back to 9 and the emoji starts the next piece whole.
    const QStringList pairs = BreakLongLines({QStringLiteral("abcdefghi") + emoji + QStringLiteral("z")}, &cut, 10);
    ASSERT_EQ(pairs.size(), 2);
    EXPECT_EQ(pairs[0], QStringLiteral("abcdefghi"));
    EXPECT_EQ(pairs[1], emoji + QStringLiteral("z"));
}

namespace {
// Makes the protected paste handler callable, so the test can paste without touching the system
// clipboard.
struct PastingMemo : Memo {
    using Memo::insertFromMimeData;
};
}  // namespace

TEST(Memo, WrapsOnlyWhileALineIsLongAndBreaksGiantPastedLines) {
    PastingMemo memo;
    memo.resize(400, 200);
    memo.show();
    SetMemoLines(&memo, {QStringLiteral("1、短题"), QStringLiteral("答:A")});
    EXPECT_FALSE(memo.wrapping());
    memo.moveCursor(QTextCursor::End);
    // Typed at the end of the last line, this makes a single line longer than the threshold, which
    // is enough to turn wrapping on for the whole memo.
    memo.insertPlainText(QString(Memo::kWrapFrom + 1, QLatin1Char('x')));
    EXPECT_TRUE(memo.wrapping());
    // removing the long line unwraps once the edit is over
    SetMemoLines(&memo, {QStringLiteral("1、短题")});
    // Unwrapping is put off until the edit is over, so the event loop has to run before the state
    // can be checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(memo.wrapping());

    // a pasted line over the limit arrives in pieces, nothing lost, and the memo says so
    int said = 0;
    QObject::connect(&memo, &Memo::longLinesCut, [&](int n) { said = n; });
    // Grown until it just passes twice the limit, so two pieces cannot hold it and three are
    // needed.
    QString giant;
    while (giant.size() <= 2 * kLongestMemoLine) giant += QStringLiteral("题目内容,ABC ");
    QMimeData pasted;
    pasted.setText(QStringLiteral("第一行\r\n") + giant + QStringLiteral("\r\n末行"));
    memo.clear();
    memo.insertFromMimeData(&pasted);
    const QStringList lines = MemoLines(&memo);
    // The signal carries the number of lines that were too long, here 1, not the number of pieces.
    EXPECT_EQ(said, 1);
    // The first line, three pieces of the giant one and the last line.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines.front(), QStringLiteral("第一行"));
    EXPECT_EQ(lines.back(), QStringLiteral("末行"));
    for (const QString& l : lines) EXPECT_LE(l.size(), kLongestMemoLine);
    EXPECT_EQ(lines.mid(1, 3).join(QString()), giant);
    // The pieces keep to the limit but are still long enough to need wrapping.
    EXPECT_TRUE(memo.wrapping());
}

// The model-backed grid reads its cells from the owner's data: a million rows cost no items.
TEST(ModelGrid, CellsComeFromTheOwnerAndTheTitleRowStaysFixed) {
    std::vector<std::string> data(1000000);
    // Only each thousandth entry gets a text. Entry i is shown in row i + 1, because row 0 is the
    // title: "row1000" appears in row 1001.
    for (size_t i = 0; i < data.size(); i += 1000) data[i] = "row" + std::to_string(i);
    ModelGrid g;
    // The source is asked for texts when they are needed and reads data by reference, so data has
    // to stay alive and at least as long as the shape promises.
    g.SetSource([&](int col, int row) {
        if (row == 0) return QStringLiteral("title%1").arg(col);
        return col == 1 ? QString::fromStdString(data[size_t(row - 1)]) : QString::number(row);
    });
    // The shape counts the title row as well, hence one more than the entries.
    g.SetShape(3, 1 + int(data.size()));
    g.SetColWidth(2, 0);
    EXPECT_EQ(g.RowCount(), 1000001);
    EXPECT_EQ(g.Cell(1, 0), QStringLiteral("title1"));
    EXPECT_EQ(g.Cell(1, 1001), QStringLiteral("row1000"));
    EXPECT_EQ(g.Cell(5, 1), QString());   // outside: empty
    EXPECT_EQ(g.ColWidth(2), 0);
    g.SelectRow(0);                        // the title row is not selected
    // -1 means that no row is current.
    EXPECT_EQ(g.Row(), -1);
    g.SelectRow(500000);
    EXPECT_EQ(g.Row(), 500000);
    // The grid is not told when the owner's data changes. RefreshRow has to follow; the grid row
    // is the data index plus one.
    data[499999] = "changed";
    g.RefreshRow(500000);
    EXPECT_EQ(g.Cell(1, 500000), QStringLiteral("changed"));
    g.SetShape(3, 11);                     // the owner's data shrank; widths stay
    EXPECT_EQ(g.RowCount(), 11);
    EXPECT_EQ(g.ColWidth(2), 0);
    // the prepare-canvas hook paints as in StringGrid
    g.SetPrepareCanvas([](int, int row, const CellState&, CellCanvas& c) {
        if (row == 3) c.background = Qt::red;
    });
    g.resize(300, 200);
    g.show();
    QCoreApplication::processEvents();
    const QRect r = g.visualRect(g.model()->index(3, 1));
    EXPECT_EQ(g.viewport()->grab().toImage().pixelColor(r.left() + 3, r.top() + 3), QColor(Qt::red));
}

// The desktop's opener is watched: when it finds no program for the file, the user is told.
TEST(DocumentOpener, FailureOfTheOpenerIsReported) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Writes a small shell script that plays the desktop's opener. It must be closed before it is
    // started, since Linux refuses to run a file still open for writing, and it needs the execute
    // permission.
    auto opener = [&](const char* name, const std::string& body) {
        const QString path = dir.filePath(QLatin1String(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("#!/bin/sh\n") + QByteArray::fromStdString(body) + "\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    };
    // The document is never created: the scripts look only at the path they are given.
    const QString manual = dir.filePath(QStringLiteral("help.pdf"));
    struct Case {
        const char* name;
        std::string body;
        QString expected;   // empty: no message
    };
    // A script that kills itself leaves no exit code, and -1 stands for that in the message. The
    // last script compares its first argument with the path and exits with 9 if they differ, so a
    // wrong argument would show up as an unexpected message.
    const Case cases[] = {
        {"noprogram", "exit 3", OpenFailedMessage(manual, 3)},
        {"broken", "exit 4", OpenFailedMessage(manual, 4)},
        {"killed", "kill -9 $$", OpenFailedMessage(manual, -1)},
        // a program was found for the file: the opener got the path and ends well
        {"opens", "test \"$1\" = \"" + manual.toStdString() + "\" || exit 9", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString message;
        // True means only that the opener was started. How it ended is known later and comes
        // through the callback while the event loop runs.
        ASSERT_TRUE(OpenDocument(manual, [&](const QString& m) { message = m; }, opener(c.name, c.body)));
        // An expected message ends the wait as soon as it arrives, within 5 seconds. Silence can
        // only be shown by waiting, so that case takes the full half second.
        const bool done = QTest::qWaitFor([&] { return !message.isEmpty(); }, c.expected.isEmpty() ? 500 : 5000);
        EXPECT_EQ(done, !c.expected.isEmpty());
        EXPECT_EQ(message, c.expected);
    }
    EXPECT_TRUE(OpenFailedMessage(manual, 3).contains(manual));
    EXPECT_TRUE(OpenFailedMessage(manual, 3).contains(QStringLiteral(".pdf")));
    EXPECT_NE(OpenFailedMessage(manual, 3), OpenFailedMessage(manual, 4));
    // an opener that is not there cannot be started
    EXPECT_FALSE(OpenDocument(manual, [](const QString&) {}, dir.filePath(QStringLiteral("missing"))));
}

// A font dialog starts from the font as drawn: a family that is not installed is replaced by the
// one drawn in its place, and a size in pixels is given in points of the same size.
TEST(ChooseFont, DialogStartsFromTheFontAsDrawn) {
    // A font sized in pixels has no point size of its own: pointSizeF gives -1, which is why a
    // positive value is checked below.
    QFont missing(QStringLiteral("宋体"));
    missing.setPixelSize(13);
    // The family is taken from QFontInfo, so it is one really drawn here; this is the case where
    // only the size needs converting and the italic style must survive.
    QFont italic(QFontInfo(QApplication::font()).family());
    italic.setPixelSize(20);
    italic.setItalic(true);
    for (const QFont& font : {missing, italic}) {
        SCOPED_TRACE(font.family().toStdString());
        const QFont shown = FontAsShown(font);
        EXPECT_TRUE(QFontDatabase::families().contains(shown.family())) << shown.family().toStdString();
        // Both fonts must resolve to the same drawn family, so the dialog shows what the user
        // already sees.
        EXPECT_EQ(QFontInfo(shown).family(), QFontInfo(font).family());
        EXPECT_EQ(QFontInfo(shown).italic(), font.italic());
        EXPECT_GT(shown.pointSizeF(), 0);
        // The way through points may round. At 96 dpi, 13 pixels are 9.75 points, so one pixel of
        // difference is allowed.
        EXPECT_NEAR(QFontInfo(shown).pixelSize(), font.pixelSize(), 1);
    }
}
