// Rules of the specialty catalogue that do not need a window.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/utilities.h"

namespace lq {

// Most bytes a current specialty code or name may hold.
inline constexpr size_t kSpecTextBytes = 50;

// ASCII letters lowered, every other byte kept.
std::string LowerAscii(std::string_view s);

// True when code equals, ignoring ASCII letter case, any of the texts (the grid's code column,
// header cell included).
bool CodeListed(std::string_view code, const std::vector<std::string>& column);

// What the add dialog says about a trimmed code.
enum class CodeProblem { None, Empty, LeadingDigit };
CodeProblem CheckSpecCode(std::string_view trimmedCode);

// The character filter of the code edit: ASCII letters, digits, "_", backspace and Enter.
bool CodeKeyAccepted(char32_t ch);

// The text cut to at most maxBytes bytes without splitting a UTF-8 character.
inline std::string CutUtf8(std::string_view text) { return CutUtf8(text, kSpecTextBytes); }

// The statements of the catalogue.
std::string InsertSpecSql(std::string_view guid, std::string_view name, std::string_view code);
std::string RenameSpecSql(std::string_view guid, std::string_view name);
std::string DeleteSpecSql(std::string_view guid);
std::string DeleteSpecQuestionsSql(std::string_view code);

}  // namespace lq
