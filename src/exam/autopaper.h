// The automatic paper of an exam or a simulated practice: the exam time a candidate may take, the
// per-specialty settings kept in table randomset (counts and points per group, the exam time), and
// the paper drawn from the bank into the exam dataset (Buf_main) with the random papers' drawing.
// Plain logic over DataAccess and the user port; the automatic-paper dialog (untrandtest) calls it.
#pragma once

#include "core/userport.h"
#include "data/dataaccess.h"
#include "data/dataset.h"
#include "papers/randompaper.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lq {

// The time typed for an exam (the accepted exam lengths) or a simulated practice, where 0 also
// stands: a practice without a clock. nullopt for anything else.
std::optional<int> RandTestMinutes(std::string_view text, bool practice);
// The message for a time that does not stand.
std::string RandTestMinutesMessage(bool practice);

// The saved settings of a specialty: one row of randomset.
struct RandomSettings {
    bool found = false;
    std::string testtime;   // minutes, as text
    std::string tlshu;      // "count=points" lines, CR LF after each
};
// Reads the specialty's row; false when the table cannot be read.
bool LoadRandomSettings(DataAccess& data, std::string_view specCode, RandomSettings& out);
// The tlshu text of the groups: one "count=points" line per group in SettingsOrder, each ending
// with CR LF.
std::string RandomSettingsLines(const std::vector<GroupRow>& groups);
// Saves counts, points and minutes for the specialty: updates its row or appends one. Empty on
// success, else the message ("保存设置失败！"); a failed read of the table gives nullopt (nothing
// to say, as the dialog stays silent then).
std::optional<std::string> SaveRandomSettings(DataAccess& data, std::string_view specCode,
                                              const std::vector<GroupRow>& groups, int minutes);

// Draws the paper into exam: the empty test dataset is fetched into it first, then every group
// with a count gets its questions, in group order then draw order, with spec = the specialty code,
// kind without any letter, fz = points / count, df "0". keys receives the drawn questions' keys.
// The message has been shown when false.
bool DrawExamPaper(DataAccess& data, std::string_view specCode, const QuestionList& list,
                   std::vector<GroupRow>& groups, Dataset& exam, std::vector<std::string>& keys, UserPort& port,
                   const Permuter& permute = {});

}  // namespace lq
