// The login dialog against a real examserver started on a free port.
#include "../server/rawlistener.h"
#include "../server/serverprocess.h"
#include "accounts/passwordhash.h"
#include "accounts/savedpassword.h"
#include "accounts/untlogin.h"
#include "app/screens.h"
#include "app/untclient.h"
#include "core/settingsfile.h"
#include "data/remoteclient.h"
#include "data/snapshot.h"
#include "widgets/scriptedui.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

namespace {

// Drives the login and registration dialog of the main window against a server process of its own,
// then checks the outcome in the messages, the settings files and the server's database. SetUp
// enters a fresh directory and starts the server, Start shows the window and hands its login
// dialog to a function that plays the user, and TearDown undoes all of it. The port travels
// through LANQIAO_SERVER_PORT, so a test points the window at another listener by setting that
// variable before Start.
class LoginTest : public ::testing::Test {
protected:
    // The current directory changes before anything else runs, because the tests read relative
    // paths such as ini/myappset.ini and these must land in this test's own directory. The
    // environment is shared by the whole process, so whatever is set here has to be unset in
    // TearDown or it would leak into the next test.
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        oldCwd = QDir::currentPath();
        QDir::setCurrent(tmp.path());
        dir = tmp.path().toStdString();
        setenv("LANQIAO_KEY_DIR", (dir + "/keys").c_str(), 1);
        StartServer();
        ui = std::make_unique<lq::ScriptedUi>();
        // ADD_FAILURE is not fatal: the test is marked as failed but runs on, so the dialog still
        // gets closed and TearDown finds a normal state.
        ui->onUnexpected = [](const std::string& what) { ADD_FAILURE() << what; };
    }
    // The window goes first, while the scripted interface, the transport and the server still
    // exist. ScriptUsedUp has to be asked before ui is reset; a leftover answer means that an
    // expected question never came. The old directory is restored before tmp, which lives until
    // the fixture is destroyed, removes its folder.
    void TearDown() override {
        win.reset();
        EXPECT_TRUE(ui->ScriptUsedUp()) << "scripted answers left over";
        ui.reset();
        server.reset();
        unsetenv("LANQIAO_SERVER_PORT");
        unsetenv("LANQIAO_KEY_DIR");
        QDir::setCurrent(oldCwd);
    }
    // port: 0 for a free one, else the port of the server it replaces (a restart).
    void StartServer(uint16_t port = 0) {
        // With port 0 no argument is passed and the port is read back from the process; a restart
        // passes the old number instead. In both cases the variable is written last, once the
        // server is known to run.
        std::vector<std::string> extra;
        if (port) extra = {"--port", std::to_string(port)};
        server = std::make_unique<lqtest::ServerProcess>(EXAMSERVER_PATH, dir + "/exam.db", extra);
        ASSERT_TRUE(server->running());
        setenv("LANQIAO_SERVER_PORT", std::to_string(server->port()).c_str(), 1);
    }
    // Stops the server and starts another on the same port and the same exam.db, so accounts
    // survive while the window keeps using an address it already knows.
    void RestartServer() {
        const uint16_t port = server->port();
        server->Stop(SIGTERM);
        StartServer(port);
        ASSERT_EQ(server->port(), port);
    }
    // The question of the first login to the test's server (its certificate is not pinned yet).
    std::string TrustQuestion() {
        // Asks the server program itself for the fingerprint, so the expected text does not depend
        // on how the dialog obtained it. A SHA-256 digest has 32 bytes: 64 hex digits and 31
        // separators make the 95 characters cut out. Without the mark the whole output is
        // returned, which makes the comparison fail and show it.
        const std::string out = Admin("init");
        const std::string mark = "certificate fingerprint (SHA-256) ";
        const size_t at = out.find(mark);
        if (at == std::string::npos) return out;
        return "首次连接此服务器,证书指纹为" + out.substr(at + mark.size(), 95) + ",是否信任?";
    }
    // Starts the network edition; the function plays the user in the login dialog.
    bool Start(std::function<void(TFrmlogin&)> user) {
        // May be called again within a test to play the next program start. The assignment
        // destroys the previous window while its transport still exists; only then is the
        // transport replaced.
        win = std::make_unique<TFrmclient>(true);
        transport = lq::InstallScreens(*win);
        // The player has to be queued before show(), because the login dialog runs during that
        // call. The result tells whether the main window stayed open: true after a login, false
        // when the dialog was closed or the connection failed.
        ui->NextDialog([user](QDialog& d) {
            auto* login = dynamic_cast<TFrmlogin*>(&d);
            ASSERT_NE(login, nullptr);
            EXPECT_EQ(d.windowTitle(), QStringLiteral("用户登录"));
            user(*login);
        });
        win->show();
        return win->isVisible();
    }
    // Fills in all three fields and presses the login button. It does not expect success: the
    // caller finds a refusal with TakeInfo, and the dialog then stays open for the next try in the
    // same function.
    static void Login(TFrmlogin& d, const QString& user, const QString& pwd) {
        d.Edtip->setText(QStringLiteral("127.0.0.1"));
        d.Edtuser->setText(user);
        d.Edtpwd->setText(pwd);
        QTest::mouseClick(d.BitBtn1, Qt::LeftButton);
    }
    static void Register(TFrmlogin& d, const QString& user, const QString& pwd, const QString& name) {
        // Switches to the registration page each time, since a successful registration returns to
        // the login page; calling it when that page is already shown does no harm.
        d.Label3Click();
        d.Edit1->setText(user);
        d.Edit2->setText(pwd);
        d.Edit4->setText(name);
        QTest::mouseClick(d.BitBtn5, Qt::LeftButton);
    }
    QString TakeInfo() {
        if (ui->infos.empty()) return QStringLiteral("<none>");
        QString s = ui->infos.front();
        ui->infos.erase(ui->infos.begin());
        return s;
    }
    // Runs one statement and returns the first column of its first row. No row, a NULL value and
    // an SQL error all give an empty string, so an insert or update returns nothing either way. A
    // single step is enough for those, as SQLite completes them in the first one.
    std::string Sql(const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open_v2((dir + "/exam.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        // The running server has the same file open; a lock it holds is waited for up to 5000 ms
        // instead of failing at once.
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* s = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW &&
            sqlite3_column_text(s, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        sqlite3_close(db);
        return out;
    }
    std::string Admin(const std::string& args) {
        int code = 0;
        // The exit code is dropped: callers judge by the printed text. Every command works on the
        // database of the running server.
        return lqtest::RunCommand(std::string(EXAMSERVER_PATH) + " " + args + " --db " + dir + "/exam.db", &code);
    }

    // Members are destroyed in reverse order, so tmp comes first here in order to outlive
    // everything that keeps files in its folder, and win comes last in order to go before its
    // transport.
    QTemporaryDir tmp;
    QString oldCwd;
    std::string dir;
    std::unique_ptr<lqtest::ServerProcess> server;
    std::unique_ptr<lq::ScriptedUi> ui;
    std::unique_ptr<lq::RemoteService> transport;
    std::unique_ptr<TFrmclient> win;
};

// One dialog goes through every refusal before the login succeeds, so the order matters: each step
// relies on the accounts and the accepted certificate left by the steps before it.
TEST_F(LoginTest, RegisterThenLogInWithItsRefusalsOnTheWay) {
    const bool shown = Start([&](TFrmlogin& d) {
        EXPECT_EQ(d.Edtip->text(), QStringLiteral("127.0.0.1"));   // the default address
        d.Edtip->setText(QStringLiteral("127.0.0.1"));
        d.Label3Click();
        EXPECT_EQ(d.PageControl1->currentWidget(), d.TabSheet2);
        EXPECT_EQ(d.windowTitle(), QStringLiteral("用户注册"));
        EXPECT_EQ(d.Edit6->text(), QStringLiteral("127.0.0.1"));
        // Four bytes, one short of the minimum of five. This and the blank name below are refused
        // before any certificate question, as no answer is scripted yet.
        Register(d, QStringLiteral("abcd"), QStringLiteral("x"), QStringLiteral("A"));
        EXPECT_EQ(TakeInfo(), QStringLiteral("用户名不能少于5位数"));
        Register(d, QStringLiteral("alice"), QStringLiteral("Secret"), QStringLiteral("  "));
        EXPECT_EQ(TakeInfo(), QStringLiteral("注册真实姓名必填！"));
        // The server's certificate is not pinned yet: the user is asked first, and No sends nothing.
        ui->AnswerNext(false);
        Register(d, QStringLiteral(" alice "), QStringLiteral("Secret"), QStringLiteral("爱丽丝"));
        ASSERT_EQ(ui->questions.size(), 1u);
        EXPECT_EQ(ui->questions[0].toStdString(), TrustQuestion());
        // Answering No is not followed by a message, creates no account and leaves no entry for
        // the server on disk.
        EXPECT_TRUE(ui->infos.empty());
        EXPECT_EQ(Sql("select count(*) from users"), "0");
        EXPECT_FALSE(QFile::exists(QStringLiteral("ini/knownservers.txt")));
        ui->AnswerNext(true);
        Register(d, QStringLiteral(" alice "), QStringLiteral("Secret"), QStringLiteral("爱丽丝"));
        // The refusal was not remembered, so the same question came a second time. The yes is: the
        // registrations and logins below contact the server without a third answer in the script.
        EXPECT_EQ(ui->questions.size(), 2u);
        EXPECT_EQ(TakeInfo(), QStringLiteral("用户注册成功!"));
        EXPECT_EQ(d.PageControl1->currentWidget(), d.TabSheet1);
        // The title keeps the registration text although the login page is shown again.
        EXPECT_EQ(d.windowTitle(), QStringLiteral("用户注册"));
        // The name was typed with a blank on either side; it comes back trimmed, and the password
        // field is left for the user to fill in.
        EXPECT_EQ(d.Edtuser->text(), QStringLiteral("alice"));
        EXPECT_EQ(d.Edtpwd->text(), QString());
        Register(d, QStringLiteral("alice"), QStringLiteral("x"), QStringLiteral("B"));
        EXPECT_EQ(TakeInfo(), QStringLiteral("此用户alice己注册,请修改后再提交!"));
        // Two Chinese characters are six bytes: long enough.
        Register(d, QStringLiteral("张三"), QStringLiteral("p"), QStringLiteral("张三"));
        EXPECT_EQ(TakeInfo(), QStringLiteral("用户注册成功!"));

        // The server answers an unknown name as a wrong password, so names cannot be listed.
        Login(d, QStringLiteral("nobody"), QStringLiteral("x"));
        EXPECT_EQ(TakeInfo(), QStringLiteral("密码不对,请与管理员联系!"));
        Login(d, QStringLiteral("alice"), QStringLiteral("Secrets"));
        EXPECT_EQ(TakeInfo(), QStringLiteral("密码不对,请与管理员联系!"));
        d.Label4Click();
        EXPECT_EQ(TakeInfo(), QStringLiteral("请与服务端管理员联系！"));
        // Zero is QDialog::Rejected, the value before any accept: the refusals so far have not
        // ended the dialog.
        EXPECT_EQ(d.result(), 0);
        // ASCII letters in any case.
        Login(d, QStringLiteral("alice"), QStringLiteral("sECRET"));
    });
    ASSERT_TRUE(shown);
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(ui->infos.empty()) << ui->infos.front().toStdString();
    EXPECT_EQ(win->UserName(), "alice");
    EXPECT_EQ(win->StatusPanel(0), QStringLiteral("服务端IP:127.0.0.1"));
    EXPECT_EQ(win->StatusPanel(1), QStringLiteral("用户名:alice"));

    // The account on the server: a hash, the new account's digits, the name and address.
    const std::string stored = Sql("select upwd from users where uname='alice'");
    EXPECT_TRUE(lq::IsPasswordHash(stored)) << stored;
    EXPECT_EQ(Sql("select limitpower from users where uname='alice'"), "0000000000");
    EXPECT_EQ(Sql("select uxm from users where uname='alice'"), "爱丽丝");
    EXPECT_EQ(Sql("select loginip from users where uname='alice'"), win->LocalIP());
    const std::string notices = Admin("notices");
    EXPECT_NE(notices.find(win->LocalIP() + "  alice  新注册"), std::string::npos) << notices;
    EXPECT_NE(notices.find(win->LocalIP() + "  alice  上线了"), std::string::npos) << notices;

    // No digit until the administrator grants them; then every command's digit.
    EXPECT_FALSE(win->HasPermission(1));
    EXPECT_FALSE(win->HasPermission(2));
    // The grant is made by a separate process while the window stays logged in, and the very next
    // HasPermission sees it. The text has ten digits, so number 11 has none and stays refused.
    EXPECT_NE(Admin("user grant alice 1111111111").find("granted"), std::string::npos);
    for (int n = 1; n <= 10; ++n) EXPECT_TRUE(win->HasPermission(n)) << n;
    EXPECT_FALSE(win->HasPermission(11));
}

// Three program starts share one directory, and a single scripted answer serves them all because
// the accepted certificate is kept between starts.
TEST_F(LoginTest, RememberedCredentialsAreFilledInAndKeptProtected) {
    ui->AnswerNext(true);   // trusts the server's certificate once
    ASSERT_TRUE(Start([&](TFrmlogin& d) {
        Register(d, QStringLiteral("bobby"), QStringLiteral("Pass word"), QStringLiteral("Bob"));
        EXPECT_EQ(TakeInfo(), QStringLiteral("用户注册成功!"));
        d.CheckBox1->setChecked(true);
        Login(d, QStringLiteral("bobby"), QStringLiteral("Pass word"));
    }));
    EXPECT_EQ(lq::ReadSetting("Server", "showname", ""), "1");
    EXPECT_EQ(lq::ReadSetting("Server", "username", ""), "bobby");
    const std::string saved = lq::ReadSetting("Server", "userpwd", "");
    EXPECT_TRUE(lq::IsProtectedPassword(saved)) << saved;
    // Reads the raw file instead of going through ReadSetting, so the clear password would be
    // found under any key it was written to.
    std::ifstream ini("ini/myappset.ini");
    std::string all((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all.find("Pass word"), std::string::npos);
    struct stat st{};
    ASSERT_EQ(stat(lq::SettingsKeyPath().c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner and
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Next start: filled in; a refused registration of the same name and a cleared box leave the
    // remembered values alone.
    ASSERT_TRUE(Start([&](TFrmlogin& d) {
        Register(d, QStringLiteral("bobby"), QStringLiteral("other"), QStringLiteral("Bob"));
        EXPECT_EQ(TakeInfo(), QStringLiteral("此用户bobby己注册,请修改后再提交!"));
        // The refused registration leaves its page open, so the test returns to the login page
        // itself. The fields there must still hold the remembered values, not the "other" just
        // typed.
        d.PageControl1->setCurrentWidget(d.TabSheet1);
        EXPECT_TRUE(d.CheckBox1->isChecked());
        EXPECT_EQ(d.Edtuser->text(), QStringLiteral("bobby"));
        EXPECT_EQ(d.Edtpwd->text(), QStringLiteral("Pass word"));
        d.CheckBox1->setChecked(false);
        QTest::mouseClick(d.BitBtn1, Qt::LeftButton);
    }));
    EXPECT_EQ(lq::ReadSetting("Server", "showname", ""), "1");
    EXPECT_EQ(lq::ReadSetting("Server", "userpwd", ""), saved);

    // A clear-text value of an earlier version is read, and protected at the next write.
    lq::WriteSetting("Server", "userpwd", "Pass word");
    ASSERT_TRUE(Start([&](TFrmlogin& d) {
        EXPECT_EQ(d.Edtpwd->text(), QStringLiteral("Pass word"));
        // Logs in with the filled-in fields untouched. The box is left alone as well, since
        // showname is still "1", and so this login writes the password again.
        QTest::mouseClick(d.BitBtn1, Qt::LeftButton);
    }));
    EXPECT_TRUE(lq::IsProtectedPassword(lq::ReadSetting("Server", "userpwd", "")));
}

TEST_F(LoginTest, ClearTextPasswordsOfEarlierVersionsStillLogIn) {
    // The row is written straight into the database because registering would store a hash.
    // "plain2" differs from "Plain1" in its last character and is refused, while "pLAIN1" differs
    // only in case and is accepted.
    Sql("insert into users(primaryguid,uname,upwd,limitpower) values('{OLD}','olduser','Plain1','1000000000')");
    ui->AnswerNext(true);
    ASSERT_TRUE(Start([&](TFrmlogin& d) {
        Login(d, QStringLiteral("olduser"), QStringLiteral("plain2"));
        EXPECT_EQ(TakeInfo(), QStringLiteral("密码不对,请与管理员联系!"));
        Login(d, QStringLiteral("olduser"), QStringLiteral("pLAIN1"));
    }));
    EXPECT_EQ(win->UserName(), "olduser");
}

TEST_F(LoginTest, AServerThatNoLongerSpeaksTheLoginIsRefusedWithItsMessage) {
    // Something else answers at an address where a server of sessions was met before.
    lqtest::RawListener impostor([](int) { return lqtest::HttpReply(200, ""); });
    setenv("LANQIAO_SERVER_PORT", std::to_string(impostor.port()).c_str(), 1);
    QDir().mkpath(QStringLiteral("ini"));
    // The temporary stream closes at the end of this statement, so the entry is on disk before the
    // window starts. It must carry the listener's own port, which is known only after the listener
    // was created.
    std::ofstream("ini/knownservers.txt") << "127.0.0.1:" << impostor.port() << "\tlogin\n";
    EXPECT_FALSE(Start([&](TFrmlogin& d) {
        Login(d, QStringLiteral("alice"), QStringLiteral("x"));
        const QString info = TakeInfo();
        EXPECT_TRUE(info.contains(QStringLiteral("为安全起见已拒绝连接服务端 127.0.0.1:"))) << info.toStdString();
        EXPECT_TRUE(info.contains(QStringLiteral("ini/knownservers.txt"))) << info.toStdString();
        EXPECT_TRUE(d.isVisible());
        // The refusal leaves the dialog open; closing it by hand is what makes Start return false.
        QTest::mouseClick(d.BitBtn2, Qt::LeftButton);
    }));
    // Nothing was sent but the start of a TLS handshake.
    EXPECT_TRUE(impostor.requests().empty());
    EXPECT_EQ(impostor.tlsProbes(), 1);
}

TEST_F(LoginTest, AFakePlainServerGetsNoPassword) {
    // A plain server at the address, even one that holds the user's row: the password never
    // reaches it, neither in the login nor in the old protocol's login by the user's row.
    lq::Dataset users;
    users.setFields({{"primaryguid", lq::FieldType::String, 50}, {"uname", lq::FieldType::String, 50},
                     {"upwd", lq::FieldType::String, 30}, {"limitpower", lq::FieldType::String, 10}});
    users.open();
    users.append();
    users.setValue("primaryguid", "{U}");
    users.setValue("uname", "alice");
    users.setValue("upwd", lq::HashPassword("Secret-1"));
    users.setValue("limitpower", "1111111111");
    users.post();
    const std::string snapshot = lq::SnapshotBytes(users);
    // The lambda holds snapshot by reference and is called as long as the listener lives. As
    // snapshot is declared first, it is destroyed after the listener.
    lqtest::RawListener fake([&](int) { return lqtest::HttpReply(200, snapshot); });
    setenv("LANQIAO_SERVER_PORT", std::to_string(fake.port()).c_str(), 1);
    EXPECT_TRUE(Start([&](TFrmlogin& d) {
        EXPECT_FALSE(d.CheckBoxPlain->isChecked());
        EXPECT_EQ(d.CheckBoxPlain->text(), QStringLiteral("旧版服务器(不加密)"));
        Login(d, QStringLiteral("alice"), QStringLiteral("Secret-1"));
        const QString info = TakeInfo();
        EXPECT_EQ(info.toStdString(), "服务端 127.0.0.1:" + std::to_string(fake.port()) +
                                          " 不支持加密连接（TLS），为保护密码什么也没有发送。如果它是旧版服务端，"
                                          "请在登录窗口勾选“旧版服务器(不加密)”（旧版的登录不发送密码）。");
        EXPECT_TRUE(d.isVisible());
        EXPECT_TRUE(fake.requests().empty());
        // The user says it is an old server: the old login, the password checked here.
        d.CheckBoxPlain->setChecked(true);
        Login(d, QStringLiteral("alice"), QStringLiteral("Secret-1"));
    }));
    EXPECT_EQ(win->UserName(), "alice");
    ASSERT_FALSE(fake.requests().empty());
    // The old login fetches the user's row by name, and the typed password is compared with it on
    // this side.
    EXPECT_NE(fake.requests()[0].find("select * from users where uname='alice'"), std::string::npos);
    const std::string bytes = fake.received();
    // Looks for the password as typed, in capitals, and for the bare word "password", which would
    // betray a field meant to carry it.
    for (const char* secret : {"Secret-1", "SECRET-1", "password"})
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
    EXPECT_EQ(lq::ReadSetting("PlainServers", "127.0.0.1", ""), "1");
    // Remembered for the address, and only for it.
    ASSERT_TRUE(Start([&](TFrmlogin& d) {
        EXPECT_TRUE(d.CheckBoxPlain->isChecked());
        d.Edtip->setText(QStringLiteral("127.0.0.2"));
        // The box follows the address field: editing the text to an address without an entry
        // clears it, and going back ticks it again, with no click on the box itself.
        EXPECT_FALSE(d.CheckBoxPlain->isChecked());
        d.Edtip->setText(QStringLiteral("127.0.0.1"));
        EXPECT_TRUE(d.CheckBoxPlain->isChecked());
        Login(d, QStringLiteral("alice"), QStringLiteral("Secret-1"));
    }));
    EXPECT_EQ(fake.received().find("Secret-1"), std::string::npos);
}

TEST_F(LoginTest, AServerRestartedUnderTheProgramIsLoggedInToAgain) {
    Sql("insert into users(primaryguid,uname,upwd,limitpower) values('{U}','alice','" + lq::HashPassword("Secret") +
        "','1111111111')");
    ui->AnswerNext(true);
    ASSERT_TRUE(Start([&](TFrmlogin& d) { Login(d, QStringLiteral("alice"), QStringLiteral("Secret")); }));
    ASSERT_TRUE(win->HasPermission(2));
    // The server forgets every session when it restarts: the held password opens a new one.
    RestartServer();
    // No dialog is scripted for this call, so the new session has to be opened without asking the
    // user.
    EXPECT_TRUE(win->HasPermission(2));
    EXPECT_TRUE(ui->infos.empty());
    // The password was changed meanwhile: the user is asked for it, a wrong one asks again.
    Sql("update users set upwd='" + lq::HashPassword("Newer") + "' where uname='alice'");
    RestartServer();
    QStringList labels;
    for (const char* typed : {"Secret", "newer"})
        ui->NextDialog([&, typed](QDialog& d) {
            auto* again = dynamic_cast<TFrmrelogin*>(&d);
            ASSERT_NE(again, nullptr);
            labels << again->Label1->text();
            again->Edtpwd->setText(QString::fromUtf8(typed));
            QTest::mouseClick(again->BitBtn1, Qt::LeftButton);
        });
    // This one call runs both queued dialogs before it returns the server's answer.
    EXPECT_TRUE(win->HasPermission(2));
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0], QStringLiteral("密码不对，请重新输入用户alice的密码："));
    EXPECT_EQ(ui->dialogTitles.back(), QStringLiteral("重新登录"));
    // Given up: the command fails as any network failure does, and the program stays.
    RestartServer();
    // The change may follow the restart, because the window logs in again only at its next
    // command, which is the HasPermission below.
    Sql("update users set upwd='" + lq::HashPassword("Newest") + "' where uname='alice'");
    ui->NextDialog([](QDialog& d) { d.reject(); });
    EXPECT_FALSE(win->HasPermission(2));
    EXPECT_TRUE(win->isVisible());
    // The password never reached a file of the program.
    for (const char* file : {"ini/myappset.ini", "ini/knownservers.txt"}) {
        std::ifstream in(file);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // "ewer" finds both "Newer" and the "newer" that was typed.
        EXPECT_EQ(text.find("ewer"), std::string::npos) << file;
        EXPECT_EQ(text.find("Secret"), std::string::npos) << file;
    }
}

// The port variable still names the stopped server, so the connection itself fails. Unlike a
// refused password this ends the dialog: nothing is clicked after the message, and the window does
// not stay open.
TEST_F(LoginTest, UnreachableServerEndsTheApplication) {
    server->Stop(SIGTERM);
    EXPECT_FALSE(Start([&](TFrmlogin& d) {
        Login(d, QStringLiteral("alice"), QStringLiteral("x"));
        EXPECT_EQ(TakeInfo(), QStringLiteral("网络连接失败,请检查系统配置！"));
    }));
    EXPECT_FALSE(win->isVisible());
}

// A failed registration, in contrast to a failed login, keeps the dialog open, so the user
// function has to close it with its own button.
TEST_F(LoginTest, RegistrationWithoutServerAndClosingTheDialog) {
    server->Stop(SIGTERM);
    EXPECT_FALSE(Start([&](TFrmlogin& d) {
        Register(d, QStringLiteral("carol"), QStringLiteral("x"), QStringLiteral("Carol"));
        EXPECT_EQ(TakeInfo(), QStringLiteral("网络连接失败！"));
        // A registration that did not happen is not remembered.
        EXPECT_EQ(lq::ReadSetting("Server", "username", ""), "");
        QTest::mouseClick(d.BitBtn6, Qt::LeftButton);
    }));
    EXPECT_FALSE(win->isVisible());
}

}  // namespace
