// The wire protocol of the remote data service: request targets, request bytes, form bodies.
#include "data/protocol.h"

#include <openssl/sha.h>

namespace lq {

namespace {
constexpr std::string_view kCrLf = "\r\n";

// Takes both cases, so Unescape reads "%d1" as well as the "%D1" that Escape writes; -1 marks any
// other character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Keeps letters, digits and "-_.~" and writes every other byte as "%XX", so "&", "=", "+" and "%"
// inside a name or value can't be taken for form syntax. A space becomes "%20".
void Escape(std::string& out, std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    // The byte must be unsigned: a negative char would make c >> 4 a negative index into hex.
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

// Undoes Escape and also reads "+" as a space; a real plus arrives as "%2B". One bad escape
// refuses the whole text.
std::optional<std::string> Unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%') {
            // Both digits must lie inside the text: "%41" (size 3) passes and gives 4 * 16 + 1 =
            // 65, "A", while "%4" is refused.
            if (i + 2 >= s.size()) return std::nullopt;
            int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += char(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

std::string TargetText(std::string_view op, std::string_view user, std::string_view suffix) {
    std::string raw;
    raw.reserve(op.size() + user.size() + suffix.size() + 8);
    raw.append(op).append("=").append(user).append(kTargetSeparator).append(suffix);
    std::string out;
    out.reserve(raw.size());
    for (char c : raw) {
        if (c == ' ')
            out.append(kSpaceReplacement);
        else
            out.push_back(c);
    }
    return out;
}

std::string BuildRequest(std::string_view method, std::string_view targetText, uint16_t port,
                         std::string_view contentType, std::string_view body, std::string_view extraHeaders) {
    std::string r;
    r.reserve(256 + targetText.size() * 2 + body.size() + extraHeaders.size());
    r.append(method).append(" http://").append(targetText).append(":").append(std::to_string(port));
    r.append("/ HTTP/1.0").append(kCrLf);
    r.append("Host: ").append(targetText).append(kCrLf);
    r.append("Keep-Alive: 300").append(kCrLf);
    r.append("Proxy-Connection: keep-alive").append(kCrLf);
    r.append("User-Agent: Mozilla/4.0 (compatible; Synapse)").append(kCrLf);
    r.append("Content-Type: ").append(contentType).append(kCrLf);
    r.append("Content-Length: ").append(std::to_string(body.size())).append(kCrLf);
    if (!extraHeaders.empty()) {
        r.append(extraHeaders);
        // The min keeps the start position from wrapping below zero when extraHeaders is a single
        // character. Without a closing CR LF here, the blank line below would only end the last
        // header and the body would be read as headers.
        if (extraHeaders.substr(extraHeaders.size() - std::min<size_t>(2, extraHeaders.size())) != kCrLf)
            r.append(kCrLf);
    }
    r.append(kCrLf);
    r.append(body);
    return r;
}

std::optional<ParsedTarget> ParseTarget(std::string_view t) {
    constexpr std::string_view prefix = "http://";
    if (t.size() < prefix.size() || t.substr(0, prefix.size()) != prefix) return std::nullopt;
    t.remove_prefix(prefix.size());
    // ":" port "/" at the end.
    if (t.empty() || t.back() != '/') return std::nullopt;
    t.remove_suffix(1);
    size_t digits = 0;
    while (digits < t.size() && t[t.size() - 1 - digits] >= '0' && t[t.size() - 1 - digits] <= '9') ++digits;
    // The test digits == t.size() comes before the index, which would otherwise wrap when nothing
    // but digits is left. The port is only checked for form and then dropped.
    if (digits == 0 || digits > 5 || digits == t.size() || t[t.size() - 1 - digits] != ':') return std::nullopt;
    t.remove_suffix(digits + 1);

    // Spaces are restored before the text is split, so the parts come out as TargetText received
    // them, save for the loss named in the header.
    std::string text;
    text.reserve(t.size());
    for (size_t i = 0; i < t.size();) {
        if (t.substr(i, kSpaceReplacement.size()) == kSpaceReplacement) {
            text.push_back(' ');
            i += kSpaceReplacement.size();
        } else {
            text.push_back(t[i++]);
        }
    }
    size_t eq = text.find('=');
    size_t sep = text.rfind(kTargetSeparator);
    // sep == eq + 1 is an empty user and is allowed; a smaller sep would make the length sep - eq
    // - 1 wrap. "GetData=ann_#&_Getdata" has eq 7 and sep 11, so the user is 3 characters long.
    if (eq == std::string::npos || sep == std::string::npos || sep < eq + 1) return std::nullopt;
    ParsedTarget p;
    p.op = text.substr(0, eq);
    p.user = text.substr(eq + 1, sep - eq - 1);
    p.suffix = text.substr(sep + kTargetSeparator.size());
    if (p.op.empty()) return std::nullopt;
    return p;
}

bool CarriableInTarget(std::string_view text) {
    // Unsigned again, so UTF-8 bytes from 0x80 up pass instead of comparing as negative. CR and LF
    // are refused, as they would end the request line early.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

std::string WithCrLf(std::string_view text) {
    std::string body(text);
    body += kCrLf;
    return body;
}

// Removes one CR LF at most, and the result points into the caller's text, which must outlive it.
std::string_view WithoutTrailingCrLf(std::string_view body) {
    if (body.size() >= 2 && body.substr(body.size() - 2) == kCrLf) body.remove_suffix(2);
    return body;
}

std::string FormEncode(const std::map<std::string, std::string>& fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
        if (!out.empty()) out += '&';
        Escape(out, k);
        out += '=';
        Escape(out, v);
    }
    return out;
}

// An empty body gives an empty map, not nullopt. A trailing "&" is accepted, but an empty pair in
// the middle, as in "a=1&&b=2", has no "=" and refuses the body.
std::optional<std::map<std::string, std::string>> FormDecode(std::string_view body) {
    std::map<std::string, std::string> out;
    body = WithoutTrailingCrLf(body);
    while (!body.empty()) {
        const size_t amp = body.find('&');
        std::string_view pair = body.substr(0, amp);
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
        const size_t eq = pair.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        auto k = Unescape(pair.substr(0, eq));
        auto v = Unescape(pair.substr(eq + 1));
        // A repeated name refuses the body, so no value silently wins over another. Names are
        // compared after unescaping, so "a" and "%61" count as the same.
        if (!k || !v || k->empty() || out.count(*k)) return std::nullopt;
        out.emplace(std::move(*k), std::move(*v));
    }
    return out;
}

std::string CertificateFingerprint(std::string_view der) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(der.data()), der.size(), md);
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : md) {
        // The colon goes before each pair but the first, so 32 bytes give 64 digits and 31 colons,
        // 95 characters.
        if (!out.empty()) out += ':';
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

}  // namespace lq
