// Reading the first worksheet of an Office Open XML workbook (.xlsx, .xlsm) through libzip. The small
// parts (relationships, workbook, styles) are read whole with pugixml; the shared strings and the
// worksheet, which can be as large as the sheet, are read as they inflate by a pull parser of our
// own, keeping only what the import uses. Part names are found whatever their letter case and
// slashes, as spreadsheet programs find them.
#include "bank/sheetcells.h"
#include "bank/spreadsheet.h"
#include "core/textcode.h"

#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace lq {

namespace {

using namespace sheetcells;

// Parts read whole (relationships, workbook, styles) larger than this are refused: no workbook of
// questions has such parts.
constexpr zip_uint64_t kMaxEntrySize = 64ull * 1024 * 1024;
constexpr int kMaxRow = 1048576;
constexpr int kMaxCol = 16384;

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

bool EndsWith(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The zip package with its entries found by part name: letter case does not matter, backslashes
// count as slashes and a leading slash is dropped.
class Package {
public:
    bool open(const std::string& path) {
        int zerr = 0;
        zip_.reset(zip_open(path.c_str(), ZIP_RDONLY, &zerr));
        if (!zip_) return false;
        zip_int64_t n = zip_get_num_entries(zip_.get(), 0);
        for (zip_int64_t i = 0; i < n; ++i) {
            const char* name = zip_get_name(zip_.get(), zip_uint64_t(i), ZIP_FL_ENC_RAW);
            if (name) index_.emplace(Key(name), zip_uint64_t(i));   // the first of duplicates wins
        }
        return true;
    }
    bool has(const std::string& part) const { return index_.count(Key(part)) != 0; }
    // Reads one part; false when it is missing, too large or cannot be read.
    bool read(const std::string& part, std::string& out) const {
        auto it = index_.find(Key(part));
        if (it == index_.end()) return false;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip_.get(), it->second, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return false;
        if (st.size > kMaxEntrySize) return false;
        zip_file_t* f = zip_fopen_index(zip_.get(), it->second, 0);
        if (!f) return false;
        out.resize(size_t(st.size));
        zip_int64_t got = st.size ? zip_fread(f, out.data(), st.size) : 0;
        zip_fclose(f);
        return got == zip_int64_t(st.size);
    }
    // Opens one part for reading as it inflates; null when it is missing or cannot be opened.
    ZipFilePtr stream(const std::string& part) const {
        auto it = index_.find(Key(part));
        if (it == index_.end()) return nullptr;
        return ZipFilePtr(zip_fopen_index(zip_.get(), it->second, 0));
    }

    static std::string Key(std::string name) {
        for (char& c : name)
            if (c == '\\') c = '/';
        size_t s = name.find_first_not_of('/');
        return Lower(s == std::string::npos ? std::string() : name.substr(s));
    }

private:
    ZipPtr zip_;
    std::unordered_map<std::string, zip_uint64_t> index_;
};

// The folder of a part ("xl/workbook.xml" -> "xl", "workbook.xml" -> "").
std::string DirOf(const std::string& part) {
    size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash);
}

// The relationships part of a part ("xl/workbook.xml" -> "xl/_rels/workbook.xml.rels").
std::string RelsOf(const std::string& part) {
    std::string dir = DirOf(part);
    std::string file = dir.empty() ? part : part.substr(dir.size() + 1);
    return (dir.empty() ? "" : dir + "/") + "_rels/" + file + ".rels";
}

// The path of a relationship target relative to the folder of the part that names it.
std::string ResolveTarget(const std::string& baseDir, std::string target) {
    for (char& c : target)
        if (c == '\\') c = '/';
    if (!target.empty() && target[0] == '/') return target.substr(1);
    std::vector<std::string> parts;
    auto push = [&parts](const std::string& path) {
        size_t s = 0;
        while (s <= path.size()) {
            size_t e = path.find('/', s);
            if (e == std::string::npos) e = path.size();
            std::string seg = path.substr(s, e - s);
            if (seg == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!seg.empty() && seg != ".") {
                parts.push_back(seg);
            }
            s = e + 1;
        }
    };
    push(baseDir);
    push(target);
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// Local name of an element ("x:c" -> "c"): some writers use a namespace prefix.
const char* Local(const pugi::xml_node& n) {
    const char* name = n.name();
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

bool Is(const pugi::xml_node& n, const char* local) {
    return n.type() == pugi::node_element && std::strcmp(Local(n), local) == 0;
}

pugi::xml_node Child(const pugi::xml_node& parent, const char* local) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (Is(c, local)) return c;
    return {};
}

// Whitespace-only text is kept where it is an element's only content: a rich-text run that is one
// space is part of the cell's text.
constexpr unsigned kParse = pugi::parse_default | pugi::parse_ws_pcdata_single;

bool Load(pugi::xml_document& doc, const std::string& xml) {
    return bool(doc.load_buffer(xml.data(), xml.size(), kParse));
}

// A part inflated in a thread of its own, a few chunks ahead of its reader: inflating and parsing
// a large sheet then take about as long as the slower of the two, not their sum. Nothing else may
// use the zip archive while it exists.
class InflateAhead {
public:
    explicit InflateAhead(zip_file_t* file) : file_(file), thread_([this] { run(); }) {}
    InflateAhead(const InflateAhead&) = delete;
    InflateAhead& operator=(const InflateAhead&) = delete;
    ~InflateAhead() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Up to n bytes of the part; 0 at its end, -1 when it cannot be inflated.
    zip_int64_t read(char* dst, size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !ready_.empty() || done_; });
        if (ready_.empty()) return failed_ ? -1 : 0;
        const std::string& front = ready_.front();
        const size_t take = std::min(n, front.size() - offset_);
        std::memcpy(dst, front.data() + offset_, take);
        offset_ += take;
        if (offset_ == front.size()) {
            spare_.push_back(std::move(ready_.front()));   // its memory serves again
            ready_.pop_front();
            offset_ = 0;
            changed_.notify_all();
        }
        return zip_int64_t(take);
    }

private:
    static constexpr size_t kChunk = 256 * 1024, kAhead = 4;

