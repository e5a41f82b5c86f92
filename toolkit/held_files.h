// What a folder of held files needs from the system beyond streams: a file's facts (identity,
// size, time), writes at an offset, cutting or growing a file, its time set, files and empty
// folders removed, a folder's names listed, and a lock file. POSIX systems only (the served
// folder, mount/, is built there alone).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/files.h"
#include "toolkit/streams.h"

namespace rpq {

// What a file is and how it stands: equal facts mean nothing has replaced or changed it (as far
// as its size and modification time tell).
struct FileFacts {
    FileIdentity Identity;
    int64_t Size = 0;
    int64_t ModifiedNs = 0;  // nanoseconds since 1970-01-01 UTC
    bool operator==(const FileFacts&) const = default;
};

// The facts of what `path` names, links followed; nullopt when nothing is there.
std::optional<FileFacts> GetFileFacts(const std::string& path);

// Writes all `count` bytes at `offset` of `file` without moving its position, so that several
// threads may write one file at once. EWriteError with the system's text.
void WriteFileAt(FileStream& file, int64_t offset, const void* data, size_t count);
// Cuts `file` to `size` bytes, or grows it with zeros. EWriteError with the system's text.
void ResizeFile(FileStream& file, int64_t size);
// Sets the modification time of the file at `path`. EWriteError with the system's text.
void SetFileModified(const std::string& path, int64_t modifiedNs);

// Removes the file (not a folder) at `path`; true when nothing is there afterwards.
bool RemoveFile(const std::string& path);
// Removes the empty folder at `path`; false when it could not (not empty, missing).
bool RemoveEmptyFolder(const std::string& path);
// The names in the folder at `path` (not "." and ".."), in no particular order; empty when it
// cannot be read, and then `read`, when given, is false.
std::vector<std::string> FolderNames(const std::string& path, bool* read = nullptr);

// An exclusive lock on the file at a path, made when missing: held until destroyed (or until
// the process ends, however it ends). Another holder, in this process or another, keeps it from
// being taken.
class FileLock {
  public:
    // The lock, or nullptr when someone else holds it. EFCreateError when the file cannot be made.
    static std::unique_ptr<FileLock> TryTake(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The running process's id.
uint64_t CurrentProcessId();

}  // namespace rpq
