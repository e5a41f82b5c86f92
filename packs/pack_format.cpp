/*
 * Reads and writes the pack layout: little-endian 32-bit fields, 216-byte directory records, and
 * checks on entry names and data blocks. Both directory readers go through ForEachRecord. It tests
 * the untrusted count against what the stream holds before reading anything, then reads up to 256
 * records per block. IsSafeEntryName, UnsafeNameReason and CheckEntryName apply the same tests in
 * the same order, so the reason given matches the refusal. QuotedName and DisplayName keep any
 * name on one line in messages.
 */
#include "packs/pack_format.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "codecs/rle.h"
#include "toolkit/errors.h"
#include "toolkit/names.h"

namespace rpq {

std::string TPackEntry::EntryName() const {
    // Without a NUL, memchr returns null and all 200 bytes become the name, so a full-length name
    // is kept whole.
    const void* nul = std::memchr(Name.data(), 0, Name.size());
    size_t length =
        nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - Name.data()) : Name.size();
    return std::string(reinterpret_cast<const char*>(Name.data()), length);
}

uint32_t LoadLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void StoreLE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void DecodeHead(const uint8_t* head, TPackEntry& entry) {
    // The casts only reinterpret the bits: stored bytes FF FF FF FF give Offset -1, which
    // DataInside later treats as outside the pack.
    entry.Offset = static_cast<int32_t>(LoadLE32(head));
    entry.Opaque = LoadLE32(head + 4);
    entry.PackedSize = static_cast<int32_t>(LoadLE32(head + 8));
    entry.UnpackedSize = static_cast<int32_t>(LoadLE32(head + 12));
}

void EncodeHead(const TPackEntry& entry, uint8_t* head) {
    StoreLE32(head, static_cast<uint32_t>(entry.Offset));
    StoreLE32(head + 4, entry.Opaque);
    StoreLE32(head + 8, static_cast<uint32_t>(entry.PackedSize));
    StoreLE32(head + 12, static_cast<uint32_t>(entry.UnpackedSize));
}

void DecodeRecord(const uint8_t* record, TPackEntry& entry) {
    DecodeHead(record, entry);
    std::memcpy(entry.Name.data(), record + kHeadSize, kNameSize);
}

uint32_t ReadEntryCount(Stream& pack) {
    uint8_t bytes[kCountSize];
    if (pack.Remaining() < kCountSize)
        throw EReadError("the file is shorter than a pack's 4-byte entry count");
    pack.ReadExact(bytes, sizeof bytes);  // bounded above
    return LoadLE32(bytes);
}

namespace {

// Calls `take(record)` for each of the `count` records at the stream's position, reading a block
// of records at a time: no copy of a large directory is ever held (fresh memory costs a page
// fault per page). The count is untrusted: it is checked against what the stream holds first.
template <typename Take>
void ForEachRecord(Stream& pack, uint32_t count, Take take) {
    // The product is computed in 64 bits. A count of 0xFFFFFFFF needs about 9.3e11 bytes, a value
    // a 32-bit product would wrap and could wrongly pass.
    if (pack.Remaining() < kPackEntrySize * static_cast<int64_t>(count)) {
        throw EReadError("the directory of " + std::to_string(count) +
                         " entries runs past the end of the pack");
    }
    constexpr uint32_t kBlockRecords = 256;
    // The buffer never exceeds 256 records (55,296 bytes). A count of 3 allocates 648 bytes, and a
    // count of 0 allocates nothing, so the loop never runs.
    std::vector<uint8_t> block(static_cast<size_t>(kPackEntrySize) *
                               std::min(count, kBlockRecords));
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(count - done, kBlockRecords);
        pack.ReadExact(block.data(), static_cast<size_t>(kPackEntrySize) * n);  // bounded above
        for (uint32_t i = 0; i < n; ++i)
            take(block.data() + kPackEntrySize * static_cast<int64_t>(i));
        done += n;
    }
}

}  // namespace

std::vector<TPackEntry> ReadDirectory(Stream& pack, uint32_t count) {
    std::vector<TPackEntry> entries;
    ForEachRecord(pack, count, [&](const uint8_t* record) {
        if (entries.empty())
            entries.reserve(count);  // only once the count is known to fit the stream
        DecodeRecord(record, entries.emplace_back());
    });
    return entries;
}

uint32_t CountEntriesWithData(Stream& pack, uint32_t count) {
    uint32_t withData = 0;
    ForEachRecord(pack, count, [&](const uint8_t* record) {
        TPackEntry entry;
        DecodeHead(record, entry);
        // The comparison adds 1 for an entry with data and 0 otherwise.
        withData += entry.PackedSize != 0;
    });
    return withData;
}

