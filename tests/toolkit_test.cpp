// The platform layer: streams, string lists, file helpers and the exact error texts.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/pack_builder.h"
#include "tests/support/test_util.h"
#include "toolkit/background_sync.h"
#include "toolkit/codepage.h"
#include "toolkit/copy_range.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/held_files.h"
#include "toolkit/memory.h"
#include "toolkit/pattern.h"
#include "toolkit/streams.h"
#include "toolkit/string_list.h"

namespace rpq {
namespace {

using test::ErrorText;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Both paths name one existing file.
bool Same(const std::string& a, const std::string& b) {
    const std::optional<FileIdentity> id = GetFileIdentity(a);
    return id && id == GetFileIdentity(b);
}
using ::testing::ElementsAre;

// The names directly in `dir`.
std::vector<std::string> List(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    return names;
}

// ---- string list ----------------------------------------------------------------------------

struct SplitCase {
    std::string text;
    std::vector<std::string> lines;
};

class StringListSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(StringListSplit, SplitsAtEveryLineEnd) {
    StringList list;
    list.SetText(GetParam().text);
    EXPECT_EQ(list.Lines(), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    LineEnds, StringListSplit,
    ::testing::Values(SplitCase{"", {}}, SplitCase{"a\r\nb\r\n", {"a", "b"}},
                      SplitCase{"a\r\nb", {"a", "b"}},  // no line end after the last line
                      SplitCase{"a\nb\n", {"a", "b"}}, SplitCase{"a\rb\r", {"a", "b"}},
                      SplitCase{"a\r\n\r\nb\r\n", {"a", "", "b"}},  // empty lines are kept
                      SplitCase{"a\n\rb", {"a", "", "b"}},          // LF then a lone CR: two ends
                      SplitCase{"\r\n", {""}},
                      SplitCase{std::string("a\r\nb\0c\r\nd", 9), {"a", "b"}}));  // stops at NUL

TEST(StringList, SavesEveryLineWithCrLfAndLoadsItBack) {
    TempDir dir;
    StringList list{"#Format: ", "", "x y"};
    list.SaveToFile(dir / "l.lst");
    EXPECT_EQ(ReadFile(dir / "l.lst"), "#Format: \r\n\r\nx y\r\n");
    StringList back;
    back.LoadFromFile(dir / "l.lst");
    EXPECT_EQ(back, list);
    // Saving replaces the file and leaves no temporary file beside it.
    StringList{"one"}.SaveToFile(dir / "l.lst");
    EXPECT_EQ(ReadFile(dir / "l.lst"), "one\r\n");
    EXPECT_THAT(List(dir), ElementsAre("l.lst"));
}

TEST(StringList, ErrorsCarryTheirExactTexts) {
    StringList list{"a", "b"};
    EXPECT_EQ(ErrorText<EListError>([&] { list.Get(2); }), "List index out of bounds (2)");
    EXPECT_EQ(ErrorText<EListError>([&] { list.Put(-1, "x"); }), "List index out of bounds (-1)");
    EXPECT_EQ(ErrorText<EFOpenError>([&] { list.LoadFromFile("/nonexistent/r.log"); }),
              "Cannot open file /nonexistent/r.log (No such file or directory)");
    EXPECT_EQ(ErrorText<EFCreateError>([&] { list.SaveToFile("/nonexistent/r.log"); }),
              "Cannot create file /nonexistent/r.log (No such file or directory)");
}

// ---- memory stream --------------------------------------------------------------------------

TEST(MemoryStream, ReadPastTheEndFailsWithoutConsuming) {
    MemoryStream s;
    s.Write("abc", 3);
    s.Seek(1);
    char buf[8];
    EXPECT_EQ(ErrorText<EReadError>([&] { s.ReadBuffer(buf, 3); }), "Stream read error");
    EXPECT_EQ(s.Position(), 1);
    s.ReadBuffer(buf, 2);
    EXPECT_EQ(std::string(buf, 2), "bc");
    EXPECT_THROW(s.ReadBuffer(buf, 1), EReadError);
}

TEST(MemoryStream, CopyFromAShortSourceAllocatesNothing) {
    MemoryStream src, dst;
    src.Write("hello", 5);
    src.Seek(0);
    EXPECT_THROW(dst.CopyFrom(src, int64_t{1} << 40), EReadError);
    EXPECT_EQ(dst.Capacity(), 0u);
    EXPECT_EQ(src.Position(), 0);
    dst.CopyFrom(src, 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dst.Data()), 5), "hello");
}

TEST(MemoryStream, WritePastTheEndFillsTheGapWithZeros) {
    MemoryStream s;
    s.Write("a", 1);
    s.Seek(4);
    s.Write("b", 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Data()), 5), std::string("a\0\0\0b", 5));
    s.Clear();
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Capacity(), 0u);
}

// ---- file stream ----------------------------------------------------------------------------

