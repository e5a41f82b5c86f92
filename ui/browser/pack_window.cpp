/*
 * Main window of the pack browser: one EntryTableModel is shown by a table and a thumbnail grid,
 * next to a preview pane and a status bar. The model's EditSession holds the entries and their
 * pending edits, and the model's signals refresh the title, actions, status and preview. Long work
 * (open, save, extract, folder write-back) runs through StartJob on a single worker thread. The
 * work returns a closure that EndJob runs back on the GUI thread, and busy_ gates the actions
 * meanwhile. Previews and thumbnails decode on their own pools; tickets and generations drop
 * results that arrive too late. Opening another pack and closing the window first pass through
 * ResolveUnsaved and the folder write-back.
 */
#include "ui/browser/pack_window.h"

#include <algorithm>
#include <atomic>
#include <set>

#include <QAction>
#include <QAudioDevice>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMediaDevices>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSoundEffect>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include "batch/run.h"
#include "batch/run_state.h"
#include "browse/entry_reader.h"
#include "packs/edit.h"
#include "packs/pack_format.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/folder_mount.h"

// The browser's resources (its icon), linked from a static library: made known by name.
static void InitBrowserResources() {
    // Called from outside namespace rpq, as the macro needs the resource's global initializer
    // name.
    Q_INIT_RESOURCE(browser);
}

namespace rpq {

namespace {

// The order must match the order in which CreateControls adds the pages to PreviewStack, as these
// values are used as its indexes.
enum PreviewPage { PageMessage, PageImage, PageText, PageSound, PageHex };

// The code pages offered, each shown with the script it writes.
struct CodePageChoice {
    const char* name;
    const char* script;
};
// "auto" comes first and has no script. NamesBox later inserts "raw" right after it.
const CodePageChoice kCodePages[] = {
    {"auto", nullptr},
    {"cp1252", QT_TRANSLATE_NOOP("rpq::PackWindow", "Western European")},
    {"cp1250", QT_TRANSLATE_NOOP("rpq::PackWindow", "Central European")},
    {"cp1251", QT_TRANSLATE_NOOP("rpq::PackWindow", "Cyrillic")},
    {"cp1253", QT_TRANSLATE_NOOP("rpq::PackWindow", "Greek")},
    {"cp932", QT_TRANSLATE_NOOP("rpq::PackWindow", "Japanese")},
    {"cp936", QT_TRANSLATE_NOOP("rpq::PackWindow", "Simplified Chinese")},
    {"cp949", QT_TRANSLATE_NOOP("rpq::PackWindow", "Korean")},
    {"cp950", QT_TRANSLATE_NOOP("rpq::PackWindow", "Traditional Chinese")},
    {"cp437", QT_TRANSLATE_NOOP("rpq::PackWindow", "DOS Latin")},
    {"cp866", QT_TRANSLATE_NOOP("rpq::PackWindow", "DOS Cyrillic")}};

// Fills `box` with the code pages: "cp1251 Cyrillic" shown, "cp1251" as the item's data.
void AddCodePages(QComboBox* box) {
    for (const CodePageChoice& choice : kCodePages) {
        const QString name = QString::fromLatin1(choice.name);
        // The item shows "name script", for example "cp1251 Cyrillic", but stores only the bare
        // name as its data.
        box->addItem(choice.script
                         ? name + QLatin1Char(' ') +
                               QCoreApplication::translate("rpq::PackWindow", choice.script)
                         : name,
                     name);
    }
}

QString CodePageName(const QComboBox* box) {
    // Returns the bare name from the item data, for example "cp1251", "auto" or "raw".
    return box->currentData().toString();
}

std::string Bytes(const QString& path) {
    // Gives the bytes of the path in the local file-name encoding, for the std::string file APIs.
    return QFile::encodeName(path).toStdString();
}

std::string AbsoluteBytes(const QString& path) {
    return Bytes(QFileInfo(path).absoluteFilePath());
}

QString FileNameOf(const QString& path) {
    return QFileInfo(path).fileName();
}

QString EditName(EditKind kind) {
    switch (kind) {
        case EditKind::Replace:
            return PackWindow::tr("replace");
        case EditKind::Add:
            return PackWindow::tr("add");
        case EditKind::Delete:
            return PackWindow::tr("delete");
        case EditKind::Rename:
            return PackWindow::tr("rename");
    }
    // Reached only for a value outside the enumerators; it gives an empty name.
    return {};
}

// How many thumbnails the workers are asked for at a time, and how few left waiting bring the
// next ones.
constexpr size_t kThumbnailWishes = 256;
// Used by ThumbnailArrived: when this many or fewer wishes are still waiting, the next window is
// requested.
constexpr size_t kThumbnailWishesLeft = 8;

const QString kRecentKey = QStringLiteral("browser/recentPacks");
// The recent list keeps at most this many packs, newest first.
constexpr int kRecentCount = 8;

bool IsPackPath(const QString& path) {
    // The match ignores case, so "DATA.RPQ" is a pack.
    return path.endsWith(QStringLiteral(".rpq"), Qt::CaseInsensitive);
}

// The local pack files among dropped URLs.
QStringList DroppedPacks(const QMimeData* mime) {
    QStringList packs;
    if (mime == nullptr || !mime->hasUrls())
        return packs;
    // Non-local URLs and files of other kinds are skipped; the packs keep their drop order.
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile() && IsPackPath(url.toLocalFile()))
            packs << url.toLocalFile();
    }
    return packs;
}

}  // namespace

PackWindow::PackWindow(std::unique_ptr<BrowserDialogs> dialogs, QWidget* parent)
    : QMainWindow(parent), dialogs_(std::move(dialogs)) {
    // With no dialogs given, the Qt dialogs are used; other implementations can be passed in
    // instead.
    if (!dialogs_)
        dialogs_ = std::make_unique<QtBrowserDialogs>(this);
    InitBrowserResources();
    setWindowIcon(QIcon(QStringLiteral(":/browser/icon.svg")));
    // A single job thread, so no two long jobs ever run at once.
    jobPool_.setMaxThreadCount(1);
    previewPool_.setMaxThreadCount(2);
    thumbnailPool_.setMaxThreadCount(2);
    model_ = new EntryTableModel(this);
    openedWatcher_ = new QFileSystemWatcher(this);
    connect(openedWatcher_, &QFileSystemWatcher::fileChanged, this, &PackWindow::OpenedFileChanged);
    feedback_ = new BrowserFeedback(this);
    // The actions are made before the controls, which put them into the toolbar and the table's
    // menu. RestoreLayout runs after both, as it restores the splitter, the header and the
    // thumbnails action.
    CreateActions();
    CreateControls();
    RestoreLayout();
    UpdateRecentMenu();
    UpdateTitle();
    UpdateActions();
    UpdateSelectionStatus();
    // With nothing selected yet, this shows the "open a pack" message.
    RequestPreview();
}

PackWindow::~PackWindow() {
    // The children are deleted after this body: their last signals (a selection emptied) must
    // not reach a window that is half gone.
    for (QObject* sender : std::initializer_list<QObject*>{
             Table->selectionModel(), model_, feedback_, Filter, NamesBox, TextPageBox, StopButton,
             PlayButton, openedWatcher_, Thumbs})
        sender->disconnect(this);
    // The running job is asked to stop. The waits below then keep every worker, each holding
    // `this`, from outliving the members it uses.
    feedback_->RequestStop();
    // No wish is left for the thumbnail workers: each ends after the entry it decodes.
    thumbnails_.Reset({});
    jobPool_.waitForDone();
    previewPool_.waitForDone();
    thumbnailPool_.waitForDone();
}