    void run() {
        try {
            for (;;) {
                std::string chunk;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (!spare_.empty()) {
                        chunk = std::move(spare_.back());
                        spare_.pop_back();
                    }
                }
                chunk.resize(kChunk);
                const zip_int64_t got = zip_fread(file_, chunk.data(), chunk.size());
                std::unique_lock<std::mutex> lock(mutex_);
                if (got <= 0 || stop_) {
                    failed_ = got < 0;
                    break;
                }
                chunk.resize(size_t(got));
                ready_.push_back(std::move(chunk));
                changed_.notify_all();
                changed_.wait(lock, [this] { return ready_.size() < kAhead || stop_; });
                if (stop_) break;
            }
        } catch (...) {   // out of memory: the reader is told the part cannot be read
            std::lock_guard<std::mutex> lock(mutex_);
            failed_ = true;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }

    zip_file_t* file_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> ready_;
    std::vector<std::string> spare_;
    size_t offset_ = 0;
    bool done_ = false, failed_ = false, stop_ = false;
    std::thread thread_;   // last: it starts once the rest is set up
};

// A pull parser over a part read from the zip as it inflates, in chunks: start tags with their
// attributes, end tags and text. Text comes with the predefined and numeric character references
// decoded and line ends made "\n" (as XML parsers give it), possibly in several pieces; CDATA
// sections are text; comments, processing instructions and the document type are passed over.
// Names are given without their namespace prefix; attribute values as they are written.
class XmlPull {
public:
    enum Event { kStart, kEnd, kText, kDone, kError };

    explicit XmlPull(zip_file_t* file) : source_(file) { buf_.resize(kChunk * 2); }

    Event next() {
        if (pendingEnd_) {
            pendingEnd_ = false;
            return kEnd;
        }
        for (;;) {
            if (cdata_) {
                Event e = cdataText();
                if (e == kText && text_.empty()) continue;
                return e;
            }
            if (pos_ == end_ && !more()) return failed_ ? kError : kDone;
            if (buf_[pos_] != '<') return plainText();
            lastCr_ = false;
            if (pos_ + 1 < end_ && buf_[pos_ + 1] != '!' && buf_[pos_ + 1] != '?') return tag();
            while (end_ - pos_ < 9 && more()) {
            }
            const std::string_view head(buf_.data() + pos_, std::min<size_t>(end_ - pos_, 9));
            if (head.rfind("<!--", 0) == 0) {
                if (!skipPast("-->")) return kError;
            } else if (head.rfind("<![CDATA[", 0) == 0) {
                pos_ += 9;
                cdata_ = true;
            } else if (head.rfind("<?", 0) == 0) {
                if (!skipPast("?>")) return kError;
            } else if (head.rfind("<!", 0) == 0) {
                if (!skipDeclaration()) return kError;
            } else {
                return tag();
            }
        }
    }

    // Passes over the rest of the element whose start tag was the last event; kEnd at its end tag.
    Event skipElement() {
        if (pendingEnd_) {
            pendingEnd_ = false;
            return kEnd;
        }
        for (int depth = 1;;) {
            const char* start = buf_.data() + pos_;
            const char* lt = static_cast<const char*>(std::memchr(start, '<', end_ - pos_));
            if (!lt && !cdata_) {
                pos_ = end_;
                if (!more()) return kError;
                continue;
            }
            if (lt && !cdata_) pos_ = size_t(lt - buf_.data());
            switch (next()) {
            case kStart:
                if (pendingEnd_) pendingEnd_ = false;
                else ++depth;
                break;
            case kEnd:
                if (--depth == 0) return kEnd;
                break;
            case kText: break;
            default: return kError;
            }
        }
    }

