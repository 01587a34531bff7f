// The one-row scores dataset the server benchmarks send, as the result browser builds it
// (the columns of table scores, in order).
#pragma once

#include "core/utilities.h"
#include "data/dataset.h"

#include <string>

namespace lqbench {

inline void ScoreRow(lq::Dataset& ds, const std::string& key, const std::string& user, const std::string& score) {
    if (ds.fieldCount() == 0)
        for (const char* n : {"primaryguid", "sip", "uname", "sdw", "sxm", "szy", "testdate", "starttime", "endtime",
                              "scj"})
            ds.addField({n, lq::FieldType::String, 30});
    ds.close();
    ds.open();
    ds.append();
    ds.setValue("primaryguid", key);
    ds.setValue("uname", user);
    ds.setValue("scj", score);
    ds.post();
}

}  // namespace lqbench
