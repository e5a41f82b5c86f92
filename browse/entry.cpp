/*
 * Derives what the browser shows and sorts by from an entry: the compression ratio, shown names
 * decoded from the stored bytes, and case-folded keys. FoldCase re-encodes each decoded code point
 * through AppendUtf8 after case mapping. DecodeEntryName fills every shown field from StoredName,
 * and MakeEntries uses it to build entries from a directory.
 */
#include "browse/entry.h"

#include "packs/extract.h"

namespace rpq {

// Example: 300 stored bytes for 1200 decoded gives 0.25. A pending file (stored size -1), an entry
// without data, or zero decoded bytes all give -1.
double BrowseEntry::Ratio() const {
    const int64_t stored = StoredSize();
    const int64_t decoded = DecodedSize();
    if (stored < 0 || !HasData() || decoded <= 0)
        return -1;
    return static_cast<double>(stored) / static_cast<double>(decoded);
}

namespace {

// Picks the byte count by range; for example, U+00E9 becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string FoldCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        const size_t n = Utf8CodePointAt(text, i, cp);
        // Invalid bytes pass through one at a time, so non-UTF-8 names still give a key.
        if (n == 0) {  // not UTF-8: the byte as it is
            out += text[i++];
            continue;
        }
        AppendUtf8(out, LowerCaseCodePoint(UpperCaseCodePoint(cp)));
        i += n;
    }
    return out;
}

void DecodeEntryName(BrowseEntry& entry, const CodePage& names) {
    entry.Name = names.Decode(entry.StoredName);
    const std::string extension = EntryExtension(entry.Name);
    // Drops the first character of EntryExtension's result, so ".tga" becomes "tga"; no extension
    // gives an empty one.
    entry.Extension = extension.empty() ? std::string() : extension.substr(1);
    entry.NameKey = FoldCase(entry.Name);
    entry.ExtensionKey = FoldCase(entry.Extension);
}

std::vector<BrowseEntry> MakeEntries(const std::vector<TPackEntry>& directory,
                                     const CodePage& names) {
    std::vector<BrowseEntry> entries(directory.size());
    for (uint32_t i = 0; i < directory.size(); ++i) {
        BrowseEntry& entry = entries[i];
        // Source is the record's index in the directory, which Plan passes on to the rebuild.
        entry.Source = i;
        entry.Record = directory[i];
        entry.StoredName = directory[i].EntryName();
        DecodeEntryName(entry, names);
    }
    return entries;
}

}  // namespace rpq
