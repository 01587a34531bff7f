// The specialty catalogue driven through the main window: add, rename, delete, choose.
#include "shellfixture.h"

#include "accounts/untadd.h"
#include "accounts/untspec.h"
#include "core/settingsfile.h"
#include "widgets/stringgrid.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

// Fills the add/rename form and presses 确定; the form's result is what the catalogue sees.
std::function<void(QDialog&)> FillAdd(QString name, QString code, QString* titleSeen = nullptr) {
    // Everything is captured by copy because the handler runs later, when the form opens and these
    // parameters are gone. titleSeen is copied as a pointer, so the QString it points to must
    // outlive the handler. The cast to a reference throws if a different dialog turns up.
    return [=](QDialog& d) {
        auto& add = dynamic_cast<TFrmadd&>(d);
        if (titleSeen) *titleSeen = add.windowTitle();
        add.Edt_name->setText(name);
        // The code field is read-only when the form is used for renaming, so the code argument is
        // ignored there and callers may pass an empty one.
        if (!add.Edt_code->isReadOnly()) add.Edt_code->setText(code);
        QTest::mouseClick(add.BitBtn1, Qt::LeftButton);
    };
}

void DoubleClickRow(TFrmspec& s, int row) {
    lq::StringGrid* g = s.SGrid_spec;
    // Item views take mouse events on their viewport, and visualRect gives viewport coordinates.
    // Column 2 is the name column; column 1 has width 0 and offers nothing to hit.
    QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(g->model()->index(row, 2)).center());
}

}  // namespace

class SpecTest : public ShellTest {
protected:
    // Opens the catalogue from the main window and runs body inside it; answers the dialog's result.
    int InCatalogue(const std::function<void(TFrmspec&)>& body) {
        // -1 is neither Rejected (0) nor Accepted (1), so it shows that no catalogue was opened.
        int result = -1;
        // The handler is queued before the click because the click opens the dialog. It borrows
        // body and result by reference, so it has to run before this method returns. The result is
        // read as soon as body ends: a dialog that body left open also answers Rejected, and a
        // test that cares must check isVisible as well.
        ui->NextDialog([&](QDialog& d) {
            auto& s = dynamic_cast<TFrmspec&>(d);
            body(s);
            result = s.result();
        });
        QTest::mouseClick(win->Sptn_addspec, Qt::LeftButton);
        return result;
    }
    std::vector<std::string> GridRows(TFrmspec& s) {
        std::vector<std::string> out;
        // Row 0 is the header. Each data row becomes "name|code", so the blank data row of an
        // empty catalogue reads "|".
        for (int r = 1; r < s.SGrid_spec->RowCount(); ++r)
            out.push_back(s.SGrid_spec->CellText(2, r) + "|" + s.SGrid_spec->CellText(3, r));
        return out;
    }
};

TEST_F(SpecTest, CatalogueLayout) {
    Standalone();
    // Rows go into the store before the catalogue is opened, since it fills its grid on opening.
    Store().LocalExecute("insert into spectree values('{A}','会计','kj')");
    Store().LocalExecute("insert into spectree values('{B}','计算机','jsj')");
    InCatalogue([&](TFrmspec& s) {
        EXPECT_EQ(s.windowTitle(), QStringLiteral("专业编辑"));
        lq::StringGrid* g = s.SGrid_spec;
        EXPECT_EQ(g->ColCount(), 4);
        EXPECT_EQ(g->FixedCols(), 2);
        EXPECT_EQ(g->RowCount(), 3);
        EXPECT_EQ(g->Cell(1, 0), QStringLiteral("GUID"));
        EXPECT_EQ(g->Cell(2, 0), QStringLiteral("专业"));
        EXPECT_EQ(g->Cell(3, 0), QStringLiteral("代码"));
        EXPECT_EQ(g->ColWidth(0), 20);
        // The GUID column is kept at width 0: the row's key stays available in the grid without
        // being shown.
        EXPECT_EQ(g->ColWidth(1), 0);
        EXPECT_EQ(g->ColWidth(2), 180);
        EXPECT_EQ(g->ColWidth(3), 80);
        EXPECT_EQ(g->RowHeight(1), 20);
        EXPECT_EQ(g->Cell(1, 1), QStringLiteral("{A}"));
        EXPECT_EQ(GridRows(s), (std::vector<std::string>{"会计|kj", "计算机|jsj"}));
        EXPECT_FALSE(s.Panel1->isHidden());
        // painting: header and fixed columns in the bar colour, the current cell in green
        lq::CellCanvas c;
        g->PrepareCanvas()(3, 0, lq::CellState{true, false, false}, c);
        EXPECT_EQ(c.background, QColor(0xD6, 0xE0, 0xED));
        EXPECT_EQ(c.alignment, Qt::AlignCenter);
        g->PrepareCanvas()(2, 1, lq::CellState{false, false, true}, c);
        EXPECT_EQ(c.background, QColor(0xC0, 0xDC, 0xC0));
        QTest::mouseClick(s.SpeedButton4, Qt::LeftButton);
    });
}

