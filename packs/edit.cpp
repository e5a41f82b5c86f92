#include "packs/edit.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "packs/pack_reader.h"
#include "toolkit/codepage.h"
#include "toolkit/files.h"
#include "toolkit/streams.h"

namespace rpq {

namespace {

namespace fs = std::filesystem;

// Raises the open error of `path` unless it is a readable regular file: missing, a FIFO, a
// device, a folder, no permission.
void CheckReadable(const std::string& path) {
    FileStream file(path, FileStream::Mode::OpenRead);
}

// Adds to `found` (as paths below `root`, "sub/a.txt") every regular file below `root` + "/" +
// `below`, skipping symbolic links; anything else that is not a folder is refused.
void Walk(const std::string& root, const std::string& below, std::vector<std::string>& found) {
    const std::string dir = below.empty() ? root : root + PathDelim + below;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string relative = below.empty() ? name : below + PathDelim + name;
        std::error_code statError;
        const fs::file_status status = it->symlink_status(statError);
        if (statError)
            throw EFOpenError(root + PathDelim + relative, statError.message());
        if (fs::is_symlink(status))
            continue;
        if (fs::is_directory(status)) {
            Walk(root, relative, found);
        } else {
            if (!fs::is_regular_file(status))
                CheckReadable(root + PathDelim + relative);  // raises with the kind of file
            found.push_back(relative);
        }
    }
    if (ec)
        throw EFOpenError(dir, ec.message());
}

std::string PackName(const std::string& packPath) {
    return ExtractFileName(packPath);
}

// Every entry of the directory whose name is `name`, by index.
std::vector<uint32_t> EntriesNamed(const std::vector<TPackEntry>& directory,
                                   const std::string& name) {
    std::vector<uint32_t> found;
    for (uint32_t i = 0; i < directory.size(); ++i) {
        if (directory[i].EntryName() == name)
            found.push_back(i);
    }
    return found;
}

// Checks the names of `files` and that no two share one; EPackError naming both files.
void CheckFileNames(const std::vector<EntryFile>& files, const std::string& packPath) {
    std::unordered_map<std::string, const EntryFile*> seen;
    for (const EntryFile& file : files) {
        CheckNewEntryName(file.Name, packPath, file.Path);
        const auto [it, added] = seen.emplace(file.Name, &file);
        if (!added) {
            ThrowAt(EPackError("Two files give the entry name " + QuotedName(file.Name) + " in " +
                               PackName(packPath) + ": " + it->second->Path + " and " + file.Path),
                    it->second->Path);
        }
    }
}

// The file a name replaces: a symbolic link names the file it points to (and stays a link to
// it); any other name is taken as given. A link to nothing is refused.
std::string ReplacedFile(const std::string& path) {
    if (GetPathKind(path) != PathKind::Link)
        return path;
    if (std::optional<std::string> target = ResolveLinks(path))
        return *target;
    throw EFCreateError(path,
                        "a symbolic link to nothing stands there; nothing is written "
                        "through it");
}

// Where an edit writes: the file it replaces or creates, and a further name of the edited pack
// that is to name the new pack too.
struct EditTarget {
    std::string Path;
    std::string AlsoName;
    bool InPlace = true;  // Path is the pack's own file
};

EditTarget TargetOf(const std::string& PackPath, const std::string& OutPath,
                    const FileStream& source) {
    const std::string packFile = ReplacedFile(PackPath);
    if (!SameFile(packFile, source.Handle()))
        throw EFCreateError(PackPath, "it was replaced by another file while it was read");
    if (OutPath.empty())
        return {packFile, {}};
    const std::string outFile = ReplacedFile(OutPath);
    if (!SameFile(outFile, source.Handle()))
        return {outFile, {}, false};
    // The pack under another name. Another spelling of the same name (through a linked folder,
    // "..") is the pack itself; a hard link is a second name that keeps naming the pack.
    const std::optional<std::string> outReal = ResolveLinks(outFile);
    if (outReal && *outReal == ResolveLinks(packFile))
        return {packFile, {}};
    return {packFile, outFile};
}

std::string AlreadyHolds(const std::string& packPath, const std::string& name) {
    return PackName(packPath) + " already holds an entry " + QuotedName(name);
}

}  // namespace

std::vector<EntryFile> CollectFiles(const std::vector<std::string>& paths) {
    std::vector<EntryFile> files;
    for (const std::string& path : paths) {
        std::error_code ec;
        if (fs::is_directory(fs::status(path, ec))) {
            std::vector<std::string> below;
            Walk(path, "", below);
            std::sort(below.begin(), below.end());  // char_traits<char> compares bytes unsigned
            for (const std::string& relative : below) {
                const std::string full = path + PathDelim + relative;
                files.push_back({full, ExtractFileName(relative)});
            }
        } else {
            CheckReadable(path);
            files.push_back({path, ExtractFileName(path)});
        }
    }
    return files;
}

