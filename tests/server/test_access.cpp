// What each account may read and send over the wire, and the brakes on strangers: large rows with
// a session, reads by role, new accounts, password guessing, registrations and notices.
#include "policy.h"
#include "serverfixture.h"
#include "throttle.h"

#include <thread>

namespace {

using lqtest::ServerFixture;
using Access = lqtest::OnEachStore<ServerFixture>;

// A question, a paper row and an article the size real use brings.
lq::Dataset Row(lq::DataAccess& da, const std::string& table, const std::string& key, size_t bytes) {
    lq::Dataset ds;
    EXPECT_TRUE(da.FetchEmpty(table, ds)) << da.lastError;
    ds.append();
    ds.setValue("primaryguid", key);
    const std::string blob = lqtest::UnrepeatedBytes(bytes);
    if (table == "books") {
        std::string text;
        while (text.size() < bytes) text += "学习资料第" + std::to_string(text.size()) + "段。";
        ds.setValue("BTXT", text);
        ds.setValue("BTitle", "长文章");
    } else {
        ds.setValue(table == "questions" ? "Spec" : "spec", "jsj");
        ds.setValue("ti", std::string(3000, 'x') + "题干");
        ds.setValue("picture", lq::Value(blob));
    }
    ds.post();
    return ds;
}

TEST_P(Access, RowsOfRealSizeAreStoredWithASessionAndSmallBodiesWithout) {
    Register("teacher", "1111111111");
    auto da = As("teacher");
    const struct {
        const char* table;
        size_t bytes;
    } rows[] = {{"questions", 200 * 1024}, {"test", 200 * 1024}, {"books", 100 * 1024}};
    for (const auto& r : rows) {
        const std::string key = std::string("{BIG-") + r.table + "}";
        auto ds = Row(da, r.table, key, r.bytes);
        ASSERT_TRUE(da.SaveDatasetRow(r.table, ds)) << r.table << " " << da.lastError;
        lq::Dataset back;
        ASSERT_TRUE(da.FetchDataset("select * from " + std::string(r.table) + " where primaryguid='" + key + "'", back));
        ASSERT_EQ(back.recordCount(), 1);
        const char* col = std::string(r.table) == "books" ? "BTXT" : "picture";
        EXPECT_EQ(back.value(col), ds.value(col)) << r.table;
    }
    // Without a session, or with a made-up one, a body stays at 4 KB: the announced length is refused
    // before the body is read.
    const std::string big(5000, 'a');
    EXPECT_EQ(Status(Raw(Request("Login", "teacher", "Session", "password=" + big))), 413);
    EXPECT_EQ(Status(Raw(Request("sendmsg", "teacher", "ExecSQL", big, std::string(64, 'b')))), 413);
    EXPECT_EQ(Status(Raw(Request("sendmsg", "teacher", "ExecSQL", "hi\r\n", std::string(64, 'b')))), 401);
}

// A row read from the server, edited and saved back, as the library and the paper editor do.
TEST_P(Access, ARowReadEditedAndSavedBackKeepsItsChanges) {
    Register("teacher", "1111111111");
    auto da = As("teacher");
    for (size_t bytes : {size_t(10), size_t(100 * 1024)}) {
        auto ds = Row(da, "books", "{B}", bytes);
        ASSERT_TRUE(da.SaveDatasetRow("books", ds)) << da.lastError;
        lq::Dataset back;
        ASSERT_TRUE(da.FetchDataset("select * from books where primaryguid='{B}'", back));
        back.edit();
        back.setValue("BTXT", "改过的");
        back.post();
        EXPECT_TRUE(da.SaveDatasetRow("books", back)) << bytes << " " << da.lastError;
        // The stored bytes, read as text (PostgreSQL keeps them as bytea).
        EXPECT_EQ(Count(Postgres() ? "select count(*) from books where convert_from(BTXT,'UTF8')='改过的'"
                                   : "select count(*) from books where cast(BTXT as text)='改过的'"),
                  1)
            << bytes;
    }
}

// Every cell of the read table: which digits read which table, and how much of it.
TEST_P(Access, ReadsFollowTheDigitsOfTheCommandsThatMakeThem) {
    Register("writer", "1111111111");
    auto w = As("writer");
    for (const char* table : {"spectree", "questions", "test", "randomset", "books"}) {
        lq::Dataset ds;
        ASSERT_TRUE(w.FetchEmpty(table, ds));
        ds.append();
        ds.setValue("primaryguid", std::string("{R-") + table + "}");
        ds.post();
        ASSERT_TRUE(w.SaveDatasetRow(table, ds)) << table;
    }
    auto score = [&](const std::string& user) {
        ASSERT_TRUE(SaveNewRow(user, "scores", {{"primaryguid", "{S-" + user + "}"}, {"uname", user}})) << user;
    };
    // Rows each table holds, seen by: 0 none (refused), -1 refused, n rows.
    constexpr int kRefused = -1;
    struct Case {
        const char* digits;
        int spectree, testset, questions, test, scores, books, randomset;
    };
    const Case cases[] = {
        // digits          spec set  q  test sc books rand
        {"0000000000",    1,  1,  kRefused, kRefused, 1, kRefused, kRefused},
        {"1000000000",    1,  1,  kRefused, kRefused, 1, kRefused, kRefused},
        {"0100000000",    1,  1,  1, kRefused, 1, kRefused, kRefused},
        {"0010000000",    1,  1,  1, 0, 1, kRefused, kRefused},   // bank editing: the paper table's shape only
        {"0001000000",    1,  1,  1, 1, 3, kRefused, 1},
        {"0000100000",    1,  1,  1, 1, 3, kRefused, kRefused},
        {"0000010000",    1,  1,  kRefused, 1, 1, kRefused, kRefused},
        {"0000001000",    1,  1,  1, kRefused, 1, kRefused, 1},
        {"0000000100",    1,  1,  1, kRefused, 1, kRefused, kRefused},
        {"0000000010",    1,  1,  1, kRefused, 1, kRefused, kRefused},
        {"0000000001",    1,  1,  kRefused, kRefused, 1, 1, kRefused},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string user = "reader" + std::to_string(n++);
        Register(user, "0000000111");   // may save a score of its own
        score(user);
        std::string error;
        ASSERT_TRUE(store_->Grant(user, c.digits, &error));
        if (n == 1) score("writer");   // a row of someone else's
        auto da = As(user);
        const std::pair<const char*, int> expected[] = {
            {"spectree", c.spectree}, {"testset", c.testset}, {"questions", c.questions}, {"test", c.test},
            {"scores", c.scores == 1 ? 1 : c.scores}, {"books", c.books}, {"randomset", c.randomset}};
        for (const auto& [table, rows] : expected) {
            lq::Dataset ds;
            const bool ok = da.FetchDataset("select * from " + std::string(table), ds);
            // every candidate's own score row, plus the writer's and the others' for the paper digits
            const int want = std::string(table) == "scores" && rows == 3 ? n + 1 : rows;
            EXPECT_EQ(ok, want != kRefused) << c.digits << " " << table << " " << da.lastError;
            if (ok && want != kRefused) {
                EXPECT_EQ(ds.recordCount(), want) << c.digits << " " << table;
            }
            if (ok && std::string(table) == "scores" && want == 1) {
                EXPECT_EQ(ds.asString("uname"), user);
            }
        }
    }
    // The row filter cannot be stepped around: the table by its schema name, the filter's own table,
    // aggregates, other people's rows by key.
    Register("cand", "0000010000");
    auto cand = As("cand");
    lq::Dataset ds;
    for (const char* sql : {"select * from main.scores", "select * from lq_readscope",
                            "select * from temp.lq_readscope", "select count(*) from questions",
                            "select * from spectree where speccode in (select daan from questions)"})
        EXPECT_FALSE(cand.FetchDataset(sql, ds)) << sql;
    ASSERT_TRUE(cand.FetchDataset("select count(*) from scores", ds));
    EXPECT_EQ(ds.fields().size(), 1u);
    EXPECT_EQ(ds.value(0).asString(), "0");
    ASSERT_TRUE(cand.FetchDataset("select * from scores where primaryguid='{S-writer}'", ds));
    EXPECT_EQ(ds.recordCount(), 0);
    // Typed columns through the filter, as the program builds new rows on them.
    ASSERT_TRUE(cand.FetchEmpty("scores", ds));
    EXPECT_EQ(ds.fields()[2].name, "uname");
    EXPECT_EQ(ds.fields()[2].size, 30);
    // Bank editing sees the paper table's columns, never its rows.
    Register("editor", "0010000000");
    EXPECT_FALSE(As("editor").FetchDataset("select * from main.test", ds));
    ASSERT_TRUE(As("editor").FetchEmpty("test", ds));
    EXPECT_EQ(ds.fields().size(), 9u);
}

TEST_P(Access, RevokedDigitsStopReadingAtTheNextRequest) {
    Register("teacher", "0011000000");
    auto da = As("teacher");
    lq::Dataset ds;
    ASSERT_TRUE(da.FetchDataset("select * from questions", ds));
    ASSERT_TRUE(da.FetchDataset("select * from test", ds));
    std::string error;
    ASSERT_TRUE(store_->Grant("teacher", "0000000000", &error));
    EXPECT_FALSE(da.FetchDataset("select * from questions", ds));
    EXPECT_FALSE(da.FetchDataset("select * from test", ds));
    EXPECT_EQ(Client("teacher").lastStatus(), 403);
    EXPECT_TRUE(da.FetchDataset("select * from spectree", ds));
}

TEST_P(Access, ChangedDigitsScopeTheVeryNextQuery) {
    // A teacher's query reads every candidate's score while it holds a paper digit, only its own
    // the moment the digit is taken away, and every one again the moment it is given back; each
    // query in turn, with nothing in between that could refresh what the server knows of the caller.
    Register("pupil", "0000010000");
    Register("teacher", "0001010000");
    for (const std::string who : {"pupil", "teacher"})
        ASSERT_TRUE(SaveNewRow(who, "scores", {{"primaryguid", "{S-" + who + "}"}, {"uname", who}, {"scj", "60"}})) << who;
    auto teacher = As("teacher");
    auto rows = [&] {
        lq::Dataset ds;
        return teacher.FetchDataset("select * from scores order by primaryguid", ds) ? ds.recordCount() : -1;
    };
    std::string error;
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(rows(), 2) << round;
        EXPECT_EQ(rows(), 2) << round;
        ASSERT_TRUE(store_->Grant("teacher", "0000010000", &error));
        EXPECT_EQ(rows(), 1) << round;
        EXPECT_EQ(rows(), 1) << round;
        ASSERT_TRUE(store_->Grant("teacher", "0001010000", &error));
    }
}