    std::string_view name() const { return name_; }
    // An attribute's value as written; "" when the element has none of that (local) name.
    std::string_view attr(std::string_view local) const {
        for (const auto& [n, v] : attrs_)
            if (n == local) return v;
        return {};
    }
    bool has(std::string_view local) const {
        for (const auto& a : attrs_)
            if (a.first == local) return true;
        return false;
    }
    const std::string& text() const { return text_; }

private:
    static constexpr size_t kChunk = 64 * 1024;
    static constexpr size_t kMaxBuffer = 64u << 20;   // no tag is longer

    static std::string_view LocalName(std::string_view n) {
        size_t colon = n.rfind(':');
        return colon == std::string_view::npos ? n : n.substr(colon + 1);
    }
    static bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    // The first c in [p, e), or null; the spans searched inside a tag are short.
    static const char* Find(const char* p, const char* e, char c) {
        while (p < e && *p != c) ++p;
        return p < e ? p : nullptr;
    }

    // Reads on after the unread bytes (moved to the front); false at the end or on a failure.
    bool more() {
        if (eof_) return false;
        if (pos_ > 0) {
            std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
        }
        if (end_ == buf_.size()) {
            if (buf_.size() >= kMaxBuffer) return fail();
            buf_.resize(buf_.size() * 2);
        }
        const zip_int64_t got = fetch(buf_.data() + end_, std::min(buf_.size() - end_, kChunk * 4));
        if (got < 0) return fail();
        if (got == 0) {
            eof_ = true;
            return false;
        }
        end_ += size_t(got);
        return true;
    }
    bool fail() {
        failed_ = eof_ = true;
        return false;
    }

