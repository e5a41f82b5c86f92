/*
 * Decodes TGA and BMP bytes into top-down 8-bit RGBA images and fills ImageFacts. Each decoder
 * checks its header, checks the size against kMaxImagePixels and against the bytes left before it
 * allocates, and reads any colour map or palette. It then converts every stored pixel to red,
 * green, blue and alpha and places the rows by the file's origin. A refusal goes through Refuse,
 * which fills the optional reason and returns false; image and facts may already be partly written
 * by then.
 */
#include "browse/image.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace rpq {

// Pixels are row-major from the top, 4 bytes each; (2, 1) in a picture 4 wide starts at byte
// (1*4+2)*4 = 24. at() throws std::out_of_range for an index past Pixels.
uint32_t RgbaImage::Pixel(int x, int y) const {
    const size_t at =
        (static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x)) * 4;
    return uint32_t(Pixels.at(at)) << 24 | uint32_t(Pixels.at(at + 1)) << 16 |
           uint32_t(Pixels.at(at + 2)) << 8 | uint32_t(Pixels.at(at + 3));
}

namespace {

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

using Rgba = std::array<uint8_t, 4>;

// Widens 5 bits to 8 by copying the top bits into the low ones, so 0 gives 0, 31 gives 255, and 16
// gives 128|4 = 132.
uint8_t Scale5(unsigned v) {
    return static_cast<uint8_t>((v << 3) | (v >> 2));
}

// One stored TGA colour of `bits` bits (15, 16, 24 or 32) at `p`; `alpha` tells whether its
// alpha bits mean anything.
Rgba TgaColour(const uint8_t* p, int bits, bool alpha) {
    // At 15 or 16 bits, a little-endian word holds 5-5-5 with red highest, and bit 15 is alpha
    // only at 16 bits with alpha. At 24 and 32 bits the bytes are stored blue, green, red, then
    // alpha.
    switch (bits) {
        case 15:
        case 16: {
            const unsigned v = Le16(p);
            const uint8_t a = bits == 16 && alpha ? ((v & 0x8000) ? 255 : 0) : 255;
            return {Scale5((v >> 10) & 31), Scale5((v >> 5) & 31), Scale5(v & 31), a};
        }
        case 24:
            return {p[2], p[1], p[0], 255};
        // Only 32 bits reaches here, because both callers pass only depths they have already
        // checked to be 15, 16, 24 or 32.
        default:
            return {p[2], p[1], p[0], alpha ? p[3] : uint8_t(255)};
    }
}

// The product is taken in int64_t, which holds any product of two 32-bit sizes. 8192 x 8192 (2^26)
// passes, and 8193 x 8192 is refused.
bool SizeAllowed(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width * height <= kMaxImagePixels;
}

// Gives `text` as the reason a decoder refused, when one is asked for; always false.
bool Refuse(std::string* why, std::string text) {
    if (why)
        *why = std::move(text);
    return false;
}

// The refusal of a size without pixels or past kMaxImagePixels.
bool RefuseSize(std::string* why, const char* format, int64_t width, int64_t height) {
    // A zero or negative side gives "the TGA picture is 0 x 5 pixels: none to show"; anything else
    // is too large.
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width <= 0 || height <= 0)
        return Refuse(
            why, "the " + std::string(format) + " picture is " + size + " pixels: none to show");
    return Refuse(why, "the " + std::string(format) + " picture of " + size +
                           " pixels is larger than a preview decodes");
}

}  // namespace

