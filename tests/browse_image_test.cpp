// The pictures the engine decodes itself: TGA in each of its pixel kinds, origins and codings,
// and uncompressed BMP of every depth, each against the pixels it stores; TGA files ImageMagick
// wrote, against ImageMagick's own reading of them; and the files each decoder refuses, with the
// reason it gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "browse/image.h"
#include "tests/support/test_util.h"

namespace {

using rpq::ImageFacts;
using rpq::RgbaImage;

using rpq::test::Le16;
using rpq::test::Le32;

// An 18-byte TGA header.
std::string TgaHeader(int type, int mapType, unsigned mapFirst, unsigned mapLength, int mapBits,
                      unsigned width, unsigned height, int bits, int descriptor) {
    // Lays out the 18 header bytes in TGA order: id length (always 0 here), colour map type, image
    // type, map first index, map length, map entry bits, x and y origin (both 0), width, height,
    // bits a pixel, descriptor. In the descriptor, 0x20 puts the first row at the top, 0x10 the
    // first column at the right, and the low four bits count alpha bits; so 0x28 is top-first with
    // 8 alpha bits.
    return std::string{0, static_cast<char>(mapType), static_cast<char>(type)} + Le16(mapFirst) +
           Le16(mapLength) + std::string(1, static_cast<char>(mapBits)) + Le16(0) + Le16(0) +
           Le16(width) + Le16(height) + std::string(1, static_cast<char>(bits)) +
           std::string(1, static_cast<char>(descriptor));
}

// Stored colours: blue, green, red (and alpha) as TGA and BMP keep them.
const std::string kGreen = std::string("\x00\xff\x00", 3), kBlue = std::string("\xff\x00\x00", 3),
                  kWhite = "\xff\xff\xff";
// The explicit length 3 keeps the zero bytes that the plain char* constructor would stop at;
// kWhite has none, so its literal needs no length.
const std::string kBgrRed = std::string("\x00\x00\xff", 3);

// The picture most cases store: red, green on the top row; blue, white below.
const std::vector<uint32_t> kPicture = {0xFF0000FF, 0x00FF00FF, 0x0000FFFF, 0xFFFFFFFF};

// Flattens the image into reading order, top row first and left to right, so every expectation is
// written as top-left, top-right, bottom-left, bottom-right in 0xRRGGBBAA form.
std::vector<uint32_t> Pixels(const RgbaImage& image) {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x)
            pixels.push_back(image.Pixel(x, y));
    return pixels;
}

// bits, alpha, colourMap and runLength are the ImageFacts the decoder must report for the bytes,
// beside the pixels it must produce.
struct TgaCase {
    const char* label;
    std::string bytes;
    std::vector<uint32_t> pixels;
    int bits;
    bool alpha, colourMap, runLength;
};

