#include "packs/rebuild.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "codecs/rle.h"
#include "packs/pack_format.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"

namespace rpq {

namespace {

constexpr int64_t kWriteBackStep = 8 << 20;

[[noreturn]] void ThrowTooBig(const std::string& NewPackPath, const std::string& name) {
    throw EPackError("Pack " + NewPackPath + " would grow past 2147483647 bytes at entry " +
                     QuotedName(name));
}

// Loads the replacement file whole into `buffer` (position 0). A directory, or anything that
// cannot be opened for reading, is EFOpenError with the path.
void LoadReplacement(const std::string& path, MemoryStream& buffer, const std::string& NewPackPath,
                     const std::string& name) {
    FileStream file(path, FileStream::Mode::OpenRead);
    const int64_t size = file.Size();
    if (size > kMaxPackBytes)
        ThrowTooBig(NewPackPath, name);
    buffer.Reset();
    file.ReadExact(buffer.Extend(static_cast<size_t>(size)), static_cast<size_t>(size));
    buffer.Seek(0);
}

// Loads the replacement file of the next entry on a thread of its own while the current entry is
// coded and written. A load yields the file's bytes, "not present", or the error that loading
// raised; the caller meets that error when it takes the load, at the very point where loading in
// turn would have raised it. Without a thread (one could not be started) nothing is ever held
// and the caller loads each file itself.
class ReadAhead {
  public:
    explicit ReadAhead(const std::string& NewPackPath) : newPackPath_(NewPackPath) {
        try {
            thread_ = std::thread([this] { Work(); });
        } catch (const std::system_error&) {
        }
    }
    ~ReadAhead() {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();  // waits for a load in progress
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Starts loading `path` for entry `index` (only when something exists there, with
    // `ifPresent`). The previous load must have been taken.
    void Post(uint32_t index, std::string path, std::string name, bool ifPresent) {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            index_ = index;
            ifPresent_ = ifPresent;
            path_ = std::move(path);
            name_ = std::move(name);
            pending_ = true;
            done_ = false;
        }
        posted_ = true;
        wake_.notify_all();
    }
    // True when a load was posted for entry `index` and not taken yet.
    bool Holds(uint32_t index) const { return posted_ && index_ == index; }
    // Waits for the posted load. Returns whether the file was present, its bytes then in
    // `buffer` (position 0); raises the error of the load.
    bool Take(MemoryStream& buffer) {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [this] { return done_; });
        posted_ = false;
        if (error_)
            std::rethrow_exception(std::exchange(error_, nullptr));
        buffer.Swap(data_);
        return present_;
    }

  private:
    void Work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || pending_; });
            if (quit_)
                return;
            pending_ = false;
            const std::string path = path_;
            const std::string name = name_;
            const bool ifPresent = ifPresent_;
            lock.unlock();
            bool present = false;
            std::exception_ptr error;
            try {
                present = !ifPresent || FileExists(path);
                if (present)
                    LoadReplacement(path, data_, newPackPath_, name);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            present_ = present;
            error_ = error;
            done_ = true;
            finished_.notify_all();
        }
    }

    const std::string& newPackPath_;
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    // Under mutex_:
    bool quit_ = false, pending_ = false, done_ = false, present_ = false, ifPresent_ = false;
    std::string path_, name_;
    std::exception_ptr error_;
    // Written by the worker between a post and its completion, by the caller only after it.
    MemoryStream data_;
    // The caller's side.
    bool posted_ = false;
    uint32_t index_ = 0;
    std::thread thread_;  // last: started when everything it uses exists
};

// The decoded bytes of a source entry equal `content`: the stored bytes need not change.
// True when the stored bytes in `stored` decode to `content`. `stored` is decoded in place (no
// copy of the block is made), so it holds the decoded bytes afterwards.
bool DecodesTo(MemoryStream& stored, const MemoryStream& content, TTCodec& codec) {
    stored.Seek(0);
    try {
        if (DecodesPastLimit(stored.Data(), static_cast<size_t>(stored.Size())))
            return false;
        codec.Decompress(stored);
    } catch (const EReadError&) {
        return false;  // damaged stored data is never "unchanged"
    }
    return stored.Size() == content.Size() &&
           std::equal(stored.Data(), stored.Data() + stored.Size(), content.Data());
}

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

