// The JSON documents that the commands print with --json. Every document is one object that
// opens with "format" ("rpq-list", ...) and "version"; docs/json.md describes each.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "toolkit/codepage.h"

namespace rpq::cli {

// Fields stay in the order they are set, the order docs/json.md lists them.
using Json = nlohmann::ordered_json;

// Raised when a document's fields change in a way a reader of the old ones would misread.
inline constexpr int kJsonVersion = 1;

// A new document: {"format": "rpq-<kind>", "version": 1}.
inline Json JsonDocument(std::string_view kind) {
    Json doc;
    doc["format"] = "rpq-" + std::string(kind);
    doc["version"] = kJsonVersion;
    return doc;
}

// The stored bytes of a name in lower-case hex, two digits a byte, so that entries whose decoded
// names print alike stay apart and a script can find the exact bytes.
inline std::string HexBytes(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// {"name": the stored bytes decoded from `names`, "name_bytes": HexBytes(stored)}.
inline Json JsonName(std::string_view stored, const CodePage& names) {
    return Json{{"name", names.Decode(stored)}, {"name_bytes", HexBytes(stored)}};
}

// Prints `doc` on standard output, indented by two, one document per run. Decoded names are
// UTF-8, except with --codepage raw, where they are the stored bytes: a byte sequence that is not
// UTF-8 becomes U+FFFD rather than an error or invalid JSON, and name_bytes keeps the exact bytes.
inline void PrintJson(const Json& doc) {
    const std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace rpq::cli
