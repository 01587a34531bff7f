// Data access for both editions: every read, statement, row save and notice goes through here.
#pragma once

#include "data/dataset.h"
#include "data/schema.h"

#include <string>
#include <string_view>

namespace lq {

class TDM;

// The remote data service as the data layer sees it (the network edition's transport).
class RemoteService {
public:
    virtual ~RemoteService() = default;
    virtual bool RequestData(const std::string& host, const std::string& user, std::string_view sql,
                             std::string& reply) = 0;
    virtual bool PostCommand(const std::string& host, const std::string& user, std::string_view op,
                             std::string_view text) = 0;
    virtual bool PostRecord(const std::string& host, const std::string& user, std::string_view table,
                            std::string_view snapshot) = 0;
};

// Edition state read at every call, owned by the main window (or a tool).
struct DataAccess {
    bool networkEdition = false;
    std::string serverHost;
    std::string userName;
    TDM* local = nullptr;              // standalone edition
    RemoteService* remote = nullptr;   // network edition

    bool FetchDataset(std::string_view sql, Dataset& ds);
    bool ExecuteStatement(std::string_view sql);
    bool SaveDatasetRow(std::string_view table, const Dataset& ds);
    bool SendNotice(std::string_view text);

    // Idiom: an empty dataset with the table's columns (a query matching no row).
    bool FetchEmpty(std::string_view table, Dataset& ds, std::string_view column = "primaryguid");
    // Idiom: delete by primaryguid.
    bool DeleteRow(std::string_view table, std::string_view key);
};

// The one-row snapshot SaveDatasetRow sends: the dataset itself when it has one row,
// else a fresh one-row dataset with the current row's non-null values.
std::string RowSnapshot(const Dataset& ds);

}  // namespace lq
