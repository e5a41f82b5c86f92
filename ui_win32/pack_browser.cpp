/*
 * Opens a pack's directory into an edit session, lists its entries in an owner-data list view
 * through a filter-and-sort table, and previews the one selected entry as a picture, text, hex or
 * sound. Add, replace, delete, rename, undo and redo change only the session until Save writes the
 * pack. Save and Extract run through StartJob on one worker thread. The worker's JobFeedback
 * leaves its latest status in jobStatus_ under statusMutex_ with at most one pending
 * kMsgJobStatus, and it ends by posting kMsgJobDone with a heap JobResult. busy_ holds back the
 * other commands meanwhile, and stop_ is set by Esc or by closing.
 */
#include "ui_win32/pack_browser.h"

#include <commctrl.h>
#include <mmsystem.h>
#include <windowsx.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "batch/run.h"
#include "browse/entry_reader.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "ui_win32/resource.h"
#include "ui_win32/win32_util.h"

namespace rpq::win {

namespace {

// Both window classes are registered together, only when this one is not yet known to the process,
// so a second browser reuses them.
constexpr const wchar_t* kClassName = L"RpqPackBrowser";
constexpr const wchar_t* kPictureClass = L"RpqPicture";
// Private messages from the worker: the status message only wakes the window to read jobStatus_,
// and the done message carries a JobResult pointer in lParam.
constexpr UINT kMsgJobStatus = WM_APP + 11;
constexpr UINT kMsgJobDone = WM_APP + 12;
// One-shot timer that delays the preview until the selection stops changing.
constexpr UINT_PTR kPreviewTimer = 1;
// Setting names under which the last pack folder and the last folder of added files are
// remembered.
constexpr const wchar_t* kBrowserFolder = L"BrowserFolder";
constexpr const wchar_t* kFilesFolder = L"BrowserFilesFolder";  // where added files were chosen

// Header text for each column; a value outside the switch gets an empty title.
const wchar_t* ColumnTitle(EntryColumn column) {
    switch (column) {
        case EntryColumn::Index:
            return L"#";
        case EntryColumn::Name:
            return L"Name";
        case EntryColumn::Extension:
            return L"Extension";
        case EntryColumn::Stored:
            return L"Stored";
        case EntryColumn::Decoded:
            return L"Decoded";
        case EntryColumn::Ratio:
            return L"Ratio";
        case EntryColumn::Offset:
            return L"Offset";
    }
    return L"";
}

// A negative size means the value is not known and shows as an empty cell, e.g. the -1 that the
// Decoded column passes for an entry without data.
std::wstring Number(int64_t n) {
    return n < 0 ? std::wstring() : std::to_wstring(n);
}

// Tag, channels and rate all zero is read as a missing format chunk. Otherwise it gives a line
// such as "PCM, 2 channels, 44100 Hz, 16 bits, 1.50 s" for a duration of 1500 ms. An unnamed tag
// is printed in hex, and the duration is left out when DurationMs is negative.
std::string SoundLine(const SoundFacts& facts) {
    if (facts.FormatTag == 0 && facts.Channels == 0 && facts.SampleRate == 0)
        return "no format chunk";
    std::string format;
    switch (facts.FormatTag) {
        case 0x0001:
            format = "PCM";
            break;
        case 0x0002:
            format = "Microsoft ADPCM";
            break;
        case 0x0003:
            format = "IEEE float";
            break;
        case 0x0011:
            format = "IMA ADPCM";
            break;
        default: {
            char tag[16];
            std::snprintf(tag, sizeof(tag), "format 0x%04x", facts.FormatTag);
            format = tag;
        }
    }
    std::string line = format + ", " + std::to_string(facts.Channels) +
                       (facts.Channels == 1 ? " channel, " : " channels, ") +
                       std::to_string(facts.SampleRate) + " Hz, " +
                       std::to_string(facts.BitsPerSample) + " bits";
    const int64_t ms = facts.DurationMs();
    if (ms >= 0) {
        char duration[32];
        std::snprintf(duration, sizeof(duration), ", %.2f s", static_cast<double>(ms) / 1000.0);
        line += duration;
    }
    return line;
}

// The TGA type, and run-length coding after it, appear only when the type is nonzero.
std::string ImageLine(const ImageFacts& facts) {
    std::string line = facts.Format + ", " + std::to_string(facts.Width) + " x " +
                       std::to_string(facts.Height) + ", " + std::to_string(facts.Bits) + " bits";
    if (facts.ColourMap)
        line += ", colour map";
    line += facts.Alpha ? ", alpha" : ", no alpha";
    if (facts.TgaType != 0) {
        line += ", TGA type " + std::to_string(facts.TgaType);
        if (facts.RunLength)
            line += ", run-length coded";
    }
    return line;
}

// Text for an edit control: every line ended by CR LF.
std::wstring EditText(const std::string& utf8) {
    std::wstring text;
    for (wchar_t c : Widen(utf8)) {
        if (c == L'\r')
            continue;
        if (c == L'\n')
            text += L'\r';
        text += c;
    }
    return text;
}

// The feedback of a browser's job: the latest status for the window (posted once until it is
// taken), and the stop asked for in the window.
class JobFeedback final : public Feedback {
  public:
    JobFeedback(HWND window, std::mutex& mutex, std::string& status, bool& posted,
                const std::atomic<bool>& stop)
        : window_(window), mutex_(mutex), status_(status), posted_(posted), stop_(stop) {}

    // Remembers the message so that later progress can be appended to it, e.g. "Reading 3 / 10".
    void CurrentMessage(std::string_view text) override {
        message_ = std::string(text);
        Post(message_);
    }
    // Progress with no positive maximum is not shown.
    void Progress(int64_t position, int64_t maximum) override {
        if (maximum > 0)
            Post(message_ + " " + std::to_string(position) + " / " + std::to_string(maximum));
    }
    // Results, clearing and message pumping do nothing here: the worker has no window of its own,
    // and the UI thread pumps its own messages.
    void Results(std::string_view) override {}
    void ClearResults() override {}
    void ProcessMessages() override {}
    // Written and WrongSize both count as files written; Extract's done callback reads the total
    // through Written.
    void EntryDone(EntryOutcome outcome, std::string_view) override {
        if (outcome == EntryOutcome::Written || outcome == EntryOutcome::WrongSize)
            ++written_;
    }
    bool StopRequested() const override { return stop_.load(); }
    int Written() const { return written_; }

