// Text the administration commands print: nothing a user typed may drive the terminal or a
// spreadsheet.
#pragma once

#include <string>
#include <string_view>

namespace lqserver {

// Control characters (C0, DEL, and the C1 range of UTF-8) written as \xHH; backslashes doubled.
std::string Printable(std::string_view text);

// One CSV cell: a text starting with "=", "+", "-" or "@" (or a tab or CR) gets a leading "'" so
// spreadsheets show it as text; quoted when it holds a comma, quote or line end.
std::string CsvCell(std::string_view text);

}  // namespace lqserver
