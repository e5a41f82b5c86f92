// rpq extract and rpq insert as a user runs them: standard output, standard error, exit status.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "tests/batch_fixture.h"
#include "tests/support/process.h"
#include "tests/support/test_util.h"

namespace rpq::test {
namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Fixture for running the rpq binary as a child process. Each test starts with in/Maps.rpq written
// from MapsPack. Rpq runs the binary and returns its captured streams and exit status. EndsWith
// checks the tail of a stream.
class CliRunTest : public BatchTest {
  protected:
    // Runs `rpq <args>` in directory `dir` (relative to the scratch directory), standard error
    // redirected to a file, so it is no terminal.
    // `in`: a file (relative to the scratch directory) for standard input, or "" for none.
    Outcome Rpq(const std::string& args, const std::string& dir = ".", const std::string& in = "") {
        // Both streams go to the same two files in the scratch directory, so each call overwrites
        // the previous run's captures. The Outcome holds the text read back once the run has
        // ended.
        const std::string out = root_ + Native("/stdout.txt"), err = root_ + Native("/stderr.txt");
        // `args` is split into words by ShellWords, so quoted patterns such as '*.TGA' reach rpq
        // without their quotes.
        std::vector<std::string> words = ShellWords(args);
        std::string program = RPQ_BINARY;
        // A leading `__timeout__` word is a marker for this helper only. It is removed before rpq
        // sees the arguments.
        if (!words.empty() && words.front() == "__timeout__") {
            words.erase(words.begin());
#ifndef _WIN32  // elsewhere the test's own time limit serves
            // On POSIX the run becomes `timeout 20 <rpq> ...`: the binary path becomes timeout's
            // command word, and a run that blocks ends after 20 seconds instead of hanging the
            // test.
            words.insert(words.begin(), {"20", RPQ_BINARY});
            program = "/usr/bin/timeout";
#endif
        }
        Outcome o;
        // The working directory and the input file are both joined to root_. An empty `in` is
        // passed on as "", meaning no input file.
        o.status = RunProcess(program, words, root_ + Native("/") + dir,
                              in.empty() ? "" : root_ + Native("/" + in), out, err);
        o.out = ReadFile(out);
        o.err = ReadFile(err);
        return o;
    }

    // The base SetUp runs first, so the scratch directory exists before Maps.rpq is written under
    // in/.
    void SetUp() override {
        BatchTest::SetUp();
        MapsPack().Write(Path("in/Maps.rpq"));
    }

    // The size check comes first, so compare never gets an offset below zero. For example, s =
    // "ab" and tail = "abc" return false before compare is reached.
    bool EndsWith(const std::string& s, const std::string& tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    }
};

// A plain extract with -C prints one results line per extracted entry, in pack order: tree.tga,
// then rock.tga.
TEST_F(CliRunTest, ExtractPrintsResultsLinesAndSavesResultLog) {
    const Outcome o = Rpq("extract -C out/run in/Maps.rpq");

    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "tree.tga decompressed sucessfully.\nrock.tga decompressed sucessfully.\n");
    // A file gets no status lines unless asked with -v.
    EXPECT_EQ(o.err, "Operation complete!\n");
    // Relative paths are made absolute first, so the log names full paths.
    const std::string out = root_ + Native("/out/run");
    // The log's lines end in CRLF. The target path is built as <target>/<pack name without
    // extension>/<extension in capitals>/<entry>, which here gives out/run/Maps/TGA/tree.tga.
    EXPECT_EQ(ReadFile(out + Native("/result.log")),
              "#Format: RPQ\r\n#Source: " + root_ + Native("/in/Maps.rpq\r\n#Target ARC(RLE): ") +
                  out + Native("/Maps/TGA/tree.tga\r\n#Target ARC(RLE): ") + out +
                  Native("/Maps/TGA/rock.tga\r\n"));
    EXPECT_EQ(ReadFile(out + Native("/Maps/TGA/rock.tga")), kRock);
}

// Extracting again over an edited extraction: by default the edit is written over (as always);
// with --keep-old-files it stays, is counted, and a later insert takes it.
TEST_F(CliRunTest, KeepOldFilesLeavesEditedFilesForTheInsert) {
    // This first extract writes the files that the edit and every later run in this test compare
    // against.
    ASSERT_EQ(Rpq("extract -C out in/Maps.rpq").status, 0);
    const std::string rock = root_ + Native("/out/Maps/TGA/rock.tga");
    WriteFile(rock, "edited rock");

    // With --keep-old-files, both existing files stay as they were, the edited rock.tga and the
    // untouched tree.tga, so the count is 2.
    const Outcome kept = Rpq("extract --keep-old-files -C out in/Maps.rpq");
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(kept.out, "2 existing files of Maps.rpq left as they were.\n");
    EXPECT_TRUE(EndsWith(kept.err, "Operation complete! 2 existing files left as they were.\n"))
        << kept.err;
    EXPECT_EQ(ReadFile(rock), "edited rock");
    // The insert reads the kept edit through out/result.log. Extracting the rebuilt pack into
    // `again` shows that the edit went into the pack.
    const Outcome insert = Rpq("insert -C new out/result.log");
    EXPECT_EQ(insert.status, 0) << insert.err;
    EXPECT_EQ(Rpq("extract -C again new/Maps.rpq").status, 0);
    EXPECT_EQ(ReadFile(root_ + Native("/again/Maps/TGA/rock.tga")), "edited rock");

    // The same extract without the option writes kRock back over the edit.
    const Outcome over = Rpq("extract -C out in/Maps.rpq");
    EXPECT_EQ(over.status, 0) << over.err;
    EXPECT_EQ(ReadFile(rock), kRock);
}