// A folder holding one of each kind that is not a regular file: a FIFO without a writer (a
// blocking open would wait for one forever), a link to it, a directory and a socket.
class NotRegularFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0666), 0);
        ASSERT_EQ(::symlink((dir_ / "fifo").c_str(), (dir_ / "to-fifo").c_str()), 0);
        ASSERT_TRUE(CreateDir(dir_ / "folder"));
        socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = dir_ / "socket";
        ASSERT_LT(path.size(), sizeof(address.sun_path));
        path.copy(address.sun_path, path.size());
        ASSERT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }
    void TearDown() override { ::close(socket_); }

    struct Case {
        std::string path;
        std::string cause;
    };
    std::vector<Case> Cases() const {
        return {{dir_ / "fifo", "it is a FIFO, not a regular file"},
                {dir_ / "to-fifo", "it is a FIFO, not a regular file"},
                {dir_ / "folder", "it is a directory"},
                {dir_ / "socket", "it is a socket, not a regular file"},
                {"/dev/null", "it is a device, not a regular file"},
                {dir_ / "missing", "No such file or directory"},
                {dir_ / "missing/x", "No such file or directory"}};
    }

    TempDir dir_;
    int socket_ = -1;
};

// Every way of reading refuses at once (in this thread: a wait would hang the test) and says why.
TEST_F(NotRegularFiles, AreNeverOpenedForReading) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.path);
        const std::string expected = "Cannot open file " + c.path + " (" + c.cause + ")";
        EXPECT_EQ(ErrorText<EFOpenError>([&] { FileStream(c.path, FileStream::Mode::OpenRead); }),
                  expected);
        EXPECT_EQ(
            ErrorText<EFOpenError>([&] { FileStream(c.path, FileStream::Mode::OpenReadWrite); }),
            expected);
        EXPECT_EQ(ErrorText<EFOpenError>([&] { MemoryStream().LoadFromFile(c.path); }), expected);
        EXPECT_EQ(ErrorText<EFOpenError>([&] { StringList().LoadFromFile(c.path); }), expected);
    }
}

TEST_F(NotRegularFiles, AreNeverCreatedOver) {
    for (const auto& c : Cases()) {
        if (c.path == dir_ / "missing")
            continue;  // created, as it should be
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ErrorText<EFCreateError>([&] { FileStream(c.path, FileStream::Mode::Create); }),
                  "Cannot create file " + c.path + " (" + c.cause + ")");
    }
    // A regular file is created, or emptied when it is there.
    WriteFile(dir_ / "f", "old content");
    FileStream(dir_ / "f", FileStream::Mode::Create).Write("ab", 2);
    EXPECT_EQ(ReadFile(dir_ / "f"), "ab");
}

TEST(FileStream, ReadWriteOpenIsExclusive) {
    TempDir dir;
    WriteFile(dir / "p.rpq", "data");
    FileStream first(dir / "p.rpq", FileStream::Mode::OpenReadWrite);
    EXPECT_EQ(
        ErrorText<EFOpenError>([&] { FileStream(dir / "p.rpq", FileStream::Mode::OpenReadWrite); }),
        "Cannot open file " + (dir / "p.rpq") + " (it is in use by another program)");
    FileStream reader(dir / "p.rpq", FileStream::Mode::OpenRead);  // readers are admitted
    EXPECT_EQ(reader.Size(), 4);
}

// A file opened by its path keeps the size its open saw, while Size() asks again; a stream
// over a descriptor it was given, or a file it created, has no such size and asks.
TEST(FileStream, OpenedSizeIsTheSizeAtTheOpen) {
    TempDir dir;
    const std::string path = dir / "f";
    auto grow = [&](const char* bytes) {
        std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
    };
    WriteFile(path, "12345");
    {
        FileStream f(path, FileStream::Mode::OpenRead);
        grow("678");
        EXPECT_EQ(f.OpenedSize(), 5);
        EXPECT_EQ(f.Size(), 8);
    }
    {
        FileStream f(path, FileStream::Mode::OpenReadWrite);
        grow("9");
        EXPECT_EQ(f.OpenedSize(), 8);
        EXPECT_EQ(f.Size(), 9);
    }
    FileStream taken(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path);
    grow("0");
    EXPECT_EQ(taken.OpenedSize(), 10);
    FileStream created(dir / "g", FileStream::Mode::Create);
    created.Write("abc", 3);
    EXPECT_EQ(created.OpenedSize(), 3);
}

TEST(FileStream, ReadsAndWritesAtItsPosition) {
    TempDir dir;
    FileStream f(dir / "f", FileStream::Mode::Create);
    f.Write("0123456789", 10);
    f.Seek(4);
    f.Write("ab", 2);
    EXPECT_EQ(f.Position(), 6);
    f.Seek(8);
    char buf[4];
    EXPECT_THROW(f.ReadBuffer(buf, 3), EReadError);
    EXPECT_EQ(f.Position(), 8);
    EXPECT_EQ(ErrorText<EReadError>([&] { f.ReadExact(buf, 3); }), "Stream read error");
    f.Seek(8);
    EXPECT_EQ(f.Read(buf, 4), 2u);
    f.Close();
    EXPECT_EQ(ReadFile(dir / "f"), "0123ab6789");
}

// ---- file helpers ---------------------------------------------------------------------------

