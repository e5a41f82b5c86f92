// The result log and project list: line grammar, the shared tables, and line recognition.
//
// A result log is CR LF text of format lines ("#Format: RPQ"), source lines ("#Source: <pack>")
// and target lines ("#Target ARC(RLE): <file>"). A project list is one input path per line.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/string_list.h"

namespace rpq {

// What an input is and, during a replay, which format a log names. Stored in one byte.
enum TInputKind : uint8_t {
    ikLog = 1,   // a result log chosen directly
    ikPack = 2,  // a resource pack
    ikList = 3,  // a project list (its entries are result logs)
    ikNone = 4,  // no format named
};

// The three tables share their positions with the three filters of the input dialog
// (1 packs, 2 project lists, 3 result logs); index 0 here is filter 1.
inline constexpr std::array<std::string_view, 3> FormatNames = {"RPQ", "", ""};
inline constexpr std::array<std::string_view, 3> LineKeywords = {"#Format:", "#Source:", "#Target"};
inline constexpr std::array<TInputKind, 3> FilterKinds = {ikPack, ikList, ikLog};

inline constexpr std::string_view kFormatPrefix = "#Format: ";
inline constexpr std::string_view kSourcePrefix = "#Source: ";
inline constexpr std::string_view kTargetPrefix = "#Target ARC(RLE): ";

// The name of the log a run saves into its target folder.
inline constexpr std::string_view kResultLogName = "result.log";

// The longest first word, format name or source path a reader takes (its buffer holds 256
// bytes with the terminating NUL).
inline constexpr size_t kMaxWord = 255;

// The first white-space-delimited word of `line` (white space: blank, tab, vertical tab, form
// feed); nullopt when the line has none. A word longer than kMaxWord is cut to kMaxWord.
std::optional<std::string> FirstWord(std::string_view line);

// The position 0..2 in LineKeywords of the line's keyword, or -1 for a text line.
int FindKeyword(std::string_view line);

// What follows the keyword of a keyword line and the one character after it. The keyword is the
// line's first word, so blanks before it are skipped: "  #Format: RPQ" has the argument "RPQ".
std::string KeywordArgument(std::string_view line, int keyword);

// The replacement path of a target line: the text after its first ':' and the one character
// behind it (a line without ':' loses only its first character).
std::string ReplacementPath(std::string_view line);

// The path a source line names: its whole argument without the white space around it, so paths
// with blanks and paths of any length read back as they were written.
std::string SourcePath(std::string_view argument);

// The folder that holds `file`, as an absolute path: relative paths inside a log or list are
// taken from there, wherever the process happens to be.
std::string FolderOf(const std::string& file);
// `path` made absolute against `folder` when it is relative; an empty path stays empty.
std::string ResolveAgainst(const std::string& path, const std::string& folder);

// The lines of a result log or project list. A UTF-8 byte order mark at the start of the file is
// not part of its first line.
void LoadLogLines(const std::string& path, StringList& lines);

// The entries of a project list: every line that is not blank, made absolute against the folder
// of the list itself. `asWritten`, when given, receives the same entries as the list holds them.
std::vector<std::string> LoadProjectList(const std::string& path,
                                         std::vector<std::string>* asWritten = nullptr);

// A source line met while a log is walked: the pack it names and the format in force there.
struct LogSource {
    int Line = 0;                // the source line's position
    TInputKind Format = ikNone;  // named by the latest format line; ikNone before any
    std::string Pack;            // the source pack, made absolute against the log's folder

    // The end of the target lines a rebuild of a pack with `withData` entries holding data takes:
    // one line for each, but never past the log's last line.
    int TargetEnd(uint32_t withData, int lineCount) const;
};

// What a walk of a log does at each of its steps; every hook does nothing unless overridden.
class LogVisitor {
  public:
    virtual ~LogVisitor() = default;
    // Before the step at `line`; the count of lines is `lineCount`.
    virtual void BeforeStep(int /*line*/, int /*lineCount*/) {}
    // At a source line: returns the first line after the target lines it took (source.Line + 1
    // when it took none).
    virtual int Source(const LogSource& source) { return source.Line + 1; }
    // After the step that began at `line`; the walk goes on at `next`.
    virtual void AfterStep(int /*line*/, int /*next*/, int /*lineCount*/) {}
};

// Walks the lines of a log in order, the one grammar of every reader of logs: a format line sets
// the format in force, a source line is handed to the visitor with its pack resolved against
// `folder`, and the visitor says how many target lines its group took. Lines no group took
// (text lines, stray target lines) ask for nothing.
void WalkLog(const StringList& lines, const std::string& folder, LogVisitor& visitor);
// The same walk for a reader that looks only at the source lines.
void WalkLog(const StringList& lines, const std::string& folder,
             const std::function<int(const LogSource&)>& source);

// The format code of a name: the FilterKinds entry at the position of the first equal
// FormatNames entry (exact, case-sensitive), ikNone for any other name and for the empty name
// (a format line without a name names no format).
TInputKind FormatCode(std::string_view name);

// The kind of input a file's extension names (".rpq" a pack, ".lst" a project list, ".log" a
// result log, letter case ignored); ikNone for any other file.
TInputKind InputKindOfFile(std::string_view path);

// The format name of a run whose list was filled through dialog filter `filterIndex` (1..3);
// "" for an index outside 1..3.
std::string_view FormatNameForFilter(int filterIndex);
// The filter position (1..3) whose FilterKinds entry is `kind`; 0 when none is.
int FilterIndexForKind(TInputKind kind);

}  // namespace rpq
