// The packs an insertion would write, listed before the run so that a front end can ask before
// replacing existing ones: the list follows the replay's walk of the logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "batch/preflight.h"
#include "tests/batch_fixture.h"

namespace rpq::test {
namespace {

namespace fs = std::filesystem;

class OutputsTest : public BatchTest {
  protected:
    // Writes `lines` (each ended by CR LF) to `relative`; "{root}" stands for the scratch folder.
    std::string WriteLog(const std::string& relative, const std::vector<std::string>& lines) {
        const std::string path = Path(relative);
        std::ofstream out(path, std::ios::binary);
        for (std::string line : lines) {
            for (size_t at; (at = line.find("{root}")) != std::string::npos;)
                line.replace(at, 6, root_);
            out << line << "\r\n";
        }
        return path;
    }
    void WritePacks() {
        MapsPack().Write(Path("Data/Maps.rpq"));      // two entries with data
        SoundsPack().Write(Path("Data/Sounds.rpq"));  // one
    }
    std::vector<std::string> Packs(const std::vector<std::string>& inputs, TInputKind kind) {
        return PacksAnInsertWrites(Request(inputs, kind, root_ + Native("/New")));
    }
    std::vector<std::string> Under(const std::vector<std::string>& names) const {
        std::vector<std::string> paths;
        for (const std::string& name : names)
            paths.push_back(root_ + Native("/New/") + name);
        return paths;
    }
};

struct LogCase {
    const char* label;
    std::vector<std::vector<std::string>> logs;  // the lines of each input log
    std::vector<std::string> expected;           // pack names under the target folder
};

void PrintTo(const LogCase& c, std::ostream* os) {
    *os << c.label;
}

class Outputs : public OutputsTest, public ::testing::WithParamInterface<LogCase> {};

TEST_P(Outputs, FollowTheReplaysWalk) {
    const LogCase& c = GetParam();
    WritePacks();
    std::vector<std::string> inputs;
    for (size_t i = 0; i < c.logs.size(); ++i)
        inputs.push_back(WriteLog("Logs/log" + std::to_string(i) + ".log", c.logs[i]));
    EXPECT_EQ(Packs(inputs, ikLog), Under(c.expected));
}

const LogCase kLogCases[] = {
    {"two groups in order",
     {{"#Format: RPQ", "#Source: {root}/Data/Sounds.rpq", "#Target ARC(RLE): a.wav", "#Format: RPQ",
       "#Source: {root}/Data/Maps.rpq", "#Target ARC(RLE): t.tga", "#Target ARC(RLE): r.tga"}},
     {"Sounds.rpq", "Maps.rpq"}},
    {"a source before any format line writes nothing",
     {{"#Source: {root}/Data/Maps.rpq", "#Target ARC(RLE): t.tga"}},
     {}},
    {"a format other than RPQ writes nothing",
     {{"#Format: ZIP", "#Source: {root}/Data/Maps.rpq", "#Target ARC(RLE): t.tga"}},
     {}},
    {"one format line serves the groups after it",
     {{"#Format: RPQ", "#Source: {root}/Data/Maps.rpq", "a", "b", "#Source: {root}/Data/Sounds.rpq",
       "c"}},
     {"Maps.rpq", "Sounds.rpq"}},
    // The rebuild of Maps takes the two lines after its source line as replacement files, even
    // when one of them reads like a source line.
    {"lines a rebuild takes are no source lines",
     {{"#Format: RPQ", "#Source: {root}/Data/Maps.rpq", "#Source: {root}/Data/Sounds.rpq", "x"}},
     {"Maps.rpq"}},
    {"a pack named by two logs is listed once",
     {{"#Format: RPQ", "#Source: {root}/Data/Maps.rpq", "a", "b"},
      {"#Format: RPQ", "#Source: {root}/Data/Maps.rpq", "a", "b"}},
     {"Maps.rpq"}},
    {"a relative source is taken from the log's folder",
     {{"#Format: RPQ", "#Source: ../Data/Sounds.rpq", "a"}},
     {"Sounds.rpq"}},
    // The run ends at the missing pack; what the log names after it is never reached.
    {"a missing source pack ends that log",
     {{"#Format: RPQ", "#Source: {root}/Data/None.rpq", "#Format: RPQ",
       "#Source: {root}/Data/Maps.rpq", "a", "b"},
      {"#Format: RPQ", "#Source: {root}/Data/Sounds.rpq", "a"}},
     {"Sounds.rpq"}},
};

INSTANTIATE_TEST_SUITE_P(Logs, Outputs, ::testing::ValuesIn(kLogCases), [](const auto& info) {
    std::string name;
    for (const char c : std::string(info.param.label))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

TEST_F(OutputsTest, ExtractionWritesNoPack) {
    WritePacks();
    EXPECT_TRUE(Packs({Path("Data/Maps.rpq")}, ikPack).empty());
}

TEST_F(OutputsTest, UnreadableLogIsPassedOver) {
    WritePacks();
    const std::string log =
        WriteLog("Logs/one.log", {"#Format: RPQ", "#Source: {root}/Data/Sounds.rpq", "a"});
    EXPECT_EQ(Packs({Path("Logs/none.log"), log}, ikLog), Under({"Sounds.rpq"}));
}

// The list is what a real insertion writes: an extraction's own log, replayed through a project
// list, rebuilds exactly the listed packs.
TEST_F(OutputsTest, MatchesTheRun) {
    WritePacks();
    ASSERT_EQ(Run({Path("Data/Maps.rpq"), Path("Data/Sounds.rpq")}, ikPack, Path("Out")),
              RunOutcome::Completed);
    const std::string log = Path("Out/result.log");
    const std::vector<std::string> listed = Packs({log}, ikList);
    ASSERT_EQ(Run({log}, ikList, root_ + Native("/New")), RunOutcome::Completed);
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(root_ + Native("/New"))) {
        if (entry.path().extension() == ".rpq")
            written.push_back(entry.path().string());
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(listed, Under({"Maps.rpq", "Sounds.rpq"}));
    EXPECT_EQ(written, listed);
}

}  // namespace
}  // namespace rpq::test
