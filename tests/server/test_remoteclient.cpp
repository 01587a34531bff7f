// The remote data service client against a raw loopback listener.
#include "../data/testsupport.h"
#include "core/settingsfile.h"
#include "core/utilities.h"
#include "data/dataaccess.h"
#include "data/remoteclient.h"
#include "data/snapshot.h"
#include "rawlistener.h"

#include <gtest/gtest.h>

using lqtest::HttpReply;
using lqtest::RawListener;

namespace {

std::string SmallSnapshot() {
    lq::Dataset ds;
    ds.setFields({{"primaryguid", lq::FieldType::String, 50}, {"specname", lq::FieldType::String, 50}});
    ds.open();
    ds.append();
    ds.setValue("primaryguid", "{A}");
    ds.setValue("specname", "计算机");
    ds.post();
    return lq::SnapshotBytes(ds);
}

TEST(RemoteClient, QueryRequestIsByteForByteTheProtocolExample) {
    RawListener l([](int) { return HttpReply(200, ""); });
    lq::HttpRemoteService c(80);
    c.setPort(l.port());
    std::string reply;
    ASSERT_TRUE(c.RequestData("127.0.0.1", "alice", "select * from spectree", reply));
    std::string port = std::to_string(l.port());
    std::string expected =
        "GET http://GetData=alice_#&_Getdata:" + port + "/ HTTP/1.0\r\n"
        "Host: GetData=alice_#&_Getdata\r\n"
        "Keep-Alive: 300\r\n"
        "Proxy-Connection: keep-alive\r\n"
        "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 24\r\n"
        "\r\n"
        "select * from spectree\r\n";
    ASSERT_EQ(l.requests().size(), 1u);
    EXPECT_EQ(l.requests()[0], expected);
}

TEST(RemoteClient, DefaultPortIsWrittenAs80) {
    EXPECT_EQ(lq::BuildRequest("GET", lq::TargetText("GetData", "alice", "Getdata"), 80,
                               "application/x-www-form-urlencoded", "select * from spectree\r\n"),
              "GET http://GetData=alice_#&_Getdata:80/ HTTP/1.0\r\n"
              "Host: GetData=alice_#&_Getdata\r\n"
              "Keep-Alive: 300\r\n"
              "Proxy-Connection: keep-alive\r\n"
              "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\n"
              "Content-Length: 24\r\n"
              "\r\n"
              "select * from spectree\r\n");
    EXPECT_EQ(lq::HttpRemoteService().port(), 80);
}

TEST(RemoteClient, CommandAndRecordRequests) {
    RawListener l([](int) { return HttpReply(200, "ok"); });
    lq::HttpRemoteService c(l.port());
    ASSERT_TRUE(c.PostCommand("127.0.0.1", "bob smith", "sendmsg", ""));
    ASSERT_TRUE(c.PostRecord("127.0.0.1", "bob", "scores", std::string("BIN\0\xFE", 5)));
    auto r = l.requests();
    ASSERT_EQ(r.size(), 2u);
    // Spaces become "@фщф" in both the request line and Host; an empty notice still has CR LF.
    EXPECT_EQ(r[0].substr(0, r[0].find("\r\n")),
              "POST http://sendmsg=bob@фщфsmith_#&_ExecSQL:" + std::to_string(l.port()) + "/ HTTP/1.0");
    EXPECT_NE(r[0].find("\r\nHost: sendmsg=bob@фщфsmith_#&_ExecSQL\r\n"), std::string::npos);
    EXPECT_NE(r[0].find("\r\nContent-Type: Application/octet-stream\r\nContent-Length: 2\r\n\r\n\r\n"),
              std::string::npos);
    EXPECT_TRUE(r[0].ends_with("\r\n\r\n\r\n"));
    EXPECT_NE(r[1].find("POST http://SendRecord=bob_#&_scores:"), std::string::npos);
    EXPECT_TRUE(r[1].ends_with(std::string("Content-Length: 5\r\n\r\nBIN\0\xFE", 26)));
}

TEST(RemoteClient, ServerClosingWithoutReplyIsTriedSixTimes) {
    RawListener l([](int) { return std::string(); });
    lq::HttpRemoteService c(l.port());
    std::string reply;
    EXPECT_FALSE(c.RequestData("127.0.0.1", "alice", "select 1", reply));
    EXPECT_EQ(c.lastAttempts(), 6);
    EXPECT_FALSE(c.PostCommand("127.0.0.1", "alice", "sendExecute", "delete from books"));
    EXPECT_EQ(l.connections(), 12);
}

TEST(RemoteClient, RefusedConnectionFailsAfterSixAttempts) {
    uint16_t port;
    {
        boost::asio::io_context ioc;
        boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
        port = a.local_endpoint().port();
    }
    lq::HttpRemoteService c(port);
    EXPECT_FALSE(c.PostCommand("127.0.0.1", "alice", "sendmsg", "hi"));
    EXPECT_EQ(c.lastAttempts(), 6);
}

TEST(RemoteClient, ErrorStatusIsFalseAfterOneAttempt) {
    RawListener l([](int) { return HttpReply(500, "no such table"); });
    lq::HttpRemoteService c(l.port());
    EXPECT_FALSE(c.PostCommand("127.0.0.1", "alice", "sendExecute", "delete from nothing"));
    EXPECT_EQ(c.lastAttempts(), 1);
    EXPECT_EQ(c.lastStatus(), 500);
    std::string reply = "old";
    EXPECT_FALSE(c.RequestData("127.0.0.1", "alice", "select", reply));
    EXPECT_EQ(l.connections(), 2);
}

TEST(RemoteClient, ReplyDelimitations) {
    const std::string snap = SmallSnapshot();
    struct Case {
        const char* name;
        std::string reply;
    };
    std::string half1 = snap.substr(0, 10), half2 = snap.substr(10);
    char h1[16], h2[16];
    snprintf(h1, sizeof h1, "%zx", half1.size());
    snprintf(h2, sizeof h2, "%zX", half2.size());
    std::vector<Case> cases = {
        {"content-length", HttpReply(200, snap)},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n" + std::string(h1) + "\r\n" + half1 +
                        "\r\n" + h2 + "\r\n" + half2 + "\r\n0\r\n\r\n"},
        {"close", "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + snap},
    };
    for (const auto& cs : cases) {
        RawListener l([&](int) { return cs.reply; });
        lq::HttpRemoteService c(l.port());
        std::string reply;
        ASSERT_TRUE(c.RequestData("127.0.0.1", "u", "select", reply)) << cs.name;
        EXPECT_EQ(reply, snap) << cs.name;
        EXPECT_EQ(c.lastAttempts(), 1) << cs.name;
    }
}

TEST(RemoteClient, TruncatedBodyIsATransportFailure) {
    RawListener l([](int) { return std::string("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort"); });
    lq::HttpRemoteService c(l.port());
    std::string reply;
    EXPECT_FALSE(c.RequestData("127.0.0.1", "u", "select", reply));
    EXPECT_EQ(c.lastAttempts(), 6);
}

TEST(RemoteClient, ReadTimeoutEndsAnAttempt) {
    // Accepts, reads the request and never answers until the listener is destroyed.
    std::atomic<bool> release{false};
    RawListener l([&](int) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::string();
    });
    lq::HttpRemoteService c(l.port());
    c.setReadTimeout(std::chrono::milliseconds(100));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        release = true;
    });
    std::string reply;
    EXPECT_FALSE(c.RequestData("127.0.0.1", "u", "select", reply));
    releaser.join();
    EXPECT_EQ(c.lastAttempts(), 6);
    EXPECT_NE(c.lastError().find("reply"), std::string::npos);
}

