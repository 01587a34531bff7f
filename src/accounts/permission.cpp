/*
 * Decides whether a user may run a numbered command by reading one character of a permission text.
 * The text is a constant in the standalone edition and a fresh query of the user's row in the
 * network edition, so a changed permission counts at the next test. One fetch serves both kinds of
 * caller: those that want yes or no, and those that must tell a refusal from a lost connection.
 */
#include "accounts/permission.h"

#include "core/utilities.h"
#include "data/dataaccess.h"
#include "data/dataset.h"
#include "data/schema.h"

namespace lq {

bool PermissionDigit(std::string_view perms, int n) {
    return n >= 1 && size_t(n) <= perms.size() && perms[size_t(n) - 1] == '1';
}

namespace {

// The permission text, and whether the query reached the store.
std::string FetchPermissionText(DataAccess& da, Dataset& scratch, bool& reached) {
    reached = true;
    if (!da.networkEdition) return std::string(kAllGranted);
    std::string perms(kNoneGranted);
    reached = da.FetchDataset("select * from users where uname=" + Quoted(da.userName), scratch);
    // With no row or no such column, perms stays at kNoneGranted while reached stays true: a
    // refusal, not a network fault.
    if (reached && scratch.recordCount() > 0 && scratch.fieldIndex(col::limitpower) >= 0) {
        scratch.first();
        perms = Trim(scratch.asString(col::limitpower));
    }
    return perms;
}

}  // namespace

std::string PermissionText(DataAccess& da, Dataset& scratch) {
    bool reached = false;
    return FetchPermissionText(da, scratch, reached);
}

bool HasPermission(DataAccess& da, Dataset& scratch, int n) { return PermissionDigit(PermissionText(da, scratch), n); }

PermissionCheck CheckPermission(DataAccess& da, Dataset& scratch, int n) {
    bool reached = false;
    const std::string perms = FetchPermissionText(da, scratch, reached);
    if (!reached) return PermissionCheck::NetworkDown;
    return PermissionDigit(perms, n) ? PermissionCheck::Granted : PermissionCheck::Refused;
}

}  // namespace lq
