/*
 * A Qt table model over the browser's edit session. session_ owns the entries, and table_ maps
 * each visible row to a position in them, after filtering and sorting. Each edit notes the entry
 * count, calls the session, then hands off to EntriesChanged. EntriesChanged either moves
 * persistent indexes with their entries or resets the whole model. Dragging rows out writes their
 * decoded content into a temporary folder as files. Dropping files in only reports their paths
 * through FilesDropped.
 */
#include "ui/browser/entry_model.h"

#include <algorithm>
#include <set>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QLocale>
#include <QMimeData>
#include <QUrl>

#include "browse/entry_reader.h"
#include "toolkit/errors.h"

namespace rpq {

namespace {

QString PathText(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

QString Utf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

EntryTableModel::EntryTableModel(QObject* parent) : QAbstractTableModel(parent) {
    // The row table is built from the session at construction, so rowCount and data are valid
    // before any pack is opened.
    table_.Refresh(session_.Entries());
}

EntryTableModel::~EntryTableModel() = default;

void EntryTableModel::Reset() {
    beginResetModel();
    table_.Refresh(session_.Entries());
    endResetModel();
}

void EntryTableModel::SetFilter(const QString& text) {
    const std::string filter = text.toStdString();
    // An unchanged filter returns before beginResetModel, so retyping the same text keeps the
    // selection and current index.
    if (filter == table_.Filter())
        return;
    beginResetModel();
    table_.SetFilter(filter);
    endResetModel();
}

// Notes which entry each persistent index points at, applies the change, then builds rowOf (entry
// position to new row) and moves every index to its entry's new row. For example, entry 7 at row 2
// moves to row 0 if a sort puts it first. An entry the new table no longer shows keeps rowOf -1,
// and index() then returns an invalid index.
template <typename Change>
void EntryTableModel::ChangeLayout(Change change) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int> entriesBefore;
    entriesBefore.reserve(before.size());
    for (const QModelIndex& index : before)
        entriesBefore.push_back(index.isValid() ? table_.EntryAt(index.row()) : -1);
    change();
    std::vector<int> rowOf(session_.Entries().size(), -1);
    for (size_t row = 0; row < table_.Order().size(); ++row)
        rowOf[table_.Order()[row]] = static_cast<int>(row);
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        const int entry = entriesBefore[i];
        after.push_back(entry < 0 ? QModelIndex()
                                  : index(rowOf[entry], before[i].column(), before[i].parent()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void EntryTableModel::sort(int column, Qt::SortOrder order) {
    // A column of -1 or past the last one is ignored, leaving the current order.
    if (column < 0 || column >= ColumnCount)
        return;
    ChangeLayout(
        [&] { table_.Sort(static_cast<EntryColumn>(column), order == Qt::AscendingOrder); });
}

void EntryTableModel::EntriesChanged(size_t countBefore) {
    const int rowsBefore = table_.RowCount();
    // A layout change is used only when the entry count is the same and a refreshed copy has the
    // same number of rows. The copy is built first so table_ stays untouched until ChangeLayout's
    // step. A rename that only reorders a sorted table takes this path; one that makes the filter
    // hide its row, or any add or delete, takes the reset below.
    if (session_.Entries().size() == countBefore) {
        EntryTable probe = table_;
        probe.Refresh(session_.Entries());
        if (probe.RowCount() == rowsBefore) {
            ChangeLayout([&] { table_ = std::move(probe); });
            // Every cell is marked changed, since names, sizes and ratios may differ even where
            // rows kept their entries.
            if (rowsBefore > 0)
                emit dataChanged(index(0, 0), index(rowsBefore - 1, ColumnCount - 1));
            emit Edited();
            return;
        }
    }
    Reset();
    emit Edited();
}

void EntryTableModel::ReplaceEntry(int entry, const std::string& file) {
    // The count is taken before the session call; if the session throws, neither EntriesChanged
    // nor Edited runs.
    const size_t count = session_.Entries().size();
    session_.Replace(entry, file);
    EntriesChanged(count);
}

std::pair<int, int> EntryTableModel::AddFiles(const std::vector<EntryFile>& files, bool replace) {
    const size_t count = session_.Entries().size();
    const auto counts = session_.AddFiles(files, replace);
    // An empty file list skips the refresh but still returns the session's counts.
    if (!files.empty())
        EntriesChanged(count);
    return counts;
}

void EntryTableModel::DeleteEntries(std::vector<int> entries) {
    if (entries.empty())
        return;
    const size_t count = session_.Entries().size();
    session_.Delete(std::move(entries));
    EntriesChanged(count);
}

void EntryTableModel::RenameEntry(int entry, const QString& name) {
    const size_t count = session_.Entries().size();
    // at() throws std::out_of_range for a bad entry, which setData turns into EditRefused.
    const std::string before = session_.Entries().at(static_cast<size_t>(entry)).StoredName;
    session_.Rename(entry, name.toStdString());
    // A rename to the same stored bytes emits nothing.
    if (session_.Entries()[static_cast<size_t>(entry)].StoredName != before)
        EntriesChanged(count);
}

void EntryTableModel::Undo() {
    // Nothing to undo is a silent no-op; Redo below behaves the same.
    if (!session_.CanUndo())
        return;
    const size_t count = session_.Entries().size();
    session_.Undo();
    EntriesChanged(count);
}

void EntryTableModel::Redo() {
    if (!session_.CanRedo())
        return;
    const size_t count = session_.Entries().size();
    session_.Redo();
    EntriesChanged(count);
}

int EntryTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : table_.RowCount();
}

int EntryTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant EntryTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= table_.RowCount())
        return {};
    // position is the entry's index in Entries(), which the # column also shows.
    const int position = table_.EntryAt(index.row());
    const BrowseEntry& e = session_.Entries()[static_cast<size_t>(position)];
    const QLocale locale;
    // Negative sizes, such as StoredSize's -1 for content waiting for Save, show as an empty cell
    // rather than a number.
    auto number = [&](int64_t n) {
        return n < 0 ? QVariant(QString()) : QVariant(locale.toString(static_cast<qlonglong>(n)));
    };
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            switch (index.column()) {
                case ColIndex:
                    return position;
                case ColName:
                    return Utf8(e.Name);
                case ColExtension:
                    return Utf8(e.Extension);
                case ColStored:
                    return number(e.StoredSize());
                case ColDecoded:
                    return number(e.HasData() ? e.DecodedSize() : -1);
                case ColRatio: {
                    const double r = e.Ratio();
                    // A negative ratio shows blank; otherwise, for example, 0.25 shows as "25.0 %"
                    // in the locale's format.
                    return r < 0 ? QString()
                                 : locale.toString(r * 100, 'f', 1) + QStringLiteral(" %");
                }
                case ColOffset:
                    return number(e.Offset());
            }
            return {};
        case Qt::TextAlignmentRole:
            if (index.column() == ColName || index.column() == ColExtension)
                return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        case Qt::FontRole:
            // Pending entries (added, replaced or renamed but not yet saved) are drawn in italics.
            if (e.Pending()) {
                QFont font;
                font.setItalic(true);
                return font;
            }
            return {};
        case Qt::ToolTipRole: {
            QStringList notes;
            // An entry with no Source was added; one with a Source and a file was replaced.
            if (!e.Source)
                notes << tr("Added from %1").arg(PathText(e.File));
            else if (!e.File.empty())
                notes << tr("Replaced from %1").arg(PathText(e.File));
            if (e.Renamed) {
                // The old name is decoded from the record's stored name with the session's name
                // code page.
                notes << tr("Renamed from %1")
                             .arg(Utf8(session_.Names().Decode(e.Record.EntryName())));
            }
            // The Save note is added only when some other note exists; an unedited entry gets an
            // empty tooltip.
            if (!notes.isEmpty())
                notes << tr("(written on Save)");
            return notes.join(QLatin1Char('\n'));
        }
    }
    return {};
}

QVariant EntryTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
        case ColIndex:
            return tr("#");
        case ColName:
            return tr("Name");
        case ColExtension:
            return tr("Extension");
        case ColStored:
            return tr("Stored");
        case ColDecoded:
            return tr("Decoded");
        case ColRatio:
            return tr("Ratio");
        case ColOffset:
            return tr("Offset");
    }
    return {};
}

