// The batch-import frame's items for exchange files: a GIFT, Aiken or Moodle XML file into the bank
// of the frame's specialty (counts shown, then Yes/No), and the bank or the chosen chapter out as
// Moodle XML or GIFT. They sit in the frame's bank menu ("追加浏览题库").
#pragma once

#include "exchange/exchangemodel.h"

#include <QObject>

#include <string>
#include <vector>

class QAction;
class QWidget;
class TFramepladd;

namespace lq {

class ScreenContext;
struct Screens;

class ExchangeMenu : public QObject {
    Q_OBJECT
public:
    // Adds the items to the frame's bank menu; owned by the frame.
    ExchangeMenu(TFramepladd& frame, ScreenContext& context);

    QAction* ImportItem = nullptr;          // "从GIFT/Aiken/Moodle XML文件导入..."
    QAction* ExportBankItem = nullptr;      // "导出本专业题库..."
    QAction* ExportChapterItem = nullptr;   // "导出此章题目..."

    void ImportFile();
    void ExportQuestions(bool chapterOnly);

private:
    // New chapters and types of an import join the frame's lists and their list files.
    void AddToLists(const std::vector<std::string>& chapters, const std::vector<std::string>& kinds);

    TFramepladd& frame_;
    ScreenContext& context_;
};

struct ExportSet;

// The save dialog of an export, offering Moodle XML and GIFT (the preferred one first) with the
// base name; the file name with its extension, empty when none was chosen.
std::string ChooseExportFile(QWidget* owner, const std::string& base, ExchangeFormat preferred);
// Writes the gathered questions in the format of the file's extension and says how it went: the
// count written and the questions left out, or why nothing was written (emptyText when there was
// nothing to write).
bool WriteExportSet(const ExportSet& set, const std::string& file, const std::string& emptyText);

// Gives every batch-import frame the exchange items.
void InstallExchangeMenus(Screens& screens);

}  // namespace lq
