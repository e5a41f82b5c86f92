// AtomicFile's replacement of a file that is still open, on every system.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/pack_builder.h"
#include "tests/support/test_util.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/streams.h"

namespace rpq::test {
namespace {

std::set<std::string> Names(const TempDir& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.insert(e.path().filename().string());
    return names;
}

// An edit in place: the pack being read is replaced by its rebuild while the reader still holds
// it open. The reader keeps reading the old bytes, the name holds the new ones, and nothing else
// is left once the reader is done.
TEST(AtomicFileInPlace, ReplacesAFileThatIsHeldOpenForReading) {
    TempDir dir;
    const std::string path = dir / "p.rpq";
    WriteFile(path, "old bytes");
    {
        FileStream reader(path, FileStream::Mode::OpenRead);
        AtomicFile out(path);
        out.File().Write("new", 3);
        out.Commit();
        EXPECT_EQ(ReadFile(path), "new");
        std::string read(9, '\0');
        reader.ReadBuffer(read.data(), read.size());
        EXPECT_EQ(read, "old bytes");
    }
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(Names(dir), (std::set<std::string>{"p.rpq"}));

    // Once more over the replacement, which no one holds open.
    AtomicFile again(path);
    again.File().Write("newer", 5);
    again.Commit();
    EXPECT_EQ(ReadFile(path), "newer");
    EXPECT_EQ(Names(dir), (std::set<std::string>{"p.rpq"}));
}

// A commit group: until it commits, every name keeps what it had and each file waits under its
// temporary name; the commit gives each file its name, and a discard (or the group's end without
// a commit) leaves the names as they were. Either way no temporary file stays.
TEST(CommitGroup, NamesEveryFileAtTheCommitAndNoneAfterADiscard) {
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit);
        TempDir dir;
        std::filesystem::create_directories(dir / "sub");
        WriteFile(dir / "a", "old a");
        WriteFile(dir / "sub/c", "old c");
        {
            CommitGroup group(8);
            for (const std::string name : {"a", "b", "sub/c"}) {
                auto file = std::make_unique<AtomicFile>(dir / name);
                file->File().Write(("new " + name).data(), 4 + name.size());
                group.Add(std::move(file));
            }
            EXPECT_EQ(group.Waiting(), 3u);
            EXPECT_FALSE(group.Full());
            EXPECT_EQ(ReadFile(dir / "a"), "old a");
            EXPECT_EQ(Names(dir).size(), 4u);  // a, sub and the temporary files of a and b
            // A name that waits is known under any spelling of its path; others are not.
            EXPECT_TRUE(group.Awaits(dir / "sub/../b"));
            EXPECT_FALSE(group.Awaits(dir / "sub/b"));
            if (commit) {
                group.Commit();
                EXPECT_EQ(group.Waiting(), 0u);
                EXPECT_FALSE(group.Awaits(dir / "b"));
            }
        }
        EXPECT_EQ(ReadFile(dir / "a"), commit ? "new a" : "old a");
        EXPECT_EQ(ReadFile(dir / "sub/c"), commit ? "new sub/c" : "old c");
        EXPECT_EQ(Names(dir), commit ? (std::set<std::string>{"a", "b", "sub"})
                                     : (std::set<std::string>{"a", "sub"}));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "sub"),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

// The group is full at its number of files or of bytes, whichever comes first.
TEST(CommitGroup, IsFullAtItsFilesOrItsBytes) {
    TempDir dir;
    CommitGroup byFiles(2, 1 << 20), byBytes(100, 10);
    for (CommitGroup* group : {&byFiles, &byBytes}) {
        for (const std::string name : {"x", "y"}) {
            EXPECT_FALSE(group->Full());
            auto file = std::make_unique<AtomicFile>(dir / name);
            file->File().Write("123456", 6);
            group->Add(std::move(file));
        }
        EXPECT_TRUE(group->Full());
        group->Commit();
        EXPECT_FALSE(group->Full());
    }
    EXPECT_EQ(ReadFile(dir / "x"), "123456");
}

#ifndef _WIN32
// A file that cannot take its name (a folder came to stand there after it was made) loses its
// temporary file and raises its error naming it, after the others took theirs.
TEST(CommitGroup, AFileThatCannotBeNamedLeavesTheOthersCommitted) {
    TempDir dir;
    CommitGroup group;
    for (const std::string name : {"a", "b", "c"}) {
        auto file = std::make_unique<AtomicFile>(dir / name);
        file->File().Write(name.data(), name.size());
        group.Add(std::move(file));
    }
    std::filesystem::create_directories(std::filesystem::path(dir / "b") / "inside");
    try {
        group.Commit();
        FAIL() << "the name taken by a folder was not reported";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(dir / "b"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFile(dir / "a"), "a");
    EXPECT_EQ(ReadFile(dir / "c"), "c");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "b"));
    EXPECT_EQ(Names(dir), (std::set<std::string>{"a", "b", "c"}));
}
#endif

