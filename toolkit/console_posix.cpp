// The console on POSIX systems: arguments and streams as they are, SIGINT through sigaction.
#include <signal.h>
#include <unistd.h>

#include "toolkit/console.h"

namespace rpq {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void PrepareStandardStreams() {}

bool IsTerminal(int fd) {
    return ::isatty(fd) == 1;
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
