// A summary of one pack: its entries, sizes, extensions, damaged entries and the code page its
// names were most likely written in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "packs/verify.h"
#include "toolkit/codepage.h"

namespace rpq {

// How many entries share one extension folder.
struct ExtensionCount {
    std::string Extension;  // the folder name extraction uses ("TGA"), "" for no extension
    uint32_t Count = 0;
};

struct PackSummary {
    uint32_t EntryCount = 0;
    uint32_t EntriesWithData = 0;            // PackedSize not 0
    int64_t PackedSize = 0;                  // the sum of the directory's PackedSize fields
    int64_t UnpackedSize = 0;                // the sum of the directory's UnpackedSize fields
    std::vector<ExtensionCount> Extensions;  // every entry counted once, by folder name, sorted
    std::vector<EntryProblem> Damaged;       // entries whose data does not read back as recorded
    CodePageGuess NamesCodePage;             // from the stored names, whatever `names` was given

    // PackedSize / UnpackedSize, or nothing when UnpackedSize is 0 or less.
    std::optional<double> Ratio() const;
};

// Reads the directory of the pack at `path` and decodes every entry in memory (VerifyPack), with
// the names decoded from `names`. An unsafe name alone is no damage and is not listed.
// Errors: EFOpenError, EReadError for a count or directory cut short.
PackSummary SummarizePack(const std::string& path, const CodePage& names = {});

}  // namespace rpq
