// The resource pack layout: a little-endian 32-bit unsigned entry count, then that many 216-byte
// directory records, then the entries' RLE data wherever the records point. No signature, no
// checksum; Offset, PackedSize and UnpackedSize are signed 32-bit values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/errors.h"
#include "toolkit/streams.h"

namespace rpq {

inline constexpr int64_t kCountSize = 4;
inline constexpr int64_t kHeadSize = 16;
inline constexpr int64_t kNameSize = 200;
inline constexpr int64_t kPackEntrySize = kHeadSize + kNameSize;  // 216
inline constexpr int64_t kMaxPackBytes = 0x7FFFFFFF;              // every size and offset < 2^31

// One directory record.
struct TPackEntry {
    int32_t Offset = 0;
    uint32_t Opaque = 0;  // carried over unchanged, never interpreted
    int32_t PackedSize = 0;
    int32_t UnpackedSize = 0;
    std::array<uint8_t, kNameSize> Name{};  // NUL-terminated; all 200 bytes when there is no NUL

    // The bytes before the first NUL of Name (all 200 when there is none).
    std::string EntryName() const;
};

// Position of record `index` in a pack.
inline constexpr int64_t RecordPosition(uint32_t index) {
    return kCountSize + kPackEntrySize * static_cast<int64_t>(index);
}

// Little-endian helpers.
uint32_t LoadLE32(const uint8_t* p);
void StoreLE32(uint8_t* p, uint32_t v);

// Decodes / encodes the 16-byte head of a record (Offset, Opaque, PackedSize, UnpackedSize).
void DecodeHead(const uint8_t* head, TPackEntry& entry);
void EncodeHead(const TPackEntry& entry, uint8_t* head);
// Decodes a whole 216-byte record.
void DecodeRecord(const uint8_t* record, TPackEntry& entry);

// Reads the entry count at the stream's position (EReadError when fewer than 4 bytes remain).
uint32_t ReadEntryCount(Stream& pack);
// Reads the whole directory of `count` records at the stream's position. Raises EReadError,
// without allocating for it, when the stream does not hold 216 * count more bytes.
std::vector<TPackEntry> ReadDirectory(Stream& pack, uint32_t count);
// How many of the `count` records at the stream's position hold data (PackedSize not 0); the
// same errors as ReadDirectory, and no copy of the directory is held.
uint32_t CountEntriesWithData(Stream& pack, uint32_t count);

// True when `path` is a regular file whose entry count's directory fits in it: what a pack holds
// first, and what few other files do. False, without an error, for anything that cannot be read.
bool HoldsPackDirectory(const std::string& path);
// True when `path` is taken for a pack: named as one (".rpq", letter case ignored), so that a
// pack that is missing or damaged fails as an input, or holding a pack's directory whatever its
// name.
bool LooksLikePack(const std::string& path);

// True when `name` can be written as one file inside its extension directory: not empty, not
// "." or "..", without '/' and without control characters (bytes below 0x20 and 0x7F), and
// nothing the running system refuses (PlatformNameProblem: Windows's device names, ...).
bool IsSafeEntryName(std::string_view name);
// Raises EPackError `Unsafe entry name "<name>" in pack <packPath>` unless IsSafeEntryName,
// with the system's reason in parentheses when it is the system that refuses the name.
void CheckEntryName(std::string_view name, const std::string& packPath);
// `name` in double quotes, with '"', '\\' and control characters as escapes (\n, \x7F), so
// that any name shows on one line. Bytes above 0x7F pass unchanged.
std::string QuotedName(std::string_view name);

// `entry <index> "<name>"`, the way messages point at one entry.
std::string EntryLabel(uint32_t index, std::string_view name);
// EReadError `<EntryLabel(index, name)> lies past the end of the pack`, naming that entry.
EReadError PastEndError(uint32_t index, std::string_view name);
// A name for a results line or a terminal: as it is, or quoted with escapes (QuotedName) when it
// holds control characters, so that no name can break a line or reach a terminal as a command.
std::string DisplayName(std::string_view name);

// True when the RLE stream of `size` bytes at `data` decodes to more than kMaxPackBytes. A run
// record makes at most 130 bytes of 2, so streams up to kMaxPackBytes / 65 bytes cannot and are
// not scanned; longer ones are measured from their control bytes (EReadError when damaged).
bool DecodesPastLimit(const uint8_t* data, size_t size);

// True when the entry's block (PackedSize bytes at Offset) lies inside a pack of `packSize`
// bytes. Negative offsets and sizes are never inside.
bool DataInside(const TPackEntry& entry, int64_t packSize);

// What the directory alone tells against extracting an entry with data, before its data is
// read: a name that cannot be a file inside its folder, or a block outside the pack. Extraction
// refuses the pack for either; verification reports them.
enum class EntryFault { None, UnsafeName, PastEnd };
// `name` is the entry's name as it becomes a file name (decoded from the pack's code page).
EntryFault CheckEntry(const TPackEntry& entry, int64_t packSize, std::string_view name);

}  // namespace rpq
