#include "batch/preflight.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "batch/result_log.h"
#include "codecs/rle.h"
#include "packs/extract.h"
#include "packs/pack_format.h"
#include "packs/pack_reader.h"
#include "packs/rebuild.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"

namespace rpq {

namespace {

constexpr const char* kLinkCause = "a symbolic link stands there; nothing is written through it";

[[noreturn]] void Refuse(const std::string& path, const std::string& cause) {
    ThrowAt(ERunRefused(EFCreateError(path, cause).Message(), Opening::Quoted), path);
}

// The files a run reads, by identity, each with the words that name it in a refusal. The
// identities are looked up only when the first file that the run would write over is checked:
// a run into an empty folder never needs them.
class Inputs {
  public:
    void Add(std::string path, const char* role) { added_.emplace_back(std::move(path), role); }
    // What `path` is among the inputs, or nullptr when it is none of them.
    const std::string* Find(const std::string& path) {
        const std::optional<FileIdentity> id = GetFileIdentity(path);
        if (!id)
            return nullptr;
        for (const auto& [input, role] : added_) {
            if (const std::optional<FileIdentity> inputId = GetFileIdentity(input))
                roles_.emplace(*inputId, std::string(role) + " " + input);
        }
        added_.clear();
        const auto it = roles_.find(*id);
        return it == roles_.end() ? nullptr : &it->second;
    }

