// The data server's HTTP side (Boost.Beast): TLS, or plain HTTP for old peers, told apart by the first
// bytes on the port. Plain HTTP: one request per connection, the reply closes it; TLS connections may
// be kept for the next request.
#include "httpserver.h"

#include "accounts/passwordhash.h"
#include "data/protocol.h"
#include "querypool.h"
#include "tlsrecords.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/detect_ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <openssl/err.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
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
    int Count(const std::string& key) {
        std::lock_guard<std::mutex> l(m_);
        auto it = counts_.find(key);
        return it == counts_.end() ? 0 : it->second;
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

// A reply's body on the wire: its own bytes, then the bytes it shares with other replies, written
// from where they are kept.
struct ReplyBody {
    struct value_type {
        std::string own;
        std::shared_ptr<const std::string> shared;
    };
    static std::uint64_t size(const value_type& v) { return v.own.size() + (v.shared ? v.shared->size() : 0); }

    class writer {
    public:
        using const_buffers_type = std::array<asio::const_buffer, 2>;
        template <bool isRequest, class Fields>
        writer(const http::header<isRequest, Fields>&, const value_type& v) : v_(v) {}
        void init(beast::error_code& ec) { ec = {}; }
        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
            ec = {};
            if (done_) return boost::none;
            done_ = true;
            return {{const_buffers_type{asio::buffer(v_.own), v_.shared ? asio::buffer(*v_.shared) : asio::const_buffer()},
                     false}};
        }

    private:
        const value_type& v_;
        bool done_ = false;
    };
};

Counter& QueriesPerUser() {
    static Counter c;
    return c;
}

bool IsSessionOp(std::string_view op) { return op == lq::kOpLogin || op == lq::kOpRegister; }

constexpr int kStatusTooMany = lq::kStatusTooManyTries;

constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-CHACHA20-POLY1305";

// A stored password no one has, to spend on names that have no account.
const std::string& DecoyHash() {
    static const std::string hash = lq::HashPassword("decoy password");
    return hash;
}

}  // namespace

