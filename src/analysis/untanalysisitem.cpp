/*
 * Builds a read-only window on one question: a caption with its figures, the text with its key,
 * and a table of how it was answered. All the work happens in the constructor, which copies the
 * statistics into widgets, so nothing refers back to them once it returns. The table takes one of
 * two shapes, options with a row for blanks or frequent answers with their mean grade, and both
 * take their shares from the same number of candidates.
 */
#include "analysis/untanalysisitem.h"

#include "core/utilities.h"
#include "widgets/formkit.h"
#include "widgets/qtext.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// With nobody to divide by, a dash stands in for the share; otherwise 1 of 3 gives 33.3%.
QString Percent(int count, int of) { return of > 0 ? QString::number(100.0 * count / of, 'f', 1) + "%" : QStringLiteral("—"); }

}  // namespace

TFrmanalysisitem::TFrmanalysisitem(const lq::QuestionStats& q, int candidates, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Frmanalysisitem"));
    setWindowTitle(QStringLiteral("第%1题").arg(q.number));
    setFont(lq::ProgramFont());
    resize(460, 520);
    auto* lay = new QVBoxLayout(this);

    // 1. caption and text
    Lbl_caption = new QLabel(this);
    Lbl_caption->setObjectName(QStringLiteral("Lbl_caption"));
    Lbl_caption->setTextFormat(Qt::PlainText);   // the type is what a teacher typed
    // One arg call with four strings fills the places in a single pass, so a "%2" typed into the
    // question type stays as typed.
    Lbl_caption->setText(QStringLiteral("%1  %2分  难度 %3  区分度 %4")
                             .arg(lq::Q(q.kind), lq::Q(lq::FigureText(q.points, 1)), lq::Q(lq::FigureText(q.facility, 3)),
                                  lq::Q(lq::FigureText(q.discrimination, 3))));
    lay->addWidget(Lbl_caption);
    Memo_text = new QPlainTextEdit(this);
    Memo_text->setObjectName(QStringLiteral("Memo_text"));
    Memo_text->setReadOnly(true);
    Memo_text->setPlainText(lq::Q(q.text) + QStringLiteral("\n\n答案：") + lq::Q(q.key));
    lay->addWidget(Memo_text, 1);

    // 2. the answers' distribution
    SGrid_answers = new QTableWidget(this);
    SGrid_answers->setObjectName(QStringLiteral("SGrid_answers"));
    SGrid_answers->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SGrid_answers->verticalHeader()->hide();
    // The row and column counts must be set before this is called, as the table takes an item only
    // for a cell that exists; it then owns the item.
    auto set = [&](int row, int col, const QString& text, bool key = false) {
        auto* it = new QTableWidgetItem(text);
        if (key) it->setBackground(lq::SelectedColour());
        SGrid_answers->setItem(row, col, it);
    };
    if (q.choice) {
        SGrid_answers->setColumnCount(3);
        SGrid_answers->setHorizontalHeaderLabels({QStringLiteral("选项"), QStringLiteral("人数"), QStringLiteral("比例")});
        // The extra row is for candidates who left the question blank: four options make five
        // rows.
        SGrid_answers->setRowCount(int(q.options.size()) + 1);
        int row = 0;
        for (const lq::OptionCount& o : q.options) {
            set(row, 0, QString(QChar(o.letter)) + (o.inKey ? QStringLiteral(" ✓") : QString()), o.inKey);
            set(row, 1, QString::number(o.count), o.inKey);
            set(row, 2, Percent(o.count, candidates), o.inKey);
            // After the loop row stands on that extra row, which is filled next.
            ++row;
        }
        set(row, 0, QStringLiteral("未答"));
        set(row, 1, QString::number(q.blank));
        set(row, 2, Percent(q.blank, candidates));
    } else {
        SGrid_answers->setColumnCount(4);
        SGrid_answers->setHorizontalHeaderLabels(
            {QStringLiteral("答案"), QStringLiteral("人数"), QStringLiteral("比例"), QStringLiteral("平均得分率")});
        SGrid_answers->setRowCount(int(q.topAnswers.size()));
        int row = 0;
        // An empty answer is labelled here instead of getting a row of its own. The mean grade is
        // a fraction, so 0.75 is shown as 75 percent.
        for (const lq::AnswerCount& a : q.topAnswers) {
            set(row, 0, a.answer.empty() ? QStringLiteral("(未答)") : lq::Q(lq::CutUtf8Chars(a.answer, 60)));
            set(row, 1, QString::number(a.count));
            set(row, 2, Percent(a.count, candidates));
            set(row, 3, lq::Q(lq::FigureText(a.meanGrade * 100, 1)) + "%");
            ++row;
        }
    }
    // This has to wait until the columns exist, since it addresses column 0.
    SGrid_answers->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    lay->addWidget(SGrid_answers, 1);

    // 3. command bar
    auto* bar = new QHBoxLayout;
    Sptn_close = lq::ToolButton(this, "Sptn_close", QStringLiteral("关闭"));
    connect(Sptn_close, &QToolButton::clicked, this, &QDialog::accept);
    bar->addStretch(1);
    bar->addWidget(Sptn_close);
    lay->addLayout(bar);
}
