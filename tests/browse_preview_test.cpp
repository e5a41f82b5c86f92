// Previews of entries read from packs written by the test pack builder: the kind each entry
// shows as, its decoded forms (pixels, text in a code page, hex lines, sound facts), and the
// failures a damaged entry gives, with their exact texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browse/entry.h"
#include "browse/entry_reader.h"
#include "browse/preview.h"
#include "tests/support/pack_builder.h"
#include "tests/support/test_util.h"

namespace {

using rpq::BrowseEntry;
using rpq::CodePage;
using rpq::EntryPreview;
using rpq::PreviewKind;
using rpq::test::PackBuilder;
using rpq::test::TempDir;

using rpq::test::Le16;
using rpq::test::Le32;

// A 1 × 2 TGA: red above blue, 24 bits, rows from the top.
std::string Tga() {
    // The 18-byte header holds image type 2 in its third byte, nine zero bytes, then width 1 and
    // height 2 as little-endian 16-bit values and the bits and descriptor bytes. The six bytes
    // after it are two pixels stored blue, green, red, so the first is red and the second blue, 24
    // bytes in all.
    return std::string{0, 0, 2} + std::string(9, '\0') + Le16(1) + Le16(2) + "\x18\x20" +
           std::string("\x00\x00\xff\xff\x00\x00", 6);
}

// Builds a PCM WAVE file with an odd-sized LIST chunk and its pad byte before "fmt ". A reader
// must therefore skip a chunk it does not know and keep RIFF's even alignment before it reaches
// the format and then the data chunk.
std::string Wave(unsigned channels, uint32_t rate, unsigned bits, const std::string& samples) {
    // Bytes per frame round each sample up to whole bytes: 2 channels of 16 bits give 2 × 2 = 4,
    // and the byte rate written below is rate × frame, e.g. 8000 × 4 = 32000.
    const unsigned frame = channels * ((bits + 7) / 8);
    return "RIFF" + Le32(36 + static_cast<uint32_t>(samples.size())) + "WAVE" + "LIST" + Le32(3) +
           "abc" + std::string(1, '\0') + "fmt " + Le32(16) + Le16(1) + Le16(channels) +
           Le32(rate) + Le32(rate * frame) + Le16(frame) + Le16(bits) + "data" +
           Le32(static_cast<uint32_t>(samples.size())) + samples;
}

// Byte i holds i cast to char, so values wrap after 255. For 40 bytes this runs 0x00 to 0x27,
// control bytes first and printable ones from 0x20 on.
std::string Binary(size_t size) {
    std::string bytes;
    for (size_t i = 0; i < size; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

// A written pack's path with its entries in directory order; an entry's index in this vector is
// the index passed to MakePreview.
struct Opened {
    std::string path;
    std::vector<BrowseEntry> entries;

    // Finds the first entry with exactly this name by a linear scan and previews it with the given
    // code page and image reader.
    EntryPreview Of(const std::string& name, const CodePage& page = CodePage("cp1252"),
                    const rpq::OtherImageReader& other = {}) const {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].Name == name)
                return rpq::MakePreview(path, static_cast<uint32_t>(i), entries[i], page, other);
        }
        // A missing name marks the test failed but lets it go on, and the default-constructed
        // preview makes the caller's own checks fail.
        ADD_FAILURE() << "no entry " << name;
        return {};
    }
};

// Writes the pack as Maps.rpq in the scratch folder and reads its directory back from disk, so
// each test sees entries as the reader parses them.
Opened Open(const TempDir& dir, const PackBuilder& pack) {
    const std::string path = dir / "Maps.rpq";
    pack.Write(path);
    return {path, rpq::MakeEntries(rpq::ReadPackDirectory(path), CodePage())};
}