  private:
    std::vector<std::pair<std::string, const char*>> added_;  // not yet looked up
    std::unordered_map<FileIdentity, std::string, FileIdentityHash> roles_;
};

// A file the run will write (or a folder it will create or enter) below the target. False when
// nothing stands there: then nothing stands below it either.
bool CheckOutput(const std::string& path, Inputs& inputs) {
    switch (GetPathKind(path)) {
        case PathKind::Missing:
            return false;
        case PathKind::Link:
            Refuse(path, kLinkCause);
        case PathKind::File:
            if (const std::string* role = inputs.Find(path))
                Refuse(path, "it is " + *role + ", which this run reads");
            break;
        default:
            break;
    }
    return true;
}

// What `read(pack, count)` makes of the pack at `path` after its entry count, or nothing when the
// pack cannot be read (its error comes in its turn).
template <typename Read>
auto TryReadPack(const std::string& path, Read read)
    -> std::optional<decltype(read(std::declval<FileStream&>(), uint32_t{}))> {
    try {
        FileStream pack(path, FileStream::Mode::OpenRead);
        const uint32_t count = ReadEntryCount(pack);
        return read(pack, count);
    } catch (const Error&) {
        return std::nullopt;
    }
}

// The directory of a pack, or nothing when it cannot be read.
std::optional<std::vector<TPackEntry>> TryReadDirectory(const std::string& path) {
    try {
        return PackReader(path).TakeEntries();
    } catch (const Error&) {
        return std::nullopt;
    }
}

// How many entries of a pack hold data (each takes one line of a result log), or nothing when the
// pack cannot be read.
std::optional<uint32_t> TryCountEntriesWithData(const std::string& path) {
    return TryReadPack(
        path, [](FileStream& pack, uint32_t count) { return CountEntriesWithData(pack, count); });
}

// The logs of an insertion as the user named them, for a message: "the result log a.log" or
// "the result logs a.log, b.log", the first few of a long list and how many more.
std::string NamedLogs(const RunRequest& request) {
    constexpr size_t kShown = 10;
    const std::vector<std::string>& logs = request.Named.empty() ? request.Inputs : request.Named;
    std::string text = logs.size() == 1 ? "the result log " : "the result logs ";
    for (size_t i = 0; i < logs.size() && i < kShown; ++i)
        text += (i == 0 ? "" : ", ") + logs[i];
    if (logs.size() > kShown)
        text += " and " + std::to_string(logs.size() - kShown) + " more";
    return text;
}

void CheckExtraction(const RunRequest& request) {
    Inputs inputs;
    for (const std::string& pack : request.Inputs)
        inputs.Add(pack, "the pack");

    struct Seen {
        std::string pack;
        FileIdentity id;
    };
    std::map<std::string, Seen> folders;  // the folder each pack extracts into
    for (const std::string& pack : request.Inputs) {
        const std::optional<FileIdentity> id = GetFileIdentity(pack);
        if (!id)
            continue;
        const bool ownFolder = !PackStem(pack).empty();
        const std::string folder = ownFolder ? PackDir(request.TargetDir, pack) : request.TargetDir;
        const auto [it, fresh] = folders.emplace(folder, Seen{pack, *id});
        if (!fresh) {
            if (it->second.id == *id)
                continue;  // the same pack again writes the same files
            ThrowAt(ERunRefused("The packs " + it->second.pack + " and " + pack +
                                " would both extract into " + folder +
                                ", and a rebuild would then mix them up; extract them in "
                                "separate runs or into separate folders"),
                    pack);
        }
        if (ownFolder && !CheckOutput(folder, inputs))
            continue;  // a first extraction: none of its files is there yet

        const std::optional<std::vector<TPackEntry>> directory = TryReadDirectory(pack);
        if (!directory)
            continue;
        std::map<std::string, bool> extensionDirs;  // whether something stands at each
        for (const TPackEntry& entry : *directory) {
            if (entry.PackedSize == 0)
                continue;
            const std::string name = request.Names.Decode(entry.EntryName());
            if (!IsSafeEntryName(name))
                continue;  // refused by the extraction, before it writes
            if (request.Filter && !request.Filter(name))
                continue;  // not written: nothing at its path is touched
            const std::string extension = ExtensionDirName(EntryExtension(name));
            if (!extension.empty()) {
                const auto [dir, fresh] =
                    extensionDirs.emplace(folder + PathDelim + extension, false);
                if (fresh)
                    dir->second = CheckOutput(dir->first, inputs);
                if (!dir->second)
                    continue;
            }
            CheckOutput(EntryPath(request.TargetDir, pack, name), inputs);
        }
    }
    CheckOutput(request.TargetDir + PathDelim + std::string(kResultLogName), inputs);
}

void CheckInsertion(const RunRequest& request) {
    Inputs inputs;
    struct NewPack {
        std::string source;
        std::optional<FileIdentity> id;
    };
    std::map<std::string, NewPack> newPacks;
    bool rebuilds = false;
    bool unread = false;  // an input whose own error will end the run when it comes

    for (const std::string& log : request.Inputs) {
        inputs.Add(log, "the result log");
        StringList lines;
        try {
            LoadLogLines(log, lines);
        } catch (const Error&) {
            unread = true;
            continue;
        }
        // The log is walked as the replay walks it.
        const std::string folder = FolderOf(log);
        WalkLog(lines, folder, [&](const LogSource& source) {
            inputs.Add(source.Pack, "the source pack");
            if (source.Format != ikPack)
                return source.Line + 1;
            rebuilds = true;
            const std::optional<uint32_t> withData = TryCountEntriesWithData(source.Pack);
            if (!withData) {
                unread = true;  // its error ends the replay of this log here
                return lines.Count();
            }
            const std::string target = request.TargetDir + PathDelim + ExtractFileName(source.Pack);
            const NewPack pack{source.Pack, GetFileIdentity(source.Pack)};
            const auto [it, fresh] = newPacks.emplace(target, pack);
            if (!fresh && !(it->second.id && it->second.id == pack.id)) {
                Refuse(target, "both " + it->second.source + " and " + source.Pack +
                                   " would be rebuilt into it; insert them in separate "
                                   "runs or into separate folders");
            }
            // A line missing at the end is the rebuild's to report.
            const int end = source.TargetEnd(*withData, lines.Count());
            for (int line = source.Line + 1; line < end; ++line) {
                std::string file = ResolveAgainst(ReplacementPath(lines.Get(line)), folder);
                if (!file.empty())
                    inputs.Add(std::move(file), "the replacement file");
            }
            return end;
        });
    }
    if (!rebuilds && !unread) {
        ThrowAt(ERunRefused("Nothing to do: no pack to rebuild is named in " + NamedLogs(request) +
                            " (a \"#Source:\" line after \"#Format: RPQ\")"),
                request.Inputs.front());
    }
    for (const auto& [target, pack] : newPacks) {
        switch (GetPathKind(target)) {
            case PathKind::Link:
                Refuse(target, kLinkCause);
            case PathKind::Directory:
                Refuse(target, "a folder of that name stands in the target folder");
            case PathKind::File:
                if (const std::string* role = inputs.Find(target)) {
                    Refuse(target, "it is " + *role +
                                       ", which this run reads; choose another target folder");
                }
                break;
            default:
                break;
        }
    }
    if (request.FKind == ikList) {
        // The run over a list saves its own result.log, which must not be one of the logs the
        // list names: the extraction's log would be replayed and then lost.
        const std::string runLog = request.TargetDir + PathDelim + std::string(kResultLogName);
        switch (GetPathKind(runLog)) {
            case PathKind::Link:
                Refuse(runLog, kLinkCause);
            case PathKind::File:
                if (const std::string* role = inputs.Find(runLog)) {
                    Refuse(runLog, "this run saves its own result log there, and it is " + *role +
                                       ", which this run reads; choose another target folder");
                }
                break;
            default:
                break;
        }
    }
}

}  // namespace

std::vector<std::string> PacksAnInsertWrites(const RunRequest& request) {
    std::vector<std::string> packs;
    if (request.FKind != ikLog && request.FKind != ikList)
        return packs;
    std::set<std::string> seen;
    for (const std::string& log : request.Inputs) {
        StringList lines;
        try {
            LoadLogLines(log, lines);
        } catch (const Error&) {
            continue;
        }
        // Walked as the replay walks it.
        WalkLog(lines, FolderOf(log), [&](const LogSource& source) {
            if (source.Format != ikPack)
                return source.Line + 1;
            const std::optional<uint32_t> withData = TryCountEntriesWithData(source.Pack);
            if (!withData)
                return lines.Count();  // its error ends the replay of this log here
            std::string target = request.TargetDir + PathDelim + ExtractFileName(source.Pack);
            if (seen.insert(target).second)
                packs.push_back(std::move(target));
            return source.TargetEnd(*withData, lines.Count());
        });
    }
    return packs;
}

std::vector<std::string> FilesAnExtractionWouldChange(const RunRequest& request) {
    std::vector<std::string> changed;
    if (request.FKind != ikPack)
        return changed;
    MemoryStream stored, content;
    for (const std::string& path : request.Inputs) {
        try {
            const PackReader pack(path);
            const int64_t packSize = pack.Size();
            const std::vector<TPackEntry>& directory = pack.Entries();
            for (uint32_t i = 0; i < directory.size(); ++i) {
                const TPackEntry& entry = directory[i];
                const std::string name = request.Names.Decode(entry.EntryName());
                if (CheckEntry(entry, packSize, name) != EntryFault::None)
                    continue;  // refused by the extraction before it writes
                if (entry.PackedSize == 0 || (request.Filter && !request.Filter(name)))
                    continue;
                const std::string file = EntryPath(request.TargetDir, path, name);
                if (GetPathKind(file) != PathKind::File)
                    continue;
                // A pack that shrank meanwhile is left: its own error comes in its turn.
                pack.ReadStored(entry, stored);
                const size_t size = static_cast<size_t>(entry.PackedSize);
                try {
                    content.Reset();
                    content.LoadFromFile(file);
                } catch (const Error&) {
                    continue;  // unreadable: the extraction replaces it or reports why not
                }
                if (!RLEDecodesTo(stored.Data(), size, content.Data(),
                                  static_cast<size_t>(content.Size()), kRLEChunk, kRLELow))
                    changed.push_back(file);
            }
        } catch (const Error&) {
            continue;
        }
    }
    return changed;
}

void CheckRun(const RunRequest& request) {
    switch (request.FKind) {
        case ikPack:
            CheckExtraction(request);
            break;
        case ikLog:
        case ikList:
            CheckInsertion(request);
            break;
        case ikNone:
            break;
    }
}

}  // namespace rpq
