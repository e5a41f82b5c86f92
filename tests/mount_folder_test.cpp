// The pack folder through the FolderFileSystem interface: what it lists and reads, the names it
// takes and refuses, read-only mounts, and the editors' ways of saving, written back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <ostream>
#include <thread>

#include "mount/mounted_folder.h"
#include "tests/mount_support.h"
#include "toolkit/errors.h"
#include "toolkit/held_files.h"

namespace rpq::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Mounts the fixture's pack and checks the listing in pack order, whole and piecewise reads, the
// facts reported for an entry, the root and a missing name, and reads at and past the end of an
// entry.
TEST_F(PackFolderTest, ListsAndReadsTheDecodedEntries) {
    auto fs = Mount();
    EXPECT_THAT(Listed(*fs), ElementsAre("tree.tga", "rock.tga", "sky.txt"));
    EXPECT_EQ(AtOnce(*fs, "tree.tga"), kTree);  // decoded for it, not kept
    // Each entry is read in pieces of 1, 333 and 8192 bytes, so reads that start inside an entry
    // and reads longer than the entry must both join into the full decoded content.
    for (size_t piece : {size_t(1), size_t(333), size_t(8192)}) {
        EXPECT_EQ(ReadWhole(*fs, "tree.tga", piece), kTree) << piece;
        EXPECT_EQ(ReadWhole(*fs, "rock.tga", piece), kRock) << piece;
        EXPECT_EQ(ReadWhole(*fs, "sky.txt", piece), "blue") << piece;
    }
    FolderFacts facts;
    ASSERT_EQ(fs->Facts("tree.tga", facts), FolderErr::Ok);
    EXPECT_FALSE(facts.IsFolder);
    EXPECT_EQ(facts.Size, static_cast<int64_t>(kTree.size()));
    EXPECT_TRUE(facts.Writable);
    // Kept so the root folder, asked for with the empty path, can be checked to report the same
    // modified time as the entry.
    const int64_t packTime = facts.ModifiedNs;
    EXPECT_GT(packTime, 0);
    ASSERT_EQ(fs->Facts("", facts), FolderErr::Ok);
    EXPECT_TRUE(facts.IsFolder);
    EXPECT_EQ(facts.ModifiedNs, packTime);
    EXPECT_EQ(fs->Facts("none.tga", facts), FolderErr::NotFound);
    EXPECT_EQ(AtOnce(*fs, "rock.tga"), kRock);        // from the entries kept
    EXPECT_EQ(AtOnce(*fs, "none.tga"), "<error 1>");  // NotFound

    // A read past the end gets nothing.
    uint64_t handle = 0;
    ASSERT_EQ(fs->Open("sky.txt", false, false, handle), FolderErr::Ok);
    std::vector<uint8_t> buffer(10);
    // got starts at 99 so the test shows that a read at the end sets it to 0 rather than leaving
    // it as it was.
    size_t got = 99;
    // Offset 4 is exactly the length of "blue", so nothing is left to read, yet the call still
    // answers Ok.
    EXPECT_EQ(fs->Read(handle, 4, buffer, got), FolderErr::Ok);
    EXPECT_EQ(got, 0u);
    // From offset 2 of the four-byte "blue" only two bytes remain, so the ten-byte buffer gets
    // "ue" and got is 2.
    EXPECT_EQ(fs->Read(handle, 2, buffer, got), FolderErr::Ok);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + got), "ue");
    fs->Release(handle);
    fs->Unmounted();
}

TEST_F(PackFolderTest, ManyReadersAtOnceWithASmallCache) {
    // A cache smaller than tree.tga: it is decoded for each reader and not kept.
    PackFolderOptions options;
    options.CacheBytes = 1000;
    auto fs = Mount(options);
    std::vector<std::thread> readers;
    std::atomic<int> wrong{0};
    // Four threads each read both entries twenty times; a comparison converts to 0 or 1, so wrong
    // counts the bad reads from all threads, and it is atomic because they all add to it.
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                wrong += ReadWhole(*fs, "tree.tga", 777) != kTree;
                wrong += ReadWhole(*fs, "rock.tga", 64) != kRock;
            }
        });
    }
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(PackFolderTest, ReadsGoOnWhileChangesAreWrittenBack) {
    auto fs = Mount();
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!done) {
            // tree.tga is never written, so every read of it must give kTree while rock.tga is
            // being changed.
            wrong += ReadWhole(*fs, "tree.tga", 4096) != kTree;
            // Emptied and written in place meanwhile: empty, or one of the versions.
            const std::string rock = ReadWhole(*fs, "rock.tga");
            // A read that overlaps a write may see rock.tga emptied or holding some "rock N" text;
            // only content that is none of empty, the original, or a "rock " prefix counts as
            // wrong.
            wrong += !rock.empty() && rock != kRock && !rock.starts_with("rock ");
        }
    });
    for (int i = 0; i < 5; ++i) {
        // Each round writes one entry and syncs at once, so every report counts exactly one change
        // and nothing else.
        WriteInPlace(*fs, "rock.tga", "rock " + std::to_string(i));
        EXPECT_EQ(Sync(*fs), "wrote Maps.rpq: 1 changed, 0 added, 0 removed, 0 renamed");
    }
    done = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    // Index 1 is rock.tga's place in the pack; after five rounds it holds the last write, "rock
    // 4".
    EXPECT_EQ(EntriesOf(pack_)[1].Content, "rock 4");
}

