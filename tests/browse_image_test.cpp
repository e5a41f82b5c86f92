// The pictures the engine decodes itself: TGA in each of its pixel kinds, origins and codings,
// and uncompressed BMP of every depth, each against the pixels it stores; and the files each
// decoder refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "browse/image.h"

namespace {

using rpq::ImageFacts;
using rpq::RgbaImage;

std::string Le16(unsigned v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
std::string Le32(uint32_t v) {
    return Le16(v & 0xFFFF) + Le16(v >> 16);
}

// An 18-byte TGA header.
std::string TgaHeader(int type, int mapType, unsigned mapFirst, unsigned mapLength, int mapBits,
                      unsigned width, unsigned height, int bits, int descriptor) {
    return std::string{0, static_cast<char>(mapType), static_cast<char>(type)} + Le16(mapFirst) +
           Le16(mapLength) + std::string(1, static_cast<char>(mapBits)) + Le16(0) + Le16(0) +
           Le16(width) + Le16(height) + std::string(1, static_cast<char>(bits)) +
           std::string(1, static_cast<char>(descriptor));
}

// Stored colours: blue, green, red (and alpha) as TGA and BMP keep them.
const std::string kGreen = std::string("\x00\xff\x00", 3), kBlue = std::string("\xff\x00\x00", 3),
                  kWhite = "\xff\xff\xff";
const std::string kBgrRed = std::string("\x00\x00\xff", 3);

// The picture most cases store: red, green on the top row; blue, white below.
const std::vector<uint32_t> kPicture = {0xFF0000FF, 0x00FF00FF, 0x0000FFFF, 0xFFFFFFFF};

std::vector<uint32_t> Pixels(const RgbaImage& image) {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x)
            pixels.push_back(image.Pixel(x, y));
    return pixels;
}

struct TgaCase {
    const char* label;
    std::string bytes;
    std::vector<uint32_t> pixels;
    int bits;
    bool alpha, colourMap, runLength;
};

std::vector<TgaCase> TgaCases() {
    const std::string red = kBgrRed;  // blue, green, red
    return {
        {"24 bits, rows from the bottom",
         TgaHeader(2, 0, 0, 0, 0, 2, 2, 24, 0) + kBlue + kWhite + red + kGreen, kPicture, 24, false,
         false, false},
        {"24 bits, rows from the top",
         TgaHeader(2, 0, 0, 0, 0, 2, 2, 24, 0x20) + red + kGreen + kBlue + kWhite, kPicture, 24,
         false, false, false},
        {"columns from the right",
         TgaHeader(2, 0, 0, 0, 0, 2, 2, 24, 0x30) + kGreen + red + kWhite + kBlue, kPicture, 24,
         false, false, false},
        {"32 bits with 8 alpha bits",
         TgaHeader(2, 0, 0, 0, 0, 2, 2, 32, 0x28) + red + "\x80" + kGreen + "\xff" + kBlue +
             std::string(1, '\0') + kWhite + "\xff",
         {0xFF000080, 0x00FF00FF, 0x0000FF00, 0xFFFFFFFF},
         32,
         true,
         false,
         false},
        {"32 bits without alpha bits are opaque",
         TgaHeader(2, 0, 0, 0, 0, 2, 2, 32, 0x20) + red + std::string(1, '\0') + kGreen +
             std::string(1, '\0') + kBlue + std::string(1, '\0') + kWhite + std::string(1, '\0'),
         kPicture, 32, false, false, false},
        {"16 bits, 5 per channel",
         TgaHeader(2, 0, 0, 0, 0, 2, 2, 16, 0x20) + Le16(0x7C00) + Le16(0x03E0) + Le16(0x001F) +
             Le16(0x7FFF),
         kPicture, 16, false, false, false},
        {"16 bits with an alpha bit",
         TgaHeader(2, 0, 0, 0, 0, 2, 2, 16, 0x21) + Le16(0xFC00) + Le16(0x03E0) + Le16(0x801F) +
             Le16(0xFFFF),
         {0xFF0000FF, 0x00FF0000, 0x0000FFFF, 0xFFFFFFFF},
         16,
         true,
         false,
         false},
        {"grey",
         TgaHeader(3, 0, 0, 0, 0, 2, 2, 8, 0x20) + std::string("\x00\x40\x80\xff", 4),
         {0x000000FF, 0x404040FF, 0x808080FF, 0xFFFFFFFF},
         8,
         false,
         false,
         false},
        {"colour map from index 2, with an image id before it",
         std::string(TgaHeader(1, 1, 2, 4, 24, 2, 2, 8, 0x20)).replace(0, 1, 1, '\x03') + "id!" +
             red + kGreen + kBlue + kWhite + std::string("\x02\x03\x04\x05", 4),
         kPicture, 8, false, true, false},
        {"run-length coded, a run and a raw packet",
         TgaHeader(10, 0, 0, 0, 0, 2, 2, 24, 0x20) + "\x81" + red + "\x01" + kBlue + kWhite,
         {0xFF0000FF, 0xFF0000FF, 0x0000FFFF, 0xFFFFFFFF},
         24,
         false,
         false,
         true},
        {"a run across rows",
         TgaHeader(10, 0, 0, 0, 0, 2, 2, 24, 0x20) + "\x83" + kGreen,
         {0x00FF00FF, 0x00FF00FF, 0x00FF00FF, 0x00FF00FF},
         24,
         false,
         false,
         true},
        {"run-length coded grey",
         TgaHeader(11, 0, 0, 0, 0, 2, 2, 8, 0x20) + "\x81\x10\x01\x20\x30",
         {0x101010FF, 0x101010FF, 0x202020FF, 0x303030FF},
         8,
         false,
         false,
         true},
    };
}

TEST(BrowseTga, DecodesEachKindOfPixel) {
    for (const TgaCase& c : TgaCases()) {
        SCOPED_TRACE(c.label);
        RgbaImage image;
        ImageFacts facts;
        const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
        ASSERT_TRUE(rpq::DecodeTga(data, c.bytes.size(), image, facts));
        EXPECT_EQ(image.Width, 2);
        EXPECT_EQ(image.Height, 2);
        EXPECT_EQ(Pixels(image), c.pixels);
        EXPECT_EQ(facts.Format, "TGA");
        EXPECT_EQ(facts.Width, 2);
        EXPECT_EQ(facts.Height, 2);
        EXPECT_EQ(facts.Bits, c.bits);
        EXPECT_EQ(facts.Alpha, c.alpha);
        EXPECT_EQ(facts.ColourMap, c.colourMap);
        EXPECT_EQ(facts.RunLength, c.runLength);
    }
}

TEST(BrowseTga, RefusesWhatIsNoPictureItReads) {
    const std::string whole =
        TgaHeader(2, 0, 0, 0, 0, 2, 2, 24, 0x20) + kBgrRed + kGreen + kBlue + kWhite;
    struct Case {
        const char* label;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"shorter than a header", whole.substr(0, 17)},
        {"pixels cut short", whole.substr(0, whole.size() - 1)},
        {"no image type", TgaHeader(0, 0, 0, 0, 0, 2, 2, 24, 0x20) + std::string(12, 'x')},
        {"an unknown image type", TgaHeader(4, 0, 0, 0, 0, 2, 2, 24, 0x20) + std::string(12, 'x')},
        {"width 0", TgaHeader(2, 0, 0, 0, 0, 0, 2, 24, 0x20)},
        {"true colour of 8 bits", TgaHeader(2, 0, 0, 0, 0, 2, 2, 8, 0x20) + std::string(4, 'x')},
        {"a colour-mapped picture without a map",
         TgaHeader(1, 0, 0, 0, 0, 2, 2, 8, 0x20) + std::string(4, '\0')},
        {"an index outside the map", TgaHeader(1, 1, 0, 2, 24, 2, 2, 8, 0x20) + kBgrRed + kGreen +
                                         std::string("\x00\x01\x02\x00", 4)},
        {"a run past the last pixel", TgaHeader(10, 0, 0, 0, 0, 2, 2, 24, 0x20) + "\x84" + kGreen},
        {"packets that end early", TgaHeader(10, 0, 0, 0, 0, 2, 2, 24, 0x20) + "\x81" + kGreen},
        {"more pixels than decoded",
         TgaHeader(2, 0, 0, 0, 0, 65535, 65535, 24, 0x20) + std::string(64, 'x')},
        {"text", std::string("Hello, this is a text file, not a picture.\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RgbaImage image;
        ImageFacts facts;
        EXPECT_FALSE(rpq::DecodeTga(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                    c.bytes.size(), image, facts));
    }
}

// A BMP of a 40-byte header (or `headerSize`), with `masks` after it, the palette and the rows
// (each padded to 4 bytes) as given.
std::string Bmp(int width, int height, int bits, uint32_t compression, const std::string& palette,
                const std::vector<std::string>& rows, const std::string& masks = {},
                uint32_t colours = 0) {
    std::string pixels;
    for (std::string row : rows) {
        row.resize((row.size() + 3) / 4 * 4, '\0');
        pixels += row;
    }
    const uint32_t pixelsAt = static_cast<uint32_t>(14 + 40 + masks.size() + palette.size());
    const std::string info = Le32(40) + Le32(static_cast<uint32_t>(width)) +
                             Le32(static_cast<uint32_t>(height)) + Le16(1) +
                             Le16(static_cast<unsigned>(bits)) + Le32(compression) +
                             Le32(static_cast<uint32_t>(pixels.size())) + Le32(2835) + Le32(2835) +
                             Le32(colours) + Le32(0);
    return "BM" + Le32(pixelsAt + static_cast<uint32_t>(pixels.size())) + Le32(0) + Le32(pixelsAt) +
           info + masks + palette + pixels;
}

TEST(BrowseBmp, DecodesEachDepth) {
    const std::string x(1, '\0');
    const std::string quad = kBgrRed + x + kGreen + x + kBlue + x + kWhite + x;  // a palette
    struct Case {
        const char* label;
        std::string bytes;
        std::vector<uint32_t> pixels;
        int bits;
        bool alpha, colourMap;
    };
    const std::vector<Case> cases = {
        {"24 bits, rows from the bottom", Bmp(2, 2, 24, 0, "", {kBlue + kWhite, kBgrRed + kGreen}),
         kPicture, 24, false, false},
        {"24 bits, rows from the top (negative height)",
         Bmp(2, -2, 24, 0, "", {kBgrRed + kGreen, kBlue + kWhite}), kPicture, 24, false, false},
        {"32 bits, the fourth byte unused",
         Bmp(2, 2, 32, 0, "",
             {kBlue + "\x07" + kWhite + "\x07", kBgrRed + "\x07" + kGreen + "\x07"}),
         kPicture, 32, false, false},
        {"8-bit indexes", Bmp(2, 2, 8, 0, quad, {"\x02\x03", std::string("\x00\x01", 2)}, "", 4),
         kPicture, 8, false, true},
        {"4-bit indexes", Bmp(2, 2, 4, 0, quad, {"\x23", "\x01"}, "", 4), kPicture, 4, false, true},
        {"1-bit indexes",
         Bmp(3, 1, 1, 0, kBgrRed + x + kWhite + x, {"\xa0"}),
         {0xFFFFFFFF, 0xFF0000FF, 0xFFFFFFFF},
         1,
         false,
         true},
        {"16 bits, 5 per channel",
         Bmp(2, 2, 16, 0, "", {Le16(0x001F) + Le16(0x7FFF), Le16(0x7C00) + Le16(0x03E0)}), kPicture,
         16, false, false},
        {"16 bits, masks 5-6-5",
         Bmp(2, 2, 16, 3, "", {Le16(0x001F) + Le16(0xFFFF), Le16(0xF800) + Le16(0x07E0)},
             Le32(0xF800) + Le32(0x07E0) + Le32(0x001F)),
         kPicture, 16, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RgbaImage image;
        ImageFacts facts;
        ASSERT_TRUE(rpq::DecodeBmp(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(),
                                   image, facts));
        EXPECT_EQ(Pixels(image), c.pixels);
        EXPECT_EQ(facts.Format, "BMP");
        EXPECT_EQ(facts.Width, image.Width);
        EXPECT_EQ(facts.Height, image.Height);
        EXPECT_EQ(facts.Bits, c.bits);
        EXPECT_EQ(facts.Alpha, c.alpha);
        EXPECT_EQ(facts.ColourMap, c.colourMap);
    }
}

TEST(BrowseBmp, RefusesWhatIsNoPictureItReads) {
    const std::string whole = Bmp(2, 2, 24, 0, "", {kBlue + kWhite, kBgrRed + kGreen});
    struct Case {
        const char* label;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"no signature", "XM" + whole.substr(2)},
        {"pixels cut short", whole.substr(0, whole.size() - 1)},
        {"a header cut short", whole.substr(0, 30)},
        {"run-length coded", Bmp(2, 2, 8, 1, std::string(1024, '\0'), {"\x00\x00", "\x00\x00"})},
        {"2 bits a pixel", Bmp(2, 2, 2, 0, std::string(16, '\0'), {"\x00", "\x00"})},
        {"width 0", Bmp(0, 2, 24, 0, "", {"", ""})},
        {"an index past the colours used",
         Bmp(2, 1, 8, 0, kBgrRed + '\0' + kGreen + '\0', {"\x00\x03"}, "", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RgbaImage image;
        ImageFacts facts;
        EXPECT_FALSE(rpq::DecodeBmp(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                    c.bytes.size(), image, facts));
    }
}

}  // namespace
