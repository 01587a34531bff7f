// What the spreadsheet readers share: which number formats show a date or a time, how a number,
// a date, a boolean and an error code read as text, and UTF-16 text to UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lq {
class Worksheet;
}

namespace lq::sheetcells {

// Fills a fresh sheet (of the columns the caller's has) from a file; false with a message on failure.
using CellReader = bool (*)(const std::string& path, Worksheet& sheet, std::string& error);
// Runs a reader for the sheet: again with every row kept when rows came out of order; a sheet over
// its budget is refused, and running out of memory or any other exception becomes a message.
bool ReadWith(CellReader reader, const std::string& path, Worksheet& sheet, std::string& error);

// Elapsed: a duration shown in hours ("[h]:mm:ss", "[mm]:ss"), whole days included.
enum class DateKind { None, Date, Time, DateTime, Elapsed };

// Kind of a built-in number format id (the ids are the same in .xls and .xlsx; those that differ
// between locales are taken as Chinese (PRC) Excel has them).
DateKind BuiltinDateKind(int formatId);
// Kind of a number format code such as "yyyy\"年\"m\"月\"d\"日\"", "[DBNum1][$-804]h\"时\"mm\"分\"",
// "mmm" or "[h]:mm"; "[Red]0.00" is no date.
DateKind FormatCodeDateKind(const std::string& code);

// Text of a number cell: as the General format shows it, or as a date and/or time when its format
// is one. date1904: the workbook counts its days from 1904-01-01. A value that is no finite number
// (NaN, infinity) shows as the error "#NUM!".
std::string NumberCellText(double value, DateKind kind, bool date1904);

// Text of a date cell stored as ISO 8601 text ("2024-01-05", "2024-01-05T18:30:00", "T12:00:00"):
// date and/or time as the style's kind says, or as the text holds them when the style shows no
// date; the text as it is when it is not such a date.
std::string IsoDateCellText(std::string_view iso, DateKind kind);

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
