// Rebuilding packs from a source pack and the target lines of a result log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "batch/replay.h"
#include "batch/result_log.h"
#include "batch/run.h"
#include "codecs/codec.h"
#include "packs/extract.h"
#include "packs/pack_format.h"
#include "packs/rebuild.h"
#include "packs/verify.h"
#include "tests/support/pack_builder.h"
#include "tests/support/recorder.h"
#include "tests/support/test_util.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/streams.h"
#include "toolkit/string_list.h"

namespace rpq {
namespace {

namespace fs = std::filesystem;
using test::ErrorText;
using test::PackBuilder;
using test::ReadFile;
using test::Recorder;
using test::TempDir;
using test::Tree;
using test::WriteFile;
using ::testing::ElementsAre;

// The rebuild a replay starts for a source line: a plan from the log's lines from `firstLine`
// on; returns the first line not taken.
int RebuildFromLines(const std::string& newPath, int firstLine, FileStream& source,
                     const StringList& lines, TTCodec& codec, Recorder& feedback) {
    // Starts at firstLine so that a plan that takes no line leaves the answer at firstLine.
    // EmptySourceGivesFourZeroBytesAndConsumesNoLine relies on this: its Rebuild(3) must return 3
    // with no lines at all.
    int next = firstLine;
    // RebuildPack asks the callback for a plan once it has the source directory. The lambda
    // captures next by reference, so the line count PlanFromLines writes back reaches the return
    // value of this function.
    RebuildPack(
        newPath, &source,
        [&](const std::vector<TPackEntry>& directory) {
            // Entries without data take no line. In ReplacesPresentFiles, firstLine 5 and two data
            // entries (the empty B.dat is skipped) leave next at 7, so the "#Source" line after
            // them is not taken.
            return PlanFromLines(directory, lines, firstLine, "", false, next);
        },
        codec, feedback);
    return next;
}

// The same line shape ReplacementPath reads back: everything after the first colon and the one
// character that follows it, here the space.
std::string Target(const std::string& path) {
    return "#Target ARC(RLE): " + path;
}

// The source pack at <tmp>/src/Maps.rpq, the new pack at <tmp>/new/Maps.rpq.
struct Fixture {
    // Owns the temporary tree, so each Fixture starts from empty folders.
    TempDir tmp;
    std::string sourcePath, newPath;
    StringList lines;
    TTCodec codec;
    Recorder feedback;

