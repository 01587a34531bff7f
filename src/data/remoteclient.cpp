#include "data/remoteclient.h"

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

namespace lq {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

constexpr std::string_view kQueryContentType = "application/x-www-form-urlencoded";
constexpr std::string_view kBinaryContentType = "Application/octet-stream";
constexpr std::string_view kQuerySuffix = "Getdata";
constexpr std::string_view kCommandSuffix = "ExecSQL";
constexpr std::string_view kCrLf = "\r\n";
// A reply body larger than this is treated as a broken exchange.
constexpr uint64_t kMaxReplyBody = 1024ull * 1024 * 1024;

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

std::string WithCrLf(std::string_view text) {
    std::string body(text);
    body += kCrLf;
    return body;
}

}  // namespace

uint16_t ServerPortFromEnvironment() {
    const char* env = std::getenv("LANQIAO_SERVER_PORT");
    if (!env || !*env) return kDefaultServerPort;
    char* end = nullptr;
    long v = std::strtol(env, &end, 10);
    if (*end != '\0' || v < 1 || v > 65535) return kDefaultServerPort;
    return uint16_t(v);
}

std::string TargetText(std::string_view op, std::string_view user, std::string_view suffix) {
    std::string raw;
    raw.reserve(op.size() + user.size() + suffix.size() + 8);
    raw.append(op).append("=").append(user).append(kTargetSeparator).append(suffix);
    std::string out;
    out.reserve(raw.size());
    for (char c : raw) {
        if (c == ' ')
            out.append(kSpaceReplacement);
        else
            out.push_back(c);
    }
    return out;
}

std::string BuildRequest(std::string_view method, std::string_view targetText, uint16_t port,
                         std::string_view contentType, std::string_view body) {
    std::string r;
    r.reserve(256 + targetText.size() * 2 + body.size());
    r.append(method).append(" http://").append(targetText).append(":").append(std::to_string(port));
    r.append("/ HTTP/1.0").append(kCrLf);
    r.append("Host: ").append(targetText).append(kCrLf);
    r.append("Keep-Alive: 300").append(kCrLf);
    r.append("Proxy-Connection: keep-alive").append(kCrLf);
    r.append("User-Agent: Mozilla/4.0 (compatible; Synapse)").append(kCrLf);
    r.append("Content-Type: ").append(contentType).append(kCrLf);
    r.append("Content-Length: ").append(std::to_string(body.size())).append(kCrLf);
    r.append(kCrLf);
    r.append(body);
    return r;
}

std::optional<ParsedTarget> ParseTarget(std::string_view t) {
    constexpr std::string_view prefix = "http://";
    if (t.size() < prefix.size() || t.substr(0, prefix.size()) != prefix) return std::nullopt;
    t.remove_prefix(prefix.size());
    // ":" port "/" at the end.
    if (t.empty() || t.back() != '/') return std::nullopt;
    t.remove_suffix(1);
    size_t digits = 0;
    while (digits < t.size() && t[t.size() - 1 - digits] >= '0' && t[t.size() - 1 - digits] <= '9') ++digits;
    if (digits == 0 || digits > 5 || digits == t.size() || t[t.size() - 1 - digits] != ':') return std::nullopt;
    t.remove_suffix(digits + 1);

    std::string text;
    text.reserve(t.size());
    for (size_t i = 0; i < t.size();) {
        if (t.substr(i, kSpaceReplacement.size()) == kSpaceReplacement) {
            text.push_back(' ');
            i += kSpaceReplacement.size();
        } else {
            text.push_back(t[i++]);
        }
    }
    size_t eq = text.find('=');
    size_t sep = text.rfind(kTargetSeparator);
    if (eq == std::string::npos || sep == std::string::npos || sep < eq + 1) return std::nullopt;
    ParsedTarget p;
    p.op = text.substr(0, eq);
    p.user = text.substr(eq + 1, sep - eq - 1);
    p.suffix = text.substr(sep + kTargetSeparator.size());
    if (p.op.empty()) return std::nullopt;
    return p;
}

bool CarriableInTarget(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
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

bool HttpRemoteService::Exchange(const std::string& host, std::string_view method, std::string_view targetText,
                                 std::string_view contentType, std::string_view body) {
    lastAttempts_ = 0;
    lastStatus_ = 0;
    lastBody_.clear();
    lastError_.clear();
    if (!CarriableInTarget(targetText)) {
        lastError_ = "control character in the request target";
        return false;
    }
    const std::string request = BuildRequest(method, targetText, port_, contentType, body);
    while (lastAttempts_ < kMaxAttempts) {
        ++lastAttempts_;
        if (Attempt(host, request)) {
            if (lastStatus_ >= 200 && lastStatus_ < 300) return true;
            lastError_ = "server answered with status " + std::to_string(lastStatus_);
            return false;
        }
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
        lastBody_ = std::move(parser.get().body());
        return true;
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return false;
    }
}

}  // namespace lq
