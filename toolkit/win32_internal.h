// Helpers of the Windows parts of the toolkit: UTF-8 and UTF-16, paths for the wide API, error
// texts. Not for use outside toolkit/.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace rpq::win32 {

// UTF-8 to UTF-16 and back; ill-formed input becomes U+FFFD.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// `path` (UTF-8, '\' or '/') as the wide API takes it: made absolute against the current
// directory, separators and "." and ".." resolved, and with the "\\?\" prefix (UNC paths with
// "\\?\UNC\"), so that no length limit of MAX_PATH applies and the name is taken as it stands.
std::wstring ApiPath(const std::string& path);

// The errno value that matches the Windows error `code` (ENOENT for ERROR_FILE_NOT_FOUND, ...),
// so that messages read as they do on other systems; EIO for anything else.
int ErrnoOf(DWORD code);
// The text of the Windows error `code`: the system's text of its errno value, as on POSIX.
std::string ErrorText(DWORD code);

}  // namespace rpq::win32