TEST_F(PackFolderTest, AnswersItsOwnRequests) {
    auto fs = Mount();
    std::string answer;
    // "pack" answers the pack's path and "pid" the mounting process's id; a request it does not
    // know is Invalid.
    EXPECT_EQ(fs->Request("pack", answer), FolderErr::Ok);
    EXPECT_EQ(answer, pack_);
    EXPECT_EQ(fs->Request("pid", answer), FolderErr::Ok);
    EXPECT_EQ(answer, std::to_string(CurrentProcessId()));
    EXPECT_EQ(fs->Request("defragment", answer), FolderErr::Invalid);
    // Requests change nothing, so the sync that follows has nothing to write.
    EXPECT_EQ(Sync(*fs), "nothing to write to Maps.rpq");
}

TEST_F(PackFolderTest, DamagedEntriesFailToRead) {
    PackBuilder pack;
    pack.Add("good.txt", "fine").AddCut("cut.bin").AddLong("long.bin");
    pack.Write(pack_);
    // The pack at pack_ is replaced before mounting, so this mount sees only the three entries
    // built here.
    auto fs = Mount();
    EXPECT_THAT(Listed(*fs), ElementsAre("good.txt", "cut.bin", "long.bin"));
    EXPECT_EQ(ReadWhole(*fs, "good.txt"), "fine");
    EXPECT_EQ(ReadWhole(*fs, "cut.bin"), "<error 8>");   // Io
    EXPECT_EQ(ReadWhole(*fs, "long.bin"), "<error 8>");  // Io: 3 bytes, not 2
    EXPECT_EQ(AtOnce(*fs, "cut.bin"), "<error 8>");
    EXPECT_EQ(AtOnce(*fs, "long.bin"), "<error 8>");
    // Opening it for writing copies its bytes first, which cannot be had either.
    uint64_t handle = 0;
    EXPECT_EQ(fs->Open("cut.bin", true, false, handle), FolderErr::Io);
    // Emptied, it needs none of them.
    WriteInPlace(*fs, "cut.bin", "mended");
    EXPECT_EQ(ReadWhole(*fs, "cut.bin"), "mended");
    EXPECT_EQ(AtOnce(*fs, "cut.bin"), "mended");  // from its held file
}

TEST_F(PackFolderTest, HidesNamesItCannotShowAndNumbersRepeatedOnes) {
    PackBuilder pack;
    // The number given with each entry shows up later as its Opaque record value, so each entry
    // can be traced through the write-back.
    pack.Add("a.txt", "first", 1).Add("../up", "hidden", 2).Add("a.txt", "second", 3);
    pack.Add("a.txt", "third", 4).Add("b.txt", "bee", 5);
    pack.Write(pack_);
    const std::vector<PackedEntry> before = EntriesOf(pack_);
    auto fs = Mount();
    // "../up" is left out of the listing; the later entries named a.txt are shown as a.txt~2 and
    // a.txt~3, numbered by their order in the pack.
    EXPECT_THAT(Listed(*fs), ElementsAre("a.txt", "a.txt~2", "a.txt~3", "b.txt"));
    EXPECT_EQ(ReadWhole(*fs, "a.txt~2"), "second");
    EXPECT_EQ(ReadWhole(*fs, "a.txt~3"), "third");

    // Written back: the hidden entry stays where it was, the second "a.txt" keeps its stored
    // name while its content changes, the third is renamed.
    WriteInPlace(*fs, "a.txt~2", "SECOND");
    ASSERT_EQ(fs->Rename("a.txt~3", "c.txt", false), FolderErr::Ok);
    // Only the new content of a.txt~2 and the rename of a.txt~3 count; the hidden entry is neither
    // changed nor removed.
    EXPECT_EQ(Sync(*fs), "wrote Maps.rpq: 1 changed, 0 added, 0 removed, 1 renamed");
    const std::vector<PackedEntry> after = EntriesOf(pack_);
    EXPECT_THAT(NamesOf(after), ElementsAre("a.txt", "../up", "a.txt", "c.txt", "b.txt"));
    // The hidden entry keeps its stored bytes and its record, 2, at index 1.
    EXPECT_EQ(after[1].Stored, before[1].Stored);
    EXPECT_EQ(after[1].Opaque, 2u);
    EXPECT_EQ(after[2].Content, "SECOND");
    EXPECT_EQ(after[3].Content, "third");
    EXPECT_EQ(after[3].Opaque, 4u);
    // Once the third a.txt is renamed, only one repeat is left, and it is still listed as a.txt~2.
    EXPECT_THAT(Listed(*fs), ElementsAre("a.txt", "a.txt~2", "c.txt", "b.txt"));
    fs->Unmounted();
}

