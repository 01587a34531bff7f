// The data server through the client, and with raw requests.
#include "policy.h"
#include "serverfixture.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <random>
#include <thread>

namespace {

using lqtest::ServerFixture;

class ExamServerTest : public ServerFixture {
protected:
    // Sends raw bytes on one connection and reads the whole answer until the server closes it.
    std::string Raw(const std::string& bytes) {
        boost::asio::io_context ioc;
        boost::asio::ip::tcp::socket s(ioc);
        s.connect({boost::asio::ip::make_address("127.0.0.1"), server_->port()});
        boost::system::error_code ec;
        boost::asio::write(s, boost::asio::buffer(bytes), ec);
        s.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
        std::string out;
        char buf[4096];
        for (;;) {
            size_t n = s.read_some(boost::asio::buffer(buf), ec);
            out.append(buf, n);
            if (ec) break;
        }
        return out;
    }
    static std::string Request(const std::string& op, const std::string& user, const std::string& suffix,
                               const std::string& body) {
        return lq::BuildRequest("POST", lq::TargetText(op, user, suffix), 80, "Application/octet-stream", body);
    }
    static int Status(const std::string& reply) {
        return reply.size() > 12 && reply.rfind("HTTP/", 0) == 0 ? std::stoi(reply.substr(9, 3)) : 0;
    }
};

TEST_F(ExamServerTest, FreshStoreHasTheTablesAndTheSeedRow) {
    for (const auto& t : lq::SchemaTables())
        EXPECT_EQ(Count("select count(*) from sqlite_master where type='table' and name='" + t + "'"), 1) << t;
    lqserver::ExamRules r;
    std::string error;
    ASSERT_TRUE(store_->Rules(r, &error));
    EXPECT_EQ(r.minutes, 60);
    EXPECT_EQ(r.digits, "11111111");
    EXPECT_EQ(Count("select count(*) from testset"), 1);
}

TEST_F(ExamServerTest, RegistrationStoresTheNewAccountDigits) {
    Register("alice");
    EXPECT_EQ(Digits("alice"), "1000000000");
    // The login query now finds the row, in table column order.
    auto da = As("alice");
    lq::Dataset ds;
    ASSERT_TRUE(da.FetchDataset("select * from users where uname='alice'", ds));
    ASSERT_EQ(ds.recordCount(), 1);
    EXPECT_EQ(ds.fields()[1].name, "uname");
    EXPECT_EQ(ds.fields()[7].name, "limitpower");
    EXPECT_EQ(ds.fields()[1].type, lq::FieldType::String);
    EXPECT_EQ(ds.fields()[1].size, 30);
    EXPECT_EQ(ds.asString("upwd"), "secret");
}

TEST_F(ExamServerTest, RegistrationRefusals) {
    Register("alice", "1111111111");
    auto users = [&](const std::string& caller, const std::string& uname, const std::string& key,
                     const std::string& digits) {
        auto da = As(caller);
        lq::Dataset ds;
        // An unregistered caller cannot read someone else's row: build the record from alice's columns.
        auto admin = As("alice");
        EXPECT_TRUE(admin.FetchDataset("select * from users where uname='alice'", ds));
        ds.close();
        ds.open();
        ds.append();
        ds.setValue("primaryguid", key);
        ds.setValue("uname", uname);
        ds.setValue("limitpower", digits);
        ds.post();
        return da.SaveDatasetRow("users", ds);
    };
    // Whatever digits a registration carries, the account gets the new account's digits.
    EXPECT_TRUE(users("bobby", "bobby", "{B}", "1111111111"));
    EXPECT_EQ(Digits("bobby"), "1000000000");
    // Taken name, someone else's name, a taken key, a registered caller: refused, nothing changes.
    EXPECT_FALSE(users("bobby", "bobby", "{B2}", "1"));
    EXPECT_EQ(client_.lastStatus(), 403);
    EXPECT_FALSE(users("carol", "dave1", "{C}", "1"));
    EXPECT_FALSE(users("carol", "carol", "{alice-KEY}", "1"));
    EXPECT_FALSE(users("alice", "alice", "{alice-KEY}", "1"));
    EXPECT_EQ(Digits("alice"), "1111111111");
    EXPECT_EQ(Count("select count(*) from users"), 2);
    // No statement touches users, whatever the digits.
    auto da = As("alice");
    EXPECT_FALSE(da.ExecuteStatement("update users set limitpower='1111111111' where uname='bobby'"));
    EXPECT_FALSE(da.ExecuteStatement("delete from users"));
    EXPECT_FALSE(da.ExecuteStatement("insert into users(primaryguid,uname) values('{X}','x')"));
    EXPECT_EQ(Digits("bobby"), "1000000000");
    EXPECT_EQ(Count("select count(*) from users"), 2);
}

TEST_F(ExamServerTest, UnregisteredNamesMayOnlyRunTheirOwnLoginQuery) {
    auto da = As("stranger");
    lq::Dataset ds;
    EXPECT_TRUE(da.FetchDataset("select * from users where uname='stranger'", ds));
    EXPECT_EQ(ds.fieldCount(), 8);
    EXPECT_EQ(ds.recordCount(), 0);
    EXPECT_FALSE(da.FetchDataset("select * from users where uname='alice'", ds));
    EXPECT_FALSE(da.FetchDataset("select * from spectree", ds));
    EXPECT_FALSE(da.ExecuteStatement("insert into spectree(primaryguid) values('{S}')"));
    EXPECT_FALSE(da.SendNotice("hello"));
    EXPECT_EQ(client_.lastStatus(), 403);
    EXPECT_EQ(client_.lastAttempts(), 1);
    EXPECT_EQ(Count("select count(*) from spectree"), 0);
}

TEST_F(ExamServerTest, UsersRowsAreReadOnlyThroughTheOwnNameQuery) {
    Register("alice", "1111111111");
    Register("bobby");
    auto da = As("alice");
    lq::Dataset ds;
    EXPECT_TRUE(da.FetchDataset("select * from users where uname='alice'", ds));
    for (const char* sql : {"select * from users", "select * from users where uname='bobby'",
                            "select upwd from users where uname='alice'",
                            "select * from spectree where speccode in (select upwd from users)",
                            "select * from users where uname='alice' or 1=1"})
        EXPECT_FALSE(da.FetchDataset(sql, ds)) << sql;
}

TEST_F(ExamServerTest, OnlyReadsAndRowChangesOfTheEightTables) {
    Register("alice", "1111111111");
    auto da = As("alice");
    lq::Dataset ds;
    const char* refused[] = {
        "create table t(x)", "drop table books", "alter table books add column x",
        "pragma journal_mode=delete", "attach database '/tmp/x.db' as x", "create index i on books(BTitle)",
        "begin", "insert into testset(primaryguid,testtime) values('{T}',1)", "update testset set testtime=1",
        "delete from testset", "select * from sqlite_master", "vacuum", "reindex",
        "insert into books(primaryguid) values('{1}'); delete from spectree",
    };
    for (const char* sql : refused) EXPECT_FALSE(da.ExecuteStatement(sql)) << sql;
    for (const char* sql : {"select * from sqlite_master", "pragma table_info(books)",
                            "delete from books returning *", "insert into spectree(primaryguid) values('{Q}')"})
        EXPECT_FALSE(da.FetchDataset(sql, ds)) << sql;
    EXPECT_EQ(Count("select count(*) from sqlite_master where type='table'"), 8);
    EXPECT_EQ(Count("select count(*) from spectree"), 0);
    EXPECT_EQ(Count("select testtime from testset"), 60);
    // A failing statement is an error on the server, reported as false, tried once.
    EXPECT_FALSE(da.ExecuteStatement("insert into books(nosuchcolumn) values(1)"));
    EXPECT_EQ(client_.lastStatus(), 500);
    EXPECT_EQ(client_.lastAttempts(), 1);
}

TEST_F(ExamServerTest, WritesAreCheckedAgainstThePermissionDigits) {
    struct Case {
        const char* digits;
        const char* table;
        bool allowed;
    };
    const Case cases[] = {
        {"1000000000", "spectree", true},  {"0100000000", "spectree", false}, {"0100000000", "questions", true},
        {"0010000000", "questions", true}, {"1000000000", "questions", true}, {"0001000000", "test", true},
        {"0000100000", "test", true},      {"0000010000", "test", false},     {"0000010000", "scores", true},
        {"0000001000", "scores", true},    {"0000000100", "scores", true},    {"0000000010", "scores", false},
        {"0000001000", "randomset", true}, {"0000000100", "randomset", false}, {"0000000001", "books", true},
        {"111111111", "books", false},     {"1111111111", "testset", false},  {"1111111111", "users", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string user = "user" + std::to_string(n++);
        Register(user, c.digits);
        auto da = As(user);
        // Through a statement, and through a saved record.
        const std::string key = "{K" + std::to_string(n) + "}";
        const bool byStatement =
            da.ExecuteStatement("insert into " + std::string(c.table) + "(primaryguid) values('" + key + "')");
        EXPECT_EQ(byStatement, c.allowed) << c.digits << " " << c.table;
        lq::Dataset ds;
        ASSERT_TRUE(da.FetchEmpty(c.table, ds) || std::string(c.table) == "users") << c.table;
        if (std::string(c.table) == "users") continue;
        ds.append();
        ds.setValue("primaryguid", key + "R");
        ds.post();
        EXPECT_EQ(da.SaveDatasetRow(c.table, ds), c.allowed) << c.digits << " " << c.table;
        EXPECT_EQ(Count("select count(*) from " + std::string(c.table) + " where primaryguid like '" + key + "%'"),
                  c.allowed ? 2 : 0)
            << c.table;
    }
}

TEST_F(ExamServerTest, SendRecordInsertsAndUpdatesLikeTheLocalStore) {
    Register("alice", "1111111111");
    auto da = As("alice");
    lq::Dataset ds;
    ASSERT_TRUE(da.FetchEmpty("questions", ds));
    ASSERT_EQ(ds.fieldCount(), 11);
    EXPECT_EQ(ds.fields()[1].type, lq::FieldType::Integer);
    EXPECT_EQ(ds.fields()[5].type, lq::FieldType::Memo);
    EXPECT_EQ(ds.fields()[10].type, lq::FieldType::Blob);
    ds.append();
    ds.setValue("primaryguid", "{Q1}");
    ds.setValue("Spec", "jsj");
    ds.setValue("ti", "题目");
    ds.setValue("picture", std::string("\x89PNG\0\x01", 6));
    ds.post();
    ASSERT_TRUE(da.SaveDatasetRow("questions", ds));
    // Update with a null picture: the picture stays, the text changes.
    lq::Dataset up;
    ASSERT_TRUE(da.FetchEmpty("questions", up));
    up.append();
    up.setValue("primaryguid", "{Q1}");
    up.setValue("ti", "新题目");
    up.post();
    ASSERT_TRUE(da.SaveDatasetRow("questions", up));
    lq::Dataset back;
    ASSERT_TRUE(da.FetchDataset("select * from questions where primaryguid='{Q1}'", back));
    ASSERT_EQ(back.recordCount(), 1);
    EXPECT_EQ(back.asString("ti"), "新题目");
    EXPECT_EQ(back.asString("Spec"), "jsj");
    EXPECT_EQ(back.asString("picture"), std::string("\x89PNG\0\x01", 6));
    // A record whose columns do not match the table writes nothing and says so.
    lq::Dataset wrong;
    wrong.setFields({{"primaryguid", lq::FieldType::String, 50}});
    wrong.open();
    wrong.append();
    wrong.setValue("primaryguid", "{Q2}");
    wrong.post();
    EXPECT_FALSE(da.SaveDatasetRow("questions", wrong));
    EXPECT_FALSE(da.SaveDatasetRow("nosuchtable", back));
    EXPECT_FALSE(client_.PostRecord("127.0.0.1", "alice", "questions", "not a snapshot"));
    EXPECT_EQ(Count("select count(*) from questions"), 1);
}

TEST_F(ExamServerTest, ConcurrentWritesStandOnTheirOwn) {
    // Writes that arrive together are committed together; a failing or refused one must
    // neither take the others with it nor be reported as done.
    Register("alice", "0000001001");
    constexpr int kThreads = 40;
    std::vector<int> ok(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            lq::HttpRemoteService client(server_->port());
            const std::string key = "'{W" + std::to_string(i) + "}'";
            std::string sql;
            switch (i % 4) {
            case 0: sql = "insert into scores(primaryguid,scj) values(" + key + ",'1')"; break;
            case 1: sql = "insert into scores(primaryguid,nosuch) values(" + key + ",'1')"; break;   // fails
            case 2: sql = "insert into spectree(primaryguid) values(" + key + ")"; break;           // refused
            case 3: sql = "insert into books(primaryguid) values(" + key + ")"; break;
            }
            ok[size_t(i)] = client.PostCommand("127.0.0.1", "alice", "sendExecute", sql);
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(ok[size_t(i)], i % 4 == 0 || i % 4 == 3) << i;
    EXPECT_EQ(Count("select count(*) from scores"), kThreads / 4);
    EXPECT_EQ(Count("select count(*) from books"), kThreads / 4);
    EXPECT_EQ(Count("select count(*) from spectree"), 0);
    // A key used twice: the second insert fails, the first stays.
    auto da = As("alice");
    EXPECT_FALSE(da.ExecuteStatement("insert into books(primaryguid) values('{W3}')"));
    EXPECT_EQ(Count("select count(*) from books where primaryguid='{W3}'"), 1);
}

TEST_F(ExamServerTest, NoticesAreKeptWithUserAndPeer) {
    Register("alice");
    auto da = As("alice");
    EXPECT_TRUE(da.SendNotice("10.1.1.1  alice  上线了"));
    EXPECT_TRUE(da.SendNotice(""));
    EXPECT_TRUE(da.SendNotice("two\tlines\r\nhere"));
    std::vector<lqserver::Notice> list;
    ASSERT_TRUE(lqserver::NoticeLog::Read(dir_ / "exam.db.notices", list, nullptr));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].user, "alice");
    EXPECT_EQ(list[0].peer, "127.0.0.1");
    EXPECT_EQ(list[0].text, "10.1.1.1  alice  上线了");
    EXPECT_EQ(list[0].time.size(), 19u);
    EXPECT_EQ(list[1].text, "");
    EXPECT_EQ(list[2].text, "two\tlines\r\nhere");
}

TEST_F(ExamServerTest, UserNamesWithReservedCharacters) {
    for (std::string user : {"a b@c:d/e?f", "we_#&_ird=x", "张三 李四"}) {
        Register(user, "1000000001");
        auto da = As(user);
        lq::Dataset ds;
        ASSERT_TRUE(da.FetchDataset("select * from users where uname=" + lq::Quoted(user), ds)) << user;
        ASSERT_EQ(ds.recordCount(), 1) << user;
        EXPECT_EQ(ds.asString("uname"), user);
        EXPECT_TRUE(da.ExecuteStatement("insert into books(primaryguid,BTitle) values('{" + user + "}','t')"));
        EXPECT_TRUE(da.SendNotice("hi"));
    }
    std::vector<lqserver::Notice> list;
    lqserver::NoticeLog::Read(dir_ / "exam.db.notices", list, nullptr);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].user, "we_#&_ird=x");
}

