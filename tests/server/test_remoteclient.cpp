// The remote data service client against a raw loopback listener.
#include "../data/testsupport.h"
#include "core/settingsfile.h"
#include "core/utilities.h"
#include "data/dataaccess.h"
#include "data/remoteclient.h"
#include "data/snapshot.h"
#include "rawlistener.h"
#include "serverprocess.h"

#include <gtest/gtest.h>
#include <signal.h>

using lqtest::HttpReply;
using lqtest::RawListener;
using lqtest::TlsListener;

namespace {

// A client that speaks the old plain protocol to the listener's address.
std::unique_ptr<lq::HttpRemoteService> PlainClient(uint16_t port) {
    // The tests keep this pointer in a local and bind a reference to it, so the pointer has to
    // live as long as the reference is used.
    auto c = std::make_unique<lq::HttpRemoteService>(port);
    c->SetPlainProtocol("127.0.0.1", true);
    return c;
}

// Builds the smallest useful reply body: one row with two string fields, serialised to bytes. The
// non-ASCII name lets the tests see that text survives the trip. The appended row is posted before
// the snapshot is taken.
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
    // Starts on port 80 and is then moved with setPort. The request only reaches the listener, and
    // only carries its port in the request line, if the later value wins.
    lq::HttpRemoteService c(80);
    c.setPort(l.port());
    c.SetPlainProtocol("127.0.0.1", true);
    std::string reply;
    ASSERT_TRUE(c.RequestData("127.0.0.1", "alice", "select * from spectree", reply));
    std::string port = std::to_string(l.port());
    // The request line repeats the whole target with its port, while Host leaves the port out.
    // Content-Length counts the line end that the client adds to the statement: 22 characters plus
    // CR LF make 24.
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
    // Stops the test here if nothing arrived, because the next line indexes the first request.
    ASSERT_EQ(l.requests().size(), 1u);
    EXPECT_EQ(l.requests()[0], expected);
}

// Checks the text alone, without a socket: BuildRequest writes ":80" although it is the usual HTTP
// port. The body is passed with its CR LF already in place, so adding the line end is the job of
// RequestData and not of BuildRequest.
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
    auto plain = PlainClient(l.port());
    lq::HttpRemoteService& c = *plain;
    // The space in the user name exercises the replacement, and the empty text exercises the
    // shortest body, a lone CR LF with Content-Length 2.
    ASSERT_TRUE(c.PostCommand("127.0.0.1", "bob smith", "sendmsg", ""));
    // The length is given explicitly because the bytes contain a NUL, at which a plain C string
    // would end after "BIN".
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
    // A record goes out as raw bytes with no CR LF added, so its Content-Length stays 5. The 26
    // covers 17 characters of header, 4 of line ends and the 5 body bytes, NUL included.
    EXPECT_TRUE(r[1].ends_with(std::string("Content-Length: 5\r\n\r\nBIN\0\xFE", 26)));
}

TEST(RemoteClient, ServerClosingWithoutReplyIsTriedSixTimes) {
    // An empty string from the handler makes the listener close the connection without answering.
    RawListener l([](int) { return std::string(); });
    auto plain = PlainClient(l.port());
    lq::HttpRemoteService& c = *plain;
    std::string reply;
    EXPECT_FALSE(c.RequestData("127.0.0.1", "alice", "select 1", reply));
    EXPECT_EQ(c.lastAttempts(), 6);
    EXPECT_FALSE(c.PostCommand("127.0.0.1", "alice", "sendExecute", "delete from books"));
    // Two calls of six attempts each give 12 connections. Commands are repeated just like queries,
    // so a statement can reach a server more than once when replies are lost.
    EXPECT_EQ(l.connections(), 12);
}

TEST(RemoteClient, RefusedConnectionFailsAfterSixAttempts) {
    uint16_t port;
    {
        // Port 0 lets the system pick a free port. The acceptor closes at the end of this block,
        // so the number kept in "port" then belongs to nobody and a connection to it is refused.
        boost::asio::io_context ioc;
        boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
        port = a.local_endpoint().port();
    }
    lq::HttpRemoteService c(port);   // over TLS: the same six attempts
    EXPECT_FALSE(c.PostCommand("127.0.0.1", "alice", "sendmsg", "hi"));
    EXPECT_EQ(c.lastAttempts(), 6);
}

