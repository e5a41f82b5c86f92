// The file helpers on Windows: every path goes through the wide API (UTF-8 converted at this
// boundary, "\\?\" paths without a length limit), identities are volume serial and file index,
// and an AtomicFile replaces its target with MoveFileExW (moving an open target aside first).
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

// A file that someone holds open cannot be replaced by a rename (only renamed or deleted itself,
// when it was opened with FILE_SHARE_DELETE). It is then first renamed aside to
// "." <name> "." <6 characters> ".rpq-old", the new file takes its name and the old one is
// deleted (it goes once the last handle is closed). A process killed between the two renames
// leaves the old file whole under the aside name and the new one under its temporary name:
// RemoveStaleTemporaries gives the old file its name back and removes the temporary.
constexpr std::string_view kAsideSuffix = ".rpq-old";

// The final name of an aside file's name, or nothing when `name` is no such name.
std::optional<std::string> AsideFinalName(std::string_view name) {
    if (!name.ends_with(kAsideSuffix))
        return std::nullopt;
    name.remove_suffix(kAsideSuffix.size());
    std::string asTemporary(name);
    asTemporary += platform::kTempSuffix;
    if (!platform::IsTemporaryName(asTemporary))
        return std::nullopt;
    // "." <final name> "." <6 characters>
    return std::string(name.substr(1, name.size() - 1 - 7));
}

