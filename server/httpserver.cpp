// The data server's HTTP side (Boost.Beast): one request per connection, the reply closes it.
#include "httpserver.h"

#include "data/protocol.h"
#include "querypool.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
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
#include <unordered_map>
#include <vector>

namespace lqserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// How many of something each key holds at once (connections per address, queries per user).
class Counter {
public:
    bool Enter(const std::string& key, int max) {
        std::lock_guard<std::mutex> l(m_);
        int& n = counts_[key];
        if (n >= max) return false;
        ++n;
        return true;
    }
    void Leave(const std::string& key) {
        std::lock_guard<std::mutex> l(m_);
        auto it = counts_.find(key);
        if (it != counts_.end() && --it->second <= 0) counts_.erase(it);
    }

private:
    std::mutex m_;
    std::unordered_map<std::string, int> counts_;
};

// Bytes of replies built and not yet written out.
std::atomic<uint64_t>& ReplyBytesInFlight() {
    static std::atomic<uint64_t> bytes{0};
    return bytes;
}

Counter& QueriesPerUser() {
    static Counter c;
    return c;
}

bool IsSessionOp(std::string_view op) { return op == lq::kOpLogin || op == lq::kOpRegister; }

}  // namespace

void Dispatch(ServerContext& ctx, const RequestInfo& req, std::string body, DataStore::Done done,
              const std::function<bool(std::function<void()>)>& run) {
    if (req.method != "GET" && req.method != "POST") return done({405, "only GET and POST"});
    auto t = lq::ParseTarget(req.target);
    if (!t) return done({400, "malformed request target"});

    if (IsSessionOp(t->op)) {
        auto form = lq::FormDecode(body);
        if (!form || !form->count("password")) return done({400, "malformed login form"});
        const bool login = t->op == lq::kOpLogin;
        auto task = [&ctx, login, user = t->user, form = std::move(*form), done]() mutable {
            StoreReply r = login ? ctx.store.CheckPassword(user, form["password"])
                                 : ctx.store.CreateAccount(user, form["password"], form["uxm"], form["loginip"]);
            if (r.ok()) r.body = ctx.sessions.Open(user);
            done(std::move(r));
        };
        if (!run(task)) done({503, "the server is busy"});
        return;
    }
    if (t->op == lq::kOpLogout) {
        if (!req.sessionToken.empty()) ctx.sessions.Close(req.sessionToken);
        return done({200, "logged out"});
    }

    // The caller: the session's user, never the name in the target.
    std::string caller;
    if (!req.sessionToken.empty()) {
        auto user = ctx.sessions.User(req.sessionToken);
        if (!user) return done({lq::kStatusNoSession, "the session has ended: log in again"});
        caller = std::move(*user);
    } else if (ctx.options.plainProtocol) {
        caller = t->user;
    } else {
        return done({lq::kStatusNoSession, "log in first"});
    }

    if (t->op == lq::kOpGetData) {
        if (ReplyBytesInFlight() > ctx.options.maxReplyBytesInFlight)
            return done({503, "the server is busy: too many replies unsent"});
        if (!QueriesPerUser().Enter(caller, ctx.options.maxQueriesPerUser))
            return done({503, "too many queries of this user at once"});
        auto task = [&ctx, caller, sql = std::string(lq::WithoutTrailingCrLf(body)), done] {
            StoreReply r;
            try {
                r = ctx.store.Query(caller, sql);
            } catch (const std::exception& e) {
                r = Failed(e.what());
            }
            QueriesPerUser().Leave(caller);
            done(std::move(r));
        };
        if (!run(task)) {
            QueriesPerUser().Leave(caller);
            done({503, "the server is busy"});
        }
        return;
    }
    if (t->op == lq::kOpExecute)
        return ctx.store.ExecuteAsync(caller, std::string(lq::WithoutTrailingCrLf(body)), std::move(done));
    if (t->op == lq::kOpRecord) return ctx.store.SaveRecordAsync(caller, t->suffix, std::move(body), std::move(done));
    if (t->op == lq::kOpNotice) {
        bool registered = false;
        std::string error;
        if (!ctx.store.IsRegistered(caller, registered, &error)) return done(Failed(error));
        if (!registered) return done(Refused("user " + caller + " is not registered"));
        if (!ctx.notices.Add(caller, req.peer, std::string(lq::WithoutTrailingCrLf(body))))
            return done(Failed("notice not kept"));
        return done({200, "noted"});
    }
    return done({400, "unknown operation " + t->op});
}

namespace {

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket&& socket, ServerContext& ctx, QueryPool& pool, std::atomic<int>& active, Counter& perAddress)
        : stream_(std::move(socket)), ctx_(ctx), opt_(ctx.options), pool_(pool), active_(active),
          perAddress_(perAddress) {
        ++active_;
        beast::error_code ec;
        auto ep = stream_.socket().remote_endpoint(ec);
        if (!ec) peer_ = ep.address().to_string();
    }
    ~Session() {
        ReplyBytesInFlight() -= replyBytes_;
        --active_;
        if (counted_) perAddress_.Leave(peer_);
    }

    const std::string& peer() const { return peer_; }
    void setCounted() { counted_ = true; }

    void Run() {
        parser_.emplace();
        parser_->header_limit(opt_.maxHeaderBytes);
        parser_->body_limit(opt_.maxOpenBodyBytes);
        // The head must arrive soon; the body gets the rest of the request's time.
        stream_.expires_after(std::min(opt_.headerTimeout, opt_.readTimeout));
        started_ = std::chrono::steady_clock::now();
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
    }

    void Refuse(int status, std::string text) { Reply({status, std::move(text)}, false); }
    void Drop() { Close(); }