void Dispatch(ServerContext& ctx, const RequestInfo& req, std::string body, DataStore::Done done,
              const RunElsewhere& run) {
    if (req.method != "GET" && req.method != "POST") return done({405, "only GET and POST"});
    auto t = lq::ParseTarget(req.target);
    if (!t) return done({400, "malformed request target"});

    if (IsSessionOp(t->op)) {
        auto form = lq::FormDecode(body);
        if (!form || !form->count("password")) return done({400, "malformed login form"});
        const bool login = t->op == lq::kOpLogin;
        auto& brakes = ctx.brakes;
        if (!login) {
            if (!ctx.options.registration) return done(Refused("registration is turned off: ask the administrator"));
            if (!brakes.registrations.Take(req.peer, brakes.now()))
                return done({kStatusTooMany, "too many registrations from this address: try again later"});
        }
        // The password brakes may be kept in the store: they are asked on the query thread, and a
        // store that cannot be asked fails the login.
        auto task = [&ctx, login, user = t->user, peer = req.peer, form = std::move(*form), done]() mutable {
            auto& brakes = ctx.brakes;
            auto answer = [&]() -> StoreReply {
                if (login) {
                    const auto now = brakes.now();
                    const auto wait = std::max(brakes.names.Wait(user, now), brakes.addresses.Wait(peer, now));
                    if (wait.count() > 0)
                        return {kStatusTooMany,
                                "too many wrong passwords: try again in " + std::to_string((wait.count() + 999) / 1000) + " s"};
                }
                StoreReply r = login ? ctx.store.CheckPassword(user, form["password"])
                                     : ctx.store.CreateAccount(user, form["password"], form["uxm"], form["loginip"]);
                if (login && !r.ok() && r.status != 500) {
                    // An unknown name costs the time of a password check and gets the answer of a
                    // wrong password: names cannot be listed by trying them.
                    if (r.status == lq::kStatusNoSuchUser) lq::PasswordMatches(form["password"], DecoyHash());
                    brakes.names.Failed(user, brakes.now());
                    brakes.addresses.Failed(peer, brakes.now());
                    return {lq::kStatusWrongPassword, "wrong user name or password"};
                }
                if (login && r.ok()) brakes.names.Succeeded(user);
                if (r.ok()) r.body = ctx.sessions.Open(user);
                return r;
            };
            StoreReply r;
            try {
                r = answer();
            } catch (const std::exception& e) {
                r = Failed(e.what());
            }
            done(std::move(r));
        };
        if (!run(t->user, task)) done({503, "the server is busy"});
        return;
    }
    if (t->op == lq::kOpLogout) {
        if (req.sessionToken.empty()) return done({200, "logged out"});
        // The session may be kept in the store: ended on a query thread.
        if (!run("", [&ctx, token = req.sessionToken, done] {
                ctx.sessions.Close(token);
                done({200, "logged out"});
            }))
            done({503, "the server is busy"});
        return;
    }

    // The caller: the session's user, never the name in the target.
    std::string caller;
    if (!req.sessionToken.empty()) {
        auto user = req.sessionUser ? *req.sessionUser : ctx.sessions.User(req.sessionToken);
        if (!user) return done({lq::kStatusNoSession, "the session has ended: log in again"});
        caller = std::move(*user);
    } else if (ctx.options.plainProtocol) {
        caller = t->user;
    } else {
        return done({lq::kStatusNoSession, "log in first"});
    }

    const bool session = !req.sessionToken.empty();
    // Work of the caller's on the query threads, at most a few at once per user; its failure is a
    // failed reply.
    auto onQueryThread = [&](const char* tooMany, std::function<StoreReply()> work) {
        if (!QueriesPerUser().Enter(caller, ctx.options.maxQueriesPerUser)) return done({503, tooMany});
        auto task = [caller, work = std::move(work), done] {
            StoreReply r;
            try {
                r = work();
            } catch (const std::exception& e) {
                r = Failed(e.what());
            }
            QueriesPerUser().Leave(caller);
            done(std::move(r));
        };
        if (!run(caller, task)) {
            QueriesPerUser().Leave(caller);
            done({503, "the server is busy"});
        }
    };
    if (t->op == lq::kOpExam) {
        // Exams graded on the server are spoken with a session only.
        if (!session) return done({lq::kStatusNoSession, "log in first"});
        return onQueryThread("too many requests of this user at once",
                             [&ctx, caller, action = t->suffix, body = std::move(body), peer = req.peer] {
                                 return ctx.exams.Handle(caller, action, lq::WithoutTrailingCrLf(body), peer);
                             });
    }
    if (t->op == lq::kOpGetData)
        return onQueryThread("too many queries of this user at once",
                             [&ctx, caller, sql = std::string(lq::WithoutTrailingCrLf(body)), session] {
                                 return ctx.store.Query(caller, sql, session);
                             });
    if (t->op == lq::kOpExecute)
        return ctx.store.ExecuteAsync(caller, std::string(lq::WithoutTrailingCrLf(body)), std::move(done));
    if (t->op == lq::kOpRecord)
        return ctx.store.SaveRecordAsync(caller, t->suffix, std::move(body), std::move(done), session);
    if (t->op == lq::kOpRecords)
        return ctx.store.SaveRecordsAsync(caller, t->suffix, std::move(body), std::move(done), session, req.chain);
    if (t->op == lq::kOpNotice) {
        if (body.size() > ctx.options.maxNoticeBytes + 2) return done({413, "a notice is at most 4 KB"});
        if (!ctx.brakes.notices.Take(caller, ctx.brakes.now()))
            return done({kStatusTooMany, "too many notices: try again later"});
        // The account is asked of the store, and the notice may be kept there: on a query thread.
        auto note = [&ctx, caller, peer = req.peer, text = std::string(lq::WithoutTrailingCrLf(body)), done] {
            Caller known;
            std::string error;
            if (!ctx.store.FindCaller(caller, known, &error)) return done(Failed(error));
            if (!known.registered) return done(Refused("user " + caller + " is not registered"));
            if (!ctx.notices.Add(caller, peer, text)) return done(Failed("notice not kept"));
            done({200, "noted"});
        };
        if (!run(caller, note)) done({503, "the server is busy"});
        return;
    }
    return done({400, "unknown operation " + t->op});
}

