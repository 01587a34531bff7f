// The HTTP client of the remote data service, with its sessions and the servers it has met.
#pragma once

#include "data/dataaccess.h"
#include "data/protocol.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

struct ssl_session_st;

namespace lq {

class RemoteConnection;

// Port of the data server: 80, or LANQIAO_SERVER_PORT when it holds a valid port number.
uint16_t ServerPortFromEnvironment();

// The data-access operations of the network edition over the given transport, as a program logged
// in as user on host uses them.
DataAccess NetworkAccess(RemoteService& remote, std::string host, std::string user);

// The servers this program has met, by address ("host:port"), as ssh keeps host keys: a server that
// once answered the login exchange must always answer it, and one that answered it over TLS must
// always show the same certificate, so nobody else at that address can pass for it or turn the
// client back to plain text. Kept in a small text file, one "address<TAB>login[<TAB>fingerprint]"
// line each (the SHA-256 fingerprint of the certificate). Removing a line is how a user confirms a
// server's new certificate.
//
// Beside it an administrator's pin file (read only, never written) pins servers before the first
// login: lines "address<TAB>login<TAB>fingerprint" or just "address fingerprint" (any blanks). A
// fingerprint pinned there is the one that counts for its address.
class KnownServers {
public:
    KnownServers() = default;
    // Reads the files (a missing one is empty); later changes are written to path.
    explicit KnownServers(std::string path, std::string pinPath = {});
    bool SpokeLogin(const std::string& address) const { return servers_.count(address) || pins_.count(address); }
    // The pinned certificate fingerprint ("" when none).
    std::string Fingerprint(const std::string& address) const;
    // Whether the fingerprint comes from the administrator's pin file.
    bool PinnedByAdministrator(const std::string& address) const { return pins_.count(address) > 0; }
    // Records the first login exchange (and the first certificate) seen at the address; a
    // fingerprint once recorded is kept.
    void RememberLogin(const std::string& address, const std::string& fingerprint = {});
    const std::string& path() const { return path_; }
    const std::string& pinPath() const { return pinPath_; }

private:
    struct Server {
        std::string mark, fingerprint;
    };
    std::string path_, pinPath_;
    std::map<std::string, Server> servers_;
    std::map<std::string, std::string> pins_;   // address -> fingerprint, from the pin file
};

// The administrator's pin file of an installed program: knownservers.txt beside the desktop
// entry's start script, found from the folder of the running executable.
std::string PinFileBesideProgram();

// The client. At most six attempts for transport failures; a reply whose status is not 2xx is a
// refusal: false at once, not tried again. The plain protocol opens a fresh connection per attempt;
// over TLS the connection of the last exchange is used again while the server keeps it (a request
// that finds it closed goes on a new connection within the same attempt).
//
// Every exchange goes over TLS, except to an address the user set to the old plain protocol
// (SetPlainProtocol). A failed or refused handshake is never followed by plain text. A server whose
// certificate is pinned is only spoken to while it shows that certificate (a refusal otherwise,
// with the user's message in lastError, before any request is sent); one whose certificate is not
// pinned yet is spoken to only once the trust question said yes. Login and Register never go to a
// plain-protocol address: Login answers PlainServer at once, and the caller checks the user as the
// old program did, without sending the password.
//
// After a successful Login or Register with a server, every request to it carries the session
// header, and the password is held in memory for the session's life (wiped at Logout and when the
// object ends): when the server answers that it knows no such session (it restarted), the client
// logs in again by itself and repeats the request once; when the held password does not open a
// session, it asks the user for it (AskPassword).
class HttpRemoteService : public RemoteService {
public:
    HttpRemoteService();
    explicit HttpRemoteService(uint16_t port);
    ~HttpRemoteService() override;
    HttpRemoteService(HttpRemoteService&&) noexcept;
    HttpRemoteService& operator=(HttpRemoteService&&) noexcept;

