// FileStream on POSIX systems: a descriptor, positioned reads and writes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "toolkit/errors.h"
#include "toolkit/streams.h"

namespace rpq {

// ---- FileStream ---------------------------------------------------------------------------

namespace {

// Why a file of `mode` is refused as a file to read or write; nullptr for a regular file.
const char* NotRegularCause(mode_t mode) {
    if (S_ISREG(mode))
        return nullptr;
    if (S_ISDIR(mode))
        return "it is a directory";
    if (S_ISFIFO(mode))
        return "it is a FIFO, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device, not a regular file";
    if (S_ISSOCK(mode))
        return "it is a socket, not a regular file";
    return "it is not a regular file";
}

// Opens the regular file at `path` with `flags`. The open does not wait (O_NONBLOCK: a FIFO
// without a writer, a device), and whatever is not a regular file is refused. The flag stays on
// the descriptor: reads and writes of a regular file ignore it. Returns -1 with the cause of the
// failure in `cause` (and the system's errno in `code`, when the cause is the system's), and the
// file's size at the open in `size`.
int OpenRegular(const std::string& path, int flags, std::string& cause, int& code, int64_t& size) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    struct stat st;
    if (fd < 0) {
        const int error = errno;
        // A socket or a directory fails the open itself; its kind says more than errno does.
        const char* kind = ::stat(path.c_str(), &st) == 0 ? NotRegularCause(st.st_mode) : nullptr;
        cause = kind ? kind : SystemErrorText(error);
        code = kind ? 0 : error;
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        code = errno;
        cause = SystemErrorText(code);
    } else if (const char* kind = NotRegularCause(st.st_mode))
        cause = kind;
    else {
        size = static_cast<int64_t>(st.st_size);
        return fd;
    }
    ::close(fd);
    return -1;
}

}  // namespace

FileStream::FileStream(const std::string& path, Mode mode) : path_(path) {
    std::string cause;
    int code = 0;
    switch (mode) {
        case Mode::OpenRead:
            fd_ = OpenRegular(path, O_RDONLY, cause, code, openedSize_);
            break;
        case Mode::OpenReadWrite:
            fd_ = OpenRegular(path, O_RDWR, cause, code, openedSize_);
            // "Without sharing": a second opener in this mode is refused.
            if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
                cause = errno == EWOULDBLOCK ? "it is in use by another program"
                                             : SystemErrorText(errno);
                ::close(fd_);
                fd_ = -1;
            }
            break;
        case Mode::Create: {
            // Truncated only once it is known to be a regular file.
            int64_t before = 0;
            fd_ = OpenRegular(path, O_RDWR | O_CREAT, cause, code, before);
            if (fd_ >= 0 && ::ftruncate(fd_, 0) != 0) {
                code = errno;
                cause = SystemErrorText(code);
                ::close(fd_);
                fd_ = -1;
            }
            break;
        }
    }
    if (fd_ < 0) {
        if (mode == Mode::Create) {
            EFCreateError e(path, cause);
            e.SetSystemCode(code);
            throw e;
        }
        throw EFOpenError(path, cause);
    }
}

FileStream::FileStream(int fd, std::string path) : path_(std::move(path)), fd_(fd) {}

FileStream::~FileStream() {
    if (fd_ >= 0)
        ::close(fd_);
}

int64_t FileStream::Size() const {
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return 0;
    return static_cast<int64_t>(st.st_size);
}

size_t FileStream::ReadAt(int64_t offset, void* buffer, size_t count) const {
    size_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < count) {
        const ssize_t n = ::pread(fd_, out + done, count - done, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
        offset += n;
    }
    return done;
}

size_t FileStream::Read(void* buffer, size_t count) {
    const size_t done = ReadAt(position_, buffer, count);
    position_ += static_cast<int64_t>(done);
    return done;
}

namespace {

// A write that did not reach the file: "<path>: Stream write error (<the system's text>)".
[[noreturn]] void ThrowWriteError(const std::string& path, int error) {
    EWriteError e(SystemCause{error});
    e.AddPlace(path, path);
    throw e;
}

}  // namespace

void FileStream::Write(const void* buffer, size_t count) {
    size_t done = 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (done < count) {
        const ssize_t n = ::pwrite(fd_, in + done, count - done, position_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowWriteError(path_, errno);
        if (n == 0)
            ThrowWriteError(path_, ENOSPC);  // nothing taken: the device has no room
        done += static_cast<size_t>(n);
        position_ += n;
    }
}

void FileStream::Sync() {
    if (::fsync(fd_) != 0)
        ThrowWriteError(path_, errno);
}

void FileStream::SyncData() {
    if (::fdatasync(fd_) != 0)
        ThrowWriteError(path_, errno);
}

void FileStream::StartWriteBack(int64_t offset, int64_t count) {
#ifdef __linux__
    if (fd_ >= 0 && count > 0)
        ::sync_file_range(fd_, offset, count, SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)count;
#endif
}

void FileStream::Close() {
    if (fd_ < 0)
        return;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        ThrowWriteError(path_, errno);
}

}  // namespace rpq
