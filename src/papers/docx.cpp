// Word documents written as Office Open XML packages: the XML parts as text, the package with libzip.
#include "papers/docx.h"
#include "core/textcode.h"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace lq {

namespace {

// --- pictures ---

uint32_t Be16(std::string_view b, size_t at) { return (uint32_t(uint8_t(b[at])) << 8) | uint8_t(b[at + 1]); }
// These readers check no bounds: the caller must know that all the bytes lie inside the view. Each
// byte passes through uint8_t first, since a signed char would spread its sign over the high bits.
// 00 00 03 20 reads as 800.
uint32_t Be32(std::string_view b, size_t at) { return (Be16(b, at) << 16) | Be16(b, at + 2); }
// Low byte first, as GIF and BMP store numbers: 20 03 reads as 800.
uint32_t Le16(std::string_view b, size_t at) { return (uint32_t(uint8_t(b[at + 1])) << 8) | uint8_t(b[at]); }
uint32_t Le32(std::string_view b, size_t at) { return (Le16(b, at + 2) << 16) | Le16(b, at); }

// Expects ProbePicture to have matched the eight signature bytes already. A side above the int
// range turns negative here and is refused by ProbePicture's final check.
PictureInfo ProbePng(std::string_view b) {
    PictureInfo p;
    // 33 bytes are the signature (8) and a whole IHDR chunk: length 4, type 4, data 13, CRC 4.
    // With that much present, the width at 16 and height at 20 can be read.
    if (b.size() < 33 || b.substr(12, 4) != "IHDR") return p;
    p.width = int(Be32(b, 16));
    p.height = int(Be32(b, 20));
    // pHYs (pixels per metre) when it comes before the image data.
    for (size_t at = 8; at + 12 <= b.size();) {
        // A chunk is length, type, data, CRC, and the length counts the data alone.
        const uint32_t len = Be32(b, at);
        const std::string_view type = b.substr(at + 4, 4);
        // Stopping here only gives up the search for a density; the picture is still accepted,
        // with the default 96 dpi.
        if (type == "IDAT" || len > b.size()) break;
        // The loop condition covers only 12 bytes of the chunk, so the nine data bytes (x, y,
        // unit) need their own bounds test. Unit 1 means metre; with another unit the numbers give
        // just an aspect ratio.
        if (type == "pHYs" && len >= 9 && at + 8 + 9 <= b.size() && uint8_t(b[at + 16]) == 1) {
            const uint32_t x = Be32(b, at + 8), y = Be32(b, at + 12);
            // An inch is 0.0254 m, so 3780 pixels per metre become about 96 dpi.
            if (x > 0 && y > 0) p.dpiX = x * 0.0254, p.dpiY = y * 0.0254;
            break;
        }
        // The 12 bytes are length, type and CRC. Widening to size_t keeps a large length from
        // wrapping, so the position always moves forward.
        at += 12 + size_t(len);
    }
    p.format = PictureFormat::Png;
    return p;
}

// Walks the marker segments from the front until a frame header gives the size. Density is kept in
// locals on the way, because the JFIF segment precedes the frame header; without a frame header
// the result is Unknown.
PictureInfo ProbeJpeg(std::string_view b) {
    PictureInfo p;
    // Skips the FF D8 that ProbePicture has matched.
    size_t at = 2;
    double dpiX = 0, dpiY = 0;
    while (at + 4 <= b.size()) {
        if (uint8_t(b[at]) != 0xFF) return PictureInfo{};
        const uint8_t marker = uint8_t(b[at + 1]);
        if (marker == 0xFF) {   // fill byte
            ++at;
            continue;
        }
        // Start of image, the restart markers and TEM stand alone with no length field, so reading
        // one would take the following marker for a length.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2;
            continue;
        }
        // The length includes its own two bytes but not the marker, so 2 is the smallest legal
        // value and the segment ends at at + 2 + len.
        const size_t len = Be16(b, at + 2);
        if (len < 2 || at + 2 + len > b.size()) return PictureInfo{};
        // JFIF header: density units 1 = dots per inch, 2 = dots per cm.
        if (marker == 0xE0 && len >= 16 && b.substr(at + 4, 5) == std::string_view("JFIF\0", 5)) {
            // After the five identifier bytes at at + 4 come two version bytes, then the units at
            // at + 11 and the two densities. With units 0 the pair is only an aspect ratio and is
            // ignored.
            const uint8_t units = uint8_t(b[at + 11]);
            const double x = Be16(b, at + 12), y = Be16(b, at + 14);
            if (units == 1 && x > 0 && y > 0) dpiX = x, dpiY = y;
            // 118 dots per cm become 299.72 dpi.
            if (units == 2 && x > 0 && y > 0) dpiX = x * 2.54, dpiY = y * 2.54;
        }
        // Start of frame (any of the SOFn markers but DHT, JPG and DAC).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // Length 2, precision 1, height 2 and width 2 make the 7 bytes needed; height comes
            // before width.
            if (len < 7) return PictureInfo{};
            p.height = int(Be16(b, at + 5));
            p.width = int(Be16(b, at + 7));
            p.format = PictureFormat::Jpeg;
            if (dpiX > 0) p.dpiX = dpiX, p.dpiY = dpiY;
            return p;
        }
        if (marker == 0xDA) break;   // image data before any frame header
        at += 2 + len;
    }
    return PictureInfo{};
}

}  // namespace

