/*
 * Routes message boxes, file and font dialogs, the clipboard and the opening of files through one
 * replaceable service object. Ui() hands out the object given to SetUi or, without one, a built-in
 * Qt implementation. The free message functions and the cut, copy and paste commands go through
 * Ui(), so a substitute receives their calls too. Separate functions install Chinese texts for
 * Qt's own dialogs and choose Chinese dates.
 */
#include "widgets/uiservices.h"

#include "widgets/documentopener.h"
#include "widgets/qtext.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QGridLayout>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSpacerItem>
#include <QTranslator>
#include <QUrl>

namespace lq {

namespace {
// Not owned; null means that the built-in implementation serves.
UiServices* g_current = nullptr;

// Null when none of the program's windows is active; the box then has no parent.
QWidget* BoxParent() { return QApplication::activeWindow(); }

// A message box at least wide enough for its title: window managers cut a title wider than the
// box to "…".
int RunBox(QMessageBox::Icon icon, const QString& title, const QString& text, QMessageBox::StandardButtons buttons,
           QMessageBox::StandardButton deflt) {
    QMessageBox box(icon, title, text, buttons, BoxParent());
    box.setDefaultButton(deflt);
    // A zero-height spacer in a new last row, spanning all columns, forces the grid to at least
    // 260 pixels. This relies on the box using a grid layout; with another kind the box keeps its
    // natural width.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(260, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0, 1,
                      grid->columnCount());
    return box.exec();
}

}  // namespace

namespace {
// Texts of the standard dialogs that Qt's own Chinese translation leaves in English.
class MissingChineseTexts : public QTranslator {
public:
    using QTranslator::QTranslator;
    // The texts sit in translate() and not in a loaded file, so the base class would report this
    // translator as empty.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override {
        // Limited to these two contexts so that words such as "File" elsewhere keep their own
        // translation. A null string makes Qt ask the next translator.
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0 && qstrcmp(context, "QFileSystemModel") != 0)
            return {};
        static const struct { const char* en; const char* zh; } kTexts[] = {
            {"Folder", "文件夹"}, {"File", "文件"}, {"%1 File", "%1 文件"}, {"Drive", "驱动器"},
            {"Shortcut", "快捷方式"}, {"Alias", "别名"}, {"Unknown", "未知"}, {"Size", "大小"},
        };
        // The source must match exactly; "%1" stays in the translation for the caller to fill in.
        for (const auto& t : kTexts)
            if (qstrcmp(source, t.en) == 0) return QString::fromUtf8(t.zh);
        return {};
    }
};
}  // namespace

