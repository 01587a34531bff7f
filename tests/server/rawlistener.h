// Loopback listeners for the client's tests. RawListener records raw requests and answers each
// connection with scripted bytes: a server of the plain protocol. A TLS handshake gets a plain 400,
// as such a server answers bytes it cannot read (or a reset, when asked to), and is counted apart
// from the requests. TlsListener does the same behind a TLS handshake with a given certificate.
#pragma once

#include <utility>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lqtest {

inline std::string HttpReply(int status, const std::string& body) {
    return "HTTP/1.0 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// Reads the header and as many body bytes as Content-Length announces (a TLS record: what came).
template <class Stream>
std::string ReadHttpRequest(Stream& sock) {
    std::string data;
    char buf[4096];
    boost::system::error_code ec;
    size_t need = std::string::npos;
    while (data.size() < need) {
        size_t n = sock.read_some(boost::asio::buffer(buf), ec);
        if (ec) break;
        data.append(buf, n);
        if (data[0] == '\x16') break;   // a TLS record, not HTTP
        size_t end = data.find("\r\n\r\n");
        if (end != std::string::npos && need == std::string::npos) {
            size_t cl = data.find("Content-Length: ");
            size_t len = cl < end ? std::stoul(data.substr(cl + 16)) : 0;
            need = end + 4 + len;
        }
    }
    return data;
}

// The accepting thread of a loopback listener: serve(socket) for every connection, one at a time.
// Stopped and joined when destroyed, so an owner declares it after everything serve uses.
class AcceptLoop {
public:
    AcceptLoop() : acceptor_(ioc_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        port_ = acceptor_.local_endpoint().port();
    }
    void Start(std::function<void(boost::asio::ip::tcp::socket&)> serve) {
        thread_ = std::thread([this, serve = std::move(serve)] {
            while (!stop_) {
                boost::asio::ip::tcp::socket sock(ioc_);
                boost::system::error_code ec;
                acceptor_.accept(sock, ec);
                if (ec || stop_) break;
                serve(sock);
            }
        });
    }
    ~AcceptLoop() {
        stop_ = true;
        boost::system::error_code ec;
        // Wake the blocking accept with a connection of our own.
        boost::asio::io_context c;
        boost::asio::ip::tcp::socket s(c);
        s.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
        if (thread_.joinable()) thread_.join();
    }
    uint16_t port() const { return port_; }

private:
    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class RawListener {
public:
    // reply(n) gives the bytes to send to the n-th connection (0-based) after its request was read;
    // an empty result closes the connection without replying. resetTls: a TLS handshake is answered
    // by resetting the connection.
    explicit RawListener(std::function<std::string(int)> reply, bool resetTls = false)
        : reply_(std::move(reply)), resetTls_(resetTls) {
        loop_.Start([this](boost::asio::ip::tcp::socket& sock) { Serve(sock); });
    }
    uint16_t port() const { return loop_.port(); }
    int connections() const { return count_; }
    // TLS handshakes tried on it.
    int tlsProbes() const { return probes_; }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> l(m_);
        return requests_;
    }
    // Every byte received, TLS handshakes included.
    std::string received() {
        std::lock_guard<std::mutex> l(m_);
        return received_;
    }

private:
    void Serve(boost::asio::ip::tcp::socket& sock) {
        using boost::asio::ip::tcp;
        boost::system::error_code ec;
        std::string req = ReadHttpRequest(sock);
        {
            std::lock_guard<std::mutex> l(m_);
            received_ += req;
        }
        if (!req.empty() && req[0] == '\x16') {
            ++probes_;
            if (resetTls_) {
                sock.set_option(boost::asio::socket_base::linger(true, 0), ec);
                sock.close(ec);
                return;
            }
            boost::asio::write(sock, boost::asio::buffer(HttpReply(400, "Bad Request")), ec);
            sock.shutdown(tcp::socket::shutdown_both, ec);
            sock.close(ec);
            return;
        }
        int n = count_++;
        {
            std::lock_guard<std::mutex> l(m_);
            requests_.push_back(req);
        }
        std::string out = reply_(n);
        if (!out.empty()) boost::asio::write(sock, boost::asio::buffer(out), ec);
        sock.shutdown(tcp::socket::shutdown_both, ec);
        sock.close(ec);
    }
    std::function<std::string(int)> reply_;
    bool resetTls_ = false;
    std::atomic<int> count_{0};
    std::atomic<int> probes_{0};
    std::mutex m_;
    std::vector<std::string> requests_;
    std::string received_;
    AcceptLoop loop_;
};

// A TLS server with the certificate and key files given: reply(n, request) answers the n-th request
// (one per connection); an empty answer closes the connection.
class TlsListener {
public:
    TlsListener(const std::string& certificate, const std::string& key,
                std::function<std::string(int, const std::string&)> reply)
        : reply_(std::move(reply)), tls_(boost::asio::ssl::context::tls_server) {
        tls_.use_certificate_chain_file(certificate);
        tls_.use_private_key_file(key, boost::asio::ssl::context::pem);
        loop_.Start([this](boost::asio::ip::tcp::socket& sock) { Serve(sock); });
    }
    uint16_t port() const { return loop_.port(); }
    // The requests as received inside TLS.
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> l(m_);
        return requests_;
    }

private:
    void Serve(boost::asio::ip::tcp::socket& sock) {
        boost::system::error_code ec;
        boost::asio::ssl::stream<boost::asio::ip::tcp::socket&> stream(sock, tls_);
        stream.handshake(boost::asio::ssl::stream_base::server, ec);
        if (ec) return;
        const std::string req = ReadHttpRequest(stream);
        if (req.empty()) return;
        int n;
        {
            std::lock_guard<std::mutex> l(m_);
            n = int(requests_.size());
            requests_.push_back(req);
        }
        const std::string out = reply_(n, req);
        if (!out.empty()) boost::asio::write(stream, boost::asio::buffer(out), ec);
        stream.shutdown(ec);
    }

    std::function<std::string(int, const std::string&)> reply_;
    boost::asio::ssl::context tls_;
    std::mutex m_;
    std::vector<std::string> requests_;
    AcceptLoop loop_;
};

}  // namespace lqtest
