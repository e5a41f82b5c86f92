// The native Windows window and pack browser, created on a display and driven through window
// messages as a user's clicks and keys would drive them; the dialogs are a double that answers
// as the test says and records every message box.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browse/entry_reader.h"
#include "tests/batch_fixture.h"
#include "ui_win32/app.h"
#include "ui_win32/main_window.h"
#include "ui_win32/pack_browser.h"
#include "ui_win32/win32_util.h"

namespace rpq::test {
namespace {

using win::Narrow;
using win::Widen;

struct Box {
    std::wstring Text, Caption;
    UINT Flags = 0;
};

// What the dialogs double is told to answer, and what it was asked.
struct Script {
    std::deque<std::optional<win::OpenChoice>> Opens;
    std::deque<std::optional<std::wstring>> Folders;
    std::deque<std::optional<std::wstring>> Saves;
    std::deque<std::vector<std::wstring>> Adds;            // files to add to a pack
    std::deque<std::optional<std::wstring>> Replacements;  // a file replacing an entry
    std::vector<std::wstring> ReplacedNames;               // the entries it was asked for
    std::deque<int> Answers;  // message-box answers; Yes (or OK) once they run out
    std::vector<Box> Boxes;
};

class ScriptedDialogs final : public win::Dialogs {
  public:
    explicit ScriptedDialogs(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    std::optional<win::OpenChoice> SelectLog(HWND, const win::FileDialogMemory&) override {
        return Take(script_->Opens);
    }
    std::optional<std::wstring> SaveLST(HWND, const win::FileDialogMemory&) override {
        return Take(script_->Saves);
    }
    std::optional<std::wstring> SaveRes(HWND, const win::FileDialogMemory&) override {
        return Take(script_->Saves);
    }
    std::optional<std::wstring> SelectFolder(HWND, const std::wstring&,
                                             const std::wstring&) override {
        return Take(script_->Folders);
    }
    std::optional<std::wstring> OpenPack(HWND, const std::wstring&) override {
        return Take(script_->Saves);
    }
    std::vector<std::wstring> FilesToAdd(HWND, const std::wstring&) override {
        return Take(script_->Adds);
    }
    std::optional<std::wstring> ReplacementFile(HWND, const std::wstring& entryName,
                                                const std::wstring&) override {
        script_->ReplacedNames.push_back(entryName);
        return Take(script_->Replacements);
    }
    int Message(HWND, const std::wstring& text, const std::wstring& caption, UINT flags) override {
        script_->Boxes.push_back({text, caption, flags});
        if (script_->Answers.empty())
            return (flags & MB_TYPEMASK) == MB_OK ? IDOK : IDYES;
        const int answer = script_->Answers.front();
        script_->Answers.pop_front();
        return answer;
    }

  private:
    template <typename T>
    static T Take(std::deque<T>& queue) {
        if (queue.empty())
            return T{};
        T value = std::move(queue.front());
        queue.pop_front();
        return value;
    }
    std::shared_ptr<Script> script_;
};

// Handles the window messages until `done` holds; false when it did not within a minute.
bool PumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (win::PreTranslate(message))
                continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

void Click(HWND window, int command) {
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(command, 0), 0);
}

// Drops `files` on `window` as the shell does (the window frees the memory).
void DropFiles(HWND window, const std::vector<std::wstring>& files) {
    size_t chars = 1;
    for (const std::wstring& name : files)
        chars += name.size() + 1;
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    auto* names = reinterpret_cast<wchar_t*>(drop + 1);
    for (const std::wstring& name : files) {
        std::copy(name.begin(), name.end(), names);
        names += name.size() + 1;
    }
    GlobalUnlock(memory);
    SendMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
}

std::vector<std::wstring> Wide(const std::vector<std::string>& lines) {
    std::vector<std::wstring> wide;
    for (const std::string& line : lines)
        wide.push_back(Widen(line));
    return wide;
}

class Win32WindowTest : public BatchTest {
  protected:
    static void SetUpTestSuite() {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        win::InitControls();
    }

