// What every examtool command shares: one line on standard error for a failure.
#pragma once

#include <iostream>
#include <string>
#include <string_view>

namespace lq {

// Writes "examtool[ command]: message" as one line (line breaks become spaces); returns exit code 1.
inline int ToolFail(std::string_view command, std::string message) {
    for (char& c : message)
        if (c == '\n' || c == '\r') c = ' ';
    std::cerr << "examtool" << (command.empty() ? "" : " ") << command << ": " << message << "\n";
    return 1;
}

}  // namespace lq
