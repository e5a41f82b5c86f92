// JSON text for the commands that print it (rpq list --json, rpq diff --json).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "toolkit/codepage.h"

namespace rpq::cli {

// A JSON string literal. Names are 8-bit text of unknown code page: well-formed UTF-8 passes
// unchanged, and every other byte above 0x7F is read as Latin-1 (\u00XX), so the output is
// always valid JSON.
inline std::string JsonString(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x80) {
            if (const size_t n = Utf8SequenceLength(s, i)) {
                out.append(s.substr(i, n));
                i += n;
                continue;
            }
        }
        char escape[8];
        switch (b) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (b < 0x20 || b >= 0x7F) {
                    std::snprintf(escape, sizeof escape, "\\u%04x", b);
                    out += escape;
                } else {
                    out += static_cast<char>(b);
                }
        }
        ++i;
    }
    return out + "\"";
}

}  // namespace rpq::cli
