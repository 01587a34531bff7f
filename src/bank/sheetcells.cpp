// Cell texts shared by the .xls and .xlsx readers.
#include "bank/sheetcells.h"
#include "core/textcode.h"

#include "bank/spreadsheet.h"
#include "core/utilities.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace lq::sheetcells {

namespace {

// Days from 1900-01-01 (serial 1 of the 1900 system) to 1904-01-01 (serial 0 of the 1904 system),
// counting the 29th of February 1900 that the 1900 system has.
constexpr double k1904Offset = 1462;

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
    // 27-36 and 50-58 are the Chinese formats: year-month, month-day and 年月日 dates, 时分(秒) times.
    if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || id == 36 || (id >= 50 && id <= 54) || id == 57 || id == 58)
        return DateKind::Date;
    if ((id >= 18 && id <= 21) || (id >= 32 && id <= 35) || id == 45 || id == 47 || id == 55 || id == 56)
        return DateKind::Time;
    if (id == 22) return DateKind::DateTime;
    if (id == 46) return DateKind::Elapsed;   // [h]:mm:ss
    return DateKind::None;
}

DateKind FormatCodeDateKind(const std::string& code) {
    // The date and time letters count outside quoted text, escapes and [..] blocks (colours,
    // conditions, locales, [DBNum1]); a block of one repeated h, m or s is an elapsed time. "m" is
    // minutes next to hours or seconds and the month otherwise: a format of months alone is a date.
    bool date = false, time = false, month = false, elapsed = false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = lower(code[i]);
        if (c == '"') {
            size_t e = code.find('"', i + 1);
            if (e == std::string::npos) break;
            i = e;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else if (c == '[') {
            size_t e = code.find(']', i);
            if (e == std::string::npos) break;
            const std::string block = code.substr(i + 1, e - i - 1);
            const char first = block.empty() ? '\0' : lower(block[0]);
            bool same = first == 'h' || first == 'm' || first == 's';
            for (char b : block) same = same && lower(b) == first;
            elapsed = elapsed || same;
            i = e;
        } else if (c == 'a' && i + 4 < code.size() && lower(code[i + 1]) == 'm' && code[i + 2] == '/' &&
                   lower(code[i + 3]) == 'p' && lower(code[i + 4]) == 'm') {
            i += 4;   // AM/PM
        } else if (c == 'y' || c == 'd') {
            date = true;
        } else if (c == 'h' || c == 's') {
            time = true;
        } else if (c == 'm') {
            month = true;
        }
    }
    if (elapsed) return DateKind::Elapsed;
    if (date && time) return DateKind::DateTime;
    if (time) return DateKind::Time;
    if (date || month) return DateKind::Date;
    return DateKind::None;
}

namespace {

// A duration in days as hours, minutes and seconds: 1.5 -> "36:00:00".
std::string ElapsedText(double days) {
    long long seconds = std::llround(days * 86400.0);
    const bool negative = seconds < 0;
    if (negative) seconds = -seconds;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%02lld:%02lld:%02lld", negative ? "-" : "", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return buf;
}

bool Digits(std::string_view s, size_t at, size_t n, int& value) {
    if (at + n > s.size()) return false;
    value = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

std::string NumberCellText(double value, DateKind kind, bool date1904) {
    if (!std::isfinite(value)) return "#NUM!";
    if (kind == DateKind::None) return GeneralText(value);
    if (kind == DateKind::Elapsed) return ElapsedText(value);
    if (date1904) value += k1904Offset;
    return SerialDateText(value, kind != DateKind::Time, kind != DateKind::Date);
}

std::string IsoDateCellText(std::string_view iso, DateKind kind) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    size_t at = 0;
    const bool hasDate = Digits(iso, 0, 4, y) && iso.size() >= 10 && iso[4] == '-' && Digits(iso, 5, 2, mo) &&
                         iso[7] == '-' && Digits(iso, 8, 2, d) && mo >= 1 && mo <= 12 && d >= 1 && d <= 31;
    if (hasDate) at = 10;
    if (at < iso.size() && (iso[at] == 'T' || iso[at] == ' ')) ++at;
    bool hasTime = false;
    if (Digits(iso, at, 2, h) && at + 5 <= iso.size() && iso[at + 2] == ':' && Digits(iso, at + 3, 2, mi)) {
        hasTime = h < 24 && mi < 60;
        at += 5;
        if (at < iso.size() && iso[at] == ':' && Digits(iso, at + 1, 2, sec)) {
            at += 3;
            hasTime = hasTime && sec < 61;
            if (at < iso.size() && iso[at] == '.') {   // fractions of a second, rounded
                if (at + 1 < iso.size() && iso[at + 1] >= '5' && iso[at + 1] <= '9' && sec < 59) ++sec;
                ++at;
                while (at < iso.size() && iso[at] >= '0' && iso[at] <= '9') ++at;
            }
        }
        if (!hasTime) return std::string(iso);
    }
    // A time zone may follow; nothing else may.
    if (at < iso.size() && iso[at] != 'Z' && iso[at] != '+' && iso[at] != '-') return std::string(iso);
    if (!hasDate && !hasTime) return std::string(iso);
    bool showDate = hasDate, showTime = hasTime && (h || mi || sec || !hasDate);
    if (kind == DateKind::Date) showDate = true, showTime = false;
    else if (kind == DateKind::Time || kind == DateKind::Elapsed) showDate = false, showTime = true;
    else if (kind == DateKind::DateTime) showDate = showTime = true;
    if (!hasDate && showDate) showDate = false, showTime = true;   // a time of no day shows as a time
    char buf[64];
    std::string out;
    if (showDate) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
        out = buf;
    }
    if (showTime) {
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, mi, std::min(sec, 59));
        if (!out.empty()) out += ' ';
        out += buf;
    }
    return out;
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
