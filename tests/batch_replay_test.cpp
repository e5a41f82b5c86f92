// Replay of result logs: which lines rebuild which packs, and what the replay leaves alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "batch/replay.h"
#include "tests/batch_fixture.h"
#include "toolkit/errors.h"

namespace rpq::test {
namespace {

class ReplayTest : public BatchTest {
  protected:
    void SetUp() override {
        BatchTest::SetUp();
        maps_ = Path("Data/Maps.rpq");
        sounds_ = Path("Data/Sounds.rpq");
        MapsPack().Write(maps_);
        SoundsPack().Write(sounds_);
        // Target lines name files that do not exist: every entry comes from its source pack,
        // and the rebuilt pack equals the source byte for byte.
        treeLine_ = "#Target ARC(RLE): " + root_ + Native("/Out/Maps/TGA/tree.tga");
        rockLine_ = "#Target ARC(RLE): " + root_ + Native("/Out/Maps/TGA/rock.tga");
        introLine_ = "#Target ARC(RLE): " + root_ + Native("/Out/Sounds/WAV/intro.wav");
        state_.TargetDir = Path("New");
        ForceDirectories(state_.TargetDir);
    }

    // Writes `lines` as a log, each followed by `end` (the last one by `lastEnd`), and replays it.
    void Replay(const std::vector<std::string>& lines, const std::string& end = "\r\n",
                const std::string& lastEnd = "\r\n") {
        std::string text;
        for (size_t i = 0; i < lines.size(); ++i) {
            text += lines[i] + (i + 1 == lines.size() ? lastEnd : end);
        }
        log_ = Path("Out/result.log");
        WriteFile(log_, text);
        ReplayLog(state_, recorder_, log_);
    }

    // How many of this process's descriptors are open on `path`: a replay closes every pack it
    // opened, also when an error or a stop ends it.
    static int OpenHandlesTo(const std::string& path) {
        int count = 0;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            if (std::filesystem::read_symlink(fd.path(), error) == path)
                ++count;
        }
        return count;
    }

    std::vector<std::string> ExampleLines() const {
        return {"#Format: RPQ", "#Source: " + maps_,   treeLine_, rockLine_,
                "#Format: RPQ", "#Source: " + sounds_, introLine_};
    }

