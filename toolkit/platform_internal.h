// What the portable parts of the toolkit ask of the system-specific parts (*_posix.cpp,
// *_win32.cpp). Not for use outside toolkit/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rpq::platform {

// ---- code pages ---------------------------------------------------------------------------

// True when the system's conversion knows the code page `name` ("cp1251", "CP932", ...).
bool KnownCodePage(const std::string& name);
// The bytes `in` of code page `name` as UTF-8. nullopt when they cannot be converted whole;
// with `escapeBad`, a byte that cannot be converted becomes "%XX" instead.
std::optional<std::string> DecodeCodePage(const std::string& name, std::string_view in,
                                          bool escapeBad);
// The UTF-8 text `in` in code page `name`; nullopt when the code page cannot hold it all.
std::optional<std::string> EncodeCodePage(const std::string& name, std::string_view in);
// The simple upper-case mapping of the code point `cp` (at or above 0x80).
uint32_t UpperCodePoint(uint32_t cp);
// The simple lower-case mapping of the code point `cp` (at or above 0x80).
uint32_t LowerCodePoint(uint32_t cp);

// ---- standard input -----------------------------------------------------------------------

// One read of at most `count` bytes from standard input: how many came (0 at its end), or -1 with
// errno.
int64_t ReadStandardInputSome(void* buffer, size_t count);
// Moves standard input's position back by `count` bytes; false where it cannot (a pipe).
bool SeekStandardInputBack(size_t count);
// One write of at most `count` bytes to standard output: how many went, or -1 with errno.
int64_t WriteStandardOutputSome(const void* data, size_t count);

// ---- temporary files ----------------------------------------------------------------------

// An AtomicFile's temporary file is "." <final name> "." <6 letters or digits> ".rpq-tmp".
inline constexpr std::string_view kTempSuffix = ".rpq-tmp";
bool IsTemporaryName(std::string_view name);
// The hidden stem of the temporary files beside `path`: "dir/.name." (the separator and the
// folder as `path` has them).
std::string HiddenStem(const std::string& path);
// The next candidate name for a temporary file: `stem` + 6 characters + `suffix`, from a
// per-process counter mixed with the process id.
std::string NextTemporaryName(const std::string& stem, std::string_view suffix);
// This process's id.
uint64_t ProcessId();

// Raises EFCreateError for `path` when what stands there is not for a new file to replace: a
// folder, or a symbolic link (replacing the link would not write where its owner meant).
void CheckReplaceable(const std::string& path);

}  // namespace rpq::platform
