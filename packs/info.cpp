/*
 * Builds a summary of one pack from its directory, which PackReader reads. A single pass over the
 * entries adds up entry counts, sizes and per-folder extension counts. The code page is guessed
 * from the raw stored names. Problems come from VerifyEntries, and unsafe names are left out of
 * them.
 */
#include "packs/info.h"

#include <map>

#include "packs/extract.h"
#include "packs/pack_reader.h"
#include "packs/verify.h"

namespace rpq {

std::optional<double> PackSummary::Ratio() const {
    if (UnpackedSize <= 0)
        return std::nullopt;
    return static_cast<double>(PackedSize) / static_cast<double>(UnpackedSize);
}

PackSummary SummarizePack(const std::string& path, const CodePage& names) {
    PackReader reader(path);
    PackSummary summary;
    summary.EntryCount = reader.EntryCount();
    const std::vector<TPackEntry>& directory = reader.Entries();

    std::vector<std::string> storedNames;
    storedNames.reserve(directory.size());
    // The map keeps folder names sorted and merges ".tga" with ".TGA" under "TGA", so each folder
    // appears once.
    std::map<std::string, uint32_t> extensions;
    for (const TPackEntry& entry : directory) {
        storedNames.push_back(entry.EntryName());
        ++extensions[ExtensionDirName(EntryExtension(names.Decode(storedNames.back())))];
        if (entry.PackedSize != 0)
            ++summary.EntriesWithData;
        summary.PackedSize += entry.PackedSize;
        summary.UnpackedSize += entry.UnpackedSize;
    }
    for (const auto& [extension, count] : extensions)
        summary.Extensions.push_back({extension, count});
    // The guess reads the undecoded bytes, so the `names` code page passed in has no effect on it.
    summary.NamesCodePage = GuessCodePage(storedNames);

    for (EntryProblem& problem : VerifyEntries(reader, names)) {
        if (problem.Kind != ProblemKind::UnsafeName)
            summary.Damaged.push_back(std::move(problem));
    }
    return summary;
}

}  // namespace rpq