// Once a complete reply has been read, the attempts end, whatever its status. Only transport
// failures are repeated; a 500 makes the call return false and stays readable through lastStatus.
TEST(RemoteClient, ErrorStatusIsFalseAfterOneAttempt) {
    RawListener l([](int) { return HttpReply(500, "no such table"); });
    auto plain = PlainClient(l.port());
    lq::HttpRemoteService& c = *plain;
    EXPECT_FALSE(c.PostCommand("127.0.0.1", "alice", "sendExecute", "delete from nothing"));
    EXPECT_EQ(c.lastAttempts(), 1);
    EXPECT_EQ(c.lastStatus(), 500);
    std::string reply = "old";
    EXPECT_FALSE(c.RequestData("127.0.0.1", "alice", "select", reply));
    // One connection for the command and one for the query: neither was repeated.
    EXPECT_EQ(l.connections(), 2);
}

// The end of a body can be marked by Content-Length, by chunks or by the server closing the
// connection. The client must return the same bytes for all three, at the first attempt.
TEST(RemoteClient, ReplyDelimitations) {
    const std::string snap = SmallSnapshot();
    struct Case {
        const char* name;
        std::string reply;
    };
    // Two chunks show that the pieces are joined and the chunk framing is dropped. The snapshot
    // must be longer than 10 bytes, since an empty second half would be written as the size 0 that
    // ends the body.
    std::string half1 = snap.substr(0, 10), half2 = snap.substr(10);
    char h1[16], h2[16];
    // Chunk sizes are hexadecimal: the 10 bytes of the first half are written as "a". The second
    // size is printed with capital digits, so the client has to accept both cases, just as it has
    // to accept "Chunked" with a capital.
    snprintf(h1, sizeof h1, "%zx", half1.size());
    snprintf(h2, sizeof h2, "%zX", half2.size());
    std::vector<Case> cases = {
        {"content-length", HttpReply(200, snap)},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n" + std::string(h1) + "\r\n" + half1 +
                        "\r\n" + h2 + "\r\n" + half2 + "\r\n0\r\n\r\n"},
        {"close", "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + snap},
    };
    for (const auto& cs : cases) {
        // A fresh listener and client for each case keep the attempt count separate. The handler
        // refers to the loop variable, which outlives the listener within the iteration.
        RawListener l([&](int) { return cs.reply; });
        auto plain = PlainClient(l.port());
        lq::HttpRemoteService& c = *plain;
        std::string reply;
        ASSERT_TRUE(c.RequestData("127.0.0.1", "u", "select", reply)) << cs.name;
        EXPECT_EQ(reply, snap) << cs.name;
        EXPECT_EQ(c.lastAttempts(), 1) << cs.name;
    }
}

TEST(RemoteClient, TruncatedBodyIsATransportFailure) {
    // Announces 100 bytes, sends 5 and closes. Because the length was promised, the close is not
    // taken as the end of the body, as it would be without the header, and the attempt is repeated
    // like any other transport failure.
    RawListener l([](int) { return std::string("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort"); });
    auto plain = PlainClient(l.port());
    lq::HttpRemoteService& c = *plain;
    std::string reply;
    EXPECT_FALSE(c.RequestData("127.0.0.1", "u", "select", reply));
    EXPECT_EQ(c.lastAttempts(), 6);
}

TEST(RemoteClient, ReadTimeoutEndsAnAttempt) {
    // Accepts, reads the request and never answers until the listener is destroyed.
    std::atomic<bool> release{false};
    // The handler reads "release" from the listener's side, so the flag is atomic and declared
    // before the listener, which makes it outlive the listener.
    RawListener l([&](int) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::string();
    });
    auto plain = PlainClient(l.port());
    lq::HttpRemoteService& c = *plain;
    // Shorter than the 150 ms after which the handler is released, so the first attempt must end
    // by the timeout. Once released, the handler returns an empty string, which fails an attempt
    // as well; the count of six holds either way.
    c.setReadTimeout(std::chrono::milliseconds(100));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        release = true;
    });
    std::string reply;
    EXPECT_FALSE(c.RequestData("127.0.0.1", "u", "select", reply));
    // A std::thread must be joined before it is destroyed, or the program terminates. The join
    // also ends the use of "release" before the locals go away.
    releaser.join();
    EXPECT_EQ(c.lastAttempts(), 6);
    EXPECT_NE(c.lastError().find("reply"), std::string::npos);
}

