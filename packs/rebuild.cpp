#include "packs/rebuild.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "codecs/rle.h"
#include "packs/pack_format.h"
#include "packs/pack_reader.h"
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
    int64_t Cost = 0;  // bytes of memory the job was granted, given back once it is written
};

// Jobs larger than this give their memory back when done instead of keeping it for the next one.
constexpr int64_t kKeepMemory = 4 << 20;
// Memory the jobs coded ahead of the writer may hold together. A job larger than this runs only
// when nothing else is held, so the peak stays near one large entry.
constexpr int64_t kAheadBudget = 8 << 20;
// Memory a job may be granted ahead of its turn, while an earlier job is still being opened: a
// worker that finishes opening its file first then goes on instead of sleeping until the other
// is granted (a sleep and a wake-up for about every other entry).
constexpr int64_t kEarlyBudget = 1 << 20;
// A writer that has caught up with the workers sleeps until this many outcomes are ready (or
// until only it can let the workers go on), not until the next one is: a sleep and a wake-up
// cost as much as writing a small entry.
constexpr size_t kTakeBatch = 8;

// Codes the files of the plan on worker threads, a few entries ahead of the writer, which takes
// the outcomes in the plan's order. Workers take jobs in order and are granted memory in order:
// a job waits until every earlier job has been granted its share and the memory held by jobs
// granted in order leaves room for its own (or none is held), so the writer never waits on a job
// that waits for it (a writer waiting for a batch of outcomes goes on as soon as a worker waits
// for memory). A small job may also be granted early, from a small budget of its own, before an
// earlier job is; its memory counts as granted in order once its turn has passed, and the turn's
// rule never counts early memory, which the writer can only give back after that turn. Each
// worker has its own codec. Without threads (none could be started) the writer codes each job
// itself when it takes it.
class Coders {
  public:
    Coders(std::vector<CodingJob> jobs, FileStream* source, const std::string& NewPackPath,
           TTCodec& codec)
        : jobs_(std::move(jobs)),
          outcomes_(jobs_.size()),
          source_(source),
          newPackPath_(NewPackPath),
          earlyCost_(jobs_.size(), -1),
          ownCodec_(codec) {
        if (jobs_.empty())
            return;
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const size_t workers = std::min<size_t>(std::min(cores, 8u), jobs_.size());
        try {
            for (size_t w = 0; w < workers; ++w)
                threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            if (threads_.empty())
                return;  // the writer codes every job itself
        }
    }
    ~Coders() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        granted_.notify_all();
        for (std::thread& t : threads_)
            t.join();  // each finishes the job in hand
    }
    Coders(const Coders&) = delete;
    Coders& operator=(const Coders&) = delete;

    // Waits for job `k` and hands over its outcome.
    CodingOutcome Take(size_t k) {
        if (threads_.empty()) {
            CodingOutcome outcome;
            Open(jobs_[k], outcome);
            MemoryStream stored;
            Code(jobs_[k], outcome, ownCodec_, stored);
            return outcome;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (!outcomes_[k]) {
            wanted_ = k;
            batchEnd_ = std::min(k + kTakeBatch, outcomes_.size()) - 1;
            writerWaits_ = true;
            done_.wait(lock, [&] { return WriterMayGo(); });
            writerWaits_ = false;
        }
        CodingOutcome outcome = std::move(*outcomes_[k]);
        outcomes_[k].reset();
        return outcome;
    }
    // The writer is done with an outcome: its memory no longer counts, and a small buffer is
    // handed back for a later job (fresh memory for every entry would cost a page fault per
    // page).
    void Release(CodingOutcome& outcome) {
        if (threads_.empty())
            return;
        const bool keep = outcome.Coded.Capacity() != 0 &&
                          outcome.Coded.Capacity() <= static_cast<size_t>(kKeepMemory);
        if (outcome.Cost == 0 && !keep)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ -= outcome.Cost;
            if (keep && spare_.size() < 16) {
                outcome.Coded.Reset();
                spare_.push_back(std::move(outcome.Coded));
            }
        }
        if (outcome.Cost != 0)
            granted_.notify_all();
    }

  private:
    void Work() {
        auto codec = std::make_unique<TTCodec>();
        MemoryStream stored;  // the stored block compared with a file
        std::unique_lock<std::mutex> lock(mutex_);
        while (!quit_ && next_ < jobs_.size()) {
            const size_t k = next_++;
            lock.unlock();
            CodingOutcome outcome;
            Open(jobs_[k], outcome);
            lock.lock();
            // Input and coded output both; the stored block too when it is compared.
            const int64_t cost =
                outcome.Opened ? 2 * outcome.Size + static_cast<int64_t>(jobs_[k].StoredSize) : 0;
            if (grant_ != k && heldEarly_ + cost <= kEarlyBudget) {
                earlyCost_[k] = cost;
                heldEarly_ += cost;
            } else {
                while (!quit_ &&
                       !(grant_ == k && (InOrder() == 0 || InOrder() + cost <= kAheadBudget))) {
                    // Its turn, but the memory ahead is spent: only the writer can give some
                    // back, so a writer waiting for more outcomes must not wait any longer.
                    const bool forMemory = grant_ == k;
                    if (forMemory) {
                        ++memoryWaiters_;
                        WakeWriterIfItMayGo();
                    }
                    granted_.wait(lock);
                    if (forMemory)
                        --memoryWaiters_;
                }
                if (quit_)
                    return;
                // The turn passes this job and every later one granted early.
                for (++grant_; grant_ < jobs_.size() && earlyCost_[grant_] >= 0; ++grant_)
                    heldEarly_ -= earlyCost_[grant_];
            }
            held_ += cost;
            outcome.Cost = cost;
            if (!spare_.empty() && outcome.Opened) {
                outcome.Coded = std::move(spare_.back());
                spare_.pop_back();
            }
            lock.unlock();
            granted_.notify_all();
            const bool large = outcome.Size > kKeepMemory;
            Code(jobs_[k], outcome, *codec, stored);
            if (large)
                stored.Clear();
            if (large)
                codec = std::make_unique<TTCodec>();  // the scratch memory of a large entry goes
            lock.lock();
            const bool refund = outcome.Cost != 0 && outcome.Coded.Capacity() == 0;
            if (refund) {
                // Nothing is left to write (the file matched the stored bytes, or failed): the
                // memory goes back now, not when the writer comes to the entry.
                Refund(k, outcome.Cost);
                outcome.Cost = 0;
            }
            outcomes_[k] = std::move(outcome);
            WakeWriterIfItMayGo();
            if (refund)
                granted_.notify_all();
        }
    }

    // Under mutex_: gives back memory granted to job `k`.
    void Refund(size_t k, int64_t cost) {
        held_ -= cost;
        if (k >= grant_ && earlyCost_[k] >= 0) {
            earlyCost_[k] -= cost;  // granted early, and its turn has not come
            heldEarly_ -= cost;
        }
    }

    // Under mutex_: memory held by jobs whose turn has passed.
    int64_t InOrder() const { return held_ - heldEarly_; }

    // Under mutex_. A waiting writer goes on once the outcome it needs is ready and either the
    // last one of its batch is ready too or a worker waits for memory: every job in between is
    // then being coded or will be taken by a worker without the writer's help.
    bool WriterMayGo() const {
        return outcomes_[wanted_].has_value() &&
               (outcomes_[batchEnd_].has_value() || memoryWaiters_ != 0);
    }
    void WakeWriterIfItMayGo() {
        if (writerWaits_ && WriterMayGo())
            done_.notify_one();
    }

    // Opens the job's file (when something is there, for a file taken only if present) and
    // learns its size. Any error is kept in the outcome.
    void Open(const CodingJob& job, CodingOutcome& outcome) {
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
            outcome.Size = file->Size();
            if (outcome.Size > kMaxPackBytes)
                ThrowTooBig(newPackPath_, *job.Name);
            outcome.Opened = std::move(file);
        } catch (...) {
            outcome.LoadError = std::current_exception();
        }
    }

    // Reads the opened file, compares it with the stored bytes when asked, and codes it unless
    // they match.
    void Code(const CodingJob& job, CodingOutcome& outcome, TTCodec& codec, MemoryStream& stored) {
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
                ReadStored(job, stored);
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
        codec.Algorithm = algRLE;
        codec.RLEChunk = kRLEChunk;
        codec.RLELow = kRLELow;
        buffer.Seek(0);
        try {
            codec.Compress(buffer);
        } catch (...) {
            outcome.CodeError = std::current_exception();
            buffer.Clear();
        }
    }

    // Positioned reads: the workers read the source pack side by side.
    void ReadStored(const CodingJob& job, MemoryStream& stored) {
        if (source_->ReadAt(job.StoredOffset, stored.Extend(job.StoredSize), job.StoredSize) !=
            job.StoredSize)
            throw EReadError();
    }

    const std::vector<CodingJob> jobs_;
    std::vector<std::optional<CodingOutcome>> outcomes_;  // under mutex_
    FileStream* const source_;
    const std::string& newPackPath_;
    std::mutex mutex_;
    std::condition_variable granted_, done_;
    // Under mutex_:
    bool quit_ = false;
    size_t next_ = 0;                   // the next job a worker takes
    size_t grant_ = 0;                  // the next job whose turn it is to be granted memory
    int64_t held_ = 0;                  // memory granted and not yet released
    int64_t heldEarly_ = 0;             // of it, by jobs granted before their turn came
    std::vector<int64_t> earlyCost_;    // what each job was granted early, or -1
    std::vector<MemoryStream> spare_;   // under mutex_: buffers handed back by the writer
    size_t memoryWaiters_ = 0;          // workers whose turn it is, waiting for memory
    bool writerWaits_ = false;          // the writer sleeps until WriterMayGo()
    size_t wanted_ = 0, batchEnd_ = 0;  // the outcome it needs, the last one of its batch
    TTCodec& ownCodec_;                 // the writer's, when there are no workers
    std::vector<std::thread> threads_;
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

