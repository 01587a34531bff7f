// Snapshot <-> JSON, record by record in file order (examtool's dump and build).
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace lq {

// {"columns":[{"name","type","size","readonly"}...], "autoinc":N,
//  "rows":[{"state":S, "change":N (only when S has a state bit), "values":[...]}...]}
// Values: null, text, number, or {"base64": "..."} for byte and blob columns (and for
// memo or text values that are not valid UTF-8).
std::optional<nlohmann::json> SnapshotToJson(std::string_view bytes, std::string* error);
// The inverse: the exact snapshot bytes a dump describes.
std::optional<std::string> JsonToSnapshot(const nlohmann::json& j, std::string* error);

}  // namespace lq
