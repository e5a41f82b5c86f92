// Comparing two packs through read buffers of any size: the result does not depend on how the
// packs' bytes are cut into blocks, on entries that straddle a block's end, or on the order in
// which the entries lie in each file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "packs/diff.h"
#include "tests/support/pack_builder.h"
#include "tests/support/test_util.h"
#include "toolkit/errors.h"

namespace rpq {
namespace {

using test::ContentKind;
using test::MakeContent;
using test::PackBuilder;

std::string Summary(const PackDiff& d) {
    std::string out;
    auto list = [&](const char* label, const std::vector<std::string>& names) {
        out += label;
        for (const std::string& name : names)
            out += " " + name;
        out += " |";
    };
    list("only in A:", d.OnlyInA);
    list(" only in B:", d.OnlyInB);
    list(" changed:", d.Changed);
    std::vector<std::string> renamed;
    for (const RenamedEntry& r : d.Renamed)
        renamed.push_back(r.From + "->" + r.To);
    list(" renamed:", renamed);
    return out + " equal " + std::to_string(d.Equal);
}

// The same content stored as literal records of 50 bytes and a terminator: other stored bytes.
std::string OtherStoredForm(const std::string& raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); i += 50) {
        const std::string part = raw.substr(i, 50);
        out += static_cast<char>(part.size()) + part;
    }
    return out + '\0';
}

std::string ByteChangedAt(std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x40);
    return s;
}

TEST(PackDiffReadBlocks, SameResultForEveryBlockSizeAndLayout) {
    const std::string big = MakeContent(ContentKind::AssetLike, 120000, 1);
    const std::string noise = MakeContent(ContentKind::Random, 70000, 2);
    const std::string small = MakeContent(ContentKind::AssetLike, 3000, 3);
    const std::string text = MakeContent(ContentKind::ShortRecords, 9000, 4);

    auto packA = [&] {
        PackBuilder p;
        p.Add("same.tga", big)
            .Add("noise.dat", noise)
            .Add("restored.tga", small)
            .Add("late.txt", text)
            .AddEmpty("none")
            .Add("old.dat", noise.substr(0, 5000))
            .Add("gone.txt", "only here")
            .Add("tail.tga", big.substr(0, 50000));
        return p;
    };
    auto packB = [&] {
        PackBuilder p;
        p.Add("same.tga", big)
            .Add("noise.dat", ByteChangedAt(noise, noise.size() - 3))
            .AddStored("restored.tga", OtherStoredForm(small), static_cast<int32_t>(small.size()))
            .Add("late.txt", ByteChangedAt(text, 0))
            .AddEmpty("none")
            .Add("new.dat", noise.substr(0, 5000))
            .Add("tail.tga", big.substr(0, 50000))
            .Add("added.txt", "only there");
        return p;
    };
    const std::string expected =
        "only in A: gone.txt | only in B: added.txt | changed: noise.dat late.txt |"
        " renamed: old.dat->new.dat | equal 4";

    test::TempDir dir;
    const std::string a = dir.path() + "/a.rpq", b = dir.path() + "/b.rpq";
    const std::string aScrambled = dir.path() + "/a2.rpq", bScrambled = dir.path() + "/b2.rpq";
    packA().Write(a);
    packB().Write(b);
    packA().Scrambled(1000).Write(aScrambled);
    packB().Scrambled(3).Write(bScrambled);
    const std::pair<std::string, std::string> layouts[] = {
        {a, b}, {a, bScrambled}, {aScrambled, b}, {aScrambled, bScrambled}};
    for (const size_t block :
         {size_t{5}, size_t{1000}, size_t{4096}, size_t{65536}, size_t{300000}, kDiffReadBlock}) {
        for (const auto& [x, y] : layouts) {
            SCOPED_TRACE("block " + std::to_string(block) + ", " + x + " against " + y);
            EXPECT_EQ(Summary(DiffPacks(x, y, block)), expected);
        }
    }
}

// Enough stored bytes that the matched entries are compared in two halves on two threads: a
// change in either half is found, and of two damaged entries the error names the first in
// order, wherever each lies.
TEST(PackDiffReadBlocks, HalvesComparedSideBySideGiveTheResultInOrder) {
    constexpr int kEntries = 40;
    std::vector<std::string> contents;
    for (int i = 0; i < kEntries; ++i)
        contents.push_back(MakeContent(ContentKind::Random, 200000, 100 + i));
    auto pack = [&](const std::vector<int>& changed, const std::vector<int>& damaged) {
        PackBuilder p;
        for (int i = 0; i < kEntries; ++i) {
            const std::string name = "e" + std::to_string(i);
            if (std::find(damaged.begin(), damaged.end(), i) != damaged.end()) {
                // A literal record running past the stored bytes, at their end.
                p.AddStored(name, OtherStoredForm(contents[i]) + "\x7Fxy",
                            static_cast<int32_t>(contents[i].size()));
            } else if (std::find(changed.begin(), changed.end(), i) != changed.end()) {
                p.Add(name, ByteChangedAt(contents[i], 1000));
            } else {
                p.Add(name, contents[i]);
            }
        }
        return p;
    };
    test::TempDir dir;
    const std::string a = dir.path() + "/a.rpq", b = dir.path() + "/b.rpq";
    pack({}, {}).Write(a);

    pack({3, 31}, {}).Write(b);
    EXPECT_EQ(Summary(DiffPacks(a, b)),
              "only in A: | only in B: | changed: e3 e31 | renamed: | equal 38");
    pack({}, {}).Write(b);
    EXPECT_EQ(Summary(DiffPacks(a, b)), "only in A: | only in B: | changed: | renamed: | equal 40");

    struct Damage {
        std::vector<int> entries;
        std::string named;
    };
    // Entry 18 lies near the end of the first half and 21 at the start of the second, which the
    // other thread then meets first.
    for (const Damage& d : {Damage{{33}, "entry 33 \"e33\""}, Damage{{18, 21}, "entry 18 \"e18\""},
                            Damage{{2}, "entry 2 \"e2\""}}) {
        SCOPED_TRACE(d.named);
        pack({}, d.entries).Write(b);
        EXPECT_EQ(test::ErrorText<Error>([&] { DiffPacks(a, b); }),
                  b + ": Stream read error (" + d.named + " holds damaged data)");
    }
}

}  // namespace
}  // namespace rpq