// What an UnnamedFile leaves under the name it is given, for each thing that may stand there:
// nothing is visible before the commit, a regular file is replaced whole, a folder or a link is
// refused with AtomicFile's words and left as it was, and no temporary name is ever left over.
TEST(UnnamedFile, TakesItsNameOnlyAtTheCommit) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> prepare;
        std::string error;  // "" when the commit succeeds
    };
    const std::vector<Case> cases = {
        {"nothing there", [](const std::string&) {}, ""},
        {"a file there", [](const std::string& path) { WriteFile(path, "old and longer"); }, ""},
        {"a folder there", [](const std::string& path) { std::filesystem::create_directory(path); },
         "a folder of that name stands there"},
        {"a link there",
         [](const std::string& path) {
             WriteFile(path + ".target", "kept");
             std::filesystem::create_symlink("e.txt.target", path);
         },
         "a symbolic link stands there; nothing is written through it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::filesystem::create_directory(dir / "sub");
        const std::string path = dir / "sub/e.txt";
        c.prepare(path);
        const std::set<std::string> before = Tree(dir.path());
        const Folder top = Folder::Open(dir.path());
        std::unique_ptr<UnnamedFile> file = UnnamedFile::Create(top);
        if (!file) {
#ifdef _WIN32
            GTEST_SKIP() << "no file without a name on this system";
#else
            FAIL() << "no file without a name could be made in " << dir.path();
#endif
        }
        file->File().Write("new", 3);
        EXPECT_EQ(Tree(dir.path()), before);  // written, but not to be seen anywhere
        if (c.error.empty()) {
            file->Commit(top.Sub("sub", false), "e.txt");
            EXPECT_EQ(ReadFile(path), "new");
            std::set<std::string> after = before;
            after.insert("sub/e.txt");
            EXPECT_EQ(Tree(dir.path()), after);
        } else {
            EXPECT_EQ(
                ErrorText<EFCreateError>([&] { file->Commit(top.Sub("sub", false), "e.txt"); }),
                "Cannot create file " + path + " (" + c.error + ")");
            EXPECT_EQ(Tree(dir.path()), before);
        }
    }
}

// Given up without a commit, the file leaves no trace; the name it never got stays free.
TEST(UnnamedFile, DestroyedWithoutACommitLeavesNothing) {
    TempDir dir;
    {
        std::unique_ptr<UnnamedFile> file = UnnamedFile::Create(Folder::Open(dir.path()));
        if (!file)
            GTEST_SKIP() << "no file without a name on this system";
        file->File().Write("lost", 4);
    }
    EXPECT_TRUE(Tree(dir.path()).empty());
}

