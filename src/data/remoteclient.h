// The HTTP client of the remote data service, with its sessions and the servers it has met.
#pragma once

#include "data/dataaccess.h"
#include "data/protocol.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lq {

// Port of the data server: 80, or LANQIAO_SERVER_PORT when it holds a valid port number.
uint16_t ServerPortFromEnvironment();

// The data-access operations of the network edition over the given transport, as a program logged
// in as user on host uses them.
DataAccess NetworkAccess(RemoteService& remote, std::string host, std::string user);

// The servers this program has met, by address ("host:port"): a server that once answered the
// login exchange must always answer it, so nobody at that address can turn the client back to the
// plain protocol. Kept in a small text file, one "address<TAB>mark" line each.
class KnownServers {
public:
    KnownServers() = default;
    // Reads the file (a missing one is empty); later changes are written to it.
    explicit KnownServers(std::string path);
    bool SpokeLogin(const std::string& address) const { return marks_.count(address) > 0; }
    void RememberLogin(const std::string& address);

private:
    std::string path_;
    std::map<std::string, std::string> marks_;
};

// The client. One fresh connection per attempt, at most six attempts for transport failures;
// a reply whose status is not 2xx is a refusal: false at once, not tried again.
//
// After a successful Login or Register with a server, every request to it carries the session
// header; without a session the requests are exactly the plain protocol's bytes.
class HttpRemoteService : public RemoteService {
public:
    HttpRemoteService();
    explicit HttpRemoteService(uint16_t port);

    bool RequestData(const std::string& host, const std::string& user, std::string_view sql,
                     std::string& reply) override;
    bool PostCommand(const std::string& host, const std::string& user, std::string_view op,
                     std::string_view text) override;
    bool PostRecord(const std::string& host, const std::string& user, std::string_view table,
                    std::string_view snapshot) override;
    SessionOutcome Login(const std::string& host, const std::string& user, std::string_view password) override;
    SessionOutcome Register(const std::string& host, const std::string& user, std::string_view password,
                            std::string_view fullName, std::string_view loginIp) override;
    void Logout(const std::string& host) override;
    std::string LastError() const override { return lastError_; }

    // Where the servers met are remembered (default: for the life of this object only).
    void setKnownServersFile(const std::string& path) { known_ = KnownServers(path); }
    // The session token held for a host ("" without a session).
    std::string sessionToken(const std::string& host) const;

    uint16_t port() const { return port_; }
    void setPort(uint16_t p) { port_ = p; }
    // Limit on waiting for each piece of reply data (90 s).
    void setReadTimeout(std::chrono::milliseconds t) { readTimeout_ = t; }
    void setConnectTimeout(std::chrono::milliseconds t) { connectTimeout_ = t; }

    // About the last exchange: attempts made, HTTP status (0 without a reply), body, error text.
    int lastAttempts() const { return lastAttempts_; }
    int lastStatus() const { return lastStatus_; }
    const std::string& lastBody() const { return lastBody_; }
    const std::string& lastError() const { return lastError_; }

    static constexpr int kMaxAttempts = 6;

private:
    // Data exchanges: true on a 2xx reply.
    bool Exchange(const std::string& host, std::string_view method, std::string_view targetText,
                  std::string_view contentType, std::string_view body);
    // One request with its retries: true when a reply arrived (status in lastStatus_).
    bool Send(const std::string& host, std::string_view method, std::string_view targetText,
              std::string_view contentType, std::string_view body, bool withSession);
    bool Attempt(const std::string& host, const std::string& request);
    SessionOutcome SessionReply(const std::string& host);
    std::string Address(const std::string& host) const { return host + ":" + std::to_string(port_); }

    uint16_t port_;
    std::chrono::milliseconds readTimeout_{90000};
    std::chrono::milliseconds connectTimeout_{75000};
    int lastAttempts_ = 0;
    int lastStatus_ = 0;
    std::string lastBody_;
    std::string lastError_;
    bool lastMarker_ = false;   // the reply carried the login marker
    KnownServers known_;
    std::map<std::string, std::string> tokens_;   // by address
};

}  // namespace lq
