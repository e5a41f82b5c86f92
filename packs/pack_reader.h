// A pack opened for reading: its count and directory read and checked once, then any entry's
// stored bytes or decoded bytes, with the codec set up the one way packs are written.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/codec.h"
#include "packs/pack_format.h"
#include "toolkit/streams.h"

namespace rpq {

// Sets `codec` to the coder and parameters every pack's entries are stored with.
void SetPackCodec(TTCodec& codec);

// The end of the message for an entry whose stored bytes decode past kMaxPackBytes.
inline constexpr std::string_view kDecodesPastLimitText = "decodes to more than 2147483647 bytes";

// Decodes the stored bytes in `data` (from position 0 on) in place with `codec`, which
// SetPackCodec has set. Returns false, with nothing decoded and no memory spent on it, when they
// would decode to more than kMaxPackBytes. EReadError when they are damaged.
bool DecodeStored(MemoryStream& data, TTCodec& codec);

// Decodes the stored bytes of the record at `index`, shown as `name`, in `data` as DecodeStored
// does, and says which entry failed: EPackError `<label> decodes to more than 2147483647 bytes`,
// or EReadError with the cause `<label> holds damaged data`. Leaves `data` at position 0.
void DecodeEntry(MemoryStream& data, TTCodec& codec, uint32_t index, std::string_view name);

// What is wrong with an entry: its name, or its data (all but UnsafeName mean the entry's data
// cannot be read back as the directory records it).
enum class ProblemKind { UnsafeName, PastEnd, Damaged, TooLarge, WrongSize };

// What kept an entry's data from decoding as the directory records it.
struct DecodeProblem {
    ProblemKind Kind = ProblemKind::Damaged;
    std::string Text;  // e.g. "damaged data: ...", "decodes to 12 bytes, not 10"
};

class PackReader {
  public:
    // Told the entry count as soon as it is read, before the directory is (so that a caller
    // learns it also when the directory turns out to be cut short).
    using CountFn = std::function<void(uint32_t count)>;

    // Opens the pack file at `path` (EFOpenError) and reads its count and directory (EReadError
    // when they are cut short).
    explicit PackReader(const std::string& path, const CountFn& countRead = {});
    // The same for a pack already open as `pack` (a file, or bytes in memory), read from its
    // position 0. `pack` must outlive the reader.
    explicit PackReader(Stream& pack, const CountFn& countRead = {});
    // Opens the pack file at `path` (EFOpenError) with `directory`, which the caller read from it
    // before, taken as it is: neither the count nor the directory is read again, and an entry's
    // block is checked against the file's size when the entry is read, as always.
    PackReader(const std::string& path, std::vector<TPackEntry> directory);
    PackReader(const PackReader&) = delete;
    PackReader& operator=(const PackReader&) = delete;

    uint32_t EntryCount() const { return static_cast<uint32_t>(entries_.size()); }
    const std::vector<TPackEntry>& Entries() const { return entries_; }
    // The directory, handed over: Entries() is empty afterwards.
    std::vector<TPackEntry> TakeEntries() { return std::move(entries_); }
    // The pack's size in bytes when it was opened.
    int64_t Size() const { return size_; }
    // Where the directory ends and the entries' data may begin.
    int64_t DirectoryEnd() const { return RecordPosition(static_cast<uint32_t>(count_)); }
    // The stream the pack is read from.
    Stream& Data() { return *pack_; }
    // The same as a file, when it is one (null for bytes in memory).
    FileStream* File() const { return file_; }

    // True when `entry`'s block lies inside this pack.
    bool Inside(const TPackEntry& entry) const { return DataInside(entry, size_); }
    // Raises EReadError `<EntryLabel(index, name)> lies past the end of the pack` unless the block
    // of `entry` (the record at `index`, shown as `name`) lies inside this pack.
    void CheckInside(const TPackEntry& entry, uint32_t index, std::string_view name) const;

    // Reads `count` bytes at `offset` into `to`; several threads may read at once. EReadError
    // when fewer are there (the file shrank since the directory was checked).
    void ReadAt(int64_t offset, uint8_t* to, size_t count) const;
    // Reads the stored bytes of `entry`, whose block the caller knows to lie inside, into `out`
    // (replacing what it held; position 0). Several threads may read at once.
    void ReadStored(const TPackEntry& entry, MemoryStream& out) const;

    // Reads and decodes the record at `index` into `out` (position 0; empty for an entry
    // without data), naming it `name` in errors: EReadError `... lies past the end of the pack`
    // or, with the cause `<label> holds damaged data`, for damaged data; EPackError
    // `<label> decodes to more than 2147483647 bytes`. A size other than the record's
    // UnpackedSize is no error here.
    void ReadDecoded(uint32_t index, std::string_view name, MemoryStream& out);
    // The same for `entry`, a record of this pack that the caller holds (the record an edited
    // entry still takes its bytes from), named entry `index` `name` in errors.
    void ReadDecoded(const TPackEntry& entry, uint32_t index, std::string_view name,
                     MemoryStream& out);

    // Decodes the data of entry `index` into `out` (position 0; empty for an entry without
    // data). Returns what went wrong when its block lies outside the pack, is damaged, decodes to
    // more than 2^31-1 bytes or to another size than its UnpackedSize; `out` then holds nothing
    // that may be used.
    std::optional<DecodeProblem> Decode(uint32_t index, MemoryStream& out);
    // The same from any thread, several at once: the entry is decoded with a codec of the call's
    // own (set up as the reader's), which keeps no scratch memory for the next entry.
    std::optional<DecodeProblem> DecodeFromAnyThread(uint32_t index, MemoryStream& out) const;

  private:
    void ReadDirectoryOnce(const CountFn& countRead);
    std::optional<DecodeProblem> DecodeWith(TTCodec& codec, uint32_t index,
                                            MemoryStream& out) const;

    std::unique_ptr<FileStream> owned_;  // the file opened by path
    Stream* pack_ = nullptr;
    FileStream* file_ = nullptr;    // pack_ as a file: read by position, from any thread
    mutable std::mutex seekMutex_;  // other streams: one read at a time
    int64_t size_ = 0;
    int64_t count_ = 0;
    TTCodec codec_;  // keeps its scratch memory from one entry to the next
    std::vector<TPackEntry> entries_;
};

}  // namespace rpq
