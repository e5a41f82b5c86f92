// The preview of one entry, decoded to forms any window can show: a picture as RGBA pixels with
// its facts, text in a chosen code page, hex lines, or the facts of a sound.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "browse/entry.h"
#include "browse/image.h"
#include "toolkit/codepage.h"

namespace rpq {

enum class PreviewKind { Empty, Image, Text, Sound, Hex, Failed };

// What the header of a RIFF WAVE file says.
struct SoundFacts {
    unsigned FormatTag = 0;  // 1 for PCM
    unsigned Channels = 0;
    uint32_t SampleRate = 0;
    unsigned BitsPerSample = 0;
    int64_t DataBytes = -1;  // the size of the "data" chunk, -1 when there is none
    // Milliseconds of sound the data holds, -1 when the header does not tell.
    int64_t DurationMs() const;
};

struct EntryPreview {
    PreviewKind Kind = PreviewKind::Empty;
    RgbaImage Image;   // Image
    ImageFacts Facts;  // Image
    SoundFacts Sound;  // Sound
    // Text, Sound and Hex: the decoded bytes (text cut to kPreviewTextBytes, hex to
    // kPreviewHexBytes)
    std::string Bytes;
    std::string Text;   // Text: the bytes in the chosen code page (UTF-8); Hex: the lines
    std::string Error;  // Failed: the error's text
    // Why the bytes, named a picture by their extension or signature, are shown another way
    // ("TGA type 32 is not supported"); empty otherwise.
    std::string ImageRefusal;
    int64_t DecodedSize = -1;   // the bytes decoded
    int64_t RecordedSize = -1;  // the size the pack's record gives, when it differs (wrong size)
    bool Cut = false;           // Text and Hex: only the start is shown
};

// How much of an entry the text and hex previews show.
inline constexpr int64_t kPreviewTextBytes = 128 * 1024;
inline constexpr int64_t kPreviewHexBytes = 64 * 1024;

// A reader for pictures of formats the engine does not read itself, given by a front end; it
// returns false when the bytes are no picture it reads.
using OtherImageReader = std::function<bool(std::string_view bytes, std::string_view extension,
                                            RgbaImage& image, ImageFacts& facts)>;

// The preview of `entry` of the pack at `packPath` (`index` names it in messages), decoded on
// the calling thread: a TGA (by its extension) or BMP picture, else one `otherImages` reads, a
// WAVE sound, text, or hex lines; a TGA or BMP the engine refuses says why in ImageRefusal.
// Never raises: a failure becomes a Failed preview holding the error's text.
EntryPreview MakePreview(const std::string& packPath, uint32_t index, const BrowseEntry& entry,
                         const CodePage& textPage, const OtherImageReader& otherImages = {});

// Reads the picture in `data`: a TGA when `extension` names one (it has no signature), a BMP, or
// one `otherImages` reads. When none is read and the extension names the bytes a TGA or a BMP,
// `refusal` (when given) receives why ("TGA type 32 is not supported").
bool ReadPicture(const uint8_t* data, size_t size, std::string_view extension,
                 const OtherImageReader& otherImages, RgbaImage& image, ImageFacts& facts,
                 std::string* refusal = nullptr);

// `bytes` as UTF-8 text from the code page `page` (a byte it cannot decode shows as "%XX").
std::string DecodeText(std::string_view bytes, const CodePage& page);
// Lines of "offset  16 bytes in hex  the same as ASCII" for the first `limit` bytes, each ended
// by '\n'; `perLine` bytes a line (at least 1), in groups of 8 set apart by a second space.
std::string HexLines(const uint8_t* data, size_t size, size_t limit, size_t perLine = 16);
// True when the bytes look like text: no NUL and almost no control characters in their start.
bool LooksLikeText(const uint8_t* data, size_t size);
// True for a RIFF WAVE file.
bool IsWave(const uint8_t* data, size_t size);
// The facts of the RIFF WAVE file in `data` (its "fmt " and "data" chunks); zeros and -1 for
// what it lacks.
SoundFacts ReadSoundFacts(const uint8_t* data, size_t size);

}  // namespace rpq
