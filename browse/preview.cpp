/*
 * Builds the preview of one pack entry: MakePreview reads the whole entry into memory through
 * EntryReader. It then tries a picture, a WAVE sound, text and hex lines in that order, taking the
 * first that applies. The helpers are free functions that also work on their own bytes. Any
 * exception thrown while reading or decoding becomes a Failed preview.
 */
#include "browse/preview.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "browse/entry_reader.h"
#include "toolkit/streams.h"

namespace rpq {

// A frame holds every channel's sample, rounded up to whole bytes. For stereo 16-bit sound at
// 44100 Hz, 176400 bytes are 44100 frames, giving 1000 ms; partial frames and milliseconds are
// dropped.
int64_t SoundFacts::DurationMs() const {
    const int64_t frameBytes = static_cast<int64_t>(Channels) * ((BitsPerSample + 7) / 8);
    if (DataBytes < 0 || SampleRate == 0 || frameBytes == 0)
        return -1;
    return DataBytes / frameBytes * 1000 / SampleRate;
}

bool LooksLikeText(const uint8_t* data, size_t size) {
    // Only the first 4096 bytes are examined, and one NUL among them makes the bytes binary.
    const size_t n = std::min<size_t>(size, 4096);
    size_t control = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = data[i];
        if (c == 0)
            return false;
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f')
            ++control;
    }
    // In 4096 bytes, 81 control characters pass (4050 ≤ 4096) and 82 fail.
    return control * 50 <= n;  // at most 2 %
}

bool IsWave(const uint8_t* data, size_t size) {
    // Checks "RIFF" at 0 and "WAVE" at 8; the RIFF length at 4 is not checked.
    return size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0;
}

SoundFacts ReadSoundFacts(const uint8_t* data, size_t size) {
    SoundFacts facts;
    if (!IsWave(data, size))
        return facts;
    auto le32 = [&](size_t at) {
        return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
               uint32_t(data[at + 3]) << 24;
    };
    auto le16 = [&](size_t at) { return unsigned(data[at]) | unsigned(data[at + 1]) << 8; };
    size_t at = 12;
    // Walks the chunks from byte 12, each an id of 4 bytes, a 32-bit little-endian length, then a
    // body; at least 8 bytes are needed for a chunk head.
    while (at + 8 <= size) {
        const uint32_t length = le32(at + 4);
        const size_t body = at + 8;
        // The channels, rate and bits come from body offsets 2, 4 and 14; a later "fmt " chunk
        // overwrites an earlier one.
        if (std::memcmp(data + at, "fmt ", 4) == 0 && length >= 16 && body + 16 <= size) {
            facts.FormatTag = le16(body);
            facts.Channels = le16(body + 2);
            facts.SampleRate = le32(body + 4);
            facts.BitsPerSample = le16(body + 14);
        } else if (std::memcmp(data + at, "data", 4) == 0) {
            // A data chunk cut short holds what is there.
            facts.DataBytes = static_cast<int64_t>(std::min<size_t>(length, size - body));
            break;
        }
        // A length past the end stops the walk before the next offset is computed. Otherwise a
        // 9-byte chunk at 12 puts the next one at 12+8+9+1 = 30.
        if (length > size - body)
            break;
        at = body + length + (length & 1);  // chunks are padded to even lengths
    }
    return facts;
}

std::string DecodeText(std::string_view bytes, const CodePage& page) {
    return page.Decode(bytes);
}

std::string HexLines(const uint8_t* data, size_t size, size_t limit, size_t perLine) {
    static const char digits[] = "0123456789abcdef";
    // A perLine of zero would never advance the loop, so it becomes 1.
    perLine = std::max<size_t>(1, perLine);
    const size_t n = std::min(size, limit);
    std::string out;
    // This is only a capacity estimate for the offsets, hex, spaces and ASCII.
    out.reserve((n / perLine + 1) * (12 + perLine * 4 + perLine / 8));
    for (size_t line = 0; line < n; line += perLine) {
        char offset[24];
        // The offset is written as 8 hex digits followed by two spaces.
        std::snprintf(offset, sizeof offset, "%08zx  ", line);
        out += offset;
        for (size_t i = 0; i < perLine; ++i) {
            if (line + i < n) {
                out += digits[data[line + i] >> 4];
                out += digits[data[line + i] & 15];
                out += ' ';
            } else {
                // A short last line is padded so its ASCII column lines up with full lines.
                out += "   ";
            }
            if (i % 8 == 7 && i + 1 < perLine)
                out += ' ';
        }
        out += ' ';
        for (size_t i = 0; i < perLine && line + i < n; ++i) {
            const uint8_t c = data[line + i];
            // Only printable ASCII, 0x20 to 0x7E, is shown as itself.
            out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
        }
        out += '\n';
    }
    return out;
}

