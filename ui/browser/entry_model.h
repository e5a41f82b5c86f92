// The browser's table of entries: a Qt model over the engine's entry table (filter and sort) of
// the entries of its edit session. Edits go to the session; the model shows what it holds.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractTableModel>
#include <QTemporaryDir>

#include "browse/edit_session.h"
#include "browse/entry_table.h"

namespace rpq {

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

    // The pack's entries and their pending edits. After a change made to it directly (a pack
    // opened, names decoded anew), Reset() shows it.
    EditSession& Session() { return session_; }
    const EditSession& Session() const { return session_; }
    // Every entry, in the order the pack will hold them.
    const std::vector<BrowseEntry>& Entries() const { return session_.Entries(); }
    // True while edits wait for Save.
    bool Modified() const { return session_.Modified(); }

    // After the session took a pack or decoded its names anew: every row is made again.
    void Reset();

    // Shows only the entries whose name holds `text` (letter case ignored), or matches it as a
    // shell pattern when it holds '*', '?' or '['. Empty shows every entry.
    void SetFilter(const QString& text);

    // The entry shown in table row `row`, as a position in Entries().
    int EntryAt(int row) const { return table_.EntryAt(row); }
    // The table row of entry `entry`, or -1 when the filter hides it.
    int RowOf(int entry) const { return table_.RowOf(entry); }

    // Edits, through the session. Each raises Error with the user's message when it is refused,
    // and changes nothing; each that changes something emits Edited.
    void ReplaceEntry(int entry, const std::string& file);
    std::pair<int, int> AddFiles(const std::vector<EntryFile>& files, bool replace);
    void DeleteEntries(std::vector<int> entries);
    void RenameEntry(int entry, const QString& name);
    void Undo();
    void Redo();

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
    // The entries changed by an edit, an undo or a redo.
    void Edited();
    // Files from outside were dropped onto the table (local paths).
    void FilesDropped(const QStringList& paths);
    // Entries were dragged out; a failure to decode one is reported here.
    void DragFailed(const QString& message);

  private:
    // After an edit: the rows follow their entries where the entries kept their places and the
    // rows their number; otherwise every row is made again.
    void EntriesChanged(size_t countBefore);
    // Applies the table's new order keeping persistent indexes on their entries.
    template <typename Change>
    void ChangeLayout(Change change);

    EditSession session_;
    EntryTable table_;
    mutable std::unique_ptr<QTemporaryDir> dragDir_;
    mutable int dragCount_ = 0;
};

}  // namespace rpq
