// Reading the first worksheet of an Excel 5.0/95 (BIFF5/7) or Excel 97-2003 (BIFF8) workbook: the
// compound file is opened with libgsf, the BIFF records of its workbook stream are read here. Formula
// cells give the results the writer stored with them.
#include "bank/sheetcells.h"
#include "core/textcode.h"
#include "bank/spreadsheet.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace lq {

namespace {

using namespace sheetcells;

// A workbook stream larger than the sheet's whole budget is refused: it is no question list.
constexpr gsf_off_t kMaxStreamSize = gsf_off_t(Worksheet::kMaxCost);

// Record ids.
constexpr uint16_t kBof = 0x0809, kBof4 = 0x0409, kBof3 = 0x0209, kBof2 = 0x0009;
constexpr uint16_t kEof = 0x000A, kContinue = 0x003C;
constexpr uint16_t kCodepage = 0x0042, kDateMode = 0x0022, kFilePass = 0x002F;
constexpr uint16_t kFormat = 0x041E, kXf = 0x00E0, kBoundSheet = 0x0085, kSst = 0x00FC;
constexpr uint16_t kLabelSst = 0x00FD, kLabel = 0x0204, kRString = 0x00D6, kNumber = 0x0203, kRk = 0x027E;
constexpr uint16_t kMulRk = 0x00BD, kBoolErr = 0x0205, kFormula = 0x0006, kFormula3 = 0x0206, kFormula4 = 0x0406;
constexpr uint16_t kString = 0x0207;
// BOF substream types.
constexpr uint16_t kGlobals = 0x0005, kWorksheetType = 0x0010, kChartType = 0x0020;

struct GObjectUnref {
    void operator()(void* p) const { if (p) g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
double F64(const uint8_t* p) {
    uint64_t bits = uint64_t(U32(p)) | uint64_t(U32(p + 4)) << 32;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The value of an RK number: a 30-bit integer or the top 30 bits of a double, maybe divided by 100.
double RkValue(uint32_t rk) {
    double v;
    if (rk & 2) {
        v = double(int32_t(rk) >> 2);
    } else {
        uint64_t bits = uint64_t(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, sizeof v);
    }
    return (rk & 1) ? v / 100 : v;
}

// Conversion of the 8-bit strings of a BIFF5 workbook from its code page.
class CodePage {
public:
    CodePage() = default;
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;
    ~CodePage() { close(); }
    void set(uint16_t page) {
        close();
        std::string name;
        switch (page) {
        case 367: name = "ASCII"; break;
        case 1200: return;   // a BIFF8 mark; 8-bit text stays Latin-1
        case 10000: case 32768: name = "MACINTOSH"; break;
        case 10007: name = "MAC-CYRILLIC"; break;
        case 10029: name = "MAC-CENTRALEUROPE"; break;
        case 10079: name = "MAC-IS"; break;
        case 10017: name = "MAC-UK"; break;
        case 32769: name = "CP1252"; break;
        case 65001: name = "UTF-8"; break;
        default: name = "CP" + std::to_string(page); break;
        }
        cd_ = iconv_open("UTF-8", name.c_str());
    }
    // Appends the bytes as UTF-8: through the code page when there is one, else as Latin-1.
    void append(const uint8_t* p, size_t n, std::string& out) const {
        if (cd_ == iconv_t(-1)) {
            for (size_t i = 0; i < n; ++i)
                if (p[i]) AppendUtf8(out, p[i]);
            return;
        }
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(p));
        size_t inLeft = n;
        char buf[1024];
        while (inLeft > 0) {
            char* o = buf;
            size_t oLeft = sizeof buf;
            size_t rc = iconv(cd_, &in, &inLeft, &o, &oLeft);
            out.append(buf, size_t(o - buf));
            if (rc == size_t(-1) && errno != E2BIG) {   // a byte the code page does not know
                AppendUtf8(out, 0xFFFD);
                ++in;
                --inLeft;
                iconv(cd_, nullptr, nullptr, nullptr, nullptr);
            }
        }
        // Code pages that combine characters (1255, 1258) hold the last one back until flushed.
        char* o = buf;
        size_t oLeft = sizeof buf;
        iconv(cd_, nullptr, nullptr, &o, &oLeft);
        out.append(buf, size_t(o - buf));
    }

private:
    void close() {
        if (cd_ != iconv_t(-1)) iconv_close(cd_);
        cd_ = iconv_t(-1);
    }
    iconv_t cd_ = iconv_t(-1);
};

// One record with the CONTINUE records after it, read as one run of bytes. A string that goes
// on in a CONTINUE record starts there again with its option byte (BIFF8).
class RecordData {
public:
    struct Span {
        const uint8_t* p;
        size_t n;
    };
    std::vector<Span> spans;

    void reset() { si_ = 0, off_ = 0; }
    size_t firstSize() const { return spans.empty() ? 0 : spans[0].n; }
    const uint8_t* first() const { return spans.empty() ? nullptr : spans[0].p; }

    bool bytes(void* dst, size_t n) {
        auto* d = static_cast<uint8_t*>(dst);
        while (n > 0) {
            if (!nextSpanIfAtEnd()) return false;
            size_t take = std::min(n, spans[si_].n - off_);
            if (d) {
                std::memcpy(d, spans[si_].p + off_, take);
                d += take;
            }
            off_ += take;
            n -= take;
        }
        return true;
    }
    bool skip(size_t n) { return bytes(nullptr, n); }
    bool u8(uint8_t& v) { return bytes(&v, 1); }
    bool u16(uint16_t& v) {
        uint8_t b[2];
        if (!bytes(b, 2)) return false;
        v = U16(b);
        return true;
    }
    bool u32(uint32_t& v) {
        uint8_t b[4];
        if (!bytes(b, 4)) return false;
        v = U32(b);
        return true;
    }

    // A BIFF8 string: count (one or two bytes), options, its runs and phonetic sizes, the
    // characters (compressed Latin-1 or UTF-16), then the runs and phonetic data, skipped.
    bool unicodeString(bool wideCount, std::string& out) {
        uint16_t count = 0;
        uint8_t count8 = 0, flags = 0;
        if (wideCount ? !u16(count) : !u8(count8)) return false;
        if (!wideCount) count = count8;
        if (!u8(flags)) return false;
        uint16_t runs = 0;
        uint32_t ext = 0;
        if ((flags & 0x08) && !u16(runs)) return false;
        if ((flags & 0x04) && !u32(ext)) return false;
        bool wide = flags & 0x01;
        Utf16Sink sink(out);
        for (uint16_t i = 0; i < count; ++i) {
            if (atSpanEnd()) {   // continued: a fresh option byte says how the rest is stored
                if (!nextSpanIfAtEnd() || !u8(flags)) return false;
                wide = flags & 0x01;
            }
            if (wide) {
                uint16_t u;
                if (!u16(u)) return false;
                sink.put(u);
            } else {
                uint8_t b;
                if (!u8(b)) return false;
                sink.put(b);
            }
        }
        sink.finish();
        return skip(size_t(runs) * 4) && skip(ext);
    }

    // A BIFF5 string: count (one or two bytes) and bytes in the workbook's code page.
    bool byteString(bool wideCount, const CodePage& cp, std::string& out) {
        uint16_t count = 0;
        uint8_t count8 = 0;
        if (wideCount ? !u16(count) : !u8(count8)) return false;
        if (!wideCount) count = count8;
        std::string raw(count, '\0');
        if (!bytes(raw.data(), count)) return false;
        cp.append(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), out);
        return true;
    }

private:
    bool atSpanEnd() const { return si_ < spans.size() && off_ >= spans[si_].n; }
    bool nextSpanIfAtEnd() {
        while (si_ < spans.size() && off_ >= spans[si_].n) {
            ++si_;
            off_ = 0;
        }
        return si_ < spans.size();
    }
    size_t si_ = 0, off_ = 0;
};

// Walks the records of the workbook stream.
class RecordReader {
public:
    RecordReader(const std::vector<uint8_t>& stream, size_t pos) : s_(stream), pos_(pos) {}
    // The next record with its CONTINUE records; false at the end of the stream. A record that
    // runs past the end marks the stream as damaged.
    bool next(uint16_t& id, RecordData& data) {
        data.spans.clear();
        data.reset();
        if (pos_ + 4 > s_.size()) {
            damaged_ = pos_ < s_.size();   // a record header cut short
            return false;
        }
        start_ = pos_;
        id = U16(&s_[pos_]);
        if (!take(data)) return false;
        while (pos_ + 4 <= s_.size() && U16(&s_[pos_]) == kContinue)
            if (!take(data)) return false;
        return true;
    }
    bool damaged() const { return damaged_; }
    size_t recordStart() const { return start_; }

private:
    bool take(RecordData& data) {
        size_t len = U16(&s_[pos_ + 2]);
        if (pos_ + 4 + len > s_.size()) {
            damaged_ = true;
            return false;
        }
        data.spans.push_back({s_.data() + pos_ + 4, len});
        pos_ += 4 + len;
        return true;
    }
    const std::vector<uint8_t>& s_;
    size_t pos_;
    size_t start_ = 0;
    bool damaged_ = false;
};

struct SheetEntry {
    uint32_t offset;   // of the sheet's BOF in the stream
    uint8_t type;      // 0 worksheet, 1 macro sheet, 2 chart, 6 module
};

// What the workbook globals say about the sheets and their cells.
struct Globals {
    bool biff8 = true;
    bool date1904 = false;
    bool encrypted = false;
    CodePage codePage;
    std::unordered_map<int, DateKind> formats;   // custom number formats
    std::vector<int> xfFormats;                  // number format of each cell style
    std::vector<SheetEntry> sheets;              // in tab order
    size_t end = 0;                              // where the globals' EOF ends

