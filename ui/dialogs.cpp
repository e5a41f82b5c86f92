/*
 * Shows the questions of Dialogs with Qt: file dialogs, message boxes and a directory dialog of
 * its own, each run modally under owner_ with exec. The message boxes built here go through
 * FitCaption, directly or by ShowBox, and are widened to their caption. File dialogs take their
 * starting filter, file and folder from a FileDialogMemory. They hand back the confirmed filter as
 * a 1-based index, keeping the opening one when the selected filter is not in the list. The
 * directory dialog keeps asking the caller's accept function until it agrees or the user cancels.
 */
#include "ui/dialogs.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

namespace rpq {

namespace {

// In the order of kAllInputsFilter, kPacksFilter, kListsFilter and kLogsFilter.
const QStringList kInputFilters = {
    QStringLiteral("All supported files (*.rpq *.lst *.log)"),
    QStringLiteral("Resource packs (*.rpq)"),
    QStringLiteral("Project list files (*.lst)"),
    QStringLiteral("Log files (*.log)"),
};

// A message box at least as wide as its caption with the frame's buttons, so that a window
// manager has no reason to cut the caption short.
void FitCaption(QMessageBox& box) {
    // For a title 200 px wide the spacer is 350 px; the extra 150 px leaves room for the frame's
    // buttons.
    const int width = box.fontMetrics().horizontalAdvance(box.windowTitle()) + 150;
    // The spacer fills a new row across every column of the box's grid, so it only sets a minimum
    // width. A box whose layout is not a QGridLayout is left as it is.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
}

// With only standard buttons, exec returns the clicked button's value, so the cast yields the
// answer; preferred is the button that Enter triggers.
QMessageBox::StandardButton ShowBox(QWidget* owner, QMessageBox::Icon icon, const QString& caption,
                                    const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton preferred) {
    QMessageBox box(icon, caption, text, buttons, owner);
    box.setDefaultButton(preferred);
    FitCaption(box);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

// A save dialog that asks before replacing a file; the default suffix follows the filter.
std::optional<SaveChoice> AskSaveName(QWidget* owner, const QString& title,
                                      const QStringList& filters, const QStringList& suffixes,
                                      const FileDialogMemory& memory) {
    // filters and suffixes are parallel: suffixes[i] is the default suffix for filters[i], so both
    // need the same number of entries.
    QFileDialog dialog(owner, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    // An index of 0 or past the list, such as 3 with two filters, falls back to the first filter.
    const int filter =
        memory.FilterIndex >= 1 && memory.FilterIndex <= filters.size() ? memory.FilterIndex : 1;
    dialog.selectNameFilter(filters[filter - 1]);
    dialog.setDefaultSuffix(suffixes[filter - 1]);
    // The lambda copies both lists and holds the dialog by reference; the connection ends with the
    // dialog at the end of this function.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog, filters, suffixes](const QString& chosen) {
                         const qsizetype at = filters.indexOf(chosen);
                         if (at >= 0)
                             dialog.setDefaultSuffix(suffixes[at]);
                     });
    // A remembered file name takes precedence over the remembered folder.
    if (!memory.FileName.isEmpty())
        dialog.selectFile(memory.FileName);
    else if (!memory.Folder.isEmpty())
        dialog.setDirectory(memory.Folder);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    // A selected filter that is not found in the list keeps the one the dialog opened with.
    const qsizetype chosen = filters.indexOf(dialog.selectedNameFilter());
    return SaveChoice{dialog.selectedFiles().first(),
                      chosen >= 0 ? static_cast<int>(chosen) + 1 : filter};
}

// The target-directory dialog: a tree of directories to browse and an edit field in which any
// path, also one that does not exist yet, can be typed.
class DirectoryDialog final : public QDialog {
  public:
    DirectoryDialog(QWidget* owner, const QString& start,
                    const std::function<bool(const QString&)>& accept)
        : QDialog(owner), accept_(accept), start_(start) {
        setWindowTitle(QStringLiteral("Select Directory"));
        resize(420, 380);

        // Only directories and drives are listed, without . and ..; every column after the name is
        // hidden below, along with the header.
        model_.setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
        model_.setRootPath(QDir::rootPath());
        tree_ = new QTreeView(this);
        tree_->setModel(&model_);
        for (int column = 1; column < model_.columnCount(); ++column)
            tree_->hideColumn(column);
        tree_->header()->hide();
        ShowStart();
        // The model reads folders in the background: the start folder is shown, expanded, once
        // its listing has arrived.
        startShown_ = connect(&model_, &QFileSystemModel::directoryLoaded, this,
                              [this](const QString& loaded) {
                                  // The paths are compared as directories, not as strings. After
                                  // the first match the connection is dropped, so later loads no
                                  // longer move the selection.
                                  if (QDir(loaded) == QDir(start_)) {
                                      ShowStart();
                                      disconnect(startShown_);
                                  }
                              });

        // The field shows the platform's separators; CurrentFolder and Confirm convert them back
        // before using the text.
        edit_ = new QLineEdit(QDir::toNativeSeparators(start), this);
        auto* label = new QLabel(QStringLiteral("&Directory name:"), this);
        label->setBuddy(edit_);

        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        QPushButton* newFolder =
            buttons->addButton(QStringLiteral("&New folder..."), QDialogButtonBox::ActionRole);
        newFolder->setToolTip(QStringLiteral("Create a folder in the chosen one"));
        connect(newFolder, &QPushButton::clicked, this, [this] { NewFolder(); });
        connect(buttons, &QDialogButtonBox::accepted, this, [this] { Confirm(); });
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        // Moving the tree's current item replaces whatever was typed with that folder's path, also
        // when ShowStart selects the start folder.
        connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this](const QModelIndex& index) {
                    if (index.isValid())
                        edit_->setText(QDir::toNativeSeparators(model_.filePath(index)));
                });

