// Where the score report's data comes from: the screen asks a source for the papers that have
// attempts and for one paper's facts over a range of days; the program gives it one over the local
// store or the data server.
#pragma once

#include "analysis/itemstats.h"

#include <string>
#include <vector>

namespace lq {

class AnalysisSource {
public:
    virtual ~AnalysisSource() = default;
    // The stored papers that have attempts, in the order to offer them.
    virtual std::vector<std::string> Papers() = 0;
    // The facts of the paper's attempts handed in from fromDay to toDay (both "YYYY-MM-DD",
    // inclusive). false with a message for the user in *error when they cannot be read.
    virtual bool Load(const std::string& paper, const std::string& fromDay, const std::string& toDay,
                      AnalysisInput& out, std::string* error) = 0;
};

}  // namespace lq
