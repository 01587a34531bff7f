// The examserver executable with its administration commands, and examtool remote against it.
#include "../data/testsupport.h"
#include "core/settingsfile.h"
#include "data/remoteclient.h"
#include "data/snapshot.h"
#include "rawlistener.h"
#include "serverprocess.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

namespace {

using lqtest::RunCommand;
using lqtest::ShellQuote;

// Starts the examserver program on a store in a temporary directory and tests it from outside, by
// exit codes, printed text and the files it leaves. Admin runs the program's administration
// commands on the same database file, while Remote runs examtool against the port the server
// listens on. Googletest builds a new fixture for each test, so accounts, grants and certificates
// do not carry over. A test that saves data first registers an account and then has it granted
// digits, because a new account starts with ten zeros.
class ServerTools : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<lqtest::ServerProcess>(EXAMSERVER_PATH, dir_ / "s.db");
        // A fatal failure in SetUp makes googletest skip the test body, so no test goes on against
        // a server that did not start.
        ASSERT_TRUE(server_->running());
    }
    // The error output is merged in, so an exact comparison of the result also proves that no
    // warning was printed.
    std::string Admin(const std::string& args, int* code) {
        return RunCommand(std::string(EXAMSERVER_PATH) + " " + args + " --db " + ShellQuote(dir_ / "s.db") + " 2>&1",
                          code);
    }
    // The password travels in the environment and is left out altogether when empty. args is raw
    // shell text at the end of the command: callers quote their values and append 2>&1 themselves
    // when they want error messages, which keeps plain results parseable as JSON.
    std::string Remote(const std::string& user, const std::string& args, int* code, const std::string& password = "") {
        const std::string env = password.empty() ? "" : "LANQIAO_PASSWORD=" + ShellQuote(password) + " ";
        return RunCommand(env + std::string(EXAMTOOL_PATH) + " remote --host 127.0.0.1 --port " +
                              std::to_string(server_->port()) + " --user " + ShellQuote(user) + " " + args,
                          code);
    }
    // Declared before server_ and so destroyed after it: the server object goes first, then the
    // directory with its store.
    lqtest::TempDir dir_;
    std::unique_ptr<lqtest::ServerProcess> server_;
};

