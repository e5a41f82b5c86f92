// Extract, edit, insert, extract again: what a modder does with the tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "packs/pack_format.h"
#include "tests/batch_fixture.h"
#include "toolkit/streams.h"

namespace rpq::test {
namespace {

// Adds nothing to BatchTest; it gives the round-trip tests a suite name of their own and reuses
// the fixture's Path, Run and recorder_.
class RoundTripTest : public BatchTest {};

// One entry as the test builds it into the pack and then looks for it after extraction: its name,
// its content, the opaque value stored with it and the folder that extraction puts it in.
struct Entry {
    std::string name;
    std::string raw;  // empty: no data
    // Passed to the builder unchanged and expected back, unchanged, in the rebuilt pack's
    // directory.
    uint32_t opaque;
    std::string dir;  // extension directory
};

// Reads only the directory, not the entry data: first the entry count, then that many records. The
// stream is opened read-only and closes on return.
std::vector<TPackEntry> Directory(const std::string& path) {
    FileStream pack(path, FileStream::Mode::OpenRead);
    const uint32_t count = ReadEntryCount(pack);
    return ReadDirectory(pack, count);
}

TEST_F(RoundTripTest, EditedFilesComeBackAndUntouchedEntriesKeepTheirBytes) {
    // The set covers an upper-case extension ("rock.TGA" in "TGA"), an entry with no data
    // (blank.dat) and a name with no extension (credits, dir "").
    const std::vector<Entry> entries = {
        {"tree.tga", MakeContent(ContentKind::AssetLike, 3000, 1), 11, "TGA"},
        {"rock.TGA", MakeContent(ContentKind::ShortRecords, 500, 2), 12, "TGA"},
        {"readme.txt", "Read me.\r\n", 13, "TXT"},
        {"blank.dat", "", 14, "DAT"},
        {"credits", MakeContent(ContentKind::Random, 300, 3), 15, ""},
        {"click.wav", MakeContent(ContentKind::Constant, 900, 4), 16, "WAV"},
    };
    PackBuilder builder;
    for (const Entry& e : entries) {
        // An empty raw goes through AddEmpty, so entry 3 stores nothing; the check on PackedSize
        // below depends on this.
        if (e.raw.empty()) {
            builder.AddEmpty(e.name, e.opaque);
        } else {
            builder.Add(e.name, e.raw, e.opaque);
        }
    }
    const std::string source = Path("Data/Sample.rpq");
    builder.Write(source);

    const std::string out = Path("Out");
    ASSERT_EQ(Run({source}, ikPack, out), RunOutcome::Completed);
    // For entries[0] this gives out + "/Sample/TGA/tree.tga"; for credits it gives out +
    // "/Sample/credits", because an empty dir adds no separator.
    const auto fileOf = [](const std::string& dir, const Entry& e) {
        return dir + Native("/Sample/") + e.dir + (e.dir.empty() ? "" : "/") + e.name;
    };

    // Edit one file (new length too), empty another, delete a third.
    const std::string editedTree = MakeContent(ContentKind::AssetLike, 4500, 99);
    // The tree file grows from 3000 to 4500 bytes, so the rebuilt entry cannot reuse the old size.
    WriteFile(fileOf(out, entries[0]), editedTree);
    WriteFile(fileOf(out, entries[1]), "");
    // With readme.txt gone, insertion takes its entry from the source pack ("inserted from
    // source"). blank.dat has no result line at all, and rock.TGA is compressed even though it is
    // now empty.
    std::filesystem::remove(fileOf(out, entries[2]));

    const std::string insert = Path("New");
    ASSERT_EQ(Run({out + Native("/result.log")}, ikLog, insert), RunOutcome::Completed);
    // The expected lines must match the tool's output character for character, spelling included.
    EXPECT_EQ(recorder_.results,
              (std::vector<std::string>{
                  "tree.tga compressed succesfull.", "rock.TGA compressed succesfull.",
                  "readme.txt inserted from source.", "credits compressed succesfull.",
                  "click.wav compressed succesfull."}));

    const std::string rebuilt = insert + Native("/Sample.rpq");
    // Both directories are read so that entries can be compared index by index; this relies on the
    // rebuilt pack keeping the source order.
    const std::vector<TPackEntry> before = Directory(source), after = Directory(rebuilt);
    ASSERT_EQ(after.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].name);
        EXPECT_EQ(after[i].EntryName(), entries[i].name);
        // Name is compared with the source record rather than with entries[i].name, so whatever
        // the directory stores there must pass through insertion unchanged.
        EXPECT_EQ(after[i].Name, before[i].Name);
        EXPECT_EQ(after[i].Opaque, entries[i].opaque);
    }
    // blank.dat's entry still stores nothing after the rebuild.
    EXPECT_EQ(after[3].PackedSize, 0);
    // The deleted file's entry keeps the source's stored block, byte for byte.
    const std::string sourceBytes = ReadFile(source), rebuiltBytes = ReadFile(rebuilt);
    // readme's block is located by its Offset and PackedSize in each pack. Equal bytes show that
    // the block was copied, not compressed again.
    EXPECT_EQ(rebuiltBytes.substr(after[2].Offset, after[2].PackedSize),
              sourceBytes.substr(before[2].Offset, before[2].PackedSize));

