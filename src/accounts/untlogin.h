// The login dialog of the network edition: names the data server, checks the user against
// table users there, and on its second page registers a new account.
#pragma once

#include "data/dataaccess.h"
#include "data/dataset.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
namespace lq {
class ScreenContext;
struct Screens;
}

class TFrmlogin : public QDialog {
    Q_OBJECT
public:
    explicit TFrmlogin(lq::ScreenContext& context, QWidget* parent = nullptr);

    QStackedWidget* PageControl1 = nullptr;   // two pages, no tab headers
    QWidget* TabSheet1 = nullptr;             // login
    QWidget* TabSheet2 = nullptr;             // registration
    QLineEdit* Edtip = nullptr;
    QLineEdit* Edtuser = nullptr;
    QLineEdit* Edtpwd = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    // The address is an old server of the plain protocol (remembered per address).
    QCheckBox* CheckBoxPlain = nullptr;
    QPushButton* BitBtn1 = nullptr;           // 登录
    QPushButton* BitBtn2 = nullptr;           // 关闭
    QLabel* Label3 = nullptr;                 // 用户注册
    QLabel* Label4 = nullptr;                 // 忘记密码？
    QLineEdit* Edit6 = nullptr;               // server address
    QLineEdit* Edit1 = nullptr;               // user name
    QLineEdit* Edit2 = nullptr;               // password
    QLineEdit* Edit4 = nullptr;               // full name
    QPushButton* BitBtn5 = nullptr;           // 注册
    QPushButton* BitBtn6 = nullptr;           // 关闭
    lq::Dataset Buf_login;

public slots:
    void FormCreate();
    void BitBtn1Click();
    void BitBtn5Click();
    void Label3Click();
    void Label4Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Sets ServerHost from the address and the plain protocol as remembered (or ticked) for it.
    void SetServerHost(const std::string& address);
    // Ticks CheckBoxPlain as remembered for the address in Edtip.
    void ShowPlainSetting();
    // The messages of the outcomes the login and the registration share; false to stay in the dialog.
    bool SessionRefusal(lq::SessionOutcome r);
    // The login and the registration against a server of the plain protocol (no sessions).
    bool PlainLogin(const std::string& user, const std::string& password);
    bool PlainRegister(const std::string& user, const std::string& password, const std::string& fullname);
    // The refusal of a server that is not the one met before at its address.
    void ShowServerChanged();
    lq::ScreenContext& context_;
};

// The small dialog that asks for the password again when the server has forgotten the session
// (it restarted): the user's work stays as it is on every screen.
class TFrmrelogin : public QDialog {
    Q_OBJECT
public:
    TFrmrelogin(const std::string& address, const std::string& user, lq::SessionOutcome why,
                QWidget* parent = nullptr);
    QLabel* Label1 = nullptr;
    QLineEdit* Edtpwd = nullptr;
    QPushButton* BitBtn1 = nullptr;   // 确定
    QPushButton* BitBtn2 = nullptr;   // 取消
};

namespace lq {

class RemoteService;

// The questions of the network transport: trusting a server met for the first time, and the
// password when a session has to be opened again.
void InstallSessionQuestions(RemoteService& remote, QWidget* parent);

// Shows the login dialog modally (caption "用户登录", login page); true when the user logged in.
bool RunLoginDialog(ScreenContext& context);
// Plugs the login dialog into the main window's start.
void InstallLoginScreen(Screens& screens);

}  // namespace lq
