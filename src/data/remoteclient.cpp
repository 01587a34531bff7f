// The HTTP client of the remote data service.
#include "data/remoteclient.h"

#include "core/settingsfile.h"
#include "core/utilities.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace lq {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

// A reply body larger than this is treated as a broken exchange.
constexpr uint64_t kMaxReplyBody = 1024ull * 1024 * 1024;
constexpr size_t kTokenLength = 64;
constexpr size_t kMaxKnownServersFile = 1 << 20;

// One blocking TCP connection with time limits on connecting, sending and each receive.
class Socket {
public:
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool Connect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout, std::string& error) {
        // An IPv4 address text (the usual server address) needs no resolver.
        sockaddr_in v4{};
        if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
            v4.sin_family = AF_INET;
            v4.sin_port = htons(port);
            addrinfo a{};
            a.ai_family = AF_INET;
            a.ai_socktype = SOCK_STREAM;
            a.ai_addr = reinterpret_cast<sockaddr*>(&v4);
            a.ai_addrlen = sizeof v4;
            return TryConnect(&a, timeout, error);
        }
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        const std::string service = std::to_string(port);
        int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
        if (rc != 0 || !res) {
            error = "cannot resolve " + host + ": " + ::gai_strerror(rc);
            return false;
        }
        bool ok = false;
        for (addrinfo* a = res; a && !ok; a = a->ai_next) ok = TryConnect(a, timeout, error);
        ::freeaddrinfo(res);
        return ok;
    }

    bool SendAll(std::string_view data, std::chrono::milliseconds timeout, std::string& error) {
        while (!data.empty()) {
            if (!Wait(POLLOUT, timeout, "send", error)) return false;
            ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                error = std::string("send: ") + std::strerror(errno);
                return false;
            }
            data.remove_prefix(size_t(n));
        }
        return true;
    }

    // Bytes received, 0 when the server closed the connection, -1 on error or time-out.
    long Receive(char* buf, size_t size, std::chrono::milliseconds timeout, std::string& error) {
        for (;;) {
            if (!Wait(POLLIN, timeout, "reply", error)) return -1;
            ssize_t n = ::recv(fd_, buf, size, 0);
            if (n >= 0) return long(n);
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            error = std::string("reply: ") + std::strerror(errno);
            return -1;
        }
    }

private:
    bool TryConnect(addrinfo* a, std::chrono::milliseconds timeout, std::string& error) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd_ < 0) {
            error = std::string("socket: ") + std::strerror(errno);
            return false;
        }
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd_, a->ai_addr, a->ai_addrlen) == 0) return true;
        if (errno != EINPROGRESS) {
            error = std::string("connect: ") + std::strerror(errno);
            return false;
        }
        if (!Wait(POLLOUT, timeout, "connect", error)) return false;
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            error = std::string("connect: ") + std::strerror(err);
            return false;
        }
        return true;
    }

    bool Wait(short events, std::chrono::milliseconds timeout, const char* what, std::string& error) {
        pollfd p{fd_, events, 0};
        for (;;) {
            int rc = ::poll(&p, 1, int(std::min<int64_t>(timeout.count(), INT32_MAX)));
            if (rc > 0) return true;
            if (rc == 0) {
                error = std::string(what) + ": timed out";
                return false;
            }
            if (errno != EINTR) {
                error = std::string(what) + ": " + std::strerror(errno);
                return false;
            }
        }
    }

    int fd_ = -1;
};

}  // namespace

uint16_t ServerPortFromEnvironment() {
    const char* env = std::getenv("LANQIAO_SERVER_PORT");
    if (!env || !*env) return kDefaultServerPort;
    char* end = nullptr;
    long v = std::strtol(env, &end, 10);
    if (*end != '\0' || v < 1 || v > 65535) return kDefaultServerPort;
    return uint16_t(v);
}

DataAccess NetworkAccess(RemoteService& remote, std::string host, std::string user) {
    DataAccess da;
    da.networkEdition = true;
    da.serverHost = std::move(host);
    da.userName = std::move(user);
    da.remote = &remote;
    return da;
}