TEST(RemoteClient, FetchDatasetNeedsASnapshotBody) {
    RawListener l([](int) { return HttpReply(200, "<html>not a snapshot</html>"); });
    lq::HttpRemoteService c(l.port());
    auto da = lq::NetworkAccess(c, "127.0.0.1", "alice");
    lq::Dataset ds;
    EXPECT_FALSE(da.FetchDataset("select * from spectree", ds));
    EXPECT_FALSE(ds.active());
    EXPECT_EQ(c.lastAttempts(), 1);
    EXPECT_EQ(l.connections(), 1);
}

TEST(RemoteClient, NetworkBranchOfTheDataAccessOperations) {
    const std::string snap = SmallSnapshot();
    RawListener l([&](int) { return HttpReply(200, snap); });
    lq::HttpRemoteService c(l.port());
    auto da = lq::NetworkAccess(c, "127.0.0.1", "alice");
    lq::Dataset ds;
    ASSERT_TRUE(da.FetchDataset("select * from spectree", ds));
    EXPECT_EQ(ds.recordCount(), 1);
    EXPECT_EQ(ds.asString("specname"), "计算机");
    EXPECT_TRUE(da.ExecuteStatement("delete from books"));
    EXPECT_TRUE(da.SendNotice("10.0.0.1  alice  上线了"));
    EXPECT_TRUE(da.SaveDatasetRow("spectree", ds));
    auto r = l.requests();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_TRUE(r[1].starts_with("POST http://sendExecute=alice_#&_ExecSQL:"));
    EXPECT_TRUE(r[1].ends_with("\r\n\r\ndelete from books\r\n"));
    EXPECT_TRUE(r[2].starts_with("POST http://sendmsg=alice_#&_ExecSQL:"));
    EXPECT_TRUE(r[3].starts_with("POST http://SendRecord=alice_#&_spectree:"));
    EXPECT_TRUE(r[3].ends_with(lq::RowSnapshot(ds)));
}