bool MoveAside(const std::string& path, std::string& aside) {
    const std::string stem = platform::HiddenStem(path);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        aside = platform::NextTemporaryName(stem, kAsideSuffix);
        if (::MoveFileExW(win32::ApiPath(path).c_str(), win32::ApiPath(aside).c_str(),
                          MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            break;
    }
    return false;
}

// Deletes `path` even when it carries the read-only attribute (a replaced pack that kept it), which
// DeleteFileW alone refuses.
void DeleteEvenReadOnly(const std::string& path) {
    const std::wstring name = win32::ApiPath(path);
    if (::DeleteFileW(name.c_str()) || ::GetLastError() != ERROR_ACCESS_DENIED)
        return;
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        ::SetFileAttributesW(name.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
        ::DeleteFileW(name.c_str());
}

// Gives `temp` the name `path`, replacing the file there even while it is open (see kAsideSuffix).
// Returns 0 or the system's error code; on failure nothing under `path` has changed.
DWORD ReplaceTarget(const std::string& temp, const std::string& path) {
    const std::wstring from = win32::ApiPath(temp);
    const std::wstring to = win32::ApiPath(path);
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    const DWORD error = ::GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
        return error;
    std::string aside;
    if (!MoveAside(path, aside))
        return error;
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD second = ::GetLastError();
        ::MoveFileExW(win32::ApiPath(aside).c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
        return second;
    }
    DeleteEvenReadOnly(aside);
    return 0;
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

bool CreateDir(const std::string& path, std::string* cause) {
    if (::CreateDirectoryW(win32::ApiPath(path).c_str(), nullptr) != 0)
        return true;
    if (cause)
        *cause = win32::ErrorText(::GetLastError());
    return false;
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

// ---- Folder -------------------------------------------------------------------------------

// Windows offers no creation of files relative to an open folder through its documented API, so
// a Folder keeps its path and looks at what stands there whenever it is used: a reparse point
// (a symbolic link or junction) put there between the look and the use is not caught.

Folder::~Folder() = default;
Folder::Folder(Folder&& other) noexcept = default;
Folder& Folder::operator=(Folder&& other) noexcept = default;

Folder Folder::Open(const std::string& path) {
    if (!DirectoryExists(path))
        throw EFCreateError(path, win32::ErrorText(ERROR_PATH_NOT_FOUND));
    return Folder(path, -1);
}

Folder Folder::Sub(std::string_view name, bool create, const std::string& failurePath) const {
    const std::string path = PathOf(name);
    const std::string& failed = failurePath.empty() ? path : failurePath;
    if (create && GetPathKind(path) == PathKind::Missing)
        CreateDir(path);
    switch (GetPathKind(path)) {
        case PathKind::Directory:
            return Folder(path, -1);
        case PathKind::Link:
            throw EFCreateError(path,
                                "a symbolic link stands there; nothing is written through it");
        case PathKind::Missing:
            throw EFCreateError(failed, win32::ErrorText(ERROR_PATH_NOT_FOUND));
        default:
            throw EFCreateError(failed, win32::ErrorText(ERROR_DIRECTORY));
    }
}

PathKind Folder::KindOf(std::string_view name) const {
    return GetPathKind(PathOf(name));
}

// ---- AtomicFile ---------------------------------------------------------------------------

// The temporary file stays open from its creation until it has its final name. Its handle
// lets others read it and rename or delete it (FILE_SHARE_DELETE, which MoveFileExW needs while
// it is open), but no one can open it without sharing: RemoveStaleTemporaries opens with no
// sharing at all, so a file in use is never taken.
AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
    platform::CheckReplaceable(path_);
    const std::string stem = platform::HiddenStem(path_);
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
        throw EFCreateError(path_, SystemCause{win32::ErrnoOf(error)});
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0) {
        ::DeleteFileW(win32::ApiPath(temp_).c_str());
        ::CloseHandle(handle);
        temp_.clear();
        throw EFCreateError(path_, SystemErrorText(EMFILE));
    }
    file_ = std::make_unique<FileStream>(fd, path_);  // errors name the final path
}

AtomicFile::AtomicFile(const Folder& dir, std::string_view name) : AtomicFile(dir.PathOf(name)) {}

AtomicFile::~AtomicFile() {
    Discard();
}

void AtomicFile::Commit(bool sync) {
    if (!file_)
        throw EWriteError();
    if (sync)
        file_->Sync();
    // Renamed while still open, so that no sweep takes it in between; then closed.
    const DWORD error = ReplaceTarget(temp_, path_);
    const bool renamed = error == 0;
    if (!renamed)
        DeleteEvenReadOnly(temp_);  // gone once the handle is closed
    temp_.clear();
    try {
        file_->Close();
    } catch (...) {
        file_.reset();
        throw;
    }
    file_.reset();
    if (!renamed)
        throw EFCreateError(path_, SystemCause{win32::ErrnoOf(error)});
}

void AtomicFile::Discard() noexcept {
    // Marked for deletion while still open, so that no sweep takes it in between.
    if (!temp_.empty()) {
        DeleteEvenReadOnly(temp_);
        temp_.clear();
    }
    file_.reset();
}

// ---- UnnamedFile --------------------------------------------------------------------------

// Every AtomicFile's rename is written through (MOVEFILE_WRITE_THROUGH): nothing is left to sync.
void SyncFolder(const std::string&) {}

// Windows has no file without a name; extraction writes through AtomicFiles instead.
std::unique_ptr<UnnamedFile> UnnamedFile::Create(const Folder&) {
    return nullptr;
}

void UnnamedFile::Commit(const Folder& dir, std::string_view name) {
    if (!file_)
        throw EWriteError();
    CopyToAtomicFile(dir, name);
}

namespace platform {

uint64_t ProcessId() {
    return ::GetCurrentProcessId();
}

}  // namespace platform

namespace {

// An old file that a killed replacement left aside: it takes its name back when nothing has that
// name (the new file never got it), and is deleted otherwise. A file that someone holds open (a
// replacement still running) is left alone.
void RestoreAside(const std::string& aside, const std::string& path) {
    const HANDLE file =
        ::CreateFileW(win32::ApiPath(aside).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    ::CloseHandle(file);
    if (!::MoveFileExW(win32::ApiPath(aside).c_str(), win32::ApiPath(path).c_str(),
                       MOVEFILE_WRITE_THROUGH))
        ::DeleteFileW(win32::ApiPath(aside).c_str());
}

}  // namespace

void RemoveStaleTemporaries(const std::string& dir) noexcept {
    try {
        WIN32_FIND_DATAW found;
        const HANDLE search =
            ::FindFirstFileW(win32::ApiPath(dir + PathDelim + "*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return;
        do {
            const std::string name = win32::Narrow(found.cFileName);
            const std::optional<std::string> finalName = AsideFinalName(name);
            if (finalName && !(found.dwFileAttributes &
                               (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
                RestoreAside(dir + PathDelim + name, dir + PathDelim + *finalName);
                continue;
            }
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

void RemoveStaleTemporaries(const Folder& dir) noexcept {
    RemoveStaleTemporaries(dir.Path());
}

// ---- Mode, owner and links of replaced files ----------------------------------------------

namespace {

// A handle to what `path` names, links followed, that reads nothing but attributes.
HANDLE OpenForAttributes(const std::string& path) {
    return ::CreateFileW(win32::ApiPath(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::optional<DWORD> AttributesFollowed(const std::string& path) {
    const HANDLE handle = OpenForAttributes(path);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    const bool got = ::GetFileInformationByHandle(handle, &info) != 0;
    ::CloseHandle(handle);
    if (!got)
        return std::nullopt;
    return info.dwFileAttributes;
}

}  // namespace

std::optional<std::string> ResolveLinks(const std::string& path) {
    const HANDLE handle = OpenForAttributes(path);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::wstring final(MAX_PATH, L'\0');
    DWORD got = ::GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (got >= final.size()) {
        final.resize(got + 1);
        got = ::GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    ::CloseHandle(handle);
    if (got == 0 || got >= final.size())
        return std::nullopt;
    final.resize(got);
    // The system's answer has the "\\?\" form; the paths of this program have none.
    std::wstring_view view(final);
    if (view.starts_with(L"\\\\?\\UNC\\"))
        return "\\\\" + win32::Narrow(view.substr(8));
    if (view.starts_with(L"\\\\?\\"))
        view.remove_prefix(4);
    return win32::Narrow(view);
}

std::optional<std::string> WriteProtection(const std::string& path) {
    const std::optional<DWORD> attributes = AttributesFollowed(path);
    if (attributes && (*attributes & FILE_ATTRIBUTE_READONLY))
        return std::string("by the read-only attribute");
    return std::nullopt;
}

// Windows files have an owner too, but a new file takes its folder's inherited security, which
// is what a replaced pack had in the common case: only the read-only attribute is carried over.
void CopyModeAndOwner(const std::string& from, FileStream& to) {
    const std::optional<DWORD> attributes = AttributesFollowed(from);
    if (!attributes || !(*attributes & FILE_ATTRIBUTE_READONLY))
        return;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(to.Handle()));
    FILE_BASIC_INFO info;
    if (handle == INVALID_HANDLE_VALUE ||
        !::GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info))
        throw EFCreateError(from, SystemCause{win32::ErrnoOf(::GetLastError())});
    // Times of 0 are left as they are; FILE_ATTRIBUTE_NORMAL stands only alone.
    info.CreationTime.QuadPart = info.LastAccessTime.QuadPart = 0;
    info.LastWriteTime.QuadPart = info.ChangeTime.QuadPart = 0;
    info.FileAttributes = (info.FileAttributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_READONLY;
    if (!::SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info))
        throw EFCreateError(from, SystemCause{win32::ErrnoOf(::GetLastError())});
}

void LinkOver(const std::string& existing, const std::string& path) {
    platform::CheckReplaceable(path);
    const std::string stem = platform::HiddenStem(path);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string temp = platform::NextTemporaryName(stem, platform::kTempSuffix);
        if (!::CreateHardLinkW(win32::ApiPath(temp).c_str(), win32::ApiPath(existing).c_str(),
                               nullptr)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue;
            throw EFCreateError(path, SystemCause{win32::ErrnoOf(error)});
        }
        const DWORD error = ReplaceTarget(temp, path);
        if (error != 0) {
            DeleteEvenReadOnly(temp);
            throw EFCreateError(path, SystemCause{win32::ErrnoOf(error)});
        }
        return;
    }
    throw EFCreateError(path, win32::ErrorText(ERROR_FILE_EXISTS));
}

}  // namespace rpq
