// File-name, directory and whole-file helpers of the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/streams.h"

namespace rpq {

// The separator the system's paths are joined with. Windows also takes '/' in a path, and a ':'
// ends a drive ("C:name"): there ExtractFileName and ExtractFileDir split at all three.
#ifdef _WIN32
inline constexpr char PathDelim = '\\';
inline constexpr bool IsPathDelim(char c) {
    return c == '\\' || c == '/';
}
inline constexpr bool IsNameDelim(char c) {
    return IsPathDelim(c) || c == ':';
}
#else
inline constexpr char PathDelim = '/';
inline constexpr bool IsPathDelim(char c) {
    return c == '/';
}
inline constexpr bool IsNameDelim(char c) {
    return c == '/';
}
#endif

// The part of `path` after its last separator.
std::string ExtractFileName(std::string_view path);
// The part of `path` before its last separator (without it); "" when there is none.
std::string ExtractFileDir(std::string_view path);
// `path` made absolute against the current directory, naming what the system would open: "."
// components and repeated separators are dropped, and a ".." takes the parent of what the path
// before it names. After a symbolic link that is the parent of the link's target (the path
// before the ".." is then resolved with realpath); after anything else, including a part that
// does not exist, the part before the ".." is removed. Links are not resolved otherwise: a path
// without ".." keeps the spelling it was given.
std::string ExpandFileName(std::string_view path);
// The same with a relative `path` resolved against the directory `baseDir` (absolute; a relative
// one is taken from the current directory); an absolute `path` ignores `baseDir`.
std::string ExpandFileName(std::string_view path, std::string_view baseDir);
// ASCII upper-casing; bytes above 0x7F (parts of UTF-8 names) are left as they are.
std::string AnsiUpperCase(std::string_view s);

// True when anything at all exists at `path`: a file, a directory, a dangling symbolic link.
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates one directory level; false on failure (which callers may ignore), with the system's
// text for it in `cause` when one is given.
bool CreateDir(const std::string& path, std::string* cause = nullptr);
// Creates `path` with every missing parent; false when it does not exist afterwards, with the
// system's text for the level that could not be made in `cause` ("Permission denied"; led by
// that level's path when it lies above `path`: "/data/file: Not a directory").
bool ForceDirectories(const std::string& path, std::string* cause = nullptr);
std::string GetCurrentDir();
// True when `path` names the file open as descriptor `fd` (on Windows: same volume and file index).
bool SameFile(const std::string& path, int fd);

// What stands at a path, the path itself looked at: a symbolic link is a Link, never followed.
// Missing when nothing can be found there (nothing is there, or a part above cannot be read).
// Separators at the end are ignored ("lnk/" is the link too).
enum class PathKind { Missing, File, Directory, Link, Other };
PathKind GetPathKind(const std::string& path);

// What a path names, whatever its spelling: two paths with equal identities (symbolic links and
// hard links included) reach the same file.
struct FileIdentity {
    uint64_t device = 0, inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
struct FileIdentityHash {
    size_t operator()(const FileIdentity& id) const noexcept;
};
// The identity of what `path` names, following links; nullopt when nothing is there.
std::optional<FileIdentity> GetFileIdentity(const std::string& path);

// A file written beside its final name and renamed over it when complete. Until Commit() the
// final name is untouched; an AtomicFile destroyed without Commit() removes what it wrote.
// The temporary file is "dir/.<name>.<6 letters or digits>.rpq-tmp", held under an exclusive
// flock for as long as the AtomicFile owns it; a killed process leaves it unlocked, for
// RemoveStaleTemporaries.
class AtomicFile {
  public:
    // Creates the temporary file in the directory of `path`. Raises EFCreateError with `path`,
    // before creating anything, when a folder or a symbolic link stands at `path` (a regular file
    // there is replaced on Commit), and with the system's text when the file cannot be created.
    explicit AtomicFile(std::string path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // The temporary file, open for reading and writing.
    FileStream& File() { return *file_; }
    const std::string& Path() const { return path_; }
    const std::string& TempPath() const { return temp_; }
    // Closes the file and gives it its final name (EWriteError, EFCreateError).
    // With `sync`, the data reaches the device first.
    void Commit(bool sync = false);
    // Removes the temporary file; nothing under the final name changes.
    void Discard() noexcept;

  private:
    std::string path_;
    std::string temp_;
    std::unique_ptr<FileStream> file_;
    int lock_ = -1;  // a second descriptor of the temporary file, holding its lock
};

// A file written in a folder before it has a name: nothing of it can be seen until Commit gives
// it its name, and it vanishes with the process if that never happens. It may be written on one
// thread and named on another, so that files can be filled ahead and still appear one by one in
// order. Where the system cannot make such a file (Windows, a file system without the feature),
// Create returns nullptr and the caller writes through an AtomicFile instead.
class UnnamedFile {
  public:
    // A new file in the folder `dir`, which must lie on the file system of the names it is later
    // given; nullptr when none can be made there (nothing is raised: an AtomicFile reports why).
    static std::unique_ptr<UnnamedFile> Create(const std::string& dir);
    ~UnnamedFile();
    UnnamedFile(const UnnamedFile&) = delete;
    UnnamedFile& operator=(const UnnamedFile&) = delete;

    // The file, open for reading and writing.
    FileStream& File() { return *file_; }
    // Gives the file the name `path` and closes it, as AtomicFile::Commit does: a regular file
    // there is replaced whole, a folder or a symbolic link there is refused (EFCreateError, the
    // same text as AtomicFile's). Where the file cannot be linked there (another file system),
    // its bytes are copied through an AtomicFile.
    void Commit(const std::string& path);

  private:
    explicit UnnamedFile(std::unique_ptr<FileStream> file);
    // The way every system has: the bytes copied into an AtomicFile at `path`.
    void CopyToAtomicFile(const std::string& path);
    std::unique_ptr<FileStream> file_;
};

// Removes from `dir` (not below it) the temporary files that AtomicFiles of killed runs left:
// regular files named exactly in the temporary form that no AtomicFile holds locked. Nothing
// else is ever removed: no other name, no link, no directory, no file in use. Failures are
// ignored.
void RemoveStaleTemporaries(const std::string& dir) noexcept;

// Writes `size` bytes to `path` through an AtomicFile.
void SaveFileAtomic(const std::string& path, const void* data, size_t size);

}  // namespace rpq
