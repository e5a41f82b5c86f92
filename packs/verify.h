// Looking into a pack without writing anything: its directory, and a check of every entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codecs/codec.h"
#include "packs/pack_format.h"
#include "packs/pack_reader.h"
#include "toolkit/codepage.h"
#include "toolkit/streams.h"

namespace rpq {

struct PackListing {
    uint32_t EntryCount = 0;
    std::vector<TPackEntry> Entries;
};

// Reads the count and directory of the pack at `path` (EFOpenError, EReadError).
PackListing ListPack(const std::string& path);
// The same for a pack already open as `pack`, read from its position 0 (EReadError).
PackListing ListPack(Stream& pack);

// One entry that extraction would refuse, or that does not decode cleanly to its recorded size.
struct EntryProblem {
    uint32_t Index = 0;
    std::string Name;
    std::string Problem;  // e.g. "data past the end of the pack", "decodes to 12 bytes, not 10"
    ProblemKind Kind = ProblemKind::Damaged;
    std::string StoredName;  // the name's bytes as the directory holds them
};

// Decodes every entry with data in memory, one at a time, and reports each that extraction would
// refuse or find wrong: a name that is not safe as a file name, data past the end of the pack,
// damaged data, data that decodes past 2^31-1 bytes, a size that differs from UnpackedSize.
// Works on any stream (a file, or bytes already in memory), reading from its position 0;
// EReadError when the count or the directory itself is cut short. `entryCount`, when given,
// receives the pack's EntryCount.
// Names are decoded from `names` before they are checked and reported.
std::vector<EntryProblem> VerifyPack(Stream& pack, uint32_t* entryCount = nullptr,
                                     const CodePage& names = {});
// The same for a pack already open.
std::vector<EntryProblem> VerifyEntries(PackReader& reader, const CodePage& names = {});

}  // namespace rpq