  private:
    // Only the newest status is kept. A message is posted only when none is pending, and the
    // window clears the flag under the same mutex as it takes the text, so many updates cost one
    // message. If the post fails the flag stays false and the next update tries again.
    void Post(std::string text) {
        std::lock_guard<std::mutex> lock(mutex_);
        status_ = std::move(text);
        if (!posted_)
            posted_ = PostMessageW(window_, kMsgJobStatus, 0, 0) != FALSE;
    }
    HWND window_;
    std::mutex& mutex_;
    std::string& status_;
    bool& posted_;
    const std::atomic<bool>& stop_;
    std::string message_;
    int written_ = 0;
};

// Travels by pointer in the lParam of kMsgJobDone; an empty Error means the job succeeded.
struct JobResult {
    std::string Error;
};

}  // namespace

// With no dialogs given, the shell's are used. With ownedByWindow the object deletes itself when
// its window reaches WM_NCDESTROY.
PackBrowser::PackBrowser(std::unique_ptr<Dialogs> dialogs, bool ownedByWindow)
    : dialogs_(dialogs ? std::move(dialogs) : std::make_unique<ShellDialogs>()),
      ownedByWindow_(ownedByWindow) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    if (!GetClassInfoExW(instance, kClassName, &windowClass)) {
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = Proc;
        windowClass.hInstance = instance;
        windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_APP));
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // A system colour index plus one is the documented way to give a class a system-colour
        // brush.
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = kClassName;
        RegisterClassExW(&windowClass);
        WNDCLASSEXW pictureClass{};
        pictureClass.cbSize = sizeof(pictureClass);
        pictureClass.lpfnWndProc = PictureProc;
        pictureClass.hInstance = instance;
        pictureClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        pictureClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        pictureClass.lpszClassName = kPictureClass;
        RegisterClassExW(&pictureClass);
    }

    // The menu is built first because it is handed to CreateWindowExW as the window's menu;
    // UpdateMenu later greys its items by command id.
    menu_ = CreateMenu();
    HMENU file = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, kCmdBrowserOpen, L"&Open...\tCtrl+O");
    AppendMenuW(file, MF_STRING, kCmdBrowserSave, L"&Save\tCtrl+S");
    AppendMenuW(file, MF_STRING, kCmdBrowserExtract, L"&Extract selected...\tCtrl+E");
    AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(file, MF_STRING, kCmdBrowserClose, L"&Close\tCtrl+W");
    HMENU edit = CreatePopupMenu();
    AppendMenuW(edit, MF_STRING, kCmdBrowserUndo, L"&Undo\tCtrl+Z");
    AppendMenuW(edit, MF_STRING, kCmdBrowserRedo, L"&Redo\tCtrl+Y");
    AppendMenuW(edit, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(edit, MF_STRING, kCmdBrowserAdd, L"&Add files...\tIns");
    AppendMenuW(edit, MF_STRING, kCmdBrowserReplace, L"Re&place from file...\tCtrl+R");
    AppendMenuW(edit, MF_STRING, kCmdBrowserDelete, L"&Delete\tDel");
    AppendMenuW(edit, MF_STRING, kCmdBrowserRename, L"Re&name\tF2");
    AppendMenuW(edit, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(edit, MF_STRING, kCmdBrowserFind, L"&Filter\tCtrl+F");
    AppendMenuW(menu_, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&File");
    AppendMenuW(menu_, MF_POPUP, reinterpret_cast<UINT_PTR>(edit), L"&Edit");

    // `this` goes in as the create parameter, and Proc stores window_ during WM_NCCREATE, so
    // window_ is checked rather than the return value. ACCEPTFILES brings WM_DROPFILES, and
    // CONTROLPARENT lets IsDialogMessage tab into the children.
    CreateWindowExW(WS_EX_ACCEPTFILES | WS_EX_CONTROLPARENT, kClassName, L"rpq",
                    WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, 900, 560,
                    nullptr, menu_, instance, this);
    if (!window_)
        throw Error("Cannot create the window");

    // Ctrl+Shift+A is a second key for Add besides Ins, and Esc asks a running job to stop.
    const ACCEL keys[] = {
        {FCONTROL | FVIRTKEY, 'O', kCmdBrowserOpen},
        {FCONTROL | FVIRTKEY, 'S', kCmdBrowserSave},
        {FCONTROL | FVIRTKEY, 'E', kCmdBrowserExtract},
        {FCONTROL | FVIRTKEY, 'W', kCmdBrowserClose},
        {FCONTROL | FVIRTKEY, 'Z', kCmdBrowserUndo},
        {FCONTROL | FVIRTKEY, 'Y', kCmdBrowserRedo},
        {FVIRTKEY, VK_INSERT, kCmdBrowserAdd},
        {FCONTROL | FSHIFT | FVIRTKEY, 'A', kCmdBrowserAdd},
        {FCONTROL | FVIRTKEY, 'R', kCmdBrowserReplace},
        {FVIRTKEY, VK_DELETE, kCmdBrowserDelete},
        {FVIRTKEY, VK_F2, kCmdBrowserRename},
        {FVIRTKEY, VK_ESCAPE, kCmdBrowserStop},
        {FCONTROL | FVIRTKEY, 'F', kCmdBrowserFind},
    };
    // The API takes a non-const table, and it copies the entries, so a local array is enough.
    accelerators_ = CreateAcceleratorTableW(const_cast<ACCEL*>(keys), std::size(keys));
    dpi_ = DpiOf(window_);
    // The 900 by 560 of creation is set again through Scale for the DPI of the monitor the window
    // is on.
    SetWindowPos(window_, nullptr, 0, 0, Scale(900, dpi_), Scale(560, dpi_),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Controls need the window as parent, and ApplyDpi needs the controls, because it sets their
    // fonts and column widths and lays them out.
    CreateControls();
    ApplyDpi(dpi_);
    UpdateTitle();
    UpdateMenu();
}

// The worker is stopped and joined first, because its feedback refers to members of this object.
// ownedByWindow_ is cleared so that WM_NCDESTROY does not delete an object that is already being
// destroyed.
PackBrowser::~PackBrowser() {
    if (worker_.joinable()) {
        stop_ = true;
        worker_.join();
    }
    // A null sound stops any sound still playing from preview_'s bytes.
    PlaySoundW(nullptr, nullptr, 0);
    if (window_) {
        ownedByWindow_ = false;
        DestroyWindow(window_);
    }
    if (accelerators_)
        DestroyAcceleratorTable(accelerators_);
    if (font_)
        DeleteObject(font_);
    if (fixedFont_)
        DeleteObject(fixedFont_);
}

void PackBrowser::Show(int how) {
    ShowWindow(window_, how);
    UpdateWindow(window_);
}

// Messages that arrive before WM_NCCREATE find no object in GWLP_USERDATA and go to DefWindowProc.
LRESULT CALLBACK PackBrowser::Proc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<PackBrowser*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        RegisterTopWindow(window, self);
    }
    auto* self = reinterpret_cast<PackBrowser*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, message, w, l);
    // WM_NCDESTROY is the last message: the pointer is cleared so that nothing later reaches the
    // object, and a window-owned browser is deleted here.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->window_ = nullptr;
        if (self->ownedByWindow_)
            delete self;
        return DefWindowProcW(window, message, w, l);
    }
    return self->Handle(message, w, l);
}

