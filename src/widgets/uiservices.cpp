#include "widgets/uiservices.h"

#include "widgets/qtext.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QMessageBox>
#include <QUrl>

namespace lq {

namespace {
UiServices* g_current = nullptr;

QWidget* BoxParent() { return QApplication::activeWindow(); }
}  // namespace

UiServices& Ui() {
    static QtUiServices production;
    return g_current ? *g_current : production;
}

UiServices* SetUi(UiServices* ui) {
    UiServices* prev = g_current;
    g_current = ui;
    return prev;
}

void ShowInfo(const QString& text) { Ui().ShowInfo(text); }
void ShowInfo(std::string_view text) { Ui().ShowInfo(Q(text)); }
bool AskYesNo(const QString& text) { return Ui().AskYesNo(text); }
bool AskYesNo(std::string_view text) { return Ui().AskYesNo(Q(text)); }

void QtUiServices::ShowInfo(const QString& text) {
    QMessageBox::information(BoxParent(), QStringLiteral("提示"), text, QMessageBox::Ok);
}

bool QtUiServices::AskYesNo(const QString& text) {
    return QMessageBox::question(BoxParent(), QStringLiteral("提示"), text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void QtUiServices::ShowError(const QString& text) {
    QMessageBox::critical(BoxParent(), QStringLiteral("错误"), text, QMessageBox::Ok);
}

QString QtUiServices::OpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                   const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString QtUiServices::SaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                   const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString QtUiServices::OpenPictureName(QWidget* parent, const QString& dir) {
    return QFileDialog::getOpenFileName(parent, QString(), dir,
                                        QStringLiteral("图片 (*.jpg *.jpeg *.png *.bmp *.gif);;所有文件 (*)"));
}

bool QtUiServices::ChooseFont(QWidget* parent, QFont& font) {
    bool ok = false;
    const QFont f = QFontDialog::getFont(&ok, font, parent);
    if (ok) font = f;
    return ok;
}

QString QtUiServices::ClipboardText() { return QApplication::clipboard()->text(); }
void QtUiServices::SetClipboardText(const QString& text) { QApplication::clipboard()->setText(text); }
QImage QtUiServices::ClipboardImage() { return QApplication::clipboard()->image(); }
void QtUiServices::SetClipboardImage(const QImage& image) { QApplication::clipboard()->setImage(image); }

bool QtUiServices::OpenWithDefaultProgram(const QString& path) {
    const QFileInfo fi(path);
    if (!fi.exists()) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(fi.absoluteFilePath()));
}

int QtUiServices::RunModal(QDialog& dialog) { return dialog.exec(); }

void QtUiServices::ProcessEvents() { QCoreApplication::processEvents(); }

}  // namespace lq
