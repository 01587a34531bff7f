// The facts of a score report read from the tables of kept exams (attempts, attemptpapers,
// answers): the same reads for the data server, which asks its store, and for the standalone
// edition, which asks its own file. Three queries whatever the number of attempts: the attempts,
// their answers, and each distinct paper once.
#pragma once

#include "analysis/itemstats.h"

#include <functional>
#include <string>
#include <vector>

namespace lq {

class Dataset;

// Runs one query into a dataset; false with a message in *error.
using FactsQuery = std::function<bool(const std::string& sql, Dataset& out, std::string* error)>;

// The papers (a stored paper's name, or the specialty code of automatic papers) that have handed-in
// attempts, in name order.
bool ReadAnalysisPapers(const FactsQuery& query, std::vector<std::string>& out, std::string* error);

// The facts of the handed-in attempts of the paper started on the days fromDay..toDay (yyyymmdd,
// local time, both inclusive; 0 for no bound), oldest first; the questions in the order of the first
// paper sat, then those only later papers hold.
bool ReadAnalysisFacts(const FactsQuery& query, const std::string& paper, int fromDay, int toDay, AnalysisInput& out,
                       std::string* error);

}  // namespace lq
