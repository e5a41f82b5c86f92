/*
 * Thin wrappers over Win32 calls shared by the native windows. Text conversions and path queries
 * use the two-call pattern: the first call asks for the length, and the second fills a buffer of
 * that size. Settings live as string values under one HKCU key, and RememberedFolder keeps a
 * stored folder only while it still exists. DPI and fonts use the per-monitor functions when
 * user32 has them, and otherwise scale from the system's single DPI.
 */
#include "ui_win32/win32_util.h"

#include <cwctype>

namespace rpq::win {

std::wstring Widen(std::string_view utf8) {
    // An empty input returns early, since a length of zero makes the conversion call fail rather
    // than return zero; a failed length query also gives an empty result.
    if (utf8.empty())
        return {};
    const int size = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
    return wide;
}

std::string Narrow(std::wstring_view wide) {
    if (wide.empty())
        return {};
    const int size = static_cast<int>(wide.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::wstring WindowText(HWND window) {
    // One more character than the reported length holds the terminator; the text is then cut to
    // the count actually copied, which can be less than the reported length.
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring FileNameOf(const std::wstring& path) {
    const size_t at = path.find_last_of(L"\\/");
    // "C:\a\b.pak" gives "b.pak"; a path with no separator comes back whole.
    return at == std::wstring::npos ? path : path.substr(at + 1);
}

std::wstring FolderOf(const std::wstring& path) {
    const size_t at = path.find_last_of(L"\\/");
    // "C:\a\b.pak" gives "C:\a", "C:\x" gives "C:" with no trailing separator, and "b.pak" gives
    // an empty string.
    return at == std::wstring::npos ? std::wstring() : path.substr(0, at);
}

std::wstring FullPath(const std::wstring& path) {
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    // When the length query fails, the path is returned unchanged.
    if (size == 0)
        return path;
    std::wstring full(size, L'\0');
    // The first call's size counts the terminator, and the second returns the length without it,
    // so the resize drops the terminator.
    full.resize(GetFullPathNameW(path.c_str(), size, full.data(), nullptr));
    return full;
}

bool HasExtension(const std::wstring& path, std::wstring_view suffix) {
    if (path.size() < suffix.size())
        return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        // Only the path is lower-cased, so `suffix` must already be lower case: "A.PAK" matches
        // ".pak" but never ".PAK". An empty suffix matches any path.
        if (std::towlower(path[path.size() - suffix.size() + i]) != suffix[i])
            return false;
    }
    return true;
}

namespace {
constexpr const wchar_t* kSettingsKey = L"Software\\rpq";
}

std::wstring ReadSetting(const wchar_t* name) {
    wchar_t buffer[4096];
    DWORD bytes = sizeof(buffer) - sizeof(wchar_t);
    // Only string values are accepted; a missing value, another type, or text longer than the
    // buffer holds gives an empty string.
    if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_REG_SZ, nullptr, buffer,
                     &bytes) != ERROR_SUCCESS) {
        return {};
    }
    return std::wstring(buffer);
}

void WriteSetting(const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
        return;  // a setting that cannot be kept is only forgotten
    }
    // The byte count includes the terminating null. A failure to write is not reported.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

std::wstring RememberedFolder(const wchar_t* name) {
    const std::wstring folder = ReadSetting(name);
    if (folder.empty())
        return {};
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    // A stored path that is gone, or that now names a file, counts as not remembered.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    return folder;
}

UINT DpiOf(HWND window) {
    // Looked up at run time: systems before Windows 10 have no per-monitor dots per inch.
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    // Looked up once, on the first call, and kept for the process's lifetime.
    static const auto getDpi = reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpi && window) {
        const UINT dpi = getDpi(window);
        if (dpi != 0)
            return dpi;
    }
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // Used when the function is missing, no window is given, or it returns 0.
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

namespace {

LOGFONTW MessageFont(UINT dpi) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    using ForDpiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
    static const auto forDpi = reinterpret_cast<ForDpiFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "SystemParametersInfoForDpi")));
    if (forDpi && forDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi))
        return metrics.lfMessageFont;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
    LOGFONTW font = metrics.lfMessageFont;
    HDC screen = GetDC(nullptr);
    const int systemDpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // Metrics of the system DPI, rescaled: an lfHeight of -12 at system 96 becomes MulDiv(-12,
    // 144, 96) = -18 at 144.
    font.lfHeight = MulDiv(font.lfHeight, static_cast<int>(dpi), systemDpi > 0 ? systemDpi : 96);
    return font;
}

}  // namespace

HFONT CreateUiFont(UINT dpi) {
    const LOGFONTW font = MessageFont(dpi);
    return CreateFontIndirectW(&font);
}

HFONT CreateFixedFont(UINT dpi) {
    LOGFONTW font = MessageFont(dpi);
    // With lfWidth 0, the font mapper picks the width that suits the height kept from the message
    // font. FIXED_PITCH lets it fall back to another fixed-width face if Consolas is missing.
    font.lfWidth = 0;
    font.lfWeight = FW_NORMAL;
    font.lfItalic = FALSE;
    font.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    wcscpy_s(font.lfFaceName, L"Consolas");
    return CreateFontIndirectW(&font);
}

void SetFontOnChildren(HWND parent, HFONT font) {
    // EnumChildWindows visits every descendant, not only direct children. The font handle travels
    // in the LPARAM, so the lambda needs no capture and converts to the callback type; the caller
    // keeps ownership of the font.
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM value) -> BOOL {
            SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(value), TRUE);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(font));
}

std::wstring ListBoxItem(HWND list, int index) {
    const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
    // An index out of range gives LB_ERR, and then an empty string.
    if (length == LB_ERR)
        return {};
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT got = SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index),
                                     reinterpret_cast<LPARAM>(text.data()));
    text.resize(got == LB_ERR ? 0 : static_cast<size_t>(got));
    return text;
}

}  // namespace rpq::win
