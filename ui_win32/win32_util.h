// Small helpers of the native window: UTF-8 and UTF-16, window texts, the settings kept in the
// registry (HKCU\Software\rpq), scaling by the monitor's dots per inch, and the fonts.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace rpq::win {

// UTF-8 to UTF-16 and back; ill-formed input becomes U+FFFD.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

std::wstring WindowText(HWND window);
// The part of `path` after its last '\' or '/'.
std::wstring FileNameOf(const std::wstring& path);
// The part before it; empty when there is none.
std::wstring FolderOf(const std::wstring& path);
// `path` made absolute against the current directory.
std::wstring FullPath(const std::wstring& path);
// `path` lower-cased ends in `suffix` (lower case, with its dot).
bool HasExtension(const std::wstring& path, std::wstring_view suffix);

// A value under HKCU\Software\rpq; empty when it is not there.
std::wstring ReadSetting(const wchar_t* name);
void WriteSetting(const wchar_t* name, const std::wstring& value);
// A folder kept under `name` that still exists; empty otherwise.
std::wstring RememberedFolder(const wchar_t* name);

// The dots per inch of the monitor the window is on (96 where the system cannot tell).
UINT DpiOf(HWND window);
inline int Scale(int pixels, UINT dpi) {
    return MulDiv(pixels, static_cast<int>(dpi), 96);
}
// The system's message font at `dpi`, and a fixed-width font of the same height.
HFONT CreateUiFont(UINT dpi);
HFONT CreateFixedFont(UINT dpi);
// Sets `font` on every child of `parent`.
void SetFontOnChildren(HWND parent, HFONT font);

// The text of a list box's item.
std::wstring ListBoxItem(HWND list, int index);

}  // namespace rpq::win