TEST_F(ServerTools, RegisterGrantAndUseEveryExchange) {
    int code;
    // Without logging in nothing is served (over TLS, as everything the tool sends).
    auto out = Remote("alice", "query " + ShellQuote("select * from users where uname='alice'") + " 2>&1", &code);
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("401"), std::string::npos) << out;

    // Registration makes the account on the server, with the new account's digits.
    out = Remote("alice", "register " + ShellQuote("Alice A"), &code, "pw1");
    ASSERT_EQ(code, 0) << out;
    // The whole output is compared, so this also shows that the refused query above created no
    // account.
    EXPECT_EQ(Admin("user list", &code), "alice\t0000000000\tAlice A\t127.0.0.1\n");
    out = Remote("alice", "query " + ShellQuote("select * from users where uname='alice'") + " 2>&1", &code, "bad");
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("wrong password"), std::string::npos) << out;
    // The account was registered with pw1; logging in as PW1 works because letter case does not
    // count in passwords.
    out = Remote("alice", "query " + ShellQuote("select * from users where uname='alice'"), &code, "PW1");
    ASSERT_EQ(code, 0) << out;
    auto j = nlohmann::json::parse(out);
    EXPECT_EQ(j["columns"].size(), 8u);
    EXPECT_EQ(j["rows"].size(), 1u);

    // Without digit 10 no books; after the grant the library's statement works.
    lq::Dataset ds;
    ds.setFields({{"primaryguid", lq::FieldType::String, 50}, {"BTitle", lq::FieldType::String, 200},
                  {"Bdate", lq::FieldType::String, 20}, {"Blib", lq::FieldType::String, 200},
                  {"BTXT", lq::FieldType::Blob, 0}});
    ds.open();
    ds.append();
    ds.setValue("primaryguid", "{B}");
    ds.setValue("BTitle", "title");
    // 100 * 1024 is 102400, the length looked for in the query's answer below.
    ds.setValue("BTXT", std::string(100 * 1024, 'x'));   // an article of 100 KB
    ds.post();
    ASSERT_TRUE(lq::SaveSnapshotFile(ds, dir_ / "b.snap"));
    out = Remote("alice", "save books " + ShellQuote(dir_ / "b.snap") + " 2>&1", &code, "pw1");
    EXPECT_EQ(code, 1);
    // 403 rather than the 401 above: the login succeeded, but the account lacks the right.
    EXPECT_NE(out.find("403"), std::string::npos) << out;
    // The grant is written while the server runs, and the next save must succeed without a
    // restart.
    EXPECT_EQ(Admin("user grant alice 1111111111", &code), "granted 1111111111 to alice\n");
    Remote("alice", "save books " + ShellQuote(dir_ / "b.snap"), &code, "pw1");
    EXPECT_EQ(code, 0);
    out = Remote("alice", "query " + ShellQuote("select BTitle, length(BTXT) from books"), &code, "pw1");
    EXPECT_EQ(nlohmann::json::parse(out)["rows"].size(), 1u);
    EXPECT_NE(out.find("102400"), std::string::npos) << out;
    Remote("alice", "exec " + ShellQuote("delete from books where primaryguid='{B}'"), &code, "pw1");
    EXPECT_EQ(code, 0);

    // A score whose name would be a formula in a spreadsheet, and a notice with terminal controls.
    lq::Dataset sc;
    sc.setFields({{"primaryguid", lq::FieldType::String, 50}, {"sip", lq::FieldType::String, 30},
                  {"uname", lq::FieldType::String, 30},       {"sdw", lq::FieldType::String, 50},
                  {"sxm", lq::FieldType::String, 30},         {"szy", lq::FieldType::String, 30},
                  {"testdate", lq::FieldType::String, 20},    {"starttime", lq::FieldType::String, 30},
                  {"endtime", lq::FieldType::String, 30},     {"scj", lq::FieldType::String, 20}});
    sc.open();
    sc.append();
    sc.setValue("primaryguid", "{S}");
    sc.setValue("uname", "alice");
    // As a CSV cell this must come out with an apostrophe in front, so that a spreadsheet takes it
    // as text, and with its inner quotes doubled.
    sc.setValue("sxm", "=HYPERLINK(\"http://x\",\"y\")");
    // The comma inside the value forces quotes around the cell; without them the row would gain a
    // column.
    sc.setValue("scj", "9,5");
    sc.post();
    ASSERT_TRUE(lq::SaveSnapshotFile(sc, dir_ / "s.snap"));
    Remote("alice", "save scores " + ShellQuote(dir_ / "s.snap"), &code, "pw1");
    EXPECT_EQ(code, 0);
    Remote("alice", "notice " + ShellQuote("10.0.0.2  alice  上线了\x1b[2J\x1b]0;owned\x07"), &code, "pw1");
    EXPECT_EQ(code, 0);
    out = Admin("notices", &code);
    // The escape and bell bytes are printed as the visible text \x1B and \x07, while the Chinese
    // characters stay as they are. The account and address in front come from the listing, not
    // from the notice's text.
    EXPECT_NE(out.find("alice  127.0.0.1  10.0.0.2  alice  上线了\\x1B[2J\\x1B]0;owned\\x07"), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(Admin("scores", &code),
              "primaryguid,sip,uname,sdw,sxm,szy,testdate,starttime,endtime,scj\n"
              "{S},,alice,,\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",,,,,\"9,5\"\n");
    EXPECT_EQ(Admin("rules set --time 45 --digits 10101010", &code), "time 45 minutes, switches 10101010\n");
    EXPECT_EQ(Admin("rules show", &code), "time 45 minutes, switches 10101010\n");
    // Exit code 1 means a known command that was refused, here for an unregistered account and
    // then for a malformed digit string; an unknown command gives 2.
    Admin("user grant nobody 1111", &code);
    EXPECT_EQ(code, 1);
    Admin("user grant alice 12", &code);
    EXPECT_EQ(code, 1);
    Admin("frobnicate", &code);
    EXPECT_EQ(code, 2);
}

TEST_F(ServerTools, ExchangeFilesGoIntoTheServersBankAndComeBack) {
    int code;
    Remote("teacher", "register " + ShellQuote("Teacher T"), &code, "pw2");
    ASSERT_EQ(code, 0);
    ASSERT_EQ(Admin("user grant teacher 1111111111", &code), "granted 1111111111 to teacher\n");
    const std::string server = "127.0.0.1:" + std::to_string(server_->port());
    // Captures code by reference, so the checks after a call see the exit code of that call.
    auto Exchange = [&](const std::string& args) {
        return RunCommand("LANQIAO_PASSWORD=pw2 " + std::string(EXAMTOOL_PATH) + " exchange " + args + " 2>&1", &code);
    };
    std::string out = Exchange("import --spec JSJ --user teacher " + ShellQuote(EXCHANGE_FIXTURES "/moodle.xml") + " " +
                               server);
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("已导入 5 道题"), std::string::npos) << out;
    // Counts the rows on the server itself, so the check does not rest on the import's own
    // message.
    out = Remote("teacher", "query " + ShellQuote("select kemu,kind from questions where spec='JSJ'"), &code, "pw2");
    EXPECT_EQ(nlohmann::json::parse(out)["rows"].size(), 5u);
    // The order of the last two arguments gives the direction: import takes the file and then the
    // server, export the server and then the file.
    out = Exchange("export --spec JSJ --user teacher " + server + " " + ShellQuote(dir_ / "back.gift"));
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("已导出 5 道题"), std::string::npos) << out;
}