void PackWindow::CreateActions() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    ActOpen = file->addAction(tr("&Open pack..."), this, &PackWindow::OpenClick);
    ActOpen->setShortcut(QKeySequence::Open);
    ActSave = file->addAction(tr("&Save"), this, &PackWindow::SaveClick);
    ActSave->setShortcut(QKeySequence::Save);
    ActSaveAs = file->addAction(tr("Save &as..."), this, &PackWindow::SaveAsClick);
    ActSaveAs->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    // Filled by UpdateRecentMenu from the settings.
    RecentMenu = file->addMenu(tr("Open &recent"));
    RecentMenu->setObjectName(QStringLiteral("RecentMenu"));
    // Another window may have opened a pack since: the list is read again each time it opens.
    connect(RecentMenu, &QMenu::aboutToShow, this, &PackWindow::UpdateRecentMenu);
    file->addSeparator();
    ActExtractSelected =
        file->addAction(tr("&Extract selected..."), this, &PackWindow::ExtractSelectedClick);
    ActExtractSelected->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    ActExtractFlat =
        file->addAction(tr("Extract selected &files only..."), this, &PackWindow::ExtractFlatClick);
    ActExtractFlat->setToolTip(tr("Just the selected files, straight into the folder chosen"));
    ActExtractAll = file->addAction(tr("Extract a&ll..."), this, &PackWindow::ExtractAllClick);
    ActExtractAll->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    file->addSeparator();
    ActOpenAsFolder = file->addAction(tr("Open as fol&der"), this, &PackWindow::OpenAsFolderClick);
    ActOpenAsFolder->setToolTip(
        tr("Show the entries as files in a folder, to open and save with any program"));
    ActWriteBack = file->addAction(tr("&Write folder back"), this, &PackWindow::WriteBackClick);
    ActWriteBack->setToolTip(tr("Write the changes made in the folder into the pack now"));
    ActCloseFolder = file->addAction(tr("Close fol&der"), this, &PackWindow::CloseFolderClick);
    ActCloseFolder->setToolTip(tr("Write the folder's changes into the pack and close it"));
    // Only where the system can serve a folder.
    for (QAction* action : {ActOpenAsFolder, ActWriteBack, ActCloseFolder})
        action->setVisible(FolderMountAvailable());
    file->addSeparator();
    // Closing goes through closeEvent, which may write the folder back or ask about unsaved edits
    // first.
    ActClose = file->addAction(tr("&Close"), this, &QWidget::close);
    ActClose->setShortcut(QKeySequence::Close);

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    ActReplace = edit->addAction(tr("&Replace from file..."), this, &PackWindow::ReplaceClick);
    ActReplace->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    ActAdd = edit->addAction(tr("&Add files..."), this, &PackWindow::AddClick);
    ActAdd->setShortcut(QKeySequence(Qt::Key_Insert));
    ActDelete = edit->addAction(tr("&Delete"), this, &PackWindow::DeleteClick);
    ActDelete->setShortcut(QKeySequence::Delete);
    ActRename = edit->addAction(tr("Re&name"), this, &PackWindow::RenameClick);
    ActRename->setShortcut(QKeySequence(Qt::Key_F2));
    ActOpenEntry = edit->addAction(tr("&Open in its program"), this, &PackWindow::OpenEntryClick);
    ActOpenWith = edit->addAction(tr("Open &with..."), this, &PackWindow::OpenWithClick);
    ActCopyName = edit->addAction(tr("&Copy name"), this, &PackWindow::CopyNameClick);
    ActCopyName->setShortcut(QKeySequence::Copy);
    ActSelectAll = edit->addAction(tr("Select a&ll"), this, [this] { Table->selectAll(); });
    ActSelectAll->setShortcut(QKeySequence::SelectAll);
    edit->addSeparator();
    ActUndo = edit->addAction(tr("&Undo"), this, &PackWindow::UndoClick);
    ActUndo->setShortcut(QKeySequence::Undo);
    ActRedo = edit->addAction(tr("Re&do"), this, &PackWindow::RedoClick);
    // Both spellings of redo, whatever the desktop's standard one is.
    QList<QKeySequence> redoKeys = QKeySequence::keyBindings(QKeySequence::Redo);
    for (const QKeySequence& key :
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)}) {
        if (!redoKeys.contains(key))
            redoKeys << key;
    }
    ActRedo->setShortcuts(redoKeys);

    QMenu* view = menuBar()->addMenu(tr("&View"));
    // Toggling calls ShowThumbnails, including the setChecked made by RestoreLayout.
    ActThumbnails = view->addAction(tr("&Thumbnails"));
    ActThumbnails->setCheckable(true);
    ActThumbnails->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    ActThumbnails->setToolTip(tr("Show the entries as a grid of thumbnails or as a table"));
    connect(ActThumbnails, &QAction::toggled, this, &PackWindow::ShowThumbnails);
}

