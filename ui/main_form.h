// The main window "Extract\Insert Tool": the input list, the tool bar that fills, prunes, saves
// and runs it, the results pane and the status area. The handlers turn a click into a call of
// the core and show what comes back; every question to the user goes through a Dialogs.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QColor>
#include <QWidget>

#include "batch/result_log.h"
#include "batch/run.h"
#include "batch/run_state.h"
#include "toolkit/files.h"
#include "ui/dialogs.h"

class QAction;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QMenuBar;
class QProgressBar;
class QSplitter;
class QTextEdit;
class QToolBar;
class QToolButton;

namespace rpq {

// The data role of LogList's entries that holds an entry's path as bytes; the display text is
// the path decoded.
inline constexpr int kPathRole = Qt::UserRole;
// The data role that holds the entry's kind as shown beside it ("pack", "log", "project list").
inline constexpr int kKindRole = Qt::UserRole + 1;

// The names of the window's pictures (the tool bar's and the window's icon) that cannot be drawn,
// as when Qt's SVG icon plugin is missing; none when every one can.
QStringList PicturesThatCannotBeDrawn();

class TMainForm : public QWidget {
    Q_OBJECT

  public:
    // With no dialogs given, the window asks through the desktop's dialogs.
    explicit TMainForm(std::unique_ptr<Dialogs> dialogs = nullptr, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Controls, in the order of the form.
    QToolBar* ToolBar1 = nullptr;
    QToolButton* BAddLog = nullptr;
    QToolButton* BSaveList = nullptr;
    QToolButton* BRemLog = nullptr;
    QToolButton* BProcess = nullptr;
    QToolButton* BExit = nullptr;
    QListWidget* LogList = nullptr;
    QTextEdit* Results = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* PFile = nullptr;
    QLabel* CurrentMessage = nullptr;
    QLabel* Extracted = nullptr;
    QToolButton* SaveLog = nullptr;
    QToolButton* Stop = nullptr;
    QProgressBar* Progress = nullptr;
    QComboBox* CodePageBox = nullptr;  // the code page of the entry names
    QCheckBox* KeepGoing = nullptr;    // continue with the next input after one fails
    QSplitter* Splitter = nullptr;     // LogList above Results
    QMenuBar* MenuBar = nullptr;
    QMenu* FileMenu = nullptr;
    QMenu* HelpMenu = nullptr;
    // The menu's commands; their shortcuts work wherever the focus is in the window.
    QAction* AddAction = nullptr;          // Ctrl+O
    QAction* SaveListAction = nullptr;     //
    QAction* RemoveAction = nullptr;       // Delete
    QAction* RunAction = nullptr;          // F5, Ctrl+R
    QAction* StopAction = nullptr;         // Esc
    QAction* SaveResultsAction = nullptr;  // Ctrl+S
    QAction* ExitAction = nullptr;         // Ctrl+Q
    QAction* AboutAction = nullptr;

    // What the three file dialogs remember of their last confirmed use.
    FileDialogMemory SelectLog;
    FileDialogMemory SaveLST;
    FileDialogMemory SaveRes;

    // The kind of every entry of LogList; 0 (no kind) until the first confirmed add.
    TInputKind FKind = static_cast<TInputKind>(0);

    // Adds files named on the command line or dropped on the list, of the kind their extension
    // gives. Files of different kinds or of no known kind are refused with a message; a kind
    // other than the list's asks before it replaces the list. True when the list took them.
    bool AddFiles(const QStringList& files);

    // The number of files the current (or latest) run has extracted.
    int ExtractedCount() const { return extracted_; }
    // The colour of the results lines that report an error or a damaged entry.
    QColor ErrorColour() const;
    // The lines of the results pane shown in the error colour, in order.
    QStringList ErrorLines() const;

    // The paths of LogList, byte for byte as they were chosen or loaded.
    std::vector<std::string> InputPaths() const;
    // The lines of the results pane; none when it is empty.
    QStringList ResultLines() const;
    // True while a run is in progress.
    bool Running() const { return running_; }
    // True once Stop was clicked (or the window asked to close) during the current run.
    bool StopRequested() const { return stopTag_ != 0; }
    RunState& State() { return *state_; }
    // The outcome of the latest run that reached the core, and what it was asked to do.
    RunOutcome LastOutcome() const { return lastOutcome_; }
    const RunRequest& LastRequest() const { return lastRequest_; }

  public slots:
    void BExitClick();
    void BAddLogClick();
    void BRemLogClick();
    void BProcessClick();
    void BSaveListClick();
    void StopClick();
    void SaveLogClick();
    void AboutClick();

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CreateControls();
    void CreateMenu();
    // Adds `files` of the kind their extensions name; a file whose extension names none is of
    // `otherwise` (the kind of the dialog's filter), or refused when that is ikNone, as are files
    // of different kinds together. False when the list did not take them.
    bool AddFilesOfKind(const QStringList& files, TInputKind otherwise);
    // Fills the list with files of `kind`; false when nothing changed (the user kept the list of
    // another kind, or the choice could not be read).
    bool AddInputs(const QStringList& files, TInputKind kind);
    void FormCreate();
    void FormDestroy();
    // The directory dialog's check of a confirmed path: an existing directory is taken; a
    // missing one is created, with its parents, when the user agrees.
    bool AcceptTargetDirectory(const QString& path);
    void SetListButtons(bool enabled);
    // Around the core's handling of each input of a run: the start focuses the results and turns
    // Stop on; the end turns Stop off, and SaveLog on when the pane holds a line.
    void BeginInput(TInputKind kind);
    void FinishInput();
    void ShowError(const std::exception& error);
    // Appends a line to the results pane, in the error colour when `error` is true.
    void AppendResult(const QString& line, bool error);
    // Shows the last line of the results pane in the error colour.
    void MarkLastResultAsError();
    // Asks before an extraction writes over files that differ from what it would write there;
    // false when the user cancels the run. Keep existing sets request.KeepOldFiles.
    bool ConfirmOverwrites(RunRequest& request);
    // The status line and the bar as they stand when nothing runs.
    void ResetStatus();
    void SetExtracted(int count);
    // The folder a dialog last used, kept between sessions under `key`.
    QString Folder(const QString& key) const;
    void RememberFolder(const QString& key, const QString& folder);

    std::unique_ptr<Dialogs> dialogs_;
    std::unique_ptr<Feedback> feedback_;
    std::unique_ptr<RunState> state_;
    int stopTag_ = 0;
    bool running_ = false;
    bool closePending_ = false;
    RunOutcome lastOutcome_ = RunOutcome::Empty;
    RunRequest lastRequest_;
    // The damaged entries of the current run (wrong size, kept damaged), in order.
    std::vector<std::pair<EntryOutcome, QString>> damaged_;
    TInputKind extracting_ = ikNone;  // the kind of the input being handled
    int extracted_ = 0;

    friend class WindowFeedback;
};

}  // namespace rpq
