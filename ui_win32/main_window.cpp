/*
 * Runs the batch window: a list of inputs of one kind (packs, result logs, or the logs a project
 * list names), options for the names' code page and for going on after errors, a Rich Edit results
 * pane and a status area. A run is prepared on the UI thread: target folder, code page, and
 * questions about replacing or overwriting files. RunBatch then works on a worker thread. Its
 * feedback is queued in a RunChannel, which posts one kMsgRunEvents message per batch for
 * TakeEvents to drain, and the worker ends by posting kMsgRunDone with a heap RunResult that
 * RunDone takes over. Every question and message goes through Ask and so through the Dialogs
 * object; running_ holds the list and the tool bar from the start of a run until RunDone.
 */
#include "ui_win32/main_window.h"

#include <commctrl.h>
#include <richedit.h>
#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <functional>

#include "batch/preflight.h"
#include "batch/result_log.h"
#include "rpq_version.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/string_list.h"
#include "ui_win32/pack_browser.h"
#include "ui_win32/resource.h"
#include "ui_win32/win32_util.h"

namespace rpq::win {

namespace {

constexpr const wchar_t* kClassName = L"RpqBatchWindow";
constexpr const wchar_t* kCaption = L"Extract\\Insert Tool";
constexpr int kWidth = 688;
constexpr int kHeight = 453;
// Private messages in the WM_APP range. kMsgRunEvents carries nothing and only says the channel
// has events waiting; kMsgRunDone carries a RunResult pointer in lParam, which the receiver then
// owns.
constexpr UINT kMsgRunEvents = WM_APP + 1;
constexpr UINT kMsgRunDone = WM_APP + 2;
// The items added to the window's system menu (their low four bits are the system's).
constexpr UINT kSysOpenPack = 0x1010;
// The low four bits are zero because WM_SYSCOMMAND's handler masks wParam with 0xFFF0 before
// comparing it with these ids.
constexpr UINT kSysAbout = 0x1020;

// Registry values of the folders last used and of the names' code page.
constexpr const wchar_t* kInputsFolder = L"InputsFolder";
constexpr const wchar_t* kListFolder = L"ListFolder";
constexpr const wchar_t* kResultsFolder = L"ResultsFolder";
constexpr const wchar_t* kTargetFolder = L"TargetFolder";
constexpr const wchar_t* kCodePage = L"CodePage";

// The order of these commands is the order of the tool-bar buttons and of their pictures: button i
// shows icon IDI_TB_ADD + i (or IDI_TB_ADD_GREY + i when disabled), so the five icons in the
// resources must follow this order.
constexpr int kToolCommands[] = {kCmdAdd, kCmdSaveList, kCmdRemove, kCmdRun, kCmdExit};

// Text for the tool bar's tooltips, looked up from the command id the tooltip names. The strings
// are literals, so the pointer handed to the tooltip stays valid after the call returns.
const wchar_t* ToolTip(UINT_PTR command) {
    switch (command) {
        case kCmdAdd:
            return L"Add packs, result logs or a project list (Ctrl+O)";
        case kCmdSaveList:
            return L"Save the list as a project list";
        case kCmdRemove:
            return L"Remove the selected entries (Delete)";
        case kCmdRun:
            return L"Run: extract the packs or insert from the logs into a target folder (F5)";
        case kCmdExit:
            return L"Exit (Ctrl+Q)";
        default:
            return L"";
    }
}

// Describes what the list holds, for the question asked before replacing it. With count 3 and
// ikLog it gives "3 result logs"; any kind that is neither a pack nor a log, ikList included, uses
// the project-list wording.
std::wstring Holding(size_t count, TInputKind kind) {
    const std::wstring n = std::to_wstring(count);
    switch (kind) {
        case ikPack:
            return count == 1 ? L"1 pack" : n + L" packs";
        case ikLog:
            return count == 1 ? L"1 result log" : n + L" result logs";
        default:
            return count == 1 ? L"1 result log of a project list"
                              : n + L" result logs of a project list";
    }
}

const wchar_t* Chosen(TInputKind kind) {
    switch (kind) {
        case ikPack:
            return L"the chosen packs";
        case ikList:
            return L"the logs of the chosen project list";
        default:
            return L"the chosen result logs";
    }
}

// Maps a filter of the input dialog to an input kind. The all-inputs filter and any unknown index
// give ikNone, so for those the file's extension alone decides, and a file without a known
// extension is refused.
TInputKind KindOfFilter(int filter) {
    switch (filter) {
        case kPacksFilter:
            return ikPack;
        case kListsFilter:
            return ikList;
        case kLogsFilter:
            return ikLog;
        default:
            return ikNone;
    }
}

std::string Entries(size_t count) {
    return count == 1 ? "1 entry" : std::to_string(count) + " entries";
}

// The first few of `names` with `separator` between, and how many more there are.
std::string FirstOf(const std::vector<std::string>& names, const std::string& separator) {
    // For 7 names a to g with ", " this gives "a, b, c, d, e, and 2 more"; with 5 names or fewer,
    // every name is listed and nothing is appended.
    constexpr size_t kShown = 5;
    std::string text;
    for (size_t i = 0; i < names.size() && i < kShown; ++i)
        text += (i ? separator : "") + names[i];
    if (names.size() > kShown)
        text += separator + "and " + std::to_string(names.size() - kShown) + " more";
    return text;
}

// "2 entries had the wrong size: a.tga, b.wav", and the same for damaged stored data a rebuild
// kept.
std::string DamageSummary(const std::vector<std::pair<EntryOutcome, std::string>>& damaged) {
    // Splits the damaged entries by outcome: WrongSize into one list, every other outcome into the
    // kept-damaged list.
    std::vector<std::string> wrongSize, keptDamaged;
    for (const auto& [outcome, name] : damaged)
        (outcome == EntryOutcome::WrongSize ? wrongSize : keptDamaged).push_back(name);
    std::string text;
    // With two wrong sizes and one kept entry: "2 entries had the wrong size: a.tga, b.wav; 1
    // entry kept damaged stored data: c.bin". An empty input gives an empty string, which callers
    // read as "no damage".
    if (!wrongSize.empty())
        text = Entries(wrongSize.size()) + " had the wrong size: " + FirstOf(wrongSize, ", ");
    if (!keptDamaged.empty()) {
        text += (text.empty() ? "" : "; ") + Entries(keptDamaged.size()) +
                " kept damaged stored data: " + FirstOf(keptDamaged, ", ");
    }
    return text;
}

// The core's feedback on the worker thread: every event goes to the window through the channel;
// a stop asked for in the window is seen between entries.
class PostingFeedback final : public Feedback {
  public:
    // Keeps references, not copies: the channel, the stop flag and the hook are members of the
    // window, which must outlive this object and the worker that calls it. Because the hook is
    // held by reference, a hook assigned to the window's member later is still seen here.
    PostingFeedback(RunChannel& channel, const std::atomic<bool>& stop,
                    const std::function<void()>& entryHook)
        : channel_(channel), stop_(stop), entryHook_(entryHook) {}

