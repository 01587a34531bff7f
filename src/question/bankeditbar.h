// The command bar of the bank-editing page: 打开 loads the bank of the current specialty into the
// question frame, 删除 deletes the question on display, 保存 writes the stored questions, 选题 picks
// the question on display into the temporary paper, and the counter caption writes that paper
// as a paper file. The bar lives as long as the main window, and so does the temporary paper.
#pragma once

#include "data/dataset.h"

#include <QWidget>

class QLabel;
class QToolButton;
class TFrameedit;

namespace lq {
class ScreenContext;
}

class TBankEditBar : public QWidget {
    Q_OBJECT
public:
    TBankEditBar(lq::ScreenContext& context, QWidget* parent, QWidget* exitButton);

    QToolButton* SpeedButton1 = nullptr;     // 打开
    QToolButton* Sptn_editdele = nullptr;    // 删除
    QToolButton* Sptn_editsave = nullptr;    // 保存
    QToolButton* Sptn_editselect = nullptr;  // 选题
    QLabel* Lbl_selti = nullptr;             // 己选题数

    // The temporary paper of this run (columns of table test).
    lq::Dataset& TempPaper() { return paper_; }

public slots:
    void SpeedButton1Click();
    void Sptn_editdeleClick();
    void Sptn_editsaveClick();
    void Sptn_editselectClick();
    void Lbl_seltiClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The question frame on this page, when it is there and idle.
    TFrameedit* Frame() const;
    // The frame with a loaded bank that has at least one type tab.
    TFrameedit* LoadedFrame() const;

    lq::ScreenContext& context_;
    lq::Dataset paper_;
};