TEST_P(Access, ANewAccountMayOnlyChooseAndASpecialtyIsEmptiedWithABankDigit) {
    Register("stranger");
    EXPECT_EQ(Digits("stranger"), "0000000000");
    Register("catalog", "1000000000");
    Register("keeper", "1010000000");
    auto keeper = As("keeper");
    lq::Dataset q;
    ASSERT_TRUE(keeper.FetchEmpty("questions", q));
    q.append();
    q.setValue("primaryguid", "{Q}");
    q.setValue("Spec", "gone");
    q.post();
    ASSERT_TRUE(keeper.SaveDatasetRow("questions", q));
    lq::Dataset ds;
    EXPECT_TRUE(As("stranger").FetchDataset("select * from spectree", ds));
    for (const char* user : {"stranger", "catalog"}) {
        EXPECT_FALSE(As(user).ExecuteStatement("delete from questions where spec='gone'")) << user;
        EXPECT_EQ(Count("select count(*) from questions"), 1);
    }
    EXPECT_FALSE(As("stranger").ExecuteStatement(
        "insert into spectree(primaryguid,specname,speccode) values('{X}','x','x')"));
    EXPECT_TRUE(keeper.ExecuteStatement("delete from questions where spec='gone'")) << keeper.lastError;
    EXPECT_EQ(Count("select count(*) from questions"), 0);
}

