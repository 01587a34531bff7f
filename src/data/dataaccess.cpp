// Data access for both editions. Every operation answers a boolean; nothing thrown below
// (transport, snapshot loading, database) crosses this layer.
#include "data/dataaccess.h"

#include "data/localstore.h"
#include "data/snapshot.h"

namespace lq {

namespace {
constexpr std::string_view kNoMatch = "adfasdfasdfsadfsda";   // a value no row holds
}

bool DataAccess::FetchDataset(std::string_view sql, Dataset& ds) {
    try {
        ds.clear();   // the result defines the columns anew
        bool ok;
        if (networkEdition) {
            std::string bytes;
            ok = remote && remote->RequestData(serverHost, userName, sql, bytes) &&
                 LoadSnapshotBytes(ds, bytes);
        } else {
            SnapshotBuffer bytes;
            ok = local && local->LocalQuery(sql, bytes) && LoadSnapshotBytes(ds, bytes.view());
        }
        if (ok) return true;
    } catch (...) {
    }
    try {
        ds.clear();
    } catch (...) {
    }
    return false;
}

bool DataAccess::ExecuteStatement(std::string_view sql) {
    try {
        if (networkEdition) return remote && remote->PostCommand(serverHost, userName, "sendExecute", sql);
        return local && local->LocalExecute(sql);
    } catch (...) {
        return false;
    }
}

std::string RowSnapshot(const Dataset& ds) {
    if (ds.recordCount() == 1) return SnapshotBytes(ds);
    Dataset one;
    one.copyStructure(ds);
    one.open();
    one.append();
    for (int i = 0; i < ds.fieldCount(); ++i) {
        const Value& v = ds.value(i);
        if (!v.isNull()) one.setValue(i, v);
    }
    one.post();
    return SnapshotBytes(one);
}

bool DataAccess::SaveDatasetRow(std::string_view table, const Dataset& ds) {
    try {
        if (!ds.active() || ds.fieldCount() == 0 || ds.isEmpty()) return false;
        const std::string snapshot = RowSnapshot(ds);
        if (networkEdition)
            return remote && remote->PostRecord(serverHost, userName, table, snapshot);
        return local && local->LocalSaveRow(table, snapshot);
    } catch (...) {
        return false;
    }
}

bool DataAccess::SendNotice(std::string_view text) {
    try {
        if (!networkEdition) return false;
        return remote && remote->PostCommand(serverHost, userName, "sendmsg", text);
    } catch (...) {
        return false;
    }
}

bool DataAccess::FetchEmpty(std::string_view table, Dataset& ds, std::string_view column) {
    std::string sql = "select * from " + std::string(table) + " where " + std::string(column) + "=" +
                      Quoted(kNoMatch);
    return FetchDataset(sql, ds);
}

bool DataAccess::DeleteRow(std::string_view table, std::string_view key) {
    return ExecuteStatement("delete from " + std::string(table) + " where primaryguid=" + Quoted(key));
}

}  // namespace lq
