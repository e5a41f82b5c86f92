// One entry of a browsed pack as the next Save will write it: its record in the pack on disk, or
// the file it takes its content from, and its name both as stored and as shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packs/pack_format.h"
#include "toolkit/codepage.h"

namespace rpq {

struct BrowseEntry {
    std::optional<uint32_t> Source;     // its record in the pack on disk; none for an added file
    TPackEntry Record;                  // that record (zero for an added file)
    std::string StoredName;             // the name's bytes as the pack will hold them
    std::string File;                   // the file whose content the entry takes on Save, if any
    int64_t FileSize = 0;               // that file's size when it was chosen
    bool Renamed = false;               // StoredName differs from the record's name
    std::string Name;                   // StoredName decoded from the names' code page (UTF-8)
    std::string Extension;              // the part after the name's last '.', without the dot
    std::string NameKey, ExtensionKey;  // both with letter case folded, for sorting

    bool HasData() const { return !File.empty() || Record.PackedSize != 0; }
    bool Pending() const { return !File.empty() || Renamed || !Source; }
    // Stored bytes, or -1 while the entry's content waits for Save.
    int64_t StoredSize() const { return File.empty() ? Record.PackedSize : -1; }
    // Decoded bytes: the record's UnpackedSize, or the size of the file it takes.
    int64_t DecodedSize() const { return File.empty() ? Record.UnpackedSize : FileSize; }
    // Stored bytes per decoded byte, or -1 when either is unknown or there is nothing decoded.
    double Ratio() const;
    // Where its stored bytes lie in the pack on disk, or -1 for an entry that takes a file.
    int64_t Offset() const { return Source && File.empty() ? Record.Offset : -1; }
};

// UTF-8 text with letter case folded (each character upper-cased, then lower-cased, by the rules
// of UpperCaseUtf8), so that names differing only in case compare equal and sort together.
std::string FoldCase(std::string_view text);

// Fills the entry's Name, Extension and their keys from its stored name.
void DecodeEntryName(BrowseEntry& entry, const CodePage& names);

// The entries of a directory as they are on disk, names decoded from `names`.
std::vector<BrowseEntry> MakeEntries(const std::vector<TPackEntry>& directory,
                                     const CodePage& names);

}  // namespace rpq
