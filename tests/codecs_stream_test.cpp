// The coders as streams: the same bytes as the in-place coding for inputs taken a few bytes at a
// time, the end record that ends RLE decoding, endless inputs, damaged data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/codec.h"
#include "codecs/rle.h"
#include "codecs/stream_coder.h"
#include "tests/codecs_helpers.h"
#include "tests/support/pack_builder.h"
#include "toolkit/errors.h"

namespace rpq::test {
namespace {

// Bytes given `piece` at a time (fewer at the end), counting what was taken back.
class BytesSource final : public ByteSource {
  public:
    BytesSource(Bytes bytes, size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
    size_t Read(uint8_t* buffer, size_t count) override {
        const size_t n = std::min({count, piece_, bytes_.size() - at_});
        if (n > 0)  // an empty vector may hold no storage at all
            std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        return n;
    }
    void Unread(size_t count) override { at_ -= count; }
    size_t Position() const { return at_; }

  private:
    Bytes bytes_;
    size_t piece_;
    size_t at_ = 0;
};

// `pattern` over and over, without end; counts the bytes read.
class EndlessSource final : public ByteSource {
  public:
    explicit EndlessSource(Bytes pattern) : pattern_(std::move(pattern)) {}
    size_t Read(uint8_t* buffer, size_t count) override {
        for (size_t i = 0; i < count; ++i)
            buffer[i] = pattern_[(read_ + i) % pattern_.size()];
        read_ += count;
        return count;
    }
    uint64_t read_ = 0;

  private:
    Bytes pattern_;
};

class BytesSink final : public ByteSink {
  public:
    void Write(const uint8_t* data, size_t count) override {
        bytes.insert(bytes.end(), data, data + count);
        if (limit != 0 && bytes.size() >= limit)
            throw Enough();
    }
    struct Enough {};
    Bytes bytes;
    size_t limit = 0;  // raises Enough once this much has arrived
};

// The in-place coding of the whole input.
Bytes InPlace(TCAlg algorithm, bool compress, const Bytes& input) {
    TTCodec codec;
    codec.Algorithm = algorithm;
    codec.RLEChunk = kRLEChunk;
    codec.RLELow = kRLELow;
    MemoryStream stream;
    stream.Write(input.data(), input.size());
    stream.Seek(0);
    if (compress)
        codec.Compress(stream);
    else
        codec.Decompress(stream);
    return Bytes(stream.Data(), stream.Data() + stream.Size());
}

Bytes Streamed(TCAlg algorithm, bool compress, const Bytes& input, size_t piece) {
    BytesSource source(input, piece);
    BytesSink sink;
    if (compress)
        StreamCompress(algorithm, source, sink, kRLEChunk, kRLELow);
    else
        StreamDecompress(algorithm, source, sink, kRLEChunk, kRLELow);
    return sink.bytes;
}

std::vector<Bytes> Inputs() {
    std::vector<Bytes> inputs = {{},
                                 Hex("41"),
                                 FromString("abcabcabcabc"),
                                 Repeat(0x20, 40),
                                 Repeat(0, 17),
                                 Repeat(0x41, 18),
                                 Repeat(0x41, 19),
                                 Repeat(0x41, 131),
                                 Repeat(0x41, 400)};
    for (int i = 0; i < 6; ++i) {
        inputs.push_back(FromString(MakeContent(ContentKind::AssetLike, 1000 + 40000 * i, i)));
        inputs.push_back(FromString(MakeContent(ContentKind::Random, 100 + 9000 * i, 50 + i)));
        inputs.push_back(FromString(MakeContent(ContentKind::ShortRecords, 5000 * i, 90 + i)));
    }
    return inputs;
}

// Both directions of both coders give the in-place coding's bytes, with the input cut into
// pieces of one byte, a few bytes, and more than a block.
TEST(StreamCoder, GivesTheInPlaceBytesWhateverThePieces) {
    for (TCAlg algorithm : {algRLE, algLZSS, algDefault}) {
        for (const Bytes& input : Inputs()) {
            const Bytes coded = InPlace(algorithm, true, input);
            for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}, size_t{100000}}) {
                SCOPED_TRACE("algorithm " + std::to_string(algorithm) + ", " +
                             std::to_string(input.size()) + " bytes in pieces of " +
                             std::to_string(piece));
                EXPECT_EQ(Streamed(algorithm, true, input, piece), coded);
                EXPECT_EQ(Streamed(algorithm, false, coded, piece),
                          InPlace(algorithm, false, coded));
            }
        }
    }
}

