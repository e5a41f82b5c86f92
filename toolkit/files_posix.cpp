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
    if (S_ISREG(st.st_mode))
        return PathKind::File;
    if (S_ISDIR(st.st_mode))
        return PathKind::Directory;
    if (S_ISLNK(st.st_mode))
        return PathKind::Link;
    return PathKind::Other;
}

std::optional<FileIdentity> GetFileIdentity(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// ---- AtomicFile ---------------------------------------------------------------------------

namespace {

bool SameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Creates and locks a new file "<stem><6 characters><suffix>" with open(O_EXCL), so the file
// gets the mode a plain create gives (0666 less the umask) without changing the umask or the mode
// afterwards. The names come from a per-process counter mixed with the process id; a name taken
// by someone else is skipped. Returns the descriptor, holding an exclusive flock, (or -1 with
// errno) and leaves the name in `name`.
int CreateUniqueFile(const std::string& stem, std::string_view suffix, std::string& name) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        name = platform::NextTemporaryName(stem, suffix);
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return -1;
        if (fd < 0)
            continue;
        // A sweep of stale temporaries that took the file between the open and the lock has
        // removed it or is about to: then another name is taken.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && SameFile(name, fd))
            return fd;
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
    // The rename replaces a regular file only: a folder is not something to write over, and a
    // link would be replaced by a file where its owner meant the link's target.
    platform::CheckReplaceable(path_);
    // The temporary file lies beside the final one, hidden: "dir/.name.<unique>.rpq-tmp".
    const int fd = CreateUniqueFile(platform::HiddenStem(path_), platform::kTempSuffix, temp_);
    if (fd < 0) {
        const int error = errno;
        temp_.clear();
        throw EFCreateError(path_, SystemErrorText(error));
    }
    file_ = std::make_unique<FileStream>(fd, path_);  // errors name the final path
    // A second descriptor of the same open file keeps the lock after Commit has closed the
    // stream, until the file has its final name.
    lock_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lock_ < 0) {
        const int error = errno;
        Discard();
        throw EFCreateError(path_, SystemErrorText(error));
    }
}

void AtomicFile::Commit(bool sync) {
    if (!file_)
        throw EWriteError();
    if (sync)
        file_->Sync();
    file_->Close();
    file_.reset();
    const bool renamed = ::rename(temp_.c_str(), path_.c_str()) == 0;
    const int error = errno;
    if (!renamed)
        ::unlink(temp_.c_str());
    temp_.clear();
    ::close(lock_);
    lock_ = -1;
    if (!renamed)
        throw EFCreateError(path_, SystemErrorText(error));
}

void AtomicFile::Discard() noexcept {
    // Removed while still locked, so that no sweep takes it in between.
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
    file_.reset();
    if (lock_ >= 0) {
        ::close(lock_);
        lock_ = -1;
    }
}

// ---- UnnamedFile --------------------------------------------------------------------------

std::unique_ptr<UnnamedFile> UnnamedFile::Create(const std::string& dir) {
#ifdef O_TMPFILE
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0)
        return std::unique_ptr<UnnamedFile>(new UnnamedFile(std::make_unique<FileStream>(fd, dir)));
#else
    (void)dir;
#endif
    return nullptr;
}

namespace {

// Gives the open file `fd` the name `path`: 0, or -1 with errno (EEXIST when the name is taken).
int LinkOpenFile(int fd, const std::string& path) {
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno != ENOENT && errno != EPERM)
        return -1;
    // Linking a descriptor itself asks for a privilege on older kernels (refused with ENOENT);
    // its name under /proc asks for none.
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
}

}  // namespace

void UnnamedFile::Commit(const std::string& path) {
    if (!file_)
        throw EWriteError();
    const int fd = file_->Handle();
    // A name that is taken is replaced through a temporary name, as an AtomicFile replaces it.
    // The file is locked first, so that no sweep of stale temporaries takes it in between.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (LinkOpenFile(fd, path) == 0) {
            file_->Close();
            file_.reset();
            return;
        }
        if (errno != EEXIST)
            break;
        platform::CheckReplaceable(path);
        if (GetPathKind(path) == PathKind::Missing)
            continue;  // removed meanwhile: the name is free again
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            break;
        const std::string stem = platform::HiddenStem(path);
        for (int tries = 0; tries < 1000; ++tries) {
            const std::string temp = platform::NextTemporaryName(stem, platform::kTempSuffix);
            if (LinkOpenFile(fd, temp) != 0) {
                if (errno == EEXIST)
                    continue;
                break;
            }
            const bool renamed = ::rename(temp.c_str(), path.c_str()) == 0;
            const int error = errno;
            if (!renamed)
                ::unlink(temp.c_str());
            file_->Close();
            file_.reset();
            if (!renamed)
                throw EFCreateError(path, SystemErrorText(error));
            return;
        }
        break;
    }
    // Not linkable here (another file system under the name, no /proc): copied instead, which
    // also reports why the name cannot be written when that is the cause.
    CopyToAtomicFile(path);
}

namespace platform {

uint64_t ProcessId() {
    return static_cast<uint64_t>(::getpid());
}

}  // namespace platform

void RemoveStaleTemporaries(const std::string& dir) noexcept {
    DIR* entries = ::opendir(dir.c_str());
    if (entries == nullptr)
        return;
    try {
        while (const dirent* entry = ::readdir(entries)) {
            if (!platform::IsTemporaryName(entry->d_name))
                continue;
            const std::string path = dir + PathDelim + entry->d_name;
            // The name itself, never what a link points to; opened without waiting in case
            // something else has taken the name since.
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                continue;
            // A lock taken at once means no AtomicFile owns the file: the lock of a killed
            // process went with it. The name must still be that very file.
            struct stat opened, named;
            if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 &&
                SameInode(opened, named))
                ::unlink(path.c_str());
            ::close(fd);
        }
    } catch (...) {
        // No memory for a path: the rest stays for another time.
    }
    ::closedir(entries);
}

}  // namespace rpq
