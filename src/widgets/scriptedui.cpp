/*
 * Replaces the interactive UI with queues filled beforehand. The constructor installs the object
 * and keeps the service it displaced, so nested instances must be destroyed in reverse order. Each
 * request takes the front entry of the queue for its kind, so entries must be queued in the order
 * the code under test will ask; order between different kinds is not checked. Requests that find
 * their queue empty go through Unexpected and get a refusal.
 */
#include "widgets/scriptedui.h"

#include "widgets/qtext.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>

namespace lq {

ScriptedUi::ScriptedUi() { previous_ = SetUi(this); }

ScriptedUi::~ScriptedUi() { SetUi(previous_); }

void ScriptedUi::Unexpected(const std::string& what) {
    unexpected.push_back(what);
    if (onUnexpected) onUnexpected(what);
}

void ScriptedUi::ShowInfo(const QString& text) { infos.push_back(text); }

void ScriptedUi::ShowError(const QString& text) { errors.push_back(text); }

bool ScriptedUi::AskYesNo(const QString& text) {
    questions.push_back(text);
    if (answers.empty()) {
        Unexpected("unscripted question: " + U8(text));
        return false;
    }
    const bool yes = answers.front();
    answers.pop_front();
    return yes;
}

QString ScriptedUi::NextName(const char* what) {
    if (fileNames.empty()) {
        Unexpected(std::string("unscripted ") + what);
        return {};
    }
    QString n = fileNames.front();
    fileNames.pop_front();
    return n;
}

QString ScriptedUi::OpenFileName(QWidget*, const QString&, const QString&, const QString&) {
    return NextName("open dialog");
}

QString ScriptedUi::SaveFileName(QWidget*, const QString&, const QString&, const QString&,
                                 const QString& defaultSuffix) {
    lastDefaultSuffix = defaultSuffix;
    QString name = NextName("save dialog");
    // An empty name stands for a cancelled dialog and must stay empty. With the default suffix
    // "txt", "out" becomes "out.txt" and "out.doc" is kept.
    if (!name.isEmpty() && !defaultSuffix.isEmpty() && QFileInfo(name).suffix().isEmpty())
        name += QLatin1Char('.') + defaultSuffix;
    return name;
}

QString ScriptedUi::OpenPictureName(QWidget*, const QString&) { return NextName("picture dialog"); }

bool ScriptedUi::ChooseFont(QWidget*, QFont& font) {
    if (fonts.empty()) {
        Unexpected("unscripted font dialog");
        return false;
    }
    auto f = fonts.front();
    fonts.pop_front();
    // An empty optional is a scripted cancel: it uses up its entry, reports nothing and leaves the
    // caller's font unchanged.
    if (!f) return false;
    font = *f;
    return true;
}

bool ScriptedUi::OpenWithDefaultProgram(const QString& path) {
    opened.push_back(path);
    // Nothing is launched; only the file's existence decides the answer.
    return QFileInfo::exists(path);
}

int ScriptedUi::RunModal(QDialog& dialog) {
    dialogTitles.push_back(dialog.windowTitle());
    if (dialogs.empty()) {
        Unexpected("unscripted dialog: " + U8(dialog.windowTitle()));
        return QDialog::Rejected;
    }
    // The entry leaves the queue before it runs, so a dialog opened from inside fill finds the
    // next entry at the front.
    auto fill = std::move(dialogs.front());
    dialogs.pop_front();
    // A fill that neither accepts nor rejects the dialog thus ends as Rejected.
    dialog.setResult(QDialog::Rejected);
    dialog.show();
    // Lets the pending show and layout events run, so fill works on a dialog that is already set
    // up on screen.
    QCoreApplication::processEvents();
    fill(dialog);
    const int result = dialog.result();
    dialog.hide();
    return result;
}

void ScriptedUi::ProcessEvents() { QCoreApplication::processEvents(); }

}  // namespace lq