// Status and results lines that meet in one file or pipe ("2>&1") keep their order, although
// neither stream is written line by line there; without -v there are no status lines.
TEST_F(CliRunTest, StatusAndResultsKeepTheirOrderInOneStream) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX shell redirections";
#else
    // With -v, "Processing" opens the pack and a "Decompressing" line comes before each results
    // line.
    const std::string verbose =
        "Processing Maps.rpq ...\n"
        "Decompressing tree.tga from Maps.rpq ...\n"
        "tree.tga decompressed sucessfully.\n"
        "Decompressing rock.tga from Maps.rpq ...\n"
        "rock.tga decompressed sucessfully.\n"
        "Operation complete!\n";
    const std::string normal =
        "tree.tga decompressed sucessfully.\n"
        "rock.tga decompressed sucessfully.\n"
        "Operation complete!\n";
    // Each case pairs options with the exact combined text. The inner loop sends both streams
    // first to one file, then through one pipe.
    const struct {
        const char* options;
        std::string expected;
    } cases[] = {{"-v", verbose}, {"", normal}, {"-q", "Operation complete!\n"}};
    for (const auto& c : cases) {
        for (const char* into : {"> out/both.txt 2>&1", "2>&1 | cat > out/both.txt"}) {
            SCOPED_TRACE(std::string(c.options) + " " + into);
            // out is emptied before each of the six runs, so both.txt holds only that run's text.
            std::filesystem::remove_all(root_ + "/out");
            std::filesystem::create_directories(root_ + "/out");
            // The binary path is quoted for the shell. `into` comes after the pack, so the
            // redirections apply to rpq itself.
            const std::string command = "\"" + std::string(RPQ_BINARY) + "\" extract " + c.options +
                                        " -C out/run in/Maps.rpq " + into;
            // The shell's own streams go to sh.out and sh.err. In the pipe form the status checked
            // is cat's, so only the content of both.txt shows what rpq wrote.
            EXPECT_EQ(RunProcess("/bin/sh", {"-c", command}, root_, "", root_ + "/sh.out",
                                 root_ + "/sh.err"),
                      0);
            EXPECT_EQ(ReadFile(Path("out/both.txt")), c.expected);
        }
    }
#endif
}

TEST_F(CliRunTest, ExtractDefaultsToTheCurrentDirectory) {
    Path("here/x");
    // The run starts in `here` with no -C, so the target is that working directory. The pack path
    // is relative to `here`.
    const Outcome o = Rpq("extract ../in/Maps.rpq", "here");

    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(Exists("here/result.log"));
    EXPECT_EQ(ReadFile(Path("here/Maps/TGA/tree.tga")), kTree);
}

TEST_F(CliRunTest, InsertRebuildsThePacksOfALog) {
    // tree.tga is edited and rock.tga deleted, so the insert meets one changed file and one
    // missing file.
    ASSERT_EQ(Rpq("extract -C out in/Maps.rpq").status, 0);
    WriteFile(Path("out/Maps/TGA/tree.tga"), "a new tree");
    std::filesystem::remove(Path("out/Maps/TGA/rock.tga"));

    // The target is two levels of folders that do not yet exist. The edited tree.tga is compressed
    // anew, and the missing rock.tga is copied from the source pack.
    const Outcome o = Rpq("insert -C new/deep out/result.log");

    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "tree.tga compressed succesfull.\nrock.tga inserted from source.\n");
    EXPECT_EQ(o.err, "Operation complete!\n");
    EXPECT_TRUE(Exists("new/deep/Maps.rpq"));
    // An insert from a single log saves no result.log of its own in its target.
    EXPECT_FALSE(Exists("new/deep/result.log"));

    // The rebuilt pack extracts to the edited file.
    ASSERT_EQ(Rpq("extract -C again new/deep/Maps.rpq").status, 0);
    EXPECT_EQ(ReadFile(Path("again/Maps/TGA/tree.tga")), "a new tree");
    // rock.tga comes back as kRock although its file was deleted, because the insert took it from
    // in/Maps.rpq.
    EXPECT_EQ(ReadFile(Path("again/Maps/TGA/rock.tga")), kRock);
}

TEST_F(CliRunTest, InsertListReplaysEveryLogAndSavesTheRunsLog) {
    ASSERT_EQ(Rpq("extract -C out in/Maps.rpq").status, 0);
    const std::string log = root_ + Native("/out/result.log");
    // The list holds one absolute log path ended by CRLF.
    WriteFile(Path("all.lst"), log + "\r\n");

    const Outcome o = Rpq("insert -C new --list all.lst");

    EXPECT_EQ(o.status, 0) << o.err;
    // Both extracted files are still on disk here, so both entries are compressed rather than
    // copied from source.
    EXPECT_EQ(o.out, "tree.tga compressed succesfull.\nrock.tga compressed succesfull.\n");
    EXPECT_TRUE(Exists("new/Maps.rpq"));
    // A list run saves its own result.log naming each replayed log as a "#Source:" line under an
    // empty "#Format:".
    EXPECT_EQ(ReadFile(Path("new/result.log")), "#Format: \r\n#Source: " + log + "\r\n");
}

