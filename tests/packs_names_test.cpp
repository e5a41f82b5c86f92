// Entry names that the running system cannot hold as file names: the extraction refuses the
// pack, naming the entry and the reason, before it writes anything, and never writes the entry
// under another name. Names the system can hold are written exactly as they stand.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "batch/run.h"
#include "codecs/codec.h"
#include "packs/pack_format.h"
#include "tests/support/pack_builder.h"
#include "tests/support/recorder.h"
#include "tests/support/test_util.h"
#include "toolkit/errors.h"
#include "toolkit/names.h"
#include "toolkit/string_list.h"

namespace rpq {
namespace {

using test::PackBuilder;
using test::TempDir;

// Names Windows refuses for each of its reasons; Linux takes them all.
const char* const kNames[] = {"nul.txt", "Con.tga", "com1.wav", "trail.",    "trail ",
                              "a:b.txt", "a*b.tga", "q?.txt",   "dir\\x.txt"};

TEST(ExtractNames, RefusesWhatTheSystemCannotHoldAndWritesTheRestAsNamed) {
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        TempDir tmp;
        PackBuilder pack;
        pack.Add("first.txt", "first").Add(name, "content");
        const std::string packPath = tmp / "Maps.rpq";
        pack.Write(packPath);
        const std::string target = tmp / "out";
        std::filesystem::create_directory(target);
        TTCodec codec;
        StringList log;
        test::Recorder feedback;

        const std::optional<std::string> problem = PlatformNameProblem(name);
        if (problem) {
            EXPECT_EQ(
                test::ErrorText<EPackError>(
                    [&] { ExtractPackToLog(packPath, target, codec, log, feedback); }),
                "Unsafe entry name " + QuotedName(name) + " in pack " + packPath + " (" + *problem +
                    "; renaming or deleting the entry mends the pack (rpq rename, rpq delete))");
            // Nothing at all: not the entry under another name, not the entries before it.
            std::set<std::string> files;
            for (const auto& e : std::filesystem::recursive_directory_iterator(target)) {
                if (e.is_regular_file())
                    files.insert(e.path().filename().string());
            }
            EXPECT_EQ(files, std::set<std::string>{});
        } else {
            ExtractPackToLog(packPath, target, codec, log, feedback);
            const std::string extension =
                std::string(name).rfind('.') != std::string::npos
                    ? std::string(name).substr(std::string(name).rfind('.') + 1)
                    : std::string();
            std::string dir = target + TempDir::kSep + "Maps" + TempDir::kSep;
            for (const char c : extension)
                dir += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            EXPECT_EQ(test::ReadFile(dir + TempDir::kSep + name), "content");
        }
    }
}

}  // namespace
}  // namespace rpq
