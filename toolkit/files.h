// File-name, directory and whole-file helpers of the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// ExpandFileName of each of `paths`, in their order.
std::vector<std::string> ExpandFileNames(const std::vector<std::string>& paths);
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

// A folder held open, so that what is made in it stays in it even when its path is changed
// meanwhile: folders below it are reached from it by name, one level at a time, and a symbolic
// link met there is refused at that moment, never followed. Where the system offers no such
// handle (Windows), a Folder keeps its path and looks at what stands there at each use, which
// leaves a moment between the look and the use.
class Folder {
  public:
    Folder() = default;
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // The folder at `path`, as the user named it: links on the way are followed, as the user
    // chose them. EFCreateError with `path` and the system's text when it cannot be opened.
    static Folder Open(const std::string& path);
    // The folder `name` (one level, no separator) inside this one, made when missing and
    // `create`. EFCreateError with the folder's path and "a symbolic link stands there; nothing
    // is written through it" for a link; for anything else that fails, with the system's text
    // and `failurePath` when given (the file the caller meant to write there).
    Folder Sub(std::string_view name, bool create, const std::string& failurePath = {}) const;
    // What stands at `name` in this folder, a link looked at itself.
    PathKind KindOf(std::string_view name) const;

    const std::string& Path() const { return path_; }
    // Path() + separator + name.
    std::string PathOf(std::string_view name) const;
    // The open folder (POSIX); -1 where there is none.
    int Handle() const { return fd_; }

  private:
    Folder(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_ = -1;
};

// The absolute path of what `path` names with every symbolic link in it resolved (on Windows,
// every reparse point): where a file that replaces it must be written so that the links stay.
// nullopt when it names nothing (nothing there, a dangling link, a part that cannot be read).
std::optional<std::string> ResolveLinks(const std::string& path);

// How the file at `path` (links followed) is protected from writing, for a message ("x is
// write-protected " + the answer); nullopt when nothing protects it or nothing is there. On POSIX
// systems "by its mode 0444" when its mode lets no one write it (so that a read-only file is one
// for root too, who may write any file) and "by its mode 0640 for this user" when the system
// denies this user writing it; on Windows "by the read-only attribute".
std::optional<std::string> WriteProtection(const std::string& path);

// Gives the open file `to` what the file at `from` (links followed) has of its owner, group and
// mode, as far as this user may give them: an owner that cannot be given is left as created (the
// group alone is tried then), and set-id bits are dropped when the owner or group were not both
// kept. On Windows, the read-only attribute only. Nothing happens when no file is at `from`.
// EFCreateError with `from` when the mode cannot be set.
void CopyModeAndOwner(const std::string& from, FileStream& to);

// Gives the file at `existing` the further name `path` (a hard link), replacing a regular file
// of that name at once: the link is made under a temporary name beside `path` and renamed over
// it. EFCreateError with `path` (a folder or a symbolic link at `path` is refused as an
// AtomicFile refuses it).
void LinkOver(const std::string& existing, const std::string& path);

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
    // The file `name` in the open folder `dir`, made and named there whatever becomes of the
    // folder's path meanwhile. Path() is dir.PathOf(name).
    AtomicFile(const Folder& dir, std::string_view name);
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
    // Starts putting what was written on the device without waiting for it (nothing where the
    // system has no such hint); failures are left for SyncData to report.
    void StartWriteBack();
    // Puts the data, and what reading it back needs, on the device (EWriteError naming Path()).
    void SyncData();

  private:
    void Create(int dirFd, const std::string& name);
    std::string path_;
    std::string name_;  // the final name as the system is given it: relative to dir_ if any
    std::string temp_;  // the same for the temporary file
    std::unique_ptr<FileStream> file_;
    int dir_ = -1;   // the folder the names are relative to (POSIX; -1: the paths are whole)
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
    static std::unique_ptr<UnnamedFile> Create(const Folder& dir);
    ~UnnamedFile();
    UnnamedFile(const UnnamedFile&) = delete;
    UnnamedFile& operator=(const UnnamedFile&) = delete;

    // The file, open for reading and writing.
    FileStream& File() { return *file_; }
    // Gives the file the name `name` in the open folder `dir` and closes it, as
    // AtomicFile::Commit does: a regular file there is replaced whole, a folder or a symbolic
    // link there is refused (EFCreateError, the same text as AtomicFile's). Where the file
    // cannot be linked there (another file system), its bytes are copied through an AtomicFile.
    void Commit(const Folder& dir, std::string_view name);

  private:
    explicit UnnamedFile(std::unique_ptr<FileStream> file);
    // The way every system has: the bytes copied into an AtomicFile.
    void CopyToAtomicFile(const Folder& dir, std::string_view name);
    std::unique_ptr<FileStream> file_;
};

// Complete AtomicFiles that take their names together: each one's write-back starts when it
// joins, and a commit syncs them all (on a few threads, so that the device and the file system
// can take them at once), then renames each in the order they joined, then syncs each folder that
// gained a name once. A file whose sync fails keeps neither name nor temporary file; the others
// are still committed. Until its rename a file's final name keeps what it had, so a kill at any
// moment leaves each file old or new, never part of either. The owner commits the group when it
// is Full() (`maxFiles` files or `maxBytes` bytes wait), so that a long run holds neither
// thousands of open files nor its temporaries to its end, and its errors come where the owner
// expects them.
class CommitGroup {
  public:
    explicit CommitGroup(size_t maxFiles = 64, int64_t maxBytes = int64_t(256) << 20);
    // Discards the files still waiting: their temporary files go, their names stay as they were.
    ~CommitGroup();
    CommitGroup(const CommitGroup&) = delete;
    CommitGroup& operator=(const CommitGroup&) = delete;

    // Takes the complete `file` (nothing more is written to it) and starts its write-back.
    void Add(std::unique_ptr<AtomicFile> file);
    // True when as many files or bytes wait as the group was made for.
    bool Full() const { return files_.size() >= maxFiles_ || bytes_ >= maxBytes_; }
    // Syncs, renames and gives names to every waiting file as described above; the group is
    // empty afterwards whatever happens. Raises the first error (EWriteError, EFCreateError,
    // naming its file) once every other file is committed.
    void Commit();
    // Removes every waiting file's temporary file.
    void Discard() noexcept;
    size_t Waiting() const { return files_.size(); }
    // The temporary files of the waiting files, in the order they joined: what each final name
    // will name once committed.
    std::vector<std::string> TempPaths() const;
    // True when a waiting file is to take the name `path` (compared as absolute paths): what is
    // read there now is still the old file, so a reader of that name commits the group first.
    bool Awaits(const std::string& path) const;

  private:
    size_t maxFiles_;
    int64_t maxBytes_;
    int64_t bytes_ = 0;
    std::vector<std::unique_ptr<AtomicFile>> files_;
};

// Puts on the device the names of the folder at `path` (a rename in it), where the system can;
// EWriteError naming the folder when the sync fails (a folder that cannot be opened is left as
// it is). Nothing on Windows, whose renames are written through.
void SyncFolder(const std::string& path);

// Removes from `dir` (not below it) the temporary files that AtomicFiles of killed runs left:
// regular files named exactly in the temporary form that no AtomicFile holds locked. Nothing
// else is ever removed: no other name, no link, no directory, no file in use. Failures are
// ignored.
void RemoveStaleTemporaries(const std::string& dir) noexcept;
void RemoveStaleTemporaries(const Folder& dir) noexcept;

// Writes `size` bytes to `path` through an AtomicFile.
void SaveFileAtomic(const std::string& path, const void* data, size_t size);

}  // namespace rpq
