// The specialty catalogue: list, add, rename, delete and choose the current specialty.
#pragma once

#include "data/dataset.h"

#include <QDialog>

class QLabel;
class QToolButton;
namespace lq {
class ScreenContext;
}

namespace lq {
class StringGrid;
}

class TFrmspec : public QDialog {
    Q_OBJECT
public:
    TFrmspec(lq::ScreenContext& context, QWidget* parent = nullptr);

    QWidget* Panel1 = nullptr;       // button bar, hidden without the right to edit
    QToolButton* Sptnadd = nullptr;
    QToolButton* Sptnedit = nullptr;
    QToolButton* Sptndele = nullptr;
    QToolButton* SpeedButton4 = nullptr;
    QWidget* Panel2 = nullptr;
    QLabel* Label1 = nullptr;
    lq::StringGrid* SGrid_spec = nullptr;
    lq::Dataset Buf1;

public slots:
    void SptnaddClick();
    void SptneditClick();
    void SptndeleClick();
    void SpeedButton4Click();
    void SGrid_specDblClick();

private:
    void FormCreate();
    std::string CellTrimmed(int col, int row) const;
    lq::ScreenContext& context_;
};