TEST_F(PackFolderTest, NewNamesAreCheckedAsEntryNames) {
    struct Case {
        std::string name;
        FolderErr expected;
    };
    const std::vector<Case> cases = {
        {"bell\x07.txt", FolderErr::Invalid},  // a control character
        {std::string(199, 'n'), FolderErr::Ok},   {std::string(200, 'n'), FolderErr::NameTooLong},
        {"\xE6\x97\xA5.txt", FolderErr::Invalid},  // no such letter in cp1252
        {"caf\xC3\xA9.txt", FolderErr::Ok},        // stored as one cp1252 byte
    };
    PackFolderOptions options;
    // New names must be written in cp1252, so a name with a letter that code page lacks is
    // refused.
    options.Names = CodePage("cp1252");
    auto fs = Mount(options);
    for (const Case& c : cases) {
        uint64_t handle = 0;
        const FolderErr created = fs->Create(c.name, true, handle);
        EXPECT_EQ(created, c.expected) << c.name;
        if (created == FolderErr::Ok) {
            fs->Release(handle);
            EXPECT_EQ(fs->Remove(c.name), FolderErr::Ok);
        }
        // Each name is tried both as a new file and as a rename target and must give the same
        // answer both ways; accepted names are undone so sky.txt is there again for the next case.
        EXPECT_EQ(fs->Rename("sky.txt", c.name, false), c.expected) << c.name;
        if (c.expected == FolderErr::Ok) {
            ASSERT_EQ(fs->Rename(c.name, "sky.txt", false), FolderErr::Ok);
        }
    }
    // The accepted names reach the pack in its code page.
    ASSERT_EQ(fs->Rename("sky.txt", "caf\xC3\xA9.txt", false), FolderErr::Ok);
    Sync(*fs);
    // The UTF-8 é (C3 A9) reaches the pack as the single byte E9, and the renamed entry keeps
    // sky.txt's third place.
    EXPECT_THAT(NamesOf(EntriesOf(pack_)), ElementsAre("tree.tga", "rock.tga", "caf\xE9.txt"));
}

TEST_F(PackFolderTest, ReadOnlyMountsRefuseEveryChange) {
    PackFolderOptions options;
    options.ReadOnly = true;
    auto fs = Mount(options);
    uint64_t handle = 0;
    // Open is refused with either of its two flags set, not only when opened for writing.
    EXPECT_EQ(fs->Open("tree.tga", true, false, handle), FolderErr::ReadOnly);
    EXPECT_EQ(fs->Open("tree.tga", false, true, handle), FolderErr::ReadOnly);
    EXPECT_EQ(fs->Create("new.txt", false, handle), FolderErr::ReadOnly);
    EXPECT_EQ(fs->Resize("tree.tga", 0), FolderErr::ReadOnly);
    EXPECT_EQ(fs->Remove("tree.tga"), FolderErr::ReadOnly);
    EXPECT_EQ(fs->Rename("tree.tga", "oak.tga", false), FolderErr::ReadOnly);
    EXPECT_EQ(fs->SetModified("tree.tga", 1), FolderErr::ReadOnly);
    FolderFacts facts;
    ASSERT_EQ(fs->Facts("tree.tga", facts), FolderErr::Ok);
    EXPECT_FALSE(facts.Writable);
    EXPECT_EQ(ReadWhole(*fs, "tree.tga"), kTree);
    // A read-only mount makes no held files, so the held_ path is never created.
    EXPECT_FALSE(std::filesystem::exists(held_));
    const std::string before = ReadFile(pack_);
    fs->Unmounted();
    // Unmounting writes nothing back, so the pack file's bytes are unchanged.
    EXPECT_EQ(ReadFile(pack_), before);
}