std::vector<EntryFile> FilesToAdd(const std::vector<std::string>& paths) {
    std::vector<EntryFile> files;
    files.reserve(paths.size());
    for (const std::string& path : paths) {
        CheckReadable(path);
        files.push_back({path, ExtractFileName(path)});
    }
    return files;
}

void CheckNewEntryName(const std::string& name, const std::string& packPath,
                       const std::string& file) {
    const std::string from = file.empty() ? std::string() : " (from " + file + ")";
    // The file the name comes from, else the pack it is for.
    const std::string& concerned = file.empty() ? packPath : file;
    if (!IsSafeEntryName(name)) {
        ThrowAt(EPackError("Unsafe entry name " + QuotedName(name) + " for " + PackName(packPath) +
                           from +
                           ": a name must not be empty, \".\" or \"..\", nor hold '/' or "
                           "control characters"),
                concerned);
    }
    if (name.size() >= static_cast<size_t>(kNameSize)) {
        ThrowAt(
            EPackError("Entry name " + QuotedName(name) + " for " + PackName(packPath) + from +
                       " has " + std::to_string(name.size()) + " bytes; a pack holds at most 199"),
            concerned);
    }
}

RebuildPlan PlanCreate(const std::vector<EntryFile>& files, const std::string& packPath) {
    CheckFileNames(files, packPath);
    RebuildPlan plan;
    plan.Entries.reserve(files.size());
    for (const EntryFile& file : files)
        plan.Entries.push_back(PlanEntry{std::nullopt, {Content::File, file.Path}, file.Name});
    return plan;
}

RebuildPlan PlanAdd(const std::vector<TPackEntry>& directory, const std::vector<EntryFile>& files,
                    bool replace, const std::string& packPath) {
    CheckFileNames(files, packPath);
    std::unordered_map<std::string, std::vector<uint32_t>> byName;
    for (uint32_t i = 0; i < directory.size(); ++i)
        byName[directory[i].EntryName()].push_back(i);

    RebuildPlan plan;
    plan.Entries.resize(directory.size());
    for (uint32_t i = 0; i < directory.size(); ++i)
        plan.Entries[i].Source = i;
    for (const EntryFile& file : files) {
        const auto it = byName.find(file.Name);
        if (it == byName.end()) {
            plan.Entries.push_back(PlanEntry{std::nullopt, {Content::File, file.Path}, file.Name});
            continue;
        }
        if (!replace)
            ThrowAt(EEntryExists(AlreadyHolds(packPath, file.Name), Opening::Quoted), packPath);
        for (uint32_t i : it->second)
            plan.Entries[i].Gets = {Content::File, file.Path};  // Opaque and Name stay the source's
    }
    return plan;
}

std::string NoEntryMessage(const std::vector<TPackEntry>& directory, const std::string& name,
                           const std::string& packPath) {
    std::string message = "no entry " + QuotedName(name) + " in " + PackName(packPath);
    const std::string upper = AnsiUpperCase(name);
    std::vector<std::string> others;
    for (const TPackEntry& entry : directory) {
        const std::string other = entry.EntryName();
        if (AnsiUpperCase(other) == upper &&
            std::find(others.begin(), others.end(), other) == others.end())
            others.push_back(other);
    }
    for (size_t i = 0; i < others.size(); ++i)
        message += (i == 0 ? "; did you mean " : " or ") + QuotedName(others[i]);
    return others.empty() ? message : message + "?";
}

RebuildPlan PlanDelete(const std::vector<TPackEntry>& directory,
                       const std::vector<std::string>& names, const std::string& packPath) {
    for (const std::string& name : names) {
        if (EntriesNamed(directory, name).empty())
            ThrowAt(EPackError(NoEntryMessage(directory, name, packPath)), packPath);
    }
    const std::set<std::string> gone(names.begin(), names.end());
    RebuildPlan plan;
    for (uint32_t i = 0; i < directory.size(); ++i) {
        if (gone.count(directory[i].EntryName()) == 0)
            plan.Entries.push_back(PlanEntry{i, {}, std::nullopt});
    }
    return plan;
}