uint32_t RebuildPack(const std::string& NewPackPath, FileStream* SourcePack,
                     const PlanMaker& makePlan, TTCodec& codec, Feedback& feedback, bool inPlace,
                     const CodePage& names) {
    // Writing over the pack being read would destroy it while it is read; whatever the path's
    // spelling, the file's identity decides. In place, the new pack is written beside it and
    // takes its name only when complete.
    if (SourcePack && !inPlace && SameFile(NewPackPath, SourcePack->Handle())) {
        throw EFCreateError(NewPackPath,
                            "it is the source pack itself; choose another target folder");
    }
    AtomicFile newPack(NewPackPath);
    FileStream& out = newPack.File();
    MemoryStream buffer;  // stored or new data, then its coded form; reused

    int64_t sourceSize = 0;
    std::vector<TPackEntry> source;
    if (SourcePack) {
        sourceSize = SourcePack->Size();
        SourcePack->Seek(0);
        const uint32_t sourceCount = ReadEntryCount(*SourcePack);
        source = ReadDirectory(*SourcePack, sourceCount);
    }
    const RebuildPlan plan = makePlan(source);
    const uint32_t count = static_cast<uint32_t>(plan.size());

    // The new directory: each record starts as its source's (all 216 bytes, so Opaque and the
    // whole Name field are carried over) or as a fresh one.
    std::vector<TPackEntry> directory(count);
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
    // What the entry takes: a file (maybe only if present), or the stored bytes.
    auto hasFile = [&](uint32_t i) { return !plan[i].File.empty(); };
    auto takesTurn = [&](uint32_t i) { return hasFile(i) || directory[i].PackedSize != 0; };

    int64_t end = RecordPosition(count);
    if (end > kMaxPackBytes) {
        throw EPackError("Pack " + NewPackPath + " would grow past 2147483647 bytes");
    }
    // The directory is updated in memory as the blocks are written and written once at the end;
    // until the pack is committed nobody sees it, and on any error it is discarded whole.

    codec.Algorithm = algRLE;
    codec.RLEChunk = kRLEChunk;
    codec.RLELow = kRLELow;
    feedback.Progress(0, count);

    ReadAhead readAhead(NewPackPath);
    int64_t writtenBack = end;  // blocks before this position were handed to the device
    for (uint32_t i = 0; i < count; ++i) {
        const PlanEntry& p = plan[i];
        TPackEntry& entry = directory[i];
        const std::string name = names.Decode(entry.EntryName());
        if (p.FailAtTurn)
            std::rethrow_exception(p.FailAtTurn);

        bool hasData = false;
        if (takesTurn(i)) {
            bool present = false;
            if (hasFile(i)) {
                if (readAhead.Holds(i)) {
                    present = readAhead.Take(buffer);
                } else {
                    present = !p.FileIfPresent || FileExists(p.File);
                    if (present)
                        LoadReplacement(p.File, buffer, NewPackPath, name);
                }
            }
            // The next entry's file is read while this one is coded and written.
            for (uint32_t next = i + 1; next < count; ++next) {
                if (plan[next].FailAtTurn)
                    break;
                if (takesTurn(next)) {
                    if (hasFile(next)) {
                        readAhead.Post(next, plan[next].File, directory[next].EntryName(),
                                       plan[next].FileIfPresent);
                    }
                    break;
                }
            }
            const bool haveStored = entry.PackedSize != 0;
            if (haveStored && (!present || p.KeepIfUnchanged)) {
                if (!DataInside(entry, sourceSize))
                    throw EReadError(EntryLabel(*p.Source, name) +
                                     " lies past the end of the pack");
            }
            if (present && p.KeepIfUnchanged && haveStored) {
                // Read the stored bytes beside the file's and compare decoded.
                MemoryStream stored;
                SourcePack->Seek(entry.Offset);
                const size_t packed = static_cast<size_t>(entry.PackedSize);
                SourcePack->ReadExact(stored.Extend(packed), packed);
                if (DecodesTo(stored, buffer, codec)) {
                    // Unchanged: the stored bytes, read again, are what the entry keeps.
                    stored.Clear();
                    buffer.Reset();
                    SourcePack->Seek(entry.Offset);
                    SourcePack->ReadExact(buffer.Extend(packed), packed);
                    present = false;
                }
            } else if (!present) {
                buffer.Reset();
                SourcePack->Seek(entry.Offset);
                const size_t packed = static_cast<size_t>(entry.PackedSize);
                SourcePack->ReadExact(buffer.Extend(packed), packed);  // inside, checked above
            }
            if (present) {
                feedback.CurrentMessage("Compressing " + name + " from " + ExtractFileName(p.File));
                entry.UnpackedSize = static_cast<int32_t>(buffer.Size());
                buffer.Seek(0);
                codec.Compress(buffer);
                if (end + buffer.Size() > kMaxPackBytes)
                    ThrowTooBig(NewPackPath, name);
                entry.PackedSize = static_cast<int32_t>(buffer.Size());
                feedback.Results(DisplayName(name) + " compressed succesfull.");
                hasData = true;
            } else if (haveStored) {
                if (end + entry.PackedSize > kMaxPackBytes)
                    ThrowTooBig(NewPackPath, name);
                feedback.Results(DisplayName(name) + " inserted from source.");
                hasData = true;
            }
        }

        entry.Offset = static_cast<int32_t>(end);
        if (hasData) {
            out.Seek(end);
            out.Write(buffer.Data(), static_cast<size_t>(buffer.Size()));
            end += buffer.Size();
            // The pack is synced before it takes its name; sending the blocks to the device
            // while later entries are coded leaves little for that final wait.
            if (end - writtenBack >= kWriteBackStep) {
                out.StartWriteBack(writtenBack, end - writtenBack);
                writtenBack = end;
            }
        } else {
            entry.PackedSize = 0;
        }

        feedback.Progress(static_cast<int64_t>(i) + 1, count);
        feedback.ProcessMessages();
        if (i + 1 < count && feedback.StopRequested())
            throw EStopped();
    }

    std::vector<uint8_t> bytes(static_cast<size_t>(RecordPosition(count)));
    StoreLE32(bytes.data(), count);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* record = bytes.data() + RecordPosition(i);
        EncodeHead(directory[i], record);
        std::copy(directory[i].Name.begin(), directory[i].Name.end(), record + kHeadSize);
    }
    out.Seek(0);
    out.Write(bytes.data(), bytes.size());
    newPack.Commit(true);
    return count;
}

}  // namespace rpq
