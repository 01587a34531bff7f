// The study library frame on page 1: the list of articles on the left, the open article in a
// plain-text editor on the right with its category and title, and the commands to write, save,
// delete and sort articles.
#pragma once

#include "library/booklibrary.h"

#include <QWidget>

#include <memory>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QToolButton;

namespace lq {
class ScreenContext;
class StringGrid;
struct CellCanvas;
struct CellState;
struct Screens;
}

class TFramebook : public QWidget {
    Q_OBJECT
public:
    TFramebook(lq::ScreenContext& context, QWidget* parent = nullptr);
    ~TFramebook() override;

    // Lays out the list and fills it from the store.
    void Load();

    lq::BookLibrary& Library() { return library_; }

    // --- controls ---
    QWidget* Panel1 = nullptr;
    QToolButton* Sptnaddbook = nullptr;    // 增加
    QToolButton* Sptndelebook = nullptr;   // 删除
    QToolButton* Sptnsavebook = nullptr;   // 保存
    QToolButton* Sptnexitbook = nullptr;   // 退出
    QSplitter* Splitter1 = nullptr;
    lq::StringGrid* SGrid_book = nullptr;
    QComboBox* ComboBox1 = nullptr;        // sort order
    QPushButton* BitBtn1 = nullptr;        // 排序
    QToolButton* SpeedButton1 = nullptr;   // font
    QToolButton* SpeedButton2 = nullptr;   // cut
    QToolButton* SpeedButton3 = nullptr;   // copy
    QToolButton* SpeedButton4 = nullptr;   // paste
    QPlainTextEdit* Memo1 = nullptr;
    QComboBox* Cbb_lib = nullptr;
    QLineEdit* Edt_title = nullptr;

public slots:
    void SGrid_bookDblClick();
    void SptnaddbookClick();
    void SptnsavebookClick();
    void SptndelebookClick();
    void SptnexitbookClick();
    void BitBtn1Click();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void SpeedButton4Click();
    // Cell colours: selected or focused 192,220,192; fixed 214,224,237, centred; others default.
    void SGrid_bookPrepareCanvas(int col, int row, const lq::CellState& state, lq::CellCanvas& canvas);

    // Opens the article of a list row (1-based grid row).
    void OpenRow(int row);

private:
    void ShowEntries();
    void ShowEntry(int index);
    void AppendEntryRow(int index);
    void AddCategory(const QString& lib);
    void SelectOpenRow();

    lq::ScreenContext& context_;
    lq::BookLibrary library_;
};

namespace lq {
// Plugs the library frame into the main window's screens.
void InstallLibraryScreens(Screens& screens);
}  // namespace lq
