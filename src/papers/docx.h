// Word documents (.docx, Office Open XML) written without a word processor: paragraphs of text in a
// named font and size, centred or left with a first-line indent, and pictures embedded inline.
// The papers, answer sheets and browse documents are built through this class and then shown with
// the desktop's default program (Writer, Word).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lq {

// Picture formats a .docx may embed.
enum class PictureFormat { Unknown, Png, Jpeg, Gif, Bmp };

struct PictureInfo {
    PictureFormat format = PictureFormat::Unknown;
    int width = 0;    // pixels
    int height = 0;
    double dpiX = 96, dpiY = 96;   // from the file when it says, else 96
};

// The format and size of picture bytes read from their header; format Unknown (and no size) when
// the bytes are not a picture of the four formats or are cut short.
PictureInfo ProbePicture(std::string_view bytes);

// A document built in call order, like typing into a new document: each Paragraph ends the
// paragraph at the typing position, and a Picture goes into that paragraph before its text.
class DocxDocument {
public:
    // Left paragraphs get this first-line indent, in points.
    static constexpr int kFirstLineIndentPoints = 30;

    // One paragraph (line breaks in the text start further paragraphs with the same format).
    void Paragraph(std::string_view text, std::string_view font, int points, bool centred);
    // The picture, inline at the typing position at its own size (shrunk to the page width when
    // wider). False, and nothing added, when the bytes are not a picture a document can hold.
    bool Picture(std::string_view bytes);

    int paragraphCount() const { return paragraphs_; }
    int pictureCount() const { return int(media_.size()); }

    // The .docx file's bytes.
    std::string Bytes() const;

private:
    struct Media {
        std::string name;    // word/media/<name>
        std::string bytes;
        PictureFormat format;
    };
    std::string body_;        // w:p elements of word/document.xml
    std::string pending_;     // runs placed in the paragraph not yet ended (pictures)
    std::vector<Media> media_;
    int paragraphs_ = 0;
};

// Text made safe to be part of a file name: path separators, characters that desktops refuse in
// names and control characters become "_"; leading dots and spaces are dropped; "" becomes "_".
std::string FileNamePart(std::string_view text);

// Writes the bytes to a new file <dir>/<base>.docx, or <base>(2).docx, (3), ... when that name is
// taken; the folder is created when missing. Answers the path written, or "" when no file could be
// written (nothing is left behind then).
std::string WriteNewDocument(const std::string& dir, std::string_view base, std::string_view bytes);

// The folder documents go to: "documents" under the working directory.
inline const char* const kDocumentsDir = "documents";

}  // namespace lq
