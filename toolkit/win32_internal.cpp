/*
 * Converts between UTF-8 and UTF-16 for the wide Windows API, rewrites paths into the absolute
 * prefixed form that API takes, and maps Windows error codes onto errno values. Widen and Narrow
 * each ask for the output length first and then convert into a string of exactly that size;
 * ApiPath builds on Widen, and ErrorText on ErrnoOf.
 */
#include "toolkit/win32_internal.h"

#include <cerrno>
#include <vector>

#include "toolkit/errors.h"

namespace rpq::win32 {

std::wstring Widen(std::string_view utf8) {
    if (utf8.empty())
        return std::wstring();
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string Narrow(std::wstring_view wide) {
    if (wide.empty())
        return std::string();
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                          nullptr, nullptr);
    return utf8;
}

std::wstring ApiPath(const std::string& path) {
    std::wstring wide = Widen(path);
    if (wide.starts_with(L"\\\\?\\"))
        return wide;
    // The full path resolves "." and ".." and turns '/' into '\', which the prefix would not.
    const DWORD need = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (need == 0)
        return wide;
    std::wstring full(need, L'\0');
    const DWORD got = ::GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
    if (got == 0 || got >= need)
        return wide;
    full.resize(got);
    if (full.starts_with(L"\\\\.\\") || full.starts_with(L"\\\\?\\"))
        return full;  // a device, or already prefixed
    // A UNC path such as \\server\share\a.txt becomes \\?\UNC\server\share\a.txt: its two leading
    // backslashes are replaced by the UNC prefix.
    if (full.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    // A drive path: with current directory C:\work, "sub/../a.txt" resolves to C:\work\a.txt and
    // is returned as \\?\C:\work\a.txt. Any other form comes back absolute but without a prefix.
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\')
        return L"\\\\?\\" + full;
    return full;
}

// Several Windows codes collapse onto one errno; for example, the five not-found and bad-network
// codes all become ENOENT.
int ErrnoOf(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_CANNOT_MAKE:
            return EACCES;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EBUSY;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        default:
            return EIO;
    }
}

std::string ErrorText(DWORD code) {
    return SystemErrorText(ErrnoOf(code));
}

}  // namespace rpq::win32
