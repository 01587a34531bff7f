// One question of the score report beside it: the full text, the key, and how the candidates
// answered (the options with the key marked for a choice question, otherwise the most frequent
// answers with their mean grade).
#pragma once

#include "analysis/itemstats.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QTableWidget;
class QToolButton;

class TFrmanalysisitem : public QDialog {
    Q_OBJECT
public:
    TFrmanalysisitem(const lq::QuestionStats& question, int candidates, QWidget* parent = nullptr);

    QLabel* Lbl_caption = nullptr;        // number, type, points, facility, discrimination
    QPlainTextEdit* Memo_text = nullptr;  // the text and the key
    QTableWidget* SGrid_answers = nullptr;  // 答案 / 人数 / 比例 (/ 平均得分率)
    QToolButton* Sptn_close = nullptr;    // "关闭"
};
