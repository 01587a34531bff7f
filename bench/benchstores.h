// The two stores a server benchmark compares in one run: the embedded SQLite file the benchmark
// filled, and the same rows moved by the server's own migrate into a database of a throw-away
// PostgreSQL cluster that forces every commit to the disk (as the SQLite store does).
#pragma once

#include "datastore.h"
#include "storecopy.h"
#include "../tests/server/pgcluster.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace lqbench {

struct BenchStore {
    std::string name;   // "sqlite" or "postgresql"
    std::string spec;   // what --store takes
};

// A new PostgreSQL database holding every row of the SQLite store at file; empty on failure (the
// reason on standard error).
inline std::string CopyToPostgres(const std::string& file) {
    try {
        const std::string uri = lqtest::PgCluster::Durable().NewDatabase();
        std::string error;
        auto from = lqserver::OpenSqliteStore(file, &error);
        auto to = from ? lqserver::OpenPostgresStore(uri, &error) : nullptr;
        if (!to || !lqserver::MigrateStore(*from, *to, {}, &error)) {
            std::fprintf(stderr, "copy to PostgreSQL: %s\n", error.c_str());
            return {};
        }
        return uri;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "PostgreSQL: %s\n", e.what());
        return {};
    }
}

// The first column of sql's rows in the PostgreSQL database uri; false when it could not be read.
inline bool PostgresColumn(const std::string& uri, const std::string& sql, std::vector<std::string>& out) {
    PGconn* c = PQconnectdb(uri.c_str());
    PGresult* r = PQexec(c, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    for (int i = 0; ok && i < PQntuples(r); ++i) out.emplace_back(PQgetvalue(r, i, 0));
    PQclear(r);
    PQfinish(c);
    return ok;
}

// The number sql reads there, -1 when it could not be read.
inline long long PostgresNumber(const std::string& uri, const std::string& sql) {
    std::vector<std::string> v;
    return PostgresColumn(uri, sql, v) && !v.empty() ? std::atoll(v[0].c_str()) : -1;
}

// The stores named in which ("sqlite", "postgresql" or "both"), PostgreSQL filled from file.
inline std::vector<BenchStore> BenchStores(const std::string& file, const std::string& which) {
    std::vector<BenchStore> out;
    if (which != "postgresql") out.push_back({"sqlite", file});
    if (which != "sqlite") {
        const std::string uri = CopyToPostgres(file);
        if (!uri.empty()) out.push_back({"postgresql", uri});
    }
    return out;
}

}  // namespace lqbench
