/*
 * Runs the paper-editing toolbar: opens a paper from a file or from table test, then saves,
 * deletes, browses, imports, renames and exports it. The rows live in the context's Buf_main,
 * which the edit frame shows. The hidden check box and file name edit remember where that paper
 * came from, and Place() turns them into the target the commands write to; the radio buttons
 * merely choose where the next open looks. Handlers first ask for a usable frame, let the paper
 * functions do the storing, and then bring the frame in line with the outcome. Opening comes
 * first, since the other commands need a shown paper.
 */
#include "papers/papereditbar.h"

#include "core/utilities.h"
#include "data/schema.h"
#include "exchange/exchangebank.h"
#include "exchange/exchangemenu.h"
#include "papers/paperdocs.h"
#include "papers/showdocument.h"
#include "question/bankediting.h"
#include "question/editframe.h"
#include "widgets/formkit.h"
#include "widgets/qtext.h"
#include "widgets/screencontext.h"
#include "widgets/uiservices.h"
#include "widgets/untaddtxt.h"
#include "widgets/untcombobox.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QToolButton>

TPaperEditBar::TPaperEditBar(lq::ScreenContext& context, QWidget* parent, QWidget* exitButton)
    : QWidget(parent), context_(context) {
    setObjectName(QStringLiteral("PaperEditBar"));
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(2);
    Rtn_testedits1 = new QRadioButton(QStringLiteral("试卷文件"), this);
    Rtn_testedits1->setObjectName(QStringLiteral("Rtn_testedits1"));
    Rtn_testedits2 = new QRadioButton(QStringLiteral("库内试卷"), this);
    Rtn_testedits2->setObjectName(QStringLiteral("Rtn_testedits2"));
    Rtn_testedits2->setChecked(true);
    h->addWidget(Rtn_testedits1);
    h->addWidget(Rtn_testedits2);
    h->addSpacing(6);
    Stn_testeditopen = lq::ToolButton(this, "Stn_testeditopen", QStringLiteral("打开"));
    Sptn_testeditdel = lq::ToolButton(this, "Sptn_testeditdel", QStringLiteral("删除"));
    Sptn_testeditsave = lq::ToolButton(this, "Sptn_testeditsave", QStringLiteral("保存"));
    Sptn_testeditbrowse = lq::ToolButton(this, "Sptn_testeditbrowse", QStringLiteral("浏览"));
    Sptn_testeditimort = lq::ToolButton(this, "Sptn_testeditimort", QStringLiteral("导入"));
    Sptn_testeditnewname = lq::ToolButton(this, "Sptn_testeditnewname", QStringLiteral("改名"));
    // 浏览 writes the paper for the word processor; its arrow takes the paper to other platforms
    auto* exportMenu = new QMenu(Sptn_testeditbrowse);
    ExportXmlItem = exportMenu->addAction(QStringLiteral("导出为Moodle XML..."));
    ExportGiftItem = exportMenu->addAction(QStringLiteral("导出为GIFT..."));
    // MenuButtonPopup splits the button: its body still emits clicked and browses, the arrow opens
    // the export menu.
    Sptn_testeditbrowse->setMenu(exportMenu);
    Sptn_testeditbrowse->setPopupMode(QToolButton::MenuButtonPopup);
    Sptn_testeditbrowse->setToolTip(QStringLiteral("把试卷写成文档浏览;箭头:导出为Moodle XML或GIFT文件"));
    connect(Stn_testeditopen, &QToolButton::clicked, this, &TPaperEditBar::Stn_testeditopenClick);
    connect(Sptn_testeditdel, &QToolButton::clicked, this, &TPaperEditBar::Sptn_testeditdelClick);
    connect(Sptn_testeditsave, &QToolButton::clicked, this, &TPaperEditBar::Sptn_testeditsaveClick);
    connect(Sptn_testeditbrowse, &QToolButton::clicked, this, &TPaperEditBar::Sptn_testeditbrowseClick);
    connect(Sptn_testeditimort, &QToolButton::clicked, this, &TPaperEditBar::Sptn_testeditimortClick);
    connect(Sptn_testeditnewname, &QToolButton::clicked, this, &TPaperEditBar::Sptn_testeditnewnameClick);
    connect(ExportXmlItem, &QAction::triggered, this, [this] { ExportPaper(lq::ExchangeFormat::MoodleXml); });
    connect(ExportGiftItem, &QAction::triggered, this, [this] { ExportPaper(lq::ExchangeFormat::Gift); });
    for (QToolButton* b : {Stn_testeditopen, Sptn_testeditdel, Sptn_testeditsave, Sptn_testeditbrowse,
                           Sptn_testeditimort, Sptn_testeditnewname})
        h->addWidget(b);
    // The button is created by the caller and reparented here, so from now on it belongs to this
    // bar and is destroyed with it. Null simply leaves it out.
    if (exitButton) {
        exitButton->setParent(this);
        h->addWidget(exitButton);
    }
    // Never shown: checked means the open paper is rows of table test, unchecked means it is the
    // file named in Edt_testeditfilename. The radio buttons cannot serve for this, since the user
    // may switch them while a paper is open.
    Chk_testedit = new QCheckBox(this);
    Chk_testedit->setObjectName(QStringLiteral("Chk_testedit"));
    Chk_testedit->hide();
    Edt_testeditfilename = new QLineEdit(this);
    Edt_testeditfilename->setObjectName(QStringLiteral("Edt_testeditfilename"));
    Edt_testeditfilename->hide();
    lbl_testedit = new QLabel(QStringLiteral("专业："), this);
    lbl_testedit->setObjectName(QStringLiteral("lbl_testedit"));
    lbl_testedit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    h->addSpacing(12);
    h->addWidget(lbl_testedit, 1);
}

