// The dialogs the window asks its questions through. The window holds a Dialogs and never opens a
// dialog of its own, so its handlers run the same with the Qt dialogs and with a test double.
#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>

class QWidget;

namespace rpq {

// What a file dialog remembers between uses: the filter (1-based) and the file name of its last
// confirmed use, both changed only when the dialog is confirmed, and the folder it opens in when
// no file name is remembered (the folder last used, kept between sessions).
struct FileDialogMemory {
    int FilterIndex = 1;
    QString FileName;
    QString Folder;
};

// The filters of the input dialog, in their order. The kind of a chosen file is the one its
// extension names; the filter decides only for a file whose extension names none.
inline constexpr int kAllInputsFilter = 1;  // packs, project lists and result logs
inline constexpr int kPacksFilter = 2;
inline constexpr int kListsFilter = 3;
inline constexpr int kLogsFilter = 4;

// The confirmed choice of the input dialog.
struct OpenChoice {
    QStringList Files;                   // full paths, in the order the dialog returns them
    int FilterIndex = kAllInputsFilter;  // the filter the choice was confirmed under
};

// The answers to the question an extraction asks before it writes over edited files.
enum class OverwriteAnswer { Overwrite, KeepExisting, Cancel };

// The confirmed choice of a save dialog with several filters.
struct SaveChoice {
    QString File;
    int FilterIndex = 1;
};

// The filters of the dialog that saves the results: Rich Text first, then plain text.
inline constexpr int kRichTextFilter = 1;
inline constexpr int kPlainTextFilter = 2;

class Dialogs {
  public:
    virtual ~Dialogs() = default;

    // The input dialog "Select file...", opened with the remembered filter and file name.
    virtual std::optional<OpenChoice> SelectLog(const FileDialogMemory& memory) = 0;
    // The dialog that names the project list to write.
    virtual std::optional<QString> SaveLST(const FileDialogMemory& memory) = 0;
    // The dialog that names the file the results are saved to, and the filter (kRichTextFilter
    // or kPlainTextFilter) it was saved under.
    virtual std::optional<SaveChoice> SaveRes(const FileDialogMemory& memory) = 0;
    // The target-directory dialog, opened on `start`; a path may be typed. Every confirmation is
    // passed to `accept`; the dialog stays open while it returns false.
    virtual std::optional<QString> SelectDirectory(
        const QString& start, const std::function<bool(const QString&)>& accept) = 0;
    // "The specified directory does not exist. Create it?" with Yes and No.
    virtual bool AskCreateDirectory(const QString& path) = 0;
    // A question with Yes and No; true for Yes.
    virtual bool Question(const QString& text, const QString& caption) = 0;
    // An information box with an OK button.
    virtual void Information(const QString& text, const QString& caption) = 0;
    // The box that ends a run: `text` under `caption`, with OK and a button that opens `folder`.
    // True when the user chose to open the folder.
    virtual bool Completed(const QString& text, const QString& caption, const QString& folder) = 0;
    // The same box with a warning icon, for a run that ended with damaged entries.
    virtual bool CompletedWithWarning(const QString& text, const QString& caption,
                                      const QString& folder) = 0;
    // The question before an extraction writes over files that differ from what it would write:
    // Overwrite, Keep existing or Cancel.
    virtual OverwriteAnswer AskOverwrite(const QString& text, const QString& caption) = 0;
    // Shows `folder` in the desktop's file manager.
    virtual void OpenFolder(const QString& folder) = 0;
    // The error box that shows a failure's message.
    virtual void Error(const QString& text) = 0;
    // The About box.
    virtual void About(const QString& caption, const QString& text) = 0;
};

// The dialogs of the desktop: Qt file dialogs, a directory dialog with an edit field, message
// boxes owned by `owner` and wide enough for their whole caption.
class QtDialogs final : public Dialogs {
  public:
    explicit QtDialogs(QWidget* owner) : owner_(owner) {}

    std::optional<OpenChoice> SelectLog(const FileDialogMemory& memory) override;
    std::optional<QString> SaveLST(const FileDialogMemory& memory) override;
    std::optional<SaveChoice> SaveRes(const FileDialogMemory& memory) override;
    std::optional<QString> SelectDirectory(
        const QString& start, const std::function<bool(const QString&)>& accept) override;
    bool AskCreateDirectory(const QString& path) override;
    bool Question(const QString& text, const QString& caption) override;
    void Information(const QString& text, const QString& caption) override;
    bool Completed(const QString& text, const QString& caption, const QString& folder) override;
    bool CompletedWithWarning(const QString& text, const QString& caption,
                              const QString& folder) override;
    OverwriteAnswer AskOverwrite(const QString& text, const QString& caption) override;
    void OpenFolder(const QString& folder) override;
    void Error(const QString& text) override;
    void About(const QString& caption, const QString& text) override;

  private:
    QWidget* owner_;
};

}  // namespace rpq
