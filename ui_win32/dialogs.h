// The dialogs the native windows ask their questions through. A window holds a Dialogs and never
// opens a dialog of its own, so that its handlers run the same with the system's dialogs and with
// a test double.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace rpq::win {

// What a file dialog remembers of its last confirmed use: the filter (1-based) and the file
// name; and the folder it opens in when no file name is remembered.
struct FileDialogMemory {
    int FilterIndex = 1;
    std::wstring FileName;
    std::wstring Folder;
};

// The filters of the input dialog, in their order: the three kinds, then every kind at once.
inline constexpr int kPacksFilter = 1;
inline constexpr int kListsFilter = 2;
inline constexpr int kLogsFilter = 3;
inline constexpr int kAllInputsFilter = 4;

struct OpenChoice {
    std::vector<std::wstring> Files;  // full paths, in the order the dialog returns them
    int FilterIndex = kPacksFilter;   // the filter the choice was confirmed under
};

class Dialogs {
  public:
    virtual ~Dialogs() = default;

    // The input dialog "Select file...": several existing files.
    virtual std::optional<OpenChoice> SelectLog(HWND owner, const FileDialogMemory& memory) = 0;
    // The file a project list is saved to.
    virtual std::optional<std::wstring> SaveLST(HWND owner, const FileDialogMemory& memory) = 0;
    // The file the results are saved to (Rich Text, or plain text for a name ending in .txt).
    virtual std::optional<std::wstring> SaveRes(HWND owner, const FileDialogMemory& memory) = 0;
    // A folder, opened on `start`.
    virtual std::optional<std::wstring> SelectFolder(HWND owner, const std::wstring& start,
                                                     const std::wstring& title) = 0;
    // A pack to open in the browser.
    virtual std::optional<std::wstring> OpenPack(HWND owner, const std::wstring& folder) = 0;
    // The files to add to the browser's pack, opened on `folder`: several existing files, in the
    // order the dialog returns them; none when cancelled.
    virtual std::vector<std::wstring> FilesToAdd(HWND owner, const std::wstring& folder) = 0;
    // The file whose content replaces the entry `entryName`, opened on `folder`.
    virtual std::optional<std::wstring> ReplacementFile(HWND owner, const std::wstring& entryName,
                                                        const std::wstring& folder) = 0;
    // A message box (MessageBoxW's flags and answer).
    virtual int Message(HWND owner, const std::wstring& text, const std::wstring& caption,
                        UINT flags) = 0;
};

// The system's dialogs: the common item dialogs (IFileOpenDialog, IFileSaveDialog; folders with
// FOS_PICKFOLDERS) and MessageBoxW. COM must be initialised on the calling thread.
class ShellDialogs final : public Dialogs {
  public:
    std::optional<OpenChoice> SelectLog(HWND owner, const FileDialogMemory& memory) override;
    std::optional<std::wstring> SaveLST(HWND owner, const FileDialogMemory& memory) override;
    std::optional<std::wstring> SaveRes(HWND owner, const FileDialogMemory& memory) override;
    std::optional<std::wstring> SelectFolder(HWND owner, const std::wstring& start,
                                             const std::wstring& title) override;
    std::optional<std::wstring> OpenPack(HWND owner, const std::wstring& folder) override;
    std::vector<std::wstring> FilesToAdd(HWND owner, const std::wstring& folder) override;
    std::optional<std::wstring> ReplacementFile(HWND owner, const std::wstring& entryName,
                                                const std::wstring& folder) override;
    int Message(HWND owner, const std::wstring& text, const std::wstring& caption,
                UINT flags) override;
};

}  // namespace rpq::win
