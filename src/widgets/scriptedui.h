// The test side of the UI services: records every message and answers from a script.
// A question, dialog or file name nobody scripted is reported through onUnexpected
// (tests point it at ADD_FAILURE) and answered with No / Rejected / empty.
#pragma once

#include "widgets/uiservices.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lq {

class ScriptedUi : public UiServices {
public:
    ScriptedUi();                  // installs itself as the service in use
    ~ScriptedUi() override;        // puts the previous service back

    // --- script ---
    void AnswerNext(bool yes) { answers.push_back(yes); }
    void NextFileName(const QString& path) { fileNames.push_back(path); }
    void NextFont(std::optional<QFont> font) { fonts.push_back(std::move(font)); }
    // The function gets the dialog shown (not yet accepted); it fills edits and presses buttons.
    // The dialog's result afterwards is what RunModal returns.
    void NextDialog(std::function<void(QDialog&)> fill) { dialogs.push_back(std::move(fill)); }

    // --- record ---
    std::vector<QString> infos;        // ShowInfo texts in order
    std::vector<QString> errors;       // ShowError texts
    std::vector<QString> questions;    // AskYesNo texts
    std::vector<QString> opened;       // OpenWithDefaultProgram paths
    std::vector<QString> dialogTitles; // window titles of the dialogs run
    QString lastDefaultSuffix;         // of the last save dialog
    QString clipboardText;
    QImage clipboardImage;
    std::vector<std::string> unexpected;
    std::function<void(const std::string&)> onUnexpected;

    // The last ShowInfo text, or empty.
    QString LastInfo() const { return infos.empty() ? QString() : infos.back(); }
    // True when nothing scripted is left over.
    bool ScriptUsedUp() const { return answers.empty() && fileNames.empty() && fonts.empty() && dialogs.empty(); }

    std::deque<bool> answers;
    std::deque<QString> fileNames;
    std::deque<std::optional<QFont>> fonts;
    std::deque<std::function<void(QDialog&)>> dialogs;

    void ShowInfo(const QString& text) override;
    bool AskYesNo(const QString& text) override;
    void ShowError(const QString& text) override;
    QString OpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override;
    // As the dialog does, the default suffix is appended to a scripted name without a suffix.
    QString SaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                         const QString& defaultSuffix = QString()) override;
    QString OpenPictureName(QWidget* parent, const QString& dir) override;
    bool ChooseFont(QWidget* parent, QFont& font) override;
    QString ClipboardText() override { return clipboardText; }
    void SetClipboardText(const QString& text) override { clipboardText = text; }
    QImage ClipboardImage() override { return clipboardImage; }
    void SetClipboardImage(const QImage& image) override { clipboardImage = image; }
    // Succeeds when the file exists (as the desktop would), recording the path either way.
    bool OpenWithDefaultProgram(const QString& path) override;
    int RunModal(QDialog& dialog) override;
    void ProcessEvents() override;

private:
    void Unexpected(const std::string& what);
    QString NextName(const char* what);
    UiServices* previous_ = nullptr;
};

}  // namespace lq
