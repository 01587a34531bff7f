// A data-server stand-in for tests of the network edition: runs every request on a local store
// (its own or one the test owns) and can be told to refuse reads, statements or chosen saves.
#pragma once

#include "data/localstore.h"
#include "data/protocol.h"
#include "data/remoteclient.h"

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lqtest {

class StoreRemote : public lq::RemoteService {
public:
    // A store of its own in dir/data/mydb.db.
    explicit StoreRemote(const std::string& dir) : owned_(std::make_unique<lq::TDM>(dir)), store(*owned_) {}
    // The test's store.
    explicit StoreRemote(lq::TDM& db) : store(db) {}

    bool RequestData(const std::string&, const std::string&, std::string_view sql, std::string& reply) override {
        if (failRequests) return false;
        return store.LocalQuery(sql, reply);
    }
    bool PostCommand(const std::string&, const std::string&, std::string_view op, std::string_view text) override {
        if (op != lq::kOpExecute) return !failRequests;
        statements.emplace_back(text);
        if (failStatements || failRequests) return false;
        return store.LocalExecute(text);
    }
    bool PostRecord(const std::string&, const std::string&, std::string_view table,
                    std::string_view snapshot) override {
        if (failRequests || failingSaves.count(++saves)) return false;
        return store.LocalSaveRow(table, snapshot) && !lostReplies.count(saves);
    }
    // The multi-row save, when rowsPerExchange is above 0: the rows all stored or none.
    int RowsPerExchange(const std::string&) override { return rowsPerExchange; }
    bool PostRecords(const std::string&, const std::string&, std::string_view table,
                     std::string_view snapshot) override {
        exchangeBytes.push_back(snapshot.size());
        if (rowsPerExchange <= 0 || failRequests || failingSaves.count(++saves)) return false;
        lq::Dataset rows;
        if (!lq::LoadSnapshotBytes(rows, snapshot) || rows.recordCount() > rowsPerExchange) return false;
        exchangeRows.push_back(rows.recordCount());
        return store.LocalSaveRows(table, rows) && !lostReplies.count(saves);
    }

private:
    std::unique_ptr<lq::TDM> owned_;

public:
    lq::TDM& store;
    bool failRequests = false;
    bool failStatements = false;
    std::set<int> failingSaves;            // 1-based numbers of the row saves that fail
    std::set<int> lostReplies;             // row saves stored whose reply is lost (answered as failed)
    int saves = 0;                         // row saves and multi-row saves asked for so far
    int rowsPerExchange = 0;               // 0: the one-row exchange only
    std::vector<size_t> exchangeBytes;     // the body of each multi-row save
    std::vector<int> exchangeRows;         // the rows of each multi-row save that arrived whole
    std::vector<std::string> statements;   // every "sendExecute" text
};

}  // namespace lqtest
