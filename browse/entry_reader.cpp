/*
 * Reads a pack's directory and its entries' decoded content. Errors from the directory read get
 * the pack's name added and are rethrown. EntryReader opens a PackReader only at the first entry
 * that needs the pack, handing it the records held until then. WriteDecodedFiles uses one such
 * reader for the chosen entries and writes each one into the folder.
 */
#include "browse/entry_reader.h"

#include "packs/extract.h"
#include "packs/pack_reader.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"

namespace rpq {

std::vector<TPackEntry> ReadPackDirectory(const std::string& packPath) {
    try {
        return PackReader(packPath).TakeEntries();
    } catch (Error& e) {
        e.AddPlace(ExtractFileName(packPath), packPath);
        throw;
    }
}

EntryReader::EntryReader(std::string packPath, std::vector<TPackEntry> records)
    : packPath_(std::move(packPath)), records_(std::move(records)) {}
EntryReader::~EntryReader() = default;

void EntryReader::Read(uint32_t index, const BrowseEntry& entry, MemoryStream& out) {
    // Resetting first leaves `out` empty for an entry without data.
    out.Reset();
    if (!entry.File.empty()) {
        out.LoadFromFile(entry.File);
        return;
    }
    if (entry.Record.PackedSize == 0)
        return;
    if (!pack_)
        pack_ = std::make_unique<PackReader>(packPath_, std::move(records_));
    pack_->ReadDecoded(entry.Record, index, entry.Name, out);
}

std::vector<std::string> WriteDecodedFiles(const std::string& packPath,
                                           const std::vector<BrowseEntry>& entries,
                                           const std::vector<int>& chosen,
                                           const std::string& folder) {
    std::vector<TPackEntry> records;
    for (int entry : chosen)
        records.push_back(entries.at(static_cast<size_t>(entry)).Record);
    EntryReader reader(packPath, std::move(records));
    MemoryStream content;
    std::vector<std::string> paths;
    for (int entry : chosen) {
        const BrowseEntry& e = entries.at(static_cast<size_t>(entry));
        // Entries without data are skipped, so they get no path in the result.
        if (!e.HasData())
            continue;
        // The name is checked before anything is read or written.
        CheckEntryName(e.Name, packPath);
        reader.Read(static_cast<uint32_t>(entry), e, content);
        std::string path = folder + PathDelim + e.Name;
        content.SaveToFile(path);
        paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace rpq