// The transfer itself succeeds with status 200, so there is no second attempt. The fetch fails
// afterwards, when the body cannot be read as a snapshot, and leaves the dataset closed.
TEST(RemoteClient, FetchDatasetNeedsASnapshotBody) {
    RawListener l([](int) { return HttpReply(200, "<html>not a snapshot</html>"); });
    auto plain = PlainClient(l.port());
    lq::HttpRemoteService& c = *plain;
    auto da = lq::NetworkAccess(c, "127.0.0.1", "alice");
    lq::Dataset ds;
    EXPECT_FALSE(da.FetchDataset("select * from spectree", ds));
    EXPECT_FALSE(ds.active());
    EXPECT_EQ(c.lastAttempts(), 1);
    EXPECT_EQ(l.connections(), 1);
}

TEST(RemoteClient, NetworkBranchOfTheDataAccessOperations) {
    const std::string snap = SmallSnapshot();
    // All four operations get the same reply. Only the fetch needs the snapshot; the other three
    // succeed on the status and are not disturbed by the body.
    RawListener l([&](int) { return HttpReply(200, snap); });
    auto plain = PlainClient(l.port());
    lq::HttpRemoteService& c = *plain;
    auto da = lq::NetworkAccess(c, "127.0.0.1", "alice");
    lq::Dataset ds;
    ASSERT_TRUE(da.FetchDataset("select * from spectree", ds));
    EXPECT_EQ(ds.recordCount(), 1);
    EXPECT_EQ(ds.asString("specname"), "计算机");
    EXPECT_TRUE(da.ExecuteStatement("delete from books"));
    EXPECT_TRUE(da.SendNotice("10.0.0.1  alice  上线了"));
    EXPECT_TRUE(da.SaveDatasetRow("spectree", ds));
    // The requests are in call order: 0 the fetch, 1 the statement, 2 the notice, 3 the record.
    // The operation stands before the user name in the target, and what follows the separator is
    // "ExecSQL" or, for a record, the table name.
    auto r = l.requests();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_TRUE(r[1].starts_with("POST http://sendExecute=alice_#&_ExecSQL:"));
    EXPECT_TRUE(r[1].ends_with("\r\n\r\ndelete from books\r\n"));
    EXPECT_TRUE(r[2].starts_with("POST http://sendmsg=alice_#&_ExecSQL:"));
    EXPECT_TRUE(r[3].starts_with("POST http://SendRecord=alice_#&_spectree:"));
    // The body is the bytes of RowSnapshot for the dataset's current row, with no CR LF after
    // them.
    EXPECT_TRUE(r[3].ends_with(lq::RowSnapshot(ds)));
}

