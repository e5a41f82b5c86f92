// The run over the input list: the result log it writes, what it saves, stops and errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "batch/preflight.h"
#include "packs/pack_format.h"
#include "tests/batch_fixture.h"
#include "toolkit/errors.h"

namespace rpq::test {
namespace {

class RunTest : public BatchTest {};

TEST_F(RunTest, TwoPacksWriteTheSevenLineResultLog) {
    const std::string maps = Path("Data/Maps.rpq"), sounds = Path("Data/Sounds.rpq");
    MapsPack().Write(maps);
    SoundsPack().Write(sounds);
    const std::string out = Path("Out");
    const std::string cwd = GetCurrentDir();

    EXPECT_EQ(Run({maps, sounds}, ikPack, out), RunOutcome::Completed);

    const std::string expected =
        "#Format: RPQ\r\n"
        "#Source: " +
        maps +
        "\r\n"
        "#Target ARC(RLE): " +
        out + Native("/Maps/TGA/tree.tga") +
        "\r\n"
        "#Target ARC(RLE): " +
        out + Native("/Maps/TGA/rock.tga") +
        "\r\n"
        "#Format: RPQ\r\n"
        "#Source: " +
        sounds +
        "\r\n"
        "#Target ARC(RLE): " +
        out + Native("/Sounds/WAV/intro.wav\r\n");
    EXPECT_EQ(ReadFile(out + Native("/result.log")), expected);
    EXPECT_EQ(ReadFile(out + Native("/Maps/TGA/tree.tga")), kTree);
    EXPECT_EQ(ReadFile(out + Native("/Sounds/WAV/intro.wav")), kIntro);
    EXPECT_EQ(recorder_.results, (std::vector<std::string>{"tree.tga decompressed sucessfully.",
                                                           "rock.tga decompressed sucessfully.",
                                                           "intro.wav decompressed sucessfully."}));
    // The run clears the status and the progress at its end; the process's current directory
    // is none of its business.
    ASSERT_FALSE(recorder_.messages.empty());
    EXPECT_EQ(recorder_.messages.back(), "");
    EXPECT_EQ(recorder_.position, 0);
    EXPECT_EQ(GetCurrentDir(), cwd);
    EXPECT_EQ(state_.TargetDir, out);
}

// Before an extraction writes over an earlier one, a front end can learn which files hold other
// bytes than it would write (the user's edits): not the untouched ones, not the missing ones,
// not those of entries the filter leaves out; an insertion has none.
TEST_F(RunTest, FilesAnExtractionWouldChangeAreTheEditedOnes) {
    const std::string maps = Path("Data/Maps.rpq"), sounds = Path("Data/Sounds.rpq");
    MapsPack().Write(maps);
    SoundsPack().Write(sounds);
    const std::string out = Path("Out");
    ASSERT_EQ(Run({maps, sounds}, ikPack, out), RunOutcome::Completed);
    RunRequest request = Request({maps, sounds}, ikPack, out);
    EXPECT_TRUE(FilesAnExtractionWouldChange(request).empty());

    WriteFile(out + Native("/Maps/TGA/rock.tga"), "edited rock");
    WriteFile(out + Native("/Sounds/WAV/intro.wav"), kIntro + "!");
    std::filesystem::remove(out + Native("/Maps/TGA/tree.tga"));
    EXPECT_EQ(FilesAnExtractionWouldChange(request),
              (std::vector<std::string>{out + Native("/Maps/TGA/rock.tga"),
                                        out + Native("/Sounds/WAV/intro.wav")}));
    request.Filter = [](std::string_view name) { return name != "intro.wav"; };
    EXPECT_EQ(FilesAnExtractionWouldChange(request),
              (std::vector<std::string>{out + Native("/Maps/TGA/rock.tga")}));
    EXPECT_TRUE(
        FilesAnExtractionWouldChange(Request({out + Native("/result.log")}, ikLog, out)).empty());
}

TEST_F(RunTest, ProjectListRunSavesFormatLinesEndingAfterTheBlank) {
    // Two earlier extractions, each with its own result.log.
    const std::string maps = Path("Data/Maps.rpq"), sounds = Path("Data/Sounds.rpq");
    MapsPack().Write(maps);
    SoundsPack().Write(sounds);
    ASSERT_EQ(Run({maps}, ikPack, Path("Out")), RunOutcome::Completed);
    ASSERT_EQ(Run({sounds}, ikPack, Path("Mods")), RunOutcome::Completed);
    const std::string logA = Path("Out/result.log"), logB = Path("Mods/result.log");

    const std::string target = Path("New");
    EXPECT_EQ(Run({logA, logB}, ikList, target), RunOutcome::Completed);

    EXPECT_EQ(ReadFile(target + Native("/result.log")),
              "#Format: \r\n#Source: " + logA + "\r\n#Format: \r\n#Source: " + logB + "\r\n");
    // Both logs were replayed: every entry's file still exists, so each is re-compressed.
    EXPECT_TRUE(Exists("New/Maps.rpq"));
    EXPECT_TRUE(Exists("New/Sounds.rpq"));
    EXPECT_EQ(recorder_.results, (std::vector<std::string>{"tree.tga compressed succesfull.",
                                                           "rock.tga compressed succesfull.",
                                                           "intro.wav compressed succesfull."}));
}

TEST_F(RunTest, RunOverLogsSavesNothingAndKeepsAnExistingResultLog) {
    const std::string maps = Path("Data/Maps.rpq");
    MapsPack().Write(maps);
    ASSERT_EQ(Run({maps}, ikPack, Path("Out")), RunOutcome::Completed);
    const std::string log = Path("Out/result.log");
    const std::string before = "an earlier result.log\r\n";
    WriteFile(Path("New/result.log"), before);

    EXPECT_EQ(Run({log}, ikLog, Path("New")), RunOutcome::Completed);

    EXPECT_EQ(ReadFile(Path("New/result.log")), before);
    EXPECT_TRUE(Exists("New/Maps.rpq"));
    // The lines were built all the same; only the save is left out.
    EXPECT_EQ(state_.ResultLog.Lines(), (std::vector<std::string>{"#Format: ", "#Source: " + log}));
}

TEST_F(RunTest, EmptyListDoesNothing) {
    recorder_.results = {"from an earlier run"};
    state_.ResultLog.Add("#Format: RPQ");
    const std::string out = Path("Out");

    EXPECT_EQ(Run({}, ikPack, out), RunOutcome::Empty);

    EXPECT_EQ(recorder_.results, std::vector<std::string>{"from an earlier run"});
    EXPECT_EQ(state_.ResultLog.Count(), 1);
    EXPECT_FALSE(Exists("Out/result.log"));
}

TEST_F(RunTest, SecondRunClearsResultsAndResultLogFirst) {
    const std::string maps = Path("Data/Maps.rpq"), sounds = Path("Data/Sounds.rpq");
    MapsPack().Write(maps);
    SoundsPack().Write(sounds);
    ASSERT_EQ(Run({maps}, ikPack, Path("Out")), RunOutcome::Completed);
    ASSERT_EQ(Run({sounds}, ikPack, Path("Out")), RunOutcome::Completed);

    EXPECT_EQ(recorder_.results, std::vector<std::string>{"intro.wav decompressed sucessfully."});
    EXPECT_EQ(state_.ResultLog.Count(), 3);
    EXPECT_EQ(ReadFile(Path("Out/result.log")), "#Format: RPQ\r\n#Source: " + sounds +
                                                    "\r\n#Target ARC(RLE): " + Path("Out") +
                                                    Native("/Sounds/WAV/intro.wav\r\n"));
}

TEST_F(RunTest, ErrorEndsTheRunWithoutResultLog) {
    const std::string maps = Path("Data/Maps.rpq"), sounds = Path("Data/Sounds.rpq");
    MapsPack().Write(maps);
    SoundsPack().Write(sounds);
    const std::string missing = root_ + Native("/Data/Missing.rpq");

    try {
        Run({maps, missing, sounds}, ikPack, Path("Out"));
        FAIL() << "the missing pack was not reported";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file " + missing + " (No such file or directory)");
    }
    EXPECT_FALSE(Exists("Out/result.log"));
    EXPECT_TRUE(Exists("Out/Maps/TGA/tree.tga"));  // files already written stay
    EXPECT_FALSE(Exists("Out/Sounds"));            // later inputs are not handled
    EXPECT_EQ(state_.ResultLog.Count(), 6);        // Maps' four lines, then the missing one's two
}

TEST_F(RunTest, StopBetweenInputsSavesNoResultLog) {
    const std::string maps = Path("Data/Maps.rpq"), sounds = Path("Data/Sounds.rpq");
    MapsPack().Write(maps);
    SoundsPack().Write(sounds);
    const std::string out = Path("Out");
    ForceDirectories(out);
    RunRequest request = Request({maps, sounds}, ikPack, out);
    // The user presses Stop while the first pack is extracted.
    recorder_.onInputEnd = [&](std::string_view) { recorder_.stop = true; };

    const RunOutcome outcome = RunBatch(state_, recorder_, request);

    EXPECT_EQ(outcome, RunOutcome::Stopped);
    EXPECT_EQ(recorder_.inputs, std::vector<std::string>{maps});
    EXPECT_EQ(recorder_.ended, std::vector<std::string>{maps});
    EXPECT_FALSE(Exists("Out/Sounds"));
    EXPECT_FALSE(Exists("Out/result.log"));
    EXPECT_EQ(recorder_.results, (std::vector<std::string>{"tree.tga decompressed sucessfully.",
                                                           "rock.tga decompressed sucessfully."}));
}

TEST_F(RunTest, StopInsideAnInputEndsTheRunTheSameWay) {
    const std::string maps = Path("Data/Maps.rpq");
    MapsPack().Write(maps);
    const std::string out = Path("Out");
    RunRequest request = Request({maps, maps}, ikPack, out);

    recorder_.stopAfter = 1;  // after the first entry of the first pack

    const RunOutcome outcome = RunBatch(state_, recorder_, request);

    EXPECT_EQ(outcome, RunOutcome::Stopped);
    EXPECT_FALSE(Exists("Out/result.log"));
    EXPECT_EQ(recorder_.results, std::vector<std::string>{"tree.tga decompressed sucessfully."});
    // The input stopped inside is ended all the same, and the next one never begins.
    EXPECT_EQ(recorder_.inputs, std::vector<std::string>{maps});
    EXPECT_EQ(recorder_.ended, std::vector<std::string>{maps});
}

// A damaged pack among several: the message names the pack, the entry and what is wrong.
struct DamageCase {
    const char* label;
    std::function<void(PackBuilder&)> damage;
    const char* message;  // after the pack's path
};

class DamagedPack : public RunTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedPack, ErrorNamesThePackTheEntryAndTheCause) {
    const std::string maps = Path("Data/Maps.rpq"), bad = Path("Data/bad.rpq");
    MapsPack().Write(maps);
    PackBuilder pack;
    pack.Add("first.txt", "fine").Add("tree.tga", kTree);
    GetParam().damage(pack);
    pack.Write(bad);

