/*
 * Runs the login and registration pages, the question for a password when a session must be
 * renewed, and the callbacks through which the transport asks the user. Both pages set the server
 * and protocol first, then the user name, and then ask the data access for a session; its outcome
 * decides between a message, closing the dialog and going on. When the server speaks the plain
 * protocol, the dialog does the work itself by querying or writing the users table. Settings
 * prefill the login page and remember, per address, whether the plain protocol is used.
 */
#include "accounts/untlogin.h"

#include "accounts/passwordhash.h"
#include "accounts/savedpassword.h"
#include "core/settingsfile.h"
#include "core/utilities.h"
#include "data/remoteclient.h"
#include "data/schema.h"
#include "widgets/formkit.h"
#include "widgets/offthread.h"
#include "widgets/qtext.h"
#include "widgets/screencontext.h"
#include "widgets/uiservices.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

// Password input shown as "#".
class HashMaskStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return '#';
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

QLineEdit* PasswordEdit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    auto* style = new HashMaskStyle;
    // setStyle does not take ownership of the style, so the edit is made its parent and deletes
    // it.
    style->setParent(e);
    e->setStyle(style);
    e->setEchoMode(QLineEdit::Password);
    return e;
}

QLineEdit* Edit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    return e;
}

QLabel* Link(QWidget* parent, const char* name, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setStyleSheet(QStringLiteral("color: blue; text-decoration: underline;"));
    l->setCursor(Qt::PointingHandCursor);
    return l;
}

// Auto-default is off so that Enter in an edit does not press whichever button comes first; a
// dialog that wants a default button sets it itself.
QPushButton* Button(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    return b;
}

const char* const kSection = "Server";
// The addresses the user set to the old plain protocol ("1"), by address as typed.
const char* const kPlainSection = "PlainServers";
// A server that once spoke the login exchange at this address no longer does (or no longer shows
// the same certificate): someone else may be answering there.
const char* const kServerChanged = "服务端的身份与上次登录时不同，为安全起见已拒绝连接。请与服务端管理员联系！";

}  // namespace

