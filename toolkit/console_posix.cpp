// The console on POSIX systems: arguments and streams as they are, SIGINT through sigaction.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "toolkit/console.h"
#include "toolkit/platform_internal.h"

namespace rpq {

// Copies exactly argc strings, the program's name first.
std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void PrepareStandardStreams() {}

namespace platform {

// Reads descriptor 0 directly, past stdin's C buffer; -1 with errno set on failure.
int64_t ReadStandardInputSome(void* buffer, size_t count) {
    return ::read(0, buffer, count);
}

bool SeekStandardInputBack(size_t count) {
    // Moves back from the current position; false when the descriptor cannot seek, as with a pipe
    // or terminal.
    return ::lseek(0, -static_cast<off_t>(count), SEEK_CUR) >= 0;
}

int64_t WriteStandardOutputSome(const void* data, size_t count) {
    return ::write(1, data, count);
}

}  // namespace platform

bool IsTerminal(int fd) {
    return ::isatty(fd) == 1;
}

bool CursorControl(int fd) {
    const char* term = std::getenv("TERM");
    // TERM must be set, non-empty and not "dumb", and the descriptor must be a terminal.
    return IsTerminal(fd) && term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

std::optional<bool> SameDestination(int a, int b) {
    struct stat sa, sb;
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0)
        return std::nullopt;
    // The same device and inode means both descriptors lead to one file or pipe.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

struct InterruptCatcher::Previous {
    struct sigaction action;
};

// SA_RESETHAND restores the default action after the first delivery; the empty mask blocks no
// further signals while the handler runs; the old action is kept for the destructor.
InterruptCatcher::InterruptCatcher(void (*handler)(int)) : previous_(std::make_unique<Previous>()) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, &previous_->action);
}

InterruptCatcher::~InterruptCatcher() {
    // Puts back the SIGINT action saved by the constructor.
    sigaction(SIGINT, &previous_->action, nullptr);
}

}  // namespace rpq
