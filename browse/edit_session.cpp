/*
 * Keeps the pending edits of one opened pack as a list of entries plus a history of edits that
 * Undo and Redo step through. Each edit method first checks its change against the rules of
 * packs/edit on PendingDirectory, which may throw and leave everything as it was. It then records
 * copies of the entries it touches in an Edit and hands that to Push, which applies it and appends
 * it to history_. Open must run before any edit. Plan turns the entries into a rebuild plan, and
 * MakeSave copies that plan out into a SaveRequest.
 */
#include "browse/edit_session.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "browse/image.h"
#include "toolkit/files.h"
#include "toolkit/streams.h"

namespace rpq {

// Checks the sizes first, so that the three-iterator std::equal never reads past the end of
// `opened`; each record must then match in offset, opaque field, both sizes and name.
void CheckSameDirectory(const std::vector<TPackEntry>& directory,
                        const std::vector<TPackEntry>& opened, const std::string& packPath) {
    auto same = [](const TPackEntry& a, const TPackEntry& b) {
        return a.Offset == b.Offset && a.Opaque == b.Opaque && a.PackedSize == b.PackedSize &&
               a.UnpackedSize == b.UnpackedSize && a.Name == b.Name;
    };
    if (directory.size() != opened.size() ||
        !std::equal(directory.begin(), directory.end(), opened.begin(), same)) {
        ThrowAt(EPackError(ExtractFileName(packPath) +
                               " changed on disk since it was opened; open it again to edit it",
                           Opening::Quoted),
                packPath);
    }
}

// Extensions are compared after FoldCase, so "TGA" and "Tga" are checked as well, and the whole
// file is read into memory for DecodeTga.
std::string ReplacementWarning(const BrowseEntry& entry, const std::string& file) {
    if (FoldCase(entry.Extension) != "tga")
        return {};
    FileStream in(file, FileStream::Mode::OpenRead);
    // Clamping at zero keeps a negative Size from turning into a huge size_t.
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(in.Size(), 0)));
    // Shrinks the buffer to the bytes ReadAt returned, so DecodeTga sees only data that was
    // actually read.
    bytes.resize(in.ReadAt(0, bytes.data(), bytes.size()));
    RgbaImage image;
    ImageFacts facts;
    if (DecodeTga(bytes.data(), bytes.size(), image, facts))
        return {};
    return ExtractFileName(file) + " is not a TGA picture; the game reads " + entry.Name +
           " as one";
}

uint32_t SaveRequest::Run(TTCodec& codec, Feedback& feedback) const {
    return EditPack(
        Source, Out,
        [this](const std::vector<TPackEntry>& directory) {
            CheckSameDirectory(directory, Opened, Source);
            return Plan;
        },
        codec, feedback, Names);
}

void EditSession::Open(std::string packPath, std::vector<TPackEntry> directory, CodePage names) {
    packPath_ = std::move(packPath);
    directory_ = std::move(directory);
    names_ = std::move(names);
    entries_ = MakeEntries(directory_, names_);
    history_.clear();
    applied_ = 0;
    // Zero marks the state with no edits applied as the pack's own, so Modified is false until the
    // first edit.
    clean_ = 0;
}

// History is kept: Apply and TakeBack decode every entry they restore again with names_, so
// entries stored under the old code page still show the new one.
void EditSession::SetNames(CodePage names) {
    names_ = std::move(names);
    for (BrowseEntry& entry : entries_)
        DecodeEntryName(entry, names_);
}

std::vector<TPackEntry> EditSession::PendingDirectory() const {
    std::vector<TPackEntry> directory(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
        const std::string& name = entries_[i].StoredName;
        // Only the name is filled, cut to the record's name capacity; this is all that PlanAdd,
        // PlanRename and FindEntryName are given.
        std::memcpy(directory[i].Name.data(), name.data(),
                    std::min(name.size(), directory[i].Name.size()));
    }
    return directory;
}

