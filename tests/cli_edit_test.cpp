// rpq create, add, delete and rename as a user runs them: standard output, standard error, exit
// status, and the packs they leave.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "packs/pack_format.h"
#include "tests/batch_fixture.h"
#include "tests/support/process.h"
#include "tests/support/test_util.h"

namespace rpq::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// This holds what one run of rpq leaves. The status starts at -1, which no case expects.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// The record is decoded straight from the pack's bytes at RecordPosition(i). The caller keeps i
// below Count(pack).
TPackEntry Record(const std::string& pack, uint32_t i) {
    TPackEntry e;
    DecodeRecord(reinterpret_cast<const uint8_t*>(pack.data()) + RecordPosition(i), e);
    return e;
}

uint32_t Count(const std::string& pack) {
    // The first four bytes of a pack hold the entry count, little-endian. A pack with no entries
    // is therefore four zero bytes, which is what deleting every entry is expected to leave.
    return LoadLE32(reinterpret_cast<const uint8_t*>(pack.data()));
}

// The names come in record order with duplicates kept, which the cases on a name held twice depend
// on.
std::vector<std::string> Names(const std::string& pack) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < Count(pack); ++i)
        names.push_back(Record(pack, i).EntryName());
    return names;
}

// The stored bytes of entry `i`.
std::string Block(const std::string& pack, uint32_t i) {
    // The block runs PackedSize bytes from the record's Offset. Comparing blocks across two packs
    // shows whether an entry's stored bytes were carried over unchanged or encoded anew.
    const TPackEntry e = Record(pack, i);
    return pack.substr(static_cast<size_t>(e.Offset), static_cast<size_t>(e.PackedSize));
}

// Record `i` without its Offset: what an untouched entry keeps.
std::string RecordWithoutOffset(const std::string& pack, uint32_t i) {
    // The first 4 bytes of a record are taken as its Offset and skipped. An entry carried over may
    // move when entries before it change, but the rest of its record must stay identical.
    return pack.substr(static_cast<size_t>(RecordPosition(i)) + 4, kPackEntrySize - 4);
}

class CliEditTest : public BatchTest {
  protected:
    // Runs `rpq <args>` in the scratch directory, standard error in a file (no terminal).
    Outcome Rpq(const std::string& args) {
        // Native gives the path in the platform's spelling, so the same test runs on Windows.
        const std::string out = root_ + Native("/.stdout"), err = root_ + Native("/.stderr");
        Outcome o;
        // root_ is the working directory, so the relative pack and file names in the arguments
        // resolve inside the scratch tree.
        o.status = RunProcess(RPQ_BINARY, ShellWords(args), root_, "", out, err);
        o.out = ReadFile(out);
        o.err = ReadFile(err);
        return o;
    }

    void SetUp() override {
        // The base SetUp runs first, since it provides root_ and Path.
        BatchTest::SetUp();
        MapsPack().Write(Path("in/Maps.rpq"));  // tree.tga, shadow.tga (no data), rock.tga
        // This snapshot lets later checks prove that a refused or redirected edit left in/Maps.rpq
        // byte for byte.
        maps_ = ReadFile(Path("in/Maps.rpq"));
    }

    static bool EndsWith(const std::string& s, const std::string& tail) {
        // The size check comes first, so compare is never given a start position past the end of
        // s.
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    }

    std::string maps_;  // in/Maps.rpq as the test starts
};