    // Up to room bytes of the part as UTF-8; 0 at its end, -1 on a failure. A part written in
    // UTF-16 (with a byte order mark, or starting "<" as UTF-16) is converted as it is read.
    zip_int64_t fetch(char* dst, size_t room) {
        if (!started_) {
            started_ = true;
            unsigned char head[2];
            const zip_int64_t got = source_.read(reinterpret_cast<char*>(head), 2);
            if (got < 2) {
                if (got > 0) std::memcpy(dst, head, size_t(got));
                return got;
            }
            if ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF)) {
                utf16_ = head[0] == 0xFF ? 1 : 2;
                return fetch(dst, room);
            }
            if ((head[0] == '<' && head[1] == 0) || (head[0] == 0 && head[1] == '<')) {
                utf16_ = head[0] == '<' ? 1 : 2;
                utf8_.clear();
                wide_.put(utf16_ == 1 ? uint16_t(head[0] | head[1] << 8) : uint16_t(head[0] << 8 | head[1]));
                std::memcpy(dst, utf8_.data(), utf8_.size());
                return zip_int64_t(utf8_.size());
            }
            std::memcpy(dst, head, 2);
            return 2;
        }
        if (!utf16_) return source_.read(dst, room);
        // Each code unit gives at most three bytes.
        raw_.resize(std::max<size_t>(room / 3, 2) & ~size_t(1));
        zip_int64_t got = source_.read(raw_.data(), raw_.size());
        if (got <= 0) return got;
        utf8_.clear();
        for (zip_int64_t i = 0; i + 1 < got; i += 2) {
            const auto lo = static_cast<unsigned char>(raw_[size_t(i)]), hi = static_cast<unsigned char>(raw_[size_t(i) + 1]);
            wide_.put(utf16_ == 1 ? uint16_t(lo | hi << 8) : uint16_t(lo << 8 | hi));
        }
        if (utf8_.size() > room) return -1;
        std::memcpy(dst, utf8_.data(), utf8_.size());
        return utf8_.empty() ? fetch(dst, room) : zip_int64_t(utf8_.size());
    }

    // Appends text with its references decoded and its line ends made "\n".
    void decode(const char* p, size_t n) {
        const char* const stop = p + n;
        while (p < stop) {
            const char* q = p;
            while (q < stop && *q != '&' && *q != '\r') ++q;
            if (q > p) {
                if (lastCr_ && *p == '\n') ++p;
                lastCr_ = false;
                text_.append(p, size_t(q - p));
            }
            if (q == stop) break;
            if (*q == '\r') {
                text_ += '\n';
                lastCr_ = true;
                p = q + 1;
                continue;
            }
            lastCr_ = false;
            const char* semi = static_cast<const char*>(std::memchr(q, ';', size_t(std::min<ptrdiff_t>(stop - q, 12))));
            if (!semi) {
                text_ += '&';
                p = q + 1;
                continue;
            }
            const std::string_view ref(q + 1, size_t(semi - q - 1));
            if (ref == "lt") text_ += '<';
            else if (ref == "gt") text_ += '>';
            else if (ref == "amp") text_ += '&';
            else if (ref == "quot") text_ += '"';
            else if (ref == "apos") text_ += '\'';
            else if (ref.size() > 1 && ref[0] == '#') {
                const bool hex = ref[1] == 'x' || ref[1] == 'X';
                unsigned long cp = 0;
                const char* first = ref.data() + (hex ? 2 : 1);
                auto [end, ec] = std::from_chars(first, ref.data() + ref.size(), cp, hex ? 16 : 10);
                if (ec == std::errc() && end == ref.data() + ref.size() && cp > 0 && cp <= 0x10FFFF &&
                    !(cp >= 0xD800 && cp <= 0xDFFF))
                    AppendUtf8(text_, char32_t(cp));
                else
                    text_.append(q, size_t(semi - q + 1));
            } else {
                text_.append(q, size_t(semi - q + 1));   // no reference we know: kept as written
            }
            p = semi + 1;
        }
    }

    Event plainText() {
        text_.clear();
        for (;;) {
            const char* start = buf_.data() + pos_;
            const char* lt = static_cast<const char*>(std::memchr(start, '<', end_ - pos_));
            size_t n = lt ? size_t(lt - start) : end_ - pos_;
            if (!lt && !eof_) {
                // A reference cut by the end of the chunk waits for the next one.
                const std::string_view piece(start, n);
                size_t amp = piece.rfind('&');
                if (amp != std::string_view::npos && piece.find(';', amp) == std::string_view::npos && n - amp < 12)
                    n = amp;
                if (n == 0) {
                    if (more()) continue;
                    if (failed_) return kError;
                    n = end_ - pos_;
                }
            }
            decode(buf_.data() + pos_, n);
            pos_ += n;
            return kText;
        }
    }

    Event cdataText() {
        text_.clear();
        for (;;) {
            const std::string_view rest(buf_.data() + pos_, end_ - pos_);
            size_t close = rest.find("]]>");
            if (close != std::string_view::npos) {
                text_.assign(rest.substr(0, close));
                pos_ += close + 3;
                cdata_ = false;
                return kText;
            }
            if (rest.size() > 2) {
                text_.assign(rest.substr(0, rest.size() - 2));
                pos_ += rest.size() - 2;
                return kText;
            }
            if (!more()) return kError;
        }
    }

    bool skipPast(std::string_view terminator) {
        for (;;) {
            const std::string_view rest(buf_.data() + pos_, end_ - pos_);
            size_t at = rest.find(terminator);
            if (at != std::string_view::npos) {
                pos_ += at + terminator.size();
                return true;
            }
            if (rest.size() >= terminator.size()) pos_ = end_ - (terminator.size() - 1);
            if (!more()) return false;
        }
    }

    // <!DOCTYPE ...> with or without an internal subset in brackets.
    bool skipDeclaration() {
        for (size_t i = pos_;; ++i) {
            if (i == end_) {
                const size_t off = i - pos_;
                if (!more()) return false;
                i = pos_ + off;
            }
            if (buf_[i] == '>') {
                pos_ = i + 1;
                return true;
            }
            if (buf_[i] == '[') {
                pos_ = i + 1;
                return skipPast("]") && skipPast(">");
            }
        }
    }

    Event tag() {
        for (;;) {
            const Event e = tryTag();
            if (e != kDone) return e;
            if (!more()) return kError;   // the tag runs past the end
        }
    }

    // Reads the tag at pos_ when it lies whole in the buffer; kDone when it needs more bytes.
    Event tryTag() {
        const char* const b = buf_.data();
        const char* const e = b + end_;
        const char* p = b + pos_ + 1;
        attrs_.clear();
        if (p < e && *p == '/') {
            const char* gt = Find(p, e, '>');
            if (!gt) return kDone;
            std::string_view n(p + 1, size_t(gt - p - 1));
            while (!n.empty() && Space(n.back())) n.remove_suffix(1);
            name_ = LocalName(n);
            pos_ = size_t(gt + 1 - b);
            return kEnd;
        }
        const char* n = p;
        while (p < e && !Space(*p) && *p != '>' && *p != '/') ++p;
        if (p == e) return kDone;
        name_ = LocalName(std::string_view(n, size_t(p - n)));
        for (;;) {
            while (p < e && Space(*p)) ++p;
            if (p == e) return kDone;
            if (*p == '>') {
                pos_ = size_t(p + 1 - b);
                return kStart;
            }
            if (*p == '/') {
                if (p + 1 == e) return kDone;
                if (p[1] == '>') {
                    pendingEnd_ = true;
                    pos_ = size_t(p + 2 - b);
                    return kStart;
                }
                ++p;
                continue;
            }
            const char* an = p;
            while (p < e && *p != '=' && !Space(*p) && *p != '>' && *p != '/') ++p;
            if (p == e) return kDone;
            const char* anEnd = p;
            while (p < e && Space(*p)) ++p;
            if (p == e) return kDone;
            if (*p != '=') {
                if (anEnd == an) ++p;   // a stray character: passed over
                continue;
            }
            ++p;
            while (p < e && Space(*p)) ++p;
            if (p == e) return kDone;
            if (*p != '"' && *p != '\'') continue;
            const char q = *p++;
            const char* close = Find(p, e, q);
            if (!close) return kDone;
            attrs_.emplace_back(LocalName(std::string_view(an, size_t(anEnd - an))), std::string_view(p, size_t(close - p)));
            p = close + 1;
        }
    }

    InflateAhead source_;
    std::string buf_;
    size_t pos_ = 0, end_ = 0;
    bool eof_ = false, failed_ = false, pendingEnd_ = false, cdata_ = false, lastCr_ = false, started_ = false;
    int utf16_ = 0;   // 1: little-endian, 2: big-endian
    std::string raw_, utf8_;
    Utf16Sink wide_{utf8_};
    std::string_view name_;
    std::vector<std::pair<std::string_view, std::string_view>> attrs_;
    std::string text_;
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Text with its "_xHHHH_" escapes decoded: each stands for one UTF-16 code unit ("_x000D_" is a
// carriage return, "_x005F_" the underscore itself).
std::string DecodeEscapes(std::string_view text) {
    if (text.find("_x") == std::string_view::npos) return std::string(text);
    std::string out;
    Utf16Sink sink(out);
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        if (text[i] == '_' && i + 6 < n && text[i + 1] == 'x' && text[i + 6] == '_') {
            int u = 0;
            bool hex = true;
            for (size_t k = 2; k < 6 && hex; ++k) {
                int d = HexDigit(text[i + k]);
                hex = d >= 0;
                u = u * 16 + d;
            }
            if (hex) {
                sink.put(uint16_t(u));
                i += 7;
                continue;
            }
        }
        sink.finish();
        // Copy one UTF-8 character as it is.
        size_t len = 1;
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        out.append(text.data() + i, std::min(len, n - i));
        i += len;
    }
    sink.finish();
    return out;
}