    // Each callback copies its text into the event, because the string_view it receives need not
    // outlive the call while the event waits in the channel.
    void CurrentMessage(std::string_view text) override {
        channel_.Push({RunEvent::Status, std::string(text)});
    }
    void Progress(int64_t position, int64_t maximum) override {
        // A Progress event has no text; the UI keeps only the last of several progress events that
        // arrive in a row.
        channel_.Push({RunEvent::Progress, {}, position, maximum});
    }
    void Results(std::string_view line) override {
        channel_.Push({RunEvent::Result, std::string(line)});
    }
    void ClearResults() override { channel_.Push({RunEvent::Clear, {}}); }
    // The window has its own thread: nothing to let it do here but the hook, if one is set.
    void ProcessMessages() override {
        // Runs on the worker thread, between entries, and only when a hook has been set.
        if (entryHook_)
            entryHook_();
    }
    void EntryDone(EntryOutcome outcome, std::string_view name) override {
        channel_.Push({RunEvent::EntryDone, std::string(name), 0, 0, outcome});
    }
    void InputBegins(std::string_view path) override {
        channel_.Push({RunEvent::InputBegins, std::string(path)});
    }
    void InputEnds(std::string_view path) override {
        channel_.Push({RunEvent::InputEnds, std::string(path)});
    }
    // Read on the worker thread; StopClick sets the flag on the UI thread, and the core stops at
    // its next check.
    bool StopRequested() const override { return stop_.load(); }

  private:
    RunChannel& channel_;
    const std::atomic<bool>& stop_;
    const std::function<void()>& entryHook_;
};

// What the worker hands back when the run has ended.
struct RunResult {
    // Outcome stays Empty when the run threw. RunDone then looks at Failed and Error instead.
    RunOutcome Outcome = RunOutcome::Empty;
    std::vector<InputFailure> Failures;
    bool Failed = false;
    std::string Error;
};

// Rich Edit's EM_STREAMOUT callback: the cookie is the std::string being built, each chunk of
// bytes is appended to it, and returning 0 with *written set to the full count tells the control
// to go on.
DWORD CALLBACK StreamOut(DWORD_PTR cookie, LPBYTE bytes, LONG count, LONG* written) {
    reinterpret_cast<std::string*>(cookie)->append(reinterpret_cast<const char*>(bytes),
                                                   static_cast<size_t>(count));
    *written = count;
    return 0;
}

}  // namespace

void RunChannel::Push(RunEvent event) {
    // Called from the worker thread; the mutex guards the queue and the posted flag against Take
    // on the UI thread.
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    // At most one kMsgRunEvents message waits at a time: events pushed before the window calls
    // Take ride on the message already posted. If PostMessageW fails, posted_ stays false and the
    // next Push tries again.
    if (!posted_)
        posted_ = PostMessageW(window_, message_, 0, 0) != FALSE;
}

std::vector<RunEvent> RunChannel::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clearing posted_ under the same lock means that a Push arriving after this Take posts a
    // fresh message, so no event is left without one.
    posted_ = false;
    return std::exchange(events_, {});
}

// With no Dialogs given, the window uses the system's own dialogs.
MainWindow::MainWindow(std::unique_ptr<Dialogs> dialogs)
    : dialogs_(dialogs ? std::move(dialogs) : std::make_unique<ShellDialogs>()) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    // The class is registered once per process; later windows find it already there and reuse it.
    if (!GetClassInfoExW(instance, kClassName, &windowClass)) {
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = Proc;
        windowClass.hInstance = instance;
        windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_APP));
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = kClassName;
        RegisterClassExW(&windowClass);
    }
    state_ = std::make_unique<RunState>();
    // Passing this as the creation parameter lets Proc set window_ during WM_NCCREATE, before
    // CreateWindowExW returns. The return value is therefore not stored here.
    CreateWindowExW(WS_EX_ACCEPTFILES | WS_EX_CONTROLPARENT, kClassName, kCaption,
                    WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, kWidth, kHeight, nullptr,
                    nullptr, instance, this);
    // window_ is null if creation stopped before WM_NCCREATE reached Proc, or if WM_DESTROY
    // cleared it during creation.
    if (!window_)
        throw Error("Cannot create the window");
    // The channel and the feedback need the window handle to post to, so they are created only
    // once the window exists.
    channel_ = std::make_unique<RunChannel>(window_, kMsgRunEvents);
    feedback_ = std::make_unique<PostingFeedback>(*channel_, stop_, entryHook_);

    const ACCEL keys[] = {
        {FCONTROL | FVIRTKEY, 'O', kCmdAdd},
        {FCONTROL | FSHIFT | FVIRTKEY, 'O', kCmdOpenPack},
        {FVIRTKEY, VK_DELETE, kCmdRemove},
        {FVIRTKEY, VK_F5, kCmdRun},
        {FCONTROL | FVIRTKEY, 'R', kCmdRun},
        {FVIRTKEY, VK_ESCAPE, kCmdStop},
        {FCONTROL | FVIRTKEY, 'S', kCmdSaveResults},
        {FCONTROL | FVIRTKEY, 'Q', kCmdExit},
    };
    // Ctrl+R is a second key for Run besides F5. PreTranslate applies this table; Command then
    // checks that the matching button is enabled.
    accelerators_ = CreateAcceleratorTableW(const_cast<ACCEL*>(keys), std::size(keys));

    // The window's size at its monitor's scale, centred on that monitor's work area.
    dpi_ = DpiOf(window_);
    // The client area is kWidth by kHeight at the monitor's DPI; AdjustWindowRectEx grows it to
    // the outer frame size.
    RECT frame = {0, 0, Scale(kWidth, dpi_), Scale(kHeight, dpi_)};
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, TRUE, WS_EX_ACCEPTFILES);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    // Centres the window on the work area. For example, with a work area 1920 wide from x 0 and a
    // frame 700 wide, the left edge is (1920 - 700) / 2 = 610.
    SetWindowPos(window_, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    // The controls are created before ApplyDpi because ApplyDpi sets their font and ends with
    // Layout, which places them.
    CreateControls();
    ApplyDpi(dpi_);
    // The window's menu (its icon's) also opens a pack in a browser and shows the About box.
    HMENU system = GetSystemMenu(window_, FALSE);
    // The system menu's own ids are masked with 0xFFF0 on WM_SYSCOMMAND, so the added ids keep
    // their low four bits clear.
    AppendMenuW(system, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(system, MF_STRING, kSysOpenPack, L"Open &pack...\tCtrl+Shift+O");
    AppendMenuW(system, MF_STRING, kSysAbout, L"&About...");
}

MainWindow::~MainWindow() {
    // A run still working is asked to stop and waited for, so that the worker no longer uses
    // feedback_, channel_ or state_ when they are destroyed.
    if (worker_.joinable()) {
        stop_ = true;
        worker_.join();
    }
    // window_ is null here once WM_DESTROY has run, so a window already destroyed is not destroyed
    // twice.
    if (window_)
        DestroyWindow(window_);
    if (accelerators_)
        DestroyAcceleratorTable(accelerators_);
    if (font_)
        DeleteObject(font_);
    if (images_)
        ImageList_Destroy(images_);
    if (greyImages_)
        ImageList_Destroy(greyImages_);
}

void MainWindow::Show(int how) {
    ShowWindow(window_, how);
    UpdateWindow(window_);
}

LRESULT CALLBACK MainWindow::Proc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        // The this pointer from the constructor's CreateWindowExW call. Messages that come before
        // WM_NCCREATE find no pointer and go to DefWindowProcW.
        auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        // Registers the window as a top-level window; together with QuitWhenLastWindowCloses, the
        // application ends when the last such window is gone.
        RegisterTopWindow(window, self);
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, message, w, l);
    return self->Handle(message, w, l);
}