TEST_F(CliEditTest, CreateFromFoldersAndFilesRoundTripsThroughExtract) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links to files and folders need privileges on Windows";
#else
    // Entry names are file names without their folders, and the files are taken in path order.
    // That gives empty.txt, then maps/sub/rock.tga before maps/tree.tga, then readme and
    // sounds/intro.wav, and finally notes.txt, which was named on the command line.
    WriteFile(Path("art/maps/tree.tga"), kTree);
    WriteFile(Path("art/maps/sub/rock.tga"), kRock);
    WriteFile(Path("art/sounds/intro.wav"), kIntro);
    WriteFile(Path("art/readme"), "no extension");
    WriteFile(Path("art/empty.txt"), "");
    WriteFile(Path("extra/notes.txt"), "given by name");
    // Neither link shows up among the expected entries: only the files inside art and the one file
    // named directly are packed.
    fs::create_symlink(root_ + Native("/extra/notes.txt"), root_ + Native("/art/link.txt"));
    fs::create_directory_symlink(root_ + Native("/extra"), root_ + Native("/art/folder-link"));

    const Outcome o = Rpq("create New.rpq art extra/notes.txt");

    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out,
              "empty.txt compressed succesfull.\nrock.tga compressed succesfull.\n"
              "tree.tga compressed succesfull.\nreadme compressed succesfull.\n"
              "intro.wav compressed succesfull.\nnotes.txt compressed succesfull.\n");
    EXPECT_TRUE(EndsWith(o.err, "Operation complete!\n")) << o.err;
    const std::string pack = ReadFile(Path("New.rpq"));
    EXPECT_THAT(Names(pack), ElementsAre("empty.txt", "rock.tga", "tree.tga", "readme", "intro.wav",
                                         "notes.txt"));

    // ASSERT stops the test here, since every check below reads the extracted tree. Extraction
    // sorts entries into folders by upper-cased extension, and readme, which has none, stays at
    // the top.
    ASSERT_EQ(Rpq("extract -C back New.rpq").status, 0);
    EXPECT_EQ(
        Tree(Path("back/New")),
        (std::set<std::string>{"TGA/", "TGA/tree.tga", "TGA/rock.tga", "WAV/", "WAV/intro.wav",
                               "TXT/", "TXT/empty.txt", "TXT/notes.txt", "readme"}));
    EXPECT_EQ(ReadFile(Path("back/New/TGA/tree.tga")), kTree);
    EXPECT_EQ(ReadFile(Path("back/New/TGA/rock.tga")), kRock);
    EXPECT_EQ(ReadFile(Path("back/New/WAV/intro.wav")), kIntro);
    EXPECT_EQ(ReadFile(Path("back/New/TXT/empty.txt")), "");
    EXPECT_EQ(ReadFile(Path("back/New/TXT/notes.txt")), "given by name");
    EXPECT_EQ(ReadFile(Path("back/New/readme")), "no extension");
#endif
}

// Without -f the command ends with status 1 and leaves the old pack as it was. With -f the pack
// holds exactly the one new entry, and no other file is left beside it in in/.
TEST_F(CliEditTest, CreateReplacesAnExistingPackOnlyWithForce) {
    WriteFile(Path("files/a.txt"), "alpha");

    Outcome o = Rpq("create in/Maps.rpq files/a.txt");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "rpq: error: in/Maps.rpq: Cannot create file " + root_ +
                         Native("/in/Maps.rpq (it exists; use -f to replace it)\n"));
    EXPECT_EQ(ReadFile(Path("in/Maps.rpq")), maps_);

    o = Rpq("create -f in/Maps.rpq files/a.txt");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "a.txt compressed succesfull.\n");
    EXPECT_EQ(ReadFile(Path("in/Maps.rpq")), PackBuilder().Add("a.txt", "alpha").Build());
    EXPECT_EQ(Tree(Path("in")), (std::set<std::string>{"Maps.rpq"}));
}

