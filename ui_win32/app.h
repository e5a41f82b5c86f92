// What the native windows share: their registration as top-level windows (each with its own
// keyboard accelerators), the message loop, and the end of the program when the last one closes.
#pragma once

#include <windows.h>

namespace rpq::win {

class TopWindow {
  public:
    virtual ~TopWindow() = default;
    // Handles `message` before it is dispatched (accelerators, dialog keys); true when it did.
    virtual bool PreTranslate(MSG& message) = 0;
};

// Called by a top-level window when it is created and destroyed.
void RegisterTopWindow(HWND window, TopWindow* handler);
void UnregisterTopWindow(HWND window);
// Hands `message` to the top-level window it is for; true when that window handled it.
bool PreTranslate(MSG& message);
// Whether the program ends (PostQuitMessage) once no top-level window is left; off for tests.
void QuitWhenLastWindowCloses(bool quit);
// Dispatches messages until WM_QUIT; its exit code.
int RunMessageLoop();

// Registers the window classes of the common controls and the rich edit the windows use.
void InitControls();

}  // namespace rpq::win
