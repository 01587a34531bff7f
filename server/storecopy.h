// Moving a store to another (SQLite file or PostgreSQL database, either way): every table copied
// in key order, then counted and checksummed on both sides the same way.
#pragma once

#include "datastore.h"

#include <functional>
#include <string>

namespace lqserver {

// The checksum of a table's rows as read in key order (SHA-256 over each value's length and bytes,
// nulls marked), and their number.
struct TableSum {
    int64_t rows = 0;
    std::string sha256;   // hexadecimal
};
bool SumTable(DataStore& store, const StoreTable& table, TableSum& out, std::string* error);

// Copies every table of from into to, which must hold no row (a new store's seed row of the exam
// rules aside); then checks each table's count and checksum on both sides. progress gets one line a table.
bool MigrateStore(DataStore& from, DataStore& to, const std::function<void(const std::string&)>& progress,
                  std::string* error);

}  // namespace lqserver
