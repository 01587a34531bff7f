// Questions on their way between the bank and other platforms' exchange files (GIFT, Aiken,
// Moodle XML): the model the readers fill and the writers read, its conversion to and from the
// bank's own text conventions, and the helpers the formats share (file reading, HTML text,
// base64 pictures). Plain C++.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lq {

// The families the bank can hold; everything else in a file is skipped and counted.
enum class QuestionFamily { SingleChoice, MultipleChoice, Judgement, FillIn, FreeAnswer };

// Where the bank wrote the options of a choice question: each on a line of its own, all on the
// stem's line ("题 A.x B.y"), or all on one line below the stem ("题\r\nA.x B.y").
enum class OptionLayout { OnePerLine, AfterStem, LineBelow };

struct ExchangeQuestion {
    QuestionFamily family = QuestionFamily::FreeAnswer;
    std::string chapter;                   // from the file's category; empty: the chapter chosen
    std::string name;                      // the question's title in the file (for messages)
    std::string stem;                      // question text without options, lines joined by CR LF
    std::vector<std::string> options;      // choice options, without their letters
    std::string key;                       // letters, 对/错, the blanks' answers, a reference answer
    std::vector<std::string> alternatives; // fill-in: further accepted answers
    std::string feedback;                  // explanation, kept in the bank from "【" on
    std::string points;                    // decimal text; empty when the file gives none
    std::string picture;                   // image file bytes
    int line = 0;                          // where the question starts in the file (1-based)
    // How the bank wrote what the formats hold in one way only; carried in a comment of the file.
    std::string keyWord;                   // judgement: the bank's own word for the key ("正确")
    OptionLayout optionLayout = OptionLayout::OnePerLine;
};

struct ExchangeRead {
    std::vector<ExchangeQuestion> questions;
    std::map<std::string, int> skipped;    // question types we cannot hold, by name, with counts
    std::vector<std::string> notes;        // what was left out of a question that was read
    std::vector<std::string> bad;          // questions that cannot be read: where and why
    std::string error;                     // not empty: the file is refused and nothing is written
    bool ok() const { return error.empty(); }
};

enum class ExchangeFormat { Unknown, Gift, Aiken, MoodleXml };

// Largest file the readers take.
inline constexpr size_t kMaxExchangeFileBytes = size_t(40) << 20;

// "GIFT", "Aiken", "Moodle XML".
const char* ExchangeFormatName(ExchangeFormat f);
// By extension (.xml, .gift), else by content: XML starts with "<", Aiken has "ANSWER:" lines and
// no braces, anything else is taken for GIFT.
ExchangeFormat DetectExchangeFormat(const std::string& path, std::string_view content);
// Reads a whole file for a reader; false with a message for the user (missing, too large).
bool ReadExchangeFile(const std::string& path, std::string& content, std::string& error);
// Reads the file and the format found in it (or the one given).
ExchangeRead ReadExchange(const std::string& path, ExchangeFormat format = ExchangeFormat::Unknown);
// Reads text already in memory.
ExchangeRead ReadExchangeText(std::string_view content, ExchangeFormat format);

// The text of a GIFT/Aiken file as lines of UTF-8: byte-order mark dropped, CR LF and CR read as
// line ends. False with a message naming the line when the text is not UTF-8.
bool ExchangeTextLines(std::string_view content, std::vector<std::string>& lines, std::string& error);

// --- the bank's conventions ---

// The letters "A", "B", ... of option i (0-based).
std::string OptionLetter(size_t i);
// Question text as the bank holds it: the stem on the first line (empty when there is none), then
// the options as "A.text" in the option layout (on one line they stand a space apart).
std::string BankQuestionText(const ExchangeQuestion& q);
// Answer as the bank holds it: the key (a judgement's keyWord when it means the key), " 【其他答案】"
// with the alternatives, and the feedback (" 【解析】" put before it unless it starts with "【").
std::string BankAnswerText(const ExchangeQuestion& q);
// A bank or paper row read back into the model: options and the key split off by the bank's
// conventions, the annotation into alternatives and feedback. The first line of the text is always
// the stem ("A car travels…" is no option A); options start on a later line, else later on the
// stem's line. Only a text whose first line is "A." (no space) with a "B." line after it, or whose
// one line starts "A." with no later option A, has no stem.
ExchangeQuestion QuestionFromBank(std::string_view kind, std::string_view ti, std::string_view daan,
                                  std::string_view chapter, std::string_view fz, std::string_view picture);
// The family of a bank type name.
QuestionFamily FamilyOfKind(std::string_view kind);
// The type name a family gets in the bank: the first fitting entry of the type list, else
// "单项选择", "多项选择", "判断", "填空" or "简答".
std::string KindForFamily(QuestionFamily f, const std::vector<std::string>& kindList);
// Chinese name of a family for counts and messages.
const char* FamilyName(QuestionFamily f);

// The comments a writer puts before a question for keyWord and optionLayout, and the reading of
// one such comment (false when the comment is none of them).
std::vector<std::string> BankHints(const ExchangeQuestion& q);
bool ApplyBankHint(std::string_view comment, ExchangeQuestion& q);

// Weights of the right options of a question with n of them, from the grades Moodle accepts
// (100, 50, 33.33333, ... 10, 5), adding up to 100 %; empty when n is 0 or above 20.
std::vector<std::string> RightOptionWeights(size_t n);
// What keeps a question from being written as it is in either format (a judgement key that is
// neither 对 nor 错, a key letter without its option, more right options than weights Moodle
// accepts can share), as the end of a message naming the question; empty when nothing.
std::string WriteProblem(const ExchangeQuestion& q);

// How a question is named in messages: "第N行" or "第N题", with its title or its first words.
std::string QuestionPlace(const ExchangeQuestion& q, int number);

// --- shared by the formats ---

// Text of HTML: line breaks for <br> and block ends, tags dropped, entities decoded. Images are
// collected (their src attributes) when asked.
std::string HtmlToText(std::string_view html, std::vector<std::string>* imageSources = nullptr);
// Plain text as HTML: &, <, >, " escaped, line breaks as <br>.
std::string TextToHtml(std::string_view text);
// A weight with at most the given decimals, trailing zeros dropped ("33.33333", "50", "-100").
std::string WeightText(double w, int decimals);
// Base64 (standard alphabet, white space ignored); false when it does not decode.
bool DecodeBase64(std::string_view text, std::string& bytes);
std::string EncodeBase64(std::string_view bytes);
// A picture given as a data URI ("data:image/png;base64,..."): 0 when src is no data URI, 1 with
// the bytes, -1 when it does not decode to a picture.
int DataUriPicture(std::string_view src, std::string& bytes);
// "png", "jpg", "gif", "bmp", "webp" from the first bytes; empty when not a picture we know.
std::string PictureType(std::string_view bytes);
// The last part of a Moodle category path ("$course$/top/第一章" -> "第一章"; "//" is a "/").
std::string ChapterOfCategory(std::string_view path);
// The category path written for a chapter.
std::string CategoryOfChapter(std::string_view chapter);

}  // namespace lq
