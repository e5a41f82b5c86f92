// Entry names are 8-bit text in the code page of the system that wrote the pack. A CodePage
// turns such names into UTF-8 (for file names, terminals and the window) and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rpq {

class CodePage {
  public:
    // "auto": a name that is valid UTF-8 is taken as it is, any other is read as cp1252;
    // "raw": the bytes as they are, both ways;
    // or any code page the system's conversion library knows ("cp1251", "cp932", "cp936", ...).
    // Raises Error("Unknown code page ...") for a name it does not know.
    explicit CodePage(std::string_view name);
    CodePage() : CodePage("auto") {}

    const std::string& Name() const { return name_; }
    bool IsRaw() const { return kind_ == Kind::Raw; }

    // The stored bytes as UTF-8. A byte that cannot be decoded becomes "%XX" (its hex value),
    // so that different names stay different.
    std::string Decode(std::string_view bytes) const;
    // UTF-8 text as the bytes to store; nullopt when the code page cannot hold it. "auto" stores
    // cp1252 where that holds the text and reads back the same, UTF-8 otherwise.
    std::optional<std::string> Encode(std::string_view text) const;

  private:
    enum class Kind { Auto, Raw, Named };
    std::string name_;
    Kind kind_ = Kind::Auto;
};

// The code page a set of stored names was most likely written in.
struct CodePageGuess {
    std::string Name;      // "ascii", "utf-8", or a code page name: "cp932", "cp1251", "cp1252"
    bool Certain = false;  // true for "ascii" and "utf-8", which every name is valid in
};
// "ascii" when every byte is below 0x80 (also for no names), "utf-8" when every name is valid
// UTF-8, else a guess from the bytes of the names that are not: "cp932" when they read as
// Shift-JIS pairs whose lead bytes are mostly those of kana and kanji (0x81-0x9F), "cp1251" when
// most bytes above 0x7F stand next to another one (Cyrillic words are spelt with them only, the
// accented letters of Western names stand alone), "cp1252" otherwise.
CodePageGuess GuessCodePage(const std::vector<std::string>& names);

// Length of the well-formed UTF-8 sequence at s[i] (1 for ASCII), or 0 when there is none.
size_t Utf8SequenceLength(std::string_view s, size_t i);
// The same, with the sequence's code point in `cp` when there is one.
size_t Utf8CodePointAt(std::string_view s, size_t i, uint32_t& cp);
// True when `s` is well-formed UTF-8.
bool IsValidUtf8(std::string_view s);
// UTF-8 text upper-cased by Unicode's simple case rules ("é" gives "É"); bytes that are not
// UTF-8 pass unchanged.
std::string UpperCaseUtf8(std::string_view s);
// One code point upper-cased by the rule UpperCaseUtf8 applies to each, and lower-cased by the
// same rules.
uint32_t UpperCaseCodePoint(uint32_t cp);
uint32_t LowerCaseCodePoint(uint32_t cp);

}  // namespace rpq
