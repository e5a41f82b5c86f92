// rpq codec as a user runs it: bytes on standard input and output, the message on standard
// error, the exit status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/codecs_helpers.h"
#include "tests/support/pack_builder.h"
#include "tests/support/process.h"
#include "tests/support/test_util.h"

namespace rpq::test {
namespace {

// The exit status and everything the program wrote to standard output and standard error.
struct Outcome {
    int status = -1;
    std::string out, err;
};

class CliCodecTest : public testing::Test {
  protected:
    // Each test gets its own temporary folder, removed afterwards, which holds the redirected
    // streams.
    void SetUp() override { root_ = MakeTempDir("rpq_cli_codec_"); }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::string Path(const std::string& name) const { return root_ + Native("/") + name; }

    // Runs `rpq <args>` with the file `input` on standard input.
    Outcome Rpq(const std::string& args, const std::string& input) {
        // Standard input comes from a file; the program runs with root_ as its working folder, and
        // its output and error streams go to files that are read back whole.
        WriteFile(Path("stdin"), input);
        Outcome o;
        o.status = RunProcess(RPQ_BINARY, ShellWords(args), root_, Path("stdin"), Path("stdout"),
                              Path("stderr"));
        o.out = ReadFile(Path("stdout"));
        o.err = ReadFile(Path("stderr"));
        return o;
    }

    std::string root_;
};

std::string Str(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

TEST_F(CliCodecTest, Vectors) {
    struct Case {
        const char* args;
        Bytes in;
        Bytes out;
    };
    // --alg may stand before or after the subcommand, and its value is matched without case, so
    // lzss and LZSS give the same bytes. Output is compared as hex so that a mismatch prints
    // readably.
    const std::vector<Case> cases = {
        {"codec compress", Hex("41 41 41 41 42 43"), Hex("81 41 02 42 43 00")},
        {"codec compress --alg rle", {}, Hex("00")},
        {"codec decompress", Hex("02 41 41 80 42 00"), Hex("41 41 42 42 42")},
        {"codec compress --alg lzss", FromString("abcabcabcabc"), Hex("07 61 62 63 EE F6")},
        {"codec --alg lzss decompress", Hex("3E ED F0 68 65 6C 6C 6F"),
         Hex("20 20 20 68 65 6C 6C 6F")},
        {"codec compress --alg none", Hex("01 02 03"), {}},
        {"codec compress --alg LZSS", FromString("abcabcabcabc"), Hex("07 61 62 63 EE F6")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome o = Rpq(c.args, Str(c.in));
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(ToHex(FromString(o.out)), ToHex(c.out));
    }
}

TEST_F(CliCodecTest, FileRoundTripsWithBothCoders) {
    // Asset-like content followed by random content; each coder must still shrink the whole and
    // restore it byte for byte.
    const std::string content = MakeContent(ContentKind::AssetLike, 300000, 11) +
                                MakeContent(ContentKind::Random, 70000, 12);
    for (const char* alg : {"rle", "lzss"}) {
        SCOPED_TRACE(alg);
        const Outcome packed = Rpq(std::string("codec compress --alg ") + alg, content);
        ASSERT_EQ(packed.status, 0) << packed.err;
        EXPECT_LT(packed.out.size(), content.size());
        const Outcome unpacked = Rpq(std::string("codec decompress --alg ") + alg, packed.out);
        ASSERT_EQ(unpacked.status, 0) << unpacked.err;
        // EXPECT_TRUE on == keeps a failure from printing two strings of hundreds of kilobytes.
        EXPECT_TRUE(unpacked.out == content);
    }
}

TEST_F(CliCodecTest, DamagedDataIsAnError) {
    // Each input is damaged data: the run must fail with status 1 and the fixed message, with
    // nothing written to standard output.
    for (const char* data : {"05 41 42", "03 00", "02 41 41 80"}) {
        SCOPED_TRACE(data);
        const Outcome o = Rpq("codec decompress", Str(Hex(data)));
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, "rpq: error: Stream read error\n");
        EXPECT_EQ(o.out, "");
    }
}

// RLE decoding ends at the stream's end record: an endless input of zero bytes (its first byte is
// that record) ends at once with no output, and bytes after a stream are left unread, for the
// next reader of a file given as standard input.
TEST_F(CliCodecTest, DecodingEndsAtTheEndRecord) {
#ifdef _WIN32
    GTEST_SKIP() << "no /dev/zero, no sh";
#else
    const std::string out = Path("stdout"), err = Path("stderr");
    // timeout stops the run after 20 seconds and then exits nonzero, so status 0 shows that
    // decoding ended on its own.
    EXPECT_EQ(RunProcess("/usr/bin/timeout", {"20", RPQ_BINARY, "codec", "decompress"}, root_,
                         "/dev/zero", out, err),
              0);
    EXPECT_EQ(ReadFile(out), "");
    EXPECT_EQ(ReadFile(err), "");

    const std::string content = MakeContent(ContentKind::AssetLike, 200000, 4);
    const std::string garbage = Str(Hex("05 41 42 00 99"));
    WriteFile(Path("in"), RleEncode(content) + garbage);
    // The shell hands the same open input to both commands, so cat copies exactly the bytes the
    // decoder left unread; the binary's path is single-quoted for the shell.
    const std::string script =
        std::string("'") + RPQ_BINARY + "' codec decompress > decoded; cat > rest";
    EXPECT_EQ(RunProcess("/bin/sh", {"-c", script}, root_, Path("in"), out, err), 0)
        << ReadFile(err);
    EXPECT_TRUE(ReadFile(Path("decoded")) == content);
    EXPECT_EQ(ToHex(FromString(ReadFile(Path("rest")))), ToHex(FromString(garbage)));
#endif
}

TEST_F(CliCodecTest, UsageErrors) {
    // An unknown algorithm, a missing subcommand and an unknown one each end with status 2, a
    // message on standard error and nothing on standard output.
    for (const char* args : {"codec compress --alg zip", "codec", "codec expand"}) {
        SCOPED_TRACE(args);
        const Outcome o = Rpq(args, "AAAA");
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err, "");
    }
}

// Coded bytes are not written to a terminal unless -f: the terminal here is the master side of a
// new pseudo-terminal, opened as standard output.
TEST_F(CliCodecTest, RefusesToWriteToATerminalUnlessForced) {
    if (!std::filesystem::exists("/dev/ptmx"))
        GTEST_SKIP() << "no pseudo-terminals on this system";
    WriteFile(Path("stdin"), "AAAAAABC");
    struct Case {
        const char* args;
        int status;
        const char* err;
    };
    const char* refused =
        "rpq: error: refusing to write coded bytes to a terminal (use -f to force)\n";
    // The refusal holds for decompressing too, and -f or --force lifts it, even with --alg none.
    const Case cases[] = {
        {"codec compress", 1, refused},
        {"codec --alg lzss decompress", 1, refused},
        {"codec -f compress", 0, ""},
        {"codec compress --force --alg none", 0, ""},
    };
    for (const Case& c : cases) {
        // Standard output opens /dev/ptmx, the master side of a new pseudo-terminal, so the
        // program sees a terminal; standard input reuses the file written once above.
        const int status = RunProcess(RPQ_BINARY, ShellWords(c.args), root_, Path("stdin"),
                                      "/dev/ptmx", Path("stderr"));
        EXPECT_EQ(status, c.status) << c.args;
        EXPECT_EQ(ReadFile(Path("stderr")), c.err) << c.args;
    }
}

}  // namespace
}  // namespace rpq::test