TFrmlogin::TFrmlogin(lq::ScreenContext& context, QWidget* parent) : QDialog(parent), context_(context) {
    setObjectName(QStringLiteral("Frmlogin"));
    setFixedSize(293, 228);   // one row more than the old program's dialog: the plain-protocol box
    lq::CenterOnScreen(*this);
    lq::PaintBackground(*this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(6, 6, 6, 6);
    PageControl1 = new QStackedWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    outer->addWidget(PageControl1);

    TabSheet1 = new QWidget(PageControl1);
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    {
        auto* g = new QGridLayout(TabSheet1);
        Edtip = Edit(TabSheet1, "Edtip");
        Edtuser = Edit(TabSheet1, "Edtuser");
        Edtpwd = PasswordEdit(TabSheet1, "Edtpwd");
        CheckBox1 = new QCheckBox(QStringLiteral("记住用户名和密码"), TabSheet1);
        CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
        CheckBoxPlain = new QCheckBox(QStringLiteral("旧版服务器(不加密)"), TabSheet1);
        CheckBoxPlain->setObjectName(QStringLiteral("CheckBoxPlain"));
        CheckBoxPlain->setToolTip(QStringLiteral("只用于旧版程序的服务端：不加密，登录时不发送密码"));
        BitBtn1 = Button(TabSheet1, "BitBtn1", QStringLiteral("登录"));
        BitBtn2 = Button(TabSheet1, "BitBtn2", QStringLiteral("关闭"));
        Label3 = Link(TabSheet1, "Label3", QStringLiteral("用户注册"));
        Label4 = Link(TabSheet1, "Label4", QStringLiteral("忘记密码？"));
        g->addWidget(new QLabel(QStringLiteral("服务端IP:"), TabSheet1), 0, 0);
        g->addWidget(Edtip, 0, 1, 1, 2);
        g->addWidget(new QLabel(QStringLiteral("用户名："), TabSheet1), 1, 0);
        g->addWidget(Edtuser, 1, 1, 1, 2);
        g->addWidget(new QLabel(QStringLiteral("密  码："), TabSheet1), 2, 0);
        g->addWidget(Edtpwd, 2, 1, 1, 2);
        g->addWidget(CheckBoxPlain, 3, 1, 1, 2);
        g->addWidget(CheckBox1, 4, 0, 1, 2);
        g->addWidget(Label3, 4, 2);
        g->addWidget(BitBtn1, 5, 0);
        g->addWidget(BitBtn2, 5, 1);
        g->addWidget(Label4, 5, 2);
    }
    TabSheet2 = new QWidget(PageControl1);
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    {
        auto* g = new QGridLayout(TabSheet2);
        Edit6 = Edit(TabSheet2, "Edit6");
        Edit1 = Edit(TabSheet2, "Edit1");
        Edit2 = PasswordEdit(TabSheet2, "Edit2");
        Edit4 = Edit(TabSheet2, "Edit4");
        BitBtn5 = Button(TabSheet2, "BitBtn5", QStringLiteral("注册"));
        BitBtn6 = Button(TabSheet2, "BitBtn6", QStringLiteral("关闭"));
        g->addWidget(new QLabel(QStringLiteral("服务端IP:"), TabSheet2), 0, 0);
        g->addWidget(Edit6, 0, 1);
        g->addWidget(new QLabel(QStringLiteral("(IP或域名)"), TabSheet2), 0, 2);
        g->addWidget(new QLabel(QStringLiteral("用户名:"), TabSheet2), 1, 0);
        g->addWidget(Edit1, 1, 1);
        g->addWidget(new QLabel(QStringLiteral("(5位以上)"), TabSheet2), 1, 2);
        g->addWidget(new QLabel(QStringLiteral("密  码:"), TabSheet2), 2, 0);
        g->addWidget(Edit2, 2, 1);
        g->addWidget(new QLabel(QStringLiteral("真实姓名:"), TabSheet2), 3, 0);
        g->addWidget(Edit4, 3, 1);
        g->addWidget(BitBtn5, 4, 0);
        g->addWidget(BitBtn6, 4, 1);
    }
    PageControl1->addWidget(TabSheet1);
    PageControl1->addWidget(TabSheet2);
    PageControl1->setCurrentWidget(TabSheet1);

    connect(BitBtn1, &QPushButton::clicked, this, &TFrmlogin::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    connect(BitBtn5, &QPushButton::clicked, this, &TFrmlogin::BitBtn5Click);
    connect(BitBtn6, &QPushButton::clicked, this, &QDialog::reject);
    // A QLabel has no clicked signal, so the two links are served by eventFilter.
    Label3->installEventFilter(this);
    Label4->installEventFilter(this);
    FormCreate();
    // Connected after FormCreate, which fills in the address and then reads the plain setting once
    // itself. From here on every change of the address looks up its setting again.
    connect(Edtip, &QLineEdit::textChanged, this, &TFrmlogin::ShowPlainSetting);
}

bool TFrmlogin::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == Label3) {
            Label3Click();
            return true;
        }
        if (watched == Label4) {
            Label4Click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Fills the login page from the settings. The address is shown in any case, the user name and
// password only when showname is "1".
void TFrmlogin::FormCreate() {
    const std::string ip = lq::ReadSetting(kSection, "ServerIP", "127.0.0.1");
    const std::string user = lq::ReadSetting(kSection, "username", "");
    const std::string pwd = lq::ReadSetting(kSection, "userpwd", "");
    const std::string showname = lq::ReadSetting(kSection, "showname", "0");
    Edtip->setText(lq::Q(ip));
    if (showname == "1") {
        CheckBox1->setChecked(true);
        Edtuser->setText(lq::Q(user));
        Edtpwd->setText(lq::Q(lq::UnprotectPassword(pwd)));
    }
    ShowPlainSetting();
}

// Sets the box to what is remembered for the address in Edtip. The key is the trimmed text, the
// same form SetServerHost writes; an unknown or empty address leaves the box unchecked.
void TFrmlogin::ShowPlainSetting() {
    const std::string address = lq::Trim(Edtip->text().toStdString());
    CheckBoxPlain->setChecked(!address.empty() && lq::ReadSetting(kPlainSection, address, "0") == "1");
}

// Must run before Login or Register, since it chooses both the host and the protocol they use. A
// name is resolved for the connection, while the plain setting stays filed under the address as
// typed.
void TFrmlogin::SetServerHost(const std::string& address) {
    context_.SetServerHost(lq::IsIPv4(address) ? address : lq::ResolveHost(address));
    // The box speaks for the address in Edtip; another address (the registration page's) keeps
    // what was remembered for it.
    bool plain = lq::ReadSetting(kPlainSection, address, "0") == "1";
    // For the address on the login page the box overrides the setting, and a difference is saved.
    // If "0" is stored and the box is checked, "1" is written; if they agree, nothing is.
    if (address == lq::Trim(Edtip->text().toStdString())) {
        plain = CheckBoxPlain->isChecked();
        if (!address.empty() && plain != (lq::ReadSetting(kPlainSection, address, "0") == "1"))
            lq::WriteSetting(kPlainSection, address, plain ? "1" : "0");
    }
    context_.Data().UsePlainProtocol(plain);
}

// Handles the outcomes that login and registration treat alike. False means the attempt is over
// and the user has been told what there is to tell; true means the outcome is not one of these and
// the caller must deal with it.
bool TFrmlogin::SessionRefusal(lq::SessionOutcome r) {
    switch (r) {
    case lq::SessionOutcome::ServerChanged:
        ShowServerChanged();
        return false;
    case lq::SessionOutcome::NoTls:
        // Nothing was sent; the transport's text says what to do about it.
        lq::ShowInfo(lq::Q(context_.Data().lastError));
        return false;
    case lq::SessionOutcome::Declined:
        return false;   // the user's own answer: nothing to add
    default:
        return true;
    }
}

// One login attempt. Most failures return with the dialog still open for another try; a connection
// failure closes it as rejected.
void TFrmlogin::BitBtn1Click() {
    const std::string address = lq::Trim(Edtip->text().toStdString());
    const std::string user = lq::Trim(Edtuser->text().toStdString());
    const std::string password = lq::Trim(Edtpwd->text().toStdString());
    SetServerHost(address);
    // Login receives only the password, so the user name has to be in the context before the call.
    context_.SetUserName(user);
    // Stored before the login is tried, so these values remain even if it fails; registration
    // writes its own after success.
    if (CheckBox1->isChecked()) {
        lq::WriteSetting(kSection, "showname", "1");
        lq::WriteSetting(kSection, "ServerIP", address);
        lq::WriteSetting(kSection, "username", user);
        lq::WriteSetting(kSection, "userpwd", lq::ProtectPassword(password));
    }
    const lq::SessionOutcome r = context_.Data().Login(password);
    switch (r) {
    case lq::SessionOutcome::Ok:
        break;
    case lq::SessionOutcome::NoSuchUser:
        lq::ShowInfo(QStringLiteral("此用户名未注册!"));
        return;
    case lq::SessionOutcome::WrongPassword:
        lq::ShowInfo(QStringLiteral("密码不对,请与管理员联系!"));
        return;
    case lq::SessionOutcome::TooManyTries: {
        // For this outcome lastError holds the seconds to wait: "30" is put into the second text
        // as the number, and an empty value selects the general text.
        const std::string wait = context_.Data().lastError;
        lq::ShowInfo(wait.empty() ? QStringLiteral("密码输错次数过多,请稍候再试!")
                                  : QStringLiteral("密码输错次数过多,请%1秒后再试!").arg(lq::Q(wait)));
        return;
    }
    case lq::SessionOutcome::ServerChanged:
    case lq::SessionOutcome::NoTls:
    case lq::SessionOutcome::Declined:
        SessionRefusal(r);
        return;
    case lq::SessionOutcome::PlainServer:
        // A server of the plain protocol: the program checks the password itself, never sending it.
        if (!PlainLogin(user, password)) return;
        break;
    // Unreachable and other outcomes without a case of their own end the dialog, so RunLoginDialog
    // returns false.
    default:
        lq::ShowInfo(QStringLiteral("网络连接失败,请检查系统配置！"));
        reject();
        return;
    }
    context_.SetUserName(user);
    context_.SendNotice(context_.LocalIP() + "  " + context_.UserName() + "  上线了");
    accept();
}

// The password check for a plain server: fetches the user's row and compares here. Returns true on
// a match; otherwise the user has seen the reason, and a failed query has also closed the dialog.
bool TFrmlogin::PlainLogin(const std::string& user, const std::string& password) {
    if (!context_.FetchDataset("select * from users where uname=" + lq::Quoted(user), Buf_login)) {
        lq::ShowInfo(QStringLiteral("网络连接失败,请检查系统配置！"));
        reject();
        return false;
    }
    // The query succeeded but found no row: an unknown user, kept apart from the connection
    // failure above.
    if (Buf_login.isEmpty()) {
        lq::ShowInfo(QStringLiteral("此用户名未注册!"));
        return false;
    }
    const std::string stored = lq::Trim(Buf_login.asString(lq::col::upwd));
    // Accepts both a hash and clear text in the column and ignores the case of ASCII letters. The
    // password was trimmed by the caller, the stored text just above.
    if (!lq::PasswordMatches(password, stored)) {
        lq::ShowInfo(QStringLiteral("密码不对,请与管理员联系!"));
        return false;
    }
    return true;
}

void TFrmlogin::ShowServerChanged() {
    // The transport names the address, what changed and how to confirm a new certificate.
    const std::string& why = context_.Data().lastError;
    lq::ShowInfo(why.empty() ? QString::fromUtf8(kServerChanged) : lq::Q(why));
}

// Opens the registration page with the address already typed, so that it need not be entered
// twice.
void TFrmlogin::Label3Click() {
    PageControl1->setCurrentWidget(TabSheet2);
    setWindowTitle(QStringLiteral("用户注册"));
    Edit6->setText(Edtip->text());
}

void TFrmlogin::Label4Click() { lq::ShowInfo(QStringLiteral("请与服务端管理员联系！")); }

// Registers an account and returns to the login page without logging in. The name and full name
// are checked before the server is set, so a refused entry changes neither the context nor the
// settings.
void TFrmlogin::BitBtn5Click() {
    const std::string address = lq::Trim(Edit6->text().toStdString());
    const std::string user = lq::Trim(Edit1->text().toStdString());
    const std::string password = lq::Trim(Edit2->text().toStdString());
    const std::string fullname = lq::Trim(Edit4->text().toStdString());
    if (user.size() < 5) {
        lq::ShowInfo(QStringLiteral("用户名不能少于5位数"));
        return;
    }
    if (fullname.empty()) {
        lq::ShowInfo(QStringLiteral("注册真实姓名必填！"));
        return;
    }
    // The address comes from this page. If it differs from the one on the login page, the plain
    // box is not consulted and the setting remembered for this address decides.
    SetServerHost(address);
    context_.SetUserName(user);

    const lq::SessionOutcome r = context_.Data().Register(password, fullname, context_.LocalIP());
    switch (r) {
    case lq::SessionOutcome::Ok:
        break;
    // The page stays as filled in, so the user can change the name and submit again.
    case lq::SessionOutcome::NameTaken:
        lq::ShowInfo(QStringLiteral("此用户") + lq::Q(user) + QStringLiteral("己注册,请修改后再提交!"));
        return;
    case lq::SessionOutcome::ServerChanged:
    case lq::SessionOutcome::NoTls:
    case lq::SessionOutcome::Declined:
        SessionRefusal(r);
        return;
    case lq::SessionOutcome::Unreachable:
        lq::ShowInfo(QStringLiteral("网络连接失败！"));
        return;
    case lq::SessionOutcome::TooManyTries:
        lq::ShowInfo(QStringLiteral("此地址注册的用户太多,请稍候再注册!"));
        return;
    case lq::SessionOutcome::PlainServer:
        // A server of the plain protocol: the account row is written as a record.
        if (!PlainRegister(user, password, fullname)) return;
        break;
    default:
        lq::ShowInfo(QStringLiteral("用户注册失败!"));
        return;
    }
    // Remembered only once the account exists: a refused registration keeps the old values.
    lq::WriteSetting(kSection, "ServerIP", address);
    // showname is left as it is, so the next start shows this name and password only if
    // remembering was already on.
    lq::WriteSetting(kSection, "username", user);
    lq::WriteSetting(kSection, "userpwd", lq::ProtectPassword(password));
    if (context_.SendNotice(context_.LocalIP() + "  " + user + "  新注册"))
        lq::ShowInfo(QStringLiteral("用户注册成功!"));
    // A changed text in Edtip also fires ShowPlainSetting, which sets the plain box for the
    // address now shown.
    Edtip->setText(lq::Q(context_.ServerHost()));
    Edtuser->setText(lq::Q(context_.UserName()));
    // The password must be typed again to log in with the new account.
    Edtpwd->clear();
    PageControl1->setCurrentWidget(TabSheet1);
}

// Registration on a plain server: looks for the name, then writes the account row from here.
// Returns true once the row is saved; each way to false has shown its own message.
bool TFrmlogin::PlainRegister(const std::string& user, const std::string& password, const std::string& fullname) {
    // Names the phase for the message in the catch block: "getdata" up to the finished row,
    // "UpdateRecord" while saving.
    std::string step = "getdata";
    try {
        if (!context_.FetchDataset("select * from users where uname=" + lq::Quoted(user), Buf_login)) {
            lq::ShowInfo(QStringLiteral("网络连接失败！"));
            return false;
        }
        if (!Buf_login.isEmpty()) {
            lq::ShowInfo(QStringLiteral("此用户") + lq::Q(user) + QStringLiteral("己注册,请修改后再提交!"));
            return false;
        }
        const std::string hash = lq::HashPassword(password);
        // HashPassword returns an empty text when it fails. Throwing keeps a row without a usable
        // password from being written and ends in the catch block.
        if (hash.empty()) throw std::runtime_error("no password hash");
        // The query found no row, so the one added here is the dataset's only row and the one
        // SaveDatasetRow is given.
        Buf_login.append();
        Buf_login.setValue(lq::col::primaryguid, lq::NewGuidText());
        Buf_login.setValue(lq::col::uname, user);
        Buf_login.setValue(lq::col::upwd, hash);
        Buf_login.setValue(lq::col::uxm, fullname);
        Buf_login.setValue(lq::col::loginip, context_.LocalIP());
        // Ten zeros: PermissionDigit grants only on "1", so a new account has no permissions until
        // someone sets them.
        Buf_login.setValue(lq::col::limitpower, "0000000000");
        Buf_login.post();
        step = "UpdateRecord";
        if (!context_.SaveDatasetRow(lq::tbl::users, Buf_login)) {
            lq::ShowInfo(QStringLiteral("用户注册失败!"));
            return false;
        }
        return true;
    } catch (const std::exception&) {
        lq::ShowInfo(QStringLiteral("错误：") + lq::Q(step));
        return false;
    }
}

// Asks for the password alone, for a user and server already known. why selects the text: after
// WrongPassword or NoSuchUser it says the password was wrong, otherwise that the server has
// restarted and unsaved work is still there.
TFrmrelogin::TFrmrelogin(const std::string& address, const std::string& user, lq::SessionOutcome why,
                         QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("Frmrelogin"));
    setWindowTitle(QStringLiteral("重新登录"));
    lq::PaintBackground(*this);
    auto* layout = new QVBoxLayout(this);
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    Label1->setText(why == lq::SessionOutcome::WrongPassword || why == lq::SessionOutcome::NoSuchUser
                        ? QStringLiteral("密码不对，请重新输入用户") + lq::Q(user) + QStringLiteral("的密码：")
                        : QStringLiteral("服务端") + lq::Q(address) +
                              QStringLiteral("已重新启动，需要重新登录。请输入用户") + lq::Q(user) +
                              QStringLiteral("的密码（各窗口中没有保存的内容都还在）："));
    Edtpwd = PasswordEdit(this, "Edtpwd");
    auto* buttons = new QDialogButtonBox(this);
    BitBtn1 = Button(this, "BitBtn1", QStringLiteral("确定"));
    BitBtn2 = Button(this, "BitBtn2", QStringLiteral("取消"));
    // Button switches auto-default off; the explicit default makes Enter in the password field
    // confirm.
    BitBtn1->setDefault(true);
    buttons->addButton(BitBtn1, QDialogButtonBox::AcceptRole);
    buttons->addButton(BitBtn2, QDialogButtonBox::RejectRole);
    layout->addWidget(Label1);
    layout->addWidget(Edtpwd);
    layout->addWidget(buttons);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    // A fixed width makes the long text wrap, and the height can still grow with its lines.
    setFixedWidth(320);
}

namespace lq {

// Gives the transport two questions: whether to trust a certificate seen for the first time, and
// the password when a session must be renewed. parent is captured and must outlive the callbacks.
void InstallSessionQuestions(RemoteService& remote, QWidget* parent) {
    // The transport may ask from a command's worker thread (a long read or save): the boxes are
    // shown on the window's thread.
    remote.SetQuestions(
        [](const std::string&, const std::string& fingerprint) {
            // Starts as a refusal. The answer is written through a reference, so OnWindowThread
            // has to return only after the box has closed; the same holds for the password below.
            bool trusted = false;
            OnWindowThread([&] {
                trusted = AskYesNo(QStringLiteral("首次连接此服务器,证书指纹为") + Q(fingerprint) + QStringLiteral(",是否信任?"));
            });
            return trusted;
        },
        [parent](const std::string& address, const std::string& user, SessionOutcome why) -> std::optional<std::string> {
            std::optional<std::string> password;
            OnWindowThread([&] {
                // Built inside the call because Qt widgets must be created and used on the
                // window's thread.
                TFrmrelogin dialog(address, user, why, parent);
                // Cancelling leaves password without a value, which the transport can tell from an
                // empty password that was confirmed.
                if (Ui().RunModal(dialog) != QDialog::Accepted) return;
                // As the login dialog takes it: trimmed.
                password = Trim(dialog.Edtpwd->text().toStdString());
                dialog.Edtpwd->clear();
            });
            return password;
        });
}

// Shows the login dialog modally and returns true only if it was accepted, that is, after a
// successful login. The session itself stays in the context, not in the dialog, which ends with
// this call.
bool RunLoginDialog(ScreenContext& context) {
    TFrmlogin dialog(context, context.Window());
    dialog.setWindowTitle(QStringLiteral("用户登录"));
    return Ui().RunModal(dialog) == QDialog::Accepted;
}

// Registers the dialog as a function, so code that holds a Screens can run the login without
// including this dialog's class. The lambda captures nothing; the context comes with each call.
void InstallLoginScreen(Screens& screens) { screens.runLogin = [](ScreenContext& c) { return RunLoginDialog(c); }; }

}  // namespace lq