void MainWindow::CreateControls() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // Every control starts at 0,0 with zero size; Layout gives them their places. The id is passed
    // in the menu-handle slot, as child windows require.
    const auto child = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int id,
                           DWORD exStyle = 0) {
        return CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                               window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                               nullptr);
    };
    CreateToolBar();

    // This label must be created just before the combo box: Layout finds it as the combo's
    // previous sibling.
    child(WC_STATICW, L"&Names:", SS_LEFT, 0);
    // A drop-down that can be typed in, so names outside the list can be entered; BProcessClick
    // checks them through CodePage when a run starts.
    CodePageBox = child(WC_COMBOBOXW, L"", CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP,
                        kCmdCodePage);
    for (const wchar_t* page : {L"auto", L"raw", L"cp1252", L"cp1250", L"cp1251", L"cp1253",
                                L"cp932", L"cp936", L"cp949", L"cp950"}) {
        SendMessageW(CodePageBox, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(page));
    }
    const std::wstring page = ReadSetting(kCodePage);
    // An empty remembered value shows "auto".
    SetWindowTextW(CodePageBox, page.empty() ? L"auto" : page.c_str());
    KeepGoing =
        child(WC_BUTTONW, L"&Continue after errors", BS_AUTOCHECKBOX | WS_TABSTOP, kCmdKeepGoing);

    LogList = child(
        WC_LISTBOXW, L"",
        LBS_EXTENDEDSEL | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP,
        0, WS_EX_CLIENTEDGE);
    Results =
        child(MSFTEDIT_CLASS, L"",
              ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_NOHIDESEL | WS_VSCROLL | WS_TABSTOP,
              0, WS_EX_CLIENTEDGE);
    // Far more than the control's default, so that a long run's lines fit.
    SendMessageW(Results, EM_EXLIMITTEXT, 0, 0x7FFFFFFE);

    GroupBox = child(WC_BUTTONW, L" Process ", BS_GROUPBOX, 0);
    CurrentMessage = child(WC_STATICW, L"", SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_ENDELLIPSIS, 0);
    Extracted = child(WC_STATICW, L"Extracted: 0", SS_LEFT, 0);
    SaveLog = child(WC_BUTTONW, L"Save results", BS_PUSHBUTTON | WS_TABSTOP, kCmdSaveResults);
    Stop = child(WC_BUTTONW, L"Stop", BS_PUSHBUTTON | WS_TABSTOP, kCmdStop);
    EnableWindow(SaveLog, FALSE);
    EnableWindow(Stop, FALSE);
    Progress = child(PROGRESS_CLASSW, L"", PBS_SMOOTH, 0);
    // 0 to 100 until the first Progress event sets the real range.
    SendMessageW(Progress, PBM_SETRANGE32, 0, 100);
}

void MainWindow::CreateToolBar() {
    ToolBar = CreateWindowExW(
        0, TOOLBARCLASSNAMEW, nullptr,
        WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_NODIVIDER | CCS_TOP, 0, 0, 0,
        0, window_, nullptr, GetModuleHandleW(nullptr), nullptr);
    SendMessageW(ToolBar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    // iBitmap is the button's index, the same index its icon has in the image lists ApplyDpi
    // builds.
    TBBUTTON buttons[std::size(kToolCommands)]{};
    for (size_t i = 0; i < std::size(kToolCommands); ++i) {
        buttons[i].iBitmap = static_cast<int>(i);
        buttons[i].idCommand = kToolCommands[i];
        // Add and Exit are never disabled; the others wait for a list.
        const bool enabled = kToolCommands[i] == kCmdAdd || kToolCommands[i] == kCmdExit;
        buttons[i].fsState = enabled ? TBSTATE_ENABLED : 0;
        buttons[i].fsStyle = BTNS_BUTTON;
    }
    SendMessageW(ToolBar, TB_ADDBUTTONS, std::size(buttons), reinterpret_cast<LPARAM>(buttons));
}

// Rebuilds the font and the tool-bar pictures for a DPI, then lays the window out again. The
// constructor calls it once and WM_DPICHANGED on every change of scale.
void MainWindow::ApplyDpi(UINT dpi) {
    dpi_ = dpi;
    // The controls take the new font before the old one is deleted.
    HFONT old = font_;
    font_ = CreateUiFont(dpi);
    SetFontOnChildren(window_, font_);
    if (old)
        DeleteObject(old);

    // The tool-bar pictures at the size of this scale, drawn from the icons' nearest size.
    const int size = Scale(16, dpi);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto makeList = [&](int first) {
        // Five icons per list, one for each entry of kToolCommands. An icon that fails to load
        // gives a null handle, which is handed to ImageList_AddIcon and is not destroyed.
        HIMAGELIST list = ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, 5, 0);
        for (int i = 0; i < 5; ++i) {
            auto* icon = static_cast<HICON>(
                LoadImageW(instance, MAKEINTRESOURCEW(first + i), IMAGE_ICON, size, size, 0));
            ImageList_AddIcon(list, icon);
            if (icon)
                DestroyIcon(icon);
        }
        return list;
    };
    // The normal and the grey lists are built the same way from consecutive resource ids that
    // start at IDI_TB_ADD and IDI_TB_ADD_GREY.
    HIMAGELIST images = makeList(IDI_TB_ADD), grey = makeList(IDI_TB_ADD_GREY);
    SendMessageW(ToolBar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images));
    SendMessageW(ToolBar, TB_SETDISABLEDIMAGELIST, 0, reinterpret_cast<LPARAM>(grey));
    // The old lists are destroyed only after the tool bar has been given the new ones, so it never
    // holds a list that no longer exists.
    if (images_)
        ImageList_Destroy(images_);
    if (greyImages_)
        ImageList_Destroy(greyImages_);
    images_ = images;
    greyImages_ = grey;
    SendMessageW(ToolBar, TB_SETBUTTONSIZE, 0,
                 MAKELPARAM(size + Scale(8, dpi), size + Scale(7, dpi)));
    SendMessageW(ToolBar, TB_AUTOSIZE, 0, 0);
    Layout();
    InvalidateRect(window_, nullptr, TRUE);
}

