// Pictures decoded for a preview, without a window toolkit: 8-bit RGBA pixels and the facts of
// the file they came from. TGA (true colour, colour-mapped and grey, plain or run-length coded)
// and uncompressed BMP are read here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rpq {

// Width × Height pixels, 4 bytes each (red, green, blue, alpha), rows from the top.
struct RgbaImage {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Pixels;

    // The pixel at (x, y) as 0xRRGGBBAA.
    uint32_t Pixel(int x, int y) const;
};

// What the file says about its picture.
struct ImageFacts {
    std::string Format;  // "TGA", "BMP", or the name another reader gave
    int Width = 0;
    int Height = 0;
    int Bits = 0;            // bits per pixel as stored (the index's bits for a colour map)
    bool Alpha = false;      // the pixels carry transparency
    bool ColourMap = false;  // the pixels are indexes into a colour map
    bool RunLength = false;  // the pixels are run-length coded
    int TgaType = 0;         // a TGA's image type (1, 2, 3, 9, 10 or 11); 0 for other formats
};

// The largest picture decoded: 64 Mi pixels (256 MiB of RGBA).
inline constexpr int64_t kMaxImagePixels = int64_t(1) << 26;

// Each decodes `data` into `image` and `facts`; false (both left unspecified) when the bytes are
// not a picture of that format it reads, are cut short, or exceed kMaxImagePixels. On false,
// `why` (when given) receives a sentence a window can show, such as "TGA type 32 is not
// supported".
bool DecodeTga(const uint8_t* data, size_t size, RgbaImage& image, ImageFacts& facts,
               std::string* why = nullptr);
bool DecodeBmp(const uint8_t* data, size_t size, RgbaImage& image, ImageFacts& facts,
               std::string* why = nullptr);

}  // namespace rpq
