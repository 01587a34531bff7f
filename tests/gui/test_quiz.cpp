// The quiz competition frame driven through the main window: chapters and types, the roll with a
// fixed generator and ticks called by the test, stopping with and without repeats, the all-drawn
// warning, the answer, background pictures, the type title, full screen, dragging and fonts.
#include "shellfixture.h"
#include "support/files.h"

#include "core/settingsfile.h"
#include "quiz/constframe.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTimer>

#include <deque>
#include <filesystem>
#include <fstream>

namespace {

using lqtest::WriteFile;

void WritePicture(const QString& path, QColor colour) {
    QDir().mkpath(QStringLiteral("ini"));
    QImage img(64, 48, QImage::Format_RGB32);
    img.fill(colour);
    ASSERT_TRUE(img.save(path, "JPG"));
}

QStringList Items(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

// Chooses an entry as the user does (the handlers listen to the user's choices only).
void Choose(QComboBox* box, const QString& text) {
    const int i = box->findText(text, Qt::MatchExactly);
    ASSERT_GE(i, 0) << text.toStdString();
    box->setCurrentIndex(i);
    emit box->activated(i);
}

void SendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, buttons, mods);
    QApplication::sendEvent(w, &e);
}

}  // namespace

class QuizTest : public ShellTest {
protected:
    // A standalone window with a small bank of specialty "jsj" and the type list.
    TFrameconst& Open() {
        Standalone();
        Bank();
        win->SetCurrentSpec("jsj", "计算机");
        QTest::mouseClick(win->Sptn_const, Qt::LeftButton);
        auto* f = qobject_cast<TFrameconst*>(win->ConstFrame.data());
        EXPECT_NE(f, nullptr);
        EXPECT_EQ(win->CurrentPage(), 1);
        f->Roll().SetRandom([this](unsigned n) {
            unsigned v = draws.empty() ? 0 : draws.front();
            if (!draws.empty()) draws.pop_front();
            return v % n;
        });
        return *f;
    }
    void Bank() {
        WriteFile("ini/tixing.txt", "单项选择\r\n判断\r\n填空\r\n");
        int n = 0;
        auto add = [&](const char* spec, const char* kemu, const char* kind, const std::string& ti, const char* daan) {
            ++n;
            ASSERT_TRUE(Store().LocalExecute(
                "insert into questions(primaryguid,Spec,kemu,kind,ti,daan) values('{Q" + std::to_string(n) + "}','" +
                spec + "','" + kemu + "','" + kind + "','" + ti + "','" + daan + "')"));
        };
        add("jsj", "第一章", "简答", "什么是操作系统?", "管理硬件的软件");
        add("jsj", "第一章", "判断", "CPU是中央处理器。", "对");
        add("jsj", "第一章", "单项选择", "1+1=( )\r\nA.1 B.2", "B");
        add("jsj", "第一章", "填空", "一字节有( )位。", "8");
        add("jsj", "第一章", "判断", "内存断电后数据不丢失。", "错");
        add("jsj", "第一章", "判断", "键盘是输入设备。", " 对 ");
        add("jsj", "第二章", "填空", "二进制10等于十进制( )。", "2");
        add("jsj", "第一章", "名词解释", "带宽", "单位时间传输的数据量");
        add("other", "别的章", "判断", "不该出现。", "对");
    }
    // Roll: F4, the ticks with the given draws (0-based record numbers), F4 again.
    void RollAndStop(TFrameconst& f, std::initializer_list<unsigned> ticks) {
        f.actstart->trigger();
        EXPECT_TRUE(f.tmrs->isActive());
        for (unsigned t : ticks) {
            draws.push_back(t);      // which question
            draws.push_back(500);    // the number shown before it
            f.tmrsTimer();
        }
        draws.push_back(7);          // the number of the question stopped on
        f.actstart->trigger();
        EXPECT_FALSE(f.tmrs->isActive());
    }
    // The question text on display, without the random number in front.
    static QString Question(const TFrameconst& f) {
        const QString t = f.lbl_ti->text();
        const int dot = t.indexOf(QStringLiteral(". "));
        return dot < 0 ? t : t.mid(dot + 2);
    }

    std::deque<unsigned> draws;
};