// Only painting is handled. The object pointer is set by CreateControls after the picture is
// created, so a paint before that only fills the background.
LRESULT CALLBACK PackBrowser::PictureProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT area;
        GetClientRect(window, &area);
        FillRect(dc, &area, GetSysColorBrush(COLOR_WINDOW));
        auto* self = reinterpret_cast<PackBrowser*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self)
            self->PaintPicture(dc, area);
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

// Every child is created at zero size and placed by Layout. The id routes WM_COMMAND: the filter's
// EN_CHANGE and the Play button reach Command through their ids.
void PackBrowser::CreateControls() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto child = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int id,
                           DWORD exStyle = 0) {
        return CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                               window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                               nullptr);
    };
    Filter = child(WC_EDITW, L"", ES_AUTOHSCROLL | WS_TABSTOP, kCmdBrowserFilter, WS_EX_CLIENTEDGE);
    SendMessageW(Filter, EM_SETCUEBANNER, TRUE,
                 reinterpret_cast<LPARAM>(L"Filter: part of a name, or a pattern such as *.tga"));
    // OWNERDATA means the list holds no items, only a count; each cell's text is asked for in
    // LVN_GETDISPINFOW. EDITLABELS allows renaming in place.
    List = child(WC_LISTVIEWW, L"",
                 LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS | LVS_EDITLABELS | WS_TABSTOP, 0,
                 WS_EX_CLIENTEDGE);
    ListView_SetExtendedListViewStyle(List, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    int index = 0;
    for (EntryColumn column : kBrowserColumns) {
        LVCOLUMNW lvc{};
        lvc.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        // Name and extension are left-aligned and the numeric columns right-aligned.
        lvc.fmt = column == EntryColumn::Name || column == EntryColumn::Extension ? LVCFMT_LEFT
                                                                                  : LVCFMT_RIGHT;
        lvc.cx = column == EntryColumn::Name ? 220 : 70;
        lvc.pszText = const_cast<wchar_t*>(ColumnTitle(column));
        ListView_InsertColumn(List, index++, &lvc);
    }
    Summary = child(WC_STATICW, L"Open a pack (Ctrl+O).", SS_LEFT | SS_NOPREFIX, 0);
    Picture = child(kPictureClass, L"", 0, 0, WS_EX_CLIENTEDGE);
    // Lets PictureProc find this object when it paints.
    SetWindowLongPtrW(Picture, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    TextView = child(WC_EDITW, L"",
                     ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | ES_AUTOVSCROLL | WS_VSCROLL |
                         WS_HSCROLL | WS_TABSTOP,
                     0, WS_EX_CLIENTEDGE);
    SoundFacts = child(WC_STATICW, L"", SS_LEFT | SS_NOPREFIX, 0);
    PlayButton = child(WC_BUTTONW, L"&Play", BS_PUSHBUTTON | WS_TABSTOP, kCmdBrowserPlay);
    StatusBar = child(STATUSCLASSNAMEW, L"", SBARS_SIZEGRIP, 0);
    // The preview panes overlap and all start hidden; ShowPreview shows the one that fits the
    // entry.
    for (HWND pane : {Picture, TextView, SoundFacts, PlayButton})
        ShowWindow(pane, SW_HIDE);
}

// The TextView gets the fixed font after SetFontOnChildren has given every child the UI font.
// Column widths are set again for the new DPI: 220 for the name, 72 for the others.
void PackBrowser::ApplyDpi(UINT dpi) {
    dpi_ = dpi;
    // The controls take the new fonts before the old ones are deleted.
    HFONT old = font_, oldFixed = fixedFont_;
    font_ = CreateUiFont(dpi);
    fixedFont_ = CreateFixedFont(dpi);
    SetFontOnChildren(window_, font_);
    SendMessageW(TextView, WM_SETFONT, reinterpret_cast<WPARAM>(fixedFont_), TRUE);
    if (old)
        DeleteObject(old);
    if (oldFixed)
        DeleteObject(oldFixed);
    for (int i = 0; i < static_cast<int>(std::size(kBrowserColumns)); ++i) {
        ListView_SetColumnWidth(List, i,
                                Scale(kBrowserColumns[i] == EntryColumn::Name ? 220 : 72, dpi));
    }
    Layout();
}

// The status bar sizes itself first so that its height can be taken off the client area. The
// filter and list take the left three fifths, e.g. 600 of a 1000 pixel client, and the panes share
// one rectangle on the right, with the sound facts above the Play button.
void PackBrowser::Layout() {
    RECT client;
    GetClientRect(window_, &client);
    const auto s = [this](int pixels) { return Scale(pixels, dpi_); };
    SendMessageW(StatusBar, WM_SIZE, 0, 0);
    RECT bar;
    GetWindowRect(StatusBar, &bar);
    const int width = client.right;
    const int height = client.bottom - (bar.bottom - bar.top);
    const int filterHeight = s(24);
    const int listWidth = width * 3 / 5;
    MoveWindow(Filter, s(4), s(4), listWidth - s(8), filterHeight, TRUE);
    const int top = filterHeight + s(8);
    MoveWindow(List, 0, top, listWidth, std::max(0, height - top), TRUE);
    const int px = listWidth + s(6), pw = std::max(0, width - px - s(6));
    MoveWindow(Summary, px, s(6), pw, s(36), TRUE);
    const int paneTop = s(46), paneHeight = std::max(0, height - paneTop - s(6));
    MoveWindow(Picture, px, paneTop, pw, paneHeight, TRUE);
    MoveWindow(TextView, px, paneTop, pw, paneHeight, TRUE);
    MoveWindow(SoundFacts, px, paneTop, pw, s(40), TRUE);
    MoveWindow(PlayButton, px, paneTop + s(44), s(90), s(26), TRUE);
}

// Accelerators are skipped only when the focus is in an editable edit control and the key is one
// that edits text. The read-only TextView is not counted, so the keys keep their commands there.
// Other Ctrl keys such as Ctrl+O still work in the filter box.
bool PackBrowser::PreTranslate(MSG& message) {
    if (message.message == WM_KEYDOWN) {
        // In the filter box and in a name being edited, the keys edit the text.
        wchar_t cls[32] = {};
        GetClassNameW(GetFocus(), cls, static_cast<int>(std::size(cls)));
        const bool inEdit = _wcsicmp(cls, WC_EDITW) == 0 && GetFocus() != TextView;
        const bool editingKey =
            message.wParam == VK_DELETE || message.wParam == VK_INSERT ||
            message.wParam == VK_ESCAPE || message.wParam == VK_F2 ||
            (GetKeyState(VK_CONTROL) < 0 && (message.wParam == 'Z' || message.wParam == 'Y'));
        if (!(inEdit && editingKey) && TranslateAcceleratorW(window_, accelerators_, &message))
            return true;
    }
    // The edit of a name takes Enter and Esc itself.
    if (ListView_GetEditControl(List))
        return false;
    // Gives Tab navigation among the children.
    return IsDialogMessageW(window_, &message) != FALSE;
}

LRESULT PackBrowser::Handle(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_SIZE:
            Layout();
            return 0;
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(l);
            info->ptMinTrackSize = {Scale(520, dpi_), Scale(320, dpi_)};
            return 0;
        }
        // The suggested rectangle comes in lParam and the new DPI in the high word of wParam. The
        // move lays out with the old DPI, and ApplyDpi lays out again with the new one.
        case WM_DPICHANGED: {
            const RECT* suggested = reinterpret_cast<const RECT*>(l);
            SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            ApplyDpi(HIWORD(w));
            return 0;
        }
        case WM_COMMAND:
            Command(LOWORD(w), HIWORD(w));
            return 0;
        case WM_NOTIFY:
            return Notify(reinterpret_cast<NMHDR*>(l));
        case WM_TIMER:
            // The timer is killed as it fires, so each burst of selection changes gives one
            // preview.
            if (w == kPreviewTimer) {
                KillTimer(window_, kPreviewTimer);
                ShowPreview();
                UpdateMenu();  // Replace takes one selected entry
            }
            return 0;
        case WM_INITMENUPOPUP:
            UpdateMenu();
            return 0;
        case WM_DROPFILES:
            DropFiles(reinterpret_cast<HDROP>(w));
            return 0;
        // The text is copied and the flag cleared under the lock, so the next Post sends a fresh
        // message; the status bar is set outside the lock.
        case kMsgJobStatus: {
            std::string status;
            {
                std::lock_guard<std::mutex> lock(statusMutex_);
                status = jobStatus_;
                statusPosted_ = false;
            }
            SetStatus(Widen(status));
            return 0;
        }
        // Takes ownership of the result the worker released. The join is brief, because posting is
        // the worker's last act. busy_ is cleared and jobDone_ moved out before the callback, so
        // the callback can open a pack or start another job, which sets jobDone_ anew.
        case kMsgJobDone: {
            std::unique_ptr<JobResult> result(reinterpret_cast<JobResult*>(l));
            worker_.join();
            busy_ = false;
            auto done = std::move(jobDone_);
            UpdateMenu();
            if (done)
                done(result->Error);
            return 0;
        }
        // While a job runs, closing only asks it to stop and the window stays open; it takes
        // another close once the job has ended.
        case WM_CLOSE:
            if (busy_) {
                stop_ = true;
                return 0;
            }
            // With unsaved edits saved first, the window closes once they are.
            ResolveUnsaved([this] { DestroyWindow(window_); });
            return 0;
        // The sound is stopped here too, before the window and then the object go.
        case WM_DESTROY:
            PlaySoundW(nullptr, nullptr, 0);
            UnregisterTopWindow(window_);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window_, message, w, l);
}

