#include "toolkit/copy_range.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "toolkit/errors.h"

#ifndef _WIN32
#include <sys/types.h>
#include <unistd.h>
#endif

namespace rpq {

namespace {

constexpr size_t kCopyBuffer = 1 << 20;

#ifndef _WIN32
// A write to `path` that failed with errno `error`: "<path>: Stream write error (<cause>)".
// (On Windows the stream's own writes raise it.)
[[noreturn]] void ThrowWriteError(const std::string& path, int error) {
    EWriteError e(SystemCause{error});
    e.AddPlace(path, path);
    throw e;
}
#endif

#ifdef _WIN32

// Through a buffer, with the streams' own reads and writes; the positions are put back.
void CopyThroughBuffer(FileStream& from, int64_t fromOffset, FileStream& to, int64_t toOffset,
                       int64_t count) {
    const int64_t fromPosition = from.Position(), toPosition = to.Position();
    const auto buffer = std::make_unique<uint8_t[]>(kCopyBuffer);
    try {
        while (count > 0) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(count, kCopyBuffer));
            from.Seek(fromOffset);
            if (from.Read(buffer.get(), n) != n)
                throw EReadError();
            to.Seek(toOffset);
            to.Write(buffer.get(), n);
            fromOffset += static_cast<int64_t>(n);
            toOffset += static_cast<int64_t>(n);
            count -= static_cast<int64_t>(n);
        }
    } catch (...) {
        from.Seek(fromPosition);
        to.Seek(toPosition);
        throw;
    }
    from.Seek(fromPosition);
    to.Seek(toPosition);
}

#else

// Through a buffer with positioned reads and writes on the descriptors (the streams' positions
// are never touched).
void CopyThroughBuffer(int in, int64_t fromOffset, int out, const std::string& outPath,
                       int64_t toOffset, int64_t count) {
    const auto buffer = std::make_unique<uint8_t[]>(kCopyBuffer);
    while (count > 0) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(count, kCopyBuffer));
        const ssize_t got = ::pread(in, buffer.get(), want, fromOffset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw EReadError();
        size_t done = 0;
        while (done < static_cast<size_t>(got)) {
            const ssize_t put = ::pwrite(out, buffer.get() + done, static_cast<size_t>(got) - done,
                                         toOffset + static_cast<int64_t>(done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                ThrowWriteError(outPath, put < 0 ? errno : ENOSPC);
            done += static_cast<size_t>(put);
        }
        fromOffset += got;
        toOffset += got;
        count -= got;
    }
}

#endif

}  // namespace

void CopyFileRange(FileStream& from, int64_t fromOffset, FileStream& to, int64_t toOffset,
                   int64_t count) {
#ifdef _WIN32
    CopyThroughBuffer(from, fromOffset, to, toOffset, count);
#else
    const int in = from.Handle(), out = to.Handle();
#ifdef __linux__
    while (count > 0) {
        loff_t inOffset = fromOffset, outOffset = toOffset;
        const ssize_t n =
            ::copy_file_range(in, &inOffset, out, &outOffset, static_cast<size_t>(count), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EIO && errno != ENOSPC && errno != EFBIG && errno != EDQUOT &&
            errno != EBADF)
            break;  // the system does not copy these files itself: the rest goes through a buffer
        if (n < 0)
            ThrowWriteError(to.Path(), errno);
        if (n == 0)
            throw EReadError();  // `from` ends before the block does
        fromOffset += n;
        toOffset += n;
        count -= n;
    }
#endif
    if (count > 0)
        CopyThroughBuffer(in, fromOffset, out, to.Path(), toOffset, count);
#endif
}

}  // namespace rpq