TEST_F(QuizTest, ChaptersAndTypesInTheOrderOfTheTypeList) {
    TFrameconst& f = Open();
    EXPECT_EQ(Items(f.cbbkm), (QStringList{QStringLiteral("第一章"), QStringLiteral("第二章")}));
    EXPECT_EQ(f.cbbkm->currentIndex(), -1);
    EXPECT_EQ(f.btnstart->text(), QStringLiteral("开始选题F4"));
    EXPECT_TRUE(f.CkBQuc->isChecked());
    EXPECT_TRUE(f.Lbl_tx->isHidden());
    // F4 before a type is open.
    f.actstart->trigger();
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("请先打开对应的题型!")});
    // Listed types in list order, the others after them in text order.
    Choose(f.cbbkm, QStringLiteral("第一章"));
    EXPECT_EQ(Items(f.cbbTX), (QStringList{QStringLiteral("单项选择"), QStringLiteral("判断"), QStringLiteral("填空"),
                                           QStringLiteral("名词解释"), QStringLiteral("简答")}));
    // Another chapter replaces the types.
    Choose(f.cbbkm, QStringLiteral("第二章"));
    EXPECT_EQ(Items(f.cbbTX), QStringList{QStringLiteral("填空")});
    // Without the list file the types come in text order.
    std::filesystem::remove("ini/tixing.txt");
    Choose(f.cbbkm, QStringLiteral("第一章"));
    EXPECT_EQ(Items(f.cbbTX).size(), 5);
    EXPECT_EQ(Items(f.cbbTX).first(), QStringLiteral("判断"));
    // A chapter change leaves no type open: F4 asks for one again.
    f.actstart->trigger();
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("请先打开对应的题型!")});
}

TEST_F(QuizTest, RollStopsWithoutRepeatsUntilAllAreDrawn) {
    TFrameconst& f = Open();
    Choose(f.cbbkm, QStringLiteral("第一章"));
    Choose(f.cbbTX, QStringLiteral("判断"));
    ASSERT_TRUE(f.Roll().Loaded());
    ASSERT_EQ(f.Roll().Count(), 3);
    QStringList judged;
    for (f.Roll().Buffer().first(); !f.Roll().Buffer().eof(); f.Roll().Buffer().next())
        judged << QString::fromStdString(f.Roll().Buffer().asString("ti"));

    // Rolling: the caption changes, the answer button is off and F5 adds nothing.
    f.actstart->trigger();
    EXPECT_EQ(f.btnstart->text(), QStringLiteral("停止循环F4"));
    EXPECT_FALSE(f.btnshow->isEnabled());
    draws = {1, 41};
    f.tmrsTimer();
    EXPECT_EQ(f.lbl_ti->text(), QStringLiteral("  42. ") + judged[1]);
    f.actshow->trigger();
    EXPECT_FALSE(f.lbl_ti->text().contains(QStringLiteral("答：")));
    // Stopped on the question showing, under a new number.
    draws = {41};
    f.actstart->trigger();
    EXPECT_EQ(f.btnstart->text(), QStringLiteral("开始选题F4"));
    EXPECT_TRUE(f.btnshow->isEnabled());
    EXPECT_EQ(Question(f), judged[1]);
    EXPECT_FALSE(f.lbl_ti->text().startsWith(QStringLiteral("  42. ")));
    EXPECT_EQ(f.Roll().Drawn(), std::vector<int>{2});

    // The answer once, trimmed, however often F5 is pressed.
    f.actshow->trigger();
    f.btnshow->click();
    EXPECT_EQ(f.lbl_ti->text().count(QStringLiteral(" 答：")), 1);
    EXPECT_TRUE(f.lbl_ti->text().endsWith(QStringLiteral("\n\n 答：") + QString::fromStdString(
        f.Roll().Buffer().asString("daan")).trimmed()));

    // Stopping on a drawn question shows the first one not drawn yet.
    RollAndStop(f, {1});
    EXPECT_EQ(Question(f), judged[0]);
    RollAndStop(f, {0});
    EXPECT_EQ(Question(f), judged[2]);
    EXPECT_EQ(f.Roll().Drawn(), (std::vector<int>{2, 1, 3}));

    // All drawn: the warning; declined, the list stays and the next stop warns again.
    ui->AnswerNext(false);
    RollAndStop(f, {2});
    EXPECT_EQ(f.lbl_ti->text(), QStringLiteral("警告:全部题都己出过了!"));
    EXPECT_EQ(ui->questions.back(), QStringLiteral("您要清空重复记录,重新开始吗?"));
    // F5 now has no question on display: the warning stays as it is.
    f.actshow->trigger();
    EXPECT_EQ(f.lbl_ti->text(), QStringLiteral("警告:全部题都己出过了!"));
    ui->AnswerNext(true);
    RollAndStop(f, {0});
    EXPECT_EQ(f.lbl_ti->text(), QStringLiteral("警告:全部题都己出过了!"));
    EXPECT_TRUE(f.Roll().Drawn().empty());
    RollAndStop(f, {2});
    EXPECT_EQ(Question(f), judged[2]);
    EXPECT_TRUE(TakeInfos().empty());

    // Without 去重复 the same question can come again.
    f.CkBQuc->setChecked(false);
    RollAndStop(f, {2});
    EXPECT_EQ(Question(f), judged[2]);
}

