/*
 * Keeps an in-memory list of the articles in table books and carries out opening, saving, deleting
 * and sorting on it. Three members decide what a save or delete acts on: openKey_ names the open
 * article, buf_ holds its row, and mode_ is 1 while a new one is written. Load resets them, Open
 * sets them together, and Save updates the row if they agree and inserts otherwise. The list is
 * changed after the store has accepted a change, so a failed call leaves the entries as they were.
 */
#include "library/booklibrary.h"

#include "core/utilities.h"
#include "data/schema.h"

#include <iconv.h>

#include <algorithm>
#include <ctime>
#include <exception>

namespace lq {

namespace {

const std::string kSaveFail = "save fail";

// Sort key of a text: ASCII letters folded to lower case, then the GB18030 bytes, whose order
// puts the common Chinese characters in pinyin order. Text that does not convert keeps its bytes.
class SortKeys {
public:
    SortKeys() : cd_(iconv_open("GB18030", "UTF-8")) {}
    ~SortKeys() {
        if (cd_ != iconv_t(-1)) iconv_close(cd_);
    }
    // A copy would share the iconv descriptor, and both destructors would close it.
    SortKeys(const SortKeys&) = delete;
    SortKeys& operator=(const SortKeys&) = delete;

    std::string Key(std::string_view text) {
        std::string in(text);
        // Bytes of multi-byte UTF-8 characters are all 0x80 or above, so this loop cannot damage
        // them.
        for (char& c : in)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (cd_ == iconv_t(-1) || in.empty()) return in;
        // Returns the descriptor to its initial state, since it is reused for each key and an
        // earlier text may have failed halfway.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // GB18030 needs at most four bytes for a character and a two-byte UTF-8 character can need
        // all four, so twice the input length is enough.
        std::string out(in.size() * 2 + 4, '\0');
        char* src = in.data();
        size_t srcLeft = in.size();
        char* dst = out.data();
        size_t dstLeft = out.size();
        if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) == size_t(-1)) return in;
        out.resize(out.size() - dstLeft);
        return out;
    }

private:
    iconv_t cd_;
};

const std::string& Column(const BookEntry& e, BookSort by) {
    switch (by) {
    case BookSort::Title: return e.title;
    case BookSort::Date: return e.date;
    case BookSort::Category: return e.lib;
    }
    return e.title;
}

}  // namespace

std::optional<BookSort> BookSortFromCaption(std::string_view caption) {
    if (caption == "按题目排序") return BookSort::Title;
    if (caption == "按时间排序") return BookSort::Date;
    if (caption == "按类别排序") return BookSort::Category;
    return std::nullopt;
}

// Builds each key once, sorts pairs of key and old index, then moves the entries into that order.
// Titles "b", "A", "a" get the keys "b", "a", "a", so the indices come out as 1, 2, 0 and the list
// as "A", "a", "b"; equal keys keep their earlier order.
void SortBookEntries(std::vector<BookEntry>& entries, BookSort by) {
    SortKeys keys;
    std::vector<std::pair<std::string, size_t>> order;
    order.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) order.emplace_back(keys.Key(Column(entries[i], by)), i);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<BookEntry> sorted;
    sorted.reserve(entries.size());
    for (const auto& o : order) sorted.push_back(std::move(entries[o.second]));
    entries = std::move(sorted);
}

// The fields run from year to second with leading zeros, so sorting these texts also sorts them by
// time.
std::string LocalTimeText() { return LocalTimeFormatted("%Y-%m-%d %H:%M:%S"); }

void BookLibrary::NoteCategory(const std::string& lib) {
    if (std::find(categories_.begin(), categories_.end(), lib) == categories_.end()) categories_.push_back(lib);
}

// Compares the key exactly and returns the first match; the result holds until the list is sorted,
// reloaded or loses an entry.
int BookLibrary::IndexOf(std::string_view key) const {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].key == key) return int(i);
    return -1;
}

bool BookLibrary::Load() {
    // State is cleared before the fetch, so a failed load leaves an empty list and no open
    // article.
    mode_ = 0;
    openKey_.clear();
    entries_.clear();
    categories_.clear();
    // The article text is not selected; Open fetches it for one article at a time.
    if (!data_.FetchDataset("select primaryguid,Blib,Bdate,BTitle from books", buf_)) return false;
    const int key = buf_.fieldIndex(col::primaryguid), lib = buf_.fieldIndex(col::Blib), date = buf_.fieldIndex(col::Bdate),
              title = buf_.fieldIndex(col::BTitle);
    // All four columns are required; if one is missing the list stays empty.
    if (key < 0 || lib < 0 || date < 0 || title < 0) return false;
    entries_.reserve(size_t(buf_.recordCount()));
    for (int r = 0; r < buf_.recordCount(); ++r) {
        // The values must follow the member order of BookEntry: key, lib, date, title.
        entries_.push_back({buf_.valueAt(r, key).asString(), buf_.valueAt(r, lib).asString(),
                            buf_.valueAt(r, date).asString(), buf_.valueAt(r, title).asString()});
        NoteCategory(entries_.back().lib);
    }
    return true;
}