bool DecodeTga(const uint8_t* data, size_t size, RgbaImage& image, ImageFacts& facts,
               std::string* why) {
    if (size < 18)
        return Refuse(why, "the file is shorter than a TGA header");
    // The 18-byte header holds, at fixed offsets: the ID length, map type and image type (0-2),
    // the map's first index and length (3, 5), the map entry bits (7), the width and height (12,
    // 14), the pixel depth (16) and the descriptor (17).
    const unsigned idLength = data[0], mapType = data[1], type = data[2];
    const unsigned mapFirst = Le16(data + 3), mapLength = Le16(data + 5), mapBits = data[7];
    const int width = Le16(data + 12), height = Le16(data + 14);
    const int bits = data[16];
    const unsigned descriptor = data[17];
    const unsigned alphaBits = descriptor & 0x0F;
    // Types 9-11 are the run-length forms of 1-3. Type 10 gives kind 2, true colour, while types 0
    // and 4-8 fail the check below.
    const bool rle = type >= 9;
    const unsigned kind = rle ? type - 8 : type;  // 1 colour-mapped, 2 true colour, 3 grey
    const std::string typeName = "TGA type " + std::to_string(type);
    if ((kind != 1 && kind != 2 && kind != 3) || (type > 3 && type < 9) || type > 11)
        return Refuse(why, typeName + " is not supported");
    if (mapType > 1)
        return Refuse(why, "TGA colour map type " + std::to_string(mapType) + " is not supported");
    // Descriptor bits 6-7 select interleaving.
    if ((descriptor & 0xC0) != 0)
        return Refuse(why, "interleaved TGA rows are not supported");
    // The width and height come from 16-bit fields, so each is at most 65535, and zero is refused
    // here.
    if (!SizeAllowed(width, height))
        return RefuseSize(why, "TGA", width, height);
    if (kind == 1 && mapType != 1)
        return Refuse(why, "the colour-mapped TGA picture has no colour map");
    if ((kind == 1 && bits != 8 && bits != 16) ||
        (kind == 2 && bits != 15 && bits != 16 && bits != 24 && bits != 32) ||
        (kind == 3 && bits != 8 && bits != 16))
        return Refuse(
            why, typeName + " with " + std::to_string(bits) + " bits a pixel is not supported");
    if (mapType == 1 && mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32)
        return Refuse(why, "TGA colour map entries of " + std::to_string(mapBits) +
                               " bits are not supported");

    // The image ID of idLength bytes is skipped; the colour map follows it.
    size_t at = 18 + idLength;
    std::vector<Rgba> map;
    if (mapType == 1) {
        // 15- and 16-bit entries take 2 bytes and 24-bit entries take 3. At most 65535 entries of
        // 4 bytes keeps this product small.
        const size_t entryBytes = (mapBits + 7) / 8;
        if (at + entryBytes * mapLength > size)
            return Refuse(why, "the TGA file ends inside its colour map");
        map.resize(mapLength);
        for (unsigned i = 0; i < mapLength; ++i)
            map[i] = TgaColour(data + at + i * entryBytes, mapBits, alphaBits > 0);
        at += entryBytes * mapLength;
    }

    const size_t pixelBytes = (static_cast<size_t>(bits) + 7) / 8;
    // Alpha is set for true colour with alpha bits at 16 or 32 bits, for 16-bit grey (its second
    // byte is alpha), and for a colour map with alpha bits and entries of 16 bits or more.
    const bool alpha = (kind == 2 && alphaBits > 0 && (bits == 32 || bits == 16)) ||
                       (kind == 3 && bits == 16) || (kind == 1 && alphaBits > 0 && mapBits >= 16);
    auto colour = [&](const uint8_t* p, Rgba& out) {
        if (kind == 1) {
            const unsigned index = bits == 8 ? p[0] : Le16(p);
            // Indexes are offset by mapFirst: with mapFirst 16 and 256 entries, only indexes 16 to
            // 271 are valid.
            if (index < mapFirst || index - mapFirst >= map.size())
                return Refuse(why, "TGA colour index " + std::to_string(index) +
                                       " is outside the colour map");
            out = map[index - mapFirst];
        } else if (kind == 3) {
            out = {p[0], p[0], p[0], bits == 16 ? p[1] : uint8_t(255)};
        } else {
            out = TgaColour(p, bits, alphaBits > 0);
        }
        return true;
    };

    // The pixels in the order stored, then placed by the origin's corner.
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    // No memory for pixels the bytes cannot hold: plain pixels take their bytes each, a
    // run-length packet of at most 128 pixels takes a head and at least one pixel.
    const size_t left = size - std::min(size, at);
    const char* const cutShort = "the TGA file ends before its last pixel";
    // This caps the pixel count before stored is allocated. With 3-byte pixels and 400 bytes left,
    // run-length data can hold at most 400/4*128 = 12800 pixels, and plain data 133.
    if (rle ? count > left / (1 + pixelBytes) * 128 : count > left / pixelBytes)
        return Refuse(why, cutShort);
    std::vector<Rgba> stored(count);
    if (!rle) {
        if (at + pixelBytes * count > size)
            return Refuse(why, cutShort);
        for (size_t i = 0; i < count; ++i) {
            if (!colour(data + at + i * pixelBytes, stored[i]))
                return false;
        }
    } else {
        size_t i = 0;
        while (i < count) {
            if (at >= size)
                return Refuse(why, cutShort);
            // In a packet head, the low 7 bits give the pixel count minus one (1 to 128). A set
            // high bit means one colour repeated; a clear one means n raw pixels follow.
            const unsigned head = data[at++];
            const size_t n = (head & 0x7F) + 1u;
            // A run that crosses the last pixel is refused, not clipped.
            if (i + n > count)
                return Refuse(why, "a TGA run goes past the last pixel");
            if (head & 0x80) {
                if (at + pixelBytes > size)
                    return Refuse(why, cutShort);
                Rgba c;
                if (!colour(data + at, c))
                    return false;
                at += pixelBytes;
                for (size_t k = 0; k < n; ++k)
                    stored[i++] = c;
            } else {
                if (at + pixelBytes * n > size)
                    return Refuse(why, cutShort);
                for (size_t k = 0; k < n; ++k, at += pixelBytes) {
                    if (!colour(data + at, stored[i++]))
                        return false;
                }
            }
        }
    }

    // Descriptor bit 5 marks a top origin and bit 4 a right origin. Otherwise the first stored row
    // is the bottom one: with height 4, stored row 0 lands in row 3.
    const bool fromTop = (descriptor & 0x20) != 0;
    const bool fromRight = (descriptor & 0x10) != 0;
    image.Width = width;
    image.Height = height;
    // Zero-filled, then every (row, column) is written exactly once by the loops below.
    image.Pixels.assign(count * 4, 0);
    for (int y = 0; y < height; ++y) {
        const int row = fromTop ? y : height - 1 - y;
        for (int x = 0; x < width; ++x) {
            const int column = fromRight ? width - 1 - x : x;
            const Rgba& c = stored[static_cast<size_t>(y) * width + x];
            std::copy(c.begin(), c.end(),
                      image.Pixels.begin() + static_cast<std::ptrdiff_t>(
                                                 (static_cast<size_t>(row) * width + column) * 4));
        }
    }
    // Reset first so fields from an earlier decode (TgaType, RunLength) do not survive.
    facts = {};
    facts.Format = "TGA";
    facts.Width = width;
    facts.Height = height;
    facts.Bits = bits;
    facts.Alpha = alpha;
    facts.ColourMap = kind == 1;
    facts.RunLength = rle;
    facts.TgaType = static_cast<int>(type);
    return true;
}