// Gives null while the frame is busy, when there is no frame, or when it is a frame of another
// class. Handlers return at once on null, so a click that arrives during a running operation has
// no effect.
TFrameedit* TPaperEditBar::Frame() const {
    lq::QuestionFrame* f = context_.EditFrame();
    if (!f || f->busy()) return nullptr;
    return dynamic_cast<TFrameedit*>(f);
}

// Adds the condition that a paper is open and the frame has types to show. Opening uses Frame()
// instead, because it must work before there is any paper.
TFrameedit* TPaperEditBar::ShownFrame() const {
    TFrameedit* f = Frame();
    if (!f || !context_.Buf_main().active() || !f->HasTypes()) return nullptr;
    return f;
}

// When the box is checked the file stays empty, otherwise table stays null. An empty file name
// with a null table means no place at all, which the commands answer with a hint instead of
// writing.
lq::PaperPlace TPaperEditBar::Place() const {
    lq::PaperPlace place;
    if (Chk_testedit->isChecked()) place.table = &context_.Data();
    else place.file = lq::U8(Edt_testeditfilename->text().trimmed());
    return place;
}

// Reads the first row and relies on a paper's rows sharing one name.
std::string TPaperEditBar::PaperName() const {
    const lq::Dataset& paper = context_.Buf_main();
    const int cSpec = paper.fieldIndex(lq::col::spec);
    return paper.isEmpty() || cSpec < 0 ? std::string() : paper.valueAt(0, cSpec).asString();
}

void TPaperEditBar::ShowPaper(TFrameedit& frame, lq::Dataset&& rows) {
    lq::Dataset& paper = context_.Buf_main();
    // Buf_main is replaced in place, so references to it held elsewhere see the new paper.
    paper = std::move(rows);
    // The stored edits belong to the rows just replaced; kept, they would be offered for saving
    // against the new paper. Callers must have asked the user before this point.
    frame.Pending().clear();
    frame.LoadDataset(paper, lq::kPaperEdit);
    if (paper.active() && !paper.isEmpty()) return;
    // a paper without rows leaves nothing of the previous one on the frame
    frame.BuildLists();
    for (QPlainTextEdit* memo : {frame.Memo1, frame.Memo2}) memo->clear();
    frame.Edtkm->clear();
    frame.Image1->clear();
    frame.Label1->setText(QStringLiteral("问题区"));
    // With curKind empty and modified false, the cleared fields are not taken for an edit of the
    // previous question.
    frame.curKind.clear();
    frame.modified = false;
}

// The prefix decides the channel: hints go to the frame's hint line without interrupting, while
// other texts, which are refusals and failures, need a message box. An empty message is a change
// that had nothing to do.
void TPaperEditBar::Report(TFrameedit& frame, const lq::PaperChange& change) {
    const QString text = lq::Q(change.message);
    if (text.isEmpty()) return;
    if (text.startsWith(QStringLiteral("提示:"))) frame.setFrameHint(text);
    else lq::ShowInfo(text);
}

