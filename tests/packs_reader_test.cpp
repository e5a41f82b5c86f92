// The pack reader: the directory read once, stored and decoded bytes of one entry, and the
// errors that name the entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "packs/pack_reader.h"
#include "tests/support/pack_builder.h"
#include "tests/support/test_util.h"
#include "toolkit/errors.h"
#include "toolkit/streams.h"

namespace rpq {
namespace {

using test::ErrorText;
using test::PackBuilder;
using test::StreamOf;

std::string Text(const MemoryStream& s) {
    return std::string(reinterpret_cast<const char*>(s.Data()), static_cast<size_t>(s.Size()));
}

// A pack with one entry of each kind the reader tells apart.
std::string MixedPack() {
    PackBuilder pack;
    pack.Add("good.txt", "good bytes, good bytes, good bytes");
    pack.AddEmpty("none");
    pack.AddCut("cut.bin");
    pack.AddPastEnd("past.bin", 0x7FFFFF00);  // far past the end of this pack
    pack.AddHuge("huge.bin");
    pack.AddLong("long.bin");
    return pack.Build();
}

// The same answers whether the pack is a file or bytes in memory.
TEST(PackReader, DecodesEachEntryOrNamesItInTheError) {
    const std::string bytes = MixedPack();
    test::TempDir dir;
    const std::string path = dir / "mixed.rpq";
    test::WriteFile(path, bytes);
    MemoryStream memory = StreamOf(bytes);
    std::vector<std::unique_ptr<PackReader>> readers;
    readers.push_back(std::make_unique<PackReader>(path));
    readers.push_back(std::make_unique<PackReader>(memory));

    struct Case {
        uint32_t index;
        std::string content;  // when it decodes
        std::string error;    // otherwise
    };
    const Case cases[] = {
        {0, "good bytes, good bytes, good bytes", ""},
        {1, "", ""},
        {2, "", "Stream read error (entry 2 \"cut.bin\" holds damaged data)"},
        {3, "", "Stream read error (entry 3 \"past.bin\" lies past the end of the pack)"},
        {4, "", "entry 4 \"huge.bin\" decodes to more than 2147483647 bytes"},
        {5, "AAA", ""},  // another size than the record's is no error here
    };
    for (const auto& reader : readers) {
        ASSERT_EQ(reader->EntryCount(), 6u);
        EXPECT_EQ(reader->Size(), static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(reader->DirectoryEnd(), 4 + 6 * 216);
        for (const Case& c : cases) {
            const std::string name = reader->Entries()[c.index].EntryName();
            MemoryStream out;
            std::string error;
            std::optional<ErrorEntry> entry;
            try {
                reader->ReadDecoded(c.index, name, out);
            } catch (const Error& e) {
                error = e.what();
                entry = e.Entry();
            }
            EXPECT_EQ(error, c.error) << name;
            if (!c.error.empty()) {
                // The error names the entry apart from its text too.
                ASSERT_TRUE(entry.has_value()) << name;
                EXPECT_EQ(entry->Index, c.index);
                EXPECT_EQ(entry->Name, name);
            }
            if (c.error.empty()) {
                EXPECT_EQ(Text(out), c.content) << name;
                EXPECT_EQ(out.Position(), 0) << name;
            }
        }
    }
}

TEST(PackReader, DecodeReportsProblemKinds) {
    MemoryStream memory = StreamOf(MixedPack());
    PackReader reader(memory);
    struct Case {
        uint32_t index;
        std::optional<ProblemKind> kind;
    };
    const Case cases[] = {{0, std::nullopt},          {1, std::nullopt},
                          {2, ProblemKind::Damaged},  {3, ProblemKind::PastEnd},
                          {4, ProblemKind::TooLarge}, {5, ProblemKind::WrongSize}};
    MemoryStream out;
    for (const Case& c : cases) {
        const std::optional<DecodeProblem> problem = reader.Decode(c.index, out);
        EXPECT_EQ(problem.has_value(), c.kind.has_value()) << c.index;
        if (problem && c.kind) {
            EXPECT_EQ(problem->Kind, *c.kind) << c.index;
        }
    }
    ASSERT_FALSE(reader.Decode(0, out));
    EXPECT_EQ(Text(out), "good bytes, good bytes, good bytes");
}

// Decoding from several threads at once gives each entry's bytes, or its problem, as Decode does
// on one.
TEST(PackReader, DecodesFromManyThreadsAsDecodeDoes) {
    MemoryStream memory = StreamOf(MixedPack());
    PackReader reader(memory);
    std::vector<std::optional<ProblemKind>> kinds;
    std::vector<std::string> contents;
    MemoryStream out;
    for (uint32_t i = 0; i < reader.EntryCount(); ++i) {
        const std::optional<DecodeProblem> problem = reader.Decode(i, out);
        kinds.push_back(problem ? std::optional(problem->Kind) : std::nullopt);
        contents.push_back(problem ? std::string() : Text(out));
    }
    ASSERT_EQ(contents[0], "good bytes, good bytes, good bytes");
    std::vector<std::vector<std::string>> got(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t) {
        threads.emplace_back([&, t] {
            MemoryStream mine;
            for (uint32_t i = 0; i < reader.EntryCount(); ++i) {
                const std::optional<DecodeProblem> problem = reader.DecodeFromAnyThread(i, mine);
                got[t].push_back(problem ? "problem " + std::to_string(int(problem->Kind))
                                         : Text(mine));
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (const std::vector<std::string>& one : got) {
        ASSERT_EQ(one.size(), kinds.size());
        for (size_t i = 0; i < kinds.size(); ++i) {
            EXPECT_EQ(one[i], kinds[i] ? "problem " + std::to_string(int(*kinds[i])) : contents[i])
                << i;
        }
    }
}

// The stored bytes come back as the pack holds them, from several threads at once; a read past
// what the stream holds is a read error.
TEST(PackReader, ReadsStoredBytesFromManyThreads) {
    PackBuilder builder;
    for (int i = 0; i < 8; ++i)
        builder.Add("e" + std::to_string(i),
                    std::string(1000 + 37 * i, static_cast<char>('a' + i)));
    const std::string bytes = builder.Build();
    MemoryStream memory = StreamOf(bytes);
    PackReader reader(memory);
    std::vector<std::string> got(8);
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            MemoryStream stored;
            for (int round = 0; round < 50; ++round)
                reader.ReadStored(reader.Entries()[i], stored);
            got[i] = Text(stored);
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (uint32_t i = 0; i < 8; ++i) {
        const TPackEntry& entry = reader.Entries()[i];
        EXPECT_EQ(got[i], bytes.substr(static_cast<size_t>(entry.Offset),
                                       static_cast<size_t>(entry.PackedSize)))
            << i;
    }
    uint8_t byte[2];
    EXPECT_EQ(ErrorText<EReadError>([&] { reader.ReadAt(reader.Size() - 1, byte, 2); }),
              "Stream read error");
}

// The count is told before the directory is read, also when the directory is cut short.
TEST(PackReader, TellsTheCountBeforeACutDirectory) {
    std::string cut = PackBuilder().Add("a", "1").Add("b", "2").Build();
    cut.resize(300);
    MemoryStream s = StreamOf(cut);
    std::vector<uint32_t> told;
    EXPECT_EQ(ErrorText<EReadError>(
                  [&] { PackReader reader(s, [&](uint32_t count) { told.push_back(count); }); }),
              "Stream read error (the directory of 2 entries runs past the end of the pack)");
    EXPECT_THAT(told, ::testing::ElementsAre(2u));
}

TEST(PackReader, MissingFileIsAnOpenError) {
    test::TempDir dir;
    EXPECT_EQ(ErrorText<EFOpenError>([&] { PackReader reader(dir / "missing.rpq"); }),
              "Cannot open file " + (dir / "missing.rpq") + " (No such file or directory)");
    EXPECT_EQ(ErrorText<EFOpenError>(
                  [&] { PackReader reader(dir / "missing.rpq", std::vector<TPackEntry>{}); }),
              "Cannot open file " + (dir / "missing.rpq") + " (No such file or directory)");
}

// A directory the caller holds is taken as it is: the file's own count and directory are not
// read again, and each block is checked against the file's size when its entry is read.
TEST(PackReader, TakesADirectoryTheCallerHolds) {
    const std::string bytes =
        PackBuilder().Add("a.txt", "alpha alpha").Add("b.txt", "beta").Build();
    MemoryStream memory = StreamOf(bytes);
    std::vector<TPackEntry> directory = PackReader(memory).TakeEntries();
    TPackEntry past = directory[1];
    past.Offset = static_cast<int32_t>(bytes.size());  // its block would end past the file
    directory.push_back(past);

    test::TempDir dir;
    const std::string path = dir / "held.rpq";
    std::string cut = bytes;
    cut.replace(0, 4, "\xFF\xFF\xFF\x7F");  // a count no directory read would accept
    test::WriteFile(path, cut);

    PackReader reader(path, directory);
    EXPECT_EQ(reader.EntryCount(), 3u);
    EXPECT_EQ(reader.Size(), static_cast<int64_t>(bytes.size()));
    MemoryStream out;
    reader.ReadDecoded(1, "b.txt", out);
    EXPECT_EQ(Text(out), "beta");
    // A record held apart from the directory (an entry renamed since) reads the same, named as
    // the caller names it.
    reader.ReadDecoded(directory[0], 7, "renamed.txt", out);
    EXPECT_EQ(Text(out), "alpha alpha");
    EXPECT_EQ(ErrorText<EReadError>([&] { reader.ReadDecoded(2, "past.txt", out); }),
              "Stream read error (entry 2 \"past.txt\" lies past the end of the pack)");
    EXPECT_EQ(ErrorText<EReadError>([&] { reader.ReadDecoded(past, 9, "p.txt", out); }),
              "Stream read error (entry 9 \"p.txt\" lies past the end of the pack)");
}

}  // namespace
}  // namespace rpq
