/*
 * Checks whether a name can serve as one Windows file name, and gives the form in which the
 * running system compares names. WindowsNameProblem tests forbidden bytes first, then a trailing
 * '.' or blank, then asks DeviceName about the stem; the first test that fails gives the message.
 * PlatformNameProblem runs that check only in a Windows build, and FileNameKey upper-cases only
 * there.
 */
#include "toolkit/names.h"

#include <array>

#include "toolkit/codepage.h"

namespace rpq {

namespace {

// Only ASCII letters change; bytes of multi-byte UTF-8 sequences stay as they are, which the
// superscript comparison below relies on.
std::string UpperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The device name that `name` opens on Windows, or "" when it is an ordinary name. The part
// before the first '.' counts, without blanks at its end.
std::string DeviceName(std::string_view name) {
    // Without a '.', find gives npos and substr takes the whole name; "nul .txt" gives the stem
    // "nul ", trimmed to "nul", then "NUL".
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    const std::string upper = UpperAscii(stem);
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
        upper == "CONOUT$")
        return upper;
    // A size of at least 4 keeps a bare "COM" ordinary; "COM10" fails the one-digit test below,
    // while a two-byte superscript makes "COM¹" five bytes long.
    if (upper.size() >= 4 && (upper.starts_with("COM") || upper.starts_with("LPT"))) {
        const std::string_view number = std::string_view(upper).substr(3);
        // A digit, or the superscripts one, two and three, which Windows takes as digits here.
        static constexpr std::array<std::string_view, 3> kSuperscripts = {"\xC2\xB9", "\xC2\xB2",
                                                                          "\xC2\xB3"};
        if (number.size() == 1 && number[0] >= '0' && number[0] <= '9')
            return upper;
        for (std::string_view s : kSuperscripts) {
            if (number == s)
                return upper;
        }
    }
    return std::string();
}

}  // namespace

std::optional<std::string> WindowsNameProblem(std::string_view name) {
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        // Tested byte by byte, so bytes at 0x80 and above, the parts of UTF-8 characters, are
        // never refused here.
        if (b < 0x20)
            return "Windows forbids control characters in file names";
        if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
            return std::string("Windows forbids '") + c + "' in file names";
    }
    if (!name.empty() && name.back() == '.')
        return "Windows drops a '.' at the end of a file name";
    if (!name.empty() && name.back() == ' ')
        return "Windows drops a blank at the end of a file name";
    // An extension does not free a device name: "con.txt" still gives "CON".
    if (const std::string device = DeviceName(name); !device.empty())
        return "Windows reserves the name " + device + " for a device";
    return std::nullopt;
}

std::optional<std::string> PlatformNameProblem(std::string_view name) {
#ifdef _WIN32
    return WindowsNameProblem(name);
#else
    (void)name;
    return std::nullopt;
#endif
}

std::string FileNameKey(std::string_view name) {
#ifdef _WIN32
    return UpperCaseUtf8(name);
#else
    return std::string(name);
#endif
}

}  // namespace rpq
