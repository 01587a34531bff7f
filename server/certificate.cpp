// The server's TLS identity: making the self-signed certificate and key, reading the fingerprint.
#include "certificate.h"

#include "data/protocol.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

namespace lqserver {

namespace {

// Carries the OpenSSL free function as a template argument, so the deleter has no state.
// unique_ptr skips it for a null pointer.
template <class T, void (*F)(T*)>
struct Free {
    void operator()(T* p) const { F(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Free<X509, X509_free>>;

// Reports the oldest entry in OpenSSL's error queue, then empties the queue so that a later
// failure cannot pick up a leftover. With nothing queued, as when SelfSigned cannot read its
// random bytes, the text ends in "unknown error".
std::string OpenSslError(const std::string& what) {
    unsigned long e = ERR_get_error();
    char buf[256] = "unknown error";
    if (e) ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    return what + ": " + buf;
}

// Uses lstat, not stat, so a dangling symbolic link counts as present and is not silently replaced
// by a new pair.
bool Exists(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// Writes a PEM file through a fresh temporary file (mode given, links not followed) and renames it
// into place, so a reader never sees half a file.
bool WritePem(const std::string& path, mode_t mode, const std::function<bool(FILE*)>& write, std::string* error) {
    // The temporary name is in the target's own folder: rename is atomic only within one
    // filesystem.
    const std::string tmp = path + ".tmp";
    ::unlink(tmp.c_str());
    // O_EXCL makes the open fail if something reappears under this name after the unlink, and the
    // mode applies from the moment of creation, before any key bytes are written.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        if (error) *error = "cannot create " + tmp + ": " + std::strerror(errno);
        return false;
    }
    ::fchmod(fd, mode);
    // From here the stream owns the descriptor and fclose closes it. If fdopen fails, the
    // descriptor is still ours to close.
    FILE* f = ::fdopen(fd, "w");
    if (!f) {
        ::close(fd);
        ::unlink(tmp.c_str());
        if (error) *error = "cannot write " + tmp;
        return false;
    }
    // "ok" stands last in each condition so that the steps after a failure still run; fclose in
    // particular must, or the stream would leak. The fsync comes before the rename so that the
    // final name never points at data not yet flushed.
    bool ok = write(f);
    ok = std::fflush(f) == 0 && ok;
    ok = ::fsync(::fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        // A message that is already there is kept, since it is nearer to the cause.
        if (error && error->empty()) *error = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Returns null on failure and only borrows the key. The fields and extensions must all be set
// before X509_sign, because the signature covers them.
Cert SelfSigned(EVP_PKEY* key) {
    Cert x(X509_new());
    if (!x) return nullptr;
    // A random positive serial: two certificates made here never share one.
    unsigned char serial[16];
    std::FILE* r = std::fopen("/dev/urandom", "rb");
    if (!r || std::fread(serial, 1, sizeof serial, r) != sizeof serial) {
        if (r) std::fclose(r);
        return nullptr;
    }
    std::fclose(r);
    // Clears the top bit, for example 0xF3 becomes 0x73, so the serial encodes as a positive
    // number without an extra leading zero byte.
    serial[0] &= 0x7f;
    std::unique_ptr<BIGNUM, Free<BIGNUM, BN_free>> bn(BN_bin2bn(serial, sizeof serial, nullptr));
    if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(x.get()))) return nullptr;
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(x.get(), 2);
    // Valid from an hour ago, so a client whose clock runs somewhat slow does not see a
    // certificate from the future.
    X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
    X509_time_adj_ex(X509_getm_notAfter(x.get()), 3650, 0, nullptr);
    X509_set_pubkey(x.get(), key);
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("岚桥出题与考试系统"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("examserver"), -1, -1, 0);
    X509_set_issuer_name(x.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are the same certificate because it signs itself.
    X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:FALSE"},
                              std::pair{NID_key_usage, "critical,digitalSignature"},
                              std::pair{NID_ext_key_usage, "serverAuth"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (!ext) return nullptr;
        // X509_add_ext stores a copy, so the extension made here must be freed afterwards.
        X509_add_ext(x.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    if (!X509_sign(x.get(), key, EVP_sha256())) return nullptr;
    return x;
}

}  // namespace

// A bare file name has an empty parent path, so "exam.db" gives "examserver.crt" in the working
// directory, while "/data/exam.db" gives "/data/examserver.crt".
CertificateFiles CertificateFilesFor(const std::string& db) {
    std::filesystem::path dir = std::filesystem::path(db).parent_path();
    return {(dir / "examserver.crt").string(), (dir / "examserver.key").string()};
}

bool EnsureCertificate(const CertificateFiles& files, bool replace, bool* created, std::string* error) {
    if (created) *created = false;
    const bool haveCert = Exists(files.certificate), haveKey = Exists(files.key);
    // Presence is the whole test here: the files are not opened or matched with each other.
    if (!replace && haveCert && haveKey) return true;
    if (!replace && (haveCert || haveKey)) {
        if (error)
            *error = (haveCert ? "the certificate " + files.certificate + " is there but its key " + files.key + " is not"
                               : "the key " + files.key + " is there but its certificate " + files.certificate + " is not") +
                     ": restore the missing file, or make a new pair with \"examserver init --new-certificate\" "
                     "(every client must then confirm the new certificate)";
        return false;
    }
    Key key(EVP_EC_gen("P-256"));
    if (!key) {
        if (error) *error = OpenSslError("cannot make a key");
        return false;
    }
    Cert cert = SelfSigned(key.get());
    if (!cert) {
        if (error) *error = OpenSslError("cannot make the certificate");
        return false;
    }
    // The key first: a certificate on disk always has its key.
    if (!WritePem(files.key, 0600, [&](FILE* f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1; },
                  error) ||
        !WritePem(files.certificate, 0644, [&](FILE* f) { return PEM_write_X509(f, cert.get()) == 1; }, error))
        return false;
    if (created) *created = true;
    return true;
}

// Hashes the DER encoding, not the file's text, so line breaks or text around the PEM block do not
// change the fingerprint. The output is assigned only on success.
bool CertificateFileFingerprint(const std::string& path, std::string& fingerprint, std::string* error) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "r"), &std::fclose);
    if (!f) {
        if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    Cert cert(PEM_read_X509(f.get(), nullptr, nullptr, nullptr));
    if (!cert) {
        if (error) *error = OpenSslError("no certificate in " + path);
        return false;
    }
    // A null pointer tells i2d_X509 to allocate the buffer itself, which is why OPENSSL_free
    // releases it below.
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert.get(), &der);
    if (n <= 0) {
        if (error) *error = OpenSslError("cannot encode the certificate of " + path);
        return false;
    }
    fingerprint = lq::CertificateFingerprint(std::string_view(reinterpret_cast<const char*>(der), size_t(n)));
    OPENSSL_free(der);
    return true;
}

}  // namespace lqserver
