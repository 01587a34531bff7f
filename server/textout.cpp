// Escaping of what the administration commands print.
#include "textout.h"

namespace lqserver {

// Doubling the backslash keeps the output unambiguous: an ESC byte prints as \x1B, while those
// four characters typed as text print as \\x1B.
std::string Printable(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    auto escape = [&](unsigned char c) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F) {
            escape(c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080..U+009F: the C1 controls (CSI among them).
            escape(c);
            // The second byte is consumed here, so C2 9B prints as \xC2\x9B; C2 A9, a printable
            // character, is copied through.
            escape(static_cast<unsigned char>(text[++i]));
        } else {
            out += char(c);
        }
    }
    return out;
}

// The apostrophe goes in before the quoting test, so =1,2 becomes "'=1,2" with the quotes outside
// it.
std::string CsvCell(std::string_view text) {
    std::string v(text);
    if (!v.empty() && (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@' || v[0] == '\t' || v[0] == '\r'))
        v.insert(v.begin(), '\'');
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string r = "\"";
    for (char c : v) {
        if (c == '"') r += '"';
        r += c;
    }
    return r + "\"";
}

}  // namespace lqserver