void PackWindow::CreateControls() {
    setAcceptDrops(true);
    resize(1000, 640);

    QToolBar* tools = addToolBar(tr("Pack"));
    tools->setObjectName(QStringLiteral("PackTools"));
    tools->setMovable(false);
    tools->addAction(ActOpen);
    tools->addAction(ActSave);
    tools->addSeparator();
    tools->addAction(ActExtractSelected);
    tools->addAction(ActExtractAll);
    tools->addSeparator();
    tools->addAction(ActReplace);
    tools->addAction(ActAdd);
    tools->addAction(ActDelete);
    tools->addSeparator();
    tools->addAction(ActThumbnails);
    tools->addSeparator();
    Filter = new QLineEdit(tools);
    Filter->setObjectName(QStringLiteral("Filter"));
    Filter->setPlaceholderText(tr("Filter: text or *.tga"));
    Filter->setClearButtonEnabled(true);
    Filter->setMaximumWidth(220);
    tools->addWidget(Filter);
    tools->addWidget(new QLabel(tr(" Names: "), tools));
    NamesBox = new QComboBox(tools);
    NamesBox->setObjectName(QStringLiteral("NamesBox"));
    AddCodePages(NamesBox);
    // Only the names box offers "raw"; the text preview's box does not.
    NamesBox->insertItem(1, QStringLiteral("raw"), QStringLiteral("raw"));
    NamesBox->setToolTip(tr("The code page the pack's entry names are written in"));
    const QString saved =
        QSettings().value(QStringLiteral("names/codePage"), QStringLiteral("auto")).toString();
    // A saved page no longer offered leaves "auto". The index is set before the
    // currentIndexChanged connection below, so restoring it neither writes the setting back nor
    // resets the model.
    if (NamesBox->findData(saved) >= 0)
        NamesBox->setCurrentIndex(NamesBox->findData(saved));
    tools->addWidget(NamesBox);

    Table = new QTableView;
    Table->setObjectName(QStringLiteral("Table"));
    Table->setModel(model_);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Table->setEditTriggers(QAbstractItemView::EditKeyPressed);
    Table->setWordWrap(false);
    Table->setAlternatingRowColors(true);
    Table->verticalHeader()->hide();
    Table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows have one fixed height of a line plus 6 pixels.
    Table->verticalHeader()->setDefaultSectionSize(Table->fontMetrics().height() + 6);
    QHeaderView* header = Table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    // Column widths are counted in digits of the table's font, for example 24 digits for the name.
    const int digit = Table->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    Table->setColumnWidth(EntryTableModel::ColName, digit * 24);
    Table->setColumnWidth(EntryTableModel::ColIndex, digit * 7);
    Table->setColumnWidth(EntryTableModel::ColExtension, digit * 10);
    for (int c :
         {EntryTableModel::ColStored, EntryTableModel::ColDecoded, EntryTableModel::ColOffset})
        Table->setColumnWidth(c, digit * 11);
    Table->setColumnWidth(EntryTableModel::ColRatio, digit * 8);
    Table->setSortingEnabled(true);
    // Ascending order on the index column is the pack's own order.
    header->setSortIndicator(EntryTableModel::ColIndex, Qt::AscendingOrder);
    Table->setDragEnabled(true);
    Table->setAcceptDrops(true);
    // Drops copy. The model answers with FilesDropped or DragFailed, which are connected further
    // down.
    Table->setDragDropMode(QAbstractItemView::DragDrop);
    Table->setDefaultDropAction(Qt::CopyAction);
    Table->setDropIndicatorShown(false);
    TableMenu = new QMenu(this);
    TableMenu->setObjectName(QStringLiteral("TableMenu"));
    TableMenu->addAction(ActOpenEntry);
    TableMenu->addAction(ActOpenWith);
    TableMenu->addAction(ActExtractSelected);
    TableMenu->addAction(ActExtractFlat);
    TableMenu->addSeparator();
    TableMenu->addAction(ActReplace);
    TableMenu->addAction(ActRename);
    TableMenu->addAction(ActDelete);
    TableMenu->addSeparator();
    TableMenu->addAction(ActCopyName);
    // Activating a row (double-click or Enter) opens the entry in its program.
    connect(Table, &QAbstractItemView::activated, this, &PackWindow::OpenEntryClick);
    Table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Table, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { TableMenu->popup(Table->viewport()->mapToGlobal(at)); });

    // The grid shows the same rows as the table, with the same selection.
    Thumbs = new ThumbnailView;
    Thumbs->setObjectName(QStringLiteral("Thumbs"));
    Thumbs->setModel(model_);
    Thumbs->setModelColumn(EntryTableModel::ColName);
    // The grid shares the table's selection model, so the selection code everywhere reads only
    // Table->selectionModel().
    Thumbs->setSelectionModel(Table->selectionModel());
    Thumbs->setEditTriggers(QAbstractItemView::EditKeyPressed);
    Thumbs->setDragEnabled(true);
    Thumbs->setAcceptDrops(true);
    Thumbs->setDragDropMode(QAbstractItemView::DragDrop);
    Thumbs->setDefaultDropAction(Qt::CopyAction);
    Thumbs->setDropIndicatorShown(false);
    // The grid asks for each row's thumbnail through this lookup, which gives null until the
    // thumbnail has been decoded.
    Thumbs->SetLookup(
        [this](const QModelIndex& index) { return ThumbnailOf(model_->EntryAt(index.row())); });
    connect(Thumbs, &QAbstractItemView::activated, this, &PackWindow::OpenEntryClick);
    Thumbs->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Thumbs, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { TableMenu->popup(Thumbs->viewport()->mapToGlobal(at)); });
    // Each scroll or resize of the grid asks for the thumbnails now in sight.
    connect(Thumbs, &ThumbnailView::ViewportChanged, this, &PackWindow::ScheduleThumbnails);
    EntryViews = new QStackedWidget;
    EntryViews->setObjectName(QStringLiteral("EntryViews"));
    EntryViews->addWidget(Table);
    EntryViews->addWidget(Thumbs);

    // The preview pane.
    auto* previewPane = new QWidget;
    auto* previewLayout = new QVBoxLayout(previewPane);
    previewLayout->setContentsMargins(4, 0, 0, 0);
    PreviewSummary = new QLabel;
    PreviewSummary->setObjectName(QStringLiteral("PreviewSummary"));
    PreviewSummary->setWordWrap(true);
    PreviewStack = new QStackedWidget;
    PreviewMessage = new QLabel;
    PreviewMessage->setObjectName(QStringLiteral("PreviewMessage"));
    PreviewMessage->setAlignment(Qt::AlignCenter);
    PreviewMessage->setWordWrap(true);
    PreviewMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The pages go in the order of PreviewPage: message, image, text, sound, hex.
    PreviewStack->addWidget(PreviewMessage);
    PreviewImage = new ImageView;
    PreviewStack->addWidget(PreviewImage);
    auto* textPage = new QWidget;
    auto* textLayout = new QVBoxLayout(textPage);
    textLayout->setContentsMargins(0, 0, 0, 0);
    auto* textBar = new QHBoxLayout;
    textBar->addWidget(new QLabel(tr("Code page:")));
    TextPageBox = new QComboBox;
    TextPageBox->setObjectName(QStringLiteral("TextPageBox"));
    AddCodePages(TextPageBox);
    textBar->addWidget(TextPageBox);
    textBar->addStretch();
    textLayout->addLayout(textBar);
    PreviewText = new CodeView;
    PreviewText->setObjectName(QStringLiteral("PreviewText"));
    textLayout->addWidget(PreviewText);
    PreviewStack->addWidget(textPage);
    SoundPage = new QWidget;
    auto* soundLayout = new QVBoxLayout(SoundPage);
    PlayButton = new QPushButton(tr("Play"));
    PlayButton->setObjectName(QStringLiteral("PlayButton"));
    soundLayout->addStretch();
    soundLayout->addWidget(PlayButton, 0, Qt::AlignCenter);
    SoundFactsLabel = new QLabel;
    SoundFactsLabel->setObjectName(QStringLiteral("SoundFacts"));
    SoundFactsLabel->setAlignment(Qt::AlignCenter);
    SoundFactsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    soundLayout->addWidget(SoundFactsLabel);
    soundLayout->addStretch();
    PreviewStack->addWidget(SoundPage);
    PreviewHex = new QPlainTextEdit;
    PreviewHex->setObjectName(QStringLiteral("PreviewHex"));
    PreviewHex->setReadOnly(true);
    PreviewHex->setLineWrapMode(QPlainTextEdit::NoWrap);
    PreviewHex->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Resizes of the hex viewport reach eventFilter, which recomputes the bytes per line.
    PreviewHex->viewport()->installEventFilter(this);
    PreviewStack->addWidget(PreviewHex);
    previewLayout->addWidget(PreviewSummary);
    previewLayout->addWidget(PreviewStack, 1);

    Splitter = new QSplitter;
    Splitter->setObjectName(QStringLiteral("Splitter"));
    Splitter->addWidget(EntryViews);
    Splitter->addWidget(previewPane);
    Splitter->setStretchFactor(0, 3);
    Splitter->setStretchFactor(1, 2);
    Splitter->setSizes({700, 360});
    setCentralWidget(Splitter);

    SelectionStatus = new QLabel;
    SelectionStatus->setObjectName(QStringLiteral("SelectionStatus"));
    JobStatus = new QLabel;
    JobStatus->setObjectName(QStringLiteral("JobStatus"));
    Progress = new QProgressBar;
    // The feedback's progress values are set straight onto this range.
    Progress->setRange(0, 1000);
    Progress->setMaximumWidth(200);
    Progress->setTextVisible(false);
    Progress->hide();
    StopButton = new QPushButton(tr("Stop"));
    StopButton->setObjectName(QStringLiteral("StopButton"));
    // Enabled only while a job runs, by UpdateActions.
    StopButton->setEnabled(false);
    // Each text keeps to its own half of the bar, however long the other is.
    for (QLabel* label : {SelectionStatus, JobStatus}) {
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->setMinimumWidth(1);
    }
    statusBar()->addWidget(SelectionStatus, 1);
    statusBar()->addWidget(JobStatus, 1);
    statusBar()->addPermanentWidget(Progress);
    statusBar()->addPermanentWidget(StopButton);

    connect(Filter, &QLineEdit::textChanged, this, &PackWindow::FilterChanged);
    // A new names page is saved as the setting. The session then decodes the names again, and the
    // model is reset to show them.
    connect(NamesBox, &QComboBox::currentIndexChanged, this, [this] {
        QSettings().setValue(QStringLiteral("names/codePage"), CodePageName(NamesBox));
        model_->Session().SetNames(NamesPage());
        model_->Reset();
    });
    // Only the text preview depends on this page; it is decoded again from its bytes.
    connect(TextPageBox, &QComboBox::currentIndexChanged, this, &PackWindow::ShowText);
    connect(Table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // A selection change from the user drops the entries the filter had hidden from the
        // selection. A change made while refiltering keeps them.
        if (!refiltering_) {
            hiddenSelection_.clear();
            hiddenCurrent_ = -1;
        }
        UpdateSelectionStatus();
        UpdateActions();
        RequestPreview();
    });
    // The preview follows the current row as well as the selection.
    connect(Table->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &PackWindow::RequestPreview);
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        UpdateSelectionStatus();
        UpdateActions();
        RequestPreview();
        ScheduleThumbnails();
    });
    connect(model_, &QAbstractItemModel::layoutChanged, this, &PackWindow::ScheduleThumbnails);
    connect(model_, &QAbstractItemModel::rowsInserted, this, &PackWindow::ScheduleThumbnails);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &PackWindow::ScheduleThumbnails);
    connect(model_, &EntryTableModel::Edited, this, [this] {
        // Positions of entries change with an edit.
        hiddenSelection_.clear();
        hiddenCurrent_ = -1;
        ShowEntryCount();
        UpdateTitle();
        UpdateActions();
        UpdateSelectionStatus();
        RequestPreview();
        ScheduleThumbnails();
    });
    connect(model_, &EntryTableModel::EditRefused, this, &PackWindow::ShowError);
    connect(model_, &EntryTableModel::DragFailed, this, &PackWindow::ShowError);
    connect(model_, &EntryTableModel::FilesDropped, this, &PackWindow::AddPaths);
    // The feedback's signals are emitted on the job's worker thread and reach these GUI-thread
    // labels as queued calls.
    connect(feedback_, &BrowserFeedback::MessageChanged, JobStatus, &QLabel::setText);
    connect(feedback_, &BrowserFeedback::ProgressChanged, Progress, &QProgressBar::setValue);
    connect(StopButton, &QPushButton::clicked, this, &PackWindow::StopClick);
    connect(PlayButton, &QPushButton::clicked, this, &PackWindow::PlayClick);
}

void PackWindow::RememberPack(const QString& path) {
    QSettings settings;
    QStringList recent = settings.value(kRecentKey).toStringList();
    // The path moves to the front without duplicates. For example, [a, b, c] plus b becomes [b, a,
    // c], cut to kRecentCount.
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > kRecentCount)
        recent.removeLast();
    settings.setValue(kRecentKey, recent);
    UpdateRecentMenu();
}

void PackWindow::UpdateRecentMenu() {
    RecentMenu->clear();
    const QStringList recent = QSettings().value(kRecentKey).toStringList();
    for (int i = 0; i < recent.size(); ++i) {
        const QString path = recent[i];
        // The first nine are reached by their digit.
        const QString label = i < 9 ? QStringLiteral("&%1 %2").arg(i + 1).arg(path) : path;
        // The path is captured by value, so each item opens its own pack after the menu is
        // rebuilt.
        RecentMenu->addAction(label, this, [this, path] { OpenPack(path); });
    }
    RecentMenu->setEnabled(!recent.isEmpty() && !busy_);
}

