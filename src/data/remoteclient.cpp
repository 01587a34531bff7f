// The HTTP client of the remote data service: TLS with the server's certificate pinned at the first
// contact, plain HTTP only for servers of the plain protocol.
#include "data/remoteclient.h"

#include "core/settingsfile.h"
#include "core/utilities.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace lq {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

// A reply body larger than this is treated as a broken exchange.
constexpr uint64_t kMaxReplyBody = 1024ull * 1024 * 1024;
// SessionReply takes a login token of exactly this many lowercase hex digits, which spell 32
// bytes; a token of another length or alphabet fails the login.
constexpr size_t kTokenLength = 64;
// 1 MiB (1,048,576 bytes), the limit handed to ReadRegularFile for both the administrator's pin
// file and the client's own list of known servers.
constexpr size_t kMaxKnownServersFile = 1 << 20;

// The TLS settings of every connection to a data server: TLS 1.2 or later. The certificate is
// self-signed, so no authority vouches for it: the client pins its fingerprint instead.
SSL_CTX* ClientTls() {
    // Built once, on first use, and shared by every connection of the process; C++ makes this
    // initialisation thread-safe. A failed SSL_CTX_new is remembered too: the null stays, and
    // StartTls reports it as Failed on each later call.
    static SSL_CTX* ctx = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        if (!c) return c;
        SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
        // The handshake succeeds with whatever certificate the server shows. The identity check is
        // therefore the caller's duty: Attempt compares the fingerprint after StartTls and before
        // the first request byte goes out, and that order must stay.
        SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
        // With IGNORE_UNEXPECTED_EOF a server that closes without close_notify is reported like an
        // orderly close, so TlsReceive returns 0 and ReadReply decides from the HTTP framing
        // whether the reply was complete.
        SSL_CTX_set_options(c, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_COMPRESSION);
        // Partial writes let SSL_write_ex return after part of the data, which TlsSendAll then
        // cuts off the front. The moving-buffer mode lets a repeated write come from another
        // address, provided the bytes are the same.
        SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        return c;
    }();
    return ctx;
}

// Takes the oldest error of this thread's OpenSSL queue and empties the rest, because
// SSL_get_error looks into that queue and leftovers would colour the verdict on a later call. An
// empty queue means that OpenSSL itself had nothing to report, as when the peer just went away.
std::string TlsErrorText() {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (!e) return "connection closed";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// OpenSSL writes to the socket with write(2): a server that closed meanwhile would raise SIGPIPE,
// which ends a program that does not ignore it. Held around every TLS call on this thread.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // Noted before blocking: a SIGPIPE that was already waiting belongs to somebody else, and
        // the destructor must not swallow it.
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeBlock() {
        // A SIGPIPE raised by the TLS calls is still pending here and would be delivered the
        // moment the old mask returns, so it has to be consumed first. The zero time-out makes
        // sigtimedwait return at once rather than wait for a signal.
        if (!wasPending_) {
            sigset_t pending;
            sigpending(&pending);
            timespec zero{};
            if (sigismember(&pending, SIGPIPE) == 1) sigtimedwait(&pipe_, nullptr, &zero);
        }
        // Puts back the whole earlier mask instead of merely unblocking SIGPIPE, so a caller that
        // had the signal blocked keeps it blocked, and nested blocks unwind correctly.
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t pipe_, old_;
    bool wasPending_ = false;
};

// What the user reads when the client refuses a server it knew at an address: the reason, then
// what to do about it.
std::string IdentityRefusal(const std::string& address, const std::string& reason, const KnownServers& known) {
    std::string text = "为安全起见已拒绝连接服务端 " + address + "：" + reason +
                       "。这可能是有人冒充服务端，请不要在此登录。";
    // A pin of the administrator outranks the client's own list in KnownServers::Fingerprint, so
    // deleting a line from that list would change nothing; the user is sent to the pin file
    // instead.
    if (known.PinnedByAdministrator(address))
        return text + "如果服务端确实更换了证书，请管理员在服务端运行 examserver init 核对证书指纹，并更新 " +
               known.pinPath() + " 中 " + address + " 这一行，再重新登录。";
    text += "如果服务端确实更换了证书，请老师或管理员在服务端运行 examserver init 核对证书指纹，确认无误后";
    // Without a file of known servers there is no line to delete, so the advice becomes a restart.
    text += known.path().empty() ? "重新启动本程序" : "从 " + known.path() + " 中删除 " + address + " 这一行";
    return text + "，再重新登录。";
}

// Blank-separated words of a line.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> out;
    size_t pos = 0;
    while ((pos = line.find_first_not_of(" \t\r", pos)) != std::string::npos) {
        const size_t end = line.find_first_of(" \t\r", pos);
        out.push_back(line.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        // After the last word pos may be npos; find_first_not_of then finds nothing and the loop
        // ends. Runs of blanks yield no empty words: "a  b" followed by a carriage return gives
        // "a" and "b".
        pos = end;
    }
    return out;
}

}  // namespace

