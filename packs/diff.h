// Comparing the entries of two packs by name and decoded content, without writing anything.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace rpq {

// An entry found only in pack A whose content equals that of an entry found only in pack B.
struct RenamedEntry {
    std::string From;  // the name in A
    std::string To;    // the name in B
};

// The size of the blocks in which DiffPacks reads each pack by default: both packs' blocks stay
// in the processor's cache while they are compared, and few fresh pages are touched (on two
// 146 MB packs, 1 MiB blocks took about 8 % longer; 64 KiB ones cost more in reads).
inline constexpr size_t kDiffReadBlock = size_t{128} << 10;

// What differs between two packs. Names are the entries' exact name bytes.
struct PackDiff {
    std::vector<std::string> OnlyInA;   // in A's directory order
    std::vector<std::string> OnlyInB;   // in B's directory order
    std::vector<std::string> Changed;   // same name, different content; in A's directory order
    std::vector<RenamedEntry> Renamed;  // in A's directory order
    size_t Equal = 0;                   // entries of A with an equal entry of the same name in B

    // Entries that are not equal: one per name above, one per rename.
    size_t Differing() const {
        return OnlyInA.size() + OnlyInB.size() + Changed.size() + Renamed.size();
    }
};

// Compares pack `a` with pack `b`.
//
// Entries are matched by name; when a pack holds a name more than once, its entries are matched
// in the order they appear (the first with the first). An entry's content is its decoded bytes;
// an entry without data (PackedSize 0) has empty content. Matched entries whose stored bytes are
// identical are equal without being decoded; otherwise both are decoded and compared. An entry
// only in A and one only in B with equal content make a rename: each entry only in A, in A's
// order, takes the first such entry of B not taken yet. Entries only in one pack are decoded
// only when the other pack has entries only in it too (a rename is possible).
//
// Everything is read in blocks (no entry is held in memory whole), matched entries in A's
// offset order and the others in their pack's offset order. Each pack is read through one buffer
// of `readBlock` bytes, filled whole while the reads go on in offset order. Matched entries whose
// stored bytes in A come to 4 MiB or more are compared on two threads, each over one half of
// them in that order and through buffers of its own; the error raised is still the first one a
// comparison in order meets.
//
// Errors name the pack (the path as given, in front) and, for a bad entry, its index and name:
// EFOpenError, EReadError for a pack cut short, a block past the end of the pack
// ("... (entry 2 "x" lies past the end of the pack)") or damaged data that had to be decoded
// ("... (entry 2 "x" holds damaged data)"), EPackError for an entry decoding to more than
// 2147483647 bytes.
PackDiff DiffPacks(const std::string& a, const std::string& b, size_t readBlock = kDiffReadBlock);

}  // namespace rpq