    bool RequestData(const std::string& host, const std::string& user, std::string_view sql,
                     std::string& reply) override;
    bool PostCommand(const std::string& host, const std::string& user, std::string_view op,
                     std::string_view text) override;
    bool PostRecord(const std::string& host, const std::string& user, std::string_view table,
                    std::string_view snapshot) override;
    bool PostExam(const std::string& host, const std::string& user, std::string_view action, std::string_view body,
                  std::string& reply, int& status) override;
    bool HasSession(const std::string& host) const override { return !sessionToken(host).empty(); }
    std::unique_ptr<RemoteService> Companion(const std::string& host) const override;
    // The multi-row save goes to a server over TLS whose last reply named its row limit.
    int RowsPerExchange(const std::string& host) override;
    bool PostRecords(const std::string& host, const std::string& user, std::string_view table,
                     std::string_view snapshot) override;
    // kSavesOnTheWay saves on the way at once on the kept connection to a server that names
    // kChainHeader (the first one, or any after a failed run, goes the usual way).
    int PostRecordsInOrder(const std::string& host, const std::string& user, std::string_view table, int count,
                           const std::function<std::string(int)>& snapshot) override;
    SessionOutcome Login(const std::string& host, const std::string& user, std::string_view password) override;
    SessionOutcome Register(const std::string& host, const std::string& user, std::string_view password,
                            std::string_view fullName, std::string_view loginIp) override;
    void Logout(const std::string& host) override;
    void SetPlainProtocol(const std::string& host, bool on) override;
    void SetQuestions(TrustNewServer trust, AskPassword askPassword) override {
        trust_ = std::move(trust);
        askPassword_ = std::move(askPassword);
    }
    std::string LastError() const override { return lastError_; }

    // Where the servers met are remembered (default: for the life of this object only), and the
    // administrator's pin file read beside it.
    void setKnownServersFile(const std::string& path, const std::string& pinPath = {}) {
        known_ = KnownServers(path, pinPath);
    }
    // The session token held for a host ("" without a session).
    std::string sessionToken(const std::string& host) const;

    uint16_t port() const { return port_; }
    void setPort(uint16_t p) { port_ = p; }
    // Limit on waiting for each piece of reply data (90 s).
    void setReadTimeout(std::chrono::milliseconds t) { readTimeout_ = t; }
    void setConnectTimeout(std::chrono::milliseconds t) { connectTimeout_ = t; }
    // Limit on the TLS handshake (10 s); one not finished in time is a failed attempt.
    void setHandshakeTimeout(std::chrono::milliseconds t) { handshakeTimeout_ = t; }

    // About the last exchange: attempts made, HTTP status (0 without a reply), body, error text.
    int lastAttempts() const { return lastAttempts_; }
    // Whether the last exchange went over TLS.
    bool lastTls() const { return lastTls_; }
    // Whether it took up the TLS session of an earlier connection to the server.
    bool lastTlsResumed() const { return lastResumed_; }
    int lastStatus() const { return lastStatus_; }
    const std::string& lastBody() const { return lastBody_; }
    const std::string& lastError() const { return lastError_; }