// `code` matters only for the filter box, where only EN_CHANGE refilters.
void PackBrowser::Command(int id, int code) {
    switch (id) {
        case kCmdBrowserOpen:
            OpenClick();
            break;
        case kCmdBrowserSave:
            SaveClick();
            break;
        case kCmdBrowserExtract:
            ExtractClick();
            break;
        case kCmdBrowserClose:
            // Posts WM_CLOSE so that Close goes through the same busy and unsaved-changes checks
            // as the title bar.
            PostMessageW(window_, WM_CLOSE, 0, 0);
            break;
        case kCmdBrowserUndo:
            UndoClick();
            break;
        case kCmdBrowserRedo:
            RedoClick();
            break;
        case kCmdBrowserAdd:
            AddClick();
            break;
        case kCmdBrowserReplace:
            ReplaceClick();
            break;
        case kCmdBrowserDelete:
            DeleteClick();
            break;
        case kCmdBrowserRename:
            RenameClick();
            break;
        case kCmdBrowserStop:
            if (busy_)
                stop_ = true;
            break;
        case kCmdBrowserPlay:
            PlayClick();
            break;
        case kCmdBrowserFind:
            SetFocus(Filter);
            SendMessageW(Filter, EM_SETSEL, 0, -1);
            break;
        // The selection is taken as entry indexes before the filter changes the rows, so Refresh
        // can select again those entries that are still shown.
        case kCmdBrowserFilter:
            if (code == EN_CHANGE) {
                const std::vector<int> selected = SelectedEntries();
                table_.SetFilter(Narrow(WindowText(Filter)));
                Refresh(selected);
            }
            break;
        default:
            break;
    }
}

