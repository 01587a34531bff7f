// The about box: one picture.
#pragma once

#include <QDialog>

class TFrmabout : public QDialog {
    Q_OBJECT
public:
    explicit TFrmabout(QWidget* parent = nullptr);
};