void PackWindow::RestoreLayout() {
    QSettings settings;
    settings.beginGroup(QStringLiteral("browser"));
    restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray());
    Splitter->restoreState(settings.value(QStringLiteral("splitter")).toByteArray());
    QHeaderView* header = Table->horizontalHeader();
    header->restoreState(settings.value(QStringLiteral("columns")).toByteArray());
    // The widths and order of the columns are kept; a pack always opens in its own order.
    header->setSortIndicator(EntryTableModel::ColIndex, Qt::AscendingOrder);
    // The "browser/thumbnails" key read here is the one ShowThumbnails writes on each toggle,
    // which is why SaveLayout leaves it out.
    ActThumbnails->setChecked(settings.value(QStringLiteral("thumbnails"), false).toBool());
}

void PackWindow::SaveLayout() {
    QSettings settings;
    settings.beginGroup(QStringLiteral("browser"));
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("splitter"), Splitter->saveState());
    settings.setValue(QStringLiteral("columns"), Table->horizontalHeader()->saveState());
}

CodePage PackWindow::NamesPage() const {
    // "auto" and "raw" are passed on as names like any code page.
    return CodePage(CodePageName(NamesBox).toStdString());
}

CodePage PackWindow::TextPage() const {
    return CodePage(CodePageName(TextPageBox).toStdString());
}

void PackWindow::UpdateTitle() {
    if (packPath_.isEmpty()) {
        setWindowTitle(tr("Pack browser"));
        return;
    }
    // A trailing "*" marks edits not yet saved.
    setWindowTitle(FileNameOf(packPath_) + (model_->Modified() ? QStringLiteral("*") : QString()));
}

void PackWindow::UpdateActions() {
    const bool open = !packPath_.isEmpty();
    const bool idle = !busy_;
    // While the pack is open as a folder, that folder is where it is edited.
    const bool mounted = folder_ != nullptr;
    // Edits need an idle window with an open pack that is not open as a folder. Save also needs
    // pending edits; Replace and Rename need exactly one selected row.
    const bool editable = idle && open && !mounted;
    const int selected =
        Table ? static_cast<int>(Table->selectionModel()->selectedRows().size()) : 0;
    ActOpen->setEnabled(idle && !mounted);
    ActSave->setEnabled(editable && model_->Modified());
    ActSaveAs->setEnabled(idle && open);
    ActOpenAsFolder->setEnabled(editable);
    ActWriteBack->setEnabled(idle && mounted);
    ActCloseFolder->setEnabled(idle && mounted);
    ActExtractSelected->setEnabled(idle && open && selected > 0);
    ActExtractFlat->setEnabled(idle && open && selected > 0);
    ActExtractAll->setEnabled(idle && open);
    ActReplace->setEnabled(editable && selected == 1);
    ActAdd->setEnabled(editable);
    ActDelete->setEnabled(editable && selected > 0);
    ActRename->setEnabled(editable && selected == 1);
    // Reading actions such as Copy name, Open entry and Select all stay on while busy or mounted.
    ActCopyName->setEnabled(open && selected > 0);
    ActOpenEntry->setEnabled(open && selected == 1);
    ActOpenWith->setEnabled(open && selected == 1);
    ActSelectAll->setEnabled(open);
    if (RecentMenu)
        RecentMenu->setEnabled(idle && !mounted && !RecentMenu->isEmpty());
    const EditSession& session = model_->Session();
    ActUndo->setEnabled(editable && session.CanUndo());
    ActRedo->setEnabled(editable && session.CanRedo());
    ActUndo->setText(session.CanUndo() ? tr("&Undo %1").arg(EditName(session.UndoKind()))
                                       : tr("&Undo"));
    ActRedo->setText(session.CanRedo() ? tr("Re&do %1").arg(EditName(session.RedoKind()))
                                       : tr("Re&do"));
    // Rename by key is on in either view only while editing is allowed.
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(Table), static_cast<QAbstractItemView*>(Thumbs)}) {
        if (view)
            view->setEditTriggers(editable ? QAbstractItemView::EditKeyPressed
                                           : QAbstractItemView::NoEditTriggers);
    }
    if (StopButton)
        StopButton->setEnabled(busy_);
}

std::vector<int> PackWindow::SelectedEntries() const {
    QModelIndexList rows = Table->selectionModel()->selectedRows();
    // Entries come back in the order of the rows as shown, mapped to their positions in
    // model_->Entries().
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<int> entries;
    entries.reserve(rows.size());
    for (const QModelIndex& row : rows)
        entries.push_back(model_->EntryAt(row.row()));
    return entries;
}

void PackWindow::UpdateSelectionStatus() {
    const QLocale locale;
    const std::vector<int> selected = SelectedEntries();
    int64_t decoded = 0, stored = 0;
    bool storedKnown = true;
    for (int entry : selected) {
        const BrowseEntry& e = model_->Entries()[entry];
        // Entries without data add nothing to the decoded total.
        if (e.HasData())
            decoded += e.DecodedSize();
        // A negative stored size means unknown. One unknown size drops the stored total from the
        // text.
        if (e.StoredSize() < 0)
            storedKnown = false;
        else
            stored += e.StoredSize();
    }
    // For example: "3 of 120 entries selected, 4,096 bytes decoded, 1,024 stored (5 hidden by the
    // filter)".
    QString text = tr("%1 of %2 entries selected")
                       .arg(locale.toString(static_cast<qlonglong>(selected.size())),
                            locale.toString(model_->rowCount()));
    if (!selected.empty()) {
        text += tr(", %1 bytes decoded").arg(locale.toString(static_cast<qlonglong>(decoded)));
        if (storedKnown)
            text += tr(", %1 stored").arg(locale.toString(static_cast<qlonglong>(stored)));
    }
    // The row count differs from the entry count only when the filter hides entries.
    if (static_cast<size_t>(model_->rowCount()) != model_->Entries().size()) {
        text += tr(" (%1 hidden by the filter)")
                    .arg(locale.toString(static_cast<qlonglong>(model_->Entries().size()) -
                                         model_->rowCount()));
    }
    SelectionStatus->setText(text);
}

void PackWindow::ShowEntryCount() {
    // Only when idle with a pack open, so it never overwrites a running job's message.
    if (!busy_ && !packPath_.isEmpty())
        JobStatus->setText(
            tr("%1 entries")
                .arg(QLocale().toString(static_cast<qlonglong>(model_->Entries().size()))));
}

void PackWindow::FilterChanged(const QString& text) {
    std::vector<int> keep = SelectedEntries();
    // The entries selected now plus those an earlier filter hid are all kept. For example, entries
    // 5 and 9 selected with 9 filtered out: 5 stays selected and 9 waits in hiddenSelection_, to
    // be selected again once the filter shows it.
    keep.insert(keep.end(), hiddenSelection_.begin(), hiddenSelection_.end());
    const QModelIndex current = Table->currentIndex();
    const int currentEntry = current.isValid() ? model_->EntryAt(current.row()) : hiddenCurrent_;
    // The flag keeps the selection handler from clearing hiddenSelection_ while the selection is
    // rebuilt; SelectEntries fills it again.
    refiltering_ = true;
    model_->SetFilter(text);
    SelectEntries(keep, currentEntry);
    refiltering_ = false;
    UpdateSelectionStatus();
}

void PackWindow::SelectEntries(const std::vector<int>& entries, int current) {
    std::vector<int> rows;
    hiddenSelection_.clear();
    for (int entry : entries) {
        // A negative row means the filter hides the entry; it is kept aside instead of selected.
        const int row = model_->RowOf(entry);
        if (row >= 0)
            rows.push_back(row);
        else
            hiddenSelection_.push_back(entry);
    }
    std::sort(rows.begin(), rows.end());
    // Duplicate rows, possible when kept and hidden entries overlap, are removed.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Runs of rows as one range each: a selection of thousands stays small.
    QItemSelection selection;
    // For example, rows 3, 4, 5 and 9 become the ranges 3–5 and 9–9, each spanning all columns.
    for (size_t i = 0; i < rows.size();) {
        size_t j = i + 1;
        while (j < rows.size() && rows[j] == rows[j - 1] + 1)
            ++j;
        selection.select(model_->index(rows[i], 0),
                         model_->index(rows[j - 1], EntryTableModel::ColumnCount - 1));
        i = j;
    }
    QItemSelectionModel* selected = Table->selectionModel();
    const int currentRow = current >= 0 ? model_->RowOf(current) : -1;
    // The current entry is remembered only while it is hidden, and -1 otherwise.
    hiddenCurrent_ = currentRow < 0 ? current : -1;
    if (currentRow >= 0)
        selected->setCurrentIndex(model_->index(currentRow, EntryTableModel::ColName),
                                  QItemSelectionModel::NoUpdate);
    selected->select(selection, QItemSelectionModel::ClearAndSelect);
}

void PackWindow::ShowError(const QString& text) {
    // Each error goes both to the status bar and to a dialog.
    JobStatus->setText(text);
    dialogs_->Error(text);
}

// ---- long work -------------------------------------------------------------------------------

