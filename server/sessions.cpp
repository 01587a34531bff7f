// Session tokens of the data server.
#include "sessions.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace lqserver {

namespace {

// The shared sessions know a token by its SHA-256: reading the store gives no session away.
std::string Key(const std::string& token) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(token.data(), token.size(), md, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    // The hash is spelled as hexadecimal text to serve as a key: a byte 0xa7 adds "a7", so the 32
    // bytes of a SHA-256 make 64 characters.
    for (unsigned i = 0; i < len; ++i) out += std::string{hex[md[i] >> 4], hex[md[i] & 15]};
    return out;
}

// Seconds since the epoch for the shared store: a steady clock's reading means nothing to another
// process, so entries held here use Now() and stored ones use this.
int64_t WallNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

constexpr auto kRecheck = std::chrono::minutes(1);

}  // namespace

std::string SessionTable::Open(const std::string& user) {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for a session token");
    static const char* hex = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    const auto now = Now();
    // Stored before the token is handed out: a failed Put throws and leaves no entry here. With
    // the default idle time the same call drops sessions last used more than 28800 seconds ago.
    if (shared_ && !shared_->Put(Key(token), user, WallNow(), WallNow() - idle_.count()))
        throw std::runtime_error("the session could not be stored");
    std::lock_guard<std::mutex> l(m_);
    Sweep(now);
    sessions_[token] = Entry{user, now, now};
    return token;
}

std::optional<std::string> SessionTable::User(const std::string& token) {
    const auto now = Now();
    {
        std::lock_guard<std::mutex> l(m_);
        auto it = sessions_.find(token);
        if (it == sessions_.end()) {
            if (!shared_) return std::nullopt;
        } else if (now - it->second.lastUsed > idle_) {
            // With a shared store the lookup goes on below, because the session may have been used
            // on another server since.
            sessions_.erase(it);
            if (!shared_) return std::nullopt;
        } else if (!shared_ || now - it->second.checked < kRecheck) {
            // Only lastUsed moves, not checked, so a busy session is still looked up in the store
            // a minute after its last check.
            it->second.lastUsed = now;
            return it->second.user;
        }
    }
    return FromShared(token, now);
}

bool SessionTable::AsksStore(const std::string& token) {
    if (!shared_) return false;
    const auto now = Now();
    std::lock_guard<std::mutex> l(m_);
    auto it = sessions_.find(token);
    return it == sessions_.end() || now - it->second.lastUsed > idle_ || now - it->second.checked >= kRecheck;
}

std::optional<std::string> SessionTable::FromShared(const std::string& token, Clock::time_point now) {
    const std::string key = Key(token);
    std::string user;
    int64_t lastUsed = 0;
    bool found = false;
    // Asked without holding m_, so a slow store does not block the other sessions; the entry is
    // looked up only afterwards for that reason.
    const bool asked = shared_->Get(key, user, lastUsed, found);
    std::lock_guard<std::mutex> l(m_);
    auto it = sessions_.find(token);
    if (!asked) {
        // The store cannot be asked now: a session held here goes on meanwhile.
        if (it == sessions_.end()) return std::nullopt;
        it->second.lastUsed = now;
        return it->second.user;
    }
    if (!found || WallNow() - lastUsed > idle_.count()) {
        if (it != sessions_.end()) sessions_.erase(it);
        return std::nullopt;
    }
    shared_->Touch(key, WallNow());
    sessions_[token] = Entry{user, now, now};
    return user;
}

void SessionTable::Close(const std::string& token) {
    // The store goes first: were the entry here erased first, a User call in between could find
    // the token there and take it up again.
    if (shared_) shared_->Drop(Key(token));
    std::lock_guard<std::mutex> l(m_);
    sessions_.erase(token);
}

size_t SessionTable::size() {
    std::lock_guard<std::mutex> l(m_);
    return sessions_.size();
}

void SessionTable::setClockForTest(std::function<Clock::time_point()> now) { now_ = std::move(now); }

// The caller holds m_. Run from Open, at most once a minute, for the tokens nobody presents again.
void SessionTable::Sweep(Clock::time_point now) {
    if (now - lastSweep_ < std::chrono::minutes(1)) return;
    lastSweep_ = now;
    for (auto it = sessions_.begin(); it != sessions_.end();)
        it = now - it->second.lastUsed > idle_ ? sessions_.erase(it) : std::next(it);
}

}  // namespace lqserver
