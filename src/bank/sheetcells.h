// What the spreadsheet readers share: which number formats show a date or a time, how a number,
// a date, a boolean and an error code read as text, and UTF-16 text to UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace lq::sheetcells {

enum class DateKind { None, Date, Time, DateTime };

// Kind of a built-in number format id (the ids are the same in .xls and .xlsx).
DateKind BuiltinDateKind(int formatId);
// Kind of a number format code such as "yyyy\"年\"m\"月\"d\"日\"" or "[h]:mm".
DateKind FormatCodeDateKind(const std::string& code);

// Text of a number cell: as the General format shows it, or as a date and/or time when its format
// is one. date1904: the workbook counts its days from 1904-01-01.
std::string NumberCellText(double value, DateKind kind, bool date1904);

// The texts a spreadsheet shows for a boolean and for an error code of the binary format.
const char* BooleanText(bool value);
std::string BiffErrorText(uint8_t code);

// Gathers UTF-16 code units into UTF-8; surrogate pairs may arrive in two calls. A lone surrogate
// becomes U+FFFD; NUL characters are dropped.
class Utf16Sink {
public:
    explicit Utf16Sink(std::string& out) : out_(out) {}
    ~Utf16Sink() { finish(); }
    void put(uint16_t unit);
    void finish();

private:
    std::string& out_;
    uint16_t high_ = 0;
};


}  // namespace lq::sheetcells
