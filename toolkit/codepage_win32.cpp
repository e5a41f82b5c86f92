// Code pages through the system's conversion functions (MultiByteToWideChar and
// WideCharToMultiByte), upper-casing through the invariant locale's case rules.
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "toolkit/platform_internal.h"
#include "toolkit/win32_internal.h"

namespace rpq::platform {

namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The code page number of `name`: "cp1251", "windows-1251", "ibm437", "1252", or one of the
// common names of the conversion library used on other systems; 0 when there is none.
UINT CodePageNumber(const std::string& name) {
    static const struct {
        const char* name;
        UINT number;
    } kNames[] = {
        {"utf-8", CP_UTF8},     {"utf8", CP_UTF8},     {"latin1", 28591},     {"iso-8859-1", 28591},
        {"iso8859-1", 28591},   {"iso-8859-2", 28592}, {"iso-8859-5", 28595}, {"iso-8859-7", 28597},
        {"iso-8859-15", 28605}, {"koi8-r", 20866},     {"koi8-u", 21866},     {"shift_jis", 932},
        {"shift-jis", 932},     {"sjis", 932},         {"ms932", 932},        {"euc-jp", 20932},
        {"gbk", 936},           {"gb2312", 936},       {"gb18030", 54936},    {"big5", 950},
        {"euc-kr", 51949},      {"uhc", 949},          {"ascii", 20127},      {"us-ascii", 20127},
    };
    const std::string lower = Lower(name);
    for (const auto& entry : kNames) {
        if (lower == entry.name)
            return entry.number;
    }
    std::string_view digits = lower;
    for (std::string_view prefix : {"windows-", "cp-", "cp", "ibm-", "ibm", "ms-"}) {
        if (digits.starts_with(prefix)) {
            digits.remove_prefix(prefix.size());
            break;
        }
    }
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        return 0;
    return static_cast<UINT>(std::strtoul(std::string(digits).c_str(), nullptr, 10));
}

// The ANSI code pages of Windows leave a few bytes undefined (0x81 in cp1252); the system maps
// them to the C1 control with the same number, where the conversion library used on other
// systems refuses them. They are taken as undecodable here too, so names read the same.
bool UndefinedInAnsiCodePage(UINT cp, unsigned char byte, const std::wstring& decoded) {
    const bool ansi = (cp >= 1250 && cp <= 1258) || cp == 874;
    return ansi && byte >= 0x80 && decoded.size() == 1 && decoded[0] >= 0x80 && decoded[0] <= 0x9F;
}

// One character of code page `cp` (`size` bytes at `bytes`) as UTF-16; false when it is none.
bool DecodeOne(UINT cp, const char* bytes, int size, std::wstring& out) {
    wchar_t buffer[8];
    const int n = ::MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes, size, buffer, 8);
    if (n <= 0)
        return false;
    out.assign(buffer, static_cast<size_t>(n));
    return !(size == 1 && UndefinedInAnsiCodePage(cp, static_cast<unsigned char>(bytes[0]), out));
}

}  // namespace

bool KnownCodePage(const std::string& name) {
    const UINT cp = CodePageNumber(name);
    return cp != 0 && ::IsValidCodePage(cp);
}

std::optional<std::string> DecodeCodePage(const std::string& name, std::string_view in,
                                          bool escapeBad) {
    const UINT cp = CodePageNumber(name);
    if (cp == CP_UTF8) {
        // Decoded in one piece; a name that is not UTF-8 is escaped byte by byte below.
        const int n = ::MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, in.data(),
                                            static_cast<int>(in.size()), nullptr, 0);
        if (n > 0 || in.empty())
            return std::string(in);
    }
    // Character by character, so that a byte that does not decode can be escaped on its own.
    CPINFO info{};
    const bool doubleByte = ::GetCPInfo(cp, &info) && info.MaxCharSize == 2;
    std::string out;
    std::wstring wide;
    for (size_t i = 0; i < in.size();) {
        int size = 1;
        if (doubleByte && i + 1 < in.size() && ::IsDBCSLeadByteEx(cp, static_cast<BYTE>(in[i])))
            size = 2;
        if (DecodeOne(cp, in.data() + i, size, wide)) {
            out += win32::Narrow(wide);
            i += static_cast<size_t>(size);
            continue;
        }
        if (!escapeBad)
            return std::nullopt;
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(in[i]));
        out += escape;
        ++i;
    }
    return out;
}

std::optional<std::string> EncodeCodePage(const std::string& name, std::string_view in) {
    const UINT cp = CodePageNumber(name);
    const std::wstring wide = win32::Widen(in);
    if (wide.empty())
        return std::string();
    if (cp == CP_UTF8)
        return win32::Narrow(wide);
    BOOL lossy = FALSE;
    // UTF-7 and UTF-8 take no default character; every other code page does.
    const int n = ::WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, wide.data(),
                                        static_cast<int>(wide.size()), nullptr, 0, nullptr, &lossy);
    if (n <= 0 || lossy)
        return std::nullopt;
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                          out.data(), n, nullptr, &lossy);
    if (lossy)
        return std::nullopt;
    return out;
}

namespace {

uint32_t MapCodePoint(uint32_t cp, DWORD how) {
    if (cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return cp;  // outside the basic plane: left as it is
    wchar_t in = static_cast<wchar_t>(cp), out = in;
    if (::LCMapStringEx(LOCALE_NAME_INVARIANT, how, &in, 1, &out, 1, nullptr, nullptr, 0) != 1)
        return cp;
    return out;
}

}  // namespace

uint32_t UpperCodePoint(uint32_t cp) {
    return MapCodePoint(cp, LCMAP_UPPERCASE);
}

uint32_t LowerCodePoint(uint32_t cp) {
    return MapCodePoint(cp, LCMAP_LOWERCASE);
}

}  // namespace rpq::platform
