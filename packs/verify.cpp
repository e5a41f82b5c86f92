#include "packs/verify.h"

#include "codecs/codec.h"
#include "codecs/rle.h"
#include "toolkit/errors.h"

namespace rpq {

PackListing ListPack(const std::string& path) {
    FileStream pack(path, FileStream::Mode::OpenRead);
    return ListPack(pack);
}

PackListing ListPack(Stream& pack) {
    pack.Seek(0);
    PackListing listing;
    listing.EntryCount = ReadEntryCount(pack);
    listing.Entries = ReadDirectory(pack, listing.EntryCount);
    return listing;
}

PackReader::PackReader(Stream& pack) : pack_(pack) {
    pack_.Seek(0);
    packSize_ = pack_.Size();
    entries_ = ReadDirectory(pack_, ReadEntryCount(pack_));
    codec_.Algorithm = algRLE;
    codec_.RLEChunk = kRLEChunk;
    codec_.RLELow = kRLELow;
}

std::optional<DecodeProblem> PackReader::Decode(uint32_t index, MemoryStream& out) {
    const TPackEntry& entry = entries_.at(index);
    out.Reset();
    if (entry.PackedSize == 0)
        return std::nullopt;
    if (!DataInside(entry, packSize_)) {
        return DecodeProblem{ProblemKind::PastEnd,
                             "data past the end of the pack (offset " +
                                 std::to_string(entry.Offset) + ", packed size " +
                                 std::to_string(entry.PackedSize) + ", pack " +
                                 std::to_string(packSize_) + " bytes)"};
    }
    pack_.Seek(entry.Offset);
    pack_.ReadBuffer(out.Extend(static_cast<size_t>(entry.PackedSize)),
                     static_cast<size_t>(entry.PackedSize));
    out.Seek(0);
    try {
        if (DecodesPastLimit(out.Data(), static_cast<size_t>(out.Size())))
            return DecodeProblem{ProblemKind::TooLarge, "decodes to more than 2147483647 bytes"};
        codec_.Decompress(out);
    } catch (const EReadError& e) {
        return DecodeProblem{ProblemKind::Damaged, std::string("damaged data: ") + e.what()};
    }
    if (out.Size() != entry.UnpackedSize) {
        return DecodeProblem{ProblemKind::WrongSize, "decodes to " + std::to_string(out.Size()) +
                                                         " bytes, not " +
                                                         std::to_string(entry.UnpackedSize)};
    }
    out.Seek(0);
    return std::nullopt;
}

std::vector<EntryProblem> VerifyPack(Stream& pack, uint32_t* entryCount, const CodePage& names) {
    // The count is told before the directory is read, so that a caller learns it also when the
    // directory turns out to be cut short.
    pack.Seek(0);
    const uint32_t count = ReadEntryCount(pack);
    if (entryCount)
        *entryCount = count;
    PackReader reader(pack);
    const int64_t packSize = pack.Size();
    MemoryStream buffer;
    std::vector<EntryProblem> problems;
    for (uint32_t i = 0; i < count; ++i) {
        const TPackEntry& entry = reader.Entries()[i];
        if (entry.PackedSize == 0)
            continue;
        const std::string stored = entry.EntryName();
        const std::string name = names.Decode(stored);
        if (CheckEntry(entry, packSize, name) == EntryFault::UnsafeName)
            problems.push_back(
                EntryProblem{i, name, "unsafe entry name", ProblemKind::UnsafeName, stored});
        if (std::optional<DecodeProblem> problem = reader.Decode(i, buffer))
            problems.push_back(
                EntryProblem{i, name, std::move(problem->Text), problem->Kind, stored});
    }
    return problems;
}

std::vector<EntryProblem> VerifyPackFile(const std::string& path, uint32_t* entryCount,
                                         const CodePage& names) {
    FileStream pack(path, FileStream::Mode::OpenRead);
    return VerifyPack(pack, entryCount, names);
}

}  // namespace rpq