    // Writes the source bytes exactly as given. Failure cases pass files that are not valid packs
    // at all, such as an empty file, three zero bytes or a cut directory.
    explicit Fixture(const std::string& source) {
        fs::create_directory(tmp / "src");
        fs::create_directory(tmp / "new");
        fs::create_directory(tmp / "files");
        sourcePath = tmp / "src/Maps.rpq";
        newPath = tmp / "new/Maps.rpq";
        WriteFile(sourcePath, source);
    }
    // Returns the path so that callers can pass it straight to Target.
    std::string File(const std::string& name, const std::string& content) {
        WriteFile(tmp / ("files/" + name), content);
        return tmp / ("files/" + name);
    }
    // Opens the source afresh on each call and closes it on return, so a test may rebuild more
    // than once from one fixture.
    int Rebuild(int firstLine = 0) {
        FileStream source(sourcePath, FileStream::Mode::OpenRead);
        return RebuildFromLines(newPath, firstLine, source, lines, codec, feedback);
    }
};

// The directory is a 4-byte count followed by 216-byte records, so blocks start at 4 + 216 ×
// count. That is 436 for two entries and 652 for three, as the offsets below show.
TPackEntry Record(const std::string& pack, uint32_t i) {
    TPackEntry e;
    DecodeRecord(reinterpret_cast<const uint8_t*>(pack.data()) + RecordPosition(i), e);
    return e;
}

// Takes the raw stored bytes of an entry's block, with no decoding, so that tests can compare
// blocks byte for byte.
std::string Block(const std::string& pack, const TPackEntry& e) {
    return pack.substr(static_cast<size_t>(e.Offset), static_cast<size_t>(e.PackedSize));
}

// 26 bytes without equal neighbours and a run of 74: 100 bytes that compress to 30.
std::string HundredBytesToThirty() {
    // The test asserts that these 100 bytes encode to exactly 30. That makes the expected offsets
    // and pack size in ReplacesPresentFiles exact.
    std::string s;
    for (int i = 0; i < 26; ++i)
        s.push_back(static_cast<char>('a' + i));
    return s + std::string(74, '#');
}

TEST(RebuildPack, ReplacesPresentFilesKeepsSourceDataForMissingOnes) {
    const std::string replacement = HundredBytesToThirty();
    ASSERT_EQ(test::RleEncode(replacement).size(), 30u);
    const std::string blockA = "AAAAAAAAAA", blockC = "CCCCCCCCCCCCCCCCCCCC";
    PackBuilder source;
    test::PackEntrySpec a;
    // The name keeps the bytes after the NUL, 24 in all, so the check below can show that the
    // whole 200-byte Name field is copied and not only the text before the NUL.
    a.name = std::string("A.txt\0junk after the NUL", 24);
    a.stored = blockA;
    // Differs from the replacement's length, so A's UnpackedSize of 100 below shows the record
    // takes the new file's size.
    a.unpackedSize = 1234;
    a.opaque = 0x11111111;
    source.Add(a);
    source.AddEmpty("B.dat", 0x22222222);
    source.AddStored("C.bin", blockC, 4321);
    source.Entries()[2].opaque = 0x33333333;
    // Scrambled gives the source blocks a layout that differs from the tidy one in the new pack,
    // so the offsets below come from the rebuild and not from the source.
    Fixture f(source.Scrambled(5).Build());
    const std::string sourceBytes = ReadFile(f.sourcePath);

    // Five lines for the rebuild to skip: Rebuild(5) starts after them.
    for (int i = 0; i < 5; ++i)
        f.lines.Add("#Format: RPQ");
    f.lines.Add(Target(f.File("a.bin", replacement)));
    // No file is ever written at this path, so C.bin keeps its stored block and reports "inserted
    // from source".
    f.lines.Add(Target(f.tmp / "files/gone.bin"));
    f.lines.Add("#Source: next pack");
    // The codec is set to another algorithm first, so the later checks show the rebuild itself
    // sets RLE and its parameters.
    f.codec.Algorithm = algDefault;

    EXPECT_EQ(f.Rebuild(5), 7);

    const std::string pack = ReadFile(f.newPath);
    // Directory 4 + 3 × 216 = 652, plus A's 30 bytes, B's 0 and C's 20, gives 702.
    ASSERT_EQ(pack.size(), 702u);
    EXPECT_EQ(LoadLE32(reinterpret_cast<const uint8_t*>(pack.data())), 3u);
    const TPackEntry A = Record(pack, 0), B = Record(pack, 1), C = Record(pack, 2);
    EXPECT_EQ(A.Offset, 652);
    EXPECT_EQ(A.PackedSize, 30);
    EXPECT_EQ(A.UnpackedSize, 100);
    EXPECT_EQ(Block(pack, A), test::RleEncode(replacement));
    // B has no data, so it points at the spot where the next block starts. That is why B and C
    // share offset 682.
    EXPECT_EQ(B.Offset, 682);
    EXPECT_EQ(B.PackedSize, 0);
    EXPECT_EQ(C.Offset, 682);
    EXPECT_EQ(C.PackedSize, 20);
    EXPECT_EQ(C.UnpackedSize, 4321);
    EXPECT_EQ(Block(pack, C), blockC);
    // Opaque values and all 200 bytes of every Name field come over unchanged.
    for (uint32_t i = 0; i < 3; ++i) {
        // In each record, offset +4 holds the 4-byte opaque value and +16 starts the 200-byte Name
        // field. Both must match the source record byte for byte.
        const size_t at = static_cast<size_t>(RecordPosition(i));
        EXPECT_EQ(pack.substr(at + 4, 4), sourceBytes.substr(at + 4, 4)) << i;
        EXPECT_EQ(pack.substr(at + 16, 200), sourceBytes.substr(at + 16, 200)) << i;
    }
    EXPECT_THAT(f.feedback.results,
                ElementsAre("A.txt compressed succesfull.", "C.bin inserted from source."));
    EXPECT_THAT(f.feedback.messages, ElementsAre("Compressing A.txt from a.bin"));
    // Progress counts one step per entry, the empty B.dat included. Results and messages, by
    // contrast, list only the entries with data.
    EXPECT_EQ(f.feedback.position, 3);
    EXPECT_EQ(f.feedback.maximum, 3);
    EXPECT_EQ(f.feedback.processCalls, 3);
    EXPECT_EQ(f.codec.Algorithm, algRLE);
    EXPECT_EQ(f.codec.RLEChunk, 127);
    EXPECT_EQ(f.codec.RLELow, 125);
    // The source pack is only read. Only the final pack is left in new/, with no temporary file.
    EXPECT_EQ(ReadFile(f.sourcePath), sourceBytes);
    EXPECT_EQ(Tree(f.tmp / "new"), (std::set<std::string>{"Maps.rpq"}));
}

TEST(RebuildPack, EmptySourceGivesFourZeroBytesAndConsumesNoLine) {
    // A pack with no entries is just its count, 0, written as four zero bytes.
    Fixture f(PackBuilder().Build());
    EXPECT_EQ(f.Rebuild(3), 3);  // no line is asked for, so three missing lines are no error
    EXPECT_EQ(ReadFile(f.newPath), std::string(4, '\0'));
    EXPECT_TRUE(f.feedback.results.empty());
    EXPECT_EQ(f.feedback.maximum, 0);
}

TEST(RebuildPack, EntriesWithoutDataAllPointPastTheDirectory) {
    PackBuilder source;
    source.AddEmpty("a.x", 1).AddEmpty("b.y", 2);
    // A stray offset and size on an entry without data. Only Offset is rewritten, to the end of
    // the directory: 4 + 2 × 216 = 436.
    source.Entries()[0].offset = 999;
    source.Entries()[1].unpackedSize = 77;
    Fixture f(source.Build());
    EXPECT_EQ(f.Rebuild(0), 0);
    const std::string pack = ReadFile(f.newPath);
    ASSERT_EQ(pack.size(), 4u + 2 * 216);
    EXPECT_EQ(Record(pack, 0).Offset, 436);
    EXPECT_EQ(Record(pack, 1).Offset, 436);
    EXPECT_EQ(Record(pack, 1).UnpackedSize, 77);  // only Offset changes
    EXPECT_TRUE(f.feedback.results.empty());
}

TEST(RebuildPack, ZeroByteReplacementGetsTheOneByteStream) {
    Fixture f(PackBuilder().Add("a.txt", "was something").Build());
    // An empty file still codes to a one-byte stream, a single zero. The pack is therefore 4 + 216
    // + 1 = 221 bytes.
    f.lines.Add(Target(f.File("a.txt", "")));
    EXPECT_EQ(f.Rebuild(0), 1);
    const std::string pack = ReadFile(f.newPath);
    const TPackEntry a = Record(pack, 0);
    EXPECT_EQ(a.UnpackedSize, 0);
    EXPECT_EQ(a.PackedSize, 1);
    EXPECT_EQ(Block(pack, a), std::string(1, '\0'));
    EXPECT_EQ(pack.size(), 4u + 216 + 1);
    EXPECT_THAT(f.feedback.results, ElementsAre("a.txt compressed succesfull."));
}

TEST(RebuildPack, TwoLinesNamingOneFileGiveTwoCopies) {
    Fixture f(PackBuilder().Add("a.txt", "first").Add("b.txt", "second").Build());
    const std::string path = f.File("shared.txt", "shared content, shared content");
    // The same path twice: each entry codes it on its own and gets its own block. The blocks sit
    // end to end, with b.txt starting where a.txt ends.
    f.lines.Add(Target(path));
    f.lines.Add(Target(path));
    EXPECT_EQ(f.Rebuild(0), 2);
    const std::string pack = ReadFile(f.newPath);
    const std::string expected = test::RleEncode("shared content, shared content");
    EXPECT_EQ(Block(pack, Record(pack, 0)), expected);
    EXPECT_EQ(Block(pack, Record(pack, 1)), expected);
    EXPECT_EQ(Record(pack, 1).Offset, Record(pack, 0).Offset + Record(pack, 0).PackedSize);
    EXPECT_THAT(f.feedback.messages, ElementsAre("Compressing a.txt from shared.txt",
                                                 "Compressing b.txt from shared.txt"));
}

// With nothing replaced the new pack is the source laid out afresh: blocks in directory order,
// right after the directory, without the gaps; shared blocks copied for each record.
TEST(RebuildPack, NothingReplacedRepacksTheSourceInDirectoryOrder) {
    // Big enough that its block is far longer than the small ones, so any change in block order
    // would move every later offset.
    const std::string big = test::MakeContent(test::ContentKind::AssetLike, 3000, 9);
    PackBuilder layout;
    // The directory order the rebuilt pack must reproduce. "three.wav" has empty content but still
    // counts as an entry with data and takes a line.
    layout.Add("one.tga", big, 7).AddEmpty("none.dat", 8).Add("two.txt", "second", 9);
    layout.Add("three.wav", "", 10);
    PackBuilder scrambled = layout;
    // Only the copy is scrambled. layout.Build() stays the tidy form the rebuild must reproduce
    // exactly.
    scrambled.Scrambled(11);
    Fixture f(scrambled.Build());
    // Three lines for the three entries with data; none.dat takes none. None of the files exist,
    // so every block comes from the source.
    for (int i = 0; i < 3; ++i)
        f.lines.Add(Target(f.tmp / ("files/missing" + std::to_string(i))));
    EXPECT_EQ(f.Rebuild(0), 3);
    EXPECT_EQ(ReadFile(f.newPath), layout.Build());
    EXPECT_THAT(f.feedback.results,
                ElementsAre("one.tga inserted from source.", "two.txt inserted from source.",
                            "three.wav inserted from source."));
    EXPECT_TRUE(f.feedback.messages.empty());
}

TEST(RebuildPack, TwoRecordsSharingABlockGetACopyEach) {
    PackBuilder source;
    source.Add("a.txt", "shared bytes");
    test::PackEntrySpec b;
    b.name = "b.txt";
    // b's offset is RecordPosition(2), which with two records is the end of the directory, where
    // a.txt's block sits. So both records name one block.
    b.noData = true;  // no block of its own; its head points at a.txt's block
    b.offset = static_cast<int32_t>(RecordPosition(2));
    b.packedSize = static_cast<int32_t>(test::RleEncode("shared bytes").size());
    b.unpackedSize = 12;
    source.Add(b);
    Fixture f(source.Build());
    f.lines.Add(Target(f.tmp / "gone1"));
    f.lines.Add(Target(f.tmp / "gone2"));
    EXPECT_EQ(f.Rebuild(0), 2);
    const std::string pack = ReadFile(f.newPath);
    // Each record gets a block of its own, so the shared block appears twice after the 4 + 2 × 216
    // bytes of directory.
    EXPECT_EQ(pack.size(), 4u + 2 * 216 + 2 * b.packedSize.value());
    EXPECT_EQ(Block(pack, Record(pack, 1)), test::RleEncode("shared bytes"));
    EXPECT_NE(Record(pack, 1).Offset, Record(pack, 0).Offset);
}

TEST(RebuildPack, ExistingFileOfThatNameIsReplaced) {
    Fixture f(PackBuilder().Add("a.txt", "data").Build());
    // An older, longer file at the target. Since the result equals the source exactly, nothing of
    // its tail can remain.
    WriteFile(f.newPath, "an older pack, much longer than the new one will be .......");
    f.lines.Add(Target(f.tmp / "gone"));
    f.Rebuild(0);
    EXPECT_EQ(ReadFile(f.newPath), ReadFile(f.sourcePath));
    EXPECT_EQ(Tree(f.tmp / "new"), (std::set<std::string>{"Maps.rpq"}));
}

// A directory named as the replacement fails with EFOpenError, and no new pack is created at all.
TEST(RebuildPack, DirectoryNamedByTheLineCannotBeOpened) {
    Fixture f(PackBuilder().Add("a.txt", "data").Build());
    fs::create_directory(f.tmp / "files/dir");
    f.lines.Add(Target(f.tmp / "files/dir"));
    EXPECT_EQ(ErrorText<EFOpenError>([&] { f.Rebuild(0); }),
              "Cannot open file " + f.tmp / "files/dir" + " (it is a directory)");
    EXPECT_FALSE(fs::exists(f.newPath));
}

TEST(RebuildPack, StopRequestDiscardsTheNewPack) {
    Fixture f(PackBuilder().Add("a.txt", "1").Add("b.txt", "2").Build());
    WriteFile(f.newPath, "previous pack");
    f.lines.Add(Target(f.tmp / "gone"));
    f.lines.Add(Target(f.tmp / "gone"));
    // The recorder asks for a stop after one entry. The earlier file at the target must survive
    // unchanged, so the new pack takes that name only when the run completes.
    f.feedback.stopAfter = 1;
    EXPECT_THROW(f.Rebuild(0), EStopped);
    EXPECT_EQ(ReadFile(f.newPath), "previous pack");
    EXPECT_EQ(Tree(f.tmp / "new"), (std::set<std::string>{"Maps.rpq"}));
}

// Failures part way: the error, an existing pack of that name untouched, no temporary file left.
struct FailureCase {
    const char* label;
    std::string source;
    std::vector<std::string> lines;  // "@x" becomes a path to a file x under files/, "~x" a
                                     // missing one, "/x" a directory
    std::string message;             // the exact text; "%t" stands for the temp directory
};

// Test output names the case by its label, not by its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.label;
}

// b.txt's block is placed at offset 5000, well past the end of this small pack. Reading it fails,
// while a.txt before it is fine.
std::string OneGoodThenPastEnd() {
    PackBuilder p;
    p.Add("a.txt", "fine");
    test::PackEntrySpec e;
    e.name = "b.txt";
    e.raw = "data";
    e.offset = 5000;
    p.Add(e);
    return p.Build();
}

std::vector<FailureCase> FailureCases() {
    const std::string two = PackBuilder().Add("a.txt", "1").Add("b.txt", "2").Build();
    std::string cutDirectory = two;
    // Keeps the first 216-byte record whole and 50 bytes of the second, so the count of 2 promises
    // more directory than the file holds.
    cutDirectory.resize(4 + 216 + 50);
    // Files shorter than 4 bytes: even the entry count cannot be read.
    const std::string shortFile =
        "Stream read error (the file is shorter than a pack's 4-byte entry count)";
    return {
        {"TooFewLines",
         two,
         {"@a"},
         "List index out of bounds (1) (the log ends before entry 1 \"b.txt\" has its target "
         "line)"},
        {"NoLinesAtAll",
         two,
         {},
         "List index out of bounds (0) (the log ends before entry 0 \"a.txt\" has its target "
         "line)"},
        {"ReplacementIsADirectory",
         two,
         {"@a", "/d"},
         "Cannot open file %t/files/d (it is a directory)"},
        {"SourceDataPastEnd",
         OneGoodThenPastEnd(),
         {"@a", "~b"},
         "Stream read error (entry 1 \"b.txt\" lies past the end of the pack)"},
        {"SourceDirectoryCut",
         cutDirectory,
         {"@a", "@b"},
         "Stream read error (the directory of 2 entries runs past the end of the pack)"},
        {"SourceCountFFFFFFFF",
         std::string(4, '\xFF'),
         {},
         "Stream read error (the directory of 4294967295 entries runs past the end of the pack)"},
        {"SourceEmptyFile", "", {}, shortFile},
        {"SourceThreeBytes", std::string(3, '\0'), {}, shortFile},
    };
}

std::string Expand(std::string s, const std::string& tmp) {
    // Searches again from the start after each replacement, until no "%t" is left.
    for (size_t at; (at = s.find("%t")) != std::string::npos;)
        s.replace(at, 2, tmp);
    return s;
}

class RebuildFailure : public ::testing::TestWithParam<FailureCase> {};

// Each case checks four things: the exact error text, that the previous pack is untouched, that no
// temporary file remains, and that the source is unchanged.
TEST_P(RebuildFailure, LeavesNoPartialPack) {
    const FailureCase& c = GetParam();
    Fixture f(c.source);
    for (const std::string& l : c.lines) {
        const std::string name = l.substr(1);
        // "@" writes a real file holding "replacement <name>", "~" names a path nothing is written
        // to, and "/" creates a directory there.
        if (l[0] == '@')
            f.lines.Add(Target(f.File(name, "replacement " + name)));
        if (l[0] == '~')
            f.lines.Add(Target(f.tmp / ("files/" + name)));
        if (l[0] == '/') {
            fs::create_directory(f.tmp / ("files/" + name));
            f.lines.Add(Target(f.tmp / ("files/" + name)));
        }
    }
    // A previous pack at the target, so the test can show that a failed run leaves it as it was.
    WriteFile(f.newPath, "previous pack");
    // ErrorText<Error> catches the base error type, so one case can expect open, read or list
    // errors alike.
    EXPECT_EQ(ErrorText<Error>([&] { f.Rebuild(0); }), Expand(c.message, f.tmp.path()));
    EXPECT_EQ(ReadFile(f.newPath), "previous pack");
    EXPECT_EQ(Tree(f.tmp / "new"), (std::set<std::string>{"Maps.rpq"}));
    EXPECT_EQ(ReadFile(f.sourcePath), c.source);
}

// The label names each instance, so a failing case reads as, for example, TooFewLines.
INSTANTIATE_TEST_SUITE_P(Cases, RebuildFailure, ::testing::ValuesIn(FailureCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// The new pack must not be the source pack, however the path reaches it.
TEST(RebuildPack, TargetThatIsTheSourceIsRefusedBeforeAnyWrite) {
    struct Case {
        const char* label;
        std::string (*target)(const TempDir&);
    };
    // Five ways to reach the source file: the same path, a path with dot segments and a doubled
    // slash, a symbolic link, a link to the folder, and a hard link. The hard link has no path in
    // common with the source.
    const Case cases[] = {
        {"SamePath", [](const TempDir& t) { return t / "src/Maps.rpq"; }},
        {"DotSegments", [](const TempDir& t) { return t / "src/./../src//Maps.rpq"; }},
        {"SymbolicLink",
         [](const TempDir& t) {
             fs::create_symlink(t / "src/Maps.rpq", t / "new/Maps.rpq");
             return t / "new/Maps.rpq";
         }},
        {"LinkedDirectory",
         [](const TempDir& t) {
             fs::create_directory_symlink(t / "src", t / "new/linked");
             return t / "new/linked/Maps.rpq";
         }},
        {"HardLink",
         [](const TempDir& t) {
             fs::create_hard_link(t / "src/Maps.rpq", t / "new/Maps.rpq");
             return t / "new/Maps.rpq";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Fixture f(PackBuilder().Add("a.txt", "data").Add("b.txt", "more").Build());
        const std::string before = ReadFile(f.sourcePath);
        f.lines.Add(Target(f.File("a.txt", "replacement")));
        f.lines.Add(Target(f.tmp / "gone"));
        const std::string target = c.target(f.tmp);
        // A snapshot of the whole tree after the links are made. Comparing it afterwards shows the
        // refusal came before any file, temporary or final, was created.
        const std::set<std::string> tree = Tree(f.tmp.path());
        FileStream source(f.sourcePath, FileStream::Mode::OpenRead);
        // Calls RebuildFromLines directly with the computed target rather than through the
        // Fixture, since the target differs from f.newPath.
        EXPECT_EQ(ErrorText<EFCreateError>(
                      [&] { RebuildFromLines(target, 0, source, f.lines, f.codec, f.feedback); }),
                  "Cannot create file " + target +
                      " (it is the source pack itself; choose another target folder)");
        EXPECT_EQ(ReadFile(f.sourcePath), before);
        EXPECT_EQ(Tree(f.tmp.path()), tree);
        EXPECT_TRUE(f.feedback.results.empty());
    }
}

// A new pack may not pass 2^31-1 bytes: its offsets are signed 32-bit. Sparse files make the
// sizes without the disk space.
TEST(RebuildPack, PackThatWouldPass2To31IsRefused) {
    {
        SCOPED_TRACE("source block");
        PackBuilder source;
        test::PackEntrySpec e;
        e.name = "huge.bin";
        e.noData = true;
        // The block starts right after the one record, at RecordPosition(1), which is 4 + 216 =
        // 220.
        e.offset = static_cast<int32_t>(RecordPosition(1));
        e.packedSize = 0x7FFFFFFF - 100;
        source.Add(e);
        Fixture f(source.Build());
        // The file is stretched so that the block lies wholly inside it. The source is then valid,
        // and only the size of the new pack, 220 + 2147483547, overflows: 120 bytes past
        // 2147483647.
        fs::resize_file(f.sourcePath, static_cast<uintmax_t>(RecordPosition(1)) + 0x7FFFFFFF - 100);
        f.lines.Add(Target(f.tmp / "gone"));
        WriteFile(f.newPath, "previous pack");
        EXPECT_EQ(ErrorText<EPackError>([&] { f.Rebuild(0); }),
                  "Pack " + f.newPath + " would grow past 2147483647 bytes at entry \"huge.bin\"");
        EXPECT_EQ(ReadFile(f.newPath), "previous pack");
        EXPECT_EQ(Tree(f.tmp / "new"), (std::set<std::string>{"Maps.rpq"}));
    }
    {
        SCOPED_TRACE("replacement file");
        Fixture f(PackBuilder().Add("a.txt", "small").Build());
        const std::string path = f.File("huge.txt", "");
        // 0x80000000 bytes, 2^31, which no offset in a new pack can reach. The rebuild fails
        // before it creates the pack.
        fs::resize_file(path, 0x80000000u);
        f.lines.Add(Target(path));
        EXPECT_EQ(ErrorText<EPackError>([&] { f.Rebuild(0); }),
                  "Pack " + f.newPath + " would grow past 2147483647 bytes at entry \"a.txt\"");
        EXPECT_FALSE(fs::exists(f.newPath));
    }
}

TEST(ReplacementPath, TextAfterFirstColonAndOneCharacter) {
    struct Case {
        const char* line;
        const char* path;
    };
    // Each result is the text after the first colon with one more character dropped. So "x:y"
    // gives an empty path, "a:bc:d" gives "c:d", and, as these cases show, a line with no colon
    // just loses its first character.
    for (const Case& c :
         {Case{"#Target ARC(RLE): /out/Maps/TGA/tree.tga", "/out/Maps/TGA/tree.tga"},
          Case{"#Target ARC(RLE): /a b/c d.txt ", "/a b/c d.txt "},
          Case{"#Target ARC(RLE): C:\\x", "C:\\x"}, Case{"#Format: RPQ", "RPQ"},
          Case{"a:bc:d", "c:d"}, Case{"no colon", "o colon"}, Case{"x:", ""}, Case{"x:y", ""},
          Case{"", ""}, Case{":", ""}, Case{"::", ""}}) {
        EXPECT_EQ(ReplacementPath(c.line), c.path) << c.line;
    }
}

// Extract, edit one file, delete another, rebuild, extract again: the edit comes back, the
// deleted entry keeps its source bytes, and the rest is unchanged.
TEST(RebuildPack, ExtractEditRebuildRoundTrip) {
    TempDir tmp;
    PackBuilder source;
    const std::string image = test::MakeContent(test::ContentKind::AssetLike, 20000, 1);
    const std::string noise = test::MakeContent(test::ContentKind::Random, 1000, 2);
    source.Add("tree.tga", image).AddEmpty("nothing.dat").Add("readme.txt", "hello");
    source.Add("noise.wav", noise).Add("credits", "the team").Scrambled(3);
    source.Write(tmp / "Maps.rpq");
    TTCodec codec;
    Recorder feedback;
    StringList log;
    fs::create_directory(tmp / "out");
    // Writes each entry under out/Maps/<extension in capitals>/ and puts one target line per entry
    // with data into log. The rebuild below reads that log.
    ExtractPackToLog(tmp / "Maps.rpq", tmp / "out", codec, log, feedback);
    WriteFile(tmp / "out/Maps/TXT/readme.txt", "hello, edited");
    fs::remove(tmp / "out/Maps/WAV/noise.wav");

    fs::create_directory(tmp / "new");
    {
        FileStream sourcePack(tmp / "Maps.rpq", FileStream::Mode::OpenRead);
        // Five entries, but nothing.dat has no data and takes no line, so four lines are used.
        EXPECT_EQ(RebuildFromLines(tmp / "new/Maps.rpq", 0, sourcePack, log, codec, feedback), 4);
    }
    PackReader newPack(tmp / "new/Maps.rpq");
    // VerifyEntries finds nothing to report on the rebuilt pack.
    EXPECT_TRUE(VerifyEntries(newPack).empty());

    StringList log2;
    fs::create_directory(tmp / "again");
    ExtractPackToLog(tmp / "new/Maps.rpq", tmp / "again", codec, log2, feedback);
    EXPECT_EQ(ReadFile(tmp / "again/Maps/TGA/tree.tga"), image);
    EXPECT_EQ(ReadFile(tmp / "again/Maps/TXT/readme.txt"), "hello, edited");
    EXPECT_EQ(ReadFile(tmp / "again/Maps/WAV/noise.wav"), noise);
    // "credits" has no extension, so its folder name is empty, which gives the double slash.
    EXPECT_EQ(ReadFile(tmp / "again/Maps//credits"), "the team");
    const std::string rebuilt = ReadFile(tmp / "new/Maps.rpq");
    const std::string original = ReadFile(tmp / "Maps.rpq");
    // Entry 3 is noise.wav, whose file was deleted. Its block is the source's byte for byte, not a
    // new coding.
    EXPECT_EQ(Block(rebuilt, Record(rebuilt, 3)), Block(original, Record(original, 3)));
}

TEST(RebuildPack, FailedWriteLeavesThePreviousPack) {
    // 300000 random bytes, well past the file size limit set below, so the write must fail partway
    // through the pack.
    const std::string big = test::MakeContent(test::ContentKind::Random, 300000, 6);
    Fixture f(PackBuilder().Add("a.txt", "small").Add("b.bin", big).Build());
    WriteFile(f.newPath, "previous pack");
    f.lines.Add(Target(f.tmp / "gone"));
    f.lines.Add(Target(f.tmp / "gone"));
    std::string text;
    {
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // Ignoring SIGXFSZ makes a write over the limit fail with EFBIG rather than end the
        // process. The limit and the signal handler are restored before any check runs.
        auto previous = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        // Only the soft limit is lowered, so the call below can raise it back to the saved value.
        limit.rlim_cur = 100000;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        text = ErrorText<Error>([&] { f.Rebuild(0); });
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, previous);
    }
    // The pack the write failed on, by its final name, and why.
    EXPECT_EQ(text, f.newPath + ": Stream write error (" + SystemErrorText(EFBIG) + ")");
    EXPECT_EQ(ReadFile(f.newPath), "previous pack");
    EXPECT_EQ(Tree(f.tmp / "new"), (std::set<std::string>{"Maps.rpq"}));
}

// The engine by plan: what the editing commands ask of it.
TEST(RebuildPlan, RenamesLeavesOutAndAddsKeepingStoredBytesAsTheyAre) {
    PackBuilder source;
    test::PackEntrySpec a;
    // The name keeps its bytes after the NUL, so the check on A.Name below shows that leaving the
    // name unchanged keeps all 24 bytes.
    a.name = std::string("A.txt\0junk after the NUL", 24);
    a.raw = "alpha alpha alpha";
    a.opaque = 0x11111111;
    source.Add(a)
        .AddEmpty("B.dat", 0x22222222)
        .AddStored("C.bin",
                   "\x04"
                   "cccc",
                   4);
    source.Entries()[2].opaque = 0x33333333;
    Fixture f(source.Scrambled(3).Build());
    const std::string sourceBytes = ReadFile(f.sourcePath);
    const std::string added = f.File("new.txt", "a new entry");

    FileStream pack(f.sourcePath, FileStream::Mode::OpenRead);
    EXPECT_EQ(RebuildPack(
                  f.newPath, &pack,
                  [&](const std::vector<TPackEntry>& directory) {
                      EXPECT_EQ(directory.size(), 3u);
                      RebuildPlan plan;
                      // Reorders, renames and drops entries: C.bin comes first as c2.bin, then
                      // A.txt under its old name, and B.dat is left out. An entry with no source
                      // index codes a file under a new name. An empty Gets keeps the stored block.
                      plan.Entries = {PlanEntry{2, {}, "c2.bin"}, PlanEntry{0, {}, std::nullopt},
                                      PlanEntry{std::nullopt, {Content::File, added}, "new.txt"}};
                      return plan;
                  },
                  f.codec, f.feedback),
              3u);

    const std::string out = ReadFile(f.newPath);
    const TPackEntry C = Record(out, 0), A = Record(out, 1), N = Record(out, 2);
    EXPECT_EQ(C.EntryName(), "c2.bin");
    EXPECT_EQ(C.Opaque, 0x33333333u);
    EXPECT_EQ(Block(out, C),
              "\x04"
              "cccc");  // stored bytes copied, not coded anew
    EXPECT_EQ(C.UnpackedSize, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(A.Name.data()), 24),
              std::string("A.txt\0junk after the NUL", 24));
    EXPECT_EQ(A.Opaque, 0x11111111u);
    EXPECT_EQ(Block(out, A), test::RleEncode("alpha alpha alpha"));
    EXPECT_EQ(N.EntryName(), "new.txt");
    // A new entry has no source record to copy the opaque value from, so it gets 0.
    EXPECT_EQ(N.Opaque, 0u);
    EXPECT_EQ(Block(out, N), test::RleEncode("a new entry"));
    EXPECT_EQ(N.UnpackedSize, 11);
    // The last block ends the file, with no gap or trailing bytes.
    EXPECT_EQ(out.size(), static_cast<size_t>(N.Offset + N.PackedSize));
    EXPECT_THAT(f.feedback.results,
                ElementsAre("c2.bin inserted from source.", "A.txt inserted from source.",
                            "new.txt compressed succesfull."));
    EXPECT_EQ(ReadFile(f.sourcePath), sourceBytes);
}

TEST(RebuildPlan, InPlaceReplacesTheSourceOnlyWhenAskedTo) {
    PackBuilder source;
    source.Add("a.txt", "aaa").Add("b.txt", "bbb");
    Fixture f(source.Build());
    auto dropFirst = [](const std::vector<TPackEntry>&) {
        RebuildPlan plan;
        plan.Entries = {PlanEntry{1, {}, std::nullopt}};
        return plan;
    };
    const std::string before = ReadFile(f.sourcePath);
    {
        FileStream pack(f.sourcePath, FileStream::Mode::OpenRead);
        // Writing to the source's own path is refused unless the sixth argument is true. The
        // refused attempt must leave the source as it was.
        EXPECT_THROW(RebuildPack(f.sourcePath, &pack, dropFirst, f.codec, f.feedback),
                     EFCreateError);
    }
    EXPECT_EQ(ReadFile(f.sourcePath), before);
    {
        FileStream pack(f.sourcePath, FileStream::Mode::OpenRead);
        // With the flag, the rebuilt pack replaces the source, and src/ keeps only that one file.
        RebuildPack(f.sourcePath, &pack, dropFirst, f.codec, f.feedback, true);
    }
    PackBuilder expected;
    expected.Add("b.txt", "bbb");
    EXPECT_EQ(ReadFile(f.sourcePath), expected.Build());
    EXPECT_EQ(Tree(f.tmp / "src"), std::set<std::string>{"Maps.rpq"});
}

TEST(RebuildPlan, KeepIfUnchangedKeepsAnotherEncodersBytesForTheSameContent) {
    // 0x04 "aaaa" is a valid stream for "aaaa" that the encoder here would not write.
    PackBuilder source;
    source
        .AddStored("same.txt",
                   "\x04"
                   "aaaa",
                   4)
        .AddStored("edited.txt",
                   "\x04"
                   "aaaa",
                   4);
    Fixture f(source.Build());
    // Guards the premise: if the encoder wrote this same stream, keeping it and re-coding it could
    // not be told apart.
    ASSERT_NE(test::RleEncode("aaaa"),
              "\x04"
              "aaaa");
    // same.txt's file decodes-equal to its stored stream, so the foreign stream is kept.
    // edited.txt differs by one byte, so it is coded anew.
    const std::string same = f.File("same.txt", "aaaa"), edited = f.File("edited.txt", "aaab");

    FileStream pack(f.sourcePath, FileStream::Mode::OpenRead);
    RebuildPack(
        f.newPath, &pack,
        [&](const std::vector<TPackEntry>&) {
            RebuildPlan plan;
            plan.Entries = {PlanEntry{0, {Content::FileUnlessUnchanged, same}, std::nullopt},
                            PlanEntry{1, {Content::FileUnlessUnchanged, edited}, std::nullopt}};
            return plan;
        },
        f.codec, f.feedback);

    const std::string out = ReadFile(f.newPath);
    EXPECT_EQ(Block(out, Record(out, 0)),
              "\x04"
              "aaaa");
    EXPECT_EQ(Block(out, Record(out, 1)), test::RleEncode("aaab"));
    EXPECT_THAT(f.feedback.results,
                ElementsAre("same.txt inserted from source.", "edited.txt compressed succesfull."));
}

// Each entry's outcome follows its results line; a kept block that does not decode to its
// record's size is reported as damaged, with the results line and the bytes written as for any
// kept block. The large blocks are scanned in pieces, with records across the pieces' borders.
// With a pack whose kept blocks are large together ("scanned ahead"), the blocks are scanned on
// a thread of their own beside the writer: the outcomes are the same.
class KeptOutcomes : public ::testing::TestWithParam<bool> {};

TEST_P(KeptOutcomes, KeptBlocksThatDoNotDecodeToTheirSizeAreReportedDamaged) {
    const std::string large = test::MakeContent(test::ContentKind::Random, 700000, 5);
    // About 700 kB of random data, large enough that its block is scanned in several pieces.
    const std::string largeStored = test::RleEncode(large);
    const auto largeSize = static_cast<int32_t>(large.size());
    const bool ahead = GetParam();
    PackBuilder source;
    // The 40 MiB block makes the kept blocks large together. That takes the scan-ahead path, while
    // the expected outcomes stay the same.
    if (ahead) {  // one block at the end, after the others, makes them large enough together
        const std::string big = test::MakeContent(test::ContentKind::Random, 40 << 20, 9);
        source.AddStored("big.bin", test::RleEncode(big), static_cast<int32_t>(big.size()));
    }
    source.Add("whole.txt", "whole whole")
        .AddStored("short.txt", test::RleEncode("abc"), 5)  // decodes to 3 bytes, not 5
        .AddStored("broken.txt", "\x05xy", 2)               // does not decode at all
        .AddStored("large.bin", largeStored, largeSize)
        .AddStored("cut.bin", largeStored.substr(0, 400000), largeSize)
        .AddStored("same.txt", test::RleEncode("abc"), 4)  // its file holds the 3 bytes
        .Add("coded.txt", "old");
    Fixture f(source.Build());
    const std::string same = f.File("same.txt", "abc"), coded = f.File("coded.txt", "new");

    FileStream pack(f.sourcePath, FileStream::Mode::OpenRead);
    RebuildPack(
        f.newPath, &pack,
        [&](const std::vector<TPackEntry>& directory) {
            RebuildPlan plan;
            // Every entry starts as "keep the stored block". Two entries are then changed to take
            // files.
            for (uint32_t i = 0; i < directory.size(); ++i)
                plan.Entries.push_back(PlanEntry{i, {}, std::nullopt});
            // The big block goes last, so that the others are scanned ahead of it.
            if (ahead)
                std::rotate(plan.Entries.begin(), plan.Entries.begin() + 1, plan.Entries.end());
            plan.Entries[5].Gets = {Content::FileUnlessUnchanged, same};
            plan.Entries[6].Gets = {Content::File, coded};
            return plan;
        },
        f.codec, f.feedback);

    using O = EntryOutcome;
    std::vector<std::pair<O, std::string>> outcomes = {
        {O::Written, "whole.txt"}, {O::KeptDamaged, "short.txt"}, {O::KeptDamaged, "broken.txt"},
        {O::Written, "large.bin"}, {O::KeptDamaged, "cut.bin"},   {O::KeptDamaged, "same.txt"},
        {O::Written, "coded.txt"}};
    std::vector<std::string> results = {
        "whole.txt inserted from source.",  "short.txt inserted from source.",
        "broken.txt inserted from source.", "large.bin inserted from source.",
        "cut.bin inserted from source.",    "same.txt inserted from source.",
        "coded.txt compressed succesfull."};
    if (ahead) {
        outcomes.push_back({O::Written, "big.bin"});
        results.push_back("big.bin inserted from source.");
    }
    EXPECT_THAT(f.feedback.outcomes, ::testing::ElementsAreArray(outcomes));
    EXPECT_THAT(f.feedback.results, ::testing::ElementsAreArray(results));
    const std::string out = ReadFile(f.newPath);
    // Entry 2 is broken.txt: a damaged block is still copied as it is.
    EXPECT_EQ(Block(out, Record(out, 2)), "\x05xy");
    // cut.bin keeps its 400000 stored bytes and the size its record claims.
    EXPECT_EQ(Block(out, Record(out, 4)), largeStored.substr(0, 400000));
    EXPECT_EQ(Record(out, 4).UnpackedSize, largeSize);
}

INSTANTIATE_TEST_SUITE_P(RebuildPlan, KeptOutcomes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Names the two variants in test output.
                             return std::string(info.param ? "ScannedAhead"
                                                           : "ScannedAtTheirTurns");
                         });

// A plan that ends early raises its error at that entry's turn, after the entries before it
// are reported, and leaves no pack; a dry run of it says the same lines before the same error.
TEST(RebuildPlan, APlanThatEndsEarlyFailsAtThatTurnAfterTheOnesBefore) {
    PackBuilder source;
    source.Add("a.txt", "aaa").Add("b.txt", "bbb").Add("c.txt", "ccc");
    for (const bool dry : {false, true}) {
        SCOPED_TRACE(dry ? "dry run" : "rebuild");
        Fixture f(source.Build());
        FileStream pack(f.sourcePath, FileStream::Mode::OpenRead);
        // Counts are filled only when the pointer is passed, so in the real run they stay at zero.
        DryRunCounts counts;
        EXPECT_EQ(ErrorText<EListError>([&] {
                      RebuildPack(
                          f.newPath, &pack,
                          [&](const std::vector<TPackEntry>&) {
                              RebuildPlan plan;
                              for (uint32_t i = 0; i < 3; ++i)
                                  plan.Entries.push_back(PlanEntry{i, {}, std::nullopt});
                              // The plan ends at entry 1 with this error. Entry 0 must be handled
                              // and reported first, and no pack is left in new/.
                              plan.EndsEarly = {1, std::make_exception_ptr(EListError(7))};
                              return plan;
                          },
                          f.codec, f.feedback, false, {}, dry ? &counts : nullptr);
                  }),
                  "List index out of bounds (7)");
        EXPECT_THAT(f.feedback.results, ElementsAre(dry ? "a.txt would be inserted from source."
                                                        : "a.txt inserted from source."));
        EXPECT_EQ(counts.Kept, dry ? 1 : 0);
        EXPECT_EQ(Tree(f.tmp / "new"), std::set<std::string>{});
    }
}

// Each kind of content against one small pack: what the entry gets and its results line, and
// what a dry run of the same plan says of it, with nothing written. Every source entry holds
// "aaaa" as 0x04 "aaaa", a stream the encoder here would not write, so a kept block shows as
// such; a dry run reads no file, so it cannot tell an unchanged one.
TEST(RebuildPlan, EachKindOfContentGivesItsEntryWhatItSays) {
    const std::string stored =
        "\x04"
        "aaaa";
    // What a dry run says, given that it reads no file. FileUnlessUnchanged cannot be decided
    // there, so it is reported as coding "if changed".
    enum Dry { WouldKeep, WouldCode, WouldCodeIfChanged };
    struct Case {
        std::string name;
        Content::Kind kind;
        std::optional<std::string> file;  // the file's bytes; none: nothing at its path
        bool coded;                       // the entry takes the file's bytes coded anew
        Dry dry;
    };
    // Seven cases, one per content kind and file state. coded says whether the real run re-codes
    // the file or keeps the 0x04 "aaaa" block.
    const std::vector<Case> cases = {
        {"stored.txt", Content::Stored, std::nullopt, false, WouldKeep},
        {"file.txt", Content::File, "bbbb", true, WouldCode},
        {"present.txt", Content::FileIfPresent, "bbbb", true, WouldCode},
        {"absent.txt", Content::FileIfPresent, std::nullopt, false, WouldKeep},
        {"equal.txt", Content::FileUnlessUnchanged, "aaaa", false, WouldCodeIfChanged},
        {"different.txt", Content::FileUnlessUnchanged, "aaab", true, WouldCodeIfChanged},
        {"missing.txt", Content::FileUnlessUnchanged, std::nullopt, false, WouldKeep},
    };
    PackBuilder source;
    for (const Case& c : cases)
        source.AddStored(c.name, stored, 4);
    Fixture f(source.Build());
    RebuildPlan plan;
    std::vector<std::string> paths;
    for (uint32_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        paths.push_back(f.tmp / ("files/" + c.name));
        if (c.file)
            WriteFile(paths[i], *c.file);
        // A stored entry names no file, so its path is empty.
        const std::string path = c.kind == Content::Stored ? "" : paths[i];
        plan.Entries.push_back(PlanEntry{i, {c.kind, path}, std::nullopt});
    }

    FileStream pack(f.sourcePath, FileStream::Mode::OpenRead);
    auto makePlan = [&](const std::vector<TPackEntry>&) { return plan; };
    DryRunCounts counts;
    // A dry run, signalled by passing counts, returns the entry count. It creates nothing and
    // records no outcomes.
    EXPECT_EQ(RebuildPack(f.newPath, &pack, makePlan, f.codec, f.feedback, false, {}, &counts),
              cases.size());
    EXPECT_EQ(Tree(f.tmp / "new"), std::set<std::string>{});
    EXPECT_TRUE(f.feedback.outcomes.empty());
    const std::vector<std::string> dryLines = f.feedback.results;
    f.feedback.results.clear();
    // The real run reuses the same plan and the same open source stream.
    RebuildPack(f.newPath, &pack, makePlan, f.codec, f.feedback);

    const std::string out = ReadFile(f.newPath);
    ASSERT_EQ(dryLines.size(), cases.size());
    ASSERT_EQ(f.feedback.results.size(), cases.size());
    for (uint32_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Block(out, Record(out, i)), c.coded ? test::RleEncode(*c.file) : stored);
        EXPECT_EQ(f.feedback.results[i],
                  c.name + (c.coded ? " compressed succesfull." : " inserted from source."));
        const std::string would = c.name + " would be compressed from " + paths[i];
        // Maps each Dry value to its line. Files that would be compared get the "(kept from source
        // if unchanged)" suffix.
        EXPECT_EQ(dryLines[i], c.dry == WouldKeep   ? c.name + " would be inserted from source."
                               : c.dry == WouldCode ? would
                                                    : would + " (kept from source if unchanged)");
    }
    // Four entries would be compressed: file, present, equal and different. Three would be kept:
    // stored, absent and missing.
    EXPECT_EQ(counts.Compressed, 4);
    EXPECT_EQ(counts.Kept, 3);
}

TEST(RebuildPlan, NamesThatDoNotFitAreRefused) {
    // A 199-byte name fills the field up to index 198, and index 199 holds the NUL. 200 bytes
    // leaves no room for it, so it is refused.
    EXPECT_EQ(NameField(std::string(199, 'n'))[198], 'n');
    EXPECT_EQ(NameField(std::string(199, 'n'))[199], 0);
    EXPECT_EQ(
        ErrorText<EPackError>([] { NameField(std::string(200, 'n')); }),
        "Entry name \"" + std::string(200, 'n') + "\" has 200 bytes; a pack holds at most 199");
}

}  // namespace
}  // namespace rpq
