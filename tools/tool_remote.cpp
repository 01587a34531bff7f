// examtool remote --host H [--port P] --user U [--plain] query SQL | exec SQL | notice TEXT |
// save TABLE FILE | register FULLNAME: one exchange with the data server, exactly as the program
// makes it. With the password in LANQIAO_PASSWORD the tool logs in first (as the login dialog does);
// register creates the account with that password. Everything goes over TLS; --plain speaks the old
// plain protocol to an old server instead, and then the password is never sent.
#include "core/settingsfile.h"
#include "data/remoteclient.h"
#include "data/snapshot.h"
#include "snapshotjson.h"
#include "toolcommon.h"

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// Performs a single request against the data server, chosen by a verb after the options.
// RunRemoteCommand sets up one client, with port, plain protocol, pins and login in that order,
// and each verb then makes its call and returns. Registration branches off before the login.
// LoginFromEnvironment and UseAdministratorPins are also meant for the other commands, so that
// they all reach a server in the same way. Wrong usage returns 2, a failure 1.
int RemoteUsage() {
    std::cerr << "usage: examtool remote --host H [--port P] --user U [--plain] query SQL | exec SQL | notice TEXT |"
                 " save TABLE SNAPSHOT-FILE | register FULLNAME\n"
                 "The port defaults to LANQIAO_SERVER_PORT, else 80. The password is taken from LANQIAO_PASSWORD.\n"
                 "--plain: an old server of the plain protocol (no TLS); the password is never sent to it.\n";
    return 2;
}

// A nonzero status means the server answered, so its status and body explain the failure. With
// status 0 the client's own error and the number of attempts are given, if there is an error text.
int RemoteFail(const lq::HttpRemoteService& c, const std::string& what) {
    std::string msg = what;
    if (c.lastStatus() != 0)
        msg += ": server answered " + std::to_string(c.lastStatus()) + " " + c.lastBody();
    else if (!c.lastError().empty())
        msg += ": " + c.lastError() + " (" + std::to_string(c.lastAttempts()) + " attempts)";
    return lq::ToolFail("remote", msg);
}

}  // namespace

namespace lq {

void UseAdministratorPins(HttpRemoteService& client) { client.setKnownServersFile(std::string(), PinFileBesideProgram()); }

bool LoginFromEnvironment(HttpRemoteService& client, const std::string& host, const std::string& user,
                          std::string& error) {
    // Done before the password is looked at, so requests that go out without a login use the pins
    // too.
    UseAdministratorPins(client);
    const char* password = std::getenv("LANQIAO_PASSWORD");
    // A variable that is set but empty counts as no password.
    if (!password || !*password) return true;
    const auto r = client.Login(host, user, password);
    if (r == SessionOutcome::Ok || r == SessionOutcome::PlainServer) return true;
    // Two refusals have their own text; any other outcome becomes "login failed", and a caller can
    // add details from the client.
    error = r == SessionOutcome::WrongPassword ? "wrong password"
            : r == SessionOutcome::NoSuchUser  ? "no such user"
                                               : "login failed";
    return false;
}

}  // namespace lq

// argv[0] is "remote".
int RunRemoteCommand(int argc, char** argv) {
    std::string host, user;
    bool haveUser = false, plain = false;
    lq::HttpRemoteService client;
    int i = 1;
    for (; i < argc && std::string(argv[i]).rfind("--", 0) == 0; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--plain") {
            plain = true;
            // --plain takes no value, so this undoes half of the loop's step of 2: from i = 3 it
            // goes to 2 and then to 4, the next argument.
            --i;
            continue;
        }
        if (i + 1 >= argc) return RemoteUsage();
        const std::string val = argv[i + 1];
        if (opt == "--host") {
            host = val;
        } else if (opt == "--user") {
            user = val;
            haveUser = true;
        } else if (opt == "--port") {
            char* end = nullptr;
            long p = std::strtol(val.c_str(), &end, 10);
            // The check on *end refuses trailing text such as "80x", and the range check refuses
            // numbers that do not fit a port.
            if (val.empty() || *end || p < 1 || p > 65535) return RemoteUsage();
            client.setPort(uint16_t(p));
        } else {
            return RemoteUsage();
        }
    }
    // The user is checked by presence, not content, so --user "" is accepted, while an empty host
    // is not.
    if (host.empty() || !haveUser || i >= argc) return RemoteUsage();
    // Waits until the loop is over because it needs the host, which may follow --plain, and comes
    // before the login, which depends on the protocol.
    if (plain) client.SetPlainProtocol(host, true);
    const std::string verb = argv[i];
    // The number of arguments after the verb: "save T F" gives 2. Each verb compares it with what
    // it needs, and a mismatch ends in the usage text.
    const int rest = argc - i - 1;
    const char* password = std::getenv("LANQIAO_PASSWORD");
    // Handled ahead of the login because the account does not exist yet. It skips
    // LoginFromEnvironment, so it has to set the pins itself.
    if (verb == "register" && rest == 1) {
        if (!password || !*password) return lq::ToolFail("remote", "register needs the password in LANQIAO_PASSWORD");
        lq::UseAdministratorPins(client);
        const auto r = client.Register(host, user, password, argv[i + 1], "127.0.0.1");
        // Unlike in a login, a plain server is a failure here.
        if (r == lq::SessionOutcome::PlainServer)
            return lq::ToolFail("remote", "an old server of the plain protocol: register in the program");
        if (r != lq::SessionOutcome::Ok) return RemoteFail(client, "registration refused");
        return 0;
    }
    if (std::string why; !lq::LoginFromEnvironment(client, host, user, why)) return RemoteFail(client, why);
    if (verb == "query" && rest == 1) {
        std::string bytes;
        if (!client.RequestData(host, user, argv[i + 1], bytes)) return RemoteFail(client, "query failed");
        std::string err;
        auto j = lq::SnapshotToJson(bytes, &err);
        // A successful request only means that a reply arrived; its bytes can still fail to parse
        // as a snapshot.
        if (!j) return RemoteFail(client, "the reply is not a snapshot: " + err);
        std::cout << j->dump(1) << "\n";
        return 0;
    }
    if (verb == "exec" && rest == 1) {
        if (!client.PostCommand(host, user, lq::kOpExecute, argv[i + 1])) return RemoteFail(client, "exec failed");
        return 0;
    }
    if (verb == "notice" && rest == 1) {
        if (!client.PostCommand(host, user, lq::kOpNotice, argv[i + 1])) return RemoteFail(client, "notice failed");
        return 0;
    }
    if (verb == "save" && rest == 2) {
        std::string bytes, err;
        // The size works out to 268,435,456 bytes, which is 256 MiB.
        if (!lq::ReadRegularFile(argv[i + 2], size_t(256) << 20, bytes, &err))
            return lq::ToolFail("remote", "cannot read " + err);
        lq::Dataset ds;
        // The file is parsed before anything is posted, so one that is not a snapshot is reported
        // here and no record is sent.
        if (!lq::LoadSnapshotBytes(ds, bytes, &err)) {
            return lq::ToolFail("remote", std::string(argv[i + 2]) + ": " + err);
        }
        // As the program saves a row: the only row, or the current (first) one.
        if (ds.isEmpty()) {
            return lq::ToolFail("remote", std::string(argv[i + 2]) + " holds no row");
        }
        // What is sent is the result of RowSnapshot, not the bytes of the file.
        if (!client.PostRecord(host, user, argv[i + 1], lq::RowSnapshot(ds))) return RemoteFail(client, "save failed");
        return 0;
    }
    return RemoteUsage();
}