Qt::ItemFlags EntryTableModel::flags(const QModelIndex& index) const {
    // The invalid index stands for the table's empty area; making it drop-enabled lets files be
    // dropped below the last row.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
    // Only the Name column can be edited in place, and setData refuses the others.
    if (index.column() == ColName)
        f |= Qt::ItemIsEditable;
    return f;
}

bool EntryTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || index.column() != ColName)
        return false;
    // A refused rename reports its message through EditRefused and returns false, so the view
    // keeps the old text.
    try {
        RenameEntry(table_.EntryAt(index.row()), value.toString());
        return true;
    } catch (const std::exception& e) {
        emit EditRefused(QString::fromUtf8(e.what()));
        return false;
    }
}

QStringList EntryTableModel::WriteDecodedFiles(const std::vector<int>& entries) const {
    // The temporary folder is created on the first drag and kept as long as the model lives;
    // members are mutable because mimeData, which calls this, is const.
    if (!dragDir_)
        dragDir_ = std::make_unique<QTemporaryDir>();
    if (!dragDir_->isValid())
        throw EFCreateError(QFile::encodeName(dragDir_->path()).toStdString(),
                            dragDir_->errorString().toStdString());
    // Each drag gets its own numbered subfolder (1, 2, …), so files from one drag are not
    // overwritten by a later drag of the same names.
    const QString folder = dragDir_->path() + QLatin1Char('/') + QString::number(++dragCount_);
    QDir().mkpath(folder);
    QStringList paths;
    for (const std::string& path :
         rpq::WriteDecodedFiles(session_.PackPath(), session_.Entries(), entries,
                                QFile::encodeName(QDir::toNativeSeparators(folder)).toStdString()))
        paths << QFile::decodeName(QByteArray::fromStdString(path));
    return paths;
}

