#include "ui/browser/entry_model.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <unordered_map>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QLocale>
#include <QMimeData>
#include <QUrl>

#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/pattern.h"

namespace rpq {

std::vector<BrowserEntry> MakeEntries(const std::vector<TPackEntry>& directory,
                                      const CodePage& names) {
    std::vector<BrowserEntry> entries(directory.size());
    for (uint32_t i = 0; i < directory.size(); ++i) {
        BrowserEntry& entry = entries[i];
        entry.Source = i;
        entry.Record = directory[i];
        entry.StoredName = directory[i].EntryName();
        DecodeEntryName(entry, names);
    }
    return entries;
}

namespace {

QString PathText(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

double Ratio(const BrowserEntry& e) {
    const int64_t stored = e.StoredSize();
    const int64_t decoded = e.DecodedSize();
    if (stored < 0 || !e.HasData() || decoded <= 0)
        return -1;
    return static_cast<double>(stored) / static_cast<double>(decoded);
}

int64_t OffsetOf(const BrowserEntry& e) {
    return e.Source && e.File.empty() ? e.Record.Offset : -1;
}

bool IsPattern(const QString& text) {
    return text.contains(QLatin1Char('*')) || text.contains(QLatin1Char('?')) ||
           text.contains(QLatin1Char('['));
}

}  // namespace

EntryTableModel::EntryTableModel(QObject* parent) : QAbstractTableModel(parent) {}
EntryTableModel::~EntryTableModel() = default;

void EntryTableModel::Reset(std::string packPath, std::vector<TPackEntry> directory,
                            std::vector<BrowserEntry> entries, CodePage names) {
    packPath_ = std::move(packPath);
    directory_ = std::move(directory);
    entries_ = std::move(entries);
    names_ = std::move(names);
    modified_ = false;
    Rebuild();
}

void EntryTableModel::SetNames(CodePage names) {
    names_ = std::move(names);
    for (BrowserEntry& entry : entries_)
        DecodeEntryName(entry, names_);
    Rebuild();
}

void EntryTableModel::SetFilter(const QString& text) {
    if (text == filter_)
        return;
    filter_ = text;
    Rebuild();
}

int EntryTableModel::RowOf(int entry) const {
    const auto it = std::find(order_.begin(), order_.end(), entry);
    return it == order_.end() ? -1 : static_cast<int>(it - order_.begin());
}

void EntryTableModel::SetModified(bool modified) {
    modified_ = modified;
}

void EntryTableModel::MarkModified() {
    modified_ = true;
    emit Edited();
}

void EntryTableModel::Rebuild() {
    beginResetModel();
    order_.clear();
    order_.reserve(entries_.size());
    const bool pattern = IsPattern(filter_);
    const std::string patternText = filter_.toStdString();
    for (size_t i = 0; i < entries_.size(); ++i) {
        const BrowserEntry& e = entries_[i];
        bool shown = true;
        if (filter_.isEmpty())
            shown = true;
        else if (pattern)
            shown = MatchesPattern(e.Name.toStdString(), patternText);
        else
            shown = e.Name.contains(filter_, Qt::CaseInsensitive);
        if (shown)
            order_.push_back(static_cast<int>(i));
    }
    SortOrder();
    endResetModel();
}

void EntryTableModel::SortOrder() {
    if (sortColumn_ < 0)
        return;
    const auto& e = entries_;
    auto byNumber = [&](auto key) {
        return [&e, key](int a, int b) { return key(e[a]) < key(e[b]); };
    };
    std::function<bool(int, int)> less;
    switch (sortColumn_) {
        case ColIndex:
            less = [](int a, int b) { return a < b; };
            break;
        case ColName:
            less = [&e](int a, int b) { return e[a].NameKey < e[b].NameKey; };
            break;
        case ColExtension:
            less = [&e](int a, int b) {
                const int c = e[a].ExtensionKey.compare(e[b].ExtensionKey);
                return c != 0 ? c < 0 : e[a].NameKey < e[b].NameKey;
            };
            break;
        case ColStored:
            less = byNumber([](const BrowserEntry& x) { return x.StoredSize(); });
            break;
        case ColDecoded:
            less =
                byNumber([](const BrowserEntry& x) { return x.HasData() ? x.DecodedSize() : -1; });
            break;
        case ColRatio:
            less = byNumber(Ratio);
            break;
        case ColOffset:
            less = byNumber(OffsetOf);
            break;
        default:
            return;
    }
    // Stable, so that equal keys keep the pack's order in both directions.
    if (sortOrder_ == Qt::AscendingOrder)
        std::stable_sort(order_.begin(), order_.end(), less);
    else
        std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) { return less(b, a); });
}

