// The data server through the client, and with raw requests.
#include "authorizer.h"
#include "core/settingsfile.h"
#include "policy.h"
#include "serverfixture.h"

#include <filesystem>
#include <fstream>

#include <random>
#include <thread>

namespace {

using lqtest::ServerFixture;

using ExamServerTest = lqtest::OnEachStore<ServerFixture>;

TEST_P(ExamServerTest, FreshStoreHasTheTablesAndTheSeedRow) {
    for (const auto& t : lq::SchemaTables())
        EXPECT_EQ(Count("select count(*) from sqlite_master where type='table' and name='" + t + "'"), 1) << t;
    lqserver::ExamRules r;
    std::string error;
    ASSERT_TRUE(store_->Rules(r, &error));
    EXPECT_EQ(r.minutes, 60);
    EXPECT_EQ(r.digits, "11111111");
    EXPECT_EQ(Count("select count(*) from testset"), 1);
}

TEST_P(ExamServerTest, RegistrationIsMadeOnTheServerAndThePasswordNeverLeavesIt) {
    Register("alice", "", "Open Sesame");
    EXPECT_EQ(Digits("alice"), "0000000000");
    // Stored as the salted hash, never as the clear text.
    EXPECT_EQ(Count("select count(*) from users where uname='alice' and upwd like '$p1$%' and length(upwd)=30"), 1);
    EXPECT_EQ(Count("select count(*) from users where uname='alice' and uxm='Full Name' and loginip='10.0.0.9'"), 1);
    // The login query finds the row, in table column order, without the password.
    auto da = As("alice");
    lq::Dataset ds;
    ASSERT_TRUE(da.FetchDataset("select * from users where uname='alice'", ds));
    ASSERT_EQ(ds.recordCount(), 1);
    EXPECT_EQ(ds.fields()[1].name, "uname");
    EXPECT_EQ(ds.fields()[7].name, "limitpower");
    EXPECT_EQ(ds.fields()[1].size, 30);
    EXPECT_TRUE(ds.value("upwd").isNull());
    EXPECT_EQ(ds.asString("limitpower"), "0000000000");
    // Letter case of ASCII letters does not matter; a wrong password or an unknown name does.
    lq::HttpRemoteService other(server_->port());
    EXPECT_EQ(other.Login("127.0.0.1", "alice", "OPEN sesame"), lq::SessionOutcome::Ok);
    EXPECT_EQ(other.Login("127.0.0.1", "alice", "Open Sesame!"), lq::SessionOutcome::WrongPassword);
    // An unknown name answers as a wrong password does: names cannot be listed by trying them.
    EXPECT_EQ(other.Login("127.0.0.1", "nobody", "x"), lq::SessionOutcome::WrongPassword);
    // A taken name; an account row sent as a record; a statement on users: all refused.
    EXPECT_EQ(other.Register("127.0.0.1", "alice", "x", "Someone", "1.2.3.4"), lq::SessionOutcome::NameTaken);
    ds.edit();
    ds.setValue("limitpower", "1111111111");
    ds.post();
    EXPECT_FALSE(da.SaveDatasetRow("users", ds));
    EXPECT_FALSE(da.ExecuteStatement("update users set limitpower='1111111111' where uname='alice'"));
    EXPECT_FALSE(da.ExecuteStatement("delete from users"));
    EXPECT_EQ(Digits("alice"), "0000000000");
    EXPECT_EQ(Count("select count(*) from users"), 1);
}

TEST_P(ExamServerTest, ImpersonationWithoutThePasswordIsRefused) {
    Register("admin1", "1111111111");
    Register("mallory", "0000000000");
    // The plain protocol's request naming the administrator, without a session: refused.
    for (const char* op : {"GetData", "sendExecute", "sendmsg"}) {
        const auto reply = Raw(Request(op, "admin1", op == std::string("GetData") ? "Getdata" : "ExecSQL",
                                       "insert into spectree(primaryguid,specname,speccode) values('{S}','x','x')\r\n"));
        EXPECT_EQ(Status(reply), 401) << op;
    }
    // Mallory's own session with the administrator's name in the target: she acts as herself.
    const std::string token = Client("mallory").sessionToken("127.0.0.1");
    ASSERT_EQ(token.size(), 64u);
    EXPECT_EQ(Status(Raw(Request("GetData", "admin1", "Getdata", "select * from users where uname='admin1'\r\n", token))),
              403);
    EXPECT_EQ(Status(Raw(Request("sendExecute", "admin1", "ExecSQL",
                                 "insert into spectree(primaryguid,specname,speccode) values('{S}','x','x')\r\n", token))),
              403);
    // A made-up token, a logged-out one, an expired one: 401.
    EXPECT_EQ(Status(Raw(Request("sendmsg", "admin1", "ExecSQL", "hi\r\n", std::string(64, 'a')))), 401);
    auto da = As("mallory");
    EXPECT_TRUE(da.SendNotice("still here"));
    da.Logout();
    EXPECT_EQ(Status(Raw(Request("sendmsg", "mallory", "ExecSQL", "hi\r\n", token))), 401);
    EXPECT_FALSE(da.SendNotice("gone"));
    EXPECT_EQ(Count("select count(*) from spectree"), 0);

    lqserver::SessionTable table(std::chrono::hours(8));
    auto now = std::chrono::steady_clock::now();
    table.setClockForTest([&] { return now; });
    const std::string t = table.Open("alice");
    now += std::chrono::hours(7);
    EXPECT_EQ(table.User(t).value_or(""), "alice");   // used: the idle time starts again
    now += std::chrono::hours(8) + std::chrono::seconds(1);
    EXPECT_FALSE(table.User(t));
}

TEST_P(ExamServerTest, WithoutASessionNothingButLoginAndRegistration) {
    Register("alice", "1111111111");
    lq::HttpRemoteService plain(server_->port());
    // It has met the server (a login that failed), so it speaks TLS, but it holds no session.
    ASSERT_EQ(plain.Login("127.0.0.1", "nobody", "x"), lq::SessionOutcome::WrongPassword);
    lq::Dataset ds;
    auto da = lq::NetworkAccess(plain, "127.0.0.1", "alice");
    EXPECT_FALSE(da.FetchDataset("select * from users where uname='alice'", ds));
    EXPECT_FALSE(da.FetchDataset("select * from spectree", ds));
    EXPECT_FALSE(da.SendNotice("hello"));
    EXPECT_EQ(plain.lastStatus(), 401);
    EXPECT_EQ(plain.lastAttempts(), 1);
    // A registration body beyond the small limit of requests without a session.
    const std::string big = lq::FormEncode({{"password", std::string(8000, 'x')}, {"uxm", "x"}});
    EXPECT_EQ(Status(Raw(Request("Register", "bigbody", "Session", big))), 413);
    EXPECT_EQ(Count("select count(*) from users"), 1);
}

TEST_P(ExamServerTest, UsersRowsAreReadOnlyThroughTheOwnNameQuery) {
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

TEST_P(ExamServerTest, OnlyReadsAndRowChangesOfTheEightTables) {
    Register("alice", "1111111111");
    auto da = As("alice");
    lq::Dataset ds;
    const char* refused[] = {
        "create table t(x)", "drop table books", "alter table books add column x",
        "pragma journal_mode=delete", "attach database '/tmp/x.db' as x", "create index i on books(BTitle)",
        "begin", "insert into testset(primaryguid,testtime) values('{T}',1)", "update testset set testtime=1",
        "delete from testset", "select * from sqlite_master", "vacuum", "reindex",
        "insert into books(primaryguid) values('{1}'); delete from spectree",
        // plain reads are not statements
        "select * from spectree", "select count(*) from questions",
    };
    for (const char* sql : refused) EXPECT_FALSE(da.ExecuteStatement(sql)) << sql;
    for (const char* sql : {"select * from sqlite_master", "pragma table_info(books)",
                            "delete from books returning *", "insert into spectree(primaryguid) values('{Q}')",
                            "select fts3_tokenizer('simple')", "select zeroblob(999999999)",
                            "select randomblob(500000000)", "select load_extension('x')", "select printf('%.*c', 999999999, 'x')"})
        EXPECT_FALSE(da.FetchDataset(sql, ds)) << sql;
    EXPECT_TRUE(da.FetchDataset("select count(*),max(length(ti)),upper('a') from questions", ds)) << da.lastError;
    // the eight tables and the server's own three of exams it grades, which no client reaches (and
    // on PostgreSQL the sessions, notices, wrong passwords and paper writes every server on the
    // database shares)
    for (const char* sql : {"select * from attempts", "select * from answers", "select * from sessions", "select * from notices",
                            "select * from loginfailures", "select * from tablewrites"})
        EXPECT_FALSE(da.FetchDataset(sql, ds)) << sql;
    for (const char* sql : {"delete from answers", "update attempts set scj='100.00'", "delete from sessions",
                            "delete from loginfailures", "update tablewrites set n=0"})
        EXPECT_FALSE(da.ExecuteStatement(sql)) << sql;
    EXPECT_EQ(Count("select count(*) from sqlite_master where type='table'"), Postgres() ? 15 : 11);
    EXPECT_EQ(Count("select count(*) from spectree"), 0);
    EXPECT_EQ(Count("select testtime from testset"), 60);
    EXPECT_FALSE(da.ExecuteStatement("delete from users"));
    EXPECT_EQ(Client("alice").lastStatus(), 403);
    EXPECT_EQ(Client("alice").lastAttempts(), 1);
}

TEST_P(ExamServerTest, EndlessStatementsAreStoppedAtTheirDeadline) {
    lqserver::StoreLimits limits;
    limits.queryTime = std::chrono::milliseconds(300);
    limits.writeTime = std::chrono::milliseconds(300);
    StartServer({}, limits);
    Register("alice", "1111111111");
    auto da = As("alice");
    lq::Dataset ds;
    const std::string cross = "(values(1),(2),(3),(4),(5),(6),(7),(8),(9),(10))";
    std::string endless = "select count(*) from " + cross;
    for (int i = 0; i < 9; ++i) endless += "," + cross;
    // The same endless work from rows of a table (a values list is SQLite's alone).
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(da.ExecuteStatement("insert into spectree(primaryguid,specname,speccode) values('{S" +
                                        std::to_string(i) + "}','x','x')"));
    std::string fromTable = "select count(*) from spectree s0";
    for (int i = 1; i < 10; ++i) fromTable += ", spectree s" + std::to_string(i);
    std::vector<std::string> endlessOnes = {fromTable, "select 1 + (" + fromTable + ")"};
    if (!Postgres()) endlessOnes.insert(endlessOnes.end(), {endless, "select 1 + (" + endless + ")"});
    for (const std::string& sql : endlessOnes) {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(da.FetchDataset(sql, ds));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
        EXPECT_NE(da.lastError.find("time limit"), std::string::npos) << da.lastError << " " << sql;
    }
    // A write whose subquery never ends is stopped the same way, and the writer goes on.
    ASSERT_TRUE(Client("alice").PostCommand("127.0.0.1", "alice", "sendExecute", "delete from test"));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(da.ExecuteStatement("delete from questions where primaryguid=(select count(*) from " + cross + "," +
                                     cross + "," + cross + "," + cross + "," + cross + "," + cross + "," + cross +
                                     "," + cross + "," + cross + ")"));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_TRUE(da.ExecuteStatement("delete from test"));
}

TEST(QueryDeadline, MovesWhileRowsComeUpToTheFinalLimit) {
    // A whole large specialty takes longer than a statement that produces nothing may run.
    using namespace std::chrono_literals;
    const lqserver::Caller caller{"alice", true, "1111111111"};
    lqserver::AuthContext ctx;
    lqserver::Arm(ctx, lqserver::AuthContext::Mode::Query, caller, 5s, nullptr, 60s);
    const auto start = ctx.deadline - 5s;
    lqserver::RowsCame(ctx, start + 4s);
    EXPECT_EQ(ctx.deadline, start + 9s);
    lqserver::RowsCame(ctx, start + 3s);   // rows counted late never pull it back
    EXPECT_EQ(ctx.deadline, start + 9s);
    lqserver::RowsCame(ctx, start + 58s);
    EXPECT_EQ(ctx.deadline, start + 60s);
    // Statements and record saves keep their fixed limit.
    lqserver::Arm(ctx, lqserver::AuthContext::Mode::Execute, caller, 2s, nullptr);
    const auto fixed = ctx.deadline;
    lqserver::RowsCame(ctx, fixed + 1s);
    EXPECT_EQ(ctx.deadline, fixed);
}

TEST_P(ExamServerTest, RecordsAndStatementsFollowTheRuleTable) {
    // Records: the digits of the commands that save rows into each table.
    struct Case {
        const char* digits;
        const char* table;
        bool allowed;
    };
    const Case cases[] = {
        {"1000000000", "spectree", true},   {"0100000000", "spectree", false}, {"0100000000", "questions", true},
        {"0010000000", "questions", true},  {"1000000000", "questions", false}, {"0001000000", "test", true},
        {"0000100000", "test", true},       {"0000010000", "test", false},     {"0000001000", "randomset", true},
        {"0000000100", "randomset", false}, {"0000000001", "books", true},     {"111111111", "books", false},
        {"1111111111", "testset", false},
    };
    int n = 0;
    Register("shapes", "1111111111");   // reads the tables' columns for those who may not read them
    for (const auto& c : cases) {
        const std::string user = "user" + std::to_string(n++);
        Register(user, c.digits);
        auto da = As(user);
        const std::string key = "{K" + std::to_string(n) + "}";
        lq::Dataset ds;
        ASSERT_TRUE(As("shapes").FetchEmpty(c.table, ds)) << c.table;
        ds.append();
        ds.setValue("primaryguid", key);
        ds.post();
        EXPECT_EQ(da.SaveDatasetRow(c.table, ds), c.allowed) << c.digits << " " << c.table;
        EXPECT_EQ(Count("select count(*) from " + std::string(c.table) + " where primaryguid='" + key + "'"),
                  c.allowed ? 1 : 0)
            << c.table;
    }
    // Statements: only the shapes the program's commands send, each for its own digits.
    Register("catalog", "1000000000");
    Register("importer", "0100000000");
    Register("editor", "0010000000");
    Register("paper", "0001000000");
    Register("root1", "1111111111");
    auto insertQ = [&](const std::string& key, const std::string& spec) {
        lq::Dataset ds;
        auto da = As("editor");
        ASSERT_TRUE(da.FetchEmpty("questions", ds));
        ds.append();
        ds.setValue("primaryguid", key);
        ds.setValue("Spec", spec);
        ds.setValue("kemu", "k1");
        ds.setValue("kind", "单选");
        ds.setValue("daan", "A");
        ds.setValue("picture", std::string("PNG"));
        ds.post();
        ASSERT_TRUE(da.SaveDatasetRow("questions", ds));
    };
    insertQ("{Q1}", "jsj");
    insertQ("{Q2}", "jsj");
    insertQ("{Q3}", "other");
    ASSERT_TRUE(As("catalog").ExecuteStatement(
        "insert into spectree(primaryguid,specname,speccode) values('{S1}','计算机','jsj')"));
    struct Stmt {
        const char* user;
        std::string sql;
        bool allowed;
    };
    const Stmt stmts[] = {
        {"catalog", "delete from questions where primaryguid='{Q1}'", false},
        {"catalog", "update questions set daan='B'", false},
        {"root1", "update questions set daan='B'", false},
        {"root1", "delete from questions", false},
        {"root1", "delete from questions where spec='jsj' or 1=1", false},
        {"catalog", "delete from questions where spec='jsj'", false},   // the specialty is still there
        {"editor", "update questions set picture=null where primaryguid='{Q1}'", true},
        {"importer", "update questions set picture = NULL where primaryguid = '{Q2}'", true},
        {"editor", "delete from questions where primaryguid='{Q1}'", true},
        {"paper", "delete from questions where primaryguid='{Q2}'", false},
        {"importer", "delete from questions where spec='other' and (kemu='k1') and (kind='单选')", true},
        {"editor", "delete from questions where spec='jsj' and (kemu='k1') and (kind='单选')", false},
        {"paper", "delete from test", true},
        {"catalog", "delete from spectree where primaryguid='{S1}'", true},
        {"catalog", "delete from questions where spec='jsj'", false},   // the catalogue alone empties no bank
        {"root1", "delete from questions where spec='jsj'", true},      // deleted with its specialty
    };
    for (const auto& s : stmts) {
        auto da = As(s.user);
        EXPECT_EQ(da.ExecuteStatement(s.sql), s.allowed) << s.user << ": " << s.sql << " " << da.lastError;
    }
    EXPECT_EQ(Count("select count(*) from questions where primaryguid like '{Q%'"), 0);
    EXPECT_EQ(Count("select count(*) from questions where daan='B'"), 0);
}

TEST_P(ExamServerTest, ACandidateSavesOnlyItsOwnScoreOnce) {
    Register("cand1", "0000010000");
    Register("cand2", "0000010000");
    auto score = [&](const std::string& user, const std::string& key, const std::string& uname,
                     const std::string& scj) {
        auto da = As(user);
        lq::Dataset ds;
        EXPECT_TRUE(da.FetchEmpty("scores", ds));
        ds.append();
        ds.setValue("primaryguid", key);
        ds.setValue("uname", uname);
        ds.setValue("scj", scj);
        ds.post();
        return da.SaveDatasetRow("scores", ds);
    };
    EXPECT_TRUE(score("cand1", "{C1}", "cand1", "60"));
    EXPECT_TRUE(score("cand1", "{C1}", "cand1", "60"));   // a retry of the same row: done already
    EXPECT_TRUE(score("cand2", "{C2}", "cand2", "70"));
    EXPECT_FALSE(score("cand1", "{C1}", "cand1", "100"));   // raising its own
    EXPECT_FALSE(score("cand1", "{C2}", "cand2", "0"));     // lowering another's
    EXPECT_FALSE(score("cand1", "{C3}", "cand2", "0"));     // in another's name
    for (const char* sql : {"update scores set scj='100' where primaryguid='{C1}'", "delete from scores",
                            "delete from scores where primaryguid='{C2}'"})
        EXPECT_FALSE(As("cand1").ExecuteStatement(sql)) << sql;
    EXPECT_EQ(Count("select count(*) from scores"), 2);
    EXPECT_EQ(Count("select count(*) from scores where primaryguid='{C1}' and scj='60'"), 1);
    EXPECT_EQ(Count("select count(*) from scores where primaryguid='{C2}' and scj='70'"), 1);
}

TEST_P(ExamServerTest, ThePlainProtocolOnlyWithItsFlag) {
    lqserver::ServerOptions o;
    o.plainProtocol = true;
    StartServer(o);
    // An old client: registration as a record with the clear-text password, then the name in the target.
    lq::HttpRemoteService old(server_->port());
    old.SetPlainProtocol("127.0.0.1", true);
    auto da = lq::NetworkAccess(old, "127.0.0.1", "oldie");
    lq::Dataset ds;
    ASSERT_TRUE(da.FetchDataset("select * from users where uname='oldie'", ds));
    ds.append();
    ds.setValue("primaryguid", "{OLD}");
    ds.setValue("uname", "oldie");
    ds.setValue("upwd", "secret");
    ds.setValue("limitpower", "1111111111");
    ds.post();
    ASSERT_TRUE(da.SaveDatasetRow("users", ds)) << da.lastError;
    EXPECT_EQ(Digits("oldie"), "0000000000");
    EXPECT_EQ(Count("select count(*) from users where upwd like '$p1$%'"), 1);
    EXPECT_TRUE(da.SendNotice("hello"));
    // The rule table holds for old clients too.
    EXPECT_FALSE(da.ExecuteStatement("delete from questions"));
    // The new client's login (over TLS) works the same.
    lq::HttpRemoteService fresh(server_->port());
    EXPECT_EQ(fresh.Login("127.0.0.1", "oldie", "SECRET"), lq::SessionOutcome::Ok);
}

TEST_P(ExamServerTest, TlsOnThePortAndPlainTextRefused) {
    Register("alice", "1111111111");
    auto& c = Client("alice");
    EXPECT_TRUE(c.lastTls());
    auto da = As("alice");
    lq::Dataset ds;
    ASSERT_TRUE(da.FetchDataset("select * from users where uname='alice'", ds)) << da.lastError;
    EXPECT_TRUE(c.lastTls());
    EXPECT_EQ(ds.recordCount(), 1);
    // An old client's plain bytes: refused with a status that says why, and nothing done.
    const std::string plain = PlainRaw(Request("sendmsg", "alice", "ExecSQL", "hi\r\n", c.sessionToken("127.0.0.1")));
    EXPECT_EQ(Status(plain), 426);
    EXPECT_NE(plain.find("(TLS) only"), std::string::npos) << plain;
    EXPECT_EQ(Count("select count(*) from spectree"), 0);
    lq::HttpRemoteService old(server_->port());   // set to the plain protocol's bytes
    old.SetPlainProtocol("127.0.0.1", true);
    EXPECT_FALSE(lq::NetworkAccess(old, "127.0.0.1", "alice").SendNotice("hi"));
    EXPECT_FALSE(old.lastTls());
    EXPECT_EQ(old.lastStatus(), lq::kStatusTlsRequired);
    // With the flag the plain protocol is served beside TLS.
    lqserver::ServerOptions o;
    o.plainProtocol = true;
    StartServer(o);
    EXPECT_EQ(Status(PlainRaw(Request("sendmsg", "alice", "ExecSQL", "hi\r\n"))), 200);
    EXPECT_EQ(Status(Raw(Request("sendmsg", "alice", "ExecSQL", "hi\r\n"))), 200);
}

TEST_P(ExamServerTest, KeptConnectionsServeTheNextExchangeAndAClosedOneIsReplacedUnseen) {
    Register("alice", "1111111111");
    auto& c = Client("alice");
    auto da = As("alice");
    lq::Dataset ds;
    ASSERT_TRUE(da.FetchDataset("select * from spectree", ds)) << da.lastError;
    // Registration and query share one connection: the server holds it open, idle.
    EXPECT_EQ(server_->connections(), 1);
    // The server restarts (same certificate): the kept connection is dead, the next exchange
    // takes a new one within its single attempt.
    samePort_ = true;
    StartServer({});
    EXPECT_EQ(c.Login("127.0.0.1", "alice", "secret"), lq::SessionOutcome::Ok) << c.lastError();
    EXPECT_EQ(c.lastAttempts(), 1);
    EXPECT_TRUE(c.lastTls());
    // An idle connection is closed by the server after a while; the client then connects anew.
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    EXPECT_EQ(server_->connections(), 0);
    EXPECT_TRUE(da.SendNotice("still here")) << da.lastError;
    EXPECT_EQ(c.lastAttempts(), 1);
}

TEST_P(ExamServerTest, TheFirstLoginPinsTheCertificateAndAChangedOneIsRefused) {
    Register("alice", "", "pw");
    const std::string known = dir_ / "knownservers.txt";
    const std::string address = "127.0.0.1:" + std::to_string(server_->port());
    auto& c = Client("alice");
    c.setKnownServersFile(known);
    ASSERT_EQ(c.Login("127.0.0.1", "alice", "pw"), lq::SessionOutcome::Ok) << c.lastError();
    std::string text;
    ASSERT_TRUE(lq::ReadRegularFile(known, 4096, text, nullptr));
    const std::string oldPrint = Fingerprint();
    EXPECT_EQ(text, address + "\tlogin\t" + oldPrint + "\n");
    EXPECT_EQ(oldPrint.size(), 95u);   // 32 hex pairs with colons

    // The server restarts on the same address with a new certificate (made by someone else).
    samePort_ = true;
    ASSERT_TRUE(lqserver::EnsureCertificate(lqserver::CertificateFilesFor(dir_ / "exam.db"), true, nullptr, nullptr));
    StartServer({});
    const std::string newPrint = Fingerprint();
    ASSERT_NE(newPrint, oldPrint);
    for (auto* client : {&c, &Client("fresh")}) {
        client->setKnownServersFile(known);
        EXPECT_EQ(client->Login("127.0.0.1", "alice", "pw"), lq::SessionOutcome::ServerChanged);
        EXPECT_EQ(client->lastAttempts(), 1);
        EXPECT_EQ(client->lastStatus(), 0);   // refused before a request went out
        const std::string why = client->lastError();
        EXPECT_NE(why.find("证书"), std::string::npos) << why;
        EXPECT_NE(why.find(newPrint), std::string::npos) << why;
        EXPECT_NE(why.find(known), std::string::npos) << why;
        EXPECT_NE(why.find(address), std::string::npos) << why;
    }
    // The data exchanges of the old session are refused the same way, and the file keeps the old pin.
    auto da = As("alice");
    EXPECT_FALSE(da.SendNotice("hello"));
    EXPECT_NE(da.lastError.find("证书"), std::string::npos) << da.lastError;
    ASSERT_TRUE(lq::ReadRegularFile(known, 4096, text, nullptr));
    EXPECT_NE(text.find(oldPrint), std::string::npos);

    // The user confirms the new certificate by removing the line while the program runs: the next
    // login of the same client pins it.
    std::filesystem::remove(known);
    EXPECT_EQ(c.Login("127.0.0.1", "alice", "pw"), lq::SessionOutcome::Ok) << c.lastError();
    ASSERT_TRUE(lq::ReadRegularFile(known, 4096, text, nullptr));
    EXPECT_EQ(text, address + "\tlogin\t" + newPrint + "\n");
}

TEST_P(ExamServerTest, SendRecordInsertsAndUpdatesLikeTheLocalStore) {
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
    EXPECT_FALSE(Client("alice").PostRecord("127.0.0.1", "alice", "questions", "not a snapshot"));
    EXPECT_EQ(Count("select count(*) from questions"), 1);
}

// Rows of a table with keys "{<prefix>1}".."{<prefix>n}", fetched empty by the user first.
lq::Dataset ManyRows(lq::DataAccess& da, const std::string& table, const std::string& prefix, int n) {
    lq::Dataset ds;
    EXPECT_TRUE(da.FetchEmpty(table, ds)) << da.lastError;
    for (int i = 1; i <= n; ++i) {
        ds.append();
        ds.setValue("primaryguid", "{" + prefix + std::to_string(i) + "}");
        if (table == "questions") ds.setValue("ti", "题" + std::to_string(i));
        if (table == "scores") ds.setValue("uname", da.userName);
        ds.post();
    }
    return ds;
}

// The multi-row save checks every row as "SendRecord" checks its row, and writes all rows of the
// exchange or none.
TEST_P(ExamServerTest, MultiRowSaveChecksEveryRowAndWritesAllOrNone) {
    Register("importer", "0100000000");
    Register("catalog", "1000000000");
    Register("cand", "0000000100");
    auto importer = As("importer");
    lq::Dataset rows = ManyRows(importer, "questions", "Q", 2500);
    ASSERT_EQ(Client("importer").RowsPerExchange("127.0.0.1"), lq::kMaxRowsPerExchange);
    EXPECT_EQ(importer.SaveDatasetRows("questions", rows), 2500) << importer.lastError;
    EXPECT_EQ(Count("select count(*) from questions"), 2500);
    // The same rows again (a retry whose replies were lost) are stored once.
    EXPECT_EQ(importer.SaveDatasetRows("questions", rows, 2000), 500);
    EXPECT_EQ(Count("select count(*) from questions"), 2500);

    // The rule table holds for each row: digit 1 saves no question.
    auto catalog = As("catalog");
    lq::Dataset theirs = ManyRows(importer, "questions", "C", 20);
    EXPECT_EQ(catalog.SaveDatasetRows("questions", theirs), 0);
    EXPECT_NE(catalog.lastError.find("403"), std::string::npos) << catalog.lastError;
    EXPECT_EQ(Count("select count(*) from questions where primaryguid like '{C%'"), 0);

    // A score row of another name among one's own: the whole exchange is refused.
    auto cand = As("cand");
    lq::Dataset scores = ManyRows(cand, "scores", "S", 10);
    scores.setRecNo(7);
    scores.edit();
    scores.setValue("uname", "importer");
    scores.post();
    EXPECT_EQ(cand.SaveDatasetRows("scores", scores), 0);
    EXPECT_NE(cand.lastError.find("row 7"), std::string::npos) << cand.lastError;
    EXPECT_EQ(Count("select count(*) from scores"), 0);

    // Limits of the exchange itself: rows, columns, the users table.
    const std::string token = Client("importer").sessionToken("127.0.0.1");
    lq::Dataset tooMany = ManyRows(importer, "questions", "T", lq::kMaxRowsPerExchange + 1);
    EXPECT_EQ(Status(Raw(Request("SendRecords", "importer", "questions",
                                 lq::RowsSnapshot(tooMany, 0, tooMany.recordCount()), token))),
              413);
    lq::Dataset wrong;
    wrong.setFields({{"primaryguid", lq::FieldType::String, 50}});
    wrong.open();
    wrong.append();
    wrong.setValue("primaryguid", "{W}");
    wrong.post();
    EXPECT_EQ(Status(Raw(Request("SendRecords", "importer", "questions", lq::RowsSnapshot(wrong, 0, 1), token))), 400);
    EXPECT_EQ(Status(Raw(Request("SendRecords", "importer", "users", "", token))), 403);
    EXPECT_EQ(Status(Raw(Request("SendRecords", "importer", "questions", "", ""))), 401);
    EXPECT_EQ(Count("select count(*) from questions"), 2500);
}

// Multi-row saves sent one after the other on a kept connection, each before the reply to the one
// before: stored in order, and none after one that failed, whether it failed on reading its rows or
// on the writer's checks.
TEST_P(ExamServerTest, SavesSentAheadAreStoredInOrderAndNoneAfterAFailedOne) {
    Register("cand", "0000000100");
    auto cand = As("cand");
    const std::string token = Client("cand").sessionToken("127.0.0.1");
    auto save = [&](const lq::Dataset& rows) {
        return lq::BuildRequest("POST", lq::TargetText("SendRecords", "cand", "scores"), 80, "Application/octet-stream",
                                lq::RowsSnapshot(rows, 0, rows.recordCount()),
                                "X-Lanqiao-Session: " + token + "\r\nConnection: keep-alive");
    };
    auto statuses = [](const std::string& replies) {
        std::vector<int> out;
        for (size_t at = replies.find("HTTP/1."); at != std::string::npos; at = replies.find("HTTP/1.", at + 1))
            out.push_back(std::stoi(replies.substr(at + 9, 3)));
        return out;
    };
    auto rowsOf = [&](const std::string& prefix) {
        return Count("select count(*) from scores where primaryguid like '{" + prefix + "%'");
    };
    lq::Dataset othersRow = ManyRows(cand, "scores", "X", 30);   // refused by the writer's check
    othersRow.setRecNo(20);
    othersRow.edit();
    othersRow.setValue("uname", "someoneelse");
    othersRow.post();
    lq::Dataset noColumns;   // refused when its rows are read
    noColumns.setFields({{"primaryguid", lq::FieldType::String, 50}});
    noColumns.open();
    noColumns.append();
    noColumns.setValue("primaryguid", "{N1}");
    noColumns.post();

    // Five saves together: all stored, the replies in their order.
    std::string five;
    for (const char* p : {"A", "B", "C", "D", "E"}) five += save(ManyRows(cand, "scores", p, 200));
    EXPECT_EQ(statuses(Raw(five)), (std::vector<int>{200, 200, 200, 200, 200}));
    for (const char* p : {"A", "B", "C", "D", "E"}) EXPECT_EQ(rowsOf(p), 200) << p;

    const struct {
        const char* name;
        const lq::Dataset& failing;
        int status;
    } cases[] = {{"a row of another name", othersRow, 403}, {"a snapshot without the table's columns", noColumns, 400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string first = std::string("F") + c.name[2], after = std::string("L") + c.name[2];
        const std::string replies =
            Raw(save(ManyRows(cand, "scores", first, 50)) + save(c.failing) + save(ManyRows(cand, "scores", after, 50)) +
                save(ManyRows(cand, "scores", after + "x", 50)));
        // The saves after the failed one are answered as not done, or not read at all.
        const std::vector<int> got = statuses(replies);
        ASSERT_GE(got.size(), 2u) << replies;
        EXPECT_EQ(got[0], 200);
        EXPECT_EQ(got[1], c.status);
        for (size_t i = 2; i < got.size(); ++i) EXPECT_EQ(got[i], lq::kStatusChainBroken) << replies;
        EXPECT_EQ(rowsOf(first), 50);
        EXPECT_EQ(rowsOf(after), 0);
    }
    EXPECT_EQ(rowsOf("X"), 0);
    EXPECT_EQ(rowsOf("N"), 0);

    // Through the program's transport: exchanges of 5 rows with two on the way, the fourth refused.
    lq::Dataset mine = ManyRows(cand, "scores", "M", 30);
    mine.setRecNo(17);
    mine.edit();
    mine.setValue("uname", "someoneelse");
    mine.post();
    EXPECT_EQ(cand.SaveDatasetRows("scores", mine, 0, 5), 15);
    EXPECT_NE(cand.lastError.find("row 2"), std::string::npos) << cand.lastError;
    EXPECT_EQ(rowsOf("M"), 15);
    // The connection of the failed save is not kept; the next saves go on a new one.
    EXPECT_EQ(cand.SaveDatasetRows("scores", ManyRows(cand, "scores", "P", 30), 0, 5), 30) << cand.lastError;
    EXPECT_EQ(rowsOf("P"), 30);
}

TEST_P(ExamServerTest, ConcurrentWritesStandOnTheirOwn) {
    // Writes that arrive together are committed together; a failing or refused one must
    // neither take the others with it nor be reported as done.
    Register("alice", "0000001001");
    constexpr int kThreads = 8, kEach = 4;
    std::vector<lq::HttpRemoteService> clients;
    for (int i = 0; i < kThreads; ++i) clients.emplace_back(server_->port());
    for (auto& c : clients) ASSERT_EQ(c.Login("127.0.0.1", "alice", "secret"), lq::SessionOutcome::Ok);
    std::vector<int> ok(kThreads * kEach, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kEach; ++k) {
                const int i = t * kEach + k;
                auto da = lq::NetworkAccess(clients[size_t(t)], "127.0.0.1", "alice");
                const char* table = i % 4 == 2 ? "spectree" : i % 4 == 3 ? "books" : "scores";
                lq::Dataset ds;
                if (!da.FetchEmpty(table, ds)) continue;
                ds.append();
                ds.setValue("primaryguid", "{W" + std::to_string(i) + "}");
                if (i % 4 == 0) ds.setValue("uname", "alice");
                if (i % 4 == 1) ds.setValue("uname", "bobby");   // refused: another's name
                ds.post();
                ok[size_t(i)] = da.SaveDatasetRow(table, ds);
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads * kEach; ++i) EXPECT_EQ(ok[size_t(i)], i % 4 == 0 || i % 4 == 3) << i;
    EXPECT_EQ(Count("select count(*) from scores"), kThreads * kEach / 4);
    EXPECT_EQ(Count("select count(*) from books"), kThreads * kEach / 4);
    EXPECT_EQ(Count("select count(*) from spectree"), 0);
}

TEST_F(ServerFixture, AServerStoppedWithAWriteOnTheWriterWaitsForItsReply) {
    // The store's writer outlives the server and hands its reply to the server's threads: the
    // server must not be gone before it has. Another process holds the store's write lock, so the
    // write waits on the writer while the server is stopped.
    Register("alice", "0000001001");
    auto da = As("alice");
    lq::Dataset ds;
    ASSERT_TRUE(da.FetchEmpty("books", ds));
    ds.append();
    ds.setValue("primaryguid", "{LATE}");
    ds.post();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "exam.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "begin immediate", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread writer([&] { da.SaveDatasetRow("books", ds); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));   // the write is on the writer by now
    std::atomic<bool> released{false};
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        released = true;
        sqlite3_exec(other, "commit", nullptr, nullptr, nullptr);
    });
    server_.reset();
    EXPECT_TRUE(released) << "the server was gone before the write it had taken was answered";
    release.join();
    writer.join();
    sqlite3_close(other);
    EXPECT_EQ(Count("select count(*) from books where primaryguid='{LATE}'"), 1);
}

TEST_P(ExamServerTest, NoticesAreKeptWithUserAndPeer) {
    Register("alice");
    auto da = As("alice");
    EXPECT_TRUE(da.SendNotice("10.1.1.1  alice  上线了"));
    EXPECT_TRUE(da.SendNotice(""));
    EXPECT_TRUE(da.SendNotice("two\tlines\r\nhere"));
    // Kept in the notice file, or on PostgreSQL in the database every server on it shares.
    const auto list = Notices();
    std::vector<lqserver::Notice> inFile;
    ASSERT_TRUE(lqserver::NoticeLog::Read(dir_ / "exam.db.notices", inFile, nullptr));
    if (Postgres()) {
        EXPECT_TRUE(inFile.empty());
    }
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].user, "alice");
    EXPECT_EQ(list[0].peer, "127.0.0.1");
    EXPECT_EQ(list[0].text, "10.1.1.1  alice  上线了");
    EXPECT_EQ(list[0].time.size(), 19u);
    EXPECT_EQ(list[1].text, "");
    EXPECT_EQ(list[2].text, "two\tlines\r\nhere");
}

