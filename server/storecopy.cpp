// Moving a store: the tables copied in batches, then counted and checksummed on both sides.
#include "storecopy.h"

#include "data/schema.h"
#include "storerules.h"

#include <openssl/evp.h>

#include <memory>

namespace lqserver {

// The list is built once, on the first call, and its order is the order in which tables are
// checked and copied. Schema tables come first, all keyed by primaryguid; the three attempt tables
// follow with columns and keys written out by hand.
const std::vector<StoreTable>& StoreTables() {
    static const std::vector<StoreTable> tables = [] {
        std::vector<StoreTable> out;
        for (const auto& t : lq::Tables()) {
            StoreTable st{std::string(t.name), {}, "primaryguid"};
            const std::string_view create = t.create;
            for (std::string_view c : t.columns) {
                // The declared type follows the column's name in the creation statement.
                size_t at = create.find("," + std::string(c) + " ");
                // The first column follows an opening bracket instead of a comma. Either prefix is
                // one character, so at + c.size() + 2 skips prefix, name and space: for ",sxm
                // text" that is 5 characters, landing on "text". The creation text must therefore
                // have no space between the comma and the name.
                if (at == std::string_view::npos) at = create.find("(" + std::string(c) + " ");
                const std::string_view type = create.substr(at + c.size() + 2, 4);
                // Four letters decide the kind, in lower case only; anything but "inte" or "blob"
                // becomes 't'. The kind 'r' never arises here, only in the answers list below.
                st.columns.push_back({std::string(c), type == "inte" ? 'i' : type == "blob" ? 'b' : 't'});
            }
            out.push_back(std::move(st));
        }
        auto cols = [](std::initializer_list<std::pair<const char*, char>> list) {
            std::vector<StoreColumn> v;
            for (auto [n, k] : list) v.push_back({n, k});
            return v;
        };
        out.push_back({"attempts",
                       cols({{"id", 'i'}, {"uname", 't'}, {"sxm", 't'}, {"sip", 't'}, {"kind", 't'}, {"paper", 't'},
                             {"szy", 't'}, {"started", 'i'}, {"deadline", 'i'}, {"handedin", 'i'}, {"minutes", 'i'},
                             {"leftwin", 'i'}, {"state", 't'}, {"scj", 't'}, {"paperkey", 't'}}),
                       "id"});
        out.push_back({"attemptpapers", cols({{"paperkey", 't'}, {"body", 'b'}}), "paperkey"});
        out.push_back({"answers",
                       cols({{"attempt", 'i'}, {"qkey", 't'}, {"kind", 't'}, {"fz", 't'}, {"answer", 't'}, {"grade", 'r'},
                             {"atime", 'i'}}),
                       "attempt,qkey"});
        return out;
    }();
    return tables;
}

namespace {

struct DigestFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Running count and SHA-256 over rows in arrival order. Two stores agree only if they deliver the
// same rows, columns and order.
class Summer {
public:
    Summer() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
    void Add(const CopyRow& row) {
        for (const auto& v : row) {
            // The mark keeps null apart from an empty value: null adds a single 0 byte, empty adds
            // a 1 and a zero length.
            const unsigned char mark = v ? 1 : 0;
            EVP_DigestUpdate(ctx_.get(), &mark, 1);
            if (!v) continue;
            // The length fixes where each value ends; without it "ab","c" and "a","bc" would give
            // the same digest. It is hashed in the machine's own byte order.
            const uint64_t n = v->size();
            EVP_DigestUpdate(ctx_.get(), &n, sizeof n);
            EVP_DigestUpdate(ctx_.get(), v->data(), v->size());
        }
        ++rows_;
    }
    // Finalises the digest, so it is called once, after the last Add.
    TableSum Done() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        EVP_DigestFinal_ex(ctx_.get(), md, &len);
        TableSum s;
        s.rows = rows_;
        static const char* hex = "0123456789abcdef";
        for (unsigned i = 0; i < len; ++i) s.sha256 += std::string{hex[md[i] >> 4], hex[md[i] & 15]};
        return s;
    }

private:
    std::unique_ptr<EVP_MD_CTX, DigestFree> ctx_;
    int64_t rows_ = 0;
};

}  // namespace

bool SumTable(DataStore& store, const StoreTable& table, TableSum& out, std::string* error) {
    Summer sum;
    // Add returns nothing, so the comma expression supplies the true that keeps the reading going.
    // The out parameter is untouched on failure.
    if (!store.ReadRows(table, [&](const CopyRow& row) { return sum.Add(row), true; }, error)) return false;
    out = sum.Done();
    return true;
}

// Stops at the first failure and undoes nothing itself, so rows already written can make a second
// run fail the emptiness check.
bool MigrateStore(DataStore& from, DataStore& to, const std::function<void(const std::string&)>& progress,
                  std::string* error) {
    // The target holds nothing yet (a new store has the seed row of the exam rules only).
    for (const auto& t : StoreTables()) {
        int64_t n = 0;
        // Reading stops at the second row, enough to tell 0, 1 and more apart. Stopping from the
        // callback must not make ReadRows return false.
        if (!to.ReadRows(t, [&](const CopyRow&) { return ++n < 2; }, error)) return false;
        if (n > (t.name == lq::tbl::testset ? 1 : 0)) {
            if (error) *error = "the target store is not empty: table " + t.name + " holds rows";
            return false;
        }
    }
    // Limits are tested after a row is added, so a batch can pass 33,554,432 bytes by up to one
    // row.
    constexpr size_t kBatchBytes = size_t(32) << 20;
    constexpr size_t kBatchRows = 2000;
    for (const auto& t : StoreTables()) {
        Summer sum;
        std::vector<CopyRow> batch;
        size_t bytes = 0;
        bool written = false;
        std::string writeError;
        auto flush = [&] {
            // The first flush writes even an empty batch, so WriteRows runs at least once per
            // table. With 4000 small rows, writes happen at 2000 and 4000 and the last flush does
            // nothing.
            if (batch.empty() && written) return true;
            written = true;
            const bool ok = to.WriteRows(t, batch, &writeError);
            batch.clear();
            bytes = 0;
            return ok;
        };
        bool ok = true;
        if (!from.ReadRows(
                t,
                [&](const CopyRow& row) {
                    sum.Add(row);
                    batch.push_back(row);
                    for (const auto& v : row) bytes += v ? v->size() : 0;
                    // The exam rules go in one write (which replaces the seed row).
                    if (t.name != lq::tbl::testset && (batch.size() >= kBatchRows || bytes >= kBatchBytes)) ok = flush();
                    return ok;
                },
                error))
            return false;
        // Writes the remainder below the limits, unless an earlier write already failed.
        if (ok) ok = flush();
        if (!ok) {
            if (error) *error = "writing table " + t.name + ": " + writeError;
            return false;
        }
        const TableSum source = sum.Done();
        TableSum target;
        // The target is read back from the store, so the comparison covers what it returns, not
        // what was sent.
        if (!SumTable(to, t, target, error)) return false;
        if (source.rows != target.rows || source.sha256 != target.sha256) {
            if (error)
                *error = "table " + t.name + " differs after the copy: " + std::to_string(source.rows) + " rows " +
                         source.sha256 + " read, " + std::to_string(target.rows) + " rows " + target.sha256 + " written";
            return false;
        }
        if (progress) progress(t.name + ": " + std::to_string(source.rows) + " rows, sha256 " + source.sha256);
    }
    return to.RefreshStatistics(error);
}

}  // namespace lqserver
