#include "cli/report.h"

#include <cstdio>
#include <new>

#include "cli/terminal_feedback.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"

namespace rpq::cli {

namespace {

// The file layer's own texts: they begin a cause as they are written.
constexpr std::string_view kFixedTexts[] = {"Cannot open file", "Cannot create file",
                                            "Stream read error", "Stream write error",
                                            "List index out of bounds"};

bool IsUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool IsLower(char c) {
    return c >= 'a' && c <= 'z';
}

// `cause` with its first letter in lower case where it begins with a word of ours: a capital
// followed by a small letter, in a first word that is no file name (no '.', ':' or separator).
std::string Styled(std::string cause) {
    for (std::string_view fixed : kFixedTexts) {
        if (cause.starts_with(fixed))
            return cause;
    }
    const std::string_view word = std::string_view(cause).substr(0, cause.find(' '));
    if (word.size() < 2 || !IsUpper(word[0]) || !IsLower(word[1]) ||
        word.find_first_of(".:/\\") != std::string_view::npos) {
        return cause;
    }
    cause[0] = static_cast<char>(cause[0] - 'A' + 'a');
    return cause;
}

bool IsNameCharacter(char c) {
    return IsUpper(c) || IsLower(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// True when `message` holds `name` as a whole: not followed by more of a name, and, when `alone`,
// not preceded by a name or a folder either (a file name, not the end of another path).
bool Names(const std::string& message, const std::string& name, bool alone) {
    if (name.empty())
        return false;
    for (size_t at = message.find(name); at != std::string::npos; at = message.find(name, at + 1)) {
        const size_t end = at + name.size();
        if (end < message.size() && IsNameCharacter(message[end]))
            continue;
        if (alone && at > 0 &&
            (IsNameCharacter(message[at - 1]) || message[at - 1] == '/' ||
             message[at - 1] == '\\')) {
            continue;
        }
        return true;
    }
    return false;
}

// The file among `files` that `message` names: by the longest whole path it holds, else by a
// file's name as typed or its file name, standing alone; nullptr when none.
const NamedFile* Concerned(const std::string& message, const std::vector<NamedFile>& files) {
    const NamedFile* named = nullptr;
    for (const NamedFile& file : files) {
        if (Names(message, file.path, false) && (!named || file.path.size() > named->path.size()))
            named = &file;
    }
    if (named)
        return named;
    for (const NamedFile& file : files) {
        if (Names(message, file.named, true) || Names(message, ExtractFileName(file.path), true))
            return &file;
    }
    return nullptr;
}

}  // namespace

std::string ErrorLine(const std::string& message, const std::vector<NamedFile>& files) {
    for (const NamedFile& file : files) {
        for (const std::string& lead : {file.path, file.named, ExtractFileName(file.path)}) {
            if (!lead.empty() && message.starts_with(lead + ": ")) {
                return "rpq: error: " + file.named + ": " + Styled(message.substr(lead.size() + 2));
            }
        }
    }
    const NamedFile* named = Concerned(message, files);
    return "rpq: error: " + (named ? named->named + ": " : std::string()) + Styled(message);
}

void PrintError(std::string_view file, std::string_view cause) {
    std::fflush(stdout);
    const std::string line =
        "rpq: error: " + (file.empty() ? std::string() : std::string(file) + ": ") +
        Styled(std::string(cause));
    std::fprintf(stderr, "%s\n", line.c_str());
}

int ExitStatusFor(const std::exception_ptr& error, const std::vector<NamedFile>& files,
                  int errorStatus) {
    std::string line;
    try {
        std::rethrow_exception(error);
    } catch (const CommandExit& e) {
        return e.status;
    } catch (const Error& e) {
        line = ErrorLine(e.Message(), files);
    } catch (const std::bad_alloc&) {
        line = "rpq: error: out of memory";
    } catch (const std::exception& e) {
        line = ErrorLine(e.what(), files);
    }
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
    return errorStatus;
}

void Failed(const std::vector<NamedFile>& files, TerminalFeedback* feedback, int errorStatus) {
    const std::exception_ptr error = std::current_exception();
    try {
        throw;
    } catch (const CLI::Error&) {
        throw;
    } catch (const CommandExit&) {
        throw;
    } catch (...) {
    }
    if (feedback)
        feedback->FinishStatus();
    throw CommandExit{ExitStatusFor(error, files, errorStatus)};
}

}  // namespace rpq::cli