// A reply of a server that speaks the login exchange.
std::string LoginReply(int status, const std::string& body) {
    return "HTTP/1.0 " + std::to_string(status) + " X\r\nX-Lanqiao-Login: 1\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(RemoteSession, TheTokenGoesWithEveryLaterRequestAndTheLoginOutcomesAreTold) {
    const std::string token(64, 'c');
    RawListener l([&](int n) {
        switch (n) {
        case 0: return LoginReply(404, "no such user");
        case 1: return LoginReply(403, "wrong password");
        case 2: return LoginReply(200, token);
        case 3: return LoginReply(200, "");
        default: return LoginReply(401, "the session has ended");
        }
    });
    lq::HttpRemoteService c(l.port());
    EXPECT_EQ(c.Login("127.0.0.1", "alice", "x"), lq::SessionOutcome::NoSuchUser);
    EXPECT_EQ(c.Login("127.0.0.1", "alice", "x"), lq::SessionOutcome::WrongPassword);
    EXPECT_EQ(c.Login("127.0.0.1", "alice", "p&w=d 密"), lq::SessionOutcome::Ok);
    EXPECT_TRUE(c.PostCommand("127.0.0.1", "alice", "sendmsg", "hi"));
    EXPECT_FALSE(c.PostCommand("127.0.0.1", "alice", "sendmsg", "hi"));
    EXPECT_EQ(c.sessionToken("127.0.0.1"), "");   // forgotten after the 401
    EXPECT_FALSE(c.PostCommand("127.0.0.1", "alice", "sendmsg", "hi"));
    auto r = l.requests();
    ASSERT_EQ(r.size(), 6u);
    EXPECT_TRUE(r[2].starts_with("POST http://Login=alice_#&_Session:"));
    EXPECT_TRUE(r[2].ends_with("\r\n\r\npassword=p%26w%3Dd%20%E5%AF%86")) << r[2];
    EXPECT_NE(r[3].find("\r\nX-Lanqiao-Session: " + token + "\r\n\r\nhi\r\n"), std::string::npos) << r[3];
    EXPECT_NE(r[4].find("X-Lanqiao-Session"), std::string::npos);
    EXPECT_EQ(r[5].find("X-Lanqiao-Session"), std::string::npos);
}

TEST(RemoteSession, PlainBytesOnlyForAServerNeverMetWithTheLoginExchange) {
    lqtest::TempDir dir;
    const std::string known = dir / "knownservers.txt";
    const std::string snap = SmallSnapshot();
    uint16_t port = 0;
    {
        // First meeting: a server that speaks the login exchange.
        RawListener modern([&](int) { return LoginReply(200, std::string(64, 'a')); });
        port = modern.port();
        lq::HttpRemoteService c(port);
        c.setKnownServersFile(known);
        EXPECT_EQ(c.Login("127.0.0.1", "alice", "pw"), lq::SessionOutcome::Ok);
    }
    // An old server elsewhere: the plain protocol, byte for byte.
    RawListener old([&](int) { return HttpReply(200, snap); });
    lq::HttpRemoteService c(old.port());
    c.setKnownServersFile(known);
    EXPECT_EQ(c.Login("127.0.0.1", "alice", "pw"), lq::SessionOutcome::PlainServer);
    std::string reply;
    ASSERT_TRUE(c.RequestData("127.0.0.1", "alice", "select * from spectree", reply));
    EXPECT_EQ(old.requests()[1],
              lq::BuildRequest("GET", lq::TargetText("GetData", "alice", "Getdata"), old.port(),
                               "application/x-www-form-urlencoded", "select * from spectree\r\n"));
    // The first server's address is remembered in the file. Something at an address met that
    // way that does not speak the login exchange is refused, by a later run of the program too.
    std::string text;
    ASSERT_TRUE(lq::ReadRegularFile(known, 1 << 20, text, nullptr));
    EXPECT_NE(text.find("127.0.0.1:" + std::to_string(port) + "\t"), std::string::npos) << text;
    RawListener impostor([&](int) { return HttpReply(200, snap); });
    lq::ReplaceFileContents(known, text + "127.0.0.1:" + std::to_string(impostor.port()) + "\tlogin\n");
    lq::HttpRemoteService fooled(impostor.port());
    fooled.setKnownServersFile(known);
    EXPECT_EQ(fooled.Login("127.0.0.1", "alice", "pw"), lq::SessionOutcome::ServerChanged);
    EXPECT_NE(fooled.LastError().find("登录验证"), std::string::npos) << fooled.LastError();
    EXPECT_NE(fooled.LastError().find(known), std::string::npos) << fooled.LastError();
    // Each login tried TLS first and fell back only because the server answered in plain text.
    EXPECT_EQ(old.tlsProbes(), 1);
    EXPECT_EQ(impostor.tlsProbes(), 1);
}