// Places every control from the client size and the current DPI. The tool bar and the option row
// take the top, the status group takes the bottom, and the list and the results share the rest in
// the ratio listShare_.
void MainWindow::Layout() {
    RECT client;
    GetClientRect(window_, &client);
    const int width = client.right, height = client.bottom;
    const auto s = [this](int pixels) { return Scale(pixels, dpi_); };
    const auto place = [](HWND control, int x, int y, int w, int h) {
        MoveWindow(control, x, y, std::max(0, w), std::max(0, h), TRUE);
    };

    // The tool bar sizes itself first; its height is where the option row begins.
    SendMessageW(ToolBar, TB_AUTOSIZE, 0, 0);
    RECT bar;
    GetWindowRect(ToolBar, &bar);
    int y = bar.bottom - bar.top;

    // The options: the names' code page and "Continue after errors".
    RECT combo;
    GetWindowRect(CodePageBox, &combo);
    // The option row is as tall as the combo box's edit part, and at least s(22).
    const int rowHeight = std::max<int>(combo.bottom - combo.top, s(22));
    HWND label = GetWindow(CodePageBox, GW_HWNDPREV);
    place(label, s(8), y + s(4), s(46), rowHeight - s(6));
    // For a drop-down combo the height includes the list that drops down, hence s(200).
    place(CodePageBox, s(56), y, s(120), s(200));
    place(KeepGoing, s(192), y, s(220), rowHeight);
    y += rowHeight + s(4);

    // The list above the results, with a bar between them that can be dragged.
    const int groupHeight = s(70);
    const int groupTop = height - groupHeight;
    const int gap = s(5);
    // The height the list and the results share, minus the gap that serves as the dragging bar.
    const int shared = std::max(0, groupTop - y - gap);
    int listHeight = static_cast<int>(shared * listShare_);
    // Keeps at least s(40) for each pane when there is room. For example, with 400 shared and a
    // share of 0.25, the list gets 100 and the results 300, given that s(40) is at most 100.
    listHeight = std::clamp(listHeight, std::min(s(40), shared), std::max(0, shared - s(40)));
    place(LogList, 0, y, width, listHeight);
    // splitterTop_ is where the drag bar starts; WM_SETCURSOR and WM_LBUTTONDOWN test against it
    // over a height of s(5), the same height as the gap.
    splitterTop_ = y + listHeight;
    place(Results, 0, splitterTop_ + gap, width, shared - listHeight);

    // The status area: the status line, the count, Save results and Stop; the bar below.
    place(GroupBox, s(4), groupTop, width - s(8), groupHeight - s(4));
    const int row = groupTop + s(18);
    const int stopWidth = s(80), saveWidth = s(110), countWidth = s(100);
    // The status row is laid out from the right: Stop, then Save results, then the count. The
    // status line takes whatever width is left.
    int x = width - s(14) - stopWidth;
    place(Stop, x, row, stopWidth, s(23));
    x -= s(6) + saveWidth;
    place(SaveLog, x, row, saveWidth, s(23));
    x -= s(10) + countWidth;
    place(Extracted, x, row + s(4), countWidth, s(16));
    place(CurrentMessage, s(14), row + s(4), x - s(24), s(16));
    place(Progress, s(14), row + s(29), width - s(28), s(12));
}

// Returns true when the message has been used up and must not be translated and dispatched. The
// message loop is expected to call this for the window's messages.
bool MainWindow::PreTranslate(MSG& message) {
    if (message.message == WM_KEYDOWN) {
        // Keys the focused control needs for itself: Delete in the code page's edit field, Esc
        // closing its drop-down.
        wchar_t cls[32] = {};
        // GetFocus returns the combo box's edit child while the code page is being typed, so the
        // class name tells whether an edit field has the focus.
        GetClassNameW(GetFocus(), cls, static_cast<int>(std::size(cls)));
        const bool inEdit = _wcsicmp(cls, WC_EDITW) == 0;
        const bool dropped = SendMessageW(CodePageBox, CB_GETDROPPEDSTATE, 0, 0) != 0;
        // Outside those two cases the accelerators come first, so that Delete and Esc act as
        // Remove and Stop.
        if (!(inEdit && message.wParam == VK_DELETE) && !(dropped && message.wParam == VK_ESCAPE)) {
            if (TranslateAcceleratorW(window_, accelerators_, &message))
                return true;
        }
    }
    // Handles Tab and arrow keys between the WS_TABSTOP controls.
    return IsDialogMessageW(window_, &message) != FALSE;
}

LRESULT MainWindow::Handle(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_SIZE:
            Layout();
            return 0;
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(l);
            // The smallest size the user can drag the window to, scaled to the current DPI.
            info->ptMinTrackSize = {Scale(480, dpi_), Scale(320, dpi_)};
            return 0;
        }
        case WM_DPICHANGED: {
            // The system suggests a rectangle for the new DPI. The window moves there first, and
            // ApplyDpi then relays the controls in the new client area.
            const RECT* suggested = reinterpret_cast<const RECT*>(l);
            SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            ApplyDpi(HIWORD(w));
            return 0;
        }
        case WM_SETCURSOR: {
            POINT point;
            GetCursorPos(&point);
            ScreenToClient(window_, &point);
            // Only over the window's own client area, which the children do not cover; between the
            // list and the results that means the gap.
            if (reinterpret_cast<HWND>(w) == window_ && LOWORD(l) == HTCLIENT &&
                point.y >= splitterTop_ && point.y < splitterTop_ + Scale(5, dpi_)) {
                SetCursor(LoadCursorW(nullptr, IDC_SIZENS));
                return TRUE;
            }
            break;
        }
        case WM_LBUTTONDOWN: {
            // Cast to short so that coordinates above or left of the client area come out
            // negative.
            const int y = static_cast<short>(HIWORD(l));
            if (y >= splitterTop_ && y < splitterTop_ + Scale(5, dpi_)) {
                dragging_ = true;
                // Capture keeps mouse moves coming while the pointer is outside the window during
                // a drag.
                SetCapture(window_);
            }
            return 0;
        }
        case WM_MOUSEMOVE:
            if (dragging_) {
                RECT list, results;
                GetWindowRect(LogList, &list);
                GetWindowRect(Results, &results);
                POINT top = {0, list.top};
                ScreenToClient(window_, &top);
                // The heights of both panes, without the gap. The new share is the cursor's
                // distance from the list's top over this total, clamped to 0..1; Layout then
                // applies its s(40) limits.
                const int shared = (list.bottom - list.top) + (results.bottom - results.top);
                if (shared > 0) {
                    const int y = static_cast<short>(HIWORD(l));
                    listShare_ = std::clamp(static_cast<double>(y - top.y) / shared, 0.0, 1.0);
                    Layout();
                }
            }
            return 0;
        case WM_LBUTTONUP:
        // Capture lost to another window ends the drag too; ReleaseCapture is called only on
        // button up, since in the other case the capture is already gone.
        case WM_CAPTURECHANGED:
            if (dragging_) {
                dragging_ = false;
                if (message == WM_LBUTTONUP)
                    ReleaseCapture();
            }
            return 0;
        case WM_CTLCOLORSTATIC:
            // The labels and the check box on the window's own background.
            SetBkMode(reinterpret_cast<HDC>(w), TRANSPARENT);
            SetTextColor(reinterpret_cast<HDC>(w), GetSysColor(COLOR_BTNTEXT));
            // A brush owned by the system, so the window never deletes it.
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(l);
            if (header->code == TTN_GETDISPINFOW) {
                auto* info = reinterpret_cast<NMTTDISPINFOW*>(l);
                // For TBSTYLE_TOOLTIPS the tooltip's idFrom is the command id of the button under
                // the pointer.
                info->lpszText = const_cast<wchar_t*>(ToolTip(header->idFrom));
                return 0;
            }
            break;
        }
        case WM_COMMAND:
            Command(LOWORD(w));
            return 0;
        case WM_SYSCOMMAND:
            // The system uses the low four bits of wParam, so they are masked off before
            // comparing.
            if ((w & 0xFFF0) == kSysOpenPack || (w & 0xFFF0) == kSysAbout) {
                Command((w & 0xFFF0) == kSysOpenPack ? kCmdOpenPack : kCmdAbout);
                return 0;
            }
            break;
        case WM_DROPFILES:
            DropFiles(reinterpret_cast<HDROP>(w));
            return 0;
        case kMsgRunEvents:
            TakeEvents();
            return 0;
        case kMsgRunDone:
            RunDone(l);
            return 0;
        case WM_CLOSE:
            // While a run works, closing only asks to stop it. A second close while a stop is
            // already pending returns without asking again.
            if (running_) {
                // The run stops at its next entry; the window closes once it has.
                if (!closePending_ && Ask(L"A run is in progress. Stop it and quit?", kCaption,
                                          MB_YESNO | MB_ICONQUESTION) == IDYES) {
                    closePending_ = true;
                    StopClick();
                }
                return 0;
            }
            // Without a run the window goes at once; WM_DESTROY then unregisters it.
            DestroyWindow(window_);
            return 0;
        case WM_DESTROY:
            // Clearing the user data sends later messages to DefWindowProcW through Proc. Clearing
            // window_ keeps the destructor from destroying the window a second time.
            UnregisterTopWindow(window_);
            SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
            window_ = nullptr;
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window_, message, w, l);
}

