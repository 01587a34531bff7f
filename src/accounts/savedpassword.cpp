/*
 * Encrypts a password for storage and decrypts it again with a key read from a file. Protecting
 * creates the key file when there is none; unprotecting only reads it. The stored text is a tag
 * followed by base64 of nonce, authentication code and ciphertext, and a value without the tag
 * passes through unchanged. Failures of either direction come back as an empty string.
 */
#include "accounts/savedpassword.h"

#include <sodium.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace lq {

namespace {

bool ReadKey(const std::string& path, unsigned char* key) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st{};
    // The key counts only if it is a regular file of this user, closed to group and others, and
    // long enough. Mode 0640 gives 040 under the mask 077 and is refused.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
              (st.st_mode & 077) == 0 && ::read(fd, key, crypto_secretbox_KEYBYTES) == crypto_secretbox_KEYBYTES;
    ::close(fd);
    return ok;
}

// Reads the user's key, creating it (mode 0600, directory 0700) the first time.
bool UserKey(unsigned char* key, bool create) {
    // sodium_init returns 1 when it has already run, so only a negative value is a failure.
    if (sodium_init() < 0) return false;
    const std::string path = SettingsKeyPath();
    if (ReadKey(path, key)) return true;
    if (!create) return false;
    std::error_code ec;
    const auto dir = std::filesystem::path(path).parent_path();
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    randombytes_buf(key, crypto_secretbox_KEYBYTES);
    // The key is written in full under a temporary name and then linked to its real one, so a
    // reader does not find it half written. link fails if the name exists, so a key already there
    // is not replaced.
    const std::string tmp = path + ".new";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0 &&
              ::write(fd, key, crypto_secretbox_KEYBYTES) == crypto_secretbox_KEYBYTES && ::fsync(fd) == 0;
    // close comes first in the expression so that it runs even when a step before it failed.
    ok = ::close(fd) == 0 && ok;
    // Two programs starting together: the first key written wins, the other reads it.
    ok = ok && ::link(tmp.c_str(), path.c_str()) == 0;
    ::unlink(tmp.c_str());
    // Read back from the file, since the key there may be the other program's and not the one
    // generated above.
    return ReadKey(path, key);
}

}  // namespace

std::string SettingsKeyPath() {
    if (const char* d = std::getenv("LANQIAO_KEY_DIR"); d && *d) return std::string(d) + "/settings.key";
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        base = x;
    else if (const char* h = std::getenv("HOME"); h && *h)
        base = std::string(h) + "/.config";
    else
        base = ".";
    return base + "/lanqiao/settings.key";
}

bool IsProtectedPassword(std::string_view stored) {
    return stored.substr(0, kProtectedTag.size()) == kProtectedTag;
}

std::string ProtectPassword(std::string_view password) {
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!UserKey(key, true)) return {};
    // Nonce (24 bytes), authentication code (16), then the encrypted text: a 10-byte password
    // makes 50 bytes, which become 67 base64 characters.
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + password.size());
    randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(password.data()), password.size(), box.data(), key);
    sodium_memzero(key, sizeof key);
    std::string out(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), box.data(), box.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    // The encoded length above counts the terminating zero, which is cut off here.
    out.resize(std::char_traits<char>::length(out.c_str()));
    return std::string(kProtectedTag) + out;
}

std::string UnprotectPassword(std::string_view stored) {
    if (!IsProtectedPassword(stored)) return std::string(stored);
    const std::string_view b64 = stored.substr(kProtectedTag.size());
    // Base64 text is longer than the bytes it stands for, so its own length is room enough.
    std::vector<unsigned char> box(b64.size());
    size_t len = 0;
    if (sodium_init() < 0 ||
        sodium_base642bin(box.data(), box.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
        len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return {};
    unsigned char key[crypto_secretbox_KEYBYTES];
    // No key is created here: a new one could not open a value made with another.
    if (!UserKey(key, false)) return {};
    std::string plain(len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    const bool ok = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                               box.data() + crypto_secretbox_NONCEBYTES,
                                               len - crypto_secretbox_NONCEBYTES, box.data(), key) == 0;
    sodium_memzero(key, sizeof key);
    // Opening checks the authentication code, so a wrong key or an altered value gives an empty
    // string, not garbage.
    return ok ? plain : std::string();
}

}  // namespace lq
