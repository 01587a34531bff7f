// The examserver executable with its administration commands, and examtool remote against it.
#include "../data/testsupport.h"
#include "data/snapshot.h"
#include "serverprocess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using lqtest::RunCommand;
using lqtest::ShellQuote;

class ServerTools : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<lqtest::ServerProcess>(EXAMSERVER_PATH, dir_ / "s.db");
        ASSERT_TRUE(server_->running());
    }
    std::string Admin(const std::string& args, int* code) {
        return RunCommand(std::string(EXAMSERVER_PATH) + " " + args + " --db " + ShellQuote(dir_ / "s.db") + " 2>&1",
                          code);
    }
    std::string Remote(const std::string& user, const std::string& args, int* code) {
        return RunCommand(std::string(EXAMTOOL_PATH) + " remote --host 127.0.0.1 --port " +
                              std::to_string(server_->port()) + " --user " + ShellQuote(user) + " " + args,
                          code);
    }
    // Registers the user as the program does: a users row saved from a snapshot (digits asked: all).
    std::string Register(const std::string& user, const std::string& key, int* code) {
        lq::Dataset ds;
        ds.setFields({{"primaryguid", lq::FieldType::String, 50}, {"uname", lq::FieldType::String, 30},
                      {"upwd", lq::FieldType::String, 30},        {"udw", lq::FieldType::String, 50},
                      {"uxm", lq::FieldType::String, 30},         {"uniqueid", lq::FieldType::String, 30},
                      {"loginip", lq::FieldType::String, 30},     {"limitpower", lq::FieldType::String, 30}});
        ds.open();
        ds.append();
        ds.setValue("primaryguid", key);
        ds.setValue("uname", user);
        ds.setValue("limitpower", "1111111111");
        ds.post();
        EXPECT_TRUE(lq::SaveSnapshotFile(ds, dir_ / "u.snap"));
        return Remote(user, "save users " + ShellQuote(dir_ / "u.snap"), code);
    }
    lqtest::TempDir dir_;
    std::unique_ptr<lqtest::ServerProcess> server_;
};

TEST_F(ServerTools, RegisterGrantAndUseEveryExchange) {
    int code;
    // The login query of an unknown name: the users columns, no row.
    auto out = Remote("alice", "query " + ShellQuote("select * from users where uname='alice'"), &code);
    ASSERT_EQ(code, 0) << out;
    auto j = nlohmann::json::parse(out);
    EXPECT_EQ(j["columns"].size(), 8u);
    EXPECT_EQ(j["rows"].size(), 0u);

    // Register from a snapshot file.
    out = Register("alice", "{K}", &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(Admin("user list", &code), "alice\t1000000000\t\t\n");

    // Without digit 10 no books; after the grant every write works.
    EXPECT_NE(Remote("alice", "exec " + ShellQuote("insert into books(primaryguid) values('{B}')") + " 2>&1", &code)
                  .find("403"),
              std::string::npos);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(Admin("user grant alice 1111111111", &code), "granted 1111111111 to alice\n");
    Remote("alice", "exec " + ShellQuote("insert into books(primaryguid) values('{B}')"), &code);
    EXPECT_EQ(code, 0);
    Remote("alice", "exec " + ShellQuote("insert into scores(primaryguid,uname,scj) values('{S}','alice','9,5')"),
           &code);
    EXPECT_EQ(code, 0);
    out = Remote("alice", "query " + ShellQuote("select BTitle from books"), &code);
    EXPECT_EQ(nlohmann::json::parse(out)["rows"].size(), 1u);
    Remote("alice", "notice " + ShellQuote("10.0.0.2  alice  上线了"), &code);
    EXPECT_EQ(code, 0);

    EXPECT_NE(Admin("notices", &code).find("alice  127.0.0.1  10.0.0.2  alice  上线了"), std::string::npos);
    EXPECT_EQ(Admin("scores", &code),
              "primaryguid,sip,uname,sdw,sxm,szy,testdate,starttime,endtime,scj\n{S},,alice,,,,,,,\"9,5\"\n");
    EXPECT_EQ(Admin("rules set --time 45 --digits 10101010", &code), "time 45 minutes, switches 10101010\n");
    EXPECT_EQ(Admin("rules show", &code), "time 45 minutes, switches 10101010\n");
    Admin("user grant nobody 1111", &code);
    EXPECT_EQ(code, 1);
    Admin("user grant alice 12", &code);
    EXPECT_EQ(code, 1);
    Admin("frobnicate", &code);
    EXPECT_EQ(code, 2);
}

TEST_F(ServerTools, ExchangeFilesGoIntoTheServersBankAndComeBack) {
    int code;
    Register("teacher", "{T}", &code);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(Admin("user grant teacher 1111111111", &code), "granted 1111111111 to teacher\n");
    const std::string server = "127.0.0.1:" + std::to_string(server_->port());
    auto Exchange = [&](const std::string& args) {
        return RunCommand(std::string(EXAMTOOL_PATH) + " exchange " + args + " 2>&1", &code);
    };
    std::string out = Exchange("import --spec JSJ --user teacher " + ShellQuote(EXCHANGE_FIXTURES "/moodle.xml") + " " +
                               server);
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("已导入 5 道题"), std::string::npos) << out;
    out = Remote("teacher", "query " + ShellQuote("select kemu,kind from questions where spec='JSJ'"), &code);
    EXPECT_EQ(nlohmann::json::parse(out)["rows"].size(), 5u);
    out = Exchange("export --spec JSJ --user teacher " + server + " " + ShellQuote(dir_ / "back.gift"));
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("已导出 5 道题"), std::string::npos) << out;
}

TEST_F(ServerTools, UnreachableServerFailsAfterItsAttempts) {
    const uint16_t port = server_->port();
    server_->Stop(SIGTERM);
    int code;
    auto out = RunCommand(std::string(EXAMTOOL_PATH) + " remote --host 127.0.0.1 --port " + std::to_string(port) +
                              " --user a query 'select 1' 2>&1",
                          &code);
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("6 attempts"), std::string::npos) << out;
}

}  // namespace
