// The score report as the data server sends it: the computed report with the attempts and the
// questions it was computed from, as JSON (an undefined figure is null). The screen shows it as it
// comes; only the pass and excellence lines are applied again on the client.
#pragma once

#include "analysis/itemstats.h"

#include <string>
#include <string_view>

namespace lq {

// in.ready must hold the report.
std::string EncodeAnalysis(const AnalysisInput& in);
// false with a message in *error on a malformed text; out.ready holds the report.
bool DecodeAnalysis(std::string_view text, AnalysisInput& out, std::string* error);

}  // namespace lq