// Picks the format by its leading bytes, never by a file name. The branches may leave odd sizes or
// densities in p; the checks at the end settle them for all formats, so callers can divide by the
// density.
PictureInfo ProbePicture(std::string_view b) {
    PictureInfo p;
    if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) {
        p = ProbePng(b);
    } else if (b.size() >= 4 && uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xD8) {
        p = ProbeJpeg(b);
    } else if (b.size() >= 10 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) {
        // GIF gives no print density here, so the default 96 dpi stays.
        p.format = PictureFormat::Gif;
        p.width = int(Le16(b, 6));
        p.height = int(Le16(b, 8));
    } else if (b.size() >= 26 && b.substr(0, 2) == "BM") {
        // The header at offset 14 starts with its own size: 12 means the old form with 16-bit
        // sides, 40 or more the form with signed 32-bit sides and pixels per metre.
        const uint32_t header = Le32(b, 14);
        if (header == 12) {
            p.width = int(Le16(b, 18));
            p.height = int(Le16(b, 20));
        } else if (header >= 40 && b.size() >= 46) {
            p.width = int(int32_t(Le32(b, 18)));
            // A negative height only says that the rows are stored top down; -600 is a picture 600
            // pixels high.
            p.height = std::abs(int(int32_t(Le32(b, 22))));
            const uint32_t x = Le32(b, 38), y = Le32(b, 42);
            if (x > 0 && y > 0) p.dpiX = x * 0.0254, p.dpiY = y * 0.0254;
        }
        // With another header size the width is still 0 and the format stays Unknown.
        if (p.width > 0) p.format = PictureFormat::Bmp;
    }
    // Also catches input that matched no branch, as its sides are still 0. Returning a fresh value
    // keeps a half-filled result from leaving the function.
    if (p.width <= 0 || p.height <= 0 || p.width > 100000 || p.height > 100000) return PictureInfo{};
    // A density below 10 dpi or above 5000 dpi is a damaged field, not a real print size.
    if (p.dpiX < 10 || p.dpiX > 5000 || p.dpiY < 10 || p.dpiY > 5000) p.dpiX = p.dpiY = 96;
    return p;
}

