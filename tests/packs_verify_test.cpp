// Looking into packs without writing: the listing and the check of every entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "packs/verify.h"
#include "tests/support/pack_builder.h"
#include "tests/support/test_util.h"
#include "toolkit/errors.h"
#include "toolkit/streams.h"

namespace rpq {
namespace {

using test::ErrorText;
using test::PackBuilder;
using test::StreamOf;

// Turns each problem VerifyPack reports into one "index name: problem" line, so tests can compare
// whole lines. When `count` is given it goes through to VerifyPack, which stores the pack's entry
// count there.
std::vector<std::string> Problems(const std::string& pack, uint32_t* count = nullptr) {
    MemoryStream s = StreamOf(pack);
    std::vector<std::string> out;
    for (const EntryProblem& p : VerifyPack(s, count)) {
        out.push_back(std::to_string(p.Index) + " " + p.Name + ": " + p.Problem);
    }
    return out;
}

// Entries with and without data, with blocks laid out in reverse order and 4 filler bytes after
// each, make a layout VerifyPack must accept. The count read from byte 0 includes the entries
// without data, so it is 4.
TEST(VerifyPack, WellFormedPackHasNoProblems) {
    PackBuilder pack;
    pack.Add("a.tga", test::MakeContent(test::ContentKind::AssetLike, 4000, 5));
    pack.AddEmpty("none").Add("b.txt", "").Add("c.wav", "sound").Scrambled(4);
    uint32_t count = 0;
    EXPECT_TRUE(Problems(pack.Build(), &count).empty());
    EXPECT_EQ(count, 4u);
}

// Indexes are directory positions. good.txt (0), ../harmless (7) and also good.txt (8) give no
// line, and the check goes on past each damaged entry to the last one.
TEST(VerifyPack, ReportsEveryDamagedEntryAndGoesOn) {
    PackBuilder pack;
    pack.Add("good.txt", "fine");
    pack.AddCut("cut.bin");
    pack.AddLong("long.bin");
    pack.AddPastEnd("past.bin", 9000);
    test::PackEntrySpec negative;
    negative.name = "neg.bin";
    negative.raw = "x";
    negative.packedSize = -4;
    pack.Add(negative);
    pack.Add("../up.txt", "escape");
    pack.Add("", "nameless");
    pack.AddEmpty("../harmless");  // no data: nothing would be written for it
    pack.Add("also good.txt", "fine too");
    const std::string bytes = pack.Build();
    // The expected messages are computed from the built bytes. The pack is a 4-byte count, then 9
    // records of 216 bytes, then the blocks of good.txt, cut.bin, long.bin and past.bin, of 6, 3,
    // 2 and 3 bytes.
    const std::string size = std::to_string(bytes.size());
    // neg.bin's block follows those of good.txt, cut.bin, long.bin and past.bin.
    const std::string negOffset = std::to_string(4 + 9 * 216 + 6 + 3 + 2 + 3);
    // neg.bin keeps its computed offset and only its packed size is overridden, yet it gets the
    // same past-the-end message as past.bin, whose record names offset 9000.
    EXPECT_THAT(
        Problems(bytes),
        ::testing::ElementsAre(
            "1 cut.bin: damaged data: Stream read error", "2 long.bin: decodes to 3 bytes, not 2",
            "3 past.bin: data past the end of the pack (offset 9000, packed size 3, pack " + size +
                " bytes)",
            "4 neg.bin: data past the end of the pack (offset " + negOffset +
                ", packed size -4, pack " + size + " bytes)",
            "5 ../up.txt: unsafe entry name", "6 : unsafe entry name"));
}

// AddHuge's record claims 0x7FFFFFFF bytes while its runs decode to more, and the report is a
// single line for index 0.
TEST(VerifyPack, EntryDecodingPast2To31IsReportedWithoutDecoding) {
    PackBuilder pack;
    pack.AddHuge("huge.bin");
    EXPECT_THAT(Problems(pack.Build()),
                ::testing::ElementsAre("0 huge.bin: decodes to more than 2147483647 bytes"));
}

// A count or directory that cannot be read is an error for the whole pack, saying what ran past
// the end.
TEST(VerifyPack, CutCountOrDirectoryIsAReadError) {
    // Two records need a directory ending at 4 + 2 × 216 = 436 bytes, so cutting the pack to 300
    // bytes leaves the count readable but the directory short.
    std::string cut = PackBuilder().Add("a", "1").Add("b", "2").Build();
    cut.resize(300);
    struct Case {
        std::string bytes, message;
    };
    const std::string shortFile =
        "Stream read error (the file is shorter than a pack's 4-byte entry count)";
    // Zero and three bytes fail on the count itself. A count of 0xFFFFFFFF and the cut pack both
    // fail on the directory, with the count named in the message.
    for (const Case& c :
         {Case{std::string(), shortFile}, Case{std::string(3, '\0'), shortFile},
          Case{std::string(4, '\xFF'),
               "Stream read error (the directory of 4294967295 entries runs past the end of the "
               "pack)"},
          Case{cut,
               "Stream read error (the directory of 2 entries runs past the end of the pack)"}}) {
        MemoryStream s = StreamOf(c.bytes);
        // The stream size is streamed after a failed check to tell the cases apart.
        EXPECT_EQ(ErrorText<EReadError>([&] { VerifyPack(s); }), c.message) << c.bytes.size();
    }
}

TEST(ListPack, GivesCountAndEveryRecord) {
    char tmpl[] = "/tmp/rpq-list-XXXXXX";
    // mkdtemp replaces the XXXXXX in tmpl in place and returns it, giving a fresh folder for the
    // pack file.
    const std::string dir = ::mkdtemp(tmpl);
    const std::string path = dir + "/Maps.rpq";
    PackBuilder pack;
    pack.Add("a.txt", "aaaaaa", 5).AddEmpty("b").Add("c.tga", "ccc");
    pack.Write(path);
    const PackListing listing = ListPack(path);
    EXPECT_EQ(listing.EntryCount, 3u);
    ASSERT_EQ(listing.Entries.size(), 3u);
    EXPECT_EQ(listing.Entries[0].EntryName(), "a.txt");
    // 652 = 4 + 3 × 216, so the first block starts right where the three-record directory ends.
    EXPECT_EQ(listing.Entries[0].Offset, 652);
    EXPECT_EQ(listing.Entries[0].PackedSize, 3);  // 83 61 00
    EXPECT_EQ(listing.Entries[0].UnpackedSize, 6);
    EXPECT_EQ(listing.Entries[0].Opaque, 5u);
    EXPECT_EQ(listing.Entries[1].PackedSize, 0);
    // b has no block, so c's block follows a.txt's 3 bytes directly.
    EXPECT_EQ(listing.Entries[2].Offset, 652 + listing.Entries[0].PackedSize);
    // A missing file fails at open, and the message carries the path and the system's reason.
    EXPECT_EQ(ErrorText<EFOpenError>([&] { ListPack(dir + "/missing.rpq"); }),
              "Cannot open file " + dir + "/missing.rpq (No such file or directory)");
    // The file goes first, because rmdir removes only an empty folder.
    std::remove(path.c_str());
    ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace rpq