    std::unique_ptr<win::MainWindow> MakeWindow() {
        auto window = std::make_unique<win::MainWindow>(std::make_unique<ScriptedDialogs>(script_));
        window->Show(SW_SHOWNOACTIVATE);
        return window;
    }
    std::unique_ptr<win::PackBrowser> MakeBrowser() {
        auto browser =
            std::make_unique<win::PackBrowser>(std::make_unique<ScriptedDialogs>(script_), false);
        browser->Show(SW_SHOWNOACTIVATE);
        return browser;
    }
    int ListCount(const win::MainWindow& window) const {
        return static_cast<int>(SendMessageW(window.LogList, LB_GETCOUNT, 0, 0));
    }
    const Box& LastBox() const { return script_->Boxes.back(); }

    std::shared_ptr<Script> script_ = std::make_shared<Script>();
};

// The whole of an extraction through the window: two packs added at once, the target chosen,
// the run on its worker, and then the same files, result log and results lines as the core's own
// run gives, the completion box, and the results saved as plain text and as Rich Text.
TEST_F(Win32WindowTest, ExtractionRunWritesTheFilesTheResultLogAndTheResults) {
    const std::string maps = Path("Data/Maps.rpq"), sounds = Path("Data/Sounds.rpq");
    MapsPack().Write(maps);
    SoundsPack().Write(sounds);
    const std::string out = Path("Out");
    auto window = MakeWindow();
    EXPECT_EQ(win::WindowText(window->Handle()), L"Extract\\Insert Tool");
    EXPECT_FALSE(window->ToolEnabled(win::kCmdRun));

    script_->Opens.push_back(win::OpenChoice{{Widen(maps), Widen(sounds)}, win::kPacksFilter});
    Click(window->Handle(), win::kCmdAdd);
    EXPECT_EQ(window->InputPaths(), (std::vector<std::wstring>{Widen(maps), Widen(sounds)}));
    EXPECT_TRUE(window->ToolEnabled(win::kCmdRun));
    EXPECT_TRUE(window->ToolEnabled(win::kCmdRemove));
    EXPECT_TRUE(window->ToolEnabled(win::kCmdSaveList));

    script_->Folders.push_back(Widen(out));
    // F5, as the keyboard gives it.
    MSG key{window->LogList, WM_KEYDOWN, VK_F5, 0, 0, {}};
    ASSERT_TRUE(win::PreTranslate(key));
    ASSERT_TRUE(window->Running());
    EXPECT_FALSE(window->ToolEnabled(win::kCmdAdd));  // one run at a time
    ASSERT_TRUE(PumpUntil([&] { return !window->Running(); }));

    EXPECT_EQ(window->LastOutcome(), RunOutcome::Completed);
    EXPECT_EQ(ReadFile(out + "\\Maps\\TGA\\tree.tga"), kTree);
    EXPECT_EQ(ReadFile(out + "\\Maps\\TGA\\rock.tga"), kRock);
    EXPECT_EQ(ReadFile(out + "\\Sounds\\WAV\\intro.wav"), kIntro);
    EXPECT_EQ(ReadFile(out + "\\result.log"),
              "#Format: RPQ\r\n#Source: " + maps + "\r\n#Target ARC(RLE): " + out +
                  "\\Maps\\TGA\\tree.tga\r\n#Target ARC(RLE): " + out +
                  "\\Maps\\TGA\\rock.tga\r\n#Format: RPQ\r\n#Source: " + sounds +
                  "\r\n#Target ARC(RLE): " + out + "\\Sounds\\WAV\\intro.wav\r\n");
    // The pane holds what the core reports for the same packs.
    const std::string again = Path("Again");
    EXPECT_EQ(Run({maps, sounds}, ikPack, again), RunOutcome::Completed);
    EXPECT_EQ(window->ResultLines(), Wide(recorder_.results));
    EXPECT_EQ(window->ExtractedCount(), 3);
    EXPECT_EQ(win::WindowText(window->Extracted), L"Extracted: 3");
    EXPECT_EQ(win::WindowText(window->CurrentMessage), L"");
    ASSERT_FALSE(script_->Boxes.empty());
    EXPECT_EQ(LastBox().Text, L"Operation complete!");
    EXPECT_EQ(LastBox().Caption, L"Process status:");
    EXPECT_FALSE(IsWindowEnabled(window->Stop));
    EXPECT_TRUE(IsWindowEnabled(window->SaveLog));
    EXPECT_TRUE(window->ToolEnabled(win::kCmdAdd));
    EXPECT_TRUE(window->ToolEnabled(win::kCmdRun));

    // Saved as plain text by the name's extension: one line each.
    const std::string text = Path("results.txt");
    script_->Saves.push_back(Widen(text));
    Click(window->Handle(), win::kCmdSaveResults);
    std::string expected;
    for (const std::string& line : recorder_.results)
        expected += line + "\r\n";
    EXPECT_EQ(ReadFile(text), expected);
    EXPECT_EQ(LastBox().Text, L"results.txt");
    EXPECT_EQ(LastBox().Caption, L"Operation status");
    EXPECT_FALSE(IsWindowEnabled(window->SaveLog));

    // Any other name gets the rich edit's own Rich Text. Ctrl+S is refused while Save results is
    // disabled, as a click on it would be.
    const std::string rich = Path("results.rtf");
    script_->Saves.push_back(Widen(rich));
    EnableWindow(window->SaveLog, TRUE);
    Click(window->Handle(), win::kCmdSaveResults);
    const std::string document = ReadFile(rich);
    EXPECT_EQ(document.rfind("{\\rtf", 0), 0u) << document.substr(0, 40);
    EXPECT_NE(document.find("intro.wav decompressed sucessfully."), std::string::npos);
    script_->Saves.push_back(Widen(Path("never.txt")));
    Click(window->Handle(), win::kCmdSaveResults);
    EXPECT_FALSE(Exists("never.txt"));
}

// The list: adding appends, another kind asks before it replaces, a cancelled dialog changes
// nothing, removal takes the selected entries and an empty list turns the list's buttons off;
// files dropped on the window join the list; a saved list loads back as a project list.
TEST_F(Win32WindowTest, ListFillsAndPrunesAsTheToolBarAndDropsSay) {
    const std::string maps = Path("Data/Maps.rpq"), sounds = Path("Data/Sounds.rpq");
    const std::string log = Path("Data/result.log");
    MapsPack().Write(maps);
    SoundsPack().Write(sounds);
    WriteFile(log, "#Format: RPQ\r\n");
    auto window = MakeWindow();
    HWND handle = window->Handle();

    script_->Opens.push_back(win::OpenChoice{{Widen(maps)}, win::kPacksFilter});
    Click(handle, win::kCmdAdd);
    script_->Opens.push_back(win::OpenChoice{{Widen(sounds)}, win::kAllInputsFilter});
    Click(handle, win::kCmdAdd);
    EXPECT_EQ(window->InputPaths(), (std::vector<std::wstring>{Widen(maps), Widen(sounds)}));
    Click(handle, win::kCmdAdd);  // cancelled
    EXPECT_EQ(ListCount(*window), 2);

    // A result log where packs are listed: No keeps the packs.
    script_->Opens.push_back(win::OpenChoice{{Widen(log)}, win::kLogsFilter});
    script_->Answers.push_back(IDNO);
    Click(handle, win::kCmdAdd);
    EXPECT_EQ(LastBox().Caption, L"Replace the list");
    EXPECT_EQ(LastBox().Text, L"The list holds 2 packs. Replace them by the chosen result logs?");
    EXPECT_EQ(ListCount(*window), 2);
    EXPECT_EQ(window->FKind, ikPack);

    // Saved as a project list, and loaded back through the project-list filter.
    const std::string list = Path("inputs.lst");
    script_->Saves.push_back(Widen(list));
    Click(handle, win::kCmdSaveList);
    EXPECT_EQ(ReadFile(list), maps + "\r\n" + sounds + "\r\n");
    script_->Opens.push_back(win::OpenChoice{{Widen(list)}, win::kListsFilter});
    Click(handle, win::kCmdAdd);
    EXPECT_EQ(window->FKind, ikList);
    EXPECT_EQ(window->InputPaths(), (std::vector<std::wstring>{Widen(maps), Widen(sounds)}));

    // Dropped packs: the list of another kind is replaced when the user agrees.
    DropFiles(handle, {Widen(sounds), Widen(maps)});
    EXPECT_EQ(window->FKind, ikPack);
    EXPECT_EQ(window->InputPaths(), (std::vector<std::wstring>{Widen(sounds), Widen(maps)}));

    // Delete removes the selected entry; the last removal turns the buttons off.
    SendMessageW(window->LogList, LB_SETSEL, TRUE, 0);
    SetFocus(window->LogList);
    MSG key{window->LogList, WM_KEYDOWN, VK_DELETE, 0, 0, {}};
    ASSERT_TRUE(win::PreTranslate(key));
    EXPECT_EQ(window->InputPaths(), (std::vector<std::wstring>{Widen(maps)}));
    EXPECT_TRUE(window->ToolEnabled(win::kCmdRemove));
    Click(handle, win::kCmdRemove);  // nothing selected: nothing removed
    EXPECT_EQ(ListCount(*window), 1);
    SendMessageW(window->LogList, LB_SETSEL, TRUE, -1);
    Click(handle, win::kCmdRemove);
    EXPECT_EQ(ListCount(*window), 0);
    EXPECT_FALSE(window->ToolEnabled(win::kCmdRemove));
    EXPECT_FALSE(window->ToolEnabled(win::kCmdRun));
    EXPECT_FALSE(window->ToolEnabled(win::kCmdSaveList));
    EXPECT_TRUE(window->ToolEnabled(win::kCmdAdd));
}

// A failed input: without "Continue after errors" the run ends there with the core's message in
// the pane and in an error box; with it the run goes on and names the failed input at the end.
// A code page the system does not know is refused before the run.
TEST_F(Win32WindowTest, FailedInputsEndTheRunOrAreListedWhenTheRunGoesOn) {
    const std::string missing = Path("Data/Missing.rpq"), sounds = Path("Data/Sounds.rpq");
    MapsPack().Write(missing);
    SoundsPack().Write(sounds);
    auto window = MakeWindow();
    script_->Opens.push_back(win::OpenChoice{{Widen(missing), Widen(sounds)}, win::kPacksFilter});
    Click(window->Handle(), win::kCmdAdd);
    std::filesystem::remove(missing);

    // What the core says of the same run, both ways.
    std::string stopped;
    try {
        Run({missing, sounds}, ikPack, Path("Core"));
    } catch (const std::exception& error) {
        stopped = error.what();
    }
    ASSERT_FALSE(stopped.empty());
    RunRequest request = Request({missing, sounds}, ikPack, Path("CoreGoingOn"));
    request.KeepGoing = true;
    RunState state;
    std::vector<InputFailure> failures;
    NullFeedback quiet;
    ASSERT_EQ(RunBatch(state, quiet, request, &failures), RunOutcome::Failures);
    ASSERT_EQ(failures.size(), 1u);

    script_->Folders.push_back(Widen(Path("Out")));
    Click(window->Handle(), win::kCmdRun);
    ASSERT_TRUE(PumpUntil([&] { return !window->Running(); }));
    EXPECT_EQ(LastBox().Caption, L"Error");
    EXPECT_EQ(LastBox().Text, Widen(stopped));
    EXPECT_EQ(window->ResultLines().back(), Widen(stopped));
    EXPECT_FALSE(Exists("Out/Sounds/WAV/intro.wav"));

    SendMessageW(window->KeepGoing, BM_SETCHECK, BST_CHECKED, 0);
    script_->Folders.push_back(Widen(Path("Out")));
    Click(window->Handle(), win::kCmdRun);
    ASSERT_TRUE(PumpUntil([&] { return !window->Running(); }));
    EXPECT_EQ(window->LastOutcome(), RunOutcome::Failures);
    EXPECT_EQ(LastBox().Text, Widen("1 of 2 inputs failed:\n  " + SummaryLine(failures[0])));
    EXPECT_EQ(ReadFile(Path("Out/Sounds/WAV/intro.wav")), kIntro);

    const size_t boxes = script_->Boxes.size();
    SetWindowTextW(window->CodePageBox, L"no-such-page");
    script_->Folders.push_back(Widen(Path("Out")));
    Click(window->Handle(), win::kCmdRun);
    EXPECT_FALSE(window->Running());
    ASSERT_EQ(script_->Boxes.size(), boxes + 1);
    EXPECT_EQ(LastBox().Caption, L"Error");
    EXPECT_NE(LastBox().Text.find(L"no-such-page"), std::wstring::npos);
}

// A move to a monitor of twice the scale: the window takes the size the system suggests, and the
// tool bar's pictures and the font are drawn at the new scale. (Xvfb has one screen at 96 dots
// per inch, so the message is sent as the system would send it.)
TEST_F(Win32WindowTest, NewScaleRedrawsTheToolBarAndFontAtIt) {
    auto window = MakeWindow();
    const auto iconSize = [&] {
        auto list =
            reinterpret_cast<HIMAGELIST>(SendMessageW(window->ToolBar, TB_GETIMAGELIST, 0, 0));
        int width = 0, height = 0;
        ImageList_GetIconSize(list, &width, &height);
        return width;
    };
    const auto fontHeight = [&] {
        LOGFONTW font{};
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(window->LogList, WM_GETFONT, 0, 0)),
                   sizeof(font), &font);
        return std::abs(font.lfHeight);
    };
    ASSERT_EQ(win::DpiOf(window->Handle()), 96u);
    EXPECT_EQ(iconSize(), 16);
    const int before = fontHeight();