RebuildPlan PlanRename(const std::vector<TPackEntry>& directory, const std::string& oldName,
                       const std::string& newName, const std::string& packPath) {
    if (EntriesNamed(directory, oldName).empty())
        ThrowAt(EPackError(NoEntryMessage(directory, oldName, packPath)), packPath);
    CheckNewEntryName(newName, packPath);
    if (!EntriesNamed(directory, newName).empty())
        ThrowAt(EEntryExists(AlreadyHolds(packPath, newName), Opening::Quoted), packPath);
    RebuildPlan plan;
    plan.Entries.resize(directory.size());
    for (uint32_t i = 0; i < directory.size(); ++i) {
        plan.Entries[i].Source = i;
        if (directory[i].EntryName() == oldName)
            plan.Entries[i].Name = newName;
    }
    return plan;
}

uint32_t CreatePack(const std::string& NewPackPath, const std::vector<EntryFile>& files,
                    TTCodec& codec, Feedback& feedback, const CodePage& names) {
    RebuildPlan plan = PlanCreate(files, NewPackPath);
    const std::optional<FileIdentity> existing = GetFileIdentity(NewPackPath);
    for (const EntryFile& file : files) {
        if (existing && GetFileIdentity(file.Path) == existing)
            throw EFCreateError(NewPackPath, "it is one of the files to put into the pack");
    }
    feedback.CurrentMessage("Writing " + PackName(NewPackPath) + " ...");
    return RebuildPack(NewPackPath, nullptr, std::move(plan), codec, feedback, false, names);
}

uint32_t EditPack(const std::string& PackPath, const std::string& OutPath,
                  const PlanMaker& makePlan, TTCodec& codec, Feedback& feedback,
                  const CodePage& names, bool force, CommitGroup* group) {
    FileStream source(PackPath, FileStream::Mode::OpenRead);
    const EditTarget target = TargetOf(PackPath, OutPath, source);
    // A file its owner protected from writing is not replaced behind their back: the rename
    // would succeed wherever the folder may be written.
    if (!force) {
        if (std::optional<std::string> how = WriteProtection(target.Path)) {
            const std::string& file = target.InPlace ? PackPath : OutPath;
            ThrowAt(EWriteProtected(file + " is write-protected " + *how, Opening::Quoted), file);
        }
    }
    std::unique_ptr<PackReader> reader;
    try {
        reader = std::make_unique<PackReader>(source);
    } catch (EReadError& e) {
        e.AddPlace(PackPath, PackPath);
        throw;
    }
    RebuildPlan plan = makePlan(reader->Entries());

    const std::string folder = ExtractFileDir(target.Path);
    RemoveStaleTemporaries(folder.empty() ? std::string(1, PathDelim) : folder);
    feedback.CurrentMessage("Writing " + PackName(target.Path) + " ...");
    // The file replaced keeps its mode and owner; a new file at -o is made as any new file.
    const bool replaces = GetPathKind(target.Path) == PathKind::File;
    uint32_t count = 0;
    try {
        count = RebuildPack(target.Path, reader.get(), std::move(plan), codec, feedback, replaces,
                            names, group);
    } catch (EReadError& e) {
        e.AddPlace(PackPath, PackPath);
        throw;
    }
    // The second name may show the new pack already (the same folder mounted twice).
    if (!target.AlsoName.empty() &&
        GetFileIdentity(target.AlsoName) != GetFileIdentity(target.Path))
        LinkOver(target.Path, target.AlsoName);
    return count;
}

// The bytes a name typed by the user (or taken from a file name) is stored as.
std::string StoredEntryName(const CodePage& names, const std::string& text) {
    if (std::optional<std::string> stored = names.Encode(text))
        return *stored;
    throw EPackError("The name " + QuotedName(text) + " cannot be written in code page " +
                     names.Name() + "; choose another with --codepage");
}

// The stored bytes of the entry a typed name means: an entry whose decoded name is that text.
// None is an error that names the entries of that name in another letter case, if any.
std::string FindEntryName(const std::vector<TPackEntry>& directory, const CodePage& names,
                          const std::string& text, const std::string& pack) {
    for (const TPackEntry& entry : directory) {
        const std::string stored = entry.EntryName();
        if (names.Decode(stored) == text)
            return stored;
    }
    // Not there: the entries of that name in another letter case, for the message.
    const std::string upper = UpperCaseUtf8(text);
    std::vector<std::string> otherCase;
    for (const TPackEntry& entry : directory) {
        const std::string shown = names.Decode(entry.EntryName());
        if (UpperCaseUtf8(shown) == upper &&
            std::find(otherCase.begin(), otherCase.end(), shown) == otherCase.end())
            otherCase.push_back(shown);
    }
    std::string message = "no entry " + QuotedName(text) + " in " + ExtractFileName(pack);
    for (size_t i = 0; i < otherCase.size(); ++i)
        message += (i == 0 ? "; did you mean " : " or ") + QuotedName(otherCase[i]);
    ThrowAt(EPackError(message + (otherCase.empty() ? "" : "?")), pack);
}

}  // namespace rpq