// The list's run would save its result.log over the log it replays, and lose the extraction's.
TEST_F(CliRunTest, InsertListRefusesToSaveOverALogItNames) {
    ASSERT_EQ(Rpq("extract -C out in/Maps.rpq").status, 0);
    const std::string log = ReadFile(Path("out/result.log"));
    // The list names the extraction's log through sub/.., spelled differently from out/result.log,
    // so the clash is only found after the path is resolved. out/sub is created so that this path
    // resolves on the system.
    WriteFile(Path("all.lst"), Native("out/sub/../result.log\r\n"));
    std::filesystem::create_directories(Path("out/sub"));

    // Target out would make this run's own result.log land on out/result.log, the very log it
    // replays.
    const Outcome o = Rpq("insert -C out --list all.lst");

    // Exit 1 with empty standard output: the run is refused before any entry is processed.
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    const std::string runLog = root_ + Native("/out/result.log");
    // The message names the list line as typed, then gives the resolved path of the run's log
    // twice.
    EXPECT_EQ(o.err, "rpq: error: " + Native("out/sub/../result.log") + ": Cannot create file " +
                         runLog +
                         " (this run saves its own result log there, and it is the result log " +
                         runLog + ", which this run reads; choose another target folder)\n");
    // The extraction's log is unchanged and no pack was written into out.
    EXPECT_EQ(ReadFile(Path("out/result.log")), log);
    EXPECT_FALSE(Exists("out/Maps.rpq"));
}

TEST_F(CliRunTest, MissingPackIsAnErrorWithTheSystemsMessage) {
    // Maps.rpq exists and comes first; Gone.rpq does not exist.
    const Outcome o = Rpq("extract -C out in/Maps.rpq in/Gone.rpq");

    EXPECT_EQ(o.status, 1);
    // Maps.rpq's entries are extracted before Gone.rpq fails, so their results lines stay on
    // standard output.
    EXPECT_EQ(o.out, "tree.tga decompressed sucessfully.\nrock.tga decompressed sucessfully.\n");
    EXPECT_TRUE(EndsWith(
        o.err, "Cannot open file " + root_ + Native("/in/Gone.rpq (No such file or directory)\n")))
        << o.err;
    // Once one input has failed, the run ends without the completion line and without saving
    // result.log.
    EXPECT_EQ(o.err.find("Operation complete!"), std::string::npos);
    EXPECT_FALSE(Exists("out/result.log"));
}

TEST_F(CliRunTest, MissingLogAndUncreatableDirectoryAreErrors) {
    // The missing log is reported by its absolute path, followed by the system's message.
    Outcome o = Rpq("insert -C new out/none.log");
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(EndsWith(
        o.err, "Cannot open file " + root_ + Native("/out/none.log (No such file or directory)\n")))
        << o.err;

    // The target lies under in/Maps.rpq, which is a regular file, so making the folder fails at
    // that level.
    o = Rpq("extract -C in/Maps.rpq/sub in/Maps.rpq");
    EXPECT_EQ(o.status, 1);
    // With the system's cause, for the level that could not be made (a file stands there).
    EXPECT_NE(o.err.find("Cannot create file " + root_ +
                         Native("/in/Maps.rpq/sub (the folder cannot be created: ") + root_ +
                         Native("/in/Maps.rpq: ")),
              std::string::npos)
        << o.err;
#ifndef _WIN32
    // The system's wording of the cause is checked only on POSIX.
    EXPECT_TRUE(EndsWith(o.err, ": File exists)\n")) << o.err;
#endif
    EXPECT_EQ(o.out, "");
}

