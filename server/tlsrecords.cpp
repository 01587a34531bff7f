#include "tlsrecords.h"

#include <openssl/bio.h>
#include <openssl/err.h>

namespace lqserver {

namespace {

// A BIO that appends what it is given to a string.
BIO_METHOD* AppendingBio() {
    static BIO_METHOD* const method = [] {
        const int index = BIO_get_new_index();
        BIO_METHOD* m = index < 0 ? nullptr : BIO_meth_new(index | BIO_TYPE_SOURCE_SINK, "reply records");
        if (!m) return m;
        BIO_meth_set_write_ex(m, [](BIO* b, const char* data, size_t n, size_t* written) {
            static_cast<std::string*>(BIO_get_data(b))->append(data, n);
            *written = n;
            return 1;
        });
        BIO_meth_set_ctrl(m, [](BIO*, int cmd, long, void*) -> long { return cmd == BIO_CTRL_FLUSH ? 1 : 0; });
        return m;
    }();
    return method;
}

}  // namespace

RecordSealer::RecordSealer(SSL* ssl, std::string& out) : ssl_(ssl) {
    BIO* original = ssl ? SSL_get_wbio(ssl) : nullptr;
    // Records the stream has made and not yet sent would go after ours.
    if (!original || SSL_in_init(ssl) || BIO_ctrl_wpending(original) != 0 || !AppendingBio()) return;
    sink_ = BIO_new(AppendingBio());
    if (!sink_) return;
    BIO_set_data(sink_, &out);
    BIO_set_init(sink_, 1);
    // The connection gives up its reference to the stream's BIO when it takes the sink: ours keeps it.
    BIO_up_ref(original);
    original_ = original;
    SSL_set0_wbio(ssl, sink_);
}

RecordSealer::~RecordSealer() {
    if (sink_) SSL_set0_wbio(ssl_, original_);   // frees the sink, gives our reference back
}

bool RecordSealer::Seal(const void* data, std::size_t n) {
    if (!sink_) return false;
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        size_t written = 0;
        if (SSL_write_ex(ssl_, p, n, &written) != 1 || written == 0) {
            ERR_clear_error();
            return false;
        }
        p += written;
        n -= written;
    }
    return true;
}

}  // namespace lqserver
