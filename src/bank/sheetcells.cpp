// Cell texts shared by the .xls and .xlsx readers.
#include "bank/sheetcells.h"
#include "core/textcode.h"

#include "bank/spreadsheet.h"
#include "core/utilities.h"

#include <cstring>

namespace lq::sheetcells {

namespace {

// Days from 1900-01-01 (serial 1 of the 1900 system) to 1904-01-01 (serial 0 of the 1904 system),
// counting the 29th of February 1900 that the 1900 system has.
constexpr double k1904Offset = 1462;

bool IsDateFormatCode(const std::string& code) {
    // A number format shows a date or time when it has y, d, h or s outside quoted text,
    // escapes and [colour]/[condition] blocks ("m" alone is ambiguous with minutes, but goes
    // with the others in every date format).
    bool quoted = false;
    for (size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (quoted) {
            if (c == '"') quoted = false;
            continue;
        }
        if (c == '"') quoted = true;
        else if (c == '\\' || c == '_' || c == '*') ++i;
        else if (c == '[') {
            size_t e = code.find(']', i);
            std::string block = code.substr(i + 1, e == std::string::npos ? std::string::npos : e - i - 1);
            // Elapsed-time blocks [h] [mm] [ss] are time formats.
            if (!block.empty() && std::strchr("hHmMsS", block[0])) return true;
            if (e == std::string::npos) break;
            i = e;
        } else if (std::strchr("yYdDhHsS", c)) {
            return true;
        }
    }
    return false;
}

// The General format's exponent is signed and has at least two digits: "1E+20", "1.5E-07".
std::string GeneralText(double v) {
    std::string s = DecimalText(v);
    size_t e = s.find('E');
    if (e == std::string::npos) return s;
    std::string digits = s.substr(e + 1);
    char sign = '+';
    if (!digits.empty() && digits[0] == '-') {
        sign = '-';
        digits.erase(0, 1);
    }
    if (digits.size() < 2) digits.insert(0, "0");
    return s.substr(0, e) + "E" + sign + digits;
}

}  // namespace

DateKind BuiltinDateKind(int id) {
    if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || (id >= 50 && id <= 58)) return DateKind::Date;
    if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47)) return DateKind::Time;
    if (id == 22) return DateKind::DateTime;
    return DateKind::None;
}

DateKind FormatCodeDateKind(const std::string& code) {
    if (!IsDateFormatCode(code)) return DateKind::None;
    bool date = false, time = false, quoted = false;
    for (char c : code) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (std::strchr("yYdD", c)) date = true;
        if (std::strchr("hHsS", c)) time = true;
    }
    if (date && time) return DateKind::DateTime;
    return time ? DateKind::Time : DateKind::Date;
}

std::string NumberCellText(double value, DateKind kind, bool date1904) {
    if (kind == DateKind::None) return GeneralText(value);
    if (date1904) value += k1904Offset;
    return SerialDateText(value, kind != DateKind::Time, kind != DateKind::Date);
}

const char* BooleanText(bool value) { return value ? "TRUE" : "FALSE"; }

std::string BiffErrorText(uint8_t code) {
    switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#GETTING_DATA";
    default: return "#N/A";
    }
}


void Utf16Sink::put(uint16_t unit) {
    if (high_) {
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            AppendUtf8(out_, 0x10000 + ((char32_t(high_) - 0xD800) << 10) + (unit - 0xDC00));
            high_ = 0;
            return;
        }
        AppendUtf8(out_, 0xFFFD);
        high_ = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) high_ = unit;
    else if (unit >= 0xDC00 && unit <= 0xDFFF) AppendUtf8(out_, 0xFFFD);
    else if (unit != 0) AppendUtf8(out_, unit);
}

void Utf16Sink::finish() {
    if (high_) AppendUtf8(out_, 0xFFFD);
    high_ = 0;
}

}  // namespace lq::sheetcells
