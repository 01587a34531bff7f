// The small add/rename form of the specialty catalogue.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// The edits are public because the caller fills them before the dialog runs and reads them
// afterwards. The dialog is their Qt parent and deletes them.
class TFrmadd : public QDialog {
    Q_OBJECT
public:
    explicit TFrmadd(QWidget* parent = nullptr);

    QLabel* Label3 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Edt_name = nullptr;
    // Read-only makes an empty code acceptable.
    QLineEdit* Edt_code = nullptr;
    QPushButton* BitBtn1 = nullptr;   // 确定
    QPushButton* BitBtn2 = nullptr;   // 关闭

public slots:
    void BitBtn1Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