// One blocking TCP connection with time limits on connecting, sending and each receive; TLS over
// it once StartTls succeeded.
class RemoteConnection {
public:
    // TLS is ended before the socket is closed, since close_notify still has to be written to it.
    // SSL_free does not close a descriptor given with SSL_set_fd, so the close below is the one
    // that releases it.
    ~RemoteConnection() {
        if (ssl_) {
            SigpipeBlock noSigpipe;
            // close_notify without waiting for the server's.
            if (SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
        if (fd_ >= 0) ::close(fd_);
    }

    // The difference decides what Attempt does next: Refused ends the request at once and may
    // count as a changed server, while Failed lets Send try again.
    enum class Handshake {
        Ok,
        Refused,   // the peer answered, but not as a TLS server does (plain HTTP, a TLS alert)
        Failed,    // time-out, closed or reset connection
    };
    // The TLS handshake on the connected socket; the certificate's fingerprint on success.
    // resume: a session of an earlier connection to the same server (nullptr: none), which spares
    // both sides most of the handshake's work; only that server can take it up.
    Handshake StartTls(std::chrono::milliseconds timeout, SSL_SESSION* resume, std::string& fingerprint,
                       std::string& error) {
        SigpipeBlock noSigpipe;
        // SSL_get_error consults the thread's error queue. An old entry left there could turn a
        // mere time-out or closed connection into SSL_ERROR_SSL, and so into Refused.
        ERR_clear_error();
        SSL_CTX* ctx = ClientTls();
        ssl_ = ctx ? SSL_new(ctx) : nullptr;
        if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) {
            error = "TLS: " + TlsErrorText();
            return Handshake::Failed;
        }
        // Must come before SSL_connect, which offers the session in its first message. A server
        // that does not accept it simply goes on with a full handshake.
        if (resume) SSL_set_session(ssl_, resume);
        // The socket is non-blocking, so SSL_connect returns whenever it would have to wait and is
        // called again once the socket is ready. The time-out applies to each wait, not to the
        // handshake as a whole.
        for (;;) {
            const int rc = SSL_connect(ssl_);
            if (rc == 1) break;
            const int e = SSL_get_error(ssl_, rc);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                if (!Wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, timeout, "TLS handshake", error))
                    return Handshake::Failed;
                continue;
            }
            error = "TLS handshake: " + TlsErrorText();
            // SSL_ERROR_SSL is a protocol error: the peer sent something that is not acceptable
            // TLS. Other errors concern the connection itself and are worth another attempt.
            return e == SSL_ERROR_SSL ? Handshake::Refused : Handshake::Failed;
        }
        // On a resumed session the server sends no certificate; OpenSSL then returns the one
        // stored with the session, so the fingerprint comparison in Attempt covers both kinds of
        // handshake.
        X509* cert = SSL_get1_peer_certificate(ssl_);
        unsigned char* der = nullptr;
        // With der null, i2d_X509 allocates the buffer for the DER encoding itself, which is why
        // it is released with OPENSSL_free after the fingerprint has been taken.
        const int n = cert ? i2d_X509(cert, &der) : -1;
        X509_free(cert);
        if (n <= 0) {
            error = "TLS handshake: the server showed no certificate";
            return Handshake::Refused;
        }
        fingerprint = CertificateFingerprint(std::string_view(reinterpret_cast<const char*>(der), size_t(n)));
        OPENSSL_free(der);
        return Handshake::Ok;
    }

    bool Resumed() const { return ssl_ && SSL_session_reused(ssl_) == 1; }

    // The session to resume on the next connection to this server, once a reply was read (the
    // server's tickets come before it); nullptr without one.
    std::shared_ptr<SSL_SESSION> ResumableSession() const {
        // SSL_get1_session adds a reference that must be given back: right here for a session that
        // cannot be resumed, otherwise by the deleter of the shared_ptr. The session can thus
        // outlive this connection.
        SSL_SESSION* s = ssl_ ? SSL_get1_session(ssl_) : nullptr;
        if (s && SSL_SESSION_is_resumable(s) != 1) {
            SSL_SESSION_free(s);
            s = nullptr;
        }
        return s ? std::shared_ptr<SSL_SESSION>(s, SSL_SESSION_free) : nullptr;
    }

    bool Connect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout, std::string& error) {
        // An IPv4 address text (the usual server address) needs no resolver.
        sockaddr_in v4{};
        // The addrinfo is filled in by hand and points at v4 on this stack frame, which is enough
        // because TryConnect uses it only during the call. A protocol of 0 with SOCK_STREAM
        // selects TCP.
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
        // Addresses are tried in the resolver's order until one connects, IPv4 and IPv6 alike.
        // Each gets the full time-out, so three silent addresses at 3 s take about 9 s; after a
        // total failure error describes the last one.
        for (addrinfo* a = res; a && !ok; a = a->ai_next) ok = TryConnect(a, timeout, error);
        ::freeaddrinfo(res);
        return ok;
    }

    bool SendAll(std::string_view data, std::chrono::milliseconds timeout, std::string& error) {
        if (ssl_) return TlsSendAll(data, timeout, error);
        while (!data.empty()) {
            if (!Wait(POLLOUT, timeout, "send", error)) return false;
            // MSG_NOSIGNAL turns a write to a closed connection into EPIPE, so the plain path
            // needs no SigpipeBlock. A send may take fewer bytes than offered; the rest goes in
            // the next round, after a fresh wait with the full time-out.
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
        if (ssl_) return TlsReceive(buf, size, timeout, error);
        for (;;) {
            if (!Wait(POLLIN, timeout, "reply", error)) return -1;
            ssize_t n = ::recv(fd_, buf, size, 0);
            if (n >= 0) return long(n);
            // A socket reported readable can still have nothing to give, and a signal can
            // interrupt the call; neither is an error, so the wait starts over.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            error = std::string("reply: ") + std::strerror(errno);
            return -1;
        }
    }

private:
    bool TlsSendAll(std::string_view data, std::chrono::milliseconds timeout, std::string& error) {
        SigpipeBlock noSigpipe;
        while (!data.empty()) {
            size_t n = 0;
            // After a want-read or want-write result OpenSSL demands the same bytes again. That
            // holds here because data advances only when a write succeeded.
            if (SSL_write_ex(ssl_, data.data(), data.size(), &n) == 1) {
                data.remove_prefix(n);
                continue;
            }
            const int e = SSL_get_error(ssl_, 0);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                // TLS may need to read in order to write, for instance during protocol messages of
                // its own, so the direction to wait for comes from OpenSSL and not from the
                // operation.
                if (!Wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, timeout, "send", error)) return false;
                continue;
            }
            error = "send: " + TlsErrorText();
            return false;
        }
        return true;
    }

    long TlsReceive(char* buf, size_t size, std::chrono::milliseconds timeout, std::string& error) {
        SigpipeBlock noSigpipe;
        for (;;) {
            size_t n = 0;
            // Read first and wait afterwards, the reverse of the plain path: OpenSSL may already
            // hold decrypted bytes while the socket is empty, and a poll beforehand could time out
            // with the reply in hand.
            if (SSL_read_ex(ssl_, buf, size, &n) == 1) return long(n);
            const int e = SSL_get_error(ssl_, 0);
            if (e == SSL_ERROR_ZERO_RETURN) return 0;
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                if (!Wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, timeout, "reply", error)) return -1;
                continue;
            }
            error = "reply: " + TlsErrorText();
            return -1;
        }
    }

    bool TryConnect(addrinfo* a, std::chrono::milliseconds timeout, std::string& error) {
        // Drops the socket of the address tried before; a socket whose connect failed is not used
        // again for the next one.
        if (fd_ >= 0) ::close(fd_);
        // Non-blocking, so that connect returns at once and Wait can limit its duration; the reads
        // and writes depend on this mode too. Close-on-exec keeps the connection out of programs
        // started from this process.
        fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd_ < 0) {
            error = std::string("socket: ") + std::strerror(errno);
            return false;
        }
        // Without TCP_NODELAY the kernel may hold back a short request while earlier data is
        // unacknowledged, which would slow down small saves sent one behind the other.
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd_, a->ai_addr, a->ai_addrlen) == 0) return true;
        if (errno != EINPROGRESS) {
            error = std::string("connect: ") + std::strerror(errno);
            return false;
        }
        if (!Wait(POLLOUT, timeout, "connect", error)) return false;
        // Writable means merely that the connection attempt is over. SO_ERROR says how it ended: 0
        // for connected, otherwise the errno value that connect would have returned.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            error = std::string("connect: ") + std::strerror(err);
            return false;
        }
        return true;
    }

    // Waits until the socket is ready for the given events. An error or hang-up also makes poll
    // return a positive count and so counts as ready; the next socket call then reports what
    // happened. A signal restarts the wait with the full time-out.
    bool Wait(short events, std::chrono::milliseconds timeout, const char* what, std::string& error) {
        pollfd p{fd_, events, 0};
        for (;;) {
            // poll takes an int number of milliseconds, so a longer time-out is cut to INT32_MAX
            // instead of wrapping round to a negative number, which poll would take as no limit.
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

    // Owned by this object; -1 means no socket. Once ssl_ is set, SendAll and Receive go through
    // TLS, with no way back to plain traffic on the same connection.
    int fd_ = -1;
    SSL* ssl_ = nullptr;

public:
    // Kept open between exchanges (TLS only): the certificate it showed, since when it is idle.
    std::string fingerprint;
    // Set by Keep when the connection is put aside; Attempt and PostRecordsInOrder reuse it only
    // while less than kIdleReuse has passed since.
    std::chrono::steady_clock::time_point idleSince;
};

uint16_t ServerPortFromEnvironment() {
    const char* env = std::getenv("LANQIAO_SERVER_PORT");
    if (!env || !*env) return kDefaultServerPort;
    char* end = nullptr;
    long v = std::strtol(env, &end, 10);
    // The text must be a number to its very end: "8080x" stops at the x and gives the default
    // port. A number too large for long comes back as LONG_MAX and fails the range check as well.
    if (*end != '\0' || v < 1 || v > 65535) return kDefaultServerPort;
    return uint16_t(v);
}

DataAccess NetworkAccess(RemoteService& remote, std::string host, std::string user) {
    DataAccess da;
    da.networkEdition = true;
    da.serverHost = std::move(host);
    da.userName = std::move(user);
    // Only the address is kept, so the service must outlive the DataAccess and must not be moved
    // elsewhere in the meantime.
    da.remote = &remote;
    return da;
}

HttpRemoteService::HttpRemoteService() : port_(ServerPortFromEnvironment()) {}
HttpRemoteService::HttpRemoteService(uint16_t port) : port_(port) {}
// Defaulted here and not earlier because destroying or moving the connections held in idle_ needs
// the complete RemoteConnection, which is defined above.
HttpRemoteService::~HttpRemoteService() = default;
HttpRemoteService::HttpRemoteService(HttpRemoteService&&) noexcept = default;
HttpRemoteService& HttpRemoteService::operator=(HttpRemoteService&&) noexcept = default;

KnownServers::KnownServers(std::string path, std::string pinPath) : path_(std::move(path)), pinPath_(std::move(pinPath)) {
    std::string text;
    if (!pinPath_.empty() && ReadRegularFile(pinPath_, kMaxKnownServersFile, text, nullptr)) {
        size_t pos = 0;
        while (pos < text.size()) {
            size_t nl = text.find('\n', pos);
            const std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            pos = nl == std::string::npos ? text.size() : nl + 1;
            // "address fingerprint" or "address login fingerprint"; "#" starts a comment line.
            const std::vector<std::string> w = Words(line);
            if (w.size() < 2 || w[0][0] == '#') continue;
            pins_[w[0]] = w.back();
        }
    }
    text.clear();
    if (path_.empty() || !ReadRegularFile(path_, kMaxKnownServersFile, text, nullptr)) return;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        // A file edited with CR LF line ends would otherwise leave the carriage return on the
        // fingerprint, which would then match no certificate.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // "address<TAB>mark[<TAB>fingerprint]"
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0) continue;
        const size_t tab2 = line.find('\t', tab + 1);
        Server& s = servers_[line.substr(0, tab)];
        // For "srv", tab, "login", tab, "ab12" the tabs are at 3 and 9: the mark is the 9 - 3 - 1
        // = 5 characters from 4, and the fingerprint starts at 10. Without a second tab the rest
        // of the line is the mark, and a fingerprint from an earlier line for that address stays.
        s.mark = line.substr(tab + 1, tab2 == std::string::npos ? std::string::npos : tab2 - tab - 1);
        if (tab2 != std::string::npos) s.fingerprint = line.substr(tab2 + 1);
    }
}