// Nothing of the open paper changes until a new one has been chosen, apart from the label when the
// chosen name is blank. Cancelling the question, the file dialog or the list leaves paper and
// edits as they were.
void TPaperEditBar::Stn_testeditopenClick() {
    TFrameedit* f = Frame();
    if (!f) return;
    // opening another paper drops the stored edits of this one
    if (f->hasStoredQuestions() &&
        !lq::AskYesNo(QStringLiteral("有%1条暂存数据还没有保存,打开别的试卷将丢弃这些修改,继续吗？").arg(f->Pending().size())))
        return;
    if (Rtn_testedits1->isChecked()) {
        const QString path = lq::Ui().OpenFileName(context_.Window(), QStringLiteral("打开试卷文件"), QDir::currentPath(),
                                                   QStringLiteral("试卷文件 (*.test)"));
        if (path.isEmpty()) return;
        lq::Dataset rows;
        std::string error;
        if (!lq::ReadPaperFile(lq::U8(path), rows, error)) {
            // nothing of the paper shown before stays on the frame
            ShowPaper(*f, lq::Dataset());
            // The place is emptied along with the rows. If the old file name stayed, a later
            // command could aim at that file while the screen shows no paper.
            lbl_testedit->setText(QStringLiteral("文件:"));
            Edt_testeditfilename->clear();
            Chk_testedit->setChecked(false);
            f->setFrameHint(QStringLiteral("提示:试卷文件无法读取,请重新打开试卷。"));
            lq::ShowInfo(error);
            return;
        }
        lbl_testedit->setText(QStringLiteral("文件:") + path);
        Edt_testeditfilename->setText(path);
        // The source is recorded before the rows are shown, so Place() already agrees with the
        // paper on the frame.
        Chk_testedit->setChecked(false);
        ShowPaper(*f, std::move(rows));
        return;
    }
    QStringList names;
    for (const std::string& n : lq::StoredPaperNames(context_.Data())) names << lq::Q(n);
    const std::optional<QString> chosen = lq::ChooseFromList(context_.Window(), QStringLiteral("试卷库"), names);
    if (!chosen) return;
    const std::string name = lq::U8(chosen->trimmed());
    if (name.empty()) {
        lbl_testedit->setText(QStringLiteral("试卷:"));
        return;
    }
    lq::Dataset rows;
    // Unlike an unreadable file, a failed query keeps the current paper, its place and its edits,
    // and the user can try again.
    if (!lq::FetchStoredPaper(context_.Data(), name, rows)) {
        lq::ShowInfo(QStringLiteral("试卷没有打开:网络传输有问题，请稍候再试!"));
        return;
    }
    // The paper may have been deleted or renamed between listing and fetching. The empty result is
    // still shown, which clears the frame.
    if (rows.isEmpty()) lq::ShowInfo(QStringLiteral("试卷库中己没有这份试卷:") + lq::Q(name));
    lbl_testedit->setText(QStringLiteral("试卷:") + lq::Q(name));
    Chk_testedit->setChecked(true);
    ShowPaper(*f, std::move(rows));
}

void TPaperEditBar::Sptn_testeditsaveClick() {
    TFrameedit* f = ShownFrame();
    if (!f) return;
    // Takes the question being typed into the stored edits first; without this the last change on
    // screen would be missing from the save.
    f->StoreQuestion();
    const lq::PaperPlace place = Place();
    lq::Dataset& paper = context_.Buf_main();
    if (place.fromTable()) {
        // Just the pending rows go to the table, whereas a file is rewritten whole. Rows that fail
        // are counted in failed, and the user can save again.
        const lq::SaveOutcome out = lq::SavePendingRows(*place.table, lq::tbl::test, paper, f->Pending());
        if (out.failed > 0) {
            lq::ShowInfo(QStringLiteral("保存失败！有%1条记录没有保存,它们仍然暂存着,请稍候再点保存。").arg(out.failed));
            return;
        }
        f->setFrameHint(QStringLiteral("提示:记录己修改并保存到数据库中."));
        return;
    }
    if (place.file.empty()) {
        f->setFrameHint(QStringLiteral("提示:文件名不存在."));
        return;
    }
    std::string error;
    // The file is written from the dataset alone, so edits reach it by having been put into
    // Buf_main, not through Pending.
    if (!lq::WritePaperRows(paper, place.file, error)) {
        lq::ShowInfo(error);   // the stored edits stay for the next save
        return;
    }
    f->setFrameHint(QStringLiteral("提示:记录己修改并保存到文件中."));
    // Cleared after the write succeeded; clearing earlier would lose track of unsaved edits if the
    // disk refused the file.
    f->Pending().clear();
}

