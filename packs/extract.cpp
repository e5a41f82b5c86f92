#include "packs/extract.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "packs/pack_format.h"
#include "packs/pack_reader.h"
#include "packs/work_queue.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/names.h"
#include "toolkit/streams.h"

namespace rpq {

EntrySelection::EntrySelection(std::vector<std::string> names, std::vector<std::string> include,
                               const std::vector<std::string>& exclude, PatternUnit unit)
    : names_(std::move(names)),
      includeTexts_(std::move(include)),
      nameMet_(names_.size(), false),
      includeMet_(includeTexts_.size(), false) {
    for (const std::string& text : includeTexts_)
        include_.emplace_back(text, unit);
    for (const std::string& text : exclude)
        exclude_.emplace_back(text, unit);
}

bool EntrySelection::Admits(std::string_view name) {
    bool chosen = names_.empty() && include_.empty();
    for (size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name)
            chosen = nameMet_[i] = true;
    }
    for (size_t i = 0; i < include_.size(); ++i) {
        if (include_[i].Matches(name))
            chosen = includeMet_[i] = true;
    }
    if (!chosen)
        return false;
    return std::none_of(exclude_.begin(), exclude_.end(),
                        [name](const NamePattern& pattern) { return pattern.Matches(name); });
}

std::vector<std::string> EntrySelection::Unmatched() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < names_.size(); ++i) {
        if (!nameMet_[i])
            out.push_back(names_[i]);
    }
    for (size_t i = 0; i < includeTexts_.size(); ++i) {
        if (!includeMet_[i])
            out.push_back(includeTexts_[i]);
    }
    return out;
}

std::function<bool(std::string_view)> EntrySelection::Filter(
    std::shared_ptr<EntrySelection> selection) {
    return [selection = std::move(selection)](std::string_view name) {
        return selection->Admits(name);
    };
}

std::string PackStem(std::string_view PackPath) {
    const std::string fileName = ExtractFileName(PackPath);
    const size_t dot = fileName.find('.');
    // No '.' at all gives an empty stem, like a '.' in first place.
    return dot == std::string::npos ? std::string() : fileName.substr(0, dot);
}

std::string EntryExtension(std::string_view Name) {
    const size_t dot = Name.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    if (Name.find(PathDelim, dot) != std::string_view::npos)
        return {};
    return std::string(Name.substr(dot));
}

std::string ExtensionDirName(std::string_view extension) {
    return UpperCaseUtf8(extension.empty() ? extension : extension.substr(1));
}

std::string PackDir(std::string_view TargetDir, std::string_view PackPath) {
    std::string dir(TargetDir);
    dir += PathDelim;
    dir += PackStem(PackPath);
    return dir;
}

std::string EntryPath(std::string_view TargetDir, std::string_view PackPath,
                      std::string_view Name) {
    std::string path = PackDir(TargetDir, PackPath);
    path += PathDelim;
    path += ExtensionDirName(EntryExtension(Name));
    path += PathDelim;
    path += Name;
    return path;
}

namespace {

// Raised on the decoding thread for a block that decodes past the format's limit; the caller
// turns it into the error that names the entry.
struct EDecodesPastLimit {};

// Checks the directory before the first file is written: every name that the filter admits must
// make a file inside its folder, no two of them the same file, and every block written must lie
// inside the pack. Names the filter leaves out are neither checked nor written.
void CheckDirectory(const std::vector<TPackEntry>& directory, const std::vector<std::string>& names,
                    const std::vector<bool>& written, int64_t packSize,
                    const std::string& PackPath) {
    std::map<std::string, uint32_t> files;  // by the system's form of the name: the first entry
    for (uint32_t i = 0; i < directory.size(); ++i) {
        const TPackEntry& entry = directory[i];
        if (entry.PackedSize == 0 || !written[i])
            continue;
        const std::string& name = names[i];
        switch (CheckEntry(entry, packSize, name)) {
            case EntryFault::UnsafeName:
                CheckEntryName(name, PackPath);  // raises, naming entry and pack
                break;
            case EntryFault::PastEnd:
                throw PastEndError(i, name);
            case EntryFault::None:
                break;
        }
        // Two stored names that read as one file name would overwrite each other, and a later
        // insert would give both entries the same bytes. The same stored name twice is one file
        // on purpose: the later entry wins.
        const auto [first, fresh] = files.emplace(FileNameKey(name), i);
        const TPackEntry& other = directory[first->second];
        if (!fresh && other.EntryName() != entry.EntryName()) {
            throw EPackError("In pack " + PackPath + ", " +
                             EntryLabel(first->second, names[first->second]) + " and " +
                             EntryLabel(i, name) +
                             " have different stored names that become one file name; extract "
                             "with the code page \"raw\", which keeps stored names as they are, "
                             "or rename one of them");
        }
    }
}

// An entry made ready ahead of its turn: decoded and, where the system allows, already written
// to a file that only needs its name; or what went wrong with it: `ReadError` from reading its
// block, `DecodeError` from decoding it (met after the entry's status line, as decoding in turn
// would meet it).
struct UnpackedEntry {
    std::unique_ptr<UnnamedFile> File;  // the decoded bytes, written
    MemoryStream Data;                  // or the decoded bytes themselves, when File is empty
    int64_t Size = 0;                   // how many bytes decoding gave
    std::exception_ptr ReadError, DecodeError;
};

// One block to extract.
struct Block {
    int64_t Offset = 0;
    size_t Size = 0;
    int64_t Unpacked = 0;  // the directory's word: only for counting memory
};

// The work on one block, run ahead of the caller on the workers: read it, decode it and write it
// to a file without a name in the pack's folder, which the caller names in its turn. Where no
// such file can be made, the decoded bytes wait in memory for the caller to write.
class UnpackJob {
  public:
    UnpackJob(const PackReader& pack, const std::vector<Block>& blocks, const Folder& fileDir)
        : pack_(pack), blocks_(blocks), fileDir_(fileDir) {}