// The import hands the server several exchanges at once; one refused in the middle stops it there:
// the bank holds the exchanges before it and nothing after it, and the message counts them.
TEST_F(ServerTools, AnImportStopsAtTheFirstRefusedExchangeAndStoresNothingAfterIt) {
    int code;
    Remote("teacher", "register " + ShellQuote("Teacher T"), &code, "pw2");
    ASSERT_EQ(code, 0);
    ASSERT_EQ(Admin("user grant teacher 1111111111", &code), "granted 1111111111 to teacher\n");
    // Question 100 carries a picture of 200 KB, question 200 a stem of 100 KB: real sizes in the
    // exchanges that go together.
    const std::string picture = lqtest::UnrepeatedBytes(200 * 1024, "\x89PNG\r\n\x1a\n");
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
    // terminating zero, hence the + 1. For 204800 bytes that is 68267 groups, 273068 characters
    // and the zero; the resize to the returned length drops the zero again.
    std::string base64(4 * ((picture.size() + 2) / 3) + 1, '\0');
    base64.resize(size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                         reinterpret_cast<const unsigned char*>(picture.data()), int(picture.size()))));
    std::string escaped;   // GIFT's specials in the picture's address
    // Of GIFT's special characters only the colon after "data" and the base64 padding "=" can
    // occur in this address.
    for (char c : "data:image/png;base64," + base64) escaped += c == ':' || c == '=' ? std::string("\\") + c : std::string(1, c);
    std::string gift;
    // The blank line after each question is what separates questions in GIFT.
    for (int i = 1; i <= 1200; ++i) {
        if (i == 100) gift += "[html]题100<br><img src=\"" + escaped + "\"> {TRUE}\n\n";
        else if (i == 200) gift += "题200" + std::string(100 * 1024, 'x') + " {TRUE}\n\n";
        else gift += "题" + std::to_string(i) + " {TRUE}\n\n";
    }
    lqtest::WriteFile(dir_ / "many.gift", gift);
    const std::string db = dir_ / "s.db";
    // The trigger lives in the database's schema, so it also acts on the running server's inserts
    // and makes the store itself refuse question 700.
    ASSERT_EQ(RunCommand("sqlite3 " + ShellQuote(db) +
                             " \"create trigger refuse before insert on questions when new.ti='题700' "
                             "begin select raise(abort, 'refused'); end\"",
                         &code),
              "");
    const std::string server = "127.0.0.1:" + std::to_string(server_->port());
    std::string out = RunCommand("LANQIAO_PASSWORD=pw2 " + std::string(EXAMTOOL_PATH) +
                                     " exchange import --spec JSJ --chapter 第一章 --user teacher " +
                                     ShellQuote(dir_ / "many.gift") + " " + server + " 2>&1",
                                 &code);
    EXPECT_EQ(code, 1) << out;
    // 500 and 700 add up to the 1200 in the file. Questions 501 to 699 count as not written
    // although the trigger would accept them: they share an exchange with question 700, which is
    // stored whole or not at all.
    EXPECT_NE(out.find("已写入题库 500 题,还有 700 题没有写入。"), std::string::npos) << out;
    // substr from position 2 skips the leading 题, and the cast reads the digits up to the first
    // other character, so "题200xxx" gives 200. A count of 500 with a maximum of 500 means the
    // first 500 questions went in.
    out = Remote("teacher", "query " + ShellQuote("select count(*), max(cast(substr(ti, 2) as integer)) from questions"),
                 &code, "pw2");
    const auto rows = nlohmann::json::parse(out)["rows"];
    ASSERT_EQ(rows.size(), 1u) << out;
    EXPECT_EQ(rows[0]["values"], nlohmann::json::parse("[500, 500]")) << out;
    out = Remote("teacher",
                 "query " + ShellQuote("select (select max(length(picture)) from questions), "
                                       "(select max(length(ti)) from questions)"),
                 &code, "pw2");
    // The picture has its original byte length, so it was stored decoded, not as base64. SQLite's
    // length counts characters in text: 题 and three digits make 4, plus 102400 times x.
    EXPECT_EQ(nlohmann::json::parse(out)["rows"][0]["values"],
              nlohmann::json::array({int(picture.size()), 4 + 100 * 1024}))   // the stem in characters
        << out.substr(0, 2000);
}