// Each case has a 2 x 2 picture, so four pixels, and carries the facts the header implies.
std::vector<TgaCase> TgaCases() {
    const std::string red = kBgrRed;  // blue, green, red
    // Worked rows: with descriptor 0 the first stored row is the bottom one, so blue, white then
    // red, green reads back as kPicture. With 0x30 the top row is stored right to left as green,
    // red. In the 16-bit cases red is 0x7C00 (bits 10 to 14), and with one alpha bit only a set
    // top bit gives 0xFF alpha. In run-length packets the high bit marks a run and the low seven
    // bits hold the count minus one, so 0x82 repeats index 1 three times, crossing into the second
    // row.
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
        {"15 bits, the top bit no alpha",
         TgaHeader(2, 0, 0, 0, 0, 2, 2, 15, 0x20) + Le16(0xFC00) + Le16(0x03E0) + Le16(0x801F) +
             Le16(0x7FFF),
         kPicture, 15, false, false, false},
        {"colour map of 15 bits",
         TgaHeader(1, 1, 0, 4, 15, 2, 2, 8, 0x20) + Le16(0x7C00) + Le16(0x03E0) + Le16(0x001F) +
             Le16(0x7FFF) + std::string("\x00\x01\x02\x03", 4),
         kPicture, 8, false, true, false},
        {"colour map of 16 bits with an alpha bit",
         TgaHeader(1, 1, 0, 2, 16, 2, 2, 8, 0x21) + Le16(0xFC00) + Le16(0x001F) +
             std::string("\x00\x01\x01\x00", 4),
         {0xFF0000FF, 0x0000FF00, 0x0000FF00, 0xFF0000FF},
         8,
         true,
         true,
         false},
        {"colour map of 32 bits with alpha, 16-bit indexes",
         TgaHeader(1, 1, 0, 2, 32, 2, 2, 16, 0x28) + red + "\x80" + kBlue + "\xff" + Le16(0) +
             Le16(1) + Le16(1) + Le16(0),
         {0xFF000080, 0x0000FFFF, 0x0000FFFF, 0xFF000080},
         16,
         true,
         true,
         false},
        {"grey with alpha, 16 bits",
         TgaHeader(3, 0, 0, 0, 0, 2, 2, 16, 0x28) +
             std::string("\x10\x00\x20\x80\x30\xff\x40\x01", 8),
         {0x10101000, 0x20202080, 0x303030FF, 0x40404001},
         16,
         true,
         false,
         false},
        {"run-length colour map, a run across rows",
         TgaHeader(9, 1, 0, 2, 24, 2, 2, 8, 0x20) + red + kBlue + "\x82\x01" + std::string(2, '\0'),
         {0x0000FFFF, 0x0000FFFF, 0x0000FFFF, 0xFF0000FF},
         8,
         false,
         true,
         true},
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

// Runs every case through DecodeTga without the reason pointer, so the decoder must accept being
// called with four arguments.
TEST(BrowseTga, DecodesEachKindOfPixel) {
    for (const TgaCase& c : TgaCases()) {
        SCOPED_TRACE(c.label);
        RgbaImage image;
        ImageFacts facts;
        const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
        // ASSERT ends the whole test on the first failing case, because later checks would only
        // read an empty image.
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

// Each case must fail and report the exact reason string; whole is a valid 24-bit top-first file
// used as the base for cutting.
TEST(BrowseTga, RefusesWhatIsNoPictureItReads) {
    const std::string whole =
        TgaHeader(2, 0, 0, 0, 0, 2, 2, 24, 0x20) + kBgrRed + kGreen + kBlue + kWhite;
    struct Case {
        const char* label;
        std::string bytes;
        std::string why;  // the reason given
    };
    // Shared by every case where the data runs out, whether raw, run-length, or a size that the
    // bytes do not cover.
    const std::string cutShort = "the TGA file ends before its last pixel";
    // The size limits are bracketed: 65535 x 65535 is refused as too large before the bytes are
    // counted, while 4096 x 4096 passes that limit and fails only for lack of data. In the text
    // case the third byte, 'l', is read as image type 108. Valid map indexes run from map first to
    // first plus length minus one, so index 0 is refused when the map starts at 1. A 0x84 run
    // covers five pixels of four.
    const std::vector<Case> cases = {
        {"shorter than a header", whole.substr(0, 17), "the file is shorter than a TGA header"},
        {"pixels cut short", whole.substr(0, whole.size() - 1), cutShort},
        {"no image type", TgaHeader(0, 0, 0, 0, 0, 2, 2, 24, 0x20) + std::string(12, 'x'),
         "TGA type 0 is not supported"},
        {"an unknown image type", TgaHeader(4, 0, 0, 0, 0, 2, 2, 24, 0x20) + std::string(12, 'x'),
         "TGA type 4 is not supported"},
        {"a type past the run-length ones",
         TgaHeader(32, 0, 0, 0, 0, 2, 2, 24, 0x20) + std::string(12, 'x'),
         "TGA type 32 is not supported"},
        {"an unknown colour map type",
         TgaHeader(2, 2, 0, 0, 0, 2, 2, 24, 0x20) + std::string(12, 'x'),
         "TGA colour map type 2 is not supported"},
        {"interleaved rows", TgaHeader(2, 0, 0, 0, 0, 2, 2, 24, 0x60) + std::string(12, 'x'),
         "interleaved TGA rows are not supported"},
        {"width 0", TgaHeader(2, 0, 0, 0, 0, 0, 2, 24, 0x20),
         "the TGA picture is 0 x 2 pixels: none to show"},
        {"true colour of 8 bits", TgaHeader(2, 0, 0, 0, 0, 2, 2, 8, 0x20) + std::string(4, 'x'),
         "TGA type 2 with 8 bits a pixel is not supported"},
        {"grey of 24 bits", TgaHeader(11, 0, 0, 0, 0, 2, 2, 24, 0x20) + std::string(12, 'x'),
         "TGA type 11 with 24 bits a pixel is not supported"},
        {"colour map entries of 8 bits",
         TgaHeader(1, 1, 0, 2, 8, 2, 2, 8, 0x20) + std::string(6, '\0'),
         "TGA colour map entries of 8 bits are not supported"},
        {"a colour-mapped picture without a map",
         TgaHeader(1, 0, 0, 0, 0, 2, 2, 8, 0x20) + std::string(4, '\0'),
         "the colour-mapped TGA picture has no colour map"},
        {"a colour map cut short", TgaHeader(1, 1, 0, 4, 24, 2, 2, 8, 0x20) + kBgrRed + kGreen,
         "the TGA file ends inside its colour map"},
        {"an index outside the map",
         TgaHeader(1, 1, 0, 2, 24, 2, 2, 8, 0x20) + kBgrRed + kGreen +
             std::string("\x00\x01\x02\x00", 4),
         "TGA colour index 2 is outside the colour map"},
        {"an index below the map's first",
         TgaHeader(1, 1, 1, 2, 24, 2, 2, 8, 0x20) + kBgrRed + kGreen +
             std::string("\x01\x02\x00\x01", 4),
         "TGA colour index 0 is outside the colour map"},
        {"a run past the last pixel", TgaHeader(10, 0, 0, 0, 0, 2, 2, 24, 0x20) + "\x84" + kGreen,
         "a TGA run goes past the last pixel"},
        {"packets that end early", TgaHeader(10, 0, 0, 0, 0, 2, 2, 24, 0x20) + "\x81" + kGreen,
         cutShort},
        {"more pixels than decoded",
         TgaHeader(2, 0, 0, 0, 0, 65535, 65535, 24, 0x20) + std::string(64, 'x'),
         "the TGA picture of 65535 x 65535 pixels is larger than a preview decodes"},
        {"more pixels than the bytes hold",
         TgaHeader(2, 0, 0, 0, 0, 4096, 4096, 24, 0x20) + std::string(64, 'x'), cutShort},
        {"more run-length pixels than the bytes hold",
         TgaHeader(10, 0, 0, 0, 0, 4096, 4096, 24, 0x20) + std::string(64, '\xff'), cutShort},
        {"text", std::string("Hello, this is a text file, not a picture.\n"),
         "TGA type 108 is not supported"},
    };
    // The reason is read back through the optional pointer, and an empty string means the decoder
    // gave none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RgbaImage image;
        ImageFacts facts;
        std::string why;
        EXPECT_FALSE(rpq::DecodeTga(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                    c.bytes.size(), image, facts, &why));
        EXPECT_EQ(why, c.why);
    }
}

// A PAM file (as ImageMagick writes it: 8-bit samples, 1 to 4 to a pixel) as 0xRRGGBBAA
// pixels from the top row on.
std::vector<uint32_t> ReadPam(const std::string& bytes, int& width, int& height) {
    // Parses only the header keys the comparison needs; the first line, P7, and unknown keys such
    // as TUPLTYPE match none and are skipped.
    std::istringstream in(bytes);
    std::string line, key;
    int depth = 0, maxval = 0;
    width = height = 0;
    // Stops at the ENDHDR line, so the stream is left at the first sample byte.
    while (std::getline(in, line) && line != "ENDHDR") {
        std::istringstream fields(line);
        fields >> key;
        if (key == "WIDTH")
            fields >> width;
        else if (key == "HEIGHT")
            fields >> height;
        else if (key == "DEPTH")
            fields >> depth;
        else if (key == "MAXVAL")
            fields >> maxval;
    }
    // An empty result stands for any file this reader cannot use, and the caller's size check of
    // 40 pixels then fails loudly.
    std::vector<uint32_t> pixels;
    if (maxval != 255 || depth < 1 || depth > 4)
        return pixels;
    // Reads every remaining byte as raw samples; the stream was built from bytes, so no newline
    // translation applies.
    const std::string samples(std::istreambuf_iterator<char>(in), {});
    // The sample count must match exactly: an 8 x 5 picture at depth 4 needs 160 bytes.
    if (samples.size() != static_cast<size_t>(width) * height * depth)
        return pixels;
    for (size_t at = 0; at < samples.size(); at += depth) {
        // The uint8_t step keeps bytes above 0x7F from sign-extending into the upper bits.
        auto sample = [&](int i) { return static_cast<uint32_t>(uint8_t(samples[at + i])); };
        // Depths 1 and 2 are grey, so the one sample fills red, green and blue alike.
        const uint32_t r = sample(0), g = depth >= 3 ? sample(1) : r,
                       b = depth >= 3 ? sample(2) : r;
        // Depth 2 carries alpha second and depth 4 fourth; depths 1 and 3 are opaque.
        const uint32_t a = depth == 2 ? sample(1) : depth == 4 ? sample(3) : 255;
        pixels.push_back(r << 24 | g << 16 | b << 8 | a);
    }
    return pixels;
}

// Opens the fixture in binary mode; a missing file gives an empty string, which the 18-byte
// assertion in the test then catches.
std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(RPQ_SOURCE_DIR) + "/tests/data/tga/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each file is an 8 x 5 picture of flat rows and a row of graded colours with half-transparent
// pixels, written by ImageMagick's convert with -type and -compress (and -orient TopLeft for
// rows from the top); its .pam beside it is ImageMagick's own reading of it with -auto-orient,
// which places the rows by the file's origin. (Without -orient, ImageMagick stores the rows
// from the top but marks the origin at the bottom, so those pictures come out upside down.)
TEST(BrowseTga, ReadsWhatImageMagickWrites) {
    // type is the image type stored in byte 2 of the file, and bits and alpha are the facts
    // expected for it.
    struct Case {
        const char* name;
        int type, bits;
        bool alpha;
    };
    const std::vector<Case> cases = {
        {"truecolor", 2, 24, false},
        {"truecolor-top", 2, 24, false},
        {"truecolor-rle", 10, 24, false},
        {"truecolor-alpha", 2, 32, true},
        {"truecolor-alpha-rle", 10, 32, true},
        {"palette", 1, 8, false},
        {"palette-rle", 9, 8, false},
        {"palette-rle-top", 9, 8, false},
        {"grayscale", 3, 8, false},
        {"grayscale-rle", 11, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tga = ReadFixture(std::string(c.name) + ".tga");
        ASSERT_GE(tga.size(), 18u);
        // Checks that the fixture really was written with the coding the case names before its
        // pixels are compared.
        ASSERT_EQ(static_cast<int>(tga[2]), c.type);
        int width = 0, height = 0;
        const std::vector<uint32_t> expected =
            ReadPam(ReadFixture(std::string(c.name) + ".pam"), width, height);
        // 8 x 5 is 40 pixels, and a PAM that ReadPam rejected fails here.
        ASSERT_EQ(expected.size(), 40u);
        RgbaImage image;
        ImageFacts facts;
        ASSERT_TRUE(
            rpq::DecodeTga(reinterpret_cast<const uint8_t*>(tga.data()), tga.size(), image, facts));
        EXPECT_EQ(image.Width, width);
        EXPECT_EQ(image.Height, height);
        EXPECT_EQ(Pixels(image), expected);
        EXPECT_EQ(facts.Bits, c.bits);
        EXPECT_EQ(facts.Alpha, c.alpha);
        // Types 1 and 9 are colour-mapped, and 9 is 1 plus 8, the run-length offset; so type % 8
        // == 1 picks exactly these two.
        EXPECT_EQ(facts.ColourMap, c.type % 8 == 1);
        // Types 9, 10 and 11 are the run-length codings of the three kinds used here.
        EXPECT_EQ(facts.RunLength, c.type >= 9);
        EXPECT_EQ(facts.TgaType, c.type);
    }
}

// A BMP of a 40-byte header (or `headerSize`), with `masks` after it, the palette and the rows
// (each padded to 4 bytes) as given.
std::string Bmp(int width, int height, int bits, uint32_t compression, const std::string& palette,
                const std::vector<std::string>& rows, const std::string& masks = {},
                uint32_t colours = 0) {
    // Rows are passed bottom-first, or top-first when height is negative, just as the file stores
    // them.
    std::string pixels;
    for (std::string row : rows) {
        // Pads each row to a multiple of 4 bytes: two 24-bit pixels take 6 bytes and become 8.
        row.resize((row.size() + 3) / 4 * 4, '\0');
        pixels += row;
    }
    // Pixels start after the 14-byte file header, the 40-byte info header, the masks and the
    // palette; four palette entries give 14 + 40 + 16 = 70.
    const uint32_t pixelsAt = static_cast<uint32_t>(14 + 40 + masks.size() + palette.size());
    // The header size is always written as 40 even when masks follow it. A negative height becomes
    // its two's-complement value, and 2835 fills both resolution fields.
    const std::string info = Le32(40) + Le32(static_cast<uint32_t>(width)) +
                             Le32(static_cast<uint32_t>(height)) + Le16(1) +
                             Le16(static_cast<unsigned>(bits)) + Le32(compression) +
                             Le32(static_cast<uint32_t>(pixels.size())) + Le32(2835) + Le32(2835) +
                             Le32(colours) + Le32(0);
    // The file size field is the pixel offset plus the padded pixel bytes.
    return "BM" + Le32(pixelsAt + static_cast<uint32_t>(pixels.size())) + Le32(0) + Le32(pixelsAt) +
           info + masks + palette + pixels;
}

// Each case must decode to the pixels given; Pixels reads top row first, so bottom-first rows
// appear in reverse of their storage order.
TEST(BrowseBmp, DecodesEachDepth) {
    // x is the reserved fourth byte of each palette entry, so quad holds red, green, blue and
    // white at indexes 0 to 3.
    const std::string x(1, '\0');
    const std::string quad = kBgrRed + x + kGreen + x + kBlue + x + kWhite + x;  // a palette
    struct Case {
        const char* label;
        std::string bytes;
        std::vector<uint32_t> pixels;
        int bits;
        bool alpha, colourMap;
    };
    // Worked cases: in 4 bits the high nibble comes first, so 0x23 gives indexes 2 then 3. In 1
    // bit, 0xa0 is binary 101 followed by zeros, giving white, red, white from a palette of red at
    // 0 and white at 1. With masks 5-6-5 red is 0xF800, green 0x07E0 and blue 0x001F, while
    // compression 0 at 16 bits uses 5 bits each with blue lowest. The 0x07 fourth bytes at 32 bits
    // must not show as alpha.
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
        // Compared with the image rather than 2 because the 1-bit case is 3 x 1.
        EXPECT_EQ(facts.Width, image.Width);
        EXPECT_EQ(facts.Height, image.Height);
        EXPECT_EQ(facts.Bits, c.bits);
        EXPECT_EQ(facts.Alpha, c.alpha);
        EXPECT_EQ(facts.ColourMap, c.colourMap);
    }
}

// whole is a valid 2 x 2 24-bit file; each case breaks one part of it, or builds a file the
// decoder does not take.
TEST(BrowseBmp, RefusesWhatIsNoPictureItReads) {
    const std::string whole = Bmp(2, 2, 24, 0, "", {kBlue + kWhite, kBgrRed + kGreen});
    struct Case {
        const char* label;
        std::string bytes;
        std::string why;  // the reason given
    };
    // The 30-byte cut ends inside the info header. The unknown header case rewrites only the size
    // field at byte 14. The palette case has no palette bytes at all, and substr(0, 60) keeps the
    // whole 54-byte file. In the last case two colours are declared used, so index 3 is refused.
    const std::vector<Case> cases = {
        {"no signature", "XM" + whole.substr(2), "the file does not start as a BMP file"},
        {"pixels cut short", whole.substr(0, whole.size() - 1),
         "the BMP file ends before its last pixel"},
        {"a header cut short", whole.substr(0, 30), "the file is shorter than a BMP header"},
        {"an unknown header", whole.substr(0, 14) + Le32(20) + whole.substr(18),
         "a BMP header of 20 bytes is not supported"},
        {"run-length coded", Bmp(2, 2, 8, 1, std::string(1024, '\0'), {"\x00\x00", "\x00\x00"}),
         "BMP compression 1 is not supported"},
        {"2 bits a pixel", Bmp(2, 2, 2, 0, std::string(16, '\0'), {"\x00", "\x00"}),
         "BMP pixels of 2 bits are not supported"},
        {"width 0", Bmp(0, 2, 24, 0, "", {"", ""}),
         "the BMP picture is 0 x 2 pixels: none to show"},
        {"a palette cut short", Bmp(2, 1, 8, 0, "", {}, "", 0).substr(0, 60),
         "the BMP file ends inside its palette"},
        {"an index past the colours used",
         Bmp(2, 1, 8, 0, kBgrRed + '\0' + kGreen + '\0', {std::string("\x00\x03", 2)}, "", 2),
         "BMP colour index 3 is outside the palette"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RgbaImage image;
        ImageFacts facts;
        std::string why;
        EXPECT_FALSE(rpq::DecodeBmp(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                    c.bytes.size(), image, facts, &why));
        // The reason must match exactly, so rewording a message in the decoder means changing
        // these strings too.
        EXPECT_EQ(why, c.why);
    }
}

}  // namespace