TEST_F(CliRunTest, UsageErrorsExitWithTwo) {
    // Each case is malformed: no input, an insert without a log, a log together with --list, an
    // unknown option, and --list without a value. Usage errors exit with 2, which keeps them apart
    // from the status 1 of a failed input.
    for (const char* args : {"extract", "insert", "insert -C x", "insert a.log --list b.lst",
                             "extract --bogus in/Maps.rpq", "insert --list"}) {
        SCOPED_TRACE(args);
        const Outcome o = Rpq(args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_FALSE(o.err.empty());
    }
    // "insert -C x" must not create x, so usage is checked before any folder is made.
    EXPECT_FALSE(Exists("x"));
}

TEST_F(CliRunTest, InterruptStopsTheRunWithoutResultLog) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals: Windows has no SIGINT to send to another process";
#else
    // Many small entries: the run is still early in the pack when the interrupt arrives right
    // after the first results line.
    PackBuilder big;
    // 20000 one-byte entries make the run long, so that e19999.dat cannot have been reached when
    // the signal arrives.
    for (int i = 0; i < 20000; ++i)
        big.Add("e" + std::to_string(i) + ".dat", "x");
    big.Write(Path("in/Big.rpq"));
    // Absolute paths make the child independent of the test process's working directory, which
    // posix_spawn passes on unchanged.
    const std::string target = root_ + Native("/out"), pack = root_ + Native("/in/Big.rpq");
    const std::string err = root_ + Native("/stderr.txt");

    // Standard output goes through a pipe, so the test can read the first results line as soon as
    // rpq writes it and then send the signal.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the pipe's write end becomes standard output and its copy of the read end is
    // closed. Standard error is opened directly on stderr.txt.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {RPQ_BINARY, "extract", "-C", target, pack};
    // posix_spawn needs a null-terminated array of char*. `args` keeps the strings alive, and
    // data() gives pointers to their characters.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, RPQ_BINARY, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end; if it stayed open, fgets would never see end of file after
    // the child exits.
    close(pipeFds[1]);

    FILE* out = fdopen(pipeFds[0], "r");
    ASSERT_NE(out, nullptr);
    std::string stdoutText;
    char line[256];
    // Waiting for the first results line ensures the interrupt arrives only after extraction has
    // begun.
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    stdoutText += line;
    kill(pid, SIGINT);
    // Reading to end of file keeps the child from blocking on a full pipe. The loop ends when the
    // child closes its output.
    while (std::fgets(line, sizeof line, out) != nullptr)
        stdoutText += line;
    std::fclose(out);
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);

    // rpq must exit by itself after SIGINT rather than be ended by the signal, and its exit status
    // must be 130.
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 130);
    // The last line read is a complete results line, so output stops at a line boundary.
    EXPECT_TRUE(EndsWith(stdoutText, "decompressed sucessfully.\n"));
    EXPECT_TRUE(EndsWith(ReadFile(err), "Operation stopped. No result.log was saved.\n"));
    EXPECT_FALSE(Exists("out/result.log"));
    // The last entry was never written, so the run stopped before the end of the pack.
    EXPECT_FALSE(Exists("out/Big/DAT/e19999.dat"));
#endif
}

TEST_F(CliRunTest, DotDotAfterALinkIsResolvedAsTheSystemDoes) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX symbolic links: Windows resolves \"..\" by the spelling of the path";
#else
    // lnk/../Maps.rpq is far/Maps.rpq to the system, not in/Maps.rpq.
    SoundsPack().Write(Path("far/Maps.rpq"));
    // in/lnk points to far/sub, so the system resolves in/lnk/.. to far.
    std::filesystem::create_directory_symlink(root_ + Native("/far/sub"),
                                              root_ + Native("/in/lnk"));
    Path("far/sub/x");

    // Both the target and the pack are reached through the link.
    const Outcome o = Rpq("extract -C in/lnk/../out in/lnk/../Maps.rpq");

    EXPECT_EQ(o.status, 0) << o.err;
    // intro.wav comes from SoundsPack, which shows that far/Maps.rpq was read and not in/Maps.rpq.
    EXPECT_EQ(o.out, "intro.wav decompressed sucessfully.\n");
    EXPECT_EQ(ReadFile(Path("far/out/Maps/WAV/intro.wav")), kIntro);
#endif
}

TEST_F(CliRunTest, SpecialFilesAreRefusedWithoutWaiting) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs are POSIX only";
#else
    // A FIFO given as a pack, a log, a list or a replacement file would block a plain read for
    // ever; `timeout` turns such a hang into a failure here.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    // After a normal extract, rock.tga is replaced by a FIFO, so the insert meets one as a
    // replacement file.
    ASSERT_EQ(Rpq("extract -C out in/Maps.rpq").status, 0);
    std::filesystem::remove(Path("out/Maps/TGA/rock.tga"));
    ASSERT_EQ(mkfifo(Path("out/Maps/TGA/rock.tga").c_str(), 0644), 0);
    // The four cases give a FIFO as a pack, as a log, as a list, and as an extracted file named in
    // result.log.
    for (const std::string args : {"extract -C x fifo", "insert -C x fifo",
                                   "insert -C x --list fifo", "insert -C new out/result.log"}) {
        SCOPED_TRACE(args);
        // Status 1 with "not a regular file" must come from rpq itself, not from timeout ending a
        // blocked read.
        const Outcome o = Rpq("__timeout__ " + args);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_NE(o.err.find("not a regular file"), std::string::npos) << o.err;
    }
    // The insert that met the FIFO leaves no pack behind.
    EXPECT_FALSE(Exists("new/Maps.rpq"));
#endif
}

TEST_F(CliRunTest, ControlCharactersInNamesReachNoTerminal) {
    PackBuilder pack;
    // The entry name contains a bell byte and an escape sequence.
    pack.Add("bell\x07\x1b[2J.txt", "text");
    pack.Write(Path("in/odd.rpq"));
    // The hand-written log names "gone" as its only target. No such file exists, so the entry is
    // inserted from source and its name is printed.
    WriteFile(Path("odd.log"), "#Format: RPQ\r\n#Source: in/odd.rpq\r\n#Target ARC(RLE): gone\r\n");

    const Outcome o = Rpq("insert -C new odd.log");

    EXPECT_EQ(o.status, 0) << o.err;
    // The name is printed in quotes, with each control byte shown as \x and two capital hex
    // digits.
    EXPECT_EQ(o.out, "\"bell\\x07\\x1B[2J.txt\" inserted from source.\n");
}

