// Reading result-log lines: first word, keyword, argument and value.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "batch/result_log.h"
#include "packs/rebuild.h"
#include "toolkit/files.h"

namespace rpq {
namespace {

struct LineCase {
    const char* line;
    int keyword;                       // -1 for a text line
    std::optional<std::string> value;  // first word of the argument (format name, source path)
    TInputKind format;                 // for format lines
};

// The value a reader takes from a keyword line, as the replay does: a format line's first word,
// a source line's whole argument without the blanks around it.
std::optional<std::string> ValueOf(const std::string& line, int keyword) {
    const std::string argument = KeywordArgument(line, keyword);
    if (keyword != 1)
        return FirstWord(argument);
    const std::string path = SourcePath(argument);
    return path.empty() ? std::nullopt : std::optional<std::string>(path);
}

class LineReading : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineReading, ReadsAsTheGrammarSays) {
    const LineCase& c = GetParam();
    const int keyword = FindKeyword(c.line);
    EXPECT_EQ(keyword, c.keyword);
    if (keyword < 0)
        return;
    const std::optional<std::string> value = ValueOf(c.line, keyword);
    EXPECT_EQ(value, c.value);
    if (keyword == 0) {
        EXPECT_EQ(FormatCode(value.value_or("")), c.format);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineReading,
    ::testing::Values(
        LineCase{"#Format:RPQ", -1, std::nullopt, ikNone},
        LineCase{"#format: RPQ", -1, std::nullopt, ikNone},
        LineCase{"#Format: rpq", 0, "rpq", ikNone}, LineCase{"#Format:   RPQ", 0, "RPQ", ikPack},
        LineCase{"#Format: RPQ 1999", 0, "RPQ", ikPack},
        LineCase{"#Format: ", 0, std::nullopt, ikNone},
        LineCase{"#Format:", 0, std::nullopt, ikNone}, LineCase{"#Format: RPQ", 0, "RPQ", ikPack},
        LineCase{"#Format:\tRPQ", 0, "RPQ", ikPack},
        LineCase{"#Format: #Source:", 0, "#Source:", ikNone},
        LineCase{"#Source: /data/My Packs/Maps.rpq", 1, "/data/My Packs/Maps.rpq", ikNone},
        LineCase{"#Source:  /data/Maps.rpq \t", 1, "/data/Maps.rpq", ikNone},
        LineCase{"  #Format: RPQ", 0, "RPQ", ikPack},
        LineCase{"#Source: /data/Maps.rpq", 1, "/data/Maps.rpq", ikNone},
        LineCase{"#Source:", 1, std::nullopt, ikNone},
        LineCase{"\t\v\f #Source: /a.rpq", 1, "/a.rpq", ikNone},
        LineCase{"#Target ARC(RLE): /out/My Maps/TGA/tree.tga", 2, "ARC(RLE):", ikNone},
        LineCase{"#Target", 2, std::nullopt, ikNone},
        LineCase{"#TargetX /a", -1, std::nullopt, ikNone}, LineCase{"", -1, std::nullopt, ikNone},
        LineCase{"     ", -1, std::nullopt, ikNone}, LineCase{"\t \v\f", -1, std::nullopt, ikNone},
        LineCase{"/out/Maps/TGA/tree.tga", -1, std::nullopt, ikNone}));

// A file's extension names its kind of input, in any letter case; nothing else does.
TEST(ResultLogFormat, InputKindOfFileFollowsTheExtension) {
    const struct {
        const char* path;
        TInputKind kind;
    } cases[] = {
        {"/data/Maps.rpq", ikPack},    {"Maps.RPQ", ikPack},
        {"/a/project.lst", ikList},    {"result.Log", ikLog},
        {"/a.rpq/readme.txt", ikNone}, {"rpq", ikNone},
        {"/data/.rpq.bak", ikNone},    {"", ikNone},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InputKindOfFile(c.path), c.kind) << c.path;
}

TEST(LineReadingDetail, TargetPathRunsToTheEndOfTheLine) {
    EXPECT_EQ(ReplacementPath("#Target ARC(RLE): /out/My Maps/TGA/tree.tga"),
              "/out/My Maps/TGA/tree.tga");
}

TEST(LineReadingDetail, ArgumentDropsKeywordAndOneCharacter) {
    EXPECT_EQ(KeywordArgument("#Format: RPQ", 0), "RPQ");
    EXPECT_EQ(KeywordArgument("#Format:   RPQ", 0), "  RPQ");
    EXPECT_EQ(KeywordArgument("#Target ARC(RLE): /x", 2), "ARC(RLE): /x");
    EXPECT_EQ(KeywordArgument("#Source:", 1), "");
    EXPECT_EQ(KeywordArgument("#Source:x", 1), "");
    // White space before the keyword goes with it.
    EXPECT_EQ(KeywordArgument("  #Format: RPQ", 0), "RPQ");
    EXPECT_EQ(KeywordArgument("\t#Source: /a b.rpq", 1), "/a b.rpq");
}

TEST(LineReadingDetail, SourcePathsHaveNoLengthLimit) {
    const std::string path = "/packs/" + std::string(400, 'p') + "/maps.rpq";
    EXPECT_EQ(SourcePath(" " + path + "  "), path);
}

TEST(LineReadingDetail, WordsAreCutAtTheBufferLimit) {
    const std::string longWord(300, 'a');
    const std::optional<std::string> word = FirstWord("  " + longWord + " tail");
    ASSERT_TRUE(word);
    EXPECT_EQ(*word, std::string(kMaxWord, 'a'));
    EXPECT_EQ(FirstWord(std::string(kMaxWord, 'b')), std::string(kMaxWord, 'b'));
    // A keyword followed by more characters is no keyword once cut either.
    EXPECT_EQ(FindKeyword("#Source:" + std::string(300, 'x')), -1);
}

TEST(Tables, FiltersKindsAndFormatNamesShareTheirPositions) {
    EXPECT_EQ(FormatNameForFilter(1), "RPQ");
    EXPECT_EQ(FormatNameForFilter(2), "");
    EXPECT_EQ(FormatNameForFilter(3), "");
    EXPECT_EQ(FormatNameForFilter(0), "");
    EXPECT_EQ(FormatNameForFilter(4), "");
    EXPECT_EQ(FilterIndexForKind(ikPack), 1);
    EXPECT_EQ(FilterIndexForKind(ikList), 2);
    EXPECT_EQ(FilterIndexForKind(ikLog), 3);
    EXPECT_EQ(FilterIndexForKind(ikNone), 0);
    EXPECT_EQ(FormatCode("RPQ"), ikPack);
    EXPECT_EQ(FormatCode("RPQ "), ikNone);
    EXPECT_EQ(FormatCode(""), ikNone);
}

// The walk hands each source line to the reader with the format in force and the pack made
// absolute, and goes on after the target lines the reader took; lines nobody took are skipped.
TEST(LogWalk, GroupsSourcesWithTheirFormatAndTakesWhatTheReaderTakes) {
    StringList lines;
    for (const char* line :
         {"#Source: before.rpq",               // 0: before any format line
          "  #Format: RPQ", "#Source: a.rpq",  // 1, 2: takes two target lines
          "#Target ARC(RLE): x", "#Format: ", "#Target ARC(RLE): stray",     // 3, 4 (taken), 5
          "#Format: ZIP", "#Source:  /abs/b.rpq ",                           // 6, 7: unknown format
          "text", "#Format: RPQ", "#Source: c.rpq", "#Target ARC(RLE): y"})  // 8..11, 10 wants 5
        lines.Add(line);
    struct Seen {
        int line;
        TInputKind format;
        std::string pack;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    std::vector<int> steps;
    struct Visitor final : LogVisitor {
        std::vector<Seen>& seen;
        std::vector<int>& steps;
        Visitor(std::vector<Seen>& s, std::vector<int>& t) : seen(s), steps(t) {}
        void BeforeStep(int line, int) override { steps.push_back(line); }
        int Source(const LogSource& source) override {
            seen.push_back({source.Line, source.Format, source.Pack});
            const uint32_t takes = source.Format == ikPack ? (source.Line == 2 ? 2 : 5) : 0;
            return source.TargetEnd(takes, 12);
        }
    } visitor(seen, steps);
    WalkLog(lines, "/logs", visitor);

    // The packs as this system spells them absolute ("Z:\\logs\\a.rpq" on Windows).
    auto in = [](const char* pack) { return ResolveAgainst(pack, "/logs"); };
    EXPECT_EQ(in("a.rpq"), ExpandFileName("/logs/a.rpq"));
    EXPECT_EQ(seen, (std::vector<Seen>{{0, ikNone, in("before.rpq")},
                                       {2, ikPack, in("a.rpq")},
                                       {7, ikNone, in("/abs/b.rpq")},
                                       {10, ikPack, in("c.rpq")}}));
    // After a.rpq's group the walk resumes at line 5: the format line 4 was a target line.
    EXPECT_EQ(steps, (std::vector<int>{0, 1, 2, 5, 6, 7, 8, 9, 10}));
}

}  // namespace
}  // namespace rpq