    RECT suggested = {10, 20, 10 + 1000, 20 + 800};
    SendMessageW(window->Handle(), WM_DPICHANGED, MAKEWPARAM(192, 192),
                 reinterpret_cast<LPARAM>(&suggested));
    RECT now;
    GetWindowRect(window->Handle(), &now);
    EXPECT_EQ(now.right - now.left, 1000);
    EXPECT_EQ(now.bottom - now.top, 800);
    EXPECT_EQ(iconSize(), 32);
    EXPECT_NEAR(fontHeight(), 2 * before, 1);
}

// Stop, clicked while the worker extracts, ends the run between entries: the pane says so, no
// result log is saved, and the window is usable again. The worker is held at its first entry
// until the window has seen the stop, so that the run cannot end before the click.
TEST_F(Win32WindowTest, StopEndsTheRunBetweenEntries) {
    PackBuilder big;
    for (int i = 0; i < 300; ++i)
        big.Add("entry" + std::to_string(i) + ".bin", MakeContent(ContentKind::Random, 64, i));
    const std::string pack = Path("Data/Big.rpq");
    big.Write(pack);
    const std::string out = Path("Out");
    auto window = MakeWindow();
    bool held = false;
    window->SetEntryHook([&window, &held] {
        if (held)
            return;
        held = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!window->StopRequested() && std::chrono::steady_clock::now() < deadline)
            Sleep(5);
    });
    script_->Opens.push_back(win::OpenChoice{{Widen(pack)}, win::kPacksFilter});
    Click(window->Handle(), win::kCmdAdd);
    script_->Folders.push_back(Widen(out));
    Click(window->Handle(), win::kCmdRun);
    ASSERT_TRUE(window->Running());
    // Esc, once the first input has begun and turned Stop on.
    ASSERT_TRUE(PumpUntil([&] { return IsWindowEnabled(window->Stop) || !window->Running(); }));
    ASSERT_TRUE(window->Running());
    MSG key{window->Results, WM_KEYDOWN, VK_ESCAPE, 0, 0, {}};
    ASSERT_TRUE(win::PreTranslate(key));
    EXPECT_FALSE(IsWindowEnabled(window->Stop));
    EXPECT_TRUE(window->StopRequested());
    ASSERT_TRUE(PumpUntil([&] { return !window->Running(); }));

    EXPECT_TRUE(held);
    EXPECT_EQ(window->LastOutcome(), RunOutcome::Stopped);
    const std::vector<std::wstring> lines = window->ResultLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), L"Operation stopped.");
    EXPECT_LT(window->ExtractedCount(), 300);
    EXPECT_FALSE(Exists("Out/result.log"));
    EXPECT_TRUE(window->ToolEnabled(win::kCmdRun));
    for (const Box& box : script_->Boxes)
        EXPECT_NE(box.Text, L"Operation complete!");
}

