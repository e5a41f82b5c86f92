// Code pages through iconv, upper-casing through the C library's UTF-8 locale.
#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <cerrno>
#include <cstdio>

#include "toolkit/platform_internal.h"

namespace rpq::platform {

namespace {

// One conversion through iconv. Returns nullopt when `in` cannot be converted whole; with
// `escapeBad`, a byte that cannot be converted becomes "%XX" instead.
std::optional<std::string> Convert(const char* to, const char* from, std::string_view in,
                                   bool escapeBad) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out;
    char buffer[1024];
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    bool ok = true;
    while (srcLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buffer, static_cast<size_t>(dst - buffer));
        if (r != static_cast<size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL: a byte that does not decode here.
        if (!escapeBad) {
            ok = false;
            break;
        }
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(*src));
        out += escape;
        ++src;
        --srcLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
    }
    if (ok) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        iconv(cd, nullptr, nullptr, &dst, &dstLeft);  // flush a shift sequence, if any
        out.append(buffer, static_cast<size_t>(dst - buffer));
    }
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    return out;
}

}  // namespace

bool KnownCodePage(const std::string& name) {
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(cd);
    return true;
}

std::optional<std::string> DecodeCodePage(const std::string& name, std::string_view in,
                                          bool escapeBad) {
    return Convert("UTF-8", name.c_str(), in, escapeBad);
}

std::optional<std::string> EncodeCodePage(const std::string& name, std::string_view in) {
    return Convert(name.c_str(), "UTF-8", in, false);
}

namespace {

// The case rules of the C library's UTF-8 locale, through a locale object made once and never
// changed (the process's own locale is left as it is).
locale_t Utf8Locale() {
    static const locale_t utf8 =
        newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return utf8;
}

}  // namespace

uint32_t UpperCodePoint(uint32_t cp) {
    const locale_t utf8 = Utf8Locale();
    if (!utf8)
        return cp;
    return static_cast<uint32_t>(towupper_l(static_cast<wint_t>(cp), utf8));
}

uint32_t LowerCodePoint(uint32_t cp) {
    const locale_t utf8 = Utf8Locale();
    if (!utf8)
        return cp;
    return static_cast<uint32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
}

}  // namespace rpq::platform
