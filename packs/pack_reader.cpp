/*
 * Reads a pack's entry count and directory once, when it is constructed, then serves each entry's
 * stored block by position and decodes it with a codec set up the way packs are written. When the
 * pack is a file, reads go through its positioned read; any other stream is seeked and read under
 * a mutex. ReadDecoded raises errors that name the entry, while Decode and DecodeFromAnyThread
 * return a DecodeProblem instead. Both paths share ReadStored and DecodeStored. The member codec_
 * keeps scratch memory between entries, so only DecodeFromAnyThread, which builds a codec of its
 * own, is for concurrent calls.
 */
#include "packs/pack_reader.h"

#include <cstring>

#include "codecs/rle.h"
#include "toolkit/errors.h"

namespace rpq {

void SetPackCodec(TTCodec& codec) {
    codec.Algorithm = algRLE;
    codec.RLEChunk = kRLEChunk;
    codec.RLELow = kRLELow;
}

bool DecodeStored(MemoryStream& data, TTCodec& codec) {
    // Refuse what the format cannot hold before any memory is spent on it.
    if (DecodesPastLimit(data.Data(), static_cast<size_t>(data.Size())))
        return false;
    // Rewinds so decoding starts at the first stored byte, whatever position the caller left.
    data.Seek(0);
    codec.Decompress(data);
    return true;
}

void DecodeEntry(MemoryStream& data, TTCodec& codec, uint32_t index, std::string_view name) {
    const std::string label = EntryLabel(index, name);
    try {
        // The EPackError thrown here is caught by the second handler of this same try, so it also
        // gets SetEntry; the bare `throw;` keeps each exception's own type.
        if (!DecodeStored(data, codec))
            throw EPackError(label + " " + std::string(kDecodesPastLimitText));
    } catch (EReadError& e) {
        e.AddCause(label + " holds damaged data");
        e.SetEntry(index, name);
        throw;
    } catch (EPackError& e) {
        e.SetEntry(index, name);
        throw;
    }
    // Leaves the decoded bytes at position 0 for the caller.
    data.Seek(0);
}

PackReader::PackReader(const std::string& path, const CountFn& countRead)
    : owned_(std::make_unique<FileStream>(path, FileStream::Mode::OpenRead)),
      pack_(owned_.get()),
      file_(owned_.get()) {
    ReadDirectoryOnce(countRead);
}

PackReader::PackReader(Stream& pack, const CountFn& countRead)
    : pack_(&pack), file_(dynamic_cast<FileStream*>(&pack)) {
    ReadDirectoryOnce(countRead);
}

PackReader::PackReader(const std::string& path, std::vector<TPackEntry> directory)
    : owned_(std::make_unique<FileStream>(path, FileStream::Mode::OpenRead)),
      pack_(owned_.get()),
      file_(owned_.get()),
      size_(owned_->Size()),
      count_(static_cast<int64_t>(directory.size())),
      entries_(std::move(directory)) {
    // ReadDirectoryOnce is not called here, so the codec must be set up separately.
    SetPackCodec(codec_);
}

void PackReader::ReadDirectoryOnce(const CountFn& countRead) {
    SetPackCodec(codec_);
    pack_->Seek(0);
    size_ = pack_->Size();
    const uint32_t count = ReadEntryCount(*pack_);
    // Kept apart from entries_ so that DirectoryEnd stays right after TakeEntries empties the
    // vector.
    count_ = count;
    // Called before ReadDirectory, so the caller still learns the count if the directory turns out
    // to be cut short and the read throws.
    if (countRead)
        countRead(count);
    // One read for the whole directory; it fails before allocating when the count claims more
    // records than the file holds.
    entries_ = ReadDirectory(*pack_, count);
}

void PackReader::CheckInside(const TPackEntry& entry, uint32_t index, std::string_view name) const {
    if (!Inside(entry))
        throw PastEndError(index, name);
}

void PackReader::ReadAt(int64_t offset, uint8_t* to, size_t count) const {
    if (file_) {
        // A positioned read moves no shared position, so it needs no lock; a short count means the
        // file shrank.
        if (file_->ReadAt(offset, to, count) != count)
            throw EReadError();
        return;
    }
    // Seek and read must stay one step: a seek from another thread in between would read the wrong
    // bytes.
    std::lock_guard<std::mutex> lock(seekMutex_);
    pack_->Seek(offset);
    pack_->ReadExact(to, count);
}

void PackReader::ReadStored(const TPackEntry& entry, MemoryStream& out) const {
    out.Reset();
    const size_t size = static_cast<size_t>(entry.PackedSize);
    ReadAt(entry.Offset, out.Extend(size), size);
    out.Seek(0);
}

void PackReader::ReadDecoded(uint32_t index, std::string_view name, MemoryStream& out) {
    ReadDecoded(entries_.at(index), index, name, out);
}

void PackReader::ReadDecoded(const TPackEntry& entry, uint32_t index, std::string_view name,
                             MemoryStream& out) {
    out.Reset();
    // An entry without data yields an empty `out` with no range check.
    if (entry.PackedSize == 0)
        return;
    CheckInside(entry, index, name);
    ReadStored(entry, out);
    DecodeEntry(out, codec_, index, name);
}

std::optional<DecodeProblem> PackReader::Decode(uint32_t index, MemoryStream& out) {
    return DecodeWith(codec_, index, out);
}

std::optional<DecodeProblem> PackReader::DecodeFromAnyThread(uint32_t index,
                                                             MemoryStream& out) const {
    // A fresh codec per call touches no shared scratch; ReadStored is safe from several threads.
    TTCodec codec;
    SetPackCodec(codec);
    return DecodeWith(codec, index, out);
}

std::optional<DecodeProblem> PackReader::DecodeWith(TTCodec& codec, uint32_t index,
                                                    MemoryStream& out) const {
    // at() throws std::out_of_range for an index past the directory, including after TakeEntries.
    const TPackEntry& entry = entries_.at(index);
    out.Reset();
    if (entry.PackedSize == 0)
        return std::nullopt;
    if (!Inside(entry)) {
        return DecodeProblem{ProblemKind::PastEnd,
                             "data past the end of the pack (offset " +
                                 std::to_string(entry.Offset) + ", packed size " +
                                 std::to_string(entry.PackedSize) + ", pack " +
                                 std::to_string(size_) + " bytes)"};
    }
    ReadStored(entry, out);
    try {
        if (!DecodeStored(out, codec))
            return DecodeProblem{ProblemKind::TooLarge, std::string(kDecodesPastLimitText)};
    } catch (const EReadError& e) {
        return DecodeProblem{ProblemKind::Damaged, std::string("damaged data: ") + e.what()};
    }
    // Unlike ReadDecoded, a size mismatch is reported here: 12 decoded bytes against an
    // UnpackedSize of 10 gives WrongSize "decodes to 12 bytes, not 10".
    if (out.Size() != entry.UnpackedSize) {
        return DecodeProblem{ProblemKind::WrongSize, "decodes to " + std::to_string(out.Size()) +
                                                         " bytes, not " +
                                                         std::to_string(entry.UnpackedSize)};
    }
    out.Seek(0);
    return std::nullopt;
}

}  // namespace rpq
