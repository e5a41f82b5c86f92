#include "packs/rebuild.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codecs/rle.h"
#include "packs/pack_format.h"
#include "packs/pack_reader.h"
#include "packs/work_queue.h"
#include "toolkit/background_sync.h"
#include "toolkit/copy_range.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"

namespace rpq {

namespace {

// Every this many bytes written, the new pack's blocks are sent to the device...
constexpr int64_t kWriteBackStep = 8 << 20;
// ...and every this many, what it holds so far is flushed there on a thread of its own.
constexpr int64_t kFlushStep = 16 << 20;

[[noreturn]] void ThrowTooBig(const std::string& NewPackPath, const std::string& name) {
    throw EPackError("Pack " + NewPackPath + " would grow past 2147483647 bytes at entry " +
                     QuotedName(name));
}

// One entry coded from a file on a worker thread: what the worker needs, taken from the plan and
// the directory before the workers start (the names point into them; both outlive the workers).
struct CodingJob {
    uint32_t Index = 0;
    const std::string* File = nullptr;
    const std::string* Name = nullptr;
    bool IfPresent = false;
    // Keep-unchanged against stored bytes that lie inside the source pack.
    bool Compare = false;
    int64_t StoredOffset = 0;
    size_t StoredSize = 0;
};

// What a worker made of a job. The errors are kept apart by the point where the entry's turn in
// the writer meets them: `LoadError` (the file) before the stored block's check, `StoredError`
// (reading the stored block) after it.
struct CodingOutcome {
    bool Present = false;
    bool Unchanged = false;  // the stored bytes decode to the file's: they stay
    int32_t UnpackedSize = 0;
    MemoryStream Coded;
    std::unique_ptr<FileStream> Opened;  // the file, between learning its size and reading it
    int64_t Size = 0;
    std::exception_ptr LoadError, StoredError, CodeError;
};

// Memory the jobs coded ahead of the writer may hold together (a job larger than this runs only
// when nothing else is held, so the peak stays near one large entry), on up to 8 workers. A job
// may be granted 1 MiB ahead of its turn, while an earlier job is still being opened: a worker
// that finishes opening its file first then goes on instead of sleeping until the other is
// granted (a sleep and a wake-up for about every other entry). A writer that has caught up with
// the workers sleeps until 8 outcomes are ready (or until only it can let the workers go on),
// not until the next one is: a sleep and a wake-up cost as much as writing a small entry. The
// writer codes the first files itself, until they have cost 1 MiB (about 512 KiB of files): a
// small pack is done before starting and joining workers would have paid off, and a run of many
// small packs starts no thread for any of them.
constexpr WorkLimits kCodingLimits{8, 8 << 20, 1 << 20, SIZE_MAX, 8, 1 << 20};

// The work on one file of the plan, run on the workers a few entries ahead of the writer: open
// it and learn its size (the memory it is granted: input and coded output both, and the stored
// block too when it is compared), then read it, compare it with the stored bytes when asked, and
// code it unless they match.
class CodingWork {
  public:
    CodingWork(const std::vector<CodingJob>& jobs, const PackReader* source,
               const std::string& NewPackPath)
        : jobs_(jobs), source_(source), newPackPath_(NewPackPath) {}

    int64_t Prepare(size_t k, CodingOutcome& outcome, WorkerScratch&) const {
        Open(jobs_[k], outcome);
        return outcome.Opened ? 2 * outcome.Size + static_cast<int64_t>(jobs_[k].StoredSize) : 0;
    }

    // Holds its memory until written when there is something to write: not when the file
    // matched the stored bytes, or failed.
    bool Run(size_t k, CodingOutcome& outcome, WorkerScratch& scratch) const {
        if (outcome.Opened)
            outcome.Coded = std::move(scratch.Buffer);
        Code(jobs_[k], outcome, *scratch.Codec, scratch.Side);
        return outcome.Coded.Capacity() != 0;
    }