    const std::string again = Path("Again");
    // A second extraction, of the rebuilt pack, shows what a modder would get back.
    ASSERT_EQ(Run({rebuilt}, ikPack, again), RunOutcome::Completed);
    EXPECT_EQ(ReadFile(fileOf(again, entries[0])), editedTree);
    EXPECT_EQ(ReadFile(fileOf(again, entries[1])), "");
    // The deleted readme comes back with its original text, taken from the copied block.
    EXPECT_EQ(ReadFile(fileOf(again, entries[2])), entries[2].raw);
    EXPECT_EQ(ReadFile(fileOf(again, entries[4])), entries[4].raw);
    EXPECT_EQ(ReadFile(fileOf(again, entries[5])), entries[5].raw);
    // An entry with no data produces no file on extraction.
    EXPECT_FALSE(std::filesystem::exists(fileOf(again, entries[3])));
    for (const std::string& line : recorder_.results) {
        EXPECT_TRUE(line.ends_with(" decompressed sucessfully.")) << line;
    }
}

// A filtered extraction over an earlier one: the files it left out are the earlier pack's, so an
// insert must keep the stored bytes of the entries the filter left out, whatever stands there.
TEST_F(RoundTripTest, EntriesAFilterLeftOutKeepTheSourcesBytesOverOlderFiles) {
    // v2 reuses v1's names with different bytes, and adds an empty d.txt between b.txt and c.txt.
    PackBuilder v1, v2;
    v1.Add("a.txt", "a one").Add("b.txt", "b one").Add("c.txt", "c one");
    v2.Add("a.txt", "a two").Add("b.txt", "b two, longer").AddEmpty("d.txt").Add("c.txt", "c 2");
    const std::string v1Pack = Path("v1/A.rpq"), v2Pack = Path("v2/A.rpq");
    v1.Write(v1Pack);
    v2.Write(v2Pack);
    const std::string o = Path("o");
    // This first extraction leaves o/A/TXT/a.txt, b.txt and c.txt holding v1's "one" contents.
    ASSERT_EQ(Run({v1Pack}, ikPack, o), RunOutcome::Completed);

    // RunBatch is called directly because the Filter has to be set on the request first.
    RunRequest filtered = Request({v2Pack}, ikPack, o);
    filtered.Filter = [](std::string_view name) { return name == "a.txt"; };
    ASSERT_EQ(RunBatch(state_, recorder_, filtered), RunOutcome::Completed);
    const std::string txt = o + Native("/A/TXT/");
    // Four directory entries give three target lines: a.txt with its path, and two lines with no
    // path at all.
    EXPECT_EQ(ReadFile(o + Native("/result.log")),
              "#Format: RPQ\r\n#Source: " + v2Pack + "\r\n#Target ARC(RLE): " + txt +
                  "a.txt\r\n#Target ARC(RLE): \r\n#Target ARC(RLE): \r\n");
    // Nothing the filter left out is deleted or written.
    EXPECT_EQ(ReadFile(txt + "a.txt"), "a two");
    // b.txt and c.txt still hold v1's bytes. An insertion that read these files would put v1
    // content into the rebuilt pack.
    EXPECT_EQ(ReadFile(txt + "b.txt"), "b one");
    EXPECT_EQ(ReadFile(txt + "c.txt"), "c one");

    // Each combination of KeepUnchanged and DryRun is tried.
    struct Mode {
        const char* label;
        bool keepUnchanged, dryRun;
    };
    // Each pass writes into its own folder, named after its label, so that no pass sees another's
    // output.
    for (const Mode mode : {Mode{"plain", false, false}, Mode{"keep-unchanged", true, false},
                            Mode{"dry run", false, true}, Mode{"dry keep-unchanged", true, true}}) {
        SCOPED_TRACE(mode.label);
        const std::string target = Path(std::string("new-") + mode.label);
        recorder_.results.clear();
        RunRequest insert = Request({o + Native("/result.log")}, ikLog, target);
        insert.KeepUnchanged = mode.keepUnchanged;
        insert.DryRun = mode.dryRun;
        ASSERT_EQ(RunBatch(state_, recorder_, insert), RunOutcome::Completed);
        // A dry run only reports what it would do. d.txt gets no line, and b.txt and c.txt would
        // come from the source.
        if (mode.dryRun) {
            EXPECT_EQ(recorder_.results,
                      (std::vector<std::string>{
                          "a.txt would be compressed from " + txt + "a.txt" +
                              (mode.keepUnchanged ? " (kept from source if unchanged)" : ""),
                          "b.txt would be inserted from source.",
                          "c.txt would be inserted from source."}));
            EXPECT_FALSE(std::filesystem::exists(target));
            continue;
        }
        EXPECT_EQ(recorder_.results.back(), "c.txt inserted from source.");
        // a.txt's file holds "a two", which is v2's own content, and the other entries are copied
        // from v2. So in every mode that writes, the rebuilt pack equals v2 byte for byte.
        EXPECT_EQ(ReadFile(target + Native("/A.rpq")), ReadFile(v2Pack));
    }
}

}  // namespace
}  // namespace rpq::test