namespace {


// Page: A4 with the margins of a Chinese Word installation (2.54 cm top/bottom, 3.17 cm sides).
constexpr int kPageWidthTwips = 11906, kPageHeightTwips = 16838;
constexpr int kMarginTopTwips = 1440, kMarginSideTwips = 1800;
// An inch is 914400 EMU or 1440 twips, hence 635.
constexpr long long kEmuPerTwip = 635;
// (11906 - 3600) * 635 = 5274310 EMU. At 96 dpi a pixel is 9525 EMU, so a picture wider than 553
// pixels is shrunk by Picture.
constexpr long long kTextWidthEmu = (kPageWidthTwips - 2 * kMarginSideTwips) * kEmuPerTwip;

// UTF-8 fit for XML: characters XML 1.0 cannot hold are dropped (tab kept), bytes that are not
// UTF-8 become U+FFFD.
std::string XmlSafeUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const uint8_t c = uint8_t(s[i]);
        if (c < 0x80) {
            // CR and LF are dropped here with the other control characters, so a caller that needs
            // the line breaks must split the text first, as Paragraph does.
            if (c >= 0x20 || c == '\t') out += char(c);
            ++i;
            continue;
        }
        int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        // A sequence cut off by the end of the text fails here, before its missing bytes could be
        // read.
        bool ok = len > 0 && i + size_t(len) <= s.size();
        uint32_t cp = ok ? (len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07) : 0;
        for (int k = 1; ok && k < len; ++k) {
            const uint8_t cc = uint8_t(s[i + size_t(k)]);
            if ((cc & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses overlong forms, surrogates and the two noncharacters XML forbids. E0 80 AF, for
        // example, decodes to 2F, which is below 800 and so has a shorter form. Two-byte sequences
        // need no test, as C0 and C1 are not taken as lead bytes.
        if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)) ||
                   (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
            ok = false;
        if (ok) {
            out.append(s.substr(i, size_t(len)));
            i += size_t(len);
        } else {
            // Moves on by one byte only, so that a good character right after a broken one is
            // still found. A text ending in E4 B8 therefore gives two U+FFFD.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}


// Run properties: the font for every script (East Asian included, so a desktop without the font
// substitutes a CJK one), the size in half-points, and Simplified Chinese as the text's language
// (the substitute is then a Simplified Chinese face).
std::string RunProperties(std::string_view font, int points) {
    // The font name lands inside quoted attributes, so it is made valid for XML and escaped before
    // it is joined in.
    std::string f;
    AppendXmlEscaped(f, XmlSafeUtf8(font));
    // w:sz counts half-points: 12 points are written as 24. The clamp keeps the value within
    // Word's own range of 1 to 1638 points.
    const std::string half = std::to_string(std::clamp(points, 1, 1638) * 2);
    return "<w:rPr><w:rFonts w:ascii=\"" + f + "\" w:hAnsi=\"" + f + "\" w:eastAsia=\"" + f + "\" w:cs=\"" + f +
           "\" w:hint=\"eastAsia\"/><w:sz w:val=\"" + half + "\"/><w:szCs w:val=\"" + half +
           "\"/><w:lang w:val=\"zh-CN\" w:eastAsia=\"zh-CN\"/></w:rPr>";
}

// The ending chooses the media type through the Default entries of kContentTypes, so the two must
// agree: "jpeg" is declared there and "jpg" is not. Picture refuses Unknown before it gets here.
const char* Extension(PictureFormat f) {
    switch (f) {
    case PictureFormat::Png: return "png";
    case PictureFormat::Jpeg: return "jpeg";
    case PictureFormat::Gif: return "gif";
    case PictureFormat::Bmp: return "bmp";
    default: return "bin";
    }
}

// Each part that Bytes adds needs a type from this list, by its ending or by its exact name. When
// a part is added there, extend this list too, or Word reports the file as damaged.
const char* const kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Default Extension="png" ContentType="image/png"/>)"
    R"(<Default Extension="jpeg" ContentType="image/jpeg"/>)"
    R"(<Default Extension="gif" ContentType="image/gif"/>)"
    R"(<Default Extension="bmp" ContentType="image/bmp"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)"
    R"(<Override PartName="/word/settings.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"/>)"
    R"(<Override PartName="/word/fontTable.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml"/>)"
    R"(<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>)"
    R"(<Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>)"
    "</Types>";

// Readers start from these relationships to find the main document, so the targets must equal the
// part names given to AddPart in Bytes.
const char* const kPackageRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>)"
    R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" Target="docProps/app.xml"/>)"
    "</Relationships>";

// The Chinese text goes out byte for byte under a UTF-8 declaration, so the compiler must keep
// these literals in UTF-8.
const char* const kCore =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" )"
    R"(xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" )"
    R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
    R"(<dc:creator>岚桥出题与考试系统</dc:creator></cp:coreProperties>)";

const char* const kApp =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties">)"
    R"(<Application>岚桥出题与考试系统</Application></Properties>)";

// Defaults: Simplified Chinese text, 宋体 for East Asian characters where a paragraph names none.
const char* const kStyles =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:docDefaults><w:rPrDefault><w:rPr>)"
    R"(<w:rFonts w:ascii="Times New Roman" w:hAnsi="Times New Roman" w:eastAsia="宋体" w:cs="Times New Roman"/>)"
    R"(<w:kern w:val="2"/><w:sz w:val="21"/><w:szCs w:val="24"/>)"
    R"(<w:lang w:val="en-US" w:eastAsia="zh-CN" w:bidi="ar-SA"/></w:rPr></w:rPrDefault>)"
    R"(<w:pPrDefault><w:pPr><w:widowControl w:val="0"/><w:jc w:val="both"/></w:pPr></w:pPrDefault>)"
    R"(</w:docDefaults>)"
    R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/></w:style>)"
    R"(<w:style w:type="character" w:default="1" w:styleId="DefaultParagraphFont"><w:name w:val="Default Paragraph Font"/><w:uiPriority w:val="1"/><w:semiHidden/></w:style>)"
    R"(</w:styles>)";

