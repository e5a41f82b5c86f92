// FileStream on Windows: a handle from CreateFileW behind a C runtime descriptor (so that
// Handle() is a descriptor on every system), positioned ReadFile and WriteFile.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "toolkit/errors.h"
#include "toolkit/streams.h"
#include "toolkit/win32_internal.h"

namespace rpq {

namespace {

HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Why the open `handle` is refused as a file to read or write; nullptr for a regular file.
const char* NotRegularCause(HANDLE handle) {
    switch (::GetFileType(handle)) {
        case FILE_TYPE_DISK:
            break;
        case FILE_TYPE_CHAR:
            return "it is a device, not a regular file";
        case FILE_TYPE_PIPE:
            return "it is a pipe, not a regular file";
        default:
            return "it is not a regular file";
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return "it is a directory";
    return nullptr;
}

// Opens the regular file at `path`; returns a descriptor, or -1 with the cause in `cause` (and
// the matching errno in `code`, when the cause is the system's).
// Every opener lets others delete or rename the file (FILE_SHARE_DELETE), as POSIX systems do:
// an AtomicFile replaces a pack that is open for reading.
int OpenRegular(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                std::string& cause, int& code) {
    const std::wstring wide = win32::ApiPath(path);
    HANDLE handle = ::CreateFileW(wide.c_str(), access, share | FILE_SHARE_DELETE, nullptr,
                                  disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            cause = "it is a directory";
        else if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
            cause = "it is in use by another program";
        else {
            code = win32::ErrnoOf(error);
            cause = SystemErrorText(code);
        }
        return -1;
    }
    if (const char* kind = NotRegularCause(handle)) {
        cause = kind;
        ::CloseHandle(handle);
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                   (access & GENERIC_WRITE) ? _O_BINARY : (_O_RDONLY | _O_BINARY));
    if (fd < 0) {
        cause = SystemErrorText(EMFILE);
        ::CloseHandle(handle);
    }
    return fd;
}

// One ReadFile or WriteFile call moves at most this much.
constexpr size_t kMaxTransfer = 1u << 30;

OVERLAPPED At(int64_t position) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(position));
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(position) >> 32);
    return at;
}

}  // namespace

FileStream::FileStream(const std::string& path, Mode mode) : path_(path) {
    std::string cause;
    int code = 0;
    switch (mode) {
        case Mode::OpenRead:
            fd_ = OpenRegular(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                              cause, code);
            break;
        case Mode::OpenReadWrite:
            // "Without sharing": readers are let in, a second writer is refused.
            fd_ = OpenRegular(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING,
                              cause, code);
            break;
        case Mode::Create:
            // Truncated only once it is known to be a regular file.
            fd_ = OpenRegular(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS,
                              cause, code);
            if (fd_ >= 0) {
                FILE_END_OF_FILE_INFO end{};
                if (!::SetFileInformationByHandle(HandleOf(fd_), FileEndOfFileInfo, &end,
                                                  sizeof end)) {
                    code = win32::ErrnoOf(::GetLastError());
                    cause = SystemErrorText(code);
                    _close(fd_);
                    fd_ = -1;
                }
            }
            break;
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
        _close(fd_);
}

int64_t FileStream::Size() const {
    LARGE_INTEGER size;
    if (fd_ < 0 || !::GetFileSizeEx(HandleOf(fd_), &size))
        return 0;
    return size.QuadPart;
}

size_t FileStream::ReadAt(int64_t offset, void* buffer, size_t count) const {
    size_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < count) {
        OVERLAPPED at = At(offset);
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min(count - done, kMaxTransfer));
        if (!::ReadFile(HandleOf(fd_), out + done, want, &n, &at) || n == 0)
            break;
        done += n;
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

// A write that did not reach the file: "<path>: Stream write error (<the system's text>)", for
// the errno value `error`.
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
        OVERLAPPED at = At(position_);
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min(count - done, kMaxTransfer));
        if (!::WriteFile(HandleOf(fd_), in + done, want, &n, &at))
            ThrowWriteError(path_, win32::ErrnoOf(::GetLastError()));
        if (n == 0)
            ThrowWriteError(path_, win32::ErrnoOf(ERROR_DISK_FULL));
        done += n;
        position_ += n;
    }
}

void FileStream::Sync() {
    if (!::FlushFileBuffers(HandleOf(fd_)))
        ThrowWriteError(path_, win32::ErrnoOf(::GetLastError()));
}

void FileStream::SyncData() {
    Sync();  // Windows flushes data and attributes together
}

void FileStream::StartWriteBack(int64_t, int64_t) {
    // Windows has no such hint; FlushFileBuffers in Sync() does all the waiting.
}

void FileStream::Close() {
    if (fd_ < 0)
        return;
    const int fd = fd_;
    fd_ = -1;
    if (_close(fd) != 0)
        ThrowWriteError(path_, errno);
}

}  // namespace rpq
