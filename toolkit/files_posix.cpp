// The file helpers on POSIX systems.
#include "toolkit/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "toolkit/errors.h"
#include "toolkit/platform_internal.h"

namespace rpq {

namespace {

// The directory that holds what the absolute path `dir` names, as a ".." after it reaches it
// ("" for the root).
std::string ParentOf(const std::string& dir) {
    struct stat st;
    if (!dir.empty() && ::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // ".." after a link leaves the link's target, wherever that lies.
        if (char* real = ::realpath(dir.c_str(), nullptr)) {
            std::string target(real);
            std::free(real);
            return ExtractFileDir(target);
        }
    }
    // A directory has one parent, so removing the last part names it; a part that does not exist
    // (or a dangling link) can only be taken lexically.
    return ExtractFileDir(dir);
}

}  // namespace

std::string ExpandFileName(std::string_view path) {
    if (!path.empty() && path.front() == PathDelim)
        return ExpandFileName(path, {});
    return ExpandFileName(path, GetCurrentDir());
}

std::string ExpandFileName(std::string_view path, std::string_view baseDir) {
    std::string full;
    if (path.empty() || path.front() != PathDelim) {
        if (!baseDir.empty() && baseDir.front() != PathDelim)
            return ExpandFileName(std::string(baseDir) + PathDelim + std::string(path));
        full = baseDir;
        full += PathDelim;
    }
    full += path;
    // Component by component; `out` is "" for the root and "/a/b" below it.
    std::string out;
    std::string_view rest(full);
    while (!rest.empty()) {
        const size_t slash = rest.find(PathDelim);
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            out = ParentOf(out);
            continue;
        }
        out += PathDelim;
        out += part;
    }
    return out.empty() ? std::string(1, PathDelim) : out;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool DirectoryExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDir(const std::string& path, std::string* cause) {
    if (::mkdir(path.c_str(), 0777) == 0)
        return true;
    if (cause)
        *cause = SystemErrorText(errno);
    return false;
}

std::string GetCurrentDir() {
    std::vector<char> buf(PATH_MAX);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE)
            return std::string();
        buf.resize(buf.size() * 2);
    }
    return std::string(buf.data());
}

bool SameFile(const std::string& path, int fd) {
    struct stat sp, sf;
    return ::stat(path.c_str(), &sp) == 0 && ::fstat(fd, &sf) == 0 && sp.st_dev == sf.st_dev &&
           sp.st_ino == sf.st_ino;
}

namespace {

// What a stat result says stands there.
PathKind KindOfStat(const struct stat& st) {
    if (S_ISREG(st.st_mode))
        return PathKind::File;
    if (S_ISDIR(st.st_mode))
        return PathKind::Directory;
    if (S_ISLNK(st.st_mode))
        return PathKind::Link;
    return PathKind::Other;
}

// `path` without separators at its end (but "/" stays), so that lstat looks at a link itself.
std::string WithoutTrailingDelims(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == PathDelim)
        --end;
    return path.substr(0, end);
}

}  // namespace

PathKind GetPathKind(const std::string& path) {
    struct stat st;
    if (::lstat(WithoutTrailingDelims(path).c_str(), &st) != 0)
        return PathKind::Missing;
    return KindOfStat(st);
}

std::optional<FileIdentity> GetFileIdentity(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// ---- Folder -------------------------------------------------------------------------------

namespace {

constexpr const char* kLinkCause = "a symbolic link stands there; nothing is written through it";

// What stands at `name` in the folder `dirFd` (AT_FDCWD: `name` is a path), never followed.
PathKind KindAt(int dirFd, const std::string& name) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return PathKind::Missing;
    return KindOfStat(st);
}

// Raises EFCreateError for `path` (shown) when what stands at `name` in `dirFd` is not for a new
// file to replace: a folder, or a symbolic link.
void CheckReplaceableAt(int dirFd, const std::string& name, const std::string& path) {
    switch (KindAt(dirFd, name)) {
        case PathKind::Directory:
            throw EFCreateError(path, "a folder of that name stands there");
        case PathKind::Link:
            throw EFCreateError(path, kLinkCause);
        default:
            break;
    }
}

}  // namespace