// Only the list's notifications are handled; all others return 0.
LRESULT PackBrowser::Notify(NMHDR* header) {
    if (header->hwndFrom != List)
        return 0;
    switch (header->code) {
        // The row is checked against the table, whose count may differ from the list's for a
        // moment. The # column shows the entry index, not the row. A ratio of 0.425 shows as "42.5
        // %", and a negative ratio leaves the cell blank. lstrcpynW cuts the text to the list's
        // buffer.
        case LVN_GETDISPINFOW: {
            auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
            if (!(info->item.mask & LVIF_TEXT) || info->item.iItem < 0 ||
                info->item.iItem >= table_.RowCount()) {
                return 0;
            }
            const int entry = table_.EntryAt(info->item.iItem);
            const BrowseEntry& e = session_.Entries()[static_cast<size_t>(entry)];
            std::wstring text;
            switch (kBrowserColumns[info->item.iSubItem]) {
                case EntryColumn::Index:
                    text = std::to_wstring(entry);
                    break;
                case EntryColumn::Name:
                    text = Widen(e.Name);
                    break;
                case EntryColumn::Extension:
                    text = Widen(e.Extension);
                    break;
                case EntryColumn::Stored:
                    text = Number(e.StoredSize());
                    break;
                case EntryColumn::Decoded:
                    text = Number(e.HasData() ? e.DecodedSize() : -1);
                    break;
                case EntryColumn::Ratio: {
                    const double ratio = e.Ratio();
                    if (ratio >= 0) {
                        wchar_t buffer[32];
                        swprintf(buffer, std::size(buffer), L"%.1f %%", ratio * 100);
                        text = buffer;
                    }
                    break;
                }
                case EntryColumn::Offset:
                    text = Number(e.Offset());
                    break;
            }
            lstrcpynW(info->item.pszText, text.c_str(), info->item.cchTextMax);
            return 0;
        }
        // Clicking the sorted column flips its direction, and any other column starts ascending.
        // The selection is kept by entry index across the sort.
        case LVN_COLUMNCLICK: {
            const int column = reinterpret_cast<NMLISTVIEW*>(header)->iSubItem;
            ascending_ = column == sortColumn_ ? !ascending_ : true;
            sortColumn_ = column;
            const std::vector<int> selected = SelectedEntries();
            table_.Sort(kBrowserColumns[column], ascending_);
            // The arrow in the header shows the column and the direction.
            HWND headerControl = ListView_GetHeader(List);
            for (int i = 0; i < Header_GetItemCount(headerControl); ++i) {
                HDITEMW item{};
                item.mask = HDI_FORMAT;
                Header_GetItem(headerControl, i, &item);
                item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
                if (i == column)
                    item.fmt |= ascending_ ? HDF_SORTUP : HDF_SORTDOWN;
                Header_SetItem(headerControl, i, &item);
            }
            Refresh(selected);
            return 0;
        }
        // SetTimer with the same id restarts the 80 ms delay, so a run of changes, such as a range
        // selection, ends in a single preview.
        case LVN_ITEMCHANGED:
            // The preview follows the selection once it rests.
            SetTimer(window_, kPreviewTimer, 80, nullptr);
            return 0;
        // Returning TRUE refuses the label edit while a job runs.
        case LVN_BEGINLABELEDITW:
            return busy_ ? TRUE : FALSE;
        // pszText is null when the edit was cancelled. A failed rename shows the error and leaves
        // the name as it was.
        case LVN_ENDLABELEDITW: {
            auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
            if (!info->item.pszText || info->item.iItem < 0 ||
                info->item.iItem >= table_.RowCount()) {
                return FALSE;
            }
            const int entry = table_.EntryAt(info->item.iItem);
            try {
                session_.Rename(entry, Narrow(info->item.pszText));
            } catch (const std::exception& error) {
                ShowError(error.what());
                return FALSE;
            }
            Refresh({entry});
            return FALSE;  // the list shows the session's name, not the edit's text
        }
        case LVN_KEYDOWN:
            return 0;
        default:
            return 0;
    }
}

// Maps each selected row to its entry index through the table; rows beyond the table's count are
// skipped.
std::vector<int> PackBrowser::SelectedEntries() const {
    std::vector<int> entries;
    int row = -1;
    while ((row = ListView_GetNextItem(List, row, LVNI_SELECTED)) >= 0) {
        if (row < table_.RowCount())
            entries.push_back(table_.EntryAt(row));
    }
    return entries;
}

