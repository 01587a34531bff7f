// Building spreadsheet files for tests and benchmarks: zip packages from their parts, and Excel
// binary workbooks from BIFF records put into a compound file (written by libgsf).
#pragma once

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>
#include <zip.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace sheetbuilder {

// Little-endian packing of record fields.
inline std::string U8(unsigned v) { return std::string(1, char(v & 0xFF)); }
inline std::string U16(unsigned v) { return U8(v) + U8(v >> 8); }
inline std::string U32(uint32_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }
inline std::string F64(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof d);
    return U32(uint32_t(bits)) + U32(uint32_t(bits >> 32));
}
// A BIFF8 string of Latin-1 or UTF-16 code units: count (16 or 8 bits), options, characters.
inline std::string Utf16String(const std::u16string& s, bool shortCount = false) {
    std::string out = shortCount ? U8(unsigned(s.size())) : U16(unsigned(s.size()));
    out += U8(1);
    for (char16_t c : s) out += U16(c);
    return out;
}
inline std::string LatinString(const std::string& s, bool shortCount = false) {
    return (shortCount ? U8(unsigned(s.size())) : U16(unsigned(s.size()))) + U8(0) + s;
}
inline std::string Cell(unsigned row, unsigned col, unsigned xf) { return U16(row) + U16(col) + U16(xf); }

// A workbook stream: records appended one after the other.
struct Biff {
    std::string bytes;
    Biff& rec(uint16_t id, const std::string& data) {
        bytes += U16(id) + U16(unsigned(data.size())) + data;
        return *this;
    }
    size_t size() const { return bytes.size(); }
};

// An SST record of UTF-16 strings with the CONTINUE records it needs: a record holds at most
// 8224 bytes, and a string that does not fit starts the next CONTINUE record.
inline std::string SstRecords(const std::vector<std::u16string>& strings) {
    constexpr size_t kMaxData = 8224;
    Biff out;
    std::string data = U32(uint32_t(strings.size())) + U32(uint32_t(strings.size()));
    uint16_t id = 0x00FC;
    for (const auto& s : strings) {
        std::string item = Utf16String(s);
        if (data.size() + item.size() > kMaxData) {
            out.rec(id, data);
            id = 0x003C;
            data.clear();
        }
        data += item;
    }
    out.rec(id, data);
    return out.bytes;
}

// Writes a compound file with one stream; false when it cannot be written.
inline bool WriteCompoundFile(const std::string& path, const char* streamName, const std::string& data) {
    gsf_init();
    GError* err = nullptr;
    GsfOutput* sink = gsf_output_stdio_new(path.c_str(), &err);
    if (!sink) {
        if (err) g_error_free(err);
        return false;
    }
    GsfOutfile* ole = gsf_outfile_msole_new(sink);
    g_object_unref(sink);
    GsfOutput* stream = gsf_outfile_new_child(ole, streamName, FALSE);
    bool ok = gsf_output_write(stream, data.size(), reinterpret_cast<const guint8*>(data.data()));
    ok = gsf_output_close(stream) && ok;
    g_object_unref(stream);
    ok = gsf_output_close(GSF_OUTPUT(ole)) && ok;
    g_object_unref(ole);
    return ok;
}

// Writes a zip package of the given parts (names as they are, backslashes included).
inline bool WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& parts) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return false;
    for (const auto& [name, body] : parts) {
        zip_source_t* src = zip_source_buffer(z, body.data(), body.size(), 0);
        if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_RAW) < 0) {
            zip_source_free(src);
            zip_discard(z);
            return false;
        }
    }
    return zip_close(z) == 0;
}

// Namespaces of SpreadsheetML and of relationships, for hand-written parts.
inline const std::string kMainNs = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                                   "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
inline std::string RelType(const std::string& kind) {
    return "http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + kind;
}
inline std::string Rels(const std::vector<std::vector<std::string>>& idTypeTarget) {
    std::string out = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const auto& r : idTypeTarget)
        out += "<Relationship Id=\"" + r[0] + "\" Type=\"" + RelType(r[1]) + "\" Target=\"" + r[2] + "\"/>";
    return out + "</Relationships>";
}

// The parts of a workbook of one sheet: its sheetData rows, and the shared string items and the
// style sheet's content when given.
inline std::vector<std::pair<std::string, std::string>> OneSheetParts(const std::string& rows,
                                                                      const std::string& sharedItems = "",
                                                                      const std::string& styles = "") {
    std::vector<std::pair<std::string, std::string>> parts = {
        {"_rels/.rels", Rels({{"rId1", "officeDocument", "xl/workbook.xml"}})},
        {"xl/workbook.xml", "<workbook " + kMainNs + "><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels", Rels({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                             {"rId2", "sharedStrings", "sharedStrings.xml"},
                                             {"rId3", "styles", "styles.xml"}})},
        {"xl/worksheets/sheet1.xml", "<worksheet " + kMainNs + "><sheetData>" + rows + "</sheetData></worksheet>"},
    };
    if (!sharedItems.empty()) parts.push_back({"xl/sharedStrings.xml", "<sst " + kMainNs + ">" + sharedItems + "</sst>"});
    if (!styles.empty()) parts.push_back({"xl/styles.xml", "<styleSheet " + kMainNs + ">" + styles + "</styleSheet>"});
    return parts;
}

}  // namespace sheetbuilder
