// Spreadsheet reading: .xlsx through libzip + pugixml, .xls through FreeXL.
#include "bank/spreadsheet.h"

#include "core/utilities.h"
#include "bank/importgrid.h"
#include "data/dataset.h"

#include <freexl.h>
#include <pugixml.hpp>
#include <zip.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <unordered_map>

namespace lq {

namespace {

// Entries larger than this are refused: a workbook that inflates beyond it is not a question list.
constexpr zip_uint64_t kMaxEntrySize = 512ull * 1024 * 1024;
// Rows and columns beyond Excel's own limits are ignored.
constexpr int kMaxRow = 1048576;
constexpr int kMaxCol = 16384;

const std::string kEmpty;

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

// Reads one entry; false when it is missing or cannot be read.
bool ReadEntry(zip_t* zip, const std::string& name, std::string& out) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(zip, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return false;
    if (st.size > kMaxEntrySize) return false;
    zip_file_t* f = zip_fopen(zip, name.c_str(), 0);
    if (!f) return false;
    out.resize(size_t(st.size));
    zip_int64_t got = st.size ? zip_fread(f, out.data(), st.size) : 0;
    zip_fclose(f);
    return got == zip_int64_t(st.size);
}

// The path of a relationship target relative to the folder of the part that names it.
std::string ResolveTarget(const std::string& baseDir, const std::string& target) {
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

pugi::xml_node Child(const pugi::xml_node& parent, const char* local) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && std::strcmp(Local(c), local) == 0) return c;
    return {};
}

// Text of a string item: plain <t>, or the <t> of every rich-text run; phonetic runs are skipped.
std::string ItemText(const pugi::xml_node& si) {
    std::string text;
    for (pugi::xml_node c = si.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        const char* n = Local(c);
        if (std::strcmp(n, "t") == 0) {
            text += c.text().get();
        } else if (std::strcmp(n, "r") == 0) {
            if (pugi::xml_node t = Child(c, "t")) text += t.text().get();
        }
    }
    return text;
}

// "B12" -> column 2, row 12; false when it is not a cell reference.
bool ParseRef(const char* ref, int& row, int& col) {
    int c = 0, r = 0;
    const char* p = ref;
    while (*p >= 'A' && *p <= 'Z') {
        c = c * 26 + (*p - 'A' + 1);
        if (c > kMaxCol) return false;
        ++p;
    }
    if (p == ref) return false;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') {
        r = r * 10 + (*p - '0');
        if (r > kMaxRow) return false;
        ++p;
    }
    if (p == digits || *p != '\0' || r < 1) return false;
    row = r;
    col = c;
    return true;
}

bool IsDateFormatCode(const std::string& code) {
    // A number format shows a date or time when it has y, d, h or s outside quoted text,
    // escapes and [colour]/[condition] blocks ("m" alone is ambiguous with minutes, but goes
    // with the others in every date format).
    bool quoted = false;
    for (size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (quoted) {
            if (c == '"') quoted = false;
            continue;
        }
        if (c == '"') quoted = true;
        else if (c == '\\' || c == '_' || c == '*') ++i;
        else if (c == '[') {
            size_t e = code.find(']', i);
            std::string block = code.substr(i + 1, e == std::string::npos ? std::string::npos : e - i - 1);
            // Elapsed-time blocks [h] [mm] [ss] are time formats.
            if (!block.empty() && (block[0] == 'h' || block[0] == 'H' || block[0] == 'm' ||
                                   block[0] == 'M' || block[0] == 's' || block[0] == 'S'))
                return true;
            if (e == std::string::npos) break;
            i = e;
        } else if (std::strchr("yYdDhHsS", c)) {
            return true;
        }
    }
    return false;
}

enum class DateKind { None, Date, Time, DateTime };

DateKind BuiltinDateKind(int id) {
    if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || (id >= 50 && id <= 58)) return DateKind::Date;
    if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47)) return DateKind::Time;
    if (id == 22) return DateKind::DateTime;
    return DateKind::None;
}