  private:
    // Opens the job's file (when something is there, for a file taken only if present) and
    // learns its size. Any error is kept in the outcome.
    void Open(const CodingJob& job, CodingOutcome& outcome) const {
        try {
            std::unique_ptr<FileStream> file;
            try {
                file = std::make_unique<FileStream>(*job.File, FileStream::Mode::OpenRead);
            } catch (const EFOpenError&) {
                // Nothing at all at the path: a file taken only if present is not there. Whatever
                // else stands there (a dangling link, a folder) is an error.
                if (job.IfPresent && !FileExists(*job.File))
                    return;
                throw;
            }
            outcome.Present = true;
            outcome.Size = file->OpenedSize();
            if (outcome.Size > kMaxPackBytes)
                ThrowTooBig(newPackPath_, *job.Name);
            outcome.Opened = std::move(file);
        } catch (...) {
            outcome.LoadError = std::current_exception();
        }
    }

    // Reads the opened file, compares it with the stored bytes when asked, and codes it unless
    // they match.
    void Code(const CodingJob& job, CodingOutcome& outcome, TTCodec& codec,
              MemoryStream& stored) const {
        if (!outcome.Opened)
            return;
        MemoryStream& buffer = outcome.Coded;
        try {
            const size_t size = static_cast<size_t>(outcome.Size);
            outcome.Opened->ReadExact(buffer.Extend(size), size);
            outcome.Opened.reset();
        } catch (...) {
            outcome.LoadError = std::current_exception();
            outcome.Opened.reset();
            buffer.Clear();
            return;
        }
        if (job.Compare) {
            try {
                stored.Reset();
                source_->ReadAt(job.StoredOffset, stored.Extend(job.StoredSize), job.StoredSize);
                outcome.Unchanged =
                    RLEDecodesTo(stored.Data(), job.StoredSize, buffer.Data(),
                                 static_cast<size_t>(buffer.Size()), kRLEChunk, kRLELow);
            } catch (...) {
                outcome.StoredError = std::current_exception();
            }
            if (outcome.Unchanged || outcome.StoredError) {
                buffer.Clear();
                return;
            }
        }
        outcome.UnpackedSize = static_cast<int32_t>(buffer.Size());
        buffer.Seek(0);
        try {
            codec.Compress(buffer);
        } catch (...) {
            outcome.CodeError = std::current_exception();
            buffer.Clear();
        }
    }

    const std::vector<CodingJob>& jobs_;
    const PackReader* const source_;
    const std::string& newPackPath_;
};

// Puts the data blocks into the new pack. Kept stored blocks are copied from the source pack by
// the system, without user space, blocks that follow each other in both joined into one copy;
// coded blocks that follow one another are gathered into writes of up to kGatherBytes (one write
// for each of many small entries would cost a system call each), and one at least that large is
// written on its own. Flush puts out whatever is pending of either kind.
class BlockWriter {
  public:
    static constexpr size_t kGatherBytes = 1 << 20;

    BlockWriter(FileStream* from, FileStream& to) : from_(from), to_(to) {}

    void Copy(int64_t fromOffset, int64_t toOffset, int64_t count) {
        if (copyCount_ != 0 && fromOffset == copyFrom_ + copyCount_ &&
            toOffset == copyTo_ + copyCount_) {
            copyCount_ += count;
            return;
        }
        FlushCopy();
        copyFrom_ = fromOffset;
        copyTo_ = toOffset;
        copyCount_ = count;
    }

    void Write(int64_t offset, const uint8_t* data, size_t size) {
        const bool follows = offset == gatheredAt_ + static_cast<int64_t>(gathered_.size());
        if (!gathered_.empty() && (!follows || gathered_.size() + size > kGatherBytes))
            FlushWrite();
        if (size >= kGatherBytes) {
            to_.Seek(offset);
            to_.Write(data, size);
            return;
        }
        if (gathered_.empty()) {
            gathered_.reserve(kGatherBytes);
            gatheredAt_ = offset;
        }
        gathered_.insert(gathered_.end(), data, data + size);
    }

