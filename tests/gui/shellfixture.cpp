#include "shellfixture.h"

#include "app/screens.h"
#include "data/dataset.h"
#include "data/protocol.h"
#include "data/snapshot.h"

#include <QDir>

void ShellTest::SetUp() {
    ASSERT_TRUE(tmp.isValid());
    oldCwd = QDir::currentPath();
    QDir::setCurrent(tmp.path());
    ui = std::make_unique<lq::ScriptedUi>();
    ui->onUnexpected = [](const std::string& what) { ADD_FAILURE() << what; };
}

void ShellTest::TearDown() {
    // The window was given a bare pointer to its transport, so it goes before http and server. It
    // also goes before the script check, so that dialogs asked for while it closes still count.
    win.reset();
    http.reset();
    realServer.reset();
    realStore.reset();
    server.reset();
    EXPECT_TRUE(ui->ScriptUsedUp()) << "scripted answers left over";
    ui.reset();
    QDir::setCurrent(oldCwd);
}

void ShellTest::Install(bool withLogin) {
    transport = lq::InstallScreens(*win);
    if (!withLogin) win->screens.runLogin = nullptr;
}

TFrmclient& ShellTest::Standalone() {
    win = std::make_unique<TFrmclient>(false);
    Install();
    win->show();
    return *win;
}

TFrmclient& ShellTest::Network(const std::string& limitpower) {
    QDir().mkpath(QStringLiteral("server/data"));
    server = std::make_unique<StoreRemote>("server");
    AddTester(server->store, limitpower);
    return NetworkWindow(server.get());
}

TFrmclient& ShellTest::NetworkWindow(lq::RemoteService* remote) {
    win = std::make_unique<TFrmclient>(true);
    Install();
    win->SetRemote(remote);
    win->SetServerHost("127.0.0.1");
    win->SetUserName("tester");
    win->show();
    return *win;
}

TFrmclient* ShellTest::RealServer(const std::string& limitpower, const std::function<void(lq::TDM&)>& seed) {
    QDir().mkpath(QStringLiteral("srv/data"));
    {
        // Closed at the end of this block, before the server process opens the same file;
        // realStore opens it again once the server runs.
        lq::TDM store("srv");
        EXPECT_TRUE(store.connected());
        AddTester(store, limitpower);
        if (seed) seed(store);
    }
    realServer = std::make_unique<lqtest::ServerProcess>(EXAMSERVER_PATH, "srv/data/mydb.db");
    if (!realServer->running()) return nullptr;
    realStore = std::make_unique<lq::TDM>("srv");
    http = std::make_unique<lq::HttpRemoteService>(realServer->port());
    if (http->Login("127.0.0.1", "tester", "x") != lq::SessionOutcome::Ok) return nullptr;   // AddTester's password
    if (!http->lastTls()) return nullptr;   // the program and the server speak TLS
    return &NetworkWindow(http.get());
}

void ShellTest::AddTester(lq::TDM& store, const std::string& limitpower) {
    EXPECT_TRUE(store.LocalExecute(
        "insert into users(primaryguid,uname,upwd,limitpower) values('{U1}','tester','x'," + lq::Quoted(limitpower) + ")"));
}

void ShellTest::SetLimitpower(const std::string& limitpower) {
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->store.LocalExecute("update users set limitpower=" + lq::Quoted(limitpower) +
                                           " where uname='tester'"));
}

// A network window's rows are on the server side, so win->DM is used only when neither server
// store exists.
lq::TDM& ShellTest::Store() { return realStore ? *realStore : server ? server->store : *win->DM; }

std::vector<std::string> ShellTest::Rows(const std::string& sql) {
    std::string bytes;
    EXPECT_TRUE(Store().LocalQuery(sql, bytes)) << sql;
    lq::Dataset ds;
    EXPECT_TRUE(lq::LoadSnapshotBytes(ds, bytes));
    std::vector<std::string> out;
    for (ds.first(); !ds.eof(); ds.next()) {
        std::string line;
        for (int c = 0; c < ds.fieldCount(); ++c) line += (c ? "|" : "") + ds.asString(c);
        out.push_back(line);
    }
    return out;
}

std::vector<QString> ShellTest::TakeInfos() {
    std::vector<QString> out;
    out.swap(ui->infos);
    return out;
}