// "B12" -> column 2, row 12; false when it is not a cell reference.
bool ParseRef(std::string_view text, int& row, int& col) {
    int c = 0, r = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    const char* const ref = p;
    while (p < end && *p >= 'A' && *p <= 'Z') {
        c = c * 26 + (*p - 'A' + 1);
        if (c > kMaxCol) return false;
        ++p;
    }
    if (p == ref) return false;
    const char* digits = p;
    while (p < end && *p >= '0' && *p <= '9') {
        r = r * 10 + (*p - '0');
        if (r > kMaxRow) return false;
        ++p;
    }
    if (p == digits || p != end || r < 1) return false;
    row = r;
    col = c;
    return true;
}

// Date kind of every cell style index (the xf list of cellXfs), from the styles part.
std::vector<DateKind> ReadStyleDateKinds(const Package& pkg, const std::string& stylesPath) {
    std::vector<DateKind> kinds;
    std::string xml;
    if (stylesPath.empty() || !pkg.read(stylesPath, xml)) return kinds;
    pugi::xml_document doc;
    if (!Load(doc, xml)) return kinds;
    pugi::xml_node root = doc.document_element();
    std::unordered_map<int, DateKind> custom;
    if (pugi::xml_node fmts = Child(root, "numFmts"))
        for (pugi::xml_node f = fmts.first_child(); f; f = f.next_sibling())
            if (Is(f, "numFmt"))
                custom[f.attribute("numFmtId").as_int(-1)] = FormatCodeDateKind(f.attribute("formatCode").value());
    if (pugi::xml_node xfs = Child(root, "cellXfs"))
        for (pugi::xml_node xf = xfs.first_child(); xf; xf = xf.next_sibling()) {
            if (!Is(xf, "xf")) continue;
            int id = xf.attribute("numFmtId").as_int(0);
            auto it = custom.find(id);
            kinds.push_back(it != custom.end() ? it->second : BuiltinDateKind(id));
        }
    return kinds;
}

// The relationship id of an element ("r:id" under whatever prefix the writer chose).
std::string RelId(const pugi::xml_node& n) {
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        std::string an = a.name();
        if (an.size() > 3 && an.compare(an.size() - 3, 3, ":id") == 0) return a.value();
    }
    return {};
}