std::optional<BookLibrary::Article> BookLibrary::Open(int index, UserPort& port) {
    if (index < 0 || index >= int(entries_.size())) return std::nullopt;
    const std::string key = Trim(entries_[size_t(index)].key);
    if (key.empty()) return std::nullopt;
    // Fetched aside: a failed fetch leaves the open article and its row as they were.
    Dataset row;
    if (!data_.FetchDataset("select * from books where primaryguid=" + Quoted(key), row)) {
        port.info("网络连接有问题,请稍候!");
        return std::nullopt;
    }
    buf_ = std::move(row);
    if (buf_.isEmpty()) {   // deleted meanwhile (by another user)
        // buf_ has already been replaced by the empty result, so the old key must go with it. The
        // stale entry stays in the list.
        openKey_.clear();
        port.info("这篇文章已不在库中!");
        return std::nullopt;
    }
    openKey_ = key;
    mode_ = 0;
    return Article{buf_.asString(col::Blib), buf_.asString(col::BTitle), buf_.asString(col::BTXT)};
}

BookLibrary::SaveResult BookLibrary::Save(const std::string& lib, const std::string& title, const std::string& text,
                                          UserPort& port, const std::string& now) {
    SaveResult result;
    if (Trim(lib).empty()) {
        port.info("请选择或录入类别!");
        return result;
    }
    if (Trim(title).empty()) {
        port.info("请录入文章标题!");
        return result;
    }
    // An update needs a buffer that really holds the open article's row. In new mode, after a
    // delete or with another row in buf_, the text is inserted as a new article.
    const bool update = mode_ == 0 && !openKey_.empty() && buf_.active() && !buf_.isEmpty() &&
                        buf_.asString(col::primaryguid) == openKey_;
    // Set before any store call, so the early returns below report a failure rather than a
    // refusal.
    result.what = Saved::Failed;
    try {
        if (update) {
            buf_.edit();
            buf_.setValue(col::Blib, lib);
            buf_.setValue(col::BTitle, title);
            buf_.setValue(col::BTXT, text);
            buf_.post();
            if (!data_.SaveDatasetRow(tbl::books, buf_)) {
                port.info(kSaveFail);
                return result;
            }
            result.what = Saved::Updated;
            // The first-save date is left alone, and the entry keeps its place even if the list
            // was sorted by the title just changed.
            result.index = IndexOf(openKey_);
            if (result.index >= 0) {
                entries_[size_t(result.index)].lib = lib;
                entries_[size_t(result.index)].title = title;
            }
            NoteCategory(lib);
            return result;
        }
        if (!data_.FetchEmpty(tbl::books, buf_)) {
            port.info(kSaveFail);
            return result;
        }
        const std::string key = NewGuidText();
        buf_.append();
        buf_.setValue(col::primaryguid, key);
        buf_.setValue(col::Blib, lib);
        buf_.setValue(col::BTitle, title);
        buf_.setValue(col::Bdate, now);
        buf_.setValue(col::BTXT, text);
        buf_.post();
        if (!data_.SaveDatasetRow(tbl::books, buf_)) {
            port.info(kSaveFail);
            return result;
        }
        // Appended at the end whatever the current sort, which is what the frame's AppendEntryRow
        // expects; with three entries before, the index is 3.
        entries_.push_back({key, lib, now, title});
        NoteCategory(lib);
        // The inserted article becomes the open one and buf_ holds its row, so saving again
        // updates it instead of adding a second copy.
        mode_ = 0;
        openKey_ = key;
        result.what = Saved::Inserted;
        result.index = int(entries_.size()) - 1;
    } catch (const std::exception&) {
        port.info(kSaveFail);
        // An exception can come after a success value was set, so the result is put back to
        // failed.
        result.what = Saved::Failed;
    }
    return result;
}

BookLibrary::DeleteResult BookLibrary::Delete(UserPort& port) {
    DeleteResult result;
    // While a new article is written the open one is not on display: it is not deleted unseen.
    if (openKey_.empty() || mode_ == 1 || !buf_.active()) return result;
    if (!data_.DeleteRow(tbl::books, openKey_)) {
        port.info("删除失败！");
        return result;
    }
    result.deleted = true;
    // Looked up while openKey_ still has the key; -1 means the row was deleted from the store but
    // was not listed.
    result.removed = IndexOf(openKey_);
    if (result.removed >= 0) entries_.erase(entries_.begin() + result.removed);
    // buf_ still holds the deleted row; the empty key keeps the next save from trying to update
    // it.
    openKey_.clear();
    return result;
}

}  // namespace lq