    void Flush() {
        FlushCopy();
        FlushWrite();
    }

  private:
    void FlushCopy() {
        if (copyCount_ != 0)
            CopyFileRange(*from_, copyFrom_, to_, copyTo_, copyCount_);
        copyCount_ = 0;
    }
    void FlushWrite() {
        if (gathered_.empty())
            return;
        to_.Seek(gatheredAt_);
        to_.Write(gathered_.data(), gathered_.size());
        gathered_.clear();
    }

    FileStream* from_;
    FileStream& to_;
    int64_t copyFrom_ = 0, copyTo_ = 0, copyCount_ = 0;  // the copy pending
    int64_t gatheredAt_ = 0;                             // where the gathered bytes go
    std::vector<uint8_t> gathered_;
};

// The size a stored block decodes to, or -1 when it does not decode, so that a kept block that
// does not decode to its record's size is reported as damaged. The block is read a piece at a
// time into `piece` and only its control bytes are looked at; it is in the system's cache
// already or will be for the copy that follows.
int64_t ScanDecodedSize(const PackReader& source, int64_t offset, int64_t left,
                        MemoryStream& piece) {
    constexpr size_t kPiece = 256 << 10;
    piece.Reset();
    uint8_t* data = piece.Extend(kPiece);
    RLESizeScan scan(kRLEChunk, kRLELow);
    while (left > 0) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(left, kPiece));
        source.ReadAt(offset, data, want);
        scan.Feed(data, want);
        offset += static_cast<int64_t>(want);
        left -= static_cast<int64_t>(want);
    }
    return scan.Finish();
}

// The sizes kept stored blocks decode to. The blocks the plan keeps whatever its files hold are
// the jobs of an ordered queue, in the plan's order: when they are large together its worker
// scans them beside the writer, which meanwhile copies them (an edit of a large pack then pays
// for the copy alone); otherwise the writer scans each when it takes it, at its entry's turn, as
// it does any other kept block.
class StoredSizes {
  public:
    // A block that is kept whatever happens, with the entry it is kept for.
    struct Block {
        uint32_t Entry = 0;
        int64_t Offset = 0;
        int64_t Size = 0;
    };
    // Kept blocks smaller than this together are scanned at their turns: a thread would not pay.
    static constexpr int64_t kAheadBytes = int64_t(32) << 20;

    // `kept`: in the plan's order, each inside `source`.
    StoredSizes(const PackReader* source, std::vector<Block> kept)
        : source_(source),
          kept_(std::move(kept)),
          scan_{source, kept_},
          scans_(kept_.size(), scan_, Limits(kept_)) {}

    // The size the stored block of entry `index`, `entry`, decodes to, or -1 when it does not
    // decode. The errors of reading the block.
    int64_t DecodedSize(uint32_t index, const TPackEntry& entry) {
        const auto it = std::lower_bound(kept_.begin(), kept_.end(), index,
                                         [](const Block& b, uint32_t i) { return b.Entry < i; });
        if (it == kept_.end() || it->Entry != index)
            return ScanDecodedSize(*source_, entry.Offset, entry.PackedSize, piece_);
        return scans_.Take(static_cast<size_t>(it - kept_.begin())).Size;
    }

  private:
    struct Scanned {
        int64_t Size = -1;
    };
    // One kept block's scan; it holds no memory beyond the worker's scratch.
    struct ScanJob {
        const PackReader* Source;
        const std::vector<Block>& Blocks;
        int64_t Prepare(size_t, Scanned&, WorkerScratch&) const { return 0; }
        bool Run(size_t k, Scanned& scanned, WorkerScratch& scratch) const {
            scanned.Size = ScanDecodedSize(*Source, Blocks[k].Offset, Blocks[k].Size, scratch.Side);
            return false;
        }
    };