TEST_F(SpecTest, AddingChecksDuplicatesAndCodes) {
    Standalone();
    QString title;
    InCatalogue([&](TFrmspec& s) {
        // This handler is queued from inside the catalogue's own handler and serves the form that
        // the next click opens. The code " Abc " is trimmed and lower-cased before it is stored,
        // giving "abc".
        ui->NextDialog(FillAdd(QStringLiteral("计算机"), QStringLiteral(" Abc "), &title));
        QTest::mouseClick(s.Sptnadd, Qt::LeftButton);
        EXPECT_EQ(title, QStringLiteral("新增"));
        EXPECT_EQ(GridRows(s), std::vector<std::string>{"计算机|abc"});
        EXPECT_EQ(s.SGrid_spec->RowCount(), 2);   // the empty data row was used

        // duplicates: any letter case, and the header cell too
        for (const char* dup : {"ABC", "abc", "代码"}) {
            ui->NextDialog(FillAdd(QStringLiteral("x"), QString::fromUtf8(dup)));
            QTest::mouseClick(s.Sptnadd, Qt::LeftButton);
            // TakeInfos also empties the list of messages, so each pass has to produce exactly one
            // new message.
            EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("代号与库中重复")}) << dup;
        }
        // a code starting with a digit or an empty code keeps the form open until corrected
        for (const char* bad : {"1ab", "   "}) {
            // bad is captured by value while the rest is borrowed from the enclosing test.
            ui->NextDialog([&, bad](QDialog& d) {
                auto& add = dynamic_cast<TFrmadd&>(d);
                add.Edt_name->setText(QStringLiteral("会计"));
                add.Edt_code->setText(QString::fromUtf8(bad));
                QTest::mouseClick(add.BitBtn1, Qt::LeftButton);
                EXPECT_TRUE(add.isVisible());
                // Rejected is also the result of a dialog that has not been closed, so the
                // visibility check above is what proves the form stayed open. The three blanks
                // count as an empty code because the text is trimmed.
                EXPECT_EQ(add.result(), QDialog::Rejected);
                EXPECT_EQ(TakeInfos(), std::vector<QString>{QString::fromUtf8(std::string(bad) == "1ab" ? "首位不能是数字"
                                                                                                          : "专业代码不能为空")});
                // The same form is corrected and confirmed again. The message was already taken,
                // so what the outer test finds later comes from the catalogue alone.
                add.Edt_code->setText(QStringLiteral("kj"));
                QTest::mouseClick(add.BitBtn1, Qt::LeftButton);
                EXPECT_EQ(add.result(), QDialog::Accepted);
            });
            QTest::mouseClick(s.Sptnadd, Qt::LeftButton);
            // The first pass stores "kj". In the second pass the form accepts "kj" again, and the
            // catalogue then refuses it: the form checks how a code is written, the catalogue
            // checks whether it is taken.
            if (std::string(bad) == "1ab") {
                EXPECT_EQ(GridRows(s), (std::vector<std::string>{"计算机|abc", "会计|kj"}));
            } else {
                EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("代号与库中重复")});
            }
        }
        // 关闭 stores nothing
        ui->NextDialog([](QDialog& d) { QTest::mouseClick(dynamic_cast<TFrmadd&>(d).BitBtn2, Qt::LeftButton); });
        QTest::mouseClick(s.Sptnadd, Qt::LeftButton);
        // The header plus two specialties make three rows. A cancelled form does not even add a
        // blank row, unlike an insert that fails after the form was accepted.
        EXPECT_EQ(s.SGrid_spec->RowCount(), 3);
    });
    EXPECT_EQ(Rows("select specname,speccode from spectree order by specname"),
              (std::vector<std::string>{"会计|kj", "计算机|abc"}));
    const auto guids = Rows("select primaryguid from spectree");
    ASSERT_EQ(guids.size(), 2u);
    // A GUID in text form has 32 hex digits and 4 hyphens, and the two braces bring it to 38
    // characters.
    EXPECT_EQ(guids[0].size(), 38u);
}

