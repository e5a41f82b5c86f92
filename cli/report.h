// How the command line reports what went wrong, and the one place where what a command throws
// becomes a message on standard error and the process's exit status.
//
// Every runtime error is one line "rpq: error: FILE: cause" (or "rpq: error: cause" when no file
// the user gave is concerned), with FILE as the user typed it. The cause begins lower-case,
// except the file layer's fixed texts ("Cannot open file ...", "Stream read error", ...), which
// are quoted as they are, and a file name, which keeps its spelling.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"

namespace rpq::cli {

class TerminalFeedback;

// A file a command was given: the path the core was handed and the name the user typed.
struct NamedFile {
    std::string path;
    std::string named;
};

// "rpq: error: FILE: cause" for `message`, a message of the core: FILE is the file among `files`
// that the message leads with (by its path, its name as typed or its file name, a lead then
// dropped), or else names (the longest whole path it holds, else a file name standing alone);
// "rpq: error: cause" when it names none.
std::string ErrorLine(const std::string& message, const std::vector<NamedFile>& files);

// Writes "rpq: error: FILE: cause" ("rpq: error: cause" when `file` is empty) on standard error,
// after whatever standard output holds.
void PrintError(std::string_view file, std::string_view cause);

// The exit status for `error`, which ended a command, after its message on standard error:
// CommandExit's own status; `errorStatus` for an rpq::Error (its line from ErrorLine), for
// std::bad_alloc ("out of memory") and for any other exception.
int ExitStatusFor(const std::exception_ptr& error, const std::vector<NamedFile>& files = {},
                  int errorStatus = kExitError);

// Called in a command's `catch (...)`: passes CommandExit (the process's status) and usage errors
// (CLI::Error) on as they are, and reports any other exception by ExitStatusFor, thrown on as
// CommandExit with that status. With `feedback`, its status line is ended first.
[[noreturn]] void Failed(const std::vector<NamedFile>& files = {},
                         TerminalFeedback* feedback = nullptr, int errorStatus = kExitError);

}  // namespace rpq::cli
