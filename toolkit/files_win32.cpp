// The file helpers on Windows: every path goes through the wide API (UTF-8 converted at this
// boundary, "\\?\" paths without a length limit), identities are volume serial and file index,
// and an AtomicFile replaces its target with MoveFileExW.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <vector>

#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/platform_internal.h"
#include "toolkit/win32_internal.h"

namespace rpq {

namespace {

// True for "C:..." and for paths that start with a separator ("\dir", "\\server\share"): the
// system resolves them without a base directory.
bool IsRooted(std::string_view path) {
    if (!path.empty() && IsPathDelim(path.front()))
        return true;
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// The system's full form of `path`: "." and ".." resolved, '/' made '\', without a separator at
// the end (but "C:\" keeps its own).
std::string FullPath(const std::string& path) {
    const std::wstring wide = win32::Widen(path);
    const DWORD need = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (need == 0)
        return path;
    std::wstring full(need, L'\0');
    const DWORD got = ::GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
    if (got == 0 || got >= need)
        return path;
    full.resize(got);
    while (full.size() > 3 && full.back() == L'\\')
        full.pop_back();
    return win32::Narrow(full);
}

std::string WithoutTrailingDelims(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && IsPathDelim(path[end - 1]) && !(end == 3 && path[1] == ':'))
        --end;
    return path.substr(0, end);
}

DWORD Attributes(const std::string& path) {
    return ::GetFileAttributesW(win32::ApiPath(WithoutTrailingDelims(path)).c_str());
}

std::optional<FileIdentity> IdentityOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info))
        return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

std::string ExpandFileName(std::string_view path) {
    if (IsRooted(path))
        return FullPath(std::string(path));
    return ExpandFileName(path, GetCurrentDir());
}

std::string ExpandFileName(std::string_view path, std::string_view baseDir) {
    if (IsRooted(path) || baseDir.empty())
        return ExpandFileName(path);
    std::string joined(baseDir);
    joined += PathDelim;
    joined += path;
    if (!IsRooted(baseDir))
        return ExpandFileName(joined);
    return FullPath(joined);
}

bool FileExists(const std::string& path) {
    return Attributes(path) != INVALID_FILE_ATTRIBUTES;
}

bool DirectoryExists(const std::string& path) {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateDir(const std::string& path) {
    return ::CreateDirectoryW(win32::ApiPath(path).c_str(), nullptr) != 0;
}

std::string GetCurrentDir() {
    const DWORD need = ::GetCurrentDirectoryW(0, nullptr);
    if (need == 0)
        return std::string();
    std::wstring dir(need, L'\0');
    const DWORD got = ::GetCurrentDirectoryW(need, dir.data());
    if (got == 0 || got >= need)
        return std::string();
    dir.resize(got);
    return win32::Narrow(dir);
}

bool SameFile(const std::string& path, int fd) {
    const std::optional<FileIdentity> named = GetFileIdentity(path);
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return named && handle != INVALID_HANDLE_VALUE && IdentityOf(handle) == named;
}

PathKind GetPathKind(const std::string& path) {
    const DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return PathKind::Missing;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return PathKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return PathKind::Directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return PathKind::Other;
    return PathKind::File;
}

std::optional<FileIdentity> GetFileIdentity(const std::string& path) {
    // No access asked for: the identity of a file that others hold open is read all the same.
    const HANDLE handle = ::CreateFileW(
        win32::ApiPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    const std::optional<FileIdentity> id = IdentityOf(handle);
    ::CloseHandle(handle);
    return id;
}

// ---- AtomicFile ---------------------------------------------------------------------------

// The temporary file stays open from its creation until it has its final name. Its handle
// lets others read it and rename or delete it (FILE_SHARE_DELETE, which MoveFileExW needs while
// it is open), but no one can open it without sharing: RemoveStaleTemporaries opens with no
// sharing at all, so a file in use is never taken.
AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
    switch (GetPathKind(path_)) {
        case PathKind::Directory:
            throw EFCreateError(path_, "a folder of that name stands there");
        case PathKind::Link:
            throw EFCreateError(path_,
                                "a symbolic link stands there; nothing is written through it");
        default:
            break;
    }
    size_t slash = std::string::npos;
    for (size_t i = 0; i < path_.size(); ++i) {
        if (IsPathDelim(path_[i]))
            slash = i;
    }
    std::string stem = path_.substr(0, slash == std::string::npos ? 0 : slash + 1);
    stem += '.';
    stem += ExtractFileName(path_);
    stem += '.';
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 1000 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        temp_ = platform::NextTemporaryName(stem, platform::kTempSuffix);
        handle = ::CreateFileW(win32::ApiPath(temp_).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            error = ::GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
                break;
        }
    }
    if (handle == INVALID_HANDLE_VALUE) {
        temp_.clear();
        throw EFCreateError(path_, win32::ErrorText(error));
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0) {
        ::DeleteFileW(win32::ApiPath(temp_).c_str());
        ::CloseHandle(handle);
        temp_.clear();
        throw EFCreateError(path_, SystemErrorText(EMFILE));
    }
    file_ = std::make_unique<FileStream>(fd, temp_);
}

void AtomicFile::Commit(bool sync) {
    if (!file_)
        throw EWriteError();
    if (sync)
        file_->Sync();
    // Renamed while still open, so that no sweep takes it in between; then closed.
    const bool renamed = ::MoveFileExW(win32::ApiPath(temp_).c_str(), win32::ApiPath(path_).c_str(),
                                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    const DWORD error = ::GetLastError();
    if (!renamed)
        ::DeleteFileW(win32::ApiPath(temp_).c_str());  // gone once the handle is closed
    temp_.clear();
    try {
        file_->Close();
    } catch (...) {
        file_.reset();
        throw;
    }
    file_.reset();
    if (!renamed)
        throw EFCreateError(path_, win32::ErrorText(error));
}

void AtomicFile::Discard() noexcept {
    // Marked for deletion while still open, so that no sweep takes it in between.
    if (!temp_.empty()) {
        ::DeleteFileW(win32::ApiPath(temp_).c_str());
        temp_.clear();
    }
    file_.reset();
}

namespace platform {

uint64_t ProcessId() {
    return ::GetCurrentProcessId();
}

}  // namespace platform

void RemoveStaleTemporaries(const std::string& dir) noexcept {
    try {
        WIN32_FIND_DATAW found;
        const HANDLE search =
            ::FindFirstFileW(win32::ApiPath(dir + PathDelim + "*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return;
        do {
            const std::string name = win32::Narrow(found.cFileName);
            if (!platform::IsTemporaryName(name) ||
                (found.dwFileAttributes &
                 (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
                continue;
            // The name itself, never what a link points to, and without sharing: a file that an
            // AtomicFile holds open cannot be opened so, and the name of a killed process's file
            // can. It is deleted through this very handle.
            const HANDLE file = ::CreateFileW(win32::ApiPath(dir + PathDelim + name).c_str(),
                                              DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (file == INVALID_HANDLE_VALUE)
                continue;
            BY_HANDLE_FILE_INFORMATION info;
            if (::GetFileInformationByHandle(file, &info) &&
                !(info.dwFileAttributes &
                  (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
                FILE_DISPOSITION_INFO dispose{TRUE};
                ::SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose);
            }
            ::CloseHandle(file);
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    } catch (...) {
        // No memory for a path: the rest stays for another time.
    }
}

}  // namespace rpq
