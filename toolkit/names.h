// What a file system of the running system refuses as one file name in a folder, beyond what
// every system refuses ("", ".", "..", '/' and NUL).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rpq {

// Why Windows cannot hold the UTF-8 text `name` as one file name, or nullopt when it can:
// a device name (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, also with an extension as in
// "nul.txt" or blanks before the dot), a name that ends in '.' or ' ' (Windows drops them, so the
// file would get another name), and the characters < > : " / \ | ? * and controls (below 0x20).
// A pure function, the same on every system.
std::optional<std::string> WindowsNameProblem(std::string_view name);

// The rule of the system the program runs on: WindowsNameProblem on Windows, nullopt elsewhere.
std::optional<std::string> PlatformNameProblem(std::string_view name);

// The form in which the running system compares file names: two names of one folder with equal
// keys are one file. The name itself on POSIX; on Windows, whose file systems ignore case, the
// name upper-cased by Unicode's simple mapping.
std::string FileNameKey(std::string_view name);

}  // namespace rpq
