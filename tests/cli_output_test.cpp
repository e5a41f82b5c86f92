// How much rpq prints with -q, without options and with -v, to files, pipes and terminals, and
// the one form of its error lines: standard output, standard error and exit status as a user
// sees them.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/batch_fixture.h"
#include "tests/support/process.h"
#include "tests/support/test_util.h"

extern char** environ;

namespace rpq::test {
namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

class CliOutputTest : public BatchTest {
  protected:
    void SetUp() override {
        BatchTest::SetUp();
        MapsPack().Write(Path("in/Maps.rpq"));
    }

    // Runs `rpq <args>` in the scratch directory, standard output and error into files.
    Outcome Rpq(const std::string& args) {
        const std::string out = root_ + "/stdout.txt", err = root_ + "/stderr.txt";
        Outcome o;
        o.status = RunProcess(RPQ_BINARY, ShellWords(args), root_, "", out, err);
        o.out = ReadFile(out);
        o.err = ReadFile(err);
        return o;
    }

    // Runs `rpq <args>` with standard error on a pseudo-terminal (raw: line ends as written) and
    // TERM set to `term` (unset when null); standard output goes to a file. Returns what the
    // terminal received as `err`; GTEST_SKIP-worthy failures to make a terminal give status -2.
    Outcome OnTerminal(const std::string& args, const char* term) {
        Outcome o;
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            o.status = -2;
            return o;
        }
        const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (slave < 0) {
            close(master);
            o.status = -2;
            return o;
        }
        termios mode{};
        tcgetattr(slave, &mode);
        cfmakeraw(&mode);
        tcsetattr(slave, TCSANOW, &mode);

        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string(*e).rfind("TERM=", 0) != 0)
                env.emplace_back(*e);
        }
        if (term != nullptr)
            env.push_back(std::string("TERM=") + term);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> words = ShellWords(args);
        words.insert(words.begin(), RPQ_BINARY);
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);

        const std::string out = root_ + "/stdout.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, slave, STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, master);
        posix_spawn_file_actions_addchdir_np(&actions, root_.c_str());
        pid_t pid = 0;
        const int spawned =
            posix_spawn(&pid, RPQ_BINARY, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(slave);
        if (spawned != 0) {
            close(master);
            return o;
        }
        // Read until the program's side is closed (EIO once no one holds the terminal).
        char buffer[4096];
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, -1) < 0)
                break;
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            o.err.append(buffer, static_cast<size_t>(n));
        }
        close(master);
        int raw = 0;
        if (waitpid(pid, &raw, 0) == pid && WIFEXITED(raw))
            o.status = WEXITSTATUS(raw);
        o.out = ReadFile(out);
        return o;
    }
};

const std::string kExtracted =
    "tree.tga decompressed sucessfully.\nrock.tga decompressed sucessfully.\n";
const std::string kStatusLines =
    "Processing Maps.rpq ...\nDecompressing tree.tga from Maps.rpq ...\n"
    "Decompressing rock.tga from Maps.rpq ...\n";