Folder::~Folder() {
    if (fd_ >= 0)
        ::close(fd_);
}

Folder::Folder(Folder&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
    other.fd_ = -1;
}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Folder Folder::Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw EFCreateError(path, SystemCause{errno});
    return Folder(path, fd);
}

Folder Folder::Sub(std::string_view name, bool create, const std::string& failurePath) const {
    const std::string sub(name);
    if (create)
        ::mkdirat(fd_, sub.c_str(), 0777);  // a failure shows when it is opened
    // O_NOFOLLOW: a link standing there now, whenever it was put there, is not entered.
    const int fd = ::openat(fd_, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP || KindAt(fd_, sub) == PathKind::Link)
            throw EFCreateError(PathOf(name), kLinkCause);
        throw EFCreateError(failurePath.empty() ? PathOf(name) : failurePath,
                            SystemErrorText(error));
    }
    return Folder(PathOf(name), fd);
}

PathKind Folder::KindOf(std::string_view name) const {
    return KindAt(fd_, std::string(name));
}

// ---- AtomicFile ---------------------------------------------------------------------------

namespace {

bool SameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `name` in `dirFd` is the file open as `fd`.
bool SameFileAt(int dirFd, const std::string& name, int fd) {
    struct stat sp, sf;
    return ::fstatat(dirFd, name.c_str(), &sp, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &sf) == 0 &&
           SameInode(sp, sf);
}

// Creates and locks a new file "<stem><6 characters><suffix>" in `dirFd` with O_EXCL, so the
// file gets the mode a plain create gives (0666 less the umask) without changing the umask or
// the mode afterwards. The names come from a per-process counter mixed with the process id; a
// name taken by someone else is skipped. Returns the descriptor, holding an exclusive flock,
// (or -1 with errno) and leaves the name in `name`.
int CreateUniqueFile(int dirFd, const std::string& stem, std::string_view suffix,
                     std::string& name) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        name = platform::NextTemporaryName(stem, suffix);
        const int fd =
            ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return -1;
        if (fd < 0)
            continue;
        // A sweep of stale temporaries that took the file between the open and the lock has
        // removed it or is about to: then another name is taken.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && SameFileAt(dirFd, name, fd))
            return fd;
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

// The folder relative names are taken from: the AtomicFile's own, or the current one for whole
// paths.
int AtDir(int dir) {
    return dir >= 0 ? dir : AT_FDCWD;
}

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
    // The rename replaces a regular file only: a folder is not something to write over, and a
    // link would be replaced by a file where its owner meant the link's target.
    platform::CheckReplaceable(path_);
    // The temporary file lies beside the final one, hidden: "dir/.name.<unique>.rpq-tmp".
    Create(AT_FDCWD, path_);
}

AtomicFile::AtomicFile(const Folder& dir, std::string_view name) : path_(dir.PathOf(name)) {
    dir_ = ::fcntl(dir.Handle(), F_DUPFD_CLOEXEC, 0);
    if (dir_ < 0)
        throw EFCreateError(path_, SystemCause{errno});
    const std::string final(name);
    CheckReplaceableAt(dir_, final, path_);
    Create(dir_, final);
}

void AtomicFile::Create(int dirFd, const std::string& name) {
    name_ = name;
    const int fd =
        CreateUniqueFile(dirFd, platform::HiddenStem(name), platform::kTempSuffix, temp_);
    if (fd < 0) {
        const int error = errno;
        temp_.clear();
        throw EFCreateError(path_, SystemCause{error});
    }
    file_ = std::make_unique<FileStream>(fd, path_);  // errors name the final path
    // A second descriptor of the same open file keeps the lock after Commit has closed the
    // stream, until the file has its final name.
    lock_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lock_ < 0) {
        const int error = errno;
        Discard();
        throw EFCreateError(path_, SystemCause{error});
    }
}