bool ReadPicture(const uint8_t* data, size_t size, std::string_view extension,
                 const OtherImageReader& otherImages, RgbaImage& image, ImageFacts& facts,
                 std::string* refusal) {
    // Empty content is never a picture, and refusal is left untouched.
    if (size == 0)
        return false;
    const std::string folded = FoldCase(extension);
    std::string tgaRefusal, bmpRefusal;
    // TGA is tried only when the extension folds to "tga"; BMP is tried on any bytes, since
    // DecodeBmp checks the "BM" signature.
    if (folded == "tga" && DecodeTga(data, size, image, facts, &tgaRefusal))
        return true;
    if (DecodeBmp(data, size, image, facts, &bmpRefusal))
        return true;
    if (otherImages && otherImages(std::string_view(reinterpret_cast<const char*>(data), size),
                                   extension, image, facts))
        return true;
    // tgaRefusal is non-empty only when a TGA was tried. The BMP reason is reported only for a
    // "bmp" extension, so other files failing the signature give no reason.
    if (refusal != nullptr) {
        if (!tgaRefusal.empty())
            *refusal = tgaRefusal;
        else if (folded == "bmp")
            *refusal = bmpRefusal;
    }
    return false;
}

EntryPreview MakePreview(const std::string& packPath, uint32_t index, const BrowseEntry& entry,
                         const CodePage& textPage, const OtherImageReader& otherImages) {
    EntryPreview result;
    // An entry without data stays Empty, and the pack is not opened.
    if (!entry.HasData())
        return result;
    try {
        MemoryStream content;
        // The whole entry is read into memory before any decoding, even though text and hex keep
        // only its start.
        EntryReader reader(packPath, {entry.Record});
        reader.Read(index, entry, content);
        const auto* data = content.Data();
        const auto size = static_cast<size_t>(content.Size());
        result.DecodedSize = content.Size();
        if (entry.File.empty() && content.Size() != entry.Record.UnpackedSize)
            result.RecordedSize = entry.Record.UnpackedSize;
        const char* chars = reinterpret_cast<const char*>(data);

        if (ReadPicture(data, size, entry.Extension, otherImages, result.Image, result.Facts,
                        &result.ImageRefusal)) {
            result.Kind = PreviewKind::Image;
        } else if (IsWave(data, size)) {
            result.Kind = PreviewKind::Sound;
            result.Sound = ReadSoundFacts(data, size);
            // A sound keeps all its bytes, not a limited start.
            result.Bytes.assign(chars, size);
        } else if (size > 0 && LooksLikeText(data, size)) {
            result.Kind = PreviewKind::Text;
            // Only the kept bytes are decoded; Cut tells that the entry holds more than 128 KiB.
            result.Bytes.assign(chars, std::min<size_t>(size, kPreviewTextBytes));
            result.Text = DecodeText(result.Bytes, textPage);
            result.Cut = content.Size() > kPreviewTextBytes;
        } else {
            result.Kind = PreviewKind::Hex;
            // The hex lines and the kept bytes both stop at 64 KiB.
            result.Text = HexLines(data, size, kPreviewHexBytes);
            result.Bytes.assign(chars, std::min<size_t>(size, kPreviewHexBytes));
            result.Cut = content.Size() > kPreviewHexBytes;
        }
    } catch (const std::exception& e) {
        // The reset keeps fields filled before the exception (sizes, an image) out of the Failed
        // preview.
        result = {};
        result.Kind = PreviewKind::Failed;
        result.Error = e.what();
    }
    return result;
}

}  // namespace rpq
