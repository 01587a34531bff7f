// The permission test: digit n (counted from 1) of the user's permission text grants command n.
#pragma once

#include <string>
#include <string_view>

namespace lq {

class Dataset;
struct DataAccess;

// The standalone edition grants every digit.
inline constexpr std::string_view kAllGranted = "111111111111";
// What a failed permission query leaves: nothing granted.
inline constexpr std::string_view kNoneGranted = "0000000000000";

// True when the character at position n (from 1) is "1"; a missing position is not granted.
bool PermissionDigit(std::string_view perms, int n);

// The permission text of the data access's user. Network edition: the trimmed limitpower of the
// user's row, fetched into scratch (its content is replaced); kNoneGranted when the query fails or
// finds no row. Standalone edition: kAllGranted.
std::string PermissionText(DataAccess& da, Dataset& scratch);

// Fetches the permission text afresh and tests digit n.
bool HasPermission(DataAccess& da, Dataset& scratch, int n);

// The same test telling a refusal from a query that did not reach the data server.
enum class PermissionCheck { Granted, Refused, NetworkDown };
PermissionCheck CheckPermission(DataAccess& da, Dataset& scratch, int n);

// What the user is told when the data server cannot be reached.
inline constexpr std::string_view kNetworkDown = "网络连接有问题,请稍候再试!";

}  // namespace lq
