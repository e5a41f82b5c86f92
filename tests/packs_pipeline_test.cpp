// Rebuild and extraction with the coding and decoding done ahead of the writer: entries of very
// different sizes come out in the plan's order, and an error or a stop request comes at the very
// entry where it would come with everything done in turn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "codecs/codec.h"
#include "packs/extract.h"
#include "packs/pack_format.h"
#include "packs/rebuild.h"
#include "tests/support/pack_builder.h"
#include "tests/support/recorder.h"
#include "tests/support/test_util.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/streams.h"

namespace rpq {
namespace {

namespace fs = std::filesystem;
using test::ContentKind;
using test::ErrorText;
using test::MakeContent;
using test::PackBuilder;
using test::ReadFile;
using test::Recorder;
using test::TempDir;
using test::Tree;
using test::WriteFile;

// Entry sizes: mostly small ones, with a few past the memory the writer lets the coders hold
// ahead of it (so they are coded alone) and one empty file.
std::vector<size_t> MixedSizes() {
    std::vector<size_t> sizes;
    for (size_t i = 0; i < 120; ++i)
        sizes.push_back(1 + (i * 7919) % 40000);
    sizes[3] = 9u << 20;
    sizes[4] = 0;
    sizes[60] = 5u << 20;
    sizes[61] = 10u << 20;
    sizes[119] = 6u << 20;
    return sizes;
}

std::string EntryName(size_t i) {
    return "entry_" + std::to_string(i) + (i % 3 == 0 ? ".tga" : ".dat");
}

// The files of MixedSizes() under <tmp>/files, their contents, and a plan that codes them all.
struct Files {
    TempDir tmp;
    std::vector<std::string> paths, contents;