// The browser over a pack: the virtual list's rows and names, sorting by a column click, the
// filter, a rename in place and its undo, a preview, and a delete saved into the pack.
TEST_F(Win32WindowTest, BrowserListsSortsRenamesUndoesAndSaves) {
    const std::string maps = Path("Data/Maps.rpq");
    MapsPack().Write(maps);
    auto browser = MakeBrowser();
    ASSERT_TRUE(browser->Open(Widen(maps)));
    EXPECT_EQ(win::WindowText(browser->Handle()), L"Maps.rpq - rpq");
    const auto name = [&](int row) {
        wchar_t text[256] = {};
        ListView_GetItemText(browser->List, row, 0, text, 256);
        return std::wstring(text);
    };
    const auto names = [&] {
        std::vector<std::wstring> all;
        for (int row = 0; row < ListView_GetItemCount(browser->List); ++row)
            all.push_back(name(row));
        return all;
    };
    EXPECT_EQ(ListView_GetItemCount(browser->List), 3);
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"tree.tga", L"shadow.tga", L"rock.tga"}));

    // A name edited in place (the list view's end of label editing), then undone.
    std::wstring edited = L"oak.tga";
    NMLVDISPINFOW rename{};
    rename.hdr = {browser->List, 0, static_cast<UINT>(LVN_ENDLABELEDITW)};
    rename.item.iItem = 0;
    rename.item.pszText = edited.data();
    SendMessageW(browser->Handle(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&rename));
    EXPECT_EQ(name(0), L"oak.tga");
    EXPECT_EQ(win::WindowText(browser->Handle()), L"*Maps.rpq - rpq");
    // A name another entry holds is refused with the session's message, and nothing changes.
    std::wstring taken = L"rock.tga";
    rename.item.pszText = taken.data();
    SendMessageW(browser->Handle(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&rename));
    EXPECT_EQ(name(0), L"oak.tga");
    ASSERT_FALSE(script_->Boxes.empty());
    EXPECT_EQ(LastBox().Caption, L"Error");
    Click(browser->Handle(), win::kCmdBrowserUndo);
    EXPECT_EQ(name(0), L"tree.tga");
    EXPECT_EQ(win::WindowText(browser->Handle()), L"Maps.rpq - rpq");

    // Sorted by a click on the name column, then the other way by a second click.
    NMLISTVIEW click{};
    click.hdr = {browser->List, 0, static_cast<UINT>(LVN_COLUMNCLICK)};
    click.iSubItem = 0;
    SendMessageW(browser->Handle(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&click));
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"rock.tga", L"shadow.tga", L"tree.tga"}));
    SendMessageW(browser->Handle(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&click));
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"tree.tga", L"shadow.tga", L"rock.tga"}));

    SetWindowTextW(browser->Filter, L"r*");
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"rock.tga"}));
    SetWindowTextW(browser->Filter, L"");
    EXPECT_EQ(ListView_GetItemCount(browser->List), 3);

    // The preview of the selected entry comes from the engine.
    browser->SelectRow(2);
    EXPECT_EQ(browser->PreviewedEntry(), 2);
    EXPECT_EQ(browser->Preview().DecodedSize, static_cast<int64_t>(kRock.size()));

    // Delete the selected entry and save: the pack on disk loses it.
    browser->SelectRow(2);
    Click(browser->Handle(), win::kCmdBrowserDelete);
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"tree.tga", L"shadow.tga"}));
    Click(browser->Handle(), win::kCmdBrowserSave);
    ASSERT_TRUE(PumpUntil([&] { return !browser->Busy(); }));
    EXPECT_FALSE(browser->Session().Modified());
    const std::vector<TPackEntry> directory = ReadPackDirectory(maps);
    ASSERT_EQ(directory.size(), 2u);
    EXPECT_EQ(directory[0].EntryName(), "tree.tga");
    EXPECT_EQ(directory[1].EntryName(), "shadow.tga");
    EXPECT_EQ(ListView_GetItemCount(browser->List), 2);
    EXPECT_EQ(win::WindowText(browser->Handle()), L"Maps.rpq - rpq");
}

