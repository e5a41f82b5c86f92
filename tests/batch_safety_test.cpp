// Runs that must not start: outputs over inputs, links below the target, packs that would share
// a folder, logs that name nothing to do. Each refusal leaves the disk as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "batch/replay.h"
#include "tests/batch_fixture.h"
#include "tests/support/test_util.h"
#include "toolkit/errors.h"

namespace rpq::test {
namespace {

namespace fs = std::filesystem;

// Adds RunError to BatchTest so that each refusal can be checked by its message.
class SafetyTest : public BatchTest {
  protected:
    // The run's error text, or "" when it ran.
    std::string RunError(const std::vector<std::string>& inputs, TInputKind kind,
                         const std::string& target, EntryFilter filter = {}) {
        // Only exceptions derived from Error are caught; any other exception leaves the test. The
        // outcome is not checked, so a run that stops without throwing also counts as "".
        try {
            RunRequest request;
            request.Inputs = inputs;
            request.FKind = kind;
            request.TargetDir = target;
            request.Filter = std::move(filter);
            // The request is filled in field by field, with only the inputs, the kind, the target
            // and an optional filter.
            RunBatch(state_, recorder_, request);
        } catch (const Error& e) {
            return e.what();
        }
        return "";
    }
};

// Each case builds its scene under the scratch folder and returns the run's inputs; the run goes
// into `target`. A refused run leaves every file as it was and writes no results line.
struct RefusalCase {
    // Also the generated test's name, through the naming lambda of each instantiation.
    const char* label;
    TInputKind kind;
    // It takes the fixture so that helpers such as Extracted fit this signature. It returns the
    // run's inputs as absolute paths.
    std::function<std::vector<std::string>(SafetyTest&, const std::string& root)> scene;
    const char* target;    // relative to the scratch folder
    // It is searched for as a substring, so the wording around it may change.
    const char* expected;  // part of the message
};

// The parameterised suite; both INSTANTIATE_TEST_SUITE_P calls below feed it.
class Refusal : public SafetyTest, public ::testing::WithParamInterface<RefusalCase> {};

// Builds the scene, records the whole tree and the file contents, runs, then checks that the
// message matches and that nothing changed on disk.
TEST_P(Refusal, LeavesEverythingAsItWas) {
    const RefusalCase& c = GetParam();
    std::vector<std::string> inputs;
    // If the scene throws, the test aborts before anything is recorded, so a broken setup cannot
    // pass as a refusal.
    ASSERT_NO_THROW(inputs = c.scene(*this, root_));
    // The snapshot is taken after the scene is built, so it includes every file, folder and link
    // the scene made.
    const std::set<std::string> before = Tree(root_);
    std::map<std::string, std::string> contents;
    // is_regular_file follows links, so a link to a file (such as rock.tga pointing to victim) has
    // its target's bytes recorded under the link's name.
    for (const std::string& p : before) {
        if (fs::is_regular_file(root_ + "/" + p))
            contents[p] = ReadFile(root_ + "/" + p);
    }

    // A run that succeeds returns "", so find gives npos and the expectation below fails.
    const std::string error = RunError(inputs, c.kind, root_ + "/" + c.target);

    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    // No path may appear or vanish, which also covers a target folder that did not exist before.
    EXPECT_EQ(Tree(root_), before);
    for (const auto& [p, bytes] : contents)
        EXPECT_EQ(ReadFile(root_ + "/" + p), bytes) << p;
    // No entry may be handled before the refusal.
    EXPECT_TRUE(recorder_.results.empty());
}

// `root` + "/" + `relative`, its parent folders created.
std::string At(const std::string& root, const std::string& relative) {
    // create_directories accepts parents that already exist, so scenes may call this repeatedly
    // under one folder.
    const std::string path = root + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    return path;
}

// Writes the Maps pack at root/pack and returns it as the only input. The fixture argument is
// unused; it is there to match the scene signature.
std::vector<std::string> Extracted(SafetyTest&, const std::string& root, const std::string& pack) {
    MapsPack().Write(At(root, pack));
    return {root + "/" + pack};
}

// A log of an extraction of Maps.rpq (at `pack`) into `out`, at `out`/result.log.
std::string MapsLog(const std::string& root, const std::string& pack, const std::string& out) {
    // Only the log is written, not the extracted files. It names out/Maps/TGA/tree.tga and
    // rock.tga.
    MapsPack().Write(At(root, pack));
    const std::string log = At(root, out + "/result.log");
    WriteFile(log, "#Format: RPQ\r\n#Source: " + root + "/" + pack + "\r\n#Target ARC(RLE): " +
                       root + "/" + out + "/Maps/TGA/tree.tga\r\n#Target ARC(RLE): " + root + "/" +
                       out + "/Maps/TGA/rock.tga\r\n");
    return log;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Refusal,
    ::testing::Values(
        RefusalCase{"PackOverwrittenByItsOwnEntry", ikPack,
                    [](SafetyTest&, const std::string& root) {
                        // "data" has no '.', so its entries land in the target itself.
                        PackBuilder pack;
                        pack.Add("data", "the entry").Add("x.tga", "tga");
                        // The pack sits at in/data and the target is "in", so the entry "data"
                        // would be written at in/data, over the pack itself.
                        pack.Write(At(root, "in/data"));
                        return std::vector<std::string>{root + "/in/data"};
                    },
                    "in", "it is the pack"},
        RefusalCase{"PackOverwrittenThroughAHardLink", ikPack,
                    [](SafetyTest& t, const std::string& root) {
                        auto inputs = Extracted(t, root, "in/Maps.rpq");
                        fs::create_directories(root + "/out/Maps/TGA");
                        // The hard link makes out/Maps/TGA/tree.tga the same file as the pack. The
                        // refusal must come from file identity, since the paths differ.
                        fs::create_hard_link(inputs[0], root + "/out/Maps/TGA/tree.tga");
                        return inputs;
                    },
                    "out", "it is the pack"},
        RefusalCase{"ResultLogOverAPack", ikPack,
                    [](SafetyTest&, const std::string& root) {
                        // With the target "out", the run's result log would be saved over its only
                        // input.
                        MapsPack().Write(At(root, "out/result.log"));
                        return std::vector<std::string>{root + "/out/result.log"};
                    },
                    "out", "result.log (it is the pack"},
        RefusalCase{"LinkForThePacksFolder", ikPack,
                    [](SafetyTest& t, const std::string& root) {
                        fs::create_directories(root + "/elsewhere");
                        fs::create_directories(root + "/out");
                        // The pack's own folder is a link, so writing through it would land in
                        // elsewhere.
                        fs::create_directory_symlink(root + "/elsewhere", root + "/out/Maps");
                        return Extracted(t, root, "in/Maps.rpq");
                    },
                    "out", "symbolic link"},
        RefusalCase{"LinkForAnExtensionFolder", ikPack,
                    [](SafetyTest& t, const std::string& root) {
                        fs::create_directories(root + "/elsewhere");
                        fs::create_directories(root + "/out/Maps");
                        // Here the link is one level deeper, at the extension folder.
                        fs::create_directory_symlink(root + "/elsewhere", root + "/out/Maps/TGA");
                        return Extracted(t, root, "in/Maps.rpq");
                    },
                    "out", "symbolic link"},
        RefusalCase{"LinkForAFile", ikPack,
                    [](SafetyTest& t, const std::string& root) {
                        WriteFile(root + "/victim", "keep me");
                        fs::create_directories(root + "/out/Maps/TGA");
                        // A link stands at a file the run would write. The snapshot shows victim
                        // still holding "keep me".
                        fs::create_symlink(root + "/victim", root + "/out/Maps/TGA/rock.tga");
                        return Extracted(t, root, "in/Maps.rpq");
                    },
                    "out", "symbolic link"},
        RefusalCase{
            "TwoPacksShareAFolder", ikPack,
            [](SafetyTest&, const std::string& root) {
                MapsPack().Write(At(root, "in/a.v1.rpq"));
                SoundsPack().Write(At(root, "in/a.v2.rpq"));
                // The expected message names the first pack and then "and ".
                return std::vector<std::string>{root + "/in/a.v1.rpq", root + "/in/a.v2.rpq"};
            },
            "out", "a.v1.rpq and "},
        RefusalCase{"NewPackIsTheSourcePack", ikLog,
                    [](SafetyTest&, const std::string& root) {
                        // The log's source is Data/Maps.rpq and the target is "Data", so the new
                        // pack would be written over the source.
                        return std::vector<std::string>{MapsLog(root, "Data/Maps.rpq", "out")};
                    },
                    "Data", "it is the source pack"},
        RefusalCase{"NewPackIsAReplacementFile", ikLog,
                    [](SafetyTest&, const std::string& root) {
                        const std::string log = MapsLog(root, "Data/Maps.rpq", "out");
                        fs::create_directories(root + "/out/Maps/TGA");
                        MapsPack().Write(root + "/out/Maps/TGA/tree.tga");
                        // new/Maps.rpq is a hard link to the replacement file for tree.tga, so
                        // writing the new pack would change the file it reads from.
                        fs::create_hard_link(root + "/out/Maps/TGA/tree.tga",
                                             At(root, "new/Maps.rpq"));
                        return std::vector<std::string>{log};
                    },
                    "new", "it is the replacement file"},
        RefusalCase{"NewPackIsALink", ikLog,
                    [](SafetyTest&, const std::string& root) {
                        WriteFile(root + "/victim", "keep me");
                        fs::create_directories(root + "/new");
                        // The new pack's path is a link to a file outside the target.
                        fs::create_symlink(root + "/victim", root + "/new/Maps.rpq");
                        return std::vector<std::string>{MapsLog(root, "Data/Maps.rpq", "out")};
                    },
                    "new", "symbolic link"},
        RefusalCase{"NewPackIsAFolder", ikLog,
                    [](SafetyTest&, const std::string& root) {
                        // A folder stands where the new pack would be written.
                        fs::create_directories(root + "/new/Maps.rpq");
                        return std::vector<std::string>{MapsLog(root, "Data/Maps.rpq", "out")};
                    },
                    "new", "a folder of that name"},
        RefusalCase{"TwoSourcesOneNewPack", ikLog,
                    [](SafetyTest&, const std::string& root) {
                        // Two logs with sources named Maps.rpq in different folders would both
                        // rebuild into new/Maps.rpq.
                        return std::vector<std::string>{MapsLog(root, "a/Maps.rpq", "outA"),
                                                        MapsLog(root, "b/Maps.rpq", "outB")};
                    },
                    "new", "would be rebuilt into it"},
        RefusalCase{"LogNamesNothingToDo", ikLog,
                    [](SafetyTest&, const std::string& root) {
                        WriteFile(root + "/x.log",
                                  "#Format: \r\n#Source: " + root + "/x.log\r\nsome text\r\n");
                        return std::vector<std::string>{root + "/x.log"};
                    },
                    "new", "Nothing to do"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.label; });

// A run over a list saves its own result.log: never over a log that the list names, whatever
// the spelling.
INSTANTIATE_TEST_SUITE_P(
    ListRuns, Refusal,
    ::testing::Values(RefusalCase{"ListNamesTheRunsOwnResultLog", ikList,
                                  [](SafetyTest&, const std::string& root) {
                                      // A list run into "out" would save out/result.log, which is
                                      // the very log it is given.
                                      return std::vector<std::string>{
                                          MapsLog(root, "Data/Maps.rpq", "out")};
                                  },
                                  "out", "result.log (this run saves its own result log there"},
                      RefusalCase{"ThroughDotDot", ikList,
                                  [](SafetyTest&, const std::string& root) {
                                      MapsLog(root, "Data/Maps.rpq", "out");
                                      // sub is created so that the spelling with ".." names an
                                      // existing path that comes back to out/result.log.
                                      fs::create_directories(root + "/out/sub");
                                      return std::vector<std::string>{root +
                                                                      "/out/sub/../result.log"};
                                  },
                                  "out", "it is the result log"},
                      RefusalCase{"ThroughALink", ikList,
                                  [](SafetyTest&, const std::string& root) {
                                      fs::create_symlink(MapsLog(root, "Data/Maps.rpq", "out"),
                                                         root + "/link.log");
                                      return std::vector<std::string>{root + "/link.log"};
                                  },
                                  "out", "it is the result log"},
                      RefusalCase{"ThroughAHardLink", ikList,
                                  [](SafetyTest&, const std::string& root) {
                                      fs::create_hard_link(MapsLog(root, "Data/Maps.rpq", "out"),
                                                           root + "/hard.log");
                                      return std::vector<std::string>{root + "/hard.log"};
                                  },
                                  "out", "it is the result log"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.label; });

TEST_F(SafetyTest, TheSamePackTwiceIsNoConflict) {
    const std::string maps = Path("in/Maps.rpq");
    MapsPack().Write(maps);
    fs::create_directories(root_ + "/link");
    // The link points to the same pack, so both inputs resolve to one file.
    fs::create_symlink(maps, root_ + "/link/Maps.rpq");

    // "" means no Error was thrown; two spellings of one pack do not count as two packs sharing a
    // folder.
    EXPECT_EQ(RunError({maps, root_ + "/link/Maps.rpq"}, ikPack, root_ + "/out"), "");
    EXPECT_EQ(ReadFile(root_ + "/out/Maps/TGA/tree.tga"), kTree);
}

// A link where an entry the filter leaves out would go blocks nothing: nothing is written there,
// and the link and what it points to stay as they are.
TEST_F(SafetyTest, ALinkAtTheFileOfAnEntryLeftOutIsNoObstacle) {
    const std::string maps = Path("in/Maps.rpq");
    MapsPack().Write(maps);
    fs::create_directories(root_ + "/out/Maps/TGA");
    WriteFile(root_ + "/victim", "kept");
    fs::create_symlink(root_ + "/victim", root_ + "/out/Maps/TGA/rock.tga");

    // The filter leaves out rock.tga, the entry whose file is the link.
    EXPECT_EQ(RunError({maps}, ikPack, root_ + "/out",
                       [](std::string_view name) { return name != "rock.tga"; }),
              "");
    EXPECT_EQ(ReadFile(root_ + "/out/Maps/TGA/tree.tga"), kTree);
    // The link is still a link, and its target keeps "kept".
    EXPECT_TRUE(fs::is_symlink(root_ + "/out/Maps/TGA/rock.tga"));
    EXPECT_EQ(ReadFile(root_ + "/victim"), "kept");
}

TEST_F(SafetyTest, TheTargetFolderItselfMayBeALink) {
    const std::string maps = Path("in/Maps.rpq");
    MapsPack().Write(maps);
    fs::create_directories(root_ + "/real");
    // Only the target folder is a link; the files are expected under real.
    fs::create_directory_symlink(root_ + "/real", root_ + "/out");

    EXPECT_EQ(RunError({maps}, ikPack, root_ + "/out"), "");
    EXPECT_EQ(ReadFile(root_ + "/real/Maps/TGA/tree.tga"), kTree);
}

TEST_F(SafetyTest, ListedLogUnderTheRunsResultLogIsNamedWithIt) {
    const std::string log = MapsLog(root_, "Data/Maps.rpq", "out");
    const std::string other = MapsLog(root_, "Data/Maps.rpq", "other");
    // hard.log and out/result.log are one file, so a list run into "out" would read the log it
    // saves.
    fs::create_hard_link(log, root_ + "/hard.log");

    // The message names the log by the spelling given in the input, hard.log, not by
    // out/result.log.
    EXPECT_EQ(RunError({other, root_ + "/hard.log"}, ikList, root_ + "/out"),
              "Cannot create file " + root_ +
                  "/out/result.log (this run saves its own result log there, and it is the "
                  "result log " +
                  root_ + "/hard.log, which this run reads; choose another target folder)");
    // Logs given directly save no result.log: the same log into the same folder is no conflict.
    EXPECT_EQ(RunError({root_ + "/hard.log"}, ikLog, root_ + "/out"), "");
    // This ikLog run into "out" rebuilds out/Maps.rpq and leaves the log alone.
    EXPECT_TRUE(Exists("out/Maps.rpq"));
    EXPECT_EQ(ReadFile(log), ReadFile(root_ + "/hard.log"));
    // The log still holds its "#Target" lines, so it was not replaced by a new result log.
    EXPECT_NE(ReadFile(log).find("#Target"), std::string::npos);
}

TEST_F(SafetyTest, NothingToDoCreatesNoTargetFolder) {
    // Holds only a byte-order mark and a blank line.
    WriteFile(Path("empty.log"), "\xEF\xBB\xBF\r\n");
    EXPECT_NE(RunError({root_ + "/empty.log"}, ikLog, root_ + "/new/deep").find("Nothing to do"),
              std::string::npos);
    // The refusal comes before any folder is created, not even new, the parent of new/deep.
    EXPECT_FALSE(Exists("new"));
}

TEST_F(SafetyTest, StaleTemporariesOfAKilledRunAreRemovedAndNothingElse) {
    const std::string maps = Path("in/Maps.rpq");
    MapsPack().Write(maps);
    // What a killed run leaves: a temporary beside a file it was writing. Lookalikes stay.
    ASSERT_EQ(RunError({maps}, ikPack, root_ + "/out"), "");
    const std::string dir = root_ + "/out/Maps/TGA";
    // The name is a dot, the file's name, six characters and ".rpq-tmp", beside the file it stands
    // for.
    const std::string stale = dir + "/.rock.tga.a1B2c3.rpq-tmp";
    const std::string owned = dir + "/.tree.tga.Z9y8X7.rpq-tmp";
    WriteFile(stale, "half");
    WriteFile(owned, "busy");
    // It does not end in ".rpq-tmp", so it must survive.
    WriteFile(dir + "/.rock.tga.keep", "mine");
    // A temporary at the top of the target is also expected to go, not only those in extension
    // folders.
    WriteFile(root_ + "/out/.x.rpq.abcdef.rpq-tmp", "half");
    const int fd = ::open(owned.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The exclusive lock is held through the second run, so that run must treat this temporary as
    // owned and leave it.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);  // a live run still owns it

    // The second extraction into the same folder is what removes the stale temporaries.
    ASSERT_EQ(RunError({maps}, ikPack, root_ + "/out"), "");
    ::close(fd);

    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(root_ + "/out/.x.rpq.abcdef.rpq-tmp"));
    EXPECT_TRUE(fs::exists(owned));
    EXPECT_TRUE(fs::exists(dir + "/.rock.tga.keep"));
}

}  // namespace
}  // namespace rpq::test