namespace {

// A connection's place in the counts (all connections, connections of its address), held by
// whichever object serves it and given back when the last one goes.
class Slot {
public:
    Slot(std::atomic<int>& active, Counter& perAddress, Counter& pendingPerAddress, std::string peer)
        : active_(active), perAddress_(perAddress), pending_(pendingPerAddress), peer_(std::move(peer)) {
        ++active_;
    }
    ~Slot() {
        --active_;
        if (counted_) perAddress_.Leave(peer_);
        Proven();
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    const std::string& peer() const { return peer_; }
    std::chrono::steady_clock::time_point started() const { return started_; }
    // A place among the address's connections, and among those not yet past their first request
    // head (handshakes and slow heads): false when the address holds its share of either.
    bool Enter(int max, int maxPending) {
        if (!(counted_ = perAddress_.Enter(peer_, max))) return false;
        return pending_counted_ = pending_.Enter(peer_, maxPending);
    }
    // The first request head arrived: the connection no longer counts as pending.
    void Proven() {
        if (pending_counted_) pending_.Leave(peer_);
        pending_counted_ = false;
    }

private:
    std::atomic<int>& active_;
    Counter& perAddress_;
    Counter& pending_;
    std::string peer_;
    bool counted_ = false;
    bool pending_counted_ = false;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// Plain HTTP on a server that does not serve the plain protocol: answered with 426 after its head.
constexpr int kRefuseTls = -1;

// The requests of a connection and their replies, over TLS or plain TCP (Stream is TlsStream or
// beast::tcp_stream): one after the other, but for multi-row saves of a session, of which the next
// is read and handed to the writer while one is written (see Serve and Done). refuse: a status to
// answer at once instead of reading a request (0: none).
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
    static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

public:
    Session(Stream&& stream, beast::flat_buffer&& buffer, std::shared_ptr<Slot> slot, ServerContext& ctx,
            QueryPool& pool, int refuse)
        : stream_(std::move(stream)), buffer_(std::move(buffer)), slot_(std::move(slot)), ctx_(ctx),
          opt_(ctx.options), pool_(pool), refuse_(refuse) {}

    ~Session() { pool_.repliesInFlight() -= replyBytes_; }

    // The deadline of the request head still runs from the detection.
    void Start() {
        if constexpr (kTls) {
            stream_.async_handshake(asio::ssl::stream_base::server, buffer_.data(),
                                    [self = this->shared_from_this()](beast::error_code ec, size_t used) {
                                        if (ec) return self->CloseSocket();
                                        self->buffer_.consume(used);
                                        self->Run();
                                    });
        } else {
            Run();
        }
    }

private:
    beast::tcp_stream& Tcp() { return beast::get_lowest_layer(stream_); }

    void Run() {
        if (refuse_ == 503) return Answer({503, "too many connections"});
        keepAlive_ = false;
        sessionLive_ = false;
        parser_.emplace();
        parser_->header_limit(opt_.maxHeaderBytes);
        // The parser compares a Content-Length with its limit when the head completes, before we
        // know whether the request has a session: it starts from the larger limit, and the smaller
        // one of requests without a session is applied below.
        parser_->body_limit(opt_.maxBodyBytes);
        reading_ = true;
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
    }

    bool Failure(beast::error_code ec) {
        if (!ec) return false;
        reading_ = false;
        keepAlive_ = false;   // what is left of the request cannot be told from the next one
        if (ec == http::error::body_limit) Answer({413, "request body too large"});
        else if (ec == http::error::header_limit) Answer({431, "request header too large"});
        else if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof ||
                 ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
                 ec.category() == asio::error::get_ssl_category() || ec == asio::ssl::error::stream_truncated)
            Gone();
        else
            Answer({400, "malformed request: " + ec.message()});
        return true;
    }

    void OnHeader(beast::error_code ec) {
        if (Failure(ec)) return;
        slot_->Proven();
        if (refuse_ == kRefuseTls) {
            reading_ = false;
            return Answer({lq::kStatusTlsRequired, "this server accepts encrypted connections (TLS) only"});
        }
        auto& req = parser_->get();
        // A TLS client may keep the connection for its next exchange; plain HTTP closes after one.
        keepAlive_ = kTls && req.keep_alive() && ++served_ < kMaxRequestsPerConnection;
        const auto token = req[std::string(lq::kSessionHeader)];
        token_.assign(token.data(), token.size());
        sessionUser_.reset();
        if (token_.empty() || !ctx_.sessions.AsksStore(token_)) {
            if (!token_.empty()) sessionUser_ = ctx_.sessions.User(token_);
            return OnSession();
        }
        // The session is asked of the shared store on a query thread: a network thread never waits
        // for the store (its loop serves other connections).
        auto self = this->shared_from_this();
        const bool queued = pool_.Submit("", slot_->peer(), [self, token = token_] {
            auto user = self->ctx_.sessions.User(token);
            auto executor = self->stream_.get_executor();
            asio::post(executor, [self = std::move(self), user = std::move(user)]() mutable {
                self->sessionUser_ = std::move(user);
                self->OnSession();
            });
        });
        if (!queued) {
            reading_ = false;
            keepAlive_ = false;
            Answer({503, "the server is busy"});
        }
    }

    // The request head's session is known (sessionUser_): the body is read within its limit.
    void OnSession() {
        // Bodies of requests without a live session stay small (a login form), unless the plain
        // protocol is served: a made-up token buys no larger body.
        const bool open = token_.empty() ? !opt_.plainProtocol : !sessionUser_->has_value();
        sessionLive_ = !token_.empty() && !open;
        if (open) {
            const auto announced = parser_->content_length();
            if (announced && *announced > opt_.maxOpenBodyBytes) {
                reading_ = false;
                keepAlive_ = false;
                return Answer({413, "request body too large"});
            }
            parser_->body_limit(opt_.maxOpenBodyBytes);   // chunked bodies are counted as they come
        }
        const auto used =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - requestStarted_);
        Tcp().expires_after(std::max(std::chrono::milliseconds(1), opt_.readTimeout - used));
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
    }