HttpRemoteService::HttpRemoteService() : port_(ServerPortFromEnvironment()) {}
HttpRemoteService::HttpRemoteService(uint16_t port) : port_(port) {}

KnownServers::KnownServers(std::string path) : path_(std::move(path)) {
    std::string text;
    if (path_.empty() || !ReadRegularFile(path_, kMaxKnownServersFile, text, nullptr)) return;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        const size_t tab = line.find('\t');
        if (tab != std::string::npos && tab > 0) marks_[line.substr(0, tab)] = line.substr(tab + 1);
    }
}

void KnownServers::RememberLogin(const std::string& address) {
    if (marks_.count(address)) return;
    marks_[address] = "login";
    if (path_.empty()) return;
    std::string text;
    for (const auto& [a, m] : marks_) text += a + "\t" + m + "\n";
    ReplaceFileContents(path_, text);
}

bool HttpRemoteService::RequestData(const std::string& host, const std::string& user, std::string_view sql,
                                    std::string& reply) {
    if (!Exchange(host, "GET", TargetText(kOpGetData, user, kQuerySuffix), kQueryContentType, WithCrLf(sql)))
        return false;
    reply = std::move(lastBody_);
    lastBody_.clear();
    return true;
}

bool HttpRemoteService::PostCommand(const std::string& host, const std::string& user, std::string_view op,
                                    std::string_view text) {
    return Exchange(host, "POST", TargetText(op, user, kCommandSuffix), kBinaryContentType, WithCrLf(text));
}

bool HttpRemoteService::PostRecord(const std::string& host, const std::string& user, std::string_view table,
                                   std::string_view snapshot) {
    return Exchange(host, "POST", TargetText(kOpRecord, user, table), kBinaryContentType, snapshot);
}

std::string HttpRemoteService::sessionToken(const std::string& host) const {
    auto it = tokens_.find(Address(host));
    return it == tokens_.end() ? std::string() : it->second;
}

SessionOutcome HttpRemoteService::Login(const std::string& host, const std::string& user, std::string_view password) {
    tokens_.erase(Address(host));
    if (!Send(host, "POST", TargetText(kOpLogin, user, kSessionSuffix), kQueryContentType,
              FormEncode({{"password", std::string(password)}}), false))
        return SessionOutcome::Unreachable;
    return SessionReply(host);
}

SessionOutcome HttpRemoteService::Register(const std::string& host, const std::string& user,
                                           std::string_view password, std::string_view fullName,
                                           std::string_view loginIp) {
    tokens_.erase(Address(host));
    const std::string body = FormEncode(
        {{"password", std::string(password)}, {"uxm", std::string(fullName)}, {"loginip", std::string(loginIp)}});
    if (!Send(host, "POST", TargetText(kOpRegister, user, kSessionSuffix), kQueryContentType, body, false))
        return SessionOutcome::Unreachable;
    return SessionReply(host);
}

void HttpRemoteService::Logout(const std::string& host) {
    if (sessionToken(host).empty()) return;
    Send(host, "POST", TargetText(kOpLogout, "", kSessionSuffix), kQueryContentType, "", true);
    tokens_.erase(Address(host));
}

SessionOutcome HttpRemoteService::SessionReply(const std::string& host) {
    const std::string address = Address(host);
    if (!lastMarker_) {
        if (known_.SpokeLogin(address)) {
            lastError_ = "the server at " + address + " no longer speaks the login exchange";
            return SessionOutcome::ServerChanged;
        }
        lastError_ = "the server at " + address + " speaks the plain protocol only";
        return SessionOutcome::PlainServer;
    }
    known_.RememberLogin(address);
    switch (lastStatus_) {
    case 200: {
        std::string token(WithoutTrailingCrLf(lastBody_));
        if (token.size() != kTokenLength || token.find_first_not_of("0123456789abcdef") != std::string::npos) {
            lastError_ = "the server answered the login without a valid session token";
            return SessionOutcome::Refused;
        }
        tokens_[address] = std::move(token);
        return SessionOutcome::Ok;
    }
    case kStatusNoSuchUser: return SessionOutcome::NoSuchUser;
    case kStatusWrongPassword: return SessionOutcome::WrongPassword;
    case kStatusNameTaken: return SessionOutcome::NameTaken;
    default:
        lastError_ = "the server refused (status " + std::to_string(lastStatus_) + "): " + lastBody_.substr(0, 200);
        return SessionOutcome::Refused;
    }
}

