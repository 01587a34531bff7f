// The .docx writer read back: paragraph texts, fonts, sizes, alignment, indent, pictures, the
// package parts, and new document files with safe unique names.
#include "papers/docx.h"
#include "support/docxread.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace lq;


// The header of a JPEG of the given size (JFIF at 300 dpi, then a baseline frame header).
std::string Jpeg(int w, int h) {
    // The length is given because the bytes contain zeros, which would end a plain C string. After
    // the version comes unit 1, dots per inch, then 0x012C = 300 for each direction.
    std::string b("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\x01\x01\x2C\x01\x2C\0\0", 20);
    b += std::string("\xFF\xC0\0\x11\x08", 5);
    // The frame header holds the height before the width, high byte first: a width of 640 becomes
    // 02 80.
    b += char(h >> 8), b += char(h & 255), b += char(w >> 8), b += char(w & 255);
    b += std::string(12, '\0');
    b += std::string("\xFF\xD9", 2);
    return b;
}

TEST(Docx, ParagraphsKeepTextFontSizeAlignmentAndIndent) {
    DocxDocument doc;
    // The last argument centres the paragraph and leaves out the first-line indent; with false the
    // text is set left and indented.
    doc.Paragraph("计算机A试卷", "黑体", 20, true);
    doc.Paragraph("    1.下列<说法>中 & \"正确\"的是", "仿宋_GB2312", 16, false);
    doc.Paragraph("", "仿宋_GB2312", 14, false);
    const auto ps = lqtest::DocxParagraphs(doc.Bytes());
    ASSERT_EQ(ps.size(), 3u);
    EXPECT_EQ(ps[0].text, "计算机A试卷");
    EXPECT_EQ(ps[0].eastAsiaFont, "黑体");
    EXPECT_EQ(ps[0].asciiFont, "黑体");
    // Word stores font sizes in half points, so 20 points read back as 40.
    EXPECT_EQ(ps[0].halfPoints, 40);
    EXPECT_EQ(ps[0].jc, "center");
    EXPECT_EQ(ps[0].firstLine, 0);
    // The leading spaces and the XML special characters must come back unchanged, so the writer
    // has to escape the latter and keep the former.
    EXPECT_EQ(ps[1].text, "    1.下列<说法>中 & \"正确\"的是");
    EXPECT_EQ(ps[1].eastAsiaFont, "仿宋_GB2312");
    EXPECT_EQ(ps[1].halfPoints, 32);
    EXPECT_EQ(ps[1].jc, "left");
    EXPECT_EQ(ps[1].firstLine, 600);   // 30 points
    // An empty paragraph still carries its font and size on the paragraph mark.
    EXPECT_EQ(ps[2].text, "");
    EXPECT_EQ(ps[2].eastAsiaFont, "仿宋_GB2312");
    EXPECT_EQ(ps[2].halfPoints, 28);
    EXPECT_EQ(doc.paragraphCount(), 3);
}

TEST(Docx, LineBreaksStartParagraphsAndBadBytesCannotBreakTheXml) {
    DocxDocument doc;
    // CR LF is one break, and a lone CR or LF is one too, which gives four paragraphs. The tab is
    // kept as text.
    doc.Paragraph("题目\r\nA.甲\rB.乙\nC.\t丙", "仿宋_GB2312", 16, false);
    // The length of 7 takes in the literal's closing zero byte, so two control characters, 0x01
    // and 0x00, are tested along with two bytes that are not UTF-8.
    doc.Paragraph(std::string("x\x01y\xff\xfez", 7), "仿宋_GB2312", 16, false);
    const auto ps = lqtest::DocxParagraphs(doc.Bytes());
    ASSERT_EQ(ps.size(), 5u);
    EXPECT_EQ(ps[0].text, "题目");
    EXPECT_EQ(ps[1].text, "A.甲");
    EXPECT_EQ(ps[2].text, "B.乙");
    EXPECT_EQ(ps[3].text, "C.\t丙");
    EXPECT_EQ(ps[3].firstLine, 600);
    // Control characters vanish, while each invalid byte becomes its own U+FFFD, written EF BF BD
    // in UTF-8.
    EXPECT_EQ(ps[4].text, "xy\xEF\xBF\xBD\xEF\xBF\xBDz");
}

