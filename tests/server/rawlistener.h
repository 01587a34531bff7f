// A loopback listener that records raw requests and answers each connection with scripted bytes: a
// server of the plain protocol. A TLS handshake gets a plain 400, as such a server answers bytes it
// cannot read, and is counted apart from the requests.
#pragma once

#include <utility>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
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

class RawListener {
public:
    // reply(n) gives the bytes to send to the n-th connection (0-based) after its request was read;
    // an empty result closes the connection without replying.
    explicit RawListener(std::function<std::string(int)> reply)
        : reply_(std::move(reply)),
          acceptor_(ioc_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { Run(); });
    }
    ~RawListener() {
        stop_ = true;
        boost::system::error_code ec;
        // Wake the blocking accept with a connection of our own.
        boost::asio::io_context c;
        boost::asio::ip::tcp::socket s(c);
        s.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
        thread_.join();
    }
    uint16_t port() const { return port_; }
    int connections() const { return count_; }
    // TLS handshakes tried on it.
    int tlsProbes() const { return probes_; }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> l(m_);
        return requests_;
    }

private:
    void Run() {
        using boost::asio::ip::tcp;
        while (!stop_) {
            tcp::socket sock(ioc_);
            boost::system::error_code ec;
            acceptor_.accept(sock, ec);
            if (ec || stop_) break;
            std::string req = ReadRequest(sock);
            if (!req.empty() && req[0] == '\x16') {
                ++probes_;
                boost::asio::write(sock, boost::asio::buffer(HttpReply(400, "Bad Request")), ec);
                sock.shutdown(tcp::socket::shutdown_both, ec);
                sock.close(ec);
                continue;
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
    }
    // Reads the header and as many body bytes as Content-Length announces.
    static std::string ReadRequest(boost::asio::ip::tcp::socket& sock) {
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

    std::function<std::string(int)> reply_;
    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;
    uint16_t port_ = 0;
    std::atomic<int> count_{0};
    std::atomic<int> probes_{0};
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace lqtest