    try {
        Run({maps, bad}, ikPack, Path("Out"));
        FAIL() << "the damage was not reported";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), bad + ": " + GetParam().message);
    }
    EXPECT_FALSE(Exists("Out/bad/TXT/first.txt"));  // nothing of the damaged pack is written
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedPack,
    ::testing::Values(
        DamageCase{"BlockPastTheEnd", [](PackBuilder& p) { p.Entries()[1].offset = 100000; },
                   "Stream read error (entry 1 \"tree.tga\" lies past the end of the "
                   "pack)"},
        DamageCase{"DirectoryPastTheEnd", [](PackBuilder& p) { p.Count(9); },
                   "Stream read error (the directory of 9 entries runs past the end of "
                   "the pack)"},
        DamageCase{"DamagedData",
                   [](PackBuilder& p) {
                       p.Entries()[0].stored =
                           "\x05"
                           "ab";
                   },
                   "Stream read error (entry 0 \"first.txt\" holds damaged data)"}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.label; });

TEST_F(RunTest, KeepGoingReportsFailedInputsAndSavesTheOthersGroups) {
    const std::string maps = Path("Data/Maps.rpq"), sounds = Path("Data/Sounds.rpq");
    const std::string bad = Path("Data/bad.rpq"), missing = root_ + Native("/Data/Missing.rpq");
    MapsPack().Write(maps);
    SoundsPack().Write(sounds);
    PackBuilder damaged;
    damaged.Add("a.txt", "aaaa").Add("b.txt", "bbbb");
    damaged.Entries()[1].stored =
        "\x05"
        "ab";  // a literal record that is cut short
    damaged.Write(bad);
    const std::string out = Path("Out");
    RunRequest request = Request({maps, bad, missing, sounds}, ikPack, out);
    request.KeepGoing = true;
    std::vector<InputFailure> failures;

    const RunOutcome outcome = RunBatch(state_, recorder_, request, &failures);

    EXPECT_EQ(outcome, RunOutcome::Failures);
    ASSERT_EQ(failures.size(), 2u) << (failures.empty() ? "" : failures[0].Message);
    EXPECT_EQ(failures[0].Input, bad);
    EXPECT_EQ(failures[0].Message,
              bad + ": Stream read error (entry 1 \"b.txt\" holds damaged data)");
    EXPECT_EQ(failures[1].Input, missing);
    EXPECT_EQ(ReadFile(out + Native("/result.log")),
              "#Format: RPQ\r\n#Source: " + maps + "\r\n#Target ARC(RLE): " + out +
                  Native("/Maps/TGA/tree.tga\r\n#Target ARC(RLE): ") + out +
                  Native("/Maps/TGA/rock.tga\r\n#Format: RPQ\r\n#Source: ") + sounds +
                  "\r\n#Target ARC(RLE): " + out + Native("/Sounds/WAV/intro.wav\r\n"));
}

