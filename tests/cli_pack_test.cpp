// rpq list and rpq verify as a user runs them: standard output, standard error, exit status.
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

struct Outcome {
    int status = -1;
    std::string out, err;
};

class CliPackTest : public ::testing::Test {
  protected:
    void SetUp() override { root_ = MakeTempDir("rpq-cli-pack-"); }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // Runs `rpq <args>` in the scratch directory with standard output and error in files.
    Outcome Rpq(const std::string& args) {
        const std::string out = root_ + Native("/.stdout"), err = root_ + Native("/.stderr");
        Outcome o;
        o.status = RunProcess(RPQ_BINARY, ShellWords(args), root_, "", out, err);
        o.out = ReadFile(out);
        o.err = ReadFile(err);
        return o;
    }

    std::string root_;
};

PackBuilder SmallPack() {
    PackBuilder pack;
    pack.Add("tree.tga", "aaaaaa").AddEmpty("none.dat").Add("readme", "hi");
    return pack;
}

TEST_F(CliPackTest, ListPrintsATable) {
    SmallPack().Write(root_ + Native("/Maps.rpq"));
    const Outcome o = Rpq("list Maps.rpq");
    EXPECT_EQ(o.status, 0) << o.err;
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
    EXPECT_NE(cyrillic.out.find("  \u0434.tga\n"), std::string::npos) << cyrillic.out;
}

TEST_F(CliPackTest, ListOfAnEmptyPack) {
    PackBuilder().Write(root_ + Native("/e.rpq"));
    EXPECT_EQ(Rpq("list e.rpq").out, "Index  Offset  Packed  Unpacked  Name\n");
    EXPECT_EQ(nlohmann::json::parse(Rpq("list --json e.rpq").out)["entries"],
              nlohmann::json::array());
}

TEST_F(CliPackTest, ListErrors) {
    WriteFile(root_ + Native("/short.rpq"), "abc");
    WriteFile(root_ + Native("/cut.rpq"), std::string("\x02\0\0\0", 4) + std::string(300, 'x'));
    struct Case {
        std::string args, err;
        int status;
    };
    for (const Case& c :
         {Case{"list missing.rpq", "Cannot open file missing.rpq (No such file or directory)\n", 1},
          Case{"list short.rpq",
               "short.rpq: Stream read error (the file is shorter than a pack's 4-byte entry "
               "count)\n",
               1},
          Case{"list --json cut.rpq",
               "cut.rpq: Stream read error (the directory of 2 entries runs past the end of the "
               "pack)\n",
               1}}) {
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
    EXPECT_EQ(o.out, "Maps.rpq: 3 entries, no problems\ne.rpq: 0 entries, no problems\n");
    EXPECT_EQ(o.err, "");
}

TEST_F(CliPackTest, VerifyReportsEachProblemAndFails) {
    PackBuilder pack;
    pack.Add("good.txt", "fine");
    pack.AddStored("cut.bin",
                   "\x05"
                   "ab",
                   5);
    PackEntrySpec wrong;
    wrong.name = "wrong\r.bin";
    wrong.raw = "abc";
    wrong.unpackedSize = 4;
    pack.Add(wrong);
    pack.Write(root_ + Native("/bad.rpq"));
    SmallPack().Write(root_ + Native("/Maps.rpq"));
    const Outcome o = Rpq("verify bad.rpq missing.rpq Maps.rpq");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out,
              "bad.rpq: entry 1 \"cut.bin\": damaged data: Stream read error\n"
              "bad.rpq: entry 2 \"wrong\\r.bin\": unsafe entry name\n"
              "bad.rpq: entry 2 \"wrong\\r.bin\": decodes to 3 bytes, not 4\n"
              "bad.rpq: 3 entries, 3 problems\n"
              "Maps.rpq: 3 entries, no problems\n");
    EXPECT_EQ(o.err, "Cannot open file missing.rpq (No such file or directory)\n");
}

TEST_F(CliPackTest, VerifyOfACutDirectoryNamesThePack) {
    WriteFile(root_ + Native("/cut.rpq"), std::string("\xFF\xFF\xFF\xFF", 4));
    const Outcome o = Rpq("verify cut.rpq");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err,
              "cut.rpq: Stream read error (the directory of 4294967295 entries runs past the end "
              "of the pack)\n");
}

}  // namespace
}  // namespace rpq::test
