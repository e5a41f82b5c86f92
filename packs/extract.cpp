#include "packs/extract.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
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

// A decoded entry, or what went wrong with it: `ReadError` from reading its block, `DecodeError`
// from decoding it (met after the entry's status line, as decoding in turn would meet it).
struct DecodedEntry {
    MemoryStream Data;
    std::exception_ptr ReadError, DecodeError;
    int64_t Cost = 0;  // memory counted against the budget until the entry is written
};

// Jobs larger than this give their memory back when done instead of keeping it for the next one.
constexpr int64_t kKeepMemory = 4 << 20;
// Memory the entries decoded ahead of the writer may hold together; an entry larger than that
// is decoded only when nothing else is held.
constexpr int64_t kAheadBudget = 16 << 20;

// Reads and decodes the blocks of the entries to write, in order, on a thread of its own while
// the calling thread writes the files. Without a thread (one could not be started) the caller
// decodes each entry itself when it takes it.
class Decoders {
  public:
    struct Block {
        int64_t Offset = 0;
        size_t Size = 0;
        int64_t Unpacked = 0;  // the directory's word: only for counting memory
    };
    Decoders(FileStream& pack, std::vector<Block> blocks, TTCodec& codec)
        : pack_(pack), blocks_(std::move(blocks)), codec_(codec) {
        if (blocks_.empty())
            return;
        try {
            thread_ = std::thread([this] { Work(); });
        } catch (const std::system_error&) {
        }
    }
    ~Decoders() {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Decoders(const Decoders&) = delete;
    Decoders& operator=(const Decoders&) = delete;

    // The next block in order, decoded.
    DecodedEntry Take() {
        if (!thread_.joinable()) {
            DecodedEntry entry;
            Decode(blocks_[taken_++], entry, codec_);
            return entry;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !ready_.empty(); });
        DecodedEntry entry = std::move(ready_.front());
        ready_.pop_front();
        return entry;
    }
    // The caller is done with an entry: its memory no longer counts, and a small buffer is
    // handed back for a later block (fresh memory for every entry would cost a page fault per
    // page).
    void Release(DecodedEntry& entry) {
        if (!thread_.joinable())
            return;
        const bool keep =
            entry.Data.Capacity() != 0 && entry.Data.Capacity() <= static_cast<size_t>(kKeepMemory);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ -= entry.Cost;
            if (keep && spare_.size() < 16) {
                entry.Data.Reset();
                spare_.push_back(std::move(entry.Data));
            }
        }
        changed_.notify_all();
    }

  private:
    void Work() {
        auto codec = std::make_unique<TTCodec>();
        codec->Algorithm = codec_.Algorithm;
        codec->RLEChunk = codec_.RLEChunk;
        codec->RLELow = codec_.RLELow;
        for (const Block& block : blocks_) {
            DecodedEntry entry;
            const int64_t cost =
                static_cast<int64_t>(block.Size) + std::max<int64_t>(block.Unpacked, 0);
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock,
                              [&] { return quit_ || held_ == 0 || held_ + cost <= kAheadBudget; });
                if (quit_)
                    return;
                held_ += cost;
                if (!spare_.empty()) {
                    entry.Data = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            entry.Cost = cost;
            Decode(block, entry, *codec);
            if (cost > kKeepMemory) {
                codec = std::make_unique<TTCodec>();  // the scratch memory of a large entry goes
                codec->Algorithm = codec_.Algorithm;
                codec->RLEChunk = codec_.RLEChunk;
                codec->RLELow = codec_.RLELow;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ready_.push_back(std::move(entry));
            }
            changed_.notify_all();
        }
    }

    // Only the decoding thread (or, without one, the caller) reads the pack.
    void Decode(const Block& block, DecodedEntry& entry, TTCodec& codec) {
        MemoryStream& buffer = entry.Data;
        try {
            pack_.Seek(block.Offset);
            pack_.ReadExact(buffer.Extend(block.Size), block.Size);  // inside the pack, checked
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
        }
    }

    FileStream& pack_;
    const std::vector<Block> blocks_;
    TTCodec& codec_;
    size_t taken_ = 0;  // without a thread: the next block the caller decodes
    std::mutex mutex_;
    std::condition_variable changed_;
    // Under mutex_:
    bool quit_ = false;
    int64_t held_ = 0;
    std::deque<DecodedEntry> ready_;
    std::vector<MemoryStream> spare_;  // buffers handed back by the caller
    std::thread thread_;               // last: started when everything it uses exists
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

        // The names and the filter's word, once; the entries to write are decoded ahead on a
        // second thread, in order, while the files are written here.
        std::vector<std::string> decoded(count);
        std::vector<bool> written(count, false);
        std::vector<Decoders::Block> blocks;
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
        Decoders decoders(pack, std::move(blocks), codec);

        for (uint32_t i = 0; i < count; ++i) {
            const TPackEntry& entry = directory[i];
            const std::string& name = decoded[i];
            if (entry.PackedSize != 0 && !written[i]) {
                onEntry(EntryPath(TargetDir, PackPath, name));  // named, not written
            } else if (entry.PackedSize != 0) {
                DecodedEntry decodedEntry = decoders.Take();
                MemoryStream& buffer = decodedEntry.Data;
                if (decodedEntry.ReadError)
                    std::rethrow_exception(decodedEntry.ReadError);
                feedback.CurrentMessage("Decompressing " + name + " from " + packFileName + " ...");
                try {
                    if (decodedEntry.DecodeError)
                        std::rethrow_exception(decodedEntry.DecodeError);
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
                AtomicFile file(path);
                file.File().Write(buffer.Data(), static_cast<size_t>(buffer.Size()));
                file.Commit();

                feedback.Results(ExtractFileName(path) + (buffer.Size() == entry.UnpackedSize
                                                              ? " decompressed sucessfully."
                                                              : " wrong size."));
                onEntry(path);
                decoders.Release(decodedEntry);
            }
            feedback.Progress(static_cast<int64_t>(i) + 1, static_cast<int64_t>(count) - 1);
            feedback.ProcessMessages();
            if (i + 1 < count && feedback.StopRequested())
                throw EStopped();
        }
    } catch (EStopped&) {
        throw;
    } catch (Error& e) {
        e.AddPlace(packFileName, PackPath);
        throw;
    }
}

}  // namespace rpq
