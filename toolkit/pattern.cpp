#include "toolkit/pattern.h"

namespace rpq {

namespace {

char Fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Matches `c` against the set that starts after '[' at pattern[p]; leaves `p` after the ']'.
// A set without its ']' is taken as a plain '['.
bool MatchSet(std::string_view pattern, size_t& p, char c, bool& wellFormed) {
    size_t i = p;
    const bool negate = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negate)
        ++i;
    bool found = false;
    bool first = true;
    while (i < pattern.size() && (first || pattern[i] != ']')) {
        first = false;
        char lo = pattern[i];
        if (lo == '\\' && i + 1 < pattern.size())
            lo = pattern[++i];
        char hi = lo;
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            hi = pattern[i + 2];
            i += 2;
        }
        if (Fold(c) >= Fold(lo) && Fold(c) <= Fold(hi))
            found = true;
        ++i;
    }
    wellFormed = i < pattern.size();
    if (!wellFormed)
        return c == '[';
    p = i + 1;
    return found != negate;
}

}  // namespace

bool MatchesPattern(std::string_view name, std::string_view pattern) {
    // Iterative matching with one backtrack point: the last '*' and where it was tried.
    size_t n = 0, p = 0;
    size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size()) {
            const char pc = pattern[p];
            if (pc == '*') {
                starP = ++p;
                starN = n;
                continue;
            }
            if (pc == '?') {
                ++p, ++n;
                continue;
            }
            if (pc == '[') {
                size_t q = p + 1;
                bool wellFormed = true;
                if (MatchSet(pattern, q, name[n], wellFormed)) {
                    p = wellFormed ? q : p + 1;
                    ++n;
                    continue;
                }
            } else {
                size_t q = p;
                char literal = pc;
                if (pc == '\\' && q + 1 < pattern.size())
                    literal = pattern[++q];
                if (Fold(literal) == Fold(name[n])) {
                    p = q + 1;
                    ++n;
                    continue;
                }
            }
        }
        if (starP == std::string_view::npos)
            return false;
        p = starP;
        n = ++starN;
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

}  // namespace rpq