#ifndef _WIN32
// A name on another file system cannot take the file itself: its bytes are copied there instead,
// through a temporary file of that folder, and nothing is left over on either side.
TEST(UnnamedFile, ANameOnAnotherFileSystemGetsACopy) {
    TempDir dir;
    const std::string other = "/dev/shm";
    struct stat here, there;
    if (::stat(dir.path().c_str(), &here) != 0 || ::stat(other.c_str(), &there) != 0 ||
        here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system at " << other;
    const std::string path = other + "/rpq-unnamed-" + std::to_string(::getpid()) + ".txt";
    std::unique_ptr<UnnamedFile> file = UnnamedFile::Create(Folder::Open(dir.path()));
    ASSERT_TRUE(file);
    const std::string content(300000, 'q');
    file->File().Write(content.data(), content.size());
    file->Commit(Folder::Open(other), ExtractFileName(path));
    const std::string copied = ReadFile(path);
    std::filesystem::remove(path);
    EXPECT_TRUE(copied == content);
    EXPECT_TRUE(Tree(dir.path()).empty());
    for (const auto& e : std::filesystem::directory_iterator(other))
        EXPECT_EQ(e.path().filename().string().find("rpq-unnamed-"), std::string::npos);
}
#endif

#ifndef _WIN32
// A folder below an open one is entered by name at each use: what stands there decides, and a
// link is refused whatever it points to.
TEST(Folder, EntersOnlyARealFolderBelowIt) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> prepare;
        bool create;
        std::string error;  // the cause; "" when the folder is entered
    };
    const std::vector<Case> cases = {
        {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); },
         false, ""},
        {"nothing, made", [](const std::string&) {}, true, ""},
        {"nothing, not made", [](const std::string&) {}, false, "No such file or directory"},
        {"a file", [](const std::string& path) { WriteFile(path, "x"); }, true, "Not a directory"},
        {"a link to a folder",
         [](const std::string& path) {
             std::filesystem::create_directory(path + ".elsewhere");
             std::filesystem::create_directory_symlink(path + ".elsewhere", path);
         },
         true, "a symbolic link stands there; nothing is written through it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "sub";
        c.prepare(path);
        const Folder top = Folder::Open(dir.path());
        if (c.error.empty()) {
            const Folder sub = top.Sub("sub", c.create);
            EXPECT_EQ(sub.Path(), path);
            AtomicFile file(sub, "f.txt");
            file.File().Write("in", 2);
            file.Commit();
            EXPECT_EQ(ReadFile(path + "/f.txt"), "in");
        } else {
            EXPECT_EQ(ErrorText<EFCreateError>([&] { top.Sub("sub", c.create); }),
                      "Cannot create file " + path + " (" + c.error + ")");
            EXPECT_FALSE(std::filesystem::exists(path + ".elsewhere/f.txt"));
        }
    }
}

// A file made in an open folder lands in that folder even when its path is swapped for a link
// to another folder meanwhile: the name is never looked up again.
TEST(Folder, FilesStayInTheFolderOpenedWhenItsPathIsSwapped) {
    TempDir dir;
    std::filesystem::create_directories(dir / "out/sub");
    std::filesystem::create_directory(dir / "elsewhere");
    const Folder sub = Folder::Open(dir / "out").Sub("sub", false);
    std::unique_ptr<UnnamedFile> unnamed = UnnamedFile::Create(sub);
    ASSERT_TRUE(unnamed);
    unnamed->File().Write("u", 1);
    AtomicFile atomic(sub, "a.txt");
    atomic.File().Write("a", 1);
    std::filesystem::rename(dir / "out/sub", dir / "out/moved");
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "out/sub");
    atomic.Commit();
    unnamed->Commit(sub, "u.txt");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
    EXPECT_EQ(ReadFile(dir / "out/moved/a.txt"), "a");
    EXPECT_EQ(ReadFile(dir / "out/moved/u.txt"), "u");
}
#endif

#ifdef _WIN32
// Windows moves an open file aside before the new one takes its name. A run killed between the two
// renames leaves the old file aside and the new one under its temporary name; the next sweep of
// the folder gives the old file its name back. When the new file did get the name, the old one
// aside is only removed.
TEST(AtomicFileInPlace, SweepGivesAFileLeftAsideItsNameBack) {
    TempDir dir;
    WriteFile(dir / ".p.rpq.abc123.rpq-old", "old");
    WriteFile(dir / ".p.rpq.def456.rpq-tmp", "half");
    WriteFile(dir / ".q.rpq.ghi789.rpq-old", "old q");
    WriteFile(dir / "q.rpq", "new q");
    WriteFile(dir / ".r.rpq.rpq-old", "not a name left aside");

    RemoveStaleTemporaries(dir.path());

    EXPECT_EQ(Names(dir), (std::set<std::string>{"p.rpq", "q.rpq", ".r.rpq.rpq-old"}));
    EXPECT_EQ(ReadFile(dir / "p.rpq"), "old");
    EXPECT_EQ(ReadFile(dir / "q.rpq"), "new q");
}
#endif

}  // namespace
}  // namespace rpq::test
