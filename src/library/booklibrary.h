// The study library without widgets: the list of articles of table books, opening one, writing a
// new one, saving changes, deleting and sorting the list. Messages go through the user port.
#pragma once

#include "core/userport.h"
#include "data/dataaccess.h"
#include "data/dataset.h"

#include <optional>
#include <string>
#include <vector>

namespace lq {

// One list entry: key, category, first-save time, title.
struct BookEntry {
    std::string key, lib, date, title;
};

enum class BookSort { Title, Date, Category };

// The sort chosen by a caption of the sort box ("按题目排序", "按时间排序", "按类别排序").
std::optional<BookSort> BookSortFromCaption(std::string_view caption);
// Sorts stably in ascending text order of the column; Chinese texts in the order of the national
// character set (common characters by pinyin), letters without regard to case.
void SortBookEntries(std::vector<BookEntry>& entries, BookSort by);
// The current local time as "yyyy-mm-dd hh:nn:ss".
std::string LocalTimeText();

class BookLibrary {
public:
    explicit BookLibrary(DataAccess& data) : data_(data) {}

    // Fills the list in the store's order; false (an empty list, no message) when it cannot be read.
    bool Load();
    const std::vector<BookEntry>& Entries() const { return entries_; }
    // Categories of the listed articles, each once, in the order first met.
    const std::vector<std::string>& Categories() const { return categories_; }
    // Entry index of a key; -1 when not listed.
    int IndexOf(std::string_view key) const;

    struct Article {
        std::string lib, title, text;   // text with CR LF line ends
    };
    // Opens the article of an entry. When it cannot be fetched the port says so and whatever was
    // open stays open; when it is no longer stored, nothing is open afterwards.
    std::optional<Article> Open(int index, UserPort& port);

    // A new article is being written: the next save inserts.
    void New() { mode_ = 1; }
    int Mode() const { return mode_; }
    const std::string& OpenKey() const { return openKey_; }

    enum class Saved { Refused, Failed, Inserted, Updated };
    struct SaveResult {
        Saved what = Saved::Refused;
        int index = -1;   // the entry written
    };
    // Saves the editor's text: an update of the open article, otherwise a new article (also when
    // nothing is open). lib and title are stored as they stand; now is the time of a new article.
    SaveResult Save(const std::string& lib, const std::string& title, const std::string& text, UserPort& port,
                    const std::string& now = LocalTimeText());

    struct DeleteResult {
        bool deleted = false;
        int removed = -1;     // the entry taken out of the list
    };
    // Deletes the open article (nothing while none is open or a new one is being written).
    DeleteResult Delete(UserPort& port);

    void Sort(BookSort by) { SortBookEntries(entries_, by); }

private:
    void NoteCategory(const std::string& lib);

    DataAccess& data_;
    Dataset buf_;                 // Buf_book: the list after loading, then the open article's row
    std::vector<BookEntry> entries_;
    std::vector<std::string> categories_;
    int mode_ = 0;
    std::string openKey_;
};

}  // namespace lq