    void OnRead(beast::error_code ec) {
        if (Failure(ec)) return;
        reading_ = false;
        Tcp().expires_never();
        auto& req = parser_->get();
        Request next;
        next.info.method.assign(req.method_string().data(), req.method_string().size());
        next.info.target.assign(req.target().data(), req.target().size());
        next.info.sessionToken = token_;
        next.info.sessionUser = sessionUser_;
        next.info.peer = slot_->peer();
        next.body = std::move(req.body());
        next.keep = keepAlive_;
        auto parsed = lq::ParseTarget(next.info.target);
        next.snapshot = parsed && parsed->op == lq::kOpGetData;
        // A multi-row save of a session on a kept connection: the next request is read while it is
        // written, and when that is the next save of the chain it is written after it.
        next.chained = parsed && parsed->op == lq::kOpRecords && keepAlive_ && sessionLive_;
        if (unanswered_ == 0 || (next.chained && unanswered_ < lq::kSavesOnTheWay && !chain_->Failed()))
            return Serve(std::move(next));
        held_.emplace(std::move(next));
    }

    // A request read: what Dispatch needs, and how its reply goes.
    struct Request {
        RequestInfo info;
        std::string body;
        bool snapshot = false;   // a query: its reply is a snapshot
        bool keep = false;       // the connection stays open after its reply
        bool chained = false;    // a multi-row save of the connection's chain
    };
    // What was read while saves of the chain were being written and waits for their replies: a
    // request, or the answer to one that could not be read.
    struct Held {
        std::optional<Request> request;
        std::optional<StoreReply> answer;
        Held(Request r) : request(std::move(r)) {}
        Held(StoreReply a) : answer(std::move(a)) {}
    };
    // A reply in the order of the requests: its place is taken when the request is served, and it
    // goes out once it and those before it are done.
    struct Outgoing {
        uint64_t id = 0;
        bool ready = false;
        StoreReply r;
        bool snapshot = false;
        bool keep = false;
    };

    void Serve(Request req) {
        if (req.chained) {
            if (!chain_) chain_ = std::make_shared<SaveChain>();
            req.info.chain = {chain_, nextPlace_++};
            ++unanswered_;
        }
        const uint64_t id = ++lastReply_;
        replies_.push_back({id, false, {}, req.snapshot, req.keep});
        auto self = this->shared_from_this();
        // The reply is written on this connection's event loop, whichever thread finished the work.
        // The connection goes with the reply's handler: the thread that finished the work (the
        // store's writer, which outlives the server) never holds the last reference, so the
        // connection is never torn down there after the server's threads have stopped.
        auto done = [self, id, chain = req.info.chain, inFlight = ctx_.replies.Enter()](StoreReply r) mutable {
            if (chain && !r.ok()) chain.chain->Fail(chain.place);   // before a later save of the chain runs
            auto owner = std::move(self);
            auto executor = owner->stream_.get_executor();
            const bool chained = bool(chain);
            asio::post(executor, [owner = std::move(owner), id, chained, r = std::move(r)]() mutable {
                owner->Done(id, std::move(r), chained);
            });
        };
        auto run = [this](const std::string& account, std::function<void()> task) {
            return pool_.Submit(account, slot_->peer(), std::move(task));
        };
        if (req.chained && unanswered_ < lq::kSavesOnTheWay) ReadAhead();
        try {
            Dispatch(ctx_, req.info, std::move(req.body), done, run);
        } catch (const std::exception& e) {
            done(Failed(e.what()));
        }
    }

    // The next request, read while saves of the chain are written: its head has the time of a
    // whole request, for a save may take a while.
    void ReadAhead() {
        Tcp().expires_after(opt_.readTimeout);
        requestStarted_ = std::chrono::steady_clock::now();
        Run();
    }

