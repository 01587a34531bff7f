#include "data/remoteclient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdlib>

namespace lq {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kQueryContentType = "application/x-www-form-urlencoded";
constexpr std::string_view kBinaryContentType = "Application/octet-stream";
constexpr std::string_view kQuerySuffix = "Getdata";
constexpr std::string_view kCommandSuffix = "ExecSQL";
constexpr std::string_view kCrLf = "\r\n";
// A reply body larger than this is treated as a broken exchange.
constexpr uint64_t kMaxReplyBody = 1024ull * 1024 * 1024;

// Runs one asynchronous operation on a private io_context and waits for it.
template <class Start>
beast::error_code Await(asio::io_context& ioc, Start&& start) {
    beast::error_code result;
    bool done = false;
    start([&](beast::error_code ec, auto&&...) {
        result = ec;
        done = true;
    });
    ioc.restart();
    while (!done && ioc.run_one() > 0) {
    }
    if (!done) result = asio::error::operation_aborted;
    return result;
}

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
        asio::io_context ioc;
        beast::tcp_stream stream(ioc);
        tcp::resolver resolver(ioc);
        beast::error_code ec;
        auto endpoints = resolver.resolve(host, std::to_string(port_), ec);
        if (ec) {
            lastError_ = "cannot resolve " + host + ": " + ec.message();
            return false;
        }
        stream.expires_after(connectTimeout_);
        ec = Await(ioc, [&](auto&& h) { stream.async_connect(endpoints, std::move(h)); });
        if (ec) {
            lastError_ = "connect: " + ec.message();
            return false;
        }
        stream.expires_after(readTimeout_);
        ec = Await(ioc, [&](auto&& h) { asio::async_write(stream, asio::buffer(request), std::move(h)); });
        if (ec) {
            lastError_ = "send: " + ec.message();
            return false;
        }
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.eager(true);
        parser.body_limit(kMaxReplyBody);
        parser.header_limit(64 * 1024);
        while (!parser.is_done()) {
            // Each wait for reply data is limited separately.
            stream.expires_after(readTimeout_);
            ec = Await(ioc, [&](auto&& h) { http::async_read_some(stream, buffer, parser, std::move(h)); });
            if (ec == http::error::end_of_stream && parser.is_done()) break;
            if (ec) {
                lastError_ = "reply: " + ec.message();
                return false;
            }
        }
        lastStatus_ = int(parser.get().result_int());
        lastBody_ = std::move(parser.get().body());
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        return true;
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return false;
    }
}

}  // namespace lq