std::string KnownServers::Fingerprint(const std::string& address) const {
    // The administrator's pin is looked up first and hides an entry of the client's own list. An
    // empty result means that no certificate is pinned yet, which makes Attempt turn to
    // TrustedNow.
    if (auto pin = pins_.find(address); pin != pins_.end()) return pin->second;
    auto it = servers_.find(address);
    return it == servers_.end() ? std::string() : it->second.fingerprint;
}

void KnownServers::RememberLogin(const std::string& address, const std::string& fingerprint) {
    // The administrator's pin stands for itself.
    if (pins_.count(address)) return;
    auto it = servers_.find(address);
    // A pinned certificate is never replaced here: only the user removes it from the file.
    if (it != servers_.end() && (!it->second.fingerprint.empty() || fingerprint.empty())) return;
    // Reached for an unknown address, or for a known one whose entry had no fingerprint while this
    // login supplied one; such an old entry is completed rather than kept.
    servers_[address] = {"login", fingerprint};
    if (path_.empty()) return;
    std::string text;
    // The file is rewritten whole from the map, in the form the constructor reads. Lines the
    // constructor skipped, such as comments without a tab, are not in the map and do not survive.
    for (const auto& [a, s] : servers_) text += a + "\t" + s.mark + (s.fingerprint.empty() ? "" : "\t" + s.fingerprint) + "\n";
    ReplaceFileContents(path_, text);
}