TEST(Brakes, WrongPasswordsSlowTheNextTryMoreAndMore) {
    using namespace std::chrono;
    lqserver::FailureBrake brake({});
    const auto t0 = lqserver::Clock::time_point{} + hours(1);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(brake.Wait("x", t0).count(), 0) << i;
        brake.Failed("x", t0);
    }
    EXPECT_EQ(brake.Wait("x", t0).count(), 0);
    brake.Failed("x", t0);   // the sixth
    EXPECT_EQ(brake.Wait("x", t0), milliseconds(6000));
    EXPECT_EQ(brake.Wait("y", t0).count(), 0);   // another name is not slowed
    // Trying as soon as allowed: tries per minute after the first five.
    auto t = t0;
    int tries = 0;
    while (t < t0 + minutes(2)) {
        t += brake.Wait("x", t);
        brake.Failed("x", t);
        if (t >= t0 + minutes(1)) ++tries;
    }
    EXPECT_LE(tries, 2);
    brake.Succeeded("x");
    EXPECT_EQ(brake.Wait("x", t).count(), 0);

    lqserver::RateLimit limit(3, seconds(10));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.Take("a", t0));
    EXPECT_FALSE(limit.Take("a", t0));
    EXPECT_TRUE(limit.Take("b", t0));
    EXPECT_TRUE(limit.Take("a", t0 + seconds(10)));
    EXPECT_FALSE(limit.Take("a", t0 + seconds(11)));
}

