// Extraction of one pack into <TargetDir>/<stem>/<EXT>/<name>.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/codec.h"
#include "toolkit/codepage.h"
#include "toolkit/feedback.h"
#include "toolkit/pattern.h"
#include "toolkit/string_list.h"

namespace rpq {

// The pack's file name up to its first '.': "Maps.rpq" gives "Maps", "a.b.rpq" gives "a"; a name
// without '.' or starting with one gives "" (the pack's entries then land in TargetDir itself).
std::string PackStem(std::string_view PackPath);
// The part of an entry name from its last '.' on, dot included ("a.b.c" gives ".c"), or "" when
// there is no '.' or a '/' follows it.
std::string EntryExtension(std::string_view Name);
// The extension's folder name: without its dot, upper-cased by Unicode's rules ("" for no
// extension), so that ".tga" and ".TGA", ".é" and ".É" share one folder.
std::string ExtensionDirName(std::string_view extension);
// TargetDir + "/" + stem: the folder a pack extracts into.
std::string PackDir(std::string_view TargetDir, std::string_view PackPath);
// TargetDir + "/" + stem + "/" + upper-cased extension without its dot + "/" + Name, joined by
// plain concatenation (no extension or no stem gives "//").
std::string EntryPath(std::string_view TargetDir, std::string_view PackPath, std::string_view Name);

// Told the path of every entry with data, in directory order: the file written for it, or "" for
// an entry the filter left out (a file at its usual path may be another extraction's, so a
// rebuild keeps the entry's stored bytes).
using EntryPathFn = std::function<void(const std::string& path)>;
// Says whether an entry (by its decoded name) is written; an empty filter writes every entry.
using EntryFilter = std::function<bool(std::string_view name)>;

// The entries an extraction writes, chosen by their decoded names: those named exactly (byte for
// byte) or matching an include pattern, every entry when there is neither, less those matching an
// exclude pattern. It remembers which names and include patterns met an entry, in every pack it
// was asked about, so that a run can tell the user which of them chose nothing.
class EntrySelection {
  public:
    EntrySelection(std::vector<std::string> names, std::vector<std::string> include,
                   const std::vector<std::string>& exclude, PatternUnit unit);

    // Whether the entry `name` is written; marks the names and include patterns it meets.
    bool Admits(std::string_view name);
    // The names, then the include patterns, as given, that no name asked about so far met
    // (whether or not an exclude pattern then left the entry out).
    std::vector<std::string> Unmatched() const;
    // A filter that asks `selection`, which it keeps alive.
    static std::function<bool(std::string_view)> Filter(std::shared_ptr<EntrySelection> selection);

  private:
    std::vector<std::string> names_, includeTexts_;
    std::vector<NamePattern> include_, exclude_;
    std::vector<bool> nameMet_, includeMet_;
};

struct ExtractOptions {
    EntryFilter Filter;         // the entries written (empty: all)
    CodePage Names;             // how stored names become file names (UTF-8)
    bool KeepOldFiles = false;  // a file already at an entry's path is left as it stands
};

// Unpacks every entry of the pack at `PackPath` that the filter admits under `TargetDir` (an
// existing directory), decoding with `codec`. An entry's file name is its stored name decoded
// from the options' code page. For each file written it reports
// "<name> decompressed sucessfully." or "<name> wrong size.". Each file is written whole under a
// temporary name first, so no truncated file is left under a final name.
// Every name and block is checked before the first file is written, and no symbolic link met
// below the target is followed. Errors name the pack ("maps.rpq: ...") and the entry.
// Errors: EFOpenError (the pack), EReadError (directory or data past the end of the pack),
// EFCreateError (an entry file), EPackError (an entry name that would leave its directory, or
// data that decodes past the format's 2^31-1 bytes), EStopped (a stop request, between entries).
void ExtractPack(const std::string& PackPath, const std::string& TargetDir, TTCodec& codec,
                 Feedback& feedback, const EntryPathFn& onEntry,
                 const ExtractOptions& options = {});

}  // namespace rpq
