// The console on POSIX systems: arguments and streams as they are, SIGINT through sigaction.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "toolkit/console.h"
#include "toolkit/errors.h"
#include "toolkit/streams.h"

namespace rpq {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void PrepareStandardStreams() {}

void ReadStandardInput(MemoryStream& into, int64_t limit) {
    constexpr size_t kBlock = 1 << 16;
    into.Reset();
    for (;;) {
        const size_t before = static_cast<size_t>(into.Size());
        const auto n = ::read(0, into.Extend(kBlock), kBlock);
        const int code = errno;
        into.SetSize(before + static_cast<size_t>(n > 0 ? n : 0));
        if (n < 0 && code == EINTR)
            continue;
        if (n < 0) {
            into.Clear();
            throw EReadError(SystemErrorText(code));
        }
        if (into.Size() > limit) {
            into.Clear();
            throw EReadError("standard input holds more than " + std::to_string(limit) + " bytes");
        }
        if (n == 0)
            break;
    }
    into.Seek(0);
}

bool IsTerminal(int fd) {
    return ::isatty(fd) == 1;
}

std::optional<bool> SameDestination(int a, int b) {
    struct stat sa, sb;
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0)
        return std::nullopt;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

struct InterruptCatcher::Previous {
    struct sigaction action;
};

InterruptCatcher::InterruptCatcher(void (*handler)(int)) : previous_(std::make_unique<Previous>()) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, &previous_->action);
}

InterruptCatcher::~InterruptCatcher() {
    sigaction(SIGINT, &previous_->action, nullptr);
}

}  // namespace rpq
