// A folder served by the program itself: a flat folder of files whose names, contents and changes
// a FolderFileSystem answers for (on Linux through FUSE). Only this layer knows the system's file
// system interface: the FolderFileSystem speaks of names, bytes and FolderErr, never of errno.
//
// The program's own requests (FolderRequest) travel as extended attributes of the mounted folder
// itself: reading its attribute "user.rpq.request.<what>" runs Request(<what>), and the value is
// "0\n<answer>" when the file system answered Ok, "1\n<answer>" otherwise. A reader that asks for
// the size first (size 0, as getfattr does) gets the answer made then, kept for that process until
// it reads the value, so one reading runs the request once. The attributes are never listed:
// copying the folder with its attributes runs no request. Any program may ask, e.g.
// `getfattr --only-values -n user.rpq.request.sync DIR`.
//
// The folder is flat: it holds files only, no subfolders. Names are the files' names as bytes
// (UTF-8 here), without '/'.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/streams.h"

namespace rpq {

// What went wrong with one request of the folder's file system, as the system then tells the
// program that made it.
enum class FolderErr {
    Ok = 0,
    NotFound,      // no file of that name (ENOENT)
    Exists,        // a file of that name is there already (EEXIST)
    Invalid,       // a name the folder cannot hold, a request it cannot do (EINVAL)
    NameTooLong,   // (ENAMETOOLONG)
    ReadOnly,      // mounted read-only (EROFS)
    NotPermitted,  // folders inside, links, devices (EPERM)
    NoSpace,       // the held files' disk is full (ENOSPC)
    Io,            // damaged data, a held file that cannot be read or written (EIO)
    Busy,          // (EBUSY)
};

// What the folder shows of one file (or of the folder itself).
struct FolderFacts {
    bool IsFolder = false;
    int64_t Size = 0;
    int64_t ModifiedNs = 0;  // nanoseconds since 1970-01-01 UTC
    bool Writable = true;
};

// What answers for a served folder. The layer calls it from several threads at once: it guards
// its own state. Names are single file names (never "", "." or "..", never with '/'); Facts of ""
// is the folder itself.
class FolderFileSystem {
  public:
    virtual ~FolderFileSystem() = default;

    virtual FolderErr Facts(std::string_view name, FolderFacts& facts) = 0;
    // The facts of the file open as `handle`, also once its name is gone (removed while open).
    virtual FolderErr OpenFacts(uint64_t handle, FolderFacts& facts) = 0;
    // Every file's name, in the order the folder lists them.
    virtual FolderErr List(std::vector<std::string>& names) = 0;

    // Opens a file for reading, or for writing too (`write`), emptying it first (`truncate`).
    // `handle` (never 0) names it in the calls below until Release.
    virtual FolderErr Open(std::string_view name, bool write, bool truncate, uint64_t& handle) = 0;
    // Makes a new empty file and opens it for writing (Exists when `exclusive` and it is there;
    // otherwise an existing file is opened and emptied).
    virtual FolderErr Create(std::string_view name, bool exclusive, uint64_t& handle) = 0;
    // Reads up to `to.size()` bytes at `offset`; `got` is fewer only at the end of the file.
    virtual FolderErr Read(uint64_t handle, int64_t offset, std::span<uint8_t> to, size_t& got) = 0;
    virtual FolderErr Write(uint64_t handle, int64_t offset, std::span<const uint8_t> from) = 0;
    // fsync of an open file: what was written is on the disk afterwards.
    virtual FolderErr SyncFile(uint64_t handle) = 0;
    virtual void Release(uint64_t handle) = 0;
    // Every byte of a file into `into` (its size set, position 0; its memory reused), for a
    // reader that takes whole files. Through Open, Read and Release unless the file system knows
    // a shorter way.
    virtual FolderErr ReadWhole(std::string_view name, MemoryStream& into);

    // Sets a file's size (cutting or extending it with zeros).
    virtual FolderErr Resize(std::string_view name, int64_t size) = 0;
    virtual FolderErr Remove(std::string_view name) = 0;
    // Renames `from` to `to`; a file named `to` is replaced unless `noReplace` (Exists then).
    virtual FolderErr Rename(std::string_view from, std::string_view to, bool noReplace) = 0;
    virtual FolderErr SetModified(std::string_view name, int64_t modifiedNs) = 0;

    // A request of the program's own (FolderRequest, below), answered with a text: "sync"
    // writes the changes back now and answers how it went. Invalid for a request it does not know.
    virtual FolderErr Request(std::string_view what, std::string& answer) = 0;
    // The folder is no longer served (unmounted, by the program or by anyone): the last call.
    virtual void Unmounted() = 0;
};

struct FolderMountOptions {
    bool ReadOnly = false;
    // Stay attached to the terminal; otherwise the serving process detaches into the background
    // once the folder is mounted (and its standard streams lead nowhere).
    bool Foreground = false;
    // SIGINT, SIGTERM and SIGHUP unmount the folder as an unmount does. Off for a folder that a
    // window serves on a thread: the program's signals stay the program's.
    bool HandleSignals = true;
    // What the system's mount table shows as the mount's source (the pack's path).
    std::string Source;
};

// True when this system can serve folders (the FUSE device and fusermount3 are there).
bool FolderMountAvailable();

// Raises what ServeFolder would raise before it mounts anything at `folder`: EFOpenError naming
// the folder when it is missing, no folder, not empty, or when this system cannot mount folders.
// For a caller that has more to set up first.
void CheckMountFolder(const std::string& folder);

// Mounts `fs` at the empty folder `folder` (absolute) and serves it until it is unmounted; then
// calls fs.Unmounted() and returns. `mounted` is called once the folder is mounted (after the
// process has detached, when it does). Raises EFOpenError naming the folder when it cannot be
// mounted (missing, not empty, no FUSE).
void ServeFolder(const std::string& folder, FolderFileSystem& fs, const FolderMountOptions& options,
                 const std::function<void()>& mounted = {});

// Asks the program serving `folder` to do `what` (FolderFileSystem::Request) and returns its
// answer; `ok` tells whether it answered FolderErr::Ok. EFOpenError when no program of ours serves
// that folder.
std::string FolderRequest(const std::string& folder, std::string_view what, bool& ok);

// Unmounts `folder` as `fusermount3 -u` does; EFOpenError with the system's reason when it cannot
// (not mounted, busy).
void UnmountFolder(const std::string& folder);

// Waits up to `timeoutMs` milliseconds until the process `pid` (a serving process, as its
// Request("pid") answered) has ended; false when it still runs then.
bool WaitForProcessEnd(int64_t pid, int timeoutMs);

}  // namespace rpq