TEST_F(CliEditTest, CreateRefusesBeforeWritingAnything) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs and tabs in file names are POSIX only";
#else
    WriteFile(Path("dup/a.txt"), "1");
    WriteFile(Path("dup/q/a.txt"), "2");
    // A name of 200 bytes is refused, while the 199-byte name next to it would be accepted, so the
    // limit is exactly 199.
    const std::string longName(200, 'n');
    WriteFile(Path("long/" + longName), "long");
    WriteFile(Path("long/" + longName.substr(1)), "199 bytes are fine");
    WriteFile(Path("odd/tab\there.txt"), "tab");
    // The FIFO sits in a subfolder, so the walk through special must find it, and the error names
    // the FIFO's own path.
    ASSERT_EQ(::mkfifo(Path("special/sub/pipe").c_str(), 0600), 0);
    struct Case {
        std::string args, err;
    };
    // In the last case the output pack is one of the inputs, because in/Maps.rpq is inside the
    // folder in, and that is refused even with -f.
    const std::vector<Case> cases = {
        {"create New.rpq dup",
         "rpq: error: dup: two files give the entry name \"a.txt\" in New.rpq: " + root_ +
             Native("/dup/a.txt and ") + root_ + Native("/dup/q/a.txt\n")},
        {"create New.rpq long", "rpq: error: long: entry name \"" + longName +
                                    "\" for New.rpq (from " + root_ + Native("/long/") + longName +
                                    ") has 200 bytes; a pack holds at most 199\n"},
        {"create New.rpq odd",
         "rpq: error: odd: unsafe entry name \"tab\\there.txt\" for New.rpq (from " + root_ +
             Native("/odd/tab\there.txt") +
             "): a name must not be empty, \".\" or "
             "\"..\", nor hold '/' or control characters\n"},
        {"create New.rpq special",
         "rpq: error: special: Cannot open file " + root_ +
             Native("/special/sub/pipe (it is a FIFO, not a regular file)\n")},
        {"create New.rpq dup/a.txt gone.txt",
         "rpq: error: gone.txt: Cannot open file " + root_ +
             Native("/gone.txt (No such file or directory)\n")},
        {"create -f in/Maps.rpq in", "rpq: error: in/Maps.rpq: Cannot create file " + root_ +
                                         Native("/in/Maps.rpq") +
                                         " (it is one of the files to put into the "
                                         "pack)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome o = Rpq(c.args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
        EXPECT_FALSE(Exists("New.rpq"));
        EXPECT_EQ(ReadFile(Path("in/Maps.rpq")), maps_);
        EXPECT_EQ(Tree(Path("in")), (std::set<std::string>{"Maps.rpq"}));
    }
#endif
}

// Existing entries keep their place and their stored bytes, and new files are appended after them.
// tree.tga and rock.tga are reported as inserted, but shadow.tga, which holds no data, is not.
TEST_F(CliEditTest, AddAppendsNewEntriesAndCopiesTheStoredBytesOfTheOthers) {
    WriteFile(Path("files/b.txt"), "bee bee bee");
    WriteFile(Path("files/a.wav"), kIntro);

    const Outcome o = Rpq("add in/Maps.rpq files/b.txt files/a.wav");

    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out,
              "tree.tga inserted from source.\nrock.tga inserted from source.\n"
              "b.txt compressed succesfull.\na.wav compressed succesfull.\n");
    EXPECT_TRUE(EndsWith(o.err, "Operation complete!\n")) << o.err;
    const std::string pack = ReadFile(Path("in/Maps.rpq"));
    EXPECT_THAT(Names(pack), ElementsAre("tree.tga", "shadow.tga", "rock.tga", "b.txt", "a.wav"));
    // All three old entries must match the original in both record and block, apart from the
    // offset.
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(RecordWithoutOffset(pack, i), RecordWithoutOffset(maps_, i)) << i;
        EXPECT_EQ(Block(pack, i), Block(maps_, i)) << i;
    }
    // A new entry's block is RleEncode of the file's contents.
    EXPECT_EQ(Block(pack, 3), RleEncode("bee bee bee"));
    EXPECT_EQ(Block(pack, 4), RleEncode(kIntro));
    EXPECT_EQ(Tree(Path("in")), (std::set<std::string>{"Maps.rpq"}));
}

TEST_F(CliEditTest, AddReplaceKeepsThePlaceAndNameGivesTheName) {
    WriteFile(Path("files/rock.tga"), "a new rock");
    Path("out/New.rpq");  // the folder; -o creates none

    // With -o the result goes to out/New.rpq and the input pack stays unchanged. rock.tga takes
    // the new file at position 2, and its unpacked size is 10, the length of "a new rock".
    Outcome o = Rpq("add --replace -o out/New.rpq in/Maps.rpq files/rock.tga");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "tree.tga inserted from source.\nrock.tga compressed succesfull.\n");
    std::string pack = ReadFile(Path("out/New.rpq"));
    EXPECT_THAT(Names(pack), ElementsAre("tree.tga", "shadow.tga", "rock.tga"));
    EXPECT_EQ(Block(pack, 0), Block(maps_, 0));
    EXPECT_EQ(Block(pack, 2), RleEncode("a new rock"));
    EXPECT_EQ(Record(pack, 2).UnpackedSize, 10);
    EXPECT_EQ(ReadFile(Path("in/Maps.rpq")), maps_);

    // --name gives the file a name the pack does not hold, so the file is added at the end as
    // Moss.tga and the old rock.tga block stays.
    o = Rpq("add --name Moss.tga in/Maps.rpq files/rock.tga");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(EndsWith(o.out, "Moss.tga compressed succesfull.\n")) << o.out;
    pack = ReadFile(Path("in/Maps.rpq"));
    EXPECT_THAT(Names(pack), ElementsAre("tree.tga", "shadow.tga", "rock.tga", "Moss.tga"));
    EXPECT_EQ(Block(pack, 2), Block(maps_, 2));
    EXPECT_EQ(Block(pack, 3), RleEncode("a new rock"));
}

