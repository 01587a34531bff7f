// A test with a fresh local store of its own: a directory named after the test holding
// data/mydb.db, and data access of the standalone edition on it; a stand-in data server on a
// local store whose saves can be made to fail.
#pragma once

#include "data/dataaccess.h"
#include "data/localstore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace lqtest {

// The network edition's transport answered by a local store, with saves that can be made to fail.
class LocalRemote : public lq::RemoteService {
public:
    explicit LocalRemote(lq::TDM& db) : db_(db) {}
    std::set<int> failingSaves;   // 1-based numbers of the saves that fail
    int failFromSave = 0;         // this save and every later one fails (0: none)
    int saves = 0;
    bool RequestData(const std::string&, const std::string&, std::string_view sql, std::string& reply) override {
        return db_.LocalQuery(sql, reply);
    }
    bool PostCommand(const std::string&, const std::string&, std::string_view, std::string_view text) override {
        return db_.LocalExecute(text);
    }
    bool PostRecord(const std::string&, const std::string&, std::string_view table, std::string_view snap) override {
        ++saves;
        if (failingSaves.count(saves) || (failFromSave > 0 && saves >= failFromSave)) return false;
        return db_.LocalSaveRow(table, snap);
    }

private:
    lq::TDM& db_;
};

class LocalStoreTest : public ::testing::Test {
protected:
    // prefix names the directory under the temporary folder ("lq_bank_" + test name).
    explicit LocalStoreTest(std::string prefix) : prefix_(std::move(prefix)) {}
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               (prefix_ + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "data");
        db_ = std::make_unique<lq::TDM>(dir_.string());
        ASSERT_TRUE(db_->connected()) << db_->lastError();
        data_.local = db_.get();
        data_.userName = "单机";
    }
    void TearDown() override {
        db_.reset();
        std::filesystem::remove_all(dir_);
    }

    std::string prefix_;
    std::filesystem::path dir_;
    std::unique_ptr<lq::TDM> db_;
    lq::DataAccess data_;
};

}  // namespace lqtest
