// The single-instance guard: a second copy of the program leaves its identifier in the
// hand-over file and ends before any window exists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lq {

// Executable file names (no directory, not cut short) of this user's running processes, in the
// order the system lists them, without the first one.
std::vector<std::string> ProcessNames();
// The lines equal to own (letter case must match): another program whose name merely contains
// this one's (lanqiao-standalone beside lanqiao) is not a copy.
int CountCopies(const std::vector<std::string>& names, std::string_view own);
// This program's executable file name without directory and extension.
std::string OwnProgramName();
// The executable name without directory and extension ("/a/b/exam.exe" -> "exam").
std::string ProgramNameOf(std::string_view path);
// ".postit.tmp" in the temporary directory.
std::string PostItPath();
// Creates or empties the file and writes the identifier and CR LF; false when it cannot, and when
// the path is a link or not a regular file of this user.
bool WritePostIt(const std::string& path, std::string_view identifier);

// The request to come to the front that a second copy leaves for the running one:
// ".<own>.front" in the temporary directory, holding the second copy's process id. The running
// copy removes it once its window is in front.
std::string FrontRequestPath(std::string_view own);
// Leaves the request and waits up to waitMs for the running copy to take it away; true when it
// did, false when it did not (or the request could not be left).
bool RequestFront(const std::string& path, int waitMs);
// The running copy's side: whether a request of this user is waiting.
bool FrontRequested(const std::string& path);
inline constexpr int kFrontWaitMs = 5000;
// What a second copy says when the running copy did not come to the front.
extern const char* const kNotInFrontText;

class TOncePost {
public:
    // The check of the program entry: ends the process (exit code 0) when another copy runs,
    // after asking it to come to the front; notInFront runs first when it did not.
    // argumentCount: the command-line arguments after the program name.
    void Check(const std::string& identifier, int argumentCount, void (*notInFront)() = nullptr);
};

// Creates the guard (kept until the program ends) and runs its check.
void CheckSingleInstance(const std::string& identifier, int argumentCount, void (*notInFront)() = nullptr);

}  // namespace lq
