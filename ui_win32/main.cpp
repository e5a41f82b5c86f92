// rpq-window.exe: the batch window "Extract\Insert Tool". Files named on the command line start
// its list (packs, result logs or a project list, by their extension), and each pack named also
// opens in a pack browser of its own.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "rpq_version.h"
#include "toolkit/memory.h"
#include "ui_win32/app.h"
#include "ui_win32/main_window.h"
#include "ui_win32/pack_browser.h"
#include "ui_win32/win32_util.h"

namespace {

constexpr const wchar_t* kUsage =
    L"usage: rpq-window [FILE...]\n"
    L"\n"
    L"The window of rpq: extract .rpq resource packs into folders and rebuild them from the "
    L"edited files. FILEs start the list: packs (.rpq), result logs (.log) or a project list "
    L"(.lst), by their extension; each pack named also opens in a pack browser of its own.\n"
    L"\n"
    L"  -h, --help     Show this help\n"
    L"  --version      Show the version";

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show) {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> files;
    for (int i = 1; i < count; ++i)
        files.emplace_back(argv[i]);
    LocalFree(argv);
    if (files.size() == 1 && (files[0] == L"--help" || files[0] == L"-h")) {
        MessageBoxW(nullptr, kUsage, L"rpq-window", MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    if (files.size() == 1 && files[0] == L"--version") {
        MessageBoxW(nullptr, (L"rpq-window " + rpq::win::Widen(RPQ_VERSION)).c_str(), L"rpq-window",
                    MB_OK | MB_ICONINFORMATION);
        return 0;
    }

    rpq::KeepFreedMemory();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    rpq::win::InitControls();
    rpq::win::QuitWhenLastWindowCloses(true);
    int status = 0;
    try {
        rpq::win::MainWindow window;
        window.Show(show);
        if (!files.empty())
            window.AddFiles(files);
        // Each pack named also opens in a browser of its own, which deletes itself on closing.
        for (const std::wstring& file : files) {
            if (!rpq::win::HasExtension(file, L".rpq"))
                continue;
            auto* browser = new rpq::win::PackBrowser;
            browser->Show(SW_SHOWNORMAL);
            browser->Open(file);
        }
        status = rpq::win::RunMessageLoop();
    } catch (const std::exception& error) {
        MessageBoxW(nullptr, rpq::win::Widen(error.what()).c_str(), L"Error", MB_OK | MB_ICONERROR);
    }
    CoUninitialize();
    return status;
}