    Files() {
        fs::create_directory(tmp / "files");
        const std::vector<size_t> sizes = MixedSizes();
        for (size_t i = 0; i < sizes.size(); ++i) {
            const ContentKind kind = i % 4 == 1 ? ContentKind::Random : ContentKind::AssetLike;
            contents.push_back(MakeContent(kind, sizes[i], i + 1));
            paths.push_back(tmp / ("files/" + EntryName(i)));
            WriteFile(paths.back(), contents.back());
        }
    }
    RebuildPlan Plan() const {
        RebuildPlan plan;
        for (size_t i = 0; i < paths.size(); ++i)
            plan.Entries.push_back(
                PlanEntry{std::nullopt, {Content::File, paths[i]}, EntryName(i)});
        return plan;
    }
    std::string Expected() const {
        PackBuilder pack;
        for (size_t i = 0; i < paths.size(); ++i)
            pack.Add(EntryName(i), contents[i]);
        return pack.Build();
    }
    std::vector<std::string> Lines(size_t n, const char* tail) const {
        std::vector<std::string> lines;
        for (size_t i = 0; i < n; ++i)
            lines.push_back(EntryName(i) + tail);
        return lines;
    }
};

uint32_t Rebuild(const std::string& path, const RebuildPlan& plan, Recorder& feedback,
                 FileStream* source = nullptr) {
    TTCodec codec;
    return RebuildPack(
        path, source, [&](const std::vector<TPackEntry>&) { return plan; }, codec, feedback);
}

TEST(RebuildAhead, SmallAndLargeEntriesComeOutInThePlansOrder) {
    const Files files;
    Recorder feedback;
    const std::string out = files.tmp / "out.rpq";
    EXPECT_EQ(Rebuild(out, files.Plan(), feedback), files.paths.size());
    EXPECT_TRUE(ReadFile(out) == files.Expected());  // the bytes a rebuild in turn writes
    EXPECT_EQ(feedback.results, files.Lines(files.paths.size(), " compressed succesfull."));
    ASSERT_EQ(feedback.messages.size(), files.paths.size());
    for (size_t i = 0; i < files.paths.size(); ++i) {
        EXPECT_EQ(feedback.messages[i], "Compressing " + EntryName(i) + " from " + EntryName(i));
    }
}

// Nothing under `dir` is a pack or a temporary file.
bool NoPackLeft(const std::string& dir) {
    for (const std::string& name : Tree(dir)) {
        if (name.ends_with(".rpq") || name.ends_with(".rpq-tmp"))
            return false;
    }
    return true;
}

// A file that cannot be read at entry k: the entries before it are written and reported, then
// the error that reading it in turn gives; no pack is left.
TEST(RebuildAhead, AnUnreadableFileFailsAtItsTurn) {
    const Files files;
    for (const size_t k : {size_t{0}, size_t{2}, size_t{5}, size_t{62}, size_t{119}}) {
        for (const bool directory : {false, true}) {
            SCOPED_TRACE("entry " + std::to_string(k) + (directory ? ", a folder" : ", missing"));
            const std::string& path = files.paths[k];
            fs::rename(path, path + ".away");
            if (directory)
                fs::create_directory(path);
            const std::string expected =
                ErrorText<EFOpenError>([&] { FileStream(path, FileStream::Mode::OpenRead); });
            Recorder feedback;
            const std::string out = files.tmp / "out.rpq";
            EXPECT_EQ(ErrorText<EFOpenError>([&] { Rebuild(out, files.Plan(), feedback); }),
                      expected);
            EXPECT_EQ(feedback.results, files.Lines(k, " compressed succesfull."));
            EXPECT_EQ(feedback.messages.size(), k);
            EXPECT_TRUE(NoPackLeft(files.tmp.path()));
            fs::remove(path);
            fs::rename(path + ".away", path);
        }
    }
}

// A file taken only if present that is missing keeps the stored bytes; a missing file that must
// be there fails at its turn even when later files are fine.
TEST(RebuildAhead, MissingFilesTakenIfPresentKeepTheStoredBytes) {
    PackBuilder source;
    for (int i = 0; i < 40; ++i)
        source.Add("s" + std::to_string(i) + ".txt", "stored " + std::to_string(i));
    TempDir tmp;
    const std::string sourcePath = tmp / "src.rpq";
    source.Write(sourcePath);
    RebuildPlan plan;
    for (uint32_t i = 0; i < 40; ++i) {
        const std::string file = tmp / ("f" + std::to_string(i));
        plan.Entries.push_back(PlanEntry{i, {Content::FileIfPresent, file}, std::nullopt});
        if (i % 3 == 0)
            WriteFile(file, "file " + std::to_string(i));
    }
    plan.Entries[31].Gets.Of = Content::File;  // and missing
    FileStream pack(sourcePath, FileStream::Mode::OpenRead);
    Recorder feedback;
    EXPECT_THROW(Rebuild(tmp / "out.rpq", plan, feedback, &pack), EFOpenError);
    ASSERT_EQ(feedback.results.size(), 31u);
    for (size_t i = 0; i < 31; ++i) {
        EXPECT_EQ(feedback.results[i],
                  "s" + std::to_string(i) + ".txt" +
                      (i % 3 == 0 ? " compressed succesfull." : " inserted from source."));
    }

    plan.Entries[31].Gets.Of = Content::FileIfPresent;
    Recorder again;
    Rebuild(tmp / "out.rpq", plan, again, &pack);
    PackBuilder expected;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "s" + std::to_string(i) + ".txt";
        if (i % 3 == 0)
            expected.Add(name, "file " + std::to_string(i));
        else
            expected.Add(name, "stored " + std::to_string(i));
    }
    EXPECT_TRUE(ReadFile(tmp / "out.rpq") == expected.Build());
}

// A stop request is honoured between entries, however far the coders have gone ahead.
TEST(RebuildAhead, AStopRequestEndsTheRunBetweenEntries) {
    const Files files;
    for (const int after : {1, 4, 70}) {
        SCOPED_TRACE(after);
        Recorder feedback;
        feedback.stopAfter = after;
        const std::string out = files.tmp / "out.rpq";
        EXPECT_THROW(Rebuild(out, files.Plan(), feedback), EStopped);
        EXPECT_EQ(feedback.results,
                  files.Lines(static_cast<size_t>(after), " compressed succesfull."));
        EXPECT_TRUE(NoPackLeft(files.tmp.path()));
    }
}

// Keep-unchanged on many entries: unchanged files keep the stored bytes (here a stream the
// encoder would not write), changed ones, damaged stored data and stored blocks past the end of
// the pack are handled at their turn.
TEST(RebuildAhead, KeepUnchangedComparesEveryEntryAtItsTurn) {
    TempDir tmp;
    PackBuilder source;
    std::vector<std::string> contents;
    for (int i = 0; i < 60; ++i) {
        const size_t size = i == 7 ? (9u << 20) : 50 + static_cast<size_t>(i) * 37;
        contents.push_back(MakeContent(ContentKind::AssetLike, size, static_cast<uint64_t>(i)));
        // Literal records of at most 100 bytes: valid, and not what the encoder writes.
        std::string stored;
        for (size_t at = 0; at < size; at += 100) {
            const std::string piece = contents.back().substr(at, 100);
            stored += static_cast<char>(piece.size());
            stored += piece;
        }
        stored += '\0';
        if (i == 20)
            stored[0] = 101;  // damaged: a literal record past its data at the end
        source.AddStored("e" + std::to_string(i), stored, static_cast<int32_t>(size));
    }
    const std::string sourcePath = tmp / "src.rpq";
    source.Write(sourcePath);
    const std::string sourceBytes = ReadFile(sourcePath);

    RebuildPlan plan;
    for (uint32_t i = 0; i < 60; ++i) {
        const std::string file = tmp / ("f" + std::to_string(i));
        plan.Entries.push_back(PlanEntry{i, {Content::FileUnlessUnchanged, file}, std::nullopt});
        std::string content = contents[i];
        if (i % 5 == 0 && !content.empty())
            content[content.size() / 2] ^= 0x20;  // changed
        WriteFile(file, content);
    }
    FileStream pack(sourcePath, FileStream::Mode::OpenRead);
    Recorder feedback;
    Rebuild(tmp / "out.rpq", plan, feedback, &pack);
    const std::string out = ReadFile(tmp / "out.rpq");
    for (uint32_t i = 0; i < 60; ++i) {
        SCOPED_TRACE(i);
        TPackEntry was, is;
        DecodeRecord(reinterpret_cast<const uint8_t*>(sourceBytes.data()) + RecordPosition(i), was);
        DecodeRecord(reinterpret_cast<const uint8_t*>(out.data()) + RecordPosition(i), is);
        const std::string block =
            out.substr(static_cast<size_t>(is.Offset), static_cast<size_t>(is.PackedSize));
        const bool kept = i % 5 != 0 && i != 20;
        if (kept) {
            EXPECT_TRUE(block == sourceBytes.substr(static_cast<size_t>(was.Offset),
                                                    static_cast<size_t>(was.PackedSize)));
        } else {
            EXPECT_TRUE(block == test::RleEncode(ReadFile(plan.Entries[i].Gets.Path)));
        }
        EXPECT_EQ(feedback.results[i],
                  "e" + std::to_string(i) +
                      (kept ? " inserted from source." : " compressed succesfull."));
    }

    // A stored block past the end of the pack, at entry 33: the error comes at its turn.
    std::string shortened = sourceBytes;
    TPackEntry last;
    DecodeRecord(reinterpret_cast<const uint8_t*>(shortened.data()) + RecordPosition(33), last);
    last.Offset = static_cast<int32_t>(shortened.size()) - 2;
    EncodeHead(last, reinterpret_cast<uint8_t*>(shortened.data()) + RecordPosition(33));
    WriteFile(sourcePath + ".bad", shortened);
    FileStream bad(sourcePath + ".bad", FileStream::Mode::OpenRead);
    Recorder failing;
    EXPECT_EQ(ErrorText<EReadError>([&] { Rebuild(tmp / "out2.rpq", plan, failing, &bad); }),
              "Stream read error (entry 33 \"e33\" lies past the end of the pack)");
    EXPECT_EQ(failing.results.size(), 33u);
    EXPECT_FALSE(fs::exists(tmp / "out2.rpq"));
}

// Extraction decodes ahead of the files it writes: small and large entries come out whole and in
// order, and damaged data at entry k stops the run after the files before it.
TEST(ExtractAhead, EntriesComeOutInOrderAndDamageStopsAtItsEntry) {
    const std::vector<size_t> sizes = MixedSizes();
    std::vector<std::string> contents;
    for (size_t i = 0; i < sizes.size(); ++i)
        contents.push_back(MakeContent(ContentKind::AssetLike, sizes[i], i + 7));
    for (const int damaged : {-1, 0, 4, 62, 119}) {
        SCOPED_TRACE(damaged);
        TempDir tmp;
        const std::string packPath = tmp / "Maps.rpq";
        PackBuilder pack;
        for (size_t i = 0; i < sizes.size(); ++i) {
            if (static_cast<int>(i) == damaged)
                pack.AddCut(EntryName(i));  // a literal record past its data
            else
                pack.Add(EntryName(i), contents[i]);
        }
        pack.Write(packPath);
        fs::create_directory(tmp / "out");
        TTCodec codec;
        Recorder feedback;
        std::vector<std::string> paths;
        auto run = [&] {
            ExtractPack(packPath, tmp / "out", codec, feedback,
                        [&](const std::string& path) { paths.push_back(path); });
        };
        const size_t done = damaged < 0 ? sizes.size() : static_cast<size_t>(damaged);
        if (damaged < 0) {
            run();
        } else {
            EXPECT_EQ(ErrorText<EReadError>(run), packPath + ": Stream read error (entry " +
                                                      std::to_string(damaged) + " \"" +
                                                      EntryName(done) + "\" holds damaged data)");
        }
        ASSERT_EQ(paths.size(), done);
        ASSERT_EQ(feedback.results.size(), done);
        for (size_t i = 0; i < sizes.size(); ++i) {
            const std::string path =
                tmp / ("out/Maps/" + std::string(i % 3 == 0 ? "TGA/" : "DAT/") + EntryName(i));
            if (i < done) {
                EXPECT_EQ(paths[i], path);
                EXPECT_EQ(feedback.results[i], EntryName(i) + " decompressed sucessfully.");
                EXPECT_TRUE(ReadFile(path) == contents[i]) << i;
            } else {
                EXPECT_FALSE(fs::exists(path)) << i;
            }
        }
        // Nothing else either: no file filled ahead for a later entry is left under any name.
        size_t files = 0;
        for (const std::string& name : Tree(tmp / "out/Maps"))
            files += name.back() != '/';
        EXPECT_EQ(files, done);
    }
}

// A stop request during extraction leaves exactly the files before it.
TEST(ExtractAhead, AStopRequestLeavesTheFilesBeforeIt) {
    PackBuilder pack;
    for (int i = 0; i < 50; ++i)
        pack.Add("f" + std::to_string(i) + ".txt", std::string(1000 + i, 'a' + i % 26));
    TempDir tmp;
    pack.Write(tmp / "Maps.rpq");
    fs::create_directory(tmp / "out");
    TTCodec codec;
    Recorder feedback;
    feedback.stopAfter = 9;
    EXPECT_THROW(
        ExtractPack(tmp / "Maps.rpq", tmp / "out", codec, feedback, [](const std::string&) {}),
        EStopped);
    EXPECT_EQ(feedback.results.size(), 9u);
    EXPECT_EQ(Tree(tmp / "out/Maps/TXT").size(), 9u);
}

}  // namespace
}  // namespace rpq
