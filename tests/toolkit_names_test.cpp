// The file names Windows refuses: the rule itself, the same on every system, and the rule of the
// system the tests run on.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "toolkit/names.h"

namespace rpq {
namespace {

struct NameCase {
    const char* name;
    const char* problem;  // nullptr: Windows takes the name as it is
};

const NameCase kNameCases[] = {
    {"tree.tga", nullptr},
    {"readme", nullptr},
    {"\xC3\xA4rger.txt", nullptr},  // UTF-8 is no problem
    {".hidden", nullptr},
    {"a b.tga", nullptr},
    {"console.txt", nullptr},  // only the whole device name counts
    {"nul1.txt", nullptr},
    {"com10", nullptr},
    {"lpt", nullptr},
    {"x.con", nullptr},  // an extension that is a device name is not one
    {"CON", "Windows reserves the name CON for a device"},
    {"prn.tga", "Windows reserves the name PRN for a device"},
    {"Aux.b.c", "Windows reserves the name AUX for a device"},
    {"nul.txt", "Windows reserves the name NUL for a device"},
    {"NUL .txt", "Windows reserves the name NUL for a device"},  // blanks before the dot
    {"com1", "Windows reserves the name COM1 for a device"},
    {"COM0.dat", "Windows reserves the name COM0 for a device"},
    {"lpt9.wav", "Windows reserves the name LPT9 for a device"},
    {"COM\xC2\xB9.txt", "Windows reserves the name COM\xC2\xB9 for a device"},
    {"conin$", "Windows reserves the name CONIN$ for a device"},
    {"trail.", "Windows drops a '.' at the end of a file name"},
    {"trail ", "Windows drops a blank at the end of a file name"},
    {"nul.", "Windows drops a '.' at the end of a file name"},
    {"a<b", "Windows forbids '<' in file names"},
    {"a>b", "Windows forbids '>' in file names"},
    {"c:tree.tga", "Windows forbids ':' in file names"},
    {"say \"hi\"", "Windows forbids '\"' in file names"},
    {"a/b", "Windows forbids '/' in file names"},
    {"dir\\tree.tga", "Windows forbids '\\' in file names"},
    {"a|b", "Windows forbids '|' in file names"},
    {"what?", "Windows forbids '?' in file names"},
    {"*.tga", "Windows forbids '*' in file names"},
    {"tab\there", "Windows forbids control characters in file names"},
    {"\x1F", "Windows forbids control characters in file names"},
};

TEST(WindowsNameProblem, NamesTheReasonForEveryForbiddenName) {
    for (const NameCase& c : kNameCases) {
        const std::optional<std::string> problem = WindowsNameProblem(c.name);
        if (c.problem == nullptr)
            EXPECT_EQ(problem, std::nullopt) << c.name;
        else
            EXPECT_EQ(problem, std::optional<std::string>(c.problem)) << c.name;
    }
}

TEST(PlatformNameProblem, IsWindowsRuleOnWindowsAndNoRuleElsewhere) {
    for (const NameCase& c : kNameCases) {
#ifdef _WIN32
        EXPECT_EQ(PlatformNameProblem(c.name), WindowsNameProblem(c.name)) << c.name;
#else
        EXPECT_EQ(PlatformNameProblem(c.name), std::nullopt) << c.name;
#endif
    }
}

}  // namespace
}  // namespace rpq
