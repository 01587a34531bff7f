// The wrong-question collection: the file ini/cuoti.bin (a dataset snapshot with the columns of
// table test, one row per question keyed by primaryguid), whether someone else rewrote it since
// we last read or wrote it, and the collection of the questions answered wrongly in a practice.
// Plain logic: the practice page calls it.
#pragma once

#include "data/dataset.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lq {

inline constexpr std::string_view kWrongCollectionPath = "ini/cuoti.bin";

class WrongCollectionFile {
public:
    explicit WrongCollectionFile(std::string path = std::string(kWrongCollectionPath)) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }
    bool exists() const;
    // Loads the file into the dataset (emptied first); false when it cannot be read as a
    // collection (the dataset is then left closed and empty).
    bool load(Dataset& ds);
    // Writes the dataset over the file (written beside it and renamed over it).
    bool write(const Dataset& ds, std::string* error = nullptr);
    // Deletes the file.
    bool remove();
    // Whether the file on disk differs from what we last loaded or wrote (another screen, the
    // result browser, rewrote or deleted it). True when we never read it.
    bool changedOnDisk() const;
    // Moves an unreadable file aside to path + ".bad" (replacing an older one); false when it stays.
    bool moveAside();

private:
    struct Stamp {
        bool present = false;
        int64_t size = 0;
        int64_t mtime = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp current() const;

    std::string path_;
    Stamp seen_;
    bool known_ = false;
};

// Appends to the collection the practice rows named by keys (in order) whose df read as a number
// is not exactly 1 and whose key is not in the collection yet: primaryguid, spec, kind, ti and
// daan as in the practice row, fz "1", df "0", no dati and no picture. Keys not in the practice
// are skipped. The practice's current row is left where it was. Answers the number added.
int CollectWrongAnswers(const Dataset& practice, const std::vector<std::string>& keys, Dataset& collection);

// Whether the dataset has the columns a collection needs (those CollectWrongAnswers writes).
bool HasCollectionColumns(const Dataset& ds);

}  // namespace lq