// Extract selected writes only the selected entries, through the core's extraction; closing
// with unsaved edits asks first: Cancel keeps the window, Yes saves, No discards.
TEST_F(Win32WindowTest, BrowserExtractsTheSelectionAndAsksBeforeClosingWithEdits) {
    const std::string maps = Path("Data/Maps.rpq");
    MapsPack().Write(maps);
    auto browser = MakeBrowser();
    ASSERT_TRUE(browser->Open(Widen(maps)));
    browser->SelectRow(0);
    const std::string out = Path("Out");
    script_->Folders.push_back(Widen(out));
    Click(browser->Handle(), win::kCmdBrowserExtract);
    ASSERT_TRUE(PumpUntil([&] { return !browser->Busy(); }));
    EXPECT_EQ(ReadFile(out + "\\Maps\\TGA\\tree.tga"), kTree);
    EXPECT_FALSE(Exists("Out/Maps/TGA/rock.tga"));

    // Cancel keeps the window and its edit; Yes saves the edit and then closes.
    Click(browser->Handle(), win::kCmdBrowserDelete);
    script_->Answers.push_back(IDCANCEL);
    SendMessageW(browser->Handle(), WM_CLOSE, 0, 0);
    EXPECT_EQ(LastBox().Caption, L"Unsaved changes");
    EXPECT_EQ(LastBox().Text, L"Maps.rpq has changes that are not saved.\n\nSave them first?");
    EXPECT_TRUE(IsWindow(browser->Handle()));
    EXPECT_TRUE(browser->Session().Modified());
    script_->Answers.push_back(IDYES);
    HWND handle = browser->Handle();
    SendMessageW(handle, WM_CLOSE, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(handle); }));
    ASSERT_EQ(ReadPackDirectory(maps).size(), 2u);

    // No discards the edit.
    auto again = MakeBrowser();
    ASSERT_TRUE(again->Open(Widen(maps)));
    again->SelectRow(0);
    Click(again->Handle(), win::kCmdBrowserDelete);
    script_->Answers.push_back(IDNO);
    handle = again->Handle();
    SendMessageW(handle, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(ReadPackDirectory(maps).size(), 2u);
}