TEST(Files, NamesAndCase) {
    EXPECT_EQ(ExtractFileName("/a/b/Maps.rpq"), "Maps.rpq");
    EXPECT_EQ(ExtractFileName("Maps.rpq"), "Maps.rpq");
    EXPECT_EQ(ExtractFileName("/a/b/"), "");
    EXPECT_EQ(ExtractFileDir("/a/b/Maps.rpq"), "/a/b");
    EXPECT_EQ(ExpandFileName("/a/./b//../c"), "/a/c");
    EXPECT_EQ(ExpandFileName("/.."), "/");
    EXPECT_EQ(ExpandFileName("x/y"), GetCurrentDir() + "/x/y");
    EXPECT_EQ(AnsiUpperCase("tga.Wav"), "TGA.WAV");
    EXPECT_EQ(AnsiUpperCase("\xC3\xA9t\xC3\xA9"), "\xC3\xA9T\xC3\xA9");  // UTF-8 bytes unchanged
}

// Paths expanded against a folder holding a symbolic link to a folder elsewhere:
//   lnk -> elsewhere/target (which holds sub/), elsewhere/a.rpq, a.rpq, dangling -> gone.
// "@" in an expected path stands for that folder, "#" for the real path of elsewhere/.
struct ExpandCase {
    std::string path;
    std::string expected;
    friend void PrintTo(const ExpandCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }
};