TEST_P(Access, GuessesAreSlowedAndUnknownNamesAnswerLikeWrongPasswords) {
    Register("alice", "1111111111", "right");
    auto clock = std::make_shared<lqserver::Clock::time_point>(lqserver::Clock::now());
    server_->brakes().now = [clock] { return *clock; };
    lq::HttpRemoteService c(server_->port());
    auto login = [&](const std::string& user, const std::string& pwd) {
        const auto reply = Raw(Request("Login", user, "Session", "password=" + pwd));
        return std::make_pair(Status(reply), reply.substr(reply.find("\r\n\r\n") + 4));
    };
    const auto wrong = login("alice", "guess0");
    const auto unknown = login("nobody", "guess0");
    EXPECT_EQ(wrong, unknown);
    EXPECT_EQ(wrong.first, 403);
    for (int i = 1; i < 5; ++i) EXPECT_EQ(login("alice", "guess" + std::to_string(i)).first, 403);
    EXPECT_EQ(login("alice", "guess5").first, 403);
    // Now even the right password waits its turn, and a client hears why.
    EXPECT_EQ(login("alice", "right").first, 429);
    EXPECT_EQ(c.Login("127.0.0.1", "alice", "right"), lq::SessionOutcome::TooManyTries);
    EXPECT_EQ(c.LastError(), "6");
    *clock += std::chrono::seconds(7);
    EXPECT_EQ(c.Login("127.0.0.1", "alice", "right"), lq::SessionOutcome::Ok);
}

