// The edits of one browsed pack waiting for Save: entries replaced, added, deleted and renamed,
// each an edit that can be undone and redone, checked by the rules of packs/edit. Save writes the
// pending plan through the rebuild (EditPack).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browse/entry.h"
#include "codecs/codec.h"
#include "packs/edit.h"
#include "packs/rebuild.h"
#include "toolkit/codepage.h"
#include "toolkit/feedback.h"

namespace rpq {

// Raises EPackError when the directory `read` now is not the one `opened` when the pack at
// `packPath` was opened (another program changed the pack in between).
void CheckSameDirectory(const std::vector<TPackEntry>& read, const std::vector<TPackEntry>& opened,
                        const std::string& packPath);

// Everything a Save needs, copied out of the session so that it runs on any thread.
struct SaveRequest {
    std::string Source;              // the pack opened
    std::string Out;                 // the pack written (the same for Save)
    CodePage Names;                  // for the names in messages
    RebuildPlan Plan;                // the pending plan over the directory opened
    std::vector<TPackEntry> Opened;  // that directory

    // Writes `Out` through EditPack, after checking that the pack still has the directory the
    // plan was made from. The errors of EditPack and CheckSameDirectory. Returns the entries
    // written.
    uint32_t Run(TTCodec& codec, Feedback& feedback) const;
};

// A warning when `entry` is a TGA picture by its extension and the file at `file` (absolute)
// holds no TGA picture that DecodeTga reads: replacing it so would leave the game a picture it
// cannot read. Empty when there is nothing to warn of. EFOpenError when the file cannot be read.
std::string ReplacementWarning(const BrowseEntry& entry, const std::string& file);

// What an edit did, for the Undo and Redo menu items.
enum class EditKind { Replace, Add, Delete, Rename };

class EditSession {
  public:
    // A freshly read pack: its path (absolute, as bytes), its directory and the names' code
    // page. Nothing is pending, and there is nothing to undo or redo.
    void Open(std::string packPath, std::vector<TPackEntry> directory, CodePage names);
    // Decodes every name anew from another code page (the stored bytes stay).
    void SetNames(CodePage names);

    const std::string& PackPath() const { return packPath_; }
    const CodePage& Names() const { return names_; }
    // The directory read when the pack was opened.
    const std::vector<TPackEntry>& Directory() const { return directory_; }
    // Every entry, in the order the pack will hold them.
    const std::vector<BrowseEntry>& Entries() const { return entries_; }

    // Edits. Each raises Error with the user's message when it is refused, and changes nothing.
    // An edit that would change nothing (a rename to the same name, no files, no entries) is no
    // edit: nothing is added to the history.
    //
    // The entry takes the content of `file` (absolute, a readable regular file) on Save.
    void Replace(int entry, const std::string& file);
    // Adds the files at the end. A file named like an entry already there raises EEntryExists
    // unless `replace`: then it replaces the content of every entry of that name instead.
    // Returns how many were added and how many replaced.
    std::pair<int, int> AddFiles(const std::vector<EntryFile>& files, bool replace);
    // The names (UTF-8, each once, in the files' order) of `files` that entries hold now: those
    // an add replaces. A name the code page cannot hold is left out (the add refuses it).
    std::vector<std::string> HeldNames(const std::vector<EntryFile>& files) const;
    void Delete(std::vector<int> entries);
    // Renames entry `entry` to the UTF-8 `name`, stored in the names' code page.
    void Rename(int entry, const std::string& name);

    // The position of the first entry shown as `name` (UTF-8). EPackError when there is none:
    // `no entry "Tree.TGA" in Maps.rpq; did you mean "tree.tga"?`.
    int Find(const std::string& name) const;

    bool CanUndo() const { return applied_ > 0; }
    bool CanRedo() const { return applied_ < history_.size(); }
    // The edit Undo / Redo would take back or do again (only when CanUndo / CanRedo).
    EditKind UndoKind() const { return history_.at(applied_ - 1).Kind; }
    EditKind RedoKind() const { return history_.at(applied_).Kind; }
    // Take back the latest edit / do again the latest one taken back; nothing when there is none.
    void Undo();
    void Redo();

    // True while the entries differ from the pack opened or last saved.
    bool Modified() const { return !clean_ || *clean_ != applied_; }
    // After a Save of the pending plan: the entries as they are now are the pack's.
    void MarkSaved() { clean_ = applied_; }

    // The rebuild plan of the pending edits over the directory opened.
    RebuildPlan Plan() const;
    // The Save of the pending plan into `outPath` (absolute; the pack's own path for Save).
    SaveRequest MakeSave(std::string outPath) const;

  private:
    // One edit as the entries it changed: entries changed in place (before and after), entries
    // removed (by their positions before, rising), and entries appended at the end.
    struct Edit {
        EditKind Kind;
        std::vector<std::pair<size_t, BrowseEntry>> Before, After;
        std::vector<std::pair<size_t, BrowseEntry>> Removed;
        std::vector<BrowseEntry> Appended;
    };

    void Push(Edit edit);
    void Apply(const Edit& edit);
    void TakeBack(const Edit& edit);
    // The entries as a directory of their stored names, for the rules of packs/edit.
    std::vector<TPackEntry> PendingDirectory() const;

    std::string packPath_;
    std::vector<TPackEntry> directory_;
    std::vector<BrowseEntry> entries_;
    CodePage names_;
    std::vector<Edit> history_;
    size_t applied_ = 0;               // edits of history_ in effect; the rest are redone
    std::optional<size_t> clean_ = 0;  // applied_ when the entries were the pack's
};

}  // namespace rpq