void AtomicFile::Commit(bool sync) {
    if (!file_)
        throw EWriteError();
    if (sync)
        file_->Sync();
    file_->Close();
    file_.reset();
    const int at = AtDir(dir_);
    const bool renamed = ::renameat(at, temp_.c_str(), at, name_.c_str()) == 0;
    const int error = errno;
    if (!renamed)
        ::unlinkat(at, temp_.c_str(), 0);
    temp_.clear();
    ::close(lock_);
    lock_ = -1;
    if (!renamed)
        throw EFCreateError(path_, SystemCause{error});
}

void AtomicFile::Discard() noexcept {
    // Removed while still locked, so that no sweep takes it in between.
    if (!temp_.empty()) {
        ::unlinkat(AtDir(dir_), temp_.c_str(), 0);
        temp_.clear();
    }
    file_.reset();
    if (lock_ >= 0) {
        ::close(lock_);
        lock_ = -1;
    }
}

AtomicFile::~AtomicFile() {
    Discard();
    if (dir_ >= 0)
        ::close(dir_);
}

void SyncFolder(const std::string& path) {
    // A folder this user may write in but not read cannot be opened to be synced: its names
    // then reach the device with the system's next write-back, as every name did before.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    int error = 0;
    // A file system that cannot sync a folder (EINVAL) writes its names through already.
    if (::fsync(fd) != 0 && errno != EINVAL)
        error = errno;
    ::close(fd);
    if (error != 0) {
        EWriteError e(SystemCause{error});
        e.AddPlace(path, path);
        throw e;
    }
}

// ---- UnnamedFile --------------------------------------------------------------------------

std::unique_ptr<UnnamedFile> UnnamedFile::Create(const Folder& dir) {
#ifdef O_TMPFILE
    const int fd = ::openat(dir.Handle(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
        return std::unique_ptr<UnnamedFile>(
            new UnnamedFile(std::make_unique<FileStream>(fd, dir.Path())));
    }
#else
    (void)dir;
#endif
    return nullptr;
}

namespace {

// Gives the open file `fd` the name `name` in the folder `dirFd`: 0, or -1 with errno (EEXIST
// when the name is taken).
int LinkOpenFile(int fd, int dirFd, const std::string& name) {
    if (::linkat(fd, "", dirFd, name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno != ENOENT && errno != EPERM)
        return -1;
    // Linking a descriptor itself asks for a privilege on older kernels (refused with ENOENT);
    // its name under /proc asks for none.
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, proc.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW);
}

}  // namespace

void UnnamedFile::Commit(const Folder& dir, std::string_view name) {
    if (!file_)
        throw EWriteError();
    const int fd = file_->Handle();
    const int dirFd = dir.Handle();
    const std::string final(name);
    const std::string path = dir.PathOf(name);
    // A name that is taken is replaced through a temporary name, as an AtomicFile replaces it.
    // The file is locked first, so that no sweep of stale temporaries takes it in between.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (LinkOpenFile(fd, dirFd, final) == 0) {
            file_->Close();
            file_.reset();
            return;
        }
        if (errno != EEXIST)
            break;
        CheckReplaceableAt(dirFd, final, path);
        if (KindAt(dirFd, final) == PathKind::Missing)
            continue;  // removed meanwhile: the name is free again
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            break;
        const std::string stem = platform::HiddenStem(final);
        for (int tries = 0; tries < 1000; ++tries) {
            const std::string temp = platform::NextTemporaryName(stem, platform::kTempSuffix);
            if (LinkOpenFile(fd, dirFd, temp) != 0) {
                if (errno == EEXIST)
                    continue;
                break;
            }
            const bool renamed = ::renameat(dirFd, temp.c_str(), dirFd, final.c_str()) == 0;
            const int error = errno;
            if (!renamed)
                ::unlinkat(dirFd, temp.c_str(), 0);
            file_->Close();
            file_.reset();
            if (!renamed)
                throw EFCreateError(path, SystemCause{error});
            return;
        }
        break;
    }
    // Not linkable here (another file system under the name, no /proc): copied instead, which
    // also reports why the name cannot be written when that is the cause.
    CopyToAtomicFile(dir, name);
}