    std::string maps_, sounds_, treeLine_, rockLine_, introLine_, log_;
};

struct LineEnds {
    const char* end;
    const char* lastEnd;
};

class ExampleLog : public ReplayTest, public ::testing::WithParamInterface<LineEnds> {};

TEST_P(ExampleLog, RebuildsBothPacksFromLinesTwoAndSix) {
    Replay(ExampleLines(), GetParam().end, GetParam().lastEnd);

    EXPECT_EQ(ReadFile(Path("New/Maps.rpq")), MapsPack().Build());
    EXPECT_EQ(ReadFile(Path("New/Sounds.rpq")), SoundsPack().Build());
    EXPECT_EQ(recorder_.results, (std::vector<std::string>{"tree.tga inserted from source.",
                                                           "rock.tga inserted from source.",
                                                           "intro.wav inserted from source."}));
    ASSERT_FALSE(recorder_.messages.empty());
    EXPECT_EQ(recorder_.messages.front(), "Processing result.log...");
    EXPECT_NE(
        std::find(recorder_.messages.begin(), recorder_.messages.end(), "Processing Maps.rpq..."),
        recorder_.messages.end());
    EXPECT_EQ(OpenHandlesTo(maps_), 0);
    EXPECT_EQ(OpenHandlesTo(sounds_), 0);
}

INSTANTIATE_TEST_SUITE_P(LineEnds, ExampleLog,
                         ::testing::Values(LineEnds{"\r\n", "\r\n"}, LineEnds{"\n", "\n"},
                                           LineEnds{"\r\n", ""}, LineEnds{"\r", "\r"}));

TEST_F(ReplayTest, SourceRightAfterThePreviousTargetLinesKeepsTheFormat) {
    Replay({"#Format: RPQ", "#Source: " + maps_, treeLine_, rockLine_, "#Source: " + sounds_,
            introLine_});

    EXPECT_EQ(ReadFile(Path("New/Maps.rpq")), MapsPack().Build());
    EXPECT_EQ(ReadFile(Path("New/Sounds.rpq")), SoundsPack().Build());
    EXPECT_EQ(recorder_.results.size(), 3u);
}

TEST_F(ReplayTest, SourceBeforeAnyFormatLineOpensThePackAndWritesNothing) {
    Replay({"#Source: " + maps_, treeLine_, rockLine_});

    EXPECT_FALSE(Exists("New/Maps.rpq"));
    EXPECT_TRUE(recorder_.results.empty());
    EXPECT_NE(
        std::find(recorder_.messages.begin(), recorder_.messages.end(), "Processing Maps.rpq..."),
        recorder_.messages.end());
    EXPECT_EQ(OpenHandlesTo(maps_), 0);
}

TEST_F(ReplayTest, MissingPackBeforeAnyFormatLineIsStillAnError) {
    const std::string missing = root_ + Native("/Data/Gone.rpq");
    try {
        Replay({"#Source: " + missing});
        FAIL() << "the missing pack was not reported";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file " + missing + " (No such file or directory)");
    }
}

TEST_F(ReplayTest, UnknownOrMissingFormatNameRebuildsNothing) {
    for (const std::string format : {"#Format: rpq", "#Format: ", "#Format: #Source:"}) {
        SCOPED_TRACE(format);
        Replay({"#Format: RPQ", format, "#Source: " + maps_, treeLine_, rockLine_});
        EXPECT_FALSE(Exists("New/Maps.rpq"));
        EXPECT_TRUE(recorder_.results.empty());
    }
}

TEST_F(ReplayTest, FormatLineNamingSourceKeywordOpensNothing) {
    // The second word is the format name, not a source line: the missing file is never opened.
    EXPECT_NO_THROW(Replay({"#Format: #Source: " + root_ + Native("/Data/Gone.rpq")}));
    EXPECT_TRUE(recorder_.results.empty());
}

TEST_F(ReplayTest, TargetLinesWithoutSourceDoNothing) {
    Replay({"#Format: RPQ", treeLine_, rockLine_, "", "some text"});

    EXPECT_TRUE(recorder_.results.empty());
    EXPECT_FALSE(Exists("New/Maps.rpq"));
}

TEST_F(ReplayTest, TooFewTargetLinesEndTheReplay) {
    try {
        Replay({"#Format: RPQ", "#Source: " + maps_, treeLine_});
        FAIL() << "the missing target line was not reported";
    } catch (const EListError& e) {
        EXPECT_EQ(std::string(e.what()),
                  maps_ +
                      ": List index out of bounds (3) (the log ends before entry 2 "
                      "\"rock.tga\" has its target line)");
    }
    EXPECT_FALSE(Exists("New/Maps.rpq"));
    EXPECT_EQ(OpenHandlesTo(maps_), 0);
}

// A rebuild that ends after coding entries: its results lines end with one saying that the pack
// was not written, before the error reaches the run.
TEST_F(ReplayTest, RebuildEndedAfterSomeEntriesSaysThePackWasNotWritten) {
    WriteFile(Path("Out/Maps/TGA/tree.tga"), "an edited tree");
    const std::vector<std::string> tooFewLines = {"#Format: RPQ", "#Source: " + maps_, treeLine_};
    const std::vector<std::string> rockIsAFolder = {"#Format: RPQ", "#Source: " + maps_, treeLine_,
                                                    "#Target ARC(RLE): " + root_};
    for (const auto& lines : {tooFewLines, rockIsAFolder}) {
        SCOPED_TRACE(lines.size());
        recorder_.results.clear();
        EXPECT_THROW(Replay(lines), Error);
        EXPECT_EQ(recorder_.results, (std::vector<std::string>{"tree.tga compressed succesfull.",
                                                               "Maps.rpq was not written."}));
        EXPECT_FALSE(Exists("New/Maps.rpq"));
    }

    // A stop after the first entry ends the same way (the format line's pass lets the window
    // handle its events once, the first entry once more).
    recorder_.results.clear();
    recorder_.processCalls = 0;
    recorder_.stopAfter = 2;
    EXPECT_THROW(Replay(ExampleLines()), EStopped);
    EXPECT_EQ(recorder_.results, (std::vector<std::string>{"tree.tga compressed succesfull.",
                                                           "Maps.rpq was not written."}));
    EXPECT_FALSE(Exists("New/Maps.rpq"));
}

// A log of more packs than are named at once: every pack is written whole under its name (one
// that stood there is replaced), no temporary file stays, and the results come in the log's
// order. When the last pack's lines run out, the packs complete before it still take their
// names and it alone is not written, as when each pack was named at once.
TEST_F(ReplayTest, ManyPacksOfOneLogAreAllWrittenAndNoTemporaryStays) {
    constexpr int kPacks = 70;  // more than a commit group holds by default
    const std::string edited = "an edited tree";
    WriteFile(Path("Out/Maps/TGA/tree.tga"), edited);
    std::vector<std::string> lines, names;
    for (int i = 0; i < kPacks; ++i) {
        const std::string name = "P" + std::to_string(100 + i) + ".rpq";
        names.push_back(name);
        MapsPack().Write(Path("Data/" + name));
        lines.insert(lines.end(),
                     {"#Format: RPQ", "#Source: " + Path("Data/" + name), treeLine_, rockLine_});
    }

    for (const bool lastEndsEarly : {false, true}) {
        SCOPED_TRACE(lastEndsEarly);
        std::filesystem::remove_all(Path("New"));
        WriteFile(Path("New/" + names[5]), "an old pack");
        recorder_.results.clear();
        std::vector<std::string> log = lines;
        if (lastEndsEarly) {
            log.pop_back();
            EXPECT_THROW(Replay(log), EListError);
        } else {
            Replay(log);
        }
        const int written = lastEndsEarly ? kPacks - 1 : kPacks;
        std::set<std::string> present;
        for (const auto& e : std::filesystem::directory_iterator(Path("New")))
            present.insert(e.path().filename().string());
        EXPECT_EQ(present, std::set<std::string>(names.begin(), names.begin() + written));
        const std::string tree = ReadFile(Path("New/" + names[0]));
        for (int i = 0; i < written; ++i)
            EXPECT_EQ(ReadFile(Path("New/" + names[i])), tree) << names[i];
        EXPECT_NE(tree, MapsPack().Build());  // the edited tree went in
        ASSERT_EQ(recorder_.results.size(), size_t(2 * kPacks));
        EXPECT_EQ(recorder_.results[0], "tree.tga compressed succesfull.");
        EXPECT_EQ(recorder_.results[1], "rock.tga inserted from source.");
        EXPECT_EQ(recorder_.results.back(), lastEndsEarly ? names.back() + " was not written."
                                                          : "rock.tga inserted from source.");
    }
}

TEST_F(ReplayTest, NextFormatLineTakenAsTargetLineIsConsumed) {
    // Maps has two entries with data but only one target line: the rebuild takes the next
    // pack's format line as the second (its path "RPQ" does not exist, so rock.tga comes from
    // the source), and the source line behind it keeps the format of the group before.
    Replay({"#Format: RPQ", "#Source: " + maps_, treeLine_, "#Format: RPQ", "#Source: " + sounds_,
            introLine_});

    EXPECT_EQ(ReadFile(Path("New/Maps.rpq")), MapsPack().Build());
    EXPECT_EQ(ReadFile(Path("New/Sounds.rpq")), SoundsPack().Build());
}

TEST_F(ReplayTest, TargetDirectoryEqualToTheSourcesFailsAndKeepsTheSource) {
    state_.TargetDir = root_ + Native("/Data");
    const std::string before = ReadFile(maps_);
    try {
        Replay(ExampleLines());
        FAIL() << "the rebuild over the source pack was not refused";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create file " + maps_ +
                      " (it is the source pack itself; choose another target folder)");
    }
    EXPECT_EQ(ReadFile(maps_), before);
    EXPECT_EQ(OpenHandlesTo(maps_), 0);
    EXPECT_TRUE(recorder_.results.empty());
}

