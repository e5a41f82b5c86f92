// Rebuild of a pack from a per-entry plan: every entry of the new pack either keeps the stored
// bytes of a source record, or is coded anew from a file; entries may be renamed, left out, or
// added at the end.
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
#include "toolkit/streams.h"

namespace rpq {

// One entry of the new pack, in the order the pack will hold them.
struct PlanEntry {
    // The source record the entry starts from: its Opaque, its 200-byte Name field and its stored
    // bytes. None for an entry new to the pack (Opaque 0).
    std::optional<uint32_t> Source;
    // A file whose content the entry takes, coded anew; empty keeps the source's stored bytes.
    std::string File;
    // The file replaces the entry only when something exists at its path when the file is read
    // (files are read and coded a little ahead of the writer, within a bounded amount of
    // memory); otherwise the stored bytes stay. Without it a missing file is an error, raised at
    // the entry's turn.
    bool FileIfPresent = false;
    // When the file's bytes equal the source entry's decoded bytes, the stored bytes stay.
    bool KeepIfUnchanged = false;
    // A new name: the Name field becomes these bytes, a NUL and zeros (at most 199 bytes).
    std::optional<std::string> Name;
    // Raised when the entry's turn comes: the plan could not say what this entry is (a result
    // log that ends too early), and the entries before it are handled first.
    std::exception_ptr FailAtTurn;
};

using RebuildPlan = std::vector<PlanEntry>;

// Builds the plan from the source's directory (empty without a source pack).
using PlanMaker = std::function<RebuildPlan(const std::vector<TPackEntry>& directory)>;

// Writes the new pack `NewPackPath` by the plan that `makePlan` gives for the source's directory.
// `SourcePack` may be null when no entry has a Source. For each entry that gets data it reports
// "<name> compressed succesfull." (coded from its file) or "<name> inserted from source." (the
// stored bytes kept); an entry without data in the source and without a file reports nothing and
// stays without data. Returns the number of entries written.
//
// The pack is written under a temporary name beside it, synced and renamed: on any error, and on
// a kill at any moment, the old file of that name (if any) stays whole.
// The files are coded on worker threads (one per core), in order of the plan, ahead of the one
// writer; every message, results line and error comes from the calling thread, in the plan's
// order, at the entry it concerns. Stored bytes that are kept are copied by the system.
// Errors: EFCreateError (cannot create, or NewPackPath is the source pack itself under any
// spelling), EReadError (source directory or data past its end), EFOpenError (a file that cannot
// be read), EPackError (the new pack would pass 2^31-1 bytes, a name that does not fit), the
// plan's own FailAtTurn errors, EStopped.
//
// Names are shown decoded from `names`; the stored name bytes are never changed by it.
// With `inPlace` (an edit), NewPackPath may be the source pack itself: the new pack then takes
// its place once complete (the source stays open for reading until then); and the new pack
// takes the mode, owner and group of the file it replaces (CopyModeAndOwner).
uint32_t RebuildPack(const std::string& NewPackPath, FileStream* SourcePack,
                     const PlanMaker& makePlan, TTCodec& codec, Feedback& feedback,
                     bool inPlace = false, const CodePage& names = {});

// The same with the plan made already, from the directory of `source` as the caller read it
// (null without a source pack; a pack file), which is not read again. The directory is taken
// from the reader.
uint32_t RebuildPack(const std::string& NewPackPath, PackReader* source, RebuildPlan plan,
                     TTCodec& codec, Feedback& feedback, bool inPlace = false,
                     const CodePage& names = {});

// The 200-byte Name field for `name`: its bytes, a NUL and zeros. EPackError when it has more
// than 199 bytes.
std::array<uint8_t, kNameSize> NameField(std::string_view name);

}  // namespace rpq
