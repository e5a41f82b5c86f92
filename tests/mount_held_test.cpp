// The pack folder's held changes: a pack changed on disk is not overwritten, a mount abandoned
// as a kill would leave it is taken back or discarded, a write-back that put its pack in place
// is recognised, and one pack is mounted once at a time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/mount_support.h"
#include "toolkit/errors.h"
#include "toolkit/held_files.h"

namespace rpq::test {
namespace {

using ::testing::ElementsAre;

// Leaves the held changes of a mount that was never unmounted: tree.tga written, new.txt made,
// sky.txt removed, rock.tga renamed to stone.tga.
void AbandonChangedMount(const std::string& pack) {
    auto fs = OpenPackFolder(pack, {});
    WriteInPlace(*fs, "tree.tga", "new tree");
    CreateWith(*fs, "new.txt", "fresh");
    ASSERT_EQ(fs->Remove("sky.txt"), FolderErr::Ok);
    ASSERT_EQ(fs->Rename("rock.tga", "stone.tga", false), FolderErr::Ok);
    // Destroyed without Unmounted: what a kill leaves.
}

PackFolderOptions Earlier(PackFolderOptions::Held held) {
    PackFolderOptions options;
    options.Earlier = held;
    return options;
}

TEST_F(PackFolderTest, APackChangedOnDiskIsNotOverwritten) {
    auto fs = Mount();
    WriteInPlace(*fs, "tree.tga", "new tree");
    PackBuilder other;
    other.Add("other.txt", "someone else's");
    other.Write(pack_);
    const std::string theirs = ReadFile(pack_);
    const std::string answer = Sync(*fs, FolderErr::Io);
    EXPECT_EQ(answer,
              "Maps.rpq changed on disk since it was mounted; it is not overwritten and "
              "the changes stay in " +
                  held_);
    EXPECT_EQ(ReadFile(pack_), theirs);
    // Unmounted, it keeps them too.
    fs->Unmounted();
    EXPECT_EQ(ReadFile(pack_), theirs);
    EXPECT_TRUE(std::filesystem::exists(held_ + "/manifest"));
    EXPECT_EQ(ErrorText<EHeldChanges>([&] { Mount(); }),
              "held changes of an earlier mount of Maps.rpq are in " + held_ +
                  ": mount with --recover to take them back or --discard to remove them");
    // Its changes cannot be put on another pack.
    EXPECT_EQ(ErrorText<EHeldChanges>([&] { Mount(Earlier(PackFolderOptions::Held::Recover)); }),
              "Maps.rpq changed on disk since the earlier mount whose held changes are in " +
                  held_ + "; they stay there: mount with --discard to remove them");
    EXPECT_TRUE(std::filesystem::exists(held_ + "/manifest"));
}

TEST_F(PackFolderTest, RecoversTheChangesOfAnAbandonedMount) {
    const std::vector<PackedEntry> before = EntriesOf(pack_);
    AbandonChangedMount(pack_);
    EXPECT_EQ(ErrorText<EHeldChanges>([&] { Mount(); }),
              "held changes of an earlier mount of Maps.rpq are in " + held_ +
                  ": mount with --recover to take them back or --discard to remove them");
    EXPECT_EQ(ReadFile(pack_), MapsPack().Build());

    auto fs = Mount(Earlier(PackFolderOptions::Held::Recover));
    EXPECT_THAT(Listed(*fs), ElementsAre("tree.tga", "stone.tga", "new.txt"));
    EXPECT_EQ(ReadWhole(*fs, "tree.tga"), "new tree");
    EXPECT_EQ(ReadWhole(*fs, "stone.tga"), kRock);
    EXPECT_EQ(ReadWhole(*fs, "new.txt"), "fresh");
    fs->Unmounted();
    EXPECT_FALSE(std::filesystem::exists(held_));
    const std::vector<PackedEntry> after = EntriesOf(pack_);
    ASSERT_THAT(NamesOf(after), ElementsAre("tree.tga", "stone.tga", "new.txt"));
    EXPECT_EQ(after[0].Content, "new tree");
    EXPECT_EQ(after[0].Opaque, 11u);
    EXPECT_EQ(after[1].Stored, before[1].Stored);
    EXPECT_EQ(after[1].Opaque, 22u);
    EXPECT_EQ(after[2].Content, "fresh");
}

TEST_F(PackFolderTest, DiscardsTheChangesOfAnAbandonedMount) {
    AbandonChangedMount(pack_);
    auto fs = Mount(Earlier(PackFolderOptions::Held::Discard));
    EXPECT_THAT(Listed(*fs), ElementsAre("tree.tga", "rock.tga", "sky.txt"));
    EXPECT_EQ(ReadWhole(*fs, "tree.tga"), kTree);
    EXPECT_EQ(Tree(held_), (std::set<std::string>{"lock", "manifest"}));
    fs->Unmounted();
    EXPECT_FALSE(std::filesystem::exists(held_));
    EXPECT_EQ(ReadFile(pack_), MapsPack().Build());
}

TEST_F(PackFolderTest, AnAbandonedMountWithoutChangesLeavesNothingToRecover) {
    {
        auto fs = Mount();
        EXPECT_EQ(ReadWhole(*fs, "tree.tga"), kTree);
    }
    auto fs = Mount();
    EXPECT_THAT(Listed(*fs), ElementsAre("tree.tga", "rock.tga", "sky.txt"));
}

// The manifest of an abandoned mount, with a "written" line for the pack now at `pack`: what a
// mount killed after its write-back put the new pack in place, before it cleared up, leaves.
void SayWrittenBack(const std::string& manifest, const std::string& pack) {
    const std::optional<FileFacts> facts = GetFileFacts(pack);
    ASSERT_TRUE(facts);
    std::string text = ReadFile(manifest);
    const size_t next = text.find("\nnext ");
    ASSERT_NE(next, std::string::npos);
    text.insert(next + 1, "written " + std::to_string(facts->Identity.device) + " " +
                              std::to_string(facts->Identity.inode) + " " +
                              std::to_string(facts->Size) + " " +
                              std::to_string(facts->ModifiedNs) + "\n");
    WriteFile(manifest, text);
}

TEST_F(PackFolderTest, AWriteBackThatPutItsPackInPlaceIsRecognised) {
    AbandonChangedMount(pack_);
    const std::string manifest = held_ + "/manifest";
    const std::string earlier = ReadFile(manifest);
    // The changes reach the pack (here by a recovering mount, itself abandoned afterwards).
    {
        auto fs = Mount(Earlier(PackFolderOptions::Held::Recover));
        EXPECT_EQ(Sync(*fs), "wrote Maps.rpq: 1 changed, 1 added, 1 removed, 1 renamed");
    }
    const std::string written = ReadFile(pack_);
    WriteFile(manifest, earlier);
    SayWrittenBack(manifest, pack_);

    // Whatever the mount asks for, the changes are in the pack: the held folder is cleared.
    auto fs = Mount();
    EXPECT_THAT(Listed(*fs), ElementsAre("tree.tga", "stone.tga", "new.txt"));
    EXPECT_EQ(ReadWhole(*fs, "tree.tga"), "new tree");
    EXPECT_EQ(Tree(held_), (std::set<std::string>{"lock", "manifest"}));
    fs->Unmounted();
    EXPECT_EQ(ReadFile(pack_), written);
    EXPECT_FALSE(std::filesystem::exists(held_));
}

TEST_F(PackFolderTest, AWriteBackKilledBeforeItsPackTookTheNameIsRecovered) {
    AbandonChangedMount(pack_);
    const std::string manifest = held_ + "/manifest";
    // A "written" line for a pack that never took the name: the pack is the one mounted.
    const TempDir elsewhere;
    MapsPack().Write(elsewhere / "never.rpq");
    SayWrittenBack(manifest, elsewhere / "never.rpq");
    EXPECT_THROW(Mount(), EHeldChanges);
    auto fs = Mount(Earlier(PackFolderOptions::Held::Recover));
    EXPECT_THAT(Listed(*fs), ElementsAre("tree.tga", "stone.tga", "new.txt"));
    EXPECT_EQ(ReadWhole(*fs, "tree.tga"), "new tree");
}

TEST_F(PackFolderTest, OnePackIsMountedOnceAtATime) {
    auto first = Mount();
    EXPECT_EQ(ErrorText<EPackError>([&] { Mount(); }),
              "Maps.rpq is mounted already (its held folder " + held_ + " is in use)");
    PackFolderOptions readOnly;
    readOnly.ReadOnly = true;
    EXPECT_THROW(Mount(readOnly), EPackError);
    first->Unmounted();
    first.reset();
    EXPECT_NO_THROW(Mount());
}

TEST_F(PackFolderTest, NamesShownOnlyDifferentlyAreNoChangesToRecover) {
    PackBuilder pack;
    pack.Add("a.txt", "first").Add("a.txt", "second");
    pack.Write(pack_);
    {
        auto fs = Mount();
        ASSERT_EQ(fs->Remove("a.txt"), FolderErr::Ok);
        EXPECT_EQ(Sync(*fs), "wrote Maps.rpq: 0 changed, 0 added, 1 removed, 0 renamed");
        // The pack holds one "a.txt" now, still shown as "a.txt~2" here; then a kill.
        EXPECT_THAT(Listed(*fs), ElementsAre("a.txt~2"));
    }
    auto fs = Mount();
    EXPECT_THAT(Listed(*fs), ElementsAre("a.txt"));
    EXPECT_EQ(ReadWhole(*fs, "a.txt"), "second");
}

TEST_F(PackFolderTest, AManifestItCannotReadIsRefused) {
    AbandonChangedMount(pack_);
    const std::string manifest = held_ + "/manifest";
    const std::string good = ReadFile(manifest);
    const size_t node = good.find("\nnode ");
    ASSERT_NE(node, std::string::npos);
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"not a manifest\n", manifest + " is not a manifest of held changes"},
        {good.substr(0, node + 1) + "node 7 - ../x x61 x61\n",
         manifest + " is damaged (held file \"../x\")"},
        {good.substr(0, node + 1) + "node 7 9 - x61 x61\n", manifest + " is damaged (record 9)"},
    };
    for (const Case& c : cases) {
        WriteFile(manifest, c.text);
        EXPECT_EQ(ErrorText<EPackError>([&] { Mount(Earlier(PackFolderOptions::Held::Recover)); }),
                  c.error);
    }
}

TEST_F(PackFolderTest, AHeldFolderThatCannotBeMadeRefusesAWritableMount) {
    WriteFile(held_, "a file where the folder goes");
    EXPECT_EQ(ErrorText<EFCreateError>([&] { Mount(); }),
              "Cannot create file " + held_ + " (File exists)");
    PackFolderOptions readOnly;
    readOnly.ReadOnly = true;
    auto fs = Mount(readOnly);
    EXPECT_EQ(ReadWhole(*fs, "rock.tga"), kRock);
}

TEST_F(PackFolderTest, HeldFolderLiesBesideThePack) {
    EXPECT_EQ(HeldFolderOf("/data/Maps.rpq"), "/data/.Maps.rpq.rpq-held");
}

}  // namespace
}  // namespace rpq::test