QStringList EntryTableModel::mimeTypes() const {
    return {QStringLiteral("text/uri-list")};
}

QMimeData* EntryTableModel::mimeData(const QModelIndexList& indexes) const {
    // A std::set removes repeated entries, since each selected row brings one index per column,
    // and sorts them by position.
    std::set<int> chosen;
    for (const QModelIndex& index : indexes) {
        if (index.isValid())
            chosen.insert(table_.EntryAt(index.row()));
    }
    QStringList paths;
    try {
        paths = WriteDecodedFiles(std::vector<int>(chosen.begin(), chosen.end()));
    } catch (const std::exception& e) {
        // mimeData is const, so the signal is emitted through a const_cast; returning null starts
        // no drag.
        emit const_cast<EntryTableModel*>(this)->DragFailed(QString::fromUtf8(e.what()));
        return nullptr;
    }
    if (paths.isEmpty())
        return nullptr;
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    mime->setUrls(urls);
    // An empty marker format lets canDropMimeData refuse a drop of this table's own rows.
    mime->setData(QString::fromLatin1(kEntriesMimeType), QByteArray());
    return mime;
}

bool EntryTableModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                      const QModelIndex&) const {
    // Packs alone are left to the window, which opens them.
    if (session_.PackPath().empty() || data == nullptr || !data->hasUrls() ||
        data->hasFormat(QString::fromLatin1(kEntriesMimeType)))
        return false;
    const QList<QUrl> urls = data->urls();
    const bool local =
        std::all_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); });
    const bool packsOnly = std::all_of(urls.begin(), urls.end(), [](const QUrl& u) {
        return u.toLocalFile().endsWith(QStringLiteral(".rpq"), Qt::CaseInsensitive);
    });
    // Accepted only when every URL is a local file and at least one of them is not a .rpq pack.
    return local && !packsOnly;
}

bool EntryTableModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row,
                                   int column, const QModelIndex& parent) {
    // The row and column of the drop are ignored; nothing is added here, only the paths are passed
    // on.
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    QStringList paths;
    for (const QUrl& url : data->urls())
        paths << url.toLocalFile();
    emit FilesDropped(paths);
    return true;
}

}  // namespace rpq
