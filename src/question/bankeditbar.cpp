/*
 * Runs the commands of the bank-editing page by tying the question frame, the shared buffer
 * Buf_main and the temporary paper together. Opening reads the bank into a local dataset on a
 * worker thread, then moves it into Buf_main and shows it in the frame. Deleting, saving and
 * picking work on that loaded buffer, so they do nothing until a bank is open and the frame is
 * idle. Edits wait in the frame's pending list until saving writes them, and picked questions
 * gather in paper_, whose count is kept in the caption of Lbl_selti.
 */
#include "question/bankeditbar.h"

#include "data/schema.h"
#include "question/bankediting.h"
#include "question/editframe.h"
#include "question/questionlogic.h"
#include "widgets/formkit.h"
#include "widgets/offthread.h"
#include "widgets/qtext.h"
#include "widgets/uiservices.h"

#include <QDir>
#include <QPointer>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QTime>
#include <QToolButton>


TBankEditBar::TBankEditBar(lq::ScreenContext& context, QWidget* parent, QWidget* exitButton)
    : QWidget(parent), context_(context) {
    setObjectName(QStringLiteral("BankEditBar"));
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(2);
    SpeedButton1 = lq::ToolButton(this, "SpeedButton1", QStringLiteral("打开"));
    Sptn_editdele = lq::ToolButton(this, "Sptn_editdele", QStringLiteral("删除"));
    Sptn_editsave = lq::ToolButton(this, "Sptn_editsave", QStringLiteral("保存"));
    Sptn_editselect = lq::ToolButton(this, "Sptn_editselect", QStringLiteral("选题"));
    connect(SpeedButton1, &QToolButton::clicked, this, &TBankEditBar::SpeedButton1Click);
    connect(Sptn_editdele, &QToolButton::clicked, this, &TBankEditBar::Sptn_editdeleClick);
    connect(Sptn_editsave, &QToolButton::clicked, this, &TBankEditBar::Sptn_editsaveClick);
    connect(Sptn_editselect, &QToolButton::clicked, this, &TBankEditBar::Sptn_editselectClick);
    for (QToolButton* b : {SpeedButton1, Sptn_editdele, Sptn_editsave, Sptn_editselect}) h->addWidget(b);
    // The button comes from the caller. Reparenting places it in this bar and also makes the bar
    // its Qt owner, so it is destroyed with the bar.
    if (exitButton) {
        exitButton->setParent(this);
        h->addWidget(exitButton);
    }
    h->addSpacing(12);
    Lbl_selti = new QLabel(QStringLiteral("己选题数:"), this);
    Lbl_selti->setObjectName(QStringLiteral("Lbl_selti"));
    Lbl_selti->setStyleSheet(QStringLiteral("color: blue;"));
    Lbl_selti->setCursor(Qt::PointingHandCursor);
    Lbl_selti->setToolTip(QStringLiteral("点此把己选的题保存为试卷文件"));
    // QLabel has no clicked signal, so the bar watches the label's mouse events and eventFilter()
    // turns a left-button release into Lbl_seltiClick().
    Lbl_selti->installEventFilter(this);
    h->addWidget(Lbl_selti);
}

bool TBankEditBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Lbl_selti && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        Lbl_seltiClick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// A busy frame is reported as none, which is what makes the commands ignore clicks during a load.
TFrameedit* TBankEditBar::Frame() const {
    lq::QuestionFrame* f = context_.EditFrame();
    if (!f || f->busy()) return nullptr;
    return dynamic_cast<TFrameedit*>(f);
}

TFrameedit* TBankEditBar::LoadedFrame() const {
    TFrameedit* f = Frame();
    if (!f || !context_.Buf_main().active() || !f->HasTypes()) return nullptr;
    return f;
}

void TBankEditBar::SpeedButton1Click() {
    TFrameedit* f = Frame();
    if (!f) return;
    // a new load replaces the rows the stored edits live in
    if (f->hasStoredQuestions() &&
        !lq::AskYesNo(QStringLiteral("有%1条暂存数据还没有保存,重新打开将丢弃这些修改,继续吗？").arg(f->Pending().size())))
        return;
    // The rows are read on a worker thread while the window keeps answering; the frame counts as
    // busy meanwhile, so the page's commands and its exit wait.
    lq::Dataset rows;
    lq::LoadResult result = lq::LoadResult::Failed;
    {
        // Events are still handled during the wait, so the frame can be destroyed before the
        // worker finishes. The QPointer turns null then, and f must not be touched.
        QPointer<TFrameedit> frame(f);
        f->SetBusy(true);
        lq::RunOffThread([&] {
            // The worker fills the local rows, not Buf_main, so a failed or empty load leaves the
            // bank on display and its pending edits as they were.
            result = lq::LoadBank(context_.Data(), context_.CurrentSpecCode(), rows);
            // the frame shows the rows in type order; sorting here keeps that work off the window
            if (result == lq::LoadResult::Loaded) lq::SortByType(rows, lq::ReadTypeList());
        });
        if (!frame) return;
        f->SetBusy(false);
    }
    switch (result) {
    case lq::LoadResult::Failed:
        lq::ShowInfo(QStringLiteral("网络传输有问题，请稍候再试!"));
        return;
    case lq::LoadResult::Empty:
        lq::ShowInfo(QStringLiteral("题库内没有题,请先批量追加再浏览!"));
        return;
    case lq::LoadResult::Loaded:
        break;
    }
    lq::Dataset& bank = context_.Buf_main();
    bank = std::move(rows);
    // The pending keys belong to the rows just replaced; kept, they would be looked up in the new
    // bank at the next save.
    f->Pending().clear();
    f->setUpdatesEnabled(false);
    // Guards against the frame going away inside LoadDataset(); painting is switched back on only
    // if it still exists.
    QPointer<TFrameedit> frame(f);
    f->LoadDataset(bank, lq::kBankEdit);
    if (frame) frame->setUpdatesEnabled(true);
}

