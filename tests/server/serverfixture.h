// An examserver running in this process on a free loopback port, with a fresh store, and
// clients that talk to it as the program does.
#pragma once

#include "../data/testsupport.h"
#include "data/dataaccess.h"
#include "data/localstore.h"
#include "data/remoteclient.h"
#include "data/snapshot.h"
#include "datastore.h"
#include "httpserver.h"
#include "notices.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

namespace lqtest {

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override { StartServer({}); }

    void StartServer(lqserver::ServerOptions o) {
        o.listen = "127.0.0.1";
        o.port = 0;
        o.threads = 2;
        std::string error;
        store_ = lqserver::OpenSqliteStore(dir_ / "exam.db", &error);
        ASSERT_TRUE(store_) << error;
        notices_ = std::make_unique<lqserver::NoticeLog>(dir_ / "exam.db.notices", false);
        server_ = std::make_unique<lqserver::ExamServer>(o, *store_, *notices_);
        ASSERT_TRUE(server_->Start(&error)) << error;
        client_.setPort(server_->port());
    }

    // The data-access operations of a program logged in as the user.
    lq::DataAccess As(const std::string& user) {
        return lq::NetworkAccess(client_, "127.0.0.1", user);
    }

    // Registers over the wire as the login dialog does; then grants the digits on the server.
    void Register(const std::string& user, const std::string& digits = "") {
        auto da = As(user);
        lq::Dataset ds;
        ASSERT_TRUE(da.FetchDataset("select * from users where uname=" + lq::Quoted(user), ds));
        ASSERT_EQ(ds.recordCount(), 0);
        ds.append();
        ds.setValue("primaryguid", "{" + user + "-KEY}");
        ds.setValue("uname", user);
        ds.setValue("upwd", "secret");
        ds.setValue("uxm", "Full Name");
        ds.setValue("limitpower", "1000000000");
        ds.post();
        ASSERT_TRUE(da.SaveDatasetRow("users", ds)) << client_.lastBody();
        if (!digits.empty()) {
            std::string error;
            ASSERT_TRUE(store_->Grant(user, digits, &error)) << error;
        }
    }

    std::string Digits(const std::string& user) {
        std::vector<lqserver::UserInfo> users;
        std::string error;
        EXPECT_TRUE(store_->ListUsers(users, &error));
        for (const auto& u : users)
            if (u.name == user) return u.digits;
        return "<none>";
    }

    // Rows of a query run on the server's store directly (no rules).
    int Count(const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open_v2((dir_ / "exam.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* s = nullptr;
        int n = -1;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
        sqlite3_close(db);
        return n;
    }

    TempDir dir_;
    std::unique_ptr<lqserver::DataStore> store_;
    std::unique_ptr<lqserver::NoticeLog> notices_;
    std::unique_ptr<lqserver::ExamServer> server_;
    lq::HttpRemoteService client_{80};
};

}  // namespace lqtest