TEST_P(ExamServerTest, UserNamesWithReservedCharacters) {
    for (std::string user : {"a b@c:d/e?f", "we_#&_ird=x", "张三 李四"}) {
        Register(user, "1000000001");
        auto da = As(user);
        lq::Dataset ds;
        ASSERT_TRUE(da.FetchDataset("select * from users where uname=" + lq::Quoted(user), ds)) << user;
        ASSERT_EQ(ds.recordCount(), 1) << user;
        EXPECT_EQ(ds.asString("uname"), user);
        ds.close();
        ASSERT_TRUE(da.FetchEmpty("books", ds));
        ds.append();
        ds.setValue("primaryguid", "{" + user + "}");
        ds.post();
        EXPECT_TRUE(da.SaveDatasetRow("books", ds)) << da.lastError;
        EXPECT_TRUE(da.SendNotice("hi"));
    }
    const auto list = Notices();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].user, "we_#&_ird=x");
}

TEST_P(ExamServerTest, MalformedAndOversizedRequests) {
    Register("alice", "1111111111");
    const std::string token = Client("alice").sessionToken("127.0.0.1");
    const std::string session = "X-Lanqiao-Session: " + token + "\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    };
    const Case cases[] = {
        {"garbage", "\x01\x02 nonsense\r\n\r\n", 400},
        {"bad target", "GET /index.html HTTP/1.0\r\nContent-Length: 0\r\n\r\n", 400},
        {"no separator", "GET http://GetData=alice:80/ HTTP/1.0\r\nContent-Length: 0\r\n\r\n", 400},
        {"unknown operation", Request("DropAll", "alice", "x", "", token), 400},
        {"no session", Request("sendmsg", "alice", "ExecSQL", "x\r\n"), 401},
        {"other method", "PUT http://GetData=alice_#&_Getdata:80/ HTTP/1.0\r\nContent-Length: 0\r\n\r\n", 405},
        {"bad length", "POST http://sendmsg=alice_#&_ExecSQL:80/ HTTP/1.0\r\n" + session + "Content-Length: -5\r\n\r\n", 400},
        {"huge header", "GET http://GetData=alice_#&_Getdata:80/ HTTP/1.0\r\nX: " + std::string(20000, 'a') +
                            "\r\n\r\n",
         431},
        {"huge body announced",
         "POST http://sendmsg=alice_#&_ExecSQL:80/ HTTP/1.0\r\n" + session + "Content-Length: 999999999999\r\n\r\n", 413},
        {"huge body without a session",
         "POST http://Login=alice_#&_Session:80/ HTTP/1.0\r\nContent-Length: 100000\r\n\r\n", 413},
    };
    for (const auto& c : cases) EXPECT_EQ(Status(Raw(c.bytes)), c.status) << c.name;
    // Random bytes, alone or after a valid start: an error status or a closed connection, never a crash.
    std::mt19937 rng(7);
    const std::string good = Request("sendmsg", "alice", "ExecSQL", "x\r\n", token);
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
                                      "select * from spectree\r\n", session));
    EXPECT_EQ(Status(reply), 200);
    EXPECT_NE(reply.find("BinBufDataSet"), std::string::npos);
}

