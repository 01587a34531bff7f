// The command bar of the practice page: five kinds of practice (顺序练习, 随机练习, 章节练习,
// 错题练习, 模拟练习) loaded into the question frame in practice mode, the show-answer button the
// main window hands over, 退出, the automatic collection of wrong answers into ini/cuoti.bin
// ("错题自动收藏") and "删除错题" during wrong-question practice. The bar lives as long as the main
// window; the question frame on the page comes and goes with the page.
#pragma once

#include "practice/wrongbook.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QToolButton;
class TFrameedit;

namespace lq {
class ScreenContext;
struct Screens;
}  // namespace lq

class TPracticeBar : public QWidget {
    Q_OBJECT
public:
    // showAnswer ("查看答案F9") and caption (Lbl_exercise) are the main window's; the bar places them.
    TPracticeBar(lq::ScreenContext& context, lq::Screens& screens, QWidget* parent, QWidget* showAnswer,
                 QLabel* caption);

    QToolButton* SpeedButton14 = nullptr;   // 顺序练习
    QToolButton* SpeedButton15 = nullptr;   // 随机练习
    QToolButton* SpeedButton16 = nullptr;   // 章节练习
    QToolButton* SpeedButton17 = nullptr;   // 错题练习
    QToolButton* SpeedButton18 = nullptr;   // 模拟练习
    QToolButton* SpeedButton19 = nullptr;   // 退出
    QToolButton* Sptn_handin = nullptr;     // 交卷 (a timed simulated practice only)
    // The main window's hand-in, which 交卷 runs.
    std::function<void()> handIn;
    // A timed simulated practice is running (its clock shown).
    bool TimedPracticeRunning() const;
    QCheckBox* Chk_savecuoti = nullptr;     // 错题自动收藏
    QToolButton* Sptn_erroradd = nullptr;   // 删除错题 (wrong-question practice only)
    QLabel* LblClock = nullptr;             // time left of a timed simulated practice

    lq::WrongCollectionFile& Collection() { return collection_; }
    // The page is left (退出 or the hand-in of a simulated practice): clock stopped, "删除错题" hidden.
    void PageLeft();
    // Shows the time left of a timed simulated practice (the clock's tick calls it).
    void ShowClock();

public slots:
    void SpeedButton14Click();
    void SpeedButton15Click();
    void SpeedButton16Click();
    void SpeedButton17Click();
    void SpeedButton18Click();
    void SpeedButton19Click();
    void Chk_savecuotiChange(bool ticked);
    // The collection step, run after every store on the practice page.
    void Sptn_savecuotiClick();
    void Sptn_erroraddClick();

private:
    // The question frame on the page when it is there and idle.
    TFrameedit* Frame() const;
    // Fetches a practice into Buf_main off the window thread (Buf_main unchanged on failure);
    // sortByKind keeps the store's order within each type.
    bool FetchPractice(const std::string& sql, TFrameedit* frame);
    // Shows ds in the frame in practice mode and sets the page's controls for the kind.
    void Practise(TFrameedit* frame, lq::Dataset& ds, bool wrongQuestions);
    // The simulated practice's clock is stopped: another kind replaces it or the page is left.
    void StopClock();
    // The collection when it is not open or was rewritten on disk: loaded, or a new empty one
    // (fresh = written even when nothing is added). False when none can be had.
    bool OpenCollection(bool& fresh);

    lq::ScreenContext& context_;
    lq::Screens& screens_;
    lq::WrongCollectionFile collection_;
};
