/*
 * Connects the exam dialogs to the application's screen callbacks and carries out exams that the
 * server runs. Starting an exam and offering an open one both end in TakeServerExam, which moves
 * the paper into the context's main buffer, fills the parameter row and then begins the exam. A
 * start that meets an exam already open turns into an offer to resume it. The functions that start
 * or resume return the exam's minutes, or nothing when no exam is to begin, so callers must test
 * the optional.
 */
#include "exam/examscreens.h"

#include "exam/examresult.h"
#include "exam/examrules.h"
#include "exam/serverexam.h"
#include "exam/unttestinfo.h"
#include "exam/unttestlogin.h"
#include "exam/untrandtest.h"
#include "widgets/qtext.h"
#include "widgets/screencontext.h"
#include "widgets/stringgrid.h"
#include "widgets/uiservices.h"

#include <QApplication>

namespace lq {

void TakeServerExam(ScreenContext& context, const AttemptInfo& attempt, Dataset&& paper) {
    // The paper is moved, not copied, so the caller's dataset must not be read afterwards. What
    // the main buffer held before is replaced.
    context.Buf_main() = std::move(paper);
    context.Buf_main().first();
    const ExamParameterRow row =
        MakeExamParameters(attempt.name, std::to_string(attempt.minutes), attempt.paper, attempt.kind, attempt.start);
    StringGrid& grid = context.ExamParameters();
    for (int c = 1; c < int(row.size()); ++c) grid.SetCellText(c, exampar::kRow, row[size_t(c)]);
    // Called last, when the paper and the parameter row are already in the context.
    context.BeginServerExam(attempt);
}

std::optional<int> ResumeServerExamAsked(ScreenContext& context, AttemptInfo attempt) {
    // Declining the question ends here, before ResumeServerExam is called, and the caller gets no
    // minutes.
    if (!AskYesNo(Q(ResumeQuestion(attempt)))) return std::nullopt;
    Dataset paper;
    std::string message;
    ExamCall r;
    {
        // The wait cursor covers only the server call. It is restored before the message boxes
        // below, which would otherwise appear under a busy cursor.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        r = ResumeServerExam(context.Data(), attempt.id, paper, attempt, message);
        QApplication::restoreOverrideCursor();
    }
    // Time can run out between finding the open exam and resuming it, so this result has its own
    // message instead of the general network text.
    if (r == ExamCall::Closed) {
        ShowInfo(QStringLiteral("这场考试的时间已到,服务器已经收卷评分。"));
        return std::nullopt;
    }
    if (r != ExamCall::Ok) {
        ShowInfo(QString::fromUtf8(kRulesUnreadableText));
        return std::nullopt;
    }
    TakeServerExam(context, attempt, std::move(paper));
    return attempt.minutes;
}

std::optional<int> StartExamOnServer(ScreenContext& context, const ExamStart& request) {
    Dataset served;
    AttemptInfo attempt;
    std::string message;
    const ExamCall r = StartServerExam(context.Data(), request, served, attempt, message);
    // The attempt filled in by the start call is passed on for the question. If the candidate
    // declines, the result is empty and no new exam is started in its place.
    if (r == ExamCall::OpenAlready) return ResumeServerExamAsked(context, attempt);
    if (r != ExamCall::Ok) {
        // The server's own text is shown only for a refusal that carries one; other failures get
        // the general network message.
        ShowInfo(r == ExamCall::Refused && !message.empty() ? Q(message) : QString::fromUtf8(kRulesUnreadableText));
        return std::nullopt;
    }
    TakeServerExam(context, attempt, std::move(served));
    return attempt.minutes;
}

std::optional<int> OfferOpenExam(ScreenContext& context) {
    if (!context.Data().ServerRunsExams()) return std::nullopt;
    AttemptInfo open;
    // A failed search and the absence of an open exam are treated alike: no message appears, since
    // the candidate has not asked for anything yet.
    if (FindOpenExam(context.Data(), open) != ExamCall::Ok) return std::nullopt;
    return ResumeServerExamAsked(context, open);
}

void InstallExamScreens(Screens& screens) {
    // set-up from a stored paper
    screens.runTestLogin = [](ScreenContext& context) { return RunTestLogin(context); };
    // automatic paper, for an exam or a simulated practice: the minutes when it returned OK
    screens.runRandTest = [](ScreenContext& context, const QString& caption) -> std::optional<int> {
        TFrmrandtest dlg(context, caption, context.Window());
        if (Ui().RunModal(dlg) != QDialog::Accepted) return std::nullopt;
        return dlg.Minutes();
    };
    // the result browser at hand-in
    screens.runTestInfo = [](ScreenContext& context) {
        TFrmtestinfo dlg(context, context.Window());
        Ui().RunModal(dlg);
    };
    screens.offerOpenExam = [](ScreenContext& context) { return OfferOpenExam(context); };
}

}  // namespace lq
