// The product's LZSS coder against the plain one kept in bench/: the same coded bytes for every
// input, and the same decoded bytes for every coded input, well-formed, cut short or garbage.
#include <gtest/gtest.h>

#include <random>

#include "bench/lzss_baseline.h"
#include "bench/sample_text.h"
#include "codecs/lzss.h"
#include "tests/codecs_helpers.h"
#include "tests/support/pack_builder.h"

namespace rpq::test {
namespace {

Bytes Encode(const Bytes& in) {
    MemoryStream input, output;
    Load(input, in);
    LZSSEncode(input, output);
    return Content(output);
}

Bytes Decode(const Bytes& in) {
    MemoryStream input, output;
    Load(input, in);
    LZSSDecode(input, output);
    return Content(output);
}

Bytes PlainEncode(const Bytes& in) {
    return bench::LzssBaselineEncode(in.data(), in.size());
}

Bytes PlainDecode(const Bytes& in) {
    return bench::LzssBaselineDecode(in.data(), in.size());
}

Bytes Random(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

// `period` bytes repeated up to `n`: runs (period 1) and short patterns.
Bytes Pattern(size_t n, size_t period, uint8_t first) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(first + i % period);
    return b;
}

// Few symbols: long equal strings, many equally long matches and replaced tree nodes.
Bytes FewSymbols(size_t n, int symbols, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<uint8_t>('a' + rng() % symbols);
    return b;
}

struct Case {
    std::string what;
    Bytes raw;
};

std::vector<Case> Cases() {
    std::vector<Case> cases = {
        {"empty", {}},
        {"one byte", Hex("41")},
        {"one space", Hex("20")},
        {"one zero", Hex("00")},
        {"leading spaces", Concat({Repeat(0x20, 50), Random(40, 1)})},
        {"leading zeros", Concat({Repeat(0x00, 50), Random(40, 2)})},
        {"run of 10000", Repeat(0x41, 10000)},
        {"zeros 5000", Repeat(0x00, 5000)},
        {"spaces 5000", Repeat(0x20, 5000)},
        {"period 2", Pattern(3000, 2, 'a')},
        {"period 5", Pattern(3000, 5, 'a')},
        {"period 7", Pattern(3000, 7, 0x10)},
        {"period 19", Pattern(3000, 19, 0x30)},
        {"period 4096", Pattern(20000, 4096, 0)},
        {"period 4097", Concat({Random(4097, 3), Random(4097, 3), Random(500, 3)})},
        {"text", FromString(bench::MakeText(100000, 1))},
        {"asset-like", FromString(MakeContent(ContentKind::AssetLike, 100000, 3))},
        {"short records", FromString(MakeContent(ContentKind::ShortRecords, 40000, 4))},
        {"random", Random(50000, 5)},
    };
    // Sizes around the thresholds, the look-ahead and the ring, in text and in random bytes.
    for (size_t n : {2u, 3u, 4u, 16u, 17u, 18u, 19u, 35u, 36u, 37u, 4077u, 4078u, 4079u, 4095u,
                     4096u, 4097u, 4114u, 8192u, 8193u}) {
        cases.push_back({"text of " + std::to_string(n), FromString(bench::MakeText(n, n))});
        cases.push_back({"random of " + std::to_string(n), Random(n, static_cast<uint32_t>(n))});
    }
    for (int i = 0; i < 24; ++i) {
        cases.push_back({"few symbols " + std::to_string(i),
                         FewSymbols(100 + 977 * static_cast<size_t>(i), 1 + i % 4, 100 + i)});
    }
    return cases;
}

TEST(LzssAgainstPlainCoder, SameCodedBytesAndRoundTrip) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        const Bytes coded = Encode(c.raw);
        ASSERT_EQ(coded, PlainEncode(c.raw));
        ASSERT_EQ(Decode(coded), c.raw);
        ASSERT_EQ(PlainDecode(coded), c.raw);
    }
}

TEST(LzssAgainstPlainCoder, SameDecodedBytesForAnyInput) {
    std::vector<Case> inputs;
    // Coded data cut at every few bytes, and garbage: matches that reach into the ring before the
    // first output byte (spaces, then the zeros at and after the start position), overlap the
    // bytes they produce, or copy the byte about to be overwritten.
    const Bytes coded = Encode(FromString(MakeContent(ContentKind::AssetLike, 6000, 11)));
    for (size_t cut = 0; cut < coded.size(); cut += 53)
        inputs.push_back(
            {"cut at " + std::to_string(cut), Bytes(coded.begin(), coded.begin() + cut)});
    for (uint32_t seed = 0; seed < 200; ++seed)
        inputs.push_back({"garbage " + std::to_string(seed), Random(seed * 37 % 5000, seed)});
    Bytes allMatches;  // every match position, every length, in groups of eight
    for (int position = 0; position < 4096; position += 3) {
        if (allMatches.size() % 17 == 0)
            allMatches.push_back(0);
        allMatches.push_back(static_cast<uint8_t>(position));
        allMatches.push_back(static_cast<uint8_t>(((position >> 4) & 0xF0) | (position % 16)));
    }
    inputs.push_back({"all matches", allMatches});
    inputs.push_back({"all matches after literals",
                      Concat({Hex("FF"), Random(8, 7), Hex("0F"), Random(4, 8), allMatches})});
    for (const Case& c : inputs) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Decode(c.raw), PlainDecode(c.raw));
    }
}

// Decoding at a position inside the output overwrites only the decoded bytes' place; what follows
// it stays, as with any stream write.
TEST(LzssAgainstPlainCoder, DecodesIntoTheMiddleOfAnOutput) {
    const Bytes raw = FromString(bench::MakeText(300, 9));
    MemoryStream input, output;
    Load(input, Encode(raw));
    const Bytes before = Repeat(0xEE, 1000);
    Load(output, before, 100);
    LZSSDecode(input, output);
    EXPECT_EQ(output.Position(), 400);
    Bytes expected = before;
    std::copy(raw.begin(), raw.end(), expected.begin() + 100);
    EXPECT_EQ(Content(output), expected);
}

}  // namespace
}  // namespace rpq::test