void TPaperEditBar::Sptn_testeditdelClick() {
    TFrameedit* f = ShownFrame();
    // Record numbers start at 1; 0 means no question is shown, so there is nothing to delete.
    if (!f || f->CurrentRecord() == 0) return;
    if (!lq::AskYesNo(QStringLiteral("你确实要删除这条记录吗？"))) return;
    // gone from the store first; the frame follows only what was deleted there
    const lq::PaperChange change = lq::DeletePaperQuestion(Place(), context_.Buf_main(), f->CurrentRecord());
    // DeletePaperQuestion leaves the dataset alone, so the frame has to drop the question here,
    // and just when the store really lost it.
    if (change.done) f->DeleteCurrent();
    Report(*f, change);
}

void TPaperEditBar::Sptn_testeditbrowseClick() {
    TFrameedit* f = ShownFrame();
    if (!f) return;
    lq::DocxDocument doc;
    lq::BuildBrowseDocument(doc, context_.Buf_main());
    lq::ShowDocument(doc, PaperName() + "试卷内容浏览");
}

void TPaperEditBar::Sptn_testeditimortClick() {
    TFrameedit* f = ShownFrame();
    if (!f) return;
    const QString path = lq::Ui().OpenFileName(context_.Window(), QStringLiteral("导入试卷文件"), QDir::currentPath(),
                                               QStringLiteral("试卷文件 (*.test)"));
    if (path.isEmpty()) return;
    // Lets the closed dialog disappear from the screen before the import, which holds up the event
    // loop, begins.
    lq::Ui().ProcessEvents();
    lq::Dataset incoming;
    std::string error;
    // An unreadable import file costs nothing: the open paper stays shown, in contrast to a failed
    // open.
    if (!lq::ReadPaperFile(lq::U8(path), incoming, error)) {
        lq::ShowInfo(error);
        return;
    }
    lq::Dataset& paper = context_.Buf_main();
    const int before = paper.recordCount();
    const lq::PaperChange change = lq::ImportIntoPaper(Place(), paper, std::move(incoming));
    // the frame shows the paper as it now is, and then what became of the import
    if (paper.recordCount() != before) f->BuildLists();
    if (change.done) lq::ShowInfo(QStringLiteral("成功导入了%1条记录!").arg(change.count));
    Report(*f, change);
}

void TPaperEditBar::Sptn_testeditnewnameClick() {
    TFrameedit* f = ShownFrame();
    if (!f) return;
    const std::optional<QString> text = lq::AskText(context_.Window(), QStringLiteral("试卷专业命名"));
    // A cancelled dialog and a blank name are treated alike, so a paper cannot be renamed to
    // nothing.
    if (!text || text->trimmed().isEmpty()) return;
    const QString name = text->trimmed();
    lq::Ui().ProcessEvents();
    // Taken once so that the rename and the label below use the same place.
    const lq::PaperPlace place = Place();
    const lq::PaperChange change = lq::RenamePaper(place, context_.Buf_main(), lq::U8(name));
    if (change.done) {
        lq::ShowInfo(QStringLiteral("修改了%1条记录!").arg(change.count));
        // The label of a stored paper shows its name and must follow it. For a file it shows the
        // path, which renaming does not change.
        if (place.fromTable()) lbl_testedit->setText(QStringLiteral("试卷:") + name);
    }
    Report(*f, change);
}

void TPaperEditBar::ExportPaper(lq::ExchangeFormat format) {
    TFrameedit* f = ShownFrame();
    if (!f) return;
    // The suggested name falls back in steps: the paper's own name, then the file's name without
    // its last extension ("a.b.test" gives "a.b"), then a fixed word. For a paper from the table
    // the file edit may hold an earlier file's name.
    std::string name = lq::Trim(PaperName());
    if (name.empty()) name = lq::U8(QFileInfo(Edt_testeditfilename->text()).completeBaseName());
    if (name.empty()) name = "试卷";
    const std::string file = lq::ChooseExportFile(context_.Window(), name, format);
    if (file.empty()) return;
    lq::Ui().ProcessEvents();
    lq::WriteExportSet(lq::ExportRows(context_.Buf_main(), name), file, "试卷中没有可以导出的题目。");
}