// A reply of a server that speaks the login exchange.
std::string LoginReply(int status, const std::string& body) {
    // The reason phrase is a bare "X", so the client can only judge the reply by its status, the
    // login header and the body.
    return "HTTP/1.0 " + std::to_string(status) + " X\r\nX-Lanqiao-Login: 1\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A certificate and key made by the data server's own "init", and their fingerprint.
struct Certificate {
    // Declared first so that it exists before the constructor body builds paths in it. It must
    // live as long as the two files are in use.
    lqtest::TempDir dir;
    std::string certificate, key, fingerprint;
    Certificate() {
        int code = 0;
        const std::string out =
            lqtest::RunCommand(std::string(EXAMSERVER_PATH) + " init --db " + (dir / "exam.db"), &code);
        certificate = dir / "examserver.crt";
        key = dir / "examserver.key";
        const std::string mark = "certificate fingerprint (SHA-256) ";
        // A SHA-256 value has 32 bytes, written as 64 hex digits with 31 separators, which makes
        // 95 characters. If the mark is missing from the output the fingerprint stays empty, and
        // the size check in the pinning test catches that.
        if (size_t at = out.find(mark); at != std::string::npos) fingerprint = out.substr(at + mark.size(), 95);
    }
};

const Certificate& TestCertificate() {
    // Made at the first call and then shared, so the command runs once per test process and every
    // TLS listener here shows the same certificate. A fingerprint pinned in one test file is
    // therefore right for any listener, apart from the port.
    static const Certificate c;
    return c;
}

// A server of the login exchange over TLS that answers from a script.
TlsListener LoginServer(std::function<std::string(int, const std::string&)> reply) {
    return TlsListener(TestCertificate().certificate, TestCertificate().key, std::move(reply));
}

TEST(RemoteLogin, NothingButAHandshakeGoesToAServerWithoutTls) {
    // A plain server answers the handshake with bytes of its own; another resets it. Neither is
    // spoken to in plain text afterwards, whatever the exchange.
    struct Case {
        const char* name;
        bool reset;
        lq::SessionOutcome outcome;
        int attempts;
    };
    // An answer that is not TLS settles the matter at once, so one attempt is enough. A reset
    // could be a passing failure, so it uses up all six and is reported as Unreachable.
    for (const Case& cs : {Case{"plain server", false, lq::SessionOutcome::NoTls, 1},
                           Case{"handshake reset", true, lq::SessionOutcome::Unreachable, 6}}) {
        RawListener l([](int) { return LoginReply(200, std::string(64, 'a')); }, cs.reset);
        lq::HttpRemoteService c(l.port());
        auto da = lq::NetworkAccess(c, "127.0.0.1", "alice");
        EXPECT_EQ(da.Login("pw-Secret"), cs.outcome) << cs.name;
        EXPECT_EQ(c.lastAttempts(), cs.attempts) << cs.name;
        // Only a server that answered without TLS may be an old one, so only then does the error
        // name the option for unencrypted servers.
        if (!cs.reset) {
            EXPECT_NE(da.lastError.find("旧版服务器(不加密)"), std::string::npos) << da.lastError;
        }
        EXPECT_EQ(da.Register("pw-Secret", "Alice", "10.0.0.1"), cs.outcome) << cs.name;
        lq::Dataset ds;
        EXPECT_FALSE(da.FetchDataset("select * from users where uname='alice'", ds)) << cs.name;
        EXPECT_TRUE(l.requests().empty()) << cs.name;
        // Login, registration and fetch each try on their own: 3 handshakes for the plain server,
        // 3 * 6 = 18 for the one that resets.
        EXPECT_EQ(l.tlsProbes(), 3 * cs.attempts) << cs.name;
        // These are the raw bytes, including any that never formed a request, so the searches
        // below also cover what the empty request list cannot show.
        const std::string bytes = l.received();
        EXPECT_EQ(bytes.find("pw-Secret"), std::string::npos) << cs.name;
        EXPECT_EQ(bytes.find("password"), std::string::npos) << cs.name;
        EXPECT_EQ(bytes.find("users"), std::string::npos) << cs.name;
    }
}

TEST(RemoteLogin, ThePlainProtocolOnlyWhereTurnedOnAndNeverWithThePassword) {
    lqtest::TempDir dir;
    const std::string known = dir / "knownservers.txt";
    const std::string snap = SmallSnapshot();
    RawListener old([&](int) { return HttpReply(200, snap); });
    lq::HttpRemoteService c(old.port());
    c.setKnownServersFile(known);
    auto da = lq::NetworkAccess(c, "127.0.0.1", "alice");
    da.UsePlainProtocol(true);
    // Login and registration send nothing: the caller checks the user itself.
    EXPECT_EQ(da.Login("pw-Secret"), lq::SessionOutcome::PlainServer);
    EXPECT_EQ(da.Register("pw-Secret", "Alice", "10.0.0.1"), lq::SessionOutcome::PlainServer);
    // The two counters together cover plain connections and handshakes, so zero means that the
    // server was not contacted at all.
    EXPECT_EQ(old.connections() + old.tlsProbes(), 0);
    lq::Dataset ds;
    ASSERT_TRUE(da.FetchDataset("select * from users where uname='alice'", ds)) << da.lastError;
    ASSERT_EQ(old.requests().size(), 1u);
    EXPECT_EQ(old.requests()[0],
              lq::BuildRequest("GET", lq::TargetText("GetData", "alice", "Getdata"), old.port(),
                               "application/x-www-form-urlencoded", "select * from users where uname='alice'\r\n"));
    EXPECT_EQ(old.tlsProbes(), 0);
    // Turned off again: TLS only.
    da.UsePlainProtocol(false);
    // With the option off, the fetch goes back to a handshake. The request count stays at 1 and
    // the probe count rises from 0 to 1.
    EXPECT_FALSE(da.FetchDataset("select * from spectree", ds));
    EXPECT_EQ(old.requests().size(), 1u);
    EXPECT_EQ(old.tlsProbes(), 1);
    // An address whose certificate is pinned is never spoken to in plain text, box or not.
    lq::ReplaceFileContents(known, "127.0.0.1:" + std::to_string(old.port()) + "\tlogin\t" +
                                       TestCertificate().fingerprint + "\n");
    da.UsePlainProtocol(true);
    // The pin outranks the option: a server known to use TLS that now seems to be a plain one
    // counts as changed, and the password stays unsent.
    EXPECT_EQ(da.Login("pw-Secret"), lq::SessionOutcome::ServerChanged);
    EXPECT_NE(da.lastError.find("旧版服务器(不加密)"), std::string::npos) << da.lastError;
    EXPECT_FALSE(da.FetchDataset("select * from spectree", ds));
    EXPECT_EQ(old.requests().size(), 1u);
    EXPECT_EQ(old.received().find("pw-Secret"), std::string::npos);
}

TEST(RemoteLogin, AServerNotPinnedYetIsAskedAboutBeforeAnythingIsSent) {
    lqtest::TempDir dir;
    const std::string known = dir / "knownservers.txt";
    const std::string& print = TestCertificate().fingerprint;
    ASSERT_EQ(print.size(), 95u);
    auto server = LoginServer([](int, const std::string&) { return LoginReply(200, std::string(64, 'a')); });
    const std::string address = "127.0.0.1:" + std::to_string(server.port());
    std::vector<std::string> asked;
    // Captured by reference, so changing it later changes what the same client is told.
    bool answer = false;
    lq::HttpRemoteService c(server.port());
    c.setKnownServersFile(known);
    // The first callback decides about an unknown certificate. The second would ask for a password
    // and is not needed here.
    c.SetQuestions(
        [&](const std::string& a, const std::string& f) {
            asked.push_back(a + " " + f);
            return answer;
        },
        nullptr);
    // No: nothing sent, nothing remembered.
    EXPECT_EQ(c.Login("127.0.0.1", "alice", "pw-Secret"), lq::SessionOutcome::Declined);
    ASSERT_EQ(asked, std::vector<std::string>{address + " " + print});
    EXPECT_TRUE(server.requests().empty());
    std::string text;
    // A failed read means that the file was not created: a refusal leaves no trace on disk.
    EXPECT_FALSE(lq::ReadRegularFile(known, 4096, text, nullptr));
    // Yes: the login goes out and the certificate is pinned; later logins ask nothing.
    answer = true;
    EXPECT_EQ(c.Login("127.0.0.1", "alice", "pw-Secret"), lq::SessionOutcome::Ok);
    // Still one request in total, because the declined login sent none.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(server.requests()[0].ends_with("password=pw-Secret"));
    ASSERT_TRUE(lq::ReadRegularFile(known, 4096, text, nullptr));
    EXPECT_EQ(text, address + "\tlogin\t" + print + "\n");
    // A second client shares nothing with the first but the file, so a login without a question
    // proves that the pin was read from disk.
    lq::HttpRemoteService later(server.port());
    later.setKnownServersFile(known);
    later.SetQuestions(
        [&](const std::string&, const std::string&) {
            asked.push_back("again");
            return true;
        },
        nullptr);
    EXPECT_EQ(later.Login("127.0.0.1", "alice", "pw-Secret"), lq::SessionOutcome::Ok);
    // One entry for the refusal and one for the consent; a question from the later client would
    // have made it three.
    EXPECT_EQ(asked.size(), 2u);
}

TEST(RemoteLogin, TheAdministratorsPinFileAnswersTheFirstLogin) {
    lqtest::TempDir dir;
    const std::string known = dir / "ini-knownservers.txt", pins = dir / "knownservers.txt";
    auto server = LoginServer([](int, const std::string&) { return LoginReply(200, std::string(64, 'a')); });
    const std::string address = "127.0.0.1:" + std::to_string(server.port());
    // Counts each question and answers yes. A question asked by mistake would let the login go on,
    // so the count has to be checked as well as the outcome.
    auto ask = [](int& n) {
        return [&n](const std::string&, const std::string&) { return ++n > 0; };
    };
    struct Case {
        const char* name;
        std::string pinText;
        lq::SessionOutcome outcome;
    };
    const std::string& print = TestCertificate().fingerprint;
    // The first two cases show what the reader accepts: comment lines, entries for other
    // addresses, tabs or runs of blanks, LF or CR LF, and a line with or without the "login"
    // field. The third has a well-sized but different fingerprint.
    for (const Case& cs : {
             Case{"tab line", "# classroom 3\n" + address + "\tlogin\t" + print + "\n", lq::SessionOutcome::Ok},
             Case{"blank separated", "10.0.0.1:80 AA\r\n" + address + "   " + print + "\r\n", lq::SessionOutcome::Ok},
             Case{"another certificate", address + "\tlogin\t" + std::string(95, 'B') + "\n",
                  lq::SessionOutcome::ServerChanged},
         }) {
        lq::ReplaceFileContents(pins, cs.pinText);
        // Drops any pin of the user's own from the case before, so that each case is a first
        // login.
        std::remove(known.c_str());
        int questions = 0;
        lq::HttpRemoteService c(server.port());
        c.setKnownServersFile(known, pins);
        c.SetQuestions(ask(questions), nullptr);
        // The server is shared by all cases, so the refused login is judged by the difference and
        // not by the total.
        const size_t before = server.requests().size();
        EXPECT_EQ(c.Login("127.0.0.1", "alice", "pw"), cs.outcome) << cs.name;
        EXPECT_EQ(questions, 0) << cs.name;
        if (cs.outcome == lq::SessionOutcome::Ok) continue;
        EXPECT_EQ(server.requests().size(), before) << cs.name;
        // The message has to name the file holding the conflicting pin, since that is the place to
        // correct it.
        EXPECT_NE(c.lastError().find(pins), std::string::npos) << c.lastError();
    }
    // The pin file is the administrator's: never written.
    std::string text;
    ASSERT_TRUE(lq::ReadRegularFile(pins, 4096, text, nullptr));
    EXPECT_EQ(text, address + "\tlogin\t" + std::string(95, 'B') + "\n");
    EXPECT_FALSE(lq::ReadRegularFile(known, 4096, text, nullptr));
    EXPECT_TRUE(lq::PinFileBesideProgram().ends_with("/../libexec/lqexam/knownservers.txt"))
        << lq::PinFileBesideProgram();
}

TEST(RemoteSession, TheTokenGoesWithEveryLaterRequestAndTheLoginOutcomesAreTold) {
    const std::string token(64, 'c');
    // "n" counts requests from 0, so each call below gets the next answer: 404 no such user, 403
    // wrong password, 200 with a 64-character token for a login, and 409 for a name already taken.
    auto server = LoginServer([&](int n, const std::string&) {
        switch (n) {
        case 0: return LoginReply(404, "no such user");
        case 1: return LoginReply(403, "wrong password");
        case 2: return LoginReply(200, token);
        case 3: return LoginReply(200, "");
        default: return LoginReply(409, "name taken");
        }
    });
    lq::HttpRemoteService c(server.port());
    EXPECT_EQ(c.Login("127.0.0.1", "alice", "x"), lq::SessionOutcome::NoSuchUser);
    EXPECT_EQ(c.Login("127.0.0.1", "alice", "x"), lq::SessionOutcome::WrongPassword);
    EXPECT_EQ(c.Login("127.0.0.1", "alice", "p&w=d 密"), lq::SessionOutcome::Ok);
    EXPECT_TRUE(c.lastTls());
    EXPECT_TRUE(c.PostCommand("127.0.0.1", "alice", "sendmsg", "hi"));
    EXPECT_EQ(c.Register("127.0.0.1", "alice", "x", "A", "10.0.0.1"), lq::SessionOutcome::NameTaken);
    // The token of the earlier login is gone after the failed registration, so later requests
    // cannot run under the old session.
    EXPECT_EQ(c.sessionToken("127.0.0.1"), "");
    auto r = server.requests();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_TRUE(r[2].starts_with("POST http://Login=alice_#&_Session:"));
    // The password is percent-encoded as UTF-8: "&" becomes %26, "=" becomes %3D, the space %20
    // and the last character its three bytes E5 AF 86. Unescaped, the first two would break up the
    // form field.
    EXPECT_TRUE(r[2].ends_with("\r\n\r\npassword=p%26w%3Dd%20%E5%AF%86")) << r[2];
    EXPECT_NE(r[3].find("\r\nX-Lanqiao-Session: " + token + "\r\n"), std::string::npos) << r[3];
    EXPECT_TRUE(r[3].ends_with("\r\n\r\nhi\r\n")) << r[3];
    EXPECT_TRUE(r[4].starts_with("POST http://Register=alice_#&_Session:"));
}

TEST(RemoteSession, AForgottenSessionIsOpenedAgainAndTheRequestRepeatedOnce) {
    // The server's answers in order, and the request each must get.
    const std::string tokenA(64, 'a'), tokenB(64, 'b'), tokenC(64, 'c');
    struct Step {
        std::string reply, expect;
    };
    // The login takes step 0. Notice "one" takes 1 to 3: refused, logged in again, repeated.
    // Notice "two" takes 4 to 8, with two password questions in between. Notice "three" takes 9
    // and 10 and ends when the question is declined.
    const std::vector<Step> steps = {
        {LoginReply(200, tokenA), "password=first"},
        {LoginReply(401, "no such session"), tokenA},   // the server restarted
        {LoginReply(200, tokenB), "password=first"},    // the held password
        {LoginReply(200, "done"), tokenB},              // the request again
        {LoginReply(401, "no such session"), tokenB},
        {LoginReply(403, "wrong password"), "password=first"},   // changed on the server meanwhile
        {LoginReply(403, "wrong password"), "password=typo"},    // asked: a typo
        {LoginReply(200, tokenC), "password=second"},            // asked again
        {LoginReply(200, "done"), tokenC},
        {LoginReply(401, "no such session"), tokenC},
        {LoginReply(403, "wrong password"), "password=second"},   // asked: given up
    };
    auto server = LoginServer([&](int n, const std::string& req) {
        // A request beyond the script gets a 500 instead of reading past the end of the steps.
        if (n >= int(steps.size())) return LoginReply(500, "unexpected");
        EXPECT_NE(req.find(steps[n].expect), std::string::npos) << n << ": " << req;
        return steps[n].reply;
    });
    // One answer for each expected question, used from the front. The empty one becomes nullopt in
    // the callback and stands for a user who gives up.
    std::vector<std::string> answers = {"typo", "second", ""};
    std::vector<lq::SessionOutcome> whys;
    lq::HttpRemoteService c(server.port());
    c.SetQuestions(nullptr, [&](const std::string&, const std::string& user, lq::SessionOutcome why)
                                -> std::optional<std::string> {
        EXPECT_EQ(user, "alice");
        whys.push_back(why);
        std::string a = answers.front();
        answers.erase(answers.begin());
        if (a.empty()) return std::nullopt;
        return a;
    });
    auto da = lq::NetworkAccess(c, "127.0.0.1", "alice");
    ASSERT_EQ(da.Login("first"), lq::SessionOutcome::Ok);
    EXPECT_TRUE(da.SendNotice("one")) << da.lastError;
    EXPECT_TRUE(da.SendNotice("two")) << da.lastError;
    EXPECT_EQ(whys, (std::vector<lq::SessionOutcome>{lq::SessionOutcome::WrongPassword,
                                                     lq::SessionOutcome::WrongPassword}));
    EXPECT_FALSE(da.SendNotice("three"));
    EXPECT_EQ(whys.size(), 3u);
    // Every scripted step was used and nothing more was sent, so giving up really ends the
    // exchange.
    EXPECT_EQ(server.requests().size(), steps.size());
    // After a logout the session is not opened again behind the user's back.
    da.Logout();
    EXPECT_FALSE(da.SendNotice("four"));
    // The count stays at 3: after a logout the notice fails without even asking for a password.
    EXPECT_EQ(whys.size(), 3u);
}

TEST(RemoteSession, AServerRestartedUnderAClientServesItsNextCommand) {
    lqtest::TempDir dir;
    const std::string db = dir / "exam.db";
    auto server = std::make_unique<lqtest::ServerProcess>(EXAMSERVER_PATH, db);
    ASSERT_TRUE(server->running());
    // Kept because the restarted server must listen on the same port, the one the client goes on
    // using.
    const uint16_t port = server->port();
    lq::HttpRemoteService c(port);
    c.setKnownServersFile(dir / "knownservers.txt");
    auto da = lq::NetworkAccess(c, "127.0.0.1", "alice");
    ASSERT_EQ(da.Register("secret", "Alice", "10.0.0.1"), lq::SessionOutcome::Ok) << da.lastError;
    const std::string firstToken = c.sessionToken("127.0.0.1");
    EXPECT_TRUE(da.SendNotice("before")) << da.lastError;
    // The old server must be stopped first. The assignment below starts the new process before it
    // destroys the old object, and both would otherwise want the same port.
    server->Stop(SIGTERM);
    server = std::make_unique<lqtest::ServerProcess>(EXAMSERVER_PATH, db,
                                                     std::vector<std::string>{"--port", std::to_string(port)});
    ASSERT_TRUE(server->running());
    ASSERT_EQ(server->port(), port);
    lq::Dataset ds;
    EXPECT_TRUE(da.FetchDataset("select * from spectree", ds)) << da.lastError;
    // A different token shows that the client logged in again during the fetch, with the password
    // held since the registration. The account is still known because both processes use the same
    // database file.
    EXPECT_NE(c.sessionToken("127.0.0.1"), firstToken);
    EXPECT_FALSE(c.sessionToken("127.0.0.1").empty());
    EXPECT_TRUE(c.lastTls());
}

TEST(RemoteTarget, UserNamesWithReservedCharactersReadBack) {
    // Covers what could upset the target's syntax: blanks, "@", a colon with a slash, a question
    // mark, the separator itself, non-ASCII text, an empty name and a name that already contains
    // the replacement for a space.
    const char* users[] = {"alice", "a b", "x@y", "h:80/", "q?x=1", "we_#&_ird", "张三", "", "a@фщфb"};
    for (std::string user : users) {
        for (auto [op, suffix] : {std::pair{"GetData", "Getdata"}, {"SendRecord", "scores"}}) {
            std::string req = lq::BuildRequest("GET", lq::TargetText(op, user, suffix), 8080, "x", "");
            // Cuts the target out of the request line: 4 skips "GET ", and the target ends before
            // " HTTP/1.0". A blank inside it would end it too early, hence the next check.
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
    // Each text lacks one thing or more: any content, the scheme, the port, a numeric port, the
    // operation name, the "=", or the separator. All must be refused rather than read in part.
    for (const char* bad : {"", "/", "GetData=a_#&_b", "http://GetData=a_#&_b/", "http://GetData=a_#&_b:x/",
                            "http://=a_#&_b:80/", "http://GetData_#&_b:80/", "http://GetDataxab:80/"})
        EXPECT_FALSE(lq::ParseTarget(bad)) << bad;
}

TEST(RemoteTarget, ControlCharactersAreNotSent) {
    RawListener l([](int) { return HttpReply(200, ""); });
    auto plain = PlainClient(l.port());
    lq::HttpRemoteService& c = *plain;
    // The CR LF in the name would start a header line of its own, so the call fails before it
    // connects: no attempt is counted and the listener sees nothing.
    EXPECT_FALSE(c.PostCommand("127.0.0.1", "evil\r\nX: 1", "sendmsg", "hi"));
    EXPECT_EQ(c.lastAttempts(), 0);
    EXPECT_EQ(l.connections(), 0);
}

TEST(RemoteTarget, PortFromEnvironment) {
    setenv("LANQIAO_SERVER_PORT", "18080", 1);
    EXPECT_EQ(lq::ServerPortFromEnvironment(), 18080);
    // Above 65535, the highest port number, so the default 80 is used instead of a wrapped value.
    // The result also shows that the variable is read afresh at each call.
    setenv("LANQIAO_SERVER_PORT", "99999", 1);
    EXPECT_EQ(lq::ServerPortFromEnvironment(), 80);
    // Checks the default for an unset variable and also keeps the setting from leaking into later
    // tests of the same process.
    unsetenv("LANQIAO_SERVER_PORT");
    EXPECT_EQ(lq::ServerPortFromEnvironment(), 80);
}

}  // namespace