        auto* layout = new QVBoxLayout(this);
        layout->addWidget(label);
        layout->addWidget(edit_);
        layout->addWidget(tree_, 1);
        layout->addWidget(buttons);
        edit_->setFocus();
    }

    // Empty until Confirm has had a path accepted.
    QString Chosen() const { return chosen_; }

  private:
    // Does nothing while the model has no valid index for start_; the directoryLoaded handler
    // calls it again once the listing arrives.
    void ShowStart() {
        const QModelIndex index = model_.index(start_);
        if (!index.isValid())
            return;
        tree_->setCurrentIndex(index);
        tree_->expand(index);
        tree_->scrollTo(index, QAbstractItemView::PositionAtTop);
    }

    // The folder the edit field names, or the start folder when it names none.
    QString CurrentFolder() const {
        // With start_ "/data", "out" gives "/data/out" if that folder exists and "/data"
        // otherwise; an absolute path is taken as typed.
        const QString typed = QDir::fromNativeSeparators(edit_->text().trimmed());
        const QString path = QDir::cleanPath(QDir(start_).absoluteFilePath(typed));
        return QFileInfo(path).isDir() ? path : start_;
    }

    void NewFolder() {
        const QString parent = CurrentFolder();
        bool ok = false;
        const QString name = QInputDialog::getText(
            this, QStringLiteral("New folder"),
            QStringLiteral("Name of the new folder in %1:").arg(QDir::toNativeSeparators(parent)),
            QLineEdit::Normal, QStringLiteral("New folder"), &ok);
        // Cancel or a blank name leaves everything unchanged.
        if (!ok || name.trimmed().isEmpty())
            return;
        const QString path = QDir(parent).filePath(name.trimmed());
        // mkdir also fails when the name already exists in parent; the warning then names the full
        // path.
        if (!QDir(parent).mkdir(name.trimmed())) {
            ShowBox(
                this, QMessageBox::Warning, QStringLiteral("New folder"),
                QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(path)),
                QMessageBox::Ok, QMessageBox::Ok);
            return;
        }
        // On success the field names the new folder, and the tree selects it if the model already
        // has it.
        edit_->setText(QDir::toNativeSeparators(path));
        const QModelIndex index = model_.index(path);
        if (index.isValid()) {
            tree_->setCurrentIndex(index);
            tree_->scrollTo(index);
        }
    }

    void Confirm() {
        // An empty field leaves the dialog open without calling accept_.
        QString typed = edit_->text().trimmed();
        if (typed.isEmpty())
            return;
        // A relative path is taken relative to the directory the dialog was opened on.
        const QString path =
            QDir::cleanPath(QDir(start_).absoluteFilePath(QDir::fromNativeSeparators(typed)));
        // With start_ "/data", "../out" becomes "/out". While accept_ returns false the dialog
        // stays open with the text as typed.
        if (!accept_(path))
            return;
        chosen_ = path;
        accept();
    }

    std::function<bool(const QString&)> accept_;
    QString start_;
    QString chosen_;
    // Held by value and set as the tree's model in the constructor.
    QFileSystemModel model_;
    QTreeView* tree_ = nullptr;
    QLineEdit* edit_ = nullptr;
    // The directoryLoaded connection, kept so its handler can disconnect itself after showing the
    // start folder.
    QMetaObject::Connection startShown_;
};

}  // namespace

// ExistingFiles lets several existing files be chosen at once, all returned in Files. An
// out-of-range remembered index falls back to kAllInputsFilter.
std::optional<OpenChoice> QtDialogs::SelectLog(const FileDialogMemory& memory) {
    QFileDialog dialog(owner_, QStringLiteral("Select file..."));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters(kInputFilters);
    const int filter = memory.FilterIndex >= 1 && memory.FilterIndex <= kInputFilters.size()
                           ? memory.FilterIndex
                           : kAllInputsFilter;
    dialog.selectNameFilter(kInputFilters[filter - 1]);
    if (!memory.FileName.isEmpty())
        dialog.selectFile(memory.FileName);
    else if (!memory.Folder.isEmpty())
        dialog.setDirectory(memory.Folder);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    OpenChoice choice;
    choice.Files = dialog.selectedFiles();
    // Turned back into the 1-based index the memory keeps.
    const int chosenFilter = kInputFilters.indexOf(dialog.selectedNameFilter());
    choice.FilterIndex = chosenFilter >= 0 ? chosenFilter + 1 : filter;
    return choice;
}

