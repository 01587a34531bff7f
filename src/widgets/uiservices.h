// Everything that waits for the user or talks to the desktop goes through one service object:
// message boxes, file/font/picture dialogs, the clipboard, opening a file with the desktop's
// default program, running our own modal dialogs and processing pending events.
// The program uses the Qt side; tests install a ScriptedUi (scriptedui.h) that answers instead.
#pragma once

#include <QFont>
#include <QImage>
#include <QString>

#include <string_view>

class QDialog;
class QPlainTextEdit;
class QWidget;

namespace lq {

class UiServices {
public:
    virtual ~UiServices() = default;

    // Modal box titled "提示", information icon, OK.
    virtual void ShowInfo(const QString& text) = 0;
    // Modal box titled "提示", question icon, Yes and No; true only for Yes.
    virtual bool AskYesNo(const QString& text) = 0;
    // Error box (the few platform errors that reach the user).
    virtual void ShowError(const QString& text) = 0;

    // File dialogs: the chosen path, or empty when cancelled. filter uses Qt's "Text (*.txt)" form.
    virtual QString OpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                 const QString& filter) = 0;
    // defaultSuffix ("test", no dot) is appended to a chosen name that has no suffix of its own.
    virtual QString SaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                 const QString& filter, const QString& defaultSuffix = QString()) = 0;
    virtual QString OpenPictureName(QWidget* parent, const QString& dir) = 0;
    // Font dialog starting at font; true and font changed when the user confirms.
    virtual bool ChooseFont(QWidget* parent, QFont& font) = 0;

    virtual QString ClipboardText() = 0;
    virtual void SetClipboardText(const QString& text) = 0;
    virtual QImage ClipboardImage() = 0;
    virtual void SetClipboardImage(const QImage& image) = 0;

    // Opens a file with the desktop's default program; false when it cannot be opened.
    virtual bool OpenWithDefaultProgram(const QString& path) = 0;
    // Runs one of our dialogs modally; returns QDialog::Accepted or QDialog::Rejected.
    virtual int RunModal(QDialog& dialog) = 0;
    // Lets the window process pending events (long loops call it after each row).
    virtual void ProcessEvents() = 0;
};

// The Qt implementation.
class QtUiServices : public UiServices {
public:
    void ShowInfo(const QString& text) override;
    bool AskYesNo(const QString& text) override;
    void ShowError(const QString& text) override;
    QString OpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override;
    QString SaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                         const QString& defaultSuffix = QString()) override;
    QString OpenPictureName(QWidget* parent, const QString& dir) override;
    bool ChooseFont(QWidget* parent, QFont& font) override;
    QString ClipboardText() override;
    void SetClipboardText(const QString& text) override;
    QImage ClipboardImage() override;
    void SetClipboardImage(const QImage& image) override;
    bool OpenWithDefaultProgram(const QString& path) override;
    int RunModal(QDialog& dialog) override;
    void ProcessEvents() override;
};

// The service in use (the Qt one unless a test installed another).
UiServices& Ui();
// Installs a service; nullptr goes back to the Qt one. Returns the previous one.
UiServices* SetUi(UiServices* ui);

// Qt's own Chinese translations and a Chinese default locale, so the standard buttons and dialogs
// speak Chinese; false when no translation file was found.
bool InstallChineseTranslations();
// Before the application object exists: dates and times of the standard dialogs (the file
// dialog's list) in Chinese form unless the user's environment already names a locale for them.
void PreferChineseDates();

// The font as it is drawn: the installed family that stands in for a missing one (宋体 on a
// system without it) and the size in points, so that a font dialog starts from what the user sees.
QFont FontAsShown(const QFont& font);

// The two message boxes of the common utilities.
void ShowInfo(const QString& text);
void ShowInfo(std::string_view text);
bool AskYesNo(const QString& text);
bool AskYesNo(std::string_view text);

// The clipboard commands of a text editor, through the service in use: cut and copy take the
// selection (nothing without one), paste replaces it.
void CutText(QPlainTextEdit* editor);
void CopyText(QPlainTextEdit* editor);
void PasteText(QPlainTextEdit* editor);

}  // namespace lq
