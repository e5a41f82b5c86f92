/*
 * Reads the lines of result logs and project lists, and walks a log the way every reader of one
 * does. FirstWord and FindKeyword sort a line by its first word against LineKeywords,
 * KeywordArgument, SourcePath and ReplacementPath cut the paths out, and FolderOf and
 * ResolveAgainst make those paths absolute against the log's own folder. WalkLog carries the
 * format in force from a format line to the source lines after it. The visitor's Source says where
 * the walk goes on, so a rebuild takes its target lines. The last three functions convert between
 * format names, filter positions and input kinds through the shared table index.
 */
#include "batch/result_log.h"

#include <algorithm>

#include "toolkit/files.h"

namespace rpq {

namespace {

// The white space that separates words in a log line. A NUL cannot occur: loading a file stops
// at the first one.
bool IsWhite(char c) {
    // CR and LF are not counted as white space.
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

}  // namespace

std::optional<std::string> FirstWord(std::string_view line) {
    size_t begin = 0;
    while (begin < line.size() && IsWhite(line[begin]))
        ++begin;
    // Both an empty line and a line of white space only end here with no word.
    if (begin == line.size())
        return std::nullopt;
    size_t end = begin;
    while (end < line.size() && !IsWhite(line[end]))
        ++end;
    // The readers' word buffer holds kMaxWord characters; a longer word is cut rather than
    // allowed to run past it. A cut keyword matches nothing, and a cut source path names a file
    // that the open then reports.
    return std::string(line.substr(begin, std::min(end - begin, kMaxWord)));
}

int FindKeyword(std::string_view line) {
    const std::optional<std::string> word = FirstWord(line);
    if (!word)
        return -1;
    // The comparison is exact and case-sensitive: the first word of "#Target ARC(RLE): x" is
    // "#Target", which matches, but "#target" gives -1, a text line.
    for (size_t i = 0; i < LineKeywords.size(); ++i) {
        if (*word == LineKeywords[i])
            return static_cast<int>(i);
    }
    return -1;
}

std::string KeywordArgument(std::string_view line, int keyword) {
    size_t begin = 0;
    while (begin < line.size() && IsWhite(line[begin]))
        ++begin;
    // Only one character after the keyword is skipped, whatever it is. For "  #Format: RPQ": begin
    // 2, plus the 8 characters of "#Format:", plus 1, gives 11, so the argument is "RPQ".
    const size_t skip = begin + LineKeywords.at(static_cast<size_t>(keyword)).size() + 1;
    if (line.size() <= skip)
        return {};
    return std::string(line.substr(skip));
}

namespace {

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && IsWhite(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsWhite(s.back()))
        s.remove_suffix(1);
    return s;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::string ReplacementPath(std::string_view line) {
    const size_t colon = line.find(':');
    // Without ':' only the first character goes.
    const size_t start = colon == std::string_view::npos ? 1 : colon + 2;
    if (start >= line.size())
        return {};
    return std::string(line.substr(start));
}

std::string FolderOf(const std::string& file) {
    const std::string folder = ExtractFileDir(ExpandFileName(file));
    return folder.empty() ? std::string(1, PathDelim) : folder;
}

std::string ResolveAgainst(const std::string& path, const std::string& folder) {
    return path.empty() ? path : ExpandFileName(path, folder);
}

std::string SourcePath(std::string_view argument) {
    return std::string(Trimmed(argument));
}

void LoadLogLines(const std::string& path, StringList& lines) {
    lines.LoadFromFile(path);
    // Only a mark at the very start of the file is dropped. The same bytes inside any later line
    // stay.
    if (!lines.Empty() && lines.Get(0).starts_with(kByteOrderMark))
        lines.Put(0, lines.Get(0).substr(kByteOrderMark.size()));
}

std::vector<std::string> LoadProjectList(const std::string& path,
                                         std::vector<std::string>* asWritten) {
    StringList lines;
    LoadLogLines(path, lines);
    const std::string folder = FolderOf(path);
    std::vector<std::string> entries;
    for (const std::string& line : lines.Lines()) {
        // Lines of white space only are skipped. Other lines are resolved as written, so blanks
        // around a path stay part of it.
        if (Trimmed(line).empty())
            continue;
        entries.push_back(ResolveAgainst(line, folder));
        if (asWritten)
            asWritten->push_back(line);
    }
    return entries;
}

int LogSource::TargetEnd(uint32_t withData, int lineCount) const {
    return static_cast<int>(
        std::min<int64_t>(static_cast<int64_t>(Line) + 1 + withData, lineCount));
}

void WalkLog(const StringList& lines, const std::string& folder, LogVisitor& visitor) {
    constexpr int kFormatKeyword = 0;
    constexpr int kSourceKeyword = 1;
    TInputKind format = ikNone;
    // The count is read afresh at every step.
    for (int line = 0; line < lines.Count();) {
        visitor.BeforeStep(line, lines.Count());
        int next = line + 1;
        const std::string& text = lines.Get(line);
        const int keyword = FindKeyword(text);
        if (keyword == kFormatKeyword) {
            // Only the argument's first word is taken: "#Format: RPQ x" sets the format to pack,
            // and "#Format:" with no argument sets ikNone.
            format = FormatCode(FirstWord(KeywordArgument(text, keyword)).value_or(""));
        } else if (keyword == kSourceKeyword) {
            const LogSource source{
                line, format, ResolveAgainst(SourcePath(KeywordArgument(text, keyword)), folder)};
            // The max keeps the walk moving forward even when a visitor returns a line at or
            // before this one.
            next = std::max(visitor.Source(source), line + 1);
        }
        visitor.AfterStep(line, next, lines.Count());
        line = next;
    }
}

void WalkLog(const StringList& lines, const std::string& folder,
             const std::function<int(const LogSource&)>& source) {
    struct Sources final : LogVisitor {
        const std::function<int(const LogSource&)>& source;
        explicit Sources(const std::function<int(const LogSource&)>& s) : source(s) {}
        int Source(const LogSource& s) override { return source(s); }
    } visitor(source);
    WalkLog(lines, folder, visitor);
}

TInputKind FormatCode(std::string_view name) {
    // A line without a name names no format; the empty table entries of the list and log filters
    // are not names a line can give.
    if (name.empty())
        return ikNone;
    for (size_t i = 0; i < FormatNames.size(); ++i) {
        if (name == FormatNames[i])
            return FilterKinds[i];
    }
    return ikNone;
}

std::string_view FormatNameForFilter(int filterIndex) {
    // Filter 1 gives "RPQ". Filters 2 and 3 give "" from their empty table entries.
    if (filterIndex < 1 || filterIndex > static_cast<int>(FormatNames.size()))
        return {};
    return FormatNames[static_cast<size_t>(filterIndex - 1)];
}

TInputKind InputKindOfFile(std::string_view path) {
    const std::string name = AnsiUpperCase(ExtractFileName(path));
    auto endsWith = [&](std::string_view extension) {
        // The name is upper-cased first, so "a.Rpq" ends with ".RPQ".
        return name.size() >= extension.size() &&
               std::string_view(name).substr(name.size() - extension.size()) == extension;
    };
    if (endsWith(".RPQ"))
        return ikPack;
    if (endsWith(".LST"))
        return ikList;
    if (endsWith(".LOG"))
        return ikLog;
    return ikNone;
}

int FilterIndexForKind(TInputKind kind) {
    for (size_t i = 0; i < FilterKinds.size(); ++i) {
        // ikNone appears in no entry, so it gives 0.
        if (FilterKinds[i] == kind)
            return static_cast<int>(i) + 1;
    }
    return 0;
}

}  // namespace rpq
