// The pack browser driven through its actions with the dialogs replaced: opening, sorting,
// filtering, previews, extraction against the batch extraction of `rpq extract`, the edits and
// Save checked with the core and with `rpq list` and `rpq verify`, and the unsaved question.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
#include <QUrl>

#include "packs/verify.h"
#include "tests/support/pack_builder.h"
#include "tests/support/test_util.h"
#include "toolkit/files.h"
#include "toolkit/folder_mount.h"
#include "ui/browser/browser_feedback.h"
#include "ui/browser/pack_window.h"

using rpq::BrowserDialogs;
using rpq::EntryTableModel;
using rpq::PackWindow;
using rpq::PreviewKind;
using rpq::UnsavedAnswer;
using rpq::test::DecodedEntries;
using rpq::test::PackBuilder;
using rpq::test::ReadFile;
using rpq::test::TempDir;
using rpq::test::WriteFile;

namespace {

// Answers the browser's questions from fields the test sets; records the errors shown.
class FakeBrowserDialogs final : public BrowserDialogs {
  public:
    // Each optional path answers one file dialog. Left empty, the matching method below returns no
    // path, so a test sets it just before the action that asks.
    std::optional<QString> openPack, saveAs, extractFolder, replacement;
    // FilesToAdd returns this list unchanged, so one Add brings in all of these paths at once.
    QStringList addFiles;
    // Stays Cancel until a test sets another answer, so a question a test did not expect leaves
    // the window as it was instead of saving or discarding.
    UnsavedAnswer unsaved = UnsavedAnswer::Cancel;
    // Counts the AskUnsaved calls. The close and open tests expect 1 after an edit and 0 when
    // nothing waits for Save.
    int unsavedAsked = 0;
    bool replaceEntries = false, replaceAnyway = false;  // the answers to both replace questions
    QList<QStringList> replaceQuestions;                 // the names each add asked about
    QStringList replaceWarnings;
    bool replaceChanged = false;  // the answer when an opened file changed
    QStringList changedQuestions;
    bool opens = true;        // whether a program opens a file
    QStringList openedFiles;  // the files given to the desktop to open
    QStringList errors;

    // Each dialog method ignores the text it is given and hands back the field the test set. The
    // window's logic runs with no real dialog on screen.
    std::optional<QString> OpenPack(const QString&) override { return openPack; }
    std::optional<QString> SavePackAs(const QString&) override { return saveAs; }
    std::optional<QString> ExtractFolder(const QString&) override { return extractFolder; }
    std::optional<QString> ReplacementFile(const QString&) override { return replacement; }
    QStringList FilesToAdd(const QString&) override { return addFiles; }
    // The question is counted before it is answered, so a test can tell an unasked question from
    // one answered Cancel.
    UnsavedAnswer AskUnsaved(const QString&) override {
        ++unsavedAsked;
        return unsaved;
    }
    // Records the pack name followed by the clashing names. An add that brings two names the pack
    // already holds records, for example, {"Maps.rpq", "tree.bmp", "added.txt"}.
    bool AskReplaceEntries(const QString& packName, const QStringList& names) override {
        replaceQuestions << (QStringList{packName} + names);
        return replaceEntries;
    }
    // Keeps the warning text so a test can compare it word for word, then gives the answer the
    // test set.
    bool ReplaceAnyway(const QString& warning) override {
        replaceWarnings << warning;
        return replaceAnyway;
    }
    std::optional<OpenWithResult> openWith;  // the program chosen and whether it started
    QList<QStringList> openedWith;           // file and entry name each Open with gave
    // The file and entry are recorded before answering, so the call is seen even when the answer
    // is empty (the chooser cancelled).
    std::optional<OpenWithResult> OpenWith(const QString& file, const QString& entry) override {
        openedWith << QStringList{file, entry};
        return openWith;
    }
    // Keeps the entry name of each question about a changed file, then gives the one answer the
    // test set.
    bool AskReplaceFromChangedFile(const QString& entryName) override {
        changedQuestions << entryName;
        return replaceChanged;
    }
    // The path is recorded whether or not the answer says a program opened it. The error rows set
    // opens to false.
    bool OpenExternally(const QString& file) override {
        openedFiles << file;
        return opens;
    }
    bool openFolder = false;      // the answer to the message after an extraction
    QStringList extractMessages;  // its text each time
    // Joins message and folder as "message | folder", for example "Extracted 2 files into /x/out |
    // /x/out", so one comparison checks both.
    bool OfferOpenFolder(const QString& message, const QString& folder) override {
        extractMessages << message + QStringLiteral(" | ") + folder;
        return openFolder;
    }
    // Errors are only collected. The tests compare the whole list, so any error they did not
    // expect fails them.
    void Error(const QString& text) override { errors << text; }
    rpq::HeldAnswer held = rpq::HeldAnswer::Cancel;  // the answer about an earlier folder's changes
    QStringList heldQuestions;
    // Records the message and gives the held answer, which is Cancel unless a test sets another.
    rpq::HeldAnswer AskHeldChanges(const QString& message) override {
        heldQuestions << message;
        return held;
    }
};

// QString::fromStdString reads the bytes as UTF-8. The tests pass the temporary paths and the
// names this way.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Builds a BMP whose pixel (x, y) is (40x, 60y, 200). The bottom-right pixel of a 4 × 3 picture is
// (120, 120, 200), the colour the image preview test expects.
std::string Bmp(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(40 * x, 60 * y, 200));
    // The picture is encoded in memory through a QBuffer and returned as raw bytes. The same call
    // therefore gives both the entry's content and the file an extraction must produce.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return buffer.data().toStdString();
}

// A WAVE file with one fmt chunk and a data chunk of 200 samples, all 0x80. The preview expects
// "PCM, 1 channel, 8000 Hz, 8 bits, 0.025 s", and 200 samples at 8000 a second last 0.025 s.
std::string Wave() {
    std::string samples(200, '\x80');
    // Writes a 32-bit value least significant byte first; 236 gives EC 00 00 00.
    auto le32 = [](uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                           static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    };
    // The RIFF size counts what follows its own field: "WAVE" (4), the fmt chunk header and body
    // (8 + 16) and the data header (8). That is 36, plus the 200 sample bytes, 236 in all.
    std::string wav = "RIFF" + le32(36 + static_cast<uint32_t>(samples.size())) + "WAVEfmt " +
                      le32(16) + std::string("\x01\x00\x01\x00", 4) + le32(8000) + le32(8000) +
                      std::string("\x01\x00\x08\x00", 4) + "data" +
                      le32(static_cast<uint32_t>(samples.size())) + samples;
    return wav;
}