TEST(Docx, PictureGoesIntoTheParagraphAtTheTypingPositionAndIsEmbedded) {
    DocxDocument doc;
    doc.Paragraph("    1.看图", "仿宋_GB2312", 16, false);
    // A finished paragraph leaves the typing position in the next one, so this picture belongs to
    // the empty paragraph that follows, not to the text before it.
    ASSERT_TRUE(doc.Picture(lqtest::kTinyPng));
    doc.Paragraph("", "仿宋_GB2312", 16, false);
    ASSERT_TRUE(doc.Picture(Jpeg(4000, 1000)));
    doc.Paragraph("", "仿宋_GB2312", 16, false);
    // Bytes of no known picture format are refused and leave the count and the paragraphs as they
    // were.
    EXPECT_FALSE(doc.Picture("not a picture"));
    EXPECT_EQ(doc.pictureCount(), 2);
    const std::string bytes = doc.Bytes();
    const auto ps = lqtest::DocxParagraphs(bytes);
    ASSERT_EQ(ps.size(), 3u);
    EXPECT_TRUE(ps[0].pictures.empty());
    ASSERT_EQ(ps[1].pictures.size(), 1u);
    ASSERT_EQ(ps[2].pictures.size(), 1u);
    // A paragraph holds only a relationship id; the target found through it is relative to the
    // word folder, hence the prefix when the part is read.
    const std::string png = lqtest::DocxRelTarget(bytes, ps[1].pictures[0]);
    const std::string jpg = lqtest::DocxRelTarget(bytes, ps[2].pictures[0]);
    EXPECT_EQ(png, "media/image1.png");
    EXPECT_EQ(jpg, "media/image2.jpeg");
    std::string part;
    ASSERT_TRUE(lqtest::DocxPart(bytes, "word/" + png, part));
    // The picture is stored byte for byte, not encoded again.
    EXPECT_EQ(part, lqtest::kTinyPng);
    ASSERT_TRUE(lqtest::DocxPart(bytes, "word/" + jpg, part));
    EXPECT_EQ(part, Jpeg(4000, 1000));
    // Every part the package names is there, with the content types of the pictures.
    std::string types;
    ASSERT_TRUE(lqtest::DocxPart(bytes, "[Content_Types].xml", types));
    EXPECT_NE(types.find("image/png"), std::string::npos);
    EXPECT_NE(types.find("image/jpeg"), std::string::npos);
    for (const char* name : {"_rels/.rels", "word/styles.xml", "word/settings.xml", "word/fontTable.xml",
                             "docProps/core.xml", "docProps/app.xml"})
        EXPECT_TRUE(lqtest::DocxPart(bytes, name, part)) << name;
    // A wide picture is shrunk to the text width (A4 less 2 x 3.17 cm), keeping its proportions.
    std::string xml;
    ASSERT_TRUE(lqtest::DocxPart(bytes, "word/document.xml", xml));
    // Sizes are in EMU, 914400 to the inch. 4000 pixels at 300 dpi would be 12192000 wide, so the
    // width is cut to 5274310 and the height to a quarter of it, rounded down.
    EXPECT_NE(xml.find("cx=\"5274310\" cy=\"1318577\""), std::string::npos);
    // The 1x1 picture at 96 dpi.
    EXPECT_NE(xml.find("cx=\"9525\" cy=\"9525\""), std::string::npos);
}

TEST(Docx, FontTableNamesTheChineseFontsWithTheirCharacterSet) {
    DocxDocument doc;
    // Only one of the two fonts is used, yet both are expected below: the table does not depend on
    // the text.
    doc.Paragraph("x", "黑体", 20, true);
    std::string fonts;
    ASSERT_TRUE(lqtest::DocxPart(doc.Bytes(), "word/fontTable.xml", fonts));
    pugi::xml_document x;
    ASSERT_TRUE(x.load_string(fonts.c_str()));
    int found = 0;
    for (pugi::xml_node f : x.child("w:fonts").children("w:font")) {
        const std::string name = f.attribute("w:name").value();
        if (name == "黑体" || name == "仿宋_GB2312") {
            // 86 is hexadecimal for the GB2312 character set.
            EXPECT_STREQ(f.child("w:charset").attribute("w:val").value(), "86") << name;
            ++found;
        }
    }
    EXPECT_EQ(found, 2);
}