void MainWindow::Command(int id) {
    // Accelerators and the system menu reach this method even when the matching button is
    // disabled, so each gated command is checked first. Open pack and About are never gated.
    switch (id) {
        case kCmdAdd:
        case kCmdSaveList:
        case kCmdRemove:
        case kCmdRun:
        case kCmdExit:
            // A disabled button refuses its key as it refuses a click.
            if (!ToolEnabled(id))
                return;
            break;
        case kCmdStop:
            if (!IsWindowEnabled(Stop))
                return;
            break;
        case kCmdSaveResults:
            if (!IsWindowEnabled(SaveLog))
                return;
            break;
        default:
            break;
    }
    switch (id) {
        case kCmdAdd:
            BAddLogClick();
            break;
        case kCmdSaveList:
            BSaveListClick();
            break;
        case kCmdRemove:
            BRemLogClick();
            break;
        case kCmdRun:
            BProcessClick();
            break;
        case kCmdExit:
            BExitClick();
            break;
        case kCmdStop:
            StopClick();
            break;
        case kCmdSaveResults:
            SaveLogClick();
            break;
        case kCmdOpenPack:
            OpenPackClick();
            break;
        case kCmdAbout:
            AboutClick();
            break;
        default:
            break;
    }
}

bool MainWindow::ToolEnabled(int command) const {
    return SendMessageW(ToolBar, TB_ISBUTTONENABLED, static_cast<WPARAM>(command), 0) != 0;
}

void MainWindow::EnableTool(int command, bool enabled) {
    SendMessageW(ToolBar, TB_ENABLEBUTTON, static_cast<WPARAM>(command), MAKELPARAM(enabled, 0));
}

void MainWindow::SetListButtons(bool enabled) {
    for (int command : {kCmdRemove, kCmdRun, kCmdSaveList})
        EnableTool(command, enabled);
}

// The list's entries in display order, which is the order they were added in, since the list box
// does not sort.
std::vector<std::wstring> MainWindow::InputPaths() const {
    std::vector<std::wstring> paths;
    const int count = static_cast<int>(SendMessageW(LogList, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i)
        paths.push_back(ListBoxItem(LogList, i));
    return paths;
}

std::vector<std::wstring> MainWindow::ResultLines() const {
    // 1200 is the UTF-16 code page, so the length is counted in UTF-16 units, the same units the
    // text is read in.
    GETTEXTLENGTHEX length{GTL_NUMCHARS | GTL_PRECISE, 1200};
    const LRESULT size =
        SendMessageW(Results, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0);
    std::vector<std::wstring> lines;
    if (size <= 0)
        return lines;
    // One more unit for the terminator; the byte size is given to EM_GETTEXTEX, and the string is
    // then cut to the count actually copied.
    std::wstring text(static_cast<size_t>(size) + 1, L'\0');
    GETTEXTEX get{static_cast<DWORD>(text.size() * sizeof(wchar_t)), GT_DEFAULT, 1200, nullptr,
                  nullptr};
    text.resize(
        static_cast<size_t>(SendMessageW(Results, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&get),
                                         reinterpret_cast<LPARAM>(text.data()))));
    std::wstring line;
    // Rich Edit ends its paragraphs with a lone \r. For example, "a\rb" gives "a" and "b", and
    // "a\r" gives "a" and an empty last line; any \n is dropped.
    for (wchar_t c : text) {
        if (c == L'\r') {
            lines.push_back(std::move(line));
            line.clear();
        } else if (c != L'\n') {
            line += c;
        }
    }
    lines.push_back(std::move(line));
    return lines;
}

bool MainWindow::ResultsEmpty() const {
    GETTEXTLENGTHEX length{GTL_NUMCHARS | GTL_PRECISE, 1200};
    return SendMessageW(Results, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0) <= 0;
}