// Compatibility mode 15 makes Word use its current layout rather than open the file in
// compatibility mode. The tab stop of 420 twips is 21 points, two characters of the default
// 10.5-point size; the tabs that Paragraph writes move to these stops.
const char* const kSettings =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<w:settings xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:zoom w:percent="100"/><w:defaultTabStop w:val="420"/>)"
    R"(<w:characterSpacingControl w:val="compressPunctuation"/>)"
    R"(<w:compat><w:compatSetting w:name="compatibilityMode" w:uri="http://schemas.microsoft.com/office/word" w:val="15"/></w:compat>)"
    R"(<w:themeFontLang w:val="en-US" w:eastAsia="zh-CN"/>)"
    R"(</w:settings>)";

// The fonts the papers name, with their Latin names and the GB2312 character set, so Word and
// Writer recognize them as Chinese fonts and pick a Chinese substitute when they are missing.
const char* const kFontTable =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<w:fonts xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:font w:name="宋体"><w:altName w:val="SimSun"/><w:panose1 w:val="02010600030101010101"/><w:charset w:val="86"/><w:family w:val="auto"/><w:pitch w:val="variable"/></w:font>)"
    R"(<w:font w:name="黑体"><w:altName w:val="SimHei"/><w:panose1 w:val="02010609060101010101"/><w:charset w:val="86"/><w:family w:val="modern"/><w:pitch w:val="fixed"/></w:font>)"
    R"(<w:font w:name="仿宋_GB2312"><w:altName w:val="FangSong_GB2312"/><w:charset w:val="86"/><w:family w:val="modern"/><w:pitch w:val="fixed"/></w:font>)"
    R"(<w:font w:name="Times New Roman"><w:panose1 w:val="02020603050405020304"/><w:charset w:val="00"/><w:family w:val="roman"/><w:pitch w:val="variable"/></w:font>)"
    R"(</w:fonts>)";

}  // namespace

