// Copying a block from one file to another inside the system.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/pack_builder.h"
#include "tests/support/test_util.h"
#include "toolkit/copy_range.h"
#include "toolkit/errors.h"
#include "toolkit/streams.h"

namespace rpq {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Copies between files of one folder, and from a memory-backed folder (another file system,
// where the system may refuse and the copy goes through a buffer) when there is one.
TEST(CopyFileRange, CopiesTheBlockAndLeavesBothPositions) {
    TempDir tmp;
    const std::string content = test::MakeContent(test::ContentKind::Random, 3 << 20, 9);
    std::vector<std::string> sources = {tmp / "from"};
    if (fs::is_directory("/dev/shm"))
        sources.push_back("/dev/shm/rpq_copy_range_test_" + std::to_string(::getpid()));
    for (const std::string& fromPath : sources) {
        SCOPED_TRACE(fromPath);
        WriteFile(fromPath, content);
        WriteFile(tmp / "to", "0123456789");
        {
            FileStream from(fromPath, FileStream::Mode::OpenRead);
            FileStream to(tmp / "to", FileStream::Mode::OpenReadWrite);
            from.Seek(17);
            to.Seek(3);
            // Past the end of the target (a gap of zeros), then a small block over its start.
            CopyFileRange(from, 1000, to, 20, (2 << 20) + 12345);
            CopyFileRange(from, 5, to, 2, 4);
            CopyFileRange(from, 0, to, 0, 0);
            EXPECT_EQ(from.Position(), 17);
            EXPECT_EQ(to.Position(), 3);
        }
        std::string expected =
            "0123456789" + std::string(10, '\0') + content.substr(1000, (2 << 20) + 12345);
        expected.replace(2, 4, content.substr(5, 4));
        EXPECT_TRUE(ReadFile(tmp / "to") == expected);

        // A block that runs past the end of the source.
        FileStream from(fromPath, FileStream::Mode::OpenRead);
        FileStream to(tmp / "to", FileStream::Mode::OpenReadWrite);
        EXPECT_THROW(CopyFileRange(from, static_cast<int64_t>(content.size()) - 10, to, 0, 11),
                     EReadError);
        fs::remove(fromPath);
    }
}

}  // namespace
}  // namespace rpq