    DateKind dateKind(uint16_t xf) const {
        if (xf >= xfFormats.size()) return DateKind::None;
        int id = xfFormats[xf];
        auto it = formats.find(id);
        return it != formats.end() ? it->second : BuiltinDateKind(id);
    }
};

// The shared strings go into the sheet, stored once however many cells show them.
void ReadSst(RecordData& data, Worksheet& sheet) {
    uint32_t total = 0, unique = 0;
    if (!data.u32(total) || !data.u32(unique)) return;
    std::string s;
    for (uint32_t i = 0; i < unique && !sheet.overBudget(); ++i) {
        s.clear();
        bool ok = data.unicodeString(true, s);
        if (ok || !s.empty()) sheet.addShared(s);
        if (!ok) break;
    }
}

// Reads the globals substream that starts at the stream's first record.
bool ReadGlobals(const std::vector<uint8_t>& stream, bool bookStream, Globals& g, Worksheet& sheet, std::string& problem) {
    RecordReader rr(stream, 0);
    RecordData data;
    uint16_t id = 0;
    if (!rr.next(id, data) || data.firstSize() < 4) {
        problem = "damaged";
        return false;
    }
    if (id == kBof4 || id == kBof3 || id == kBof2) {
        problem = "old";
        return false;
    }
    if (id != kBof) {
        problem = "damaged";
        return false;
    }
    uint16_t version = U16(data.first());
    g.biff8 = version == 0x0600 ? true : version == 0x0500 ? false : !bookStream;
    if (U16(data.first() + 2) != kGlobals) {
        // A single worksheet with no globals before it.
        g.sheets.push_back({0, 0});
        g.end = 0;
        return true;
    }
    while (rr.next(id, data)) {
        const uint8_t* p = data.first();
        size_t n = data.firstSize();
        switch (id) {
        case kEof: g.end = rr.recordStart() + 4 + n; return true;
        case kFilePass: g.encrypted = true; return true;
        case kCodepage:
            if (n >= 2 && !g.biff8) g.codePage.set(U16(p));
            break;
        case kDateMode:
            if (n >= 2) g.date1904 = U16(p) == 1;
            break;
        case kFormat:
            if (n >= 3) {
                uint16_t fid = 0;
                std::string code;
                data.u16(fid);
                if (g.biff8 ? data.unicodeString(true, code) : data.byteString(false, g.codePage, code))
                    g.formats[fid] = FormatCodeDateKind(code);
            }
            break;
        case kXf:
            if (n >= 4) g.xfFormats.push_back(U16(p + 2));
            break;
        case kBoundSheet:
            if (n >= 6) g.sheets.push_back({U32(p), p[5]});
            break;
        case kSst: ReadSst(data, sheet); break;
        default: break;
        }
    }
    if (rr.damaged()) {
        problem = "damaged";
        return false;
    }
    g.end = stream.size();   // no EOF: the globals run to the end
    return true;
}

// Start offsets of the top-level substreams after the globals, in stream order, with their BOF types.
std::vector<std::pair<size_t, uint16_t>> Substreams(const std::vector<uint8_t>& stream, size_t from) {
    std::vector<std::pair<size_t, uint16_t>> out;
    RecordReader rr(stream, from);
    RecordData data;
    uint16_t id;
    int depth = 0;
    while (rr.next(id, data)) {
        if (id == kBof) {
            if (depth == 0) out.push_back({rr.recordStart(), data.firstSize() >= 4 ? U16(data.first() + 2) : 0});
            ++depth;
        } else if (id == kEof && depth > 0) {
            --depth;
        }
    }
    return out;
}

bool IsBofAt(const std::vector<uint8_t>& stream, size_t pos) {
    return pos + 8 <= stream.size() && U16(&stream[pos]) == kBof;
}

// Where the first worksheet in tab order starts; npos when there is none.
size_t FirstWorksheet(const std::vector<uint8_t>& stream, const Globals& g) {
    constexpr size_t npos = size_t(-1);
    std::vector<std::pair<size_t, uint16_t>> subs;
    bool subsRead = false;
    for (size_t i = 0; i < g.sheets.size(); ++i) {
        if (g.sheets[i].type != 0) continue;
        size_t at = g.sheets[i].offset;
        if (at == 0 && g.end == 0) return 0;   // the stream is the worksheet
        if (IsBofAt(stream, at) && U16(&stream[at + 6]) == kWorksheetType) return at;
        // The offset is wrong (some writers leave it so): count the substreams instead.
        if (!subsRead) subs = Substreams(stream, g.end), subsRead = true;
        if (i < subs.size() && subs[i].second != kChartType) return subs[i].first;
    }
    if (g.sheets.empty()) {
        for (const auto& [at, type] : Substreams(stream, g.end))
            if (type == kWorksheetType) return at;
    }
    return npos;
}

// Reads the cells of the worksheet that starts at start; false when its records run past the end
// of the stream (the file was cut short) or the sheet goes over its budget.
bool ReadCells(const std::vector<uint8_t>& stream, size_t start, const Globals& g, Worksheet& sheet) {
    RecordReader rr(stream, start);
    RecordData data;
    uint16_t id;
    int depth = 0;
    int pendingRow = -1, pendingCol = -1;   // a formula whose string result follows
    auto number = [&](int row, int col, uint16_t xf, double v) {
        sheet.set(row + 1, col + 1, NumberCellText(v, g.dateKind(xf), g.date1904));
    };
    while (rr.next(id, data)) {
        if (sheet.overBudget()) return false;
        if (id == kBof) {
            ++depth;   // the worksheet's own BOF, then those of embedded charts
            continue;
        }
        if (id == kEof) {
            if (--depth <= 0) return true;
            continue;
        }
        if (depth > 1) continue;
        const uint8_t* p = data.first();
        const size_t n = data.firstSize();
        if (id == kString) {
            std::string text;
            if (pendingRow >= 0 && (g.biff8 ? data.unicodeString(true, text) : data.byteString(true, g.codePage, text)))
                sheet.set(pendingRow + 1, pendingCol + 1, std::move(text));
            pendingRow = -1;
            continue;
        }
        if (n < 6) continue;
        const int row = U16(p), col = U16(p + 2);
        const uint16_t xf = U16(p + 4);
        switch (id) {
        case kLabelSst:
            if (n >= 10) {
                sheet.setShared(row + 1, col + 1, U32(p + 6));
            }
            break;
        case kLabel:
        case kRString: {
            std::string text;
            data.skip(6);
            if (g.biff8 ? data.unicodeString(true, text) : data.byteString(true, g.codePage, text))
                sheet.set(row + 1, col + 1, std::move(text));
            break;
        }
        case kNumber:
            if (n >= 14) number(row, col, xf, F64(p + 6));
            break;
        case kRk:
            if (n >= 10) number(row, col, xf, RkValue(U32(p + 6)));
            break;
        case kMulRk:
            // row, first column, then style and RK for each column, then the last column.
            for (size_t at = 4, c = size_t(col); at + 6 <= n - 2; at += 6, ++c)
                number(row, int(c), U16(p + at), RkValue(U32(p + at + 2)));
            break;
        case kBoolErr:
            if (n >= 8) {
                sheet.set(row + 1, col + 1, p[7] ? BiffErrorText(p[6]) : std::string(BooleanText(p[6] != 0)));
            }
            break;
        case kFormula:
        case kFormula3:
        case kFormula4:
            if (n >= 14) {
                pendingRow = -1;
                if (U16(p + 12) != 0xFFFF) {
                    number(row, col, xf, F64(p + 6));
                } else {
                    switch (p[6]) {
                    case 0: pendingRow = row, pendingCol = col; break;   // text: in the STRING record
                    case 1: sheet.set(row + 1, col + 1, BooleanText(p[8] != 0)); break;
                    case 2: sheet.set(row + 1, col + 1, BiffErrorText(p[8])); break;
                    default: sheet.set(row + 1, col + 1, ""); break;   // an empty text
                    }
                }
            }
            break;
        default: break;
        }
    }
    return !rr.damaged();
}

// The streams of the compound file by lower-case name.
std::unordered_map<std::string, int> StreamNames(GsfInfile* ole) {
    std::unordered_map<std::string, int> names;
    int n = gsf_infile_num_children(ole);
    for (int i = 0; i < n; ++i) {
        const char* name = gsf_infile_name_by_index(ole, i);
        if (!name) continue;
        std::string key = name;
        for (char& c : key)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        names.emplace(key, i);
    }
    return names;
}

bool ReadStream(GsfInput* in, std::vector<uint8_t>& out) {
    gsf_off_t size = gsf_input_size(in);
    if (size < 0 || size > kMaxStreamSize) return false;
    out.resize(size_t(size));
    size_t done = 0;
    while (done < out.size()) {
        size_t chunk = std::min<size_t>(out.size() - done, 1 << 20);
        if (!gsf_input_read(in, chunk, out.data() + done)) return false;
        done += chunk;
    }
    return true;
}

// Reads the cells into a fresh sheet.
bool ReadXlsCells(const std::string& path, Worksheet& sheet, std::string& error) {
    static std::once_flag init;
    std::call_once(init, [] {
        gsf_init();
        // A damaged compound file is reported to the user; libgsf's own complaints about it are not
        // for the console.
        const auto quiet = GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE);
        for (const char* domain : {"libgsf", "libgsf:msole"})
            g_log_set_handler(domain, quiet, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    });
    GError* gerr = nullptr;
    GPtr<GsfInput> input(gsf_input_stdio_new(path.c_str(), &gerr));
    if (gerr) g_error_free(gerr), gerr = nullptr;
    if (!input) {
        error = "文件无法打开: " + path;
        return false;
    }
    GPtr<GsfInfile> ole(gsf_infile_msole_new(input.get(), &gerr));
    if (gerr) g_error_free(gerr), gerr = nullptr;
    if (!ole) {
        error = "文件已损坏,不是可以读入的EXCEL文件: " + path;
        return false;
    }
    const auto names = StreamNames(ole.get());
    auto find = [&names](const char* name) { auto it = names.find(name); return it == names.end() ? -1 : it->second; };
    int index = find("workbook");
    const bool bookStream = index < 0;
    if (index < 0) index = find("book");
    if (index < 0) {
        if (find("encryptedpackage") >= 0)
            error = "文件设有打开密码,无法读入;请在表格软件中去掉密码后再导入: " + path;
        else if (find("worddocument") >= 0)
            error = "这是Word文档(.doc),不是EXCEL文件: " + path;
        else if (find("powerpoint document") >= 0)
            error = "这是PowerPoint演示文稿(.ppt),不是EXCEL文件: " + path;
        else
            error = "文件中没有EXCEL工作簿,不是可以读入的EXCEL文件: " + path;
        return false;
    }
    std::vector<uint8_t> stream;
    {
        GPtr<GsfInput> child(gsf_infile_child_by_index(ole.get(), index));
        if (child && gsf_input_size(child.get()) > kMaxStreamSize) {
            error = OverBudgetMessage(path);
            return false;
        }
        if (!child || !ReadStream(child.get(), stream)) {
            error = "工作簿无法读出,文件可能已损坏: " + path;
            return false;
        }
    }
    sheet.charge(stream.size());
    Globals g;
    std::string problem;
    if (!ReadGlobals(stream, bookStream, g, sheet, problem)) {
        error = problem == "old" ? "这是Excel 4.0或更早版本的文件,无法读入;请在表格软件中另存为.xlsx或.xls后再导入: " + path
                                 : "工作簿内容损坏: " + path;
        return false;
    }
    if (g.encrypted) {
        error = "文件设有打开密码,无法读入;请在表格软件中去掉密码后再导入: " + path;
        return false;
    }
    size_t at = FirstWorksheet(stream, g);
    if (at == size_t(-1)) {
        error = std::string(g.sheets.empty() ? "工作簿中没有工作表" : "工作簿中没有工作表(只有图表等其他种类的表)") + ": " + path;
        return false;
    }
    if (!ReadCells(stream, at, g, sheet)) {
        error = sheet.overBudget() ? OverBudgetMessage(path) : "工作表内容损坏,文件可能不完整: " + path;
        return false;
    }
    return true;
}

}  // namespace

bool ReadXlsWorksheet(const std::string& path, Worksheet& sheet, std::string& error) {
    return sheetcells::ReadWith(ReadXlsCells, path, sheet, error);
}

}  // namespace lq
