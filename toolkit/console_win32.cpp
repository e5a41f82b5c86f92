// The console on Windows: arguments from the wide command line, UTF-8 output, binary streams.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>
// after windows.h, which it needs
#include <shellapi.h>

#include <csignal>
#include <cstdio>

#include "toolkit/console.h"
#include "toolkit/errors.h"
#include "toolkit/streams.h"
#include "toolkit/win32_internal.h"

namespace rpq {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    args.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        args.push_back(win32::Narrow(wide[i]));
    ::LocalFree(wide);
    return args;
}

void PrepareStandardStreams() {
    ::SetConsoleOutputCP(CP_UTF8);
    std::fflush(stdout);
    std::fflush(stderr);
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

void ReadStandardInput(MemoryStream& into, int64_t limit) {
    constexpr size_t kBlock = 1 << 16;
    into.Reset();
    for (;;) {
        const size_t before = static_cast<size_t>(into.Size());
        const auto n = ::_read(0, into.Extend(kBlock), static_cast<unsigned>(kBlock));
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
    return _isatty(fd) != 0;
}

std::optional<bool> SameDestination(int, int) {
    return std::nullopt;  // consoles and pipes carry no identity to compare
}

struct InterruptCatcher::Previous {
    void (*handler)(int);
};

// The C runtime resets SIGINT to its default before it calls the handler, as SA_RESETHAND does.
InterruptCatcher::InterruptCatcher(void (*handler)(int))
    : previous_(std::make_unique<Previous>(Previous{std::signal(SIGINT, handler)})) {}

InterruptCatcher::~InterruptCatcher() {
    std::signal(SIGINT, previous_->handler == SIG_ERR ? SIG_DFL : previous_->handler);
}

}  // namespace rpq