namespace {

// A channel of a 16- or 32-bit BMP pixel picked out by `mask` and scaled to 8 bits.
struct Channel {
    uint32_t Mask = 0;
    int Shift = 0;
    int Bits = 0;

    // Shift is the lowest set bit of the mask and Bits is the run of set bits just above it:
    // 0x03E0 gives Shift 5 and Bits 5. A zero mask leaves Bits at 0.
    explicit Channel(uint32_t mask) : Mask(mask) {
        if (mask == 0)
            return;
        while (((mask >> Shift) & 1) == 0)
            ++Shift;
        while (Shift + Bits < 32 && ((mask >> (Shift + Bits)) & 1) != 0)
            ++Bits;
    }

    // A channel of 8 bits or more keeps its top 8. A narrower one is rescaled with rounding: at 5
    // bits, 16 gives (16*255+15)/31 = 132.
    uint8_t Of(uint32_t pixel, uint8_t none) const {
        if (Bits == 0)
            return none;
        const uint32_t v = (pixel & Mask) >> Shift;
        if (Bits >= 8)
            return static_cast<uint8_t>(v >> (Bits - 8));
        const uint32_t max = (1u << Bits) - 1;
        return static_cast<uint8_t>((v * 255 + max / 2) / max);
    }
};

}  // namespace

