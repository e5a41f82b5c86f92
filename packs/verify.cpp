/*
 * Reads a pack's directory through PackReader and either returns it as a listing or checks each
 * entry that has packed data. The check decodes one entry at a time into a single reused buffer
 * and collects one problem per fault found.
 */
#include "packs/verify.h"

#include "toolkit/errors.h"

namespace rpq {

namespace {

PackListing ListingOf(PackReader&& reader) {
    PackListing listing;
    listing.EntryCount = reader.EntryCount();
    listing.Entries = reader.TakeEntries();
    return listing;
}

}  // namespace

PackListing ListPack(const std::string& path) {
    return ListingOf(PackReader(path));
}

PackListing ListPack(Stream& pack) {
    return ListingOf(PackReader(pack));
}

std::vector<EntryProblem> VerifyPack(Stream& pack, uint32_t* entryCount, const CodePage& names) {
    PackReader reader(pack, [&](uint32_t count) {
        if (entryCount)
            *entryCount = count;
    });
    return VerifyEntries(reader, names);
}

std::vector<EntryProblem> VerifyEntries(PackReader& reader, const CodePage& names) {
    const int64_t packSize = reader.Size();
    // Shared by every decode, so memory is held for only one entry at a time.
    MemoryStream buffer;
    std::vector<EntryProblem> problems;
    for (uint32_t i = 0; i < reader.EntryCount(); ++i) {
        const TPackEntry& entry = reader.Entries()[i];
        // Entries without packed data have nothing to decode and are not checked.
        if (entry.PackedSize == 0)
            continue;
        const std::string stored = entry.EntryName();
        const std::string name = names.Decode(stored);
        // The name is judged decoded, but StoredName keeps the raw bytes; an unsafe entry is still
        // decoded, so it can be reported twice.
        if (CheckEntry(entry, packSize, name) == EntryFault::UnsafeName)
            problems.push_back(
                EntryProblem{i, name, "unsafe entry name", ProblemKind::UnsafeName, stored});
        if (std::optional<DecodeProblem> problem = reader.Decode(i, buffer))
            problems.push_back(
                EntryProblem{i, name, std::move(problem->Text), problem->Kind, stored});
    }
    return problems;
}

}  // namespace rpq
