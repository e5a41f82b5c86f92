// The main window driven through its handlers, its keys and drops, with the dialogs replaced: the
// enabling of the buttons, filling, pruning and saving the input list, whole runs over packs and
// result logs, saving the results, stopping and closing during a run, what it remembers between
// sessions.
#include <memory>
#include <string>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include "tests/support/pack_builder.h"
#include "tests/ui/fake_dialogs.h"
#include "toolkit/files.h"
#include "ui/main_form.h"

using rpq::OpenChoice;
using rpq::SaveChoice;
using rpq::TMainForm;
using rpq::test::FakeDialogs;
using rpq::test::PackBuilder;

namespace {

std::string Bytes(const QString& s) {
    return QFile::encodeName(s).toStdString();
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The enabling of BAddLog, BSaveList, BRemLog, BProcess, BExit, Stop and SaveLog as '1' and '0'.
QString Enabling(const TMainForm& form) {
    QString s;
    const QList<const QWidget*> buttons = {form.BAddLog,  form.BSaveList, form.BRemLog,
                                           form.BProcess, form.BExit,     form.Stop,
                                           form.SaveLog};
    for (const QWidget* w : buttons)
        s += w->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    return s;
}

// The lines of a document written by the results writer, read back: the body after the font
// size, \par ending each line, the escapes undone.
QStringList ReadRtfLines(const QByteArray& rtf) {
    const int fs = rtf.indexOf("\\fs");
    int i = rtf.indexOf(' ', fs) + 1;
    QStringList lines;
    QString line;
    while (i < rtf.size()) {
        const char c = rtf[i];
        if (c == '}') {
            break;
        } else if (c == '\r' || c == '\n') {
            ++i;
        } else if (c != '\\') {
            line += QLatin1Char(c);
            ++i;
        } else if (rtf.mid(i, 4) == "\\par") {
            lines << line;
            line.clear();
            i += 4;
        } else if (rtf.mid(i, 5) == "\\tab ") {
            line += QLatin1Char('\t');
            i += 5;
        } else if (rtf.mid(i, 2) == "\\u") {
            const int end = rtf.indexOf('?', i);
            line += QChar(static_cast<char16_t>(rtf.mid(i + 2, end - i - 2).toInt()));
            i = end + 1;
        } else {
            line += QLatin1Char(rtf[i + 1]);  // \\ \{ \}
            i += 2;
        }
    }
    return lines;
}

}  // namespace

class MainFormTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir tmp_;
    QString startDir_;
    FakeDialogs* dialogs_ = nullptr;
    std::unique_ptr<TMainForm> form_;

    QString Path(const QString& name) const { return tmp_.filePath(name); }

    // Packs: a (two entries with data and one without), b (one entry), empty (no entry),
    // big (many entries, for stopping).
    void WritePacks() {
        PackBuilder()
            .Add("tree.tga", std::string(300, 'T') + "leaves")
            .Add("readme.txt", "hello\r\nworld\r\n")
            .AddEmpty("nodata.bin")
            .Write(Bytes(Path("a.rpq")));
        PackBuilder().Add("click.wav", std::string(64, '\x7f')).Write(Bytes(Path("b.rpq")));
        PackBuilder().Write(Bytes(Path("empty.rpq")));
        PackBuilder big;
        for (int i = 0; i < 40; ++i)
            big.Add("file" + std::to_string(i) + ".dat", std::string(100 + i, 'x'));
        big.Write(Bytes(Path("big.rpq")));
    }