bool DecodeBmp(const uint8_t* data, size_t size, RgbaImage& image, ImageFacts& facts,
               std::string* why) {
    if (size < 2 || data[0] != 'B' || data[1] != 'M')
        return Refuse(why, "the file does not start as a BMP file");
    // 26 bytes cover the 14-byte file header and a 12-byte core header.
    if (size < 26)
        return Refuse(why, "the file is shorter than a BMP header");
    // The file header gives the offset of the pixels at 10; the DIB header starts at 14 with its
    // own size.
    const uint32_t pixelsAt = Le32(data + 10);
    const uint32_t headerSize = Le32(data + 14);
    int64_t width = 0, height = 0;
    unsigned bits = 0, compression = 0;
    uint32_t colours = 0;
    bool core = false;
    // The 12-byte core header has 16-bit width and height and a bit count at 24. The 40-byte and
    // larger headers have signed 32-bit width and height, bits at 28, compression at 30 and the
    // colours used at 46.
    if (headerSize == 12) {
        core = true;
        width = Le16(data + 18);
        height = Le16(data + 20);
        bits = Le16(data + 24);
    } else if (headerSize >= 40 && size >= 14 + 40) {
        width = static_cast<int32_t>(Le32(data + 18));
        height = static_cast<int32_t>(Le32(data + 22));
        bits = Le16(data + 28);
        compression = Le32(data + 30);
        colours = Le32(data + 46);
    } else if (headerSize >= 40) {
        return Refuse(why, "the file is shorter than a BMP header");
    } else {
        return Refuse(why,
                      "a BMP header of " + std::to_string(headerSize) + " bytes is not supported");
    }
    // A negative height means the rows are stored from the top; int64_t lets the most negative
    // int32 value be negated.
    const bool topDown = height < 0;
    if (topDown)
        height = -height;
    if (!SizeAllowed(width, height))
        return RefuseSize(why, "BMP", width, height);
    // Only 0 (uncompressed) and 3 (bit-field masks) are read.
    if (compression != 0 && compression != 3)
        return Refuse(why, "BMP compression " + std::to_string(compression) + " is not supported");
    if ((bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) ||
        (compression == 3 && bits != 16 && bits != 32))
        return Refuse(why, "BMP pixels of " + std::to_string(bits) + " bits are not supported");

    // Masks of 16- and 32-bit pixels: those given, else 5-5-5 and 8-8-8 without alpha.
    uint32_t red = bits == 16 ? 0x7C00 : 0xFF0000, green = bits == 16 ? 0x03E0 : 0xFF00;
    uint32_t blue = bits == 16 ? 0x001F : 0xFF, alphaMask = 0;
    // The palette, if any, starts right after the DIB header.
    size_t at = 14 + headerSize;
    // The masks always sit right after the first 40 header bytes. A 40-byte header keeps them
    // outside itself, so the palette moves 12 bytes further; an alpha mask is read only from a
    // header of 56 bytes or more.
    if (compression == 3) {
        const size_t masksAt = 14 + 40;
        if (masksAt + 12 > size)
            return Refuse(why, "the BMP file ends inside its colour masks");
        red = Le32(data + masksAt);
        green = Le32(data + masksAt + 4);
        blue = Le32(data + masksAt + 8);
        if (headerSize >= 56 && masksAt + 16 <= size)
            alphaMask = Le32(data + masksAt + 12);
        if (headerSize == 40)
            at += 12;
    }

    std::vector<Rgba> palette;
    if (bits <= 8) {
        // A nonzero colours-used count no larger than 2^bits sets the palette size, else 2^bits. A
        // 4-bit picture with count 0 has 16 entries of 4 bytes (3 for a core header), stored blue,
        // green, red.
        const size_t entries = colours != 0 && colours <= (1u << bits) ? colours : (1u << bits);
        const size_t entryBytes = core ? 3 : 4;
        if (at + entries * entryBytes > size)
            return Refuse(why, "the BMP file ends inside its palette");
        palette.resize(entries);
        for (size_t i = 0; i < entries; ++i) {
            const uint8_t* p = data + at + i * entryBytes;
            palette[i] = {p[2], p[1], p[0], 255};
        }
    }

    // Rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, giving (120+31)/32*4 = 16
    // bytes.
    const size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
    // Comparing against size - pixelsAt avoids the overflow that pixelsAt + stride*height could
    // reach.
    if (pixelsAt > size || stride * static_cast<size_t>(height) > size - pixelsAt)
        return Refuse(why, "the BMP file ends before its last pixel");
    const Channel r(red), g(green), b(blue), a(alphaMask);
    image.Width = static_cast<int>(width);
    image.Height = static_cast<int>(height);
    image.Pixels.assign(static_cast<size_t>(width * height) * 4, 0);
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* line = data + pixelsAt + stride * static_cast<size_t>(y);
        // Without a negative height, the first stored row is the bottom one.
        const int64_t row = topDown ? y : height - 1 - y;
        uint8_t* out = image.Pixels.data() + static_cast<size_t>(row * width) * 4;
        for (int64_t x = 0; x < width; ++x, out += 4) {
            Rgba c;
            if (bits <= 8) {
                const size_t bit = static_cast<size_t>(x) * bits;
                // Sub-byte pixels are packed from the most significant bit: at 4 bits, x = 3 is
                // bit 12, so byte 1 shifted by 8-4-4 = 0, the low nibble.
                const unsigned index = (line[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                // The palette can be shorter than 2^bits when the header gives fewer colours used.
                if (index >= palette.size())
                    return Refuse(why, "BMP colour index " + std::to_string(index) +
                                           " is outside the palette");
                c = palette[index];
            } else if (bits == 24) {
                const uint8_t* p = line + x * 3;
                c = {p[2], p[1], p[0], 255};
            } else {
                const uint32_t v = bits == 16 ? Le16(line + x * 2) : Le32(line + x * 4);
                // A zero mask yields 0 for a colour and 255 for alpha, so a picture without an
                // alpha mask comes out opaque.
                c = {r.Of(v, 0), g.Of(v, 0), b.Of(v, 0), a.Of(v, 255)};
            }
            std::copy(c.begin(), c.end(), out);
        }
    }
    facts = {};
    facts.Format = "BMP";
    facts.Width = image.Width;
    facts.Height = image.Height;
    facts.Bits = static_cast<int>(bits);
    // TgaType and RunLength stay at their reset values for BMP.
    facts.Alpha = alphaMask != 0;
    facts.ColourMap = bits <= 8;
    return true;
}

}  // namespace rpq