DateKind CustomDateKind(const std::string& code) {
    if (!IsDateFormatCode(code)) return DateKind::None;
    bool date = false, time = false, quoted = false;
    for (char c : code) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (std::strchr("yYdD", c)) date = true;
        if (std::strchr("hHsS", c)) time = true;
    }
    if (date && time) return DateKind::DateTime;
    return time ? DateKind::Time : DateKind::Date;
}

// Date kind of every cell style index (the xf list of cellXfs), from styles.xml.
std::vector<DateKind> ReadStyleDateKinds(zip_t* zip, const std::string& stylesPath) {
    std::vector<DateKind> kinds;
    std::string xml;
    if (stylesPath.empty() || !ReadEntry(zip, stylesPath, xml)) return kinds;
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size())) return kinds;
    pugi::xml_node root = doc.document_element();
    std::unordered_map<int, DateKind> custom;
    if (pugi::xml_node fmts = Child(root, "numFmts"))
        for (pugi::xml_node f = fmts.first_child(); f; f = f.next_sibling())
            if (std::strcmp(Local(f), "numFmt") == 0)
                custom[f.attribute("numFmtId").as_int(-1)] = CustomDateKind(f.attribute("formatCode").value());
    if (pugi::xml_node xfs = Child(root, "cellXfs"))
        for (pugi::xml_node xf = xfs.first_child(); xf; xf = xf.next_sibling()) {
            if (std::strcmp(Local(xf), "xf") != 0) continue;
            int id = xf.attribute("numFmtId").as_int(0);
            auto it = custom.find(id);
            kinds.push_back(it != custom.end() ? it->second : BuiltinDateKind(id));
        }
    return kinds;
}

std::string NumberText(const char* v) {
    char* end = nullptr;
    double d = std::strtod(v, &end);
    if (end == v) return v;    // not a number after all: show what is stored
    return DecimalText(d);
}

void CivilFromDays(long long z, int& y, unsigned& m, unsigned& d) {
    // Days since 1970-01-01 to a proleptic Gregorian date.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = (long long)yoe + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = int(yy + (m <= 2));
}

}  // namespace

// ---------------------------------------------------------------- Worksheet

const std::string& Worksheet::cell(int row, int col) const {
    if (row < 1 || row > int(rows_.size())) return kEmpty;
    const auto& r = rows_[size_t(row - 1)];
    if (col < 1 || col > int(r.size())) return kEmpty;
    return r[size_t(col - 1)];
}

void Worksheet::set(int row, int col, std::string text) {
    if (row < 1 || col < 1 || row > kMaxRow || col > kMaxCol) return;
    if (text.empty() && row > int(rows_.size())) return;
    if (row > int(rows_.size())) rows_.resize(size_t(row));
    auto& r = rows_[size_t(row - 1)];
    if (col > int(r.size())) {
        if (text.empty()) return;
        r.resize(size_t(col));
    }
    r[size_t(col - 1)] = std::move(text);
}

std::string SerialDateText(double serial, bool withDate, bool withTime) {
    if (!std::isfinite(serial) || std::fabs(serial) > 3e6) return DecimalText(serial);
    long long totalSeconds = std::llround(serial * 86400.0);
    long long days = totalSeconds / 86400;
    long long secs = totalSeconds % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    char buf[64];
    std::string out;
    if (withDate) {
        int y;
        unsigned m, d;
        CivilFromDays(days - 25569, y, m, d);   // 1899-12-30 is 25569 days before 1970-01-01
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, d);
        out = buf;
    }
    if (withTime) {
        std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", secs / 3600, secs / 60 % 60, secs % 60);
        if (!out.empty()) out += ' ';
        out += buf;
    }
    return out;
}

// ---------------------------------------------------------------- .xlsx

