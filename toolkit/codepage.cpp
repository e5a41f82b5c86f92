/*
 * Converts stored name bytes to UTF-8 and back in one of three modes, which the constructor picks
 * once. Real code pages go through the platform layer, and a local UTF-8 validator chooses between
 * UTF-8 and cp1252 under "auto". Encode checks each converted result by decoding it again, so a
 * name is only stored in a form that reads back unchanged. The same validator drives upper-casing,
 * which tries an ASCII-only path before decoding code points. It also drives GuessCodePage, which
 * counts byte patterns over the names that fail validation.
 */
#include "toolkit/codepage.h"

#include <cstdint>

#include "toolkit/errors.h"
#include "toolkit/platform_internal.h"

namespace rpq {

namespace {

// "auto" reads a name that is not UTF-8 in the Western Windows code page.
const std::string kAutoFallback = "CP1252";

}  // namespace

CodePage::CodePage(std::string_view name) : name_(name) {
    if (name == "auto") {
        kind_ = Kind::Auto;
    } else if (name == "raw") {
        kind_ = Kind::Raw;
    } else {
        kind_ = Kind::Named;
        // The name is checked once here, so Decode and Encode pass name_ straight to the platform
        // layer.
        if (!platform::KnownCodePage(name_)) {
            throw Error("Unknown code page \"" + name_ +
                        "\" (try auto, raw, cp1252, cp1251, cp932, cp936, cp949, ...)");
        }
    }
}

std::string CodePage::Decode(std::string_view bytes) const {
    switch (kind_) {
        case Kind::Raw:
            return std::string(bytes);
        case Kind::Auto:
            if (IsValidUtf8(bytes))
                return std::string(bytes);
            // The true argument escapes undecodable bytes instead of refusing them, so one stray
            // byte does not fail the whole name.
            return *platform::DecodeCodePage(kAutoFallback, bytes, true);
        case Kind::Named:
            return *platform::DecodeCodePage(name_, bytes, true);
    }
    return std::string(bytes);
}

std::optional<std::string> CodePage::Encode(std::string_view text) const {
    switch (kind_) {
        case Kind::Raw:
            return std::string(text);
        case Kind::Auto: {
            if (!IsValidUtf8(text))
                return std::nullopt;
            // cp1252 where it holds the text and reads back as the same name.
            std::optional<std::string> ansi = platform::EncodeCodePage(kAutoFallback, text);
            // The round trip rejects a cp1252 form that Decode would read differently. For
            // example, "Ã©" encodes to C3 A9, which is valid UTF-8, so Decode returns "é" and the
            // text is stored as UTF-8 instead.
            if (ansi && Decode(*ansi) == text)
                return ansi;
            return std::string(text);
        }
        case Kind::Named: {
            if (!IsValidUtf8(text))
                return std::nullopt;
            std::optional<std::string> stored = platform::EncodeCodePage(name_, text);
            if (stored && Decode(*stored) != text)
                return std::nullopt;  // a lossy mapping is no mapping
            return stored;
        }
    }
    return std::nullopt;
}

namespace {

// Length of the well-formed UTF-8 sequence at s[i] and its code point, or 0.
size_t Utf8At(std::string_view s, size_t i, uint32_t& cp) {
    // Lead bytes 0xC0 and 0xC1 fall through to the rejecting branch because they could only begin
    // overlong two-byte forms. Bytes from 0xF5 upward would exceed U+10FFFF.
    const auto b = static_cast<unsigned char>(s[i]);
    size_t length = 0;
    uint32_t min = 0;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        length = 2, min = 0x80, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3, min = 0x800, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4, min = 0x10000, cp = b & 0x07;
    } else {
        return 0;
    }
    if (i + length > s.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (c & 0x3F);
    }
    // The min check rejects overlong forms such as E0 80 80 for U+0000. The other tests reject
    // surrogates and values past U+10FFFF, which are not scalar values.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

size_t Utf8SequenceLength(std::string_view s, size_t i) {
    uint32_t cp;
    return Utf8CodePointAt(s, i, cp);
}

size_t Utf8CodePointAt(std::string_view s, size_t i, uint32_t& cp) {
    // Utf8At reads s[i] without a bounds check, so i == size() must give 0 here.
    return i < s.size() ? Utf8At(s, i, cp) : 0;
}

bool IsValidUtf8(std::string_view s) {
    uint32_t cp;
    for (size_t i = 0; i < s.size();) {
        const size_t n = Utf8At(s, i, cp);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string UpperCaseUtf8(std::string_view s) {
    std::string out(s);
    bool ascii = true;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (static_cast<unsigned char>(c) >= 0x80)
            ascii = false;
    }
    // On this path the first loop has already upper-cased the copy in place.
    if (ascii)
        return out;  // the common case needs no locale
    out.clear();
    uint32_t cp;
    for (size_t i = 0; i < s.size();) {
        const size_t n = Utf8At(s, i, cp);
        if (n == 0) {
            // A byte that starts no valid sequence is copied unchanged, and scanning resumes at
            // the next byte.
            out += s[i++];
            continue;
        }
        AppendUtf8(out, UpperCaseCodePoint(cp));
        i += n;
    }
    return out;
}

namespace {

bool IsSjisLead(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
bool IsSjisTrail(unsigned char b) {
    return b >= 0x40 && b <= 0xFC && b != 0x7F;
}

}  // namespace

CodePageGuess GuessCodePage(const std::vector<std::string>& names) {
    bool ascii = true, utf8 = true;
    // Over the names that are not UTF-8: whether all read as Shift-JIS, its pairs, the pairs
    // with a kana or kanji lead byte, the bytes above 0x7F and those that touch another one.
    bool sjis = true;
    size_t pairs = 0, kanaLeads = 0, high = 0, touching = 0;
    for (const std::string& name : names) {
        for (char c : name)
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (IsValidUtf8(name))
            continue;
        utf8 = false;
        for (size_t i = 0; i < name.size(); ++i) {
            const auto b = static_cast<unsigned char>(name[i]);
            if (b < 0x80)
                continue;
            ++high;
            const bool before = i > 0 && static_cast<unsigned char>(name[i - 1]) >= 0x80;
            const bool after =
                i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80;
            if (before || after)
                ++touching;
        }
        // The loop condition includes sjis, so once a name fails, every later name skips this scan
        // and pairs stops growing.
        for (size_t i = 0; i < name.size() && sjis; ++i) {
            const auto b = static_cast<unsigned char>(name[i]);
            if (b < 0x80 || (b >= 0xA1 && b <= 0xDF))
                continue;  // ASCII, or a half-width katakana
            if (!IsSjisLead(b) || i + 1 == name.size() ||
                !IsSjisTrail(static_cast<unsigned char>(name[i + 1]))) {
                sjis = false;
                break;
            }
            ++pairs;
            if (b <= 0x9F)
                ++kanaLeads;
            ++i;
        }
    }
    if (ascii)
        return {"ascii", true};
    if (utf8)
        return {"utf-8", true};
    // Example: the bytes 82 A0 93 FA 96 7B form three pairs whose leads are all at or below 0x9F.
    // Since 3*2 > 3, the result is cp932.
    if (sjis && pairs > 0 && kanaLeads * 2 > pairs)
        return {"cp932", false};
    // Example: C4 EE EC has three high bytes that all touch a neighbour, and 6 > 3 gives cp1251.
    // "Caf" followed by E9 has one lone high byte, so it falls to cp1252.
    if (touching * 2 > high)
        return {"cp1251", false};
    return {"cp1252", false};
}

uint32_t UpperCaseCodePoint(uint32_t cp) {
    if (cp >= 'a' && cp <= 'z')
        return cp - ('a' - 'A');
    // Only code points above ASCII reach the platform's case mapping.
    return cp < 0x80 ? cp : platform::UpperCodePoint(cp);
}

uint32_t LowerCaseCodePoint(uint32_t cp) {
    if (cp >= 'A' && cp <= 'Z')
        return cp + ('a' - 'A');
    return cp < 0x80 ? cp : platform::LowerCodePoint(cp);
}

}  // namespace rpq