// A later group whose source is the pack an earlier group of the same log wrote reads that pack
// as written (it takes its name before it is read), so the rebuild over it is refused as over its
// own source, and the pack written stays.
TEST_F(ReplayTest, ASourceTheLogWroteEarlierIsReadAsWritten) {
    WriteFile(Path("Out/Maps/TGA/tree.tga"), "an edited tree");
    const std::vector<std::string> lines = {"#Format: RPQ", "#Source: " + maps_,
                                            treeLine_,      rockLine_,
                                            "#Format: RPQ", "#Source: " + Path("New/Maps.rpq"),
                                            treeLine_,      rockLine_};
    try {
        Replay(lines);
        FAIL() << "the rebuild over the pack just written was not refused";
    } catch (const EFCreateError& e) {
        EXPECT_NE(std::string(e.what()).find("(it is the source pack itself"), std::string::npos)
            << e.what();
    }
    ASSERT_TRUE(Exists("New/Maps.rpq"));
    EXPECT_NE(ReadFile(Path("New/Maps.rpq")), MapsPack().Build());  // the edited tree went in
}

TEST_F(ReplayTest, ProjectListLogOpensEveryNamedLogAndWritesNothing) {
    const std::string logA = Path("Logs/a.log");
    WriteFile(logA, "#Format: RPQ\r\n");
    Replay({"#Format: ", "#Source: " + logA});
    EXPECT_FALSE(Exists("New/a.log"));
    EXPECT_EQ(OpenHandlesTo(logA), 0);

    const std::string gone = root_ + Native("/Logs/gone.log");
    try {
        Replay({"#Format: ", "#Source: " + logA, "#Format: ", "#Source: " + gone});
        FAIL() << "the missing log was not reported";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file " + gone + " (No such file or directory)");
    }
}

