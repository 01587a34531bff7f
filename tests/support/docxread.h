// Reads a .docx back for tests: the paragraphs of word/document.xml with their text, fonts, size,
// alignment, first-line indent and pictures, and any part of the package by name.
#pragma once

#include <pugixml.hpp>
#include <zip.h>

#include <string>
#include <vector>

namespace lqtest {

// A 1x1 PNG (one red pixel).
inline const std::string kTinyPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00"
    "\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0\x1f\x00\x05\x00\x01\xff\x89\x99\x3d\x1d\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    70);

struct DocxPara {
    std::string text;          // the w:t texts joined (w:tab as a tab)
    std::string eastAsiaFont;  // w:rFonts w:eastAsia of the first run (or of the paragraph mark)
    std::string asciiFont;
    int halfPoints = 0;        // w:sz
    std::string jc;            // w:jc
    int firstLine = 0;         // w:ind w:firstLine, twips
    std::vector<std::string> pictures;   // r:embed ids of the inline pictures
};

// A part of the package; false when the bytes are no zip or the part is missing.
inline bool DocxPart(const std::string& bytes, const std::string& name, std::string& out) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (!src) return false;
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!z) {
        zip_source_free(src);
        return false;
    }
    bool ok = false;
    zip_stat_t st;
    if (zip_stat(z, name.c_str(), 0, &st) == 0) {
        if (zip_file_t* f = zip_fopen(z, name.c_str(), 0)) {
            out.resize(size_t(st.size));
            ok = zip_fread(f, out.data(), st.size) == zip_int64_t(st.size);
            zip_fclose(f);
        }
    }
    zip_discard(z);
    return ok;
}

inline std::vector<DocxPara> DocxParagraphs(const std::string& bytes) {
    std::vector<DocxPara> out;
    std::string xml;
    if (!DocxPart(bytes, "word/document.xml", xml)) return out;
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size())) return out;
    for (pugi::xml_node p : doc.child("w:document").child("w:body").children("w:p")) {
        DocxPara para;
        pugi::xml_node ppr = p.child("w:pPr");
        para.jc = ppr.child("w:jc").attribute("w:val").value();
        para.firstLine = ppr.child("w:ind").attribute("w:firstLine").as_int();
        pugi::xml_node rpr = ppr.child("w:rPr");
        for (pugi::xml_node r : p.children("w:r")) {
            if (r.child("w:rPr") && para.halfPoints == 0 && r.child("w:t")) rpr = r.child("w:rPr");
            for (pugi::xml_node c : r.children()) {
                if (std::string(c.name()) == "w:t") para.text += c.text().get();
                if (std::string(c.name()) == "w:tab") para.text += "\t";
            }
            for (pugi::xml_node d : r.children("w:drawing"))
                para.pictures.push_back(d.select_node(".//a:blip").node().attribute("r:embed").value());
        }
        para.eastAsiaFont = rpr.child("w:rFonts").attribute("w:eastAsia").value();
        para.asciiFont = rpr.child("w:rFonts").attribute("w:ascii").value();
        para.halfPoints = rpr.child("w:sz").attribute("w:val").as_int();
        out.push_back(std::move(para));
    }
    return out;
}

// The target of a relationship of word/document.xml ("media/image1.png").
inline std::string DocxRelTarget(const std::string& bytes, const std::string& id) {
    std::string xml;
    if (!DocxPart(bytes, "word/_rels/document.xml.rels", xml)) return {};
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size())) return {};
    for (pugi::xml_node r : doc.child("Relationships").children("Relationship"))
        if (id == r.attribute("Id").value()) return r.attribute("Target").value();
    return {};
}

}  // namespace lqtest
