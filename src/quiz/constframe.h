// The quiz competition frame on page 1: a projection screen that rolls through the questions of a
// chapter and type, stops on one, shows it in large type over a background picture and reveals its
// answer; keyboard shortcuts drive it, also full screen without the control bar.
#pragma once

#include "quiz/quizroll.h"

#include <QPoint>
#include <QWidget>

#include <memory>
#include <string>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTimer;

namespace lq {
class ScreenContext;
struct Screens;
}

class TFrameconst : public QWidget {
    Q_OBJECT
public:
    TFrameconst(lq::ScreenContext& context, QWidget* parent = nullptr);
    ~TFrameconst() override;

    // Start-up with the current specialty: chapters, label handlers, background picture.
    void Init(const std::string& specCode);

    lq::QuizRoll& Roll() { return *roll_; }
    std::string SpecCode;

    // --- controls ---
    QWidget* Panel2 = nullptr;        // the screen: picture and labels
    QLabel* Image1 = nullptr;         // background picture, stretched over Panel2
    QLabel* lbl_ti = nullptr;         // question and answer
    QLabel* Lbl_tx = nullptr;         // large type title
    QWidget* Panel1 = nullptr;        // control bar (hidden in full screen)
    QComboBox* cbbkm = nullptr;       // 章节
    QComboBox* cbbTX = nullptr;       // 题型
    QCheckBox* CkBQuc = nullptr;      // 去重复
    QPushButton* btnstart = nullptr;  // 开始选题F4 / 停止循环F4
    QPushButton* btnshow = nullptr;   // 显示答案F5
    QPushButton* Sptn_full = nullptr; // 全屏F10
    QPushButton* btnClose = nullptr;  // 退出
    QTimer* tmrs = nullptr;           // the roll, 50 ms

    QAction* actstart = nullptr;      // F4
    QAction* actshow = nullptr;       // F5
    QAction* Action2 = nullptr;       // F6
    QAction* Action3 = nullptr;       // F7
    QAction* Actfull = nullptr;       // F10
    QAction* Actleavefull = nullptr;  // Esc: leaves full screen only

    bool FullScreen() const { return fullScreen_; }

public slots:
    void cbbkmChange();
    void cbbTXChange();
    void actstartExecute();
    void tmrsTimer();
    void actshowExecute();
    void Action2Execute();
    void Action3Execute();
    void ActfullExecute();
    void ActleavefullExecute();
    void btnCloseClick();
    void lbl_tiClick();
    void Lbl_txClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FillChapters();
    void FillKinds(const std::string& chapter);
    bool LoadQuestions(const std::string& chapter, const std::string& kind);
    void StopRoll();
    void SetCaption(const std::string& text);
    bool ShowBackground(const QString& file);
    void ChooseLabelFont(QLabel* label);
    void FitLabel(QLabel* label);
    void SetFullScreen(bool on);

    lq::ScreenContext& context_;
    std::unique_ptr<lq::QuizRoll> roll_;
    QPoint press_;              // pointer at the last left-button press on a label
    bool fullScreen_ = false;
    Qt::WindowStates windowStateBefore_;
};

namespace lq {
// Plugs the quiz frame into the main window's screens.
void InstallQuizScreens(Screens& screens);
}  // namespace lq