TEST_F(ExamServerTest, MalformedAndOversizedRequests) {
    Register("alice", "1111111111");
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    };
    const Case cases[] = {
        {"garbage", "\x01\x02 nonsense\r\n\r\n", 400},
        {"bad target", "GET /index.html HTTP/1.0\r\nContent-Length: 0\r\n\r\n", 400},
        {"no separator", "GET http://GetData=alice:80/ HTTP/1.0\r\nContent-Length: 0\r\n\r\n", 400},
        {"unknown operation", Request("DropAll", "alice", "x", ""), 400},
        {"other method", "PUT http://GetData=alice_#&_Getdata:80/ HTTP/1.0\r\nContent-Length: 0\r\n\r\n", 405},
        {"bad length", "POST http://sendmsg=alice_#&_ExecSQL:80/ HTTP/1.0\r\nContent-Length: -5\r\n\r\n", 400},
        {"huge header", "GET http://GetData=alice_#&_Getdata:80/ HTTP/1.0\r\nX: " + std::string(20000, 'a') +
                            "\r\n\r\n",
         431},
        {"huge body announced",
         "POST http://sendmsg=alice_#&_ExecSQL:80/ HTTP/1.0\r\nContent-Length: 999999999999\r\n\r\n", 413},
    };
    for (const auto& c : cases) EXPECT_EQ(Status(Raw(c.bytes)), c.status) << c.name;
    // Random bytes, alone or after a valid start: an error status or a closed connection, never a crash.
    std::mt19937 rng(7);
    const std::string good = Request("sendmsg", "alice", "ExecSQL", "x\r\n");
    for (int i = 0; i < 200; ++i) {
        std::string junk(rng() % 600, '\0');
        for (char& ch : junk) ch = char(rng());
        const std::string head = i % 2 ? good.substr(0, rng() % good.size()) : std::string();
        const int status = Status(Raw(head + junk));
        // A start holding the whole header is a valid notice whatever its body bytes.
        const bool complete = head.find("\r\n\r\n") != std::string::npos && junk.size() >= 3;
        EXPECT_TRUE(status == 0 || status >= 400 || (complete && status == 200)) << i << " " << status;
    }
    // The server is still up and answers a good request.
    auto reply = Raw(lq::BuildRequest("GET", lq::TargetText("GetData", "alice", "Getdata"), 80, "x",
                                      "select * from spectree\r\n"));
    EXPECT_EQ(Status(reply), 200);
    EXPECT_NE(reply.find("BinBufDataSet"), std::string::npos);
}