TEST(RemoteSession, AnAddressPinnedWithACertificateIsNeverSpokenToInPlainText) {
    lqtest::TempDir dir;
    const std::string known = dir / "knownservers.txt";
    RawListener plain([&](int) { return LoginReply(200, std::string(64, 'a')); });
    const std::string address = "127.0.0.1:" + std::to_string(plain.port());
    lq::ReplaceFileContents(known, address + "\tlogin\t" + std::string(95, 'A') + "\n");
    lq::HttpRemoteService c(plain.port());
    c.setKnownServersFile(known);
    EXPECT_EQ(c.Login("127.0.0.1", "alice", "pw"), lq::SessionOutcome::ServerChanged);
    EXPECT_NE(c.LastError().find("加密连接"), std::string::npos) << c.LastError();
    EXPECT_NE(c.LastError().find(address), std::string::npos) << c.LastError();
    auto da = lq::NetworkAccess(c, "127.0.0.1", "alice");
    lq::Dataset ds;
    EXPECT_FALSE(da.FetchDataset("select * from spectree", ds));
    EXPECT_NE(da.lastError.find("加密连接"), std::string::npos) << da.lastError;
    EXPECT_EQ(c.lastAttempts(), 1);
    // Neither the password nor a query went out.
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_EQ(plain.tlsProbes(), 2);
}

TEST(RemoteTarget, UserNamesWithReservedCharactersReadBack) {
    const char* users[] = {"alice", "a b", "x@y", "h:80/", "q?x=1", "we_#&_ird", "张三", "", "a@фщфb"};
    for (std::string user : users) {
        for (auto [op, suffix] : {std::pair{"GetData", "Getdata"}, {"SendRecord", "scores"}}) {
            std::string req = lq::BuildRequest("GET", lq::TargetText(op, user, suffix), 8080, "x", "");
            std::string target = req.substr(4, req.find(" HTTP/1.0") - 4);
            ASSERT_EQ(target.find(' '), std::string::npos) << user;
            auto p = lq::ParseTarget(target);
            ASSERT_TRUE(p) << user;
            EXPECT_EQ(p->op, op);
            EXPECT_EQ(p->suffix, suffix);
            // A literal "@фщф" is read as the space it stands for.
            std::string expect = user == "a@фщфb" ? "a b" : user;
            EXPECT_EQ(p->user, expect);
        }
    }
    for (const char* bad : {"", "/", "GetData=a_#&_b", "http://GetData=a_#&_b/", "http://GetData=a_#&_b:x/",
                            "http://=a_#&_b:80/", "http://GetData_#&_b:80/", "http://GetDataxab:80/"})
        EXPECT_FALSE(lq::ParseTarget(bad)) << bad;
}

TEST(RemoteTarget, ControlCharactersAreNotSent) {
    RawListener l([](int) { return HttpReply(200, ""); });
    lq::HttpRemoteService c(l.port());
    EXPECT_FALSE(c.PostCommand("127.0.0.1", "evil\r\nX: 1", "sendmsg", "hi"));
    EXPECT_EQ(c.lastAttempts(), 0);
    EXPECT_EQ(l.connections(), 0);
}

TEST(RemoteTarget, PortFromEnvironment) {
    setenv("LANQIAO_SERVER_PORT", "18080", 1);
    EXPECT_EQ(lq::ServerPortFromEnvironment(), 18080);
    setenv("LANQIAO_SERVER_PORT", "99999", 1);
    EXPECT_EQ(lq::ServerPortFromEnvironment(), 80);
    unsetenv("LANQIAO_SERVER_PORT");
    EXPECT_EQ(lq::ServerPortFromEnvironment(), 80);
}

}  // namespace
