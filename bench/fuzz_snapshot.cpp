// libFuzzer target: the snapshot reader (record level and dataset level) and the writer on what it read.
#include "data/snapshot.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    lq::Dataset ds;
    std::string err;
    if (lq::LoadSnapshotBytes(ds, bytes, &err)) {
        // Whatever loads must save and load again to the same bytes.
        std::string once = lq::SnapshotBytes(ds);
        lq::Dataset again;
        if (!lq::LoadSnapshotBytes(again, once, &err)) __builtin_trap();
        if (lq::SnapshotBytes(again) != once) __builtin_trap();
        // Edits on a loaded dataset must not break it.
        if (again.recordCount() > 0) {
            again.setRecNo(again.recordCount());
            again.deleteCurrent();
            again.first();
            if (!again.isEmpty() && again.fieldCount() > 0) {
                again.edit();
                again.setValue(0, lq::Value());
                again.post();
            }
            lq::Dataset third;
            if (!lq::LoadSnapshotBytes(third, lq::SnapshotBytes(again), &err)) __builtin_trap();
        }
    }
    return 0;
}