void EntryTableModel::sort(int column, Qt::SortOrder order) {
    sortColumn_ = column;
    sortOrder_ = order;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int> entriesBefore;
    entriesBefore.reserve(before.size());
    for (const QModelIndex& index : before)
        entriesBefore.push_back(index.isValid() ? order_[index.row()] : -1);
    SortOrder();
    std::vector<int> rowOf(entries_.size(), -1);
    for (size_t row = 0; row < order_.size(); ++row)
        rowOf[order_[row]] = static_cast<int>(row);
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

int EntryTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

int EntryTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant EntryTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(order_.size()))
        return {};
    const int position = order_[index.row()];
    const BrowserEntry& e = entries_[position];
    const QLocale locale;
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
                    return e.Name;
                case ColExtension:
                    return e.Extension;
                case ColStored:
                    return number(e.StoredSize());
                case ColDecoded:
                    return number(e.HasData() ? e.DecodedSize() : -1);
                case ColRatio: {
                    const double r = Ratio(e);
                    return r < 0 ? QString()
                                 : locale.toString(r * 100, 'f', 1) + QStringLiteral(" %");
                }
                case ColOffset:
                    return number(OffsetOf(e));
            }
            return {};
        case Qt::TextAlignmentRole:
            if (index.column() == ColName || index.column() == ColExtension)
                return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        case Qt::FontRole:
            if (e.Pending()) {
                QFont font;
                font.setItalic(true);
                return font;
            }
            return {};
        case Qt::ToolTipRole: {
            QStringList notes;
            if (!e.Source)
                notes << tr("Added from %1").arg(PathText(e.File));
            else if (!e.File.empty())
                notes << tr("Replaced from %1").arg(PathText(e.File));
            if (e.Renamed) {
                notes << tr("Renamed from %1")
                             .arg(QString::fromUtf8(names_.Decode(e.Record.EntryName())));
            }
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
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
    if (index.column() == ColName)
        f |= Qt::ItemIsEditable;
    return f;
}

bool EntryTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || index.column() != ColName)
        return false;
    try {
        RenameEntry(order_[index.row()], value.toString());
        return true;
    } catch (const std::exception& e) {
        emit EditRefused(QString::fromUtf8(e.what()));
        return false;
    }
}

void EntryTableModel::CheckUnique(const std::string& stored, int except) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (static_cast<int>(i) != except && entries_[i].StoredName == stored) {
            throw EEntryExists(ExtractFileName(packPath_) + " already holds an entry " +
                               QuotedName(names_.Decode(stored)));
        }
    }
}

void EntryTableModel::RenameEntry(int entry, const QString& name) {
    BrowserEntry& e = entries_.at(static_cast<size_t>(entry));
    if (name == e.Name)
        return;
    const std::string stored = StoredEntryName(names_, name.toStdString());
    CheckNewEntryName(stored, packPath_);
    CheckUnique(stored, entry);
    e.StoredName = stored;
    e.Renamed = e.Source && stored != e.Record.EntryName();
    DecodeEntryName(e, names_);
    const int row = RowOf(entry);
    if (row >= 0)
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
    MarkModified();
}

void EntryTableModel::ReplaceEntry(int entry, const std::string& file) {
    BrowserEntry& e = entries_.at(static_cast<size_t>(entry));
    const std::vector<EntryFile> checked = FilesToAdd({file});  // a readable regular file
    e.File = checked.front().Path;
    e.FileSize = static_cast<int64_t>(std::filesystem::file_size(e.File));
    const int row = RowOf(entry);
    if (row >= 0)
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
    MarkModified();
}

std::pair<int, int> EntryTableModel::AddFiles(const std::vector<EntryFile>& files) {
    // Every file is checked before the first one is taken.
    std::vector<std::string> stored;
    std::unordered_map<std::string, const EntryFile*> seen;
    for (const EntryFile& file : files) {
        stored.push_back(StoredEntryName(names_, file.Name));
        CheckNewEntryName(stored.back(), packPath_, file.Path);
        const auto [it, fresh] = seen.emplace(stored.back(), &file);
        if (!fresh) {
            throw EPackError("two files for one entry " + QuotedName(file.Name) + ": " +
                             it->second->Path + " and " + file.Path);
        }
    }
    int added = 0, replaced = 0;
    for (size_t f = 0; f < files.size(); ++f) {
        const int64_t size = static_cast<int64_t>(std::filesystem::file_size(files[f].Path));
        bool found = false;
        for (BrowserEntry& e : entries_) {
            if (e.StoredName == stored[f]) {
                e.File = files[f].Path;
                e.FileSize = size;
                found = true;
            }
        }
        if (found) {
            ++replaced;
            continue;
        }
        BrowserEntry e;
        e.StoredName = stored[f];
        e.File = files[f].Path;
        e.FileSize = size;
        DecodeEntryName(e, names_);
        entries_.push_back(std::move(e));
        ++added;
    }
    Rebuild();
    if (!files.empty())
        MarkModified();
    return {added, replaced};
}