// What --replace changes: each entry of a name the pack holds takes the file in its place, names
// it does not hold are added at the end, and without --replace nothing is written.
TEST_F(CliEditTest, AddReplaceTakesTheEntriesOfTheNamesHeld) {
    WriteFile(Path("files/rock.tga"), "a new rock");
    WriteFile(Path("files/moss.tga"), "moss");
    PackBuilder twice;
    twice.Add("rock.tga", "old one").Add("x.txt", "x").Add("rock.tga", "old two");
    twice.Write(Path("in/Twice.rpq"));
    // These original bytes are written back before every case, so the cases do not see each
    // other's edits.
    const std::string twiceBytes = ReadFile(Path("in/Twice.rpq"));
    struct Case {
        const char* label;
        std::string args;
        std::string pack;  // the pack edited (in place)
        int status;
        std::vector<std::string> names;       // the names the pack holds afterwards
        // Any position missing from taken must keep its block from before.
        std::map<size_t, std::string> taken;  // entries that took a file: position, content
    };
    const std::vector<Case> cases = {
        {"a held name and a new one",
         "add --replace in/Maps.rpq files/rock.tga files/moss.tga",
         "in/Maps.rpq",
         0,
         {"tree.tga", "shadow.tga", "rock.tga", "moss.tga"},
         {{2, "a new rock"}, {3, "moss"}}},
        {"no name held: an add",
         "add --replace in/Maps.rpq files/moss.tga",
         "in/Maps.rpq",
         0,
         {"tree.tga", "shadow.tga", "rock.tga", "moss.tga"},
         {{3, "moss"}}},
        {"the name given by --name",
         "add --replace --name tree.tga in/Maps.rpq files/moss.tga",
         "in/Maps.rpq",
         0,
         {"tree.tga", "shadow.tga", "rock.tga"},
         {{0, "moss"}}},
        {"a name held twice: both",
         "add --replace in/Twice.rpq files/rock.tga",
         "in/Twice.rpq",
         0,
         {"rock.tga", "x.txt", "rock.tga"},
         {{0, "a new rock"}, {2, "a new rock"}}},
        {"without --replace: refused",
         "add in/Twice.rpq files/moss.tga files/rock.tga",
         "in/Twice.rpq",
         1,
         {"rock.tga", "x.txt", "rock.tga"},
         {}},
    };
    // Both packs are restored before each case. The names are checked before the status, so a
    // refused add must also leave the names as they were.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFile(Path("in/Maps.rpq"), maps_);
        WriteFile(Path("in/Twice.rpq"), twiceBytes);
        const std::string before = ReadFile(Path(c.pack));
        const Outcome o = Rpq(c.args);
        EXPECT_EQ(o.status, c.status) << o.err;
        const std::string pack = ReadFile(Path(c.pack));
        EXPECT_EQ(Names(pack), c.names);
        // A refused add must leave the pack byte for byte.
        if (c.status != 0) {
            EXPECT_EQ(pack, before);
            continue;
        }
        for (size_t i = 0; i < c.names.size(); ++i) {
            const auto taken = c.taken.find(i);
            if (taken != c.taken.end())
                EXPECT_EQ(Block(pack, static_cast<uint32_t>(i)), RleEncode(taken->second)) << i;
            else
                EXPECT_EQ(Block(pack, static_cast<uint32_t>(i)),
                          Block(before, static_cast<uint32_t>(i)))
                    << i;
        }
    }
}