TEST_F(CliRunTest, KeepGoingListsTheFailuresAndExitsWithOne) {
    // With -k, Gone.rpq fails first, yet Maps.rpq is still extracted.
    const Outcome o = Rpq("extract -k -C out in/Gone.rpq in/Maps.rpq");

    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "tree.tga decompressed sucessfully.\nrock.tga decompressed sucessfully.\n");
    // The summary gives the failed count out of all inputs, then each cause indented below it.
    EXPECT_TRUE(EndsWith(o.err, "1 of 2 inputs failed:\n  Cannot open file " + root_ +
                                    Native("/in/Gone.rpq (No such file or directory)\n")))
        << o.err;
    // result.log is saved, and it names only the pack that was extracted.
    EXPECT_EQ(ReadFile(Path("out/result.log")).find("Gone"), std::string::npos);
    EXPECT_TRUE(Exists("out/Maps/TGA/rock.tga"));
}

TEST_F(CliRunTest, NothingToDoNamesWhatItReadAndCreatesNothing) {
    // empty.lst holds only blank lines. text.log lacks the keyword. sub/other.log has a "#Source:"
    // line but an empty "#Format:", so it names no pack either.
    WriteFile(Path("empty.lst"), "\r\n  \r\n");
    WriteFile(Path("text.log"), "no keyword here\r\n");
    WriteFile(Path("sub/other.log"), "#Format: \r\n#Source: text.log\r\n");
    WriteFile(Path("logs.lst"), Native("text.log\r\nsub/other.log\r\n"));
    const std::string why = " (a \"#Source:\" line after \"#Format: RPQ\")\n";
    const struct {
        std::string args, error;
    } cases[] = {
        {"insert -C new --list empty.lst",
         "rpq: error: empty.lst: nothing to do: the project list names no result log\n"},
        {"insert -C new text.log",
         "rpq: error: text.log: nothing to do: no pack to rebuild is named in the result log "
         "text.log" +
             why},
        {"insert -C new --list logs.lst",
         "rpq: error: text.log: nothing to do: no pack to rebuild is named in the result logs "
         "text.log, " +
             Native("sub/other.log") + why},
        // Named as typed, separators included.
        {"insert -C new/deep ./text.log sub/other.log",
         "rpq: error: ./text.log: nothing to do: no pack to rebuild is named in the result logs "
         "./text.log, "
         "sub/other.log" +
             why},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome o = Rpq(c.args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, c.error);
        // In no case is the target created, including new/deep in the last one.
        EXPECT_FALSE(Exists("new"));
    }
}

TEST_F(CliRunTest, SelectiveExtractionGivesEveryEntryALineAndTheReplayKeepsTheOthers) {
    // '*.TGA' chooses tree.tga and rock.tga despite the case difference, and --exclude 'rock*'
    // then drops rock.tga.
    const Outcome o = Rpq("extract -C out --include '*.TGA' --exclude 'rock*' in/Maps.rpq");

    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "tree.tga decompressed sucessfully.\n");
    EXPECT_EQ(Tree(root_ + Native("/out")),
              (std::set<std::string>{"Maps/", "Maps/TGA/", "Maps/TGA/tree.tga", "result.log"}));
    // rock.tga keeps its line, without a file, so that the replay stays positional.
    const std::string out = root_ + Native("/out");
    EXPECT_EQ(ReadFile(out + Native("/result.log")),
              "#Format: RPQ\r\n#Source: " + root_ + Native("/in/Maps.rpq\r\n#Target ARC(RLE): ") +
                  out + Native("/Maps/TGA/tree.tga\r\n#Target ARC(RLE): \r\n"));
    WriteFile(out + Native("/Maps/TGA/tree.tga"), "an edited tree");

    const Outcome insert = Rpq("insert -C new out/result.log");
    // rock.tga's target line is empty, so the insert takes it from the source pack.
    EXPECT_EQ(insert.out, "tree.tga compressed succesfull.\nrock.tga inserted from source.\n");
    PackBuilder expected;
    // The expected pack holds the edited tree.tga, the empty shadow.tga and the source rock.tga in
    // their original order. shadow.tga has no target line in the log, yet the rebuilt pack must
    // match byte for byte.
    expected.Add("tree.tga", "an edited tree").AddEmpty("shadow.tga").Add("rock.tga", kRock);
    EXPECT_EQ(ReadFile(Path("new/Maps.rpq")), expected.Build());
}