void TBankEditBar::Sptn_editdeleClick() {
    TFrameedit* f = LoadedFrame();
    // Record numbers start at 1, and 0 means no question is on display.
    if (!f || f->CurrentRecord() == 0) return;
    if (!lq::AskYesNo(QStringLiteral("你确实要删除这条记录吗？"))) return;
    lq::Dataset& bank = context_.Buf_main();
    // asString() reads the dataset's current row, so the cursor must first stand on the displayed
    // question or another one's key would be deleted.
    bank.setRecNo(f->CurrentRecord());
    if (!lq::DeleteStoredQuestion(context_.Data(), lq::tbl::questions, bank.asString(lq::col::primaryguid))) {
        lq::ShowInfo(QStringLiteral("删除失败,题库没有改变,请稍候再试!"));
        return;
    }
    // Reached only after the database delete succeeded, so a failure keeps the question on
    // display.
    f->DeleteCurrent();
}

void TBankEditBar::Sptn_editsaveClick() {
    TFrameedit* f = LoadedFrame();
    if (!f) return;
    // Stores the question on display before the pending list is written out, so the save runs
    // after that step.
    f->StoreQuestion();
    // Keys that fail stay in Pending(), so another click on save retries those rows alone.
    const lq::SaveOutcome out = lq::SavePendingRows(context_.Data(), lq::tbl::questions, context_.Buf_main(), f->Pending());
    QString status = QStringLiteral("提示:") + QTime::currentTime().toString(QStringLiteral("hh:mm:ss")) +
                     QStringLiteral("时保存%1条记录!").arg(out.saved);
    if (out.failed > 0) status += QStringLiteral("%1条没有保存成功,请稍候再点保存。").arg(out.failed);
    f->setFrameHint(status);
    if (out.failed > 0)
        lq::ShowInfo(QStringLiteral("有%1条记录没有保存成功,它们仍然暂存着,请稍候再点保存!").arg(out.failed));
}

void TBankEditBar::Sptn_editselectClick() {
    TFrameedit* f = LoadedFrame();
    if (!f || f->CurrentRecord() == 0) return;
    // The label text itself holds the count: the initial caption reads as 0, and a caption without
    // a colon gives no count and ends the command.
    const auto count = lq::SelectionCount(lq::U8(Lbl_selti->text()));
    if (!count) return;
    lq::Dataset& bank = context_.Buf_main();
    bank.setRecNo(f->CurrentRecord());
    // The count also steers the paper: at 0 PickIntoPaper() fetches it anew, above 0 it appends to
    // the existing one.
    switch (lq::PickIntoPaper(context_.Data(), *count, paper_, bank)) {
    case lq::PickResult::Failed:
        lq::ShowInfo(QStringLiteral("生成临时试卷失败！"));
        return;
    case lq::PickResult::Duplicate:
        lq::ShowInfo(QStringLiteral("己加入过了！"));
        return;
    case lq::PickResult::Added:
        // The caption moves on only when a row was added, so duplicates and failures leave the
        // count alone.
        Lbl_selti->setText(lq::Q(lq::SelectionCaption(*count + 1)));
        return;
    }
}

void TBankEditBar::Lbl_seltiClick() {
    // The paper becomes active with the first pick; before that there is nothing to save.
    if (!paper_.active()) return;
    const QString path = lq::Ui().SaveFileName(context_.Window(), QStringLiteral("保存试卷文件"), QDir::currentPath(),
                                               QStringLiteral("试卷文件 (*.test)"), QStringLiteral("test"));
    if (path.isEmpty()) return;
    lq::Ui().ProcessEvents();
    if (!lq::WritePaperFile(paper_, lq::U8(path))) {
        lq::ShowInfo(QStringLiteral("试卷文件没有保存成功:") + path);
        return;
    }
    // The paper does not depend on the frame, so the file is written even when no idle frame is
    // there to show the hint.
    if (TFrameedit* f = Frame())
        f->setFrameHint(QStringLiteral("提示:己把%1道题保存到试卷文件%2").arg(paper_.recordCount()).arg(path));
}