TEST_F(QuizTest, BackgroundSwitchesOncePerPress) {
    WritePicture(QStringLiteral("ini/1.jpg"), Qt::red);
    WritePicture(QStringLiteral("ini/2.jpg"), Qt::green);
    TFrameconst& f = Open();
    ASSERT_FALSE(f.Image1->pixmap().isNull());
    EXPECT_EQ(f.Image1->pixmap().toImage().pixelColor(5, 5).red() > 200, true);
    Choose(f.cbbkm, QStringLiteral("第一章"));
    Choose(f.cbbTX, QStringLiteral("判断"));
    f.actstart->trigger();
    f.Action2->trigger();   // F6 stops the roll
    EXPECT_FALSE(f.tmrs->isActive());
    EXPECT_EQ(f.btnstart->text(), QStringLiteral("开始选题F4"));
    EXPECT_EQ(lq::ReadSetting("专业操作", "constbackjpe", ""), "2");
    EXPECT_GT(f.Image1->pixmap().toImage().pixelColor(5, 5).green(), 200);
    EXPECT_TRUE(f.lbl_ti->isHidden());
    EXPECT_TRUE(f.Lbl_tx->isHidden());
    f.Action2->trigger();
    EXPECT_EQ(lq::ReadSetting("专业操作", "constbackjpe", ""), "1");
    EXPECT_GT(f.Image1->pixmap().toImage().pixelColor(5, 5).red(), 200);
    // The labels return with F4.
    f.actstart->trigger();
    EXPECT_FALSE(f.lbl_ti->isHidden());
    // A missing picture: nothing changes, nothing is written, and the host is told which file
    // is looked for.
    f.actstart->trigger();
    EXPECT_TRUE(TakeInfos().empty());
    std::filesystem::remove("ini/2.jpg");
    f.Action2->trigger();
    const std::vector<QString> infos = TakeInfos();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_TRUE(infos[0].startsWith(QStringLiteral("没有找到背景图片")));
    EXPECT_TRUE(infos[0].contains(QDir::toNativeSeparators(QDir::current().absoluteFilePath(QStringLiteral("ini/2.jpg")))));
    EXPECT_EQ(lq::ReadSetting("专业操作", "constbackjpe", ""), "1");
    EXPECT_GT(f.Image1->pixmap().toImage().pixelColor(5, 5).red(), 200);
    EXPECT_FALSE(f.lbl_ti->isHidden());
}

TEST_F(QuizTest, F7StepsThroughTheTypesAsTitles) {
    TFrameconst& f = Open();
    // No chapter chosen: the first one, its first type.
    f.Action3->trigger();
    EXPECT_EQ(f.cbbkm->currentText(), QStringLiteral("第一章"));
    EXPECT_EQ(f.cbbTX->currentText(), QStringLiteral("单项选择"));
    EXPECT_FALSE(f.Lbl_tx->isHidden());
    EXPECT_TRUE(f.lbl_ti->isHidden());
    EXPECT_EQ(f.Lbl_tx->text(), QStringLiteral("单项选择"));
    EXPECT_EQ(f.Roll().Count(), 1);
    // The answer of the title's type is not revealed on the old caption.
    const QString before = f.lbl_ti->text();
    f.actshow->trigger();
    EXPECT_EQ(f.lbl_ti->text(), before);
    for (int i = 0; i < 4; ++i) f.Action3->trigger();
    EXPECT_EQ(f.Lbl_tx->text(), QStringLiteral("简答"));
    f.Action3->trigger();   // wraps round
    EXPECT_EQ(f.Lbl_tx->text(), QStringLiteral("单项选择"));
    // F4 brings the question label back and rolls the title's type.
    RollAndStop(f, {0});
    EXPECT_TRUE(f.Lbl_tx->isHidden());
    EXPECT_EQ(Question(f), QStringLiteral("1+1=( )\nA.1 B.2"));
}

