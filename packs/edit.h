// Editing packs entry by entry: a new pack from files (create), entries added or replaced from
// files (add), left out (delete) or renamed (rename). Each edit is a rebuild plan over the
// source's directory; the rebuild copies the stored bytes of every untouched entry as they are.
//
// Names the user gives (file names, a name for an added file, the new name of a rename) pass the
// checks that names read from packs pass: IsSafeEntryName and at most 199 bytes. Names that only
// look entries up (delete, the old name of a rename) are not checked, so that an entry with a bad
// name can still be removed or renamed. A name is looked up byte for byte; when a pack holds
// several entries of one name, delete, rename and a replacing add act on all of them.
#pragma once

#include <string>
#include <vector>

#include "codecs/codec.h"
#include "packs/pack_format.h"
#include "packs/rebuild.h"
#include "toolkit/errors.h"
#include "toolkit/feedback.h"

namespace rpq {

// An add refused because the pack already holds an entry of that name.
class EEntryExists : public EPackError {
  public:
    using EPackError::EPackError;
};

// An edit refused because the file it would replace is write-protected (WriteProtection):
// "<path> is write-protected by its mode 0444". Nothing has been written.
class EWriteProtected : public Error {
  public:
    using Error::Error;
};

// A file for an entry: where its content is read and the name the entry takes.
struct EntryFile {
    std::string Path;  // absolute
    std::string Name;
};

// The files that `paths` (absolute) stand for, in the order given: a file stands for itself (a
// symbolic link given here is followed), a folder for every regular file below it, at any depth,
// in byte order of the path below that folder. Symbolic links met inside a folder are skipped,
// never followed. Each entry is named by its file's name, without folders.
// Errors: EFOpenError for a path that is missing or cannot be read, for a FIFO, device or socket
// (given or met in a folder), and for a folder that cannot be listed.
std::vector<EntryFile> CollectFiles(const std::vector<std::string>& paths);

// The files given by name (absolute paths), each named by its file's name. Each must be a
// readable regular file (EFOpenError); a folder is refused too.
std::vector<EntryFile> FilesToAdd(const std::vector<std::string>& paths);

// Raises EPackError when `name` cannot be written as an entry of the pack at `packPath`: unsafe
// (IsSafeEntryName) or more than 199 bytes. `file`, when not empty, is the file the name comes
// from, named in the message.
void CheckNewEntryName(const std::string& name, const std::string& packPath,
                       const std::string& file = {});

// The plan of a new pack holding `files` in order (every entry new). EPackError for a name that
// fails CheckNewEntryName, and for two files of one name (both files named).
RebuildPlan PlanCreate(const std::vector<EntryFile>& files, const std::string& packPath);

// The source's entries in place, then `files` at the end in order. A name the pack already holds
// raises EEntryExists, unless `replace`: then every entry of that name takes the file's content
// and keeps its place, its Opaque and its Name field. EPackError for a name that fails
// CheckNewEntryName and for two files of one name.
RebuildPlan PlanAdd(const std::vector<TPackEntry>& directory, const std::vector<EntryFile>& files,
                    bool replace, const std::string& packPath);

// The source's entries without every entry named in `names`. EPackError for a name the pack
// does not hold (NoEntryMessage).
RebuildPlan PlanDelete(const std::vector<TPackEntry>& directory,
                       const std::vector<std::string>& names, const std::string& packPath);

// The source's entries, those named `oldName` renamed to `newName`. EPackError when the pack
// holds no entry `oldName` (NoEntryMessage), when `newName` fails CheckNewEntryName, and
// EEntryExists when the pack already holds an entry `newName` (the old name too).
RebuildPlan PlanRename(const std::vector<TPackEntry>& directory, const std::string& oldName,
                       const std::string& newName, const std::string& packPath);

// `no entry "Tree.TGA" in maps.rpq`, followed by `; did you mean "tree.tga"?` when entries of
// that name in another letter case (ASCII) exist (each such name once, joined by " or ").
std::string NoEntryMessage(const std::vector<TPackEntry>& directory, const std::string& name,
                           const std::string& packPath);

// The bytes a name typed by the user (or taken from a file name, as UTF-8) is stored as in the
// code page `names`. EPackError, naming it, when that code page cannot hold it.
std::string StoredEntryName(const CodePage& names, const std::string& text);

// The stored bytes of the entry of `directory` whose name, decoded from `names`, is `text`.
// EPackError when there is none, naming the entries of that name in another letter case.
std::string FindEntryName(const std::vector<TPackEntry>& directory, const CodePage& names,
                          const std::string& text, const std::string& pack);

// Writes the new pack `NewPackPath` from `files` (PlanCreate), replacing a file of that name.
// Nothing is written when the plan is refused. EFCreateError when one of the files is the pack
// itself; the errors of RebuildPack otherwise. Returns the number of entries.
uint32_t CreatePack(const std::string& NewPackPath, const std::vector<EntryFile>& files,
                    TTCodec& codec, Feedback& feedback, const CodePage& names = {});

// Edits the pack at `PackPath` (absolute) by the plan `makePlan` gives for its directory. The
// plan is made before anything is written, so that a refused edit leaves every file as it was.
// Where the new pack goes:
// - `OutPath` empty: it replaces the pack. A symbolic link given as `PackPath` names the file it
//   points to: that file is replaced (the new pack is written beside it) and the link stays.
// - `OutPath` names the pack under another name (any spelling, a symbolic link to it, a hard link
//   of it): the same edit in place; a hard link's name then names the new pack too, so the two
//   names stay one file.
// - otherwise the new pack goes to `OutPath`, replacing a file there; a symbolic link there
//   names the file it points to, which is replaced, the link kept (a link to nothing is
//   refused).
// A file that is replaced gives the new pack its mode, owner and group (as far as this user may
// give them). A write-protected one (WriteProtection) is refused with EWriteProtected unless
// `force`.
// Errors: EFOpenError (the pack), EReadError with the pack's name in front, EWriteProtected,
// EFCreateError (the output), the plan's errors, the errors of RebuildPack. Returns the number
// of entries written.
// Names are shown decoded from `names`.
// With a `group`, the complete new pack joins it and takes its name when the caller commits the
// group (CommitGroup); until then the pack keeps what it had. Only for an edit without a second
// name to give (OutPath empty).
uint32_t EditPack(const std::string& PackPath, const std::string& OutPath,
                  const PlanMaker& makePlan, TTCodec& codec, Feedback& feedback,
                  const CodePage& names = {}, bool force = false, CommitGroup* group = nullptr);

}  // namespace rpq