private:
    bool Failure(beast::error_code ec) {
        if (!ec) return false;
        if (ec == http::error::body_limit) Reply({413, "request body too large"}, false);
        else if (ec == http::error::header_limit) Reply({431, "request header too large"}, false);
        else if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof ||
                 ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
            Close();
        else
            Reply({400, "malformed request: " + ec.message()}, false);
        return true;
    }

    void OnHeader(beast::error_code ec) {
        if (Failure(ec)) return;
        auto& req = parser_->get();
        const auto token = req[std::string(lq::kSessionHeader)];
        token_.assign(token.data(), token.size());
        // Bodies of requests without a session stay small (a login form), unless the plain
        // protocol is served.
        const bool open = token_.empty() && !opt_.plainProtocol;
        parser_->body_limit(open ? opt_.maxOpenBodyBytes : opt_.maxBodyBytes);
        const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
        stream_.expires_after(std::max(std::chrono::milliseconds(1), opt_.readTimeout - used));
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
    }

    void OnRead(beast::error_code ec) {
        if (Failure(ec)) return;
        stream_.expires_never();
        auto& req = parser_->get();
        RequestInfo info;
        info.method.assign(req.method_string().data(), req.method_string().size());
        info.target.assign(req.target().data(), req.target().size());
        info.sessionToken = token_;
        info.peer = peer_;
        auto parsed = lq::ParseTarget(info.target);
        const bool snapshot = parsed && parsed->op == lq::kOpGetData;
        auto self = shared_from_this();
        // The reply is written on this connection's strand, whichever thread finished the work.
        auto done = [self, snapshot](StoreReply r) {
            asio::post(self->stream_.get_executor(),
                       [self, asSnapshot = snapshot && r.ok(), r = std::move(r)]() mutable {
                           self->Reply(std::move(r), asSnapshot);
                       });
        };
        auto run = [this](std::function<void()> task) { return pool_.Submit(std::move(task)); };
        try {
            Dispatch(ctx_, info, std::move(req.body()), done, run);
        } catch (const std::exception& e) {
            done(Failed(e.what()));
        }
    }

    void Reply(StoreReply r, bool snapshot) {
        res_.emplace(http::status(r.status), 10);
        res_->set(http::field::server, "examserver");
        res_->set(http::field::content_type, snapshot ? "application/octet-stream" : "text/plain; charset=utf-8");
        res_->set(http::field::connection, "close");
        res_->set(std::string(lq::kLoginMarkerHeader), std::string(lq::kLoginMarkerValue));
        replyBytes_ = r.body.size();
        ReplyBytesInFlight() += replyBytes_;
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
    ServerContext& ctx_;
    const ServerOptions& opt_;
    QueryPool& pool_;
    std::atomic<int>& active_;
    Counter& perAddress_;
    bool counted_ = false;
    uint64_t replyBytes_ = 0;   // held in res_ until the connection ends
    std::string peer_;
    std::string token_;
    std::chrono::steady_clock::time_point started_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::string_body>> res_;
};

}  // namespace

struct ExamServer::Impl {
    ServerOptions opt;
    DataStore& store;
    NoticeLog& notices;
    SessionTable sessions;
    ServerContext ctx{store, notices, sessions, opt};
    QueryPool pool;
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    asio::steady_timer pause{ioc};
    std::vector<std::thread> threads;
    std::atomic<int> active{0};
    Counter perAddress;
    std::atomic<bool> stopped{false};
    std::mutex m;
    std::condition_variable cv;

    Impl(ServerOptions o, DataStore& s, NoticeLog& n)
        : opt(std::move(o)), store(s), notices(n), pool(opt.queryThreads, opt.maxQueuedQueries) {}

    void Accept() {
        acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
            if (ec) {
                // Out of descriptors or similar: pause instead of spinning, then accept again.
                pause.expires_after(std::chrono::milliseconds(50));
                pause.async_wait([this](beast::error_code) { Accept(); });
                return;
            }
            auto s = std::make_shared<Session>(std::move(socket), ctx, pool, active, perAddress);
            if (!perAddress.Enter(s->peer(), opt.maxConnectionsPerAddress)) {
                // One address holding its share already: closed without a word, so a flood of
                // connections costs the server nothing but the accept.
                s->Drop();
            } else {
                s->setCounted();
                if (active > opt.maxConnections)
                    s->Refuse(503, "too many connections");
                else
                    s->Run();
            }
            Accept();
        });
    }
};

ExamServer::ExamServer(ServerOptions options, DataStore& store, NoticeLog& notices)
    : impl_(std::make_unique<Impl>(std::move(options), store, notices)) {}

ExamServer::~ExamServer() { Stop(); }

SessionTable& ExamServer::sessions() { return impl_->sessions; }

bool ExamServer::Start(std::string* error) {
    try {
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
    impl_->store.InterruptAll();
    impl_->pool.Stop();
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
