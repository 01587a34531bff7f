// Reading the first worksheet of an Office Open XML workbook (.xlsx, .xlsm) through libzip + pugixml.
// Part names are found whatever their letter case and slashes, as spreadsheet programs find them.
#include "bank/sheetcells.h"
#include "bank/spreadsheet.h"

#include <pugixml.hpp>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace lq {

namespace {

using namespace sheetcells;

// Entries larger than this are refused: a workbook that inflates beyond it is not a question list.
constexpr zip_uint64_t kMaxEntrySize = 512ull * 1024 * 1024;
constexpr int kMaxRow = 1048576;
constexpr int kMaxCol = 16384;

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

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

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Text with its "_xHHHH_" escapes decoded: each stands for one UTF-16 code unit ("_x000D_" is a
// carriage return, "_x005F_" the underscore itself).
std::string DecodeEscapes(const char* text) {
    if (!std::strstr(text, "_x")) return text;
    std::string out;
    Utf16Sink sink(out);
    const size_t n = std::strlen(text);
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
        out.append(text + i, std::min(len, n - i));
        i += len;
    }
    sink.finish();
    return out;
}

// Text of a string item: plain <t>, or the <t> of every rich-text run; phonetic runs are skipped.
std::string ItemText(const pugi::xml_node& si) {
    std::string text;
    for (pugi::xml_node c = si.first_child(); c; c = c.next_sibling()) {
        if (Is(c, "t")) {
            text += c.text().get();
        } else if (Is(c, "r")) {
            if (pugi::xml_node t = Child(c, "t")) text += t.text().get();
        }
    }
    return DecodeEscapes(text.c_str());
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

}  // namespace

bool ReadXlsxWorksheet(const std::string& path, Worksheet& sheet, std::string& error) {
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

    std::vector<std::string> shared;
    if (pkg.read(stringsPath, xml)) {
        pugi::xml_document doc;
        if (!Load(doc, xml)) {
            error = "共享字符串内容损坏: " + path;
            return false;
        }
        for (pugi::xml_node si = doc.document_element().first_child(); si; si = si.next_sibling())
            if (Is(si, "si")) shared.push_back(ItemText(si));
    }
    std::vector<DateKind> styleKinds = ReadStyleDateKinds(pkg, stylesPath);

    if (!pkg.read(sheetPath, xml)) {
        error = "工作表无法读出: " + path;
        return false;
    }
    pugi::xml_document doc;
    if (!Load(doc, xml)) {
        error = "工作表内容损坏: " + path;
        return false;
    }
    Worksheet result;
    pugi::xml_node data = Child(doc.document_element(), "sheetData");
    int rowNo = 0;
    for (pugi::xml_node row = data.first_child(); row; row = row.next_sibling()) {
        if (!Is(row, "row")) continue;
        int r = row.attribute("r").as_int(0);
        rowNo = r > 0 ? r : rowNo + 1;
        if (rowNo > kMaxRow) break;
        int colNo = 0;
        for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
            if (!Is(c, "c")) continue;
            int cr = 0, cc = 0;
            if (ParseRef(c.attribute("r").value(), cr, cc)) colNo = cc;
            else ++colNo;
            const char* type = c.attribute("t").value();
            pugi::xml_node v = Child(c, "v");
            const char* value = v.text().get();
            std::string text;
            if (std::strcmp(type, "s") == 0) {
                char* end = nullptr;
                long idx = std::strtol(value, &end, 10);
                if (end != value && idx >= 0 && size_t(idx) < shared.size()) text = shared[size_t(idx)];
            } else if (std::strcmp(type, "inlineStr") == 0) {
                if (pugi::xml_node is = Child(c, "is")) text = ItemText(is);
                else text = DecodeEscapes(value);
            } else if (std::strcmp(type, "b") == 0) {
                if (*value) text = BooleanText(std::strcmp(value, "0") != 0 && std::strcmp(value, "false") != 0);
            } else if (std::strcmp(type, "str") == 0) {
                text = DecodeEscapes(value);
            } else if (std::strcmp(type, "e") == 0 || std::strcmp(type, "d") == 0) {
                text = value;
            } else if (*value) {   // a number, possibly shown as a date or time
                char* end = nullptr;
                double d = std::strtod(value, &end);
                if (end == value) {
                    text = value;   // not a number after all: show what is stored
                } else {
                    int s = c.attribute("s").as_int(0);
                    DateKind dk = s >= 0 && size_t(s) < styleKinds.size() ? styleKinds[size_t(s)] : DateKind::None;
                    text = NumberCellText(d, dk, date1904);
                }
            }
            result.set(rowNo, colNo, std::move(text));
        }
    }
    sheet = std::move(result);
    return true;
}

}  // namespace lq