TEST(Docx, ProbesPictureSizes) {
    struct Case {
        std::string bytes;
        PictureFormat format;
        int w, h;
    };
    // GIF sizes are little-endian: 20 01 is 0x0120 = 288 and 10 00 is 16.
    std::string gif("GIF89a\x20\x01\x10\x00", 10);
    std::string bmp("BM", 2);
    bmp += std::string(12, '\0');
    // A negative BMP height means that the rows are stored from the top down; the probe must
    // report 100, not -100.
    bmp += std::string("\x28\0\0\0\x64\0\0\0\x9c\xff\xff\xff", 12);   // 40-byte header, 100 x -100
    bmp += std::string(30, '\0');
    // The two cut files still start with a valid signature. The PNG ends after its width, the JPEG
    // just before its size, so the format has to be reported as unknown rather than with half a
    // size.
    const std::vector<Case> cases = {
        {lqtest::kTinyPng, PictureFormat::Png, 1, 1},
        {Jpeg(640, 480), PictureFormat::Jpeg, 640, 480},
        {gif, PictureFormat::Gif, 288, 16},
        {bmp, PictureFormat::Bmp, 100, 100},
        {lqtest::kTinyPng.substr(0, 20), PictureFormat::Unknown, 0, 0},
        {Jpeg(640, 480).substr(0, 24), PictureFormat::Unknown, 0, 0},
        {"", PictureFormat::Unknown, 0, 0},
    };
    for (const Case& c : cases) {
        const PictureInfo p = ProbePicture(c.bytes);
        EXPECT_EQ(p.format, c.format) << c.bytes.size();
        EXPECT_EQ(p.width, c.w);
        EXPECT_EQ(p.height, c.h);
    }
    // The resolution comes from the JFIF header, not from a default.
    EXPECT_DOUBLE_EQ(ProbePicture(Jpeg(10, 10)).dpiX, 300);
}

TEST(Docx, NewDocumentFilesGetSafeUniqueNames) {
    // Separators, reserved characters and line breaks become "_", and leading dots go:
    // "../../etc/passwd" turns into ".._.._etc_passwd" and then "_.._etc_passwd". A name with
    // nothing left becomes "_".
    const std::vector<std::pair<std::string, std::string>> names = {
        {"计算机A试卷", "计算机A试卷"},
        {"../../etc/passwd", "_.._etc_passwd"},
        {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
        {"..", "_"},
        {"", "_"},
        {std::string("x\ny", 3), "x_y"},
    };
    for (const auto& [in, out] : names) EXPECT_EQ(FileNamePart(in), out) << in;

    const auto dir = std::filesystem::temp_directory_path() / "lq_docx_names";
    // Files left by an earlier run would push the first name on to a number.
    std::filesystem::remove_all(dir);
    // This folder does not exist yet; writing the first document has to create it.
    const std::string d = (dir / "documents").string();
    const std::string first = WriteNewDocument(d, "计算机A试卷", "one");
    // The taken name gets "(2)" before the extension. The first file must not be overwritten,
    // which reading it back as "one" confirms.
    const std::string second = WriteNewDocument(d, "计算机A试卷", "two");
    EXPECT_EQ(first, d + "/计算机A试卷.docx");
    EXPECT_EQ(second, d + "/计算机A试卷(2).docx");
    std::ifstream in(first, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "one");
    // A folder that cannot be made gives no file.
    EXPECT_EQ(WriteNewDocument((dir / "documents" / "计算机A试卷.docx" / "x").string(), "y", "z"), "");
    std::filesystem::remove_all(dir);
}

}  // namespace
