#include "toolkit/pattern.h"

#include "toolkit/codepage.h"

namespace rpq {

namespace {

// A byte that starts no well-formed UTF-8 sequence stands for itself above every code point,
// so that it never equals a character nor falls in a range of them.
constexpr uint32_t kLoneByte = 0x110000;

}  // namespace

size_t NamePattern::Next(std::string_view s, size_t i, uint32_t& c) const {
    const auto byte = static_cast<unsigned char>(s[i]);
    if (unit_ == PatternUnit::Byte) {
        c = byte;
        return 1;
    }
    const size_t length = Utf8CodePointAt(s, i, c);
    if (length != 0)
        return length;
    c = kLoneByte + byte;
    return 1;
}

uint32_t NamePattern::Upper(uint32_t c) const {
    if (c >= kLoneByte || (unit_ == PatternUnit::Byte && c >= 0x80))
        return c;
    return UpperCaseCodePoint(c);
}

uint32_t NamePattern::Lower(uint32_t c) const {
    if (c >= kLoneByte || (unit_ == PatternUnit::Byte && c >= 0x80))
        return c;
    return LowerCaseCodePoint(c);
}

NamePattern::NamePattern(std::string_view pattern, PatternUnit unit) : unit_(unit) {
    size_t p = 0;
    // The character at p, taking a '\' with what follows it as that character.
    auto literal = [&](uint32_t& c) {
        if (pattern[p] == '\\' && p + 1 < pattern.size())
            ++p;
        p += Next(pattern, p, c);
    };
    while (p < pattern.size()) {
        const char pc = pattern[p];
        if (pc == '*') {
            ++p;
            if (tokens_.empty() || tokens_.back().TokenKind != Kind::Star)
                tokens_.push_back({Kind::Star});
            continue;
        }
        if (pc == '?') {
            ++p;
            tokens_.push_back({Kind::Any});
            continue;
        }
        if (pc == '[') {
            // A set runs to the first ']' that is not its first member; one without its ']'
            // is a plain '['.
            const size_t start = p;
            p = start + 1;
            const bool negate = p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^');
            if (negate)
                ++p;
            const size_t first = ranges_.size();
            bool closed = false;
            for (bool firstMember = true; p < pattern.size(); firstMember = false) {
                if (pattern[p] == ']' && !firstMember) {
                    ++p;
                    closed = true;
                    break;
                }
                uint32_t low, high;
                literal(low);
                high = low;
                if (p + 1 < pattern.size() && pattern[p] == '-' && pattern[p + 1] != ']') {
                    ++p;
                    literal(high);
                }
                ranges_.push_back({low, high});
            }
            if (closed) {
                tokens_.push_back({negate ? Kind::NegatedSet : Kind::Set, 0, 0,
                                   static_cast<uint32_t>(first),
                                   static_cast<uint32_t>(ranges_.size() - first)});
                continue;
            }
            ranges_.resize(first);
            p = start + 1;
            tokens_.push_back({Kind::Char, '[', '['});
            continue;
        }
        uint32_t c;
        literal(c);
        tokens_.push_back({Kind::Char, c, Upper(c)});
    }
}

bool NamePattern::Accepts(const Token& token, uint32_t c) const {
    switch (token.TokenKind) {
        case Kind::Any:
            return true;
        case Kind::Char:
            return c == token.Low || Upper(c) == token.High;
        case Kind::Set:
        case Kind::NegatedSet: {
            // Each case form against the ranges as written: folding a range's ends instead
            // would stretch "[à-ÿ]" to "[À-Ÿ]", which holds 'Ā' (U+0100) and most of Latin
            // Extended-A.
            const uint32_t forms[] = {c, Upper(c), Lower(c)};
            bool found = false;
            for (uint32_t i = token.First; i < token.First + token.Count && !found; ++i) {
                const Range& r = ranges_[i];
                for (const uint32_t form : forms)
                    found = found || (form >= r.Low && form <= r.High);
            }
            return found != (token.TokenKind == Kind::NegatedSet);
        }
        case Kind::Star:
            break;
    }
    return false;
}

bool NamePattern::Matches(std::string_view name) const {
    // Iterative matching with one backtrack point: the token after the last '*' and the name
    // position it was last tried at.
    constexpr size_t kNone = static_cast<size_t>(-1);
    size_t n = 0, t = 0;
    size_t starT = kNone, starN = 0;
    while (n < name.size()) {
        if (t < tokens_.size()) {
            const Token& token = tokens_[t];
            if (token.TokenKind == Kind::Star) {
                starT = ++t;
                starN = n;
                continue;
            }
            uint32_t c;
            const size_t length = Next(name, n, c);
            if (Accepts(token, c)) {
                ++t;
                n += length;
                continue;
            }
        }
        if (starT == kNone)
            return false;
        t = starT;
        uint32_t skipped;
        starN += Next(name, starN, skipped);
        n = starN;
    }
    while (t < tokens_.size() && tokens_[t].TokenKind == Kind::Star)
        ++t;
    return t == tokens_.size();
}

}  // namespace rpq