// Writes one w:p per line straight into body_, so finished paragraphs can't be changed later.
// Pictures waiting in pending_ are used up by the first of them.
void DocxDocument::Paragraph(std::string_view text, std::string_view font, int points, bool centred) {
    const std::string rpr = RunProperties(font, points);
    std::string ppr = "<w:pPr>";
    // The indent is in twentieths of a point: 30 points are 600. The schema fixes the order inside
    // w:pPr as indent, alignment, run properties.
    ppr += centred ? "<w:jc w:val=\"center\"/>"
                   : "<w:ind w:firstLine=\"" + std::to_string(kFirstLineIndentPoints * 20) +
                         "\"/><w:jc w:val=\"left\"/>";
    // The run properties are repeated here for the paragraph mark, which gives an empty paragraph
    // the height of the asked font size.
    ppr += rpr + "</w:pPr>";
    // The lines of the text: CR LF, CR or LF each end a paragraph, as typing the text would.
    std::vector<std::string_view> lines;
    {
        std::string_view t = text;
        size_t start = 0;
        // Running up to and including the size closes the last line too. So empty text gives one
        // empty paragraph and "a\n" gives two, and lines is never empty when the pictures are
        // placed.
        for (size_t i = 0; i <= t.size(); ++i) {
            if (i == t.size() || t[i] == '\r' || t[i] == '\n') {
                lines.push_back(t.substr(start, i - start));
                // Steps over the LF of a CR LF pair, which would otherwise make an extra empty
                // paragraph.
                if (i + 1 < t.size() && t[i] == '\r' && t[i + 1] == '\n') ++i;
                start = i + 1;
            }
        }
    }
    for (size_t l = 0; l < lines.size(); ++l) {
        body_ += "<w:p>" + ppr;
        // Only the first line takes the waiting pictures; clearing them keeps them from appearing
        // again in the next paragraph.
        if (l == 0) {
            body_ += pending_;
            pending_.clear();
        }
        // Cleaned after the split, because the cleaning removes CR and LF. Tabs survive it and are
        // handled below.
        const std::string line = XmlSafeUtf8(lines[l]);
        if (!line.empty()) {
            body_ += "<w:r>" + rpr;
            // Tabs are their own element; the text keeps its spaces.
            size_t start = 0;
            // "a\t\tb" gives text a, two tab elements and text b; the test i > start avoids an
            // empty text element between the tabs.
            for (size_t i = 0; i <= line.size(); ++i) {
                if (i == line.size() || line[i] == '\t') {
                    if (i > start) {
                        // Without xml:space, Word drops the spaces at both ends of the text.
                        body_ += "<w:t xml:space=\"preserve\">";
                        AppendXmlEscaped(body_, std::string_view(line).substr(start, i - start));
                        body_ += "</w:t>";
                    }
                    if (i < line.size()) body_ += "<w:tab/>";
                    start = i + 1;
                }
            }
            body_ += "</w:r>";
        }
        body_ += "</w:p>";
        ++paragraphs_;
    }
}

// Queues the picture's run in pending_ and keeps its bytes in media_ for Bytes. Unknown formats
// are refused before any member changes.
bool DocxDocument::Picture(std::string_view bytes) {
    const PictureInfo info = ProbePicture(bytes);
    if (info.format == PictureFormat::Unknown) return false;
    // The 1-based number names the media part, the drawing id and the relationship. Bytes derives
    // the same relationship id from the position in media_, so entries must not be removed or
    // reordered.
    const int n = int(media_.size()) + 1;
    Media m{"image" + std::to_string(n) + "." + Extension(info.format), std::string(bytes), info.format};
    // Size on the page as the picture's own print size, no wider than the text.
    long long cx = (long long)(info.width * 914400.0 / info.dpiX);
    // An 800 by 600 picture at 96 dpi is 7620000 by 5715000 EMU, which the next step shrinks to
    // 5274310 by 3955732.
    long long cy = (long long)(info.height * 914400.0 / info.dpiY);
    if (cx > kTextWidthEmu) {
        // The height must be scaled before cx is overwritten, since the ratio needs the old width.
        cy = (long long)(double(cy) * double(kTextWidthEmu) / double(cx));
        cx = kTextWidthEmu;
    }
    // Rounding down can reach zero for extreme shapes, such as 100000 by 1 pixels at 10 dpi across
    // and 5000 down; an extent of at least 1 is kept.
    cx = std::max(cx, 1LL);
    cy = std::max(cy, 1LL);
    const std::string ext = "cx=\"" + std::to_string(cx) + "\" cy=\"" + std::to_string(cy) + "\"";
    const std::string id = std::to_string(n);
    const std::string rid = "rIdImg" + id;
    // The extent is written twice, for the inline frame and for the picture shape, and both must
    // match. The prefixes wp, a, pic and r are declared on the root element that Bytes writes.
    pending_ +=
        "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent " + ext +
        "/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:docPr id=\"" + id + "\" name=\"图片 " + id +
        "\"/><wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect=\"1\"/></wp:cNvGraphicFramePr>"
        "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic>"
        "<pic:nvPicPr><pic:cNvPr id=\"" + id + "\" name=\"" + m.name + "\"/><pic:cNvPicPr/></pic:nvPicPr>"
        "<pic:blipFill><a:blip r:embed=\"" + rid + "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>"
        "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext " + ext +
        "/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData>"
        "</a:graphic></wp:inline></w:drawing></w:r>";
    // Moved only now, because the XML above still reads m.name.
    media_.push_back(std::move(m));
    return true;
}