TEST_F(QuizTest, FullScreenOnAndOffByF10AndByExit) {
    TFrameconst& f = Open();
    win->showMaximized();
    f.Actfull->trigger();
    EXPECT_TRUE(win->isFullScreen());
    EXPECT_TRUE(f.Panel1->isHidden());
    f.Actfull->trigger();
    EXPECT_FALSE(win->isFullScreen());
    EXPECT_TRUE(win->windowState() & Qt::WindowMaximized);
    EXPECT_FALSE(f.Panel1->isHidden());
    // Esc leaves full screen and never enters it
    f.Sptn_full->click();
    ASSERT_TRUE(win->isFullScreen());
    win->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(win.get()));
    QTest::keyClick(win.get(), Qt::Key_Escape);
    EXPECT_FALSE(win->isFullScreen());
    EXPECT_FALSE(f.Panel1->isHidden());
    QTest::keyClick(win.get(), Qt::Key_Escape);
    EXPECT_FALSE(win->isFullScreen());
    f.Sptn_full->click();
    EXPECT_TRUE(win->isFullScreen());
    QPointer<TFrameconst> frame(&f);
    f.btnClose->click();
    EXPECT_FALSE(win->isFullScreen());
    EXPECT_EQ(win->CurrentPage(), 0);
    EXPECT_TRUE(win->ConstFrame.isNull());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(frame.isNull());
    // A new frame the next time.
    QTest::mouseClick(win->Sptn_const, Qt::LeftButton);
    EXPECT_NE(win->ConstFrame.data(), nullptr);
}

TEST_F(QuizTest, LabelsAreDraggedAndGetTheirFont) {
    TFrameconst& f = Open();
    f.Panel2->resize(800, 500);
    QLabel* l = f.lbl_ti;
    const QPoint start = l->pos();
    SendMouse(l, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    SendMouse(l, QEvent::MouseMove, {30, 25}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(l->pos(), start + QPoint(20, 15));
    EXPECT_EQ(l->width(), 800 - 2 * l->x());
    EXPECT_EQ(l->height(), 500 - l->y() - 20);
    // With Shift held, without a button, or near the right edge: the label stays.
    const QPoint at = l->pos();
    SendMouse(l, QEvent::MouseMove, {40, 40}, Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    SendMouse(l, QEvent::MouseMove, {40, 40}, Qt::NoButton, Qt::NoButton);
    SendMouse(l, QEvent::MouseMove, {l->width() - 3, 40}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(l->pos(), at);
    SendMouse(l, QEvent::MouseButtonRelease, {30, 25}, Qt::LeftButton, Qt::NoButton);
    // A double click opens the font dialog; a confirmed font is the label's.
    QFont big = l->font();
    big.setPixelSize(60);
    ui->NextFont(big);
    SendMouse(l, QEvent::MouseButtonDblClick, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(l->font().pixelSize(), 60);
    ui->NextFont(std::nullopt);   // cancelled
    SendMouse(f.Lbl_tx, QEvent::MouseButtonDblClick, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(f.Lbl_tx->font().pixelSize(), 37);
}

TEST_F(QuizTest, AFailedLoadSaysSo) {
    Network("1111111111");
    Bank();
    win->SetCurrentSpec("jsj", "计算机");
    QTest::mouseClick(win->Sptn_const, Qt::LeftButton);
    auto* f = qobject_cast<TFrameconst*>(win->ConstFrame.data());
    ASSERT_NE(f, nullptr);
    Choose(f->cbbkm, QStringLiteral("第一章"));
    server->failRequests = true;
    Choose(f->cbbTX, QStringLiteral("判断"));
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("取数据失败！")});
    EXPECT_FALSE(f->Roll().Loaded());
    f->actstart->trigger();
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("请先打开对应的题型!")});
    f->Action3->trigger();
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("取数据失败！")});
    // Without digit 9 the command opens nothing.
    server->failRequests = false;
    f->btnClose->click();
    SetLimitpower("1111111101");
    QTest::mouseClick(win->Sptn_const, Qt::LeftButton);
    EXPECT_EQ(TakeInfos(), std::vector<QString>{QStringLiteral("没有权限")});
    EXPECT_TRUE(win->ConstFrame.isNull());
}
