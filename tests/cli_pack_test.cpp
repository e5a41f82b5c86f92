// rpq list, rpq verify and rpq cat as a user runs them: standard output, standard error, exit
// status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/pack_builder.h"
#include "tests/support/process.h"
#include "tests/support/test_util.h"

namespace rpq::test {
namespace {

// Exit status and the full text of both streams of one rpq run.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Gives each test its own temporary folder in root_ and removes it afterwards.
class CliPackTest : public ::testing::Test {
  protected:
    void SetUp() override { root_ = MakeTempDir("rpq-cli-pack-"); }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // Runs `rpq <args>` in the scratch directory with standard output and error in files, and
    // the file `input` of the scratch directory, when given, on standard input.
    Outcome Rpq(const std::string& args, const std::string& input = "") {
        const std::string out = root_ + Native("/.stdout"), err = root_ + Native("/.stderr");
        Outcome o;
        // An empty input passes an empty path, so no file is put on standard input. Otherwise
        // input names a file inside root_.
        o.status = RunProcess(RPQ_BINARY, ShellWords(args), root_,
                              input.empty() ? "" : root_ + Native("/" + input), out, err);
        o.out = ReadFile(out);
        o.err = ReadFile(err);
        return o;
    }

    std::string root_;
};

// Three entries with the middle one empty, used where any well-formed pack will do.
PackBuilder SmallPack() {
    PackBuilder pack;
    pack.Add("tree.tga", "aaaaaa").AddEmpty("none.dat").Add("readme", "hi");
    return pack;
}

TEST_F(CliPackTest, ListPrintsATable) {
    SmallPack().Write(root_ + Native("/Maps.rpq"));
    const Outcome o = Rpq("list Maps.rpq");
    EXPECT_EQ(o.status, 0) << o.err;
    // tree.tga's 3 packed bytes start at 652, so the next data starts at 655. none.dat holds
    // nothing and shares 655 with readme. readme packs 2 bytes into 4, so Packed can exceed
    // Unpacked.
    EXPECT_EQ(o.out,
              "Index  Offset  Packed  Unpacked  Name\n"
              "    0     652       3         6  tree.tga\n"
              "    1     655       0         0  none.dat\n"
              "    2     655       4         2  readme\n");
    EXPECT_EQ(o.err, "");
}

TEST_F(CliPackTest, ListShowsNamesWithControlCharactersEscaped) {
    PackBuilder pack;
    pack.Add("two\nlines", "x");
    pack.Write(root_ + Native("/p.rpq"));
    const Outcome o = Rpq("list p.rpq");
    EXPECT_EQ(o.status, 0) << o.err;
    // A name containing a control character is quoted and escaped. The shorter directory puts the
    // first data at 220.
    EXPECT_EQ(o.out,
              "Index  Offset  Packed  Unpacked  Name\n"
              "    0     220       3         1  \"two\\nlines\"\n");
}

TEST_F(CliPackTest, ListJsonEscapesEveryNameAndGivesItsStoredBytes) {
    PackBuilder pack;
    pack.Add("say \"hi\"\\.txt", "x")
        .AddEmpty("tab\there\x01")
        .Add("\xC3\xA4.tga", "y")  // UTF-8 passes unchanged
        .Add("\xE4.tga", "z");     // cp1252 by default: the same text, other bytes
    pack.Write(root_ + Native("/p.rpq"));
    const Outcome o = Rpq("list --json p.rpq");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    // Offsets run 868 + 3 = 871 for entry 1. Entry 1 is empty, so entry 2 also starts at 871, and
    // entry 3 starts at 874.
    EXPECT_EQ(nlohmann::json::parse(o.out), nlohmann::json::parse(R"({
        "format": "rpq-list", "version": 1, "pack": "p.rpq", "codepage": "auto",
        "entry_count": 4, "entries": [
          {"index": 0, "name": "say \"hi\"\\.txt", "name_bytes": "73617920226869225c2e747874",
           "offset": 868, "packed_size": 3, "unpacked_size": 1},
          {"index": 1, "name": "tab\there\u0001", "name_bytes": "746162096865726501",
           "offset": 871, "packed_size": 0, "unpacked_size": 0},
          {"index": 2, "name": "\u00e4.tga", "name_bytes": "c3a42e746761",
           "offset": 871, "packed_size": 3, "unpacked_size": 1},
          {"index": 3, "name": "\u00e4.tga", "name_bytes": "e42e746761",
           "offset": 874, "packed_size": 3, "unpacked_size": 1}]})"));
    // Control characters are escaped, UTF-8 is written as it is.
    EXPECT_NE(o.out.find(R"("tab\there\u0001")"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\"\xC3\xA4.tga\""), std::string::npos) << o.out;
    // In the pack's own code page the names read as that system wrote them.
    const Outcome cyrillic = Rpq("list --codepage cp1251 p.rpq");
    // Under cp1251, entry 3's stored byte reads as a different character than under the default.
    EXPECT_NE(cyrillic.out.find("  \u0434.tga\n"), std::string::npos) << cyrillic.out;
}

TEST_F(CliPackTest, ListOfAnEmptyPack) {
    PackBuilder().Write(root_ + Native("/e.rpq"));
    // An empty pack still prints the header row, and its JSON entries field is an empty array, not
    // null.
    EXPECT_EQ(Rpq("list e.rpq").out, "Index  Offset  Packed  Unpacked  Name\n");
    EXPECT_EQ(nlohmann::json::parse(Rpq("list --json e.rpq").out)["entries"],
              nlohmann::json::array());
}

TEST_F(CliPackTest, ListErrors) {
    WriteFile(root_ + Native("/short.rpq"), "abc");
    // short.rpq is shorter than the 4-byte entry count. cut.rpq holds a count of 2, but its
    // directory runs past the 300 bytes that follow.
    WriteFile(root_ + Native("/cut.rpq"), std::string("\x02\0\0\0", 4) + std::string(300, 'x'));
    struct Case {
        std::string args, err;
        int status;
    };
    for (const Case& c :
         {Case{"list missing.rpq",
               "rpq: error: missing.rpq: Cannot open file missing.rpq (No such file or "
               "directory)\n",
               1},
          Case{"list short.rpq",
               "rpq: error: short.rpq: Stream read error (the file is shorter than a pack's 4-byte "
               "entry "
               "count)\n",
               1},
          Case{"list --json cut.rpq",
               "rpq: error: cut.rpq: Stream read error (the directory of 2 entries runs past the "
               "end of the "
               "pack)\n",
               1}}) {
        // Each runtime error exits 1 with empty standard output. A missing pack argument is a
        // usage error with status 2.
        const Outcome o = Rpq(c.args);
        EXPECT_EQ(o.status, c.status) << c.args;
        EXPECT_EQ(o.err, c.err) << c.args;
        EXPECT_EQ(o.out, "") << c.args;
    }
    const Outcome usage = Rpq("list");
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err,
              "rpq list: no pack given (PACK)\nRun 'rpq list --help' for more information.\n");
    EXPECT_EQ(usage.out, "");
}

TEST_F(CliPackTest, VerifyAcceptsAWellFormedPack) {
    SmallPack().Write(root_ + Native("/Maps.rpq"));
    PackBuilder().Write(root_ + Native("/e.rpq"));
    const Outcome o = Rpq("verify Maps.rpq e.rpq");
    EXPECT_EQ(o.status, 0) << o.err;
    // Each pack gets one summary line, even a pack with no entries.
    EXPECT_EQ(o.out, "Maps.rpq: 3 entries, no problems\ne.rpq: 0 entries, no problems\n");
    EXPECT_EQ(o.err, "");
}

TEST_F(CliPackTest, VerifyReportsEachProblemAndFails) {
    PackBuilder pack;
    pack.Add("good.txt", "fine");
    pack.AddCut("cut.bin");
    PackEntrySpec wrong;
    wrong.name = "wrong\r.bin";
    wrong.raw = "abc";
    wrong.unpackedSize = 4;
    pack.Add(wrong);
    pack.Write(root_ + Native("/bad.rpq"));
    SmallPack().Write(root_ + Native("/Maps.rpq"));
    // missing.rpq fails between the two packs. Its error goes to standard error and verify goes on
    // with Maps.rpq. Entry 2's two problems count separately, giving 3 problems in 3 entries.
    const Outcome o = Rpq("verify bad.rpq missing.rpq Maps.rpq");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out,
              "bad.rpq: entry 1 \"cut.bin\": damaged data: Stream read error\n"
              "bad.rpq: entry 2 \"wrong\\r.bin\": unsafe entry name\n"
              "bad.rpq: entry 2 \"wrong\\r.bin\": decodes to 3 bytes, not 4\n"
              "bad.rpq: 3 entries, 3 problems\n"
              "Maps.rpq: 3 entries, no problems\n");
    EXPECT_EQ(
        o.err,
        "rpq: error: missing.rpq: Cannot open file missing.rpq (No such file or directory)\n");
}