    int64_t Prepare(size_t k, UnpackedEntry&, WorkerScratch&) const {
        return static_cast<int64_t>(blocks_[k].Size) + std::max<int64_t>(blocks_[k].Unpacked, 0);
    }

    bool Run(size_t k, UnpackedEntry& entry, WorkerScratch& scratch) const {
        MemoryStream& buffer = scratch.Buffer;
        Unpack(blocks_[k], entry, *scratch.Codec, buffer);
        if (entry.File) {
            buffer.Reset();  // written: only the buffer stays, for the next block
            return false;
        }
        entry.Data = std::move(buffer);
        return true;
    }

  private:
    // Reads and decodes `block` into `buffer` and writes the result to a file without a name,
    // which `entry` then holds. Any failure to write leaves the bytes in `buffer` for the caller,
    // whose own write reports the failure in its turn.
    void Unpack(const Block& block, UnpackedEntry& entry, TTCodec& codec,
                MemoryStream& buffer) const {
        buffer.Reset();
        try {
            // Inside the pack, checked: a short read means the file shrank meanwhile.
            pack_.ReadAt(block.Offset, buffer.Extend(block.Size), block.Size);
        } catch (...) {
            entry.ReadError = std::current_exception();
            buffer.Clear();
            return;
        }
        try {
            if (!DecodeStored(buffer, codec))
                throw EDecodesPastLimit();
        } catch (...) {
            entry.DecodeError = std::current_exception();
            buffer.Clear();
            return;
        }
        entry.Size = buffer.Size();
        try {
            std::unique_ptr<UnnamedFile> file = UnnamedFile::Create(fileDir_);
            if (file) {
                file->File().Write(buffer.Data(), static_cast<size_t>(buffer.Size()));
                entry.File = std::move(file);
            }
        } catch (...) {
            entry.File.reset();
        }
    }

    const PackReader& pack_;
    const std::vector<Block>& blocks_;
    const Folder& fileDir_;  // where files without a name are made
};

// Extraction's workers: one per core, at most 4; the entries in work and the decoded entries
// waiting for their turn hold at most 16 MiB together (an entry larger than that is started only
// when nothing else is held), and at most 64 entries ahead of the one being named (each holds an
// open file).
constexpr WorkLimits kUnpackLimits{4, 16 << 20, 0, 64, 1};

}  // namespace