void EditSession::Replace(int entry, const std::string& file) {
    // at() throws std::out_of_range on a bad index before anything changes. Source and Record stay
    // as they are, so Plan keeps the pack's record and adds the file as content.
    const BrowseEntry& e = entries_.at(static_cast<size_t>(entry));
    const std::vector<EntryFile> checked = FilesToAdd({file});  // a readable regular file
    Edit edit{EditKind::Replace, {}, {}, {}, {}};
    BrowseEntry after = e;
    after.File = checked.front().Path;
    // The size is taken now and shown as DecodedSize until Save.
    after.FileSize = static_cast<int64_t>(std::filesystem::file_size(after.File));
    edit.Before.emplace_back(entry, e);
    edit.After.emplace_back(entry, std::move(after));
    Push(std::move(edit));
}

std::vector<std::string> EditSession::HeldNames(const std::vector<EntryFile>& files) const {
    std::vector<std::string> held;
    for (const EntryFile& file : files) {
        std::string stored;
        try {
            // Names that the code page cannot hold are skipped rather than reported.
            stored = StoredEntryName(names_, file.Name);
        } catch (const EPackError&) {
            continue;
        }
        const bool holds = std::any_of(entries_.begin(), entries_.end(), [&](const BrowseEntry& e) {
            return e.StoredName == stored;
        });
        if (holds && std::find(held.begin(), held.end(), file.Name) == held.end())
            held.push_back(file.Name);
    }
    return held;
}

std::pair<int, int> EditSession::AddFiles(const std::vector<EntryFile>& files, bool replace) {
    if (files.empty())
        return {0, 0};
    // The files as entries are named, checked by the rules of an add.
    std::vector<EntryFile> stored;
    // StoredEntryName can throw; it runs before anything is recorded, so a refused name changes
    // nothing.
    for (const EntryFile& file : files)
        stored.push_back({file.Path, StoredEntryName(names_, file.Name)});
    // The plan's first entries_.size() items match the current entries by position; any items past
    // them are the files to append.
    const std::vector<PlanEntry> plan =
        PlanAdd(PendingDirectory(), stored, replace, packPath_).Entries;
    std::vector<int64_t> sizes;
    for (const EntryFile& file : stored)
        sizes.push_back(static_cast<int64_t>(std::filesystem::file_size(file.Path)));

    Edit edit{EditKind::Add, {}, {}, {}, {}};
    auto sizeOf = [&](const std::string& path) {
        for (size_t f = 0; f < stored.size(); ++f) {
            if (stored[f].Path == path)
                return sizes[f];
        }
        // Zero when no stored file has that path.
        return int64_t(0);
    };
    std::vector<bool> replacing(stored.size(), false);
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (!plan[i].Gets.TakesFile())
            continue;
        BrowseEntry after = entries_[i];
        after.File = plan[i].Gets.Path;
        after.FileSize = sizeOf(after.File);
        for (size_t f = 0; f < stored.size(); ++f)
            replacing[f] = replacing[f] || stored[f].Name == entries_[i].StoredName;
        edit.Before.emplace_back(i, entries_[i]);
        edit.After.emplace_back(i, std::move(after));
    }
    for (size_t p = entries_.size(); p < plan.size(); ++p) {
        BrowseEntry e;
        // An appended plan entry without a name gets an empty stored name.
        e.StoredName = plan[p].Name.value_or(std::string());
        e.File = plan[p].Gets.Path;
        e.FileSize = sizeOf(e.File);
        DecodeEntryName(e, names_);
        edit.Appended.push_back(std::move(e));
    }
    const int added = static_cast<int>(edit.Appended.size());
    const int replaced = static_cast<int>(std::count(replacing.begin(), replacing.end(), true));
    Push(std::move(edit));
    return {added, replaced};
}

void EditSession::Delete(std::vector<int> entries) {
    // Sorting and dropping duplicates keeps Removed in rising order with each position once. Apply
    // can then erase in reverse without shifting later positions, and TakeBack can reinsert in
    // rising order.
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    if (entries.empty())
        return;
    Edit edit{EditKind::Delete, {}, {}, {}, {}};
    for (int entry : entries)
        edit.Removed.emplace_back(entry, entries_.at(static_cast<size_t>(entry)));
    Push(std::move(edit));
}