void PackWindow::StartJob(const QString& message, Work work) {
    // busy_ is set before UpdateActions, so the actions are disabled for the whole job.
    busy_ = true;
    feedback_->Reset();
    JobStatus->setText(message);
    Progress->setValue(0);
    Progress->show();
    UpdateActions();
    jobPool_.start([this, work = std::move(work)] {
        Finish finish;
        QString error;
        bool stopped = false;
        try {
            // The work runs on the job thread. It may only compute and return a Finish; the window
            // is touched only in that Finish, back on the GUI thread.
            finish = work(*feedback_);
        } catch (const EStopped&) {
            stopped = true;
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        // Every outcome, including a stop or an exception, reaches EndJob on the GUI thread, so
        // busy_ is always cleared.
        QMetaObject::invokeMethod(
            this, [this, finish, error, stopped] { EndJob(finish, error, stopped); },
            Qt::QueuedConnection);
    });
}

void PackWindow::EndJob(const Finish& finish, const QString& error, bool stopped) {
    // busy_ is cleared before `finish` runs, so the finish can start the next job, as a save does
    // with its reopen.
    busy_ = false;
    Progress->hide();
    UpdateActions();
    QString outcome;
    if (stopped) {
        outcome = tr("Stopped");
        JobStatus->setText(tr("Stopped."));
    } else if (!error.isEmpty()) {
        outcome = error;
        ShowError(error);
    } else if (finish) {
        finish();
    }
    // The outcome is empty on success, "Stopped" on a stop, and the error text on a failure.
    emit JobFinished(outcome);
    // A close requested during the job happens only if the finish did not start another job.
    if (closeAfterJob_ && !busy_) {
        closeAfterJob_ = false;
        close();
    }
}

void PackWindow::StopClick() {
    if (busy_) {
        feedback_->RequestStop();
        // Disabled at once, so the stop is asked for only once per job.
        StopButton->setEnabled(false);
    }
}

void PackWindow::OpenPack(const QString& path, const QString& select) {
    if (busy_)
        return;
    // While mounted, the folder's changes must be written back before another pack replaces this
    // one.
    if (folder_) {
        ShowError(tr("%1 is open as a folder: close the folder first.").arg(FileNameOf(packPath_)));
        return;
    }
    // The open happens only once unsaved edits are saved or dropped.
    ResolveUnsaved([this, path, select] { StartOpen(path, select); });
}

void PackWindow::OpenClick() {
    if (busy_)
        return;
    ResolveUnsaved([this] {
        if (const auto path = dialogs_->OpenPack(lastFolder_))
            StartOpen(*path);
    });
}

void PackWindow::StartOpen(const QString& path, const QString& select) {
    // The path bytes and names page are taken now, so a later change of the names box cannot
    // affect this open.
    const std::string pack = AbsoluteBytes(path);
    const CodePage names = NamesPage();
    StartJob(tr("Opening %1 ...").arg(FileNameOf(path)),
             [this, path, pack, names, select](BrowserFeedback& feedback) -> Finish {
                 // The directory is read and the names decoded here, on the worker.
                 auto session = std::make_shared<EditSession>();
                 session->Open(pack, ReadPackDirectory(pack), names);
                 feedback.Progress(1, 1);
                 return [this, path, session, select] {
                     packPath_ = QFileInfo(path).absoluteFilePath();
                     lastFolder_ = QFileInfo(path).absolutePath();
                     // Thumbnails of the pack before, or of this one before it was written
                     // again, are dropped.
                     thumbnails_.Reset(session->PackPath());
                     // The new session replaces the old one whole, which also drops its undo
                     // history.
                     model_->Session() = std::move(*session);
                     hiddenSelection_.clear();
                     hiddenCurrent_ = -1;
                     model_->Reset();
                     ShowEntryCount();
                     RememberPack(packPath_);
                     UpdateTitle();
                     UpdateActions();
                     if (!select.isEmpty())
                         SelectEntry(select);
                     emit PackOpened();
                 };
             });
}

bool PackWindow::SelectEntry(const QString& name) {
    int entry = -1;
    try {
        // Find may throw for a name it cannot take; that is shown and nothing is selected.
        entry = model_->Session().Find(name.toStdString());
    } catch (const std::exception& e) {
        ShowError(QString::fromUtf8(e.what()));
        return false;
    }
    if (model_->RowOf(entry) < 0)
        Filter->clear();  // the filter hid it
    const QModelIndex index = model_->index(model_->RowOf(entry), EntryTableModel::ColName);
    Table->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Scrolls whichever view is shown.
    EntryView()->scrollTo(index);
    return true;
}

void PackWindow::ResolveUnsaved(Finish then) {
    // `then` runs now, after a successful save, or not at all.
    if (!model_->Modified()) {
        then();
        return;
    }
    switch (dialogs_->AskUnsaved(FileNameOf(packPath_))) {
        case UnsavedAnswer::Save:
            // If the save fails or is stopped, `then` never runs, so the open or close it guards
            // does not happen.
            StartSave(packPath_, std::move(then));
            break;
        case UnsavedAnswer::Discard:
            then();
            break;
        case UnsavedAnswer::Cancel:
            break;
    }
}

void PackWindow::SaveClick() {
    if (!busy_ && !packPath_.isEmpty() && model_->Modified())
        StartSave(packPath_, {});
}

void PackWindow::SaveAsClick() {
    if (busy_ || packPath_.isEmpty())
        return;
    if (const auto path = dialogs_->SavePackAs(packPath_))
        StartSave(*path, {});
}

void PackWindow::StartSave(const QString& target, Finish then) {
    // The plan is taken here, from the session; the worker checks that the pack still has the
    // directory it was made from.
    const SaveRequest save = model_->Session().MakeSave(AbsoluteBytes(target));
    StartJob(tr("Saving %1 ...").arg(FileNameOf(target)),
             [this, save, target, then = std::move(then)](BrowserFeedback& feedback) -> Finish {
                 // Each save job uses a codec of its own.
                 TTCodec codec;
                 save.Run(codec, feedback);
                 return [this, target, then] {
                     // The session is marked saved before `then` runs, so a close chained after
                     // the save finds nothing unsaved.
                     model_->Session().MarkSaved();
                     // After Save as, the window follows the new file.
                     packPath_ = QFileInfo(target).absoluteFilePath();
                     UpdateTitle();
                     JobStatus->setText(tr("Saved %1").arg(FileNameOf(target)));
                     if (then)
                         then();
                     else
                         StartOpen(target);  // the new offsets and sizes
                 };
             });
}

void PackWindow::ExtractSelectedClick() {
    const std::vector<int> selected = SelectedEntries();
    if (!selected.empty())
        StartExtract(selected);
}

void PackWindow::ExtractAllClick() {
    // An empty list means every entry: StartExtract sets no filter then.
    StartExtract({});
}

QString PackWindow::FolderPath() const {
    return folder_ ? QString::fromStdString(folder_->Folder()) : QString();
}

void PackWindow::OpenAsFolderClick() {
    if (busy_ || packPath_.isEmpty() || folder_)
        return;
    // The folder shows the pack on disk: edits not saved are saved or dropped first.
    ResolveUnsaved([this] { MountFolder(); });
}

void PackWindow::MountFolder() {
    // The folder goes under the runtime location, or the temp folder where there is none.
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    const std::string pack = model_->Session().PackPath();
    PackFolderOptions options;
    options.Names = model_->Session().Names();
    // Retries after EHeldChanges with the user's choice of recovering or discarding the earlier
    // changes; Cancel leaves the pack unmounted. Mounting runs here on the GUI thread, not as a
    // job.
    for (;;) {
        try {
            folder_ = std::make_unique<MountedFolder>(
                pack,
                FreeMountFolder(AbsoluteBytes(QDir(base).filePath(QStringLiteral("rpq"))), pack),
                options);
            break;
        } catch (const EHeldChanges& e) {
            const HeldAnswer answer = dialogs_->AskHeldChanges(QString::fromUtf8(e.what()));
            if (answer == HeldAnswer::Cancel)
                return;
            options.Earlier = answer == HeldAnswer::Recover ? PackFolderOptions::Held::Recover
                                                            : PackFolderOptions::Held::Discard;
        } catch (const std::exception& e) {
            ShowError(QString::fromUtf8(e.what()));
            return;
        }
    }
    const QString folder = FolderPath();
    JobStatus->setText(tr("Open as the folder %1").arg(folder));
    UpdateActions();
    // A failure to open a file manager is only reported; the folder stays mounted.
    if (!dialogs_->OpenExternally(folder))
        ShowError(tr("No file manager could be started for %1; open the folder in any program.")
                      .arg(folder));
}

void PackWindow::WriteBackClick() {
    if (!busy_ && folder_)
        StartWriteBack(false);
}

void PackWindow::CloseFolderClick() {
    if (!busy_ && folder_)
        StartWriteBack(true);
}

void PackWindow::StartWriteBack(bool close, Finish then) {
    // The job uses a raw pointer. folder_ keeps owning the folder until the Finish below resets
    // it.
    MountedFolder* folder = folder_.get();
    const QString name = FileNameOf(packPath_);
    StartJob(close ? tr("Closing the folder of %1 ...").arg(name)
                   : tr("Writing the folder back into %1 ...").arg(name),
             [this, folder, close, then = std::move(then)](BrowserFeedback&) -> Finish {
                 // A refused write-back is shown, and `then` runs all the same: the changes
                 // stay held beside the pack, where the next folder of it finds them.
                 QString answer, error;
                 try {
                     answer = QString::fromUtf8(close ? folder->Close() : folder->Sync());
                 } catch (const std::exception& e) {
                     error = QString::fromUtf8(e.what());
                 }
                 return [this, answer, error, then] {
                     // The folder is dropped only once it is no longer mounted: after a close, not
                     // after a sync.
                     if (folder_ && !folder_->Mounted())
                         folder_.reset();
                     UpdateActions();
                     if (!error.isEmpty())
                         ShowError(error);
                     if (then)
                         then();
                     else if (error.isEmpty())
                         StartOpen(packPath_);  // the entries as written
                     // The write-back's own answer is shown only if no follow-up job, such as the
                     // reopen, has taken the status line.
                     if (error.isEmpty() && !busy_)
                         JobStatus->setText(answer);
                 };
             });
}

void PackWindow::StartExtract(const std::vector<int>& entries) {
    if (busy_ || packPath_.isEmpty())
        return;
    // Extraction reads the pack on disk: the entries are picked by their names there.
    std::set<std::string, std::less<>> wanted;
    for (int entry : entries) {
        const BrowseEntry& e = model_->Entries()[entry];
        // Entries without a Source exist only in the session, for example newly added ones, and
        // are skipped.
        if (e.Source)
            wanted.insert(model_->Session().Names().Decode(e.Record.EntryName()));
    }
    // A selection that lies wholly outside the pack on disk is refused. An empty `entries` means
    // all of them.
    if (!entries.empty() && wanted.empty()) {
        ShowError(tr("The selected entries are not in the pack on disk yet; save first."));
        return;
    }
    const auto folder = dialogs_->ExtractFolder(lastFolder_);
    if (!folder)
        return;
    RunRequest request;
    request.Inputs = {model_->Session().PackPath()};
    request.FKind = ikPack;
    request.TargetDir = AbsoluteBytes(*folder);
    request.Names = model_->Session().Names();
    if (!entries.empty()) {
        // The set is copied into the filter, which runs on the job thread.
        request.Filter = [wanted](std::string_view name) {
            return wanted.find(name) != wanted.end();
        };
    }
    const QString target = *folder;
    StartJob(tr("Extracting %1 ...").arg(FileNameOf(packPath_)),
             [this, request, target](BrowserFeedback& feedback) -> Finish {
                 RunState state;
                 const RunOutcome outcome = RunBatch(state, feedback, request);
                 // A stopped batch becomes EStopped, so StartJob reports it as stopped.
                 if (outcome == RunOutcome::Stopped)
                     throw EStopped();
                 const int64_t written = feedback.FilesWritten();
                 return [this, written, target] { ExtractionDone(written, target); };
             });
}

void PackWindow::ExtractFlatClick() {
    const std::vector<int> selected = SelectedEntries();
    if (busy_ || packPath_.isEmpty() || selected.empty())
        return;
    const auto folder = dialogs_->ExtractFolder(lastFolder_);
    if (!folder)
        return;
    const std::string pack = model_->Session().PackPath();
    // The entries are copied, so the job never reads the model while edits go on.
    const std::vector<BrowseEntry> entries = model_->Entries();
    const QString target = *folder;
    StartJob(tr("Extracting %1 ...").arg(FileNameOf(packPath_)),
             [this, pack, entries, selected, target](BrowserFeedback& feedback) -> Finish {
                 if (!QDir().mkpath(target))
                     throw Error(tr("Cannot create folder %1").arg(target).toStdString());
                 const std::string folderBytes = AbsoluteBytes(target);
                 int64_t written = 0;
                 // One entry per call, so a stop is seen between entries and progress grows per
                 // entry. For example, entry 3 of 12 shows 3/12.
                 for (size_t i = 0; i < selected.size(); ++i) {
                     if (feedback.StopRequested())
                         throw EStopped();
                     written += static_cast<int64_t>(
                         WriteDecodedFiles(pack, entries, {selected[i]}, folderBytes).size());
                     feedback.Progress(static_cast<int64_t>(i + 1),
                                       static_cast<int64_t>(selected.size()));
                 }
                 return [this, written, target] { ExtractionDone(written, target); };
             });
}

void PackWindow::ExtractionDone(int64_t written, const QString& folder) {
    const QString text = tr("Extracted %1 files into %2")
                             .arg(QLocale().toString(static_cast<qlonglong>(written)), folder);
    JobStatus->setText(text);
    // An offer that is declined ends here; an error appears only when opening the folder was asked
    // for and failed.
    if (dialogs_->OfferOpenFolder(text, folder) && !dialogs_->OpenExternally(folder))
        ShowError(tr("No file manager here opens %1").arg(folder));
}

// ---- edits -----------------------------------------------------------------------------------

void PackWindow::ReplaceClick() {
    const std::vector<int> selected = SelectedEntries();
    if (busy_ || selected.size() != 1)
        return;
    const std::string& name = model_->Entries()[selected[0]].Name;
    const auto file = dialogs_->ReplacementFile(
        QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    if (!file)
        return;
    try {
        const std::string path = AbsoluteBytes(*file);
        // A non-empty warning asks for confirmation; declining leaves the entry alone.
        const std::string warning = ReplacementWarning(model_->Entries()[selected[0]], path);
        if (!warning.empty() && !dialogs_->ReplaceAnyway(QString::fromUtf8(warning.c_str())))
            return;
        // The replacement is an edit kept in the session until Save.
        model_->ReplaceEntry(selected[0], path);
    } catch (const std::exception& e) {
        ShowError(QString::fromUtf8(e.what()));
    }
}

void PackWindow::AddClick() {
    if (busy_ || packPath_.isEmpty())
        return;
    const QStringList files = dialogs_->FilesToAdd(lastFolder_);
    if (!files.isEmpty())
        AddPaths(files);
}

void PackWindow::AddPaths(const QStringList& paths) {
    if (busy_ || paths.isEmpty())
        return;
    // With no pack open, the first pack among the paths is opened and the others are ignored.
    if (packPath_.isEmpty()) {
        const auto pack = std::find_if(paths.begin(), paths.end(), IsPackPath);
        if (pack != paths.end())
            OpenPack(*pack);
        return;
    }
    try {
        std::vector<std::string> absolute;
        for (const QString& path : paths)
            absolute.push_back(AbsoluteBytes(path));
        const std::vector<EntryFile> files = FilesToAdd(absolute);
        // These are the names already in the pack; replacing them needs the user's consent.
        const std::vector<std::string> held = model_->Session().HeldNames(files);
        if (!held.empty()) {
            QStringList names;
            for (const std::string& name : held)
                names << QString::fromUtf8(name.c_str());
            if (!dialogs_->AskReplaceEntries(FileNameOf(packPath_), names))
                return;
        }
        // The flag tells AddFiles that the held names were agreed to be replaced.
        const auto [added, replaced] = model_->AddFiles(files, !held.empty());
        JobStatus->setText(tr("%1 added, %2 replaced (written on Save)").arg(added).arg(replaced));
    } catch (const std::exception& e) {
        ShowError(QString::fromUtf8(e.what()));
    }
}

void PackWindow::DeleteClick() {
    if (busy_)
        return;
    const std::vector<int> selected = SelectedEntries();
    if (!selected.empty())
        model_->DeleteEntries(selected);
}

QString PackWindow::WriteOpenedFile() {
    const std::vector<int> selected = SelectedEntries();
    if (selected.size() != 1)
        return {};
    const std::string& name = model_->Entries()[selected[0]].Name;
    QStringList files;
    try {
        // Exactly one file is written for the one selected entry. An entry without data gives an
        // empty list, which is reported below.
        files = model_->WriteDecodedFiles(selected);
    } catch (const std::exception& e) {
        ShowError(QString::fromUtf8(e.what()));
        return {};
    }
    if (files.isEmpty()) {
        ShowError(tr("%1 holds no data to open")
                      .arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))));
        return {};
    }
    // The file is remembered by the entry's StoredName, not its position, so the entry is found
    // again after edits shift positions.
    openedFiles_[files.front()] = model_->Entries()[selected[0]].StoredName;
    openedWatcher_->addPath(files.front());
    return files.front();
}