namespace {

// Releases the libzip handles when Bytes leaves by an exception. zip is non-null only while the
// archive is open, and src stands for one reference of our own.
struct ZipArchive {
    zip_source_t* src = nullptr;
    zip_t* zip = nullptr;
    ~ZipArchive() {
        if (zip) zip_discard(zip);
        if (src) zip_source_free(src);
    }
};

// Adds a part; compressed unless it is a picture (already compressed).
void AddPart(zip_t* z, const std::string& name, std::string_view data, bool compress) {
    // libzip reads the data only at zip_close, so each part gets its own copy. It comes from
    // malloc because libzip releases it with free; asking for at least one byte makes a null
    // result always mean failure.
    void* copy = std::malloc(data.size() ? data.size() : 1);
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, data.data(), data.size());
    // The final 1 hands the copy to the source, which frees it. Until this call succeeds the copy
    // is still ours to free.
    zip_source_t* s = zip_source_buffer(z, copy, data.size(), 1);
    if (!s) {
        std::free(copy);
        throw std::runtime_error("zip_source_buffer");
    }
    const zip_int64_t idx = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    // The archive takes over the source only when the add succeeds, so after a failure it must be
    // freed here.
    if (idx < 0) {
        zip_source_free(s);
        throw std::runtime_error(zip_strerror(z));
    }
    zip_set_file_compression(z, zip_uint64_t(idx), compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, compress ? 6 : 0);
}

}  // namespace

