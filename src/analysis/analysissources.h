// The two places a score report's data can come from: the standalone edition's own file, read with
// the same queries the data server uses, and the data server, which computes the report from the
// answers it keeps and sends only the figures.
#pragma once

#include "analysis/analysissource.h"

#include <memory>
#include <string>

namespace lq {

struct DataAccess;

// The data server's report (network edition with a session: the exams it graded).
class ServerAnalysisSource : public AnalysisSource {
public:
    explicit ServerAnalysisSource(DataAccess& data) : data_(data) {}
    std::vector<std::string> Papers() override;
    bool Load(const std::string& paper, const std::string& fromDay, const std::string& toDay, AnalysisInput& out,
              std::string* error) override;

private:
    DataAccess& data_;
};

// The standalone edition's kept exams.
class LocalAnalysisSource : public AnalysisSource {
public:
    explicit LocalAnalysisSource(DataAccess& data) : data_(data) {}
    std::vector<std::string> Papers() override;
    bool Load(const std::string& paper, const std::string& fromDay, const std::string& toDay, AnalysisInput& out,
              std::string* error) override;

private:
    DataAccess& data_;
};

// The source for the edition: the server's when it runs the exams, the local file's in the
// standalone edition; nullptr with the message for the user in *why otherwise (the plain protocol
// keeps no answers).
std::unique_ptr<AnalysisSource> MakeAnalysisSource(DataAccess& data, std::string* why);

inline constexpr const char* kAnalysisUnavailableText =
    "服务器不保存答题记录(旧的通信方式),不能做成绩分析。";
inline constexpr const char* kAnalysisUnreachableText = "网络传输有问题，请稍候再试!";

}  // namespace lq
