// Test support: a fresh temporary directory removed afterwards, a working-directory guard,
// and a short way to write a column definition.
#pragma once

#include "data/dataset.h"
#include "../support/files.h"   // WorkingDir

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>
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

inline lq::FieldDef Col(std::string name, lq::FieldType type, uint16_t size = 0) {
    lq::FieldDef f;
    f.name = std::move(name);
    f.type = type;
    f.size = size;
    return f;
}

// n bytes without a short period (a picture's worth of noise): a piece of a transfer sent twice or
// out of its place changes them.
inline std::string UnrepeatedBytes(size_t n, std::string prefix = {}) {
    std::string out = std::move(prefix);
    for (uint32_t x = 1; out.size() < n;) out += char((x = x * 1103515245u + 12345u) >> 24);
    return out;
}

#ifdef EXAMTOOL_PATH
inline const char* ExamtoolPath() { return EXAMTOOL_PATH; }

// examtool run as its own process: exit code, standard output and standard error.
struct ToolRun {
    int rc = -1;
    std::string out, err;
};

inline std::string Shell(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline ToolRun Tool(const lqtest::TempDir& scratch, const std::vector<std::string>& args) {
    std::string cmd = Shell(ExamtoolPath());
    for (const auto& a : args) cmd += " " + Shell(a);
    cmd += " 2>" + Shell(scratch / "stderr");
    ToolRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int status = ::pclose(p);
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(scratch / "stderr");
    std::ostringstream ss;
    ss << in.rdbuf();
    r.err = ss.str();
    return r;
}
#endif

}  // namespace lqtest