TEST_F(ServerTools, TerminationStopsARunningStatement) {
    int code;
    Remote("alice", "register " + ShellQuote("Alice A"), &code, "pw1");
    ASSERT_EQ(code, 0);
    // A query far past any deadline is running when SIGTERM comes: the server stops at once.
    std::string cross = "(values(1),(2),(3),(4),(5),(6),(7),(8),(9),(10))", sql = "select count(*) from " + cross;
    // With the first one this joins 13 lists of ten rows, 10^13 combinations to count.
    for (int i = 0; i < 12; ++i) sql += "," + cross;
    // The trailing & puts the query in the background, and its output goes to /dev/null so that
    // nothing keeps RunCommand waiting for it.
    const std::string cmd = std::string(EXAMTOOL_PATH) + " remote --host 127.0.0.1 --port " +
                            std::to_string(server_->port()) + " --user alice query " + ShellQuote(sql) +
                            " >/dev/null 2>&1 &";
    RunCommand("LANQIAO_PASSWORD=pw1 " + cmd, &code);
    // Gives the tool time to log in and start the statement; stopping earlier could pass without
    // any statement running.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto t0 = std::chrono::steady_clock::now();
    const int status = server_->Stop(SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    // The server must end by itself with code 0; being killed by the signal would not count as an
    // exit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ServerTools, InitMakesTheCertificateOnceAndClientsPinItsFingerprint) {
    int code;
    // A SHA-256 fingerprint is 32 bytes: 64 hex digits and 31 separators make 95 characters.
    // Without the label the result is empty, which the size check below catches.
    auto fingerprintIn = [](const std::string& out) {
        const std::string key = "certificate fingerprint (SHA-256) ";
        const size_t at = out.find(key);
        return at == std::string::npos ? std::string() : out.substr(at + key.size(), 95);
    };
    // The server's first start made the pair in its store folder; init shows it and keeps it.
    auto out = Admin("init", &code);
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("certificate " + (dir_ / "examserver.crt") + " (key " + (dir_ / "examserver.key") + ")"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("new certificate"), std::string::npos) << out;
    const std::string first = fingerprintIn(out);
    ASSERT_EQ(first.size(), 95u) << out;
    struct stat st{};
    ASSERT_EQ(stat((dir_ / "examserver.key").c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type; the private key must be readable
    // and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The client pins what the terminal shows.
    lq::HttpRemoteService client(server_->port());
    client.setKnownServersFile(dir_ / "known.txt");
    // The login is refused, yet the fingerprint is pinned, since the certificate is seen before
    // the password is judged. An unknown account gets the same answer as a wrong password.
    EXPECT_EQ(client.Login("127.0.0.1", "nobody", "x"), lq::SessionOutcome::WrongPassword);
    std::string known;
    ASSERT_TRUE(lq::ReadRegularFile(dir_ / "known.txt", 4096, known, nullptr));
    EXPECT_EQ(known, "127.0.0.1:" + std::to_string(server_->port()) + "\tlogin\t" + first + "\n");

    // A new pair on request, with the warning about the clients.
    out = Admin("init --new-certificate", &code);
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("new certificate"), std::string::npos) << out;
    EXPECT_NE(out.find("ini/knownservers.txt"), std::string::npos) << out;
    EXPECT_NE(fingerprintIn(out), first);
    // A plain init afterwards shows the new pair again, so the replacement happened once and was
    // kept.
    EXPECT_EQ(fingerprintIn(Admin("init", &code)), fingerprintIn(out));

    // Half a pair is not replaced behind the administrator's back: init and the server refuse it.
    server_->Stop(SIGTERM);
    // Leaves the certificate without its key.
    ASSERT_EQ(unlink((dir_ / "examserver.key").c_str()), 0);
    out = Admin("init", &code);
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("--new-certificate"), std::string::npos) << out;
    lqtest::ServerProcess halfPair(EXAMSERVER_PATH, dir_ / "s.db");
    EXPECT_FALSE(halfPair.running());
}

TEST_F(ServerTools, RemoteNeverSendsThePasswordInPlainText) {
    lq::Dataset one;
    one.setFields({{"x", lq::FieldType::String, 10}});
    one.open();
    one.append();
    one.setValue("x", "1");
    one.post();
    // A valid one-row reply, so that the --plain query further down can succeed.
    const std::string snapshot = lq::SnapshotBytes(one);
    for (bool reset : {false, true}) {
        lqtest::RawListener fake([&](int) { return lqtest::HttpReply(200, snapshot); }, reset);
        const std::string cmd = "LANQIAO_PASSWORD=pw-Secret " + std::string(EXAMTOOL_PATH) +
                                " remote --host 127.0.0.1 --port " + std::to_string(fake.port()) + " --user alice ";
        int code;
        auto out = RunCommand(cmd + "query 'select 1' 2>&1", &code);
        EXPECT_EQ(code, 1) << out;
        // No HTTP request may have been recorded, and the raw bytes received are searched as well,
        // in case the password arrived outside a request.
        EXPECT_TRUE(fake.requests().empty()) << reset;
        EXPECT_EQ(fake.received().find("pw-Secret"), std::string::npos) << reset;
        if (reset) continue;
        EXPECT_NE(out.find("旧版服务器"), std::string::npos) << out;
        // An old server named as such: the plain protocol, and still no password.
        out = RunCommand(cmd + "--plain query 'select 1' 2>&1", &code);
        EXPECT_EQ(code, 0) << out;
        ASSERT_EQ(fake.requests().size(), 1u);
        // The old protocol's request names the account but carries no password.
        EXPECT_TRUE(fake.requests()[0].starts_with("GET http://GetData=alice_#&_Getdata:"));
        EXPECT_EQ(fake.received().find("pw-Secret"), std::string::npos);
    }
}

TEST_F(ServerTools, UnreachableServerFailsAfterItsAttempts) {
    // Read while the server still runs; afterwards nothing listens on this port.
    const uint16_t port = server_->port();
    server_->Stop(SIGTERM);
    int code;
    auto out = RunCommand(std::string(EXAMTOOL_PATH) + " remote --host 127.0.0.1 --port " + std::to_string(port) +
                              " --user a query 'select 1' 2>&1",
                          &code);
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("6 attempts"), std::string::npos) << out;
}