void PackWindow::OpenEntryClick() {
    const QString file = WriteOpenedFile();
    if (!file.isEmpty() && !dialogs_->OpenExternally(file))
        ShowError(tr("No program here opens %1").arg(QFileInfo(file).fileName()));
}

void PackWindow::OpenWithClick() {
    const QString file = WriteOpenedFile();
    if (file.isEmpty())
        return;
    const auto opened = dialogs_->OpenWith(file, QFileInfo(file).fileName());
    if (opened && !opened->Started)
        ShowError(tr("%1 could not be started").arg(opened->Program));
}

void PackWindow::OpenedFileChanged(const QString& file) {
    // A program that saves by writing a new file and renaming it over the old one ends the
    // watch: it is taken up again on the new file.
    if (QFileInfo::exists(file) && !openedWatcher_->files().contains(file))
        openedWatcher_->addPath(file);
    const auto opened = openedFiles_.find(file);
    // Changes during a job, or on a path that is no longer a plain file, are ignored.
    if (opened == openedFiles_.end() || busy_ || !QFileInfo(file).isFile())
        return;
    const std::string path = Bytes(file);
    const auto& entries = model_->Entries();
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const BrowseEntry& e) {
        return e.StoredName == opened->second;
    });
    if (entry == entries.end() || entry->File == path)
        return;  // gone, or it takes this file already (read again on Save)
    const QString name =
        QString::fromUtf8(entry->Name.data(), static_cast<qsizetype>(entry->Name.size()));
    // Each change asks before it replaces the entry; declining leaves the pack as it was.
    if (!dialogs_->AskReplaceFromChangedFile(name))
        return;
    try {
        model_->ReplaceEntry(static_cast<int>(entry - entries.begin()), path);
        JobStatus->setText(tr("%1 takes the changed file (written on Save)").arg(name));
    } catch (const std::exception& e) {
        ShowError(QString::fromUtf8(e.what()));
    }
}

