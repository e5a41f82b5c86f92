// A pack seen as a flat folder of files: each entry is a file named by its name (decoded from the
// pack's code page), read decoded; files are changed, added, removed and renamed in the folder,
// and the changes are written back as one edit of the pack, through the same plan and rebuild as
// every other edit: the new pack beside the old, synced, renamed; unchanged entries keep their
// stored bytes.
//
// Changed and new files are held in a folder beside the pack (".<pack name>.rpq-held"), never in
// memory only, together with a manifest of what the folder holds; a killed mount leaves them there
// and a later mount of the pack takes them back (Recover) or removes them (Discard).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "toolkit/codepage.h"
#include "toolkit/errors.h"
#include "toolkit/folder_mount.h"

namespace rpq {

// A mount refused because an earlier mount of the pack left held changes and the caller said
// neither Recover nor Discard. The message names the held folder and the two choices.
class EHeldChanges : public Error {
  public:
    using Error::Error;
};

struct PackFolderOptions {
    CodePage Names;  // the entry names' code page
    bool ReadOnly = false;
    // What to do with the held changes of an earlier mount that did not write them back.
    enum class Held { Refuse, Recover, Discard };
    Held Earlier = Held::Refuse;
    // The most memory the decoded entries kept for reading may take.
    int64_t CacheBytes = int64_t(128) << 20;
};

// The held folder of the pack at `packPath` (absolute): ".<name>.rpq-held" beside it.
std::string HeldFolderOf(const std::string& packPath);

// Opens the pack at `packPath` (absolute) as a folder. Errors: those of reading the pack
// (EFOpenError, EReadError), EHeldChanges, EFCreateError when the held folder cannot be made
// (writable mounts), EPackError when another mount holds the pack.
// Entries with names the folder cannot show (unsafe, or not decodable) are not shown and stay in
// the pack as they are; an entry whose name is shown already is shown as "<name>~2", "~3", ...
//
// Request("sync") writes the changes back; its answer says what was written or what kept it from
// being written (the pack changed on disk since the mount: it is not overwritten, the held changes
// stay and the answer says where). Request("pack") answers the pack's path, Request("pid") the
// serving process's id. Unmounted() writes back what is left and removes the held folder when it
// is written.
std::unique_ptr<FolderFileSystem> OpenPackFolder(const std::string& packPath,
                                                 const PackFolderOptions& options);

}  // namespace rpq
