// A reply's bytes made into TLS records in one go, for the connection's socket to take whole: the
// TLS stream of Asio hands the socket one record at a time, a round through the event loop per 16 KB.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <string>

namespace lqserver {

// While it lives, the connection's records go to out instead of its TLS stream's own buffer. Only
// for a connection with nothing else on the way: no handshake, no read or write of the stream in
// progress, nothing of its own waiting to be sent (ok() false then, and nothing changed).
class RecordSealer {
public:
    RecordSealer(SSL* ssl, std::string& out);
    ~RecordSealer();
    RecordSealer(const RecordSealer&) = delete;
    RecordSealer& operator=(const RecordSealer&) = delete;

    bool ok() const { return sink_ != nullptr; }
    // The records of n bytes appended to out; false when the connection cannot send (broken).
    bool Seal(const void* data, std::size_t n);

private:
    SSL* ssl_;
    BIO* original_ = nullptr;
    BIO* sink_ = nullptr;
};

}  // namespace lqserver
