// rpq-window-screenshot.exe: renders the batch window after a real extraction of the packs named,
// and the pack browser over the first of them with its first entry previewed, each to a 32-bit
// BMP of the window's client area as the screen shows it.
//
// usage: rpq-window-screenshot WINDOW.bmp BROWSER.bmp TARGET PACK...
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui_win32/app.h"
#include "ui_win32/main_window.h"
#include "ui_win32/pack_browser.h"
#include "ui_win32/win32_util.h"

namespace {

using namespace rpq::win;

// Answers every question without a dialog: the target folder given, Yes and OK.
class Unattended final : public Dialogs {
  public:
    // Every folder question gets `target`, so extraction runs into that folder without a dialog;
    // the other picker questions return nothing, as if cancelled.
    explicit Unattended(std::wstring target) : target_(std::move(target)) {}
    std::optional<OpenChoice> SelectLog(HWND, const FileDialogMemory&) override { return {}; }
    std::optional<std::wstring> SaveLST(HWND, const FileDialogMemory&) override { return {}; }
    std::optional<std::wstring> SaveRes(HWND, const FileDialogMemory&) override { return {}; }
    std::optional<std::wstring> SelectFolder(HWND, const std::wstring&,
                                             const std::wstring&) override {
        return target_;
    }
    std::optional<std::wstring> OpenPack(HWND, const std::wstring&) override { return {}; }
    std::vector<std::wstring> FilesToAdd(HWND, const std::wstring&) override { return {}; }
    std::optional<std::wstring> ReplacementFile(HWND, const std::wstring&,
                                                const std::wstring&) override {
        return {};
    }
    // MB_OK has no type bits, so a plain notice gets IDOK; any question (Yes/No, Yes/No/Cancel,
    // OK/Cancel) gets IDYES, which means an OK/Cancel box receives an answer it does not offer.
    int Message(HWND, const std::wstring&, const std::wstring&, UINT flags) override {
        return (flags & MB_TYPEMASK) == MB_OK ? IDOK : IDYES;
    }

  private:
    std::wstring target_;
};

// Runs the message loop until `done()` holds and at least `minimumMs` have passed, so windows get
// time to paint; after 60 seconds it returns whether or not `done()` ever held, and the caller
// goes on as if it had.
void Pump(const std::function<bool()>& done, int minimumMs) {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(60);
    for (;;) {
        MSG message;
        // Drains every queued message before checking the condition again; PreTranslate gets the
        // first look, and a message it takes is not translated or dispatched.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (PreTranslate(message))
                continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        const auto now = std::chrono::steady_clock::now();
        if ((done() && now - start >= std::chrono::milliseconds(minimumMs)) || now > deadline)
            return;
        // Sleeps until new input arrives or 20 ms pass, so the deadline and `done()` are still
        // checked while the queue is idle.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// The whole of `window` as the screen shows it (its caption and menu bar too), as a BMP file.
bool Capture(HWND window, const std::wstring& path) {
    RECT frame;
    GetWindowRect(window, &frame);
    const POINT origin = {frame.left, frame.top};
    // The frame includes the caption and borders, so the image covers the whole window, not only
    // its client area.
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // 32 bits per pixel makes every row a multiple of 4 bytes, so rows need no padding and the
    // pixel size is just width * height * 4; for 800 x 600 that is 1,920,000 bytes.
    info.bmiHeader.biHeight = height;  // bottom-up, as BMP files hold rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // The pixels come from the screen, not from the window, so anything covering the window is
    // captured too.
    BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
    // Makes GDI finish drawing into the section before `bits` is read.
    GdiFlush();
    const DWORD size = static_cast<DWORD>(width) * height * 4;
    BITMAPFILEHEADER file{};
    // The BMP signature; the pixels follow the two headers directly, with no colour table, so
    // bfOffBits is 14 + 40 = 54 and bfSize is 54 + size.
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    file.bfSize = file.bfOffBits + size;
    std::ofstream out(std::filesystem::path(path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof(file));
    out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof(info.bmiHeader));
    out.write(static_cast<const char*>(bits), size);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return static_cast<bool>(out);
}

}  // namespace

int main() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    // The program name, three paths and at least one pack make five arguments.
    if (count < 5) {
        std::fputs("usage: rpq-window-screenshot WINDOW.bmp BROWSER.bmp TARGET PACK...\n", stderr);
        return 2;
    }
    const std::wstring windowShot = argv[1], browserShot = argv[2], target = argv[3];
    // The arguments are copied into strings before LocalFree releases the array they point into.
    std::vector<std::wstring> packs(argv + 4, argv + count);
    LocalFree(argv);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    InitControls();
    try {
        MainWindow window(std::make_unique<Unattended>(target));
        window.Show(SW_SHOWNORMAL);
        window.AddFiles(packs);
        // Sent, not posted, so the run starts before Pump begins; Pump then waits until it ends,
        // and at least 500 ms.
        SendMessageW(window.Handle(), WM_COMMAND, kCmdRun, 0);
        Pump([&] { return !window.Running(); }, 500);
        if (!Capture(window.Handle(), windowShot))
            return 1;
        // Hidden so that it cannot cover the browser, since Capture copies whatever the screen
        // shows.
        ShowWindow(window.Handle(), SW_HIDE);

        // Built on the stack, so the browser must not delete itself when its window is destroyed.
        PackBrowser browser(std::make_unique<Unattended>(target), false);
        browser.Show(SW_SHOWNORMAL);
        if (!browser.Open(packs.front()))
            return 1;
        browser.SelectRow(0);
        // The condition always holds, so this only lets the browser paint its list and preview for
        // 500 ms.
        Pump([] { return true; }, 500);
        if (!Capture(browser.Handle(), browserShot))
            return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "rpq-window-screenshot: %s\n", error.what());
        return 1;
    }
    return 0;
}