bool ReadXlsxWorksheet(const std::string& path, Worksheet& sheet, std::string& error) {
    int zerr = 0;
    ZipPtr zip(zip_open(path.c_str(), ZIP_RDONLY, &zerr));
    if (!zip) {
        error = "文件无法打开或不是EXCEL文件: " + path;
        return false;
    }
    // The first sheet of the workbook and the parts it refers to.
    std::string workbook, rels;
    if (!ReadEntry(zip.get(), "xl/workbook.xml", workbook)) {
        error = "文件中没有工作簿(xl/workbook.xml): " + path;
        return false;
    }
    std::string sheetPath = "xl/worksheets/sheet1.xml";
    std::string stringsPath = "xl/sharedStrings.xml";
    std::string stylesPath = "xl/styles.xml";
    pugi::xml_document wb, rd;
    if (!wb.load_buffer(workbook.data(), workbook.size())) {
        error = "工作簿内容损坏: " + path;
        return false;
    }
    std::string firstId;
    if (pugi::xml_node sheets = Child(wb.document_element(), "sheets"))
        for (pugi::xml_node s = sheets.first_child(); s; s = s.next_sibling())
            if (std::strcmp(Local(s), "sheet") == 0) {
                for (pugi::xml_attribute a = s.first_attribute(); a; a = a.next_attribute()) {
                    std::string an = a.name();
                    if (an == "r:id" || (an.size() > 3 && an.compare(an.size() - 3, 3, ":id") == 0))
                        firstId = a.value();
                }
                break;
            }
    if (ReadEntry(zip.get(), "xl/_rels/workbook.xml.rels", rels) && rd.load_buffer(rels.data(), rels.size())) {
        for (pugi::xml_node r = rd.document_element().first_child(); r; r = r.next_sibling()) {
            if (std::strcmp(Local(r), "Relationship") != 0) continue;
            std::string type = r.attribute("Type").value();
            std::string target = ResolveTarget("xl", r.attribute("Target").value());
            if (!firstId.empty() && firstId == r.attribute("Id").value()) sheetPath = target;
            else if (type.size() >= 13 && type.compare(type.size() - 13, 13, "sharedStrings") == 0)
                stringsPath = target;
            else if (type.size() >= 6 && type.compare(type.size() - 6, 6, "styles") == 0)
                stylesPath = target;
        }
    }

    std::vector<std::string> shared;
    std::string xml;
    if (ReadEntry(zip.get(), stringsPath, xml)) {
        pugi::xml_document doc;
        if (!doc.load_buffer(xml.data(), xml.size())) {
            error = "共享字符串内容损坏: " + path;
            return false;
        }
        for (pugi::xml_node si = doc.document_element().first_child(); si; si = si.next_sibling())
            if (si.type() == pugi::node_element && std::strcmp(Local(si), "si") == 0) shared.push_back(ItemText(si));
    }
    std::vector<DateKind> styleKinds = ReadStyleDateKinds(zip.get(), stylesPath);

    if (!ReadEntry(zip.get(), sheetPath, xml)) {
        error = "文件中没有工作表: " + path;
        return false;
    }
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size())) {
        error = "工作表内容损坏: " + path;
        return false;
    }
    Worksheet result;
    pugi::xml_node data = Child(doc.document_element(), "sheetData");
    int rowNo = 0;
    for (pugi::xml_node row = data.first_child(); row; row = row.next_sibling()) {
        if (std::strcmp(Local(row), "row") != 0) continue;
        int r = row.attribute("r").as_int(0);
        rowNo = r > 0 ? r : rowNo + 1;
        if (rowNo > kMaxRow) break;
        int colNo = 0;
        for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
            if (std::strcmp(Local(c), "c") != 0) continue;
            int cr = 0, cc = 0;
            if (ParseRef(c.attribute("r").value(), cr, cc)) colNo = cc;
            else ++colNo;
            std::string type = c.attribute("t").value();
            pugi::xml_node v = Child(c, "v");
            std::string text;
            if (type == "s") {
                if (v) {
                    long idx = std::strtol(v.text().get(), nullptr, 10);
                    if (idx >= 0 && size_t(idx) < shared.size()) text = shared[size_t(idx)];
                }
            } else if (type == "inlineStr") {
                if (pugi::xml_node is = Child(c, "is")) text = ItemText(is);
            } else if (type == "b") {
                if (v) text = std::strcmp(v.text().get(), "0") == 0 ? "FALSE" : "TRUE";
            } else if (type == "str" || type == "e" || type == "d") {
                if (v) text = v.text().get();
            } else if (v) {   // a number, possibly shown as a date or time
                int s = c.attribute("s").as_int(0);
                DateKind dk = s >= 0 && size_t(s) < styleKinds.size() ? styleKinds[size_t(s)] : DateKind::None;
                if (dk == DateKind::None) {
                    text = NumberText(v.text().get());
                } else {
                    double serial = std::strtod(v.text().get(), nullptr);
                    text = SerialDateText(serial, dk != DateKind::Time, dk != DateKind::Date);
                }
            }
            result.set(rowNo, colNo, std::move(text));
        }
    }
    sheet = std::move(result);
    return true;
}

