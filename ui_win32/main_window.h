// The batch window "Extract\Insert Tool" with the Windows API's own controls: the tool bar that
// fills, prunes, saves and runs the input list, the list, the results pane (a rich edit) and the
// status area. A run goes to the core (RunBatch) on a worker thread; the core's feedback comes
// back to the window as posted messages, so the window stays live and Stop is asked between
// entries. Every question goes through a Dialogs.
#pragma once

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batch/result_log.h"
#include "batch/run.h"
#include "batch/run_state.h"
#include "toolkit/feedback.h"
#include "ui_win32/app.h"
#include "ui_win32/dialogs.h"

namespace rpq::win {

// The commands of the batch window (tool bar, buttons, menu and accelerators).
enum BatchCommand : int {
    kCmdAdd = 101,
    kCmdSaveList,
    kCmdRemove,
    kCmdRun,
    kCmdExit,
    kCmdStop,
    kCmdSaveResults,
    kCmdOpenPack,
    kCmdKeepGoing,
    kCmdCodePage,
    kCmdAbout,
};

// One event of the core's feedback on its way from the worker to the window.
struct RunEvent {
    enum Kind { Status, Progress, Result, Clear, EntryDone, InputBegins, InputEnds } What;
    std::string Text;
    int64_t Position = 0, Maximum = 0;
    EntryOutcome Outcome = EntryOutcome::Written;
};

// Events gathered on the worker and taken by the window: one posted message tells the window
// that events wait, however many there are, so that the window's message queue never fills.
class RunChannel {
  public:
    RunChannel(HWND window, UINT message) : window_(window), message_(message) {}
    void Push(RunEvent event);
    std::vector<RunEvent> Take();

  private:
    HWND window_;
    UINT message_;
    std::mutex mutex_;
    std::vector<RunEvent> events_;
    bool posted_ = false;
};

class MainWindow final : public TopWindow {
  public:
    // Creates the window (hidden until Show); with no dialogs given, the system's.
    explicit MainWindow(std::unique_ptr<Dialogs> dialogs = nullptr);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    void Show(int how);
    HWND Handle() const { return window_; }

    // Adds files named on the command line or dropped on the window, of the kind their
    // extension gives; files of no known kind, or of different kinds together, are refused with
    // a message. True when the list took them.
    bool AddFiles(const std::vector<std::wstring>& files);

    // Controls.
    HWND ToolBar = nullptr;
    HWND CodePageBox = nullptr;  // the code page of the entry names
    HWND KeepGoing = nullptr;    // continue with the next input after one fails
    HWND LogList = nullptr;
    HWND Results = nullptr;
    HWND GroupBox = nullptr;
    HWND CurrentMessage = nullptr;
    HWND Extracted = nullptr;
    HWND SaveLog = nullptr;
    HWND Stop = nullptr;
    HWND Progress = nullptr;

    TInputKind FKind = static_cast<TInputKind>(0);
    FileDialogMemory SelectLog, SaveLST, SaveRes;

    // What tests and the handlers read.
    bool Running() const { return running_; }
    bool ToolEnabled(int command) const;
    std::vector<std::wstring> InputPaths() const;
    std::vector<std::wstring> ResultLines() const;
    int ExtractedCount() const { return extracted_; }
    RunOutcome LastOutcome() const { return lastOutcome_; }
    // True once Stop was clicked (or the window asked to close) during the current run.
    bool StopRequested() const { return stop_.load(); }
    // Called on the worker once per entry (where the core lets a front end handle its events);
    // set only while no run is in progress. Tests use it to hold a run at a chosen point.
    void SetEntryHook(std::function<void()> hook) { entryHook_ = std::move(hook); }

    bool PreTranslate(MSG& message) override;

  private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT Handle(UINT message, WPARAM w, LPARAM l);
    void CreateControls();
    void CreateToolBar();
    void Layout();
    void ApplyDpi(UINT dpi);
    void Command(int id);

    void BAddLogClick();
    void BRemLogClick();
    void BSaveListClick();
    void BProcessClick();
    void StopClick();
    void SaveLogClick();
    void BExitClick();
    void OpenPackClick();
    void AboutClick();

    bool AddFilesOfKind(const std::vector<std::wstring>& files, TInputKind otherwise);
    bool AddInputs(const std::vector<std::wstring>& files, TInputKind kind);
    bool ConfirmOverwrites(RunRequest& request);
    void TakeEvents();
    void RunDone(LPARAM result);
    void SetListButtons(bool enabled);
    void EnableTool(int command, bool enabled);
    // Appends lines (separated by CR) to the results pane, in the error colour when `error`.
    void AppendResult(const std::wstring& lines, bool error);
    void MarkLastResultAsError();
    void SetStatus(const std::wstring& text);
    void SetProgress(int64_t position, int64_t maximum);
    void SetExtracted(int count);
    void ShowError(const std::string& message);
    int Ask(const std::wstring& text, const std::wstring& caption, UINT flags);
    bool ResultsEmpty() const;
    void DropFiles(HDROP drop);

    std::unique_ptr<Dialogs> dialogs_;
    HWND window_ = nullptr;
    HACCEL accelerators_ = nullptr;
    HFONT font_ = nullptr;
    HIMAGELIST images_ = nullptr, greyImages_ = nullptr;
    UINT dpi_ = 96;
    double listShare_ = 0.5;  // the list's part of the height the list and the results share
    int splitterTop_ = 0;     // where the bar between them lies, in client pixels
    bool dragging_ = false;

    std::unique_ptr<RunState> state_;
    std::unique_ptr<RunChannel> channel_;
    std::unique_ptr<Feedback> feedback_;
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::function<void()> entryHook_;
    bool running_ = false;
    bool closePending_ = false;
    bool listButtons_ = false;
    RunOutcome lastOutcome_ = RunOutcome::Empty;
    RunRequest request_;
    TInputKind handling_ = ikNone;  // the kind of the input being handled
    int extracted_ = 0;
    std::vector<std::pair<EntryOutcome, std::string>> damaged_;
};

}  // namespace rpq::win