class ExpandFileNameCase : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandFileNameCase, NamesWhatTheSystemOpens) {
    TempDir dir;
    ASSERT_TRUE(ForceDirectories(dir / "elsewhere/target/sub"));
    WriteFile(dir / "elsewhere/a.rpq", "elsewhere");
    WriteFile(dir / "a.rpq", "here");
    ASSERT_EQ(::symlink((dir / "elsewhere/target").c_str(), (dir / "lnk").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
    const std::string real = std::filesystem::canonical(dir / "elsewhere").string();
    std::string expected;
    for (char c : GetParam().expected)
        expected += c == '@' ? dir.path() : c == '#' ? real : std::string(1, c);

    const std::string& path = GetParam().path;
    EXPECT_EQ(ExpandFileName(path, dir.path()), expected);
    if (path.empty() || path.front() != '/') {
        EXPECT_EQ(ExpandFileName(dir / path), expected);
        // Where something is there, it is the very file the system opens for the path.
        if (FileExists(dir / path)) {
            EXPECT_TRUE(Same(expected, dir / path));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ExpandFileNameCase,
    ::testing::Values(
        // ".." after a link: the parent of the link's target.
        ExpandCase{"lnk/../a.rpq", "#/a.rpq"}, ExpandCase{"lnk/./../a.rpq", "#/a.rpq"},
        ExpandCase{"lnk/sub/../../a.rpq", "#/a.rpq"},
        // ".." after a real folder or a missing part: the part is removed, the link kept.
        ExpandCase{"lnk/sub/../x.rpq", "@/lnk/x.rpq"}, ExpandCase{"lnk/no/../x.rpq", "@/lnk/x.rpq"},
        ExpandCase{"missing/deeper/../../a.rpq", "@/a.rpq"},
        ExpandCase{"dangling/../a.rpq", "@/a.rpq"},
        // Without "..": the spelling given, absolute, without "." and doubled separators.
        ExpandCase{"lnk/x.rpq", "@/lnk/x.rpq"}, ExpandCase{"lnk//./sub/", "@/lnk/sub"},
        ExpandCase{"", "@"}, ExpandCase{"/abs//x/./y", "/abs/x/y"}, ExpandCase{"/..", "/"}));

TEST(Files, ExpandFileNameTakesARelativeBaseFromTheCurrentDirectory) {
    EXPECT_EQ(ExpandFileName("x", "rel/"), GetCurrentDir() + "/rel/x");
    EXPECT_EQ(ExpandFileName("x/../y", "/nowhere/base"), "/nowhere/base/y");
}

// A write the device refuses names the file and the system's cause ("No space left on device"),
// for a stream's writes and for the copies of kept blocks alike.
TEST(FileStream, WriteErrorsNameTheFileAndTheCause) {
    const std::string full = "/dev/full";
    const int fd = ::open(full.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        GTEST_SKIP() << "no /dev/full here";
    FileStream stream(fd, full);
    const std::string expected = full + ": Stream write error (" + SystemErrorText(ENOSPC) + ")";
    EXPECT_EQ(ErrorText<EWriteError>([&] { stream.Write("abc", 3); }), expected);

    TempDir dir;
    WriteFile(dir / "from", std::string(5000, 'x'));
    FileStream from(dir / "from", FileStream::Mode::OpenRead);
    EXPECT_EQ(ErrorText<EWriteError>([&] { CopyFileRange(from, 0, stream, 0, 5000); }), expected);
}

// A write the device has no room for is marked as such, however it was written; a write refused
// for another reason is not.
TEST(FileStream, AWriteWithoutRoomIsMarkedNoSpace) {
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        GTEST_SKIP() << "no /dev/full here";
    FileStream full(fd, "/dev/full");
    TempDir dir;
    WriteFile(dir / "from", std::string(5000, 'x'));
    FileStream from(dir / "from", FileStream::Mode::OpenRead);
    struct Case {
        const char* how;
        std::function<void()> write;
        bool noSpace;
    };
    const Case cases[] = {
        {"stream write", [&] { full.Write("abc", 3); }, true},
        {"copy of kept blocks", [&] { CopyFileRange(from, 0, full, 0, 5000); }, true},
        {"write at an offset", [&] { WriteFileAt(full, 0, "abc", 3); }, true},
        {"stream write to a file open for reading", [&] { from.Write("abc", 3); }, false},
        {"write at an offset to a file open for reading", [&] { WriteFileAt(from, 0, "abc", 3); },
         false},
    };
    for (const Case& c : cases) {
        std::optional<bool> marked;
        try {
            c.write();
        } catch (const EWriteError& e) {
            marked = e.NoSpace();
        }
        ASSERT_TRUE(marked.has_value()) << c.how;
        EXPECT_EQ(*marked, c.noSpace) << c.how;
    }
}

TEST(Files, DirectoriesAndExistence) {
    TempDir dir;
    EXPECT_TRUE(ForceDirectories(dir / "a/b/c/"));
    EXPECT_TRUE(DirectoryExists(dir / "a/b/c"));
    EXPECT_FALSE(CreateDir(dir / "a"));    // exists already: reported, harmless
    EXPECT_FALSE(CreateDir(dir / "x/y"));  // missing parent
    WriteFile(dir / "f", "");
    EXPECT_FALSE(ForceDirectories(dir / "f/g"));
    // The system's cause, led by the level's path when that is not the folder asked for.
    std::string cause;
    EXPECT_FALSE(CreateDir(dir / "x/y", &cause));
    EXPECT_EQ(cause, SystemErrorText(ENOENT));
    EXPECT_FALSE(ForceDirectories(dir / "f/g/", &cause));
    EXPECT_EQ(cause, (dir / "f") + ": " + SystemErrorText(EEXIST));
    EXPECT_FALSE(ForceDirectories(dir / "f", &cause));
    EXPECT_EQ(cause, SystemErrorText(EEXIST));
    ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
    EXPECT_TRUE(FileExists(dir / "dangling"));
    EXPECT_TRUE(FileExists(dir / "a"));
    EXPECT_FALSE(FileExists(dir / "gone"));
}

TEST(Files, SameFileSeesThroughEverySpelling) {
    TempDir dir;
    WriteFile(dir / "p.rpq", "x");
    WriteFile(dir / "q.rpq", "x");
    ASSERT_EQ(::symlink((dir / "p.rpq").c_str(), (dir / "sym.rpq").c_str()), 0);
    ASSERT_EQ(::link((dir / "p.rpq").c_str(), (dir / "hard.rpq").c_str()), 0);
    EXPECT_TRUE(Same(dir / "p.rpq", dir.path() + "/./p.rpq"));
    EXPECT_TRUE(Same(dir / "p.rpq", dir / "sym.rpq"));
    EXPECT_TRUE(Same(dir / "p.rpq", dir / "hard.rpq"));
    EXPECT_FALSE(Same(dir / "p.rpq", dir / "q.rpq"));
    EXPECT_FALSE(Same(dir / "p.rpq", dir / "missing"));
    FileStream open(dir / "hard.rpq", FileStream::Mode::OpenRead);
    EXPECT_TRUE(SameFile(dir / "sym.rpq", open.Handle()));
}

TEST(Files, PathKindLooksAtThePathItself) {
    TempDir dir;
    WriteFile(dir / "f", "x");
    ASSERT_TRUE(CreateDir(dir / "d"));
    ASSERT_EQ(::symlink((dir / "f").c_str(), (dir / "to-f").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "d").c_str(), (dir / "to-d").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
    const std::vector<std::pair<std::string, PathKind>> cases = {
        {dir / "f", PathKind::File},         {dir / "d", PathKind::Directory},
        {dir / "d/", PathKind::Directory},   {dir / "to-f", PathKind::Link},
        {dir / "to-d", PathKind::Link},      {dir / "to-d/", PathKind::Link},
        {dir / "dangling", PathKind::Link},  {dir / "fifo", PathKind::Other},
        {"/dev/null", PathKind::Other},      {dir / "missing", PathKind::Missing},
        {dir / "f/below", PathKind::Missing}};
    for (const auto& [path, kind] : cases)
        EXPECT_EQ(GetPathKind(path), kind) << path;
}

TEST(Files, FileIdentityIsOneForEverySpelling) {
    TempDir dir;
    WriteFile(dir / "p.rpq", "x");
    WriteFile(dir / "q.rpq", "x");
    ASSERT_TRUE(CreateDir(dir / "d"));
    ASSERT_EQ(::symlink((dir / "p.rpq").c_str(), (dir / "sym.rpq").c_str()), 0);
    ASSERT_EQ(::link((dir / "p.rpq").c_str(), (dir / "hard.rpq").c_str()), 0);
    const std::optional<FileIdentity> p = GetFileIdentity(dir / "p.rpq");
    const std::optional<FileIdentity> q = GetFileIdentity(dir / "q.rpq");
    ASSERT_TRUE(p && q);
    EXPECT_NE(*p, *q);
    std::unordered_set<FileIdentity, FileIdentityHash> seen{*q};
    for (const std::string& spelling : {dir / "p.rpq", dir.path() + "//./p.rpq", dir / "d/../p.rpq",
                                        dir / "sym.rpq", dir / "hard.rpq"}) {
        EXPECT_EQ(GetFileIdentity(spelling), p) << spelling;
        seen.insert(GetFileIdentity(spelling).value());
    }
    EXPECT_EQ(seen.size(), 2u);
    ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
    EXPECT_EQ(GetFileIdentity(dir / "missing"), std::nullopt);
    EXPECT_EQ(GetFileIdentity(dir / "dangling"), std::nullopt);
}

// The mode decides first, so that a file nobody may write is protected for root as well, for
// whom the system allows every write; then the system's answer for this user.
TEST(Files, WriteProtectionLooksAtTheModeThenAtThisUser) {
    TempDir dir;
    const bool root = ::geteuid() == 0;
    struct Case {
        mode_t mode;
        std::optional<std::string> protection;
    };
    const std::vector<Case> cases = {
        {0644, std::nullopt},
        {0200, std::nullopt},
        {0444, "by its mode 0444"},
        {0400, "by its mode 0400"},
        {0000, "by its mode 0000"},
        // Only the group may write, and this user owns the file: the owner's bits apply to it.
        {0464, root ? std::nullopt : std::optional<std::string>("by its mode 0464 for this user")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string path = dir / "p.rpq";
        ::unlink(path.c_str());
        WriteFile(path, "x");
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        EXPECT_EQ(WriteProtection(path), c.protection);
    }
    // Through a link: the file it names.
    ASSERT_EQ(::chmod((dir / "p.rpq").c_str(), 0444), 0);
    ASSERT_EQ(::symlink((dir / "p.rpq").c_str(), (dir / "sym.rpq").c_str()), 0);
    EXPECT_EQ(WriteProtection(dir / "sym.rpq"), "by its mode 0444");
    EXPECT_EQ(WriteProtection(dir / "missing.rpq"), std::nullopt);
}

TEST(AtomicFile, FinalNameChangesOnlyOnCommit) {
    TempDir dir;
    WriteFile(dir / "out.rpq", "old");
    {
        AtomicFile f(dir / "out.rpq");
        f.File().Write("new data", 8);
        EXPECT_EQ(ReadFile(dir / "out.rpq"), "old");
    }  // destroyed without Commit: the temporary file goes, the old file stays
    EXPECT_EQ(ReadFile(dir / "out.rpq"), "old");
    EXPECT_THAT(List(dir), ElementsAre("out.rpq"));

    AtomicFile f(dir / "out.rpq");
    f.File().Write("new data", 8);
    f.Commit();
    EXPECT_EQ(ReadFile(dir / "out.rpq"), "new data");
    EXPECT_THAT(List(dir), ElementsAre("out.rpq"));
    struct stat st;
    ASSERT_EQ(::stat((dir / "out.rpq").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0044, 0u);  // readable by others, like a plainly created file
    EXPECT_EQ(ErrorText<EFCreateError>([&] { AtomicFile(dir / "missing/x"); }),
              "Cannot create file " + (dir / "missing/x") + " (No such file or directory)");
}

TEST(AtomicFile, RefusesAFolderOrALinkAtTheFinalName) {
    TempDir dir;
    ASSERT_TRUE(CreateDir(dir / "folder.rpq"));
    WriteFile(dir / "target.rpq", "kept");
    ASSERT_EQ(::symlink((dir / "target.rpq").c_str(), (dir / "link.rpq").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "folder.rpq").c_str(), (dir / "to-folder.rpq").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "gone.rpq").c_str(), (dir / "dangling.rpq").c_str()), 0);
    const auto before = test::Tree(dir.path());
    const std::string link = "a symbolic link stands there; nothing is written through it";
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"folder.rpq", "a folder of that name stands there"},
        {"link.rpq", link},
        {"to-folder.rpq", link},
        {"dangling.rpq", link}};
    for (const auto& [name, cause] : refused) {
        EXPECT_EQ(ErrorText<EFCreateError>([&] { AtomicFile(dir / name); }),
                  "Cannot create file " + (dir / name) + " (" + cause + ")");
        EXPECT_EQ(ErrorText<EFCreateError>([&] { SaveFileAtomic(dir / name, "x", 1); }),
                  "Cannot create file " + (dir / name) + " (" + cause + ")");
    }
    EXPECT_EQ(test::Tree(dir.path()), before);  // not even a temporary file was made
    EXPECT_EQ(ReadFile(dir / "target.rpq"), "kept");
}

// The temporary file of this tool's form and under a lock that only its owner holds.
TEST(AtomicFile, TemporaryIsHiddenRecognisableAndLocked) {
    TempDir dir;
    AtomicFile f(dir / "out.rpq");
    EXPECT_EQ(ExtractFileDir(f.TempPath()), dir.path());
    EXPECT_TRUE(std::regex_match(ExtractFileName(f.TempPath()),
                                 std::regex(R"(\.out\.rpq\.[0-9A-Za-z]{6}\.rpq-tmp)")))
        << f.TempPath();
    // flock locks belong to an open file: another descriptor of it is refused the lock, also
    // once the stream is closed (as Commit closes it before the rename).
    const int other = ::open(f.TempPath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    f.File().Close();
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
    f.Commit();
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);  // released with the final name given
    ::close(other);
    EXPECT_EQ(GetPathKind(dir / "out.rpq"), PathKind::File);
}

TEST(RemoveStaleTemporaries, RemovesWhatAKilledRunLeft) {
    TempDir dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            AtomicFile f(dir / "p.rpq");
            f.File().Write("half", 4);
            ::kill(::getpid(), SIGKILL);
        } catch (...) {
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::vector<std::string> left = List(dir);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].ends_with(".rpq-tmp")) << left[0];

    RemoveStaleTemporaries(dir.path());
    EXPECT_THAT(List(dir), ::testing::IsEmpty());
}

TEST(RemoveStaleTemporaries, RemovesNothingElse) {
    TempDir dir;
    AtomicFile live(dir / "live.rpq");  // owned: its lock is held
    live.File().Write("x", 1);
    for (const char* stale : {".stale.rpq.a1B2c3.rpq-tmp", ".x.ZZ9900.rpq-tmp"})
        WriteFile(dir / stale, "left behind");
    // Lookalikes of other forms: 5 and 7 characters, a character outside the set, not hidden,
    // no name, something after the suffix, another case, no suffix.
    for (const char* other :
         {".p.rpq.abc12.rpq-tmp", ".p.rpq.abc1234.rpq-tmp", ".p.rpq.abc-12.rpq-tmp",
          "p.rpq.abc123.rpq-tmp", "..abc123.rpq-tmp", ".p.rpq.abc123.rpq-tmp~",
          ".p.rpq.abc123.RPQ-TMP", ".p.rpq.abc123", "p.rpq"})
        WriteFile(dir / other, "kept");
    // The form on what is not a regular file, and on a file one folder down.
    WriteFile(dir / "target", "kept");
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / ".l.rpq.abc123.rpq-tmp").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / ".f.rpq.abc123.rpq-tmp").c_str(), 0666), 0);
    ASSERT_TRUE(CreateDir(dir / ".d.rpq.abc123.rpq-tmp"));
    WriteFile(dir / ".d.rpq.abc123.rpq-tmp/.s.rpq.abc123.rpq-tmp", "kept");
    std::set<std::string> expected = test::Tree(dir.path());
    expected.erase(".stale.rpq.a1B2c3.rpq-tmp");
    expected.erase(".x.ZZ9900.rpq-tmp");

    RemoveStaleTemporaries(dir.path());
    EXPECT_EQ(test::Tree(dir.path()), expected);
    live.Commit();  // its temporary was left alone
    EXPECT_EQ(ReadFile(dir / "live.rpq"), "x");
    RemoveStaleTemporaries(dir / "missing");  // nothing to look at: nothing happens
}