// The store, its journal and the notices hold password hashes: its owner's alone, also when an
// older version left them readable; an account carried over without a password gets one here.
TEST_F(ServerTools, StoreFilesAreTheOwnersAndAPasswordIsSetByTheAdministrator) {
    int code;
    auto out = Remote("alice", "register " + ShellQuote("Alice A"), &code, "pw1");
    ASSERT_EQ(code, 0) << out;
    // Makes the server write its notices file, which the loop below expects to exist.
    out = Remote("alice", "notice hello 2>&1", &code, "pw1");
    ASSERT_EQ(code, 0) << out;
    const std::string db = dir_ / "s.db";
    // The -wal journal is there while the database is open, so it is checked with the server
    // running and left out of the loop after the restart.
    for (const std::string f : {db, db + "-wal", db + ".notices"}) {
        struct stat st {};
        ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
        // 077 picks the bits for group and others; none of them may be set.
        EXPECT_EQ(st.st_mode & 077, 0u) << f;
    }
    server_.reset();
    ::chmod(db.c_str(), 0644);
    ::chmod((db + ".notices").c_str(), 0644);
    // A carried-over account without a stored password.
    EXPECT_EQ(RunCommand("sqlite3 " + ShellQuote(db) + " \"update users set upwd=null where uname='alice'\"", &code), "");
    // This start has to take back the 0644 modes set above.
    server_ = std::make_unique<lqtest::ServerProcess>(EXAMSERVER_PATH, db);
    ASSERT_TRUE(server_->running());
    for (const std::string f : {db, db + ".notices"}) {
        struct stat st {};
        ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 077, 0u) << f;
    }
    EXPECT_NE(Admin("user list", &code).find("(no password"), std::string::npos);
    // The password is a blank because Remote would leave out an empty one. An account without a
    // stored password must not let it in.
    out = Remote("alice", "query " + ShellQuote("select * from spectree") + " 2>&1", &code, " ");
    EXPECT_EQ(code, 1) << out;
    // The new password is read from standard input, which Admin cannot supply, so the command is
    // built here. It is set as Fresh1 and used as fresh1, again with letter case ignored.
    out = RunCommand("echo 'Fresh1' | " + std::string(EXAMSERVER_PATH) + " user password alice --db " + ShellQuote(db) +
                         " 2>&1",
                     &code);
    ASSERT_EQ(code, 0) << out;
    out = Remote("alice", "query " + ShellQuote("select * from spectree"), &code, "fresh1");
    EXPECT_EQ(code, 0) << out;
}

}  // namespace
