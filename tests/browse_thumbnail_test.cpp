// Thumbnails without a window toolkit: pictures scaled down (sizes, averages weighted by alpha),
// the kind each entry shows as, the keys that follow an entry's content, and the cache's order of
// wishes, its workers and its generations, down to a worker decoding a pack written by the test
// pack builder.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "browse/entry.h"
#include "browse/entry_reader.h"
#include "browse/thumbnail.h"
#include "tests/support/pack_builder.h"
#include "tests/support/test_util.h"

namespace {

using rpq::BrowseEntry;
using rpq::RgbaImage;
using rpq::Thumbnail;
using rpq::ThumbnailCache;
using rpq::ThumbnailJob;
using rpq::ThumbnailKey;
using rpq::ThumbnailKind;
using rpq::ThumbnailRequest;
using rpq::test::PackBuilder;
using rpq::test::TempDir;

using rpq::test::Le16;

// An uncompressed 32-bit TGA, rows from the top, each pixel from `colour(x, y)` as 0xRRGGBBAA.
std::string Tga(int width, int height, const std::function<uint32_t(int, int)>& colour) {
    // Each pixel is written as blue, green, red, alpha bytes, taken from the 0xRRGGBBAA value by
    // shifts of 8, 16, 24 and 0; width and height go into the header as 16-bit little-endian
    // fields.
    std::string tga =
        std::string{0, 0, 2} + std::string(9, '\0') + Le16(width) + Le16(height) + "\x20\x28";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t c = colour(x, y);
            tga += {static_cast<char>(c >> 8), static_cast<char>(c >> 16),
                    static_cast<char>(c >> 24), static_cast<char>(c)};
        }
    }
    return tga;
}

// Builds an image in memory, row by row, with 4 bytes per pixel in red, green, blue, alpha order,
// which Pixel(x, y) reads back as 0xRRGGBBAA.
RgbaImage Image(int width, int height, const std::function<uint32_t(int, int)>& colour) {
    RgbaImage image;
    image.Width = width;
    image.Height = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t c = colour(x, y);
            image.Pixels.insert(image.Pixels.end(),
                                {static_cast<uint8_t>(c >> 24), static_cast<uint8_t>(c >> 16),
                                 static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)});
        }
    }
    return image;
}

// A RIFF WAVE stream made of the header, a fmt chunk and a data chunk header, which MakeThumbnail
// classes as Sound.
std::string Wave() {
    return "RIFF" + std::string("\x24\x00\x00\x00", 4) + "WAVEfmt " +
           std::string(
               "\x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x40\x1f\x00\x00"
               "\x01\x00\x08\x00",
               20) +
           "data" + std::string(4, '\0');
}

