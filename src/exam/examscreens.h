// Installs the exam screens: the set-up dialogs and the result browser.
#pragma once

#include <optional>

namespace lq {

struct Screens;
class ScreenContext;
class Dataset;
struct AttemptInfo;
struct ExamStart;

void InstallExamScreens(Screens& screens);

// An exam the data server started or holds open, put on display: Buf_main gets its paper, the
// parameter row its candidate, time, paper, kind and the server's start time, and the main window
// its attempt (answers to the server, the server's clock).
void TakeServerExam(ScreenContext& context, const AttemptInfo& attempt, Dataset&& paper);
// Asks whether to go on with the open exam (the resume question) and takes it from the server:
// the minutes of the exam when the candidate goes on, after the message when it cannot.
std::optional<int> ResumeServerExamAsked(ScreenContext& context, AttemptInfo attempt);
// A set-up's start of an exam the server runs: started, or the open one taken up again (the
// minutes), or nothing after the message.
std::optional<int> StartExamOnServer(ScreenContext& context, const ExamStart& request);
// After a login: the caller's open exam on the server, offered as above.
std::optional<int> OfferOpenExam(ScreenContext& context);

}  // namespace lq