TEST_F(CliEditTest, DeleteAndRenameInPlaceOrElsewhere) {
    Path("out/Small.rpq");
    // The two named entries are dropped, and rock.tga keeps its record, apart from the offset, and
    // its block in the new pack at out/Small.rpq.
    Outcome o = Rpq("delete -o out/Small.rpq in/Maps.rpq shadow.tga tree.tga");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "rock.tga inserted from source.\n");
    std::string pack = ReadFile(Path("out/Small.rpq"));
    EXPECT_THAT(Names(pack), ElementsAre("rock.tga"));
    EXPECT_EQ(RecordWithoutOffset(pack, 0), RecordWithoutOffset(maps_, 2));
    EXPECT_EQ(Block(pack, 0), Block(maps_, 2));
    EXPECT_EQ(ReadFile(Path("in/Maps.rpq")), maps_);

    // Another spelling of the pack as -o is the pack itself: edited in place.
    o = Rpq("rename -o in/../in/./Maps.rpq in/Maps.rpq rock.tga Stone.tga");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "tree.tga inserted from source.\nStone.tga inserted from source.\n");
    pack = ReadFile(Path("in/Maps.rpq"));
    EXPECT_THAT(Names(pack), ElementsAre("tree.tga", "shadow.tga", "Stone.tga"));
    EXPECT_EQ(Block(pack, 0), Block(maps_, 0));
    EXPECT_EQ(Block(pack, 2), Block(maps_, 2));
    EXPECT_EQ(Record(pack, 2).UnpackedSize, Record(maps_, 2).UnpackedSize);

    // With every entry deleted nothing is reported inserted, and the pack shrinks to its count
    // alone: four zero bytes.
    o = Rpq("delete in/Maps.rpq tree.tga shadow.tga Stone.tga");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(ReadFile(Path("in/Maps.rpq")), std::string(4, '\0'));
    EXPECT_EQ(Tree(Path("in")), (std::set<std::string>{"Maps.rpq"}));
}

// An edit that keeps a block which does not decode to its record's size writes the pack as
// asked and ends with status 1, naming the entry.
TEST_F(CliEditTest, AnEditThatKeepsADamagedBlockSaysSo) {
    PackBuilder damaged;
    // cut.wav's record claims 9 bytes, but its block is the encoding of the 3 bytes "abc".
    damaged.Add("tree.tga", "tree").AddStored("cut.wav", RleEncode("abc"), 9).Add("x.txt", "x");
    damaged.Write(Path("in/Damaged.rpq"));

    Path("out/Small.rpq");
    // Deleting x.txt keeps cut.wav. Its block and its size of 9 are copied as they are, and the
    // status still becomes 1.
    const Outcome o = Rpq("delete -o out/Small.rpq in/Damaged.rpq x.txt");

    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.out, "tree.tga inserted from source.\ncut.wav inserted from source.\n");
    EXPECT_EQ(o.err,
              "rpq: error: 1 entry kept stored bytes that do not decode to its size: cut.wav\n");
    const std::string pack = ReadFile(Path("out/Small.rpq"));
    EXPECT_EQ(Block(pack, 1), RleEncode("abc"));
    EXPECT_EQ(Record(pack, 1).UnpackedSize, 9);
}