void ExtractPack(const std::string& PackPath, const std::string& TargetDir, TTCodec& codec,
                 Feedback& feedback, const EntryPathFn& onEntry, const ExtractOptions& options) {
    const std::string packFileName = ExtractFileName(PackPath);
    try {
        std::set<std::string> extensionDirs;  // extension folders already asked for
        const PackReader pack(PackPath, [&](uint32_t count) {
            feedback.Progress(0, static_cast<int64_t>(count) - 1);
            SetPackCodec(codec);
            feedback.CurrentMessage("Processing " + packFileName + " ...");
        });
        const int64_t packSize = pack.Size();
        const uint32_t count = pack.EntryCount();
        const std::vector<TPackEntry>& directory = pack.Entries();
        // The names and the filter's word, once.
        std::vector<std::string> decoded(count);
        std::vector<bool> written(count, false);
        for (uint32_t i = 0; i < count; ++i) {
            if (directory[i].PackedSize == 0)
                continue;
            decoded[i] = options.Names.Decode(directory[i].EntryName());
            written[i] = !options.Filter || options.Filter(decoded[i]);
        }
        CheckDirectory(directory, decoded, written, packSize, PackPath);

        // Everything below the target is reached from folders held open, one level at a time,
        // so that a folder swapped for a link during the run is refused, not followed. Without a
        // stem the pack's folder is the target itself, which the user chose.
        // With KeepOldFiles a file already standing at an entry's path is neither decoded nor
        // written; the entries to write are made ready ahead on worker threads while they are
        // named here, in order.
        std::vector<bool> keep(count, false);
        std::vector<Block> blocks;
        std::string firstPath;  // of the first file to write
        for (uint32_t i = 0; i < count; ++i) {
            const TPackEntry& entry = directory[i];
            if (!written[i])
                continue;
            const std::string path = EntryPath(TargetDir, PackPath, decoded[i]);
            keep[i] = options.KeepOldFiles && GetPathKind(path) == PathKind::File;
            if (!keep[i]) {
                blocks.push_back(
                    {entry.Offset, static_cast<size_t>(entry.PackedSize), entry.UnpackedSize});
                if (firstPath.empty())
                    firstPath = path;
            }
        }
        // A pack folder that cannot be made is reported as its first file not being created.
        const std::string stem = PackStem(PackPath);
        Folder packFolder;
        if (stem.empty()) {
            packFolder = Folder::Open(TargetDir);
        } else {
            packFolder = Folder::Open(TargetDir).Sub(stem, true, firstPath);
            RemoveStaleTemporaries(packFolder);
        }
        // The entries to write are read, decoded and written on worker threads, ahead of this
        // one, which takes them in order and gives each its name: files are filled side by side
        // but appear one by one, in order, and an entry that fails leaves none after it.
        UnpackJob job(pack, blocks, packFolder);
        OrderedWork<UnpackedEntry, UnpackJob> unpackers(blocks.size(), job, kUnpackLimits);
        size_t taken = 0;

        int64_t kept = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const TPackEntry& entry = directory[i];
            const std::string& name = decoded[i];
            if (entry.PackedSize != 0 && !written[i]) {
                // No file: whatever stands at the usual path is not this pack's entry.
                onEntry(std::string());
            } else if (keep[i]) {
                const std::string path = EntryPath(TargetDir, PackPath, name);
                ++kept;
                feedback.EntryDone(EntryOutcome::KeptExisting, ExtractFileName(path));
                onEntry(path);
            } else if (entry.PackedSize != 0) {
                const size_t k = taken++;
                UnpackedEntry unpacked = unpackers.Take(k);
                if (unpacked.ReadError)
                    std::rethrow_exception(unpacked.ReadError);
                feedback.CurrentMessage("Decompressing " + name + " from " + packFileName + " ...");
                try {
                    if (unpacked.DecodeError)
                        std::rethrow_exception(unpacked.DecodeError);
                } catch (const EDecodesPastLimit&) {
                    EPackError e("Entry " + QuotedName(name) + " in pack " + PackPath + " " +
                                 std::string(kDecodesPastLimitText));
                    e.SetEntry(i, name);
                    throw e;
                } catch (EReadError& e) {
                    e.AddCause(EntryLabel(i, name) + " holds damaged data");
                    e.SetEntry(i, name);
                    throw;
                }

                // The entry's folder is opened again for every file, from the pack's folder.
                const std::string extension = ExtensionDirName(EntryExtension(name));
                const std::string path = EntryPath(TargetDir, PackPath, name);
                const bool first = extensionDirs.insert(extension).second;
                const Folder sub =
                    extension.empty() ? Folder() : packFolder.Sub(extension, first, path);
                const Folder& folder = extension.empty() ? packFolder : sub;
                if (first && !extension.empty())
                    RemoveStaleTemporaries(folder);
                if (unpacked.File) {
                    unpacked.File->Commit(folder, name);
                } else {
                    AtomicFile file(folder, name);
                    file.File().Write(unpacked.Data.Data(), static_cast<size_t>(unpacked.Size));
                    file.Commit();
                }

                const bool wholeSize = unpacked.Size == entry.UnpackedSize;
                feedback.Results(ExtractFileName(path) +
                                 (wholeSize ? " decompressed sucessfully." : " wrong size."));
                feedback.EntryDone(wholeSize ? EntryOutcome::Written : EntryOutcome::WrongSize,
                                   ExtractFileName(path));
                onEntry(path);
                unpackers.Release(k, &unpacked.Data);
            }
            feedback.Progress(static_cast<int64_t>(i) + 1, static_cast<int64_t>(count) - 1);
            feedback.ProcessMessages();
            if (i + 1 < count && feedback.StopRequested())
                throw EStopped();
        }
        if (kept > 0) {
            feedback.Results(
                std::to_string(kept) + (kept == 1 ? " existing file of " : " existing files of ") +
                packFileName + (kept == 1 ? " left as it was." : " left as they were."));
        }
    } catch (EStopped&) {
        throw;
    } catch (Error& e) {
        e.AddPlace(PackPath, PackPath);
        throw;
    }
}

}  // namespace rpq
