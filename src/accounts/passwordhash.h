// Stored passwords of table users: a salted, deliberately slow one-way hash whose text fits the
// column (varchar(30)). Passwords compare with their ASCII letters upper-cased, so "Abc" and "aBC"
// are the same password. Rows written by earlier versions hold the clear text; those still match.
#pragma once

#include <string>
#include <string_view>

namespace lq {

// "$p1$" + 8 characters of salt + 18 characters of PBKDF2-HMAC-SHA256 (200,000 rounds) output,
// both in the URL-safe base64 alphabet without padding: 30 characters.
inline constexpr std::string_view kPasswordHashTag = "$p1$";
inline constexpr size_t kPasswordHashLength = 30;

// The password with its ASCII letters upper-cased (other characters unchanged).
std::string UpperAscii(std::string_view text);
// A new stored form of the password (fresh salt).
std::string HashPassword(std::string_view password);
// True when the stored text is in the hash form (anything else counts as clear text).
bool IsPasswordHash(std::string_view stored);
// Whether the password matches the stored text, hash or clear text.
bool PasswordMatches(std::string_view password, std::string_view stored);

}  // namespace lq