TEST(SummaryLineTest, NamesTheInputByItsFullPathOnce) {
    const std::string input = Native("/data/in/Maps.rpq");
    struct Case {
        std::string message, line;
    };
    const std::vector<Case> cases = {
        // The lead of the input's file name gives way to its full path.
        {"Maps.rpq: Stream read error (entry 1 \"b.txt\" holds damaged data)",
         input + ": Stream read error (entry 1 \"b.txt\" holds damaged data)"},
        // A message that names the full path already stays as it is.
        {"Cannot open file " + input + " (No such file or directory)",
         "Cannot open file " + input + " (No such file or directory)"},
        {input + ": Stream read error", input + ": Stream read error"},
        // Any other message is led by the full path.
        {"List index out of bounds (3)", input + ": List index out of bounds (3)"},
        // Another file's name as the lead is not the input's.
        {"Sounds.rpq: Stream read error", input + ": Sounds.rpq: Stream read error"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SummaryLine(InputFailure{input, c.message}), c.line) << c.message;
}

TEST_F(RunTest, ProjectListEntriesAreTakenFromTheListsFolder) {
    // A path that is absolute on this system ("/abs.log" is relative to the drive on Windows).
    const std::string absolute =
        std::filesystem::path("/abs.log").is_absolute() ? "/abs.log" : "C:\\abs.log";
    WriteFile(Path("Lists/all.lst"),
              "\xEF\xBB\xBF../Out/result.log\r\n\r\n   \r\n" + absolute + "\r\n");
    std::filesystem::current_path("/");
    EXPECT_EQ(LoadProjectList(root_ + Native("/Lists/all.lst")),
              (std::vector<std::string>{root_ + Native("/Out/result.log"), absolute}));
}

TEST_F(RunTest, ProcessInputIgnoresKindNone) {
    state_.TargetDir = Path("Out");
    EXPECT_NO_THROW(ProcessInput(state_, recorder_, ikNone, root_ + Native("/nothing")));
    EXPECT_TRUE(recorder_.results.empty());
}

// A pack read from standard input is kept whole under a plain name in the target, which is made
// when missing; any other name is refused before anything is created.
TEST_F(RunTest, KeepPackCopyWritesAPlainNameOnlyAndReplacesWhatStoodThere) {
    const std::string pack = MapsPack().Build();
    const MemoryStream bytes = StreamOf(pack);
    for (const std::string name :
         {"", ".", "..", "a/b.rpq", "a\\b.rpq", "result.log", "Result.LOG", "x\ny"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(IsPackCopyName(name));
        EXPECT_EQ(ErrorText<ERunRefused>([&] {
                      KeepPackCopy(bytes, root_ + Native("/Out"), name);
                  }).find(" cannot name the copy of standard input's pack"),
                  QuotedName(name).size());
        EXPECT_FALSE(Exists("Out"));
    }
    for (const std::string name : {"Maps.rpq", "Result.LOG.rpq", "maps"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(IsPackCopyName(name));
        const std::string path = root_ + Native("/Out/deep/" + name);
        WriteFile(Path("Out/deep/" + name), "an older pack, longer than the one that replaces it");
        EXPECT_EQ(KeepPackCopy(bytes, root_ + Native("/Out/deep"), name), path);
        EXPECT_EQ(ReadFile(path), pack);
        std::filesystem::remove_all(Path("Out/deep"));
        EXPECT_EQ(KeepPackCopy(bytes, root_ + Native("/Out/deep"), name), path);
        EXPECT_EQ(ReadFile(path), pack);
        EXPECT_EQ(Tree(root_ + Native("/Out/deep")), std::set<std::string>{name});
        std::filesystem::remove_all(Path("Out"));
    }
}

}  // namespace
}  // namespace rpq::test
