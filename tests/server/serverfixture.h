// An examserver running in this process on a free loopback port, with a fresh store, and
// clients that talk to it as the program does.
#pragma once

#include "../data/testsupport.h"
#include "data/dataaccess.h"
#include "data/localstore.h"
#include "data/remoteclient.h"
#include "data/snapshot.h"
#include "certificate.h"
#include "datastore.h"
#include "httpserver.h"
#include "notices.h"
#include "pgcluster.h"

#include "data/protocol.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace lqtest {

// The stores a server test runs against.
enum class StoreKind { Sqlite, Postgres };
inline const auto kStores = ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres);
inline std::string StoreName(const ::testing::TestParamInfo<StoreKind>& info) {
    return info.param == StoreKind::Sqlite ? "Sqlite" : "Postgres";
}

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override { StartServer({}); }

    // The store the server runs on (the embedded one unless the test is run on each store).
    virtual StoreKind Kind() const { return StoreKind::Sqlite; }
    bool Postgres() const { return Kind() == StoreKind::Postgres; }

    // The store of this test: its SQLite file, or its own database on the test cluster.
    std::string StoreSpec() {
        if (!Postgres()) return dir_ / "exam.db";
        if (database_.empty()) database_ = PgCluster::Shared().NewDatabase();
        return database_;
    }

    void StartServer(lqserver::ServerOptions o, lqserver::StoreLimits limits = {}) {
        o.listen = "127.0.0.1";
        o.port = samePort_ ? lastPort_ : 0;
        o.threads = 2;
        o.queryThreads = 2;
        limits.plainRegistration = o.plainProtocol;
        std::string error;
        const auto files = lqserver::CertificateFilesFor(dir_ / "exam.db");
        ASSERT_TRUE(lqserver::EnsureCertificate(files, false, nullptr, &error)) << error;
        o.certificateFile = files.certificate;
        o.keyFile = files.key;
        const uint16_t port = o.port;
        server_.reset();
        o.port = port;
        store_ = lqserver::OpenStore(StoreSpec(), &error, limits);
        ASSERT_TRUE(store_) << error;
        notices_ = std::make_unique<lqserver::NoticeLog>(dir_ / "exam.db.notices", false);
        server_ = std::make_unique<lqserver::ExamServer>(o, *store_, *notices_);
        ASSERT_TRUE(server_->Start(&error)) << error;
        lastPort_ = server_->port();
        if (!samePort_) clients_.clear();
    }

    // Another server on the test's store, as a second machine beside the first runs it: a store of
    // its own on the same database, the same certificate, a free port. nullptr when it did not start.
    struct OtherServer {
        std::unique_ptr<lqserver::DataStore> store;
        std::unique_ptr<lqserver::NoticeLog> notices;
        std::unique_ptr<lqserver::ExamServer> server;
    };
    std::unique_ptr<OtherServer> StartOther(lqserver::ServerOptions o = {}) {
        auto other = std::make_unique<OtherServer>();
        std::string error;
        other->store = lqserver::OpenStore(StoreSpec(), &error);
        if (!other->store) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        o.listen = "127.0.0.1";
        o.port = 0;
        o.threads = 2;
        o.queryThreads = 2;
        const auto files = lqserver::CertificateFilesFor(dir_ / "exam.db");
        o.certificateFile = files.certificate;
        o.keyFile = files.key;
        other->notices = std::make_unique<lqserver::NoticeLog>(dir_ / "other.notices", false);
        other->server = std::make_unique<lqserver::ExamServer>(o, *other->store, *other->notices);
        if (!other->server->Start(&error)) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        return other;
    }

    // The transport of a program run by the user (one program, one session, per user).
    lq::HttpRemoteService& Client(const std::string& user) {
        auto& c = clients_[user];
        if (!c) c = std::make_unique<lq::HttpRemoteService>(server_->port());
        return *c;
    }

    // The data-access operations of a program logged in as the user.
    lq::DataAccess As(const std::string& user) { return lq::NetworkAccess(Client(user), "127.0.0.1", user); }

    // Registers over the wire as the login dialog does (which also opens a session); then grants
    // the digits on the server.
    void Register(const std::string& user, const std::string& digits = "", const std::string& password = "secret") {
        auto da = As(user);
        ASSERT_EQ(da.Register(password, "Full Name", "10.0.0.9"), lq::SessionOutcome::Ok) << da.lastError;
        if (!digits.empty()) {
            std::string error;
            ASSERT_TRUE(store_->Grant(user, digits, &error)) << error;
        }
    }

    // A new row of the table with these values, saved by the user as the program saves a record;
    // whether the server took it.
    bool SaveNewRow(const std::string& user, const std::string& table,
                    const std::vector<std::pair<std::string, std::string>>& values) {
        auto da = As(user);
        lq::Dataset ds;
        if (!da.FetchEmpty(table, ds)) return false;
        ds.append();
        for (const auto& [column, value] : values) ds.setValue(column, value);
        ds.post();
        return da.SaveDatasetRow(table, ds);
    }

    std::string Digits(const std::string& user) {
        std::vector<lqserver::UserInfo> users;
        std::string error;
        EXPECT_TRUE(store_->ListUsers(users, &error));
        for (const auto& u : users)
            if (u.name == user) return u.digits;
        return "<none>";
    }

    // Rows of a query run on the server's store directly (no rules). On PostgreSQL the list of
    // tables is the database's own.
    int Count(std::string sql) {
        if (Postgres()) {
            for (auto [from, to] : {std::pair<std::string, std::string>{"sqlite_master where type='table'",
                                                                         "information_schema.tables where table_schema='public'"},
                                    {" name=", " table_name="}})
                if (size_t at = sql.find(from); at != std::string::npos) sql.replace(at, from.size(), to);
            PGconn* c = PQconnectdb(StoreSpec().c_str());
            PGresult* r = PQexec(c, sql.c_str());
            const int n = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? std::atoi(PQgetvalue(r, 0, 0)) : -1;
            PQclear(r);
            PQfinish(c);
            return n;
        }
        sqlite3* db = nullptr;
        sqlite3_open_v2((dir_ / "exam.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* s = nullptr;
        int n = -1;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
        sqlite3_close(db);
        return n;
    }

    // The notices the server kept: in its notice file, or on PostgreSQL in the database.
    std::vector<lqserver::Notice> Notices() {
        std::vector<lqserver::Notice> list;
        std::string error;
        if (Postgres()) EXPECT_TRUE(store_->StoredNotices()->All(list, &error)) << error;
        else EXPECT_TRUE(lqserver::NoticeLog::Read(dir_ / "exam.db.notices", list, &error)) << error;
        return list;
    }

    // Sends raw bytes on one TLS connection and reads the whole answer until the server closes it
    // (to the fixture's server, or to another on port).
    std::string Raw(const std::string& bytes, uint16_t port = 0) {
        boost::asio::io_context ioc;
        boost::asio::ssl::context ctx(boost::asio::ssl::context::tls_client);
        boost::asio::ssl::stream<boost::asio::ip::tcp::socket> s(ioc, ctx);
        s.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port ? port : server_->port()});
        boost::system::error_code ec;
        s.handshake(boost::asio::ssl::stream_base::client, ec);
        if (ec) return "";
        boost::asio::write(s, boost::asio::buffer(bytes), ec);
        s.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
        return ReadAll(s);
    }
    // The same in plain text.
    std::string PlainRaw(const std::string& bytes) {
        boost::asio::io_context ioc;
        boost::asio::ip::tcp::socket s(ioc);
        s.connect({boost::asio::ip::make_address("127.0.0.1"), server_->port()});
        boost::system::error_code ec;
        boost::asio::write(s, boost::asio::buffer(bytes), ec);
        s.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
        return ReadAll(s);
    }
    template <class Stream>
    static std::string ReadAll(Stream& s) {
        std::string out;
        char buf[4096];
        boost::system::error_code ec;
        for (;;) {
            size_t n = s.read_some(boost::asio::buffer(buf), ec);
            out.append(buf, n);
            if (ec) break;
        }
        return out;
    }
    std::string Fingerprint() {
        std::string fp, error;
        EXPECT_TRUE(lqserver::CertificateFileFingerprint(lqserver::CertificateFilesFor(dir_ / "exam.db").certificate,
                                                         fp, &error))
            << error;
        return fp;
    }
    static std::string Request(const std::string& op, const std::string& user, const std::string& suffix,
                               const std::string& body, const std::string& token = "") {
        return lq::BuildRequest("POST", lq::TargetText(op, user, suffix), 80, "Application/octet-stream", body,
                                token.empty() ? "" : "X-Lanqiao-Session: " + token);
    }
    static int Status(const std::string& reply) {
        return reply.size() > 12 && reply.rfind("HTTP/", 0) == 0 ? std::stoi(reply.substr(9, 3)) : 0;
    }

    TempDir dir_;
    std::string database_;   // the test's database on the cluster
    bool samePort_ = false;
    uint16_t lastPort_ = 0;   // a restart keeps the port (and so the address the clients know)
    std::unique_ptr<lqserver::DataStore> store_;
    std::unique_ptr<lqserver::NoticeLog> notices_;
    std::unique_ptr<lqserver::ExamServer> server_;
    std::map<std::string, std::unique_ptr<lq::HttpRemoteService>> clients_;
};

// A server fixture whose tests run once on each store (TEST_P, with
// INSTANTIATE_TEST_SUITE_P(Stores, Suite, lqtest::kStores, lqtest::StoreName)).
template <class Base>
class OnEachStore : public Base, public ::testing::WithParamInterface<StoreKind> {
protected:
    StoreKind Kind() const override { return this->GetParam(); }
};

}  // namespace lqtest