    static constexpr int kMaxAttempts = 6;

private:
    void ReloadKnownServers();
    // Data exchanges: true on a 2xx reply.
    bool Exchange(const std::string& host, std::string_view method, std::string_view targetText,
                  std::string_view contentType, std::string_view body);
    // One request with its retries: true when a reply arrived (status in lastStatus_).
    bool Send(const std::string& host, std::string_view method, std::string_view targetText,
              std::string_view contentType, std::string_view body, bool withSession);
    enum class Result { Reply, Failed, Refused };
    // request: the plain protocol's bytes; tlsRequest: the same asking to keep the connection.
    Result Attempt(const std::string& host, const std::string& request, const std::string& tlsRequest, bool tls);
    // Whether the user trusts a certificate not pinned yet (asked once per address and certificate).
    bool TrustedNow(const std::string& address, const std::string& fingerprint);
    // The reply's status and the start of its body as the error text.
    void StatusFailed();
    // The extra header lines of a request: the session's token (withSession), and over TLS the wish to
    // keep the connection.
    std::string Headers(const std::string& host, bool withSession, bool tls) const;
    // A new session for the held (or asked) password after the server forgot the last one.
    bool LoginAgain(const std::string& host);
    // Keeps the password of a session just opened.
    SessionOutcome Opened(const std::string& address, const std::string& user, std::string_view password,
                          SessionOutcome r);
    // Login or Register at an address set to the plain protocol.
    SessionOutcome PlainSession(const std::string& address);
    // The outcome of a session exchange that got no reply.
    SessionOutcome Unsent() const;
    bool Plain(const std::string& address) const {
        return plain_.count(address) > 0 && known_.Fingerprint(address).empty();
    }
    // Sends the request and reads the reply; nothingBack: failed before any byte of a reply.
    Result Transfer(RemoteConnection& conn, const std::string& request, bool& nothingBack);
    // Reads one reply: pending holds the bytes received and not yet taken, before and after.
    Result ReadReply(RemoteConnection& conn, std::string& pending, bool& nothingBack);
    // The saves from `first` on, kSavesOnTheWay on the way at once on conn; answers how many were
    // acknowledged.
    int PostRecordsOnConnection(const std::string& host, std::unique_ptr<RemoteConnection> conn,
                                const std::string& target, int first, int count,
                                const std::function<std::string(int)>& snapshot);
    void Keep(const std::string& address, std::unique_ptr<RemoteConnection> conn);
    // A kept connection idle longer than this is not used: the server closes idle ones after 2 s.
    static constexpr std::chrono::milliseconds kIdleReuse{1000};
    SessionOutcome SessionReply(const std::string& host);
    std::string Address(const std::string& host) const { return host + ":" + std::to_string(port_); }

    uint16_t port_;
    std::chrono::milliseconds readTimeout_{90000};
    std::chrono::milliseconds connectTimeout_{75000};
    std::chrono::milliseconds handshakeTimeout_{10000};
    int maxAttempts_ = kMaxAttempts;
    int lastAttempts_ = 0;
    int lastStatus_ = 0;
    std::string lastBody_;
    std::string lastError_;
    bool lastMarker_ = false;   // the reply carried the login marker
    int lastRows_ = 0;          // the row limit of the multi-row save the reply named (0: none)
    std::map<std::string, int> rowsPerExchange_;   // by address, from the server's last reply
    bool lastChain_ = false;    // the reply named kChainHeader
    std::map<std::string, bool> chains_;          // by address, from the server's last reply
    bool lastTls_ = false;
    bool lastResumed_ = false;
    bool lastRefused_ = false;  // the server was refused for its identity (lastError_ tells the user)
    bool lastNoTls_ = false;    // the server answered the handshake, but not as a TLS server
    bool lastDeclined_ = false; // the user did not trust a new server's certificate
    std::string lastFingerprint_;
    KnownServers known_;
    std::map<std::string, std::string> tokens_;   // by address
    // The password of each session, by address: memory only, wiped when it is dropped.
    struct HeldLogin {
        std::string user, password;
        HeldLogin(std::string u, std::string_view p);
        HeldLogin(const HeldLogin&) = delete;
        HeldLogin& operator=(const HeldLogin&) = delete;
        ~HeldLogin();
    };
    std::map<std::string, std::unique_ptr<HeldLogin>> held_;
    std::map<std::string, std::string> sessionUsers_;   // who logged in, by address, until Logout
    std::set<std::string> plain_;                 // addresses set to the plain protocol
    std::map<std::string, std::string> trusted_;  // unpinned certificates the user trusted, by address
    TrustNewServer trust_;
    AskPassword askPassword_;
    bool loggingInAgain_ = false;
    std::map<std::string, std::shared_ptr<ssl_session_st>> tlsSessions_;   // TLS sessions to resume, by address
    std::map<std::string, std::unique_ptr<RemoteConnection>> idle_;         // TLS connections kept, by address
    bool lastKeepAlive_ = false;   // the last reply left its connection open
};

}  // namespace lq
