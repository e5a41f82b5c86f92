// Comparing two packs: entries matched by name, compared by stored bytes or decoded content.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "packs/diff.h"
#include "tests/support/pack_builder.h"
#include "tests/support/test_util.h"
#include "toolkit/errors.h"

namespace rpq {
namespace {

using test::ContentKind;
using test::ErrorText;
using test::MakeContent;
using test::PackBuilder;
using test::PackEntrySpec;

// One literal record of `bytes` (1 to 127 of them).
std::string Literal(const std::string& bytes) {
    return static_cast<char>(bytes.size()) + bytes;
}

// One run record of `count` (3 to 130) bytes `value`.
std::string RunRecord(int count, char value) {
    return {static_cast<char>(count + 125), value};
}

// A valid RLE stream of `raw` made of literal records only, `width` bytes each (the last one
// shorter), without the terminator: another stored form of the same content.
std::string LiteralRecords(const std::string& raw, size_t width = 100) {
    std::string out;
    for (size_t i = 0; i < raw.size(); i += width)
        out += Literal(raw.substr(i, width));
    return out;
}

std::string LiteralsOnly(const std::string& raw) {
    return LiteralRecords(raw) + '\0';
}

// An entry stored as `stored`, claiming `content` as what it decodes to.
PackBuilder& AddAs(PackBuilder& pack, const std::string& name, const std::string& stored,
                   const std::string& content) {
    return pack.AddStored(name, stored, static_cast<int32_t>(content.size()));
}

// Filler of exactly `storedSize` stored bytes (literal records, and one empty literal record when
// one byte is left over); appends what it decodes to to `content`.
std::string Filler(size_t storedSize, std::string& content) {
    std::string out;
    char next = 'a';
    while (storedSize > 0) {
        const size_t record = std::min<size_t>(storedSize, 128);
        std::string bytes;
        for (size_t k = 1; k < record; ++k) {
            bytes += next;
            next = next == 'z' ? 'a' : static_cast<char>(next + 1);
        }
        out += static_cast<char>(bytes.size()) + bytes;
        content += bytes;
        storedSize -= record;
    }
    return out;
}

// The diff as one line: the names of each category, then the number of equal entries.
std::string Summary(const PackDiff& d) {
    std::string out;
    auto list = [&](const char* label, const std::vector<std::string>& names) {
        if (names.empty())
            return;
        out += label;
        for (size_t i = 0; i < names.size(); ++i)
            out += (i ? ", " : " ") + names[i];
        out += " | ";
    };
    list("only in A:", d.OnlyInA);
    list("only in B:", d.OnlyInB);
    list("changed:", d.Changed);
    std::vector<std::string> renamed;
    for (const RenamedEntry& r : d.Renamed)
        renamed.push_back(r.From + " -> " + r.To);
    list("renamed:", renamed);
    return out + "equal " + std::to_string(d.Equal);
}

class PackDiffTest : public ::testing::Test {
  protected:
    PackDiff Diff(const PackBuilder& a, const PackBuilder& b) {
        a.Write(A());
        b.Write(B());
        return DiffPacks(A(), B());
    }
    std::string A() const { return dir_ / "a.rpq"; }
    std::string B() const { return dir_ / "b.rpq"; }

