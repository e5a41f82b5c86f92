/*
 * Builds pack images in memory for tests: a little-endian entry count at byte 0, a directory of
 * fixed-size records, then the data blocks. The Add variants only collect entry specs in call
 * order, which becomes directory order. Build RLE-encodes each content unless stored bytes are
 * given, lays the blocks out in directory or reversed order with optional filler, then writes the
 * count and every record, letting a spec's overrides replace the computed offset and sizes. Seeded
 * content generation, UTF-8-safe whole-file helpers and an extraction helper round out the
 * support.
 */
#include "tests/support/pack_builder.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "codecs/codec.h"
#include "codecs/rle.h"
#include "packs/extract.h"
#include "packs/pack_format.h"
#include "tests/support/test_util.h"
#include "toolkit/feedback.h"
#include "toolkit/files.h"
#include "toolkit/streams.h"

namespace rpq::test {

// Uses the same chunk and low constants as the pack code's encoder, so tests compare against what
// a pack would hold. The stream is rewound so the encoder reads the content from its start.
std::string RleEncode(const std::string& raw) {
    MemoryStream in, out;
    in.Write(raw.data(), raw.size());
    in.Seek(0);
    RLEEncode(in, out, kRLEChunk, kRLELow);
    return std::string(reinterpret_cast<const char*>(out.Data()), static_cast<size_t>(out.Size()));
}

PackBuilder& PackBuilder::Add(std::string name, std::string raw, uint32_t opaque) {
    PackEntrySpec e;
    e.name = std::move(name);
    e.raw = std::move(raw);
    e.opaque = opaque;
    return Add(std::move(e));
}

PackBuilder& PackBuilder::AddStored(std::string name, std::string stored, int32_t unpackedSize) {
    PackEntrySpec e;
    e.name = std::move(name);
    e.stored = std::move(stored);
    e.unpackedSize = unpackedSize;
    return Add(std::move(e));
}

PackBuilder& PackBuilder::AddCut(std::string name) {
    return AddStored(std::move(name),
                     "\x05"
                     "ab",
                     5);
}

PackBuilder& PackBuilder::AddLong(std::string name) {
    return AddStored(std::move(name),
                     "\x80"
                     "A",
                     2);
}

PackBuilder& PackBuilder::AddPastEnd(std::string name, int32_t offset) {
    PackEntrySpec e;
    e.name = std::move(name);
    e.raw = "x";
    e.offset = offset;
    return Add(std::move(e));
}

PackBuilder& PackBuilder::AddHuge(std::string name) {
    std::string stored;
    stored.reserve(2 * 16519105);
    for (size_t i = 0; i < 16519105; ++i)
        stored += "\xFF\x41";
    return AddStored(std::move(name), std::move(stored), 0x7FFFFFFF);
}

PackBuilder& PackBuilder::AddEmpty(std::string name, uint32_t opaque) {
    PackEntrySpec e;
    e.name = std::move(name);
    e.noData = true;
    e.opaque = opaque;
    return Add(std::move(e));
}

// Every other Add form ends here. Specs keep call order, and returning *this lets calls chain.
PackBuilder& PackBuilder::Add(PackEntrySpec spec) {
    entries_.push_back(std::move(spec));
    return *this;
}

// Only the block order changes. The directory still lists entries in Add order, and each record's
// Offset follows its block wherever it lands.
PackBuilder& PackBuilder::Scrambled(size_t gap) {
    scrambled_ = true;
    gap_ = gap;
    return *this;
}

PackBuilder& PackBuilder::Count(uint32_t count) {
    count_ = count;
    return *this;
}

std::string PackBuilder::Build() const {
    const size_t n = entries_.size();
    std::vector<std::string> blocks(n);
    // Blocks are encoded up front so their sizes are known for PackedSize. A noData entry keeps an
    // empty block, which makes its PackedSize 0.
    for (size_t i = 0; i < n; ++i) {
        const PackEntrySpec& e = entries_[i];
        if (!e.noData)
            blocks[i] = e.stored ? *e.stored : RleEncode(e.raw);
    }
    // The directory area is reserved as zero bytes first, so the first block lands at
    // RecordPosition(n), just past the last record.
    std::string out(static_cast<size_t>(RecordPosition(static_cast<uint32_t>(n))), '\0');
    std::vector<int64_t> offsets(n, 0);
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = scrambled_ ? n - 1 - i : i;
    for (size_t i : order) {
        // A noData entry still takes the current end as its offset but adds no block or gap. In
        // the listing test, a's 3-byte block at 652 puts both b and c at 655.
        offsets[i] = static_cast<int64_t>(out.size());
        if (entries_[i].noData)
            continue;
        out += blocks[i];
        // The filler follows every block, the last one too.
        out.append(gap_, '\xA5');
    }
    // Without Count() the stored count equals the number of records; with it, a test can write a
    // count that disagrees with the directory.
    StoreLE32(reinterpret_cast<uint8_t*>(out.data()), count_.value_or(static_cast<uint32_t>(n)));
    for (size_t i = 0; i < n; ++i) {
        const PackEntrySpec& e = entries_[i];
        TPackEntry rec;
        // An override wins over the computed value, which is how tests write records that point
        // past the end or claim wrong sizes.
        rec.Offset = e.offset.value_or(static_cast<int32_t>(offsets[i]));
        rec.Opaque = e.opaque;
        rec.PackedSize = e.packedSize.value_or(static_cast<int32_t>(blocks[i].size()));
        rec.UnpackedSize =
            e.unpackedSize.value_or(e.noData ? 0 : static_cast<int32_t>(e.raw.size()));
        // Filling with 'x' before copying leaves no NUL byte in Name when the name is shorter than
        // kNameSize. Longer names are cut to kNameSize.
        if (e.nameWithoutNul)
            rec.Name.fill('x');
        std::memcpy(rec.Name.data(), e.name.data(), std::min<size_t>(e.name.size(), kNameSize));
        uint8_t* p =
            reinterpret_cast<uint8_t*>(out.data()) + RecordPosition(static_cast<uint32_t>(i));
        // The head is written at the record's position, and the name follows it kHeadSize bytes
        // in.
        EncodeHead(rec, p);
        std::memcpy(p + kHeadSize, rec.Name.data(), kNameSize);
    }
    return out;
}

void PackBuilder::Write(const std::string& path) const {
    WriteFile(path, Build());
}

std::string MakeContent(ContentKind kind, size_t size, uint64_t seed) {
    // mt19937_64 is fully specified by the standard, so a given seed yields the same bytes
    // everywhere.
    std::mt19937_64 rng(seed);
    std::string s;
    s.reserve(size);
    switch (kind) {
        case ContentKind::Constant:
            // Constant repeats the seed's low byte.
            s.assign(size, static_cast<char>(seed & 0xFF));
            break;
        case ContentKind::Random:
            while (s.size() < size)
                s.push_back(static_cast<char>(rng() & 0xFF));
            break;
        case ContentKind::AssetLike:
        case ContentKind::ShortRecords: {
            // Alternating literal stretches and runs, like sprites: transparent spans between
            // strips of pixels. Short records keep both below 16 bytes.
            const size_t maxLen = kind == ContentKind::AssetLike ? 63 : 15;
            char last = 0;
            while (s.size() < size) {
                size_t lit = 1 + rng() % maxLen;
                for (size_t i = 0; i < lit && s.size() < size; ++i) {
                    // Each literal byte differs from the one before, so literals hold no
                    // accidental runs. The run value is moved off the last literal byte so the run
                    // does not grow by one.
                    char c;
                    do
                        c = static_cast<char>(rng() & 0xFF);
                    while (c == last);
                    s.push_back(c);
                    last = c;
                }
                // Runs are 3 to maxLen bytes: 3 + (0..60) gives 3..63 for AssetLike, and 3 +
                // (0..12) gives 3..15 for ShortRecords.
                size_t run = 3 + rng() % (maxLen > 3 ? maxLen - 2 : 1);
                char v = static_cast<char>(rng() & 0xFF);
                if (v == last)
                    v = static_cast<char>(v + 1);
                for (size_t i = 0; i < run && s.size() < size; ++i)
                    s.push_back(v);
                last = v;
            }
            break;
        }
    }
    return s;
}

namespace {

// `path` (UTF-8) as the standard library's path: on Windows a plain std::string would be read in
// the ANSI code page.
std::filesystem::path FsPath(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

}  // namespace

// Reads every byte in binary mode, with no line-end translation. A file that cannot be opened
// throws runtime_error naming the path.
std::string ReadFile(const std::string& path) {
    std::ifstream f(FsPath(path), std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Creates or empties the file; both a failed open and a failed write throw.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(FsPath(path), std::ios::binary | std::ios::trunc);
    if (!f)
        throw std::runtime_error("cannot write " + path);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("short write " + path);
}

// Extracts into a temporary folder and reads each file back as the extractor reports its path.
// Entries that end up with the same file name keep the content read last.
std::map<std::string, std::string> DecodedEntries(const std::string& packPath) {
    std::map<std::string, std::string> entries;
    TempDir out;
    TTCodec codec;
    NullFeedback feedback;
    ExtractPack(packPath, out.path(), codec, feedback,
                [&](const std::string& path) { entries[ExtractFileName(path)] = ReadFile(path); });
    return entries;
}

}  // namespace rpq::test
