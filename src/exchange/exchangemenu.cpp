// Exchange files from the batch-import frame.
#include "exchange/exchangemenu.h"

#include "bank/pladdframe.h"
#include "bank/questiontext.h"
#include "core/utilities.h"
#include "exchange/exchangebank.h"
#include "widgets/qtext.h"
#include "widgets/screencontext.h"
#include "widgets/uiservices.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QProgressBar>

#include <algorithm>
#include <filesystem>

namespace lq {

namespace {

// Puts exchange import and export into the bank menu of the batch-import frame.
// InstallExchangeMenus wraps the frame factory, so that a new frame gets an ExchangeMenu whose
// actions run through the frame's RunCommand. ImportFile goes from the file dialog through
// reading, planning and a Yes/No question to the save, and then extends the frame's lists; the
// bank is not written before the Yes. ExportQuestions asks for the file first, then lets
// WriteExportSet write what ExportBank gathered and report the result.
std::vector<std::string> Items(const QComboBox* box) {
    std::vector<std::string> out;
    for (int i = 0; i < box->count(); ++i) out.push_back(U8(box->itemText(i)));
    return out;
}

// Each note begins with a line break, so the result can be appended straight to a sentence and is
// empty when there are no notes.
std::string NotesText(const std::vector<std::string>& notes) {
    std::string t;
    const size_t shown = std::min<size_t>(notes.size(), 10);
    for (size_t i = 0; i < shown; ++i) t += "\r\n" + notes[i];
    if (notes.size() > shown) t += "\r\n……另有 " + std::to_string(notes.size() - shown) + " 道";
    return t;
}

}  // namespace

// The frame is the QObject parent, so this object is deleted with it and frame_ stays valid for as
// long as the actions can fire.
ExchangeMenu::ExchangeMenu(TFramepladd& frame, ScreenContext& context)
    : QObject(&frame), frame_(frame), context_(context) {
    QMenu* menu = frame.PopupBank;
    menu->addSeparator();
    ImportItem = menu->addAction(QStringLiteral("从GIFT/Aiken/Moodle XML文件导入..."));
    ExportBankItem = menu->addAction(QStringLiteral("导出本专业题库..."));
    ExportChapterItem = menu->addAction(QStringLiteral("导出此章题目..."));
    connect(ImportItem, &QAction::triggered, this, [this] { frame_.RunCommand([this] { ImportFile(); }); });
    connect(ExportBankItem, &QAction::triggered, this,
            [this] { frame_.RunCommand([this] { ExportQuestions(false); }); });
    connect(ExportChapterItem, &QAction::triggered, this,
            [this] { frame_.RunCommand([this] { ExportQuestions(true); }); });
}

void ExchangeMenu::ImportFile() {
    const QString path = Ui().OpenFileName(
        &frame_, QStringLiteral("导入其他题库的题目"), QString(),
        QStringLiteral("题库交换文件 (*.gift *.txt *.xml);;GIFT (*.gift *.txt);;Aiken (*.txt);;Moodle XML (*.xml);;"
                       "所有文件 (*)"));
    if (path.isEmpty()) return;
    // Lets pending events run, so the window can repaint where the dialog stood before the reading
    // blocks it.
    Ui().ProcessEvents();
    const ExchangeRead read = ReadExchange(U8(path));
    if (!read.ok()) {
        ShowInfo(read.error);
        return;
    }
    if (read.questions.empty()) {
        // An empty plan makes the preview report 0 questions, yet it still lists what was skipped,
        // bad or noted in the file.
        ImportPlan none;
        ShowInfo("文件中没有可以导入的题目。\r\n" + ImportPreview(read, none));
        return;
    }
    // No selection becomes an empty chapter, which PlanImport refuses only when some question has
    // no category of its own.
    const std::string chapter = frame_.CbbKM->currentIndex() < 0 ? "" : U8(frame_.CbbKM->currentText());
    const std::vector<std::string> kinds = Items(frame_.CbbTX);
    const ImportPlan plan = PlanImport(read, chapter, kinds);
    if (!plan.error.empty()) {
        ShowInfo(plan.error);
        return;
    }
    if (!AskYesNo("要将文件中的题目写入本专业(" + context_.CurrentSpecName() + ")的题库吗?\r\n" +
                  ImportPreview(read, plan)))
        return;
    std::string error;
    const int saved = ImportIntoBank(context_.Data(), frame_.SpecCode, plan, frame_.CommandUi(), error);
    // KindForFamily falls back on a built-in name when the list has no fitting type; such names
    // are collected here, each once.
    std::vector<std::string> newKinds;
    for (const auto& row : plan.rows)
        if (std::find(kinds.begin(), kinds.end(), row.kind) == kinds.end() &&
            std::find(newKinds.begin(), newKinds.end(), row.kind) == newKinds.end())
            newKinds.push_back(row.kind);
    // The names come from the whole plan, so after a partial import the lists can gain a chapter
    // whose questions were not saved.
    if (saved > 0) AddToLists(NewChapters(plan, Items(frame_.CbbKM)), newKinds);
    ShowInfo(error.empty() ? "成功导入 " + std::to_string(saved) + " 道题。" : error);
}

void ExchangeMenu::AddToLists(const std::vector<std::string>& chapters, const std::vector<std::string>& kinds) {
    auto add = [](QComboBox* box, const std::vector<std::string>& fresh, const std::string& file) {
        if (fresh.empty()) return;
        // Remembered because clearing the box below loses the selection.
        const int chosen = box->currentIndex();
        std::vector<std::string> items;
        // Collected before the box may be cleared, since these entries plus the new ones become
        // the list file; blank entries are not written.
        for (const auto& i : Items(box))
            if (!Trim(i).empty()) items.push_back(i);
        // The one empty entry of a missing list makes way for real entries.
        if (box->count() == 1 && box->itemText(0).isEmpty()) box->clear();
        for (const auto& f : fresh) {
            items.push_back(f);
            box->addItem(Q(f));
        }
        // When a single blank entry was replaced, old index 0 now selects the first new entry; -1
        // stays no selection.
        box->setCurrentIndex(chosen < box->count() ? chosen : -1);
        if (!WriteListFile(file, items)) ShowInfo("无法写入列表文件 " + file);
    };
    // The chapter list file depends on the specialty, while the type list path takes no specialty
    // code.
    add(frame_.CbbKM, chapters, ChapterListPath(frame_.SpecCode));
    add(frame_.CbbTX, kinds, KindListPath());
}

void ExchangeMenu::ExportQuestions(bool chapterOnly) {
    std::string chapter;
    if (chapterOnly) {
        if (frame_.CbbKM->currentIndex() < 0) {
            ShowInfo(std::string_view("请选择章节!"));
            return;
        }
        chapter = U8(frame_.CbbKM->currentText());
    }
    const std::string base = context_.CurrentSpecName() + (chapter.empty() ? "" : "-" + chapter);
    const std::string file = ChooseExportFile(&frame_, base, ExchangeFormat::MoodleXml);
    if (file.empty()) return;
    Ui().ProcessEvents();
    // The bank is queried only after a file was chosen, so a cancelled dialog costs no fetch.
    WriteExportSet(ExportBank(context_.Data(), frame_.SpecCode, chapter), file,
                   (chapter.empty() ? std::string("本专业") : chapter + " ") + "没有可以导出的题目。");
}

std::string ChooseExportFile(QWidget* owner, const std::string& base, ExchangeFormat preferred) {
    const bool gift = preferred == ExchangeFormat::Gift;
    const QString xmlFilter = QStringLiteral("Moodle XML (*.xml)"), giftFilter = QStringLiteral("GIFT (*.gift)");
    // The preferred format's filter goes first in the list, matching the extension of the
    // suggested name.
    const QString path = Ui().SaveFileName(owner, QStringLiteral("导出题目"), Q(base + (gift ? ".gift" : ".xml")),
                                           gift ? giftFilter + ";;" + xmlFilter : xmlFilter + ";;" + giftFilter);
    if (path.isEmpty()) return {};
    std::string file = U8(path);
    // A name typed without an extension gets the preferred one, since WriteExportSet derives the
    // format from the extension alone.
    if (std::filesystem::path(file).extension().empty()) file += gift ? ".gift" : ".xml";
    return file;
}

bool WriteExportSet(const ExportSet& set, const std::string& file, const std::string& emptyText) {
    if (!set.error.empty()) {
        ShowInfo(set.error);
        return false;
    }
    if (set.questions.empty()) {
        ShowInfo(emptyText + NotesText(set.notes));
        return false;
    }
    std::string error;
    const ExchangeFormat format = ExportFormatOf(file);
    // A copy, because the writer appends the questions its format cannot hold; the final count
    // then covers both kinds of omission.
    std::vector<std::string> notes = set.notes;
    size_t written = 0;
    if (!WriteExchangeFile(file, format, set.questions, error, &notes, &written)) {
        ShowInfo(error);
        return false;
    }
    std::string done = "已把 " + std::to_string(written) + " 道题导出为" + ExchangeFormatName(format) +
                       "文件:\r\n" + file;
    if (!notes.empty())
        done += "\r\n有 " + std::to_string(notes.size()) + " 道题无法导出:" + NotesText(notes);
    ShowInfo(done);
    return true;
}

// Must run after the factory is set, as without one it does nothing. Each call adds a further
// wrapper, so a second call would give every frame the items twice.
void InstallExchangeMenus(Screens& screens) {
    auto make = screens.createPladdFrame;
    if (!make) return;
    // The old factory is captured by value, because this assignment overwrites the member it came
    // from.
    screens.createPladdFrame = [make](ScreenContext& context, QWidget* panel) -> QWidget* {
        QWidget* w = make(context, panel);
        // The new object is not kept here, as the frame owns it. A null or a widget of another
        // class passes through unchanged.
        if (auto* frame = qobject_cast<TFramepladd*>(w)) new ExchangeMenu(*frame, context);
        return w;
    };
}

}  // namespace lq
