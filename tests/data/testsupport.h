// Test support: a fresh temporary directory removed afterwards, a working-directory guard,
// and a short way to write a column definition.
#pragma once

#include "data/dataset.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace lqtest {

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/lqtestXXXXXX";
        const char* p = ::mkdtemp(tmpl);
        path_ = p ? p : "";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// Changes the working directory for the lifetime of the guard.
class WorkingDir {
public:
    explicit WorkingDir(const std::string& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~WorkingDir() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
    }

private:
    std::filesystem::path old_;
};

inline lq::FieldDef Col(std::string name, lq::FieldType type, uint16_t size = 0) {
    lq::FieldDef f;
    f.name = std::move(name);
    f.type = type;
    f.size = size;
    return f;
}

}  // namespace lqtest