bool HttpRemoteService::Exchange(const std::string& host, std::string_view method, std::string_view targetText,
                                 std::string_view contentType, std::string_view body) {
    if (!Send(host, method, targetText, contentType, body, true)) return false;
    if (lastStatus_ >= 200 && lastStatus_ < 300) return true;
    lastError_ = "server answered with status " + std::to_string(lastStatus_) + ": " + lastBody_.substr(0, 200);
    // The server has forgotten the session (expired, or it restarted): a new login is needed.
    if (lastStatus_ == kStatusNoSession) tokens_.erase(Address(host));
    return false;
}

bool HttpRemoteService::Send(const std::string& host, std::string_view method, std::string_view targetText,
                             std::string_view contentType, std::string_view body, bool withSession) {
    lastAttempts_ = 0;
    lastStatus_ = 0;
    lastBody_.clear();
    lastError_.clear();
    lastMarker_ = false;
    if (!CarriableInTarget(targetText)) {
        lastError_ = "control character in the request target";
        return false;
    }
    std::string extra;
    if (withSession) {
        const std::string token = sessionToken(host);
        if (!token.empty()) extra = std::string(kSessionHeader) + ": " + token;
    }
    const std::string request = BuildRequest(method, targetText, port_, contentType, body, extra);
    while (lastAttempts_ < kMaxAttempts) {
        ++lastAttempts_;
        if (!Attempt(host, request)) continue;
        // A busy server (503) is an attempt that failed: tried again after a short pause.
        if (lastStatus_ != 503 || lastAttempts_ == kMaxAttempts) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(40 * lastAttempts_));
    }
    return false;
}

bool HttpRemoteService::Attempt(const std::string& host, const std::string& request) {
    lastStatus_ = 0;
    lastBody_.clear();
    try {
        Socket sock;
        if (!sock.Connect(host, port_, connectTimeout_, lastError_)) return false;
        if (!sock.SendAll(request, readTimeout_, lastError_)) return false;
        http::response_parser<http::string_body> parser;
        parser.eager(true);
        parser.body_limit(kMaxReplyBody);
        parser.header_limit(64 * 1024);
        std::string pending;   // received bytes the parser has not taken yet
        char buf[64 * 1024];
        while (!parser.is_done()) {
            // Each wait for reply data is limited separately.
            long n = sock.Receive(buf, sizeof buf, readTimeout_, lastError_);
            if (n < 0) return false;
            beast::error_code ec;
            if (n == 0) {
                if (!parser.got_some()) {
                    lastError_ = "reply: the server closed the connection without replying";
                    return false;
                }
                parser.put_eof(ec);
                if (ec || !parser.is_done()) {
                    lastError_ = "reply: the server closed the connection before the end of the reply";
                    return false;
                }
                break;
            }
            pending.append(buf, size_t(n));
            while (!pending.empty() && !parser.is_done()) {
                size_t used = parser.put(asio::buffer(pending), ec);
                if (ec == http::error::need_more) break;
                if (ec) {
                    lastError_ = "reply: " + ec.message();
                    return false;
                }
                pending.erase(0, used);
                if (used == 0) break;
            }
        }
        lastStatus_ = int(parser.get().result_int());
        const auto marker = parser.get()[std::string(kLoginMarkerHeader)];
        lastMarker_ = std::string_view(marker.data(), marker.size()) == kLoginMarkerValue;
        lastBody_ = std::move(parser.get().body());
        return true;
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return false;
    }
}

}  // namespace lq
