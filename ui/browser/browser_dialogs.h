// The questions the pack browser asks. The browser holds a BrowserDialogs and opens no dialog of
// its own, so that its handlers run the same with the desktop's dialogs and with a test double.
#pragma once

#include <optional>

#include <QString>
#include <QStringList>

class QWidget;

namespace rpq {

// The answer to "save the changes?".
enum class UnsavedAnswer { Save, Discard, Cancel };
// The answer to "an earlier folder of this pack left changes: take them back?".
enum class HeldAnswer { Recover, Discard, Cancel };

class BrowserDialogs {
  public:
    virtual ~BrowserDialogs() = default;

    // The pack to open, starting in `folder`.
    virtual std::optional<QString> OpenPack(const QString& folder) = 0;
    // Where Save As writes the pack, starting with `path`.
    virtual std::optional<QString> SavePackAs(const QString& path) = 0;
    // The folder an extraction writes into, starting in `folder`.
    virtual std::optional<QString> ExtractFolder(const QString& folder) = 0;
    // The file whose content replaces the entry `entryName`.
    virtual std::optional<QString> ReplacementFile(const QString& entryName) = 0;
    // The files to add (none when cancelled).
    virtual QStringList FilesToAdd(const QString& folder) = 0;
    // "<pack> has changes that are not saved." with Save, Discard and Cancel.
    virtual UnsavedAnswer AskUnsaved(const QString& packName) = 0;
    // Whether the files named `names` (entries `packName` holds already) replace those entries;
    // false cancels the add.
    virtual bool AskReplaceEntries(const QString& packName, const QStringList& names) = 0;
    // The warning before a replace (`warning` says why); true replaces all the same.
    virtual bool ReplaceAnyway(const QString& warning) = 0;
    // Whether the entry `entryName`, whose file another program changed since Open showed it
    // there, takes that file's content.
    virtual bool AskReplaceFromChangedFile(const QString& entryName) = 0;
    // Opens `file` in the desktop's program for its type; false when none could be started.
    virtual bool OpenExternally(const QString& file) = 0;
    // Asks for a program and opens `file` (the entry `entryName`) in it: nothing when cancelled,
    // else the program chosen and whether it started.
    struct OpenWithResult {
        QString Program;
        bool Started = false;
    };
    virtual std::optional<OpenWithResult> OpenWith(const QString& file,
                                                   const QString& entryName) = 0;
    // The message after an extraction into `folder` (`message` says what was written), with the
    // choice to open that folder; true when it was chosen.
    virtual bool OfferOpenFolder(const QString& message, const QString& folder) = 0;
    // The error box that shows a failure's message.
    virtual void Error(const QString& text) = 0;
    // `message` says that an earlier folder of the pack left changes that were not written back;
    // Recover takes them back into the folder, Discard removes them.
    virtual HeldAnswer AskHeldChanges(const QString& message) = 0;
};

// The desktop's file dialogs and message boxes, owned by `owner`.
class QtBrowserDialogs final : public BrowserDialogs {
  public:
    explicit QtBrowserDialogs(QWidget* owner) : owner_(owner) {}

    std::optional<QString> OpenPack(const QString& folder) override;
    std::optional<QString> SavePackAs(const QString& path) override;
    std::optional<QString> ExtractFolder(const QString& folder) override;
    std::optional<QString> ReplacementFile(const QString& entryName) override;
    QStringList FilesToAdd(const QString& folder) override;
    UnsavedAnswer AskUnsaved(const QString& packName) override;
    bool AskReplaceEntries(const QString& packName, const QStringList& names) override;
    bool ReplaceAnyway(const QString& warning) override;
    bool AskReplaceFromChangedFile(const QString& entryName) override;
    bool OpenExternally(const QString& file) override;
    std::optional<OpenWithResult> OpenWith(const QString& file, const QString& entryName) override;
    bool OfferOpenFolder(const QString& message, const QString& folder) override;
    void Error(const QString& text) override;
    HeldAnswer AskHeldChanges(const QString& message) override;

  private:
    QWidget* owner_;
};

}  // namespace rpq