    // The work of a request is done: its reply goes out after those before it (the saves of a chain
    // are done in the order they were sent). What was held for the chain's saves goes on once none
    // is left; after a failed save it is refused, and the connection closes after the replies.
    void Done(uint64_t id, StoreReply r, bool chained) {
        for (Outgoing& o : replies_)
            if (o.id == id) {
                o.snapshot = o.snapshot && r.ok();
                o.r = std::move(r);
                o.ready = true;
                break;
            }
        if (!writing_) WriteNext();
        if (!chained) return;
        --unanswered_;
        // Whether the next request left the client before this reply cannot be told: after a failed
        // save the connection ends.
        if (chain_->Failed()) closeAfter_ = true;
        if (held_ && (unanswered_ == 0 || (held_->request && held_->request->chained && !chain_->Failed()))) {
            Held h = std::move(*held_);
            held_.reset();
            if (!h.request) return Queue(std::move(*h.answer), false);
            if (chain_->Failed())
                return Queue({lq::kStatusChainBroken, "not done: a save sent before it on this connection was not stored"},
                             false);
            return Serve(std::move(*h.request));
        }
        if (unanswered_ > 0 && !reading_ && !held_ && !closeAfter_) ReadAhead();
    }

    // An answer to the request being read, without work: it goes after the replies owed before it.
    void Answer(StoreReply r) {
        if (unanswered_ > 0) {
            held_.emplace(std::move(r));
            return;
        }
        Queue(std::move(r), keepAlive_);
    }

    // The peer went away or stopped sending: the replies it is owed go out first.
    void Gone() {
        if (unanswered_ > 0 || writing_ || !replies_.empty()) {
            closeAfter_ = true;
            return;
        }
        CloseSocket();
    }

    // A reply done at once, after those on the way.
    void Queue(StoreReply r, bool keep) {
        replies_.push_back({++lastReply_, true, std::move(r), false, keep});
        if (!writing_) WriteNext();
    }

    void WriteNext() {
        if (replies_.empty() || !replies_.front().ready) return;
        Outgoing& o = replies_.front();
        StoreReply& r = o.r;
        writing_ = true;
        res_.emplace(http::status(r.status), 10);
        res_->set(http::field::server, "examserver");
        res_->set(http::field::content_type, o.snapshot ? "application/octet-stream" : "text/plain; charset=utf-8");
        res_->keep_alive(o.keep);
        if (r.status == lq::kStatusTlsRequired) res_->set(http::field::upgrade, "TLS/1.2, HTTP/1.0");
        res_->set(std::string(lq::kLoginMarkerHeader), std::string(lq::kLoginMarkerValue));
        res_->set(std::string(lq::kRowsHeader), std::to_string(lq::kMaxRowsPerExchange));
        if constexpr (kTls) res_->set(std::string(lq::kChainHeader), "1");
        pool_.repliesInFlight() -= replyBytes_;
        replyBytes_ = r.body.capacity();   // a shared tail is held by its keeper, not by this reply
        pool_.repliesInFlight() += replyBytes_;
        res_->body().own = std::move(r.body);
        res_->body().shared = std::move(r.tail);
        res_->prepare_payload();
        const bool keep = o.keep;
        replies_.pop_front();
        Tcp().expires_after(opt_.writeTimeout);
        if constexpr (kTls) {
            // With no read on the way the TLS engine is ours: the reply goes out in large pieces.
            if (!reading_) {
                sealing_.emplace(*res_);
                return SealNext(keep);
            }
        }
        http::async_write(stream_, *res_, [self = this->shared_from_this(), keep](beast::error_code ec, size_t) {
            self->Written(ec, keep);
        });
    }

    // The next piece of the reply being sealed: up to kSealPiece bytes made into TLS records and
    // handed to the socket whole. Where the engine holds records of its own (it never should between
    // requests), the stream writes the reply as usual.
    void SealNext(bool keep) {
        sealed_.clear();
        sealed_.reserve(kSealPiece + kSealPiece / 1024 + 512);   // the records' heads and tags besides
        bool sealedAll = true;
        {
            RecordSealer seal(stream_.native_handle(), sealed_);
            if (!seal.ok()) {
                if (sealing_->is_header_done()) return Written(asio::error::broken_pipe, keep);   // part of it sent
                sealing_.reset();
                http::async_write(stream_, *res_, [self = this->shared_from_this(), keep](beast::error_code ec, size_t) {
                    self->Written(ec, keep);
                });
                return;
            }
            // Small buffers (the head, the reply's own line) go together into one record.
            std::string small;
            const auto put = [&](const char* p, size_t n) {
                if (n < kSmallBuffer) {
                    small.append(p, n);
                    return true;
                }
                const bool ok = small.empty() || seal.Seal(small.data(), small.size());
                small.clear();
                return ok && seal.Seal(p, n);
            };
            beast::error_code ec;
            size_t taken = 0;
            while (sealedAll && !ec && !sealing_->is_done() && taken < kSealPiece) {
                sealing_->next(ec, [&](beast::error_code&, const auto& buffers) {
                    size_t used = 0;
                    for (const auto b : beast::buffers_range_ref(buffers)) {
                        const size_t n = std::min(b.size(), kSealPiece - taken);
                        if (!put(static_cast<const char*>(b.data()), n)) return void(sealedAll = false);
                        used += n;
                        taken += n;
                        if (n < b.size()) break;
                    }
                    sealing_->consume(used);
                });
            }
            if (sealedAll && !small.empty()) sealedAll = seal.Seal(small.data(), small.size());
            if (ec || !sealedAll) return Written(ec ? ec : asio::error::broken_pipe, keep);
        }
        asio::async_write(Tcp(), asio::buffer(sealed_), [self = this->shared_from_this(), keep](beast::error_code ec, size_t) {
            if (!ec && !self->sealing_->is_done()) return self->SealNext(keep);
            self->Written(ec, keep);
        });
    }

