/*
 * Wraps the shell's COM file dialogs for the native windows. Each ShellDialogs method creates an
 * open or save dialog and passes it through Show, which sets the title, the filters, the
 * remembered filter index and the starting folder or file name. The method then reads back the
 * chosen file-system paths through PathOf. Com holders release every interface when they leave
 * scope, and a failure to create, show or read a dialog, including a cancel, comes back as an
 * empty result.
 */
#include "ui_win32/dialogs.h"

#include <shobjidl.h>

#include "ui_win32/win32_util.h"

#include <utility>

namespace rpq::win {

namespace {

// Releases a COM interface when it leaves scope.
template <typename T>
class Com {
  public:
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    // Release is called only when a pointer is held, so a holder whose creating call failed
    // releases nothing.
    ~Com() {
        if (p_)
            p_->Release();
    }
    // Call Out only on an empty holder, because a pointer it already holds would be overwritten
    // without being released.
    T** Out() { return &p_; }
    T* operator->() const { return p_; }
    T* Get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

struct Filter {
    const wchar_t* Name;
    const wchar_t* Spec;
};

std::optional<std::wstring> PathOf(IShellItem* item) {
    PWSTR path = nullptr;
    // SIGDN_FILESYSPATH fails for items that have no file-system path; on success the shell
    // allocates the string, which is copied and then freed with CoTaskMemFree.
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path)
        return std::nullopt;
    std::wstring result(path);
    CoTaskMemFree(path);
    return result;
}

void SetFolder(IFileDialog* dialog, const std::wstring& folder) {
    // An empty folder leaves the dialog's own default, and a folder the shell cannot parse is
    // skipped without error.
    if (folder.empty())
        return;
    Com<IShellItem> item;
    if (SUCCEEDED(SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_PPV_ARGS(item.Out()))))
        dialog->SetFolder(item.Get());
}

// Opens `dialog` with the filters, the remembered filter and name (or folder); false on cancel.
bool Show(IFileDialog* dialog, HWND owner, const wchar_t* title, const std::vector<Filter>& filters,
          const FileDialogMemory& memory, FILEOPENDIALOGOPTIONS options) {
    // Each spec points at the caller's strings, which outlive the dialog because `filters` is held
    // by reference for the whole call.
    std::vector<COMDLG_FILTERSPEC> specs;
    for (const Filter& filter : filters)
        specs.push_back({filter.Name, filter.Spec});
    dialog->SetTitle(title);
    if (!specs.empty()) {
        dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
        // FilterIndex is 1-based, as the dialog's is. With four filters, a remembered 0 or 5 falls
        // back to 1, while 3 is kept.
        const int index =
            memory.FilterIndex >= 1 && memory.FilterIndex <= static_cast<int>(specs.size())
                ? memory.FilterIndex
                : 1;
        dialog->SetFileTypeIndex(static_cast<UINT>(index));
    }
    FILEOPENDIALOGOPTIONS current = 0;
    dialog->GetOptions(&current);
    // The dialog's own default options are kept and the caller's are added. FOS_FORCEFILESYSTEM
    // limits the choice to file-system items, so PathOf can resolve them.
    dialog->SetOptions(current | options | FOS_FORCEFILESYSTEM);
    // A remembered file name wins over the folder: the dialog opens in that file's folder with its
    // name filled in, both split out by FolderOf and FileNameOf.
    if (!memory.FileName.empty()) {
        SetFolder(dialog, FolderOf(memory.FileName));
        dialog->SetFileName(FileNameOf(memory.FileName).c_str());
    } else {
        SetFolder(dialog, memory.Folder);
    }
    // Show returns a failing HRESULT when the user cancels, so a cancel and an error both give
    // false.
    return SUCCEEDED(dialog->Show(owner));
}

std::optional<std::wstring> SaveName(HWND owner, const wchar_t* title,
                                     const std::vector<Filter>& filters, const wchar_t* extension,
                                     const FileDialogMemory& memory) {
    Com<IFileSaveDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(dialog.Out())))) {
        return std::nullopt;
    }
    // The default extension follows the filter chosen.
    dialog->SetDefaultExtension(extension);
    // FOS_OVERWRITEPROMPT has the dialog itself ask before an existing file is accepted.
    if (!Show(dialog.Get(), owner, title, filters, memory, FOS_OVERWRITEPROMPT))
        return std::nullopt;
    Com<IShellItem> item;
    if (FAILED(dialog->GetResult(item.Out())))
        return std::nullopt;
    return PathOf(item.Get());
}

// The one file or folder chosen in a new open dialog that starts in `folder`, or nothing when
// the dialog cannot be made or is cancelled.
std::optional<std::wstring> PickOne(HWND owner, const std::wstring& title,
                                    const std::vector<Filter>& filters, const std::wstring& folder,
                                    FILEOPENDIALOGOPTIONS options) {
    Com<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(dialog.Out())))) {
        return std::nullopt;
    }
    // Only Folder is set, so Show selects the first filter and fills in no file name.
    FileDialogMemory memory;
    memory.Folder = folder;
    if (!Show(dialog.Get(), owner, title.c_str(), filters, memory, options))
        return std::nullopt;
    Com<IShellItem> item;
    if (FAILED(dialog->GetResult(item.Out())))
        return std::nullopt;
    return PathOf(item.Get());
}

}  // namespace