TEST_F(CliPackTest, VerifyOfACutDirectoryNamesThePack) {
    // An entry count with every bit set is reported unsigned, as 4294967295 entries.
    WriteFile(root_ + Native("/cut.rpq"), std::string("\xFF\xFF\xFF\xFF", 4));
    const Outcome o = Rpq("verify cut.rpq");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err,
              "rpq: error: cut.rpq: Stream read error (the directory of 4294967295 entries runs "
              "past the end of the pack)\n");
}

// A pack whose names repeat, differ only in case, are stored in cp1252, and whose data is
// damaged or missing.
PackBuilder CatPack() {
    // The entries in index order are tree.tga 0, readme 1, none.dat 2, cut.bin 3, readme 4, the
    // cp1252-named entry 5 and Tree.tga 6.
    PackBuilder pack;
    pack.Add("tree.tga", "aaaaaa")
        .Add("readme", "hi")
        .AddEmpty("none.dat")
        .AddCut("cut.bin")
        .Add("readme", "second")
        .Add(
            "\xE9"
            "clair.txt",
            "cp1252 name")
        .Add("Tree.tga", "TT");
    return pack;
}

TEST_F(CliPackTest, CatWritesTheNamedEntriesInTheOrderGiven) {
    CatPack().Write(root_ + Native("/p.rpq"));
    struct Case {
        const char* args;
        const char* out;
        const char* err;
        int status;
    };
    // Matching is exact and case-sensitive: Tree.tga and tree.tga are different entries, and
    // TREE.TGA matches neither. A name given twice is written twice. Under --codepage raw, the
    // name spelled in UTF-8 no longer matches the stored bytes.
    const Case cases[] = {
        {"cat p.rpq tree.tga", "aaaaaa", "", 0},
        {"cat p.rpq Tree.tga tree.tga Tree.tga", "TTaaaaaaTT", "", 0},
        // Every entry that carries the name, in directory order.
        {"cat p.rpq readme", "hisecond", "", 0},
        {"cat p.rpq none.dat readme", "hisecond", "", 0},
        // Names are matched in UTF-8 against the names decoded with --codepage.
        {"cat p.rpq \xC3\xA9"
         "clair.txt",
         "cp1252 name", "", 0},
        {"cat --codepage raw p.rpq \xC3\xA9"
         "clair.txt",
         "",
         "rpq: error: not found in p.rpq: \xC3\xA9"
         "clair.txt\n",
         1},
#ifndef _WIN32  // a command line of bytes that are not UTF-8 does not reach a Windows program
        {"cat --codepage raw p.rpq \xE9"
         "clair.txt",
         "cp1252 name", "", 0},
#endif
        // A name no entry carries, or a damaged entry, is reported; the others are written.
        {"cat p.rpq missing TREE.TGA tree.tga", "aaaaaa",
         "rpq: error: not found in p.rpq: missing\nrpq: error: not found in p.rpq: TREE.TGA\n", 1},
        {"cat p.rpq cut.bin tree.tga", "aaaaaa",
         "rpq: error: p.rpq: entry 3 \"cut.bin\": damaged data: Stream read error\n", 1},
        {"cat ./p.rpq 'two\nlines'", "", "rpq: error: not found in ./p.rpq: \"two\\nlines\"\n", 1},
        {"cat missing.rpq tree.tga", "",
         "rpq: error: missing.rpq: Cannot open file missing.rpq (No such file or directory)\n", 1},
        {"cat - readme tree.tga", "hisecondaaaaaa", "", 0},
    };
    for (const Case& c : cases) {
        // Every case gets p.rpq on standard input, but only the "cat -" case reads it.
        const Outcome o = Rpq(c.args, "p.rpq");
        EXPECT_EQ(o.out, c.out) << c.args;
        EXPECT_EQ(o.err, c.err) << c.args;
        EXPECT_EQ(o.status, c.status) << c.args;
    }
}