// The ways editors save a file, each ending with rock.tga holding "new rock".
struct SaveCase {
    std::string label;
    // Does the save through the mounted file system; an ASSERT failing in it returns from this
    // function only, and the test goes on to its checks.
    std::function<void(FolderFileSystem&)> save;
    std::vector<std::string> names;  // the pack's entries afterwards
};

// gtest uses this overload to print a parameter, so failures name the case by its label instead of
// its bytes.
void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.label;
}

class EditorSaveTest : public PackFolderTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(EditorSaveTest, KeepsTheEntrysPlaceAndRecord) {
    const std::vector<PackedEntry> before = EntriesOf(pack_);
    auto fs = Mount();
    GetParam().save(*fs);
    EXPECT_EQ(ReadWhole(*fs, "rock.tga"), "new rock");
    // Only the start of the report is checked because BackupKept also adds an entry, so the rest
    // of the report differs between cases.
    EXPECT_THAT(Sync(*fs), HasSubstr("wrote Maps.rpq: 1 changed, "));

    const std::vector<PackedEntry> after = EntriesOf(pack_);
    EXPECT_EQ(NamesOf(after), GetParam().names);
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(after[1].Content, "new rock");
    // rock.tga's record, 22, must survive every way of saving, including those that create a new
    // file and rename it over the entry.
    EXPECT_EQ(after[1].Opaque, 22u);
    // The entries nobody touched keep their stored bytes and records.
    for (size_t i : {size_t(0), size_t(2)}) {
        EXPECT_EQ(after[i].Stored, before[i].Stored) << i;
        EXPECT_EQ(after[i].Opaque, before[i].Opaque) << i;
    }
    // Only BackupKept leaves four entries; its backup comes last, holding the old content with a
    // record of 0 as a new entry.
    if (after.size() == 4) {
        EXPECT_EQ(after[3].Content, kRock);  // the backup kept, as a new entry
        EXPECT_EQ(after[3].Opaque, 0u);
    }
    EXPECT_EQ(Listed(*fs), GetParam().names);
    fs->Unmounted();
    // Unmounting clears the held files, and the pack read again still has the same names.
    EXPECT_FALSE(std::filesystem::exists(held_));
    EXPECT_EQ(NamesOf(EntriesOf(pack_)), GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Editors, EditorSaveTest,
    ::testing::Values(
        SaveCase{"InPlace",
                 [](FolderFileSystem& fs) { WriteInPlace(fs, "rock.tga", "new rock"); },
                 {"tree.tga", "rock.tga", "sky.txt"}},
        SaveCase{"TempThenRename",
                 [](FolderFileSystem& fs) {
                     // The temporary file's name is not in the pack; renaming it over rock.tga
                     // must reuse rock.tga's place and record rather than add an entry.
                     CreateWith(fs, ".rock.tga.swp", "new rock");
                     ASSERT_EQ(fs.Rename(".rock.tga.swp", "rock.tga", false), FolderErr::Ok);
                 },
                 {"tree.tga", "rock.tga", "sky.txt"}},
        SaveCase{"TempThenRemoveThenRename",
                 [](FolderFileSystem& fs) {
                     CreateWith(fs, "rock.tga.new", "new rock");
                     ASSERT_EQ(fs.Remove("rock.tga"), FolderErr::Ok);
                     // With true set, a rename onto an existing name fails with Exists, as
                     // CreatesRemovesAndRenames shows; rock.tga was removed just before, so the
                     // name is free.
                     ASSERT_EQ(fs.Rename("rock.tga.new", "rock.tga", true), FolderErr::Ok);
                 },
                 {"tree.tga", "rock.tga", "sky.txt"}},
        SaveCase{"BackupThenWrite",
                 [](FolderFileSystem& fs) {
                     // The original is moved aside first, so the new rock.tga is created while the
                     // old entry lives on as rock.tga~.
                     ASSERT_EQ(fs.Rename("rock.tga", "rock.tga~", false), FolderErr::Ok);
                     CreateWith(fs, "rock.tga", "new rock");
                     ASSERT_EQ(fs.Remove("rock.tga~"), FolderErr::Ok);
                 },
                 {"tree.tga", "rock.tga", "sky.txt"}},
        SaveCase{"BackupKept",
                 [](FolderFileSystem& fs) {
                     ASSERT_EQ(fs.Rename("rock.tga", "rock.tga~", false), FolderErr::Ok);
                     CreateWith(fs, "rock.tga", "new rock");
                 },
                 {"tree.tga", "rock.tga", "sky.txt", "rock.tga~"}}),
    [](const auto& info) { return info.param.label; });

TEST_F(PackFolderTest, CreatesRemovesAndRenames) {
    const std::vector<PackedEntry> before = EntriesOf(pack_);
    auto fs = Mount();
    CreateWith(*fs, "new.txt", "fresh");
    uint64_t reading = 0;
    // tree.tga is opened for reading before it is removed, to check that the handle still reads
    // the entry afterwards.
    ASSERT_EQ(fs->Open("tree.tga", false, false, reading), FolderErr::Ok);
    ASSERT_EQ(fs->Remove("tree.tga"), FolderErr::Ok);
    ASSERT_EQ(fs->Rename("sky.txt", "clouds.txt", false), FolderErr::Ok);
    uint64_t handle = 0;
    EXPECT_EQ(fs->Create("new.txt", true, handle), FolderErr::Exists);
    EXPECT_EQ(fs->Rename("new.txt", "rock.tga", true), FolderErr::Exists);
    EXPECT_EQ(fs->Remove("tree.tga"), FolderErr::NotFound);
    EXPECT_EQ(fs->Rename("tree.tga", "x", false), FolderErr::NotFound);
    EXPECT_THAT(Listed(*fs), ElementsAre("rock.tga", "clouds.txt", "new.txt"));
    // A file removed while open is still read through its handle.
    std::vector<uint8_t> buffer(kTree.size() + 1);
    size_t got = 0;
    ASSERT_EQ(fs->Read(reading, 0, buffer, got), FolderErr::Ok);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + got), kTree);
    FolderFacts facts;
    ASSERT_EQ(fs->OpenFacts(reading, facts), FolderErr::Ok);
    EXPECT_EQ(facts.Size, static_cast<int64_t>(kTree.size()));
    fs->Release(reading);
    // Once released, the handle is unknown and its facts are Invalid.
    EXPECT_EQ(fs->OpenFacts(reading, facts), FolderErr::Invalid);

    EXPECT_EQ(Sync(*fs), "wrote Maps.rpq: 0 changed, 1 added, 1 removed, 1 renamed");
    std::vector<PackedEntry> after = EntriesOf(pack_);
    ASSERT_THAT(NamesOf(after), ElementsAre("rock.tga", "clouds.txt", "new.txt"));
    // tree.tga's removal moves the others down: rock.tga's stored bytes are now at index 0, and
    // sky.txt's, renamed clouds.txt, at index 1 with its record 33.
    EXPECT_EQ(after[0].Stored, before[1].Stored);
    EXPECT_EQ(after[1].Stored, before[2].Stored);
    EXPECT_EQ(after[1].Opaque, 33u);
    EXPECT_EQ(after[2].Content, "fresh");
    EXPECT_EQ(after[2].Opaque, 0u);
    // The held files went with the write-back; nothing more to write.
    EXPECT_EQ(Tree(held_), (std::set<std::string>{"lock", "manifest"}));
    EXPECT_EQ(Sync(*fs), "nothing to write to Maps.rpq");

    // The engine goes on over the new pack.
    WriteInPlace(*fs, "clouds.txt", "grey");
    // Shrinking keeps the first bytes; growing pads with zero bytes, so "fresh" becomes seven
    // bytes.
    ASSERT_EQ(fs->Resize("rock.tga", 3), FolderErr::Ok);
    EXPECT_EQ(ReadWhole(*fs, "rock.tga"), kRock.substr(0, 3));
    ASSERT_EQ(fs->Resize("new.txt", 7), FolderErr::Ok);
    EXPECT_EQ(ReadWhole(*fs, "new.txt"), std::string("fresh\0\0", 7));
    // The write to clouds.txt and the two resizes count as three changes.
    EXPECT_EQ(Sync(*fs), "wrote Maps.rpq: 3 changed, 0 added, 0 removed, 0 renamed");
    after = EntriesOf(pack_);
    ASSERT_THAT(NamesOf(after), ElementsAre("rock.tga", "clouds.txt", "new.txt"));
    EXPECT_EQ(after[0].Content, kRock.substr(0, 3));
    EXPECT_EQ(after[1].Content, "grey");
    EXPECT_EQ(after[1].Opaque, 33u);
    fs->Unmounted();
    EXPECT_FALSE(std::filesystem::exists(held_));
}