TEST_P(Access, RegistrationsAndNoticesAreBounded) {
    Register("alice", "1111111111");
    const std::string token = Client("alice").sessionToken("127.0.0.1");
    // Notices: 4 KB each, a burst and then a few a minute per account, printed harmlessly.
    EXPECT_EQ(Status(Raw(Request("sendmsg", "alice", "ExecSQL", std::string(5000, 'n') + "\r\n", token))), 413);
    int sent = 0;
    for (int i = 0; i < 40; ++i)
        sent += Status(Raw(Request("sendmsg", "alice", "ExecSQL", "\x1b[2Jhi\r\n", token))) == 200;
    EXPECT_GE(sent, 30);
    EXPECT_LT(sent, 40);
    // Registrations per address.
    int made = 0;
    for (int i = 0; i < 70; ++i) {
        auto da = As("student" + std::to_string(i));
        made += da.Register("pw", "学生", "10.0.0.1") == lq::SessionOutcome::Ok;
    }
    EXPECT_GE(made, 59);
    EXPECT_LT(made, 70);
    // Switched off: nobody registers.
    lqserver::ServerOptions o;
    o.registration = false;
    StartServer(o);
    EXPECT_NE(As("latecomer").Register("pw", "学生", "10.0.0.1"), lq::SessionOutcome::Ok);
    EXPECT_EQ(Digits("latecomer"), "<none>");
}

TEST_P(Access, AnAccountWithoutAStoredPasswordCannotLogIn) {
    Register("carried", "1111111111");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "exam.db").c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "update users set upwd=null where uname='carried'", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    lq::HttpRemoteService c(server_->port());
    EXPECT_EQ(c.Login("127.0.0.1", "carried", ""), lq::SessionOutcome::WrongPassword);
    EXPECT_EQ(c.Login("127.0.0.1", "carried", "anything"), lq::SessionOutcome::WrongPassword);
    std::string error;
    ASSERT_TRUE(store_->SetPassword("carried", "新密码", &error)) << error;
    EXPECT_EQ(c.Login("127.0.0.1", "carried", "新密码"), lq::SessionOutcome::Ok);
}

// Handshakes that never finish, from one address: a twentieth of the connections at most.
TEST_P(Access, StalledHandshakesOfOneAddressTakeOnlyTheirShare) {
    lqserver::ServerOptions o;
    o.maxConnections = 100;
    StartServer(o);
    Register("teacher", "1111111111");
    boost::asio::io_context ioc;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> stalled;
    for (int i = 0; i < 30; ++i) {
        auto s = std::make_unique<boost::asio::ip::tcp::socket>(ioc);
        s->open(boost::asio::ip::tcp::v4());
        s->bind({boost::asio::ip::make_address("127.0.0.2"), 0});
        s->connect({boost::asio::ip::make_address("127.0.0.1"), server_->port()});
        boost::system::error_code ec;
        boost::asio::write(*s, boost::asio::buffer("\x16\x03\x01\x02\x00\x01", 6), ec);
        stalled.push_back(std::move(s));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(server_->connections(), 5 + 1);
    lq::Dataset ds;
    EXPECT_TRUE(As("teacher").FetchDataset("select * from spectree", ds));
}

// TLS 1.2 offers authenticated encryption with forward secrecy only.
TEST_P(Access, Tls12SpeaksOnlyAeadSuites) {
    auto handshake = [&](const char* ciphers) {
        boost::asio::io_context ioc;
        boost::asio::ssl::context ctx(boost::asio::ssl::context::tls_client);
        SSL_CTX_set_max_proto_version(ctx.native_handle(), TLS1_2_VERSION);
        SSL_CTX_set_cipher_list(ctx.native_handle(), ciphers);
        boost::asio::ssl::stream<boost::asio::ip::tcp::socket> s(ioc, ctx);
        s.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), server_->port()});
        boost::system::error_code ec;
        s.handshake(boost::asio::ssl::stream_base::client, ec);
        return !ec;
    };
    EXPECT_TRUE(handshake("ECDHE-ECDSA-AES128-GCM-SHA256"));
    EXPECT_TRUE(handshake("ECDHE-ECDSA-CHACHA20-POLY1305"));
    for (const char* weak : {"ECDHE-ECDSA-AES128-SHA", "ECDHE-ECDSA-AES256-SHA384", "ECDHE-ECDSA-AES128-SHA256"})
        EXPECT_FALSE(handshake(weak)) << weak;
}

INSTANTIATE_TEST_SUITE_P(Stores, Access, lqtest::kStores, lqtest::StoreName);

}  // namespace