    // One worker, started at once when the blocks are large enough together to gain from it;
    // otherwise the writer runs every job itself and no worker starts.
    static WorkLimits Limits(const std::vector<Block>& blocks) {
        int64_t bytes = 0;
        for (const Block& b : blocks)
            bytes += b.Size;
        WorkLimits limits;
        limits.Workers = 1;
        limits.RunFirst = bytes >= kAheadBytes ? 0 : INT64_MAX;
        return limits;
    }

    const PackReader* const source_;
    const std::vector<Block> kept_;
    ScanJob scan_;
    MemoryStream piece_;  // for the blocks scanned at their turns outside the queue
    OrderedWork<Scanned, ScanJob> scans_;
};

}  // namespace

std::array<uint8_t, kNameSize> NameField(std::string_view name) {
    if (name.size() >= static_cast<size_t>(kNameSize)) {
        throw EPackError("Entry name " + QuotedName(name) + " has " + std::to_string(name.size()) +
                         " bytes; a pack holds at most 199");
    }
    std::array<uint8_t, kNameSize> field{};
    std::copy(name.begin(), name.end(), field.begin());
    return field;
}

namespace {

// The new directory: each record starts as its source's (all 216 bytes, so Opaque and the whole
// Name field are carried over) or as a fresh one. A plan that keeps every record in its place (a
// replay) takes the source's directory over instead of copying it.
std::vector<TPackEntry> NewDirectory(const std::vector<PlanEntry>& plan,
                                     std::vector<TPackEntry> source) {
    const uint32_t count = static_cast<uint32_t>(plan.size());
    bool samePlaces = count == source.size();
    for (uint32_t i = 0; i < count && samePlaces; ++i)
        samePlaces = plan[i].Source == i;
    std::vector<TPackEntry> directory;
    if (samePlaces) {
        directory = std::move(source);
        for (uint32_t i = 0; i < count; ++i) {
            if (plan[i].Name)
                directory[i].Name = NameField(*plan[i].Name);
        }
    } else {
        directory.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            const PlanEntry& p = plan[i];
            if (p.Source) {
                if (*p.Source >= source.size())
                    throw EPackError("Plan entry " + std::to_string(i) + " names no source record");
                directory[i] = source[*p.Source];
            } else {
                directory[i].PackedSize = 0;
            }
            if (p.Name)
                directory[i].Name = NameField(*p.Name);
        }
    }
    return directory;
}

// Writes the count and the records at the start of `out`, a block of records at a time (no image
// of a large directory).
void WriteDirectory(FileStream& out, const std::vector<TPackEntry>& directory) {
    const uint32_t count = static_cast<uint32_t>(directory.size());
    constexpr uint32_t kBlockRecords = 256;
    std::vector<uint8_t> block(static_cast<size_t>(kCountSize) +
                               static_cast<size_t>(kPackEntrySize) *
                                   std::min(count, kBlockRecords));
    StoreLE32(block.data(), count);
    out.Seek(0);
    out.Write(block.data(), kCountSize);
    for (uint32_t first = 0; first < count; first += kBlockRecords) {
        const uint32_t n = std::min(count - first, kBlockRecords);
        for (uint32_t i = 0; i < n; ++i) {
            const TPackEntry& entry = directory[first + i];
            uint8_t* record = block.data() + kPackEntrySize * static_cast<int64_t>(i);
            EncodeHead(entry, record);
            std::copy(entry.Name.begin(), entry.Name.end(), record + kHeadSize);
        }
        out.Write(block.data(), static_cast<size_t>(kPackEntrySize) * n);
    }
}

// What a rebuild starts from: the source pack as read (none without one) and the plan made from
// its directory.
struct RebuildStart {
    std::unique_ptr<PackReader> Owned;  // the reader, when the rebuild opened it
    PackReader* Source = nullptr;
    RebuildPlan Plan;
};

