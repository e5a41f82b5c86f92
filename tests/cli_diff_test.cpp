// rpq diff as a user runs it: standard output, standard error, exit status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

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

class CliDiffTest : public ::testing::Test {
  protected:
    // The packs are built for the diff cases. a and same come from one builder, so they match byte
    // for byte. b keeps tree.tga, changes the contents of rock.tga, drops gone.wav, adds x.txt,
    // and holds old.tga's contents under the name new.tga. one differs from a only in the contents
    // of rock.tga.
    void SetUp() override {
        PackBuilder a;
        a.Add("tree.tga", "aaaaaa").Add("rock.tga", "rock").Add("old.tga", "sprite");
        a.Add("gone.wav", "beep");
        a.Write(dir_ / "a.rpq");
        a.Write(dir_ / "same.rpq");
        PackBuilder b;
        b.Add("tree.tga", "aaaaaa").Add("rock.tga", "ROCK").Add("new.tga", "sprite");
        b.Add("x.txt", "text");
        b.Write(dir_ / "b.rpq");
        PackBuilder one;
        one.Add("tree.tga", "aaaaaa").Add("rock.tga", "ROCK").Add("old.tga", "sprite");
        one.Add("gone.wav", "beep");
        one.Write(dir_ / "one.rpq");
        PackBuilder damaged;
        // The cases expect reading this pack to fail at entry 1, rock.tga, since tree.tga is entry
        // 0. The error is the same whichever side of the diff the pack is on.
        damaged.Add("tree.tga", "aaaaaa").AddStored("rock.tga", "\x05xy", 5);
        damaged.Write(dir_ / "damaged.rpq");
        // Names with control characters, quotes and bytes above 0x7F.
        PackBuilder oddA;
        // The two r entries hold the same content "R" under different names, so the diff pairs
        // them as a rename. No name is common to both packs, so 0 are equal.
        oddA.Add("two\nlines", "1").Add("r\x01", "R");
        oddA.Write(dir_ / "odd-a.rpq");
        PackBuilder oddB;
        oddB.Add("say \"hi\"\\.txt", "2").Add("\xC3\xA4.tga", "3").Add("\xE4", "4");
        oddB.Add("r\x02", "R");
        oddB.Write(dir_ / "odd-b.rpq");
    }

    // Runs `rpq <args>` in the scratch directory with standard output and error in files.
    Outcome Rpq(const std::string& args) {
        // Both streams go to files in the scratch directory, so the exact bytes can be compared
        // after the process exits.
        const std::string out = dir_ / ".stdout", err = dir_ / ".stderr";
        Outcome o;
        // The scratch directory is the working directory, so the pack names in the arguments and
        // in the messages stay relative.
        o.status = RunProcess(RPQ_BINARY, ShellWords(args), dir_.path(), "", out, err);
        o.out = ReadFile(out);
        o.err = ReadFile(err);
        return o;
    }

    // Each test gets a fresh directory, so the packs from SetUp are rebuilt for every test.
    TempDir dir_;
};

// A case holds one command line with its expected exit status and the exact text of standard
// output and standard error.
struct Case {
    const char* args;
    int status;
    std::string out, err;
};

