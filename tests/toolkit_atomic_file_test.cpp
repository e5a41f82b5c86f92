// AtomicFile's replacement of a file that is still open, on every system.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/pack_builder.h"
#include "tests/support/test_util.h"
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
