// The remembered password of the login dialog (settings file, section "Server", key "userpwd").
// It is kept encrypted with a key of this user, stored in a file of mode 0600 in the user's
// configuration directory; only this program, for this user, turns it back into the password.
// A value left in clear text by an earlier version is still read as the password.
#pragma once

#include <string>
#include <string_view>

namespace lq {

// "enc1:" + base64 of nonce and ciphertext (XChaCha20-Poly1305 secretbox).
inline constexpr std::string_view kProtectedTag = "enc1:";

// The key file: $LANQIAO_KEY_DIR, else $XDG_CONFIG_HOME/lanqiao, else ~/.config/lanqiao; file "settings.key".
std::string SettingsKeyPath();

// The protected form of the password; empty on failure (no key file can be made).
std::string ProtectPassword(std::string_view password);
// The password from a stored value: protected values are decrypted (empty when that fails,
// e.g. another user's key), anything else is clear text from an earlier version.
std::string UnprotectPassword(std::string_view stored);
bool IsProtectedPassword(std::string_view stored);

}  // namespace lq