bool InstallChineseTranslations() {
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    bool loaded = false;
    for (const char* name : {"qtbase_zh_CN", "qt_zh_CN"}) {
        // The application object must exist by now: it is the parent that deletes the translators.
        auto* tr = new QTranslator(QCoreApplication::instance());
        if (tr->load(QLatin1String(name), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(tr);
            loaded = true;
        } else {
            delete tr;
        }
    }
    // installed last, so asked first
    QCoreApplication::installTranslator(new MissingChineseTexts(QCoreApplication::instance()));
    // Tells only whether one of Qt's own files was found; the built-in texts are installed in
    // either case.
    return loaded;
}

void PreferChineseDates() {
    // LC_ALL overrides LC_TIME, so both are checked and a choice made in either stands. LANG is
    // not consulted: with only LANG set to English, dates still become Chinese. Call this before
    // the locale is first read.
    if (qEnvironmentVariableIsEmpty("LC_ALL") && qEnvironmentVariableIsEmpty("LC_TIME"))
        qputenv("LC_TIME", "zh_CN.UTF-8");
}

UiServices& Ui() {
    // Created on the first call and kept until the program ends.
    static QtUiServices production;
    return g_current ? *g_current : production;
}

UiServices* SetUi(UiServices* ui) {
    // The previous pointer is returned so that the caller can put it back; null stands for the
    // built-in object in both directions. The object passed in must outlive its use here.
    UiServices* prev = g_current;
    g_current = ui;
    return prev;
}

void ShowInfo(const QString& text) { Ui().ShowInfo(text); }
void ShowInfo(std::string_view text) { Ui().ShowInfo(Q(text)); }
bool AskYesNo(const QString& text) { return Ui().AskYesNo(text); }
bool AskYesNo(std::string_view text) { return Ui().AskYesNo(Q(text)); }

namespace {
// The selection with its paragraph separators as line breaks.
QString SelectedText(const QPlainTextEdit* editor) {
    QString text = editor->textCursor().selectedText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    // A soft break within a paragraph arrives as this character instead.
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}
}  // namespace

void CutText(QPlainTextEdit* editor) {
    if (!editor || !editor->textCursor().hasSelection() || editor->isReadOnly()) return;
    // The text must be read before the removal, which empties the selection. textCursor() returns
    // a copy, but removing through it changes the editor's document.
    Ui().SetClipboardText(SelectedText(editor));
    editor->textCursor().removeSelectedText();
}

void CopyText(QPlainTextEdit* editor) {
    // Without a selection the clipboard keeps its content. A read-only editor may be copied from,
    // though not cut.
    if (!editor || !editor->textCursor().hasSelection()) return;
    Ui().SetClipboardText(SelectedText(editor));
}

void PasteText(QPlainTextEdit* editor) {
    if (!editor || editor->isReadOnly()) return;
    const QString text = Ui().ClipboardText();
    // Inserting replaces a selection, so the test keeps it from being deleted when the clipboard
    // holds no text, for example only an image.
    if (!text.isEmpty()) editor->insertPlainText(text);
}

void QtUiServices::ShowInfo(const QString& text) {
    RunBox(QMessageBox::Information, QStringLiteral("提示"), text, QMessageBox::Ok, QMessageBox::Ok);
}

bool QtUiServices::AskYesNo(const QString& text) {
    // No is the default button, so pressing Enter at once declines.
    return RunBox(QMessageBox::Question, QStringLiteral("提示"), text, QMessageBox::Yes | QMessageBox::No,
                  QMessageBox::No) == QMessageBox::Yes;
}

void QtUiServices::ShowError(const QString& text) {
    RunBox(QMessageBox::Critical, QStringLiteral("错误"), text, QMessageBox::Ok, QMessageBox::Ok);
}

QString QtUiServices::OpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                   const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString QtUiServices::SaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                   const QString& filter, const QString& defaultSuffix) {
    // The static function has no parameter for a suffix, so a dialog object is used when one is
    // given: "report" with the suffix "txt" is returned as "report.txt".
    if (defaultSuffix.isEmpty()) return QFileDialog::getSaveFileName(parent, caption, dir, filter);
    QFileDialog dialog(parent, caption, dir, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(defaultSuffix);
    // Cancelling gives an empty string, as the static function does.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

QString QtUiServices::OpenPictureName(QWidget* parent, const QString& dir) {
    return QFileDialog::getOpenFileName(parent, QString(), dir,
                                        QStringLiteral("图片 (*.jpg *.jpeg *.png *.bmp *.gif);;所有文件 (*)"));
}

QFont FontAsShown(const QFont& font) {
    // QFontInfo describes the font actually drawn, which differs from the requested one when that
    // family is not installed. It also gives a point size for a font set in pixels, whose own
    // pointSizeF() is -1.
    const QFontInfo drawn(font);
    QFont shown = font;
    shown.setFamilies({drawn.family()});
    shown.setStyleName(drawn.styleName());
    shown.setPointSizeF(drawn.pointSizeF());
    return shown;
}

bool QtUiServices::ChooseFont(QWidget* parent, QFont& font) {
    bool ok = false;
    const QFont f = QFontDialog::getFont(&ok, FontAsShown(font), parent);
    // On cancel the dialog returns its initial font, here the resolved one, so it is copied only
    // on acceptance and the caller's original request survives.
    if (ok) font = f;
    return ok;
}

QString QtUiServices::ClipboardText() { return QApplication::clipboard()->text(); }
void QtUiServices::SetClipboardText(const QString& text) { QApplication::clipboard()->setText(text); }
QImage QtUiServices::ClipboardImage() { return QApplication::clipboard()->image(); }
void QtUiServices::SetClipboardImage(const QImage& image) { QApplication::clipboard()->setImage(image); }

bool QtUiServices::OpenWithDefaultProgram(const QString& path) {
    const QFileInfo fi(path);
    // A missing file is refused before the desktop is asked. A later message from the opener goes
    // through lq::ShowInfo, and so to whichever service is current at that moment.
    if (!fi.exists()) return false;
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // The opener reports later when the desktop has no program for the file.
    return OpenDocument(fi.absoluteFilePath(), [](const QString& message) { lq::ShowInfo(message); });
#else
    return QDesktopServices::openUrl(QUrl::fromLocalFile(fi.absoluteFilePath()));
#endif
}

int QtUiServices::RunModal(QDialog& dialog) { return dialog.exec(); }

// Event handlers run inside this call, so the caller's data must be in a consistent state
// beforehand.
void QtUiServices::ProcessEvents() { QCoreApplication::processEvents(); }

}  // namespace lq
