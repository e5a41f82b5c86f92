// Every read the browser makes of a pack on disk: its directory when it is opened, and the
// decoded content of its entries for previews and for files dragged out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "browse/entry.h"
#include "codecs/codec.h"
#include "packs/pack_format.h"
#include "packs/pack_reader.h"
#include "toolkit/streams.h"

namespace rpq {

// The directory of the pack at `packPath` (absolute). Errors carry the pack's name in front.
std::vector<TPackEntry> ReadPackDirectory(const std::string& packPath);

// Reads entries' decoded content: the file an entry takes when it has one, else its block of
// the pack, decoded by a PackReader. The pack is opened at the first entry that needs it, with
// the records the caller holds: it is not read again for its directory. One reader serves one
// thread.
class EntryReader {
  public:
    // `records`: the records of the entries to be read, as the caller holds them; a reader that
    // reads any entry of the pack (the thumbnails' workers) may be given none, since each read
    // takes the entry's own record.
    explicit EntryReader(std::string packPath, std::vector<TPackEntry> records = {});
    ~EntryReader();

    // The decoded content of `entry` into `out`. `index` names the entry in messages. Raises
    // Error naming the entry when its block lies outside the pack, its data is damaged, or it
    // decodes past the format's 2^31-1 bytes.
    void Read(uint32_t index, const BrowseEntry& entry, MemoryStream& out);

  private:
    std::string packPath_;
    std::vector<TPackEntry> records_;  // until the pack is opened
    std::unique_ptr<PackReader> pack_;
};

// Writes the decoded content of `entries[i]` for each i in `chosen` into the existing folder
// `folder`, each under its name, and returns the paths written (entries without data give
// none). Raises Error when an entry cannot be read or its name cannot be a file name.
std::vector<std::string> WriteDecodedFiles(const std::string& packPath,
                                           const std::vector<BrowseEntry>& entries,
                                           const std::vector<int>& chosen,
                                           const std::string& folder);

}  // namespace rpq
