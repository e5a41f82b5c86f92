// Reading a pack's directory a block of records at a time: every record, whatever the count, and
// the count of entries with data, with the same refusal of a directory cut short.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace rpq