TEST_P(ExamServerTest, IdleAndSurplusConnectionsAreClosed) {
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
    const std::string token = Client("alice").sessionToken("127.0.0.1");
    // The server may still be closing the registration's connections after their replies arrived.
    ASSERT_EQ(waitFor(0), 0);
    boost::asio::io_context ioc;
    std::vector<boost::asio::ip::tcp::socket> idle;
    for (int i = 0; i < 2; ++i) {
        idle.emplace_back(ioc);
        idle.back().connect({boost::asio::ip::make_address("127.0.0.1"), server_->port()});
    }
    ASSERT_EQ(waitFor(2), 2);
    EXPECT_EQ(Status(Raw(Request("sendmsg", "alice", "ExecSQL", "x\r\n", token))), 503);
    // The idle ones time out and are closed by the server; then requests are served again.
    for (auto& s : idle) {
        char c;
        boost::system::error_code ec;
        s.read_some(boost::asio::buffer(&c, 1), ec);
        EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) << ec.message();
    }
    EXPECT_EQ(waitFor(0), 0);
    EXPECT_EQ(Status(Raw(Request("sendmsg", "alice", "ExecSQL", "x\r\n", token))), 200);
}

TEST_P(ExamServerTest, OneAddressCannotTakeEverySlot) {
    lqserver::ServerOptions o;
    o.maxConnectionsPerAddress = 3;
    o.headerTimeout = std::chrono::milliseconds(5000);
    StartServer(o);
    Register("alice");
    boost::asio::io_context ioc;
    auto from = [&](const char* local) {
        boost::asio::ip::tcp::socket s(ioc);
        s.open(boost::asio::ip::tcp::v4());
        s.bind({boost::asio::ip::make_address(local), 0});
        s.connect({boost::asio::ip::make_address("127.0.0.1"), server_->port()});
        return s;
    };
    std::vector<boost::asio::ip::tcp::socket> slow;
    for (int i = 0; i < 3; ++i) slow.push_back(from("127.0.0.2"));
    // The fourth from that address is closed at once, without a byte.
    auto fourth = from("127.0.0.2");
    char c;
    boost::system::error_code ec;
    EXPECT_EQ(fourth.read_some(boost::asio::buffer(&c, 1), ec), 0u);
    EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) << ec.message();
    // Another address is served meanwhile.
    auto da = As("alice");
    EXPECT_TRUE(da.SendNotice("served")) << da.lastError;
}