// Assembles the package in memory and throws std::runtime_error when libzip fails. No member
// changes, so it can be called repeatedly and the document can grow in between; waiting pictures
// stay in pending_ for the next Paragraph.
std::string DocxDocument::Bytes() const {
    std::string doc;
    doc.reserve(body_.size() + pending_.size() + 2048);
    doc += R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
           "\n"
           R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
           R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
           R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" )"
           R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
           R"(xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><w:body>)";
    doc += body_;
    // A picture placed after the last paragraph still needs a paragraph to stand in.
    if (!pending_.empty()) doc += "<w:p>" + pending_ + "</w:p>";
    // The section properties must be the last child of the body.
    doc += "<w:sectPr><w:pgSz w:w=\"" + std::to_string(kPageWidthTwips) + "\" w:h=\"" +
           std::to_string(kPageHeightTwips) + "\"/><w:pgMar w:top=\"" + std::to_string(kMarginTopTwips) +
           "\" w:right=\"" + std::to_string(kMarginSideTwips) + "\" w:bottom=\"" + std::to_string(kMarginTopTwips) +
           "\" w:left=\"" + std::to_string(kMarginSideTwips) +
           "\" w:header=\"851\" w:footer=\"992\" w:gutter=\"0\"/><w:cols w:space=\"425\"/>"
           "<w:docGrid w:type=\"lines\" w:linePitch=\"312\"/></w:sectPr></w:body></w:document>";

    std::string rels = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                       "\n"
                       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                       R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
                       R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings" Target="settings.xml"/>)"
                       R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/fontTable" Target="fontTable.xml"/>)";
    // Ids count from 1 to match the r:embed values that Picture wrote.
    for (size_t i = 0; i < media_.size(); ++i)
        rels += "<Relationship Id=\"rIdImg" + std::to_string(i + 1) +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                "Target=\"media/" + media_[i].name + "\"/>";
    rels += "</Relationships>";

    ZipArchive a;
    zip_error_t err;
    zip_error_init(&err);
    a.src = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (!a.src) throw std::runtime_error("zip_source_buffer_create");
    // On success the archive owns the source reference; on failure it stays ours and the guard
    // frees it.
    a.zip = zip_open_from_source(a.src, ZIP_TRUNCATE, &err);
    if (!a.zip) throw std::runtime_error("zip_open_from_source");
    // zip_close gives up the archive's reference, so a second one is needed to read the finished
    // bytes afterwards. It must be taken before anything can throw, as the guard releases both.
    zip_source_keep(a.src);
    AddPart(a.zip, "[Content_Types].xml", kContentTypes, true);
    AddPart(a.zip, "_rels/.rels", kPackageRels, true);
    AddPart(a.zip, "docProps/core.xml", kCore, true);
    AddPart(a.zip, "docProps/app.xml", kApp, true);
    AddPart(a.zip, "word/document.xml", doc, true);
    AddPart(a.zip, "word/_rels/document.xml.rels", rels, true);
    AddPart(a.zip, "word/styles.xml", kStyles, true);
    AddPart(a.zip, "word/settings.xml", kSettings, true);
    AddPart(a.zip, "word/fontTable.xml", kFontTable, true);
    for (const Media& m : media_)
        AddPart(a.zip, "word/media/" + m.name, m.bytes, m.format == PictureFormat::Bmp);
    // Compression and writing happen here. After a failure the archive is still open, so its
    // message can be read and the guard then discards it.
    const int closed = zip_close(a.zip);
    if (closed != 0) throw std::runtime_error(zip_strerror(a.zip));
    // A successful close has freed the archive; clearing the pointer keeps the guard from
    // discarding it again.
    a.zip = nullptr;

    std::string out;
    if (zip_source_open(a.src) != 0) throw std::runtime_error("zip_source_open");
    zip_source_seek(a.src, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(a.src);
    zip_source_seek(a.src, 0, SEEK_SET);
    // A failed tell gives a negative size: the buffer is then empty, and the comparison after the
    // read turns the mismatch into an exception.
    out.resize(size_t(std::max<zip_int64_t>(size, 0)));
    const zip_int64_t got = zip_source_read(a.src, out.data(), out.size());
    zip_source_close(a.src);
    if (got != size) throw std::runtime_error("zip_source_read");
    return out;
}

// Works on bytes and replaces only ASCII ones, so multi-byte UTF-8 characters pass through whole.
std::string FileNamePart(std::string_view text) {
    std::string out;
    for (char c : text) {
        const uint8_t u = uint8_t(c);
        // The control test comes first because strchr would also match a NUL byte, by finding the
        // string's terminator.
        if (u < 0x20 || u == 0x7F || std::strchr("/\\:*?\"<>|", c)) out += '_';
        else out += c;
    }
    // "../x" has become ".._x" by now and ends as "_x", so the result can't name a parent folder
    // or a hidden file.
    const size_t start = out.find_first_not_of(". ");
    out = start == std::string::npos ? std::string() : out.substr(start);
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    // Names stay well below the usual 255-byte limit, cut on a character boundary.
    if (out.size() > 150) {
        // While the first byte to be dropped is a continuation byte, the cut moves back to that
        // character's lead byte. One ASCII letter followed by three-byte characters is cut at 148.
        size_t cut = 150;
        while (cut > 0 && (uint8_t(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return out.empty() ? "_" : out;
}

std::string WriteNewDocument(const std::string& dir, std::string_view base, std::string_view bytes) {
    std::error_code ec;
    // The error is ignored on purpose: if the folder is really missing, the open below fails and
    // "" is returned.
    std::filesystem::create_directories(dir, ec);
    const std::string stem = dir + "/" + FileNamePart(base);
    // Tries base.docx, base(2).docx and so on up to base(9999).docx.
    for (int n = 1; n < 10000; ++n) {
        const std::string path = stem + (n == 1 ? std::string() : "(" + std::to_string(n) + ")") + ".docx";
        // O_EXCL makes the test for a free name and its creation one step, so an existing file is
        // never overwritten, even when two programs save at once.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            // Only a taken name is worth another number; errors such as a missing permission would
            // repeat for each one.
            if (errno == EEXIST) continue;
            return {};
        }
        bool ok = true;
        // write may take only part of the data or be interrupted by a signal, so it goes on from
        // done. A result of 0 counts as failure, which prevents an endless loop.
        for (size_t done = 0; ok && done < bytes.size();) {
            const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            if (ok) done += size_t(w);
        }
        // close stands first so that it runs even after a failed write; its own failure can report
        // a late write error.
        ok = ::close(fd) == 0 && ok;
        if (!ok) {
            ::unlink(path.c_str());
            return {};
        }
        return path;
    }
    return {};
}

}  // namespace lq
