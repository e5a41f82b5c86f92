// Entry names in the code page of the system that wrote the pack, as a user meets them: UTF-8
// file names on extraction, the original name bytes after a rebuild.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/batch_fixture.h"
#include "tests/support/process.h"
#include "tests/support/test_util.h"

namespace rpq::test {
namespace {

struct CodePageCase {
    const char* label;
    const char* codePage;  // given as --codepage; "" for the default
    std::string stored;    // the name's bytes in the pack
    std::string file;      // the file extraction writes, below the pack's folder
};

class CodePageNames : public BatchTest, public ::testing::WithParamInterface<CodePageCase> {
  protected:
    int Rpq(const std::string& args) {
        return RunProcess(RPQ_BINARY, ShellWords(args), root_, "", root_ + Native("/stdout.txt"),
                          root_ + Native("/stderr.txt"));
    }
};

class CodePageEdit : public CodePageNames {};

TEST_P(CodePageNames, ExtractWritesUtf8NamesAndInsertKeepsTheStoredBytes) {
    const CodePageCase& c = GetParam();
#ifdef _WIN32
    if (std::string_view(c.codePage) == "raw")
        GTEST_SKIP() << "raw name bytes that are not UTF-8 have no UTF-16 spelling: Windows "
                        "cannot name such a file";
#endif
    PackBuilder pack;
    pack.Add(c.stored, "the entry").Add("plain.txt", "plain");
    pack.Write(Path("in/names.rpq"));
    const std::string option =
        *c.codePage ? std::string("--codepage ") + c.codePage + " " : std::string();

    ASSERT_EQ(Rpq("extract " + option + "-C out in/names.rpq"), 0)
        << ReadFile(root_ + Native("/stderr.txt"));
    EXPECT_EQ(ReadFile(root_ + Native("/out/names/") + c.file), "the entry");
    EXPECT_EQ(ReadFile(root_ + Native("/stdout.txt")),
              c.file.substr(c.file.rfind('/') + 1) +
                  " decompressed sucessfully.\nplain.txt decompressed sucessfully.\n");

    // Edited and rebuilt: the new content under the very name bytes the pack had.
    WriteFile(root_ + Native("/out/names/") + c.file, "edited");
    ASSERT_EQ(Rpq("insert " + option + "-C new out/result.log"), 0)
        << ReadFile(root_ + Native("/stderr.txt"));
    PackBuilder expected;
    expected.Add(c.stored, "edited").Add("plain.txt", "plain");
    EXPECT_EQ(ReadFile(root_ + Native("/new/names.rpq")), expected.Build());
}

INSTANTIATE_TEST_SUITE_P(
    Names, CodePageNames,
    ::testing::Values(
        CodePageCase{"Cp1252ByDefault", "", "caf\xE9.tga", "TGA/caf\u00e9.tga"},
        CodePageCase{"Utf8ByDefault", "", "caf\u00e9.\u00e9", "\u00c9/caf\u00e9.\u00e9"},
        CodePageCase{"Cp1251", "cp1251", "\xCF\xF0\xE8\xE2\xE5\xF2.\xF2\xE5\xEA\xF1\xF2",
                     "\u0422\u0415\u041a\u0421\u0422/"
                     "\u041f\u0440\u0438\u0432\u0435\u0442.\u0442\u0435\u043a\u0441\u0442"},
        // The second byte of the second character is 0x5C, the byte of a backslash.
        CodePageCase{"Cp932", "cp932", "\x83\x65\x95\x5C.txt", "TXT/\u30c6\u8868.txt"},
        CodePageCase{"Raw", "raw", "caf\xE9.tga", "TGA/caf\xE9.tga"}),
    [](const ::testing::TestParamInfo<CodePageCase>& info) { return info.param.label; });

TEST_F(CodePageEdit, CreateAndRenameStoreNamesInTheChosenCodePage) {
    WriteFile(Path("src/\u041f\u0440\u0438\u0432\u0435\u0442.txt"), "privet");

    ASSERT_EQ(Rpq("create --codepage cp1251 ru.rpq src"), 0)
        << ReadFile(root_ + Native("/stderr.txt"));
    PackBuilder expected;
    expected.Add("\xCF\xF0\xE8\xE2\xE5\xF2.txt", "privet");
    EXPECT_EQ(ReadFile(Path("ru.rpq")), expected.Build());

    // Looked up by its decoded name, renamed to one encoded the same way.
    ASSERT_EQ(Rpq("rename --codepage cp1251 ru.rpq '\u041f\u0440\u0438\u0432\u0435\u0442.txt' "
                  "'\u041f\u043e\u043a\u0430.txt'"),
              0)
        << ReadFile(root_ + Native("/stderr.txt"));
    PackBuilder renamed;
    renamed.Add("\xCF\xEE\xEA\xE0.txt", "privet");
    EXPECT_EQ(ReadFile(Path("ru.rpq")), renamed.Build());

    // A name the code page cannot hold is refused, naming it, and nothing changes.
    EXPECT_EQ(Rpq("rename --codepage cp1251 ru.rpq '\u041f\u043e\u043a\u0430.txt' "
                  "'\u30c6.txt'"),
              1);
    EXPECT_EQ(ReadFile(root_ + Native("/stderr.txt")),
              "rpq: error: the name \"\u30c6.txt\" cannot be written in code page cp1251; choose "
              "another with --codepage\n");
    EXPECT_EQ(ReadFile(Path("ru.rpq")), renamed.Build());
}

// --include and --exclude as a user meets them: a pattern's characters are the names' characters,
// and with the raw code page the names' bytes.
TEST_F(CodePageEdit, PatternsMatchCharactersAndRawNamesMatchBytes) {
    PackBuilder pack;
    pack.Add("\u00c9clair.txt", "1").Add("\u00ff.dat", "2").Add("clair.txt", "3");
    pack.Add("\u00c9clair.dat", "4");
    pack.Write(Path("in/names.rpq"));
    struct {
        const char* options;
        std::vector<std::string> written;  // below the pack's folder, in pack order
    } const cases[] = {
        {"--include '?clair.txt'", {"TXT/\u00c9clair.txt"}},
        // U+00FF shares its first byte with U+00C9.
        {"--include '[\u00c9]*'", {"TXT/\u00c9clair.txt", "DAT/\u00c9clair.dat"}},
        {"--include '\u00e9*'", {"TXT/\u00c9clair.txt", "DAT/\u00c9clair.dat"}},
        {"--exclude '[!\u00e9]*'", {"TXT/\u00c9clair.txt", "DAT/\u00c9clair.dat"}},
        {"--include '*' --exclude '?clair.*'", {"DAT/\u00ff.dat", "TXT/clair.txt"}},
        {"--codepage raw --include '??clair.*'", {"TXT/\u00c9clair.txt", "DAT/\u00c9clair.dat"}},
        {"--codepage raw --include '[\u00c9]*'",
         {"TXT/\u00c9clair.txt", "DAT/\u00ff.dat", "DAT/\u00c9clair.dat"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        std::filesystem::remove_all(Path("out"));
        ASSERT_EQ(Rpq(std::string("extract -C out ") + c.options + " in/names.rpq"), 0)
            << ReadFile(root_ + Native("/stderr.txt"));
        std::string lines;
        for (const std::string& file : c.written)
            lines += file.substr(file.find('/') + 1) + " decompressed sucessfully.\n";
        EXPECT_EQ(ReadFile(root_ + Native("/stdout.txt")), lines);
        std::set<std::string> files;
        for (const std::string& path : Tree(root_ + Native("/out/names")))
            if (!path.ends_with('/'))
                files.insert(path);
        EXPECT_EQ(files, std::set<std::string>(c.written.begin(), c.written.end()));
    }
}

}  // namespace
}  // namespace rpq::test
