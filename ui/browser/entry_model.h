// The browser's table of entries: the pack's directory with the edits not yet saved (replaced,
// added, deleted and renamed entries), filtered by a substring or shell pattern and sorted on any
// column. The model filters and sorts itself, on plain fields, so that a pack of many thousand
// entries sorts without a proxy asking data() for every comparison.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QTemporaryDir>

#include "packs/edit.h"
#include "packs/rebuild.h"
#include "toolkit/codepage.h"
#include "ui/browser/entry_data.h"

namespace rpq {

// The entries of a directory as the browser shows them, names decoded from `names`.
std::vector<BrowserEntry> MakeEntries(const std::vector<TPackEntry>& directory,
                                      const CodePage& names);

// Raises EPackError when the directory `read` now is not the one `opened` when the pack at
// `packPath` was opened (another program changed the pack in between).
void CheckSameDirectory(const std::vector<TPackEntry>& read, const std::vector<TPackEntry>& opened,
                        const std::string& packPath);

// The name of the MIME format that marks a drag that started in an entry table.
inline constexpr char kEntriesMimeType[] = "application/x-rpq-entries";

class EntryTableModel final : public QAbstractTableModel {
    Q_OBJECT

  public:
    enum Column {
        ColIndex,
        ColName,
        ColExtension,
        ColStored,
        ColDecoded,
        ColRatio,
        ColOffset,
        ColumnCount
    };

    explicit EntryTableModel(QObject* parent = nullptr);
    ~EntryTableModel() override;

    // A freshly read pack: its path (absolute, as bytes), its directory, the entries made of it
    // (MakeEntries) and the names' code page.
    void Reset(std::string packPath, std::vector<TPackEntry> directory,
               std::vector<BrowserEntry> entries, CodePage names);
    // Decodes every name anew from another code page.
    void SetNames(CodePage names);
    const CodePage& Names() const { return names_; }
    const std::string& PackPath() const { return packPath_; }

    // Shows only the entries whose name holds `text` (letter case ignored), or matches it as a
    // shell pattern when it holds '*', '?' or '['. Empty shows every entry.
    void SetFilter(const QString& text);

    // Every entry, in the order the pack will hold them.
    const std::vector<BrowserEntry>& Entries() const { return entries_; }
    // The entry shown in table row `row`, as a position in Entries().
    int EntryAt(int row) const { return order_[static_cast<size_t>(row)]; }
    // The table row of entry `entry`, or -1 when the filter hides it.
    int RowOf(int entry) const;

    // True while edits wait for Save.
    bool Modified() const { return modified_; }
    // After a Save: nothing waits any more (the window reads the saved pack afresh).
    void SetModified(bool modified);

    // Edits. Each raises Error with the user's message when it is refused, and changes nothing.
    // The entry takes the content of `file` on Save.
    void ReplaceEntry(int entry, const std::string& file);
    // Adds the files at the end; a file named like an entry already there replaces that entry's
    // content instead. Returns how many were added and how many replaced.
    std::pair<int, int> AddFiles(const std::vector<EntryFile>& files);
    void DeleteEntries(std::vector<int> entries);
    // Renames entry `entry` to the UTF-8 `name`, stored in the names' code page.
    void RenameEntry(int entry, const QString& name);

    // The directory read when the pack was opened.
    const std::vector<TPackEntry>& Directory() const { return directory_; }
    // The rebuild plan of the edits over that directory.
    RebuildPlan Plan() const;

    // Writes the decoded content of the given entries into a fresh folder below this model's
    // temporary folder and returns their paths (for a drag to a file manager).
    // Raises Error when an entry cannot be read or its name cannot be a file name.
    QStringList WriteDecodedFiles(const std::vector<int>& entries) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

  signals:
    // An edit through the table (a rename typed in place) was refused, with the reason.
    void EditRefused(const QString& message);
    // Something changed that Save would write.
    void Edited();
    // Files from outside were dropped onto the table (local paths).
    void FilesDropped(const QStringList& paths);
    // Entries were dragged out; a failure to decode one is reported here.
    void DragFailed(const QString& message);

  private:
    // Applies the filter and the sort to every entry, keeping persistent indexes where they can.
    void Rebuild();
    void SortOrder();
    void MarkModified();
    // Raises EEntryExists when an entry other than `except` is stored under `stored`.
    void CheckUnique(const std::string& stored, int except) const;

    std::string packPath_;
    std::vector<TPackEntry> directory_;  // as read when the pack was opened
    std::vector<BrowserEntry> entries_;
    std::vector<int> order_;  // entries shown, by position in entries_, in table order
    CodePage names_;
    QString filter_;
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    bool modified_ = false;
    mutable std::unique_ptr<QTemporaryDir> dragDir_;
    mutable int dragCount_ = 0;
};

}  // namespace rpq