bool HoldsPackDirectory(const std::string& path) {
    try {
        FileStream pack(path, FileStream::Mode::OpenRead);
        const int64_t size = pack.Size();
        if (size < kCountSize)
            return false;
        const uint32_t count = ReadEntryCount(pack);
        // RecordPosition(count) is where the directory ends. With count 2, that is 4 + 432 = 436,
        // so a file of at least 436 bytes passes. Count 0 passes any file of 4 bytes or more.
        return RecordPosition(count) <= size;
    } catch (const Error&) {
        return false;
    }
}

bool LooksLikePack(const std::string& path) {
    const std::string_view extension = ".rpq";
    if (path.size() >= extension.size()) {
        const std::string_view tail = std::string_view(path).substr(path.size() - extension.size());
        // Only the path's characters are lowered, because the literal is already lower case, so
        // "MAPS.RPQ" matches.
        if (std::equal(tail.begin(), tail.end(), extension.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            })) {
            return true;
        }
    }
    // Only a path without the extension costs opening and reading the file.
    return HoldsPackDirectory(path);
}

bool IsSafeEntryName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (unsigned char c : name) {
        // Bytes above 0x7F pass, so multi-byte UTF-8 names are allowed here; system-specific
        // limits are left to PlatformNameProblem.
        if (c == '/' || c < 0x20 || c == 0x7F)
            return false;
    }
    return !PlatformNameProblem(name);
}

std::string EntryLabel(uint32_t index, std::string_view name) {
    // For example, index 3 and name a"b give: entry 3 "a\"b".
    return "entry " + std::to_string(index) + " " + QuotedName(name);
}

EReadError PastEndError(uint32_t index, std::string_view name) {
    EReadError error(EntryLabel(index, name) + " lies past the end of the pack");
    error.SetEntry(index, name);
    return error;
}

std::string DisplayName(std::string_view name) {
    // Only control bytes trigger quoting. A name holding '"' or '\' but no control byte is shown
    // as it is.
    const bool plain = std::none_of(name.begin(), name.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
    return plain ? std::string(name) : QuotedName(name);
}

namespace {

// Why extraction cannot make a file of the entry name `name` (which IsSafeEntryName refuses).
std::string UnsafeNameReason(std::string_view name) {
    // The tests run in the same order as IsSafeEntryName, so the first rule that fails supplies
    // the reason.
    if (name.empty())
        return "an empty name makes no file";
    if (name == "." || name == "..")
        return "it names a folder, not a file";
    if (name.find('/') != std::string_view::npos)
        return "a '/' would put the file into another folder";
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F)
            return "a control character would break its line in the result log";
    }
    return PlatformNameProblem(name).value_or("");
}

}  // namespace

void CheckEntryName(std::string_view name, const std::string& packPath) {
    if (!IsSafeEntryName(name)) {
        EPackError error("Unsafe entry name " + QuotedName(name) + " in pack " + packPath);
        error.AddCause(UnsafeNameReason(name) +
                       "; renaming or deleting the entry mends the pack (rpq rename, rpq delete)");
        throw error;
    }
}

std::string QuotedName(std::string_view name) {
    std::string out = "\"";
    for (unsigned char c : name) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char hex[5];
                    // Five bytes hold the backslash, 'x', two hex digits and the NUL. Byte 0x01
                    // becomes \x01.
                    std::snprintf(hex, sizeof hex, "\\x%02X", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

bool DecodesPastLimit(const uint8_t* data, size_t size) {
    constexpr int64_t kMostPerByte = (255 - kRLELow) / 2;  // 130 bytes from a 2-byte run record
    // At the densest rate, a stream this short cannot decode past the limit. Only longer streams
    // pay for the full RLEDecodedSize scan.
    if (static_cast<int64_t>(size) <= kMaxPackBytes / kMostPerByte)
        return false;
    return RLEDecodedSize(data, size, kRLEChunk, kRLELow) > kMaxPackBytes;
}

bool DataInside(const TPackEntry& entry, int64_t packSize) {
    if (entry.Offset < 0 || entry.PackedSize < 0)
        return false;
    // Both values are non-negative int32 here, so the 64-bit sum cannot wrap. Offset 2,000,000,000
    // plus size 500,000,000 gives 2.5e9, which is compared correctly.
    return static_cast<int64_t>(entry.Offset) + entry.PackedSize <= packSize;
}

EntryFault CheckEntry(const TPackEntry& entry, int64_t packSize, std::string_view name) {
    // The name is tested first, so an entry with both faults reports UnsafeName.
    if (!IsSafeEntryName(name))
        return EntryFault::UnsafeName;
    if (!DataInside(entry, packSize))
        return EntryFault::PastEnd;
    return EntryFault::None;
}

}  // namespace rpq