    void Written(beast::error_code ec, bool keep) {
        writing_ = false;
        if (sealing_) {
            sealing_.reset();
            std::string().swap(sealed_);   // an idle connection holds no piece
        }
        // The reply is sent: it no longer counts while the connection waits for the next request.
        res_.reset();
        pool_.repliesInFlight() -= replyBytes_;
        replyBytes_ = 0;
        if (ec || !keep) return Close(ec);
        if (!replies_.empty()) return WriteNext();   // the next, once it is done
        if (closeAfter_) {
            if (unanswered_ == 0 && !held_) CloseSocket();
            return;
        }
        if (!reading_ && unanswered_ == 0 && !held_) Next();
    }

    // The next request on a kept connection: its head soon, or the connection closes (an idle one
    // holds a place among its address's connections).
    void Next() {
        const auto& o = opt_;
        Tcp().expires_after(std::min({kKeepIdle, o.headerTimeout, o.readTimeout}));
        requestStarted_ = std::chrono::steady_clock::now();
        Run();
    }

    // After the reply: TLS says goodbye (close_notify, a short wait for the peer's), then the socket
    // closes.
    void Close(beast::error_code writeError) {
        if constexpr (kTls) {
            if (!writeError && !reading_) {
                Tcp().expires_after(kShutdownTime);
                stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) { self->CloseSocket(); });
                return;
            }
        }
        CloseSocket();
    }

    void CloseSocket() {
        beast::error_code ec;
        Tcp().socket().shutdown(tcp::socket::shutdown_send, ec);
        Tcp().close();
    }

    static constexpr std::chrono::seconds kShutdownTime{2};
    static constexpr int kMaxRequestsPerConnection = 1000;
    static constexpr std::chrono::milliseconds kKeepIdle{2000};

    Stream stream_;
    beast::flat_buffer buffer_;
    std::shared_ptr<Slot> slot_;
    ServerContext& ctx_;
    const ServerOptions& opt_;
    QueryPool& pool_;
    int refuse_;
    uint64_t replyBytes_ = 0;   // the reply held in res_, counted among the replies not yet sent
    std::string token_;
    std::optional<std::optional<std::string>> sessionUser_;   // of the request being read, once known
    bool keepAlive_ = false;     // of the request being read
    bool sessionLive_ = false;   // the request being read has a live session
    bool reading_ = false;       // a request is being read
    bool writing_ = false;       // a reply is being written
    bool closeAfter_ = false;    // close once the replies owed are written
    // The multi-row saves of this connection sent before the replies to those before them.
    std::shared_ptr<SaveChain> chain_;
    uint64_t nextPlace_ = 0;   // in the chain
    int unanswered_ = 0;       // saves of the chain not answered yet
    uint64_t lastReply_ = 0;
    std::optional<Held> held_;
    std::deque<Outgoing> replies_;   // the replies owed, in order, but the one being written
    int served_ = 0;
    std::chrono::steady_clock::time_point requestStarted_ = slot_->started();
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<ReplyBody>> res_;
    // A reply written by pieces of TLS records of our own (SealNext), and the piece on the way.
    static constexpr size_t kSealPiece = size_t(64) << 10;
    static constexpr size_t kSmallBuffer = 4096;
    std::optional<http::response_serializer<ReplyBody>> sealing_;
    std::string sealed_;
};

// The first bytes of a connection tell a TLS handshake from plain HTTP; the connection then goes to
// the session of its kind.
class Detector : public std::enable_shared_from_this<Detector> {
public:
    Detector(tcp::socket&& socket, std::shared_ptr<Slot> slot, ServerContext& ctx, QueryPool& pool,
             asio::ssl::context& tls, int refuse)
        : stream_(std::move(socket)), slot_(std::move(slot)), ctx_(ctx), pool_(pool), tls_(tls), refuse_(refuse) {}