struct PatternCase {
    std::string name;
    const char* pattern;
    bool matches;
    PatternUnit unit = PatternUnit::Utf8Character;
};

void PrintTo(const PatternCase& c, std::ostream* os) {
    *os << '"' << c.name << "\" ~ \"" << c.pattern << '"'
        << (c.unit == PatternUnit::Byte ? " (bytes)" : "");
}

class Pattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(Pattern, MatchesAsAShellDoesIgnoringCase) {
    const PatternCase& c = GetParam();
    EXPECT_EQ(NamePattern(c.pattern, c.unit).Matches(c.name), c.matches);
}

constexpr PatternUnit kBytes = PatternUnit::Byte;

INSTANTIATE_TEST_SUITE_P(
    Names, Pattern,
    ::testing::Values(
        PatternCase{"tree.tga", "*.tga", true}, PatternCase{"TREE.TGA", "*.tga", true},
        PatternCase{"tree.tga.bak", "*.tga", false}, PatternCase{"tree.tga", "tree.???", true},
        PatternCase{"tree.tg", "tree.???", false}, PatternCase{"", "*", true},
        PatternCase{"", "?", false}, PatternCase{"abc", "a*b*c", true},
        PatternCase{"aXbYc", "a*b*c", true}, PatternCase{"acb", "a*b*c", false},
        PatternCase{"rock1.dat", "rock[0-9].dat", true},
        PatternCase{"rockA.dat", "rock[!0-9].dat", true},
        PatternCase{"rock5.dat", "rock[!0-9].dat", false},
        PatternCase{"rock5.dat", "rock[^0-9].dat", false},
        PatternCase{"Rock.dat", "[q-s]ock.dat", true}, PatternCase{"[x", "[x", true},
        PatternCase{"]", "[]]", true}, PatternCase{"a", "[!]]", true},
        PatternCase{"-", "[a-]", true}, PatternCase{"b", "[a-]", false},
        PatternCase{"a*", "a\\*", true}, PatternCase{"ab", "a\\*", false},
        PatternCase{"a?", "a\\?", true}, PatternCase{"ab", "a\\?", false},
        PatternCase{"]", "[\\]]", true}, PatternCase{"a\\", "a\\", true},
        PatternCase{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*c", false},
        // Characters, not bytes: '?' is one UTF-8 character however long.
        PatternCase{"\u00c9clair.txt", "?clair.txt", true},
        PatternCase{"\u00c9clair.txt", "??clair.txt", false},
        PatternCase{"\u30c6\u30b9\u30c8.dat", "???.dat", true},
        PatternCase{"\u30c6\u30b9\u30c8.dat", "?.dat", false},
        PatternCase{"\U0001F600.png", "?.png", true},
        PatternCase{"\u00c9clair.txt", "*clair.txt", true},
        // Sets hold characters: "\u00ff" shares its first byte with "\u00c9".
        PatternCase{"\u00c9clair", "[\u00c9]*", true},
        PatternCase{"\u00ff.dat", "[\u00c9]*", false},
        PatternCase{"\u00ff.dat", "[!\u00c9]*", true},
        PatternCase{"\u00c9clair", "[!\u00c9]*", false},
        PatternCase{"\u00e9clair", "[!\u00c9]*", false},
        PatternCase{"\u00f6", "[\u00e0-\u00ff]", true},
        PatternCase{"\u00d6", "[\u00e0-\u00ff]", true},
        PatternCase{"\u0100", "[\u00e0-\u00ff]", false}, PatternCase{"\u00e0", "[a-z]", false},
        PatternCase{"\u0416\u0443\u043a", "[\u0430-\u044f]\u0443\u043a", true},
        PatternCase{"\u0436\u0443\u043a", "[\u0410-\u042f]*", true},
        PatternCase{"\u00c9", "[\\\u00c9]", true}, PatternCase{"\u00c9", "\\\u00c9", true},
        // Letter case by the rule of the extension folders.
        PatternCase{"\u00c9clair.txt", "\u00e9*", true},
        PatternCase{"\u00e9clair.txt", "\u00c9CLAIR.TXT", true},
        PatternCase{"\u0444\u0430\u0439\u043b.txt", "\u0424\u0410\u0419\u041b.*", true},
        PatternCase{"\u00c9clair.txt", "e*", false},
        // A byte that starts no well-formed sequence is one character, equal only
        // to itself: not to the character U+00E9 nor to part of one.
        PatternCase{"caf\xE9.tga", "caf?.tga", true},
        PatternCase{"caf\xE9.tga", "caf\xE9.tga", true},
        PatternCase{"caf\xE9.tga", "caf\u00e9.tga", false},
        PatternCase{"caf\u00e9.tga", "caf\xE9.tga", false},
        PatternCase{"caf\xC3.tga", "caf[\u00c3-\u00ff].tga", false},
        PatternCase{"\xC3\xA9\xA9", "\u00e9?", true}, PatternCase{"\xE3\x83", "?", false},
        PatternCase{"\xE3\x83", "??", true}, PatternCase{"\xE3\x83", "*\x83", true},
        PatternCase{"\xFF", "[\xFF]", true}, PatternCase{"\xFF", "[\xFE]", false},
        PatternCase{"a\xFF", "[", false}, PatternCase{"x", "[\xFF", false},
        // Raw names: bytes, with ASCII letters folded.
        PatternCase{"\u00c9clair.txt", "?clair.txt", false, kBytes},
        PatternCase{"\u00c9clair.txt", "??clair.txt", true, kBytes},
        PatternCase{"\u00ff.dat", "[\u00c9]*", true, kBytes},
        PatternCase{"\u00c9clair.txt", "\u00e9*", false, kBytes},
        PatternCase{"TREE.TGA", "*.tga", true, kBytes},
        PatternCase{"caf\xE9.tga", "CAF[\xE0-\xEF].TGA", true, kBytes},
        PatternCase{"caf\xC9.tga", "caf\xE9.tga", false, kBytes},
        PatternCase{"\xE3\x83", "?", false, kBytes}, PatternCase{"\xE3\x83", "??", true, kBytes}));

struct NameCase {
    const char* codePage;
    std::string stored;  // the bytes in the pack
    std::string text;    // the name as UTF-8
};

class CodePageName : public ::testing::TestWithParam<NameCase> {};

TEST_P(CodePageName, DecodesAndEncodesBackToTheSameBytes) {
    const NameCase& c = GetParam();
    const CodePage codePage(c.codePage);
    EXPECT_EQ(codePage.Decode(c.stored), c.text);
    EXPECT_EQ(codePage.Encode(c.text), c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Names, CodePageName,
    ::testing::Values(NameCase{"cp1252", "caf\xE9.tga", "caf\u00e9.tga"},
                      NameCase{"cp1251", "\xCF\xF0\xE8\xE2\xE5\xF2.txt",
                               "\u041f\u0440\u0438\u0432\u0435\u0442.txt"},
                      // A Shift-JIS name whose second byte is 0x5C, the byte of '\\'.
                      NameCase{"cp932", "\x83\x65\x83\x58\x83\x67\x95\x5C.dat",
                               "\u30c6\u30b9\u30c8\u8868.dat"},
                      NameCase{"auto", "caf\xE9.tga", "caf\u00e9.tga"},
                      NameCase{"auto", "plain.tga", "plain.tga"},
                      NameCase{"raw", "caf\xE9.tga", "caf\xE9.tga"}));

TEST(CodePage, AutoTakesValidUtf8AsItIs) {
    const CodePage codePage;
    EXPECT_EQ(codePage.Decode("\u30c6.dat"), "\u30c6.dat");
    // Text cp1252 cannot hold is stored as UTF-8, and reads back the same.
    EXPECT_EQ(codePage.Encode("\u30c6.dat"), "\u30c6.dat");
}

TEST(CodePage, GuessFromTheStoredNames) {
    struct Case {
        std::vector<std::string> names;
        std::string guess;
        bool certain;
    };
    const std::vector<Case> cases = {
        {{}, "ascii", true},
        {{"a.tga", ""}, "ascii", true},
        {{"\xC3\xA9.tga", "b"}, "utf-8", true},
        // Only the names that are not UTF-8 count: one cp1252 name among UTF-8 ones.
        {{"\xC3\xA9\xC3\xA9", "caf\xE9"}, "cp1252", false},
        {{"\x83\x65\x83\x58\x83\x67\x95\x5C.dat"}, "cp932", false},
        // Shift-JIS pairs, but a lead byte at the end is no Shift-JIS name.
        {{"\x83\x65\x83\x58\x83"}, "cp1252", false},
        // Cyrillic words also read as Shift-JIS pairs, with other lead bytes.
        {{"\xCF\xF0\xE8\xE2\xE5\xF2.txt"}, "cp1251", false},
        {{"\xC4\xE0\xEC.tga", "\xE9t\xE9"}, "cp1251", false},
        {{"\xC4\xE0\xEC.tga", "\xE9t\xE9", "\xE9t\xE9"}, "cp1252", false},
    };
    for (const Case& c : cases) {
        const CodePageGuess guess = GuessCodePage(c.names);
        EXPECT_EQ(guess.Name, c.guess) << ::testing::PrintToString(c.names);
        EXPECT_EQ(guess.Certain, c.certain) << ::testing::PrintToString(c.names);
    }
}

TEST(CodePage, WhatCannotBeDecodedOrEncodedIsSaid) {
    EXPECT_EQ(CodePage("cp932").Decode("a\x81"), "a%81");  // a lead byte without its trail
    EXPECT_EQ(CodePage("cp1251").Encode("\u30c6\u30b9\u30c8"), std::nullopt);
    EXPECT_EQ(CodePage("cp1252").Encode("bad\xFF"), std::nullopt);  // not UTF-8 at all
    EXPECT_EQ(
        ErrorText<Error>([] { CodePage("klingon"); }).rfind("Unknown code page \"klingon\"", 0),
        0u);
}

TEST(CodePage, UpperCaseFollowsUnicode) {
    EXPECT_EQ(UpperCaseUtf8("tga"), "TGA");
    EXPECT_EQ(UpperCaseUtf8("\u00e9"), "\u00c9");
    EXPECT_EQ(UpperCaseUtf8("\u0444\u0430\u0439\u043b"), "\u0424\u0410\u0419\u041b");
    EXPECT_EQ(UpperCaseUtf8("a\xFF"
                            "b"),
              "A\xFF"
              "B");
    EXPECT_TRUE(IsValidUtf8("\u00e9"));
    EXPECT_FALSE(IsValidUtf8("\xE9"));
}

// A flush on the background thread that fails is not lost: Finish raises it, since a later sync
// of the same file might not report it again. A pipe cannot be flushed, a regular file can; a
// run that asked for nothing has nothing to report.
TEST(BackgroundSync, FinishRaisesAFailedFlushAndOnlyThat) {
    struct Case {
        const char* what;
        bool pipe;
        int requests;
        bool fails;
    };
    for (const Case& c :
         {Case{"file, flushed twice", false, 2, false}, Case{"pipe, never asked", true, 0, false},
          Case{"pipe, asked once", true, 1, true}, Case{"pipe, asked often", true, 50, true}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        int fds[2] = {-1, -1};
        std::unique_ptr<FileStream> file;
        if (c.pipe) {
            ASSERT_EQ(::pipe(fds), 0);
            file = std::make_unique<FileStream>(fds[1], "pipe");
        } else {
            file = std::make_unique<FileStream>(dir / "f", FileStream::Mode::Create);
        }
        BackgroundSync flusher(*file);
        for (int i = 0; i < c.requests; ++i) {
            if (!c.pipe)
                file->Write("data", 4);
            flusher.Request();
        }
        if (c.fails) {
            EXPECT_THROW(flusher.Finish(), EWriteError);
        } else {
            EXPECT_NO_THROW(flusher.Finish());
        }
        if (!c.pipe) {
            EXPECT_EQ(ReadFile(dir / "f"), "datadata");
        }
        if (fds[0] >= 0)
            ::close(fds[0]);
    }
}

// The sanitizers bring allocators of their own; the setting is glibc's.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

long MinorPageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Allocates 64 buffers of 192 KiB (12 MiB, 3 072 pages), fills them and frees them all, as a
// rebuild's worker does with its buffers; returns the page faults that took.
long PageFaultsOfABurst() {
    constexpr size_t kBuffers = 64, kSize = 192 << 10;
    const long before = MinorPageFaults();
    std::vector<char*> buffers;
    for (size_t i = 0; i < kBuffers; ++i) {
        buffers.push_back(static_cast<char*>(std::malloc(kSize)));
        std::memset(buffers.back(), static_cast<int>(i), kSize);
    }
    volatile char sink = 0;
    for (char* buffer : buffers) {
        sink = static_cast<char>(sink + buffer[kSize - 1]);
        std::free(buffer);
    }
    return MinorPageFaults() - before;
}

TEST(KeepFreedMemory, BuffersFreedTogetherAreReusedWithoutPageFaults) {
    KeepFreedMemory();
    PageFaultsOfABurst();  // the first burst takes its pages from the system
    // By default glibc hands all but a little of the freed 12 MiB back, and the next burst
    // faults in all 3 072 pages again.
    EXPECT_LT(PageFaultsOfABurst(), 300);
}

#endif

}  // namespace
}  // namespace rpq