// With a single filter, any remembered index other than 1 falls back to it, and the chosen filter
// is not returned.
std::optional<QString> QtDialogs::SaveLST(const FileDialogMemory& memory) {
    const std::optional<SaveChoice> choice = AskSaveName(
        owner_, QStringLiteral("Select file..."), {QStringLiteral("Project list files (*.lst)")},
        {QStringLiteral("lst")}, memory);
    if (!choice)
        return std::nullopt;
    return choice->File;
}

// The filters' order gives kRichTextFilter and kPlainTextFilter their meaning; a name typed
// without a suffix gets the selected filter's suffix.
std::optional<SaveChoice> QtDialogs::SaveRes(const FileDialogMemory& memory) {
    return AskSaveName(owner_, QStringLiteral("Select target..."),
                       {QStringLiteral("Rich Text (*.rtf)"), QStringLiteral("Text files (*.txt)")},
                       {QStringLiteral("rtf"), QStringLiteral("txt")}, memory);
}

std::optional<QString> QtDialogs::SelectDirectory(
    const QString& start, const std::function<bool(const QString&)>& accept) {
    // The dialog lives only for this call; Chosen is the path accept last agreed to.
    DirectoryDialog dialog(owner_, start, accept);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.Chosen();
}

// The box shows only the fixed question, not the path.
bool QtDialogs::AskCreateDirectory(const QString&) {
    return Question(QStringLiteral("The specified directory does not exist. Create it?"),
                    QStringLiteral("Confirm"));
}

// Yes is the default button; No, or closing the box, gives false.
bool QtDialogs::Question(const QString& text, const QString& caption) {
    return ShowBox(owner_, QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No,
                   QMessageBox::Yes) == QMessageBox::Yes;
}

void QtDialogs::Information(const QString& text, const QString& caption) {
    ShowBox(owner_, QMessageBox::Information, caption, text, QMessageBox::Ok, QMessageBox::Ok);
}

namespace {

// The box that ends a run, with OK and "Open folder"; true when the folder was asked for.
bool CompletionBox(QWidget* owner, QMessageBox::Icon icon, const QString& text,
                   const QString& caption, const QString& folder) {
    // The custom button has no standard value, so the answer is read from clickedButton rather
    // than from exec; OK or any other way of closing gives false.
    QMessageBox box(icon, caption, text, QMessageBox::Ok, owner);
    QPushButton* open = box.addButton(QStringLiteral("&Open folder"), QMessageBox::ActionRole);
    open->setToolTip(QDir::toNativeSeparators(folder));
    box.setDefaultButton(QMessageBox::Ok);
    FitCaption(box);
    box.exec();
    return box.clickedButton() == open;
}

}  // namespace

bool QtDialogs::Completed(const QString& text, const QString& caption, const QString& folder) {
    return CompletionBox(owner_, QMessageBox::Information, text, caption, folder);
}

bool QtDialogs::CompletedWithWarning(const QString& text, const QString& caption,
                                     const QString& folder) {
    return CompletionBox(owner_, QMessageBox::Warning, text, caption, folder);
}

// Escape is mapped to Cancel, and any close other than the two custom buttons also gives Cancel.
OverwriteAnswer QtDialogs::AskOverwrite(const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Cancel, owner_);
    QPushButton* overwrite =
        box.addButton(QStringLiteral("&Overwrite"), QMessageBox::DestructiveRole);
    QPushButton* keep = box.addButton(QStringLiteral("&Keep existing"), QMessageBox::AcceptRole);
    // The edits are what the user stands to lose: keeping them is the default.
    box.setDefaultButton(keep);
    box.setEscapeButton(QMessageBox::Cancel);
    FitCaption(box);
    box.exec();
    if (box.clickedButton() == overwrite)
        return OverwriteAnswer::Overwrite;
    if (box.clickedButton() == keep)
        return OverwriteAnswer::KeepExisting;
    return OverwriteAnswer::Cancel;
}

void QtDialogs::OpenFolder(const QString& folder) {
    // The folder becomes a file URL that the desktop opens; whether that succeeds is not reported.
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void QtDialogs::Error(const QString& text) {
    ShowBox(owner_, QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok,
            QMessageBox::Ok);
}

// A static Qt about box, which is not widened by FitCaption.
void QtDialogs::About(const QString& caption, const QString& text) {
    QMessageBox::about(owner_, caption, text);
}

}  // namespace rpq