TEST_F(SpecTest, TheCodeFormFiltersKeysAndMovesWithArrows) {
    Standalone();
    // The form is shown without the catalogue, so the keys can be sent directly and no handler is
    // needed. It is a local object with win as parent and leaves scope before win is destroyed, so
    // the parent does not delete it.
    TFrmadd add(win.get());
    add.show();
    add.activateWindow();
    // Keyboard focus requires an active window. Without this wait the hasFocus checks below could
    // fail for reasons that have nothing to do with the form.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&add));
    QTest::keyClicks(add.Edt_code, QStringLiteral("a-b_C "));
    // keyClicks builds its events from Latin-1 characters, so the Chinese character is sent as a
    // raw key press that carries its text.
    QTest::sendKeyEvent(QTest::Press, add.Edt_code, Qt::Key_unknown, QStringLiteral("中"), Qt::NoModifier);
    QTest::keyClicks(add.Edt_code, QStringLiteral("9."));
    // Of "a-b_C ", 中 and "9." the hyphen, blank, Chinese character and dot are dropped. Capitals
    // stay as typed, since lower-casing happens later, when the catalogue stores the code.
    EXPECT_EQ(add.Edt_code->text(), QStringLiteral("ab_C9"));
    QTest::keyClick(add.Edt_code, Qt::Key_Backspace);
    EXPECT_EQ(add.Edt_code->text(), QStringLiteral("ab_C"));
    add.Edt_name->setFocus();
    QTest::keyClick(add.Edt_name, Qt::Key_Down);
    EXPECT_TRUE(add.Edt_code->hasFocus());
    QTest::keyClick(add.Edt_code, Qt::Key_Up);
    EXPECT_TRUE(add.Edt_name->hasFocus());
    // Return in the name field moves on to the code field like Down does; the form is confirmed
    // when Return is pressed in the code field.
    QTest::keyClick(add.Edt_name, Qt::Key_Return);
    EXPECT_TRUE(add.Edt_code->hasFocus());
    QTest::keyClick(add.Edt_code, Qt::Key_Return);   // performs 确定
    EXPECT_EQ(add.result(), QDialog::Accepted);
}

TEST_F(SpecTest, RenameKeepsTheCodeAndTheOldNameWhenItFails) {
    Network("1111111111");
    server->store.LocalExecute("insert into spectree values('{A}','会计','kj')");
    QString title;
    InCatalogue([&](TFrmspec& s) {
        // The arguments are column, then row. Renaming works on the current row, so it has to be
        // set first.
        s.SGrid_spec->SetCurrent(2, 1);
        ui->NextDialog([&](QDialog& d) {
            auto& add = dynamic_cast<TFrmadd&>(d);
            title = add.windowTitle();
            EXPECT_EQ(add.Edt_name->text(), QStringLiteral("会计"));
            EXPECT_EQ(add.Edt_code->text(), QStringLiteral("kj"));
            EXPECT_TRUE(add.Edt_code->isReadOnly());
            add.Edt_name->setText(QStringLiteral(" 财会 "));
            QTest::mouseClick(add.BitBtn1, Qt::LeftButton);
        });
        QTest::mouseClick(s.Sptnedit, Qt::LeftButton);
        EXPECT_EQ(title, QStringLiteral("修改"));
        // The new name is trimmed, and both the grid and the server's store must show it: the grid
        // alone would not prove that the statement ran.
        EXPECT_EQ(GridRows(s), std::vector<std::string>{"财会|kj"});
        EXPECT_EQ(Rows("select specname,speccode from spectree"), std::vector<std::string>{"财会|kj"});

        // Set after the catalogue has loaded, so the failure hits the statements that change data
        // and not the opening. It stays on for the insert below too.
        server->failStatements = true;
        ui->NextDialog(FillAdd(QStringLiteral("失败"), {}));
        QTest::mouseClick(s.Sptnedit, Qt::LeftButton);
        // The grid cell changes after the update has succeeded, so on failure it still matches the
        // store.
        EXPECT_EQ(GridRows(s), std::vector<std::string>{"财会|kj"});
        EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("网络不通，请稍候再试!")});

        // a failed insert leaves the grid as it was, but for the added empty row
        ui->NextDialog(FillAdd(QStringLiteral("新"), QStringLiteral("xin")));
        QTest::mouseClick(s.Sptnadd, Qt::LeftButton);
        EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("网络不通，请稍候再试!")});
        // The blank row is appended before the insert is attempted and is not taken back, so the
        // second entry reads "|".
        EXPECT_EQ(GridRows(s), (std::vector<std::string>{"财会|kj", "|"}));
    });
    EXPECT_EQ(Rows("select specname from spectree"), std::vector<std::string>{"财会"});
}

