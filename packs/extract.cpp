#include "packs/extract.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "codecs/rle.h"
#include "packs/pack_format.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/streams.h"

namespace rpq {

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

// Creates one directory level below the target, as extraction asks for it: a failure is left
// for the first file written there to report, but a symbolic link standing in its place is
// refused, so that nothing created under the target ends up outside it. Temporary files that a
// killed run left there are cleared away.
void CreateExtractionDir(const std::string& dir) {
    CreateDir(dir);
    RefuseLink(dir);
    RemoveStaleTemporaries(dir);
}

// Checks the whole directory before the first file is written: every name must make a file
// inside its folder and every block must lie inside the pack.
void CheckDirectory(const std::vector<TPackEntry>& directory, int64_t packSize,
                    const std::string& PackPath, const CodePage& names) {
    for (uint32_t i = 0; i < directory.size(); ++i) {
        const TPackEntry& entry = directory[i];
        if (entry.PackedSize == 0)
            continue;
        const std::string name = names.Decode(entry.EntryName());
        switch (CheckEntry(entry, packSize, name)) {
            case EntryFault::UnsafeName:
                CheckEntryName(name, PackPath);  // raises, naming entry and pack
                break;
            case EntryFault::PastEnd:
                throw EReadError(EntryLabel(i, name) + " lies past the end of the pack");
            case EntryFault::None:
                break;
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
              std::string fileDir)
        : pack_(pack), blocks_(std::move(blocks)), codec_(codec), fileDir_(std::move(fileDir)) {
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
    TTCodec& codec_;  // the caller's: read by the workers, used only without them
    const std::string fileDir_;
    size_t taken_ = 0;     // the next block the caller takes (read by workers under mutex_)
    MemoryStream inline_;  // without threads: the caller's buffer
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
        CheckDirectory(directory, packSize, PackPath, options.Names);

        const std::string packDir = PackDir(TargetDir, PackPath);
        // Without a stem the pack's folder is the target itself, which the user chose.
        if (!PackStem(PackPath).empty())
            CreateExtractionDir(packDir);

        // The names and the filter's word, once; the entries to write are made ready ahead on
        // worker threads while they are named here, in order.
        std::vector<std::string> decoded(count);
        std::vector<bool> written(count, false);
        std::vector<Unpackers::Block> blocks;
        for (uint32_t i = 0; i < count; ++i) {
            const TPackEntry& entry = directory[i];
            if (entry.PackedSize == 0)
                continue;
            decoded[i] = options.Names.Decode(entry.EntryName());
            written[i] = !options.Filter || options.Filter(decoded[i]);
            if (written[i]) {
                blocks.push_back(
                    {entry.Offset, static_cast<size_t>(entry.PackedSize), entry.UnpackedSize});
            }
        }
        Unpackers unpackers(pack, std::move(blocks), codec, packDir);

        for (uint32_t i = 0; i < count; ++i) {
            const TPackEntry& entry = directory[i];
            const std::string& name = decoded[i];
            if (entry.PackedSize != 0 && !written[i]) {
                onEntry(EntryPath(TargetDir, PackPath, name));  // named, not written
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

                const std::string extensionDir = ExtensionDirName(EntryExtension(name));
                if (extensionDirs.insert(extensionDir).second && !extensionDir.empty())
                    CreateExtractionDir(packDir + PathDelim + extensionDir);
                const std::string path = EntryPath(TargetDir, PackPath, name);
                if (unpacked.File) {
                    unpacked.File->Commit(path);
                } else {
                    AtomicFile file(path);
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
    } catch (EStopped&) {
        throw;
    } catch (Error& e) {
        e.AddPlace(PackPath, PackPath);
        throw;
    }
}

}  // namespace rpq