void PackWindow::CopyNameClick() {
    QStringList names;
    for (int entry : SelectedEntries()) {
        const std::string& name = model_->Entries()[entry].Name;
        names << QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    }
    if (!names.isEmpty())
        QGuiApplication::clipboard()->setText(names.join(QLatin1Char('\n')));
}

void PackWindow::UndoClick() {
    if (!busy_)
        model_->Undo();
}

void PackWindow::RedoClick() {
    if (!busy_)
        model_->Redo();
}

void PackWindow::RenameClick() {
    if (busy_)
        return;
    const QModelIndex current = Table->currentIndex();
    // Editing the name cell goes through the model; it is possible only when UpdateActions has
    // enabled edit triggers.
    if (current.isValid())
        EntryView()->edit(model_->index(current.row(), EntryTableModel::ColName));
}

// ---- preview ---------------------------------------------------------------------------------

void PackWindow::RequestPreview() {
    if (!PreviewStack)
        return;
    int entry = -1;
    const QModelIndex current = Table->currentIndex();
    // The previewed entry is the current row if it is selected, else the first selected row, else
    // none.
    if (current.isValid() && Table->selectionModel()->isRowSelected(current.row()))
        entry = model_->EntryAt(current.row());
    else if (const QModelIndexList rows = Table->selectionModel()->selectedRows(); !rows.isEmpty())
        entry = model_->EntryAt(rows.front().row());

    // Each request gets a new ticket. latestPreview_ is shared with the workers by pointer, so
    // they see newer requests without touching the window.
    const quint64 ticket = ++previewTicket_;
    latestPreview_->store(ticket);
    previewEntry_ = entry;
    preview_ = {};
    previewReady_ = false;
    if (entry < 0) {
        previewReady_ = true;
        PreviewSummary->clear();
        PreviewMessage->setText(packPath_.isEmpty() ? tr("Open a pack (Ctrl+O) or drop one here.")
                                                    : tr("Select an entry to see it here."));
        PreviewStack->setCurrentIndex(PageMessage);
        emit PreviewShown();
        return;
    }
    PreviewSummary->setText(tr("Decoding ..."));
    // The entry, pack path and text page are copied for the worker, which must not read the model.
    const BrowseEntry e = model_->Entries()[entry];
    const std::string pack = model_->Session().PackPath();
    const CodePage page = TextPage();
    // Entries already in the pack are read at their Source index; others use their position.
    const uint32_t index = e.Source.value_or(static_cast<uint32_t>(entry));
    previewPool_.start([this, latest = latestPreview_, ticket, entry, e, pack, page, index] {
        if (latest->load() != ticket)
            return;  // the selection moved on before the decode began
        PreviewResult result = ShowablePreview(MakePreview(pack, index, e, page, ReadQtImage));
        QMetaObject::invokeMethod(
            this,
            [this, ticket, entry, result = std::move(result)]() mutable {
                ShowPreview(ticket, entry, std::move(result));
            },
            Qt::QueuedConnection);
    });
}

// A result is shown only if it belongs to the latest ticket and the same entry.
void PackWindow::ShowPreview(quint64 ticket, int entry, PreviewResult result) {
    if (ticket != previewTicket_ || entry != previewEntry_)
        return;  // stale: the selection changed while it was decoded
    preview_ = std::move(result);
    previewReady_ = true;
    PreviewSummary->setText(preview_.Summary);
    switch (preview_.Kind) {
        case PreviewKind::Empty:
            PreviewMessage->setText(preview_.Summary);
            PreviewStack->setCurrentIndex(PageMessage);
            break;
        case PreviewKind::Failed:
            PreviewMessage->setText(preview_.Error);
            PreviewStack->setCurrentIndex(PageMessage);
            break;
        case PreviewKind::Image:
            // Shown first, so that the picture fits the pane it is shown in.
            PreviewStack->setCurrentIndex(PageImage);
            PreviewImage->SetImage(preview_.Image, preview_.Facts);
            break;
        case PreviewKind::Text:
            ShowText();
            PreviewStack->setCurrentIndex(PageText);
            break;
        case PreviewKind::Sound:
            PlayButton->setEnabled(true);
            SoundFactsLabel->setText(preview_.Facts);
            PreviewStack->setCurrentIndex(PageSound);
            break;
        case PreviewKind::Hex:
            // Shown first, so that the lines take the width of the pane they are shown in.
            PreviewStack->setCurrentIndex(PageHex);
            // Zero is never a width ShowHex computes, so this forces the lines to be rebuilt for
            // the new bytes.
            hexPerLine_ = 0;
            ShowHex();
            break;
    }
    emit PreviewShown();
}

void PackWindow::ShowText() {
    if (preview_.Kind != PreviewKind::Text)
        return;
    // Decoded with the box's page each time, so a change of page shows at once.
    preview_.Text = DecodeQText(preview_.Bytes, TextPage());
    PreviewText->setPlainText(preview_.Text);
}

int PackWindow::HexBytesPerLine() const {
    // A line of n bytes: the offset and two spaces, "xx " per byte, a space between groups of
    // 8, a space, and the n characters; measured whole, as a character's advance need not be a
    // whole number of pixels.
    const QFontMetricsF metrics(PreviewHex->font());
    const qreal room =
        PreviewHex->viewport()->width() - 2 * PreviewHex->document()->documentMargin();
    // At least 16 bytes a line, even when 24 do not fit, and at most 64, in steps of 8. For
    // example, n = 32 measures 10 + 128 + 4 = 142 characters.
    int perLine = 16;
    for (int n = 24; n <= 64; n += 8) {
        if (metrics.horizontalAdvance(QString(10 + 4 * n + n / 8, QLatin1Char('0'))) > room)
            break;
        perLine = n;
    }
    return perLine;
}

void PackWindow::ShowHex() {
    if (preview_.Kind != PreviewKind::Hex)
        return;
    const int perLine = HexBytesPerLine();
    // Resizes that keep the same bytes per line leave the text as it is.
    if (perLine == hexPerLine_)
        return;
    hexPerLine_ = perLine;
    const auto* data = reinterpret_cast<const uint8_t*>(preview_.Bytes.constData());
    const auto size = static_cast<size_t>(preview_.Bytes.size());
    // The lines are built whole for all of the preview's bytes.
    const std::string lines = HexLines(data, size, size, static_cast<size_t>(perLine));
    PreviewHex->setPlainText(
        QString::fromLatin1(lines.data(), static_cast<qsizetype>(lines.size())));
}

bool PackWindow::eventFilter(QObject* watched, QEvent* event) {
    if (PreviewHex && watched == PreviewHex->viewport() && event->type() == QEvent::Resize)
        ShowHex();
    return QMainWindow::eventFilter(watched, event);
}