void EditSession::Rename(int entry, const std::string& name) {
    const BrowseEntry& e = entries_.at(static_cast<size_t>(entry));
    // Two no-op checks: the shown name is unchanged, or a different UTF-8 spelling stores to the
    // same bytes.
    if (name == e.Name)
        return;
    const std::string stored = StoredEntryName(names_, name);
    if (stored == e.StoredName)
        return;
    // The rules of a rename: a safe name of at most 199 bytes that no entry has yet.
    PlanRename(PendingDirectory(), e.StoredName, stored, packPath_);
    BrowseEntry after = e;
    after.StoredName = stored;
    // Renaming an entry back to its record's name clears Renamed, so Plan no longer writes a name
    // for it. For example, "a" to "b" and back to "a" ends with Renamed false.
    after.Renamed = e.Source && stored != e.Record.EntryName();
    DecodeEntryName(after, names_);
    Edit edit{EditKind::Rename, {}, {}, {}, {}};
    edit.Before.emplace_back(entry, e);
    edit.After.emplace_back(entry, std::move(after));
    Push(std::move(edit));
}

int EditSession::Find(const std::string& name) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].Name == name)
            return static_cast<int>(i);
    }
    // Raises the error that names the entries of that name in another letter case.
    const std::string stored = FindEntryName(PendingDirectory(), names_, name, packPath_);
    // FindEntryName returned a stored name, so the entry is looked up by its bytes instead.
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].StoredName == stored)
            return static_cast<int>(i);
    }
    ThrowAt(EPackError(NoEntryMessage(PendingDirectory(), name, packPath_)), packPath_);
}

void EditSession::Push(Edit edit) {
    // A new edit drops every edit past applied_, the ones that could still be redone.
    history_.erase(history_.begin() + static_cast<std::ptrdiff_t>(applied_), history_.end());
    if (clean_ && *clean_ > applied_)
        clean_.reset();  // the state saved can no more be reached by redoing
    Apply(edit);
    history_.push_back(std::move(edit));
    // Example: with 4 edits, applied_ 2 and clean_ 3, the history is cut to 2 and clean_ is reset.
    // The new edit then makes 3 with applied_ 3, and Modified stays true until MarkSaved.
    applied_ = history_.size();
}

void EditSession::Apply(const Edit& edit) {
    // After positions refer to the entries before any removal, so in-place changes go first,
    // removals next and appends last.
    for (const auto& [position, entry] : edit.After) {
        entries_[position] = entry;
        DecodeEntryName(entries_[position], names_);
    }
    for (auto it = edit.Removed.rbegin(); it != edit.Removed.rend(); ++it)
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(it->first));
    for (const BrowseEntry& entry : edit.Appended) {
        entries_.push_back(entry);
        DecodeEntryName(entries_.back(), names_);
    }
}

void EditSession::TakeBack(const Edit& edit) {
    // Appended entries are always at the end, so shrinking the list removes exactly them. This
    // works backwards through Apply's steps.
    entries_.resize(entries_.size() - edit.Appended.size());
    for (const auto& [position, entry] : edit.Removed) {
        entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(position), entry);
        DecodeEntryName(entries_[position], names_);
    }
    for (const auto& [position, entry] : edit.Before) {
        entries_[position] = entry;
        DecodeEntryName(entries_[position], names_);
    }
}

void EditSession::Undo() {
    if (!CanUndo())
        return;
    // Decrementing first makes applied_ index the edit that is taken back.
    --applied_;
    TakeBack(history_[applied_]);
}

void EditSession::Redo() {
    if (!CanRedo())
        return;
    // history_[applied_] is the first edit not in effect; applying it before incrementing is the
    // mirror of Undo.
    Apply(history_[applied_]);
    ++applied_;
}

RebuildPlan EditSession::Plan() const {
    RebuildPlan plan;
    plan.Entries.reserve(entries_.size());
    for (const BrowseEntry& e : entries_) {
        PlanEntry p;
        p.Source = e.Source;
        // An entry with a file gets that file as content; otherwise the pack's block is kept
        // through Source.
        if (!e.File.empty())
            p.Gets = {Content::File, e.File};
        // A name is written only for added entries and renamed ones; the others keep their
        // record's name.
        if (!e.Source || e.Renamed)
            p.Name = e.StoredName;
        plan.Entries.push_back(std::move(p));
    }
    return plan;
}

SaveRequest EditSession::MakeSave(std::string outPath) const {
    // The aggregate order is Source, Out, Names, Plan, Opened, so the directory read at Open
    // becomes Opened for the check in Run.
    return {packPath_, std::move(outPath), names_, Plan(), directory_};
}

}  // namespace rpq