std::optional<OpenChoice> ShellDialogs::SelectLog(HWND owner, const FileDialogMemory& memory) {
    Com<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(dialog.Out())))) {
        return std::nullopt;
    }
    // The order fixes the meaning of the index reported in choice.FilterIndex: 1 is packs, 2
    // project lists, 3 logs and 4 all supported files.
    const std::vector<Filter> filters = {
        {L"Resource packs (*.rpq)", L"*.rpq"},
        {L"Project list files (*.lst)", L"*.lst"},
        {L"Log files (*.log)", L"*.log"},
        {L"All supported files (*.rpq;*.lst;*.log)", L"*.rpq;*.lst;*.log"},
    };
    if (!Show(dialog.Get(), owner, L"Select file...", filters, memory,
              FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST)) {
        return std::nullopt;
    }
    OpenChoice choice;
    // If GetFileTypeIndex fails, the index stays at 1 and reads as the pack filter.
    UINT index = 1;
    dialog->GetFileTypeIndex(&index);
    choice.FilterIndex = static_cast<int>(index);
    Com<IShellItemArray> items;
    if (FAILED(dialog->GetResults(items.Out())))
        return std::nullopt;
    DWORD count = 0;
    items->GetCount(&count);
    // Items whose path cannot be read are skipped. If none remain, nothing is returned, just as
    // for a cancel.
    for (DWORD i = 0; i < count; ++i) {
        Com<IShellItem> item;
        if (SUCCEEDED(items->GetItemAt(i, item.Out()))) {
            if (auto path = PathOf(item.Get()))
                choice.Files.push_back(std::move(*path));
        }
    }
    if (choice.Files.empty())
        return std::nullopt;
    return choice;
}

std::optional<std::wstring> ShellDialogs::SaveLST(HWND owner, const FileDialogMemory& memory) {
    return SaveName(owner, L"Select file...", {{L"Project list files (*.lst)", L"*.lst"}}, L"lst",
                    memory);
}

std::optional<std::wstring> ShellDialogs::SaveRes(HWND owner, const FileDialogMemory& memory) {
    return SaveName(owner, L"Select target...",
                    {{L"Rich Text Format (*.rtf)", L"*.rtf"}, {L"Text files (*.txt)", L"*.txt"}},
                    L"rtf", memory);
}

std::optional<std::wstring> ShellDialogs::SelectFolder(HWND owner, const std::wstring& start,
                                                       const std::wstring& title) {
    // With no filters, Show sets no file types, and FOS_PICKFOLDERS makes the open dialog pick a
    // folder instead of a file.
    return PickOne(owner, title, {}, start, FOS_PICKFOLDERS | FOS_PATHMUSTEXIST);
}

// A cancel and a failure both return an empty vector, so the caller cannot tell them apart from a
// choice of no files.
std::vector<std::wstring> ShellDialogs::FilesToAdd(HWND owner, const std::wstring& folder) {
    Com<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(dialog.Out())))) {
        return {};
    }
    FileDialogMemory memory;
    memory.Folder = folder;
    if (!Show(dialog.Get(), owner, L"Add files to the pack", {{L"All files (*.*)", L"*.*"}}, memory,
              FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST)) {
        return {};
    }
    Com<IShellItemArray> items;
    if (FAILED(dialog->GetResults(items.Out())))
        return {};
    std::vector<std::wstring> files;
    DWORD count = 0;
    items->GetCount(&count);
    for (DWORD i = 0; i < count; ++i) {
        Com<IShellItem> item;
        if (SUCCEEDED(items->GetItemAt(i, item.Out()))) {
            if (auto path = PathOf(item.Get()))
                files.push_back(std::move(*path));
        }
    }
    return files;
}

std::optional<std::wstring> ShellDialogs::ReplacementFile(HWND owner, const std::wstring& entryName,
                                                          const std::wstring& folder) {
    return PickOne(owner, L"Replace " + entryName + L" with the content of",
                   {{L"All files (*.*)", L"*.*"}}, folder, FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST);
}

std::optional<std::wstring> ShellDialogs::OpenPack(HWND owner, const std::wstring& folder) {
    return PickOne(owner, L"Open pack", {{L"Resource packs (*.rpq)", L"*.rpq"}}, folder,
                   FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST);
}

int ShellDialogs::Message(HWND owner, const std::wstring& text, const std::wstring& caption,
                          UINT flags) {
    // Returns the ID of the button that was pressed, as MessageBoxW gives it, or 0 when the box
    // could not be shown.
    return MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
}

}  // namespace rpq::win
