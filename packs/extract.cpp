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

#include "codecs/rle.h"
#include "packs/pack_format.h"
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

void RefuseLink(const std::string& path) {
    if (GetPathKind(path) == PathKind::Link)
        throw EFCreateError(path, "a symbolic link stands there; nothing is written through it");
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
                throw EReadError(EntryLabel(i, name) + " lies past the end of the pack");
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
    int64_t Cost = 0;  // memory counted against the budget until the caller releases it
    bool Ready = false;
};

// Buffers larger than this are given back when done instead of being kept for the next entry.
constexpr int64_t kKeepMemory = 4 << 20;
// Memory the entries in work and the decoded entries waiting for their turn may hold together;
// an entry larger than that is started only when nothing else is held.
constexpr int64_t kAheadBudget = 16 << 20;
// How far ahead of the entry being named the workers may go (each holds an open file).
constexpr size_t kWindow = 64;

std::unique_ptr<TTCodec> CodecLike(const TTCodec& codec) {
    auto copy = std::make_unique<TTCodec>();
    copy->Algorithm = codec.Algorithm;
    copy->RLEChunk = codec.RLEChunk;
    copy->RLELow = codec.RLELow;
    return copy;
}

// Reads, decodes and writes the entries to extract on worker threads, one per core, ahead of
// the calling thread, which takes them in order and gives each its name: files are filled side
// by side but appear one by one, in order, and an entry that fails leaves none after it. Where no
// file without a name can be made, the decoded bytes wait in memory for the caller to write.
// Without threads (none could be started) the caller decodes each entry itself when it takes it.
class Unpackers {
  public:
    struct Block {
        int64_t Offset = 0;
        size_t Size = 0;
        int64_t Unpacked = 0;  // the directory's word: only for counting memory
    };
    Unpackers(const FileStream& pack, std::vector<Block> blocks, TTCodec& codec,
              const Folder& fileDir)
        : pack_(pack), blocks_(std::move(blocks)), codec_(codec), fileDir_(fileDir) {
        if (blocks_.empty())
            return;
        const unsigned cores = std::thread::hardware_concurrency();
        const size_t workers = std::min<size_t>({cores == 0 ? 1 : cores, 4, blocks_.size()});
        try {
            for (size_t i = 0; i < workers; ++i)
                threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            if (threads_.empty())
                return;  // the caller decodes
        }
    }
    ~Unpackers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }
    Unpackers(const Unpackers&) = delete;
    Unpackers& operator=(const Unpackers&) = delete;

    // The next block in order, ready.
    UnpackedEntry Take() {
        UnpackedEntry entry;
        if (threads_.empty()) {
            Unpack(blocks_[taken_++], entry, codec_, inline_, false);
            entry.Data = std::move(inline_);
            return entry;
        }
        {
            std::unique_lock<std::mutex> lock(mutex_);
            UnpackedEntry& slot = slots_[taken_ % kWindow];
            changed_.wait(lock, [&] { return slot.Ready; });
            entry = std::move(slot);
            slot = UnpackedEntry();
            ++taken_;
        }
        changed_.notify_all();  // the window moved on
        return entry;
    }
    // The caller is done with an entry: the memory it held no longer counts.
    void Release(UnpackedEntry& entry) {
        if (threads_.empty() || entry.Cost == 0)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ -= entry.Cost;
        }
        entry.Cost = 0;
        changed_.notify_all();
    }

  private:
    int64_t CostOf(const Block& block) const {
        return static_cast<int64_t>(block.Size) + std::max<int64_t>(block.Unpacked, 0);
    }

    void Work() {
        std::unique_ptr<TTCodec> codec = CodecLike(codec_);
        MemoryStream buffer;  // kept from entry to entry: fresh memory costs a fault per page
        for (;;) {
            size_t index = 0;
            int64_t cost = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] {
                    if (quit_ || next_ == blocks_.size())
                        return true;
                    const int64_t want = CostOf(blocks_[next_]);
                    return next_ < taken_ + kWindow && (held_ == 0 || held_ + want <= kAheadBudget);
                });
                if (quit_ || next_ == blocks_.size())
                    return;
                index = next_++;
                cost = CostOf(blocks_[index]);
                held_ += cost;
            }
            UnpackedEntry entry;
            Unpack(blocks_[index], entry, *codec, buffer, true);
            if (entry.File) {
                // Written: only the buffers stay, and only small ones.
                if (buffer.Capacity() > static_cast<size_t>(kKeepMemory))
                    buffer.Clear();
                else
                    buffer.Reset();
            } else {
                entry.Data = std::move(buffer);
                entry.Cost = cost;
            }
            if (cost > kKeepMemory)
                codec = CodecLike(codec_);  // the scratch memory of a large entry goes
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (entry.File)
                    held_ -= cost;
                entry.Ready = true;
                slots_[index % kWindow] = std::move(entry);
            }
            changed_.notify_all();
        }
    }

    // Reads and decodes `block` into `buffer`; with `write`, writes the result to a file
    // without a name, which `entry` then holds. Any failure to write leaves the bytes in
    // `buffer` for the caller, whose own write reports the failure in its turn.
    void Unpack(const Block& block, UnpackedEntry& entry, TTCodec& codec, MemoryStream& buffer,
                bool write) const {
        buffer.Reset();
        try {
            if (pack_.ReadAt(block.Offset, buffer.Extend(block.Size), block.Size) != block.Size)
                throw EReadError();  // inside the pack, checked: the file shrank meanwhile
        } catch (...) {
            entry.ReadError = std::current_exception();
            buffer.Clear();
            return;
        }
        buffer.Seek(0);
        try {
            // Refuse what the format cannot hold before any memory is spent on it.
            if (DecodesPastLimit(buffer.Data(), static_cast<size_t>(buffer.Size())))
                throw EDecodesPastLimit();
            codec.Decompress(buffer);
        } catch (...) {
            entry.DecodeError = std::current_exception();
            buffer.Clear();
            return;
        }
        entry.Size = buffer.Size();
        if (!write)
            return;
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

    const FileStream& pack_;
    const std::vector<Block> blocks_;
    TTCodec& codec_;         // the caller's: read by the workers, used only without them
    const Folder& fileDir_;  // where files without a name are made
    size_t taken_ = 0;       // the next block the caller takes (read by workers under mutex_)
    MemoryStream inline_;    // without threads: the caller's buffer
    std::mutex mutex_;
    std::condition_variable changed_;
    // Under mutex_:
    bool quit_ = false;
    size_t next_ = 0;  // the next block a worker starts
    int64_t held_ = 0;
    UnpackedEntry slots_[kWindow];      // block i, when ready, in slot i % kWindow
    std::vector<std::thread> threads_;  // last: started when everything they use exists
};

}  // namespace

