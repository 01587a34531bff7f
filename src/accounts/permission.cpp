#include "accounts/permission.h"

#include "core/utilities.h"
#include "data/dataaccess.h"
#include "data/dataset.h"
#include "data/localstore.h"

namespace lq {

bool PermissionDigit(std::string_view perms, int n) {
    return n >= 1 && size_t(n) <= perms.size() && perms[size_t(n) - 1] == '1';
}

std::string PermissionText(DataAccess& da, Dataset& scratch) {
    if (!da.networkEdition) return std::string(kAllGranted);
    std::string perms(kNoneGranted);
    if (da.FetchDataset("select * from users where uname=" + Quoted(da.userName), scratch) &&
        scratch.recordCount() > 0 && scratch.fieldIndex("limitpower") >= 0) {
        scratch.first();
        perms = Trim(scratch.asString("limitpower"));
    }
    return perms;
}

bool HasPermission(DataAccess& da, Dataset& scratch, int n) { return PermissionDigit(PermissionText(da, scratch), n); }

}  // namespace lq
