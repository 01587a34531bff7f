// The batch-import frame's items for exchange files: a GIFT, Aiken or Moodle XML file into the bank
// of the frame's specialty (counts shown, then Yes/No), and the bank or the chosen chapter out as
// Moodle XML or GIFT. They sit in the frame's bank menu ("追加浏览题库").
#pragma once

#include <QObject>

#include <string>
#include <vector>

class QAction;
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

// Gives every batch-import frame the exchange items.
void InstallExchangeMenus(Screens& screens);

}  // namespace lq
