// The pack browser: one pack's entries in a table, a preview of the selected entry, extraction of
// what is picked, and edits (replace, add, delete, rename) that Save writes through the rebuild.
// Opening, extracting and saving run on a worker thread with a progress bar and Stop; previews
// are decoded on another, and a preview that arrives after the selection moved on is dropped.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QTemporaryDir>
#include <QThreadPool>

#include "browse/thumbnail.h"
#include "mount/mounted_folder.h"
#include "toolkit/codepage.h"
#include "ui/browser/browser_dialogs.h"
#include "ui/browser/browser_feedback.h"
#include "ui/browser/code_view.h"
#include "ui/browser/entry_model.h"
#include "ui/browser/image_view.h"
#include "ui/browser/preview_result.h"
#include "ui/browser/thumbnail_view.h"

class QAbstractItemView;
class QAction;
class QComboBox;
class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSoundEffect;
class QSplitter;
class QStackedWidget;
class QTableView;

namespace rpq {

class PackWindow : public QMainWindow {
    Q_OBJECT

  public:
    // With no dialogs given, the browser asks through the desktop's dialogs.
    explicit PackWindow(std::unique_ptr<BrowserDialogs> dialogs = nullptr,
                        QWidget* parent = nullptr);
    ~PackWindow() override;

    // Opens the pack at `path` (asking first about unsaved edits); the table fills when the
    // worker has read it (PackOpened, or JobFinished with the error). With `select`, the entry
    // of that name is then selected and previewed (SelectEntry).
    void OpenPack(const QString& path, const QString& select = {});
    // Selects the entry named `name` (the first of that name, shown even when the filter hid
    // it), makes it current and scrolls to it, so that it is previewed. When the pack holds no
    // such entry the window says so and false is returned.
    bool SelectEntry(const QString& name);

    EntryTableModel* Model() const { return model_; }
    // The pack shown, as the user's path; empty before one is open.
    QString PackPath() const { return packPath_; }
    // True while opening, extracting or saving runs.
    bool Busy() const { return busy_; }
    // The folder the pack is open as (File > Open as folder), or empty.
    QString FolderPath() const;
    // The positions (in Model()->Entries()) of the selected entries, in table order.
    std::vector<int> SelectedEntries() const;
    // The entry the preview shows, or -1.
    int PreviewedEntry() const { return previewEntry_; }
    const PreviewResult& Preview() const { return preview_; }
    // True once the preview pane shows the entry selected now.
    bool PreviewReady() const { return previewReady_; }
    // The file the latest Play wrote the sound to (played when an output device exists).
    QString SoundFile() const { return soundFile_; }
    // True while the grid of thumbnails shows in place of the table.
    bool ThumbnailsShown() const;
    // The thumbnail held for the entry at `entry` (a position in Model()->Entries()), or null.
    const Thumbnail* ThumbnailOf(int entry) const;
    // True once every entry the grid shows now has its thumbnail.
    bool VisibleThumbnailsReady() const;
    // True when no thumbnail waits to be decoded or taken in: after the grid asked for every
    // entry, all of them are held.
    bool ThumbnailsIdle() const;

    // Controls.
    QTableView* Table = nullptr;
    ThumbnailView* Thumbs = nullptr;       // the grid of thumbnails, the table's alternative
    QStackedWidget* EntryViews = nullptr;  // the table or the grid
    QMenu* TableMenu = nullptr;            // the table's context menu
    QMenu* RecentMenu = nullptr;  // File > Open recent: the packs opened last, latest first
    QSplitter* Splitter = nullptr;
    QLineEdit* Filter = nullptr;
    QComboBox* NamesBox = nullptr;     // the code page of the entry names
    QComboBox* TextPageBox = nullptr;  // the code page of a text preview
    QLabel* PreviewSummary = nullptr;
    QStackedWidget* PreviewStack = nullptr;
    QLabel* PreviewMessage = nullptr;  // no entry, no data, or the error of a damaged entry
    ImageView* PreviewImage = nullptr;
    CodeView* PreviewText = nullptr;    // fixed-width, unwrapped, with line numbers
    QLabel* SoundFactsLabel = nullptr;  // format, channels, rate, bits and duration
    QPlainTextEdit* PreviewHex = nullptr;
    QWidget* SoundPage = nullptr;
    QPushButton* PlayButton = nullptr;
    QLabel* SelectionStatus = nullptr;
    QLabel* JobStatus = nullptr;
    QProgressBar* Progress = nullptr;
    QPushButton* StopButton = nullptr;

