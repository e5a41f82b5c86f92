/*
 * Keeps a count of the registered top-level windows and, on each one, a window property that
 * points at its handler. The shared message loop uses that property to give every message to the
 * handler of its root window first, and translates and dispatches only what the handler leaves.
 * When the last window unregisters and quitting is switched on, WM_QUIT is posted, which ends
 * RunMessageLoop.
 */
#include "ui_win32/app.h"

#include <commctrl.h>

namespace rpq::win {

namespace {

constexpr const wchar_t* kTopWindowProperty = L"rpq.TopWindow";
int openWindows = 0;
bool quitWhenLastCloses = false;

}  // namespace

void RegisterTopWindow(HWND window, TopWindow* handler) {
    SetPropW(window, kTopWindowProperty, handler);
    ++openWindows;
}

void UnregisterTopWindow(HWND window) {
    RemovePropW(window, kTopWindowProperty);
    // The count only falls to zero if every registration is balanced by one unregistration, and
    // quitting stays off unless switched on, so a test can close windows without ending its loop.
    if (--openWindows == 0 && quitWhenLastCloses)
        PostQuitMessage(0);
}

bool PreTranslate(MSG& message) {
    if (!message.hwnd)
        return false;
    // A message for a child control is routed to its top-level ancestor, and a root without the
    // property gives a null handler, so its messages are dispatched normally.
    HWND root = GetAncestor(message.hwnd, GA_ROOT);
    auto* handler = static_cast<TopWindow*>(GetPropW(root, kTopWindowProperty));
    return handler && handler->PreTranslate(message);
}

void QuitWhenLastWindowCloses(bool quit) {
    quitWhenLastCloses = quit;
}

int RunMessageLoop() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (PreTranslate(message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // When the loop ends on WM_QUIT, wParam holds the code passed to PostQuitMessage, which is 0
    // here.
    return static_cast<int>(message.wParam);
}

void InitControls() {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_BAR_CLASSES | ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES |
                     ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);
    // The rich edit of the results pane (RICHEDIT50W).
    LoadLibraryW(L"msftedit.dll");
}

}  // namespace rpq::win