    void Run() {
        // The request head must arrive soon, the handshake included; the body gets the rest of the
        // request's time.
        const auto& o = ctx_.options;
        stream_.expires_after(std::min(o.headerTimeout, o.readTimeout));
        beast::async_detect_ssl(stream_, buffer_, [self = shared_from_this()](beast::error_code ec, bool tls) {
            self->OnDetect(ec, tls);
        });
    }

private:
    void OnDetect(beast::error_code ec, bool tls) {
        if (ec) {
            stream_.close();
            return;
        }
        if (tls) {
            std::make_shared<Session<TlsStream>>(TlsStream(std::move(stream_), tls_), std::move(buffer_), slot_, ctx_,
                                                 pool_, refuse_)
                ->Start();
        } else {
            const int refuse = refuse_ ? refuse_ : ctx_.options.plainProtocol ? 0 : kRefuseTls;
            std::make_shared<Session<beast::tcp_stream>>(std::move(stream_), std::move(buffer_), slot_, ctx_, pool_,
                                                         refuse)
                ->Start();
        }
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::shared_ptr<Slot> slot_;
    ServerContext& ctx_;
    QueryPool& pool_;
    asio::ssl::context& tls_;
    int refuse_;
};

std::string PeerOf(const tcp::socket& socket) {
    beast::error_code ec;
    auto ep = socket.remote_endpoint(ec);
    return ec ? std::string() : ep.address().to_string();
}

}  // namespace

std::shared_ptr<void> RepliesInFlight::Enter() {
    {
        std::lock_guard<std::mutex> l(m_);
        ++n_;
    }
    return std::shared_ptr<void>(nullptr, [this](void*) {
        std::lock_guard<std::mutex> l(m_);
        if (--n_ == 0) cv_.notify_all();
    });
}

bool RepliesInFlight::WaitNone(std::chrono::milliseconds within) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, within, [this] { return n_ == 0; });
}

struct ExamServer::Impl {
    ServerOptions opt;
    DataStore& store;
    NoticeLog& notices;
    SessionTable sessions;
    Brakes brakes;
    ExamDesk exams;
    RepliesInFlight replies;
    ServerContext ctx{store, notices, sessions, opt, brakes, exams, replies};
    QueryPool pool;
    // One event loop per network thread: a connection stays on the loop it was given, so its steps
    // never wake another thread (a shared loop hands each step to whichever thread is idle, and on a
    // virtual machine the wake-ups cost more than the steps). The first loop also accepts.
    std::vector<std::unique_ptr<asio::io_context>> loops = MakeLoops(opt.threads);
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> busy;
    size_t nextLoop = 0;
    asio::io_context& ioc = *loops.front();
    asio::steady_timer sweep{ioc};
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{ioc};
    asio::steady_timer pause{ioc};
    std::vector<std::thread> threads;
    std::atomic<int> active{0};
    Counter perAddress;
    Counter pendingPerAddress;
    std::atomic<bool> stopped{false};
    std::mutex m;
    std::condition_variable cv;

    Impl(ServerOptions o, DataStore& s, NoticeLog& n)
        : opt(std::move(o)), store(s), notices(n),
          exams(s, [&n](const std::string& user, const std::string& peer, const std::string& text) {
              n.Add(user, peer, text);
          }, opt.examClock),
          pool(opt.queryThreads, opt.maxQueuedQueries, opt.maxReplyBytesInFlight) {
        sessions.Share(s.StoredSessions());
        n.Share(s.StoredNotices());
        brakes.Share(s.StoredFailures());
    }

    static std::vector<std::unique_ptr<asio::io_context>> MakeLoops(int threads) {
        std::vector<std::unique_ptr<asio::io_context>> loops;
        for (int i = 0; i < std::max(1, threads); ++i) loops.push_back(std::make_unique<asio::io_context>(1));
        return loops;
    }

    // Attempts past their time are graded by the server on its own, on a query thread.
    void Sweep() {
        sweep.expires_after(opt.examSweep);
        sweep.async_wait([this](beast::error_code ec) {
            if (ec || stopped) return;
            pool.Submit("", "", [this] { exams.CloseOverdue(); });
            Sweep();
        });
    }