void ExtractPack(const std::string& PackPath, const std::string& TargetDir, TTCodec& codec,
                 Feedback& feedback, const EntryPathFn& onEntry, const ExtractOptions& options) {
    const std::string packFileName = ExtractFileName(PackPath);
    try {
        std::set<std::string> extensionDirs;  // extension folders already asked for
        FileStream pack(PackPath, FileStream::Mode::OpenRead);
        const int64_t packSize = pack.Size();

        const uint32_t count = ReadEntryCount(pack);
        feedback.Progress(0, static_cast<int64_t>(count) - 1);
        codec.Algorithm = algRLE;
        codec.RLEChunk = kRLEChunk;
        codec.RLELow = kRLELow;
        feedback.CurrentMessage("Processing " + packFileName + " ...");

        // One read for the whole directory; it fails before allocating when the count claims
        // more records than the file holds.
        const std::vector<TPackEntry> directory = ReadDirectory(pack, count);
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
        std::vector<Unpackers::Block> blocks;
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
        Unpackers unpackers(pack, std::move(blocks), codec, packFolder);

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
                UnpackedEntry unpacked = unpackers.Take();
                if (unpacked.ReadError)
                    std::rethrow_exception(unpacked.ReadError);
                feedback.CurrentMessage("Decompressing " + name + " from " + packFileName + " ...");
                try {
                    if (unpacked.DecodeError)
                        std::rethrow_exception(unpacked.DecodeError);
                } catch (const EDecodesPastLimit&) {
                    throw EPackError("Entry " + QuotedName(name) + " in pack " + PackPath +
                                     " decodes to more than 2147483647 bytes");
                } catch (EReadError& e) {
                    e.AddCause(EntryLabel(i, name) + " holds damaged data");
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
                unpackers.Release(unpacked);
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
