// Generated English-like prose for the coder benchmarks and tests: words drawn with a Zipf-like
// bias from a fixed vocabulary, sentences, and lines of about 72 characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rpq::bench {

inline std::string MakeText(size_t size, uint64_t seed) {
    static const char* const kWords[] = {
        "the",      "of",      "and",     "to",       "a",       "in",       "is",     "it",
        "that",     "was",     "for",     "on",       "are",     "with",     "as",     "his",
        "they",     "be",      "at",      "one",      "have",    "this",     "from",   "or",
        "had",      "by",      "word",    "but",      "what",    "some",     "we",     "can",
        "out",      "other",   "were",    "all",      "there",   "when",     "up",     "use",
        "your",     "how",     "said",    "an",       "each",    "she",      "which",  "do",
        "their",    "time",    "if",      "will",     "way",     "about",    "many",   "then",
        "them",     "write",   "would",   "like",     "so",      "these",    "her",    "long",
        "make",     "thing",   "see",     "him",      "two",     "has",      "look",   "more",
        "day",      "could",   "go",      "come",     "did",     "number",   "sound",  "no",
        "most",     "people",  "my",      "over",     "know",    "water",    "than",   "call",
        "first",    "who",     "may",     "down",     "side",    "been",     "now",    "find",
        "texture",  "level",   "sprite",  "player",   "castle",  "dungeon",  "dragon", "armour",
        "sword",    "village", "quest",   "merchant", "lantern", "shadow",   "river",  "mountain",
        "forest",   "ancient", "magic",   "spell",    "potion",  "treasure", "gold",   "silver",
        "northern", "western", "beneath", "whisper",  "thunder", "harbour",
    };
    constexpr size_t kCount = sizeof kWords / sizeof kWords[0];
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::string text;
    text.reserve(size + 16);
    size_t lineStart = 0;
    bool capital = true;
    while (text.size() < size) {
        // The smaller of two draws: common words come far more often.
        const size_t a = next() % kCount, b = next() % kCount;
        std::string word = kWords[a < b ? a : b];
        if (capital)
            word[0] = static_cast<char>(word[0] - 'a' + 'A');
        capital = false;
        if (text.size() - lineStart + word.size() > 72) {
            text += '\n';
            lineStart = text.size();
        } else if (text.size() != lineStart) {
            text += ' ';
        }
        text += word;
        const uint64_t r = next() % 16;
        if (r == 0) {
            text += '.';
            capital = true;
        } else if (r == 1) {
            text += ',';
        }
    }
    text.resize(size);
    return text;
}

}  // namespace rpq::bench