// For every refusal standard output stays empty, "Operation complete!" never appears, Maps.rpq is
// unchanged, and in/ holds no leftover file. Usage errors give 2 and the other refusals give 1.
TEST_F(CliEditTest, RefusedEditsLeaveThePackByteForByte) {
    WriteFile(Path("files/rock.tga"), "r");
    WriteFile(Path("files/x.txt"), "x");
    WriteFile(Path("other/x.txt"), "x");
    struct Case {
        std::string args;
        int status;
        std::string err;  // the end of standard error
    };
    const std::vector<Case> cases = {
        {"add in/Maps.rpq files/rock.tga", 1,
         "rpq: error: in/Maps.rpq: Maps.rpq already holds an entry \"rock.tga\" (use --replace to "
         "replace it)\n"},
        {"add --replace in/Maps.rpq files/x.txt other/x.txt", 1,
         "rpq: error: files/x.txt: two files give the entry name \"x.txt\" in Maps.rpq: " + root_ +
             Native("/files/x.txt and ") + root_ + Native("/other/x.txt\n")},
        {"add in/Maps.rpq files/x.txt files/gone.txt", 1,
         "rpq: error: files/gone.txt: Cannot open file " + root_ +
             Native("/files/gone.txt (No such file or directory)\n")},
        {"add --name a/b in/Maps.rpq files/x.txt", 1,
         "rpq: error: files/x.txt: unsafe entry name \"a/b\" for Maps.rpq (from " + root_ +
             Native("/files/x.txt") +
             "): a name must not be empty, \".\" or \"..\", nor hold '/' or control "
             "characters\n"},
        {"add --name " + std::string(200, 'n') + " in/Maps.rpq files/x.txt", 1,
         "has 200 bytes; a pack holds at most 199\n"},
        {"delete in/Maps.rpq tree.tga Rock.TGA", 1,
         "rpq: error: in/Maps.rpq: no entry \"Rock.TGA\" in Maps.rpq; did you mean "
         "\"rock.tga\"?\n"},
        {"rename in/Maps.rpq tree.tga rock.tga", 1,
         "rpq: error: in/Maps.rpq: Maps.rpq already holds an entry \"rock.tga\"\n"},
        {"rename in/Maps.rpq gone.tga x.tga", 1,
         "rpq: error: in/Maps.rpq: no entry \"gone.tga\" in Maps.rpq\n"},
        {"rename in/Maps.rpq tree.tga ..", 1,
         "rpq: error: in/Maps.rpq: unsafe entry name \"..\" for Maps.rpq"
         ": a name must not be empty, \".\" or \"..\", nor "
         "hold '/' or control characters\n"},
        {"delete -o in/missing/New.rpq in/Maps.rpq tree.tga", 1,
         "rpq: error: in/missing/New.rpq: Cannot create file " + root_ +
             Native("/in/missing/New.rpq (No such file or directory)\n")},
        {"delete in/Gone.rpq tree.tga", 1,
         "rpq: error: in/Gone.rpq: Cannot open file " + root_ +
             Native("/in/Gone.rpq (No such file or directory)\n")},
        {"add --name n.txt in/Maps.rpq files/x.txt other/x.txt", 2,
         "rpq add: --name: takes exactly one FILE\nRun 'rpq add --help' for more information.\n"},
        {"add in/Maps.rpq", 2,
         "rpq add: no file given (FILE...)\nRun 'rpq add --help' for more information.\n"},
        {"delete in/Maps.rpq", 2,
         "rpq delete: no name given (NAME...)\nRun 'rpq delete --help' for more information.\n"},
        {"rename in/Maps.rpq tree.tga", 2,
         "rpq rename: no new given (NEW)\nRun 'rpq rename --help' for more information.\n"},
        {"create New.rpq", 2,
         "rpq create: no path given (PATH...)\nRun 'rpq create --help' for more information.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome o = Rpq(c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, "");
        // Only the end of standard error is compared, since some messages start with the full
        // scratch path.
        EXPECT_TRUE(EndsWith(o.err, c.err)) << o.err;
        EXPECT_EQ(o.err.find("Operation complete!"), std::string::npos);
        // Every case reads the same in/Maps.rpq, so each refusal must leave it intact for the
        // next.
        EXPECT_EQ(ReadFile(Path("in/Maps.rpq")), maps_);
        EXPECT_EQ(Tree(Path("in")), (std::set<std::string>{"Maps.rpq"}));
        EXPECT_FALSE(Exists("New.rpq"));
    }
}

#ifndef _WIN32  // owners, groups and modes, and symbolic links, which need privileges on Windows
// An edit in place keeps the pack's mode, owner and group, and a read-only pack is edited only
// with --force, whoever runs the command.
TEST_F(CliEditTest, EditsKeepThePacksModeAndOwnerAndAReadOnlyPackNeedsForce) {
    WriteFile(Path("files/x.txt"), "x");
    const std::string pack = Path("in/Maps.rpq");
    // When the test runs as root, the pack is handed to another owner to show that the edit keeps
    // that owner.
    const bool root = ::geteuid() == 0;
    struct Case {
        std::string args;
        mode_t mode;
        int status;
        std::string err;  // the end of standard error
    };
    const std::string refused = pack +
                                " is write-protected by its mode 0444 (use --force to replace it "
                                "all the same)\n";
    const std::vector<Case> cases = {
        {"add in/Maps.rpq files/x.txt", 0600, 0, "Operation complete!\n"},
        {"rename in/Maps.rpq rock.tga stone.tga", 0640, 0, "Operation complete!\n"},
        {"delete in/Maps.rpq rock.tga", 0444, 1, refused},
        {"add in/Maps.rpq files/x.txt", 0444, 1, refused},
        {"delete --force in/Maps.rpq rock.tga", 0444, 0, "Operation complete!\n"},
        {"rename -f in/Maps.rpq rock.tga stone.tga", 0444, 0, "Operation complete!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // The pack is removed and written again, so each case starts from a fresh file whose owner
        // and mode are set below.
        std::filesystem::remove(pack);
        WriteFile(pack, maps_);
        // As root the pack belongs to someone else, who keeps it.
        const uid_t owner = root ? 65534 : ::geteuid();
        const gid_t group = root ? 65534 : ::getegid();
        ASSERT_EQ(::chown(pack.c_str(), owner, group), 0);
        // The mode is set last, since the chown above may clear some mode bits on some systems.
        ASSERT_EQ(::chmod(pack.c_str(), c.mode), 0);
        const Outcome o = Rpq(c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_TRUE(EndsWith(o.err, c.err)) << o.err;
        // The pack must change exactly when the command succeeds.
        EXPECT_EQ(ReadFile(pack) == maps_, c.status != 0);
        struct stat st {};
        ASSERT_EQ(::stat(pack.c_str(), &st), 0);
        // The mask keeps the permission bits and drops the file-type bits of st_mode.
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_uid, owner);
        EXPECT_EQ(st.st_gid, group);
        // No temporary file may be left beside the pack.
        EXPECT_EQ(Tree(Path("in")), (std::set<std::string>{"Maps.rpq"}));
    }
}

// -o naming the pack through a hard link is the edit in place: both names name the new pack.
// A pack named through a symbolic link is edited where the link points, and the link stays.
TEST_F(CliEditTest, LinksToThePackNameThePack) {
    WriteFile(Path("files/x.txt"), "x");
    std::filesystem::create_hard_link(Path("in/Maps.rpq"), Path("hard.rpq"));
    // hard.rpq is another name for in/Maps.rpq, so -o hard.rpq makes this an edit in place.
    // Afterwards both names must still refer to one file.
    Outcome o = Rpq("add -o hard.rpq in/Maps.rpq files/x.txt");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(Names(ReadFile(Path("in/Maps.rpq"))),
                ElementsAre("tree.tga", "shadow.tga", "rock.tga", "x.txt"));
    EXPECT_TRUE(std::filesystem::equivalent(Path("in/Maps.rpq"), Path("hard.rpq")));

    std::filesystem::create_symlink(Path("in/Maps.rpq"), Path("link.rpq"));
    // Deleting x.txt, added just above, through the link gives back the original bytes of the
    // pack.
    o = Rpq("delete link.rpq x.txt");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(ReadFile(Path("in/Maps.rpq")), maps_);
    EXPECT_TRUE(std::filesystem::is_symlink(Path("link.rpq")));
    EXPECT_EQ(Tree(Path("in")), (std::set<std::string>{"Maps.rpq"}));
}

#endif

// Each subcommand's help must exit with 0 and contain the listed phrases.
TEST_F(CliEditTest, HelpShowsAnExample) {
    struct Case {
        std::string command;
        std::vector<std::string> says;
    };
    const std::vector<Case> cases = {
        {"create", {"Example: rpq create ", "symbolic links", "not followed"}},
        {"add", {"Examples: rpq add ", "--replace", "--name NAME"}},
        {"delete", {"Example: rpq delete ", "several entries of one name, all of them"}},
        {"rename", {"Example: rpq rename ", "several entries of that name, all of them"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Outcome o = Rpq(c.command + " --help");
        EXPECT_EQ(o.status, 0);
        // The help wraps its lines: the words are looked for with every run of white space
        // read as one blank.
        std::string flat;
        // Only ' ' and '\n' count as blank. A blank is dropped at the start or right after another
        // blank. For example "a \n  b" becomes "a b", so a phrase broken across wrapped lines is
        // still found.
        for (char ch : o.out) {
            const bool blank = ch == ' ' || ch == '\n';
            if (!blank || (!flat.empty() && flat.back() != ' '))
                flat += blank ? ' ' : ch;
        }
        for (const std::string& words : c.says)
            EXPECT_NE(flat.find(words), std::string::npos) << words << "\n" << o.out;
    }
}

}  // namespace
}  // namespace rpq::test
