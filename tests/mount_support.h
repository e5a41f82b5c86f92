// Shared by the pack folder tests: a pack of three entries, the folder's files read through the
// FolderFileSystem interface, and a pack's entries read back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mount/pack_folder.h"
#include "packs/pack_reader.h"
#include "tests/support/pack_builder.h"
#include "tests/support/test_util.h"
#include "toolkit/folder_mount.h"

namespace rpq::test {

inline const std::string kTree = MakeContent(ContentKind::AssetLike, 5000, 1);
inline const std::string kRock = MakeContent(ContentKind::ShortRecords, 700, 2);

// tree.tga (Opaque 11), rock.tga (22) and sky.txt (33), whose stored bytes are two literal
// records of "blue": the coder would store one, so a rewrite of it shows.
inline PackBuilder MapsPack() {
    PackBuilder pack;
    pack.Add("tree.tga", kTree, 11).Add("rock.tga", kRock, 22);
    pack.AddStored("sky.txt",
                   std::string("\x02"
                               "bl"
                               "\x02"
                               "ue"),
                   4);
    pack.Entries().back().opaque = 33;
    return pack;
}

// One entry of a pack as written: its name, Opaque, decoded and stored bytes.
struct PackedEntry {
    std::string Name;
    uint32_t Opaque = 0;
    std::string Content;
    std::string Stored;
};

inline std::vector<PackedEntry> EntriesOf(const std::string& path) {
    PackReader reader(path);
    std::vector<PackedEntry> out;
    for (uint32_t i = 0; i < reader.EntryCount(); ++i) {
        const TPackEntry& entry = reader.Entries()[i];
        PackedEntry e{entry.EntryName(), entry.Opaque, {}, {}};
        MemoryStream data;
        reader.ReadDecoded(i, e.Name, data);
        e.Content.assign(reinterpret_cast<const char*>(data.Data()), data.Size());
        if (entry.PackedSize > 0) {
            reader.ReadStored(entry, data);
            e.Stored.assign(reinterpret_cast<const char*>(data.Data()), data.Size());
        }
        out.push_back(std::move(e));
    }
    return out;
}

inline std::vector<std::string> NamesOf(const std::vector<PackedEntry>& entries) {
    std::vector<std::string> names;
    for (const PackedEntry& e : entries)
        names.push_back(e.Name);
    return names;
}

inline std::vector<std::string> Listed(FolderFileSystem& fs) {
    std::vector<std::string> names;
    EXPECT_EQ(fs.List(names), FolderErr::Ok);
    return names;
}

// The whole content of `name`, read in pieces of `piece` bytes; "<error N>" when a call fails.
inline std::string ReadWhole(FolderFileSystem& fs, std::string_view name, size_t piece = 1000) {
    uint64_t handle = 0;
    if (FolderErr err = fs.Open(name, false, false, handle); err != FolderErr::Ok)
        return "<error " + std::to_string(static_cast<int>(err)) + ">";
    std::string out;
    std::vector<uint8_t> buffer(piece);
    for (;;) {
        size_t got = 0;
        const FolderErr err = fs.Read(handle, static_cast<int64_t>(out.size()), buffer, got);
        if (err != FolderErr::Ok) {
            fs.Release(handle);
            return "<error " + std::to_string(static_cast<int>(err)) + ">";
        }
        if (got == 0)
            break;
        out.append(reinterpret_cast<const char*>(buffer.data()), got);
    }
    fs.Release(handle);
    return out;
}

// The whole content of `name` as a reader of whole files takes it at once; "<error N>" when it
// fails.
inline std::string AtOnce(FolderFileSystem& fs, std::string_view name) {
    MemoryStream into;
    into.Write("stale", 5);  // what was there before is replaced
    if (FolderErr err = fs.ReadWhole(name, into); err != FolderErr::Ok)
        return "<error " + std::to_string(static_cast<int>(err)) + ">";
    return std::string(reinterpret_cast<const char*>(into.Data()),
                       static_cast<size_t>(into.Size()));
}

inline FolderErr WriteAt(FolderFileSystem& fs, uint64_t handle, int64_t offset,
                         const std::string& bytes) {
    return fs.Write(
        handle, offset,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Makes (or empties) `name`, writes `bytes` and closes it.
inline void CreateWith(FolderFileSystem& fs, std::string_view name, const std::string& bytes) {
    uint64_t handle = 0;
    ASSERT_EQ(fs.Create(name, false, handle), FolderErr::Ok) << name;
    ASSERT_EQ(WriteAt(fs, handle, 0, bytes), FolderErr::Ok);
    fs.Release(handle);
}

// Opens `name` emptied, as an editor that writes in place does, writes `bytes`, closes it.
inline void WriteInPlace(FolderFileSystem& fs, std::string_view name, const std::string& bytes) {
    uint64_t handle = 0;
    ASSERT_EQ(fs.Open(name, true, true, handle), FolderErr::Ok) << name;
    ASSERT_EQ(WriteAt(fs, handle, 0, bytes), FolderErr::Ok);
    ASSERT_EQ(fs.SyncFile(handle), FolderErr::Ok);
    fs.Release(handle);
}

inline std::string Sync(FolderFileSystem& fs, FolderErr expected = FolderErr::Ok) {
    std::string answer;
    EXPECT_EQ(fs.Request("sync", answer), expected) << answer;
    return answer;
}

class PackFolderTest : public ::testing::Test {
  protected:
    void SetUp() override { MapsPack().Write(pack_); }

    std::unique_ptr<FolderFileSystem> Mount(PackFolderOptions options = {}) {
        return OpenPackFolder(pack_, options);
    }

    TempDir dir_;
    const std::string pack_ = dir_ / "Maps.rpq";
    const std::string held_ = dir_ / ".Maps.rpq.rpq-held";
};

}  // namespace rpq::test
