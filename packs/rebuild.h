// Rebuild of a pack from a per-entry plan: every entry of the new pack either keeps the stored
// bytes of a source record, or is coded anew from a file; entries may be renamed, left out, or
// added at the end. A dry run walks the same plan and writes nothing.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codecs/codec.h"
#include "packs/pack_format.h"
#include "packs/pack_reader.h"
#include "toolkit/codepage.h"
#include "toolkit/feedback.h"
#include "toolkit/files.h"
#include "toolkit/streams.h"

namespace rpq {

// What an entry of the new pack gets.
struct Content {
    enum Kind {
        // The source record's stored bytes, as they are (no data for an entry new to the pack).
        Stored,
        // The bytes of the file at Path, coded anew; a file that cannot be read is an error,
        // raised at the entry's turn.
        File,
        // The file's bytes when something exists at Path when the file is read (files are read
        // and coded a little ahead of the writer, within a bounded amount of memory); otherwise
        // the stored bytes.
        FileIfPresent,
        // As FileIfPresent; and when the file's bytes equal the source entry's decoded bytes,
        // the stored bytes stay.
        FileUnlessUnchanged,
    };
    Kind Of = Stored;
    std::string Path;  // the file, for every kind but Stored

    bool TakesFile() const { return Of != Stored; }
};

// One entry of the new pack, in the order the pack will hold them.
struct PlanEntry {
    // The source record the entry starts from: its Opaque, its 200-byte Name field and its stored
    // bytes. None for an entry new to the pack (Opaque 0).
    std::optional<uint32_t> Source;
    Content Gets;
    // A new name: the Name field becomes these bytes, a NUL and zeros (at most 199 bytes).
    std::optional<std::string> Name;
};

// The entries of the new pack, and what to do when the plan cannot say them all.
struct RebuildPlan {
    std::vector<PlanEntry> Entries;

    // A plan that knows what the entries get only before entry `At` (a result log that ends too
    // early): the entries before it are handled and reported, then `Error` is raised at its
    // turn, and no pack is written.
    struct EarlyEnd {
        uint32_t At = 0;
        std::exception_ptr Error;
    };
    std::optional<EarlyEnd> EndsEarly;
};

// What a dry run found: it walks the plan as a rebuild does and writes nothing.
struct DryRunCounts {
    int Compressed = 0;  // entries that would be coded anew from their file
    int Kept = 0;        // and entries that would keep their stored bytes
};

// Builds the plan from the source's directory (empty without a source pack).
using PlanMaker = std::function<RebuildPlan(const std::vector<TPackEntry>& directory)>;

// Writes the new pack `NewPackPath` by the plan that `makePlan` gives for the source's directory.
// `SourcePack` may be null when no entry has a Source. For each entry that gets data it reports
// "<name> compressed succesfull." (coded from its file) or "<name> inserted from source." (the
// stored bytes kept); an entry without data in the source and without a file reports nothing and
// stays without data. Returns the number of entries of the plan.
//
// The pack is written under a temporary name beside it, synced and renamed: on any error, and on
// a kill at any moment, the old file of that name (if any) stays whole.
// The files are coded on worker threads (one per core), in order of the plan, ahead of the one
// writer (the first files of a pack, up to about 512 KiB, by the writer itself); every message,
// results line and error comes from the calling thread, in the plan's order, at the entry it
// concerns. Stored bytes that are kept are copied by the system. Errors: EFCreateError (cannot
// create, or NewPackPath is the source pack itself under any spelling), EReadError (source
// directory or data past its end), EFOpenError (a file that cannot be read), EPackError (the new
// pack would pass 2^31-1 bytes, a name that does not fit), the error of a plan that ends early,
// EStopped.
//
// Names are shown decoded from `names`; the stored name bytes are never changed by it.
// With `inPlace` (an edit), NewPackPath may be the source pack itself: the new pack then takes
// its place once complete (the source stays open for reading until then); and the new pack
// takes the mode, owner and group of the file it replaces (CopyModeAndOwner).
//
// With `dryRun`, the same walk over the plan writes nothing and reads no file and no stored
// block: each entry that would get data reports "<name> would be compressed from <file>" (with
// " (kept from source if unchanged)" for FileUnlessUnchanged over stored bytes) when its file
// exists (always for a File), else "<name> would be inserted from source.", and is counted in
// `*dryRun`. It reports no outcomes and no status, raises the plan's early end at its turn, and
// creates nothing (NewPackPath is not looked at).
//
// With a `group`, the complete pack joins it instead of being synced and renamed at once: it
// takes its name when the caller commits the group (CommitGroup), together with the other packs
// of the run; until then NewPackPath keeps what it had.
uint32_t RebuildPack(const std::string& NewPackPath, FileStream* SourcePack,
                     const PlanMaker& makePlan, TTCodec& codec, Feedback& feedback,
                     bool inPlace = false, const CodePage& names = {},
                     DryRunCounts* dryRun = nullptr, CommitGroup* group = nullptr);

// The same with the plan made already, from the directory of `source` as the caller read it
// (null without a source pack; a pack file), which is not read again. The directory is taken
// from the reader.
uint32_t RebuildPack(const std::string& NewPackPath, PackReader* source, RebuildPlan plan,
                     TTCodec& codec, Feedback& feedback, bool inPlace = false,
                     const CodePage& names = {}, CommitGroup* group = nullptr);

// The 200-byte Name field for `name`: its bytes, a NUL and zeros. EPackError when it has more
// than 199 bytes.
std::array<uint8_t, kNameSize> NameField(std::string_view name);

}  // namespace rpq