TEST_F(CliOutputTest, VerbosityToFiles) {
    WriteFile(Path("files/a.txt"), "alpha");
    struct Case {
        std::string args, out, err;
        int status = 0;
    };
    const std::vector<Case> cases = {
        // Without options a file gets the results lines and the closing words, no status.
        {"extract -C out in/Maps.rpq", kExtracted, "Operation complete!\n"},
        {"extract -C out -v in/Maps.rpq", kExtracted, kStatusLines + "Operation complete!\n"},
        // The options may come before the command's name, after it or after its arguments.
        {"-v extract -C out in/Maps.rpq", kExtracted, kStatusLines + "Operation complete!\n"},
        {"extract -C out in/Maps.rpq --verbose", kExtracted,
         kStatusLines + "Operation complete!\n"},
        {"extract -q -C out in/Maps.rpq", "", "Operation complete!\n"},
        {"--quiet extract -C out in/Maps.rpq", "", "Operation complete!\n"},
        {"create -q new.rpq files/a.txt", "", "Operation complete!\n"},
        {"create new.rpq files/a.txt", "a.txt compressed succesfull.\n", "Operation complete!\n"},
        {"create -v new.rpq files/a.txt", "a.txt compressed succesfull.\n",
         "Writing new.rpq ...\nCompressing a.txt from a.txt\nOperation complete!\n"},
        // Errors and the summary of a run that went on stay in quiet.
        {"extract -q -k -C out in/Gone.rpq in/Maps.rpq", "",
         "1 of 2 inputs failed:\n  Cannot open file " + root_ +
             "/in/Gone.rpq (No such file or directory)\n",
         1},
        {"extract -q -C out in/Gone.rpq", "",
         "rpq: error: in/Gone.rpq: Cannot open file " + root_ +
             "/in/Gone.rpq (No such file or directory)\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::filesystem::remove_all(Path("out"));
        std::filesystem::remove(Path("new.rpq"));
        const Outcome o = Rpq(c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
    }
}

// A command without status lines takes the options too: its output is what it was asked for.
TEST_F(CliOutputTest, VerbosityLeavesAskedForOutputAlone) {
    for (const char* command : {"list in/Maps.rpq", "verify in/Maps.rpq", "info in/Maps.rpq"}) {
        SCOPED_TRACE(command);
        const Outcome plain = Rpq(command);
        ASSERT_EQ(plain.status, 0) << plain.err;
        ASSERT_NE(plain.out, "");
        for (const char* option : {"-q", "-v"}) {
            const Outcome o = Rpq(std::string(option) + " " + command);
            EXPECT_EQ(o.status, 0) << option;
            EXPECT_EQ(o.out, plain.out) << option;
            EXPECT_EQ(o.err, plain.err) << option;
        }
    }
}

TEST_F(CliOutputTest, QuietAndVerboseTogetherIsAUsageError) {
    for (const char* args : {"extract -q -v in/Maps.rpq", "-v extract --quiet in/Maps.rpq"}) {
        SCOPED_TRACE(args);
        const Outcome o = Rpq(args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find("not both"), std::string::npos) << o.err;
        EXPECT_FALSE(Exists("Maps"));
    }
}

// Every runtime error is one line "rpq: error: FILE: cause", FILE as the user typed it: the input
// a run was on, the target folder, a file given to an edit; the cause as the core words it, a
// sentence of ours in lower case.
TEST_F(CliOutputTest, ErrorsNameTheFileAsTyped) {
    WriteFile(Path("files/x.txt"), "x");
    WriteFile(Path("short.rpq"), "abc");
    const std::string root = root_;
    struct Case {
        std::string args, err;
        int status = 1;
    };
    const std::vector<Case> cases = {
        {"extract -C in/Maps.rpq/sub in/Maps.rpq",
         "rpq: error: in/Maps.rpq/sub: Cannot create file " + root +
             "/in/Maps.rpq/sub (the folder cannot be created: " + root +
             "/in/Maps.rpq: File exists)\n"},
        {"insert -C new ./out/../none.log", "rpq: error: ./out/../none.log: Cannot open file " +
                                                root + "/none.log (No such file or directory)\n"},
        {"insert -C new --list lists/none.lst",
         "rpq: error: lists/none.lst: Cannot open file " + root +
             "/lists/none.lst (No such file or directory)\n"},
        {"extract -C out in/../short.rpq",
         "rpq: error: in/../short.rpq: Stream read error (the file is shorter than a pack's 4-byte "
         "entry count)\n"},
        {"rename -o nowhere/x.rpq short.rpq a b",
         "rpq: error: short.rpq: Stream read error (the file is shorter than a pack's 4-byte "
         "entry count)\n"},
        {"add in/Maps.rpq files/x.txt files/x.txt",
         "rpq: error: files/x.txt: two files give the entry name \"x.txt\" in Maps.rpq: " + root +
             "/files/x.txt and " + root + "/files/x.txt\n"},
        {"diff short.rpq in/Maps.rpq",
         "rpq: error: short.rpq: Stream read error (the file is shorter than a pack's 4-byte "
         "entry count)\n",
         2},
        {"cat in/Maps.rpq nothing.txt", "rpq: error: not found in in/Maps.rpq: nothing.txt\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome o = Rpq(c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
    }
}

TEST_F(CliOutputTest, VerbosityOnATerminal) {
    struct Case {
        const char* args;
        const char* term;  // nullptr: TERM unset
        bool redrawn;      // the status line is redrawn in place (carriage return, escapes)
        std::string err;   // what the terminal shows, when not redrawn
        std::string out;
        int status = 0;
    };
    const std::string done = kStatusLines + "Operation complete!\n";
    const std::vector<Case> cases = {
        {"extract -C out in/Maps.rpq", "xterm", true, "", kExtracted},
        // A terminal without cursor control gets each status on a line of its own.
        {"extract -C out in/Maps.rpq", "dumb", false, done, kExtracted},
        {"extract -C out in/Maps.rpq", nullptr, false, done, kExtracted},
        {"extract -v -C out in/Maps.rpq", "xterm", false, done, kExtracted},
        {"extract -q -C out in/Maps.rpq", "xterm", false, "Operation complete!\n", ""},
        {"extract -q -C out in/Gone.rpq", "xterm", false,
         "rpq: error: in/Gone.rpq: Cannot open file " + root_ +
             "/in/Gone.rpq (No such file or directory)\n",
         "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.args) + " TERM=" + (c.term ? c.term : "(unset)"));
        std::filesystem::remove_all(Path("out"));
        const Outcome o = OnTerminal(c.args, c.term);
        if (o.status == -2)
            GTEST_SKIP() << "no pseudo-terminals on this system";
        EXPECT_EQ(o.status, c.status);
        if (c.redrawn) {
            EXPECT_NE(o.err.find("\r\033[KProcessing Maps.rpq ..."), std::string::npos) << o.err;
            EXPECT_TRUE(o.err.ends_with("\r\033[KOperation complete!\n")) << o.err;
        } else {
            EXPECT_EQ(o.err, c.err);
        }
        EXPECT_EQ(o.out, c.out);
    }
}

}  // namespace
}  // namespace rpq::test
