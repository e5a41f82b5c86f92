// The held files' helpers on POSIX systems.
#include "toolkit/held_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "toolkit/errors.h"

namespace rpq {

// Any stat failure, a missing file or a denied permission alike, gives nullopt. Device and inode
// together identify one file, the same under each of its hard links.
std::optional<FileFacts> GetFileFacts(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    FileFacts facts;
    facts.Identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    facts.Size = static_cast<int64_t>(st.st_size);
    // Nanoseconds since the epoch: 5 s and 250 ns give 5000000250.
    facts.ModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return facts;
}

void WriteFileAt(FileStream& file, int64_t offset, const void* data, size_t count) {
    const auto* in = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < count) {
        // pwrite leaves the descriptor's own position alone, so the offset is advanced by hand by
        // what has been written so far.
        const ssize_t n = ::pwrite(file.Handle(), in + done, count - done,
                                   static_cast<off_t>(offset + static_cast<int64_t>(done)));
        // An interrupted call is retried with the same arguments.
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes would loop forever, so it raises with ENOSPC as its cause.
        if (n <= 0)
            throw EWriteError(SystemCause{n < 0 ? errno : ENOSPC});
        done += static_cast<size_t>(n);
    }
}

void ResizeFile(FileStream& file, int64_t size) {
    if (::ftruncate(file.Handle(), static_cast<off_t>(size)) != 0)
        throw EWriteError(SystemCause{errno});
}

void SetFileModified(const std::string& path, int64_t modifiedNs) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(modifiedNs / 1000000000);
    times[1].tv_nsec = static_cast<long>(modifiedNs % 1000000000);
    // Division truncates toward zero, so a time before the epoch leaves a negative remainder:
    // -1500000000 ns gives -1 s and -500000000 ns, corrected to -2 s and 500000000 ns.
    if (times[1].tv_nsec < 0) {
        times[1].tv_nsec += 1000000000;
        times[1].tv_sec -= 1;
    }
    // Flags 0 follow a symbolic link and set the time of its target.
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw EWriteError(SystemCause{errno});
}

bool RemoveFile(const std::string& path) {
    // A file already gone counts as removed, so a second removal still returns true.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool RemoveEmptyFolder(const std::string& path) {
    return ::rmdir(path.c_str()) == 0;
}

std::vector<std::string> FolderNames(const std::string& path, bool* read) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (read)
        *read = dir != nullptr;
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

std::unique_ptr<FileLock> FileLock::TryTake(const std::string& path) {
    // The lock file is created when missing; O_NOFOLLOW refuses a symbolic link at the path.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        throw EFCreateError(path, SystemCause{errno});
    // A non-blocking exclusive lock: any failure, a lock held elsewhere among them, returns
    // nullptr at once, and the lock lasts until the destructor closes the descriptor.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FileLock>(new FileLock(fd));
}

FileLock::~FileLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

uint64_t CurrentProcessId() {
    return static_cast<uint64_t>(::getpid());
}

}  // namespace rpq
