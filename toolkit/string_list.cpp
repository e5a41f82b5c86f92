/*
 * Keeps text as a vector of lines: SetText splits on CR LF, a lone CR or a lone LF, and Text ends
 * every line with CR LF. Loading reads the whole file through a MemoryStream; saving goes through
 * SaveFileAtomic. Get, Put and Delete raise EListError for an index outside 0 to Count() - 1.
 */
#include "toolkit/string_list.h"

#include <algorithm>

#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/streams.h"

namespace rpq {

const std::string& StringList::Get(int index) const {
    if (index < 0 || index >= Count())
        throw EListError(index);
    return lines_[static_cast<size_t>(index)];
}

void StringList::Put(int index, std::string line) {
    if (index < 0 || index >= Count())
        throw EListError(index);
    lines_[static_cast<size_t>(index)] = std::move(line);
}

void StringList::Delete(int index) {
    if (index < 0 || index >= Count())
        throw EListError(index);
    lines_.erase(lines_.begin() + index);
}

void StringList::SetText(std::string_view text) {
    lines_.clear();
    // Everything from the first NUL on is dropped.
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos)
        text = text.substr(0, nul);
    size_t start = 0;
    // A text that ends in a line end gives no empty last line: "a\nb\n" gives two lines, and an
    // empty text none.
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines_.emplace_back(text.substr(start));
            break;
        }
        lines_.emplace_back(text.substr(start, end - start));
        // CR LF is one line end; a lone CR or a lone LF is one too.
        start =
            end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
}

std::string StringList::Text() const {
    size_t total = 0;
    for (const auto& line : lines_)
        total += line.size() + 2;
    std::string text;
    text.reserve(total);
    for (const auto& line : lines_) {
        text += line;
        // The last line also gets CR LF, so lines that came from SetText come back the same
        // through Text and SetText.
        text += "\r\n";
    }
    return text;
}

void StringList::LoadFromFile(const std::string& path) {
    MemoryStream data;
    data.LoadFromFile(path);
    SetText(std::string_view(reinterpret_cast<const char*>(data.Data()),
                             static_cast<size_t>(data.Size())));
}

void StringList::SaveToFile(const std::string& path) const {
    const std::string text = Text();
    SaveFileAtomic(path, text.data(), text.size());
}

}  // namespace rpq