// ---------------------------------------------------------------- .xls

bool ReadXlsWorksheet(const std::string& path, Worksheet& sheet, std::string& error) {
    const void* handle = nullptr;
    if (freexl_open(path.c_str(), &handle) != FREEXL_OK) {
        if (handle) freexl_close(handle);
        error = "文件无法打开或不是EXCEL文件: " + path;
        return false;
    }
    struct Closer {
        const void* h;
        ~Closer() { freexl_close(h); }
    } closer{handle};
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (freexl_select_active_worksheet(handle, 0) != FREEXL_OK ||
        freexl_worksheet_dimensions(handle, &rows, &cols) != FREEXL_OK) {
        error = "无法读取第一个工作表: " + path;
        return false;
    }
    Worksheet result;
    for (unsigned int r = 0; r < rows && r < unsigned(kMaxRow); ++r) {
        for (unsigned short c = 0; c < cols; ++c) {
            FreeXL_CellValue v;
            if (freexl_get_cell_value(handle, r, c, &v) != FREEXL_OK) continue;
            std::string text;
            switch (v.type) {
            case FREEXL_CELL_INT: text = std::to_string(v.value.int_value); break;
            case FREEXL_CELL_DOUBLE: text = DecimalText(v.value.double_value); break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
            case FREEXL_CELL_TIME:
                if (v.value.text_value) text = v.value.text_value;
                break;
            default: break;
            }
            result.set(int(r) + 1, int(c) + 1, std::move(text));
        }
    }
    sheet = std::move(result);
    return true;
}

// ---------------------------------------------------------------- either

bool ReadFirstWorksheet(const std::string& path, Worksheet& sheet, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "文件无法打开: " + path;
        return false;
    }
    unsigned char magic[8] = {};
    in.read(reinterpret_cast<char*>(magic), sizeof magic);
    size_t got = size_t(in.gcount());
    in.close();
    static const unsigned char kZip[4] = {'P', 'K', 3, 4};
    static const unsigned char kOle[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (got >= 4 && std::memcmp(magic, kZip, 4) == 0) return ReadXlsxWorksheet(path, sheet, error);
    if (got >= 8 && std::memcmp(magic, kOle, 8) == 0) return ReadXlsWorksheet(path, sheet, error);
    error = "不是EXCEL文件(.xls或.xlsx): " + path;
    return false;
}

void FillGridFromWorksheet(const Worksheet& sheet, ImportGrid& grid, const std::function<void(int row)>& step) {
    std::vector<std::array<std::string, 3>> rows;
    int empties = 0;
    for (int r = 1; empties < 6; ++r) {
        const std::string& title = sheet.cell(r, 1);
        const std::string& answer = sheet.cell(r, 2);
        if (Trim(title).empty() && Trim(answer).empty()) ++empties;
        rows.push_back({std::to_string(r), title, answer});
        if (step) step(r);
    }
    // Empty rows go again, except data row 1; the sheet row numbers stay.
    std::vector<std::array<std::string, 3>> kept;
    kept.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        if (i == 0 || !Trim(rows[i][1]).empty() || !Trim(rows[i][2]).empty()) kept.push_back(std::move(rows[i]));
    grid.setDataRows(kept);
}

}  // namespace lq