TEST(BrowseThumbnail, ScalesDownByAveragingWhatEachPixelCovers) {
    struct Case {
        const char* what;
        RgbaImage image;
        int maxSide;
        int width, height;
        std::vector<std::pair<std::pair<int, int>, uint32_t>> pixels;  // (x, y) and 0xRRGGBBAA
    };
    // Top-left red, bottom-left green, top-right blue, bottom-right white; in a 4 by 4 image each
    // quadrant is 2 by 2, so halving keeps every colour unmixed.
    const auto quadrants = [](int x, int y) -> uint32_t {
        return x < 2 ? (y < 2 ? 0xFF0000FF : 0x00FF00FF) : (y < 2 ? 0x0000FFFF : 0xFFFFFFFF);
    };
    // Stripes alternate 0xC8643C and black, so each output pixel halves the bright one: 200, 100
    // and 60 become 100, 50 and 30, that is 0x64321E. The 300 by 200 picture scales by 64 / 300,
    // giving a height of 200 × 64 / 300 ≈ 42.7, rounded to 43; the wide and tall cases show that a
    // side never drops below 1.
    const std::vector<Case> cases = {
        {"quadrants, halved",
         Image(4, 4, quadrants),
         2,
         2,
         2,
         {{{0, 0}, 0xFF0000FF}, {{1, 0}, 0x0000FFFF}, {{0, 1}, 0x00FF00FF}, {{1, 1}, 0xFFFFFFFF}}},
        {"stripes averaged",
         Image(4, 1, [](int x, int) { return x % 2 ? 0x000000FFu : 0xC8643CFFu; }),
         2,
         2,
         1,
         {{{0, 0}, 0x64321EFF}, {{1, 0}, 0x64321EFF}}},
        {"fits already", Image(3, 2, quadrants), 3, 3, 2, {{{2, 1}, 0x0000FFFF}}},
        {"wide keeps a row",
         Image(100, 1, [](int, int) { return 0x102030FFu; }),
         10,
         10,
         1,
         {{{9, 0}, 0x102030FF}}},
        {"tall keeps a column",
         Image(2, 100, [](int, int) { return 0x102030FFu; }),
         10,
         1,
         10,
         {{{0, 9}, 0x102030FF}}},
        {"proportions rounded",
         Image(300, 200, [](int, int) { return 0xFFFFFFFFu; }),
         64,
         64,
         43,
         {{{63, 42}, 0xFFFFFFFF}}},
        // A transparent pixel gives no colour to the average, only its share of the alpha.
        {"alpha weighs the colour",
         Image(2, 1, [](int x, int) { return x == 0 ? 0xFF0000FFu : 0x00FF0000u; }),
         1,
         1,
         1,
         {{{0, 0}, 0xFF000080}}},
        {"all transparent",
         Image(4, 4, [](int, int) { return 0x12345600u; }),
         2,
         2,
         2,
         {{{1, 1}, 0x00000000}}},
        // 3 columns into 2: the first takes column 0, the second columns 1 and 2.
        {"uneven cover",
         Image(3, 3,
               [](int x, int) {
                   // Column 0 is black, column 1 has red 100 and column 2 red 200, so the second
                   // output column averages (100 + 200) / 2 = 150, 0x96.
                   return x == 0 ? 0x000000FFu : (x == 1 ? 0x640000FFu : 0xC80000FFu);
               }),
         2,
         2,
         2,
         {{{0, 0}, 0x000000FF}, {{1, 1}, 0x960000FF}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In the alpha case, opaque red and green with alpha 0 give pure red because each colour
        // is weighted by its alpha, while the alpha itself averages (255 + 0) / 2 = 127.5, rounded
        // to 0x80. When every alpha is 0, the colour comes out as 0 too.
        const RgbaImage scaled = rpq::ScaleDown(c.image, c.maxSide);
        ASSERT_EQ(scaled.Width, c.width);
        ASSERT_EQ(scaled.Height, c.height);
        // The pixel buffer must hold exactly 4 bytes per output pixel, asserted before Pixel reads
        // any of them.
        ASSERT_EQ(scaled.Pixels.size(), static_cast<size_t>(c.width) * c.height * 4);
        for (const auto& [at, colour] : c.pixels)
            EXPECT_EQ(scaled.Pixel(at.first, at.second), colour)
                << "at " << at.first << "," << at.second;
    }
}

TEST(BrowseThumbnail, EachEntryShowsAsItsKind) {
    // small is 1 by 2, red above blue; large is 200 by 100, red on the left half and green on the
    // right. At 64 wide it becomes 64 by 32, with the colour boundary falling between columns 31
    // and 32.
    const std::string small = Tga(1, 2, [](int, int y) { return y ? 0x0000FFFFu : 0xFF0000FFu; });
    const std::string large =
        Tga(200, 100, [](int x, int) { return x < 100 ? 0xFF0000FFu : 0x00FF00FFu; });
    std::string binary;
    // Bytes 0 to 63 are mostly control characters, and the case below expects them to be classed
    // as Binary.
    for (int i = 0; i < 64; ++i)
        binary += static_cast<char>(i);
    struct Case {
        const char* name;
        std::string bytes;
        ThumbnailKind kind;
        int width, height;
    };
    // The extension, matched without case and after any folder part, decides whether the bytes are
    // tried as a picture: TGA bytes under .dat are Binary, and a .tga cut to 20 bytes falls back
    // to Binary, not Failed. Empty content is Empty whatever the name, and only Image thumbnails
    // have a size; the rest stay 0 by 0.
    const std::vector<Case> cases = {
        {"red.tga", small, ThumbnailKind::Image, 1, 2},
        {"Maps/RED.TGA", small, ThumbnailKind::Image, 1, 2},
        {"wide.tga", large, ThumbnailKind::Image, 64, 32},
        {"tga.dat", small, ThumbnailKind::Binary, 0, 0},  // no extension names it a picture
        {"short.tga", small.substr(0, 20), ThumbnailKind::Binary, 0, 0},
        {"beep.wav", Wave(), ThumbnailKind::Sound, 0, 0},
        {"readme.txt", "Hello\r\nthere\n", ThumbnailKind::Text, 0, 0},
        {"noise.bin", binary, ThumbnailKind::Binary, 0, 0},
        {"empty.txt", "", ThumbnailKind::Empty, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Thumbnail t = rpq::MakeThumbnail(c.bytes, c.name, 64);
        EXPECT_EQ(t.Kind, c.kind);
        EXPECT_EQ(t.Image.Width, c.width);
        EXPECT_EQ(t.Image.Height, c.height);
    }
    // The corner pixels stay pure because no output column straddles the red and green halves.
    const Thumbnail wide = rpq::MakeThumbnail(large, "wide.tga", 64);
    EXPECT_EQ(wide.Image.Pixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(wide.Image.Pixel(63, 31), 0x00FF00FFu);
    const Thumbnail red = rpq::MakeThumbnail(small, "red.tga", 64);
    EXPECT_EQ(red.Image.Pixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(red.Image.Pixel(0, 1), 0x0000FFFFu);
}

TEST(BrowseThumbnail, KeysFollowNameAndContent) {
    BrowseEntry entry;
    entry.Source = 3;
    entry.Name = "tree.tga";
    entry.Record.Offset = 1000;
    entry.Record.PackedSize = 40;
    entry.Record.UnpackedSize = 90;
    const ThumbnailKey key = rpq::ThumbnailKeyOf(entry);
    EXPECT_EQ(rpq::ThumbnailKeyOf(entry), key);

    BrowseEntry moved = entry;  // the same content after a save that moved it
    moved.Record.Offset = 2000;
    BrowseEntry replaced = entry;
    replaced.File = "/tmp/tree.tga";
    replaced.FileSize = 90;
    BrowseEntry renamed = entry;
    renamed.Name = "tree.bmp";
    // The key changes with the offset even when the bytes are the same, with a replacement file
    // and with the name, so a thumbnail cached for the old state is not found for the new one.
    for (const BrowseEntry* other : {&moved, &replaced, &renamed})
        EXPECT_NE(rpq::ThumbnailKeyOf(*other), key);
    // Between two replacement files only the size differs here, and that alone changes the key.
    BrowseEntry grown = replaced;
    grown.FileSize = 91;
    EXPECT_NE(rpq::ThumbnailKeyOf(grown), rpq::ThumbnailKeyOf(replaced));
}

// Distinct offsets give each request its own key, and the nonzero stored size sets it apart from
// an empty entry, whose HasData is false.
ThumbnailRequest Request(const std::string& name, int64_t offset) {
    ThumbnailRequest request;
    request.Entry.Name = name;
    request.Entry.Record.Offset = static_cast<int32_t>(offset);
    request.Entry.Record.PackedSize = 1;
    request.Key = rpq::ThumbnailKeyOf(request.Entry);
    return request;
}

// Takes jobs until Take returns false; that false Take also ends the calling worker's count, which
// the cache tests below rely on.
std::vector<std::string> TakeAll(ThumbnailCache& cache) {
    std::vector<std::string> names;
    ThumbnailJob job;
    while (cache.Take(job))
        names.push_back(job.Request.Entry.Name);
    return names;
}

TEST(BrowseThumbnail, CacheHandsOutTheMostWantedFirst) {
    // At most 2 workers; Reset sets the pack path that each job carries and starts a new
    // generation.
    ThumbnailCache cache(2);
    cache.Reset("/packs/a.rpq");
    const ThumbnailRequest a = Request("a", 10), b = Request("b", 20), c = Request("c", 30),
                           d = Request("d", 40);
    // Three wishes: two workers start; a third is not asked for while both run.
    EXPECT_EQ(cache.Want({a, b, c}), 2);
    // Want returned how many workers the caller should start: 3 wishes capped at the limit of 2.
    // Asking again while both run starts none.
    EXPECT_EQ(cache.Workers(), 2);
    EXPECT_EQ(cache.Want({a, b, c}), 0);
    ThumbnailJob job;
    // Jobs go out in wish order, so a comes first, stamped with the pack path and the current
    // generation for Store to check.
    ASSERT_TRUE(cache.Take(job));
    EXPECT_EQ(job.Request.Entry.Name, "a");
    EXPECT_EQ(job.PackPath, "/packs/a.rpq");
    EXPECT_EQ(job.Generation, cache.Generation());

    // The view scrolled: the new wishes replace the old, leaving out what is being decoded (a),
    // what is held (b) and what is wanted twice.
    Thumbnail held;
    held.Kind = ThumbnailKind::Text;
    // b is stored while it is still waiting, which makes it held for the next Want.
    EXPECT_TRUE(cache.Store(b.Key, held, cache.Generation()));
    // The new list leaves d and c waiting, in its own order, after dropping a (decoding), b (held)
    // and the second d; no worker starts because both still count.
    EXPECT_EQ(cache.Want({d, a, b, c, d}), 0);
    EXPECT_EQ(cache.Waiting(), 2u);
    EXPECT_EQ(cache.Decoding(), 1u);
    EXPECT_EQ(TakeAll(cache), (std::vector<std::string>{"d", "c"}));
    // That worker found nothing more and ended; the other ends at its next Take.
    EXPECT_EQ(cache.Workers(), 1);
    EXPECT_FALSE(cache.Take(job));
    EXPECT_EQ(cache.Workers(), 0);
    // With no workers running and nothing wished, Want starts none.
    EXPECT_EQ(cache.Want({}), 0);

    ASSERT_NE(cache.Find(b.Key), nullptr);
    EXPECT_EQ(cache.Find(b.Key)->Kind, ThumbnailKind::Text);
    EXPECT_EQ(cache.Find(a.Key), nullptr);
    // Storing a ends its decoding, but c and d were taken and never stored, so Decoding is 2 while
    // Size counts a and b.
    EXPECT_TRUE(cache.Store(a.Key, held, cache.Generation()));
    EXPECT_EQ(cache.Decoding(), 2u);  // c and d are still out
    EXPECT_EQ(cache.Size(), 2u);
}

TEST(BrowseThumbnail, ANewPackDropsWhatTheCacheHeld) {
    // A single worker, so Want with a and b starts 1.
    ThumbnailCache cache(1);
    cache.Reset("/packs/a.rpq");
    const ThumbnailRequest a = Request("a", 10), b = Request("b", 20);
    EXPECT_EQ(cache.Want({a, b}), 1);
    ThumbnailJob taken;
    ASSERT_TRUE(cache.Take(taken));
    const uint64_t old = cache.Generation();
    // b is stored under the generation read after a was taken, before the pack is reset.
    EXPECT_TRUE(cache.Store(b.Key, {}, old));

    // The same path opened again (saved since): nothing held or wished stays, and the job taken
    // before comes back too late.
    cache.Reset("/packs/a.rpq");
    EXPECT_NE(cache.Generation(), old);
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_EQ(cache.Find(b.Key), nullptr);
    EXPECT_EQ(cache.Waiting(), 0u);
    EXPECT_EQ(cache.Decoding(), 0u);
    // A result stamped with a generation from before the Reset is refused, so a is not held.
    EXPECT_FALSE(cache.Store(taken.Request.Key, {}, old));
    EXPECT_EQ(cache.Find(a.Key), nullptr);
    // The worker still counts until it finds nothing; then a wish starts one again.
    EXPECT_EQ(cache.Want({a}), 0);
    ThumbnailJob job;
    // A wish made after the reset is stamped with the new generation.
    ASSERT_TRUE(cache.Take(job));
    EXPECT_EQ(job.Generation, cache.Generation());
    // No job is left, so this Take ends the worker, and the next wish may start one again.
    EXPECT_FALSE(cache.Take(job));
    EXPECT_EQ(cache.Want({b}), 1);
}

TEST(BrowseThumbnail, AWorkerDecodesThePacksEntries) {
    TempDir dir;
    const std::string path = dir / "Maps.rpq";
    PackBuilder pack;
    // The picture is 128 by 128, green where x and y fall on the same side of 64 (top-left and
    // bottom-right blocks) and black elsewhere.
    pack.Add("tree.tga",
             Tga(128, 128,
                 [](int x, int y) { return (x < 64) == (y < 64) ? 0x20C040FFu : 0x000000FFu; }))
        .Add("readme.txt", "Hello\n")
        .AddStored("broken.dat",
                   std::string("\x05"
                               "ab",
                               3),
                   5)  // a literal record cut short
        .AddEmpty("empty.nul");
    pack.Write(path);
    // Entries come from the directory as read back from the written file, so each key uses the
    // offsets and sizes on disk.
    const std::vector<BrowseEntry> entries =
        rpq::MakeEntries(rpq::ReadPackDirectory(path), rpq::CodePage("cp1252"));

    ThumbnailCache cache(2);
    cache.Reset(path);
    std::vector<ThumbnailRequest> wanted;
    for (uint32_t i = 0; i < entries.size(); ++i)
        wanted.push_back({rpq::ThumbnailKeyOf(entries[i]), i, entries[i], static_cast<int>(i)});
    ASSERT_EQ(cache.Want(wanted), 2);
    // Both workers run here in turn; the first takes every job.
    for (int worker = 0; worker < 2; ++worker) {
        // Each call takes jobs from the cache, decodes them at a 32-pixel side and hands request,
        // thumbnail and generation to the callback, returning once Take yields nothing; so the
        // second call ends without a job.
        rpq::RunThumbnailWorker(cache, 32, {}, [&](ThumbnailRequest r, Thumbnail t, uint64_t g) {
            EXPECT_EQ(r.Position, static_cast<int>(r.Index));
            EXPECT_TRUE(cache.Store(r.Key, std::move(t), g));
        });
    }
    // Both workers have ended, all 4 entries hold a thumbnail, and none is left decoding, the
    // failed one included.
    EXPECT_EQ(cache.Workers(), 0);
    EXPECT_EQ(cache.Size(), 4u);
    EXPECT_EQ(cache.Decoding(), 0u);

    const Thumbnail* tree = cache.Find(rpq::ThumbnailKeyOf(entries[0]));
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->Kind, ThumbnailKind::Image);
    // 128 scaled to 32 makes each output pixel cover a 4 by 4 block: (4, 4) covers source 16 to 19
    // on both axes, inside the green top-left, and (20, 4) covers x 80 to 83 and y 16 to 19,
    // inside the black top-right.
    EXPECT_EQ(tree->Image.Width, 32);
    EXPECT_EQ(tree->Image.Pixel(4, 4), 0x20C040FFu);
    EXPECT_EQ(tree->Image.Pixel(20, 4), 0x000000FFu);
    EXPECT_EQ(cache.Find(rpq::ThumbnailKeyOf(entries[1]))->Kind, ThumbnailKind::Text);
    const Thumbnail* broken = cache.Find(rpq::ThumbnailKeyOf(entries[2]));
    // A damaged record is held as Failed rather than dropped, and its Error names the entry's
    // index and name.
    EXPECT_EQ(broken->Kind, ThumbnailKind::Failed);
    EXPECT_NE(broken->Error.find("(entry 2 \"broken.dat\" holds damaged data)"), std::string::npos)
        << broken->Error;
    EXPECT_EQ(cache.Find(rpq::ThumbnailKeyOf(entries[3]))->Kind, ThumbnailKind::Empty);
}

}  // namespace