// The walk over a plan that a rebuild and a dry run share: the new directory, the entries' names
// as shown, and the turns in the plan's order, with the early end of a plan that has one, the
// progress, and a stop between entries.
class PlanWalk {
  public:
    PlanWalk(RebuildStart& started, Feedback& feedback, const CodePage& names)
        : plan_(started.Plan), reader_(started.Source), feedback_(feedback) {
        std::vector<TPackEntry> source;
        if (reader_)
            source = started.Source->TakeEntries();
        directory_ = NewDirectory(plan_.Entries, std::move(source));
        // The decoded names, once; the workers are given theirs.
        decoded_.resize(directory_.size());
        for (size_t i = 0; i < directory_.size(); ++i)
            decoded_[i] = names.Decode(directory_[i].EntryName());
    }

    uint32_t Count() const { return static_cast<uint32_t>(plan_.Entries.size()); }
    const PlanEntry& Plan(uint32_t i) const { return plan_.Entries[i]; }
    TPackEntry& Entry(uint32_t i) { return directory_[i]; }
    const std::vector<TPackEntry>& Directory() const { return directory_; }
    const std::string& Name(uint32_t i) const { return decoded_[i]; }
    const PackReader* Reader() const { return reader_; }
    Feedback& Report() { return feedback_; }

    // The plan says what entry i gets: it is before the plan's early end, if any.
    bool Known(uint32_t i) const { return !plan_.EndsEarly || i < plan_.EndsEarly->At; }
    // The entry has a turn: it takes a file (maybe only if present), or has stored bytes.
    bool TakesTurn(uint32_t i) const {
        return Plan(i).Gets.TakesFile() || directory_[i].PackedSize != 0;
    }

    // Gives every entry its turn in the plan's order.
    template <typename Turn>
    void Walk(Turn&& turn) {
        const uint32_t count = Count();
        feedback_.Progress(0, count);
        for (uint32_t i = 0; i < count; ++i) {
            if (!Known(i))
                std::rethrow_exception(plan_.EndsEarly->Error);
            turn(i);
            feedback_.Progress(static_cast<int64_t>(i) + 1, count);
            feedback_.ProcessMessages();
            if (i + 1 < count && feedback_.StopRequested())
                throw EStopped();
        }
        if (plan_.EndsEarly)
            std::rethrow_exception(plan_.EndsEarly->Error);
    }

  private:
    const RebuildPlan& plan_;
    const PackReader* const reader_;
    Feedback& feedback_;
    std::vector<TPackEntry> directory_;
    std::vector<std::string> decoded_;
};

// A dry run's turn of each entry: what it would get, said and counted; nothing is read or written.
void DryRunWalk(PlanWalk& walk, DryRunCounts& counts) {
    walk.Walk([&](uint32_t i) {
        if (!walk.TakesTurn(i))
            return;
        const Content& gets = walk.Plan(i).Gets;
        const bool haveStored = walk.Entry(i).PackedSize != 0;
        const bool present =
            gets.Of == Content::File || (gets.TakesFile() && FileExists(gets.Path));
        const std::string name = DisplayName(walk.Name(i));
        if (present) {
            const bool unlessUnchanged = gets.Of == Content::FileUnlessUnchanged && haveStored;
            walk.Report().Results(name + " would be compressed from " + gets.Path +
                                  (unlessUnchanged ? " (kept from source if unchanged)" : ""));
            ++counts.Compressed;
        } else {
            walk.Report().Results(name + " would be inserted from source.");
            ++counts.Kept;
        }
    });
}

