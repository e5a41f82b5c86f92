/*
 * Answers the browser's questions with Qt's modal file dialogs and message boxes, each parented to
 * the owner widget. File choices pass through Chosen, which turns the empty string a cancelled Qt
 * dialog returns into an empty optional. Message boxes map the clicked button onto a bool or one
 * of the answer enums, and the default button decides what Enter gives.
 */
#include "ui/browser/browser_dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QUrl>

namespace rpq {

namespace {

// Two filter entries separated by ";;": packs by extension first, then every file.
const QString kPackFilter = QStringLiteral("Resource packs (*.rpq);;All files (*)");

std::optional<QString> Chosen(const QString& path) {
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

}  // namespace

std::optional<QString> QtBrowserDialogs::OpenPack(const QString& folder) {
    return Chosen(
        QFileDialog::getOpenFileName(owner_, QObject::tr("Open pack"), folder, kPackFilter));
}

std::optional<QString> QtBrowserDialogs::SavePackAs(const QString& path) {
    return Chosen(
        QFileDialog::getSaveFileName(owner_, QObject::tr("Save pack as"), path, kPackFilter));
}

std::optional<QString> QtBrowserDialogs::ExtractFolder(const QString& folder) {
    return Chosen(
        QFileDialog::getExistingDirectory(owner_, QObject::tr("Extract to folder"), folder));
}

// No starting folder is passed, so the dialog opens wherever Qt chooses.
std::optional<QString> QtBrowserDialogs::ReplacementFile(const QString& entryName) {
    return Chosen(QFileDialog::getOpenFileName(
        owner_, QObject::tr("Replace %1 with the content of").arg(entryName)));
}

// Qt's list is returned as it stands, and it is empty when the dialog is cancelled.
QStringList QtBrowserDialogs::FilesToAdd(const QString& folder) {
    return QFileDialog::getOpenFileNames(owner_, QObject::tr("Add files to the pack"), folder);
}

UnsavedAnswer QtBrowserDialogs::AskUnsaved(const QString& packName) {
    const auto answer = QMessageBox::question(
        owner_, QObject::tr("Unsaved changes"),
        QObject::tr("%1 has changes that are not saved.").arg(packName),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    // Only the Save and Discard buttons give their own answers; every other result, Cancel and a
    // closed box among them, becomes Cancel.
    switch (answer) {
        case QMessageBox::Save:
            return UnsavedAnswer::Save;
        case QMessageBox::Discard:
            return UnsavedAnswer::Discard;
        default:
            return UnsavedAnswer::Cancel;
    }
}

bool QtBrowserDialogs::AskReplaceEntries(const QString& packName, const QStringList& names) {
    // With one name the text reads, for example, "Sprites.rpq already holds an entry tree.png.
    // Replace it?"; with several, the names follow one per line after a blank line. Cancel is the
    // default, so Enter does not replace.
    const QString text =
        names.size() == 1
            ? QObject::tr("%1 already holds an entry %2. Replace it?").arg(packName, names.front())
            : QObject::tr("%1 already holds entries of these names. Replace them?\n\n%2")
                  .arg(packName, names.join(QLatin1Char('\n')));
    return QMessageBox::question(owner_, QObject::tr("Replace entries"), text,
                                 QMessageBox::Yes | QMessageBox::Cancel,
                                 QMessageBox::Cancel) == QMessageBox::Yes;
}

bool QtBrowserDialogs::ReplaceAnyway(const QString& warning) {
    // The appended ".\n\nReplace it all the same?" completes `warning`, so `warning` is passed
    // without its closing full stop. Cancel is the default.
    return QMessageBox::warning(owner_, QObject::tr("Replace"),
                                warning + QObject::tr(".\n\nReplace it all the same?"),
                                QMessageBox::Yes | QMessageBox::Cancel,
                                QMessageBox::Cancel) == QMessageBox::Yes;
}

bool QtBrowserDialogs::AskReplaceFromChangedFile(const QString& entryName) {
    // Yes is the default here, so Enter takes the changed file's content.
    return QMessageBox::question(
               owner_, QObject::tr("Entry changed"),
               QObject::tr("%1 was changed in another program. Replace the entry with it?")
                   .arg(entryName),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
}

// The folder argument goes unused: the box only reports whether Open folder was clicked, and the
// caller does the opening.
bool QtBrowserDialogs::OfferOpenFolder(const QString& message, const QString&) {
    QMessageBox box(QMessageBox::Information, QObject::tr("Extracted"), message,
                    QMessageBox::NoButton, owner_);
    QPushButton* open = box.addButton(QObject::tr("Open folder"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Close);
    box.setDefaultButton(open);
    box.exec();
    return box.clickedButton() == open;
}

bool QtBrowserDialogs::OpenExternally(const QString& file) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

std::optional<BrowserDialogs::OpenWithResult> QtBrowserDialogs::OpenWith(const QString& file,
                                                                         const QString& entryName) {
    const QString program = QFileDialog::getOpenFileName(
        owner_, QObject::tr("Open %1 with the program").arg(entryName));
    if (program.isEmpty())
        return std::nullopt;
    // The program gets the file path as its only argument and is started detached, not waited on.
    // Started is false when it could not be launched.
    return OpenWithResult{program, QProcess::startDetached(program, {file})};
}

void QtBrowserDialogs::Error(const QString& text) {
    QMessageBox::critical(owner_, QObject::tr("Error"), text);
}

HeldAnswer QtBrowserDialogs::AskHeldChanges(const QString& message) {
    QMessageBox box(QMessageBox::Question, QObject::tr("Changes left from before"), message,
                    QMessageBox::NoButton, owner_);
    QPushButton* recover = box.addButton(QObject::tr("Take them back"), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(QObject::tr("Remove them"), QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(recover);
    box.exec();
    // Take them back gives Recover and Remove them gives Discard; Cancel or closing the box gives
    // Cancel.
    if (box.clickedButton() == recover)
        return HeldAnswer::Recover;
    return box.clickedButton() == discard ? HeldAnswer::Discard : HeldAnswer::Cancel;
}

}  // namespace rpq