    QAction* ActOpen = nullptr;
    QAction* ActSave = nullptr;
    QAction* ActSaveAs = nullptr;
    QAction* ActExtractSelected = nullptr;
    QAction* ActExtractFlat = nullptr;  // the selected entries' files alone, into one folder
    QAction* ActExtractAll = nullptr;
    QAction* ActReplace = nullptr;
    QAction* ActAdd = nullptr;
    QAction* ActDelete = nullptr;
    QAction* ActRename = nullptr;
    QAction* ActOpenEntry = nullptr;
    QAction* ActOpenWith = nullptr;
    QAction* ActSelectAll = nullptr;
    QAction* ActCopyName = nullptr;
    QAction* ActUndo = nullptr;
    QAction* ActRedo = nullptr;
    QAction* ActClose = nullptr;
    QAction* ActOpenAsFolder = nullptr;  // the pack as a folder of files, for any program
    QAction* ActWriteBack = nullptr;     // that folder's changes written into the pack now
    QAction* ActCloseFolder = nullptr;   // written back, and the folder closed
    QAction* ActThumbnails = nullptr;    // checked: the grid of thumbnails shows, else the table

  public slots:
    void OpenClick();
    void SaveClick();
    void SaveAsClick();
    void ExtractSelectedClick();
    // Writes the selected entries' decoded files, as the next Save would hold them, straight
    // into a folder chosen: no folder of the pack's name or of extensions, no result log.
    void ExtractFlatClick();
    void ExtractAllClick();
    // Serves the pack as a folder of files (where the system can) and opens it in the file
    // manager. While it is open, the folder is where the pack is edited: the browser's own edits
    // wait until it is closed.
    void OpenAsFolderClick();
    void WriteBackClick();
    void CloseFolderClick();
    void ReplaceClick();
    void AddClick();
    void DeleteClick();
    void RenameClick();
    // Opens the selected entry, decoded into a temporary file, in the desktop's program for its
    // type (also on a double-click or Enter in the table).
    void OpenEntryClick();
    // The same in a program the user chooses.
    void OpenWithClick();
    // Puts the names of the selected entries on the clipboard, one a line.
    void CopyNameClick();
    void UndoClick();
    void RedoClick();
    void StopClick();
    void PlayClick();
    // Shows the grid of thumbnails (true) or the table, and remembers the choice.
    void ShowThumbnails(bool shown);
    // Adds (or, for a name the pack holds, replaces) the files at `paths`.
    void AddPaths(const QStringList& paths);

  signals:
    // A pack was read and its entries fill the table.
    void PackOpened();
    // A job (open, extract, save) ended: empty on success, "Stopped" after Stop, or the error.
    void JobFinished(const QString& error);
    // The preview pane shows the entry that is selected now.
    void PreviewShown();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    using Finish = std::function<void()>;
    // What a job does on the worker; it returns what the window does with the outcome.
    using Work = std::function<Finish(BrowserFeedback& feedback)>;

