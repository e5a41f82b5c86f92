// The pack browser: one pack's entries in a virtual list view over the browsing engine's entry
// table (sorted by a column click, filtered by the box above it), a preview of the selected
// entry (a picture drawn from its RGBA form, text and hex in a fixed-width field, the facts of a
// sound with Play), extraction of the selected entries, and edits (add files, from the dialog or
// dropped on the window; replace an entry from a file; delete, rename in place, undo, redo) that
// Save writes through the edit session. Extraction and Save run on a worker thread.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browse/edit_session.h"
#include "browse/entry_table.h"
#include "browse/preview.h"
#include "ui_win32/app.h"
#include "ui_win32/dialogs.h"

namespace rpq::win {

enum BrowserCommand : int {
    kCmdBrowserOpen = 201,
    kCmdBrowserSave,
    kCmdBrowserExtract,
    kCmdBrowserClose,
    kCmdBrowserUndo,
    kCmdBrowserRedo,
    kCmdBrowserDelete,
    kCmdBrowserRename,
    kCmdBrowserStop,
    kCmdBrowserPlay,
    kCmdBrowserFilter,
    kCmdBrowserFind,
    kCmdBrowserAdd,
    kCmdBrowserReplace,
};

// The list view's columns, left to right.
inline constexpr EntryColumn kBrowserColumns[] = {
    EntryColumn::Name,  EntryColumn::Extension, EntryColumn::Stored, EntryColumn::Decoded,
    EntryColumn::Ratio, EntryColumn::Offset,    EntryColumn::Index};

class PackBrowser final : public TopWindow {
  public:
    // Creates the window, hidden until Show. With no dialogs given, the system's. A browser
    // made with `new` deletes itself when its window is destroyed (OwnedByWindow).
    explicit PackBrowser(std::unique_ptr<Dialogs> dialogs = nullptr, bool ownedByWindow = true);
    ~PackBrowser() override;
    PackBrowser(const PackBrowser&) = delete;
    PackBrowser& operator=(const PackBrowser&) = delete;

    void Show(int how);
    HWND Handle() const { return window_; }

    // Reads the pack at `path` and shows its entries; false, with the error shown, when it
    // cannot be read. With unsaved edits of the pack shown it asks first and returns false: the
    // pack opens once the edits are discarded, or saved.
    bool Open(const std::wstring& path);
    void OpenClick();

    // Controls.
    HWND Filter = nullptr;
    HWND List = nullptr;
    HWND Summary = nullptr;
    HWND Picture = nullptr;
    HWND TextView = nullptr;
    HWND SoundFacts = nullptr;
    HWND PlayButton = nullptr;
    HWND StatusBar = nullptr;

    const EditSession& Session() const { return session_; }
    const EntryTable& Table() const { return table_; }
    const EntryPreview& Preview() const { return preview_; }
    int PreviewedEntry() const { return previewEntry_; }
    bool Busy() const { return busy_; }
    // The entries (positions in the session) of the selected rows, in row order.
    std::vector<int> SelectedEntries() const;
    // Selects exactly `row` and shows its preview at once.
    void SelectRow(int row);

    bool PreTranslate(MSG& message) override;

  private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM w, LPARAM l);
    static LRESULT CALLBACK PictureProc(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT Handle(UINT message, WPARAM w, LPARAM l);
    void CreateControls();
    void Layout();
    void ApplyDpi(UINT dpi);
    void Command(int id, int code);
    LRESULT Notify(NMHDR* header);

    void Refresh(const std::vector<int>& keepSelected);
    void UpdateTitle();
    void UpdateMenu();
    void ShowPreview();
    void PaintPicture(HDC dc, const RECT& area);
    void SetStatus(const std::wstring& text);
    void ShowError(const std::string& text);

    void SaveClick();
    void ExtractClick();
    void AddClick();
    // Adds the files at `paths` as entries; names the pack holds already are replaced once the
    // user agrees. With no pack shown, the first pack among them is opened instead.
    void AddPaths(const std::vector<std::wstring>& paths);
    void DropFiles(HDROP drop);
    void ReplaceClick();
    void DeleteClick();
    void RenameClick();
    void UndoClick();
    void RedoClick();
    void PlayClick();
    bool OpenNow(const std::wstring& path);
    // Runs `then` at once without unsaved edits; with them, after asking: once they are saved
    // (Yes), or discarded (No); never on Cancel.
    void ResolveUnsaved(std::function<void()> then);
    // Saves the edits on the worker; then runs `then`, or without one reads the pack again.
    void Save(std::function<void()> then);
    // Runs `job` on the worker; `done` on the window's thread with the error ("" when none).
    void StartJob(const std::wstring& status, std::function<void()> job,
                  std::function<void(const std::string&)> done);

    std::unique_ptr<Dialogs> dialogs_;
    bool ownedByWindow_;
    HWND window_ = nullptr;
    HMENU menu_ = nullptr;
    HACCEL accelerators_ = nullptr;
    HFONT font_ = nullptr, fixedFont_ = nullptr;
    UINT dpi_ = 96;

    EditSession session_;
    EntryTable table_;
    std::wstring packPath_;
    int sortColumn_ = -1;
    bool ascending_ = true;

    EntryPreview preview_;
    int previewEntry_ = -1;
    std::vector<uint8_t> pictureBgr_;  // the picture over white, as a bottom-up 32-bit DIB

    // The running job.
    std::thread worker_;
    std::atomic<bool> stop_{false};
    bool busy_ = false;
    std::function<void(const std::string&)> jobDone_;
    std::string jobError_;
    std::mutex statusMutex_;
    std::string jobStatus_;
    bool statusPosted_ = false;
};

}  // namespace rpq::win