namespace platform {

uint64_t ProcessId() {
    return static_cast<uint64_t>(::getpid());
}

}  // namespace platform

namespace {

// Removes the stale temporaries of the folder open as `dirFd`, which the call takes over.
void RemoveStaleTemporariesAt(int dirFd) noexcept {
    DIR* entries = ::fdopendir(dirFd);
    if (entries == nullptr) {
        ::close(dirFd);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        if (!platform::IsTemporaryName(entry->d_name))
            continue;
        // The name itself, never what a link points to; opened without waiting in case
        // something else has taken the name since.
        const int fd =
            ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // A lock taken at once means no AtomicFile owns the file: the lock of a killed
        // process went with it. The name must still be that very file.
        struct stat opened, named;
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameInode(opened, named))
            ::unlinkat(dirFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(entries);  // closes dirFd
}

}  // namespace

void RemoveStaleTemporaries(const std::string& dir) noexcept {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        RemoveStaleTemporariesAt(fd);
}

void RemoveStaleTemporaries(const Folder& dir) noexcept {
    const int fd = ::fcntl(dir.Handle(), F_DUPFD_CLOEXEC, 0);
    if (fd >= 0)
        RemoveStaleTemporariesAt(fd);
}

// ---- Mode, owner and links of replaced files ----------------------------------------------

std::optional<std::string> ResolveLinks(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr)
        return std::nullopt;
    std::string resolved(real);
    std::free(real);
    return resolved;
}

namespace {

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

std::optional<std::string> WriteProtection(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    // The mode first: access() grants root everything, and a file its owner made read-only is
    // meant to stay so whoever edits it.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return "by its mode " + ModeText(st.st_mode);
    // Only a denial counts: a read-only file system or another failure is reported by the write.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES)
        return "by its mode " + ModeText(st.st_mode) + " for this user";
    return std::nullopt;
}

void CopyModeAndOwner(const std::string& from, FileStream& to) {
    struct stat st;
    if (::stat(from.c_str(), &st) != 0)
        return;
    const int fd = to.Handle();
    struct stat now;
    if (::fstat(fd, &now) != 0)
        throw EFCreateError(from, SystemCause{errno});
    // Owner and group before the mode: a change of owner clears the set-id bits. Someone else's
    // file cannot be given back to them without privilege; its group still can be, when this
    // user belongs to it. Those refusals leave the file this user's.
    bool keptOwner = now.st_uid == st.st_uid && now.st_gid == st.st_gid;
    if (!keptOwner && ::fchown(fd, st.st_uid, st.st_gid) == 0)
        keptOwner = true;
    if (!keptOwner && now.st_gid != st.st_gid &&
        ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
        // Not a member of that group: the file keeps this user's.
    }
    mode_t mode = st.st_mode & 07777;
    if (!keptOwner)
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);  // never set-id for another owner
    if (::fchmod(fd, mode) != 0)
        throw EFCreateError(from, SystemCause{errno});
}

void LinkOver(const std::string& existing, const std::string& path) {
    platform::CheckReplaceable(path);
    const std::string stem = platform::HiddenStem(path);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string temp = platform::NextTemporaryName(stem, platform::kTempSuffix);
        if (::link(existing.c_str(), temp.c_str()) != 0) {
            if (errno == EEXIST)
                continue;
            throw EFCreateError(path, SystemCause{errno});
        }
        const bool renamed = ::rename(temp.c_str(), path.c_str()) == 0;
        const int error = errno;
        if (!renamed) {
            ::unlink(temp.c_str());
            throw EFCreateError(path, SystemCause{error});
        }
        return;
    }
    throw EFCreateError(path, SystemErrorText(EEXIST));
}

}  // namespace rpq