    test::TempDir dir_;
};

const std::string kTree = MakeContent(ContentKind::AssetLike, 3000, 1);
const std::string kRock = MakeContent(ContentKind::AssetLike, 2000, 2);
// Larger than a decoding block, so it is decoded in several.
const std::string kBig = MakeContent(ContentKind::AssetLike, 300000, 3);
// Larger than a block of the stored-bytes comparison; nearly incompressible.
const std::string kHuge = MakeContent(ContentKind::Random, 2600000, 4);

std::string LastByteChanged(std::string s) {
    s.back() = static_cast<char>(s.back() ^ 1);
    return s;
}

struct Case {
    const char* what;
    PackBuilder a, b;
    std::string expected;
};

TEST_F(PackDiffTest, FindsEveryCategory) {
    PackBuilder storedAgain;  // tree.tga with other stored bytes for the same content
    AddAs(storedAgain, "tree.tga", LiteralsOnly(kTree), kTree);
    PackBuilder bigAgain, bigChanged, bigRenamed;
    AddAs(bigAgain, "big.tga", LiteralsOnly(kBig), kBig);
    AddAs(bigChanged, "big.tga", LiteralsOnly(LastByteChanged(kBig)), kBig);
    AddAs(bigRenamed, "other.tga", LiteralsOnly(kBig), kBig);
    PackBuilder emptyStored;  // a block that decodes to nothing, and no block
    emptyStored.AddStored("e", std::string(1, '\0'), 0).AddEmpty("z");

    const std::vector<Case> cases = {
        {"identical packs", PackBuilder().Add("tree.tga", kTree).AddEmpty("none").Add("r", kRock),
         PackBuilder().Add("tree.tga", kTree).AddEmpty("none").Add("r", kRock), "equal 3"},
        {"one entry each side only", PackBuilder().Add("tree.tga", kTree).Add("rock.tga", kRock),
         PackBuilder().Add("rock.tga", kRock).Add("x.txt", "text"),
         "only in A: tree.tga | only in B: x.txt | equal 1"},
        {"changed", PackBuilder().Add("tree.tga", kTree).Add("rock.tga", kRock),
         PackBuilder().Add("tree.tga", kRock).Add("rock.tga", kRock),
         "changed: tree.tga | equal 1"},
        {"same stored size, different bytes", PackBuilder().Add("t", "abc"),
         PackBuilder().Add("t", "abd"), "changed: t | equal 0"},
        {"large, identical", PackBuilder().Add("h", kHuge), PackBuilder().Add("h", kHuge),
         "equal 1"},
        {"large, same stored size, last byte different", PackBuilder().Add("h", kHuge),
         PackBuilder().Add("h", LastByteChanged(kHuge)), "changed: h | equal 0"},
        {"same content, other stored bytes", PackBuilder().Add("tree.tga", kTree), storedAgain,
         "equal 1"},
        {"large, same content, other stored bytes", PackBuilder().Add("big.tga", kBig), bigAgain,
         "equal 1"},
        {"large, other stored bytes, last byte different", PackBuilder().Add("big.tga", kBig),
         bigChanged, "changed: big.tga | equal 0"},
        {"renamed, same stored bytes", PackBuilder().Add("old.tga", kTree).Add("rock.tga", kRock),
         PackBuilder().Add("rock.tga", kRock).Add("new.tga", kTree),
         "renamed: old.tga -> new.tga | equal 1"},
        {"renamed, other stored bytes", PackBuilder().Add("big.tga", kBig), bigRenamed,
         "renamed: big.tga -> other.tga | equal 0"},
        {"names are exact bytes", PackBuilder().Add("Tree.tga", kTree),
         PackBuilder().Add("tree.tga", kTree), "renamed: Tree.tga -> tree.tga | equal 0"},
        {"same size, other content is no rename", PackBuilder().Add("a", "abcd"),
         PackBuilder().Add("b", "abce"), "only in A: a | only in B: b | equal 0"},
        {"renames pair in order", PackBuilder().Add("p", "X").Add("q", "X").Add("k", "K"),
         PackBuilder().Add("r", "X").Add("k", "K").Add("s", "X"),
         "renamed: p -> r, q -> s | equal 1"},
        {"a rename takes the entry with equal content", PackBuilder().Add("p", "X"),
         PackBuilder().Add("r", "Y").Add("s", "X"), "only in B: r | renamed: p -> s | equal 0"},
        {"duplicates match in order", PackBuilder().Add("x", "1").Add("x", "2").Add("x", "3"),
         PackBuilder().Add("x", "1").Add("x", "9"), "only in A: x | changed: x | equal 1"},
        {"duplicates swapped", PackBuilder().Add("d", "1").Add("d", "2"),
         PackBuilder().Add("d", "2").Add("d", "1"), "changed: d, d | equal 0"},
        {"a second duplicate renamed", PackBuilder().Add("d", "1").Add("d", "2"),
         PackBuilder().Add("d", "1").Add("e", "2"), "renamed: d -> e | equal 1"},
        {"no data is empty content", PackBuilder().AddEmpty("e").Add("z", ""), emptyStored,
         "equal 2"},
        {"no data against data", PackBuilder().AddEmpty("e"), PackBuilder().Add("e", "x"),
         "changed: e | equal 0"},
        {"empty entries renamed", PackBuilder().AddEmpty("old"), PackBuilder().AddEmpty("new"),
         "renamed: old -> new | equal 0"},
        {"results in directory order whatever the layout",
         PackBuilder().Add("c1", "1").Add("c2", "2").Add("c3", "3").Scrambled(),
         PackBuilder().Add("c1", "one").Add("c2", "two").Add("c3", "3"),
         "changed: c1, c2 | equal 1"},
        {"identical stored bytes are equal without decoding",
         PackBuilder().AddStored("bad", "\x05xy", 5), PackBuilder().AddStored("bad", "\x05xy", 5),
         "equal 1"},
        {"empty packs", PackBuilder(), PackBuilder(), "equal 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Summary(Diff(c.a, c.b)), c.expected);
    }
}

TEST_F(PackDiffTest, PackAgainstItselfIsEqual) {
    PackBuilder().Add("tree.tga", kTree).AddEmpty("none").Add("tree.tga", kRock).Write(A());
    EXPECT_EQ(Summary(DiffPacks(A(), A())), "equal 3");
}

// Stored bytes are decoded a block at a time: a record cut by the end of a block must decode as
// it does in one piece. Each stream puts one record at a chosen stored offset around the end of
// the first block (64 KiB) and is compared with the usual encoding of the same content.
TEST_F(PackDiffTest, RecordsAcrossDecodingBlocksDecodeAsInOnePiece) {
    struct Record {
        size_t at;
        std::string record, decoded;
    };
    const std::string fifty(50, 'L');
    for (const Record& r :
         {Record{65534, RunRecord(3, 'X'), "XXX"}, Record{65535, RunRecord(3, 'X'), "XXX"},
          Record{65535, Literal(fifty), fifty}, Record{65500, Literal(fifty), fifty},
          Record{65535, std::string(1, '\0'), ""},
          Record{65536, RunRecord(130, 'Y'), std::string(130, 'Y')}}) {
        SCOPED_TRACE(r.at);
        std::string content;
        std::string stored = Filler(r.at, content) + r.record;
        content += r.decoded;
        std::string tail;
        stored += Filler(300, tail) + '\0';
        content += tail;
        PackBuilder cut;
        AddAs(cut, "e", stored, content);
        EXPECT_EQ(Summary(Diff(PackBuilder().Add("e", content), cut)), "equal 1");
        EXPECT_EQ(Summary(Diff(PackBuilder().Add("e", content + "!"), cut)),
                  "changed: e | equal 0");
    }
}

TEST_F(PackDiffTest, ErrorsNameThePackAndTheEntry) {
    const PackBuilder good = PackBuilder().Add("tree.tga", kTree).Add("rock.tga", kRock);
    std::string cut = good.Build();
    cut.resize(300);
    PackBuilder past = PackBuilder().Add("tree.tga", kTree);
    PackEntrySpec far;
    far.name = "rock.tga";
    far.raw = kRock;
    far.offset = 90000;
    past.Add(far);
    PackBuilder damaged = PackBuilder().AddStored("tree.tga", "\x05xy", 5).Add("rock.tga", kRock);
    // Damaged only at its end, several decoding blocks after its first byte.
    PackBuilder damagedLate;
    AddAs(damagedLate, "big.tga", Literal("z") + LiteralRecords(kBig) + "\x7Fxy", kBig);
    PackBuilder runWithoutValue;
    AddAs(runWithoutValue, "big.tga", LiteralRecords(kBig) + '\x80', kBig);
    PackBuilder damagedOnlyInB = PackBuilder().Add("rock.tga", kRock).AddStored("x", "\x05xy", 5);

    struct ErrorCase {
        const char* what;
        PackBuilder a;
        std::string b;  // the bytes of pack B; none: no file
        std::string expected;
    };
    const std::string b = B();
    const std::vector<ErrorCase> cases = {
        {"no pack B", good, "", "Cannot open file " + b + " (No such file or directory)"},
        {"directory cut short", good, cut,
         b + ": Stream read error (the directory of 2 entries runs past the end of the pack)"},
        {"block past the end", good, past.Build(),
         b + ": Stream read error (entry 1 \"rock.tga\" lies past the end of the pack)"},
        {"damaged where compared", good, damaged.Build(),
         b + ": Stream read error (entry 0 \"tree.tga\" holds damaged data)"},
        {"damaged long after the first difference", PackBuilder().Add("big.tga", "short"),
         damagedLate.Build(), b + ": Stream read error (entry 0 \"big.tga\" holds damaged data)"},
        {"run without its value byte", PackBuilder().Add("big.tga", kBig), runWithoutValue.Build(),
         b + ": Stream read error (entry 0 \"big.tga\" holds damaged data)"},
        {"damaged entry only in B, one only in A", good, damagedOnlyInB.Build(),
         b + ": Stream read error (entry 1 \"x\" holds damaged data)"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(b);
        c.a.Write(A());
        if (!c.b.empty())
            test::WriteFile(b, c.b);
        EXPECT_EQ(ErrorText<Error>([&] { DiffPacks(A(), b); }), c.expected);
    }
    // Pack A is named when the fault is there.
    damagedLate.Write(A());
    PackBuilder().Add("big.tga", "short").Write(b);
    EXPECT_EQ(ErrorText<Error>([&] { DiffPacks(A(), b); }),
              A() + ": Stream read error (entry 0 \"big.tga\" holds damaged data)");
}

TEST_F(PackDiffTest, EntryDecodingPast2To31IsAnError) {
    std::string stored;
    for (size_t i = 0; i < 16519105; ++i)
        stored += "\xFF\x41";
    PackBuilder huge;
    huge.AddStored("huge.bin", stored, 0x7FFFFFFF);
    EXPECT_EQ(ErrorText<EPackError>([&] { Diff(PackBuilder().Add("huge.bin", "A"), huge); }),
              B() + ": entry 0 \"huge.bin\" decodes to more than 2147483647 bytes");
}

}  // namespace
}  // namespace rpq
