// The program's side of the terminal: its arguments, its standard streams and the interrupt key.
// Front ends call these; the core itself never touches the console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rpq {

class MemoryStream;

// The program's arguments as UTF-8, the program's name first. On POSIX systems they are `argv`
// as given; on Windows they are read again from the wide command line, since `argv` there holds
// the ANSI code page's approximation of them.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Makes the standard streams carry bytes unchanged (no "\n" to "\r\n" translation on Windows)
// and a Windows console show them as UTF-8. Nothing to do on POSIX systems.
void PrepareStandardStreams();

// Reads standard input to its end into `into` (replacing its content; position 0), whatever it
// is: a file, a pipe or a terminal. Raises EReadError with the system's text when a read fails,
// and with "standard input holds more than <limit> bytes" as soon as it does, so that an
// endless input ends the read instead of filling memory.
void ReadStandardInput(MemoryStream& into, int64_t limit);

// Standard input a block at a time, for a reader that streams it: the bytes that came (0 at its
// end), at most `count`. EReadError with the system's text when the read fails.
size_t ReadStandardInputBlock(uint8_t* buffer, size_t count);
// Puts the last `count` bytes read back, when standard input is a file, so that a reader after
// this process gets them; a pipe cannot take them back, and nothing happens.
void UnreadStandardInput(size_t count);
// Writes all `size` bytes to standard output, past its C buffer. EWriteError with the system's
// text when a write fails.
void WriteStandardOutput(const uint8_t* data, size_t size);

// True when the descriptor `fd` (0, 1, 2) is a terminal or console.
bool IsTerminal(int fd);

// True when the terminal on `fd` takes cursor control: a line redrawn in place after a carriage
// return, erased with an escape sequence. A terminal whose TERM is "dumb" does not, nor one without
// TERM on a POSIX system (a console on Windows goes without it); a file or a pipe never does.
bool CursorControl(int fd);

// Whether the descriptors `a` and `b` (1 and 2) lead to one and the same file or pipe, as after
// "2>&1"; nullopt when the system cannot tell.
std::optional<bool> SameDestination(int a, int b);

// While it lives, the first interrupt (Ctrl+C, SIGINT) calls `handler` instead of ending the
// process, and the handler is then reset, so that a second interrupt ends the process at once.
// The previous handling comes back when it is destroyed. `handler` runs as a signal handler: it
// may only set a flag.
class InterruptCatcher {
  public:
    explicit InterruptCatcher(void (*handler)(int));
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

  private:
    struct Previous;
    std::unique_ptr<Previous> previous_;
};

}  // namespace rpq