struct Relationship {
    std::string type;     // the last segment of the type URI ("worksheet", "chartsheet", ...)
    std::string target;   // part path from the package root
};

// The relationships of a part by id; false when the part has no relationships part.
bool ReadRelationships(const Package& pkg, const std::string& part,
                       std::unordered_map<std::string, Relationship>& rels, std::vector<Relationship>* ordered = nullptr) {
    std::string xml;
    pugi::xml_document doc;
    if (!pkg.read(RelsOf(part), xml) || !Load(doc, xml)) return false;
    for (pugi::xml_node r = doc.document_element().first_child(); r; r = r.next_sibling()) {
        if (!Is(r, "Relationship")) continue;
        if (std::strcmp(r.attribute("TargetMode").value(), "External") == 0) continue;
        std::string type = r.attribute("Type").value();
        size_t slash = type.rfind('/');
        Relationship rel{Lower(slash == std::string::npos ? type : type.substr(slash + 1)),
                         ResolveTarget(DirOf(part), r.attribute("Target").value())};
        if (ordered) ordered->push_back(rel);
        rels.emplace(r.attribute("Id").value(), std::move(rel));
    }
    return true;
}

// An integer attribute ("12", " 3 "); fallback when it is none.
int IntAttr(std::string_view v, int fallback) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    int out = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    return ec == std::errc() && end != v.data() ? out : fallback;
}

std::string_view TrimXmlSpace(std::string_view v) {
    while (!v.empty() && static_cast<unsigned char>(v.front()) <= ' ') v.remove_prefix(1);
    while (!v.empty() && static_cast<unsigned char>(v.back()) <= ' ') v.remove_suffix(1);
    return v;
}

enum class ReadStatus { kOk, kDamaged, kOverBudget };

// The shared strings into the sheet: the text of each item, plain <t> or the <t> of its rich-text
// runs; phonetic runs are skipped.
ReadStatus ReadSharedStrings(zip_file_t* file, Worksheet& sheet) {
    XmlPull x(file);
    bool inItem = false, inText = false;
    int phonetic = 0;
    std::string item;
    for (;;) {
        switch (x.next()) {
        case XmlPull::kStart:
            if (x.name() == "si") inItem = true, inText = false, phonetic = 0, item.clear();
            else if (x.name() == "rPh") ++phonetic;
            else if (x.name() == "t") inText = inItem;
            break;
        case XmlPull::kEnd:
            if (x.name() == "t") inText = false;
            else if (x.name() == "rPh") --phonetic;
            else if (x.name() == "si" && inItem) {
                sheet.addShared(DecodeEscapes(item));
                inItem = false;
                if (sheet.overBudget()) return ReadStatus::kOverBudget;
            }
            break;
        case XmlPull::kText:
            if (inItem && inText && phonetic <= 0) {
                item += x.text();
                if (item.size() > Worksheet::kMaxCost) return ReadStatus::kOverBudget;
            }
            break;
        case XmlPull::kDone: return ReadStatus::kOk;
        case XmlPull::kError: return ReadStatus::kDamaged;
        }
    }
}

// One cell as the worksheet stream gives it.
struct CellValue {
    int col = 0;
    bool wanted = false;   // in a kept column
    std::string type;
    int style = 0;
    std::string value;     // of <v>
    std::string inline_;   // of the <t> in <is>
    bool hasInline = false;
};

// Puts a finished cell into the sheet.
void StoreCell(const CellValue& c, int row, const std::vector<DateKind>& styleKinds, bool date1904, Worksheet& sheet) {
    const std::string& type = c.type;
    const auto kind = [&] {
        return c.style >= 0 && size_t(c.style) < styleKinds.size() ? styleKinds[size_t(c.style)] : DateKind::None;
    };
    if (type == "s") {
        size_t idx = 0;
        const std::string_view v = TrimXmlSpace(c.value);
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), idx);
        if (ec == std::errc() && end != v.data()) sheet.setShared(row, c.col, idx);
        return;
    }
    if (type == "inlineStr" || type == "str") {
        const bool fromInline = type == "inlineStr" && c.hasInline;
        sheet.set(row, c.col, DecodeEscapes(fromInline ? c.inline_ : c.value));
        return;
    }
    if (c.value.empty()) return;
    if (!sheet.keeps(row)) {
        // Numbers, booleans, errors and dates never read as empty.
        if (!TrimXmlSpace(c.value).empty()) sheet.markFilled(row, c.col);
        return;
    }
    if (type == "b") {
        sheet.set(row, c.col, BooleanText(c.value != "0" && c.value != "false"));
    } else if (type == "e") {
        sheet.set(row, c.col, c.value);
    } else if (type == "d") {
        sheet.set(row, c.col, IsoDateCellText(TrimXmlSpace(c.value), kind()));
    } else {   // a number, possibly shown as a date or time
        std::string_view v = TrimXmlSpace(c.value);
        if (!v.empty() && v.front() == '+') v.remove_prefix(1);
        double d = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
        if (end == v.data() || (ec != std::errc() && ec != std::errc::result_out_of_range))
            sheet.set(row, c.col, c.value);   // not a number after all: show what is stored
        else
            sheet.set(row, c.col, NumberCellText(d, kind(), date1904));
    }
}

