// One entry of the pack browser and what can be read from it: its decoded bytes, and the preview
// made of them. Everything here runs on any thread; each caller brings its own codec and opens
// its own pack stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QByteArray>
#include <QImage>
#include <QString>

#include "codecs/codec.h"
#include "packs/pack_format.h"
#include "toolkit/codepage.h"
#include "toolkit/streams.h"

namespace rpq {

// An entry of the pack as the next Save will write it.
struct BrowserEntry {
    std::optional<uint32_t> Source;  // its record in the pack on disk; none for an added file
    TPackEntry Record;               // that record (zero for an added file)
    std::string StoredName;          // the name's bytes as the pack will hold them
    std::string File;                // the file whose content the entry takes on Save, if any
    int64_t FileSize = 0;            // that file's size when it was chosen
    bool Renamed = false;            // StoredName differs from the record's name
    QString Name;                    // StoredName decoded from the names' code page
    QString Extension;               // the part after the name's last '.', without the dot
    QString NameKey, ExtensionKey;   // both case-folded, for sorting without letter case

    bool HasData() const { return !File.empty() || Record.PackedSize != 0; }
    bool Pending() const { return !File.empty() || Renamed || !Source; }
    // Stored bytes, or -1 while the entry's content waits for Save.
    int64_t StoredSize() const { return File.empty() ? Record.PackedSize : -1; }
    // Decoded bytes: the record's UnpackedSize, or the size of the file it takes.
    int64_t DecodedSize() const { return File.empty() ? Record.UnpackedSize : FileSize; }
};

// Fills `entry.Name` and `entry.Extension` from its stored name.
void DecodeEntryName(BrowserEntry& entry, const CodePage& names);

// The decoded content of `entry` into `out`: the file it takes when it has one, else its block
// read from `pack` and decoded (`pack` may be null for an entry that takes a file). Raises Error
// naming the entry (by `index`) when the block lies outside the pack, its data is damaged, or it
// decodes past the format's 2^31-1 bytes.
void ReadEntryContent(FileStream* pack, uint32_t index, const BrowserEntry& entry, TTCodec& codec,
                      MemoryStream& out);

enum class PreviewKind { Empty, Image, Text, Sound, Hex, Failed };

// What the preview pane shows of one entry.
struct PreviewResult {
    PreviewKind Kind = PreviewKind::Empty;
    QImage Image;      // Image
    QByteArray Bytes;  // Text and Sound: the decoded bytes (text cut to kPreviewTextBytes)
    QString Text;      // Text: the bytes decoded; Hex: the dump
    QString Summary;   // one line above the preview ("640 × 480 TGA image, 921 618 bytes")
    QString Error;     // Failed: the error's text
    int64_t DecodedSize = -1;
};

// How much of an entry the text and hex views show.
inline constexpr int64_t kPreviewTextBytes = 128 * 1024;
inline constexpr int64_t kPreviewHexBytes = 64 * 1024;

// The preview of entry `index` of the pack at `packPath`, decoded on the calling thread.
// Never raises: a failure becomes a Failed result holding the error's text.
PreviewResult MakePreview(const std::string& packPath, uint32_t index, const BrowserEntry& entry,
                          const CodePage& textPage);

// `bytes` as text in the code page `page` (a byte it cannot decode shows as "%XX").
QString DecodeText(const QByteArray& bytes, const CodePage& page);
// Lines of "offset  16 bytes in hex  the same as ASCII" for the first `limit` bytes.
QString HexDump(const uint8_t* data, size_t size, size_t limit);
// True when the bytes look like text: no NUL and almost no control characters in their start.
bool LooksLikeText(const uint8_t* data, size_t size);
// True for a RIFF WAVE file.
bool IsWave(const uint8_t* data, size_t size);

}  // namespace rpq
