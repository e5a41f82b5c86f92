// A pack served as a folder by this process, on a thread of its own, for as long as the object
// lives: what a window offers as "Open as folder". The command line serves a folder in a process
// of its own instead (`rpq mount`).
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "mount/pack_folder.h"
#include "toolkit/folder_mount.h"

namespace rpq {

// Where a window mounts the pack at `packPath` when the user named no folder: `base`/<pack's file
// name>, or "<name> (2)", "(3)", ... beside it, the first that is missing or an empty folder.
std::string FreeMountFolder(const std::string& base, const std::string& packPath);

class MountedFolder {
  public:
    // Mounts the pack at `packPath` (absolute) at `folder` (absolute; made when missing, and
    // empty) and returns once it is mounted. The errors of OpenPackFolder and ServeFolder.
    MountedFolder(const std::string& packPath, const std::string& folder,
                  const PackFolderOptions& options);
    // Unmounts the folder when it is still mounted; what is left is written back (kept in the
    // held folder when it cannot be).
    ~MountedFolder();
    MountedFolder(const MountedFolder&) = delete;
    MountedFolder& operator=(const MountedFolder&) = delete;

    const std::string& Folder() const { return folder_; }
    const std::string& Pack() const { return pack_; }
    // False once the folder was unmounted, here or by anyone else.
    bool Mounted() const;

    // Writes the changes back now; returns what was written, or raises Error with what kept it
    // from being written (the held changes stay).
    std::string Sync();
    // Writes the changes back and unmounts the folder; returns what was written. When the write-
    // back is refused, raises Error and the folder stays mounted.
    std::string Close();

  private:
    std::string pack_, folder_;
    std::unique_ptr<FolderFileSystem> fs_;
    std::thread server_;
    std::atomic<bool> serving_{true};  // false once ServeFolder returned (or failed)
    std::exception_ptr error_;         // its error; read once the thread is joined
};

}  // namespace rpq
