// Reading a pack's directory a block of records at a time: every record, whatever the count, and
// the count of entries with data, with the same refusal of a directory cut short.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "packs/extract.h"
#include "packs/pack_format.h"
#include "tests/support/pack_builder.h"
#include "tests/support/test_util.h"
#include "toolkit/errors.h"
#include "toolkit/streams.h"

namespace rpq {
namespace {

using test::ErrorText;
using test::PackBuilder;
using test::StreamOf;
using test::TempDir;

// Layouts as letters, one per entry: 'd' an entry with data, 'e' one without. The long ones cross
// the reader's blocks of 256 records.
TEST(PackDirectory, EveryRecordAndTheEntriesWithDataAcrossBlocks) {
    std::string blocks;
    for (int i = 0; i < 600; ++i)
        blocks += i % 7 == 3 ? 'e' : 'd';
    for (const std::string& layout :
         {std::string(), std::string("e"), std::string("d"), std::string("dedde"),
          std::string(256, 'd'), std::string(257, 'e'), blocks}) {
        SCOPED_TRACE(layout.size());
        PackBuilder builder;
        size_t withData = 0;
        for (size_t i = 0; i < layout.size(); ++i) {
            const std::string name = "n" + std::to_string(i);
            if (layout[i] == 'd') {
                builder.Add(name, std::string(10 + i % 5, 'a'), static_cast<uint32_t>(i));
                ++withData;
            } else {
                builder.AddEmpty(name, static_cast<uint32_t>(i));
            }
        }
        const std::string bytes = builder.Build();

        MemoryStream forCount = StreamOf(bytes);
        EXPECT_EQ(CountEntriesWithData(forCount, ReadEntryCount(forCount)), withData);

        MemoryStream forRead = StreamOf(bytes);
        const std::vector<TPackEntry> directory = ReadDirectory(forRead, ReadEntryCount(forRead));
        ASSERT_EQ(directory.size(), layout.size());
        for (size_t i = 0; i < layout.size(); ++i) {
            EXPECT_EQ(directory[i].EntryName(), "n" + std::to_string(i));
            EXPECT_EQ(directory[i].Opaque, i);
            EXPECT_EQ(directory[i].PackedSize != 0, layout[i] == 'd');
        }
        EXPECT_EQ(forRead.Position(), RecordPosition(static_cast<uint32_t>(layout.size())));

        // One byte short of the directory: both refuse it before reading any record.
        if (!layout.empty()) {
            const std::string cut = bytes.substr(
                0, static_cast<size_t>(RecordPosition(static_cast<uint32_t>(layout.size()))) - 1);
            const std::string message = "Stream read error (the directory of " +
                                        std::to_string(layout.size()) +
                                        " entries runs past the end of the pack)";
            MemoryStream a = StreamOf(cut), b = StreamOf(cut);
            EXPECT_EQ(ErrorText<EReadError>([&] { CountEntriesWithData(a, ReadEntryCount(a)); }),
                      message);
            EXPECT_EQ(ErrorText<EReadError>([&] { ReadDirectory(b, ReadEntryCount(b)); }), message);
        }
    }
}

// What a file holds or is named decides whether a word on the command line is taken for a pack.
TEST(PackDirectory, HoldsPackDirectoryAndLooksLikePack) {
    TempDir dir;
    PackBuilder two;
    two.Add("a.txt", "aaaa").Add("b.txt", "bb");
    const std::string pack = two.Build();
    const struct {
        const char* name;
        std::string bytes;  // "" with `missing`: no file at all
        bool missing, holds, looks;
    } cases[] = {
        {"two.dat", pack, false, true, true},
        {"empty.bin", std::string(4, '\0'), false, true, true},
        {"short.rpq", pack.substr(0, 4 + 216 * 2 - 1), false, false, true},
        {"short.dat", pack.substr(0, 4 + 216 * 2 - 1), false, false, false},
        {"three.txt", "abc", false, false, false},
        {"notes.txt", "these are notes, not a pack", false, false, false},
        {"tree.tga", "", true, false, false},
        {"Gone.RPQ", "", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        if (!c.missing)
            std::ofstream(path, std::ios::binary) << c.bytes;
        EXPECT_EQ(HoldsPackDirectory(path), c.holds);
        EXPECT_EQ(LooksLikePack(path), c.looks);
    }
    EXPECT_FALSE(HoldsPackDirectory(dir / ""));  // a folder
}

// Which entries a selection admits, and which of its names and include patterns met none.
TEST(PackDirectory, EntrySelectionAdmitsAndRemembersWhatMatched) {
    const std::vector<std::string> names = {"tree.tga", "Rock.TGA", "a.wav", "b.WAV", "readme"};
    const struct {
        std::vector<std::string> exact, include, exclude;
        std::string admitted;  // the first letters of the admitted names
        std::vector<std::string> unmatched;
    } cases[] = {
        {{"tree.tga"}, {}, {}, "t", {}},
        {{"rock.tga", "readme"}, {}, {}, "r", {"rock.tga"}},  // exact: letter case counts
        {{}, {"*.tga"}, {}, "tR", {}},                        // patterns ignore it
        {{"readme"}, {"*.wav", "*.bmp"}, {}, "abr", {"*.bmp"}},
        {{"a.wav", "readme"}, {}, {"a*"}, "r", {}},  // excluded, yet it met an entry
        {{}, {}, {"*.tga"}, "abr", {}},
        {{"x"}, {"y*"}, {}, "", {"x", "y*"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.admitted);
        EntrySelection selection(c.exact, c.include, c.exclude, PatternUnit::Utf8Character);
        std::string admitted;
        for (const std::string& name : names) {
            if (selection.Admits(name))
                admitted += name[0];
        }
        EXPECT_EQ(admitted, c.admitted);
        EXPECT_EQ(selection.Unmatched(), c.unmatched);
    }
    // The filter shares its selection: what it was asked shows in the selection.
    auto selection = std::make_shared<EntrySelection>(
        std::vector<std::string>{"a", "b"}, std::vector<std::string>{}, std::vector<std::string>{},
        PatternUnit::Byte);
    const EntryFilter filter = EntrySelection::Filter(selection);
    EXPECT_TRUE(filter("b"));
    EXPECT_FALSE(filter("c"));
    EXPECT_EQ(selection->Unmatched(), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace rpq
