/*
 * Answers the report screen's two requests, the list of papers and one paper's facts, from either
 * of two places. The network source sends an exam operation and reads the reply; the local one
 * runs the shared fact queries through LocalQuery, which fits a DataAccess to the function type
 * they take. MakeAnalysisSource picks one by the edition and by whether the server runs the exams.
 * Both sources hold a reference to the DataAccess, which must outlive them.
 */
#include "analysis/analysissources.h"

#include "analysis/analysisfacts.h"
#include "analysis/analysiswire.h"
#include "core/utilities.h"
#include "data/dataaccess.h"
#include "data/dataset.h"
#include "data/protocol.h"
#include "exam/examwire.h"

#include <sstream>

namespace lq {

namespace {

// The lambda holds a reference to data, so it may run only while that object lives; both callers
// below pass it as a temporary.
FactsQuery LocalQuery(DataAccess& data) {
    return [&data](const std::string& sql, Dataset& out, std::string* error) {
        if (data.FetchDataset(sql, out)) return true;
        if (error) *error = data.lastError.empty() ? "the kept exams cannot be read" : data.lastError;
        return false;
    };
}

// What the user is told when the server answered with a refusal or not at all.
std::string ExchangeError(int status, const std::string& reply) {
    // Status 0 stands for no answer at all. A 403 gets a fixed text whatever the reply says.
    if (status == 0) return kAnalysisUnreachableText;
    if (status == 403) return "没有权限";
    return reply.empty() ? kAnalysisUnreachableText : reply;
}

}  // namespace

std::vector<std::string> ServerAnalysisSource::Papers() {
    std::string reply;
    int status = 0;
    std::vector<std::string> out;
    // A failed exchange gives an empty list, the same as a server without papers.
    if (!data_.ExamExchange(examop::kAnalysisPapers, "", reply, status)) return out;
    std::istringstream lines(reply);
    for (std::string line; std::getline(lines, line);)
        if (!Trim(line).empty()) out.push_back(line);
    return out;
}

bool ServerAnalysisSource::Load(const std::string& paper, const std::string& fromDay, const std::string& toDay,
                                AnalysisInput& out, std::string* error) {
    std::string reply;
    int status = 0;
    const std::string body = FormEncode({{"paper", paper}, {"from", fromDay}, {"to", toDay}});
    if (!data_.ExamExchange(examop::kAnalysis, body, reply, status)) {
        if (error) *error = ExchangeError(status, reply);
        return false;
    }
    return DecodeAnalysis(reply, out, error);
}

std::vector<std::string> LocalAnalysisSource::Papers() {
    std::vector<std::string> out;
    ReadAnalysisPapers(LocalQuery(data_), out, nullptr);
    return out;
}

bool LocalAnalysisSource::Load(const std::string& paper, const std::string& fromDay, const std::string& toDay,
                               AnalysisInput& out, std::string* error) {
    // The queries compare whole numbers, so the day texts are converted here; the server source
    // sends them as they are.
    return ReadAnalysisFacts(LocalQuery(data_), paper, DateKey(fromDay), DateKey(toDay), out, error);
}

std::unique_ptr<AnalysisSource> MakeAnalysisSource(DataAccess& data, std::string* why) {
    if (!data.networkEdition) return std::make_unique<LocalAnalysisSource>(data);
    if (data.ServerRunsExams()) return std::make_unique<ServerAnalysisSource>(data);
    if (why) *why = kAnalysisUnavailableText;
    return nullptr;
}

}  // namespace lq
