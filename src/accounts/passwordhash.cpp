/*
 * Turns a password into a fixed-length text and tests a password against such a text or against
 * clear text. A new hash draws a random salt, derives bytes from the upper-cased password and
 * writes tag, salt and hash one after the other. A test cuts the stored text at the same places,
 * decodes the salt, derives again and compares the encoded results, so both directions depend on
 * the same sizes and alphabet.
 */
#include "accounts/passwordhash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>

namespace lq {

namespace {

constexpr int kRounds = 200000;
// 6 bytes are 48 bits, exactly 8 characters. 13 bytes are 104 bits: 17 full characters and 2 bits
// over, so 18. With the 4-character tag that makes 30.
constexpr size_t kSaltBytes = 6, kSaltChars = 8, kHashBytes = 13, kHashChars = 18;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string Base64(const unsigned char* p, size_t n, size_t chars) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < n; ++i) {
        acc = (acc << 8) | p[i];
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kAlphabet[(acc >> bits) & 63];
        }
    }
    // The leftover bits go to the top of the last character: after 13 bytes, 2 bits remain and are
    // shifted left by 4.
    if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
    out.resize(chars, 'A');
    return out;
}

// The reverse of Base64: false on a character outside the alphabet or when fewer than n bytes come
// out; bytes beyond n are dropped.
bool Decode(std::string_view text, unsigned char* out, size_t n) {
    uint32_t acc = 0;
    int bits = 0;
    size_t k = 0;
    for (char c : text) {
        size_t v = kAlphabet.find(c);
        if (v == std::string_view::npos) return false;
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (k < n) out[k++] = uint8_t(acc >> bits);
        }
    }
    return k == n;
}

std::string Derive(std::string_view password, const unsigned char* salt) {
    const std::string upper = UpperAscii(password);
    std::array<unsigned char, kHashBytes> out{};
    if (PKCS5_PBKDF2_HMAC(upper.data(), int(upper.size()), salt, int(kSaltBytes), kRounds, EVP_sha256(),
                          int(out.size()), out.data()) != 1)
        return {};
    return Base64(out.data(), out.size(), kHashChars);
}

}  // namespace

std::string UpperAscii(std::string_view text) {
    std::string r(text);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return r;
}

std::string HashPassword(std::string_view password) {
    std::array<unsigned char, kSaltBytes> salt{};
    if (RAND_bytes(salt.data(), int(salt.size())) != 1) return {};
    const std::string hash = Derive(password, salt.data());
    if (hash.empty()) return {};
    return std::string(kPasswordHashTag) + Base64(salt.data(), salt.size(), kSaltChars) + hash;
}

bool IsPasswordHash(std::string_view stored) {
    if (stored.size() != kPasswordHashLength || stored.substr(0, kPasswordHashTag.size()) != kPasswordHashTag)
        return false;
    return stored.substr(kPasswordHashTag.size()).find_first_not_of(kAlphabet) == std::string_view::npos;
}

bool PasswordMatches(std::string_view password, std::string_view stored) {
    if (!IsPasswordHash(stored)) return UpperAscii(password) == UpperAscii(stored);
    std::array<unsigned char, kSaltBytes> salt{};
    const std::string_view body = stored.substr(kPasswordHashTag.size());
    if (!Decode(body.substr(0, kSaltChars), salt.data(), salt.size())) return false;
    const std::string hash = Derive(password, salt.data());
    const std::string_view expected = body.substr(kSaltChars);
    // A failed derivation gives an empty hash, which the size test turns down. CRYPTO_memcmp takes
    // the same time wherever the first difference lies.
    return hash.size() == expected.size() && CRYPTO_memcmp(hash.data(), expected.data(), hash.size()) == 0;
}

}  // namespace lq