void Check(const Outcome& o, const Case& c) {
    // The trace labels any failing expectation with the command that produced it.
    SCOPED_TRACE(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
}

TEST_F(CliDiffTest, PrintsALinePerDifferenceAndExitsByTheOutcome) {
    // Lines come in the order only in A, only in B, changed, renamed, and the summary goes to
    // standard error. The status is 1 when anything differs and 0 when nothing does. For a and b,
    // gone.wav, x.txt, rock.tga and old.tga -> new.tga are 4 differences and tree.tga is the 1
    // equal. A single difference reads "1 entry differs".
    const std::vector<Case> cases = {
        {"diff a.rpq b.rpq", 1,
         "only in A: gone.wav\nonly in B: x.txt\nchanged: rock.tga\nrenamed: old.tga -> new.tga\n",
         "4 entries differ, 1 equal\n"},
        {"diff a.rpq one.rpq", 1, "changed: rock.tga\n", "1 entry differs, 3 equal\n"},
        {"diff a.rpq same.rpq", 0, "", "0 entries differ, 4 equal\n"},
        {"diff odd-a.rpq odd-b.rpq", 1,
         "only in A: \"two\\nlines\"\n"
         "only in B: say \"hi\"\\.txt\n"
         "only in B: \xC3\xA4.tga\n"
         "only in B: \xC3\xA4\n"  // cp1252 by default
         "renamed: \"r\\x01\" -> \"r\\x02\"\n",
         "5 entries differ, 0 equal\n"},
    };
    for (const Case& c : cases)
        Check(Rpq(c.args), c);
}

// The test compares the JSON as parsed values, so spacing and key order do not matter. The summary
// on standard error is the same as in text mode. The second case shows that --json may follow the
// pack names.
TEST_F(CliDiffTest, JsonListsEveryCategoryWithTheStoredNameBytes) {
    struct JsonCase {
        const char* args;
        int status;
        std::string json, err;
    };
    const std::vector<JsonCase> cases = {
        {"diff --json a.rpq b.rpq", 1, R"({"format": "rpq-diff", "version": 1,
          "a": "a.rpq", "b": "b.rpq", "codepage": "auto",
          "only_in_a": [{"name": "gone.wav", "name_bytes": "676f6e652e776176"}],
          "only_in_b": [{"name": "x.txt", "name_bytes": "782e747874"}],
          "changed": [{"name": "rock.tga", "name_bytes": "726f636b2e746761"}],
          "renamed": [{"from": {"name": "old.tga", "name_bytes": "6f6c642e746761"},
                       "to": {"name": "new.tga", "name_bytes": "6e65772e746761"}}],
          "equal": 1})",
         "4 entries differ, 1 equal\n"},
        {"diff a.rpq same.rpq --json", 0, R"({"format": "rpq-diff", "version": 1,
          "a": "a.rpq", "b": "same.rpq", "codepage": "auto", "only_in_a": [], "only_in_b": [],
          "changed": [], "renamed": [], "equal": 4})",
         "0 entries differ, 4 equal\n"},
        // UTF-8 passes, other bytes above 0x7F are read as cp1252, controls are escaped; the
        // stored bytes tell the two "\u00e4" apart.
        {"diff --json odd-a.rpq odd-b.rpq", 1, R"({"format": "rpq-diff", "version": 1,
          "a": "odd-a.rpq", "b": "odd-b.rpq", "codepage": "auto",
          "only_in_a": [{"name": "two\nlines", "name_bytes": "74776f0a6c696e6573"}],
          "only_in_b": [{"name": "say \"hi\"\\.txt", "name_bytes": "73617920226869225c2e747874"},
                        {"name": "\u00e4.tga", "name_bytes": "c3a42e746761"},
                        {"name": "\u00e4", "name_bytes": "e4"}],
          "changed": [],
          "renamed": [{"from": {"name": "r\u0001", "name_bytes": "7201"},
                       "to": {"name": "r\u0002", "name_bytes": "7202"}}],
          "equal": 0})",
         "5 entries differ, 0 equal\n"},
    };
    for (const JsonCase& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome o = Rpq(c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.err, c.err);
        // nlohmann::json::parse throws on output that is not valid JSON, which fails the test.
        EXPECT_EQ(nlohmann::json::parse(o.out), nlohmann::json::parse(c.json));
    }
}

TEST_F(CliDiffTest, ErrorsAndUsageErrorsExitWith2) {
    // Every usage error ends with this hint line.
    const std::string help = "Run 'rpq diff --help' for more information.\n";
    // A pack that cannot be read and a command line that cannot be used both give status 2 and
    // empty standard output. Usage errors name the subcommand, while read errors carry the "rpq:
    // error:" prefix and the pack's name.
    const std::vector<Case> cases = {
        {"diff a.rpq damaged.rpq", 2, "",
         "rpq: error: damaged.rpq: Stream read error (entry 1 \"rock.tga\" holds damaged "
         "data)\n"},
        {"diff --json damaged.rpq a.rpq", 2, "",
         "rpq: error: damaged.rpq: Stream read error (entry 1 \"rock.tga\" holds damaged data)\n"},
        {"diff a.rpq gone.rpq", 2, "",
         "rpq: error: gone.rpq: Cannot open file gone.rpq (No such file or directory)\n"},
        {"diff a.rpq", 2, "", "rpq diff: no pack given (PACK)\n" + help},
        {"diff a.rpq b.rpq c.rpq", 2, "", "rpq diff: unexpected argument 'c.rpq'\n" + help},
        {"diff --bogus a.rpq b.rpq", 2, "", "rpq diff: unknown option '--bogus'\n" + help},
    };
    for (const Case& c : cases)
        Check(Rpq(c.args), c);
}

}  // namespace
}  // namespace rpq::test