    // TLS 1.2 or later, with the certificate and key of the options.
    bool LoadCertificate(std::string* error) {
        if (opt.certificateFile.empty() || opt.keyFile.empty()) {
            if (error) *error = "no certificate: make one with \"examserver init\"";
            return false;
        }
        beast::error_code ec;
        tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                            asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                            asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use,
                        ec);
        // TLS 1.2 with forward secrecy and authenticated encryption only (no CBC, no SHA-1); TLS 1.3's
        // suites are all of that kind.
        if (!ec && SSL_CTX_set_cipher_list(tls.native_handle(), kTls12Ciphers) != 1)
            ec = beast::error_code(int(::ERR_get_error()), asio::error::get_ssl_category());
        if (!ec) tls.use_certificate_chain_file(opt.certificateFile, ec);
        if (ec) {
            if (error) *error = "cannot load the certificate " + opt.certificateFile + ": " + ec.message();
            return false;
        }
        tls.use_private_key_file(opt.keyFile, asio::ssl::context::pem, ec);
        if (ec || SSL_CTX_check_private_key(tls.native_handle()) != 1) {
            if (error) *error = "cannot load the key " + opt.keyFile + " of the certificate: " +
                                (ec ? ec.message() : std::string("it does not belong to the certificate"));
            return false;
        }
        return true;
    }

    void Accept() {
        auto& loop = *loops[nextLoop++ % loops.size()];
        acceptor.async_accept(loop.get_executor(), [this, &loop](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
            if (ec) {
                // Out of descriptors or similar: pause instead of spinning, then accept again.
                pause.expires_after(std::chrono::milliseconds(50));
                pause.async_wait([this](beast::error_code) { Accept(); });
                return;
            }
            // Replies go out at once: TLS writes a reply as several records, and waiting for the
            // peer's delayed acknowledgement between them would cost every exchange 40 ms.
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            auto slot = std::make_shared<Slot>(active, perAddress, pendingPerAddress, PeerOf(socket));
            // Connections that have not yet sent a request head (a TLS handshake, a slow head) may
            // take a twentieth of the connections per address.
            const int maxPending = std::max(4, opt.maxConnections / 20);
            if (!slot->Enter(opt.maxConnectionsPerAddress, maxPending)) {
                // One address holding its share already: closed without a word, so a flood of
                // connections costs the server nothing but the accept.
                socket.close(ignored);
            } else {
                // A tenth of the connections stays for addresses that hold none yet.
                const bool newcomer = perAddress.Count(slot->peer()) == 1;
                const int limit = newcomer ? opt.maxConnections : opt.maxConnections - opt.maxConnections / 10;
                const int refuse = active > limit ? 503 : 0;
                std::make_shared<Detector>(std::move(socket), std::move(slot), ctx, pool, tls, refuse)->Run();
            }
            // The next connection is taken once the loop given this one has come to it: while the
            // loops are busy, connections wait in the listen queue rather than half-open in ours
            // (where they would count against their address's share of handshakes).
            asio::post(loop, [this] { asio::post(ioc, [this] { Accept(); }); });
        });
    }
};

ExamServer::ExamServer(ServerOptions options, DataStore& store, NoticeLog& notices)
    : impl_(std::make_unique<Impl>(std::move(options), store, notices)) {}

ExamServer::~ExamServer() { Stop(); }

SessionTable& ExamServer::sessions() { return impl_->sessions; }

Brakes& ExamServer::brakes() { return impl_->brakes; }

ExamDesk& ExamServer::exams() { return impl_->exams; }

bool ExamServer::Start(std::string* error) {
    try {
        DecoyHash();   // made now, so the first unknown name costs no more than a wrong password
        if (!impl_->LoadCertificate(error)) return false;
        tcp::endpoint ep(asio::ip::make_address(impl_->opt.listen), impl_->opt.port);
        auto& a = impl_->acceptor;
        a.open(ep.protocol());
        a.set_option(asio::socket_base::reuse_address(true));
        a.bind(ep);
        a.listen(asio::socket_base::max_listen_connections);
        impl_->Accept();
        impl_->Sweep();
        for (auto& loop : impl_->loops) {
            asio::io_context& ioc = *loop;
            impl_->busy.push_back(asio::make_work_guard(ioc));   // a loop without connections waits
            impl_->threads.emplace_back([&ioc] {
                pthread_setname_np(pthread_self(), "examserver-io");
                for (;;) {
                    try {
                        ioc.run();
                        return;
                    } catch (const std::exception&) {
                        // A handler threw: keep serving.
                    }
                }
            });
        }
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
    for (auto& loop : impl_->loops) loop->stop();
    for (auto& t : impl_->threads)
        if (t.joinable()) t.join();
    // A write still on the store's writer posts its reply into the context: it must not be gone
    // by then (the writer finishes every write within its deadline).
    if (!impl_->replies.WaitNone(std::chrono::seconds(30)))
        std::fprintf(stderr, "examserver: stopped with writes still unanswered\n");
    std::lock_guard<std::mutex> l(impl_->m);
    impl_->cv.notify_all();
}

void ExamServer::Wait() {
    std::unique_lock<std::mutex> l(impl_->m);
    impl_->cv.wait(l, [this] { return impl_->stopped.load(); });
}

}  // namespace lqserver
