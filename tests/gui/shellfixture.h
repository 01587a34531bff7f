// A main window in a fresh working directory, with scripted message boxes and dialogs.
// The network edition talks to StoreRemote (tests/support): a data server stand-in that runs the
// requests on a local store of its own (the eight tables) and can be told to fail.
#pragma once

#include "app/untclient.h"
#include "data/localstore.h"
#include "support/storeremote.h"
#include "data/remoteclient.h"
#include "widgets/scriptedui.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "../server/serverprocess.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

using lqtest::StoreRemote;

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The screens and transport of the program, as the program entry installs them; the login
    // dialog is left out unless asked for (the fixture logs in by itself).
    void Install(bool withLogin = false);
    // The main window of the standalone edition.
    TFrmclient& Standalone();
    // The main window of the network edition, logged in as "tester" with the given permission text.
    TFrmclient& Network(const std::string& limitpower);
    void SetLimitpower(const std::string& limitpower);
    // A network-edition window on the transport, logged in as "tester".
    TFrmclient& NetworkWindow(lq::RemoteService* remote);
    // The main window of the network edition against a real examserver on the store srv/data/mydb.db,
    // seeded with the user "tester" and whatever seed adds; nullptr when the server did not start.
    // Store() is then the server's store file.
    TFrmclient* RealServer(const std::string& limitpower, const std::function<void(lq::TDM&)>& seed = {});
    // The same for a transport of the test's own, and the user "tester" in a store.
    TFrmclient& NetworkVia(lq::RemoteService& transport) { return NetworkWindow(&transport); }
    static void AddTester(lq::TDM& store, const std::string& limitpower);
    // The store the window's data go to (local or the stand-in server's).
    lq::TDM& Store();
    // Rows of a query on Store() as "a|b|c" lines.
    std::vector<std::string> Rows(const std::string& sql);
    // The messages shown so far, and forget them.
    std::vector<QString> TakeInfos();

    QTemporaryDir tmp;
    QString oldCwd;
    std::unique_ptr<lq::ScriptedUi> ui;
    std::unique_ptr<StoreRemote> server;
    std::unique_ptr<lq::RemoteService> transport;   // the program's own, before the fixture's stand-in
    std::unique_ptr<TFrmclient> win;
    std::unique_ptr<lqtest::ServerProcess> realServer;
    std::unique_ptr<lq::HttpRemoteService> http;
    std::unique_ptr<lq::TDM> realStore;
};