TEST_F(SpecTest, DeletingTheCurrentSpecialtyForgetsItEverywhere) {
    // Both settings are written before the window is created because it reads the current
    // specialty from them at start.
    lq::WriteSetting("专业操作", "专业代码", "kj");
    lq::WriteSetting("专业操作", "专业名称", "会计");
    TFrmclient& w = Standalone();
    ASSERT_EQ(w.CurrentSpecCode(), "kj");
    Store().LocalExecute("insert into spectree values('{A}','会计','kj')");
    Store().LocalExecute("insert into spectree values('{B}','计算机','jsj')");
    // Spec holds the specialty's code, not its guid, so one question belongs to each of the two
    // specialties.
    Store().LocalExecute("insert into questions(primaryguid,Spec,ti) values('{Q1}','kj','一')");
    Store().LocalExecute("insert into questions(primaryguid,Spec,ti) values('{Q2}','jsj','二')");
    InCatalogue([&](TFrmspec& s) {
        s.SGrid_spec->SetCurrent(2, 1);
        // The answer is queued before the click, as the confirmation appears during it.
        ui->AnswerNext(false);   // No: nothing happens
        QTest::mouseClick(s.Sptndele, Qt::LeftButton);
        EXPECT_EQ(ui->questions.back(), QStringLiteral("您确实要删除专业会计及其所有题库内容吗?"));
        EXPECT_EQ(s.SGrid_spec->RowCount(), 3);

        ui->AnswerNext(true);
        QTest::mouseClick(s.Sptndele, Qt::LeftButton);
        EXPECT_EQ(GridRows(s), std::vector<std::string>{"计算机|jsj"});
        // The deleted code "kj" was the current one, so code, name and status text are cleared
        // together; otherwise later commands would work on a specialty that no longer exists.
        EXPECT_EQ(w.CurrentSpecCode(), "");
        EXPECT_EQ(w.CurrentSpecName(), "");
        EXPECT_EQ(w.StatusPanel(3), QStringLiteral("当前专业:"));

        // the last one leaves one empty data row
        s.SGrid_spec->SetCurrent(2, 1);
        ui->AnswerNext(true);
        QTest::mouseClick(s.Sptndele, Qt::LeftButton);
        // The grid keeps the header and at least one data row. Removing the last specialty
        // therefore blanks its row, and the count stays at 2.
        EXPECT_EQ(s.SGrid_spec->RowCount(), 2);
        EXPECT_EQ(GridRows(s), std::vector<std::string>{"|"});
        // No answer is queued for this click, because a row without a specialty returns before the
        // confirmation.
        QTest::mouseClick(s.Sptndele, Qt::LeftButton);   // empty row: no question asked
        EXPECT_TRUE(TakeInfos().empty());
    });
    EXPECT_TRUE(Rows("select * from spectree").empty());
    EXPECT_TRUE(Rows("select * from questions").empty());
    // The fallback "none" tells a missing key from an empty one: the settings are overwritten with
    // empty text.
    EXPECT_EQ(lq::ReadSetting("专业操作", "专业代码", "none"), "");
    EXPECT_EQ(lq::ReadSetting("专业操作", "专业名称", "none"), "");
    // after a restart no specialty is current
    win.reset();
    // The old window is gone after the reset, so the newly returned reference is used instead of
    // w. The new window finds the emptied settings and starts without a specialty.
    TFrmclient& again = Standalone();
    EXPECT_EQ(again.CurrentSpecCode(), "");
    EXPECT_EQ(again.StatusPanel(3), QStringLiteral("当前专业:"));
}