// Files added through the dialog (Insert) and dropped on the window; a name the pack holds is
// asked about first (No leaves every entry as it was, Yes replaces it); an entry replaced from
// a file, with the question when a .tga entry would take bytes that are no TGA picture; an edit
// undone; and the saved pack holds the entries in their order with the files' bytes.
TEST_F(Win32WindowTest, BrowserAddsAndReplacesFromFilesUndoesAndSaves) {
    const std::string maps = Path("Data/Maps.rpq");
    MapsPack().Write(maps);
    const std::string grass = Path("Files/grass.txt"), moss = Path("Files/moss.bin");
    const std::string rock = Path("Files/rock.tga"), note = Path("Files/tree.txt");
    const std::string picture = Path("Files/shade.tga");
    const std::string kGrass = "grass grass grass\r\n", kMoss(300, 'm');
    const std::string kNewRock = "no picture, a rock's notes";
    const std::string kNote = "the tree is a text now";
    // A true-colour TGA of one pixel.
    const std::string kPicture = std::string("\0\0\2\0\0\0\0\0\0\0\0\0\1\0\1\0\x18\0", 18) + "abc";
    WriteFile(grass, kGrass);
    WriteFile(moss, kMoss);
    WriteFile(rock, kNewRock);
    WriteFile(note, kNote);
    WriteFile(picture, kPicture);

    auto browser = MakeBrowser();
    ASSERT_TRUE(browser->Open(Widen(maps)));
    HWND handle = browser->Handle();
    const auto names = [&] {
        std::vector<std::wstring> all;
        for (int row = 0; row < ListView_GetItemCount(browser->List); ++row) {
            wchar_t text[256] = {};
            ListView_GetItemText(browser->List, row, 0, text, 256);
            all.push_back(text);
        }
        return all;
    };
    const auto fileOf = [&](size_t entry) { return browser->Session().Entries().at(entry).File; };

    // Insert opens the dialog; the file is added at the end, asking nothing.
    script_->Adds.push_back({Widen(grass)});
    MSG key{browser->List, WM_KEYDOWN, VK_INSERT, 0, 0, {}};
    ASSERT_TRUE(win::PreTranslate(key));
    EXPECT_TRUE(script_->Adds.empty());
    EXPECT_EQ(names(),
              (std::vector<std::wstring>{L"tree.tga", L"shadow.tga", L"rock.tga", L"grass.txt"}));
    EXPECT_TRUE(script_->Boxes.empty());
    EXPECT_EQ(win::WindowText(handle), L"*Maps.rpq - rpq");
    Click(handle, win::kCmdBrowserAdd);  // cancelled: nothing changes
    EXPECT_EQ(ListView_GetItemCount(browser->List), 4);

    // A name the pack holds: No leaves every entry, the new one too, as it was.
    script_->Adds.push_back({Widen(rock), Widen(moss)});
    script_->Answers.push_back(IDNO);
    Click(handle, win::kCmdBrowserAdd);
    ASSERT_EQ(script_->Boxes.size(), 1u);
    EXPECT_EQ(LastBox().Caption, L"Replace entries");
    EXPECT_EQ(LastBox().Text, L"Maps.rpq already holds an entry rock.tga. Replace it?");
    EXPECT_EQ(ListView_GetItemCount(browser->List), 4);
    EXPECT_EQ(fileOf(2), "");

    // The same files dropped, and Yes: rock.tga takes the file in its place, moss.bin is added.
    script_->Answers.push_back(IDYES);
    DropFiles(handle, {Widen(rock), Widen(moss)});
    ASSERT_EQ(script_->Boxes.size(), 2u);
    EXPECT_EQ(LastBox().Caption, L"Replace entries");
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"tree.tga", L"shadow.tga", L"rock.tga",
                                                  L"grass.txt", L"moss.bin"}));
    EXPECT_EQ(fileOf(2), rock);
    EXPECT_EQ(browser->SelectedEntries(), (std::vector<int>{2, 4}));
    // A folder is no file to add: the session's error, and nothing changes.
    DropFiles(handle, {Widen(Path("Files"))});
    ASSERT_EQ(script_->Boxes.size(), 3u);
    EXPECT_EQ(LastBox().Caption, L"Error");
    EXPECT_EQ(ListView_GetItemCount(browser->List), 5);

    // Replace takes exactly one selected entry.
    script_->Replacements.push_back(Widen(note));
    ListView_SetItemState(browser->List, -1, LVIS_SELECTED, LVIS_SELECTED);
    Click(handle, win::kCmdBrowserReplace);
    EXPECT_TRUE(script_->ReplacedNames.empty());

    // tree.tga from a text file: the warning first; No keeps the entry, Yes replaces it.
    browser->SelectRow(0);
    script_->Answers.push_back(IDNO);
    Click(handle, win::kCmdBrowserReplace);
    EXPECT_EQ(script_->ReplacedNames, (std::vector<std::wstring>{L"tree.tga"}));
    ASSERT_EQ(script_->Boxes.size(), 4u);
    EXPECT_EQ(LastBox().Caption, L"Replace");
    EXPECT_EQ(LastBox().Text,
              L"tree.txt is not a TGA picture; the game reads tree.tga as one."
              L"\n\nReplace it all the same?");
    EXPECT_EQ(fileOf(0), "");
    script_->Replacements.push_back(Widen(note));
    script_->Answers.push_back(IDYES);
    Click(handle, win::kCmdBrowserReplace);
    EXPECT_EQ(script_->Boxes.size(), 5u);
    EXPECT_EQ(fileOf(0), note);
    EXPECT_EQ(browser->PreviewedEntry(), 0);
    EXPECT_EQ(browser->Preview().DecodedSize, static_cast<int64_t>(kNote.size()));

    // shadow.tga from a TGA picture: nothing to ask. Then undone: the entry has no data again.
    browser->SelectRow(1);
    script_->Replacements.push_back(Widen(picture));
    Click(handle, win::kCmdBrowserReplace);
    EXPECT_EQ(script_->Boxes.size(), 5u);
    EXPECT_EQ(fileOf(1), picture);
    ASSERT_TRUE(browser->Session().CanUndo());
    EXPECT_EQ(browser->Session().UndoKind(), EditKind::Replace);
    Click(handle, win::kCmdBrowserUndo);
    EXPECT_EQ(fileOf(1), "");
    EXPECT_EQ(fileOf(0), note);
    EXPECT_EQ(win::WindowText(handle), L"*Maps.rpq - rpq");

    Click(handle, win::kCmdBrowserSave);
    ASSERT_TRUE(PumpUntil([&] { return !browser->Busy(); }));
    EXPECT_FALSE(browser->Session().Modified());
    EXPECT_EQ(win::WindowText(handle), L"Maps.rpq - rpq");
    std::vector<std::string> saved;
    for (const TPackEntry& entry : ReadPackDirectory(maps))
        saved.push_back(entry.EntryName());
    EXPECT_EQ(saved, (std::vector<std::string>{"tree.tga", "shadow.tga", "rock.tga", "grass.txt",
                                               "moss.bin"}));
    // The entry without data stays without it, and so is not extracted.
    EXPECT_EQ(DecodedEntries(maps), (std::map<std::string, std::string>{{"tree.tga", kNote},
                                                                        {"rock.tga", kNewRock},
                                                                        {"grass.txt", kGrass},
                                                                        {"moss.bin", kMoss}}));
    EXPECT_EQ(ListView_GetItemCount(browser->List), 5);
}

}  // namespace
}  // namespace rpq::test