// The jobs of the entries coded from a file, up to the plan's early end; `jobOf[i]` is entry i's
// job (SIZE_MAX for none). The names point into the walk's plan and names.
std::vector<CodingJob> CodingJobs(const PlanWalk& walk, std::vector<size_t>& jobOf) {
    const uint32_t count = walk.Count();
    std::vector<CodingJob> jobs;
    jobOf.assign(count, SIZE_MAX);
    for (uint32_t i = 0; i < count && walk.Known(i); ++i) {
        const Content& gets = walk.Plan(i).Gets;
        if (!gets.TakesFile())
            continue;
        const TPackEntry& stored = walk.Directory()[i];
        CodingJob job;
        job.Index = i;
        job.File = &gets.Path;
        job.Name = &walk.Name(i);
        job.IfPresent = gets.Of != Content::File;
        job.Compare = gets.Of == Content::FileUnlessUnchanged && stored.PackedSize != 0 &&
                      walk.Reader()->Inside(stored);
        if (job.Compare) {
            job.StoredOffset = stored.Offset;
            job.StoredSize = static_cast<size_t>(stored.PackedSize);
        }
        jobOf[i] = jobs.size();
        jobs.push_back(std::move(job));
    }
    return jobs;
}

// The stored blocks the plan keeps whatever its files hold, up to the plan's early end: those of
// entries that take no file, in the plan's order.
std::vector<StoredSizes::Block> KeptBlocks(const PlanWalk& walk) {
    std::vector<StoredSizes::Block> blocks;
    const PackReader* source = walk.Reader();
    for (uint32_t i = 0; i < walk.Count() && walk.Known(i); ++i) {
        const TPackEntry& entry = walk.Directory()[i];
        if (!walk.Plan(i).Gets.TakesFile() && entry.PackedSize > 0 && source &&
            source->Inside(entry))
            blocks.push_back({i, entry.Offset, entry.PackedSize});
    }
    return blocks;
}

// The data blocks of the new pack, written after its directory: they go to the device as they
// are written, and the directory follows them at the end.
class PackOutput {
  public:
    PackOutput(FileStream* source, FileStream& out, int64_t start)
        : out_(out),
          blocks_(source, out),
          flusher_(out),
          end_(start),
          writtenBack_(start),
          flushed_(start) {}

    int64_t End() const { return end_; }

    // Copies `size` stored bytes at `from` in the source (checked to lie inside it) to the end;
    // returns where they went.
    int64_t Copy(int64_t from, int64_t size) {
        const int64_t at = end_;
        blocks_.Copy(from, at, size);
        Grew(size);
        return at;
    }

    // Writes a coded block at the end; returns where it went.
    int64_t Write(const MemoryStream& coded) {
        const int64_t at = end_;
        blocks_.Write(at, coded.Data(), static_cast<size_t>(coded.Size()));
        Grew(coded.Size());
        return at;
    }

    // Puts out the blocks pending, then the directory, and waits for the flushes.
    void Finish(const std::vector<TPackEntry>& directory) {
        blocks_.Flush();
        WriteDirectory(out_, directory);
        flusher_.Finish();
    }

  private:
    // The pack is synced before it takes its name; sending the blocks to the device and flushing
    // them while later entries are coded leaves little for that final wait.
    void Grew(int64_t size) {
        end_ += size;
        if (end_ - writtenBack_ < kWriteBackStep)
            return;
        blocks_.Flush();
        out_.StartWriteBack(writtenBack_, end_ - writtenBack_);
        writtenBack_ = end_;
        if (end_ - flushed_ >= kFlushStep) {
            flusher_.Request();
            flushed_ = end_;
        }
    }

    FileStream& out_;
    BlockWriter blocks_;
    BackgroundSync flusher_;
    int64_t end_;          // where the next block goes
    int64_t writtenBack_;  // blocks before this position were handed to the device
    int64_t flushed_;      // and before this one, flushed there
};

// What an entry gets at its turn in a rebuild that writes.
enum class Takes { Nothing, Coded, Stored };

// The turns of a rebuild that writes: the files are coded on the workers ahead of the turns, and
// each turn takes its outcome, decides, reports and writes the entry's block.
class PackWriting {
  public:
    PackWriting(PlanWalk& walk, const std::string& NewPackPath, FileStream* SourcePack,
                FileStream& out)
        : walk_(walk),
          newPackPath_(NewPackPath),
          jobs_(CodingJobs(walk, jobOf_)),
          work_(jobs_, walk.Reader(), NewPackPath),
          coders_(jobs_.size(), work_, kCodingLimits),
          storedSizes_(walk.Reader(), KeptBlocks(walk)),
          output_(SourcePack, out, RecordPosition(walk.Count())) {}