// The cells of the worksheet's kept columns into the sheet, row by row as the part inflates.
ReadStatus ReadSheetCells(zip_file_t* file, const std::vector<DateKind>& styleKinds, bool date1904, Worksheet& sheet) {
    XmlPull x(file);
    bool inData = false, inCell = false, inValue = false, inInline = false, inText = false;
    int phonetic = 0, depth = 0;
    int rowNo = 0, colNo = 0;
    CellValue cell;
    for (;;) {
        switch (x.next()) {
        case XmlPull::kStart: {
            ++depth;
            const std::string_view name = x.name();
            if (!inData) {
                inData = name == "sheetData";
                break;
            }
            if (name == "row") {
                const int r = IntAttr(x.attr("r"), 0);
                rowNo = r > 0 ? r : rowNo + 1;
                colNo = 0;
                if (sheet.overBudget()) return ReadStatus::kOverBudget;
            } else if (name == "c") {
                int cr = 0, cc = 0;
                colNo = ParseRef(x.attr("r"), cr, cc) ? cc : colNo + 1;
                inCell = true;
                cell.col = colNo;
                cell.wanted = rowNo >= 1 && rowNo <= kMaxRow && colNo <= sheet.columns();
                if (!cell.wanted) {
                    // A column the import does not use: passed over whole.
                    if (x.skipElement() != XmlPull::kEnd) return ReadStatus::kDamaged;
                    --depth;
                    inCell = false;
                    break;
                }
                cell.type.assign(x.attr("t"));
                cell.style = IntAttr(x.attr("s"), 0);
                cell.value.clear();
                cell.inline_.clear();
                cell.hasInline = false;
            } else if (inCell && cell.wanted) {
                if (name == "v") inValue = true;
                else if (name == "is") inInline = cell.hasInline = true;
                else if (name == "rPh") ++phonetic;
                else if (name == "t") inText = inInline;
            }
            break;
        }
        case XmlPull::kEnd: {
            --depth;
            const std::string_view name = x.name();
            if (!inData) break;
            if (name == "sheetData") return ReadStatus::kOk;   // nothing after it is read
            if (name == "c") {
                if (inCell && cell.wanted) StoreCell(cell, rowNo, styleKinds, date1904, sheet);
                inCell = inValue = inInline = inText = false;
                phonetic = 0;
            } else if (name == "v") {
                inValue = false;
            } else if (name == "is") {
                inInline = false;
            } else if (name == "t") {
                inText = false;
            } else if (name == "rPh") {
                --phonetic;
            }
            break;
        }
        case XmlPull::kText:
            if (inCell && cell.wanted) {
                std::string* to = inInline ? (inText && phonetic <= 0 ? &cell.inline_ : nullptr) : inValue ? &cell.value : nullptr;
                if (to) {
                    *to += x.text();
                    if (to->size() > Worksheet::kMaxCost) return ReadStatus::kOverBudget;
                }
            }
            break;
        case XmlPull::kDone: return depth > 0 ? ReadStatus::kDamaged : ReadStatus::kOk;
        case XmlPull::kError: return ReadStatus::kDamaged;
        }
    }
}

// A message for a zip package that is no workbook we read, naming what it is; "" when unknown.
std::string OtherPackageMessage(const Package& pkg, const std::string& workbookPart) {
    std::string mimetype;
    if (pkg.read("mimetype", mimetype) && mimetype.find("opendocument.spreadsheet") != std::string::npos)
        return "无法读入OpenDocument表格(.ods)文件,请在表格软件中另存为.xlsx或.xls后再导入";
    if (mimetype.find("opendocument") != std::string::npos || pkg.has("content.xml"))
        return "这是OpenDocument文档,不是EXCEL文件";
    if (EndsWith(Lower(workbookPart), ".bin") || pkg.has("xl/workbook.bin"))
        return "无法读入Excel二进制工作簿(.xlsb)文件,请在表格软件中另存为.xlsx或.xls后再导入";
    if (pkg.has("word/document.xml")) return "这是Word文档(.docx),不是EXCEL文件";
    if (pkg.has("ppt/presentation.xml")) return "这是PowerPoint演示文稿(.pptx),不是EXCEL文件";
    return {};
}