// --entry takes exact names, --include patterns; each takes one value, so options and packs mix.
// A name or pattern that chose nothing in any pack is named after the rest was extracted, and the
// run ends with 1, its result.log saved.
TEST_F(CliRunTest, EntryNamesAndPatternsThatChooseNothingAreNamedAndExitWithOne) {
    // Sounds.rpq is the second pack for the cases that name entries across packs.
    SoundsPack().Write(Path("in/Sounds.rpq"));
    const std::string tree = "tree.tga decompressed sucessfully.\n";
    const std::string rock = "rock.tga decompressed sucessfully.\n";
    const std::string intro = "intro.wav decompressed sucessfully.\n";
    // Runs that must stop on a name: ROCK.TGA fails because --entry matches names exactly, while
    // 'R*' as a pattern does choose rock.tga. shadow.tga is in the pack but is reported as not
    // found. --exclude overrides --entry. A name chosen in one of several packs is no error, but
    // when two packs are given and neither has the name, the error says "any pack".
    const struct {
        const char* args;
        int status;
        std::string out;
        std::string notFound;  // the lines before the end of standard error
        std::set<std::string> files;
    } cases[] = {
        {"--entry rock.tga in/Maps.rpq", 0, rock, "", {"Maps/TGA/rock.tga"}},
        {"in/Maps.rpq --entry rock.tga --entry gone.tga",
         1,
         rock,
         "rpq: error: not found in in/Maps.rpq: gone.tga\n",
         {"Maps/TGA/rock.tga"}},
        {"--entry ROCK.TGA in/Maps.rpq",
         1,
         "",
         "rpq: error: not found in in/Maps.rpq: ROCK.TGA\n",
         {}},
        {"--entry tree.tga --include 'R*' --include '*.bmp' in/Maps.rpq",
         1,
         tree + rock,
         "rpq: error: not found in in/Maps.rpq: *.bmp\n",
         {"Maps/TGA/tree.tga", "Maps/TGA/rock.tga"}},
        {"--entry tree.tga in/Maps.rpq --entry intro.wav in/Sounds.rpq",
         0,
         tree + intro,
         "",
         {"Maps/TGA/tree.tga", "Sounds/WAV/intro.wav"}},
        {"--entry nope --include 'x*' in/Maps.rpq in/Sounds.rpq",
         1,
         "",
         "rpq: error: not found in any pack: nope\nrpq: error: not found in any pack: x*\n",
         {}},
        {"--entry shadow.tga in/Maps.rpq",
         1,
         "",
         "rpq: error: not found in in/Maps.rpq: shadow.tga\n",
         {}},
        {"--exclude 'tree*' --entry tree.tga in/Maps.rpq", 0, "", "", {}},
        {"--entry 'a\x01z' in/Maps.rpq",
         1,
         "",
         "rpq: error: not found in in/Maps.rpq: \"a\\x01z\"\n",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // out is removed before each case, so the file set reflects that run alone.
        std::filesystem::remove_all(Path("out"));
        const Outcome o = Rpq(std::string("extract -C out ") + c.args);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_EQ(o.out, c.out);
        // A run ending with 0 must end with the completion line; any other run must end with its
        // not-found lines.
        EXPECT_TRUE(EndsWith(o.err, c.status == 0 ? "Operation complete!\n" : c.notFound)) << o.err;
        // The first "not found" error must sit exactly where notFound begins, so no other such
        // line comes before it. When none is expected, none may appear.
        EXPECT_EQ(o.err.find("rpq: error: not found"),
                  c.notFound.empty() ? std::string::npos : o.err.find(c.notFound));
        std::set<std::string> files;
        // Paths ending in "/" are folders and are dropped, leaving only files.
        for (const std::string& path : Tree(root_ + Native("/out"))) {
            if (!path.ends_with("/"))
                files.insert(path);
        }
        std::set<std::string> expected = c.files;
        // result.log is expected in every case, including runs that end with 1.
        expected.insert("result.log");
        EXPECT_EQ(files, expected);
    }
}

// A word after the first pack that is no pack is refused as a usage error before anything is
// written; a pack by its name or its content is still taken, and fails as an input when damaged.
TEST_F(CliRunTest, AWordAfterThePacksThatIsNoPackIsAUsageError) {
    WriteFile(Path("notes.txt"), "some notes, not a pack");
    // Copy.dat has a pack's content under a name that is not a pack's; Cut.rpq has a pack's name
    // but only its first 100 bytes.
    WriteFile(Path("in/Copy.dat"), MapsPack().Build());
    WriteFile(Path("in/Cut.rpq"), MapsPack().Build().substr(0, 100));
    const struct {
        const char* args;
        int status;
        std::string err;  // the start of standard error
    } cases[] = {
        {"in/Maps.rpq tree.tga", 2,
         "rpq extract: 'tree.tga' is not a pack; to extract one entry use --entry tree.tga\n"},
        {"in/Maps.rpq notes.txt in/Maps.rpq", 2,
         "rpq extract: 'notes.txt' is not a pack; to extract one entry use --entry notes.txt\n"},
        {"in/Maps.rpq --include '*.tga' rock.tga", 2,
         "rpq extract: 'rock.tga' is not a pack; to extract one entry use --entry rock.tga\n"},
        {"in/Maps.rpq in/Cut.rpq", 1, "rpq: error: in/Cut.rpq: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome o = Rpq(std::string("extract -C out ") + c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.err.substr(0, c.err.size()), c.err);
        // out exists only for status 1: usage errors stop before the target folder is made, while
        // the cut pack fails as an input afterwards.
        EXPECT_EQ(Exists("out"), c.status == 1);
        if (c.status == 2) {
            EXPECT_EQ(o.out, "");
        }
        std::filesystem::remove_all(Path("out"));
    }
    // Taken for a pack by its content, whatever its name.
    const Outcome copy = Rpq("extract -C out in/Maps.rpq in/Copy.dat");
    EXPECT_EQ(copy.status, 0) << copy.err;
    EXPECT_TRUE(Exists("out/Copy/TGA/rock.tga"));
}

// A pack on standard input is kept in the target folder under --stdin-name, which result.log names
// as the source, so that the insert rebuilds it like any pack.
TEST_F(CliRunTest, PackFromStandardInputIsKeptUnderItsNameForTheInsert) {
    // "-" reads the pack from standard input, which Rpq feeds from in/Maps.rpq. The options after
    // it still apply.
    const Outcome o =
        Rpq("extract -v -C out - --entry rock.tga --stdin-name Copy.rpq", ".", "in/Maps.rpq");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "rock.tga decompressed sucessfully.\n");
    // With -v the processing line names the pack by its --stdin-name.
    EXPECT_NE(o.err.find("Processing Copy.rpq ...\n"), std::string::npos) << o.err;
    const std::string out = root_ + Native("/out");
    // The input is kept byte for byte as out/Copy.rpq.
    EXPECT_EQ(ReadFile(out + Native("/Copy.rpq")), MapsPack().Build());
    // The log names the kept copy as its source. tree.tga, which was not chosen, gets an empty
    // target line, and rock.tga gets its extracted path.
    EXPECT_EQ(ReadFile(out + Native("/result.log")),
              "#Format: RPQ\r\n#Source: " + out + Native("/Copy.rpq\r\n#Target ARC(RLE): \r\n") +
                  "#Target ARC(RLE): " + out + Native("/Copy/TGA/rock.tga\r\n"));

    // --keep-unchanged makes the rebuilt Copy.rpq equal the kept source byte for byte.
    const Outcome insert = Rpq("insert -C new --keep-unchanged out/result.log");
    EXPECT_EQ(insert.status, 0) << insert.err;
    EXPECT_EQ(ReadFile(Path("new/Copy.rpq")), MapsPack().Build());

    // Standard input that holds no pack is kept and fails as the pack, by its name.
    WriteFile(Path("junk.txt"), "junk");
    // The junk input is still kept under the given name, and the failure names j.rpq.
    const Outcome junk = Rpq("extract -C bad - --stdin-name j.rpq", ".", "junk.txt");
    EXPECT_EQ(junk.status, 1);
    EXPECT_EQ(junk.out, "");
    EXPECT_NE(junk.err.find("rpq: error: j.rpq: Stream read error"), std::string::npos) << junk.err;
}

TEST_F(CliRunTest, StandardInputNeedsAPlainStdinName) {
    const struct {
        const char* args;
        std::string err;  // the first line of standard error
    } cases[] = {
        {"extract -C out -",
         "rpq extract: a pack read from standard input ('-') needs --stdin-name NAME, the file it "
         "is kept as in DIR for a later insert\n"},
        {"extract -C out in/Maps.rpq --stdin-name x.rpq",
         "rpq extract: --stdin-name names a pack read from standard input; give '-' among the "
         "packs\n"},
        {"extract -C out - --stdin-name result.log",
         "rpq extract: --stdin-name takes a plain file name other than result.log, not "
         "'result.log'\n"},
        {"extract -C out in/Maps.rpq - --stdin-name sub/x.rpq",
         "rpq extract: --stdin-name takes a plain file name other than result.log, not "
         "'sub/x.rpq'\n"},
        {"extract -C out - --stdin-name ..",
         "rpq extract: --stdin-name takes a plain file name other than result.log, not '..'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // Every case gets in/Maps.rpq on standard input, so only the option check can refuse the
        // run.
        const Outcome o = Rpq(c.args, ".", "in/Maps.rpq");
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        // Only the text up to and including the first newline is compared.
        EXPECT_EQ(o.err.substr(0, o.err.find('\n') + 1), c.err);
        EXPECT_FALSE(Exists("out"));
    }
}

// Extracting part of a newer pack over an older extraction: the insert builds the newer pack, not
// one with the older pack's files in it.
TEST_F(CliRunTest, FilteredExtractionOverAnOlderOneInsertsTheNewerPack) {
    // Both versions have the same entry names with different contents.
    PackBuilder v1, v2;
    v1.Add("a.txt", "a one").Add("b.txt", "b one").Add("c.txt", "c one");
    v2.Add("a.txt", "a two").Add("b.txt", "b two").Add("c.txt", "c two");
    v1.Write(Path("v1/A.rpq"));
    v2.Write(Path("v2/A.rpq"));
    ASSERT_EQ(Rpq("extract -C o v1/A.rpq").status, 0);

    // Only a.txt from v2 goes into o; b.txt and c.txt keep v1's content on disk.
    const Outcome o = Rpq("extract -C o --include a.txt v2/A.rpq");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "a.txt decompressed sucessfully.\n");
    EXPECT_EQ(ReadFile(Path("o/A/TXT/b.txt")), "b one");

    const Outcome insert = Rpq("insert -C new o/result.log");
    EXPECT_EQ(insert.status, 0) << insert.err;
    // b.txt and c.txt are taken from v2, the pack named in the newer log, not compressed from v1's
    // files left in o.
    EXPECT_EQ(insert.out,
              "a.txt compressed succesfull.\nb.txt inserted from source.\nc.txt inserted from "
              "source.\n");
    EXPECT_EQ(ReadFile(Path("new/A.rpq")), v2.Build());
}

TEST_F(CliRunTest, DryRunSaysWhatEachEntryWouldGetAndWritesNothing) {
    ASSERT_EQ(Rpq("extract -C out in/Maps.rpq").status, 0);
    // Deleting rock.tga leaves one entry to compress and one to insert from source.
    std::filesystem::remove(Path("out/Maps/TGA/rock.tga"));

    const Outcome o = Rpq("insert --dry-run -C new out/result.log");

    EXPECT_EQ(o.status, 0) << o.err;
    // The dry run names the file it would compress by its absolute path.
    EXPECT_EQ(o.out, "tree.tga would be compressed from " + root_ +
                         Native("/out/Maps/TGA/tree.tga") +
                         "\nrock.tga would be inserted from source.\n");
    EXPECT_TRUE(EndsWith(o.err,
                         "Dry run: 1 entry would be compressed, 1 inserted from source; "
                         "nothing was written.\n"))
        << o.err;
    // Not even the target folder is created.
    EXPECT_FALSE(Exists("new"));
}

TEST_F(CliRunTest, KeepUnchangedGivesBackTheSourceByteForByte) {
    // Stored bytes that another encoder made: the plain insert codes them anew, differently.
    PackBuilder pack;
    // a.txt is given stored bytes and a size of 4 directly, rather than the bytes the builder's
    // own encoding would produce.
    pack.AddStored("a.txt", std::string("\x04") + "aaaa", 4).Add("b.txt", "bbbbbbbb");
    pack.Write(Path("in/Other.rpq"));
    ASSERT_EQ(Rpq("extract -C out in/Other.rpq").status, 0);

    const Outcome plain = Rpq("insert -C plain out/result.log");
    const Outcome kept = Rpq("insert --keep-unchanged -C kept out/result.log");

    EXPECT_EQ(plain.status, 0);
    // The plain insert codes a.txt anew, so its pack differs from the source.
    EXPECT_NE(ReadFile(Path("plain/Other.rpq")), pack.Build());
    EXPECT_EQ(kept.status, 0) << kept.err;
    // With --keep-unchanged, both unedited entries are copied from source, and the pack matches
    // byte for byte.
    EXPECT_EQ(kept.out, "a.txt inserted from source.\nb.txt inserted from source.\n");
    EXPECT_EQ(ReadFile(Path("kept/Other.rpq")), pack.Build());
}

// Entries that decode to another size than their records say are written and keep their
// results lines, but the run ends with status 1 and names them on standard error (the first ten,
// then how many more); result.log is saved all the same. So does an insert that keeps such
// entries' stored bytes.
TEST_F(CliRunTest, DamagedEntriesEndTheRunWithStatusOne) {
    PackBuilder pack;
    pack.Add("fine.txt", "fine");
    std::string expectedOut = "fine.txt decompressed sucessfully.\n";
    std::string names;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "d" + std::to_string(100 + i) + ".tga";
        // The stored bytes decode to the three bytes "abc" while the record says 5, so each of
        // these entries has the wrong size.
        pack.AddStored(name, RleEncode("abc"), 5);
        expectedOut += name + " wrong size.\n";
        // Only the first ten names are listed; the other two are counted as "and 2 more".
        if (i < 10)
            names += (i == 0 ? "" : ", ") + name;
    }
    pack.Write(Path("in/Damaged.rpq"));

    const Outcome extracted = Rpq("extract -C out in/Damaged.rpq");

    EXPECT_EQ(extracted.status, 1) << extracted.err;
    EXPECT_EQ(extracted.out, expectedOut);
    EXPECT_TRUE(EndsWith(extracted.err,
                         "rpq: error: 12 entries had the wrong size: " + names + " and 2 more\n"))
        << extracted.err;
    EXPECT_EQ(extracted.err.find("Operation complete!"), std::string::npos);
    // The three decoded bytes are written despite the mismatch.
    EXPECT_EQ(ReadFile(Path("out/Damaged/TGA/d100.tga")), "abc");
    EXPECT_TRUE(Exists("out/result.log"));

    // With the damaged entries' files gone, the insert keeps their stored bytes.
    for (int i = 0; i < 12; ++i)
        std::filesystem::remove(Path("out/Damaged/TGA/d" + std::to_string(100 + i) + ".tga"));
    // With the files gone, the insert copies the stored bytes. They still decode to the wrong
    // size, so the insert also ends with 1.
    const Outcome inserted = Rpq("insert -C new out/result.log");

    EXPECT_EQ(inserted.status, 1) << inserted.err;
    EXPECT_TRUE(EndsWith(
        inserted.err,
        "rpq: error: 12 entries kept stored bytes that do not decode to their size: " + names +
            " and 2 more\n"))
        << inserted.err;
    // The rebuilt pack equals the damaged source byte for byte.
    EXPECT_EQ(ReadFile(Path("new/Damaged.rpq")), pack.Build());
}

TEST_F(CliRunTest, CommittedSampleIsWhatMakePackWrites) {
    const std::string made = Path("sample.rpq");
    // The make-pack tool writes "sample" into the scratch directory, and the result must match the
    // sample under the source directory byte for byte.
    ASSERT_EQ(RunProcess(RPQ_MAKE_PACK, {"sample", made}, root_, "", Path("stdout.txt"),
                         Path("stderr.txt")),
              0);
    EXPECT_EQ(ReadFile(made), ReadFile(RPQ_SOURCE_DIR "/samples/sample.rpq"));
}

}  // namespace
}  // namespace rpq::test