// Clears every selection, selects and focuses one row, and previews it at once, cancelling any
// pending preview timer.
void PackBrowser::SelectRow(int row) {
    ListView_SetItemState(List, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_SetItemState(List, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_EnsureVisible(List, row, FALSE);
    KillTimer(window_, kPreviewTimer);
    ShowPreview();
}

// The selection is cleared before the item count changes. Then each kept entry that exists and is
// shown is selected again, the first one focused and scrolled into view. While a job runs the
// status is left to the job; otherwise it reads, e.g., "35 of 1200 entries shown".
void PackBrowser::Refresh(const std::vector<int>& keepSelected) {
    table_.Refresh(session_.Entries());
    ListView_SetItemState(List, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_SetItemCountEx(List, table_.RowCount(), 0);
    bool first = true;
    for (int entry : keepSelected) {
        if (entry < 0 || entry >= static_cast<int>(session_.Entries().size()))
            continue;
        const int row = table_.RowOf(entry);
        if (row < 0)
            continue;
        const UINT state = first ? LVIS_SELECTED | LVIS_FOCUSED : LVIS_SELECTED;
        ListView_SetItemState(List, row, state, state);
        if (first)
            ListView_EnsureVisible(List, row, FALSE);
        first = false;
    }
    InvalidateRect(List, nullptr, TRUE);
    UpdateTitle();
    UpdateMenu();
    if (!busy_) {
        SetStatus(std::to_wstring(table_.RowCount()) + L" of " +
                  std::to_wstring(session_.Entries().size()) + L" entries shown");
    }
}

// An asterisk before the pack's name marks unsaved changes.
void PackBrowser::UpdateTitle() {
    std::wstring title = L"rpq";
    if (!packPath_.empty())
        title = (session_.Modified() ? L"*" : L"") + FileNameOf(packPath_) + L" - rpq";
    SetWindowTextW(window_, title.c_str());
}

// Every command except the rest of the menu is greyed while busy. Save needs changes, Replace
// needs exactly one selected entry, and Undo and Redo follow the session. The menu is brought up
// to date on each popup and after each preview.
void PackBrowser::UpdateMenu() {
    const bool open = !packPath_.empty();
    const auto enable = [this](int id, bool on) {
        EnableMenuItem(menu_, static_cast<UINT>(id), MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
    };
    enable(kCmdBrowserOpen, !busy_);
    enable(kCmdBrowserSave, !busy_ && open && session_.Modified());
    enable(kCmdBrowserExtract, !busy_ && open);
    enable(kCmdBrowserUndo, !busy_ && session_.CanUndo());
    enable(kCmdBrowserRedo, !busy_ && session_.CanRedo());
    enable(kCmdBrowserAdd, !busy_ && open);
    enable(kCmdBrowserReplace, !busy_ && open && SelectedEntries().size() == 1);
    enable(kCmdBrowserDelete, !busy_ && open);
    enable(kCmdBrowserRename, !busy_ && open);
    DrawMenuBar(window_);
}

void PackBrowser::SetStatus(const std::wstring& text) {
    SendMessageW(StatusBar, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void PackBrowser::ShowError(const std::string& text) {
    dialogs_->Message(window_, Widen(text), L"Error", MB_OK | MB_ICONERROR);
}

// Refused while busy. With unsaved changes it asks first and returns false, even when the pack is
// opened later through the deferred call.
bool PackBrowser::Open(const std::wstring& path) {
    if (busy_)
        return false;
    if (session_.Modified()) {
        ResolveUnsaved([this, path] { OpenNow(path); });
        return false;
    }
    return OpenNow(path);
}

// The new session is built in full before it replaces the current one, so a pack that fails to
// open leaves the open pack as it was.
bool PackBrowser::OpenNow(const std::wstring& path) {
    const std::wstring full = FullPath(path);
    try {
        const std::string pack = ExpandFileName(Narrow(full));
        EditSession session;
        session.Open(pack, ReadPackDirectory(pack), CodePage("auto"));
        session_ = std::move(session);
    } catch (const std::exception& error) {
        ShowError(error.what());
        return false;
    }
    packPath_ = full;
    WriteSetting(kBrowserFolder, FolderOf(full));
    previewEntry_ = -1;
    preview_ = {};
    Refresh({});
    ShowPreview();
    return true;
}

void PackBrowser::OpenClick() {
    if (busy_)
        return;
    if (auto path = dialogs_->OpenPack(window_, RememberedFolder(kBrowserFolder)))
        Open(*path);
}

// Yes saves and runs `then` only after the save has succeeded; No drops the changes and goes on;
// Cancel or closing the box does nothing.
void PackBrowser::ResolveUnsaved(std::function<void()> then) {
    if (!session_.Modified()) {
        then();
        return;
    }
    switch (dialogs_->Message(
        window_, FileNameOf(packPath_) + L" has changes that are not saved.\n\nSave them first?",
        L"Unsaved changes", MB_YESNOCANCEL | MB_ICONWARNING)) {
        case IDYES:
            Save(std::move(then));
            break;
        case IDNO:
            then();
            break;
        default:
            break;
    }
}

// Callers check busy_ first, because assigning to a worker_ that is still joinable would end the
// program. The thread captures only the HWND and the job. Any exception becomes the error text,
// and if the post fails the unique_ptr frees the result.
void PackBrowser::StartJob(const std::wstring& status, std::function<void()> job,
                           std::function<void(const std::string&)> done) {
    busy_ = true;
    stop_ = false;
    jobDone_ = std::move(done);
    SetStatus(status);
    UpdateMenu();
    HWND window = window_;
    worker_ = std::thread([window, job = std::move(job)] {
        auto result = std::make_unique<JobResult>();
        try {
            job();
        } catch (const std::exception& error) {
            result->Error = error.what();
        }
        if (PostMessageW(window, kMsgJobDone, 0, reinterpret_cast<LPARAM>(result.get())))
            result.release();
    });
}

void PackBrowser::SaveClick() {
    Save({});
}

// The save plan is made on the UI thread from the session as it is now. The shared feedback is
// kept alive by the job's lambda. After success the session is marked saved, and either `then`
// runs or the pack is read again.
void PackBrowser::Save(std::function<void()> then) {
    if (busy_ || packPath_.empty() || !session_.Modified())
        return;
    // The plan is taken here; the worker checks that the pack still has the directory it was
    // made from.
    auto save = std::make_shared<SaveRequest>(session_.MakeSave(session_.PackPath()));
    auto feedback =
        std::make_shared<JobFeedback>(window_, statusMutex_, jobStatus_, statusPosted_, stop_);
    StartJob(
        L"Saving " + FileNameOf(packPath_) + L" ...",
        [save, feedback] {
            TTCodec codec;
            save->Run(codec, *feedback);
        },
        [this, then = std::move(then)](const std::string& error) {
            if (!error.empty()) {
                SetStatus(L"Not saved");
                ShowError(error);
                return;
            }
            session_.MarkSaved();
            if (then) {
                then();  // it may close the window: nothing of it is used after
                return;
            }
            // Read again: the new offsets and sizes.
            const std::wstring path = packPath_;
            OpenNow(path);
            SetStatus(L"Saved " + FileNameOf(packPath_));
        });
}

// Only entries with a Source, that is entries in the pack on disk, can be picked by name. A
// selection made only of unsaved entries is refused, and no selection extracts the whole pack. A
// stopped run becomes the error "Stopped", which is shown only in the status bar.
void PackBrowser::ExtractClick() {
    if (busy_ || packPath_.empty())
        return;
    // Extraction reads the pack on disk: the entries are picked by their names there.
    const std::vector<int> entries = SelectedEntries();
    std::set<std::string, std::less<>> wanted;
    for (int entry : entries) {
        const BrowseEntry& e = session_.Entries()[static_cast<size_t>(entry)];
        if (e.Source)
            wanted.insert(session_.Names().Decode(e.Record.EntryName()));
    }
    if (!entries.empty() && wanted.empty()) {
        ShowError("The selected entries are not in the pack on disk yet; save first.");
        return;
    }
    const auto folder =
        dialogs_->SelectFolder(window_, FolderOf(packPath_), L"Extract into folder");
    if (!folder)
        return;
    RunRequest request;
    request.Inputs = {session_.PackPath()};
    request.FKind = ikPack;
    request.TargetDir = ExpandFileName(Narrow(*folder));
    request.Names = session_.Names();
    if (!entries.empty()) {
        // The transparent comparator lets find take the string_view without building a
        // std::string.
        request.Filter = [wanted](std::string_view name) {
            return wanted.find(name) != wanted.end();
        };
    }
    auto feedback =
        std::make_shared<JobFeedback>(window_, statusMutex_, jobStatus_, statusPosted_, stop_);
    const std::wstring target = *folder;
    StartJob(
        L"Extracting " + FileNameOf(packPath_) + L" ...",
        [request, feedback] {
            RunState state;
            if (RunBatch(state, *feedback, request) == RunOutcome::Stopped)
                throw Error("Stopped");
        },
        [this, feedback, target](const std::string& error) {
            if (!error.empty()) {
                SetStatus(Widen(error));
                if (error != "Stopped")
                    ShowError(error);
                return;
            }
            SetStatus(L"Extracted " + std::to_wstring(feedback->Written()) + L" files into " +
                      target);
        });
}

// The folder of the first chosen file is remembered for the next add or replace.
void PackBrowser::AddClick() {
    if (busy_ || packPath_.empty())
        return;
    const std::vector<std::wstring> files =
        dialogs_->FilesToAdd(window_, RememberedFolder(kFilesFolder));
    if (files.empty())
        return;
    WriteSetting(kFilesFolder, FolderOf(FullPath(files.front())));
    AddPaths(files);
}

// With no pack open, the first .rpq among the paths is opened and the rest are ignored. Otherwise
// names already held need a confirmation that defaults to No. The replaced entries, found by name,
// and the new ones, from the old entry count onward, are selected afterwards. counts is added,
// then replaced.
void PackBrowser::AddPaths(const std::vector<std::wstring>& paths) {
    if (busy_ || paths.empty())
        return;
    if (packPath_.empty()) {
        const auto pack = std::find_if(paths.begin(), paths.end(), [](const std::wstring& path) {
            return HasExtension(path, L".rpq");
        });
        if (pack != paths.end())
            Open(*pack);
        return;
    }
    std::vector<int> shown;  // the entries added or replaced, selected afterwards
    std::pair<int, int> counts;
    try {
        std::vector<std::string> absolute;
        for (const std::wstring& path : paths)
            absolute.push_back(ExpandFileName(Narrow(FullPath(path))));
        const std::vector<EntryFile> files = FilesToAdd(absolute);
        const std::vector<std::string> held = session_.HeldNames(files);
        if (!held.empty()) {
            const std::wstring pack = FileNameOf(packPath_);
            std::wstring text;
            if (held.size() == 1) {
                text = pack + L" already holds an entry " + Widen(held.front()) + L". Replace it?";
            } else {
                text = pack + L" already holds entries of these names. Replace them?\n";
                for (const std::string& name : held)
                    text += L"\n" + Widen(name);
            }
            if (dialogs_->Message(window_, text, L"Replace entries",
                                  MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) {
                return;
            }
        }
        const size_t before = session_.Entries().size();
        counts = session_.AddFiles(files, !held.empty());
        for (const std::string& name : held)
            shown.push_back(session_.Find(name));
        for (size_t entry = before; entry < session_.Entries().size(); ++entry)
            shown.push_back(static_cast<int>(entry));
    } catch (const std::exception& error) {
        ShowError(error.what());
        return;
    }
    Refresh(shown);
    ShowPreview();
    SetStatus(std::to_wstring(counts.first) + L" added, " + std::to_wstring(counts.second) +
              L" replaced (written on Save)");
}

// Index 0xFFFFFFFF asks for the number of files. Each length is queried first, plus one for the
// terminator, and the string is cut to the copied length. DragFinish frees the drop handle.
void PackBrowser::DropFiles(HDROP drop) {
    std::vector<std::wstring> files;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        std::wstring file(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
        file.resize(DragQueryFileW(drop, i, file.data(), static_cast<UINT>(file.size())));
        files.push_back(std::move(file));
    }
    DragFinish(drop);
    AddPaths(files);
}

// Needs exactly one selected entry; the last folder is remembered only after the replacement has
// succeeded.
void PackBrowser::ReplaceClick() {
    if (busy_ || packPath_.empty())
        return;
    const std::vector<int> selected = SelectedEntries();
    if (selected.size() != 1)
        return;
    const int entry = selected.front();
    const auto file = dialogs_->ReplacementFile(
        window_, Widen(session_.Entries()[static_cast<size_t>(entry)].Name),
        RememberedFolder(kFilesFolder));
    if (!file)
        return;
    try {
        const std::string path = ExpandFileName(Narrow(FullPath(*file)));
        // A picture the game reads by its extension is checked before it takes other bytes.
        const std::string warning =
            ReplacementWarning(session_.Entries()[static_cast<size_t>(entry)], path);
        if (!warning.empty() &&
            dialogs_->Message(window_, Widen(warning) + L".\n\nReplace it all the same?",
                              L"Replace", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES) {
            return;
        }
        session_.Replace(entry, path);
    } catch (const std::exception& error) {
        ShowError(error.what());
        return;
    }
    WriteSetting(kFilesFolder, FolderOf(FullPath(*file)));
    Refresh({entry});
    ShowPreview();
    SetStatus(L"Replaced " + Widen(session_.Entries()[static_cast<size_t>(entry)].Name) +
              L" (written on Save)");
}

// Nothing is selected after a delete, so the preview goes back to its prompt.
void PackBrowser::DeleteClick() {
    if (busy_ || packPath_.empty())
        return;
    const std::vector<int> selected = SelectedEntries();
    if (selected.empty())
        return;
    try {
        session_.Delete(selected);
    } catch (const std::exception& error) {
        ShowError(error.what());
        return;
    }
    Refresh({});
    ShowPreview();
}

// Starts an in-place edit on the focused selected row; the new name is applied in
// LVN_ENDLABELEDITW.
void PackBrowser::RenameClick() {
    if (busy_)
        return;
    const int row = ListView_GetNextItem(List, -1, LVNI_FOCUSED | LVNI_SELECTED);
    if (row >= 0) {
        SetFocus(List);
        ListView_EditLabel(List, row);
    }
}

// The entries that were selected are selected again after the undo, as far as they still exist and
// are shown.
void PackBrowser::UndoClick() {
    if (busy_ || !session_.CanUndo())
        return;
    session_.Undo();
    Refresh(SelectedEntries());
    ShowPreview();
}

void PackBrowser::RedoClick() {
    if (busy_ || !session_.CanRedo())
        return;
    session_.Redo();
    Refresh(SelectedEntries());
    ShowPreview();
}

// SND_MEMORY takes a pointer to the WAV bytes, cast to the string type the API declares. The sound
// plays asynchronously from preview_.Bytes, which is why every path that clears the preview stops
// it first.
void PackBrowser::PlayClick() {
    if (preview_.Kind != PreviewKind::Sound || preview_.Bytes.empty())
        return;
    // The preview keeps the bytes for as long as they may play.
    PlaySoundW(reinterpret_cast<LPCWSTR>(preview_.Bytes.data()), nullptr,
               SND_MEMORY | SND_ASYNC | SND_NODEFAULT);
}

// The sound is stopped first, because the bytes it may play from are about to be dropped. Only a
// single selection is previewed. An entry from the pack on disk is read by its Source index, and
// any other by its own index. A summary reads, e.g., "a.tga: 1024 bytes (the record says 1000)".
void PackBrowser::ShowPreview() {
    PlaySoundW(nullptr, nullptr, 0);
    const std::vector<int> selected = SelectedEntries();
    for (HWND pane : {Picture, TextView, SoundFacts, PlayButton})
        ShowWindow(pane, SW_HIDE);
    preview_ = {};
    pictureBgr_.clear();
    previewEntry_ = selected.size() == 1 ? selected[0] : -1;
    if (previewEntry_ < 0) {
        SetWindowTextW(Summary, packPath_.empty()  ? L"Open a pack (Ctrl+O)."
                                : selected.empty() ? L"Select an entry to see it here."
                                                   : L"Several entries are selected.");
        return;
    }
    const BrowseEntry& e = session_.Entries()[static_cast<size_t>(previewEntry_)];
    const uint32_t index = e.Source.value_or(static_cast<uint32_t>(previewEntry_));
    preview_ = MakePreview(session_.PackPath(), index, e, session_.Names());
    std::string summary = e.Name + ": ";
    if (preview_.DecodedSize >= 0)
        summary += std::to_string(preview_.DecodedSize) + " bytes";
    if (preview_.RecordedSize >= 0)
        summary += " (the record says " + std::to_string(preview_.RecordedSize) + ")";
    if (!preview_.ImageRefusal.empty())
        summary += "\n" + preview_.ImageRefusal;
    switch (preview_.Kind) {
        // An empty or unreadable entry replaces the whole summary built above.
        case PreviewKind::Empty:
            summary = e.Name + ": the entry has no data.";
            break;
        case PreviewKind::Failed:
            summary = e.Name + ": the entry cannot be read.\n" + preview_.Error;
            break;
        case PreviewKind::Image: {
            summary += "\n" + ImageLine(preview_.Facts);
            // Over white, as the rows of a bottom-up DIB.
            const RgbaImage& image = preview_.Image;
            // Rows are flipped, RGBA becomes BGRA, and each colour is blended over white as (c·a +
            // 255·(255−a)) / 255. For example, red 200 at alpha 128 gives (25600 + 32385) / 255 =
            // 227. Alpha is then made opaque.
            pictureBgr_.resize(static_cast<size_t>(image.Width) * image.Height * 4);
            for (int y = 0; y < image.Height; ++y) {
                const uint8_t* from =
                    image.Pixels.data() + static_cast<size_t>(y) * image.Width * 4;
                uint8_t* to = pictureBgr_.data() +
                              static_cast<size_t>(image.Height - 1 - y) * image.Width * 4;
                for (int x = 0; x < image.Width; ++x, from += 4, to += 4) {
                    const unsigned a = from[3];
                    for (int c = 0; c < 3; ++c)
                        to[2 - c] = static_cast<uint8_t>((from[c] * a + 255 * (255 - a)) / 255);
                    to[3] = 255;
                }
            }
            ShowWindow(Picture, SW_SHOW);
            InvalidateRect(Picture, nullptr, TRUE);
            break;
        }
        case PreviewKind::Text:
        case PreviewKind::Hex:
            // Cut means the text holds only the start of the entry.
            if (preview_.Cut)
                summary += " (the start is shown)";
            SetWindowTextW(TextView, EditText(preview_.Text).c_str());
            ShowWindow(TextView, SW_SHOW);
            break;
        case PreviewKind::Sound:
            SetWindowTextW(SoundFacts, Widen(SoundLine(preview_.Sound)).c_str());
            ShowWindow(SoundFacts, SW_SHOW);
            ShowWindow(PlayButton, SW_SHOW);
            break;
    }
    SetWindowTextW(Summary, Widen(summary).c_str());
}

// For example, a 64 x 32 image in a 400 x 300 pane gives a scale of min(6.25, 9.375) = 6.25, so it
// is drawn 400 x 200 with 50 pixels above it. Scaled sizes are at least 1 pixel.
void PackBrowser::PaintPicture(HDC dc, const RECT& area) {
    const RgbaImage& image = preview_.Image;
    if (preview_.Kind != PreviewKind::Image || pictureBgr_.empty() || image.Width <= 0 ||
        image.Height <= 0) {
        return;
    }
    // Fitted to the pane, never enlarged past 8 times, centred.
    const int areaWidth = area.right - area.left, areaHeight = area.bottom - area.top;
    double scale = std::min(static_cast<double>(areaWidth) / image.Width,
                            static_cast<double>(areaHeight) / image.Height);
    scale = std::min(scale, 8.0);
    const int width = std::max(1, static_cast<int>(image.Width * scale));
    const int height = std::max(1, static_cast<int>(image.Height * scale));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = image.Width;
    // A positive height tells GDI the rows are bottom-up, matching the order ShowPreview wrote
    // them in.
    info.bmiHeader.biHeight = image.Height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // HALFTONE averages pixels when shrinking, and GDI wants the brush origin set after choosing
    // it. COLORONCOLOR keeps the pixels hard when enlarging.
    SetStretchBltMode(dc, scale < 1 ? HALFTONE : COLORONCOLOR);
    SetBrushOrgEx(dc, 0, 0, nullptr);
    StretchDIBits(dc, area.left + (areaWidth - width) / 2, area.top + (areaHeight - height) / 2,
                  width, height, 0, 0, image.Width, image.Height, pictureBgr_.data(), &info,
                  DIB_RGB_COLORS, SRCCOPY);
}

}  // namespace rpq::win