// RLE data without its end record, and LZSS data cut inside an item, decode as in place.
TEST(StreamCoder, InputsThatEndEarlyDecodeAsInPlace) {
    const std::vector<std::pair<TCAlg, Bytes>> cases = {
        {algRLE, Hex("03 41 42 43")}, {algRLE, Hex("02 41 41 03")},     {algRLE, Hex("FF 41")},
        {algLZSS, Hex("00 DC")},      {algLZSS, Hex("07 61 62 63 EE")}, {algLZSS, Hex("FF 41 42")},
    };
    for (const auto& [algorithm, coded] : cases) {
        SCOPED_TRACE(ToHex(coded));
        EXPECT_EQ(Streamed(algorithm, false, coded, 1), InPlace(algorithm, false, coded));
    }
}

// An endless run of zero bytes (/dev/zero) starts with the end record: decoding ends at once,
// with nothing written and one byte used.
TEST(StreamCoder, RleDecodingEndsAtTheEndRecord) {
    EndlessSource zeros(Bytes{0});
    BytesSink sink;
    StreamDecompress(algRLE, zeros, sink, kRLEChunk, kRLELow);
    EXPECT_TRUE(sink.bytes.empty());

    // A stream followed by other bytes: they are handed back to the source, unread.
    const Bytes content = FromString(MakeContent(ContentKind::AssetLike, 200000, 3));
    const Bytes coded = InPlace(algRLE, true, content);
    for (size_t piece : {size_t{1}, size_t{5000}, coded.size() + 100}) {
        BytesSource source(Concat({coded, Hex("05 41 42 00 99")}), piece);
        BytesSink out;
        StreamDecompress(algRLE, source, out, kRLEChunk, kRLELow);
        EXPECT_EQ(out.bytes, content);
        EXPECT_EQ(source.Position(), coded.size()) << "pieces of " << piece;
    }
}

// Endless inputs are coded as they come: output arrives long before the input could end (the
// sink stops the coding), in both directions of both coders.
TEST(StreamCoder, EndlessInputsAreCodedAsTheyCome) {
    struct Case {
        TCAlg algorithm;
        bool compress;
        Bytes pattern;
    };
    const std::vector<Case> cases = {
        {algRLE, true, Hex("00")},
        {algRLE, true, FromString("text with few runs")},
        {algRLE, false, Hex("FF 41 03 61 62 63")},
        {algLZSS, true, Hex("00")},
        {algLZSS, true, FromString("text with few runs")},
        {algLZSS, false, Hex("FF 61 62 63 64 65 66 67 68")},
        {algLZSS, false, Hex("00 DC FF DC FF DC FF DC FF")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToHex(c.pattern));
        EndlessSource source(c.pattern);
        BytesSink sink;
        sink.limit = 1 << 20;
        if (c.compress)
            EXPECT_THROW(StreamCompress(c.algorithm, source, sink, kRLEChunk, kRLELow),
                         BytesSink::Enough);
        else
            EXPECT_THROW(StreamDecompress(c.algorithm, source, sink, kRLEChunk, kRLELow),
                         BytesSink::Enough);
        EXPECT_GE(sink.bytes.size(), sink.limit);
    }
}

// Damaged RLE data fails as in place; the sink has no more than a prefix of what the records
// before the bad one make, none of it for a short output.
TEST(StreamCoder, DamagedRleDataFails) {
    const Bytes longGood = InPlace(algRLE, true, Repeat(0x41, 300000));
    for (const Bytes& coded :
         {Hex("05 41 42"), Hex("02 41 41 80"),
          Concat({Bytes(longGood.begin(), longGood.end() - 1), Hex("7F 41")})}) {
        SCOPED_TRACE(coded.size());
        TTCodec codec;
        codec.Algorithm = algRLE;
        codec.RLEChunk = kRLEChunk;
        codec.RLELow = kRLELow;
        MemoryStream stream;
        stream.Write(coded.data(), coded.size());
        stream.Seek(0);
        EXPECT_THROW(codec.Decompress(stream), EReadError);
        const Bytes before(codec.Work().Data(), codec.Work().Data() + codec.Work().Size());

        BytesSource source(coded, 1000);
        BytesSink sink;
        EXPECT_THROW(StreamDecompress(algRLE, source, sink, kRLEChunk, kRLELow), EReadError);
        ASSERT_LE(sink.bytes.size(), before.size());
        EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), before.begin()));
        if (before.size() < (64 << 10))
            EXPECT_TRUE(sink.bytes.empty());
        else
            EXPECT_FALSE(sink.bytes.empty());
    }
}

}  // namespace
}  // namespace rpq::test