void MainWindow::AppendResult(const std::wstring& lines, bool error) {
    GETTEXTLENGTHEX length{GTL_NUMCHARS | GTL_PRECISE, 1200};
    const LRESULT end =
        SendMessageW(Results, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0);
    // An empty selection at the end, so that the format set next applies to the text inserted
    // there.
    CHARRANGE range{static_cast<LONG>(end), static_cast<LONG>(end)};
    SendMessageW(Results, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    // The colour is given every time, so that a line never takes the colour of the one before.
    CHARFORMAT2W format{};
    format.cbSize = sizeof(format);
    format.dwMask = CFM_COLOR;
    // CFM_COLOR covers both the auto-colour effect and crTextColor: without CFE_AUTOCOLOR the red
    // is used, with it the system text colour.
    format.dwEffects = error ? 0 : CFE_AUTOCOLOR;
    format.crTextColor = RGB(190, 20, 20);
    SendMessageW(Results, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    // A \r goes in front only when the pane already has text, so the first line does not start
    // with an empty paragraph. The lines passed in may themselves be joined by \r.
    const std::wstring text = (end > 0 ? L"\r" : L"") + lines;
    SendMessageW(Results, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    // Scrolls to the end so the newest line is in view.
    SendMessageW(Results, WM_VSCROLL, SB_BOTTOM, 0);
}

void MainWindow::MarkLastResultAsError() {
    const std::vector<std::wstring> lines = ResultLines();
    if (lines.empty())
        return;
    GETTEXTLENGTHEX length{GTL_NUMCHARS | GTL_PRECISE, 1200};
    const LONG end = static_cast<LONG>(
        SendMessageW(Results, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0));
    // Selects the last line, counted back from the end by its length. For example, with "ab\rcd"
    // the end is 5 and the last line "cd" is 2 long, so 3 to 5 turns red.
    CHARRANGE range{end - static_cast<LONG>(lines.back().size()), end};
    SendMessageW(Results, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    CHARFORMAT2W format{};
    format.cbSize = sizeof(format);
    format.dwMask = CFM_COLOR;
    format.crTextColor = RGB(190, 20, 20);
    SendMessageW(Results, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    // Collapses the selection to the end again, so the next AppendResult starts after the marked
    // line.
    range.cpMin = end;
    SendMessageW(Results, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
}

void MainWindow::SetStatus(const std::wstring& text) {
    SetWindowTextW(CurrentMessage, text.c_str());
}

void MainWindow::SetProgress(int64_t position, int64_t maximum) {
    // An empty pack or log gives a maximum below 1: an empty bar, not an error.
    const int64_t top = std::clamp<int64_t>(maximum, 1, INT_MAX);
    SendMessageW(Progress, PBM_SETRANGE32, 0, static_cast<LPARAM>(top));
    SendMessageW(Progress, PBM_SETPOS, static_cast<WPARAM>(std::clamp<int64_t>(position, 0, top)),
                 0);
}

void MainWindow::SetExtracted(int count) {
    // The stored count is also the one TakeEvents adds to during a run.
    extracted_ = count;
    SetWindowTextW(Extracted, (L"Extracted: " + std::to_wstring(count)).c_str());
}

int MainWindow::Ask(const std::wstring& text, const std::wstring& caption, UINT flags) {
    return dialogs_->Message(window_, text, caption, flags);
}

void MainWindow::ShowError(const std::string& message) {
    Ask(Widen(message), L"Error", MB_OK | MB_ICONERROR);
}

// Puts inputs of one kind into the list. Another kind replaces what is there, but only after the
// user agrees; a project list always replaces; more of the same kind are added at the end. Returns
// whether anything was added.
bool MainWindow::AddInputs(const std::vector<std::wstring>& files, TInputKind kind) {
    const size_t count = static_cast<size_t>(SendMessageW(LogList, LB_GETCOUNT, 0, 0));
    if (kind != FKind && count > 0 &&
        Ask(L"The list holds " + Holding(count, FKind) + L". Replace them by " + Chosen(kind) +
                L"?",
            L"Replace the list", MB_YESNO | MB_ICONQUESTION) != IDYES) {
        return false;
    }
    // The folder of the first file is remembered even if the list cannot be read below.
    WriteSetting(kInputsFolder, FolderOf(files.front()));
    try {
        std::vector<std::wstring> entries;
        if (kind == ikList) {
            // A project list replaces the list; of several chosen files only the first is read.
            for (const std::string& entry : LoadProjectList(Narrow(files.front())))
                entries.push_back(Widen(entry));
        } else {
            entries = files;
        }
        if (kind != FKind || kind == ikList)
            SendMessageW(LogList, LB_RESETCONTENT, 0, 0);
        // FKind is the kind the whole list holds; a run hands it on as request.FKind.
        FKind = kind;
        for (const std::wstring& entry : entries)
            SendMessageW(LogList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
        SetListButtons(true);
    } catch (const std::exception& error) {
        // After a failure the buttons follow what the list still holds.
        SetListButtons(SendMessageW(LogList, LB_GETCOUNT, 0, 0) > 0);
        ShowError(error.what());
        return false;
    }
    return true;
}

// Decides one kind for all the files and passes them to AddInputs. A file's extension comes first;
// only a file without a known one takes the kind given as `otherwise`. For example, a.rpq with
// b.log is refused with b.log named, since the first file sets the kind to pack.
bool MainWindow::AddFilesOfKind(const std::vector<std::wstring>& files, TInputKind otherwise) {
    if (files.empty())
        return false;
    TInputKind kind = ikNone;
    for (const std::wstring& file : files) {
        TInputKind named = InputKindOfFile(Narrow(file));
        if (named == ikNone)
            named = otherwise;
        if (named == ikNone) {
            Ask(L"Cannot add " + file +
                    L": only packs (.rpq), result logs (.log) and project lists (.lst) can be "
                    L"added.",
                L"Error", MB_OK | MB_ICONERROR);
            return false;
        }
        if (kind != ikNone && named != kind) {
            Ask(L"Cannot add packs, result logs and project lists together: add files of one "
                L"kind at a time (" +
                    file + L").",
                L"Error", MB_OK | MB_ICONERROR);
            return false;
        }
        kind = named;
    }
    return AddInputs(files, kind);
}

// Used for names from the command line and for dropped files: each is made a full path, and with
// no filter to fall back on, a file without a known extension is refused.
bool MainWindow::AddFiles(const std::vector<std::wstring>& files) {
    std::vector<std::wstring> full;
    for (const std::wstring& file : files)
        full.push_back(FullPath(file));
    return AddFilesOfKind(full, ikNone);
}

void MainWindow::DropFiles(HDROP drop) {
    std::vector<std::wstring> files;
    // 0xFFFFFFFF asks for the number of files dropped; a null buffer asks for one name's length
    // without its terminator.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        std::wstring file(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
        file.resize(DragQueryFileW(drop, i, file.data(), static_cast<UINT>(file.size())));
        files.push_back(std::move(file));
    }
    // The drop is released in every case; its files are ignored while a run works.
    DragFinish(drop);
    if (!running_)
        AddFiles(files);
}

void MainWindow::BAddLogClick() {
    // The dialog opens where the last one was confirmed; cancelling it changes nothing.
    SelectLog.Folder = RememberedFolder(kInputsFolder);
    const std::optional<OpenChoice> choice = dialogs_->SelectLog(window_, SelectLog);
    if (!choice || choice->Files.empty())
        return;
    // A file is what its extension says, whatever the filter it was chosen under.
    if (AddFilesOfKind(choice->Files, KindOfFilter(choice->FilterIndex))) {
        // Only an add that went through updates the dialog's memory.
        SelectLog.FilterIndex = choice->FilterIndex;
        SelectLog.FileName = choice->Files.front();
    }
}

void MainWindow::BRemLogClick() {
    // Deletes from the end, so the indices still to be checked do not shift. For example, with
    // entries 1 and 3 of 5 selected, 3 goes first and then 1.
    for (int i = static_cast<int>(SendMessageW(LogList, LB_GETCOUNT, 0, 0)) - 1; i >= 0; --i) {
        if (SendMessageW(LogList, LB_GETSEL, static_cast<WPARAM>(i), 0) > 0)
            SendMessageW(LogList, LB_DELETESTRING, static_cast<WPARAM>(i), 0);
    }
    const int count = static_cast<int>(SendMessageW(LogList, LB_GETCOUNT, 0, 0));
    if (count > 0) {
        // The focus moves to the last entry; nothing is selected.
        SendMessageW(LogList, LB_SETSEL, FALSE, -1);
        SendMessageW(LogList, LB_SETCARETINDEX, static_cast<WPARAM>(count - 1), FALSE);
    } else {
        SetListButtons(false);
    }
}

void MainWindow::BSaveListClick() {
    SaveLST.Folder = RememberedFolder(kListFolder);
    const std::optional<std::wstring> path = dialogs_->SaveLST(window_, SaveLST);
    if (!path)
        return;
    // The name is remembered even if saving fails; the folder setting is written only after a
    // successful save.
    SaveLST.FileName = *path;
    try {
        StringList list;
        // One line per list entry, in display order, as the project list AddInputs reads back.
        for (const std::wstring& entry : InputPaths())
            list.Add(Narrow(entry));
        list.SaveToFile(Narrow(*path));
    } catch (const std::exception& error) {
        ShowError(error.what());
        return;
    }
    WriteSetting(kListFolder, FolderOf(*path));
}

void MainWindow::SaveLogClick() {
    SaveRes.Folder = RememberedFolder(kResultsFolder);
    const std::optional<std::wstring> path = dialogs_->SaveRes(window_, SaveRes);
    if (!path)
        return;
    SaveRes.FileName = *path;
    try {
        std::string document;
        // The name decides: a name ending in .txt is plain text, any other the rich edit's own
        // Rich Text Format.
        if (HasExtension(*path, L".txt")) {
            for (const std::wstring& line : ResultLines())
                document += Narrow(line) + "\r\n";
        } else {
            // The cookie is the string StreamOut appends to.
            EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&document), 0, StreamOut};
            SendMessageW(Results, EM_STREAMOUT, SF_RTF, reinterpret_cast<LPARAM>(&stream));
        }
        SaveFileAtomic(Narrow(*path), document.data(), document.size());
    } catch (const std::exception& error) {
        ShowError(error.what());
        return;
    }
    WriteSetting(kResultsFolder, FolderOf(*path));
    // The message shows just the saved file's name.
    Ask(FileNameOf(*path), L"Operation status", MB_OK | MB_ICONINFORMATION);
    // Saving again has to wait until new results arrive; InputEnds or RunDone enable the button
    // again.
    EnableWindow(SaveLog, FALSE);
}

void MainWindow::StopClick() {
    // The worker sees the flag through StopRequested between entries. Stop stays disabled until
    // the next input begins.
    stop_ = true;
    EnableWindow(Stop, FALSE);
}

void MainWindow::BExitClick() {
    // Goes through WM_CLOSE, so that a run in progress is asked about just as with the close box.
    PostMessageW(window_, WM_CLOSE, 0, 0);
}

void MainWindow::OpenPackClick() {
    auto browser = std::make_unique<PackBrowser>();
    // From here the browser owns itself.
    PackBrowser* shown = browser.release();  // it deletes itself when its window is destroyed
    shown->Show(SW_SHOWNORMAL);
    shown->OpenClick();
}

void MainWindow::AboutClick() {
    Ask(std::wstring(kCaption) + L"\nVersion " + Widen(RPQ_VERSION) +
            L"\n\nExtracts the entries of .rpq resource packs into folders, and rebuilds the "
            L"packs from the edited files through the result log of an extraction.",
        std::wstring(L"About ") + kCaption, MB_OK | MB_ICONINFORMATION);
}

// Asks before an extraction overwrites files in the target that differ from what the run would
// write. Yes goes on, No goes on with KeepOldFiles set in the caller's request, and Cancel or an
// error stops the run. Returns whether the run goes on.
bool MainWindow::ConfirmOverwrites(RunRequest& request) {
    std::vector<std::string> changed;
    try {
        changed = FilesAnExtractionWouldChange(request);
    } catch (const std::exception& error) {
        ShowError(error.what());
        return false;
    }
    if (changed.empty())
        return true;
    const size_t count = changed.size();
    const std::string text =
        (count == 1 ? std::string("1 file differs") : std::to_string(count) + " files differ") +
        " in the target from what this run would write (edited since the last extraction?):\n\n" +
        FirstOf(changed, "\n") +
        "\n\nYes overwrites them, No keeps the existing files, Cancel stops here.";
    switch (Ask(Widen(text), L"Overwrite files", MB_YESNOCANCEL | MB_ICONWARNING)) {
        case IDYES:
            return true;
        case IDNO:
            request.KeepOldFiles = true;
            return true;
        default:
            return false;
    }
}

void MainWindow::BProcessClick() {
    // Also stops a second run from starting while the accelerator is still live.
    if (running_ || SendMessageW(LogList, LB_GETCOUNT, 0, 0) == 0)
        return;
    // The dialog opens on the last run's target (kept between sessions; the process's current
    // directory before the first). Cancelling it changes nothing.
    std::wstring start = RememberedFolder(kTargetFolder);
    if (start.empty())
        start = Widen(GetCurrentDir());
    std::optional<std::wstring> target;
    // The folder dialog comes back each time the user declines to create a folder that does not
    // exist; cancelling the dialog ends the whole command.
    for (;;) {
        target = dialogs_->SelectFolder(window_, start, L"Select target folder");
        if (!target)
            return;
        // A folder the user agrees to create is created by the run, once its checks have
        // passed.
        if (DirectoryExists(Narrow(*target)) ||
            Ask(L"The specified directory does not exist. Create it?", L"Confirm",
                MB_YESNO | MB_ICONQUESTION) == IDYES) {
            break;
        }
    }

    RunRequest request;
    const std::wstring page = WindowText(CodePageBox);
    try {
        // The typed name is checked first; a name CodePage rejects ends the command before
        // anything else is remembered.
        request.Names = CodePage(Narrow(page));
    } catch (const std::exception& error) {
        ShowError(error.what());
        return;
    }
    // The code page and the target are remembered now, even if a later question then cancels the
    // run.
    WriteSetting(kCodePage, page);
    for (const std::wstring& input : InputPaths())
        request.Inputs.push_back(Narrow(input));
    request.FKind = FKind;
    request.TargetDir = ExpandFileName(Narrow(*target));
    request.KeepGoing = SendMessageW(KeepGoing, BM_GETCHECK, 0, 0) == BST_CHECKED;
    const std::wstring targetDir = Widen(request.TargetDir);
    WriteSetting(kTargetFolder, targetDir);

    // An insertion that would replace packs already in the target folder asks once, naming them.
    std::vector<std::wstring> existing;
    try {
        // Only packs that already exist in the target are named; an error while working out the
        // list ends the command.
        for (const std::string& pack : PacksAnInsertWrites(request)) {
            if (FileExists(pack))
                existing.push_back(Widen(pack));
        }
    } catch (const std::exception& error) {
        ShowError(error.what());
        return;
    }
    if (!existing.empty()) {
        std::wstring names;
        for (const std::wstring& pack : existing)
            names += pack + L"\n";
        const bool one = existing.size() == 1;
        if (Ask((one ? std::wstring(L"This pack")
                     : L"These " + std::to_wstring(existing.size()) + L" packs") +
                    L" in " + targetDir + L" will be replaced:\n\n" + names + L"\nReplace " +
                    (one ? L"it" : L"them") + L"?",
                L"Replace packs", MB_YESNO | MB_ICONQUESTION) != IDYES) {
            return;
        }
    }
    if (!ConfirmOverwrites(request))
        return;

    // One run at a time: the list and the tool bar are held while it works; Exit and the close
    // box stay live and ask whether to stop the run.
    listButtons_ = ToolEnabled(kCmdRun);
    running_ = true;
    stop_ = false;
    closePending_ = false;
    EnableTool(kCmdAdd, false);
    SetListButtons(false);
    SetExtracted(0);
    damaged_.clear();
    // A copy kept for the UI thread: TakeEvents reads its FKind and RunDone its number of inputs.
    request_ = request;
    // The worker gets its own copy of the request. It only reads state_, feedback_ and window_
    // through this.
    worker_ = std::thread([this, request] {
        auto result = std::make_unique<RunResult>();
        try {
            result->Outcome = RunBatch(*state_, *feedback_, request, &result->Failures);
        } catch (const std::exception& error) {
            result->Failed = true;
            result->Error = error.what();
        } catch (...) {
            result->Failed = true;
            result->Error = "Unknown error";
        }
        // Ownership passes to RunDone only if the message was posted; otherwise the unique_ptr
        // deletes the result here.
        if (PostMessageW(window_, kMsgRunDone, 0, reinterpret_cast<LPARAM>(result.get())))
            result.release();
    });
}

void MainWindow::TakeEvents() {
    std::vector<RunEvent> events = channel_->Take();
    std::wstring pending;  // results lines not yet in the pane
    const auto flush = [&] {
        if (!pending.empty())
            AppendResult(pending, false);
        pending.clear();
    };
    bool extractedChanged = false;
    for (size_t i = 0; i < events.size(); ++i) {
        const RunEvent& event = events[i];
        // Lets a row of status or progress events show only their last member. For example, Status
        // A, Status B, Progress, Status C shows B and then C.
        const bool nextSame = i + 1 < events.size() && events[i + 1].What == event.What;
        switch (event.What) {
            case RunEvent::Status:
                if (!nextSame)  // only the latest of a row of statuses shows
                    SetStatus(Widen(event.Text));
                break;
            case RunEvent::Progress:
                if (!nextSame)
                    SetProgress(event.Position, event.Maximum);
                break;
            case RunEvent::Result:
                // Results lines are joined with \r and reach the pane together, so a batch of
                // events takes a single insertion.
                if (!pending.empty())
                    pending += L'\r';
                pending += Widen(event.Text);
                break;
            case RunEvent::Clear:
                pending.clear();
                SetWindowTextW(Results, L"");
                break;
            case RunEvent::EntryDone: {
                const EntryOutcome outcome = event.Outcome;
                // Only while a pack input is being handled. A wrong size still counts as
                // extracted, and a kept-damaged entry does not.
                if ((outcome == EntryOutcome::Written || outcome == EntryOutcome::WrongSize) &&
                    handling_ == ikPack) {
                    ++extracted_;
                    extractedChanged = true;
                }
                if (outcome == EntryOutcome::WrongSize || outcome == EntryOutcome::KeptDamaged) {
                    // The entry's results line came just before: it shows in the error colour.
                    if (pending.empty()) {
                        MarkLastResultAsError();
                    } else {
                        // The last line waiting is the damaged entry's line. For example, "a\rb"
                        // is cut at index 1: "a" goes in normally and "b" in red.
                        const size_t cut = pending.rfind(L'\r');
                        std::wstring last =
                            cut == std::wstring::npos ? pending : pending.substr(cut + 1);
                        pending.resize(cut == std::wstring::npos ? 0 : cut);
                        flush();
                        AppendResult(last, true);
                    }
                    // Kept for the summary RunDone shows at the end.
                    damaged_.emplace_back(outcome, event.Text);
                }
                break;
            }
            case RunEvent::InputBegins:
                flush();
                SetFocus(Results);
                EnableWindow(SaveLog, FALSE);
                // Stop is enabled only if no stop was asked for already.
                EnableWindow(Stop, !stop_.load());
                handling_ = request_.FKind;
                break;
            case RunEvent::InputEnds:
                flush();
                handling_ = ikNone;
                EnableWindow(Stop, FALSE);
                // Save results becomes available once an input has ended and the pane has text.
                EnableWindow(SaveLog, !ResultsEmpty());
                break;
        }
    }
    flush();
    if (extractedChanged)
        SetExtracted(extracted_);
}

void MainWindow::RunDone(LPARAM value) {
    // Takes over the RunResult the worker posted.
    std::unique_ptr<RunResult> result(reinterpret_cast<RunResult*>(value));
    // The worker's last act was to post this message, so the join only waits for its thread to
    // end.
    worker_.join();
    // Picks up events still in the channel, so they reach the pane before the ending lines below.
    TakeEvents();  // anything the worker said last
    running_ = false;
    lastOutcome_ = result->Outcome;
    if (result->Failed) {
        // Nothing goes on: the status line and the bar say so before the message does. The
        // results end with the error, so that saved results say why the run ended there.
        SetStatus(L"");
        SetProgress(0, 100);
        AppendResult(Widen(result->Error), true);
    } else if (result->Outcome == RunOutcome::Stopped) {
        AppendResult(L"Operation stopped.", false);
    }
    EnableTool(kCmdAdd, true);
    // The list buttons return to how they were before the run.
    SetListButtons(listButtons_);
    // Nothing runs any more, so there is nothing to stop; what the pane shows can be saved.
    EnableWindow(Stop, FALSE);
    EnableWindow(SaveLog, !ResultsEmpty());
    // A close asked for during the run happens now, without any message.
    if (closePending_) {
        DestroyWindow(window_);
        return;
    }
    if (result->Failed) {
        ShowError(result->Error);
        return;
    }
    if (result->Outcome == RunOutcome::Stopped)
        return;
    const std::string damage = DamageSummary(damaged_);
    if (result->Outcome == RunOutcome::Failures) {
        // For example: "2 of 5 inputs failed:", then one line for each failure from SummaryLine,
        // then the damage summary. The text goes into the pane in red and into an error box.
        std::string text = std::to_string(result->Failures.size()) + " of " +
                           std::to_string(request_.Inputs.size()) + " inputs failed:";
        for (const InputFailure& failure : result->Failures)
            text += "\n  " + SummaryLine(failure);
        if (!damage.empty())
            text += "\n" + std::string(1, static_cast<char>(std::toupper(damage[0]))) +
                    damage.substr(1) + ".";
        AppendResult(Widen(text), true);
        EnableWindow(SaveLog, TRUE);
        ShowError(text);
        return;
    }
    // A clean run says so. A run with damaged entries gets a warning that carries the damage
    // summary.
    if (damage.empty())
        Ask(L"Operation complete!", L"Process status:", MB_OK | MB_ICONINFORMATION);
    else
        Ask(Widen("Operation complete, but " + damage), L"Process status:", MB_OK | MB_ICONWARNING);
}

}  // namespace rpq::win
