#include "widgets/memolines.h"

#include "widgets/qtext.h"

namespace lq {

QStringList SplitLines(const QString& text) {
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (t.isEmpty()) return {};
    if (t.endsWith(QLatin1Char('\n'))) t.chop(1);
    return t.split(QLatin1Char('\n'));
}

QString JoinCRLF(const QStringList& lines) {
    QString out;
    for (const QString& l : lines) {
        out += l;
        out += QLatin1String("\r\n");
    }
    return out;
}

QStringList MemoLines(const QPlainTextEdit* memo) { return SplitLines(memo->toPlainText()); }

std::vector<std::string> MemoLinesU8(const QPlainTextEdit* memo) {
    std::vector<std::string> out;
    for (const QString& l : MemoLines(memo)) out.push_back(U8(l));
    return out;
}

void SetMemoLines(QPlainTextEdit* memo, const QStringList& lines) { memo->setPlainText(lines.join(QLatin1Char('\n'))); }

void SetMemoLinesU8(QPlainTextEdit* memo, const std::vector<std::string>& lines) {
    QStringList l;
    for (const auto& s : lines) l << Q(s);
    SetMemoLines(memo, l);
}

void AddMemoLine(QPlainTextEdit* memo, const QString& line) {
    QStringList l = MemoLines(memo);
    l << line;
    SetMemoLines(memo, l);
}

QString MemoTextCRLF(const QPlainTextEdit* memo) { return JoinCRLF(MemoLines(memo)); }

void SetMemoText(QPlainTextEdit* memo, const QString& text) { SetMemoLines(memo, SplitLines(text)); }

}  // namespace lq