TEST_F(ReplayTest, SourcePathsWithBlanksAndPastTwoHundredFiftyFiveBytesReplay) {
    const std::string deep =
        "My Packs/" + std::string(120, 'd') + Native("/") + std::string(120, 'e');
    const std::string spaced = Path(deep + Native("/Maps.rpq"));
    ASSERT_GT(spaced.size(), 255u);
    MapsPack().Write(spaced);

    Replay({"#Format: RPQ", "#Source: " + spaced + "  ", treeLine_, rockLine_});

    EXPECT_EQ(ReadFile(Path("New/Maps.rpq")), MapsPack().Build());
}

TEST_F(ReplayTest, RelativePathsAreTakenFromTheLogsFolder) {
    // The log lies in Out/ and names its pack and files relative to itself; the process is
    // somewhere else entirely.
    WriteFile(Path("Out/Maps/TGA/tree.tga"), "an edited tree");
    std::filesystem::current_path("/");

    Replay({"#Format: RPQ", "#Source: ../Data/Maps.rpq", "#Target ARC(RLE): Maps/TGA/tree.tga",
            "#Target ARC(RLE): Maps/TGA/rock.tga"});

    EXPECT_EQ(recorder_.results, (std::vector<std::string>{"tree.tga compressed succesfull.",
                                                           "rock.tga inserted from source."}));
    PackBuilder expected;
    expected.Add("tree.tga", "an edited tree").AddEmpty("shadow.tga").Add("rock.tga", kRock);
    EXPECT_EQ(ReadFile(Path("New/Maps.rpq")), expected.Build());
}

TEST_F(ReplayTest, ByteOrderMarkAndBlanksBeforeKeywordsAreRead) {
    Replay({"\xEF\xBB\xBF#Format: RPQ", "  \t#Source: " + maps_, treeLine_, rockLine_});
    EXPECT_EQ(ReadFile(Path("New/Maps.rpq")), MapsPack().Build());
    EXPECT_EQ(recorder_.results.size(), 2u);
}

TEST_F(ReplayTest, EmptyLogHasNothingToDo) {
    EXPECT_NO_THROW(Replay({}, "", ""));
    EXPECT_EQ(recorder_.maximum, -1);
    EXPECT_TRUE(recorder_.results.empty());
}

TEST_F(ReplayTest, MissingLogIsAnOpenError) {
    const std::string gone = root_ + Native("/gone.log");
    try {
        ReplayLog(state_, recorder_, gone);
        FAIL() << "the missing log was not reported";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file " + gone + " (No such file or directory)");
    }
}

TEST_F(ReplayTest, StopBetweenLinesEndsTheReplay) {
    recorder_.stopAfter = 1;  // the user presses Stop while the first line is handled
    EXPECT_THROW(Replay(ExampleLines()), EStopped);
    EXPECT_FALSE(Exists("New/Maps.rpq"));
    EXPECT_EQ(OpenHandlesTo(maps_), 0);
}

TEST_F(ReplayTest, ProgressFollowsTheLines) {
    Replay({"text", "more text", "#Format: RPQ"});
    EXPECT_EQ(recorder_.maximum, 2);
    EXPECT_EQ(recorder_.position, 3);
    EXPECT_EQ(recorder_.processCalls, 3);
}

}  // namespace
}  // namespace rpq::test