TEST_F(PackFolderTest, RenameOverAnotherEntryTakesItsPlace) {
    auto fs = Mount();
    ASSERT_EQ(fs->Rename("sky.txt", "tree.tga", false), FolderErr::Ok);
    EXPECT_THAT(Listed(*fs), ElementsAre("tree.tga", "rock.tga"));
    EXPECT_EQ(ReadWhole(*fs, "tree.tga"), "blue");
    // tree.tga is counted as removed and sky.txt as renamed, and sky.txt takes tree.tga's first
    // place, so two entries remain.
    EXPECT_EQ(Sync(*fs), "wrote Maps.rpq: 0 changed, 0 added, 1 removed, 1 renamed");
    const std::vector<PackedEntry> after = EntriesOf(pack_);
    ASSERT_THAT(NamesOf(after), ElementsAre("tree.tga", "rock.tga"));
    // sky.txt's record, with its stored bytes, under the name and in the place of tree.tga.
    EXPECT_EQ(after[0].Opaque, 33u);
    EXPECT_EQ(after[0].Stored, std::string("\x02"
                                           "bl"
                                           "\x02"
                                           "ue"));
}

TEST_F(PackFolderTest, ChangedTimesShowAndAnUnchangedCopyKeepsItsStoredBytes) {
    auto fs = Mount();
    // A time in nanoseconds; the extra 5 ns checks that digits below the second are kept.
    const int64_t when = int64_t(1700000000) * 1000000000 + 5;
    ASSERT_EQ(fs->SetModified("tree.tga", when), FolderErr::Ok);
    FolderFacts facts;
    ASSERT_EQ(fs->Facts("tree.tga", facts), FolderErr::Ok);
    EXPECT_EQ(facts.ModifiedNs, when);
    // Opened for writing and written with the same bytes: the held copy matches the entry.
    uint64_t handle = 0;
    ASSERT_EQ(fs->Open("sky.txt", true, false, handle), FolderErr::Ok);
    // Writing the bytes the entry already holds leaves the held copy equal to it.
    ASSERT_EQ(WriteAt(*fs, handle, 0, "blue"), FolderErr::Ok);
    fs->Release(handle);
    ASSERT_EQ(fs->SetModified("sky.txt", when), FolderErr::Ok);
    ASSERT_EQ(fs->Facts("sky.txt", facts), FolderErr::Ok);
    EXPECT_EQ(facts.ModifiedNs, when);
    Sync(*fs);
    // Index 2 is sky.txt; its copy matches the entry, so its stored bytes stay as they were even
    // though its time changed.
    EXPECT_EQ(EntriesOf(pack_)[2].Stored, std::string("\x02"
                                                      "bl"
                                                      "\x02"
                                                      "ue"));
}

