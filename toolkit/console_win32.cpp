// The console on Windows: arguments from the wide command line, UTF-8 output, binary streams.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <string>
// after windows.h, which it needs
#include <shellapi.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "toolkit/console.h"
#include "toolkit/platform_internal.h"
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

namespace platform {

int64_t ReadStandardInputSome(void* buffer, size_t count) {
    return ::_read(0, buffer, static_cast<unsigned>(std::min<size_t>(count, 1u << 30)));
}

bool SeekStandardInputBack(size_t count) {
    return ::_lseeki64(0, -static_cast<int64_t>(count), SEEK_CUR) >= 0;
}

int64_t WriteStandardOutputSome(const void* data, size_t count) {
    return ::_write(1, data, static_cast<unsigned>(std::min<size_t>(count, 1u << 30)));
}

}  // namespace platform

bool IsTerminal(int fd) {
    return _isatty(fd) != 0;
}

bool CursorControl(int fd) {
    const char* term = std::getenv("TERM");
    return IsTerminal(fd) && (term == nullptr || std::string_view(term) != "dumb");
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