// The decoded size of a kept stored block, so that a block that does not decode to its record's
// size is reported as damaged. The block is read a piece at a time and only its control bytes
// are looked at; it is in the system's cache already or will be for the copy that follows.
class StoredSizes {
  public:
    explicit StoredSizes(FileStream* source) : source_(source) {}

    // The size `entry`'s stored block decodes to, or -1 when it does not decode.
    int64_t DecodedSize(const TPackEntry& entry) {
        constexpr size_t kPiece = 256 << 10;
        if (buffer_.empty())
            buffer_.resize(kPiece);
        RLESizeScan scan(kRLEChunk, kRLELow);
        int64_t offset = entry.Offset;
        int64_t left = entry.PackedSize;
        while (left > 0) {
            const size_t want = static_cast<size_t>(std::min<int64_t>(left, kPiece));
            const size_t got = source_->ReadAt(offset, buffer_.data(), want);
            if (got != want)
                throw EReadError();
            scan.Feed(buffer_.data(), got);
            offset += static_cast<int64_t>(got);
            left -= static_cast<int64_t>(got);
        }
        return scan.Finish();
    }

  private:
    FileStream* const source_;
    std::vector<uint8_t> buffer_;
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

// What a rebuild starts from: the source's directory (empty without a source pack) and the plan
// made from it.
struct RebuildStart {
    std::vector<TPackEntry> Source;
    RebuildPlan Plan;
};

// Writes the new pack. `start` is asked for the source's directory and the plan once the new
// pack's file exists, so that a target that cannot be written is reported first.
uint32_t Rebuild(const std::string& NewPackPath, FileStream* SourcePack,
                 const std::function<RebuildStart()>& start, TTCodec& codec, Feedback& feedback,
                 bool inPlace, const CodePage& names) {
    // Writing over the pack being read would destroy it while it is read; whatever the path's
    // spelling, the file's identity decides. In place, the new pack is written beside it and
    // takes its name only when complete.
    if (SourcePack && !inPlace && SameFile(NewPackPath, SourcePack->Handle())) {
        throw EFCreateError(NewPackPath,
                            "it is the source pack itself; choose another target folder");
    }
    AtomicFile newPack(NewPackPath);
    FileStream& out = newPack.File();

    const int64_t sourceSize = SourcePack ? SourcePack->Size() : 0;
    RebuildStart started = start();
    std::vector<TPackEntry>& source = started.Source;
    const RebuildPlan& plan = started.Plan;
    const uint32_t count = static_cast<uint32_t>(plan.size());

    // The new directory: each record starts as its source's (all 216 bytes, so Opaque and the
    // whole Name field are carried over) or as a fresh one. A plan that keeps every record in its
    // place (a replay) takes the source's directory over instead of copying it.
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
    std::vector<TPackEntry>().swap(source);  // everything needed from it is in `directory`
    // What the entry takes: a file (maybe only if present), or the stored bytes.
    auto hasFile = [&](uint32_t i) { return !plan[i].File.empty(); };
    auto takesTurn = [&](uint32_t i) { return hasFile(i) || directory[i].PackedSize != 0; };

    int64_t end = RecordPosition(count);
    if (end > kMaxPackBytes) {
        throw EPackError("Pack " + NewPackPath + " would grow past 2147483647 bytes");
    }
    // The directory is updated in memory as the blocks are written and written once at the end;
    // until the pack is committed nobody sees it, and on any error it is discarded whole.

    SetPackCodec(codec);
    feedback.Progress(0, count);

    // The decoded names, once; the workers are given theirs.
    std::vector<std::string> decoded(count);
    for (uint32_t i = 0; i < count; ++i)
        decoded[i] = names.Decode(directory[i].EntryName());

    // Every entry coded from a file, up to the first entry whose turn raises, is a job for the
    // workers; the writer below takes the outcomes in the plan's order.
    std::vector<CodingJob> jobs;
    std::vector<size_t> jobOf(count, SIZE_MAX);
    for (uint32_t i = 0; i < count && !plan[i].FailAtTurn; ++i) {
        if (!hasFile(i))
            continue;
        CodingJob job;
        job.Index = i;
        job.File = &plan[i].File;
        job.Name = &decoded[i];
        job.IfPresent = plan[i].FileIfPresent;
        job.Compare = plan[i].KeepIfUnchanged && directory[i].PackedSize != 0 &&
                      DataInside(directory[i], sourceSize);
        if (job.Compare) {
            job.StoredOffset = directory[i].Offset;
            job.StoredSize = static_cast<size_t>(directory[i].PackedSize);
        }
        jobOf[i] = jobs.size();
        jobs.push_back(std::move(job));
    }
    Coders coders(std::move(jobs), SourcePack, NewPackPath, codec);
    StoredSizes storedSizes(SourcePack);
    BlockWriter blocks(SourcePack, out);
    BackgroundSync flusher(out);

    int64_t writtenBack = end;  // blocks before this position were handed to the device
    int64_t flushed = end;      // and before this one, flushed there
    for (uint32_t i = 0; i < count; ++i) {
        const PlanEntry& p = plan[i];
        TPackEntry& entry = directory[i];
        const std::string& name = decoded[i];
        if (p.FailAtTurn)
            std::rethrow_exception(p.FailAtTurn);

        bool hasData = false;
        bool keep = false;  // the stored bytes stay
        CodingOutcome coded;
        if (takesTurn(i)) {
            bool present = false;
            if (hasFile(i)) {
                coded = coders.Take(jobOf[i]);
                if (coded.LoadError)
                    std::rethrow_exception(coded.LoadError);
                present = coded.Present;
            }
            const bool haveStored = entry.PackedSize != 0;
            if (haveStored && (!present || p.KeepIfUnchanged)) {
                if (!DataInside(entry, sourceSize))
                    throw EReadError(EntryLabel(*p.Source, name) +
                                     " lies past the end of the pack");
            }
            if (present && p.KeepIfUnchanged && haveStored) {
                if (coded.StoredError)
                    std::rethrow_exception(coded.StoredError);
                if (coded.Unchanged)
                    present = false;  // the stored bytes decode to the file's: they stay
            }
            if (present) {
                feedback.CurrentMessage("Compressing " + name + " from " + ExtractFileName(p.File));
                if (coded.CodeError)
                    std::rethrow_exception(coded.CodeError);
                entry.UnpackedSize = coded.UnpackedSize;
                if (end + coded.Coded.Size() > kMaxPackBytes)
                    ThrowTooBig(NewPackPath, name);
                entry.PackedSize = static_cast<int32_t>(coded.Coded.Size());
                feedback.Results(DisplayName(name) + " compressed succesfull.");
                feedback.EntryDone(EntryOutcome::Written, DisplayName(name));
                hasData = true;
            } else if (haveStored) {
                if (end + entry.PackedSize > kMaxPackBytes)
                    ThrowTooBig(NewPackPath, name);
                // A file that matched the stored bytes was read whole: its size is the decoded
                // size. Otherwise the block is scanned for it.
                const int64_t decodedSize =
                    coded.Unchanged ? coded.Size : storedSizes.DecodedSize(entry);
                feedback.Results(DisplayName(name) + " inserted from source.");
                feedback.EntryDone(decodedSize == entry.UnpackedSize ? EntryOutcome::Written
                                                                     : EntryOutcome::KeptDamaged,
                                   DisplayName(name));
                hasData = true;
                keep = true;
            }
        }

        const int64_t from = entry.Offset;
        entry.Offset = static_cast<int32_t>(end);
        if (hasData) {
            if (keep) {
                blocks.Copy(from, end, entry.PackedSize);  // inside the source, checked above
                end += entry.PackedSize;
            } else {
                blocks.Write(end, coded.Coded.Data(), static_cast<size_t>(coded.Coded.Size()));
                end += coded.Coded.Size();
            }
            // The pack is synced before it takes its name; sending the blocks to the device
            // and flushing them while later entries are coded leaves little for that final wait.
            if (end - writtenBack >= kWriteBackStep) {
                blocks.Flush();
                out.StartWriteBack(writtenBack, end - writtenBack);
                writtenBack = end;
                if (end - flushed >= kFlushStep) {
                    flusher.Request();
                    flushed = end;
                }
            }
        } else {
            entry.PackedSize = 0;
        }
        coders.Release(coded);

        feedback.Progress(static_cast<int64_t>(i) + 1, count);
        feedback.ProcessMessages();
        if (i + 1 < count && feedback.StopRequested())
            throw EStopped();
    }
    blocks.Flush();

    // The count and the records, a block of records at a time (no image of a large directory).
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
    flusher.Finish();
    // An edit replaces a file that its owner gave a mode, an owner and a group: they stay.
    if (inPlace)
        CopyModeAndOwner(NewPackPath, out);
    newPack.Commit(true);
    return count;
}

}  // namespace

uint32_t RebuildPack(const std::string& NewPackPath, FileStream* SourcePack,
                     const PlanMaker& makePlan, TTCodec& codec, Feedback& feedback, bool inPlace,
                     const CodePage& names) {
    return Rebuild(
        NewPackPath, SourcePack,
        [&] {
            RebuildStart start;
            if (SourcePack)
                start.Source = PackReader(*SourcePack).TakeEntries();
            start.Plan = makePlan(start.Source);
            return start;
        },
        codec, feedback, inPlace, names);
}

uint32_t RebuildPack(const std::string& NewPackPath, FileStream* SourcePack,
                     std::vector<TPackEntry> sourceDirectory, RebuildPlan plan, TTCodec& codec,
                     Feedback& feedback, bool inPlace, const CodePage& names) {
    return Rebuild(
        NewPackPath, SourcePack,
        [&] {
            return RebuildStart{std::move(sourceDirectory), std::move(plan)};
        },
        codec, feedback, inPlace, names);
}

}  // namespace rpq