// A window mounts at the first of "<pack name>", "(2)", "(3)", ... that is missing or an empty
// folder; a file, a link or a folder with something in it is passed over.
TEST(FreeMountFolder, TakesTheFirstMissingOrEmptyFolder) {
    TempDir base;
    const std::string pack = "/packs/maps.rpq";
    // Only the pack path's file name, maps.rpq, is used, under base; nothing exists there yet, so
    // it is free.
    EXPECT_EQ(FreeMountFolder(base.path(), pack), base / "maps.rpq");
    std::filesystem::create_directory(base / "maps.rpq");
    // A folder that exists but is empty is still free.
    EXPECT_EQ(FreeMountFolder(base.path(), pack), base / "maps.rpq");
    WriteFile(base / "maps.rpq" + "/x", "x");
    WriteFile(base / "maps.rpq (2)", "");
    std::filesystem::create_directory_symlink(base / "empty", base / "maps.rpq (3)");
    std::filesystem::create_directory(base / "empty");
    std::filesystem::create_directory(base / "maps.rpq (4)");
    // The first folder now holds a file, (2) is a file and (3) a link to an empty folder, so all
    // three are passed over and the empty folder (4) is chosen.
    EXPECT_EQ(FreeMountFolder(base.path(), pack), base / "maps.rpq (4)");
}

}  // namespace
}  // namespace rpq::test