    void Run() {
        walk_.Walk([&](uint32_t i) { Turn(i); });
        output_.Finish(walk_.Directory());
    }

  private:
    // Entry i's turn: what it gets, its results line and its block; its file's job, if any, is
    // done with.
    void Turn(uint32_t i) {
        CodingOutcome coded;
        switch (Choose(i, coded)) {
            case Takes::Coded:
                WriteCoded(i, coded);
                break;
            case Takes::Stored:
                KeepStored(i, coded);
                break;
            case Takes::Nothing:
                walk_.Entry(i).Offset = static_cast<int32_t>(output_.End());
                walk_.Entry(i).PackedSize = 0;
                break;
        }
        if (jobOf_[i] != SIZE_MAX)
            coders_.Release(jobOf_[i], &coded.Coded);
    }

    // What entry i gets, from its file's outcome (taken into `coded`) and its stored bytes. The
    // errors come in the order the entry meets them: its file, then its stored block.
    Takes Choose(uint32_t i, CodingOutcome& coded) {
        if (!walk_.TakesTurn(i))
            return Takes::Nothing;
        const PlanEntry& p = walk_.Plan(i);
        const TPackEntry& entry = walk_.Entry(i);
        bool present = false;
        if (p.Gets.TakesFile()) {
            coded = coders_.Take(jobOf_[i]);
            if (coded.LoadError)
                std::rethrow_exception(coded.LoadError);
            present = coded.Present;
        }
        const bool unlessUnchanged = p.Gets.Of == Content::FileUnlessUnchanged;
        const bool haveStored = entry.PackedSize != 0;
        if (haveStored && (!present || unlessUnchanged))
            walk_.Reader()->CheckInside(entry, *p.Source, walk_.Name(i));
        if (present && unlessUnchanged && haveStored) {
            if (coded.StoredError)
                std::rethrow_exception(coded.StoredError);
            if (coded.Unchanged)
                present = false;  // the stored bytes decode to the file's: they stay
        }
        if (present)
            return Takes::Coded;
        return haveStored ? Takes::Stored : Takes::Nothing;
    }

    // The entry takes its file's coded bytes.
    void WriteCoded(uint32_t i, const CodingOutcome& coded) {
        TPackEntry& entry = walk_.Entry(i);
        const std::string& name = walk_.Name(i);
        Feedback& feedback = walk_.Report();
        feedback.CurrentMessage("Compressing " + name + " from " +
                                ExtractFileName(walk_.Plan(i).Gets.Path));
        if (coded.CodeError)
            std::rethrow_exception(coded.CodeError);
        entry.UnpackedSize = coded.UnpackedSize;
        if (output_.End() + coded.Coded.Size() > kMaxPackBytes)
            ThrowTooBig(newPackPath_, name);
        entry.PackedSize = static_cast<int32_t>(coded.Coded.Size());
        feedback.Results(DisplayName(name) + " compressed succesfull.");
        feedback.EntryDone(EntryOutcome::Written, DisplayName(name));
        entry.Offset = static_cast<int32_t>(output_.Write(coded.Coded));
    }

    // The entry keeps its stored bytes (checked to lie inside the source).
    void KeepStored(uint32_t i, const CodingOutcome& coded) {
        TPackEntry& entry = walk_.Entry(i);
        const std::string& name = walk_.Name(i);
        if (output_.End() + entry.PackedSize > kMaxPackBytes)
            ThrowTooBig(newPackPath_, name);
        // A file that matched the stored bytes was read whole: its size is the decoded size.
        // Otherwise the block is scanned for it.
        const int64_t decodedSize =
            coded.Unchanged ? coded.Size : storedSizes_.DecodedSize(i, entry);
        walk_.Report().Results(DisplayName(name) + " inserted from source.");
        walk_.Report().EntryDone(
            decodedSize == entry.UnpackedSize ? EntryOutcome::Written : EntryOutcome::KeptDamaged,
            DisplayName(name));
        entry.Offset = static_cast<int32_t>(output_.Copy(entry.Offset, entry.PackedSize));
    }

