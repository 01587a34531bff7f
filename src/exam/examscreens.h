// Installs the exam screens: the set-up dialogs and the result browser.
#pragma once

namespace lq {

struct Screens;

void InstallExamScreens(Screens& screens);

}  // namespace lq
