// The command bar of the paper-editing page: the source of the next 打开 ("试卷文件" or
// "库内试卷"), 打开, 删除, 保存, 浏览 (with the open paper's export to Moodle XML and GIFT on its
// drop-down), 导入, 改名 and the page's own 退出, and the caption naming the open paper. The open
// paper is Buf_main, shown by the question frame in paper-edit mode; whether it came from table
// test (Chk_testedit) and its file name (Edt_testeditfilename) are set by 打开 only.
#pragma once

#include "exchange/exchangemodel.h"
#include "papers/paperedit.h"

#include <QWidget>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QToolButton;
class TFrameedit;

namespace lq {
class ScreenContext;
}

class TPaperEditBar : public QWidget {
    Q_OBJECT
public:
    TPaperEditBar(lq::ScreenContext& context, QWidget* parent, QWidget* exitButton);

    QRadioButton* Rtn_testedits1 = nullptr;        // 试卷文件
    QRadioButton* Rtn_testedits2 = nullptr;        // 库内试卷
    QToolButton* Stn_testeditopen = nullptr;       // 打开
    QToolButton* Sptn_testeditdel = nullptr;       // 删除
    QToolButton* Sptn_testeditsave = nullptr;      // 保存
    QToolButton* Sptn_testeditbrowse = nullptr;    // 浏览, with the export items
    QAction* ExportXmlItem = nullptr;              // 导出为Moodle XML...
    QAction* ExportGiftItem = nullptr;             // 导出为GIFT...
    QToolButton* Sptn_testeditimort = nullptr;     // 导入
    QToolButton* Sptn_testeditnewname = nullptr;   // 改名
    QCheckBox* Chk_testedit = nullptr;             // hidden: the open paper is a stored one
    QLineEdit* Edt_testeditfilename = nullptr;     // hidden: the open paper file
    QLabel* lbl_testedit = nullptr;                // "文件:..." or "试卷:..."

public slots:
    void Stn_testeditopenClick();
    void Sptn_testeditdelClick();
    void Sptn_testeditsaveClick();
    void Sptn_testeditbrowseClick();
    void Sptn_testeditimortClick();
    void Sptn_testeditnewnameClick();
    void ExportPaper(lq::ExchangeFormat format);

private:
    // The question frame on this page, when it is there and idle.
    TFrameedit* Frame() const;
    // The frame while a paper is shown (Buf_main open, at least one type tab).
    TFrameedit* ShownFrame() const;
    lq::PaperPlace Place() const;
    // The rows become the open paper (Buf_main) on the frame; no rows leave the frame empty.
    void ShowPaper(TFrameedit& frame, lq::Dataset&& rows);
    // The outcome's text: status texts ("提示:...") go to the frame's status line, others in a box.
    void Report(TFrameedit& frame, const lq::PaperChange& change);
    // The open paper's name: spec of its first row.
    std::string PaperName() const;

    lq::ScreenContext& context_;
};
