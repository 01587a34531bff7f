#include "httpserver.h"

#include "data/remoteclient.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace lqserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

void Dispatch(DataStore& store, NoticeLog& notices, std::string_view method, std::string_view target,
              std::string body, const std::string& peer, DataStore::Done done) {
    if (method != "GET" && method != "POST") return done({405, "only GET and POST"});
    auto t = lq::ParseTarget(target);
    if (!t) return done({400, "malformed request target"});
    if (t->op == lq::kOpGetData) return done(store.Query(t->user, WithoutTrailingCrLf(body)));
    if (t->op == lq::kOpExecute)
        return store.ExecuteAsync(t->user, std::string(WithoutTrailingCrLf(body)), std::move(done));
    if (t->op == lq::kOpRecord) return store.SaveRecordAsync(t->user, t->suffix, std::move(body), std::move(done));
    if (t->op == lq::kOpNotice) {
        bool registered = false;
        std::string error;
        if (!store.IsRegistered(t->user, registered, &error)) return done(Failed(error));
        if (!registered) return done(Refused("user " + t->user + " is not registered"));
        if (!notices.Add(t->user, peer, std::string(WithoutTrailingCrLf(body)))) return done(Failed("notice not kept"));
        return done({200, "noted"});
    }
    return done({400, "unknown operation " + t->op});
}

namespace {

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket&& socket, const ServerOptions& opt, DataStore& store, NoticeLog& notices,
            std::atomic<int>& active)
        : stream_(std::move(socket)), opt_(opt), store_(store), notices_(notices), active_(active) {
        ++active_;
        beast::error_code ec;
        auto ep = stream_.socket().remote_endpoint(ec);
        if (!ec) peer_ = ep.address().to_string();
    }
    ~Session() { --active_; }

    void Run() {
        parser_.emplace();
        parser_->header_limit(opt_.maxHeaderBytes);
        parser_->body_limit(opt_.maxBodyBytes);
        stream_.expires_after(opt_.readTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
    }

    void Refuse(int status, std::string text) { Reply({status, std::move(text)}, false); }

private:
    void OnRead(beast::error_code ec) {
        if (ec == http::error::body_limit) return Reply({413, "request body too large"}, false);
        if (ec == http::error::header_limit) return Reply({431, "request header too large"}, false);
        if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof ||
            ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
            return Close();
        if (ec) return Reply({400, "malformed request: " + ec.message()}, false);
        auto& req = parser_->get();
        const std::string_view target(req.target().data(), req.target().size());
        auto parsed = lq::ParseTarget(target);
        const bool snapshot = parsed && parsed->op == lq::kOpGetData;
        auto self = shared_from_this();
        // The reply is written on this connection's strand, whichever thread finished the work.
        auto done = [self, snapshot](StoreReply r) {
            asio::post(self->stream_.get_executor(),
                       [self, asSnapshot = snapshot && r.ok(), r = std::move(r)]() mutable {
                           self->Reply(std::move(r), asSnapshot);
                       });
        };
        try {
            Dispatch(store_, notices_, std::string_view(req.method_string().data(), req.method_string().size()),
                     target, std::move(req.body()), peer_, done);
        } catch (const std::exception& e) {
            done(Failed(e.what()));
        }
    }

    void Reply(StoreReply r, bool snapshot) {
        res_.emplace(http::status(r.status), 10);
        res_->set(http::field::server, "examserver");
        res_->set(http::field::content_type, snapshot ? "application/octet-stream" : "text/plain; charset=utf-8");
        res_->set(http::field::connection, "close");
        res_->body() = std::move(r.body);
        res_->prepare_payload();
        stream_.expires_after(opt_.writeTimeout);
        http::async_write(stream_, *res_, [self = shared_from_this()](beast::error_code, size_t) { self->Close(); });
    }

    void Close() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.close();
    }

    beast::tcp_stream stream_;
    const ServerOptions& opt_;
    DataStore& store_;
    NoticeLog& notices_;
    std::atomic<int>& active_;
    std::string peer_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::string_body>> res_;
};

}  // namespace

struct ExamServer::Impl {
    ServerOptions opt;
    DataStore& store;
    NoticeLog& notices;
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    asio::steady_timer pause{ioc};
    std::vector<std::thread> threads;
    std::atomic<int> active{0};
    std::atomic<bool> stopped{false};
    std::mutex m;
    std::condition_variable cv;

    Impl(ServerOptions o, DataStore& s, NoticeLog& n) : opt(std::move(o)), store(s), notices(n) {}

    void Accept() {
        acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
            if (ec) {
                // Out of descriptors or similar: pause instead of spinning, then accept again.
                pause.expires_after(std::chrono::milliseconds(50));
                pause.async_wait([this](beast::error_code) { Accept(); });
                return;
            }
            auto s = std::make_shared<Session>(std::move(socket), opt, store, notices, active);
            if (active > opt.maxConnections)
                s->Refuse(503, "too many connections");
            else
                s->Run();
            Accept();
        });
    }
};

ExamServer::ExamServer(ServerOptions options, DataStore& store, NoticeLog& notices)
    : impl_(std::make_unique<Impl>(std::move(options), store, notices)) {}

ExamServer::~ExamServer() { Stop(); }

bool ExamServer::Start(std::string* error) {
    try {
        beast::error_code ec;
        tcp::endpoint ep(asio::ip::make_address(impl_->opt.listen), impl_->opt.port);
        auto& a = impl_->acceptor;
        a.open(ep.protocol());
        a.set_option(asio::socket_base::reuse_address(true));
        a.bind(ep);
        a.listen(asio::socket_base::max_listen_connections);
        impl_->Accept();
        for (int i = 0; i < std::max(1, impl_->opt.threads); ++i)
            impl_->threads.emplace_back([this] {
                pthread_setname_np(pthread_self(), "examserver-io");
                for (;;) {
                    try {
                        impl_->ioc.run();
                        return;
                    } catch (const std::exception&) {
                        // A handler threw: keep serving.
                    }
                }
            });
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

uint16_t ExamServer::port() const {
    beast::error_code ec;
    auto ep = impl_->acceptor.local_endpoint(ec);
    return ec ? 0 : ep.port();
}

int ExamServer::connections() const { return impl_->active.load(); }

void ExamServer::Stop() {
    if (impl_->stopped.exchange(true)) return;
    asio::post(impl_->ioc, [this] {
        beast::error_code ec;
        impl_->acceptor.close(ec);
    });
    impl_->ioc.stop();
    for (auto& t : impl_->threads)
        if (t.joinable()) t.join();
    std::lock_guard<std::mutex> l(impl_->m);
    impl_->cv.notify_all();
}

void ExamServer::Wait() {
    std::unique_lock<std::mutex> l(impl_->m);
    impl_->cv.wait(l, [this] { return impl_->stopped.load(); });
}

}  // namespace lqserver