TEST_F(SpecTest, DeleteFailuresAreReported) {
    Network("1111111111");
    server->store.LocalExecute("insert into spectree values('{A}','会计','kj')");
    InCatalogue([&](TFrmspec& s) {
        server->failStatements = true;
        ui->AnswerNext(true);
        // No row is selected beforehand: the first data row is already current when the catalogue
        // opens.
        QTest::mouseClick(s.Sptndele, Qt::LeftButton);
        EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("删除专业失败！")});
        // The row leaves the grid after the store has deleted it, so a failure keeps both in step.
        EXPECT_EQ(GridRows(s), std::vector<std::string>{"会计|kj"});
    });
    EXPECT_EQ(Rows("select speccode from spectree"), std::vector<std::string>{"kj"});
}

TEST_F(SpecTest, DoubleClickChoosesTheCurrentSpecialty) {
    TFrmclient& w = Standalone();
    // an empty row: nothing happens, the dialog stays open
    EXPECT_EQ(InCatalogue([&](TFrmspec& s) {
                  // With nothing stored, row 1 is the blank data row. It has no code to choose, so
                  // the double click must not close the dialog.
                  DoubleClickRow(s, 1);
                  EXPECT_TRUE(s.isVisible());
              }),
              QDialog::Rejected);
    EXPECT_EQ(w.CurrentSpecCode(), "");

    Store().LocalExecute("insert into spectree values('{A}','会计','kj')");
    Store().LocalExecute("insert into spectree values('{B}','计算机','jsj')");
    // Row 2 is the second specialty, as row 0 is the header. A chosen row closes the catalogue
    // with Accepted.
    EXPECT_EQ(InCatalogue([&](TFrmspec& s) { DoubleClickRow(s, 2); }), QDialog::Accepted);
    EXPECT_EQ(w.CurrentSpecCode(), "jsj");
    EXPECT_EQ(w.CurrentSpecName(), "计算机");
    EXPECT_EQ(w.StatusPanel(3), QStringLiteral("当前专业:计算机"));
    // The choice is written to the settings at once, under the keys that the window reads at its
    // next start.
    EXPECT_EQ(lq::ReadSetting("专业操作", "专业代码", ""), "jsj");
    EXPECT_EQ(lq::ReadSetting("专业操作", "专业名称", ""), "计算机");
    // the commands that need a specialty now pass the gate: the random-paper dialog opens
    QString opened;
    ui->NextDialog([&](QDialog& d) {
        opened = d.windowTitle();
        // Rejecting closes the dialog straight away, so the click that opened it can return.
        d.reject();
    });
    QTest::mouseClick(w.Sptn_random, Qt::LeftButton);
    EXPECT_TRUE(TakeInfos().empty());
    EXPECT_EQ(opened, QStringLiteral("随机出题"));
}

TEST_F(SpecTest, WithoutDigitOneTheCatalogueOnlyChooses) {
    // Only the first digit is 0. It governs editing, so the panel with the edit buttons is hidden
    // while choosing a row still works.
    TFrmclient& w = Network("0111111111");
    server->store.LocalExecute("insert into spectree values('{A}','会计','kj')");
    EXPECT_EQ(InCatalogue([&](TFrmspec& s) {
                  EXPECT_TRUE(s.Panel1->isHidden());
                  DoubleClickRow(s, 1);
              }),
              QDialog::Accepted);
    EXPECT_TRUE(TakeInfos().empty());
    EXPECT_EQ(w.CurrentSpecCode(), "kj");
    // the same catalogue from the menu, with the right to edit
    SetLimitpower("1000000000");
    // The main window is the same as before, yet the panel is now shown: the right is looked up
    // when the catalogue opens, not once at start.
    ui->NextDialog([](QDialog& d) {
        EXPECT_FALSE(dynamic_cast<TFrmspec&>(d).Panel1->isHidden());
        d.reject();
    });
    w.MenuItemSpec->trigger();
}