TEST(BrowsePreview, EachEntryShowsAsItsKind) {
    TempDir dir;
    PackBuilder pack;
    pack.Add("red.tga", Tga())
        .Add("RED.TGA", Tga())
        .Add("tga.dat", Tga())  // no extension names it a picture
        .Add("readme.txt", "Hello\r\nthere\n")
        .Add("noise.bin", Binary(40))
        .Add("beep.wav", Wave(2, 8000, 16, std::string(3200, '\0')))
        .AddEmpty("empty.nul");
    const Opened o = Open(dir, pack);
    struct Case {
        const char* name;
        PreviewKind kind;
    };
    // The same bytes show as Image under red.tga and RED.TGA but as Hex under tga.dat, so the kind
    // follows the extension in any letter case, not the content.
    for (const Case& c : std::vector<Case>{{"red.tga", PreviewKind::Image},
                                           {"RED.TGA", PreviewKind::Image},
                                           {"tga.dat", PreviewKind::Hex},
                                           {"readme.txt", PreviewKind::Text},
                                           {"noise.bin", PreviewKind::Hex},
                                           {"beep.wav", PreviewKind::Sound},
                                           {"empty.nul", PreviewKind::Empty}}) {
        SCOPED_TRACE(c.name);
        const EntryPreview p = o.Of(c.name);
        EXPECT_EQ(p.Kind, c.kind);
        EXPECT_EQ(p.Error, "");
        // Each entry here decodes to the size its record gives, so RecordedSize stays -1; it is
        // set only when the two differ, as the damaged-entry test shows.
        EXPECT_EQ(p.RecordedSize, -1);
    }

    const EntryPreview image = o.Of("red.tga");
    EXPECT_EQ(image.Facts.Format, "TGA");
    EXPECT_EQ(image.Facts.Width, 1);
    EXPECT_EQ(image.Facts.Height, 2);
    EXPECT_EQ(image.Facts.Bits, 24);
    // Pixel(x, y) packs red, green, blue and alpha from high byte to low, with row 0 at the top:
    // first opaque red 0xFF0000FF, then opaque blue 0x0000FFFF.
    EXPECT_EQ(image.Image.Pixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(image.Image.Pixel(0, 1), 0x0000FFFFu);
    // DecodedSize counts the whole decoded entry, header included: 18 + 6 = 24 bytes.
    EXPECT_EQ(image.DecodedSize, static_cast<int64_t>(Tga().size()));

    const EntryPreview text = o.Of("readme.txt");
    // Text keeps the CR LF and lone LF line ends as they are, and Bytes holds the raw bytes it was
    // decoded from.
    EXPECT_EQ(text.Text, "Hello\r\nthere\n");
    EXPECT_EQ(text.Bytes, "Hello\r\nthere\n");
    EXPECT_FALSE(text.Cut);

    const EntryPreview sound = o.Of("beep.wav");
    EXPECT_EQ(sound.Sound.FormatTag, 1u);
    EXPECT_EQ(sound.Sound.Channels, 2u);
    EXPECT_EQ(sound.Sound.SampleRate, 8000u);
    EXPECT_EQ(sound.Sound.BitsPerSample, 16u);
    EXPECT_EQ(sound.Sound.DataBytes, 3200);
    // 3200 data bytes at a byte rate of 32000 a second last 3200 × 1000 / 32000 = 100 ms.
    EXPECT_EQ(sound.Sound.DurationMs(), 100);
    EXPECT_EQ(sound.Bytes, Wave(2, 8000, 16, std::string(3200, '\0')));

    const EntryPreview hex = o.Of("noise.bin");
    // Each line is an 8-digit hex offset, then up to 16 bytes in two groups of 8, then the bytes
    // as characters with unprintable ones as '.'. The short last line is padded so its character
    // column lines up.
    EXPECT_EQ(hex.Text,
              "00000000  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  ................\n"
              "00000010  10 11 12 13 14 15 16 17  18 19 1a 1b 1c 1d 1e 1f  ................\n"
              "00000020  20 21 22 23 24 25 26 27                            !\"#$%&'\n");
}

TEST(BrowsePreview, TextFollowsTheCodePage) {
    TempDir dir;
    PackBuilder pack;
    pack.Add("ru.txt", "\xcf\xf0\xe8\xe2\xe5\xf2");  // a word in cp1251
    const Opened o = Open(dir, pack);
    struct Case {
        const char* page;
        const char* text;
    };
    for (const Case& c :
         std::vector<Case>{{"cp1251", "Привет"}, {"cp1252", "Ïðèâåò"}, {"cp866", "╧ЁштхЄ"}}) {
        SCOPED_TRACE(c.page);
        // The stored bytes are the same in each case; only the page given at preview time changes
        // the text.
        const EntryPreview p = o.Of("ru.txt", CodePage(c.page));
        EXPECT_EQ(p.Text, c.text);
        // Bytes stay undecoded, so decoding them again with the same page reproduces the preview's
        // text.
        EXPECT_EQ(rpq::DecodeText(p.Bytes, CodePage(c.page)), c.text);
    }
}

TEST(BrowsePreview, LongEntriesShowTheirStart) {
    TempDir dir;
    PackBuilder pack;
    // The lengths sit at the limits: one byte over the text limit, exactly at it, and one byte
    // over the hex limit.
    pack.Add("long.txt", std::string(rpq::kPreviewTextBytes + 1, 'a'))
        .Add("full.txt", std::string(rpq::kPreviewTextBytes, 'b'))
        .Add("long.bin", std::string(rpq::kPreviewHexBytes + 1, '\0'));
    const Opened o = Open(dir, pack);
    const EntryPreview longText = o.Of("long.txt");
    // One byte over the limit sets Cut and keeps kPreviewTextBytes characters, while DecodedSize
    // still reports the whole entry.
    EXPECT_TRUE(longText.Cut);
    EXPECT_EQ(longText.Text.size(), static_cast<size_t>(rpq::kPreviewTextBytes));
    EXPECT_EQ(longText.DecodedSize, rpq::kPreviewTextBytes + 1);
    EXPECT_FALSE(o.Of("full.txt").Cut);
    const EntryPreview longHex = o.Of("long.bin");
    EXPECT_TRUE(longHex.Cut);
    // A newline ends each 16-byte line, so the count is kPreviewHexBytes / 16, and Bytes is cut to
    // the same limit.
    EXPECT_EQ(std::count(longHex.Text.begin(), longHex.Text.end(), '\n'),
              rpq::kPreviewHexBytes / 16);
    EXPECT_EQ(longHex.Bytes.size(), static_cast<size_t>(rpq::kPreviewHexBytes));
}

TEST(BrowsePreview, DamagedEntriesFailWithTheirReason) {
    TempDir dir;
    PackBuilder pack;
    pack.AddStored("broken.dat",
                   std::string("\x05"
                               "ab",
                               3),
                   5);  // a literal record cut short
    rpq::test::PackEntrySpec past;
    past.name = "past.tga";
    past.raw = "whatever";
    // An offset of 1 << 20 puts the entry's data far beyond the end of this small pack.
    past.offset = 1 << 20;
    pack.Add(past);
    rpq::test::PackEntrySpec wrong;
    wrong.name = "wrong.txt";
    wrong.raw = "four";
    // The record claims 9 unpacked bytes while the content decodes to 4.
    wrong.unpackedSize = 9;
    pack.Add(wrong);
    const Opened o = Open(dir, pack);

    const EntryPreview broken = o.Of("broken.dat");
    EXPECT_EQ(broken.Kind, PreviewKind::Failed);
    // Only the parenthesised part with the entry's index and name is pinned; the text before it
    // comes from the decoder.
    EXPECT_NE(broken.Error.find("(entry 0 \"broken.dat\" holds damaged data)"), std::string::npos)
        << broken.Error;
    const EntryPreview beyond = o.Of("past.tga");
    EXPECT_EQ(beyond.Kind, PreviewKind::Failed);
    EXPECT_EQ(beyond.Error,
              "Stream read error (entry 1 \"past.tga\" lies past the end of the pack)");
    // An entry that decodes to another size than its record says still shows, with both sizes.
    const EntryPreview sized = o.Of("wrong.txt");
    EXPECT_EQ(sized.Kind, PreviewKind::Text);
    EXPECT_EQ(sized.DecodedSize, 4);
    EXPECT_EQ(sized.RecordedSize, 9);
}

TEST(BrowsePreview, AnEntryTakingAFileShowsTheFile) {
    TempDir dir;
    const Opened o = Open(dir, PackBuilder().Add("a.txt", "old"));
    // A copy of the first entry; setting File makes the preview read that file in place of the
    // pack's stored bytes.
    BrowseEntry e = o.entries[0];
    rpq::test::WriteFile(dir / "new.txt", "new content");
    e.File = dir / "new.txt";
    e.FileSize = 11;
    const EntryPreview p = rpq::MakePreview(o.path, 0, e, CodePage());
    EXPECT_EQ(p.Kind, PreviewKind::Text);
    EXPECT_EQ(p.Text, "new content");
    EXPECT_EQ(p.RecordedSize, -1);  // the record's size belongs to the old content
    // A file gone since it was chosen fails with the system's reason.
    std::filesystem::remove(dir / "new.txt");
    const EntryPreview gone = rpq::MakePreview(o.path, 0, e, CodePage());
    EXPECT_EQ(gone.Kind, PreviewKind::Failed);
    // rfind from position 0 tests that the error starts with this text; the system's reason after
    // it differs by platform.
    EXPECT_EQ(gone.Error.rfind("Cannot open file " + (dir / "new.txt"), 0), 0u) << gone.Error;
}

// A picture the engine refuses is shown another way and says why; bytes whose extension names no
// picture say nothing.
TEST(BrowsePreview, RefusedPicturesSayWhy) {
    TempDir dir;
    std::string type32 = Tga();
    // The third byte is the TGA image type; changing it from 2 to 32 gives a type the built-in
    // reader refuses.
    type32[2] = 32;
    // A BMP with a 12-byte core header: file size 30, pixels at offset 26, width 1, height 1, one
    // plane and 2 bits a pixel, then four pixel bytes.
    const std::string bmp = "BM" + Le32(30) + Le32(0) + Le32(26) + Le32(12) + Le16(1) + Le16(1) +
                            Le16(1) + Le16(2) + "xxxx";
    PackBuilder pack;
    pack.Add("type32.tga", type32)
        .Add("short.tga", Tga().substr(0, 20))
        .Add("named.dat", type32)  // no extension names it a picture
        .Add("two.bmp", bmp)
        .Add("readme.txt", "Hello\n")
        .Add("BMtext.txt", "BMW and more\n");
    const Opened o = Open(dir, pack);
    struct Case {
        const char* name;
        PreviewKind kind;
        std::string why;
    };
    // A refused picture falls back to Hex, and ImageRefusal carries the built-in reader's reason.
    // Text under a .txt name is never tried as a picture, even when it starts with "BM".
    for (const Case& c : std::vector<Case>{
             {"type32.tga", PreviewKind::Hex, "TGA type 32 is not supported"},
             {"short.tga", PreviewKind::Hex, "the TGA file ends before its last pixel"},
             {"named.dat", PreviewKind::Hex, ""},
             {"two.bmp", PreviewKind::Hex, "BMP pixels of 2 bits are not supported"},
             {"readme.txt", PreviewKind::Text, ""},
             {"BMtext.txt", PreviewKind::Text, ""}}) {
        SCOPED_TRACE(c.name);
        const EntryPreview p = o.Of(c.name);
        EXPECT_EQ(p.Kind, c.kind);
        EXPECT_EQ(p.ImageRefusal, c.why);
    }
    // A picture another reader reads needs no reason.
    const rpq::OtherImageReader reader = [](std::string_view, std::string_view,
                                            rpq::RgbaImage& image, rpq::ImageFacts& facts) {
        image.Width = image.Height = 1;
        image.Pixels = {1, 2, 3, 4};
        facts.Format = "OTHER";
        return true;
    };
    const EntryPreview other = o.Of("type32.tga", CodePage(), reader);
    EXPECT_EQ(other.Kind, PreviewKind::Image);
    // Once another reader produces the image, the built-in reader's refusal is not reported.
    EXPECT_EQ(other.ImageRefusal, "");
}

TEST(BrowsePreview, OtherPicturesComeFromTheFrontEndsReader) {
    TempDir dir;
    const Opened o = Open(dir, PackBuilder().Add("p.png", "\x89PNG fake").Add("n.bin", Binary(20)));
    std::vector<std::string> asked;
    // Records each extension it is asked about and accepts only bytes that start with the PNG
    // signature.
    const rpq::OtherImageReader reader = [&](std::string_view bytes, std::string_view extension,
                                             rpq::RgbaImage& image, rpq::ImageFacts& facts) {
        asked.push_back(std::string(extension));
        if (bytes.substr(0, 4) != "\x89PNG")
            return false;
        image.Width = image.Height = 1;
        image.Pixels = {1, 2, 3, 4};
        facts.Format = "PNG";
        return true;
    };
    const EntryPreview png = o.Of("p.png", CodePage(), reader);
    EXPECT_EQ(png.Kind, PreviewKind::Image);
    EXPECT_EQ(png.Facts.Format, "PNG");
    // Pixels {1, 2, 3, 4} are red, green, blue and alpha, so Pixel packs them as 0x01020304.
    EXPECT_EQ(png.Image.Pixel(0, 0), 0x01020304u);
    // The reader is asked about n.bin too, returns false, and the entry falls back to Hex.
    EXPECT_EQ(o.Of("n.bin", CodePage(), reader).Kind, PreviewKind::Hex);
    // Extensions reach the reader in lower case without the dot, in the order the previews were
    // made.
    EXPECT_EQ(asked, (std::vector<std::string>{"png", "bin"}));
}

TEST(BrowsePreview, SoundFactsOfHeaders) {
    struct Case {
        const char* label;
        std::string bytes;
        unsigned channels;
        uint32_t rate;
        int64_t data, ms;
    };
    // Mono 8-bit sound at 22050 Hz uses 22050 bytes a second, so each 11025 bytes are 500 ms.
    const std::string mono = Wave(1, 22050, 8, std::string(22050, '\x80'));
    const std::vector<Case> cases = {
        {"mono, 8 bits, a second", mono, 1, 22050, 22050, 1000},
        {"the data chunk cut short", mono.substr(0, mono.size() - 11025), 1, 22050, 11025, 500},
        {"no data chunk", mono.substr(0, mono.find("data")), 1, 22050, -1, -1},
        {"no fmt chunk", "RIFF" + Le32(4) + "WAVE", 0, 0, -1, -1},
        {"not RIFF", "RIFX" + mono.substr(4), 0, 0, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // With the data chunk cut short, DataBytes counts the 11025 bytes present, not the size
        // its header claims.
        const rpq::SoundFacts f =
            rpq::ReadSoundFacts(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(f.Channels, c.channels);
        EXPECT_EQ(f.SampleRate, c.rate);
        EXPECT_EQ(f.DataBytes, c.data);
        EXPECT_EQ(f.DurationMs(), c.ms);
    }
}

TEST(BrowsePreview, HexLinesTakeAnyWidth) {
    const std::string bytes = Binary(40);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    struct Case {
        size_t perLine;
        std::string lines;
    };
    const std::vector<Case> cases = {
        {8,
         "00000000  00 01 02 03 04 05 06 07  ........\n"
         "00000008  08 09 0a 0b 0c 0d 0e 0f  ........\n"
         "00000010  10 11 12 13 14 15 16 17  ........\n"
         "00000018  18 19 1a 1b 1c 1d 1e 1f  ........\n"
         "00000020  20 21 22 23 24 25 26 27   !\"#$%&'\n"},
        {24,
         "00000000  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  10 11 12 13 14 15 16 17  "
         "........................\n"
         "00000018  18 19 1a 1b 1c 1d 1e 1f  20 21 22 23 24 25 26 27                           "
         "........ !\"#$%&'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.perLine);
        // The arguments are the bytes, their count, a limit on the bytes shown and the bytes per
        // line. Groups of 8 are separated by an extra space, and the short last line is padded so
        // the character column lines up.
        EXPECT_EQ(rpq::HexLines(data, bytes.size(), bytes.size(), c.perLine), c.lines);
    }
    // The limit cuts the bytes shown.
    EXPECT_EQ(rpq::HexLines(data, bytes.size(), 3, 8), "00000000  00 01 02                 ...\n");
}

TEST(BrowsePreview, TextIsTellingFromBinary) {
    struct Case {
        const char* label;
        std::string bytes;
        bool text;
    };
    // 2 control bytes in 100 still count as text, while 3 in 100 do not.
    std::string fewControls(100, 'a');
    fewControls[10] = '\x01';
    fewControls[20] = '\x02';
    std::string manyControls(100, 'a');
    for (int i = 0; i < 3; ++i)
        manyControls[i * 10] = '\x01';
    const std::vector<Case> cases = {
        {"lines", "one\r\ntwo\tthree\n\f", true},
        {"a NUL", std::string("ab\0cd", 5), false},
        {"2 % control characters", fewControls, true},
        {"3 % control characters", manyControls, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(
            rpq::LooksLikeText(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()),
            c.text);
    }
}

}  // namespace