std::string PinFileBesideProgram() {
    std::string exe(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
    // readlink adds no terminator and cuts a long path without saying so. A result that fills the
    // whole buffer may have been cut, so it is treated as unknown and gives an empty path, which
    // KnownServers takes as having no pin file.
    if (n <= 0 || size_t(n) >= exe.size()) return {};
    exe.resize(size_t(n));
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return {};
    return exe.substr(0, slash + 1) + LQ_PIN_FILE_FROM_BINDIR;
}

HttpRemoteService::HeldLogin::HeldLogin(std::string u, std::string_view p) : user(std::move(u)) {
    password.reserve(p.size() + 1);   // one buffer, never copied elsewhere by growing
    password.assign(p);
}

HttpRemoteService::HeldLogin::~HeldLogin() {
    // A plain overwrite just before the memory is freed could be optimised away; OPENSSL_cleanse
    // is made not to be.
    if (!password.empty()) OPENSSL_cleanse(password.data(), password.size());
}

bool HttpRemoteService::RequestData(const std::string& host, const std::string& user, std::string_view sql,
                                    std::string& reply) {
    if (!Exchange(host, "GET", TargetText(kOpGetData, user, kQuerySuffix), kQueryContentType, WithCrLf(sql)))
        return false;
    // The body is moved out, not copied, as it can be large. A moved-from string has unspecified
    // contents, hence the clear.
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
    // The snapshot goes out byte for byte, without the WithCrLf step that PostCommand applies to
    // its text.
    return Exchange(host, "POST", TargetText(kOpRecord, user, table), kBinaryContentType, snapshot);
}

bool HttpRemoteService::PostRecords(const std::string& host, const std::string& user, std::string_view table,
                                    std::string_view snapshot) {
    return Exchange(host, "POST", TargetText(kOpRecords, user, table), kBinaryContentType, snapshot);
}

// Returns how many records, counted from the start, the server acknowledged: a result of 3 covers
// records 0 to 2. The first failure ends the run, so no later record is acknowledged past a gap,
// and the caller can tell where to go on.
int HttpRemoteService::PostRecordsInOrder(const std::string& host, const std::string& user, std::string_view table,
                                          int count, const std::function<std::string(int)>& snapshot) {
    const std::string address = Address(host);
    int acknowledged = 0;
    while (acknowledged < count) {
        // On the connection kept from the last exchange with a server that takes saves so; else the
        // usual way, which opens a connection, and logs in again when the session has ended.
        auto idle = idle_.find(address);
        const std::string pinned = known_.Fingerprint(address);
        // Usually record 0 goes the ordinary way; its reply tells whether the server takes chained
        // saves and leaves a connection in idle_. The next round then sends the remainder over
        // that connection. For one last record chaining gains nothing. The fingerprint is compared
        // again because the pin may have changed since the connection was put aside.
        if (count - acknowledged > 1 && chains_[address] && idle != idle_.end() &&
            std::chrono::steady_clock::now() - idle->second->idleSince < kIdleReuse &&
            (pinned.empty() || idle->second->fingerprint == pinned)) {
            std::unique_ptr<RemoteConnection> conn = std::move(idle->second);
            idle_.erase(idle);
            // The result of the chained run is final. Records sent but not acknowledged may have
            // reached the server or not, so they are not sent again from here.
            return PostRecordsOnConnection(host, std::move(conn), TargetText(kOpRecords, user, table), acknowledged,
                                           count, snapshot);
        }
        if (!PostRecords(host, user, table, snapshot(acknowledged))) break;
        ++acknowledged;
    }
    return acknowledged;
}

int HttpRemoteService::PostRecordsOnConnection(const std::string& host, std::unique_ptr<RemoteConnection> conn,
                                               const std::string& target, int first, int count,
                                               const std::function<std::string(int)>& snapshot) {
    const std::string address = Address(host);
    // Built once for the run: all its requests carry the session token held at this moment, and a
    // session that ends midway ends the run.
    const std::string extra = Headers(host, true, true);
    int acknowledged = first, sent = first;
    std::string pending;   // reply bytes received and not yet read
    // A save that cannot go, or a reply that does not come or is not a success, ends the run; the
    // connection is dropped with whatever is still on the way.
    while (acknowledged < count) {
        // Keeps up to kSavesOnTheWay requests unanswered. With a limit of 2 and 5 records: 0 and 1
        // go out, the reply to 0 is read, 2 goes out, the reply to 1 is read, and so on. Replies
        // come in the order of the requests, so a simple count matches them up.
        while (sent < count && sent - acknowledged < kSavesOnTheWay) {
            const std::string request =
                BuildRequest("POST", target, port_, kBinaryContentType, snapshot(sent), extra);
            if (!conn->SendAll(request, readTimeout_, lastError_)) return acknowledged;
            ++sent;
        }
        bool nothingBack = false;
        // pending lives across the rounds because one receive can bring the end of one reply
        // together with the start of the next; ReadReply uses up the first and leaves the rest for
        // the following call.
        if (ReadReply(*conn, pending, nothingBack) != Result::Reply) return acknowledged;
        rowsPerExchange_[address] = lastRows_;
        chains_[address] = lastChain_;
        if (lastStatus_ < 200 || lastStatus_ >= 300) {
            StatusFailed();
            return acknowledged;
        }
        ++acknowledged;
        // The server closes after this reply, so the saves already sent behind it will get no
        // answer; they stay uncounted.
        if (!lastKeepAlive_ && acknowledged < sent) return acknowledged;
    }
    // Bytes beyond the last expected reply would be taken for the answer to some later request, so
    // such a connection is not kept: Keep returns without storing it and it closes on leaving.
    lastKeepAlive_ = lastKeepAlive_ && pending.empty();
    Keep(address, std::move(conn));
    return acknowledged;
}

bool HttpRemoteService::PostExam(const std::string& host, const std::string& user, std::string_view action,
                                 std::string_view body, std::string& reply, int& status) {
    const bool ok = Exchange(host, "POST", TargetText(kOpExam, user, action), kQueryContentType, body);
    // Status and body are handed over even when ok is false, so the caller can show or act on the
    // server's own answer to a refused action.
    status = lastStatus_;
    reply = std::move(lastBody_);
    lastBody_.clear();
    return ok;
}

std::unique_ptr<RemoteService> HttpRemoteService::Companion(const std::string& host) const {
    const std::string address = Address(host);
    auto token = tokens_.find(address);
    // Without a session there is nothing a background service could do on its own, as it cannot
    // ask for a password.
    if (token == tokens_.end()) return nullptr;
    // The companion gets copies of the session, the pins and the held password, but no connections
    // or TLS sessions, so it opens its own and the two objects do not share a socket. Later
    // changes on one side, such as a new token, do not reach the other.
    auto c = std::make_unique<HttpRemoteService>(port_);
    c->known_ = known_;
    c->trusted_ = trusted_;
    c->plain_ = plain_;
    c->tokens_[address] = token->second;
    if (auto held = held_.find(address); held != held_.end() && held->second)
        c->held_[address] = std::make_unique<HeldLogin>(held->second->user, held->second->password);
    if (auto who = sessionUsers_.find(address); who != sessionUsers_.end()) c->sessionUsers_[address] = who->second;
    // Nobody to ask from the background: a certificate not trusted yet, or a password that no
    // longer opens a session, is a failed exchange.
    c->trust_ = [](const std::string&, const std::string&) { return false; };
    // Short limits and a single attempt: a server address that does not answer costs the
    // background work about 3 s instead of a series of retries.
    c->connectTimeout_ = std::chrono::milliseconds(3000);
    c->handshakeTimeout_ = std::chrono::milliseconds(3000);
    c->readTimeout_ = std::chrono::milliseconds(15000);
    c->maxAttempts_ = 1;
    return c;
}

int HttpRemoteService::RowsPerExchange(const std::string& host) {
    const std::string address = Address(host);
    if (Plain(address)) return 0;
    auto it = rowsPerExchange_.find(address);
    // 0 stands for a server that has announced no number, the same answer as for a plain one.
    return it == rowsPerExchange_.end() ? 0 : it->second;
}

std::string HttpRemoteService::sessionToken(const std::string& host) const {
    auto it = tokens_.find(Address(host));
    return it == tokens_.end() ? std::string() : it->second;
}

// The user confirms a new certificate by removing its server's line from the file while the
// program runs: every login reads the file afresh.
void HttpRemoteService::ReloadKnownServers() {
    known_ = KnownServers(known_.path(), known_.pinPath());
}

void HttpRemoteService::SetPlainProtocol(const std::string& host, bool on) {
    if (on) plain_.insert(Address(host));
    else plain_.erase(Address(host));
}

SessionOutcome HttpRemoteService::Login(const std::string& host, const std::string& user, std::string_view password) {
    const std::string address = Address(host);
    // The old session and the held password go first, so a login that fails leaves nothing of the
    // previous user's. The known servers must be read again before PlainSession or Send, since
    // both judge the server by them.
    tokens_.erase(address);
    held_.erase(address);
    ReloadKnownServers();
    lastError_.clear();
    if (plain_.count(address)) return PlainSession(address);
    // The password travels in the body, not in the request target, and the last argument leaves
    // out the session header, as there is no session yet.
    if (!Send(host, "POST", TargetText(kOpLogin, user, kSessionSuffix), kQueryContentType,
              FormEncode({{"password", std::string(password)}}), false))
        return Unsent();
    return Opened(address, user, password, SessionReply(host));
}

SessionOutcome HttpRemoteService::Register(const std::string& host, const std::string& user,
                                           std::string_view password, std::string_view fullName,
                                           std::string_view loginIp) {
    const std::string address = Address(host);
    // The same course as in Login, including the order: forget the old session, reread the pins,
    // refuse a plain server, then send. A successful registration opens a session at once, so
    // Opened keeps its password just as after a login.
    tokens_.erase(address);
    held_.erase(address);
    ReloadKnownServers();
    lastError_.clear();
    if (plain_.count(address)) return PlainSession(address);
    const std::string body = FormEncode(
        {{"password", std::string(password)}, {"uxm", std::string(fullName)}, {"loginip", std::string(loginIp)}});
    if (!Send(host, "POST", TargetText(kOpRegister, user, kSessionSuffix), kQueryContentType, body, false))
        return Unsent();
    return Opened(address, user, password, SessionReply(host));
}

SessionOutcome HttpRemoteService::Opened(const std::string& address, const std::string& user,
                                         std::string_view password, SessionOutcome r) {
    // The user and password are held only after the server accepted them; LoginAgain uses them
    // when the session ends. The token itself was already stored by SessionReply.
    if (r == SessionOutcome::Ok) {
        held_[address] = std::make_unique<HeldLogin>(user, password);
        sessionUsers_[address] = user;
    }
    return r;
}

SessionOutcome HttpRemoteService::PlainSession(const std::string& address) {
    // The old protocol has no session exchanges: the password stays here.
    if (known_.Fingerprint(address).empty()) return SessionOutcome::PlainServer;
    lastError_ = IdentityRefusal(
        address, "它使用加密连接（TLS），不能改用旧版服务器的不加密方式。请取消“旧版服务器(不加密)”", known_);
    return SessionOutcome::ServerChanged;
}

SessionOutcome HttpRemoteService::Unsent() const {
    // These flags are reset by each Send and set in separate branches of Attempt, so at most one
    // of them is true. What remains is a connection that failed or timed out.
    if (lastRefused_) return SessionOutcome::ServerChanged;
    if (lastDeclined_) return SessionOutcome::Declined;
    if (lastNoTls_) return SessionOutcome::NoTls;
    return SessionOutcome::Unreachable;
}

void HttpRemoteService::Logout(const std::string& host) {
    held_.erase(Address(host));
    sessionUsers_.erase(Address(host));
    if (sessionToken(host).empty()) return;
    // Send and not Exchange: an answer that the session is gone must not lead to a new login. The
    // token is erased afterwards because the request has to carry it, and it goes whether or not
    // the server could be reached.
    Send(host, "POST", TargetText(kOpLogout, "", kSessionSuffix), kQueryContentType, "", true);
    tokens_.erase(Address(host));
}

SessionOutcome HttpRemoteService::SessionReply(const std::string& host) {
    const std::string address = Address(host);
    if (!lastMarker_) {
        // A server that once offered the login exchange and now lacks its marker is treated as a
        // changed server, not as an older one; otherwise leaving out the header would be enough to
        // get past the check.
        if (known_.SpokeLogin(address)) {
            lastError_ = IdentityRefusal(address, "它以前支持登录验证，现在却不支持了", known_);
            return SessionOutcome::ServerChanged;
        }
        lastError_ = "the server at " + address + " speaks TLS but not the login exchange";
        return SessionOutcome::Refused;
    }
    // Done for any reply with the login marker, a wrong password included: the certificate belongs
    // to the server, whatever becomes of this login. From here on Attempt insists on this
    // fingerprint.
    known_.RememberLogin(address, lastFingerprint_);
    switch (lastStatus_) {
    case 200: {
        std::string token(WithoutTrailingCrLf(lastBody_));
        // The token is later written into a header line of the requests, so anything but 64 hex
        // digits is turned away; a line break in it would otherwise split the header.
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
    case kStatusTooManyTries: {
        // "... try again in N s"
        const size_t in = lastBody_.rfind(" in ");
        lastError_.clear();
        if (in != std::string::npos) {
            // For "try again in 30 s", in is 9, the number starts at 13 and the next blank is at
            // 15: 15 - 9 - 4 = 2 characters, "30". If no blank follows, the length becomes huge
            // and substr stops at the end of the text. lastError_ then holds just the digits, or
            // nothing when there was no number.
            const std::string n = lastBody_.substr(in + 4, lastBody_.find(' ', in + 4) - in - 4);
            if (!n.empty() && n.find_first_not_of("0123456789") == std::string::npos) lastError_ = n;
        }
        return SessionOutcome::TooManyTries;
    }
    default:
        lastError_ = "the server refused (status " + std::to_string(lastStatus_) + "): " + lastBody_.substr(0, 200);
        return SessionOutcome::Refused;
    }
}

bool HttpRemoteService::Exchange(const std::string& host, std::string_view method, std::string_view targetText,
                                 std::string_view contentType, std::string_view body) {
    bool replied = Send(host, method, targetText, contentType, body, true);
    // The server has forgotten the session (expired, or it restarted): a new one, and the request
    // once more.
    if (replied && lastStatus_ == kStatusNoSession && sessionUsers_.count(Address(host))) {
        tokens_.erase(Address(host));
        if (!LoginAgain(host)) {
            // A wrong password or unknown user leaves lastError_ empty in Login, so a text is
            // supplied here.
            if (lastError_.empty()) lastError_ = "the session has ended and logging in again failed";
            return false;
        }
        replied = Send(host, method, targetText, contentType, body, true);
    }
    if (!replied) return false;
    if (lastStatus_ >= 200 && lastStatus_ < 300) return true;
    StatusFailed();
    // A token the server does not know is of no further use; dropping it makes sessionToken empty,
    // so later requests go without the header.
    if (lastStatus_ == kStatusNoSession) tokens_.erase(Address(host));
    return false;
}

void HttpRemoteService::StatusFailed() {
    lastError_ = "server answered with status " + std::to_string(lastStatus_) + ": " + lastBody_.substr(0, 200);
}

std::string HttpRemoteService::Headers(const std::string& host, bool withSession, bool tls) const {
    std::string extra;
    if (withSession) {
        const std::string token = sessionToken(host);
        // Several header lines are joined by CR LF, without one after the last; BuildRequest
        // receives them in that form.
        if (!token.empty()) extra = std::string(kSessionHeader) + ": " + token;
    }
    // Over TLS the connection may stay open for the next exchange (the plain protocol's bytes are
    // left as they are).
    if (tls) extra += (extra.empty() ? "" : "\r\n") + std::string("Connection: keep-alive");
    return extra;
}

bool HttpRemoteService::LoginAgain(const std::string& host) {
    if (loggingInAgain_) return false;   // a question is open already (its event loop ran this request)
    loggingInAgain_ = true;
    // Clears the flag on each way out of the function, exceptions included; a flag left set would
    // block every later renewal.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{loggingInAgain_};
    const std::string address = Address(host);
    // A copy, because Login and Opened change sessionUsers_ and the other maps while the name is
    // still in use.
    const std::string user = sessionUsers_[address];
    SessionOutcome why = SessionOutcome::Ok;   // no password held to try
    if (auto it = held_.find(address); it != held_.end()) {
        // Login erases held_ for this address at its start while the password it was given is
        // still in use. Moving the entry out first keeps the password alive until the call has
        // returned; on success Opened stores a new copy.
        const std::unique_ptr<HeldLogin> login = std::move(it->second);
        held_.erase(it);
        why = Login(host, user, login->password);
        if (why == SessionOutcome::Ok) return true;
        // Only an answer about the user or the password makes it worth asking for another one. A
        // server that is unreachable or was refused would fail the same way with any password.
        if (why != SessionOutcome::WrongPassword && why != SessionOutcome::NoSuchUser) return false;
    }
    // Asks until a login succeeds, the user gives no password, or another kind of failure occurs.
    // The first question carries Ok if no held password was tried, later ones the reason for the
    // last refusal.
    while (askPassword_) {
        std::optional<std::string> password = askPassword_(address, user, why);
        if (!password) {
            lastError_ = "the session has ended and no password was given to log in again";
            return false;
        }
        why = Login(host, user, *password);
        OPENSSL_cleanse(password->data(), password->size());
        if (why == SessionOutcome::Ok) return true;
        if (why != SessionOutcome::WrongPassword && why != SessionOutcome::NoSuchUser) return false;
    }
    return false;
}

bool HttpRemoteService::Send(const std::string& host, std::string_view method, std::string_view targetText,
                             std::string_view contentType, std::string_view body, bool withSession) {
    // Everything recorded about the last exchange is reset here, so that callers such as Unsent
    // and SessionReply do not read the outcome of an earlier request.
    lastAttempts_ = 0;
    lastStatus_ = 0;
    lastBody_.clear();
    lastError_.clear();
    lastMarker_ = false;
    lastTls_ = false;
    lastRefused_ = false;
    lastNoTls_ = false;
    lastDeclined_ = false;
    lastFingerprint_.clear();
    // The target becomes part of the request line; a control character such as a line break in it
    // could end that line early and start another header.
    if (!CarriableInTarget(targetText)) {
        lastError_ = "control character in the request target";
        return false;
    }
    // Only the request that goes out is built: the body is copied once.
    const bool tls = !Plain(Address(host));
    const std::string request = BuildRequest(method, targetText, port_, contentType, body, Headers(host, withSession, tls));
    const std::string& tlsRequest = request;
    // True means that a reply came, whatever its status; judging the status is left to the
    // callers. A refused server ends the loop at once, since another attempt would meet the same
    // certificate or the same lack of TLS.
    while (lastAttempts_ < maxAttempts_) {
        ++lastAttempts_;
        const Result r = Attempt(host, request, tlsRequest, tls);
        if (r == Result::Refused) return false;
        if (r == Result::Failed) continue;
        // What the server says of itself holds until its next reply (a server started again may be
        // another program).
        rowsPerExchange_[Address(host)] = tls ? lastRows_ : 0;
        chains_[Address(host)] = tls && lastChain_;
        // A busy server (503) is an attempt that failed: tried again after a short pause.
        if (lastStatus_ != 503 || lastAttempts_ == maxAttempts_) return true;
        // The pause grows with the attempts: 40 ms after the first, 80 ms after the second.
        std::this_thread::sleep_for(std::chrono::milliseconds(40 * lastAttempts_));
    }
    return false;
}

HttpRemoteService::Result HttpRemoteService::Attempt(const std::string& host, const std::string& request,
                                                     const std::string& tlsRequest, bool tls) {
    lastStatus_ = 0;
    lastBody_.clear();
    lastTls_ = false;
    lastResumed_ = false;
    try {
        const std::string address = Address(host);
        const std::string pinned = known_.Fingerprint(address);
        // A connection kept from the last exchange, unless the server may have closed it already.
        if (auto idle = idle_.find(address); idle != idle_.end()) {
            // Taken out of idle_ before it is examined: a connection that is too old, or whose
            // certificate is no longer the pinned one, closes at the end of this block, and a new
            // one is opened below.
            std::unique_ptr<RemoteConnection> conn = std::move(idle->second);
            idle_.erase(idle);
            if (tls && std::chrono::steady_clock::now() - conn->idleSince < kIdleReuse &&
                (pinned.empty() || conn->fingerprint == pinned)) {
                lastTls_ = true;
                lastFingerprint_ = conn->fingerprint;
                bool nothingBack = false;
                const Result r = Transfer(*conn, tlsRequest, nothingBack);
                if (r == Result::Reply) Keep(address, std::move(conn));
                // Closed by the server while it waited: the request goes on a new connection.
                if (r == Result::Reply || !nothingBack) return r;
                lastTls_ = false;
            }
        }
        auto sock = std::make_unique<RemoteConnection>();
        if (!sock->Connect(host, port_, connectTimeout_, lastError_)) return Result::Failed;
        if (tls) {
            std::string fingerprint;
            auto resume = tlsSessions_.find(address);
            // A borrowed pointer: the entry in tlsSessions_ keeps the session alive during the
            // handshake, and OpenSSL takes its own reference when it is set.
            SSL_SESSION* session = resume == tlsSessions_.end() ? nullptr : resume->second.get();
            switch (sock->StartTls(handshakeTimeout_, session, fingerprint, lastError_)) {
            case RemoteConnection::Handshake::Ok:
                // The connection is encrypted by now, but no request has been sent, so a refusal
                // here gives away neither password nor session token. The stored TLS session is
                // dropped too, and the next attempt starts with a full handshake.
                if (!pinned.empty() && fingerprint != pinned) {
                    lastError_ = IdentityRefusal(address,
                                                 "它出示的证书与第一次连接时记下的不同（现在的证书指纹 SHA-256 为 " +
                                                     fingerprint + "）",
                                                 known_);
                    lastRefused_ = true;
                    tlsSessions_.erase(address);
                    return Result::Refused;
                }
                // No pin yet: the user's decision, or an earlier one for the same fingerprint,
                // takes its place until RememberLogin records the certificate.
                if (pinned.empty() && !TrustedNow(address, fingerprint)) {
                    lastError_ = "服务端 " + address + " 的证书（指纹 SHA-256 为 " + fingerprint + "）未被信任，什么也没有发送";
                    lastDeclined_ = true;
                    tlsSessions_.erase(address);
                    return Result::Refused;
                }
                lastTls_ = true;
                lastResumed_ = sock->Resumed();
                lastFingerprint_ = fingerprint;
                sock->fingerprint = fingerprint;
                break;
            case RemoteConnection::Handshake::Refused:
                // Something answered that is no TLS server: nothing goes to it in plain text.
                if (known_.SpokeLogin(address)) {
                    lastError_ = IdentityRefusal(address, "它以前支持加密连接（TLS）和登录验证，这次却不肯建立加密连接",
                                                 known_);
                    lastRefused_ = true;
                } else {
                    lastError_ = "服务端 " + address +
                                 " 不支持加密连接（TLS），为保护密码什么也没有发送。如果它是旧版服务端，"
                                 "请在登录窗口勾选“旧版服务器(不加密)”（旧版的登录不发送密码）。";
                    lastNoTls_ = true;
                }
                return Result::Refused;
            case RemoteConnection::Handshake::Failed:
                return Result::Failed;
            }
        }
        bool nothingBack = false;
        const Result r = Transfer(*sock, tls ? tlsRequest : request, nothingBack);
        // The session is fetched before Keep, which takes over the connection. A plain connection
        // is not kept and closes on return.
        if (r == Result::Reply && lastTls_) {
            if (auto session = sock->ResumableSession()) tlsSessions_[address] = std::move(session);
            Keep(address, std::move(sock));
        }
        return r;
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return Result::Failed;
    }
}

bool HttpRemoteService::TrustedNow(const std::string& address, const std::string& fingerprint) {
    if (auto it = trusted_.find(address); it != trusted_.end() && it->second == fingerprint) return true;
    // Without a trust_ function the certificate is accepted unasked. The answer is kept per
    // address in memory, so the same certificate raises no second question, while another one at
    // that address does.
    if (trust_ && !trust_(address, fingerprint)) return false;
    trusted_[address] = fingerprint;
    return true;
}

void HttpRemoteService::Keep(const std::string& address, std::unique_ptr<RemoteConnection> conn) {
    // Relies on lastKeepAlive_ still describing the exchange just made on conn. If it is false,
    // conn is destroyed on return and the connection closes; otherwise it replaces, and thereby
    // closes, one already kept for the address.
    if (!lastKeepAlive_) return;
    conn->idleSince = std::chrono::steady_clock::now();
    idle_[address] = std::move(conn);
}

HttpRemoteService::Result HttpRemoteService::Transfer(RemoteConnection& sock, const std::string& request,
                                                      bool& nothingBack) {
    nothingBack = false;
    lastKeepAlive_ = false;
    if (!sock.SendAll(request, readTimeout_, lastError_)) {
        // A request that could not be sent in full counts as unanswered, so Attempt may repeat it
        // on a new connection when this one had been idle.
        nothingBack = true;
        return Result::Failed;
    }
    std::string pending;
    const Result r = ReadReply(sock, pending, nothingBack);
    // Only a reply that says so, and nothing after it, leaves the connection for the next exchange.
    lastKeepAlive_ = lastKeepAlive_ && pending.empty();
    return r;
}

HttpRemoteService::Result HttpRemoteService::ReadReply(RemoteConnection& sock, std::string& pending,
                                                       bool& nothingBack) {
    nothingBack = false;
    lastKeepAlive_ = false;
    lastStatus_ = 0;
    lastBody_.clear();
    http::response_parser<http::string_body> parser;
    // An eager parser goes on into the body within the same put; otherwise it would stop after the
    // header and the loop would have to call it again for the body.
    parser.eager(true);
    parser.body_limit(kMaxReplyBody);
    parser.header_limit(64 * 1024);
    std::vector<char> buf(64 * 1024);
    // The parser takes what it can of the bytes received (first those left by the reply before);
    // false when they are not a reply.
    auto take = [&] {
        while (!pending.empty() && !parser.is_done()) {
            beast::error_code ec;
            const size_t used = parser.put(asio::buffer(pending), ec);
            // The header is not complete yet. The bytes stay in pending and are parsed again
            // together with the next ones received.
            if (ec == http::error::need_more) break;
            if (ec) {
                lastError_ = "reply: " + ec.message();
                return false;
            }
            // Removes just what the parser used. If 300 bytes are waiting and the reply ends after
            // 200, the last 100 stay for the next call.
            pending.erase(0, used);
            if (used == 0) break;
        }
        return true;
    };
    if (!take()) return Result::Failed;
    while (!parser.is_done()) {
        // Each wait for reply data is limited separately.
        long n = sock.Receive(buf.data(), buf.size(), readTimeout_, lastError_);
        if (n < 0) {
            // True only if no byte of this reply was seen, neither parsed nor waiting in pending;
            // Attempt depends on it to decide about a second connection.
            nothingBack = !parser.got_some() && pending.empty();
            return Result::Failed;
        }
        beast::error_code ec;
        if (n == 0) {
            if (!parser.got_some() && pending.empty()) {
                nothingBack = true;
                lastError_ = "reply: the server closed the connection without replying";
                return Result::Failed;
            }
            // A reply without a stated length ends when the connection closes, and put_eof
            // completes it. For a reply with a known length that is still short, it reports an
            // error, so a cut-off body is not passed on as whole.
            parser.put_eof(ec);
            if (ec || !parser.is_done()) {
                lastError_ = "reply: the server closed the connection before the end of the reply";
                return Result::Failed;
            }
            break;
        }
        pending.append(buf.data(), size_t(n));
        if (!take()) return Result::Failed;
    }
    lastStatus_ = int(parser.get().result_int());
    const auto marker = parser.get()[std::string(kLoginMarkerHeader)];
    lastMarker_ = std::string_view(marker.data(), marker.size()) == kLoginMarkerValue;
    const auto rows = parser.get()[std::string(kRowsHeader)];
    // from_chars leaves its target unchanged when the header is missing or holds no number, so the
    // 0 set beforehand keeps the count of an earlier reply from showing through.
    lastRows_ = 0;
    std::from_chars(rows.data(), rows.data() + rows.size(), lastRows_);
    lastChain_ = parser.get().count(std::string(kChainHeader)) > 0;
    // A stated length is required in addition to keep-alive, so that the end of the reply is known
    // without waiting for the server to close. Transfer and PostRecordsOnConnection further
    // require that no bytes are left over.
    lastKeepAlive_ = parser.get().keep_alive() && parser.get().has_content_length();
    // Comes last because it empties the parser's message body; the header fields above refer to
    // memory the parser owns and have been read by then.
    lastBody_ = std::move(parser.get().body());
    return Result::Reply;
}

}  // namespace lq