// Reads the cells into a fresh sheet.
bool ReadXlsxCells(const std::string& path, Worksheet& sheet, std::string& error) {
    Package pkg;
    if (!pkg.open(path)) {
        error = "文件无法打开或已损坏,不是可以读入的EXCEL文件: " + path;
        return false;
    }
    // The workbook part: named by the package relationships, else where it usually lives.
    std::string workbookPart;
    {
        std::unordered_map<std::string, Relationship> rels;
        std::vector<Relationship> ordered;
        ReadRelationships(pkg, "", rels, &ordered);
        for (const auto& rel : ordered)
            if (rel.type == "officedocument") {
                workbookPart = rel.target;
                break;
            }
        if (workbookPart.empty() || !pkg.has(workbookPart)) {
            std::string named = workbookPart;
            workbookPart.clear();
            for (const char* guess : {"xl/workbook.xml", "workbook.xml"})
                if (pkg.has(guess)) {
                    workbookPart = guess;
                    break;
                }
            if (workbookPart.empty()) {
                std::string other = OtherPackageMessage(pkg, named);
                error = (other.empty() ? std::string("文件中没有EXCEL工作簿,不是可以读入的EXCEL文件") : other) + ": " + path;
                return false;
            }
        }
    }
    if (EndsWith(Lower(workbookPart), ".bin")) {
        error = OtherPackageMessage(pkg, workbookPart) + ": " + path;
        return false;
    }
    std::string xml;
    pugi::xml_document wb;
    if (!pkg.read(workbookPart, xml) || !Load(wb, xml)) {
        error = "工作簿内容损坏: " + path;
        return false;
    }
    pugi::xml_node wbRoot = wb.document_element();
    bool date1904 = false;
    if (pugi::xml_node pr = Child(wbRoot, "workbookPr")) {
        std::string v = Lower(pr.attribute("date1904").value());
        date1904 = v == "1" || v == "true";
    }

    // The first worksheet in tab order; chart and dialog sheets are passed over.
    const std::string dir = DirOf(workbookPart);
    std::unordered_map<std::string, Relationship> rels;
    std::vector<Relationship> ordered;
    const bool haveRels = ReadRelationships(pkg, workbookPart, rels, &ordered);
    std::string sheetPath;
    bool anySheet = false;
    if (pugi::xml_node sheets = Child(wbRoot, "sheets"))
        for (pugi::xml_node s = sheets.first_child(); s && sheetPath.empty(); s = s.next_sibling()) {
            if (!Is(s, "sheet")) continue;
            anySheet = true;
            auto it = rels.find(RelId(s));
            if (it != rels.end() && it->second.type == "worksheet") sheetPath = it->second.target;
        }
    if (sheetPath.empty() && !haveRels) {
        // Without relationships only the usual name can be tried.
        std::string guess = (dir.empty() ? "" : dir + "/") + "worksheets/sheet1.xml";
        if (pkg.has(guess)) sheetPath = guess;
    }
    if (sheetPath.empty()) {
        error = std::string(anySheet ? "工作簿中没有工作表(只有图表等其他种类的表)" : "工作簿中没有工作表") + ": " + path;
        return false;
    }
    std::string stringsPath = (dir.empty() ? "" : dir + "/") + "sharedStrings.xml";
    std::string stylesPath = (dir.empty() ? "" : dir + "/") + "styles.xml";
    for (const auto& rel : ordered) {
        if (rel.type == "sharedstrings") stringsPath = rel.target;
        else if (rel.type == "styles") stylesPath = rel.target;
    }

    {
        ZipFilePtr strings = pkg.stream(stringsPath);
        if (strings) {
            const ReadStatus st = ReadSharedStrings(strings.get(), sheet);
            if (st != ReadStatus::kOk) {
                error = st == ReadStatus::kOverBudget ? OverBudgetMessage(path) : "共享字符串内容损坏: " + path;
                return false;
            }
        }
    }
    const std::vector<DateKind> styleKinds = ReadStyleDateKinds(pkg, stylesPath);

    ZipFilePtr cells = pkg.stream(sheetPath);
    if (!cells) {
        error = "工作表无法读出: " + path;
        return false;
    }
    const ReadStatus st = ReadSheetCells(cells.get(), styleKinds, date1904, sheet);
    if (st != ReadStatus::kOk) {
        error = st == ReadStatus::kOverBudget ? OverBudgetMessage(path) : "工作表内容损坏: " + path;
        return false;
    }
    return true;
}

}  // namespace

bool ReadXlsxWorksheet(const std::string& path, Worksheet& sheet, std::string& error) {
    return ReadWith(ReadXlsxCells, path, sheet, error);
}

}  // namespace lq