    void CreateControls();
    void CreateActions();
    void StartJob(const QString& message, Work work);
    void EndJob(const Finish& finish, const QString& error, bool stopped);
    void StartOpen(const QString& path, const QString& select = {});
    void StartSave(const QString& target, Finish then);
    void StartExtract(const std::vector<int>& entries);
    void MountFolder();
    // Writes the folder's changes back (and closes it with `close`) on the worker, then reads
    // the pack again; `then` runs afterwards, also when the write-back failed.
    void StartWriteBack(bool close, Finish then = {});
    // After an extraction: the status, and the message that offers to open the folder.
    void ExtractionDone(int64_t written, const QString& folder);
    // Runs `then` once the edits are saved or discarded; nothing when the user cancels.
    void ResolveUnsaved(Finish then);
    // The packs opened last (kept in the settings), latest first.
    void RememberPack(const QString& path);
    void UpdateRecentMenu();
    // The window's size, the splitter and the columns, kept in the settings between sessions.
    void RestoreLayout();
    void SaveLayout();
    void UpdateTitle();
    void UpdateActions();
    void UpdateSelectionStatus();
    // "N entries" in the job's place on the status bar, when no job runs.
    void ShowEntryCount();
    // Filters the table by `text`, keeping the selection: the entries still shown stay selected,
    // and those hidden are selected again when a later filter shows them, unless the selection
    // was changed meanwhile.
    void FilterChanged(const QString& text);
    void SelectEntries(const std::vector<int>& entries, int current);
    void RequestPreview();
    void ShowPreview(quint64 ticket, int entry, PreviewResult result);
    void ShowText();
    // The hex lines of the preview, as many bytes a line (16, 24, 32, ... up to 64) as the pane
    // shows whole; drawn again when the pane's width allows another number.
    void ShowHex();
    int HexBytesPerLine() const;
    void ShowError(const QString& text);
    // A file Open wrote changed: the entry it came from may take it.
    void OpenedFileChanged(const QString& file);
    // Writes the selected entry (exactly one) into a temporary file watched for changes; empty,
    // with the error shown, when it cannot.
    QString WriteOpenedFile();
    // The view of the entries shown now: the table or the grid.
    QAbstractItemView* EntryView() const;
    // Asks, once the events waiting have been handled, for the thumbnails the grid lacks.
    void ScheduleThumbnails();
    // Hands the cache the entries without a thumbnail, those the grid shows first, and starts
    // the workers it asks for.
    void RequestThumbnails();
    void ThumbnailArrived(ThumbnailRequest request, Thumbnail thumbnail, uint64_t generation);
    CodePage NamesPage() const;
    CodePage TextPage() const;

    std::unique_ptr<BrowserDialogs> dialogs_;
    std::unique_ptr<MountedFolder> folder_;  // the pack open as a folder
    EntryTableModel* model_ = nullptr;
    BrowserFeedback* feedback_ = nullptr;
    QString packPath_;
    QString lastFolder_;
    bool busy_ = false;
    bool closeAccepted_ = false;  // the close after the unsaved question was answered
    bool closeAfterJob_ = false;  // a close asked for while a job ran
    quint64 previewTicket_ = 0;
    // The latest ticket, for the workers: a preview the selection has left is not decoded.
    std::shared_ptr<std::atomic<quint64>> latestPreview_ =
        std::make_shared<std::atomic<quint64>>(0);
    int previewEntry_ = -1;
    PreviewResult preview_;
    bool previewReady_ = false;
    QSoundEffect* player_ = nullptr;
    // The files Open wrote, watched for changes, with the stored name of the entry of each.
    QFileSystemWatcher* openedWatcher_ = nullptr;
    std::map<QString, std::string> openedFiles_;
    std::unique_ptr<QTemporaryDir> soundDir_;
    QString soundFile_;
    int soundCount_ = 0;
    // The thumbnails of the pack shown; the workers take their jobs from it.
    ThumbnailCache thumbnails_{2};
    bool thumbnailsScheduled_ = false;
    std::vector<int> hiddenSelection_;  // selected entries the filter hides
    int hiddenCurrent_ = -1;            // the current entry, when the filter hides it
    bool refiltering_ = false;
    int hexPerLine_ = 0;  // bytes a line of the hex lines shown
    // Declared last: destroyed first, waiting for the workers that report to this window.
    QThreadPool previewPool_;
    QThreadPool jobPool_;
    QThreadPool thumbnailPool_;
};

}  // namespace rpq
