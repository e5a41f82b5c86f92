// Usage errors and help of `rpq` as a user sees them: what is wrong on standard error with a
// pointer to --help and exit status 2, nothing on standard output; help on standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/pack_builder.h"
#include "tests/support/process.h"
#include "tests/support/test_util.h"

namespace rpq::test {
namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs `rpq <args>` in an empty scratch directory with standard output and error in files.
Outcome Rpq(const std::string& args) {
    TempDir dir;
    const std::string out = dir / ".stdout", err = dir / ".stderr";
    Outcome o;
    o.status = RunProcess(RPQ_BINARY, ShellWords(args), dir.path(), "", out, err);
    o.out = ReadFile(out);
    o.err = ReadFile(err);
    return o;
}

// Text a terminal shows as it is: printable ASCII and line ends, no raw bytes.
bool Printable(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7F); });
}

TEST(CliUsageTest, ErrorsSayWhatIsWrongOnStandardError) {
    struct Case {
        const char* args;
        std::vector<std::string> says;  // each must appear in standard error
    };
    const std::string commands = "Commands:\n  codec    Compress or decompress";
    const std::vector<Case> cases = {
        {"bogus",
         {"rpq: unknown command 'bogus'\n", commands, "  insert   Rebuild",
          "Run 'rpq --help' for more information.\n"}},
        {"", {"rpq: no command given\n", commands, "  extract  Unpack", "'rpq --help'"}},
        {"--bogus", {"rpq: unknown option '--bogus'\n", commands, "'rpq --help'"}},
        {"extract", {"rpq extract: no pack given (PACK...)\n", "'rpq extract --help'"}},
        {"extract -C out", {"rpq extract: no pack given (PACK...)\n", "'rpq extract --help'"}},
        {"list --json", {"rpq list: no pack given (PACK)\n", "'rpq list --help'"}},
        {"verify", {"rpq verify: no pack given (PACK...)\n", "'rpq verify --help'"}},
        {"insert", {"rpq insert: ", "LOG...", "--list LST", "'rpq insert --help'"}},
        {"insert a.log --list b.lst",
         {"rpq insert: give LOG... or --list, not both\n", "'rpq insert --help'"}},
        {"codec compress --alg bogus",
         {"rpq codec compress: --alg: bogus not in {rle,lzss,none}\n", "--help'"}},
        {"codec --alg zip decompress", {"--alg: zip not in {rle,lzss,none}\n", "--help'"}},
        {"codec",
         {"rpq codec: no command given\n",
          "Commands:\n  compress    Compress standard input\n  decompress  Decompress",
          "'rpq codec --help'"}},
        {"codec expand", {"rpq codec: unknown command 'expand'\n", "  compress", "--help'"}},
        {"extract --bogus x.rpq",
         {"rpq extract: unknown option '--bogus'\n", "'rpq extract --help'"}},
        {"verify a.rpq -x", {"rpq verify: unknown option '-x'\n", "'rpq verify --help'"}},
        {"list a.rpq b.rpq", {"rpq list: unexpected argument 'b.rpq'\n", "'rpq list --help'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("rpq ") + c.args);
        const Outcome o = Rpq(c.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_TRUE(Printable(o.err)) << o.err;
        for (const std::string& words : c.says)
            EXPECT_NE(o.err.find(words), std::string::npos) << "missing: " << words << "\n"
                                                            << o.err;
    }
}

// The help of rpq and of every command reads like git's: a usage line, what the command does,
// its arguments and options with their value names (no parser's defaults such as TEXT or
// SUBCOMMAND), within 80 columns; `rpq help CMD` shows the same as `rpq CMD --help`.
TEST(CliUsageTest, HelpGoesToStandardOutputAndReadsWell) {
    struct Case {
        std::string command;
        std::vector<std::string> says;
    };
    const std::vector<Case> cases = {
        {"",
         {"usage: rpq [options] COMMAND [ARGS]\n\nExtract and rebuild", "\nCommands:\n",
          "  extract               Unpack packs", "Examples:\n  rpq extract -C out maps.rpq\n",
          "Run 'rpq help COMMAND'"}},
        {"extract",
         {"usage: rpq extract [options] PACK...\n\nUnpack packs", "Arguments:\n  PACK...",
          "  -C, --directory DIR   Target directory", "  --include PATTERN", "Repeatable.",
          "(default: auto)", "Examples:\n  rpq extract -C out"}},
        {"insert", {"usage: rpq insert [options] (LOG... | --list LST)\n", "  -n, --dry-run"}},
        {"codec", {"usage: rpq codec [options] COMMAND [ARGS]\n", "  --alg NAME", "  compress"}},
        {"codec compress", {"usage: rpq codec compress\n\nCompress standard input\n"}},
        {"rename", {"usage: rpq rename [options] PACK OLD NEW\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Outcome o = Rpq(c.command + (c.command.empty() ? "" : " ") + "--help");
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
        EXPECT_TRUE(Printable(o.out)) << o.out;
        for (const std::string& words : c.says)
            EXPECT_NE(o.out.find(words), std::string::npos) << "missing: " << words << "\n"
                                                            << o.out;
        for (const char* parserWords : {"TEXT", "SUBCOMMAND", "Excludes", "REQUIRED", "[OPTIONS]",
                                        "Positionals", "Print this help message"})
            EXPECT_EQ(o.out.find(parserWords), std::string::npos) << parserWords << "\n" << o.out;
        size_t longest = 0;
        for (size_t start = 0, end; start < o.out.size(); start = end + 1) {
            end = o.out.find('\n', start);
            if (end == std::string::npos)
                end = o.out.size();
            longest = std::max(longest, end - start);
        }
        EXPECT_LE(longest, 80u) << o.out;
        const Outcome viaHelp = Rpq("help " + c.command);
        EXPECT_EQ(viaHelp.status, 0);
        EXPECT_EQ(viaHelp.out, o.out);
    }
    const Outcome unknown = Rpq("help bogus");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err,
              "rpq help: unknown command 'bogus'\nRun 'rpq --help' for the commands.\n");
}

}  // namespace
}  // namespace rpq::test
