// Data access for both editions. Every operation answers a boolean; nothing thrown below
// (transport, snapshot loading, database) crosses this layer. The reason of the last failure is
// kept in lastError.
#include "data/dataaccess.h"

#include "data/localstore.h"
#include "data/protocol.h"
#include "data/snapshot.h"

#include <algorithm>

namespace lq {

namespace {
constexpr std::string_view kNoMatch = "adfasdfasdfsadfsda";   // a value no row holds

// A reply from the server must not cost this program far more memory than its own size: a
// snapshot declaring thousands of columns of null rows does (a few bits per cell on the wire, a
// value each in memory). Results of the program's tables have a dozen columns; such replies are
// counted before they are loaded.
constexpr size_t kWideResult = 64;
constexpr size_t kMaxColumns = 2000;

bool ReplyWithinBounds(std::string_view bytes, std::string& why) {
    MemorySource src(bytes);
    SnapshotReader reader(src);
    SnapshotHeader h;
    if (!reader.readHeader(h)) return true;   // the load says what is wrong
    if (h.fields.size() <= kWideResult) return true;
    if (h.fields.size() > kMaxColumns) {
        why = "reply: " + std::to_string(h.fields.size()) + " columns";
        return false;
    }
    const uint64_t maxCells = 4 * uint64_t(bytes.size()) + (1u << 20);
    uint64_t cells = 0;
    SnapshotRecord r;
    while (reader.nextRecord(r))
        if ((cells += h.fields.size()) > maxCells) {
            why = "reply: too many cells for its size";
            return false;
        }
    return true;
}
}  // namespace

bool DataAccess::Failed(std::string why) {
    lastError = std::move(why);
    return false;
}

bool DataAccess::RemoteFailed() {
    if (!remote) return Failed("no transport to the data server");
    std::string why = remote->LastError();
    return Failed(why.empty() ? "the data server exchange failed" : why);
}

bool DataAccess::FetchDataset(std::string_view sql, Dataset& ds) {
    lastError.clear();
    bool ok = false;
    try {
        ds.clear();   // the result defines the columns anew
        std::string loadError;
        if (networkEdition) {
            std::string bytes;
            if (!remote || !remote->RequestData(serverHost, userName, sql, bytes)) RemoteFailed();
            else if (!ReplyWithinBounds(bytes, loadError)) Failed(loadError);
            else if (!(ok = LoadSnapshotBytes(ds, bytes, &loadError))) Failed("reply: " + loadError);
        } else {
            // rows go straight into the dataset, never all of them twice in memory
            DatasetSink rows(ds);
            if (!local) Failed("the local store is not open");
            else if (!local->LocalQuery(sql, rows)) Failed(local->lastError());
            else if (!(ok = rows.finish(&loadError))) Failed(loadError);
        }
    } catch (const std::exception& e) {
        ok = Failed(e.what());
    } catch (...) {
        ok = Failed("unknown error");
    }
    if (ok) return true;
    try {
        ds.clear();
    } catch (...) {
    }
    return false;
}

bool DataAccess::ExecuteStatement(std::string_view sql) {
    lastError.clear();
    try {
        if (networkEdition) return (remote && remote->PostCommand(serverHost, userName, kOpExecute, sql)) || RemoteFailed();
        if (!local) return Failed("the local store is not open");
        return local->LocalExecute(sql) || Failed(local->lastError());
    } catch (const std::exception& e) {
        return Failed(e.what());
    } catch (...) {
        return Failed("unknown error");
    }
}

std::string RowSnapshot(const Dataset& ds) {
    // A lone row goes with its change log, but a logged deletion of another row would travel as a
    // further record that the data server refuses: then the row goes alone.
    if (ds.recordCount() == 1 && ds.deletions().empty()) return SnapshotBytes(ds);
    Dataset one;
    AppendCurrentRow(one, ds);
    return SnapshotBytes(one);
}

void AppendCurrentRow(Dataset& to, const Dataset& from) {
    if (!to.active()) {
        to.copyStructure(from);
        to.open();
    }
    to.append();
    for (int i = 0; i < from.fieldCount(); ++i) {
        const Value& v = from.value(i);
        if (!v.isNull()) to.setValue(i, v);
    }
    to.post();
}

bool DataAccess::SaveDatasetRow(std::string_view table, const Dataset& ds) {
    lastError.clear();
    try {
        if (!ds.active() || ds.fieldCount() == 0 || ds.isEmpty()) return Failed("the dataset holds no row");
        const std::string snapshot = RowSnapshot(ds);
        if (networkEdition)
            return (remote && remote->PostRecord(serverHost, userName, table, snapshot)) || RemoteFailed();
        if (!local) return Failed("the local store is not open");
        return local->LocalSaveRow(table, snapshot) || Failed(local->lastError());
    } catch (const std::exception& e) {
        return Failed(e.what());
    } catch (...) {
        return Failed("unknown error");
    }
}

std::string RowsSnapshot(const Dataset& ds, int from, int count) {
    std::string out;
    StringSink sink(out);
    SnapshotWriter w(sink);
    SnapshotHeader h;
    h.fields = ds.fields();
    w.header(h);
    for (int r = from; r < from + count; ++r) w.record(0, 0, ds.rows().at(size_t(r)).values);
    return out;
}

namespace {
// The bytes a row adds to a snapshot, near enough for splitting exchanges.
size_t RowBytes(const Dataset::Row& row) {
    size_t n = 8;
    for (const Value& v : row.values) n += v.isText() ? v.text().size() + 4 : 8;
    return n;
}
}  // namespace

int DataAccess::SaveDatasetRows(std::string_view table, const Dataset& ds, int from, int rowsPerExchange) {
    lastError.clear();
    from = std::max(from, 0);
    int saved = 0;
    try {
        if (!ds.active() || ds.fieldCount() == 0) return Failed("the dataset holds no row"), 0;
        const int n = std::max(ds.recordCount() - from, 0);
        if (n == 0) return 0;
        if (!networkEdition) {
            if (!local) return Failed("the local store is not open"), 0;
            return local->LocalSaveRows(table, ds, from) ? n : (Failed(local->lastError()), 0);
        }
        if (!remote) return RemoteFailed(), 0;
        const int most = rowsPerExchange > 0 ? std::min(rowsPerExchange, kRowsPerExchange) : kRowsPerExchange;
        // How many rows of those from `start` on go in the next exchange (1: the one-row exchange).
        auto rowsOfExchange = [&](int start) {
            const int perExchange = std::min(remote->RowsPerExchange(serverHost), most);
            int count = 0;
            size_t bytes = 0;
            if (perExchange > 1)
                while (start + count < n && count < perExchange) {
                    const size_t b = RowBytes(ds.rows()[size_t(from + start + count)]);
                    if (count > 0 && bytes + b > kBytesPerExchange) break;
                    bytes += b;
                    ++count;
                }
            return count;
        };
        // The multi-row exchanges, several on the way at once where the server takes them so; from
        // the first not acknowledged on, one at a time (with the transport's retries).
        std::vector<std::pair<int, int>> exchanges;   // first row, rows
        for (int start = 0, count; start < n && (count = rowsOfExchange(start)) > 1; start += count)
            exchanges.emplace_back(start, count);
        if (exchanges.size() > 1) {
            const int acknowledged =
                remote->PostRecordsInOrder(serverHost, userName, table, int(exchanges.size()), [&](int i) {
                    return RowsSnapshot(ds, from + exchanges[size_t(i)].first, exchanges[size_t(i)].second);
                });
            for (int i = 0; i < acknowledged; ++i) saved += exchanges[size_t(i)].second;
        }
        while (saved < n) {
            int count = rowsOfExchange(saved);
            if (count > 1) {
                if (!remote->PostRecords(serverHost, userName, table, RowsSnapshot(ds, from + saved, count))) {
                    // A server that answered without naming the multi-row save (started again as an
                    // older one) gets the same rows one at a time.
                    if (remote->RowsPerExchange(serverHost) <= 1) continue;
                    return RemoteFailed(), saved;
                }
            } else {
                count = 1;
                if (!remote->PostRecord(serverHost, userName, table, RowsSnapshot(ds, from + saved, 1)))
                    return RemoteFailed(), saved;
            }
            saved += count;
        }
        return saved;
    } catch (const std::exception& e) {
        Failed(e.what());
    } catch (...) {
        Failed("unknown error");
    }
    return saved;
}

bool DataAccess::SendNotice(std::string_view text) {
    lastError.clear();
    try {
        if (!networkEdition) return Failed("notices go to the data server only");
        return (remote && remote->PostCommand(serverHost, userName, kOpNotice, text)) || RemoteFailed();
    } catch (const std::exception& e) {
        return Failed(e.what());
    } catch (...) {
        return Failed("unknown error");
    }
}

bool DataAccess::ServerRunsExams() const { return networkEdition && remote && remote->HasSession(serverHost); }

bool DataAccess::ExamExchange(std::string_view action, std::string_view body, std::string& reply, int& status) {
    lastError.clear();
    status = 0;
    try {
        if (!ServerRunsExams()) return Failed("exams are run by the data server only with a session");
        if (remote->PostExam(serverHost, userName, action, body, reply, status)) return true;
        return RemoteFailed();
    } catch (const std::exception& e) {
        return Failed(e.what());
    }
}

SessionOutcome DataAccess::Login(std::string_view password) {
    lastError.clear();
    if (!networkEdition || !remote) return SessionOutcome::PlainServer;
    try {
        const SessionOutcome r = remote->Login(serverHost, userName, password);
        if (r != SessionOutcome::Ok) lastError = remote->LastError();
        return r;
    } catch (const std::exception& e) {
        Failed(e.what());
        return SessionOutcome::Unreachable;
    }
}

SessionOutcome DataAccess::Register(std::string_view password, std::string_view fullName, std::string_view loginIp) {
    lastError.clear();
    if (!networkEdition || !remote) return SessionOutcome::PlainServer;
    try {
        const SessionOutcome r = remote->Register(serverHost, userName, password, fullName, loginIp);
        if (r != SessionOutcome::Ok) lastError = remote->LastError();
        return r;
    } catch (const std::exception& e) {
        Failed(e.what());
        return SessionOutcome::Unreachable;
    }
}

void DataAccess::Logout() {
    if (!networkEdition || !remote) return;
    try {
        remote->Logout(serverHost);
    } catch (...) {
    }
}

void DataAccess::UsePlainProtocol(bool on) {
    if (networkEdition && remote) remote->SetPlainProtocol(serverHost, on);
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
