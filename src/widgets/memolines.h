// Lines of a multi-line edit, as the old memo control offered them.
#pragma once

#include <QPlainTextEdit>
#include <QStringList>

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

// Splitting and joining used by the functions above.
QStringList SplitLines(const QString& text);
QString JoinCRLF(const QStringList& lines);

}  // namespace lq