    PlanWalk& walk_;
    const std::string& newPackPath_;
    std::vector<size_t> jobOf_;
    const std::vector<CodingJob> jobs_;
    CodingWork work_;
    OrderedWork<CodingOutcome, CodingWork> coders_;
    StoredSizes storedSizes_;
    PackOutput output_;
};

// Writes the new pack, or in a dry run only walks the plan. `start` is asked for the source's
// directory and the plan once the new pack's file exists, so that a target that cannot be
// written is reported first.
uint32_t Rebuild(const std::string& NewPackPath, FileStream* SourcePack,
                 const std::function<RebuildStart()>& start, TTCodec& codec, Feedback& feedback,
                 bool inPlace, const CodePage& names, DryRunCounts* dryRun, CommitGroup* group) {
    if (dryRun) {
        RebuildStart started = start();
        PlanWalk walk(started, feedback, names);
        DryRunWalk(walk, *dryRun);
        return walk.Count();
    }
    // Writing over the pack being read would destroy it while it is read; whatever the path's
    // spelling, the file's identity decides. In place, the new pack is written beside it and
    // takes its name only when complete.
    if (SourcePack && !inPlace && SameFile(NewPackPath, SourcePack->Handle())) {
        throw EFCreateError(NewPackPath,
                            "it is the source pack itself; choose another target folder");
    }
    auto newPack = std::make_unique<AtomicFile>(NewPackPath);
    FileStream& out = newPack->File();

    RebuildStart started = start();
    PlanWalk walk(started, feedback, names);
    if (RecordPosition(walk.Count()) > kMaxPackBytes)
        throw EPackError("Pack " + NewPackPath + " would grow past 2147483647 bytes");
    // The directory is updated in memory as the blocks are written and written once at the end;
    // until the pack is committed nobody sees it, and on any error it is discarded whole.
    SetPackCodec(codec);
    PackWriting(walk, NewPackPath, SourcePack, out).Run();
    // An edit replaces a file that its owner gave a mode, an owner and a group: they stay.
    if (inPlace)
        CopyModeAndOwner(NewPackPath, out);
    if (group)
        group->Add(std::move(newPack));  // synced and named with the rest of the run
    else
        newPack->Commit(true);
    return walk.Count();
}

}  // namespace

uint32_t RebuildPack(const std::string& NewPackPath, FileStream* SourcePack,
                     const PlanMaker& makePlan, TTCodec& codec, Feedback& feedback, bool inPlace,
                     const CodePage& names, DryRunCounts* dryRun, CommitGroup* group) {
    return Rebuild(
        NewPackPath, SourcePack,
        [&] {
            RebuildStart start;
            if (SourcePack) {
                start.Owned = std::make_unique<PackReader>(*SourcePack);
                start.Source = start.Owned.get();
            }
            start.Plan =
                makePlan(start.Source ? start.Source->Entries() : std::vector<TPackEntry>());
            return start;
        },
        codec, feedback, inPlace, names, dryRun, group);
}

uint32_t RebuildPack(const std::string& NewPackPath, PackReader* source, RebuildPlan plan,
                     TTCodec& codec, Feedback& feedback, bool inPlace, const CodePage& names,
                     CommitGroup* group) {
    return Rebuild(
        NewPackPath, source ? source->File() : nullptr,
        [&] {
            RebuildStart start;
            start.Source = source;
            start.Plan = std::move(plan);
            return start;
        },
        codec, feedback, inPlace, names, nullptr, group);
}

}  // namespace rpq