// Every byte value from 0 to 255 once, in order. The hex preview at offset 0x40 therefore starts
// with byte 0x40, and its text column reads "@ABCDEFGHIJKLMNO".
std::string Binary() {
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

// Compared verbatim in text previews and in extracted and saved files, trailing newline included.
const std::string kReadme = "Hello, pack!\nsecond line\n";
const std::string kCyrillic = "\xcf\xf0\xe8\xe2\xe5\xf2";  // "Привет" in cp1251

// Seven entries of every kind the preview knows, one damaged and one without data.
PackBuilder SamplePack() {
    // The order is fixed because tests rely on entry indices. broken.dat is entry 2 in its error
    // text, and Zeta.TXT is entry 6 in the preview checks.
    PackBuilder pack;
    pack.Add("readme.txt", kReadme)
        .Add("tree.bmp", Bmp(4, 3))
        .AddStored("broken.dat",
                   "\x05"
                   "ab",
                   5)  // a literal record cut short, no end
        .Add("data.bin", Binary())
        .AddEmpty("empty.nul")
        .Add("sound.wav", Wave())
        .Add("Zeta.TXT", kCyrillic);
    return pack;
}

// The same without the damaged entry, for the edits that `rpq verify` checks afterwards.
PackBuilder CleanPack() {
    // Entries 0 to 3 are readme.txt, tree.bmp, data.bin and Zeta.TXT, so the select-all test
    // expects {0, 3} under "*.txt".
    PackBuilder pack;
    pack.Add("readme.txt", kReadme)
        .Add("tree.bmp", Bmp(4, 3))
        .Add("data.bin", Binary())
        .Add("Zeta.TXT", kCyrillic);
    return pack;
}

// The test's handle on one window. The window owns the dialogs object; the raw pointer lets the
// test set answers and read what was recorded.
struct Browser {
    FakeBrowserDialogs* dialogs;
    std::unique_ptr<PackWindow> window;
};

// The dialogs object is made first so its address can be kept before ownership moves into the
// PackWindow constructor.
Browser MakeBrowser() {
    auto dialogs = std::make_unique<FakeBrowserDialogs>();
    FakeBrowserDialogs* raw = dialogs.get();
    return Browser{raw, std::make_unique<PackWindow>(std::move(dialogs))};
}

// Runs `start` and waits for the job it begins; returns its outcome ("" on success).
QString RunJob(PackWindow& window, const std::function<void()>& start) {
    // The spy is attached before start() runs, so a JobFinished emitted inside start() is still
    // recorded.
    QSignalSpy finished(&window, &PackWindow::JobFinished);
    start();
    // Waits only when nothing was recorded yet. On a 30-second timeout it returns a text no job
    // gives, so the caller's comparison fails with a readable value.
    if (finished.isEmpty() && !finished.wait(30000))
        return QStringLiteral("<no job ended>");
    // The first argument of the first emission is the job's outcome. Later emissions, such as the
    // reopen after a Save, are not looked at here.
    return finished.first().first().toString();
}

// Waits until no job runs (a Save reopens the pack in a second job).
bool WaitIdle(PackWindow& window) {
    // Polls Busy() while events run, for up to 30 seconds. It returns false on timeout, so the
    // caller's QVERIFY fails.
    return QTest::qWaitFor([&] { return !window.Busy(); }, 30000);
}

// OpenPack is called inside RunJob so the spy is ready before the opening job can end.
QString Open(PackWindow& window, const std::string& path) {
    return RunJob(window, [&] { window.OpenPack(Q(path)); });
}

// The names of the table's rows, top to bottom.
QStringList Names(const PackWindow& window) {
    // Reads the model row by row, so sorting and filtering show here as the table shows them.
    QStringList names;
    const EntryTableModel* model = window.Model();
    for (int row = 0; row < model->rowCount(); ++row)
        names << model->index(row, EntryTableModel::ColName).data().toString();
    return names;
}

// Chooses the code page `name` (the item's data; the item shows it with its script).
void ChooseCodePage(QComboBox* box, const QString& name) {
    // Looks the item up by its data (the code page name), not by its shown text, which adds the
    // script, as in "cp1251 Cyrillic".
    const int index = box->findData(name);
    // QVERIFY2 returns from this helper only. The caller goes on with the old choice, and its own
    // comparisons then fail.
    QVERIFY2(index >= 0, qPrintable(name));
    box->setCurrentIndex(index);
}

// Returns -1 when the name is not among the shown rows, for example when the filter hides it.
int RowNamed(const PackWindow& window, const QString& name) {
    return static_cast<int>(Names(window).indexOf(name));
}

// Selects the rows of `names` (the first becomes current) and waits for the preview.
bool Select(PackWindow& window, const QStringList& names) {
    // Clears first, so the result is exactly the names given and not added to an earlier
    // selection.
    window.Table->clearSelection();
    for (const QString& name : names) {
        const int row = RowNamed(window, name);
        // A name not shown fails at once, before later names change the selection.
        if (row < 0)
            return false;
        const QModelIndex index = window.Model()->index(row, 0);
        // Only the first name is made current, and the preview follows the current entry. The
        // other names are only added to the selection.
        if (name == names.front())
            window.Table->selectionModel()->setCurrentIndex(
                index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        else
            window.Table->selectionModel()->select(
                index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Polls until the preview of the current entry is ready, for up to 10 seconds.
    return QTest::qWaitFor([&] { return window.PreviewReady(); }, 10000);
}

// The one open-select-wait sequence: opens `path` in the window, waits for the job, selects the
// rows of `names` (the first becomes current) and waits for their preview. Returns what failed,
// empty when every step finished.
QString OpenAndSelect(PackWindow& window, const std::string& path, const QStringList& names) {
    // Stops at the first step that fails and names it. An empty result means the window shows the
    // wanted preview.
    const QString opened = Open(window, path);
    if (!opened.isEmpty())
        return QStringLiteral("open: ") + opened;
    if (!Select(window, names))
        return QStringLiteral("no preview of ") + names.join(QStringLiteral(", "));
    return {};
}

// Reads the names through the core's ListPack, not through the window, so a Save is checked by
// other code than the code that wrote it.
std::vector<std::string> PackNames(const std::string& packPath) {
    std::vector<std::string> names;
    for (const rpq::TPackEntry& e : rpq::ListPack(packPath).Entries)
        names.push_back(e.EntryName());
    return names;
}

// Runs the `rpq` binary; returns its exit status and standard output.
std::pair<int, QString> Rpq(const QStringList& arguments) {
    // RPQ_BINARY holds the path of the command-line tool. It runs in a child process, and only its
    // standard output is read.
    QProcess process;
    process.start(QStringLiteral(RPQ_BINARY), arguments);
    // Waits at most 60 seconds. The callers then compare the exit status, where 0 means success.
    process.waitForFinished(60000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput())};
}

}  // namespace

// Each private slot is one test, run in the order declared. A slot ending in _data supplies rows
// for the slot of the same name, which then runs once per row.
class BrowserTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        // Test mode makes QStandardPaths give test-only locations, so what the tests write is kept
        // apart from the user's own files.
        QStandardPaths::setTestModeEnabled(true);
        // QSettings() with no arguments takes this organization name, so every test and every
        // window below share one settings store.
        QApplication::setOrganizationName(QStringLiteral("rpq-browser-test"));
        // Every test but the grid's own starts with the table, whatever a run before left.
        QSettings().remove(QStringLiteral("browser/thumbnails"));
    }

    void opensThePackIntoTheTable() {
        TempDir dir;
        // The file name becomes the window title once the pack is open.
        const std::string path = dir / "Maps.rpq";
        SamplePack().Write(path);
        Browser b = MakeBrowser();
        QCOMPARE(b.window->windowTitle(), QStringLiteral("Pack browser"));
        QCOMPARE(Open(*b.window, path), QString());
        QCOMPARE(b.window->windowTitle(), QStringLiteral("Maps.rpq"));
        // Rows come in entry order when a pack opens, which lets row n be checked against record n
        // below.
        QCOMPARE(Names(*b.window), QStringList({"readme.txt", "tree.bmp", "broken.dat", "data.bin",
                                                "empty.nul", "sound.wav", "Zeta.TXT"}));
        // Every column of every row against the records the core reads.
        const std::vector<rpq::TPackEntry> records = rpq::ListPack(path).Entries;
        // The table formats numbers with the default locale's separators. Comparing through
        // QLocale keeps the test independent of the machine's locale.
        const QLocale locale;
        const EntryTableModel* model = b.window->Model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const rpq::TPackEntry& r = records[static_cast<size_t>(row)];
            auto cell = [&](int column) { return model->index(row, column).data().toString(); };
            // The index column shows the entry's position, counting from 0.
            QCOMPARE(cell(EntryTableModel::ColIndex), QString::number(row));
            QCOMPARE(cell(EntryTableModel::ColStored), locale.toString(r.PackedSize));
            QCOMPARE(cell(EntryTableModel::ColOffset), locale.toString(r.Offset));
            // An entry without data shows blank decoded and ratio cells, so no ratio is computed
            // over an unpacked size of 0.
            if (r.PackedSize == 0) {
                QCOMPARE(cell(EntryTableModel::ColDecoded), QString());
                QCOMPARE(cell(EntryTableModel::ColRatio), QString());
            } else {
                QCOMPARE(cell(EntryTableModel::ColDecoded), locale.toString(r.UnpackedSize));
                // The ratio is stored size over decoded size, in per cent with one decimal: 50
                // stored bytes of 200 decoded show as "25.0 %".
                QCOMPARE(cell(EntryTableModel::ColRatio),
                         locale.toString(100.0 * r.PackedSize / r.UnpackedSize, 'f', 1) +
                             QStringLiteral(" %"));
            }
        }
        // Row 6 is Zeta.TXT and row 4 is empty.nul. The extension column keeps the letter case of
        // the name.
        QCOMPARE(model->index(6, EntryTableModel::ColExtension).data().toString(),
                 QStringLiteral("TXT"));
        QCOMPARE(model->index(4, EntryTableModel::ColExtension).data().toString(),
                 QStringLiteral("nul"));
    }

    void refusesAPackItCannotRead() {
        TempDir dir;
        const std::string cut = dir / "cut.rpq";
        // Cutting at 300 bytes keeps the start of the pack but not the whole of it.
        WriteFile(cut, SamplePack().Build().substr(0, 300));  // the directory runs past the end
        Browser b = MakeBrowser();
        const QString error = Open(*b.window, cut);
        // The opening error names the file by its name alone, followed by the core's message.
        QVERIFY2(error.startsWith(QStringLiteral("cut.rpq: Stream read error")), qPrintable(error));
        // The same text is shown once as an error and also returned as the job's outcome.
        QCOMPARE(b.dialogs->errors, QStringList{error});
        // A failed open leaves the window as it was: default title, no rows, Save disabled.
        QCOMPARE(b.window->windowTitle(), QStringLiteral("Pack browser"));
        QCOMPARE(b.window->Model()->rowCount(), 0);
        QVERIFY(!b.window->ActSave->isEnabled());
    }

    void sortsOnEveryColumn_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("ascending");
        QTest::newRow("index") << int(EntryTableModel::ColIndex)
                               << QStringList{"readme.txt", "tree.bmp",  "broken.dat", "data.bin",
                                              "empty.nul",  "sound.wav", "Zeta.TXT"};
        // Names sort without regard to case, so Zeta.TXT comes after tree.bmp. A byte order would
        // put the capital Z before every lower-case letter.
        QTest::newRow("name") << int(EntryTableModel::ColName)
                              << QStringList{"broken.dat", "data.bin", "empty.nul", "readme.txt",
                                             "sound.wav",  "tree.bmp", "Zeta.TXT"};
        // Equal extensions keep name order: txt before TXT by name (readme, Zeta).
        QTest::newRow("extension")
            << int(EntryTableModel::ColExtension)
            << QStringList{"data.bin",   "tree.bmp", "broken.dat", "empty.nul",
                           "readme.txt", "Zeta.TXT", "sound.wav"};
    }

    void sortsOnEveryColumn() {
        QFETCH(int, column);
        QFETCH(QStringList, ascending);
        TempDir dir;
        SamplePack().Write(dir / "Maps.rpq");
        Browser b = MakeBrowser();
        // tree.bmp is selected before sorting, so the last check can see the selection keep its
        // entry (entry 1), whatever row it moves to.
        QCOMPARE(OpenAndSelect(*b.window, dir / "Maps.rpq", {"tree.bmp"}), QString());
        b.window->Table->sortByColumn(column, Qt::AscendingOrder);
        QCOMPARE(Names(*b.window), ascending);
        b.window->Table->sortByColumn(column, Qt::DescendingOrder);
        QStringList descending = ascending;
        // Descending must be exactly ascending reversed, so entries with equal keys swap places
        // between the two orders as well.
        std::reverse(descending.begin(), descending.end());
        QCOMPARE(Names(*b.window), descending);
        // The selection follows its entry.
        QCOMPARE(b.window->SelectedEntries(), std::vector<int>{1});
    }

    void sortsNumbersAsNumbers() {
        // Sizes of 9, 10 and 100 bytes would sort 10, 100, 9 as text.
        TempDir dir;
        // Sizes are chosen so that text order and number order differ: 9 and 10 bytes against 100
        // and 1000, plus one entry without data.
        PackBuilder pack;
        pack.Add("a", std::string(100, 'x')).Add("b", "123456789").Add("c", "0123456789");
        pack.Add("d", std::string(1000, 'y')).AddEmpty("e");
        pack.Write(dir / "n.rpq");
        Browser b = MakeBrowser();
        QCOMPARE(Open(*b.window, dir / "n.rpq"), QString());
        // Entries() is indexed by entry number, not by row; EntryAt(row) maps a shown row back to
        // its entry.
        const std::vector<rpq::BrowseEntry>& entries = b.window->Model()->Entries();
        for (int column : {int(EntryTableModel::ColStored), int(EntryTableModel::ColDecoded),
                           int(EntryTableModel::ColRatio), int(EntryTableModel::ColOffset)}) {
            for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
                b.window->Table->sortByColumn(column, order);
                // The key mirrors what each column sorts on. An entry without data gets -1 for
                // decoded size and ratio, so in ascending order it sorts below every real value.
                auto key = [&](int row) -> double {
                    const rpq::BrowseEntry& e = entries[b.window->Model()->EntryAt(row)];
                    switch (column) {
                        case EntryTableModel::ColStored:
                            return e.StoredSize();
                        case EntryTableModel::ColDecoded:
                            return e.HasData() ? e.DecodedSize() : -1;
                        case EntryTableModel::ColRatio:
                            // Stored over decoded, as in the ratio column. Only entries with data
                            // reach the division.
                            return e.HasData() ? double(e.StoredSize()) / e.DecodedSize() : -1;
                        default:
                            return e.Record.Offset;
                    }
                };
                // Each neighbouring pair is checked with <= or >=, so entries with equal keys may
                // stand in either order.
                for (int row = 1; row < b.window->Model()->rowCount(); ++row) {
                    QVERIFY2(order == Qt::AscendingOrder ? key(row - 1) <= key(row)
                                                         : key(row - 1) >= key(row),
                             qPrintable(QStringLiteral("column %1 row %2").arg(column).arg(row)));
                }
            }
        }
        // Decoded sizes 100, 9, 10, 1000 and none.
        b.window->Table->sortByColumn(EntryTableModel::ColDecoded, Qt::AscendingOrder);
        // Ascending by decoded size gives e (no data) first, then b 9, c 10, a 100 and d 1000.
        QCOMPARE(Names(*b.window), QStringList({"e", "b", "c", "a", "d"}));
    }

    void filtersBySubstringOrPattern_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("none") << QString()
                              << QStringList{"readme.txt", "tree.bmp",  "broken.dat", "data.bin",
                                             "empty.nul",  "sound.wav", "Zeta.TXT"};
        // Without pattern characters the filter is a substring test that ignores case, so "TX"
        // finds both txt and TXT.
        QTest::newRow("substring, any case") << "TX" << QStringList{"readme.txt", "Zeta.TXT"};
        // The dot is literal in a substring, so "a.b" matches only inside data.bin.
        QTest::newRow("substring in the middle") << "a.b" << QStringList{"data.bin"};
        // With *, ? or [ ] the filter is a pattern, still without regard to case, as "*.txt"
        // taking Zeta.TXT shows.
        QTest::newRow("pattern") << "*.txt" << QStringList{"readme.txt", "Zeta.TXT"};
        QTest::newRow("pattern with ?") << "t?ee.*" << QStringList{"tree.bmp"};
        QTest::newRow("pattern with a set") << "[bd]*" << QStringList{"broken.dat", "data.bin"};
        // A pattern must match the whole name, so "*.b" finds nothing, though "a.b" as a substring
        // finds data.bin.
        QTest::newRow("a pattern matches whole names") << "*.b" << QStringList{};
        QTest::newRow("nothing") << "zzz" << QStringList{};
    }

    void filtersBySubstringOrPattern() {
        QFETCH(QString, filter);
        QFETCH(QStringList, shown);
        TempDir dir;
        SamplePack().Write(dir / "Maps.rpq");
        Browser b = MakeBrowser();
        QCOMPARE(Open(*b.window, dir / "Maps.rpq"), QString());
        b.window->Filter->setText(filter);
        QCOMPARE(Names(*b.window), shown);
        // Select all selects only the rows the filter shows.
        b.window->Table->selectAll();
        const QString status = b.window->SelectionStatus->text();
        // Both counts are of the shown rows, for example "2 of 2 entries selected" under "*.txt".
        // The status adds a note about hidden entries exactly when fewer than all seven show.
        QVERIFY2(status.startsWith(QStringLiteral("%1 of %1 entries selected").arg(shown.size())),
                 qPrintable(status));
        QCOMPARE(status.contains(QStringLiteral("hidden by the filter")), shown.size() != 7);
    }

    void filteringKeepsTheSelection() {
        TempDir dir;
        SamplePack().Write(dir / "Maps.rpq");
        Browser b = MakeBrowser();
        PackWindow& w = *b.window;
        // Zeta.TXT is named first so it becomes the current entry, which the preview follows.
        QCOMPARE(OpenAndSelect(w, dir / "Maps.rpq", {"Zeta.TXT", "tree.bmp", "readme.txt"}),
                 QString());
        // Maps the selected entry numbers to their names, in entry order.
        auto selectedNames = [&] {
            QStringList names;
            for (int entry : w.SelectedEntries())
                names << QString::fromStdString(w.Model()->Entries()[entry].Name);
            return names;
        };
        // The entries the filter still shows stay selected, the current one stays current.
        w.Filter->setText(QStringLiteral("*.txt"));
        QCOMPARE(Names(w), QStringList({"readme.txt", "Zeta.TXT"}));
        QCOMPARE(selectedNames(), QStringList({"readme.txt", "Zeta.TXT"}));
        // Entry 6 is Zeta.TXT: the preview stays on the current entry although tree.bmp left the
        // view.
        QCOMPARE(w.PreviewedEntry(), 6);
        // Those it hid come back selected when it shows them again.
        w.Filter->setText(QStringLiteral("e"));
        // "e" shows tree.bmp again, and it comes back selected. The order is by entry: readme 0,
        // tree 1, Zeta 6.
        QCOMPARE(selectedNames(), QStringList({"readme.txt", "tree.bmp", "Zeta.TXT"}));
        // With the filter cleared every row shows, and the remembered selection neither grows nor
        // shrinks.
        w.Filter->clear();
        QCOMPARE(selectedNames(), QStringList({"readme.txt", "tree.bmp", "Zeta.TXT"}));
        // A selection made under the filter is the selection from then on.
        w.Filter->setText(QStringLiteral("*.txt"));
        // Select clears and picks afresh under the filter, so the hidden tree.bmp is no longer
        // remembered.
        QVERIFY(Select(w, {"readme.txt"}));
        w.Filter->clear();
        QCOMPARE(selectedNames(), QStringList({"readme.txt"}));
    }

    void statusShowsTheSelection() {
        TempDir dir;
        SamplePack().Write(dir / "Maps.rpq");
        Browser b = MakeBrowser();
        QCOMPARE(
            OpenAndSelect(*b.window, dir / "Maps.rpq", {"readme.txt", "data.bin", "empty.nul"}),
            QString());
        // The expected sums come from the core's records. Entries 0 and 3 are readme.txt and
        // data.bin, and empty.nul adds no bytes.
        const std::vector<rpq::TPackEntry> r = rpq::ListPack(dir / "Maps.rpq").Entries;
        const QLocale locale;
        QCOMPARE(b.window->SelectionStatus->text(),
                 QStringLiteral("3 of 7 entries selected, %1 bytes decoded, %2 stored")
                     .arg(locale.toString(r[0].UnpackedSize + r[3].UnpackedSize),
                          locale.toString(r[0].PackedSize + r[3].PackedSize)));
        // Extraction takes any number of selected entries, while Replace and Rename need exactly
        // one.
        QVERIFY(b.window->ActExtractSelected->isEnabled());
        QVERIFY(!b.window->ActReplace->isEnabled());  // one entry at a time
        QVERIFY(!b.window->ActRename->isEnabled());
    }

    void previewsEachKindOfEntry() {
        TempDir dir;
        PackBuilder pack = SamplePack();
        // A record whose block lies past the end of the pack.
        rpq::test::PackEntrySpec past;
        // Its index is 7, after the seven sample entries, and the error text below names that
        // index.
        past.name = "past.tga";
        past.raw = "whatever";
        // 1 << 20 is 1,048,576 bytes, well past the end of this small pack.
        past.offset = 1 << 20;
        pack.Add(past);
        // A picture the engine reads (TGA, 1 × 2: red above blue) and one Qt's readers read.
        pack.Add("red.tga", std::string{0, 0, 2} + std::string(9, '\0') +
                                std::string("\x01\x00\x02\x00\x18\x20", 6) +
                                std::string("\x00\x00\xff\xff\x00\x00", 6));
        // A 3 × 2 PNG with alpha 128 everywhere, used to check that the preview keeps the alpha
        // channel.
        QImage png(3, 2, QImage::Format_ARGB32);
        png.fill(qRgba(10, 20, 30, 128));
        QBuffer pngBytes;
        pngBytes.open(QIODevice::WriteOnly);
        png.save(&pngBytes, "PNG");
        pack.Add("pic.png", pngBytes.data().toStdString());
        pack.Write(dir / "Maps.rpq");
        Browser b = MakeBrowser();
        QCOMPARE(Open(*b.window, dir / "Maps.rpq"), QString());
        PackWindow& w = *b.window;

        QVERIFY(Select(w, {"readme.txt"}));
        QCOMPARE(w.Preview().Kind, PreviewKind::Text);
        QCOMPARE(w.PreviewText->toPlainText(), Q(kReadme));
        // The text page of the preview stack is the text editor's parent widget.
        QCOMPARE(w.PreviewStack->currentWidget(), w.PreviewText->parentWidget());

        QVERIFY(Select(w, {"tree.bmp"}));
        QCOMPARE(w.Preview().Kind, PreviewKind::Image);
        QCOMPARE(w.Preview().Image.size(), QSize(4, 3));
        // Pixel (3, 2) of Bmp(4, 3) is (40·3, 60·2, 200) = (120, 120, 200).
        QCOMPARE(QColor(w.Preview().Image.pixel(3, 2)), QColor(120, 120, 200));
        // The image widget holds the same image as the decoded preview.
        QCOMPARE(w.PreviewImage->Image(), w.Preview().Image);
        QVERIFY2(w.PreviewSummary->text().startsWith(QStringLiteral("4 × 3 BMP image")),
                 qPrintable(w.PreviewSummary->text()));

        QVERIFY(Select(w, {"data.bin"}));
        QCOMPARE(w.Preview().Kind, PreviewKind::Hex);
        // 256 bytes at 16 a line make 16 lines.
        const QStringList hex = w.PreviewHex->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(hex.size(), 17);  // 16 lines and the empty one after the last newline
        // Each line holds an 8-digit hex offset, two spaces, and two groups of 8 bytes split by an
        // extra space. Then come the bytes as text, with a dot for each byte that does not print;
        // bytes 0 to 15 are all dots.
        QCOMPARE(hex[0],
                 QStringLiteral("00000000  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  "
                                "................"));
        QCOMPARE(hex[4],
                 QStringLiteral("00000040  40 41 42 43 44 45 46 47  48 49 4a 4b 4c 4d 4e 4f  "
                                "@ABCDEFGHIJKLMNO"));

        QVERIFY(Select(w, {"broken.dat"}));
        // A damaged entry shows the core's error in the message label instead of any content.
        QCOMPARE(w.Preview().Kind, PreviewKind::Failed);
        QCOMPARE(w.PreviewMessage->text(), w.Preview().Error);
        QVERIFY2(
            w.Preview().Error.contains(QStringLiteral("entry 2 \"broken.dat\" holds damaged data")),
            qPrintable(w.Preview().Error));

        QVERIFY(Select(w, {"past.tga"}));
        QCOMPARE(w.Preview().Kind, PreviewKind::Failed);
        // Unlike the damaged entry's error, this one is compared whole, including the entry's
        // index and name.
        QCOMPARE(w.Preview().Error,
                 QStringLiteral(
                     "Stream read error (entry 7 \"past.tga\" lies past the end of the pack)"));

        QVERIFY(Select(w, {"empty.nul"}));
        // An entry with no data shows a fixed message, not an empty text or hex view.
        QCOMPARE(w.Preview().Kind, PreviewKind::Empty);
        QCOMPARE(w.PreviewMessage->text(), QStringLiteral("The entry has no data."));

        QVERIFY(Select(w, {"red.tga"}));
        QCOMPARE(w.Preview().Kind, PreviewKind::Image);
        QCOMPARE(w.Preview().Image.size(), QSize(1, 2));
        QCOMPARE(QColor(w.Preview().Image.pixel(0, 0)), QColor(255, 0, 0));
        QCOMPARE(QColor(w.Preview().Image.pixel(0, 1)), QColor(0, 0, 255));
        // "24 bytes" is the whole entry: 3 + 9 + 6 + 6 bytes, as built above.
        QVERIFY2(w.PreviewSummary->text().startsWith(QStringLiteral("1 × 2 TGA image, 24 bytes")),
                 qPrintable(w.PreviewSummary->text()));

        QVERIFY(Select(w, {"pic.png"}));
        QCOMPARE(w.Preview().Kind, PreviewKind::Image);
        QCOMPARE(w.Preview().Image.size(), QSize(3, 2));
        // Checks that the alpha read from the PNG survives into the preview image.
        QVERIFY(w.Preview().Image.hasAlphaChannel());
        QCOMPARE(qAlpha(w.Preview().Image.pixel(2, 1)), 128);
        QVERIFY2(w.PreviewSummary->text().startsWith(QStringLiteral("3 × 2 PNG image")),
                 qPrintable(w.PreviewSummary->text()));

        QVERIFY(Select(w, {"sound.wav"}));
        QCOMPARE(w.Preview().Kind, PreviewKind::Sound);
        QVERIFY(w.PlayButton->isEnabled());
        QCOMPARE(w.SoundFactsLabel->text(),
                 QStringLiteral("PCM, 1 channel, 8000 Hz, 8 bits, 0.025 s"));
        // Play writes the entry to a file first, and that file's bytes must equal the entry's
        // decoded data.
        QTest::mouseClick(w.PlayButton, Qt::LeftButton);
        QVERIFY(!w.SoundFile().isEmpty());
        QCOMPARE(ReadFile(QFile::encodeName(w.SoundFile()).toStdString()), Wave());
        // Either ending is accepted, so the test passes whether or not sound starts on this
        // machine.
        QVERIFY2(w.PreviewSummary->text().endsWith(QStringLiteral("; playing")) ||
                     w.PreviewSummary->text().endsWith(QStringLiteral("to play it on")),
                 qPrintable(w.PreviewSummary->text()));

        // The window is still whole after every kind: a last text preview works.
        QVERIFY(Select(w, {"Zeta.TXT"}));
        QCOMPARE(w.Preview().Kind, PreviewKind::Text);
    }

    void textPreviewFollowsTheCodePage_data() {
        QTest::addColumn<QString>("codePage");
        QTest::addColumn<QString>("text");
        // The same six bytes of kCyrillic, read with three code pages. Each row writes out the
        // text expected from it.
        QTest::newRow("cp1251") << "cp1251" << QStringLiteral("Привет");
        // "auto" reads these bytes as cp1252, as the row's name says.
        QTest::newRow("auto reads cp1252") << "auto" << QStringLiteral("Ïðèâåò");
        QTest::newRow("cp866") << "cp866" << QStringLiteral("╧ЁштхЄ");
    }

    void textPreviewFollowsTheCodePage() {
        QFETCH(QString, codePage);
        QFETCH(QString, text);
        TempDir dir;
        SamplePack().Write(dir / "Maps.rpq");
        Browser b = MakeBrowser();
        QCOMPARE(OpenAndSelect(*b.window, dir / "Maps.rpq", {"Zeta.TXT"}), QString());
        // Choosing a code page decodes the shown text again at once, with no new selection.
        ChooseCodePage(b.window->TextPageBox, codePage);
        QCOMPARE(b.window->PreviewText->toPlainText(), text);
        // The choice holds for the next text entry decoded.
        QVERIFY(Select(*b.window, {"readme.txt"}));
        QVERIFY(Select(*b.window, {"Zeta.TXT"}));
        QCOMPARE(b.window->PreviewText->toPlainText(), text);
    }

    void namesFollowTheirCodePage() {
        TempDir dir;
        PackBuilder pack;
        pack.Add("\xcf\xf0\xe8\xe2\xe5\xf2.txt", "x");  // cp1251 bytes, not UTF-8
        pack.Write(dir / "ru.rpq");
        Browser b = MakeBrowser();
        // The names code page is chosen before the open, so the names are read with it from the
        // start.
        ChooseCodePage(b.window->NamesBox, QStringLiteral("auto"));
        QCOMPARE(Open(*b.window, dir / "ru.rpq"), QString());
        // With "auto", the cp1251 bytes show as cp1252 characters.
        QCOMPARE(Names(*b.window), QStringList{QStringLiteral("Ïðèâåò.txt")});
        ChooseCodePage(b.window->NamesBox, QStringLiteral("cp1251"));
        // Each choice is shown with its script.
        QCOMPARE(b.window->NamesBox->currentText(), QStringLiteral("cp1251 Cyrillic"));
        // The new choice renames the rows at once, without opening the pack again.
        QCOMPARE(Names(*b.window), QStringList{QStringLiteral("Привет.txt")});
        // The choice is stored under names/codePage, so a later window starts with it.
        QCOMPARE(QSettings().value(QStringLiteral("names/codePage")).toString(),
                 QStringLiteral("cp1251"));
        // Set back to auto because every test shares one settings store; otherwise the next window
        // would read names as cp1251.
        ChooseCodePage(b.window->NamesBox, QStringLiteral("auto"));
    }

    void extractsTheSelectionAsTheBatchDoes() {
        TempDir dir;
        const std::string pack = dir / "Maps.rpq";
        SamplePack().Write(pack);
        Browser b = MakeBrowser();
        // Three of the seven entries are selected. broken.dat is left out, so this extraction can
        // succeed.
        QCOMPARE(OpenAndSelect(*b.window, pack, {"tree.bmp", "readme.txt", "Zeta.TXT"}), QString());
        b.dialogs->extractFolder = Q(dir / "mine");
        QCOMPARE(RunJob(*b.window, [&] { b.window->ActExtractSelected->trigger(); }), QString());

        // Folder entries end with '/'. There is one folder named after the pack, and in it one
        // folder per extension in capitals, so readme.txt and Zeta.TXT both go under TXT.
        // result.log sits beside the pack folder.
        const std::set<std::string> expected = {
            "Maps/",     "Maps/TXT/",         "Maps/TXT/readme.txt", "Maps/TXT/Zeta.TXT",
            "Maps/BMP/", "Maps/BMP/tree.bmp", "result.log"};
        QCOMPARE(rpq::test::Tree(dir / "mine"), expected);
        QCOMPARE(ReadFile(dir / "mine/Maps/TXT/readme.txt"), kReadme);
        QCOMPARE(ReadFile(dir / "mine/Maps/BMP/tree.bmp"), Bmp(4, 3));

        // The batch extraction of the same entries writes the same files and the same log.
        const auto [status, out] =
            Rpq({"extract", "-C", Q(dir / "batch"), "--include", "tree.bmp", "--include",
                 "readme.txt", "--include", "Zeta.TXT", Q(pack)});
        // The command is given the same three names with --include and its own output folder, and
        // it must end with status 0.
        QCOMPARE(status, 0);
        QCOMPARE(rpq::test::Tree(dir / "batch"), expected);
        // Each extracted file is compared byte for byte; folders and the log are skipped here.
        for (const std::string& file : expected) {
            if (file.back() == '/' || file == "result.log")
                continue;
            QCOMPARE(ReadFile(dir / ("mine/" + file)), ReadFile(dir / ("batch/" + file)));
        }
        // Each log names its own output folder. Once that path is swapped, the two logs must match
        // exactly.
        QString mine = Q(ReadFile(dir / "mine/result.log"));
        mine.replace(Q(dir / "mine"), Q(dir / "batch"));
        QCOMPARE(mine, Q(ReadFile(dir / "batch/result.log")));
        // An entry left out keeps its line, without a path: a rebuild keeps its stored bytes.
        QVERIFY(!mine.contains(QStringLiteral("broken.dat")));
        // The line for an entry not extracted has nothing after the colon and ends in CR LF.
        QVERIFY(mine.contains(QStringLiteral("#Target ARC(RLE): \r\n")));
        // The status bar and the message offering the folder give the same count of files.
        QCOMPARE(b.window->JobStatus->text(),
                 QStringLiteral("Extracted 3 files into ") + Q(dir / "mine"));
        QCOMPARE(b.dialogs->extractMessages,
                 QStringList{QStringLiteral("Extracted 3 files into ") + Q(dir / "mine") +
                             QStringLiteral(" | ") + Q(dir / "mine")});
        // openFolder is false by default, so nothing is handed to the desktop.
        QCOMPARE(b.dialogs->openedFiles, QStringList());
    }

    void extractsTheSelectedFilesAlone_data() {
        QTest::addColumn<bool>("openFolder");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QStringList>("errors");
        QTest::newRow("closed") << false << true << QStringList();
        QTest::newRow("folder opened") << true << true << QStringList();
        // The folder is to be opened, but opening it fails; the test fills %1 with the folder.
        QTest::newRow("no file manager")
            << true << false << QStringList{QStringLiteral("No file manager here opens %1")};
    }

    void extractsTheSelectedFilesAlone() {
        QFETCH(bool, openFolder);
        QFETCH(bool, opens);
        QFETCH(QStringList, errors);
        TempDir dir;
        const std::string pack = dir / "Maps.rpq";
        SamplePack().Write(pack);
        WriteFile(dir / "new.txt", "pending content\n");
        Browser b = MakeBrowser();
        PackWindow& w = *b.window;
        QCOMPARE(OpenAndSelect(w, pack, {"readme.txt"}), QString());
        // A pending replace is written as Save would write it.
        b.dialogs->replacement = Q(dir / "new.txt");
        w.ActReplace->trigger();
        // empty.nul is selected as well, but it yields no file.
        QVERIFY(Select(w, {"tree.bmp", "readme.txt", "empty.nul"}));
        b.dialogs->extractFolder = Q(dir / "flat/out");
        b.dialogs->openFolder = openFolder;
        b.dialogs->opens = opens;
        QCOMPARE(RunJob(w, [&] { w.ActExtractFlat->trigger(); }), QString());
        // Just the files, no folders of the pack or of extensions, no log; no file for an entry
        // without data.
        QCOMPARE(rpq::test::Tree(dir / "flat/out"),
                 (std::set<std::string>{"readme.txt", "tree.bmp"}));
        // readme.txt holds the pending replacement, not the bytes in the pack.
        QCOMPARE(ReadFile(dir / "flat/out/readme.txt"), std::string("pending content\n"));
        QCOMPARE(ReadFile(dir / "flat/out/tree.bmp"), Bmp(4, 3));
        const QString folder = Q(dir / "flat/out");
        // The count is 2: three entries were selected, and the empty one wrote nothing.
        QCOMPARE(b.dialogs->extractMessages, QStringList{QStringLiteral("Extracted 2 files into ") +
                                                         folder + QStringLiteral(" | ") + folder});
        // The folder goes to OpenExternally only when the answer was yes. With opens false, the
        // error row also expects a message.
        QCOMPARE(b.dialogs->openedFiles, openFolder ? QStringList{folder} : QStringList());
        // The expected error holds %1 for the folder, which is known only once the temporary
        // folder exists.
        for (QString& error : errors)
            error = error.arg(folder);
        QCOMPARE(b.dialogs->errors, errors);
    }

    void extractingAllStopsAtADamagedEntry() {
        TempDir dir;
        SamplePack().Write(dir / "Maps.rpq");
        Browser b = MakeBrowser();
        QCOMPARE(Open(*b.window, dir / "Maps.rpq"), QString());
        b.dialogs->extractFolder = Q(dir / "out");
        // Extract all tries every entry, so it reaches broken.dat, and the job ends with that
        // entry's error.
        const QString error = RunJob(*b.window, [&] { b.window->ActExtractAll->trigger(); });
        // This error starts with the pack's full path, whereas the opening error gives the file
        // name alone.
        QVERIFY2(error.startsWith(Q(dir / "Maps.rpq") + QStringLiteral(": Stream read error")) &&
                     error.contains(QStringLiteral("\"broken.dat\" holds damaged data")),
                 qPrintable(error));
        QCOMPARE(b.dialogs->errors, QStringList{error});
        // No result.log is written when extraction stops at an error.
        QVERIFY(!rpq::FileExists(dir / "out/result.log"));
        // After the failure the window is idle, and Extract all can be used again.
        QVERIFY(!b.window->Busy());
        QVERIFY(b.window->ActExtractAll->isEnabled());
    }

    void editsAndSaves() {
        TempDir dir;
        const std::string pack = dir / "Maps.rpq";
        CleanPack().Write(pack);
        WriteFile(dir / "new readme.txt", "replaced content\n");
        WriteFile(dir / "added.txt", "an added file\n");
        // A file of 70,000 bytes, added below by a drop onto the table.
        WriteFile(dir / "dropped.bin", std::string(70000, 'z'));
        Browser b = MakeBrowser();
        PackWindow& w = *b.window;
        QCOMPARE(Open(w, pack), QString());

        // Replace.
        QVERIFY(Select(w, {"readme.txt"}));
        b.dialogs->replacement = Q(dir / "new readme.txt");
        w.ActReplace->trigger();
        // The title gains a '*' while edits wait for Save.
        QCOMPARE(w.windowTitle(), QStringLiteral("Maps.rpq*"));
        QVERIFY(w.ActSave->isEnabled());
        QVERIFY(Select(w, {"readme.txt"}));  // the preview shows what Save will write
        QCOMPARE(w.PreviewText->toPlainText(), QStringLiteral("replaced content\n"));
        // Add by the button, and by a drop onto the table.
        b.dialogs->addFiles = {Q(dir / "added.txt")};
        w.ActAdd->trigger();
        QMimeData drop;
        drop.setUrls({QUrl::fromLocalFile(Q(dir / "dropped.bin"))});
        // A drop of file URLs with row and column -1 (not onto a row) is accepted and adds the
        // files.
        QVERIFY(w.Model()->canDropMimeData(&drop, Qt::CopyAction, -1, -1, {}));
        QVERIFY(w.Model()->dropMimeData(&drop, Qt::CopyAction, -1, -1, {}));
        // Delete.
        QVERIFY(Select(w, {"data.bin"}));
        // Delete removes the selected data.bin without asking.
        w.ActDelete->trigger();
        // Rename through F2 and the editor.
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QVERIFY(Select(w, {"tree.bmp"}));
        w.Table->setFocus();
        QTest::keyClick(w.Table, Qt::Key_F2);
        // F2 opens an inline QLineEdit inside the table, and that is the editor the name is typed
        // into.
        auto* editor = w.Table->findChild<QLineEdit*>();
        QVERIFY(editor != nullptr);
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("forest.bmp"));
        // Return commits the new name. The comparison below is retried until the row shows it.
        QTest::keyClick(editor, Qt::Key_Return);
        // The renamed entry keeps its place, data.bin is gone, and the added files follow in the
        // order they were added.
        QTRY_COMPARE(Names(w), QStringList({"readme.txt", "forest.bmp", "Zeta.TXT", "added.txt",
                                            "dropped.bin"}));
        QCOMPARE(b.dialogs->errors, QStringList());
        // Every edit so far lives only in the window; the file still has its original bytes.
        QCOMPARE(rpq::test::ReadFile(pack), CleanPack().Build());  // nothing written yet

        QCOMPARE(RunJob(w, [&] { w.ActSave->trigger(); }), QString());
        // RunJob returns when the save job ends, and WaitIdle also waits for the saved pack to be
        // reopened.
        QVERIFY(WaitIdle(w));
        QCOMPARE(w.windowTitle(), QStringLiteral("Maps.rpq"));
        QVERIFY(!w.ActSave->isEnabled());
        QCOMPARE(Names(w),
                 QStringList({"readme.txt", "forest.bmp", "Zeta.TXT", "added.txt", "dropped.bin"}));
        // After the reopen no entry is pending, so the rows come from the saved file.
        QVERIFY(!w.Model()->Entries()[0].Pending());  // read back from the saved pack

        // The core reads the saved pack.
        QCOMPARE(PackNames(pack), (std::vector<std::string>{"readme.txt", "forest.bmp", "Zeta.TXT",
                                                            "added.txt", "dropped.bin"}));
        // The core decodes each entry, and each is compared with what was put in.
        const std::map<std::string, std::string> decoded = DecodedEntries(pack);
        QCOMPARE(decoded.at("readme.txt"), std::string("replaced content\n"));
        QCOMPARE(decoded.at("forest.bmp"), Bmp(4, 3));
        QCOMPARE(decoded.at("Zeta.TXT"), kCyrillic);
        QCOMPARE(decoded.at("added.txt"), std::string("an added file\n"));
        QCOMPARE(decoded.at("dropped.bin"), std::string(70000, 'z'));
        rpq::PackReader saved(pack);
        // VerifyEntries finds no problem in the saved pack.
        QVERIFY(rpq::VerifyEntries(saved).empty());
        // And so does the command.
        const auto [listStatus, listing] = Rpq({"list", "--json", Q(pack)});
        QCOMPARE(listStatus, 0);
        QStringList listed;
        for (const QJsonValue& v : QJsonDocument::fromJson(listing.toUtf8())
                                       .object()
                                       .value(QStringLiteral("entries"))
                                       .toArray())
            listed << v.toObject().value(QStringLiteral("name")).toString();
        QCOMPARE(listed,
                 QStringList({"readme.txt", "forest.bmp", "Zeta.TXT", "added.txt", "dropped.bin"}));
        // `rpq verify` must also exit with 0.
        QCOMPARE(Rpq({"verify", Q(pack)}).first, 0);
    }

    // File > Open as folder: the pack's entries as files that any program changes; Write folder
    // back puts the changes into the pack, and closing the window closes the folder after a last
    // write-back.
    void opensThePackAsAFolder() {
        // The test needs FUSE. Where FUSE is missing the test is skipped, unless
        // RPQ_REQUIRE_FUSE=1, which turns the absence into a failure.
        if (!rpq::FolderMountAvailable()) {
            if (qEnvironmentVariable("RPQ_REQUIRE_FUSE") == QStringLiteral("1"))
                QFAIL("FUSE is required (RPQ_REQUIRE_FUSE=1) and not available here");
            QSKIP("FUSE is not available here (/dev/fuse, fusermount3)");
        }
        TempDir dir;
        const std::string pack = dir / "Maps.rpq";
        CleanPack().Write(pack);
        // The folder goes under the user's runtime folder: one of the test's own.
        const std::string runtime = dir / "runtime";
        std::filesystem::create_directory(runtime);
        // Owner-only permissions, as the XDG rules ask of a runtime folder.
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime));
        // The scope guard restores the old XDG_RUNTIME_DIR however the test ends, including an
        // early return from a failed check.
        const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", runtimeBefore); });

        Browser b = MakeBrowser();
        PackWindow& w = *b.window;
        QCOMPARE(Open(w, pack), QString());
        QVERIFY(w.ActOpenAsFolder->isEnabled());
        // Opening as a folder reports no error and hands the folder to the file manager through
        // OpenExternally.
        w.ActOpenAsFolder->trigger();
        QCOMPARE(b.dialogs->errors, QStringList());
        const std::string folder = w.FolderPath().toStdString();
        // The folder is rpq/ plus the pack's file name, under the runtime folder.
        QCOMPARE(folder, runtime + "/rpq/Maps.rpq");
        QCOMPARE(b.dialogs->openedFiles, QStringList({w.FolderPath()}));  // the file manager
        // The folder is where the pack is edited now.
        for (QAction* action : {w.ActOpenAsFolder, w.ActAdd, w.ActDelete, w.ActOpen})
            QVERIFY2(!action->isEnabled(), qPrintable(action->text()));
        // While the folder is open, Write folder back and Close folder are on, and Open, Add,
        // Delete and a second Open as folder are off.
        QVERIFY(w.ActWriteBack->isEnabled() && w.ActCloseFolder->isEnabled());

        // Each entry shows in the folder as a plain file holding its decoded data.
        QCOMPARE(ReadFile(folder + "/readme.txt"), kReadme);
        WriteFile(folder + "/readme.txt", "edited in the folder\n");
        WriteFile(folder + "/added.txt", "a new file\n");
        // Write back runs as a job, and WaitIdle then waits for the pack to be read again.
        QCOMPARE(RunJob(w, [&] { w.ActWriteBack->trigger(); }), QString());
        QVERIFY(WaitIdle(w));
        QCOMPARE(b.dialogs->errors, QStringList());
        // The new file is appended after the existing entries, and the edited one keeps its place.
        QCOMPARE(PackNames(pack), (std::vector<std::string>{"readme.txt", "tree.bmp", "data.bin",
                                                            "Zeta.TXT", "added.txt"}));
        QCOMPARE(DecodedEntries(pack).at("readme.txt"), std::string("edited in the folder\n"));
        QCOMPARE(Names(w), QStringList({"readme.txt", "tree.bmp", "data.bin", "Zeta.TXT",
                                        "added.txt"}));            // read again
        // Writing back leaves the folder mounted.
        QCOMPARE(w.FolderPath(), QString::fromStdString(folder));  // still open as a folder

        // A file removed from the folder becomes an entry deleted at the next write-back.
        std::filesystem::remove(folder + "/data.bin");
        // The window is shown first so that !isVisible() below can only mean it closed.
        w.show();
        w.close();  // the last write-back, then the folder closes and the window with it
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 30000);
        QCOMPARE(b.dialogs->errors, QStringList());
        QCOMPARE(PackNames(pack),
                 (std::vector<std::string>{"readme.txt", "tree.bmp", "Zeta.TXT", "added.txt"}));
        // FolderPath is empty once the folder is closed.
        QCOMPARE(w.FolderPath(), QString());
        // The pack's held folder is gone as well after the close.
        QVERIFY(!std::filesystem::exists(rpq::HeldFolderOf(pack)));
        // After unmounting, the mount point remains as an empty folder.
        QVERIFY(std::filesystem::is_empty(folder));  // no longer mounted
        QCOMPARE(Rpq({"verify", Q(pack)}).first, 0);
    }

    void undoAndRedoThroughTheEditMenu() {
        TempDir dir;
        const std::string pack = dir / "Maps.rpq";
        CleanPack().Write(pack);
        WriteFile(dir / "new readme.txt", "replaced content\n");
        Browser b = MakeBrowser();
        PackWindow& w = *b.window;
        // Shown and active so that key sequences reach the window's shortcuts.
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QCOMPARE(OpenAndSelect(w, pack, {"data.bin"}), QString());
        // A pack just opened has nothing to undo or redo.
        QVERIFY(!w.ActUndo->isEnabled());
        QVERIFY(!w.ActRedo->isEnabled());
        const QStringList original = {"readme.txt", "tree.bmp", "data.bin", "Zeta.TXT"};

        // Three edits in order: delete data.bin, rename tree.bmp through setData as an editor
        // would, then replace readme.txt.
        w.ActDelete->trigger();
        EntryTableModel* model = w.Model();
        QVERIFY(model->setData(model->index(RowNamed(w, "tree.bmp"), EntryTableModel::ColName),
                               QStringLiteral("forest.bmp")));
        QVERIFY(Select(w, {"readme.txt"}));
        b.dialogs->replacement = Q(dir / "new readme.txt");
        w.ActReplace->trigger();
        QCOMPARE(Names(w), QStringList({"readme.txt", "forest.bmp", "Zeta.TXT"}));
        // The Undo action's text names the latest edit.
        QCOMPARE(w.ActUndo->text(), QStringLiteral("&Undo replace"));

        // The standard shortcuts take the edits back one by one, and do them again.
        QTest::keySequence(&w, QKeySequence(QKeySequence::Undo));
        // One undo takes back the replace. Undo now names the rename, Redo names the replace, and
        // readme.txt is no longer pending.
        QCOMPARE(w.ActUndo->text(), QStringLiteral("&Undo rename"));
        QCOMPARE(w.ActRedo->text(), QStringLiteral("Re&do replace"));
        QVERIFY(!model->Entries()[0].Pending());
        QTest::keySequence(&w, QKeySequence(QKeySequence::Undo));
        QCOMPARE(Names(w), QStringList({"readme.txt", "tree.bmp", "Zeta.TXT"}));
        QTest::keySequence(&w, QKeySequence(QKeySequence::Undo));
        // Undoing every edit brings back the state as opened, so Save is off and the '*' leaves
        // the title.
        QCOMPARE(Names(w), original);
        QVERIFY(!w.ActUndo->isEnabled());
        QVERIFY(!w.ActSave->isEnabled());  // nothing waits for Save
        QCOMPARE(w.windowTitle(), QStringLiteral("Maps.rpq"));

        // Two redos bring back the delete and the rename, and Redo stays on for the replace.
        QTest::keySequence(&w, QKeySequence(QKeySequence::Redo));
        QTest::keySequence(&w, QKeySequence(QKeySequence::Redo));
        QCOMPARE(Names(w), QStringList({"readme.txt", "forest.bmp", "Zeta.TXT"}));
        QCOMPARE(w.windowTitle(), QStringLiteral("Maps.rpq*"));
        QVERIFY(w.ActRedo->isEnabled());
        QCOMPARE(b.dialogs->errors, QStringList());

        // Save writes the edits in effect: the replace undone stays out.
        QCOMPARE(RunJob(w, [&] { w.ActSave->trigger(); }), QString());
        QVERIFY(WaitIdle(w));
        QCOMPARE(PackNames(pack),
                 (std::vector<std::string>{"readme.txt", "forest.bmp", "Zeta.TXT"}));
        // readme.txt keeps its original text because the replace was undone.
        QCOMPARE(DecodedEntries(pack).at("readme.txt"), kReadme);
        QVERIFY(!w.ActUndo->isEnabled());  // the saved pack is read afresh
        QVERIFY(!w.ActRedo->isEnabled());
    }

    // Delete asks nothing and is undone like any edit; every spelling of redo does it again.
    void deleteAsksNothingAndEachRedoKeyRedoes_data() {
        QTest::addColumn<QKeySequence>("redo");
        QTest::newRow("Ctrl+Shift+Z") << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z);
        QTest::newRow("Ctrl+Y") << QKeySequence(Qt::CTRL | Qt::Key_Y);
        // QKeySequence::Redo is the platform's standard redo key, which may equal one of the two
        // rows above.
        QTest::newRow("the desktop's redo") << QKeySequence(QKeySequence::Redo);
    }

    void deleteAsksNothingAndEachRedoKeyRedoes() {
        QFETCH(QKeySequence, redo);
        TempDir dir;
        const std::string pack = dir / "Maps.rpq";
        CleanPack().Write(pack);
        Browser b = MakeBrowser();
        PackWindow& w = *b.window;
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Two entries are selected, and Delete removes both at once.
        QCOMPARE(OpenAndSelect(w, pack, {"data.bin", "Zeta.TXT"}), QString());
        w.Table->setFocus();
        // The status counts the entries shown in the window, before and after the delete.
        QCOMPARE(w.JobStatus->text(), QStringLiteral("4 entries"));
        // The Delete key on the focused table deletes without any dialog; none of the question
        // counters below moves.
        QTest::keyClick(w.Table, Qt::Key_Delete);
        QCOMPARE(Names(w), QStringList({"readme.txt", "tree.bmp"}));
        QCOMPARE(w.JobStatus->text(), QStringLiteral("2 entries"));
        // Nothing stays selected after the delete.
        QCOMPARE(w.SelectionStatus->text(), QStringLiteral("0 of 2 entries selected"));
        QCOMPARE(w.ActUndo->text(), QStringLiteral("&Undo delete"));
        QCOMPARE(b.dialogs->unsavedAsked, 0);
        QCOMPARE(b.dialogs->replaceQuestions, QList<QStringList>());
        QCOMPARE(b.dialogs->replaceWarnings, QStringList());
        QCOMPARE(b.dialogs->errors, QStringList());

        // Ctrl+Z undoes it, and the pack is unmodified again because nothing else was edited.
        QTest::keySequence(&w, QKeySequence(Qt::CTRL | Qt::Key_Z));
        QCOMPARE(Names(w), QStringList({"readme.txt", "tree.bmp", "data.bin", "Zeta.TXT"}));
        QCOMPARE(w.JobStatus->text(), QStringLiteral("4 entries"));
        QVERIFY(!w.Model()->Modified());
        QCOMPARE(w.ActRedo->text(), QStringLiteral("Re&do delete"));
        // Each redo key in the rows does the same thing.
        QTest::keySequence(&w, redo);
        QCOMPARE(Names(w), QStringList({"readme.txt", "tree.bmp"}));
        QVERIFY(w.Model()->Modified());
        // With the only edit redone, nothing is left to redo.
        QVERIFY(!w.ActRedo->isEnabled());
    }

    // What `rpq-window --select NAME PACK` does: the pack opens with that entry selected and
    // previewed.
    void opensWithAnEntrySelected_data() {
        QTest::addColumn<QString>("filter");  // typed before the pack opens
        QTest::addColumn<QString>("select");
        QTest::addColumn<QString>("previewed");  // empty: nothing selected
        QTest::addColumn<QString>("error");
        QTest::newRow("a text entry") << QString() << "readme.txt"
                                      << "readme.txt" << QString();
        QTest::newRow("a picture") << QString() << "tree.bmp"
                                   << "tree.bmp" << QString();
        // data.bin is hidden by "*.txt", yet the window still selects it and clears the filter.
        QTest::newRow("hidden by the filter") << "*.txt"
                                              << "data.bin"
                                              << "data.bin" << QString();
        // Names match with exact case: "zeta.txt" finds nothing, and the error suggests the name
        // that differs only in case.
        QTest::newRow("another letter case")
            << QString() << "zeta.txt" << QString()
            << "no entry \"zeta.txt\" in Maps.rpq; did you mean \"Zeta.TXT\"?";
        QTest::newRow("no such entry")
            << QString() << "gone.tga" << QString() << "no entry \"gone.tga\" in Maps.rpq";
    }

    void opensWithAnEntrySelected() {
        QFETCH(QString, filter);
        QFETCH(QString, select);
        QFETCH(QString, previewed);
        QFETCH(QString, error);
        TempDir dir;
        CleanPack().Write(dir / "Maps.rpq");
        Browser b = MakeBrowser();
        PackWindow& w = *b.window;
        // The filter is typed before the pack opens, as if it stood from an earlier pack.
        w.Filter->setText(filter);
        // The job succeeds even when the name is not found; that case only shows an error.
        QCOMPARE(RunJob(w, [&] { w.OpenPack(Q(dir / "Maps.rpq"), select); }), QString());
        QCOMPARE(b.dialogs->errors, error.isEmpty() ? QStringList() : QStringList{error});
        // The preview is awaited in every row, even when nothing is selected.
        QVERIFY(QTest::qWaitFor([&] { return w.PreviewReady(); }, 10000));
        if (previewed.isEmpty()) {
            QCOMPARE(w.SelectedEntries(), std::vector<int>());
            QCOMPARE(w.PreviewedEntry(), -1);
            return;
        }
        const int entry = w.PreviewedEntry();
        QVERIFY(entry >= 0);
        // The previewed entry is the one asked for, and it alone is selected and current.
        QCOMPARE(Q(w.Model()->Entries()[entry].Name), previewed);
        QCOMPARE(w.SelectedEntries(), std::vector<int>{entry});
        QCOMPARE(w.Table->currentIndex().row(), w.Model()->RowOf(entry));
        // Every entry asked for here has data, so the preview is not the empty one.
        QVERIFY(w.Preview().Kind != PreviewKind::Empty);
        // The filter is cleared only when it hid the entry asked for; otherwise it stays as typed.
        QCOMPARE(w.Filter->text(), filter == "*.txt" ? QString() : filter);
    }

    // The table's context menu holds the actions on the selection, enabled as the menu bar's.
    void contextMenuActsOnTheSelection() {
        TempDir dir;
        CleanPack().Write(dir / "Maps.rpq");
        Browser b = MakeBrowser();
        PackWindow& w = *b.window;
        // The table asks for a custom menu, and TableMenu is that menu.
        QCOMPARE(w.Table->contextMenuPolicy(), Qt::CustomContextMenu);
        QList<QAction*> items;
        // Separators are skipped, so the list compares only the actions and their order.
        for (QAction* action : w.TableMenu->actions()) {
            if (!action->isSeparator())
                items << action;
        }
        QCOMPARE(items, QList<QAction*>({w.ActOpenEntry, w.ActOpenWith, w.ActExtractSelected,
                                         w.ActExtractFlat, w.ActReplace, w.ActRename, w.ActDelete,
                                         w.ActCopyName}));

        QCOMPARE(OpenAndSelect(w, dir / "Maps.rpq", {"tree.bmp", "Zeta.TXT"}), QString());
        // With two entries selected, Copy name and Delete act on both, while Replace and Rename
        // need one.
        QVERIFY(w.ActCopyName->isEnabled());
        QVERIFY(w.ActDelete->isEnabled());
        QVERIFY(!w.ActReplace->isEnabled());  // one entry at a time
        QVERIFY(!w.ActRename->isEnabled());
        // The clipboard is cleared so the comparison cannot pass on text left from before.
        QGuiApplication::clipboard()->clear();
        w.ActCopyName->trigger();
        // The names are joined with newlines.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("tree.bmp\nZeta.TXT"));

        QVERIFY(Select(w, {"readme.txt"}));
        QVERIFY(w.ActReplace->isEnabled());
        QVERIFY(w.ActRename->isEnabled());
        w.ActCopyName->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("readme.txt"));

        w.Table->clearSelection();
        // With nothing selected, the actions on the selection are off.
        QVERIFY(!w.ActCopyName->isEnabled());
        QVERIFY(!w.ActExtractSelected->isEnabled());
    }

    void opensAnEntryInItsProgram_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("replaced");       // replaced by a file first, not yet saved
        QTest::addColumn<bool>("opens");          // a program opens it
        QTest::addColumn<QByteArray>("content");  // of the file opened
        QTest::addColumn<QString>("error");
        QTest::newRow("text") << "readme.txt" << false << true << QByteArray::fromStdString(kReadme)
                              << QString();
        QTest::newRow("a picture")
            << "tree.bmp" << false << true << QByteArray::fromStdString(Bmp(4, 3)) << QString();
        QTest::newRow("the content Save will write")
            << "readme.txt" << true << true << QByteArray("replaced content\n") << QString();
        // When no program opens the file, it is still written with the entry's bytes, and an error
        // is shown.
        QTest::newRow("no program for it")
            << "data.bin" << false << false << QByteArray::fromStdString(Binary())
            << QStringLiteral("No program here opens data.bin");
        // An empty entry writes and opens nothing; only an error is shown.
        QTest::newRow("no data") << "empty.nul" << false << true << QByteArray()
                                 << QStringLiteral("empty.nul holds no data to open");
    }

    void opensAnEntryInItsProgram() {
        QFETCH(QString, entry);
        QFETCH(bool, replaced);
        QFETCH(bool, opens);
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        TempDir dir;
        PackBuilder pack = CleanPack();
        // empty.nul is added to the clean pack for the no-data row.
        pack.AddEmpty("empty.nul");
        pack.Write(dir / "Maps.rpq");
        WriteFile(dir / "new readme.txt", "replaced content\n");
        Browser b = MakeBrowser();
        PackWindow& w = *b.window;
        // Set before the open so the answer is ready when the entry is opened.
        b.dialogs->opens = opens;
        QCOMPARE(OpenAndSelect(w, dir / "Maps.rpq", {entry}), QString());
        if (replaced) {
            b.dialogs->replacement = Q(dir / "new readme.txt");
            w.ActReplace->trigger();
        }
        QVERIFY(w.ActOpenEntry->isEnabled());
        // Enter in the table opens it as the menu does.
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.Table->setFocus();
        // Return on the focused table opens the current entry, as the Open action does.
        QTest::keyClick(w.Table, Qt::Key_Return);
        QCOMPARE(b.dialogs->errors, error.isEmpty() ? QStringList() : QStringList{error});
        // An empty expected content marks the no-data row, where no file is handed out.
        if (content.isEmpty()) {
            QCOMPARE(b.dialogs->openedFiles, QStringList());
            return;
        }
        QCOMPARE(b.dialogs->openedFiles.size(), 1);
        const QString opened = b.dialogs->openedFiles.front();
        // The file handed to the desktop carries the entry's name and holds its decoded bytes, or
        // the pending replacement.
        QCOMPARE(QFileInfo(opened).fileName(), entry);
        QCOMPARE(QByteArray::fromStdString(ReadFile(QFile::encodeName(opened).toStdString())),
                 content);
        // Opening writes only outside the pack, so the pack keeps its bytes.
        QCOMPARE(ReadFile(dir / "Maps.rpq"), pack.Build());  // the pack is left as it was
    }

    void opensAnEntryWithAProgramChosen_data() {
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<bool>("started");
        QTest::addColumn<QString>("error");
        // No program chosen: OpenWith returns nothing, and no error is shown.
        QTest::newRow("cancelled") << false << false << QString();
        QTest::newRow("started") << true << true << QString();
        // A chosen program that fails to start gives an error naming its path.
        QTest::newRow("not started")
            << true << false << QStringLiteral("/opt/viewer could not be started");
    }

    void opensAnEntryWithAProgramChosen() {
        QFETCH(bool, chosen);
        QFETCH(bool, started);
        QFETCH(QString, error);
        TempDir dir;
        CleanPack().Write(dir / "Maps.rpq");
        Browser b = MakeBrowser();
        PackWindow& w = *b.window;
        if (chosen)
            b.dialogs->openWith = BrowserDialogs::OpenWithResult{"/opt/viewer", started};
        QCOMPARE(OpenAndSelect(w, dir / "Maps.rpq", {"tree.bmp"}), QString());
        QVERIFY(w.TableMenu->actions().contains(w.ActOpenWith));
        QVERIFY(w.ActOpenWith->isEnabled());
        w.ActOpenWith->trigger();
        QCOMPARE(b.dialogs->errors, error.isEmpty() ? QStringList() : QStringList{error});
        // OpenWith is asked exactly once in every row, even when the answer is to cancel.
        QCOMPARE(b.dialogs->openedWith.size(), 1);
        QCOMPARE(b.dialogs->openedWith.front().at(1), QStringLiteral("tree.bmp"));
        const QString file = b.dialogs->openedWith.front().at(0);
        // The file given to the chooser holds the entry's decoded bytes.
        QCOMPARE(ReadFile(QFile::encodeName(file).toStdString()), Bmp(4, 3));
        QCOMPARE(b.dialogs->openedFiles, QStringList());  // not the desktop's program
        QVERIFY(Select(w, {"tree.bmp", "readme.txt"}));
        // With two entries selected, Open with is off.
        QVERIFY(!w.ActOpenWith->isEnabled());  // one entry at a time
    }

    // A file Open wrote and another program changed: the entry may take it, once asked.
    void offersTheChangedFileOfAnOpenedEntry_data() {
        QTest::addColumn<bool>("answer");
        QTest::newRow("taken") << true;
        QTest::newRow("declined") << false;
    }

    void offersTheChangedFileOfAnOpenedEntry() {
        QFETCH(bool, answer);
        TempDir dir;
        CleanPack().Write(dir / "Maps.rpq");
        Browser b = MakeBrowser();
        PackWindow& w = *b.window;
        // The answer to the question about a changed file.
        b.dialogs->replaceChanged = answer;
        QCOMPARE(OpenAndSelect(w, dir / "Maps.rpq", {"readme.txt"}), QString());
        // Open writes readme.txt to a file and hands it to the desktop, and the pack stays
        // unmodified.
        w.ActOpenEntry->trigger();
        QCOMPARE(b.dialogs->openedFiles.size(), 1);
        const std::string opened = QFile::encodeName(b.dialogs->openedFiles.front()).toStdString();
        QVERIFY(!w.Model()->Modified());

        // A change made to that file from outside is noticed and asked about once, with the
        // entry's name.
        WriteFile(opened, "edited elsewhere\n");
        QTRY_COMPARE_WITH_TIMEOUT(b.dialogs->changedQuestions, QStringList{"readme.txt"}, 10000);
        // If taken, the file becomes a pending replace; if declined, the pack stays unmodified.
        QCOMPARE(w.Model()->Modified(), answer);
        QCOMPARE(b.dialogs->errors, QStringList());
        if (!answer)
            return;
        QCOMPARE(w.ActUndo->text(), QStringLiteral("&Undo replace"));
        // Changed again: the entry takes that file already, nothing more is asked.
        auto* watcher = w.findChild<QFileSystemWatcher*>();
        QVERIFY(watcher != nullptr);
        // Qt calls a signal's connections in the order they were made, so when the spy sees the
        // change the window has already handled it.
        QSignalSpy changed(watcher, &QFileSystemWatcher::fileChanged);  // heard after the window
        WriteFile(opened, "edited twice\n");
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 10000);
        // The second change is taken without a new question.
        QCOMPARE(b.dialogs->changedQuestions.size(), 1);
        QCOMPARE(RunJob(w, [&] { w.ActSave->trigger(); }), QString());
        QVERIFY(WaitIdle(w));
        // Save writes the file's latest content.
        QCOMPARE(DecodedEntries(dir / "Maps.rpq").at("readme.txt"), std::string("edited twice\n"));
    }

    void selectAllSelectsWhatTheFilterShows() {
        TempDir dir;
        CleanPack().Write(dir / "Maps.rpq");
        Browser b = MakeBrowser();
        PackWindow& w = *b.window;
        QVERIFY(!w.ActSelectAll->isEnabled());  // no pack yet
        QCOMPARE(Open(w, dir / "Maps.rpq"), QString());
        w.ActSelectAll->trigger();
        // These are entry numbers, not rows: all four entries.
        QCOMPARE(w.SelectedEntries(), std::vector<int>({0, 1, 2, 3}));
        w.Filter->setText(QStringLiteral("*.txt"));
        w.ActSelectAll->trigger();
        // Under "*.txt" only readme.txt (0) and Zeta.TXT (3) are selected.
        QCOMPARE(w.SelectedEntries(), std::vector<int>({0, 3}));
    }

    void remembersTheRecentPacks() {
        // Cleared first because the settings store is shared and earlier tests opened packs.
        QSettings().remove(QStringLiteral("browser/recentPacks"));
        TempDir dir;
        std::vector<std::string> packs;
        for (int i = 0; i < 10; ++i) {
            packs.push_back(dir / ("Pack" + std::to_string(i) + ".rpq"));
            CleanPack().Write(packs.back());
        }
        // Collects the menu's action texts, "&1 path" and so on, where & marks the digit as the
        // item's shortcut.
        auto recentTexts = [](const PackWindow& window) {
            QStringList texts;
            for (QAction* action : window.RecentMenu->actions())
                texts << action->text();
            return texts;
        };
        {
            Browser b = MakeBrowser();
            QVERIFY(!b.window->RecentMenu->isEnabled());  // nothing opened yet
            // Opening Pack0 again moves it back to the top instead of listing it twice.
            for (const std::string& pack : {packs[0], packs[1], packs[0]})
                QCOMPARE(Open(*b.window, pack), QString());
            QVERIFY(b.window->RecentMenu->isEnabled());
            QCOMPARE(recentTexts(*b.window),
                     QStringList({"&1 " + Q(packs[0]), "&2 " + Q(packs[1])}));
            // A pack that cannot be read is not remembered.
            QVERIFY(!Open(*b.window, dir / "missing.rpq").isEmpty());
            // The missing pack fails to open, and the list stays at two.
            QCOMPARE(recentTexts(*b.window).size(), 2);
        }
        // Another window lists them, and opens one from the menu.
        Browser b = MakeBrowser();
        PackWindow& w = *b.window;
        // A new window reads the list from the settings.
        QCOMPARE(recentTexts(w), QStringList({"&1 " + Q(packs[0]), "&2 " + Q(packs[1])}));
        // Item 1 is Pack1, and opening it from the menu moves it to the top.
        QCOMPARE(RunJob(w, [&] { w.RecentMenu->actions().at(1)->trigger(); }), QString());
        QCOMPARE(w.PackPath(), Q(packs[1]));
        QCOMPARE(recentTexts(w).first(), "&1 " + Q(packs[1]));
        // Eight at most, the oldest dropped.
        for (const std::string& pack : packs)
            QCOMPARE(Open(w, pack), QString());
        // After all ten are opened in order, Pack9 is first and Pack2 eighth: i = 9 gives "&1" and
        // i = 2 gives "&8", and Pack0 and Pack1 are dropped.
        QStringList expected;
        for (int i = 9; i >= 2; --i)
            expected << QStringLiteral("&%1 ").arg(10 - i) + Q(packs[i]);
        QCOMPARE(recentTexts(w), expected);
    }

    void remembersTheLayoutOnClose() {
        // The whole browser group is removed, so no earlier layout, thumbnail choice or recent
        // list carries over.
        QSettings().remove(QStringLiteral("browser"));
        // The values are read from the first window before it closes, to compare with the second.
        QList<int> splitter;
        int nameWidth = 0;
        QSize size;
        {
            Browser b = MakeBrowser();
            PackWindow& w = *b.window;
            w.show();
            // The window must be exposed before the resize and the splitter sizes take effect.
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.resize(820, 530);
            w.Splitter->setSizes({300, 500});
            w.Table->setColumnWidth(EntryTableModel::ColName, 333);
            w.Table->horizontalHeader()->setSortIndicator(EntryTableModel::ColName,
                                                          Qt::DescendingOrder);
            // The resize may land later, so the size is polled before it is read.
            QTRY_COMPARE(w.size(), QSize(820, 530));
            // The splitter's actual sizes are kept, not the 300 and 500 asked for, since the
            // splitter may adjust them.
            splitter = w.Splitter->sizes();
            nameWidth = w.Table->columnWidth(EntryTableModel::ColName);
            size = w.size();
            // Closing stores the layout; close returns true because nothing waits for Save.
            QVERIFY(w.close());
        }
        QCOMPARE(nameWidth, 333);
        Browser b = MakeBrowser();
        PackWindow& w = *b.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The new window comes back with the size, splitter sizes and Name width of the closed
        // one.
        QCOMPARE(w.size(), size);
        QCOMPARE(w.Splitter->sizes(), splitter);
        QCOMPARE(w.Table->columnWidth(EntryTableModel::ColName), 333);
        // The sort is not kept: a pack opens in its own order.
        QCOMPARE(w.Table->horizontalHeader()->sortIndicatorSection(),
                 static_cast<int>(EntryTableModel::ColIndex));
    }

    void hexLinesFillThePane() {
        TempDir dir;
        SamplePack().Write(dir / "Maps.rpq");
        Browser b = MakeBrowser();
        PackWindow& w = *b.window;
        // A wide window and a wide preview pane leave room for more than 16 bytes a line.
        w.resize(1800, 600);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.Splitter->setSizes({300, 1500});
        QCOMPARE(OpenAndSelect(w, dir / "Maps.rpq", {"data.bin"}), QString());
        // 256 bytes: more than 16 a line in a wide pane, in groups of 8.
        QStringList lines = w.PreviewHex->toPlainText().split(QLatin1Char('\n'));
        // The second line's offset is the number of bytes a line; "00000020" reads as 32.
        const int perLine = lines[1].left(8).toInt(nullptr, 16);
        // Between 17 and 64 bytes, in whole groups of 8.
        QVERIFY2(perLine > 16 && perLine <= 64 && perLine % 8 == 0, qPrintable(lines[1]));
        // The line count is ceil(256 / perLine) plus the empty part after the last newline; at 32
        // a line that is 8 + 1 = 9.
        QCOMPARE(lines.size(), (256 + perLine - 1) / perLine + 1);
        // The third group starts right after the second, in the same layout.
        QVERIFY2(lines[0].startsWith(QStringLiteral(
                     "00000000  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  10 11 ")),
                 qPrintable(lines[0]));
        // The longest line fits the pane.
        const QFontMetrics metrics(w.PreviewHex->font());
        // The first line is as long as any, and it must fit the pane's visible width.
        QVERIFY(metrics.horizontalAdvance(lines[0]) <= w.PreviewHex->viewport()->width());
        // Narrower, fewer a line, and never fewer than 16.
        w.Splitter->setSizes({1500, 300});
        // After the splitter change the text is laid out again. The check is retried until 16
        // lines plus the empty part show.
        QTRY_COMPARE(w.PreviewHex->toPlainText().split(QLatin1Char('\n')).size(), 17);
        lines = w.PreviewHex->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(lines[1],
                 QStringLiteral("00000010  10 11 12 13 14 15 16 17  18 19 1a 1b 1c 1d 1e 1f  "
                                "................"));
    }

    void hasItsOwnIcon() {
        Browser b = MakeBrowser();
        // The icon is a Qt resource at this path.
        QVERIFY(QFile::exists(QStringLiteral(":/browser/icon.svg")));
        QVERIFY(!b.window->windowIcon().isNull());
        const QImage icon = b.window->windowIcon().pixmap(64, 64).toImage();
        // At 64 × 64 the point checked below is (38, 14): 64 · 76 / 128 and 64 · 28 / 128.
        QVERIFY(!icon.isNull());
        // The glass is white in the middle of the icon's upper right.
        QCOMPARE(icon.pixelColor(icon.width() * 76 / 128, icon.height() * 28 / 128),
                 QColor(Qt::white));
    }

    void thumbnailViewShowsThePictures() {
        // Removes the whole browser group, so the window starts with the table and no stored
        // layout.
        QSettings().remove(QStringLiteral("browser"));
        // Runs however the test ends, so later windows start with the table again.
        const auto tableAgain =
            qScopeGuard([] { QSettings().remove(QStringLiteral("browser/thumbnails")); });
        TempDir dir;
        const std::string path = dir / "Maps.rpq";
        // An 8 × 8 picture, red left and blue right, and the same in green and blue. No two
        // neighbouring bytes are equal, so both are stored as the same number of literal bytes
        // and the second pack holds its picture at the same place.
        auto tga = [](char r, char g) {
            std::string bytes = std::string{0, 0, 2} + std::string(9, '\0') +
                                std::string("\x08\x00\x08\x00\x20\x28", 6);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    bytes += x < 4 ? std::string{'\x01', g, r, '\xff'}
                                   : std::string("\xfe\x01\x02\xff", 4);
            return bytes;
        };
        // Writes the pack to the same path each time, so the second write replaces the first.
        auto write = [&](char r, char g) {
            PackBuilder pack;
            pack.Add("readme.txt", kReadme).Add("tree.tga", tga(r, g)).Add("data.bin", Binary());
            pack.Write(path);
        };
        write('\xfe', '\x02');
        Browser b = MakeBrowser();
        PackWindow& w = *b.window;
        // Large enough for all three entries to be visible in the grid.
        w.resize(900, 600);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(Open(w, path), QString());
        QVERIFY(!w.ThumbnailsShown());
        QCOMPARE(w.ThumbnailOf(1), nullptr);  // none is decoded for the table

        // Switching to the grid stores the choice and decodes thumbnails for the visible items.
        w.ActThumbnails->trigger();
        QVERIFY(w.ThumbnailsShown());
        QCOMPARE(w.EntryViews->currentWidget(), static_cast<QWidget*>(w.Thumbs));
        QCOMPARE(QSettings().value(QStringLiteral("browser/thumbnails")).toBool(), true);
        // Waits until no thumbnail work runs and every visible thumbnail is ready.
        QTRY_VERIFY(w.ThumbnailsIdle() && w.VisibleThumbnailsReady());
        // All three entries are visible rows.
        QCOMPARE(w.Thumbs->VisibleRows(), (std::vector<int>{0, 1, 2}));
        const rpq::Thumbnail* tree = w.ThumbnailOf(1);
        QVERIFY(tree != nullptr);
        QCOMPARE(tree->Kind, rpq::ThumbnailKind::Image);
        QCOMPARE(tree->Image.Width, 8);
        // A pixel value packs red, green, blue and alpha from the high byte down, as the drawn
        // colours below confirm: 0xFE0201FF is an opaque (254, 2, 1).
        QCOMPARE(tree->Image.Pixel(1, 1), 0xFE0201FFu);
        QCOMPARE(tree->Image.Pixel(6, 6), 0x0201FEFFu);
        // Text and binary entries get kinds of their own instead of a picture.
        QCOMPARE(w.ThumbnailOf(0)->Kind, rpq::ThumbnailKind::Text);
        QCOMPARE(w.ThumbnailOf(2)->Kind, rpq::ThumbnailKind::Binary);
        // The grid draws it where its item is, enlarged 8 times with its pixels kept square.
        auto drawn = [&](int x, int y) {
            const QRect item = w.Thumbs->visualRect(w.Model()->index(1, EntryTableModel::ColName));
            const QRect picture = rpq::ThumbnailView::PictureRect(item, QSize(8, 8));
            const QImage shot = w.Thumbs->viewport()->grab().toImage();
            const int scale = picture.width() / 8;
            return shot.pixelColor(picture.left() + x * scale + scale / 2,
                                   picture.top() + y * scale + scale / 2);
        };
        QCOMPARE(drawn(1, 1), QColor(254, 2, 1));
        QCOMPARE(drawn(6, 6), QColor(2, 1, 254));
        // A 100 × 100 item gives a 64 × 64 picture: 8 times the 8 × 8 source, not the 12 times
        // that would fit.
        QCOMPARE(rpq::ThumbnailView::PictureRect(QRect(0, 0, 100, 100), QSize(8, 8)).size(),
                 QSize(64, 64));

        // The grid and the table share their selection.
        w.Thumbs->selectionModel()->setCurrentIndex(
            w.Model()->index(1, EntryTableModel::ColName),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // Choosing in the grid selects the same entry in the table.
        QCOMPARE(w.SelectedEntries(), std::vector<int>{1});
        QVERIFY(w.Table->selectionModel()->isRowSelected(1));

        // The pack written again with other content at the same places: nothing of the pack
        // before is shown.
        const rpq::ThumbnailKey before = rpq::ThumbnailKeyOf(w.Model()->Entries()[1]);
        write('\x02', '\xfe');
        QCOMPARE(Open(w, path), QString());
        // The second pack puts its picture at the same place and size, so its key equals the
        // first.
        QVERIFY(rpq::ThumbnailKeyOf(w.Model()->Entries()[1]) == before);
        QTRY_VERIFY(w.ThumbnailsIdle() && w.VisibleThumbnailsReady());
        // The new pixels are shown all the same: (1, 1) is now (2, 254, 1).
        QCOMPARE(w.ThumbnailOf(1)->Image.Pixel(1, 1), 0x02FE01FFu);
        // The grid's drawing is retried until it shows the new colour.
        QTRY_COMPARE(drawn(1, 1), QColor(2, 254, 1));

        // The choice is kept for the next window, and the table comes back.
        {
            // A new window started while the setting is true opens in the grid, with the action
            // checked.
            Browser again = MakeBrowser();
            QVERIFY(again.window->ThumbnailsShown());
            QVERIFY(again.window->ActThumbnails->isChecked());
        }
        // Turning the grid off brings the table back and stores false.
        w.ActThumbnails->trigger();
        QVERIFY(!w.ThumbnailsShown());
        QCOMPARE(w.EntryViews->currentWidget(), static_cast<QWidget*>(w.Table));
        QCOMPARE(QSettings().value(QStringLiteral("browser/thumbnails")).toBool(), false);
    }

    void saveAsLeavesThePackAsItWas() {
        TempDir dir;
        const std::string pack = dir / "Maps.rpq";
        CleanPack().Write(pack);
        Browser b = MakeBrowser();
        PackWindow& w = *b.window;
        QCOMPARE(OpenAndSelect(w, pack, {"data.bin"}), QString());
        // data.bin is deleted, then the pack is saved under another name.
        w.ActDelete->trigger();
        b.dialogs->saveAs = Q(dir / "Copy.rpq");
        QCOMPARE(RunJob(w, [&] { w.ActSaveAs->trigger(); }), QString());
        QVERIFY(WaitIdle(w));
        // The original file keeps every byte.
        QCOMPARE(ReadFile(pack), CleanPack().Build());
        QCOMPARE(PackNames(dir / "Copy.rpq"),
                 (std::vector<std::string>{"readme.txt", "tree.bmp", "Zeta.TXT"}));
        // The window now works on the copy, so its title and path follow Save as.
        QCOMPARE(w.windowTitle(), QStringLiteral("Copy.rpq"));
        QCOMPARE(w.PackPath(), Q(dir / "Copy.rpq"));
    }

    void refusesBadNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        // The message quotes the name with control characters escaped, so a tab shows as \t.
        const QString unsafe = QStringLiteral(
            "Unsafe entry name %1 for Maps.rpq: a name must not be empty, \".\" or \"..\", nor "
            "hold '/' or control characters");
        QTest::newRow("empty") << QString() << unsafe.arg(QStringLiteral("\"\""));
        QTest::newRow("a folder in it") << "a/b.txt" << unsafe.arg(QStringLiteral("\"a/b.txt\""));
        QTest::newRow("dot dot") << ".." << unsafe.arg(QStringLiteral("\"..\""));
        QTest::newRow("a tab") << "a\tb" << unsafe.arg(QStringLiteral("\"a\\tb\""));
        // A name the pack already holds is refused as well.
        QTest::newRow("taken") << "readme.txt"
                               << QStringLiteral("Maps.rpq already holds an entry \"readme.txt\"");
        // 200 ASCII letters make 200 bytes, one over the limit of 199.
        const QString longName(200, QLatin1Char('n'));
        QTest::newRow("200 bytes")
            << longName
            << QStringLiteral(
                   "Entry name \"%1\" for Maps.rpq has 200 bytes; a pack holds at most 199")
                   .arg(longName);
    }

    void refusesBadNames() {
        QFETCH(QString, name);
        QFETCH(QString, error);
        TempDir dir;
        CleanPack().Write(dir / "Maps.rpq");
        Browser b = MakeBrowser();
        QCOMPARE(Open(*b.window, dir / "Maps.rpq"), QString());
        EntryTableModel* model = b.window->Model();
        // The rename goes through setData on the Name cell, as a committed editor does.
        const QModelIndex cell =
            model->index(RowNamed(*b.window, "tree.bmp"), EntryTableModel::ColName);
        // A refused name returns false, shows one error, and leaves the cell, the modified state
        // and the title as they were.
        QVERIFY(!model->setData(cell, name));
        QCOMPARE(b.dialogs->errors, QStringList{error});
        QCOMPARE(cell.data().toString(), QStringLiteral("tree.bmp"));
        QVERIFY(!model->Modified());
        QCOMPARE(b.window->windowTitle(), QStringLiteral("Maps.rpq"));
        // A name of 199 bytes fits.
        QVERIFY(model->setData(cell, QString(199, QLatin1Char('m'))));
        // The accepted rename marks the pack modified.
        QCOMPARE(b.window->windowTitle(), QStringLiteral("Maps.rpq*"));
    }

    void addingANameThePackHoldsAsksFirst() {
        TempDir dir;
        CleanPack().Write(dir / "Maps.rpq");
        WriteFile(dir / "tree.bmp", Bmp(2, 2));
        WriteFile(dir / "added.txt", "an added file\n");
        Browser b = MakeBrowser();
        PackWindow& w = *b.window;
        QCOMPARE(Open(w, dir / "Maps.rpq"), QString());

        // A new name alone asks nothing.
        w.AddPaths({Q(dir / "added.txt")});
        // added.txt clashes with nothing, so no question is asked.
        QCOMPARE(b.dialogs->replaceQuestions, QList<QStringList>());
        // The status counts what the add did; nothing is written until Save.
        QCOMPARE(w.JobStatus->text(), QStringLiteral("1 added, 0 replaced (written on Save)"));

        // Declined: nothing is added, not even the new name beside it.
        WriteFile(dir / "more.txt", "more\n");
        const QStringList before = Names(w);
        // tree.bmp clashes with the pack and added.txt with the entry just added. The question
        // lists both in the order given, after the pack's name.
        w.AddPaths({Q(dir / "more.txt"), Q(dir / "tree.bmp"), Q(dir / "added.txt")});
        QCOMPARE(b.dialogs->replaceQuestions,
                 QList<QStringList>({{"Maps.rpq", "tree.bmp", "added.txt"}}));
        // Declining drops the whole add, including more.txt, which clashed with nothing.
        QCOMPARE(Names(w), before);
        // The Undo text still names the first add: the declined add made no edit, and Redo stays
        // off.
        QCOMPARE(w.ActUndo->text(), QStringLiteral("&Undo add"));
        QVERIFY(!w.ActRedo->isEnabled());

        // Accepted: the entries of those names take the files, the new one is added.
        b.dialogs->replaceEntries = true;
        // This time tree.bmp is replaced and more.txt is appended.
        w.AddPaths({Q(dir / "more.txt"), Q(dir / "tree.bmp")});
        // This is the second question, so the count of questions is now 2.
        QCOMPARE(b.dialogs->replaceQuestions.size(), 2);
        QCOMPARE(w.JobStatus->text(), QStringLiteral("1 added, 1 replaced (written on Save)"));
        QCOMPARE(Names(w), before + QStringList{"more.txt"});
        QCOMPARE(b.dialogs->errors, QStringList());
        QCOMPARE(RunJob(w, [&] { w.ActSave->trigger(); }), QString());
        QVERIFY(WaitIdle(w));
        // After Save, the core reads the replaced picture and the new file.
        QCOMPARE(DecodedEntries(dir / "Maps.rpq").at("tree.bmp"), Bmp(2, 2));
        QCOMPARE(DecodedEntries(dir / "Maps.rpq").at("more.txt"), std::string("more\n"));
    }

    void replacingATgaWithOtherBytesWarns_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("warning");  // empty: no warning
        QTest::addColumn<bool>("replaced");
        // Bytes the TGA check accepts, so the first row replaces without a warning.
        const QByteArray tga = QByteArray("\0\0\x02\0\0\0\0\0\0\0\0\0\x01\0\x01\0\x20\x08", 18) +
                               QByteArray("\x10\x20\x30\xff", 4);
        // The warning names both the new file and the entry it would replace.
        const QString warning =
            QStringLiteral("new.bin is not a TGA picture; the game reads grass.tga as one");
        // A TGA replacement asks nothing, so this row's answer is never used.
        QTest::newRow("a TGA replaces at once") << "grass.tga" << tga << false << QString() << true;
        QTest::newRow("other bytes, replaced all the same")
            << "grass.tga" << QByteArray::fromStdString(Bmp(2, 2)) << true << warning << true;
        // Declined, the entry stays as it was and there is nothing to undo.
        QTest::newRow("other bytes, cancelled")
            << "grass.tga" << QByteArray("text") << false << warning << false;
        // Only a .tga entry is checked; readme.txt takes BMP bytes without a warning.
        QTest::newRow("another kind of entry takes anything")
            << "readme.txt" << QByteArray::fromStdString(Bmp(2, 2)) << false << QString() << true;
    }

    void replacingATgaWithOtherBytesWarns() {
        QFETCH(QString, entry);
        QFETCH(QByteArray, content);
        QFETCH(bool, answer);
        QFETCH(QString, warning);
        QFETCH(bool, replaced);
        TempDir dir;
        PackBuilder pack = CleanPack();
        // The old content is not a picture, yet a TGA replacement gets no warning, so the check
        // looks at the new file.
        pack.Add("grass.tga", "old picture");
        pack.Write(dir / "Maps.rpq");
        WriteFile(dir / "new.bin", content.toStdString());
        Browser b = MakeBrowser();
        PackWindow& w = *b.window;
        QCOMPARE(OpenAndSelect(w, dir / "Maps.rpq", {entry}), QString());
        b.dialogs->replacement = Q(dir / "new.bin");
        b.dialogs->replaceAnyway = answer;
        w.ActReplace->trigger();
        QCOMPARE(b.dialogs->replaceWarnings,
                 warning.isEmpty() ? QStringList() : QStringList{warning});
        // The modified state and the Undo action both follow whether the replace happened.
        QCOMPARE(w.Model()->Modified(), replaced);
        QCOMPARE(w.ActUndo->isEnabled(), replaced);
        QCOMPARE(b.dialogs->errors, QStringList());
    }

    // Save edits the pack in place: a read-only pack is not replaced, and the window says why.
    void saveLeavesAReadOnlyPackAndSaysWhy() {
        TempDir dir;
        CleanPack().Write(dir / "Maps.rpq");
        const std::string before = ReadFile(dir / "Maps.rpq");
        WriteFile(dir / "tree.bmp", Bmp(2, 2));
        // Mode 0444: readable by all, writable by none.
        std::filesystem::permissions(dir / "Maps.rpq", std::filesystem::perms(0444));
        Browser b = MakeBrowser();
        // The add of tree.bmp clashes with the pack's entry, and answering yes makes it a pending
        // replace.
        b.dialogs->replaceEntries = true;
        QCOMPARE(Open(*b.window, dir / "Maps.rpq"), QString());
        b.window->AddPaths({Q(dir / "tree.bmp")});
        // The message gives the full path and the file's mode in octal.
        const QString error =
            Q(dir / "Maps.rpq") + QStringLiteral(" is write-protected by its mode 0444");
        // The Save job ends with that message as its outcome, and the message is shown once.
        QCOMPARE(RunJob(*b.window, [&] { b.window->ActSave->trigger(); }), error);
        QCOMPARE(b.dialogs->errors, QStringList{error});
        // The pack is unchanged, and the edit still waits for Save.
        QCOMPARE(ReadFile(dir / "Maps.rpq"), before);
        QVERIFY(b.window->Model()->Modified());
    }

    void dragsDecodedFilesOut() {
        TempDir dir;
        SamplePack().Write(dir / "Maps.rpq");
        Browser b = MakeBrowser();
        QCOMPARE(Open(*b.window, dir / "Maps.rpq"), QString());
        EntryTableModel* model = b.window->Model();
        // One index per row, in varied columns; each index stands for its row's entry.
        const QModelIndexList picked = {model->index(RowNamed(*b.window, "readme.txt"), 0),
                                        model->index(RowNamed(*b.window, "tree.bmp"), 1),
                                        model->index(RowNamed(*b.window, "empty.nul"), 0)};
        // The caller owns the QMimeData the model returns, and the unique_ptr deletes it.
        std::unique_ptr<QMimeData> mime(model->mimeData(picked));
        QVERIFY(mime != nullptr);
        // Each entry with data becomes a file URL named after the entry and holding its decoded
        // bytes.
        const QList<QUrl> urls = mime->urls();
        QCOMPARE(urls.size(), 2);  // an entry without data gives no file
        QCOMPARE(urls[0].fileName(), QStringLiteral("readme.txt"));
        QCOMPARE(ReadFile(QFile::encodeName(urls[0].toLocalFile()).toStdString()), kReadme);
        QCOMPARE(urls[1].fileName(), QStringLiteral("tree.bmp"));
        QCOMPARE(ReadFile(QFile::encodeName(urls[1].toLocalFile()).toStdString()), Bmp(4, 3));
        // The table does not take its own drag back as files to add.
        QVERIFY(!model->canDropMimeData(mime.get(), Qt::CopyAction, -1, -1, {}));
        // A damaged entry cannot be dragged; the reason is shown.
        std::unique_ptr<QMimeData> none(
            model->mimeData({model->index(RowNamed(*b.window, "broken.dat"), 0)}));
        // A drag of broken.dat gives null and one error carrying the core's reason.
        QVERIFY(none == nullptr);
        QCOMPARE(b.dialogs->errors.size(), 1);
        QVERIFY(b.dialogs->errors.front().contains(QStringLiteral("holds damaged data")));
    }

    void asksAboutUnsavedEditsOnClose_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<bool>("saved");
        QTest::newRow("cancel") << int(UnsavedAnswer::Cancel) << false << false;
        QTest::newRow("discard") << int(UnsavedAnswer::Discard) << true << false;
        QTest::newRow("save") << int(UnsavedAnswer::Save) << true << true;
    }

    void asksAboutUnsavedEditsOnClose() {
        QFETCH(int, answer);
        QFETCH(bool, closed);
        QFETCH(bool, saved);
        TempDir dir;
        const std::string pack = dir / "Maps.rpq";
        CleanPack().Write(pack);
        Browser b = MakeBrowser();
        PackWindow& w = *b.window;
        QCOMPARE(Open(w, pack), QString());
        w.show();
        w.close();  // nothing to save: no question
        QCOMPARE(b.dialogs->unsavedAsked, 0);
        // Shown again because the close above hid it.
        w.show();
        QVERIFY(Select(w, {"data.bin"}));
        w.ActDelete->trigger();
        // The answer for this row takes effect at the next close.
        b.dialogs->unsaved = static_cast<UnsavedAnswer>(answer);
        w.close();
        QCOMPARE(b.dialogs->unsavedAsked, 1);
        // With Save, the save and reopen jobs must finish before the checks.
        QVERIFY(WaitIdle(w));
        if (closed)
            QTRY_VERIFY(!w.isVisible());
        // Cancel leaves the window open, while Discard and Save close it.
        QCOMPARE(!w.isVisible(), closed);
        // Only Save writes the delete, leaving 3 entries instead of 4.
        QCOMPARE(PackNames(pack).size(), saved ? size_t(3) : size_t(4));
        // Discard closes, but the model still holds its edit. After Save the pack is read afresh
        // and is unmodified, and Cancel keeps the edit.
        QCOMPARE(w.Model()->Modified(), !closed || answer == int(UnsavedAnswer::Discard));
    }

    void asksAboutUnsavedEditsBeforeOpeningAnother_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("shown");
        QTest::newRow("cancel") << int(UnsavedAnswer::Cancel) << "First.rpq*";
        QTest::newRow("discard") << int(UnsavedAnswer::Discard) << "Second.rpq";
        QTest::newRow("save") << int(UnsavedAnswer::Save) << "Second.rpq";
    }

    void asksAboutUnsavedEditsBeforeOpeningAnother() {
        QFETCH(int, answer);
        QFETCH(QString, shown);
        TempDir dir;
        CleanPack().Write(dir / "First.rpq");
        // The second pack differs, so the title shows which pack the window ended on.
        SamplePack().Write(dir / "Second.rpq");
        Browser b = MakeBrowser();
        PackWindow& w = *b.window;
        QCOMPARE(OpenAndSelect(w, dir / "First.rpq", {"data.bin"}), QString());
        // Deleting data.bin leaves an edit in First.rpq before another pack is asked for.
        w.ActDelete->trigger();
        b.dialogs->unsaved = static_cast<UnsavedAnswer>(answer);
        b.dialogs->openPack = Q(dir / "Second.rpq");
        // Open with an edit waiting asks the unsaved question once.
        w.ActOpen->trigger();
        QVERIFY(WaitIdle(w));
        // Cancel keeps First.rpq with its edit, while Discard and Save open Second.rpq.
        QTRY_COMPARE(w.windowTitle(), shown);
        QCOMPARE(b.dialogs->unsavedAsked, 1);
        // Only Save writes First.rpq, leaving 3 entries.
        QCOMPARE(PackNames(dir / "First.rpq").size(),
                 answer == int(UnsavedAnswer::Save) ? size_t(3) : size_t(4));
    }

    void closingDuringAJobWaitsForIt() {
        TempDir dir;
        PackBuilder pack;
        // 2000 entries of 300 bytes, so extracting all still runs when close is called.
        for (int i = 0; i < 2000; ++i)
            pack.Add("entry" + std::to_string(i) + ".txt", std::string(300, char('a' + i % 26)));
        pack.Write(dir / "Big.rpq");
        Browser b = MakeBrowser();
        PackWindow& w = *b.window;
        QCOMPARE(Open(w, dir / "Big.rpq"), QString());
        w.show();
        b.dialogs->extractFolder = Q(dir / "out");
        // Attached before the trigger, so the end of the job is seen however soon it comes.
        QSignalSpy finished(&w, &PackWindow::JobFinished);
        w.ActExtractAll->trigger();
        // While the job runs, Stop is on and Save and Open are off.
        QVERIFY(w.Busy());
        QVERIFY(w.StopButton->isEnabled());
        QVERIFY(!w.ActSave->isEnabled() && !w.ActOpen->isEnabled());
        // A close during the job does not close the window.
        w.close();
        QVERIFY(w.isVisible());  // not while the worker runs
        QVERIFY(finished.wait(30000));
        const QString outcome = finished.first().first().toString();
        // Closing may stop the job ("Stopped") or let it finish (empty outcome); either way the
        // window then closes.
        QVERIFY2(outcome == QStringLiteral("Stopped") || outcome.isEmpty(), qPrintable(outcome));
        QTRY_VERIFY(!w.isVisible());
        // A stopped extraction leaves no result.log, a finished one a whole one.
        QCOMPARE(rpq::FileExists(dir / "out/result.log"), outcome.isEmpty());
    }

    void feedbackCrossesThreads() {
        // Used without any window, with its signals spied on directly.
        rpq::BrowserFeedback feedback;
        QSignalSpy progress(&feedback, &rpq::BrowserFeedback::ProgressChanged);
        QSignalSpy messages(&feedback, &rpq::BrowserFeedback::MessageChanged);
        // Every call comes from another thread, and the spies count what the main thread gets.
        std::thread worker([&] {
            // 20,001 progress calls in all.
            for (int i = 0; i <= 20000; ++i)
                feedback.Progress(i, 20000);
            feedback.CurrentMessage("Decompressing a.txt from Maps.rpq ...");
            feedback.Results("a.txt decompressed sucessfully.");
            feedback.EntryDone(rpq::EntryOutcome::Written, "a.txt");
            feedback.EntryDone(rpq::EntryOutcome::WrongSize, "b.txt");
            feedback.EntryDone(rpq::EntryOutcome::KeptExisting, "c.txt");
            feedback.RequestStop();
        });
        worker.join();
        // The checks are retried while events run, so signals delivered later in the main thread
        // also count.
        QTRY_COMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(),
                 QStringLiteral("Decompressing a.txt from Maps.rpq ..."));
        // 20,001 calls give 1001 signals, one per thousandth from 0 to 1000.
        QCOMPARE(progress.size(), 1001);  // once per thousandth, not once per entry
        QCOMPARE(progress.last().first().toInt(), 1000);
        // A stop asked for from the worker is seen from the main thread.
        QVERIFY(feedback.StopRequested());
        // Files written whole or of the wrong size count; a file left standing does not.
        QCOMPARE(feedback.FilesWritten(), int64_t(2));
        // Reset clears the stop request and the count of files written.
        feedback.Reset();
        QVERIFY(!feedback.StopRequested());
        QCOMPARE(feedback.FilesWritten(), int64_t(0));
    }
};

// QTEST_MAIN creates the application object and runs every test slot of BrowserTest.
QTEST_MAIN(BrowserTest)
#include "browser_test.moc"
