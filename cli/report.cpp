#include "cli/report.h"

#include <cstdio>
#include <new>

#include "cli/terminal_feedback.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"

namespace rpq::cli {

namespace {

// `cause` as it follows "rpq: error: ": its first letter in lower case when it begins a sentence
// of ours (`sentence`); a quoted text (the file layer's own, a name) keeps its spelling.
std::string Styled(std::string_view cause, bool sentence) {
    std::string styled(cause);
    if (sentence && !styled.empty() && styled[0] >= 'A' && styled[0] <= 'Z')
        styled[0] = static_cast<char>(styled[0] - 'A' + 'a');
    return styled;
}

// The file given that `file` (a path the core was handed) is: the file given as that path or
// typed so, else the longest folder given that holds it; nullptr when none.
const NamedFile* GivenFile(const std::string& file, const std::vector<NamedFile>& files) {
    if (file.empty())
        return nullptr;
    for (const NamedFile& given : files) {
        if (given.path == file || given.named == file)
            return &given;
    }
    const NamedFile* folder = nullptr;
    for (const NamedFile& given : files) {
        if (!given.path.empty() && file.size() > given.path.size() &&
            file.starts_with(given.path) &&
            (IsPathDelim(given.path.back()) || IsPathDelim(file[given.path.size()])) &&
            (!folder || given.path.size() > folder->path.size())) {
            folder = &given;
        }
    }
    return folder;
}

}  // namespace

std::string ErrorLine(const Error& error, const std::vector<NamedFile>& files) {
    if (const NamedFile* given = GivenFile(error.File(), files)) {
        return "rpq: error: " + given->named + ": " +
               Styled(error.Cause(), error.OpensWithSentence());
    }
    // A file the user did not give stays where the message puts it.
    return "rpq: error: " +
           Styled(error.Message(),
                  error.OpensWithSentence() && error.Cause().size() == error.Message().size());
}

void PrintError(std::string_view file, std::string_view cause) {
    std::fflush(stdout);
    const std::string line =
        "rpq: error: " + (file.empty() ? std::string() : std::string(file) + ": ") +
        std::string(cause);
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
        line = ErrorLine(e, files);
    } catch (const std::bad_alloc&) {
        line = "rpq: error: out of memory";
    } catch (const std::exception& e) {
        line = "rpq: error: " + std::string(e.what());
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
