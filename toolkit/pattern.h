// Shell-style name patterns: '*' any run of characters, '?' one character, '[...]' one of a set
// ("[a-z]", "[!0-9]", '^' negates as '!' does), '\' takes the next character as it is. Letter
// case is ignored: two characters are equal when their upper-case forms are, by the rule the
// extension folders use (UpperCaseUtf8: "é*" matches "Éclair.txt"), and a character is in a set
// when it, its upper-case or its lower-case form is ("[a-z]" holds 'R', "[à-ÿ]" holds 'Ö').
//
// A character is what the names are made of: in UTF-8 names one encoded character, and a byte
// that starts no well-formed sequence is a character of its own, equal only to itself; in names
// kept as raw bytes one byte, with the ASCII letters' case ignored.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace rpq {

enum class PatternUnit { Utf8Character, Byte };

// A pattern read once, for matching many names.
class NamePattern {
  public:
    explicit NamePattern(std::string_view pattern, PatternUnit unit = PatternUnit::Utf8Character);

    bool Matches(std::string_view name) const;

  private:
    enum class Kind : uint8_t { Char, Any, Star, Set, NegatedSet };
    // Char: the character in Low (upper-cased in High); a set: its ranges at [First, First +
    // Count).
    struct Token {
        Kind TokenKind;
        uint32_t Low = 0, High = 0;
        uint32_t First = 0, Count = 0;
    };
    struct Range {
        uint32_t Low, High;
    };

    size_t Next(std::string_view s, size_t i, uint32_t& c) const;
    uint32_t Upper(uint32_t c) const;
    uint32_t Lower(uint32_t c) const;
    bool Accepts(const Token& token, uint32_t c) const;

    PatternUnit unit_;
    std::vector<Token> tokens_;
    std::vector<Range> ranges_;
};

}  // namespace rpq