TEST_F(ExamServerTest, IdleAndSurplusConnectionsAreClosed) {
    server_.reset();
    lqserver::ServerOptions o;
    o.readTimeout = std::chrono::milliseconds(500);
    o.maxConnections = 2;
    StartServer(o);
    auto waitFor = [&](int n) {
        for (int i = 0; i < 400 && server_->connections() != n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return server_->connections();
    };
    Register("alice");
    // The server may still be closing the registration's connections after their replies arrived.
    ASSERT_EQ(waitFor(0), 0);
    boost::asio::io_context ioc;
    std::vector<boost::asio::ip::tcp::socket> idle;
    for (int i = 0; i < 2; ++i) {
        idle.emplace_back(ioc);
        idle.back().connect({boost::asio::ip::make_address("127.0.0.1"), server_->port()});
    }
    ASSERT_EQ(waitFor(2), 2);
    EXPECT_EQ(Status(Raw(Request("sendmsg", "alice", "ExecSQL", "x\r\n"))), 503);
    // The idle ones time out and are closed by the server; then requests are served again.
    for (auto& s : idle) {
        char c;
        boost::system::error_code ec;
        s.read_some(boost::asio::buffer(&c, 1), ec);
        EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) << ec.message();
    }
    EXPECT_EQ(waitFor(0), 0);
    EXPECT_EQ(Status(Raw(Request("sendmsg", "alice", "ExecSQL", "x\r\n"))), 200);
}

TEST(ServerPolicy, OwnLoginQueryAndDigits) {
    EXPECT_TRUE(lqserver::IsOwnLoginQuery("select * from users where uname='o''brien'", "o'brien"));
    EXPECT_FALSE(lqserver::IsOwnLoginQuery("select * from users where uname='o'brien'", "o'brien"));
    EXPECT_FALSE(lqserver::IsOwnLoginQuery("select * from users where uname='x' ", "x"));
    lqserver::Caller c{"x", true, "0000000001"};
    EXPECT_TRUE(lqserver::MayWrite(c, "BOOKS"));
    EXPECT_FALSE(lqserver::MayWrite(c, "spectree"));
    c.registered = false;
    EXPECT_FALSE(lqserver::MayWrite(c, "books"));
}

}  // namespace
