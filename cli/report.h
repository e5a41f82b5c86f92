// How the command line reports what went wrong, and the one place where what a command throws
// becomes a message on standard error and the process's exit status.
//
// Every runtime error is one line "rpq: error: FILE: cause" (or "rpq: error: cause" when no file
// the user gave is concerned), with FILE as the user typed it, taken from the file the error
// concerns. A cause that begins with a sentence of ours begins lower-case; the file layer's fixed
// texts ("Cannot open file ...", "Stream read error", ...) and names keep their spelling.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "toolkit/errors.h"

namespace rpq::cli {

class TerminalFeedback;

// A file a command was given: the path the core was handed and the name the user typed.
struct NamedFile {
    std::string path;
    std::string named;
};

// "rpq: error: FILE: cause" for `error`: FILE is the file among `files` that the error concerns
// (Error::File), the one given as that path or the folder given that holds it, and the cause the
// error's without the file put in front. "rpq: error: message" when it concerns none of them.
std::string ErrorLine(const Error& error, const std::vector<NamedFile>& files);

// Writes "rpq: error: FILE: cause" ("rpq: error: cause" when `file` is empty) on standard error,
// after whatever standard output holds. `cause` is written in lower case by the caller.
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
