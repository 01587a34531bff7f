/*
 * Turns edit text into lists of lines and back, and keeps very long lines from slowing the edit.
 * Text set through the free functions goes through SetMemoLines, which breaks overlong lines
 * before they reach the document; pasted text is broken in insertFromMimeData. Memo also listens
 * to its document: contentsChanged turns wrapping on at the first long block, and a queued rescan
 * turns it off once no such block is left.
 */
#include "widgets/memolines.h"

#include "widgets/qtext.h"

#include <QMimeData>
#include <QTextBlock>
#include <QTimer>

namespace lq {

// CR LF is replaced before lone CR, or it would count as two breaks. Only one final break is
// dropped: "a\n\n" gives "a" and an empty line, and a lone "\n" gives one empty line, while empty
// text gives none.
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

// Lines cut here are not counted or announced; longLinesCut comes only from a paste.
void SetMemoLines(QPlainTextEdit* memo, const QStringList& lines) {
    memo->setPlainText(BreakLongLines(lines).join(QLatin1Char('\n')));
}

void SetMemoLinesU8(QPlainTextEdit* memo, const std::vector<std::string>& lines) {
    QStringList l;
    for (const auto& s : lines) l << Q(s);
    SetMemoLines(memo, l);
}

// Each call reads and sets the whole text again, which also clears the undo history, so a long
// list is better set once with SetMemoLines.
void AddMemoLine(QPlainTextEdit* memo, const QString& line) {
    QStringList l = MemoLines(memo);
    l << line;
    SetMemoLines(memo, l);
}

QString MemoTextCRLF(const QPlainTextEdit* memo) { return JoinCRLF(MemoLines(memo)); }

void SetMemoText(QPlainTextEdit* memo, const QString& text) { SetMemoLines(memo, SplitLines(text)); }

// limit must be at least 2, or the step back from a surrogate pair could leave an empty piece and
// no progress. With limit 10, a line of 25 characters whose only comma is the 8th gives pieces of
// 8, 10 and 7.
QStringList BreakLongLines(const QStringList& lines, int* cut, int limit) {
    if (cut) *cut = 0;
    bool any = false;
    for (const QString& l : lines) any = any || l.size() > limit;
    // The usual case returns the list as it is, without looking at single characters.
    if (!any) return lines;
    auto goodEnd = [](QChar c) {
        static const QString kEnds = QStringLiteral("。！？；，、.!?;, \t");
        return kEnds.contains(c);
    };
    QStringList out;
    for (const QString& l : lines) {
        if (l.size() <= limit) {
            out << l;
            continue;
        }
        if (cut) ++*cut;
        qsizetype from = 0;
        while (l.size() - from > limit) {
            qsizetype end = from + limit;   // cut before end
            // The search for a good end goes back no further than half the limit, so a line with
            // an early comma does not fall into tiny pieces. If it gets that far, the cut is made
            // at the full limit.
            qsizetype at = end;
            while (at > from + limit / 2 && !goodEnd(l[at - 1])) --at;
            if (at == from + limit / 2) at = end;
            // never split a surrogate pair
            if (l[at - 1].isHighSurrogate()) --at;
            out << l.mid(from, at - from);
            from = at;
        }
        // The loop stops with 1 to limit characters left, so this last piece is never empty.
        out << l.mid(from);
    }
    return out;
}

Memo::Memo(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(NoWrap);
    // Takes effect only while wrapping is on; it lets a long run without spaces break at the
    // edit's width.
    setWordWrapMode(QTextOption::WrapAnywhere);
    connect(document(), &QTextDocument::contentsChange, this,
            [this](int position, int, int added) { contentsChanged(position, added); });
}

void Memo::insertFromMimeData(const QMimeData* source) {
    if (!source || !source->hasText()) return QPlainTextEdit::insertFromMimeData(source);
    int cut = 0;
    const QStringList lines = BreakLongLines(SplitLines(source->text() + QLatin1Char('\n')), &cut);
    if (cut == 0) return QPlainTextEdit::insertFromMimeData(source);
    QString text = lines.join(QLatin1Char('\n'));
    if (source->text().endsWith(QLatin1Char('\n')) || source->text().endsWith(QLatin1Char('\r'))) text += QLatin1Char('\n');
    // Inserting through the cursor replaces the selection, as a normal paste does.
    textCursor().insertText(text);
    ensureCursorVisible();
    emit longLinesCut(cut);
}

void Memo::contentsChanged(int position, int added) {
    if (wrapping()) {
        // A long line may have gone: look again once the edit is over.
        if (!rescanQueued_) {
            // The flag folds many edits in one event turn into a single scan of the document. The
            // timer has this as its context, so it does not fire after the memo is destroyed.
            rescanQueued_ = true;
            QTimer::singleShot(0, this, [this] { rescan(); });
        }
        return;
    }
    // Only the blocks the change touched can have become long.
    QTextBlock b = document()->findBlock(position);
    // When this position lies past the text, last is invalid and the loop runs to the end of the
    // document.
    const QTextBlock last = document()->findBlock(position + added);
    for (; b.isValid(); b = b.next()) {
        if (b.length() > kWrapFrom) {
            setLineWrapMode(WidgetWidth);
            return;
        }
        if (b == last) break;
    }
}

void Memo::rescan() {
    rescanQueued_ = false;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        if (b.length() > kWrapFrom) return;
    setLineWrapMode(NoWrap);
}

}  // namespace lq