TEST(ServerPolicy, OwnLoginQueryDigitsAndStatementShapes) {
    EXPECT_TRUE(lqserver::IsOwnLoginQuery("select * from users where uname='o''brien'", "o'brien"));
    EXPECT_FALSE(lqserver::IsOwnLoginQuery("select * from users where uname='o'brien'", "o'brien"));
    EXPECT_FALSE(lqserver::IsOwnLoginQuery("select * from users where uname='x' ", "x"));
    lqserver::Caller c{"x", true, "0000000001"};
    EXPECT_TRUE(lqserver::MaySaveRecord(c, "BOOKS"));
    EXPECT_FALSE(lqserver::MaySaveRecord(c, "spectree"));
    c.registered = false;
    EXPECT_FALSE(lqserver::MaySaveRecord(c, "books"));
    std::vector<std::string> values;
    auto* rule = lqserver::MatchStatement("DELETE FROM questions WHERE spec='it''s' AND (kemu='a') AND (kind='b')", &values);
    ASSERT_TRUE(rule);
    EXPECT_EQ(values, (std::vector<std::string>{"it's", "a", "b"}));
    for (const char* sql : {"delete from questions where spec='x' -- and (kemu='a')", "delete from questions where spec='x",
                            "delete from questions where spec=spec", "delete from questions where spec='a' or 'b'"})
        EXPECT_FALSE(lqserver::MatchStatement(sql, nullptr)) << sql;
}

INSTANTIATE_TEST_SUITE_P(Stores, ExamServerTest, lqtest::kStores, lqtest::StoreName);

}  // namespace
