// Lines of a multi-line edit, as the old memo control offered them.
#pragma once

#include <QPlainTextEdit>
#include <QStringList>

class QMimeData;

#include <string>
#include <vector>

namespace lq {

// The lines of the edit (an empty edit has no line; a final line break adds no empty line).
QStringList MemoLines(const QPlainTextEdit* memo);
std::vector<std::string> MemoLinesU8(const QPlainTextEdit* memo);
void SetMemoLines(QPlainTextEdit* memo, const QStringList& lines);
void SetMemoLinesU8(QPlainTextEdit* memo, const std::vector<std::string>& lines);
void AddMemoLine(QPlainTextEdit* memo, const QString& line);

// The whole text with CR LF after every line, as the system writes memo text to files and fields.
QString MemoTextCRLF(const QPlainTextEdit* memo);
// Sets the whole text; CR LF, CR and LF all end a line.
void SetMemoText(QPlainTextEdit* memo, const QString& text);

// Lines longer than kLongestMemoLine characters cut into pieces of at most that length, each cut
// after the last sentence end, space or comma within the limit (or at the limit when there is
// none); the count of lines that were cut goes to *cut. No real question has such a line: these
// come from files without line breaks, and a memo line that long cannot be drawn in time.
inline constexpr int kLongestMemoLine = 100000;
QStringList BreakLongLines(const QStringList& lines, int* cut = nullptr, int limit = kLongestMemoLine);

// A multi-line edit that stays responsive with any text: it shows lines unwrapped (with a
// horizontal scroll bar) while they are short and wraps at its width as soon as one line is
// longer than kWrapFrom characters, since an unwrapped long line is shaped whole on every paint.
// Pasted lines longer than kLongestMemoLine are broken (BreakLongLines) and longLinesCut() says
// how many were.
class Memo : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kWrapFrom = 1000;
    explicit Memo(QWidget* parent = nullptr);
    bool wrapping() const { return lineWrapMode() != NoWrap; }

signals:
    void longLinesCut(int count);

protected:
    void insertFromMimeData(const QMimeData* source) override;

private:
    void contentsChanged(int position, int added);
    void rescan();
    bool rescanQueued_ = false;
};

// Splitting and joining used by the functions above.
QStringList SplitLines(const QString& text);
QString JoinCRLF(const QStringList& lines);

}  // namespace lq