// "-" reads the pack from standard input: the same listing and verdict as the file gives.
TEST_F(CliPackTest, DashReadsThePackFromStandardInput) {
    CatPack().Write(root_ + Native("/p.rpq"));
    EXPECT_EQ(Rpq("list -", "p.rpq").out, Rpq("list p.rpq").out);
    const Outcome fromInput = Rpq("list --json -", "p.rpq");
    const Outcome fromFile = Rpq("list --json p.rpq");
    ASSERT_EQ(fromInput.status, 0) << fromInput.err;
    nlohmann::json input = nlohmann::json::parse(fromInput.out);
    nlohmann::json file = nlohmann::json::parse(fromFile.out);
    // The pack field names the source as typed, "-". With that field removed, the two documents
    // must be equal.
    EXPECT_EQ(input["pack"], "-");
    input.erase("pack");
    file.erase("pack");
    EXPECT_EQ(input, file);
    EXPECT_EQ(input["entries"].size(), 7u);

    // verify reads standard input once, however often "-" is given.
    const Outcome verify = Rpq("verify - p.rpq -", "p.rpq");
    // Standard input is reported under "-" both times it is named, and both reports find the
    // cut.bin problem from the one read.
    EXPECT_EQ(verify.status, 1);
    const std::string problem = ": entry 3 \"cut.bin\": damaged data: Stream read error\n";
    EXPECT_EQ(verify.out, "-" + problem + "-: 7 entries, 1 problem\n" + "p.rpq" + problem +
                              "p.rpq: 7 entries, 1 problem\n" + "-" + problem +
                              "-: 7 entries, 1 problem\n");

    // Empty standard input is a pack cut short, named as the user named it.
    WriteFile(root_ + Native("/empty"), "");
    // Empty standard input fails like a short pack: status 1, empty output, and an error line
    // naming "-".
    const Outcome empty = Rpq("list -", "empty");
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err.rfind("rpq: error: -: Stream read error", 0), 0u) << empty.err;
}

// Through a real pipe, which cannot be read twice or seeked.
TEST_F(CliPackTest, DashReadsAPipe) {
#ifdef _WIN32
    // GTEST_SKIP returns from the test, so the shell check below is not reached on Windows.
    GTEST_SKIP() << "the pipe is made by a POSIX shell";
#endif
    if (!std::filesystem::exists("/bin/sh"))
        GTEST_SKIP() << "no POSIX shell to make the pipe";
    CatPack().Write(root_ + Native("/p.rpq"));
    const std::string out = root_ + Native("/.stdout"), err = root_ + Native("/.stderr");
    // sh -c sets $0 to the argument after the script, RPQ_BINARY. The pipeline therefore runs the
    // binary under test without its path being spliced into the script text.
    const int status =
        RunProcess("/bin/sh", {"-c", "cat p.rpq | \"$0\" cat - readme tree.tga", RPQ_BINARY}, root_,
                   "", out, err);
    EXPECT_EQ(status, 0) << ReadFile(err);
    EXPECT_EQ(ReadFile(out), "hisecondaaaaaa");
}

}  // namespace
}  // namespace rpq::test
