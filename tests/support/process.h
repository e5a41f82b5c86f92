// Running a program as a user would from a shell, on every system the tests run on: for the
// command-line tests, which look at standard output, standard error and the exit status.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rpq::test {

// Runs `program` with the arguments `args`, each given to it as it stands, in the folder `dir`:
// standard input from the file `inFile` (nothing when it is ""), standard output and error into
// the files `outFile` and `errFile` (created or emptied). Waits for it and returns its exit
// status, or -1 when it could not run or did not exit by itself (a signal).
int RunProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& dir, const std::string& inFile, const std::string& outFile,
               const std::string& errFile);

// The words of `line` as a POSIX shell splits them, without any expansion: blanks separate,
// '...' keeps everything inside, "..." keeps everything but \" and \\, and a backslash outside
// quotes keeps the next character. The command-line tests write their arguments so.
std::vector<std::string> ShellWords(std::string_view line);

}  // namespace rpq::test
