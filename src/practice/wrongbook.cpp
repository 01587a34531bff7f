// The wrong-question collection file and the collection of wrongly answered questions.
#include "practice/wrongbook.h"

#include "core/utilities.h"
#include "data/schema.h"
#include "data/snapshot.h"

#include <cstdlib>
#include <filesystem>
#include <unordered_set>

namespace fs = std::filesystem;

namespace lq {

// Fingerprints the file by presence, size and modification time; its contents are not compared. A
// missing path or a directory gives the default stamp (absent, 0, 0), so two absent states compare
// equal. The error_code overloads report trouble through ec instead of throwing.
WrongCollectionFile::Stamp WrongCollectionFile::current() const {
    std::error_code ec;
    const fs::path p(path_);
    Stamp s;
    if (!fs::is_regular_file(p, ec)) return s;
    s.present = true;
    s.size = int64_t(fs::file_size(p, ec));
    s.mtime = int64_t(fs::last_write_time(p, ec).time_since_epoch().count());
    return s;
}

bool WrongCollectionFile::exists() const { return current().present; }

bool WrongCollectionFile::load(Dataset& ds) {
    ds.clear();
    // Stamped before the read, so a rewrite that lands during loading leaves seen_ behind the file
    // and changedOnDisk() then reports it.
    const Stamp before = current();
    if (!before.present || !LoadSnapshotFile(ds, path_) || !HasCollectionColumns(ds)) {
        ds.clear();
        return false;
    }
    seen_ = before;
    known_ = true;
    return true;
}

bool WrongCollectionFile::write(const Dataset& ds, std::string* error) {
    std::error_code ec;
    const fs::path parent = fs::path(path_).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    if (!SaveSnapshotFile(ds, path_, error)) return false;
    // Stamped after the write, because the write itself changes size and time; an earlier stamp
    // would make our own save look foreign.
    seen_ = current();
    known_ = true;
    return true;
}

bool WrongCollectionFile::remove() {
    std::error_code ec;
    fs::remove(path_, ec);
    // Absence is remembered as the known state, so changedOnDisk() stays false until a file
    // appears. Removing a file that is already gone sets no error and counts as success.
    seen_ = current();
    known_ = true;
    return !ec && !seen_.present;
}

bool WrongCollectionFile::changedOnDisk() const { return !known_ || current() != seen_; }

bool WrongCollectionFile::moveAside() {
    std::error_code ec;
    fs::rename(path_, path_ + ".bad", ec);
    // Dropping the known state makes changedOnDisk() true until the next successful load or write,
    // or a remove.
    known_ = false;
    return !ec;
}

bool HasCollectionColumns(const Dataset& ds) {
    for (std::string_view c : {col::primaryguid, col::spec, col::kind, col::ti, col::daan, col::fz, col::df})
        if (ds.fieldIndex(c) < 0) return false;
    return true;
}

int CollectWrongAnswers(const Dataset& practice, const std::vector<std::string>& keys, Dataset& collection) {
    if (!practice.active() || !collection.active() || keys.empty()) return 0;
    const int pKey = practice.fieldIndex(col::primaryguid);
    const int pDf = practice.fieldIndex(col::df);
    const int cKey = collection.fieldIndex(col::primaryguid);
    if (pKey < 0 || cKey < 0) return 0;
    // Starts with the keys already collected and grows with every row added below, so a key listed
    // twice in keys is appended once.
    std::unordered_set<std::string> collected;
    for (int r = 0; r < collection.recordCount(); ++r) collected.insert(collection.valueAt(r, cKey).asString());
    // where each wanted key stands in the practice
    std::vector<int> rowOf(keys.size(), -1);
    {
        std::unordered_set<std::string> wanted(keys.begin(), keys.end());
        for (int r = 0; r < practice.recordCount() && !wanted.empty(); ++r) {
            const std::string key = practice.valueAt(r, pKey).asString();
            // Erasing a found key makes its first practice row win and lets the scan stop once
            // nothing is wanted. The inner loop fills every position where the key occurs in keys.
            if (!wanted.erase(key)) continue;
            for (size_t i = 0; i < keys.size(); ++i)
                if (keys[i] == key) rowOf[i] = r;
        }
    }
    int added = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        const int r = rowOf[i];
        if (r < 0) continue;
        std::string df = pDf >= 0 ? Trim(practice.valueAt(r, pDf).asString()) : std::string();
        if (df.empty()) df = "0";
        // With df "1" or "1.0" the question is skipped; "0.5", a blank (taken as "0") or text that
        // is not a decimal number goes on to be collected.
        if (IsDecimalText(df) && std::strtod(df.c_str(), nullptr) == 1.0) continue;   // fully correct
        if (!collected.insert(keys[i]).second) continue;                              // already in
        collection.append();
        for (std::string_view c : {col::primaryguid, col::spec, col::kind, col::ti, col::daan}) {
            const int pc = practice.fieldIndex(c);
            // A column the practice lacks is written as a default Value, so the row is still
            // added.
            collection.setValue(c, pc >= 0 ? practice.valueAt(r, pc) : Value());
        }
        collection.setText(col::fz, "1");
        collection.setText(col::df, "0");
        collection.post();
        ++added;
    }
    return added;
}

}  // namespace lq