void EntryTableModel::DeleteEntries(std::vector<int> entries) {
    std::sort(entries.begin(), entries.end(), std::greater<>());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    for (int entry : entries)
        entries_.erase(entries_.begin() + entry);
    Rebuild();
    if (!entries.empty())
        MarkModified();
}

void CheckSameDirectory(const std::vector<TPackEntry>& directory,
                        const std::vector<TPackEntry>& opened, const std::string& packPath) {
    auto same = [](const TPackEntry& a, const TPackEntry& b) {
        return a.Offset == b.Offset && a.Opaque == b.Opaque && a.PackedSize == b.PackedSize &&
               a.UnpackedSize == b.UnpackedSize && a.Name == b.Name;
    };
    if (directory.size() != opened.size() ||
        !std::equal(directory.begin(), directory.end(), opened.begin(), same)) {
        throw EPackError(ExtractFileName(packPath) +
                         " changed on disk since it was opened; open it again to edit it");
    }
}

RebuildPlan EntryTableModel::Plan() const {
    RebuildPlan plan;
    plan.reserve(entries_.size());
    for (const BrowserEntry& e : entries_) {
        PlanEntry p;
        p.Source = e.Source;
        p.File = e.File;
        if (!e.Source || e.Renamed)
            p.Name = e.StoredName;
        plan.push_back(std::move(p));
    }
    return plan;
}

QStringList EntryTableModel::WriteDecodedFiles(const std::vector<int>& entries) const {
    if (!dragDir_)
        dragDir_ = std::make_unique<QTemporaryDir>();
    if (!dragDir_->isValid())
        throw EFCreateError(QFile::encodeName(dragDir_->path()).toStdString(),
                            dragDir_->errorString().toStdString());
    const QString folder = dragDir_->path() + QLatin1Char('/') + QString::number(++dragCount_);
    QDir().mkpath(folder);
    const std::string folderBytes = QFile::encodeName(folder).toStdString();

    std::unique_ptr<FileStream> pack;
    TTCodec codec;
    MemoryStream content;
    QStringList paths;
    for (int entry : entries) {
        const BrowserEntry& e = entries_.at(static_cast<size_t>(entry));
        if (!e.HasData())
            continue;
        const std::string name = e.Name.toStdString();
        CheckEntryName(name, packPath_);
        if (e.File.empty() && !pack)
            pack = std::make_unique<FileStream>(packPath_, FileStream::Mode::OpenRead);
        ReadEntryContent(pack.get(), static_cast<uint32_t>(entry), e, codec, content);
        const std::string path = folderBytes + "/" + name;
        content.SaveToFile(path);
        paths << QFile::decodeName(QByteArray::fromStdString(path));
    }
    return paths;
}

QStringList EntryTableModel::mimeTypes() const {
    return {QStringLiteral("text/uri-list")};
}

QMimeData* EntryTableModel::mimeData(const QModelIndexList& indexes) const {
    std::set<int> chosen;
    for (const QModelIndex& index : indexes) {
        if (index.isValid())
            chosen.insert(order_[index.row()]);
    }
    QStringList paths;
    try {
        paths = WriteDecodedFiles(std::vector<int>(chosen.begin(), chosen.end()));
    } catch (const std::exception& e) {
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
    mime->setData(QString::fromLatin1(kEntriesMimeType), QByteArray());
    return mime;
}

bool EntryTableModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                      const QModelIndex&) const {
    // Packs alone are left to the window, which opens them.
    if (packPath_.empty() || data == nullptr || !data->hasUrls() ||
        data->hasFormat(QString::fromLatin1(kEntriesMimeType)))
        return false;
    const QList<QUrl> urls = data->urls();
    const bool local =
        std::all_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); });
    const bool packsOnly = std::all_of(urls.begin(), urls.end(), [](const QUrl& u) {
        return u.toLocalFile().endsWith(QStringLiteral(".rpq"), Qt::CaseInsensitive);
    });
    return local && !packsOnly;
}

bool EntryTableModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row,
                                   int column, const QModelIndex& parent) {
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    QStringList paths;
    for (const QUrl& url : data->urls())
        paths << url.toLocalFile();
    emit FilesDropped(paths);
    return true;
}

}  // namespace rpq
