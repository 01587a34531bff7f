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
// The lines that contain own as a substring; letter case must match.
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

class TOncePost {
public:
    // The check of the program entry: ends the process (exit code 0) when another copy runs.
    // argumentCount: the command-line arguments after the program name.
    void Check(const std::string& identifier, int argumentCount);
};

// Creates the guard (kept until the program ends) and runs its check.
void CheckSingleInstance(const std::string& identifier, int argumentCount);

}  // namespace lq
