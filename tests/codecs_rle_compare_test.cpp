// Comparing an RLE stream with content without decoding it into memory.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "codecs/rle.h"
#include "tests/codecs_helpers.h"
#include "tests/support/pack_builder.h"
#include "toolkit/errors.h"
#include "toolkit/streams.h"

namespace rpq {
namespace {

using test::Bytes;

bool Matches(const Bytes& stream, const Bytes& content) {
    return RLEDecodesTo(stream.data(), stream.size(), content.data(), content.size(), kRLEChunk,
                        kRLELow);
}

// What RLEDecode makes of `stream`, or nothing when it fails.
std::optional<Bytes> Decoded(const Bytes& stream) {
    MemoryStream in, out;
    in.Write(stream.data(), stream.size());
    in.Seek(0);
    try {
        RLEDecode(in, out, kRLEChunk, kRLELow);
    } catch (const EReadError&) {
        return std::nullopt;
    }
    return Bytes(out.Data(), out.Data() + out.Size());
}

Bytes B(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

TEST(RleDecodesTo, Table) {
    struct Case {
        const char* label;
        Bytes stream, content;
        bool match;
    };
    const Bytes abc = B({'a', 'b', 'c'});
    const Case cases[] = {
        {"Literal", B({3, 'a', 'b', 'c', 0}), abc, true},
        {"WithoutTerminator", B({3, 'a', 'b', 'c'}), abc, true},
        {"EmptyStream", B({}), B({}), true},
        {"TerminatorOnly", B({0}), B({}), true},
        {"NulRecordInside", B({1, 'a', 0, 2, 'b', 'c', 0}), abc, true},
        // Empty content has no bytes to point at: the empty record must compare nothing.
        {"NulRecordsAgainstNothing", B({0, 0, 0}), B({}), true},
        {"Run", B({128, 'x', 0}), B({'x', 'x', 'x'}), true},
        {"LongRun", B({255, 'x', 0}), Bytes(130, 'x'), true},
        {"RunThenLiteral", B({130, 'x', 1, 'y', 0}), B({'x', 'x', 'x', 'x', 'x', 'y'}), true},
        {"OneByteDiffers", B({3, 'a', 'b', 'd', 0}), abc, false},
        {"RunByteDiffers", B({255, 'x', 0}),
         [] {
             Bytes c(130, 'x');
             c[129] = 'y';
             return c;
         }(),
         false},
        {"ContentLonger", B({2, 'a', 'b', 0}), abc, false},
        {"ContentShorter", B({3, 'a', 'b', 'c', 1, 'd', 0}), abc, false},
        {"RunPastContent", B({255, 'x', 0}), Bytes(129, 'x'), false},
        {"LiteralPastData", B({3, 'a', 'b', 'c', 5, 'd'}), abc, false},
        {"RunWithoutValue", B({3, 'a', 'b', 'c', 200}), abc, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Matches(c.stream, c.content), c.match);
        // The answer is RLEDecode's: it decodes without error to exactly the content.
        const std::optional<Bytes> decoded = Decoded(c.stream);
        EXPECT_EQ(decoded.has_value() && *decoded == c.content, c.match);
    }
}

// Random streams, valid or not, against their decoding and against that decoding changed at one
// byte, cut short or made longer.
TEST(RleDecodesTo, AgreesWithTheDecoderOnRandomStreams) {
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        Bytes stream;
        if (round % 2 == 0) {
            const std::string content = test::MakeContent(
                round % 4 == 0 ? test::ContentKind::AssetLike : test::ContentKind::ShortRecords,
                random() % 3000, static_cast<uint64_t>(round));
            const std::string coded = test::RleEncode(content);
            stream.assign(coded.begin(), coded.end());
        } else {
            stream.resize(random() % 400);
            for (uint8_t& b : stream)
                b = static_cast<uint8_t>(random() % 4 == 0 ? 120 + random() % 20 : random());
        }
        const std::optional<Bytes> decoded = Decoded(stream);
        if (!decoded) {
            EXPECT_FALSE(Matches(stream, {})) << round;
            continue;
        }
        EXPECT_TRUE(Matches(stream, *decoded)) << round;
        if (decoded->empty())
            continue;
        Bytes changed = *decoded;
        changed[random() % changed.size()] ^= static_cast<uint8_t>(1 + random() % 255);
        EXPECT_FALSE(Matches(stream, changed)) << round;
        Bytes shorter(decoded->begin(), decoded->end() - 1);
        EXPECT_FALSE(Matches(stream, shorter)) << round;
        Bytes longer = *decoded;
        longer.push_back(decoded->back());
        EXPECT_FALSE(Matches(stream, longer)) << round;
    }
}

// Content of many blocks' worth, of each kind, changed at the start, in a later block, in the last
// bytes (compared record by record) and cut or grown there: every change is found.
TEST(RleDecodesTo, FindsChangesAnywhereInLongContent) {
    const test::ContentKind kinds[] = {test::ContentKind::AssetLike,
                                       test::ContentKind::ShortRecords, test::ContentKind::Random,
                                       test::ContentKind::Constant};
    for (const test::ContentKind kind : kinds) {
        const std::string text = test::MakeContent(kind, 100000, 7);
        const Bytes content(text.begin(), text.end());
        const std::string coded = test::RleEncode(text);
        const Bytes stream(coded.begin(), coded.end());
        SCOPED_TRACE(static_cast<int>(kind));
        EXPECT_TRUE(Matches(stream, content));
        for (const size_t at : {size_t{0}, size_t{16383}, size_t{16384}, size_t{40000},
                                content.size() - 300, content.size() - 1}) {
            Bytes changed = content;
            changed[at] ^= 0x5A;
            EXPECT_FALSE(Matches(stream, changed)) << "changed at " << at;
        }
        for (const size_t keep : {size_t{0}, size_t{20000}, content.size() - 1}) {
            EXPECT_FALSE(Matches(stream, Bytes(content.begin(), content.begin() + keep)))
                << "cut to " << keep;
        }
        Bytes longer = content;
        longer.push_back(content.back());
        EXPECT_FALSE(Matches(stream, longer));
        // The stream cut inside its records is not the content, nor its decoding's prefix.
        const Bytes cut(stream.begin(), stream.begin() + stream.size() / 2);
        const std::optional<Bytes> decodedCut = Decoded(cut);
        EXPECT_FALSE(Matches(cut, content));
        if (decodedCut) {
            EXPECT_TRUE(Matches(cut, *decodedCut));
        }
    }
}

}  // namespace
}  // namespace rpq