    void Choose(QStringList files, int filter) {
        dialogs_->selectLog.push_back(OpenChoice{std::move(files), filter});
    }
    void Add(QStringList files, int filter) {
        Choose(std::move(files), filter);
        form_->BAddLogClick();
    }
    void Run(const QString& target) {
        dialogs_->directoryAttempts.push_back(target);
        dialogs_->createAnswers.push_back(true);
        form_->BProcessClick();
    }
    QStringList ListTexts() const {
        QStringList texts;
        for (int i = 0; i < form_->LogList->count(); ++i)
            texts << form_->LogList->item(i)->text();
        return texts;
    }
    void ShowActive() {
        form_->show();
        QApplication::setActiveWindow(form_.get());
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    }
    void SaveResults(const QString& file, int filter) {
        dialogs_->saveRes.push_back(SaveChoice{file, filter});
        form_->SaveLogClick();
    }
    // Drops `files` on the input list as a file manager does; true when the drop was taken.
    bool Drop(QWidget* target, const QStringList& files) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& file : files)
            urls << QUrl::fromLocalFile(file);
        data.setUrls(urls);
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        return drop.isAccepted();
    }
    QStringList Kinds() const {
        QStringList kinds;
        for (int i = 0; i < form_->LogList->count(); ++i)
            kinds << form_->LogList->item(i)->data(rpq::kKindRole).toString();
        return kinds;
    }
    void WriteList(const QString& name, const QByteArray& bytes) {
        QFile file(Path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

  private slots:
    void initTestCase() {
        // Settings go to a test location, never the user's own.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("rpq-tests"));
        QSettings().clear();
    }

    void init() {
        QSettings().clear();  // each test starts as a first session
        QVERIFY(tmp_.isValid());
        startDir_ = QDir::currentPath();
        WritePacks();
        auto dialogs = std::make_unique<FakeDialogs>();
        dialogs_ = dialogs.get();
        form_ = std::make_unique<TMainForm>(std::move(dialogs));
    }

    void cleanup() {
        form_.reset();
        QDir::setCurrent(startDir_);
        QVERIFY(tmp_.remove());
        tmp_.~QTemporaryDir();
        new (&tmp_) QTemporaryDir();
    }

    // A resizable window: the list and the results share a splitter and take the room the
    // window gains; the status area keeps its texts.
    void windowResizesWithSplitter() {
        QCOMPARE(form_->windowTitle(), QStringLiteral("Extract\\Insert Tool"));
        QCOMPARE(form_->size(), QSize(688, 453));
        QVERIFY(form_->minimumSize().width() < 688 && form_->minimumSize().height() < 453);
        QVERIFY(form_->maximumSize().width() > 2000 && form_->maximumSize().height() > 2000);
        QVERIFY(!form_->windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint));
        QCOMPARE(form_->Splitter->orientation(), Qt::Vertical);
        QCOMPARE(form_->Splitter->widget(0), form_->LogList);
        QCOMPARE(form_->Splitter->widget(1), form_->Results);
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        const QSize list = form_->LogList->size(), results = form_->Results->size();
        const int progressWidth = form_->Progress->width();
        form_->resize(1000, 700);
        QTRY_VERIFY(form_->LogList->width() > list.width() + 250);
        QVERIFY(form_->Results->width() > results.width() + 250);
        QVERIFY(form_->LogList->height() + form_->Results->height() >
                list.height() + results.height() + 200);
        QVERIFY(form_->Progress->width() > progressWidth + 250);
        // The splitter hands room from one pane to the other.
        const int listHeight = form_->LogList->height();
        form_->Splitter->setSizes({listHeight - 80, form_->Results->height() + 80});
        QCOMPARE(form_->LogList->height(), listHeight - 80);

        QCOMPARE(form_->GroupBox1->title(), QStringLiteral(" Process "));
        QCOMPARE(form_->Extracted->text(), QStringLiteral("Extracted: 0"));
        QCOMPARE(form_->SaveLog->text(), QStringLiteral("Save results"));
        QCOMPARE(form_->Stop->text(), QStringLiteral("Stop"));
        QCOMPARE(form_->LogList->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(form_->LogList->textElideMode(), Qt::ElideMiddle);
        QVERIFY(form_->Results->isReadOnly());
        QCOMPARE(form_->Progress->minimum(), 0);
        QCOMPARE(form_->Progress->maximum(), 100);
    }

    // The tool-bar pictures are drawn anew for the screen's scale: at 200 % a 16-pixel picture
    // has 32 device pixels, and a disabled form exists.
    void picturesStaySharpWhenScaled() {
        const QList<QToolButton*> buttons = {form_->BAddLog, form_->BSaveList, form_->BRemLog,
                                             form_->BProcess, form_->BExit};
        for (QToolButton* button : buttons) {
            const QIcon icon = button->icon();
            QVERIFY(!icon.isNull());
            const QPixmap doubled = icon.pixmap(QSize(16, 16), 2.0);
            QCOMPARE(doubled.size(), QSize(32, 32));
            QCOMPARE(icon.pixmap(QSize(16, 16), 3.0).size(), QSize(48, 48));
            QVERIFY(!icon.pixmap(QSize(16, 16), 1.0, QIcon::Disabled).isNull());
            // Drawn, not empty: some pixels are opaque.
            const QImage image = doubled.toImage();
            int opaque = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x)
                    opaque += qAlpha(image.pixel(x, y)) > 128;
            }
            QVERIFY2(opaque > 100, qPrintable(button->toolTip()));
        }
    }

    // Every button says what it does; the commands' keys are named in the tooltips.
    void everyButtonHasATooltip() {
        const QList<QAbstractButton*> buttons = form_->findChildren<QAbstractButton*>();
        QVERIFY(buttons.size() >= 8);
        for (QAbstractButton* button : buttons)
            QVERIFY2(!button->toolTip().isEmpty(),
                     qPrintable(button->objectName() + " " + button->metaObject()->className()));
        QVERIFY(form_->BAddLog->toolTip().contains("Ctrl+O"));
        QVERIFY(form_->BRemLog->toolTip().contains("Delete"));
        QVERIFY(form_->BProcess->toolTip().contains("F5"));
        QVERIFY(form_->Stop->toolTip().contains("Esc"));
        QVERIFY(form_->SaveLog->toolTip().contains("Ctrl+S"));
    }

    // Tab walks through every control that is enabled, in the order of the window, and back to
    // the first; Stop, enabled only during a run, sits after Save results.
    void tabOrderReachesEveryControl() {
        Add({Path("a.rpq")}, rpq::kPacksFilter);
        Run(Path("out"));
        ShowActive();
        form_->BAddLog->setFocus();
        QList<QWidget*> visited;
        for (int i = 0; i < 12; ++i) {
            visited << QApplication::focusWidget();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QWidget* box = form_->CodePageBox;
        const QList<QWidget*> expected = {form_->BAddLog,   form_->BSaveList, form_->BRemLog,
                                          form_->BProcess,  form_->BExit,     box,
                                          form_->KeepGoing, form_->LogList,   form_->Results,
                                          form_->SaveLog,   form_->BAddLog,   form_->BSaveList};
        for (int i = 0; i < visited.size(); ++i) {
            // The editable combo box takes the focus in its line edit.
            if (visited[i] && visited[i]->parentWidget() == box)
                visited[i] = box;
        }
        QCOMPARE(visited, expected);
        QVERIFY(form_->Stop->focusPolicy() & Qt::TabFocus);
        QWidget* afterSaveLog = form_->SaveLog->nextInFocusChain();
        QCOMPARE(afterSaveLog, static_cast<QWidget*>(form_->Stop));
    }

    // The enabling table, reached through sequences of user actions.
    void enablingTable_data() {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>(
            "expected");  // BAddLog BSaveList BRemLog BProcess BExit Stop SaveLog
        QTest::newRow("window created") << QStringList{} << "1000100";
        QTest::newRow("add confirmed") << QStringList{"addPacks"} << "1111100";
        QTest::newRow("add cancelled with entries")
            << QStringList{"addPacks", "cancelAdd"} << "1111100";
        QTest::newRow("other kind refused keeps the list")
            << QStringList{"addPacks", "refuseReplace", "addLogs"} << "1111100";
        QTest::newRow("add cancelled on empty list") << QStringList{"cancelAdd"} << "1000100";
        QTest::newRow("empty project list") << QStringList{"addEmptyList"} << "1111100";
        QTest::newRow("removal empties the list")
            << QStringList{"addPacks", "selectAll", "remove"} << "1000100";
        QTest::newRow("removal leaves entries")
            << QStringList{"addPacks", "selectFirst", "remove"} << "1111100";
        QTest::newRow("run leaves lines") << QStringList{"addPacks", "run"} << "1111101";
        QTest::newRow("run over an empty pack leaves none")
            << QStringList{"addEmptyPack", "run"} << "1111100";
        QTest::newRow("results saved")
            << QStringList{"addPacks", "run", "saveResults"} << "1111100";
        QTest::newRow("later run enables SaveLog again")
            << QStringList{"addPacks", "run", "saveResults", "run"} << "1111101";
        QTest::newRow("cancelled directory dialog changes nothing")
            << QStringList{"addPacks", "run", "cancelRun"} << "1111101";
        QTest::newRow("save list changes nothing")
            << QStringList{"addPacks", "saveList"} << "1111100";
        // The error is the pane's last line, and can be saved with it.
        QTest::newRow("run broken off by an error")
            << QStringList{"addMissingPack", "run"} << "1111101";
    }

    void enablingTable() {
        QFETCH(QStringList, actions);
        QFETCH(QString, expected);
        int runs = 0;
        for (const QString& action : actions) {
            if (action == "addPacks") {
                Add({Path("a.rpq"), Path("b.rpq")}, rpq::kPacksFilter);
            } else if (action == "addEmptyPack") {
                Add({Path("empty.rpq")}, rpq::kPacksFilter);
            } else if (action == "addMissingPack") {
                Add({Path("missing.rpq")}, rpq::kPacksFilter);
            } else if (action == "addEmptyList") {
                WriteList("empty.lst", {});
                Add({Path("empty.lst")}, rpq::kListsFilter);
            } else if (action == "addLogs") {
                Add({Path("x.log")}, rpq::kLogsFilter);
            } else if (action == "refuseReplace") {
                dialogs_->questionAnswers.push_back(false);
            } else if (action == "cancelAdd") {
                form_->BAddLogClick();
            } else if (action == "selectAll") {
                form_->LogList->selectAll();
            } else if (action == "selectFirst") {
                form_->LogList->item(0)->setSelected(true);
            } else if (action == "remove") {
                form_->BRemLogClick();
            } else if (action == "run") {
                Run(Path(QStringLiteral("out%1").arg(++runs)));
            } else if (action == "cancelRun") {
                form_->BProcessClick();
            } else if (action == "saveResults") {
                SaveResults(Path("results.txt"), rpq::kRichTextFilter);
            } else if (action == "saveList") {
                dialogs_->saveLst.push_back(Path("saved.lst"));
                form_->BSaveListClick();
            } else {
                QFAIL(qPrintable("unknown action " + action));
            }
        }
        QCOMPARE(Enabling(*form_), expected);
        QVERIFY(!form_->Running());
    }

    void addAppendsSameKindAndReplacesOtherKind() {
        Add({Path("a.rpq")}, rpq::kPacksFilter);
        Add({Path("b.rpq"), Path("a.rpq")}, rpq::kPacksFilter);
        QCOMPARE(ListTexts(), (QStringList{Path("a.rpq"), Path("b.rpq"), Path("a.rpq")}));
        QCOMPARE(int(form_->FKind), int(rpq::ikPack));
        QVERIFY(dialogs_->questions.empty());  // the same kind is appended without a word

        // Another kind asks first; No keeps the list, its kind and the dialog's filter.
        dialogs_->questionAnswers = {false, true};
        Add({Path("x.log"), Path("y.log")}, rpq::kLogsFilter);
        QCOMPARE(dialogs_->questions.size(), size_t(1));
        QCOMPARE(dialogs_->questions[0],
                 qMakePair(QStringLiteral("The list holds 3 packs. Replace them by the chosen "
                                          "result logs?"),
                           QStringLiteral("Replace the list")));
        QCOMPARE(ListTexts(), (QStringList{Path("a.rpq"), Path("b.rpq"), Path("a.rpq")}));
        QCOMPARE(int(form_->FKind), int(rpq::ikPack));
        QCOMPARE(form_->SelectLog.FilterIndex, rpq::kPacksFilter);
        Add({Path("x.log"), Path("y.log")}, rpq::kLogsFilter);
        QCOMPARE(ListTexts(), (QStringList{Path("x.log"), Path("y.log")}));
        QCOMPARE(int(form_->FKind), int(rpq::ikLog));
        QCOMPARE(Kinds(), (QStringList{"log", "log"}));
        QCOMPARE(form_->LogList->item(0)->toolTip(), Path("x.log"));
    }

    // Relative entries are taken from the folder of the list that names them, not from the
    // process's current directory; blank lines are no entries.
    void projectListReplacesEvenSameKind() {
        QVERIFY(QDir().mkpath(Path("lists")));
        WriteList("one.lst", "first.log\r\n\r\nsecond.log\r\n  \r\n");
        WriteList("lists/two.lst", "third.log\n");
        Add({Path("one.lst")}, rpq::kListsFilter);
        QCOMPARE(ListTexts(), (QStringList{Path("first.log"), Path("second.log")}));
        QCOMPARE(int(form_->FKind), int(rpq::ikList));
        Add({Path("lists/two.lst")}, rpq::kListsFilter);
        QCOMPARE(ListTexts(), (QStringList{Path("lists/third.log")}));
        // Two lists at once: only the first is read.
        Add({Path("one.lst"), Path("lists/two.lst")}, rpq::kListsFilter);
        QCOMPARE(ListTexts(), (QStringList{Path("first.log"), Path("second.log")}));
    }

    void cancelKeepsListKindAndFilter() {
        Add({Path("x.log")}, rpq::kLogsFilter);
        form_->BAddLogClick();  // cancelled
        QCOMPARE(ListTexts(), QStringList{Path("x.log")});
        QCOMPARE(int(form_->FKind), int(rpq::ikLog));
        QCOMPARE(form_->SelectLog.FilterIndex, rpq::kLogsFilter);
        // The dialog opened first with all supported files, then with the filter of the
        // confirmed add.
        QCOMPARE(dialogs_->selectLogOpened.size(), size_t(2));
        QCOMPARE(dialogs_->selectLogOpened[0].FilterIndex, rpq::kAllInputsFilter);
        QCOMPARE(dialogs_->selectLogOpened[1].FilterIndex, rpq::kLogsFilter);
        QCOMPARE(dialogs_->selectLogOpened[1].FileName, Path("x.log"));
        QCOMPARE(Enabling(*form_), QStringLiteral("1111100"));
    }

    void unreadableProjectList() {
        Add({Path("a.rpq")}, rpq::kPacksFilter);
        Add({Path("none.lst")}, rpq::kListsFilter);
        QCOMPARE(dialogs_->errors, QStringList{"Cannot open file " + Path("none.lst") +
                                               " (No such file or directory)"});
        QCOMPARE(int(form_->FKind), int(rpq::ikList));
        QCOMPARE(form_->LogList->count(), 0);  // the kind changed: the list was emptied
        QCOMPARE(Enabling(*form_), QStringLiteral("1000100"));

        WriteList("one.lst", "first.log\r\n");
        Add({Path("one.lst")}, rpq::kListsFilter);
        Add({Path("none.lst")}, rpq::kListsFilter);
        QCOMPARE(ListTexts(), QStringList{Path("first.log")});  // same kind: the list stays
        QCOMPARE(Enabling(*form_), QStringLiteral("1111100"));  // and can still be run
    }

    void removeSelectedEntries() {
        Add({"p0", "p1", "p2", "p3", "p4"}, rpq::kPacksFilter);
        for (int i = 1; i <= 3; ++i)
            form_->LogList->item(i)->setSelected(true);
        form_->BRemLogClick();
        QCOMPARE(ListTexts(), (QStringList{"p0", "p4"}));
        QCOMPARE(form_->LogList->currentRow(), 1);
        QVERIFY(form_->LogList->selectedItems().isEmpty());

        // Nothing selected: nothing removed, the focus moves to the last entry.
        form_->LogList->setCurrentRow(0, QItemSelectionModel::NoUpdate);
        form_->BRemLogClick();
        QCOMPARE(ListTexts(), (QStringList{"p0", "p4"}));
        QCOMPARE(form_->LogList->currentRow(), 1);
        QVERIFY(form_->LogList->selectedItems().isEmpty());

        form_->LogList->selectAll();
        form_->BRemLogClick();
        QCOMPARE(form_->LogList->count(), 0);
        QCOMPARE(form_->LogList->currentRow(), -1);
        QCOMPARE(Enabling(*form_), QStringLiteral("1000100"));
    }

    void savedListLoadsBackAsProjectList() {
        Add({Path("a.rpq"), Path("b.rpq")}, rpq::kPacksFilter);
        form_->BSaveListClick();  // cancelled: no file
        QVERIFY(!QFile::exists(Path("saved.lst")));
        dialogs_->saveLst.push_back(Path("saved.lst"));
        form_->BSaveListClick();
        QCOMPARE(ReadAll(Path("saved.lst")),
                 QFile::encodeName(Path("a.rpq") + "\r\n" + Path("b.rpq") + "\r\n"));
        QCOMPARE(int(form_->FKind), int(rpq::ikPack));
        QVERIFY(dialogs_->information.empty());

        Add({Path("saved.lst")}, rpq::kListsFilter);
        QCOMPARE(int(form_->FKind), int(rpq::ikList));
        QCOMPARE(ListTexts(), (QStringList{Path("a.rpq"), Path("b.rpq")}));
    }

    void listKeepsPathBytes() {
        // A path that is not valid UTF-8 is run and saved byte for byte, not as its display.
        WriteList("odd.lst", "caf\xe9\\odd.log\r\nplain.log\r\n");
        Add({Path("odd.lst")}, rpq::kListsFilter);
        const std::string dir = Bytes(tmp_.path());
        QCOMPARE(form_->InputPaths(),
                 (std::vector<std::string>{dir + "/caf\xe9\\odd.log", dir + "/plain.log"}));
        dialogs_->saveLst.push_back(Path("again.lst"));
        form_->BSaveListClick();
        QCOMPARE(ReadAll(Path("again.lst")),
                 QByteArray::fromStdString(dir + "/caf\xe9\\odd.log\r\n" + dir + "/plain.log\r\n"));
    }

    void unwritableList() {
        Add({Path("a.rpq")}, rpq::kPacksFilter);
        dialogs_->saveLst.push_back(Path("no/such/dir/x.lst"));
        form_->BSaveListClick();
        QCOMPARE(dialogs_->errors.size(), 1);
        QVERIFY(dialogs_->errors[0].startsWith("Cannot create file"));
        QCOMPARE(Enabling(*form_), QStringLiteral("1111100"));
    }

    void codePageChoiceIsUsedAndKeptBetweenSessions() {
        PackBuilder()
            .Add("\xCF\xF0\xE8\xE2\xE5\xF2.txt", "privet")  // cp1251
            .Write(Bytes(Path("ru.rpq")));
        form_->CodePageBox->setCurrentText(QStringLiteral("cp1251"));
        Add({Path("ru.rpq")}, rpq::kPacksFilter);
        Run(Path("out"));
        QVERIFY(dialogs_->errors.isEmpty());
        QCOMPARE(form_->ResultLines(),
                 QStringList{QString::fromUtf8("\u041f\u0440\u0438\u0432\u0435\u0442.txt "
                                               "decompressed sucessfully.")});
        QCOMPARE(ReadAll(Path("out/ru/TXT/") +
                         QString::fromUtf8("\u041f\u0440\u0438\u0432\u0435\u0442.txt")),
                 QByteArray("privet"));

        // A new window (a new session) starts with the same choice.
        form_.reset();
        form_ = std::make_unique<TMainForm>(std::make_unique<FakeDialogs>());
        QCOMPARE(form_->CodePageBox->currentText(), QStringLiteral("cp1251"));
        form_->CodePageBox->setCurrentText(QStringLiteral("auto"));
    }

    void extractThenInsertThroughTheWindow() {
        Add({Path("a.rpq"), Path("b.rpq")}, rpq::kPacksFilter);
        const QString out = Path("deep/out");  // does not exist yet: created with its parent
        Run(out);
        QCOMPARE(dialogs_->createQuestions, QStringList{out});
        QVERIFY(dialogs_->errors.isEmpty());
        QVERIFY(QFileInfo(out).isDir());
        QCOMPARE(form_->ResultLines(), (QStringList{"tree.tga decompressed sucessfully.",
                                                    "readme.txt decompressed sucessfully.",
                                                    "click.wav decompressed sucessfully."}));
        QCOMPARE(ReadAll(out + "/a/TXT/readme.txt"), QByteArray("hello\r\nworld\r\n"));
        QCOMPARE(ReadAll(out + "/result.log"),
                 QFile::encodeName(
                     "#Format: RPQ\r\n#Source: " + Path("a.rpq") + "\r\n#Target ARC(RLE): " + out +
                     "/a/TGA/tree.tga\r\n#Target ARC(RLE): " + out +
                     "/a/TXT/readme.txt\r\n#Format: RPQ\r\n#Source: " + Path("b.rpq") +
                     "\r\n#Target ARC(RLE): " + out + "/b/WAV/click.wav\r\n"));
        QCOMPARE(dialogs_->information.size(), size_t(1));
        QCOMPARE(dialogs_->information[0], qMakePair(QStringLiteral("Operation complete!"),
                                                     QStringLiteral("Process status:")));
        QCOMPARE(dialogs_->completedFolders, QStringList{out});
        QVERIFY(dialogs_->openedFolders.isEmpty());
        QCOMPARE(form_->CurrentMessage->text(), QString());
        QCOMPARE(form_->Progress->value(), 0);
        QCOMPARE(form_->Extracted->text(), QStringLiteral("Extracted: 3"));
        QCOMPARE(QDir::currentPath(), startDir_);  // the run leaves the process's directory alone
        QCOMPARE(int(form_->LastOutcome()), int(rpq::RunOutcome::Completed));

        // Edit one file, then rebuild from the result log into an existing directory.
        QFile edited(out + "/a/TGA/tree.tga");
        QVERIFY(edited.open(QIODevice::WriteOnly | QIODevice::Truncate));
        edited.write("new picture");
        edited.close();
        QVERIFY(QDir().mkpath(Path("new")));
        Add({out + "/result.log"}, rpq::kLogsFilter);
        QCOMPARE(ListTexts(), QStringList{out + "/result.log"});
        Run(Path("new"));
        QCOMPARE(dialogs_->directoryStarts.last(), out);  // opens on the previous target
        QCOMPARE(dialogs_->createQuestions.size(), 1);    // the existing directory was not asked
        QVERIFY(dialogs_->errors.isEmpty());
        QVERIFY(QFile::exists(Path("new/a.rpq")));
        QVERIFY(QFile::exists(Path("new/b.rpq")));
        QVERIFY(!QFile::exists(Path("new/result.log")));  // logs chosen directly save no log
        QVERIFY(form_->ResultLines().contains("tree.tga compressed succesfull."));
        QCOMPARE(dialogs_->information.size(), size_t(2));
        // The only question was about replacing the list; no pack was there to replace.
        QCOMPARE(dialogs_->questions.size(), size_t(1));
        QCOMPARE(dialogs_->questions[0].second, QStringLiteral("Replace the list"));
        QCOMPARE(form_->Extracted->text(), QStringLiteral("Extracted: 0"));

        // The rebuilt pack holds the edited file and the untouched one.
        Add({Path("new/a.rpq")}, rpq::kPacksFilter);
        Run(Path("check"));
        QCOMPARE(ReadAll(Path("check/a/TGA/tree.tga")), QByteArray("new picture"));
        QCOMPARE(ReadAll(Path("check/a/TXT/readme.txt")), QByteArray("hello\r\nworld\r\n"));
    }

    // An insertion that would replace packs in the target folder asks once, naming each of them;
    // No leaves them and the window as they were.
    void insertAsksBeforeReplacingPacks() {
        Add({Path("a.rpq"), Path("b.rpq")}, rpq::kPacksFilter);
        Run(Path("out"));
        QVERIFY(QDir().mkpath(Path("new")));
        QFile old(Path("new/b.rpq"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older pack");
        old.close();
        Add({Path("out/result.log")}, rpq::kLogsFilter);
        dialogs_->questions.clear();  // the one that replaced the packs by the log
        const QStringList lines = form_->ResultLines();
        const size_t boxes = dialogs_->information.size();

        dialogs_->questionAnswers = {false};
        Run(Path("new"));
        QCOMPARE(dialogs_->questions.size(), size_t(1));
        QCOMPARE(dialogs_->questions[0],
                 qMakePair("This pack in " + Path("new") + " will be replaced:\n\n" +
                               Path("new/b.rpq") + "\n\nReplace it?",
                           QStringLiteral("Replace packs")));
        QCOMPARE(ReadAll(Path("new/b.rpq")), QByteArray("an older pack"));
        QVERIFY(!QFile::exists(Path("new/a.rpq")));
        QCOMPARE(form_->ResultLines(), lines);
        QCOMPARE(dialogs_->information.size(), boxes);

        // Both packs there now: one question lists both; Yes replaces them.
        QFile::copy(Path("new/b.rpq"), Path("new/a.rpq"));
        dialogs_->questionAnswers = {true};
        Run(Path("new"));
        QCOMPARE(dialogs_->questions.size(), size_t(2));
        QCOMPARE(dialogs_->questions[1].first, "These 2 packs in " + Path("new") +
                                                   " will be replaced:\n\n" + Path("new/a.rpq") +
                                                   "\n" + Path("new/b.rpq") + "\n\nReplace them?");
        QVERIFY(dialogs_->errors.isEmpty());
        QCOMPARE(ReadAll(Path("new/b.rpq")), ReadAll(Path("b.rpq")));
        QCOMPARE(dialogs_->information.size(), boxes + 1);
    }

    // The completion box offers the target folder; the folder opens only when the user asks.
    void completionOpensTargetFolder() {
        Add({Path("b.rpq")}, rpq::kPacksFilter);
        dialogs_->openFolderAnswers = {true};
        Run(Path("out"));
        QCOMPARE(dialogs_->information.back(), qMakePair(QStringLiteral("Operation complete!"),
                                                         QStringLiteral("Process status:")));
        QCOMPARE(dialogs_->completedFolders, QStringList{Path("out")});
        QCOMPARE(dialogs_->openedFolders, QStringList{Path("out")});
        Run(Path("out2"));
        QCOMPARE(dialogs_->openedFolders, QStringList{Path("out")});
    }

    // "Continue after errors": the inputs after a failed one are handled, result.log holds the
    // others, and one box lists the failed inputs.
    void keepGoingSummarisesFailures() {
        QFile damaged(Path("damaged.rpq"));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(ReadAll(Path("a.rpq")).left(300));
        damaged.close();
        Add({Path("b.rpq"), Path("missing.rpq"), Path("damaged.rpq"), Path("a.rpq")},
            rpq::kPacksFilter);
        form_->KeepGoing->setChecked(true);
        Run(Path("out"));
        QCOMPARE(int(form_->LastOutcome()), int(rpq::RunOutcome::Failures));
        QCOMPARE(dialogs_->errors.size(), 1);
        const QStringList summary = dialogs_->errors[0].split('\n');
        QCOMPARE(summary.size(), 3);
        QCOMPARE(summary[0], QStringLiteral("2 of 4 inputs failed:"));
        QCOMPARE(summary[1],
                 "  Cannot open file " + Path("missing.rpq") + " (No such file or directory)");
        QVERIFY2(summary[2].startsWith("  " + Path("damaged.rpq") + ": "), qPrintable(summary[2]));
        QVERIFY(QFile::exists(Path("out/a/TXT/readme.txt")));  // handled after the failures
        const QByteArray log = ReadAll(Path("out/result.log"));
        QVERIFY(log.contains(QFile::encodeName("#Source: " + Path("a.rpq"))));
        QVERIFY(!log.contains("missing.rpq"));
        QVERIFY(!log.contains("damaged.rpq"));
        QVERIFY(dialogs_->information.empty());
        // The summary ends the results too, in the error colour.
        QCOMPARE(form_->ErrorLines(), summary);
        QVERIFY(form_->ResultLines().endsWith(summary.last()));
        QVERIFY(form_->SaveLog->isEnabled());
        QCOMPARE(form_->CurrentMessage->text(), QString());
        QCOMPARE(form_->Progress->value(), 0);
    }

    // The error box says what the command line says for the same run, word for word.
    void errorTextsAreTheCommandLines_data() {
        QTest::addColumn<bool>("keepGoing");
        QTest::newRow("first error ends the run") << false;
        QTest::newRow("summary of a run that goes on") << true;
    }

    void errorTextsAreTheCommandLines() {
        QFETCH(bool, keepGoing);
        QFile damaged(Path("damaged.rpq"));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(ReadAll(Path("a.rpq")).left(300));
        damaged.close();
        const QStringList packs = {Path("b.rpq"), Path("damaged.rpq"), Path("missing.rpq")};

        QProcess cli;
        QStringList arguments = {"extract", "-C", Path("cli")};
        if (keepGoing)
            arguments << "--keep-going";
        cli.start(QStringLiteral(RPQ_BINARY), arguments + packs);
        QVERIFY(cli.waitForFinished(60000));
        QCOMPARE(cli.exitCode(), 1);
        const QString printed = QString::fromLocal8Bit(cli.readAllStandardError()).trimmed();

        Add(packs, rpq::kPacksFilter);
        form_->KeepGoing->setChecked(keepGoing);
        Run(Path("window"));
        QCOMPARE(dialogs_->errors.size(), 1);
        QString shown = dialogs_->errors[0];
        QVERIFY2(shown.contains(Path("damaged.rpq")) || shown.contains("damaged.rpq:"),
                 qPrintable(shown));
        // The command line may print its progress before; the message is its last lines.
        QVERIFY2(printed.endsWith(shown.replace(Path("window"), Path("cli"))),
                 qPrintable(printed + "\n---\n" + shown));
    }

    void projectListRunSavesItsLog() {
        Add({Path("a.rpq")}, rpq::kPacksFilter);
        Run(Path("first"));
        // The entry is relative to the list's folder; the run takes it from there.
        WriteList("project.lst", "first/result.log\r\n");
        Add({Path("project.lst")}, rpq::kListsFilter);
        Run(Path("second"));
        QVERIFY(QFile::exists(Path("second/a.rpq")));
        // Filter 2 names no format: the format line ends after its blank.
        QCOMPARE(ReadAll(Path("second/result.log")),
                 QFile::encodeName("#Format: \r\n#Source: " + Path("first/result.log") + "\r\n"));
    }

    void directoryDialogQuestions() {
        Add({Path("b.rpq")}, rpq::kPacksFilter);
        const QString target = Path("x/y/z");
        dialogs_->directoryAttempts = {target, target};
        dialogs_->createAnswers = {false, true};  // No keeps the dialog open; Yes creates
        form_->BProcessClick();
        QCOMPARE(dialogs_->createQuestions, (QStringList{target, target}));
        QVERIFY(QFileInfo(target + "/b/WAV/click.wav").isFile());
        QCOMPARE(dialogs_->information.size(), size_t(1));
    }

    // A folder the user agreed to create is created by the run once its checks have passed: a
    // refused run leaves none behind.
    void refusedRunCreatesNoFolder() {
        PackBuilder().Add("tree.tga", "one").Write(Bytes(Path("a.v1.rpq")));
        PackBuilder().Add("tree.tga", "two").Write(Bytes(Path("a.v2.rpq")));
        Add({Path("a.v1.rpq"), Path("a.v2.rpq")}, 1);
        Run(Path("new/deep"));
        QCOMPARE(dialogs_->createQuestions, QStringList{Path("new/deep")});
        QCOMPARE(dialogs_->errors.size(), 1);
        QVERIFY2(dialogs_->errors[0].contains("would both extract into"),
                 qPrintable(dialogs_->errors[0]));
        QVERIFY(!QFileInfo::exists(Path("new")));

        WriteList("text.log", "no keyword here\r\n");
        form_->LogList->clear();
        Add({Path("text.log")}, 3);
        Run(Path("new/deep"));
        QCOMPARE(dialogs_->errors.size(), 2);
        QCOMPARE(dialogs_->errors[1],
                 "Nothing to do: no pack to rebuild is named in the result log " +
                     Path("text.log") + " (a \"#Source:\" line after \"#Format: RPQ\")");
        QVERIFY(!QFileInfo::exists(Path("new")));
        QVERIFY(dialogs_->information.empty());
    }

    // Esc in the target dialog: nothing runs, and nothing the window shows changes.
    void cancelledDirectoryDialogChangesNothing() {
        Add({Path("a.rpq")}, rpq::kPacksFilter);
        Run(Path("first"));
        const QStringList lines = form_->ResultLines();
        const QString enabling = Enabling(*form_);
        const std::vector<std::string> log = form_->State().ResultLog.Lines();
        const size_t boxes = dialogs_->information.size();
        const QString before = QDir::currentPath();
        form_->BProcessClick();  // no attempt: cancelled
        QCOMPARE(dialogs_->directoryStarts.size(), 2);
        QCOMPARE(form_->ResultLines(), lines);
        QCOMPARE(form_->State().ResultLog.Lines(), log);
        QCOMPARE(form_->Extracted->text(), QStringLiteral("Extracted: 2"));
        QCOMPARE(Enabling(*form_), enabling);
        QCOMPARE(dialogs_->information.size(), boxes);  // no "Operation complete!"
        QCOMPARE(QDir::currentPath(), before);
        QVERIFY(!QFile::exists(before + "/result.log"));
    }

    void emptyListRunDoesNothing() {
        WriteList("empty.lst", {});
        Add({Path("empty.lst")}, rpq::kListsFilter);
        form_->Results->setPlainText("kept");
        form_->BProcessClick();
        QVERIFY(dialogs_->directoryStarts.isEmpty());
        QVERIFY(dialogs_->information.empty());
        QCOMPARE(form_->ResultLines(), QStringList{"kept"});
    }

    void errorEndsRunAndWindowStaysUsable() {
        Add({Path("b.rpq"), Path("missing.rpq"), Path("a.rpq")}, rpq::kPacksFilter);
        Run(Path("out"));
        const QString error =
            "Cannot open file " + Path("missing.rpq") + " (No such file or directory)";
        QCOMPARE(dialogs_->errors, QStringList{error});
        QVERIFY(dialogs_->information.empty());
        QVERIFY(!QFile::exists(Path("out/result.log")));
        QVERIFY(!QFile::exists(Path("out/a")));  // the inputs after the error are not handled
        // The error ends the results, in the error colour, and is saved with them.
        QCOMPARE(form_->ResultLines(), (QStringList{"click.wav decompressed sucessfully.", error}));
        QCOMPARE(form_->ErrorLines(), QStringList{error});
        QCOMPARE(Enabling(*form_), QStringLiteral("1111101"));
        // Nothing goes on: the status line is empty and the bar at its start.
        QCOMPARE(form_->CurrentMessage->text(), QString());
        QCOMPARE(form_->Progress->value(), 0);
        QCOMPARE(form_->Extracted->text(), QStringLiteral("Extracted: 1"));
        SaveResults(Path("results.txt"), rpq::kPlainTextFilter);
        QCOMPARE(ReadAll(Path("results.txt")),
                 ("click.wav decompressed sucessfully.\n" + error + "\n").toUtf8());

        // A later run works.
        form_->LogList->item(1)->setSelected(true);
        form_->BRemLogClick();
        Run(Path("out"));
        QCOMPARE(dialogs_->errors.size(), 1);
        QVERIFY(QFile::exists(Path("out/result.log")));
        // The box of the saved results, then "Operation complete!".
        QCOMPARE(dialogs_->information.size(), size_t(2));
        QCOMPARE(dialogs_->information.back().first, QStringLiteral("Operation complete!"));
    }

    void stopDuringRun() {
        Add({Path("big.rpq"), Path("a.rpq")}, rpq::kPacksFilter);
        QString during;
        QString afterClick;
        // Clicked while the run handles the first entries of the big pack.
        QTimer::singleShot(0, form_.get(), [&] {
            during = Enabling(*form_);
            form_->Stop->click();
            afterClick = Enabling(*form_);
        });
        Run(Path("out"));
        QCOMPARE(during, QStringLiteral("0000110"));  // tool bar held, Exit and Stop live
        QCOMPARE(afterClick, QStringLiteral("0000100"));
        QCOMPARE(int(form_->LastOutcome()), int(rpq::RunOutcome::Stopped));
        const QStringList lines = form_->ResultLines();
        QCOMPARE(lines.last(), QStringLiteral("Operation stopped."));
        QCOMPARE(lines.count(QStringLiteral("Operation stopped.")), 1);
        QVERIFY(lines.size() < 40);
        QVERIFY(!QFile::exists(Path("out/result.log")));
        QVERIFY(!QFile::exists(Path("out/a")));
        QVERIFY(dialogs_->information.empty());
        QVERIFY(dialogs_->errors.isEmpty());
        QCOMPARE(Enabling(*form_), QStringLiteral("1111101"));

        // The next run is not stopped by the old request.
        Run(Path("again"));
        QCOMPARE(int(form_->LastOutcome()), int(rpq::RunOutcome::Completed));
        QVERIFY(QFile::exists(Path("again/result.log")));
    }

    // Closing during a run asks first: Yes stops the run and closes once it has stopped, No lets
    // the run finish with the window open.
    void closeDuringRunAsks_data() {
        QTest::addColumn<bool>("stop");
        QTest::newRow("stop and quit") << true;
        QTest::newRow("keep running") << false;
    }

    void closeDuringRunAsks() {
        QFETCH(bool, stop);
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        Add({Path("big.rpq")}, rpq::kPacksFilter);
        dialogs_->questionAnswers = {stop};
        bool stillOpen = false;
        QTimer::singleShot(0, form_.get(), [&] {
            form_->BExit->click();
            stillOpen = form_->isVisible();  // the run has to end first
        });
        Run(Path("out"));
        QVERIFY(stillOpen);
        QCOMPARE(dialogs_->questions.size(), size_t(1));
        QCOMPARE(dialogs_->questions[0].first,
                 QStringLiteral("A run is in progress. Stop it and quit?"));
        QCOMPARE(dialogs_->questions[0].second, QStringLiteral("Extract\\Insert Tool"));
        QCOMPARE(form_->isVisible(), !stop);
        QCOMPARE(int(form_->LastOutcome()),
                 int(stop ? rpq::RunOutcome::Stopped : rpq::RunOutcome::Completed));
        QCOMPARE(QFile::exists(Path("out/result.log")), !stop);
        QCOMPARE(dialogs_->information.size(), size_t(stop ? 0 : 1));
        QCOMPARE(form_->Extracted->text(), QStringLiteral("Extracted: %1").arg(stop ? 1 : 40));
    }

    void resultsPaneIsReadOnlyAndRefusesDrops() {
        Add({Path("b.rpq")}, rpq::kPacksFilter);
        Run(Path("out"));
        const QStringList before = form_->ResultLines();
        QCOMPARE(before, QStringList{"click.wav decompressed sucessfully."});
        form_->Results->setFocus();
        form_->Results->moveCursor(QTextCursor::End);
        QTest::keyClicks(form_->Results, " typed");
        QTest::keyClick(form_->Results, Qt::Key_Backspace);
        QTest::keyClick(form_->Results, Qt::Key_V, Qt::ControlModifier);
        QVERIFY(!Drop(form_->Results->viewport(), {Path("a.rpq")}));
        QCOMPARE(form_->ResultLines(), before);
        QCOMPARE(ListTexts(), QStringList{Path("b.rpq")});  // nor did the drop reach the list
    }

    // The name decides the format, whatever the filter: a name ending in .txt (any letter case)
    // is plain text, any other name Rich Text. The dialog remembers the filter all the same.
    void saveResultsAsRichTextOrPlainText_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("filter");
        QTest::addColumn<bool>("rich");
        QTest::newRow(".txt under the Rich Text filter")
            << "r.txt" << rpq::kRichTextFilter << false;
        QTest::newRow(".TXT under the Rich Text filter")
            << "R.TXT" << rpq::kRichTextFilter << false;
        QTest::newRow(".txt under the plain-text filter")
            << "r.txt" << rpq::kPlainTextFilter << false;
        QTest::newRow(".rtf under the plain-text filter")
            << "r.rtf" << rpq::kPlainTextFilter << true;
        QTest::newRow(".log under the plain-text filter")
            << "r.log" << rpq::kPlainTextFilter << true;
        QTest::newRow(".rtf under the Rich Text filter") << "r.rtf" << rpq::kRichTextFilter << true;
        QTest::newRow("a name ending in txt without the dot")
            << "notes_txt" << rpq::kPlainTextFilter << true;
    }

    void saveResultsAsRichTextOrPlainText() {
        QFETCH(QString, name);
        QFETCH(int, filter);
        QFETCH(bool, rich);
        PackBuilder()
            .Add("br{ace}.txt", "x")
            .Add(QString::fromUtf8("caf\u00e9 \u20ac.txt").toStdString(), "y")
            .Write(Bytes(Path("odd.rpq")));
        Add({Path("odd.rpq")}, rpq::kPacksFilter);
        Run(Path("out"));
        const QStringList lines = {
            "br{ace}.txt decompressed sucessfully.",
            QString::fromUtf8("caf\u00e9 \u20ac.txt decompressed sucessfully.")};
        QCOMPARE(form_->ResultLines(), lines);
        form_->SaveLogClick();  // cancelled: nothing written, SaveLog stays
        QVERIFY(form_->SaveLog->isEnabled());
        QCOMPARE(dialogs_->saveResOpened.back().FilterIndex, rpq::kRichTextFilter);

        const QString path = Path(name);
        SaveResults(path, filter);
        const QByteArray saved = ReadAll(path);
        if (rich) {
            // Rich Text in the pane's font.
            QVERIFY(saved.startsWith("{\\rtf1"));
            QVERIFY(saved.contains("{\\fonttbl{\\f0\\fnil\\fcharset0 " +
                                   form_->Results->font().family().toUtf8() + ";}}"));
            QVERIFY(saved.contains("br\\{ace\\}.txt"));
            QCOMPARE(ReadRtfLines(saved), lines);
        } else {
            // Plain text: the lines as they stand, UTF-8, no markup.
            QCOMPARE(saved, (lines.join('\n') + '\n').toUtf8());
        }
        // The box names the whole path, not only the file's name.
        QCOMPARE(dialogs_->information.back(), qMakePair("The results were saved to " + path,
                                                         QStringLiteral("Operation status")));
        QVERIFY(!form_->SaveLog->isEnabled());

        Run(Path("out2"));
        form_->SaveLogClick();
        QCOMPARE(dialogs_->saveResOpened.back().FilterIndex, filter);
        QCOMPARE(dialogs_->saveResOpened.back().FileName, path);
    }

    void unwritableResults() {
        Add({Path("b.rpq")}, rpq::kPacksFilter);
        Run(Path("out"));
        const size_t boxes = dialogs_->information.size();
        SaveResults(Path("no/such/dir/r.txt"), rpq::kRichTextFilter);
        QCOMPARE(dialogs_->errors.size(), 1);
        QVERIFY(dialogs_->errors[0].startsWith("Cannot create file"));
        QCOMPARE(dialogs_->information.size(), boxes);
        QVERIFY(form_->SaveLog->isEnabled());
    }

    // The desktop's directory dialog: a typed path that does not exist yet is offered to the
    // check, the dialog stays open while the check refuses, and closes with the accepted path.
    void directoryDialogTakesTypedPath() {
        rpq::QtDialogs desktop(nullptr);
        const QString typed = Path("typed/new dir");
        QStringList offered;
        bool openAfterRefusal = false;
        const auto confirm = [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            QVERIFY(dialog);
            auto* edit = dialog->findChild<QLineEdit*>();
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            QVERIFY(edit && buttons);
            edit->setText(typed);
            buttons->button(QDialogButtonBox::Ok)->click();
        };
        QTimer::singleShot(0, [&] {
            confirm();
            openAfterRefusal = QApplication::activeModalWidget() != nullptr;
            QTimer::singleShot(0, confirm);
        });
        const std::optional<QString> chosen =
            desktop.SelectDirectory(tmp_.path(), [&](const QString& path) {
                offered << path;
                return offered.size() == 2;
            });
        QVERIFY(openAfterRefusal);
        QCOMPARE(offered, (QStringList{typed, typed}));
        QCOMPARE(chosen, std::optional<QString>(typed));
    }

    // "Extracted:" counts the files this run wrote; a new run counts from 0 again.
    void extractedCountsFilesOfThisRun() {
        Add({Path("a.rpq"), Path("empty.rpq"), Path("b.rpq")}, rpq::kPacksFilter);
        QStringList seen;
        QTimer::singleShot(0, form_.get(), [&] { seen << form_->Extracted->text(); });
        Run(Path("out"));
        QCOMPARE(form_->Extracted->text(), QStringLiteral("Extracted: 3"));
        QCOMPARE(form_->ExtractedCount(), 3);
        QCOMPARE(seen, QStringList{"Extracted: 1"});  // it moves while the run works
        Run(Path("out2"));
        QCOMPARE(form_->Extracted->text(), QStringLiteral("Extracted: 3"));
    }

    // Files dropped on the list join it by the kind their extension names.
    void dropOnList_data() {
        QTest::addColumn<QStringList>("before");  // files added first through the dialog
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<QList<bool>>("answers");   // to the replace question
        QTest::addColumn<QStringList>("expected");  // the list afterwards
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<int>("questions");
        QTest::addColumn<QString>("error");  // the start of the error shown, if any
        QTest::newRow("packs on an empty list")
            << QStringList{} << QStringList{"a.rpq", "B.RPQ"} << QList<bool>{}
            << QStringList{"a.rpq", "B.RPQ"} << QStringList{"pack", "pack"} << 0 << QString();
        QTest::newRow("packs appended to packs")
            << QStringList{"b.rpq"} << QStringList{"a.rpq"} << QList<bool>{}
            << QStringList{"b.rpq", "a.rpq"} << QStringList{"pack", "pack"} << 0 << QString();
        QTest::newRow("logs replace packs after Yes")
            << QStringList{"b.rpq"} << QStringList{"x.log"} << QList<bool>{true}
            << QStringList{"x.log"} << QStringList{"log"} << 1 << QString();
        QTest::newRow("logs refused by No")
            << QStringList{"b.rpq"} << QStringList{"x.log"} << QList<bool>{false}
            << QStringList{"b.rpq"} << QStringList{"pack"} << 1 << QString();
        QTest::newRow("a project list loads its logs")
            << QStringList{} << QStringList{"p.lst"} << QList<bool>{}
            << QStringList{"first.log", "second.log"} << QStringList{"project list", "project list"}
            << 0 << QString();
        QTest::newRow("mixed kinds are refused")
            << QStringList{"b.rpq"} << QStringList{"a.rpq", "x.log"} << QList<bool>{}
            << QStringList{"b.rpq"} << QStringList{"pack"} << 0
            << QStringLiteral("Cannot add packs, result logs and project lists together");
        QTest::newRow("an unknown kind is refused")
            << QStringList{} << QStringList{"a.rpq", "notes.txt"} << QList<bool>{} << QStringList{}
            << QStringList{} << 0 << QStringLiteral("Cannot add ");
    }

    void dropOnList() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, dropped);
        QFETCH(QList<bool>, answers);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, kinds);
        QFETCH(int, questions);
        QFETCH(QString, error);
        WriteList("p.lst", "first.log\r\nsecond.log\r\n");
        const auto full = [this](const QStringList& names) {
            QStringList paths;
            for (const QString& name : names)
                paths << Path(name);
            return paths;
        };
        if (!before.isEmpty())
            Add(full(before), rpq::kPacksFilter);
        dialogs_->questionAnswers.assign(answers.begin(), answers.end());
        QVERIFY(Drop(form_->LogList->viewport(), full(dropped)));
        QCOMPARE(ListTexts(), full(expected));
        QCOMPARE(Kinds(), kinds);
        QCOMPARE(int(dialogs_->questions.size()), questions);
        if (error.isEmpty()) {
            QVERIFY(dialogs_->errors.isEmpty());
        } else {
            QCOMPARE(dialogs_->errors.size(), 1);
            QVERIFY2(dialogs_->errors[0].startsWith(error), qPrintable(dialogs_->errors[0]));
        }
        QCOMPARE(Enabling(*form_), QString(expected.isEmpty() ? "1000100" : "1111100"));
    }

    // Only local files are taken; a drag of text is refused where it enters.
    void dropOfTextIsRefused() {
        QMimeData data;
        data.setText(Path("a.rpq"));
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form_->LogList->viewport(), &enter);
        QVERIFY(!enter.isAccepted());
        QCOMPARE(form_->LogList->count(), 0);
    }

    // `rpq-window FILE...`: the files named on the command line, relative ones taken from the
    // current directory, start the list.
    void commandLineFilesStartTheList() {
        QVERIFY(QDir::setCurrent(tmp_.path()));
        QVERIFY(form_->AddFiles({"a.rpq", Path("b.rpq")}));
        QCOMPARE(ListTexts(), (QStringList{Path("a.rpq"), Path("b.rpq")}));
        QCOMPARE(int(form_->FKind), int(rpq::ikPack));
        // Only a confirmed dialog changes what the dialog remembers; the format line follows the
        // kind of the list.
        QCOMPARE(form_->SelectLog.FilterIndex, rpq::kAllInputsFilter);
        Run(Path("out"));
        QVERIFY(QFile::exists(Path("out/result.log")));
        QVERIFY(ReadAll(Path("out/result.log")).startsWith("#Format: RPQ\r\n"));

        QVERIFY(!form_->AddFiles({"x.log", "a.rpq"}));
        QCOMPARE(dialogs_->errors.size(), 1);
        QVERIFY(dialogs_->errors[0].contains("one kind at a time"));
        QCOMPARE(ListTexts(), (QStringList{Path("a.rpq"), Path("b.rpq")}));
    }

    // The commands' keys, pressed in the shown window.
    void keyboardShortcuts() {
        ShowActive();
        form_->LogList->setFocus();
        QTest::keyClick(form_.get(), Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(dialogs_->selectLogOpened.size(), size_t(1));
        QTest::keyClick(form_.get(), Qt::Key_S, Qt::ControlModifier);  // nothing to save yet
        QVERIFY(dialogs_->saveResOpened.empty());
        QTest::keyClick(form_.get(), Qt::Key_F5);  // an empty list does not run
        QVERIFY(dialogs_->directoryStarts.isEmpty());

        Add({Path("a.rpq"), Path("b.rpq"), Path("big.rpq")}, rpq::kPacksFilter);
        form_->LogList->setFocus();
        form_->LogList->item(0)->setSelected(true);
        QTest::keyClick(form_->LogList, Qt::Key_Delete);
        QCOMPARE(ListTexts(), (QStringList{Path("b.rpq"), Path("big.rpq")}));

        dialogs_->directoryAttempts = {Path("f5")};
        dialogs_->createAnswers = {true};
        QTest::keyClick(form_.get(), Qt::Key_F5);
        QVERIFY(QFile::exists(Path("f5/result.log")));

        // Esc during the run stops it.
        dialogs_->directoryAttempts = {Path("ctrl-r")};
        dialogs_->createAnswers = {true};
        QTimer::singleShot(0, form_.get(),
                           [&] { QTest::keyClick(form_->Results, Qt::Key_Escape); });
        QTest::keyClick(form_.get(), Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(dialogs_->directoryStarts.size(), 2);
        QCOMPARE(int(form_->LastOutcome()), int(rpq::RunOutcome::Stopped));

        QTest::keyClick(form_.get(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(dialogs_->saveResOpened.size(), size_t(1));
        QCOMPARE(form_->StopAction->shortcut(), QKeySequence(Qt::Key_Escape));
    }

    // The folders last used come back in the next session.
    void foldersAreRememberedBetweenSessions() {
        QVERIFY(QDir().mkpath(Path("packs")));
        QVERIFY(QFile::copy(Path("b.rpq"), Path("packs/b.rpq")));
        QVERIFY(QDir().mkpath(Path("lists")));
        Add({Path("packs/b.rpq")}, rpq::kPacksFilter);
        Run(Path("target"));
        dialogs_->saveLst.push_back(Path("lists/saved.lst"));
        form_->BSaveListClick();
        QVERIFY(QDir().mkpath(Path("reports")));
        SaveResults(Path("reports/r.rtf"), rpq::kRichTextFilter);

        form_.reset();
        auto dialogs = std::make_unique<FakeDialogs>();
        dialogs_ = dialogs.get();
        form_ = std::make_unique<TMainForm>(std::move(dialogs));
        Add({Path("a.rpq")}, rpq::kPacksFilter);
        QCOMPARE(dialogs_->selectLogOpened[0].Folder, Path("packs"));
        form_->BProcessClick();  // cancelled
        QCOMPARE(dialogs_->directoryStarts, QStringList{Path("target")});
        form_->BSaveListClick();
        QCOMPARE(dialogs_->saveLstOpened[0].Folder, Path("lists"));
        form_->SaveLogClick();
        QCOMPARE(dialogs_->saveResOpened[0].Folder, Path("reports"));

        // A folder that is gone is not offered.
        QVERIFY(QDir(Path("target")).removeRecursively());
        form_->SaveLog->setEnabled(true);
        dialogs_->directoryAttempts.clear();
        form_->BProcessClick();
        QCOMPARE(dialogs_->directoryStarts.last(), QDir::currentPath());
    }

    void aboutShowsTheVersion() {
        const QString saved = QCoreApplication::applicationVersion();
        QCoreApplication::setApplicationVersion(QStringLiteral("7.8.9-test"));
        form_->AboutAction->trigger();
        QCoreApplication::setApplicationVersion(saved);
        QCOMPARE(dialogs_->about.size(), size_t(1));
        QCOMPARE(dialogs_->about[0].first, QStringLiteral("About Extract\\Insert Tool"));
        QVERIFY(dialogs_->about[0].second.contains("Version 7.8.9-test"));
        QVERIFY(form_->HelpMenu->actions().contains(form_->AboutAction));
    }

    // The desktop's boxes are wide enough for their whole caption, and the completion box's
    // "Open folder" button answers Yes.
    void desktopBoxesShowWholeCaptions_data() {
        QTest::addColumn<bool>("open");
        QTest::newRow("OK") << false;
        QTest::newRow("Open folder") << true;
    }

    void desktopBoxesShowWholeCaptions() {
        QFETCH(bool, open);
        rpq::QtDialogs desktop(nullptr);
        const QString caption = QStringLiteral("Process status: a caption longer than the text");
        int boxWidth = 0, captionWidth = 0;
        QStringList buttons;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            boxWidth = box->width();
            captionWidth = box->fontMetrics().horizontalAdvance(caption);
            for (QAbstractButton* button : box->buttons())
                buttons << button->text();
            for (QAbstractButton* button : box->buttons()) {
                if ((button->text() == "&Open folder") == open) {
                    button->click();
                    break;
                }
            }
        });
        const bool chosen = desktop.Completed("Done", caption, Path("out"));
        QCOMPARE(chosen, open);
        QVERIFY2(boxWidth > captionWidth + 100, qPrintable(QString::number(boxWidth)));
        QVERIFY(buttons.contains("&Open folder"));
    }

    // The desktop's directory dialog opens on the start folder, expanded, and makes a new folder
    // in it, which a confirmation then takes.
    void directoryDialogMakesNewFolder() {
        QVERIFY(QDir().mkpath(Path("start/inner")));
        rpq::QtDialogs desktop(nullptr);
        QString current;
        bool expanded = false;
        QTimer::singleShot(0, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            QVERIFY(dialog);
            auto* tree = dialog->findChild<QTreeView*>();
            QVERIFY(tree);
            QTRY_VERIFY(tree->currentIndex().isValid() && tree->isExpanded(tree->currentIndex()));
            current = tree->currentIndex().data(QFileSystemModel::FilePathRole).toString();
            expanded = true;
            QPushButton* make = nullptr;
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                if (button->text() == "&New folder...")
                    make = button;
            }
            QVERIFY(make);
            QTimer::singleShot(0, [&] {
                auto* ask = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
                QVERIFY(ask);
                ask->setTextValue(QStringLiteral("made here"));
                ask->accept();
            });
            make->click();
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        QStringList offered;
        const std::optional<QString> chosen =
            desktop.SelectDirectory(Path("start"), [&](const QString& path) {
                offered << path;
                return true;
            });
        QVERIFY(expanded);
        QCOMPARE(current, Path("start"));
        QVERIFY(QFileInfo(Path("start/made here")).isDir());
        QCOMPARE(offered, QStringList{Path("start/made here")});
        QCOMPARE(chosen, std::optional<QString>(Path("start/made here")));
    }

    // A file is added as what its extension names, whatever the filter it was chosen under; the
    // filter decides only for a name without a known extension, and "All supported files"
    // refuses such a name.
    void addTakesTheKindOfTheExtension_data() {
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<int>("filter");
        QTest::addColumn<QStringList>("expected");  // the list afterwards
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("error");  // the start of the error shown, if any
        QTest::newRow("a result log chosen under packs")
            << QStringList{"x.log"} << rpq::kPacksFilter << QStringList{"x.log"} << int(rpq::ikLog)
            << QString();
        QTest::newRow("a pack chosen under result logs")
            << QStringList{"a.rpq", "B.RPQ"} << rpq::kLogsFilter << QStringList{"a.rpq", "B.RPQ"}
            << int(rpq::ikPack) << QString();
        QTest::newRow("a project list chosen under packs")
            << QStringList{"p.lst"} << rpq::kPacksFilter << QStringList{"first.log", "second.log"}
            << int(rpq::ikList) << QString();
        QTest::newRow("packs under all supported files")
            << QStringList{"a.rpq", "b.rpq"} << rpq::kAllInputsFilter
            << QStringList{"a.rpq", "b.rpq"} << int(rpq::ikPack) << QString();
        QTest::newRow("a name without a known extension takes the filter's kind")
            << QStringList{"data.pak"} << rpq::kPacksFilter << QStringList{"data.pak"}
            << int(rpq::ikPack) << QString();
        QTest::newRow("a name without a known extension under all supported files")
            << QStringList{"data.pak"} << rpq::kAllInputsFilter << QStringList{} << 0
            << QStringLiteral("Cannot add ");
        QTest::newRow("kinds mixed in one choice")
            << QStringList{"a.rpq", "x.log"} << rpq::kPacksFilter << QStringList{} << 0
            << QStringLiteral("Cannot add packs, result logs and project lists together");
    }

    void addTakesTheKindOfTheExtension() {
        QFETCH(QStringList, chosen);
        QFETCH(int, filter);
        QFETCH(QStringList, expected);
        QFETCH(int, kind);
        QFETCH(QString, error);
        WriteList("p.lst", "first.log\r\nsecond.log\r\n");
        const auto full = [this](const QStringList& names) {
            QStringList paths;
            for (const QString& name : names)
                paths << Path(name);
            return paths;
        };
        Add(full(chosen), filter);
        QCOMPARE(ListTexts(), full(expected));
        QCOMPARE(int(form_->FKind), kind);
        if (error.isEmpty()) {
            QVERIFY(dialogs_->errors.isEmpty());
            QCOMPARE(form_->SelectLog.FilterIndex, filter);  // the dialog reopens on it
        } else {
            QCOMPARE(dialogs_->errors.size(), 1);
            QVERIFY2(dialogs_->errors[0].startsWith(error), qPrintable(dialogs_->errors[0]));
            QCOMPARE(form_->SelectLog.FilterIndex, rpq::kAllInputsFilter);
        }
    }

    // The format line of a run follows the kind of the list, not the position of the filter it
    // was chosen under ("All supported files" comes first).
    void formatLineFollowsTheKindOfTheList_data() {
        QTest::addColumn<int>("filter");
        QTest::newRow("all supported files") << rpq::kAllInputsFilter;
        QTest::newRow("packs") << rpq::kPacksFilter;
        QTest::newRow("result logs") << rpq::kLogsFilter;
    }

    void formatLineFollowsTheKindOfTheList() {
        QFETCH(int, filter);
        Add({Path("a.rpq")}, filter);
        Run(Path("first"));
        QVERIFY(ReadAll(Path("first/result.log")).startsWith("#Format: RPQ\r\n#Source: "));
        WriteList("project.lst", "first/result.log\r\n");
        Add({Path("project.lst")}, filter);
        Run(Path("second"));
        QVERIFY(dialogs_->errors.isEmpty());
        QVERIFY(QFile::exists(Path("second/a.rpq")));
        QCOMPARE(ReadAll(Path("second/result.log")),
                 QFile::encodeName("#Format: \r\n#Source: " + Path("first/result.log") + "\r\n"));
    }

    // An entry that decodes to another size than its record says ends the run with a warning
    // that names the count and the first entries; their results lines are in the error colour.
    void damagedEntriesEndWithAWarning_data() {
        QTest::addColumn<int>("damaged");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << 1
                             << QStringLiteral(
                                    "Operation complete, but 1 entry had the wrong "
                                    "size: bad0.tga");
        QTest::newRow("two") << 2
                             << QStringLiteral(
                                    "Operation complete, but 2 entries had the wrong "
                                    "size: bad0.tga, bad1.tga");
        QTest::newRow("more than are named")
            << 7
            << QStringLiteral(
                   "Operation complete, but 7 entries had the wrong size: bad0.tga, "
                   "bad1.tga, bad2.tga, bad3.tga, bad4.tga, and 2 more");
    }

    void damagedEntriesEndWithAWarning() {
        QFETCH(int, damaged);
        QFETCH(QString, text);
        PackBuilder pack;
        pack.Add("good.txt", "fine");
        QStringList wrong;
        for (int i = 0; i < damaged; ++i) {
            const std::string name = "bad" + std::to_string(i) + ".tga";
            pack.AddStored(name, rpq::test::RleEncode("short"), 99);
            pack.Add("good" + std::to_string(i) + ".wav", "fine too");
            wrong << QString::fromStdString(name) + " wrong size.";
        }
        pack.Write(Bytes(Path("damaged.rpq")));
        Add({Path("damaged.rpq")}, rpq::kPacksFilter);
        Run(Path("out"));
        QVERIFY(dialogs_->errors.isEmpty());
        QVERIFY(dialogs_->information.empty());  // no "Operation complete!"
        QCOMPARE(dialogs_->warnings.size(), size_t(1));
        QCOMPARE(dialogs_->warnings[0], qMakePair(text, QStringLiteral("Process status:")));
        QCOMPARE(dialogs_->completedFolders, QStringList{Path("out")});
        QCOMPARE(form_->ErrorLines(), wrong);
        QCOMPARE(form_->ResultLines().size(), 1 + 2 * damaged);
        // The damaged entries are written as decoded, and counted.
        QCOMPARE(form_->ExtractedCount(), 1 + 2 * damaged);
        QCOMPARE(ReadAll(Path("out/damaged/TGA/bad0.tga")), QByteArray("short"));
        QCOMPARE(int(form_->LastOutcome()), int(rpq::RunOutcome::Completed));

        // The next run starts afresh: no damage, no colour, the usual box.
        form_->LogList->selectAll();
        form_->BRemLogClick();
        Add({Path("b.rpq")}, rpq::kPacksFilter);
        Run(Path("out2"));
        QCOMPARE(dialogs_->warnings.size(), size_t(1));
        QCOMPARE(dialogs_->information.size(), size_t(1));
        QVERIFY(form_->ErrorLines().isEmpty());
    }

    // Before an extraction writes over files that hold other bytes than it would write (edited
    // since the last extraction), it asks once: Overwrite, Keep existing or Cancel.
    void extractionAsksBeforeOverwritingEdits_data() {
        QTest::addColumn<rpq::OverwriteAnswer>("answer");
        QTest::newRow("overwrite") << rpq::OverwriteAnswer::Overwrite;
        QTest::newRow("keep existing") << rpq::OverwriteAnswer::KeepExisting;
        QTest::newRow("cancel") << rpq::OverwriteAnswer::Cancel;
    }

    void extractionAsksBeforeOverwritingEdits() {
        QFETCH(rpq::OverwriteAnswer, answer);
        Add({Path("a.rpq"), Path("b.rpq")}, rpq::kPacksFilter);
        Run(Path("out"));
        Run(Path("out"));  // the files hold what the run writes: nothing to ask
        QVERIFY(dialogs_->overwriteQuestions.empty());
        QCOMPARE(dialogs_->information.size(), size_t(2));
        for (const QString& name :
             {QStringLiteral("out/a/TXT/readme.txt"), QStringLiteral("out/b/WAV/click.wav")}) {
            QFile edited(Path(name));
            QVERIFY(edited.open(QIODevice::WriteOnly | QIODevice::Truncate));
            edited.write("edited");
        }
        const QStringList lines = form_->ResultLines();

        dialogs_->overwriteAnswers = {answer};
        Run(Path("out"));
        QCOMPARE(dialogs_->overwriteQuestions.size(), size_t(1));
        QCOMPARE(dialogs_->overwriteQuestions[0],
                 qMakePair("2 files in the target differ from what this run would write (edited "
                           "since the last extraction?):\n\n" +
                               Path("out/a/TXT/readme.txt") + "\n" + Path("out/b/WAV/click.wav"),
                           QStringLiteral("Overwrite files")));
        switch (answer) {
            case rpq::OverwriteAnswer::Overwrite:
                QVERIFY(!form_->LastRequest().KeepOldFiles);
                QCOMPARE(ReadAll(Path("out/a/TXT/readme.txt")), QByteArray("hello\r\nworld\r\n"));
                QCOMPARE(dialogs_->information.size(), size_t(3));
                break;
            case rpq::OverwriteAnswer::KeepExisting:
                QVERIFY(form_->LastRequest().KeepOldFiles);
                QCOMPARE(dialogs_->information.size(), size_t(3));
                break;
            case rpq::OverwriteAnswer::Cancel:
                // Nothing runs: the files, the results and the boxes stay as they were.
                QCOMPARE(ReadAll(Path("out/a/TXT/readme.txt")), QByteArray("edited"));
                QCOMPARE(form_->ResultLines(), lines);
                QCOMPARE(dialogs_->information.size(), size_t(2));
                break;
        }
        QVERIFY(dialogs_->errors.isEmpty());
    }

    void emptyPackProgress() {
        Add({Path("empty.rpq")}, rpq::kPacksFilter);
        Run(Path("out"));
        QVERIFY(dialogs_->errors.isEmpty());
        QVERIFY(form_->ResultLines().isEmpty());
        QCOMPARE(form_->Progress->value(), 0);
        QVERIFY(form_->Progress->maximum() > form_->Progress->minimum());  // no busy indicator
        QCOMPARE(ReadAll(Path("out/result.log")),
                 QFile::encodeName("#Format: RPQ\r\n#Source: " + Path("empty.rpq") + "\r\n"));
    }
};

QTEST_MAIN(MainFormTest)
#include "main_form_test.moc"