void PackWindow::PlayClick() {
    if (preview_.Kind != PreviewKind::Sound)
        return;
    if (!soundDir_)
        soundDir_ = std::make_unique<QTemporaryDir>();
    // The sound plays from a file of its own, so that the next preview cannot change it.
    soundFile_ = soundDir_->filePath(QStringLiteral("%1.wav").arg(++soundCount_));
    QFile file(soundFile_);
    // A short write counts as a failure and nothing plays.
    if (!file.open(QIODevice::WriteOnly) || file.write(preview_.Bytes) != preview_.Bytes.size()) {
        ShowError(tr("Cannot create file %1").arg(soundFile_));
        return;
    }
    file.close();
    // Without an output device the multimedia backends have nothing to play on (and some fail
    // badly when asked to), so the player is not even made.
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        PreviewSummary->setText(preview_.Summary + tr("; no audio output device to play it on"));
        return;
    }
    // The player is made once, on the output device found at the first play.
    if (!player_) {
        player_ = new QSoundEffect(device, this);
    }
    // Any sound still playing is stopped before the new file is set.
    player_->stop();
    player_->setSource(QUrl::fromLocalFile(soundFile_));
    player_->play();
    PreviewSummary->setText(preview_.Summary + tr("; playing"));
}

// ---- thumbnails ----------------------------------------------------------------------------

QAbstractItemView* PackWindow::EntryView() const {
    // The view in front, which scrolling and renaming act on.
    if (ThumbnailsShown())
        return Thumbs;
    return Table;
}

bool PackWindow::ThumbnailsShown() const {
    return EntryViews != nullptr && EntryViews->currentWidget() == Thumbs;
}

void PackWindow::ShowThumbnails(bool shown) {
    if (!EntryViews)
        return;
    // Focus is noted before the switch, so it moves to the view now shown.
    const bool hadFocus = EntryView()->hasFocus();
    EntryViews->setCurrentWidget(shown ? static_cast<QWidget*>(Thumbs)
                                       : static_cast<QWidget*>(Table));
    // Keeps the action's check mark in step when the call does not come from the action.
    if (ActThumbnails->isChecked() != shown)
        ActThumbnails->setChecked(shown);
    QSettings().setValue(QStringLiteral("browser/thumbnails"), shown);
    const QModelIndex current = Table->currentIndex();
    // The current row stays in sight across the switch.
    if (current.isValid())
        EntryView()->scrollTo(model_->index(current.row(), EntryTableModel::ColName));
    if (hadFocus)
        EntryView()->setFocus();
    ScheduleThumbnails();
}

const Thumbnail* PackWindow::ThumbnailOf(int entry) const {
    // Positions out of range have no thumbnail.
    if (entry < 0 || static_cast<size_t>(entry) >= model_->Entries().size())
        return nullptr;
    return thumbnails_.Find(ThumbnailKeyOf(model_->Entries()[entry]));
}

bool PackWindow::VisibleThumbnailsReady() const {
    if (!ThumbnailsShown())
        return false;
    const std::vector<int> rows = Thumbs->VisibleRows();
    // No visible rows while the model has rows means the grid has not been laid out yet.
    if (rows.empty() && model_->rowCount() > 0)
        return false;  // not laid out yet
    for (int row : rows) {
        if (ThumbnailOf(model_->EntryAt(row)) == nullptr)
            return false;
    }
    return true;
}

bool PackWindow::ThumbnailsIdle() const {
    // Idle only when nothing is scheduled, waiting or being decoded.
    return !thumbnailsScheduled_ && thumbnails_.Waiting() == 0 && thumbnails_.Decoding() == 0;
}

void PackWindow::ScheduleThumbnails() {
    // Does nothing while a request is already scheduled or the grid is hidden.
    if (thumbnailsScheduled_ || !ThumbnailsShown())
        return;
    thumbnailsScheduled_ = true;
    // After the events waiting: a model reset and the layout it brings, or many scroll steps,
    // make one request.
    QTimer::singleShot(0, this, &PackWindow::RequestThumbnails);
}

void PackWindow::RequestThumbnails() {
    thumbnailsScheduled_ = false;
    if (!ThumbnailsShown() || packPath_.isEmpty())
        return;
    // The items shown first, then those below them, then those above.
    const int rows = model_->rowCount();
    // For example, rows 0–99 with 40–49 in sight give 40–49, then 50–99, then 0–39.
    std::vector<int> order = Thumbs->VisibleRows();
    const int first = order.empty() ? 0 : order.front();
    const int after = order.empty() ? 0 : order.back() + 1;
    for (int row = after; row < rows; ++row)
        order.push_back(row);
    for (int row = 0; row < first; ++row)
        order.push_back(row);
    const std::vector<BrowseEntry>& entries = model_->Entries();
    // A window of wishes at a time, topped up as the workers take them, so that a step of the
    // scroll bar costs no copy of every entry.
    std::vector<ThumbnailRequest> wanted;
    wanted.reserve(kThumbnailWishes);
    for (int row : order) {
        if (wanted.size() == kThumbnailWishes)
            break;
        const int entry = model_->EntryAt(row);
        const BrowseEntry& e = entries[static_cast<size_t>(entry)];
        ThumbnailKey key = ThumbnailKeyOf(e);
        // Thumbnails already made are not asked for again.
        if (thumbnails_.Find(key) != nullptr)
            continue;
        wanted.push_back(
            {std::move(key), e.Source.value_or(static_cast<uint32_t>(entry)), e, entry});
    }
    // As many workers are started as Want returns.
    const int start = thumbnails_.Want(std::move(wanted));
    for (int i = 0; i < start; ++i) {
        thumbnailPool_.start([this] {
            RunThumbnailWorker(
                thumbnails_, ThumbnailView::kSide, ReadQtImage,
                [this](ThumbnailRequest request, Thumbnail thumbnail, uint64_t generation) {
                    QMetaObject::invokeMethod(
                        this,
                        [this, request = std::move(request), thumbnail = std::move(thumbnail),
                         generation]() mutable {
                            // Each result is queued back to the GUI thread with the generation it
                            // was made for.
                            ThumbnailArrived(std::move(request), std::move(thumbnail), generation);
                        },
                        Qt::QueuedConnection);
                });
        });
    }
}

void PackWindow::ThumbnailArrived(ThumbnailRequest request, Thumbnail thumbnail,
                                  uint64_t generation) {
    const ThumbnailKey key = request.Key;
    // Store's false ends here; so does a grid that has been hidden meanwhile.
    if (!thumbnails_.Store(key, std::move(thumbnail), generation) || !ThumbnailsShown())
        return;
    if (thumbnails_.Waiting() <= kThumbnailWishesLeft)
        ScheduleThumbnails();  // the next window of wishes
    // Only an item in sight is drawn again.
    const int entry = request.Position;
    // The position may no longer hold the same entry after edits; only a matching key is drawn.
    if (entry < 0 || static_cast<size_t>(entry) >= model_->Entries().size() ||
        ThumbnailKeyOf(model_->Entries()[entry]) != key)
        return;
    const int row = model_->RowOf(entry);
    if (row < 0)
        return;
    const QRect rect = Thumbs->visualRect(model_->index(row, EntryTableModel::ColName));
    // Only an item within the viewport is repainted.
    if (rect.intersects(Thumbs->viewport()->rect()))
        Thumbs->viewport()->update(rect);
}

// ---- window ------------------------------------------------------------------------------------

void PackWindow::closeEvent(QCloseEvent* event) {
    if (folder_ && !closeAccepted_ && !busy_) {
        // The folder's changes go into the pack before the window closes.
        event->ignore();
        // The window closes after the write-back even if it failed; the changes then stay held for
        // the next folder of this pack.
        StartWriteBack(true, [this] {
            closeAccepted_ = true;
            close();
        });
        return;
    }
    // closeAccepted_ lets the second close, from a chained job, through without asking again.
    if (closeAccepted_ || (!busy_ && !model_->Modified())) {
        SaveLayout();
        event->accept();
        return;
    }
    event->ignore();
    if (busy_) {
        // The job stops at its next entry; the window closes when it has.
        closeAfterJob_ = true;
        feedback_->RequestStop();
        return;
    }
    // A save goes first and the window closes in its Finish; a failed save leaves it open.
    switch (dialogs_->AskUnsaved(FileNameOf(packPath_))) {
        case UnsavedAnswer::Save:
            StartSave(packPath_, [this] {
                closeAccepted_ = true;
                close();
            });
            break;
        case UnsavedAnswer::Discard:
            SaveLayout();
            event->accept();
            break;
        case UnsavedAnswer::Cancel:
            break;
    }
}

void PackWindow::dragEnterEvent(QDragEnterEvent* event) {
    // A drag is accepted only when idle and carrying at least one pack.
    if (!busy_ && !DroppedPacks(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void PackWindow::dropEvent(QDropEvent* event) {
    const QStringList packs = DroppedPacks(event->mimeData());
    if (packs.isEmpty())
        return;
    event->acceptProposedAction();
    // Only the first dropped pack opens; OpenPack itself refuses while busy or mounted.
    OpenPack(packs.front());
}

}  // namespace rpq
