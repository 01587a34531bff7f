// A test with a fresh local store of its own: a directory named after the test holding
// data/mydb.db, and data access of the standalone edition on it.
#pragma once

#include "data/dataaccess.h"
#include "data/localstore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace lqtest {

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
