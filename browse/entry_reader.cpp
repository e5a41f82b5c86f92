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

EntryReader::EntryReader(std::string packPath) : packPath_(std::move(packPath)) {
    SetPackCodec(codec_);
}
EntryReader::~EntryReader() = default;

void EntryReader::Read(uint32_t index, const BrowseEntry& entry, MemoryStream& out) {
    out.Reset();
    if (!entry.File.empty()) {
        out.LoadFromFile(entry.File);
        return;
    }
    const TPackEntry& record = entry.Record;
    if (record.PackedSize == 0)
        return;
    if (!pack_)
        pack_ = std::make_unique<FileStream>(packPath_, FileStream::Mode::OpenRead);
    if (!DataInside(record, pack_->Size()))
        throw PastEndError(index, entry.Name);
    const size_t packed = static_cast<size_t>(record.PackedSize);
    pack_->Seek(record.Offset);
    pack_->ReadExact(out.Extend(packed), packed);
    DecodeEntry(out, codec_, index, entry.Name);
}

std::vector<std::string> WriteDecodedFiles(const std::string& packPath,
                                           const std::vector<BrowseEntry>& entries,
                                           const std::vector<int>& chosen,
                                           const std::string& folder) {
    EntryReader reader(packPath);
    MemoryStream content;
    std::vector<std::string> paths;
    for (int entry : chosen) {
        const BrowseEntry& e = entries.at(static_cast<size_t>(entry));
        if (!e.HasData())
            continue;
        CheckEntryName(e.Name, packPath);
        reader.Read(static_cast<uint32_t>(entry), e, content);
        std::string path = folder + PathDelim + e.Name;
        content.SaveToFile(path);
        paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace rpq
