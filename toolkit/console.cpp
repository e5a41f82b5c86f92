// The parts of the console helpers that are the same on every system.
#include <cerrno>
#include <string>

#include "toolkit/console.h"
#include "toolkit/errors.h"
#include "toolkit/platform_internal.h"
#include "toolkit/streams.h"

namespace rpq {

// Each pass grows the stream by one 64 KiB block, reads into that new tail, then trims the size to
// the bytes that actually came.
void ReadStandardInput(MemoryStream& into, int64_t limit) {
    constexpr size_t kBlock = 1 << 16;
    into.Reset();
    for (;;) {
        const size_t before = static_cast<size_t>(into.Size());
        const int64_t n = platform::ReadStandardInputSome(into.Extend(kBlock), kBlock);
        // errno is captured straight after the read, so the code tested below is the read's own
        // and not one left by the stream calls that follow.
        const int code = errno;
        // A failed read counts as 0 bytes, so the unused tail from Extend is dropped; e.g. before
        // 65536 and n 1000 gives size 66536.
        into.SetSize(before + static_cast<size_t>(n > 0 ? n : 0));
        if (n < 0 && code == EINTR)
            continue;
        if (n < 0) {
            into.Clear();
            throw EReadError(SystemErrorText(code));
        }
        // Checked after every block, so the input held never exceeds the limit by more than one
        // block before the read is abandoned.
        if (into.Size() > limit) {
            into.Clear();
            throw EReadError("standard input holds more than " + std::to_string(limit) + " bytes");
        }
        // End of input is tested only after the limit, so the last block is measured too.
        if (n == 0)
            break;
    }
    into.Seek(0);
}

// Retries only on EINTR; a return of 0 means the end of input.
size_t ReadStandardInputBlock(uint8_t* buffer, size_t count) {
    for (;;) {
        const int64_t n = platform::ReadStandardInputSome(buffer, count);
        if (n >= 0)
            return static_cast<size_t>(n);
        if (errno != EINTR)
            throw EReadError(SystemErrorText(errno));
    }
}

// The result of the seek is ignored, so a pipe or terminal that cannot seek passes without error.
void UnreadStandardInput(size_t count) {
    platform::SeekStandardInputBack(count);
}

void WriteStandardOutput(const uint8_t* data, size_t size) {
    while (size != 0) {
        const int64_t n = platform::WriteStandardOutputSome(data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes no bytes raises with code 0, which adds no system text to the
        // message.
        if (n <= 0)
            throw EWriteError(SystemCause{n < 0 ? errno : 0});
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace rpq
