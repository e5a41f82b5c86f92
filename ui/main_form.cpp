/*
 * Builds the main window for batch runs over packs, result logs or a project list, and drives a
 * run from it. The input list is filled through the open dialog or by dropping files, with every
 * entry of one kind held in FKind. BProcessClick asks for a target, builds a RunRequest, asks
 * about packs and files it would replace, then calls RunBatch. During the run, WindowFeedback
 * writes the status label, progress bar and coloured results pane, and pumps the event loop so
 * Stop and the close box keep working. The flags running_, stopTag_ and closePending_ tie the run,
 * Stop, Exit and closeEvent together. The constructor must call CreateControls, then CreateMenu,
 * then FormCreate, because each step uses what the one before made.
 */
#include "ui/main_form.h"

#include "ui/browser/pack_window.h"

#include <algorithm>
#include <climits>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "batch/preflight.h"
#include "batch/result_log.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/string_list.h"
#include "ui/rtf_writer.h"

// The tool-button pictures live in a resource of this library.
static void InitPictures() {
    // Registers the resource named icons so the ":/icons/..." paths in Picture resolve;
    // CreateControls and PicturesThatCannotBeDrawn both call this before they look up any picture.
    Q_INIT_RESOURCE(icons);
}

namespace rpq {

namespace {

// The starting size, also used to centre the window: on an available desktop of 1920x1080 the
// centre is (960,540), so the top-left corner goes to (960-344, 540-226) = (616,314).
constexpr int kWidth = 688;
constexpr int kHeight = 453;
// The doubled backslash in the literal is one backslash in the text; the caption titles the
// window, the About box and the stop-and-quit question.
const QString kCaption = QStringLiteral("Extract\\Insert Tool");

// Settings keys of the folders last used.
const QString kInputsFolder = QStringLiteral("folders/inputs");
// Each key is read by Folder when a dialog opens and written by RememberFolder after the choice is
// used; the inputs key is written once AddInputs has passed its replace question, even if reading
// the files then fails.
const QString kListFolder = QStringLiteral("folders/list");
const QString kResultsFolder = QStringLiteral("folders/results");
const QString kTargetFolder = QStringLiteral("folders/target");

// Paths cross between the core's byte strings and Qt text with the file-name encoding, so
// FromBytes and ToBytes round-trip a path; the explicit size is needed because a string_view
// carries no terminating NUL.
QString FromBytes(std::string_view bytes) {
    return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// Inverse of FromBytes: turns a QString path into the bytes the core functions take.
std::string ToBytes(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

// Used only for showing paths in tooltips and messages; stored paths keep their own separators.
QString Native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QIcon Picture(const QString& name) {
    // Drawn as vectors, so they stay sharp at any scale; the disabled form is the style's.
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(name));
}

// The label EntryDelegate draws at the right of each row through kKindRole; ikNone and any other
// kind give an empty string, which the delegate takes as no label.
QString KindName(TInputKind kind) {
    switch (kind) {
        case ikPack:
            return QStringLiteral("pack");
        case ikLog:
            return QStringLiteral("log");
        case ikList:
            return QStringLiteral("project list");
        default:
            return {};
    }
}

// What the list holds, for a question: "3 packs", "1 log".
QString Holding(int count, TInputKind kind) {
    // Called only when the list is not empty. Holding(3, ikPack) gives "3 packs". The default
    // branch covers ikList and any other kind, worded as result logs of a project list.
    switch (kind) {
        case ikPack:
            return count == 1 ? QStringLiteral("1 pack") : QStringLiteral("%1 packs").arg(count);
        case ikLog:
            return count == 1 ? QStringLiteral("1 result log")
                              : QStringLiteral("%1 result logs").arg(count);
        default:
            return count == 1 ? QStringLiteral("1 result log of a project list")
                              : QStringLiteral("%1 result logs of a project list").arg(count);
    }
}

// The default branch covers ikLog and any kind not named, ikNone included.
QString Chosen(TInputKind kind) {
    switch (kind) {
        case ikPack:
            return QStringLiteral("the chosen packs");
        case ikList:
            return QStringLiteral("the logs of the chosen project list");
        default:
            return QStringLiteral("the chosen result logs");
    }
}

// The kind of input a filter of the input dialog stands for; ikNone for all supported files.
TInputKind KindOfFilter(int filter) {
    // Any filter index other than the three named, such as the all-supported-files filter, gives
    // ikNone, so the file's extension alone decides its kind in AddFilesOfKind.
    switch (filter) {
        case kPacksFilter:
            return ikPack;
        case kListsFilter:
            return ikList;
        case kLogsFilter:
            return ikLog;
        default:
            return ikNone;
    }
}

// Singular only for exactly one: 0 gives "0 entries", 2 gives "2 entries".
QString Entries(qsizetype count) {
    return count == 1 ? QStringLiteral("1 entry") : QStringLiteral("%1 entries").arg(count);
}

// The first few of `names`, one after another with `separator`, and how many more there are.
constexpr qsizetype kNamesShown = 5;
// With kNamesShown at 5 and names a to g joined by ", ", this gives "a, b, c, d, e, and 2 more".
// Five or fewer names are all shown, and an empty list gives an empty string.
QString FirstOf(const QStringList& names, const QString& separator) {
    QString text = names.mid(0, kNamesShown).join(separator);
    if (names.size() > kNamesShown)
        text += separator + QStringLiteral("and %1 more").arg(names.size() - kNamesShown);
    return text;
}

// What the completion box adds for a run with damaged entries: "2 entries had the wrong size:
// a.tga, b.wav", and the same for entries whose damaged stored data a rebuild kept.
QString DamageSummary(const std::vector<std::pair<EntryOutcome, QString>>& damaged) {
    // Any outcome other than WrongSize goes into keptDamaged; EntryDone only records WrongSize and
    // KeptDamaged. Two wrong sizes and one kept give "2 entries had the wrong size: a.tga, b.wav;
    // 1 entry kept damaged stored data: c.dds". With no damage the result is empty, which
    // BProcessClick reads as a clean run.
    QStringList wrongSize, keptDamaged;
    for (const auto& [outcome, name] : damaged)
        (outcome == EntryOutcome::WrongSize ? wrongSize : keptDamaged) << name;
    const QString separator = QStringLiteral(", ");
    QStringList parts;
    if (!wrongSize.isEmpty()) {
        parts << QStringLiteral("%1 had the wrong size: %2")
                     .arg(Entries(wrongSize.size()), FirstOf(wrongSize, separator));
    }
    if (!keptDamaged.isEmpty()) {
        parts << QStringLiteral("%1 kept damaged stored data: %2")
                     .arg(Entries(keptDamaged.size()), FirstOf(keptDamaged, separator));
    }
    return parts.join(QStringLiteral("; "));
}

// A label that shows its text shortened in the middle when the text is wider than the label,
// with the whole text as its tooltip; it keeps the whole text and shortens it again on resizing.
class ElidedLabel final : public QLabel {
  public:
    // The Ignored horizontal policy lets a long message shrink with the window instead of widening
    // it; 40 pixels keeps some text visible.
    explicit ElidedLabel(QWidget* parent) : QLabel(parent) {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(40);
    }
    // The whole text is stored before eliding, so every later resize shortens it again from the
    // full text rather than from an already shortened one.
    void SetFullText(const QString& text) {
        full_ = text;
        Elide();
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        Elide();
    }

  private:
    void Elide() {
        setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(0, width())));
        // The text is shortened only when it differs from full_, and only then does the tooltip
        // show the whole text.
        setToolTip(text() == full_ ? QString() : full_);
    }
    // The whole text; text() holds only the shortened form that fits the current width.
    QString full_;
};

// Draws each entry of the input list as its path, shortened in the middle, and its kind at the
// right edge in a quieter colour.
class EntryDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // A kind of "pack" that is 28 pixels wide gives kindWidth 40, so the path's rectangle ends 40
    // pixels before the row's right edge and is elided there. The kind is drawn right-aligned with
    // a 6 pixel margin, which leaves about 6 pixels between the path and the kind.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QString kind = index.data(kKindRole).toString();
        const int kindWidth = kind.isEmpty() ? 0 : option.fontMetrics.horizontalAdvance(kind) + 12;
        QStyleOptionViewItem path = option;
        path.rect.setRight(option.rect.right() - kindWidth);
        // The background and selection span the whole row.
        QStyleOptionViewItem row = option;
        // The row is drawn first with its text removed, so the background, selection and focus
        // cover the full width; then the base paint draws only the path in the narrowed rectangle.
        initStyleOption(&row, index);
        row.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &row, painter, widget);
        QStyledItemDelegate::paint(painter, path, index);
        if (kindWidth == 0)
            return;
        // The painter is shared by every item, so its pen is saved and restored to keep this
        // colour from reaching later items.
        painter->save();
        const bool selected = option.state & QStyle::State_Selected;
        QColor colour = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        // The kind uses the text colour of the row's state at part opacity: 0.85 on a selected row
        // and 0.55 otherwise, so it reads quieter than the path.
        colour.setAlphaF(selected ? 0.85f : 0.55f);
        painter->setPen(colour);
        painter->drawText(option.rect.adjusted(0, 0, -6, 0), Qt::AlignRight | Qt::AlignVCenter,
                          kind);
        painter->restore();
    }
};

// The local files a drag carries; empty when it carries anything else too.
QStringList DraggedFiles(const QMimeData* data) {
    // A null mime data or one without URLs gives an empty list. Any non-local URL empties the
    // whole result, so a drag that mixes local files with links is refused whole rather than in
    // part.
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            return {};
        files << url.toLocalFile();
    }
    return files;
}

}  // namespace

// Renders each of the five tool-bar pictures at 16x16 and looks for a pixel with alpha above 128,
// stopping at the first it finds. It returns the names for which no such pixel exists, and an
// empty list when all five draw.
QStringList PicturesThatCannotBeDrawn() {
    InitPictures();
    QStringList missing;
    for (const char* name : {"add", "save_list", "remove", "run", "exit"}) {
        // Drawn means some opaque pixels: without the plugin the icon is null or stays empty.
        const QImage image = Picture(QLatin1String(name)).pixmap(QSize(16, 16)).toImage();
        bool drawn = false;
        for (int y = 0; y < image.height() && !drawn; ++y) {
            for (int x = 0; x < image.width() && !drawn; ++x)
                drawn = qAlpha(image.pixel(x, y)) > 128;
        }
        if (!drawn)
            missing << QLatin1String(name);
    }
    return missing;
}

// The window's side of the core's feedback: the status label, the progress bar and the results
// pane, with the event loop run once per entry so the window stays live. The files an extraction
// writes are counted beside "Extracted:"; damaged entries are kept for the completion box and
// their lines shown in the error colour.
class WindowFeedback final : public Feedback {
  public:
    // Owned by the form through feedback_ and released in FormDestroy, so the reference it holds
    // never outlives the form; it reads and writes the form's run state directly.
    explicit WindowFeedback(TMainForm& form) : form_(form) {}

    void CurrentMessage(std::string_view text) override {
        // The cast holds because CreateControls makes CurrentMessage an ElidedLabel; going through
        // SetFullText keeps eliding and the tooltip working.
        static_cast<ElidedLabel*>(form_.CurrentMessage)->SetFullText(FromBytes(text));
    }

    void Progress(int64_t position, int64_t maximum) override {
        // An empty pack or log gives a maximum below 1: an empty bar, not an error.
        const int top = static_cast<int>(std::clamp<int64_t>(maximum, 1, INT_MAX));
        form_.Progress->setRange(0, top);
        form_.Progress->setValue(static_cast<int>(std::clamp<int64_t>(position, 0, top)));
    }

    void Results(std::string_view line) override {
        // Each core line is appended uncoloured; EntryDone may then recolour it when the entry
        // turns out damaged.
        form_.AppendResult(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())),
                           false);
    }

    void EntryDone(EntryOutcome outcome, std::string_view name) override {
        // Both Written and WrongSize produced a file, so both count toward "Extracted:", but only
        // while extracting_ is ikPack, that is, between BeginInput and FinishInput of a pack run.
        const bool written = outcome == EntryOutcome::Written || outcome == EntryOutcome::WrongSize;
        if (written && form_.extracting_ == ikPack)
            form_.SetExtracted(form_.extracted_ + 1);
        // Both damaged outcomes recolour the line and record the name for the completion box;
        // DamageSummary later sorts them into the two groups.
        if (outcome == EntryOutcome::WrongSize || outcome == EntryOutcome::KeptDamaged) {
            // The entry's results line came just before.
            form_.MarkLastResultAsError();
            form_.damaged_.emplace_back(
                outcome, QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
        }
    }

    void ClearResults() override { form_.Results->clear(); }

    // The kind passed on is the whole run's, taken from lastRequest_, which BProcessClick sets
    // before RunBatch; the input name is not used.
    void InputBegins(std::string_view) override { form_.BeginInput(form_.lastRequest_.FKind); }
    void InputEnds(std::string_view) override { form_.FinishInput(); }

    // While events are handled here, input reaches the window mid-run: BProcessClick returns at
    // once while running_ is set, eventFilter refuses drops, and closeEvent asks instead of
    // closing.
    void ProcessMessages() override { QCoreApplication::processEvents(); }

    bool StopRequested() const override { return form_.StopRequested(); }

  private:
    TMainForm& form_;
};

// Dialogs given by the caller are used as they are; a null pointer falls back to QtDialogs
// parented to this window. CreateMenu needs the buttons and layout from CreateControls, and
// FormCreate needs the widgets that the feedback writes to.
TMainForm::TMainForm(std::unique_ptr<Dialogs> dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window),
      dialogs_(dialogs ? std::move(dialogs) : std::make_unique<QtDialogs>(this)) {
    CreateControls();
    CreateMenu();
    FormCreate();
}

TMainForm::~TMainForm() {
    // Runs while the child widgets still exist, because the destructor body runs before the
    // QWidget base deletes its children.
    FormDestroy();
}

void TMainForm::CreateControls() {
    InitPictures();
    setWindowTitle(kCaption);
    setWindowIcon(Picture(QStringLiteral("run")));
    resize(kWidth, kHeight);
    setMinimumSize(480, 320);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Only Add and Exit start enabled; the other buttons wait for AddInputs to fill the list. Each
    // menu command reaches the same handler by clicking its button.
    const auto makeToolButton = [this](const QString& picture, const QString& tip, bool enabled,
                                       void (TMainForm::*handler)()) {
        auto* button = new QToolButton(ToolBar1);
        button->setIcon(Picture(picture));
        button->setAutoRaise(true);
        button->setToolTip(tip);
        button->setFocusPolicy(Qt::TabFocus);
        button->setEnabled(enabled);
        connect(button, &QToolButton::clicked, this, handler);
        ToolBar1->addWidget(button);
        return button;
    };
    BAddLog = makeToolButton(QStringLiteral("add"),
                             QStringLiteral("Add packs, result logs or a project list (Ctrl+O)"),
                             true, &TMainForm::BAddLogClick);
    BSaveList = makeToolButton(QStringLiteral("save_list"),
                               QStringLiteral("Save the list as a project list"), false,
                               &TMainForm::BSaveListClick);
    BRemLog = makeToolButton(QStringLiteral("remove"),
                             QStringLiteral("Remove the selected entries (Delete)"), false,
                             &TMainForm::BRemLogClick);
    BProcess = makeToolButton(QStringLiteral("run"),
                              QStringLiteral("Run: extract the packs or insert from the logs into "
                                             "a target folder (F5, Ctrl+R)"),
                              false, &TMainForm::BProcessClick);
    BExit = makeToolButton(QStringLiteral("exit"), QStringLiteral("Exit (Ctrl+Q)"), true,
                           &TMainForm::BExitClick);

    // The code page of the packs' entry names, kept between sessions.
    ToolBar1->addSeparator();
    auto* namesLabel = new QLabel(QStringLiteral(" &Names: "), ToolBar1);
    ToolBar1->addWidget(namesLabel);
    CodePageBox = new QComboBox(ToolBar1);
    CodePageBox->setObjectName(QStringLiteral("CodePageBox"));
    // An editable box lets a code page be typed by name; a name is only checked when a run starts,
    // where an exception from CodePage is shown and the run does not begin.
    CodePageBox->setEditable(true);  // any code page the system's conversion library knows
    CodePageBox->addItems({QStringLiteral("auto"), QStringLiteral("raw"), QStringLiteral("cp1252"),
                           QStringLiteral("cp1250"), QStringLiteral("cp1251"),
                           QStringLiteral("cp1253"), QStringLiteral("cp932"),
                           QStringLiteral("cp936"), QStringLiteral("cp949"),
                           QStringLiteral("cp950")});
    CodePageBox->setToolTip(
        QStringLiteral("Code page of the entry names in the packs: auto takes UTF-8 names as they "
                       "are and reads others as cp1252; raw keeps the bytes as they are"));
    namesLabel->setBuddy(CodePageBox);
    // The saved name is restored before the change handler is connected, so restoring it does not
    // write it straight back.
    CodePageBox->setCurrentText(
        QSettings().value(QStringLiteral("names/codePage"), QStringLiteral("auto")).toString());
    // In an editable box this fires on each edit, so every change, including a half-typed name, is
    // saved.
    connect(CodePageBox, &QComboBox::currentTextChanged, this, [](const QString& name) {
        QSettings().setValue(QStringLiteral("names/codePage"), name);
    });
    ToolBar1->addWidget(CodePageBox);
    ToolBar1->addSeparator();
    KeepGoing = new QCheckBox(QStringLiteral("&Continue after errors"), ToolBar1);
    KeepGoing->setObjectName(QStringLiteral("KeepGoing"));
    KeepGoing->setToolTip(
        QStringLiteral("When an input fails, go on with the next one and list the failed inputs "
                       "at the end"));
    ToolBar1->addWidget(KeepGoing);
    // The button that shows what does not fit when the window is narrow.
    if (auto* more = ToolBar1->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")))
        more->setToolTip(QStringLiteral("More of the tool bar"));
    layout->addWidget(ToolBar1);

    LogList = new QListWidget(this);
    LogList->setObjectName(QStringLiteral("LogList"));
    // Extended selection lets BRemLogClick remove several rows in one press.
    LogList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    LogList->setUniformItemSizes(true);
    LogList->setTextElideMode(Qt::ElideMiddle);
    LogList->setItemDelegate(new EntryDelegate(LogList));
    LogList->setToolTip(
        QStringLiteral("Inputs of the next run; drop .rpq, .log or .lst files here"));
    LogList->setAcceptDrops(true);
    LogList->viewport()->setAcceptDrops(true);
    // An item view receives drag events on its viewport, so the filter watches the viewport;
    // eventFilter returning true keeps the list's own item-moving drop handling out.
    LogList->viewport()->installEventFilter(this);

    Results = new QTextEdit(this);
    Results->setObjectName(QStringLiteral("Results"));
    Results->setReadOnly(true);
    // Read-only but selectable, so lines of the results can be copied.
    Results->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Results->setAcceptDrops(false);
    Results->setAcceptRichText(false);
    // No undo history is kept for the lines a long run appends.
    Results->setUndoRedoEnabled(false);
    Results->setLineWrapMode(QTextEdit::WidgetWidth);
    Results->setTabChangesFocus(true);

    Splitter = new QSplitter(Qt::Vertical, this);
    Splitter->setObjectName(QStringLiteral("Splitter"));
    // Neither pane can be collapsed to nothing, and equal stretch factors share any extra height
    // between the list and the results.
    Splitter->setChildrenCollapsible(false);
    Splitter->addWidget(LogList);
    Splitter->addWidget(Results);
    Splitter->setStretchFactor(0, 1);
    Splitter->setStretchFactor(1, 1);
    layout->addWidget(Splitter, 1);

    GroupBox1 = new QGroupBox(QStringLiteral(" Process "), this);
    auto* status = new QGridLayout(GroupBox1);
    status->setContentsMargins(8, 4, 8, 6);
    status->setVerticalSpacing(4);
    PFile = new QLabel(GroupBox1);  // nothing writes it
    PFile->hide();
    CurrentMessage = new ElidedLabel(GroupBox1);
    CurrentMessage->setObjectName(QStringLiteral("CurrentMessage"));
    Extracted = new QLabel(QStringLiteral("Extracted: 0"), GroupBox1);
    Extracted->setObjectName(QStringLiteral("Extracted"));
    Extracted->setToolTip(QStringLiteral("Files extracted in this run"));

    SaveLog = new QToolButton(GroupBox1);
    SaveLog->setText(QStringLiteral("Save results"));
    SaveLog->setToolTip(QStringLiteral("Save the results as Rich Text or plain text (Ctrl+S)"));
    SaveLog->setFocusPolicy(Qt::StrongFocus);
    // SaveLog and Stop start disabled: BeginInput enables Stop, and FinishInput or the end of a
    // run enables SaveLog once the pane holds text.
    SaveLog->setEnabled(false);
    connect(SaveLog, &QToolButton::clicked, this, &TMainForm::SaveLogClick);
    Stop = new QToolButton(GroupBox1);
    Stop->setText(QStringLiteral("Stop"));
    Stop->setToolTip(QStringLiteral("Stop the run after the entry in hand (Esc)"));
    Stop->setFocusPolicy(Qt::StrongFocus);
    Stop->setEnabled(false);
    connect(Stop, &QToolButton::clicked, this, &TMainForm::StopClick);
    for (QToolButton* button : {SaveLog, Stop})
        button->setMinimumWidth(80);

    Progress = new QProgressBar(GroupBox1);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setRange(0, 100);
    Progress->setValue(0);
    Progress->setTextVisible(false);
    // Three quarters of the font height, but at least 13 pixels: a 20 pixel font gives 15, a 12
    // pixel font gives 13.
    Progress->setMaximumHeight(std::max(13, fontMetrics().height() * 3 / 4));

    status->addWidget(CurrentMessage, 0, 0);
    status->addWidget(Extracted, 0, 1);
    status->addWidget(SaveLog, 0, 2);
    status->addWidget(Stop, 0, 3);
    // The bar takes the second row across all four columns, under the message, the count and both
    // buttons.
    status->addWidget(Progress, 1, 0, 1, 4);
    status->setColumnStretch(0, 1);
    status->setHorizontalSpacing(10);
    layout->addWidget(GroupBox1);

    // Tab order: the tool bar, its choices, the list, the results, the status area.
    const QList<QWidget*> order = {BAddLog,   BSaveList, BRemLog, BProcess, BExit, CodePageBox,
                                   KeepGoing, LogList,   Results, SaveLog,  Stop};
    // Chained in pairs, so the 11 widgets give 10 calls, each linking one widget to the next.
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);

    // The action buttons follow their buttons' enabling.
    for (QToolButton* button : {BAddLog, BSaveList, BRemLog, BProcess, BExit, SaveLog, Stop})
        button->installEventFilter(this);

    // Centred on the desktop.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // The available geometry leaves out reserved areas such as task bars, so the centred
        // window stays inside the usable desktop.
        const QRect desk = screen->availableGeometry();
        move(desk.center() - QPoint(kWidth / 2, kHeight / 2));
    }
}

// layout() is the vertical layout from CreateControls, and the menu bar placed there sits above
// the tool bar.
void TMainForm::CreateMenu() {
    MenuBar = new QMenuBar(this);
    layout()->setMenuBar(MenuBar);
    FileMenu = MenuBar->addMenu(QStringLiteral("&File"));
    HelpMenu = MenuBar->addMenu(QStringLiteral("&Help"));
    if (auto* more = MenuBar->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button")))
        more->setToolTip(QStringLiteral("More of the menu"));

    // Each command clicks its button, so a disabled button refuses the shortcut as it refuses a
    // click.
    const auto command = [this](QMenu* menu, const QString& text, QToolButton* button,
                                const QList<QKeySequence>& keys) {
        // Added to the window as well as the menu, so each shortcut works anywhere in the window
        // while the menu is closed.
        auto* action = new QAction(text, this);
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        // Only the starting state is copied here; later enabling changes reach the action through
        // eventFilter's EnabledChange branch.
        action->setEnabled(button->isEnabled());
        connect(action, &QAction::triggered, button, [button] {
            // The check repeats the button's own rule, so a triggered action never clicks a
            // disabled button.
            if (button->isEnabled())
                button->click();
        });
        menu->addAction(action);
        addAction(action);
        return action;
    };
    AddAction = command(FileMenu, QStringLiteral("&Add inputs..."), BAddLog,
                        {QKeySequence(Qt::CTRL | Qt::Key_O)});
    // A pack opens in a browser window of its own, beside the batch list.
    auto* openPack = FileMenu->addAction(QStringLiteral("Open &pack..."), this, [] {
        // No button guards this command, so it stays usable during a run. Each use makes a
        // separate parentless window that deletes itself when closed; it is shown first and then
        // asked to open a pack.
        auto* browser = new PackWindow;
        browser->setAttribute(Qt::WA_DeleteOnClose);
        browser->show();
        browser->OpenClick();
    });
    openPack->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    addAction(openPack);
    SaveListAction = command(FileMenu, QStringLiteral("Save &list..."), BSaveList, {});
    RemoveAction = command(FileMenu, QStringLiteral("&Remove selected"), BRemLog,
                           {QKeySequence(Qt::Key_Delete)});
    FileMenu->addSeparator();
    RunAction = command(FileMenu, QStringLiteral("R&un..."), BProcess,
                        {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)});
    StopAction = command(FileMenu, QStringLiteral("S&top"), Stop, {QKeySequence(Qt::Key_Escape)});
    SaveResultsAction = command(FileMenu, QStringLiteral("&Save results..."), SaveLog,
                                {QKeySequence(Qt::CTRL | Qt::Key_S)});
    FileMenu->addSeparator();
    ExitAction =
        command(FileMenu, QStringLiteral("E&xit"), BExit, {QKeySequence(Qt::CTRL | Qt::Key_Q)});

    // The About command has no button or shortcut and is never disabled.
    AboutAction = new QAction(QStringLiteral("&About..."), this);
    connect(AboutAction, &QAction::triggered, this, &TMainForm::AboutClick);
    HelpMenu->addAction(AboutAction);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    // An enabling change on one of the seven buttons is copied to its action; the null check
    // covers changes made before CreateMenu creates the actions. Returning false lets the button
    // handle the event as usual.
    if (event->type() == QEvent::EnabledChange) {
        const std::pair<QObject*, QAction*> pairs[] = {
            {BAddLog, AddAction},  {BSaveList, SaveListAction}, {BRemLog, RemoveAction},
            {BProcess, RunAction}, {BExit, ExitAction},         {SaveLog, SaveResultsAction},
            {Stop, StopAction}};
        for (const auto& [button, action] : pairs) {
            if (button == watched && action)
                action->setEnabled(static_cast<QWidget*>(button)->isEnabled());
        }
        return false;
    }
    // The filter also sees the buttons' other events; anything not on the list's viewport passes
    // on untouched.
    if (watched != LogList->viewport())
        return false;
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            // Both enter and move are accepted only when no run is going and every URL is a local
            // file. Kinds are not checked here: AddFilesOfKind refuses a wrong mix with a message
            // after the drop.
            if (!running_ && !DraggedFiles(drag->mimeData()).isEmpty())
                drag->acceptProposedAction();
            else
                drag->ignore();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QStringList files = DraggedFiles(drop->mimeData());
            // Checked again at the drop, since a drag accepted earlier can be refused now; the
            // event is consumed either way.
            if (running_ || files.isEmpty()) {
                drop->ignore();
                return true;
            }
            drop->acceptProposedAction();
            AddFiles(files);
            return true;
        }
        default:
            return false;
    }
}

// The feedback is made after the controls because it writes to them.
void TMainForm::FormCreate() {
    state_ = std::make_unique<RunState>();
    feedback_ = std::make_unique<WindowFeedback>(*this);
}

void TMainForm::FormDestroy() {
    state_.reset();
    feedback_.reset();
}

// Reads the path bytes stored under kPathRole rather than the shown text, so each path goes back
// to the core as it came in; the order follows the list rows.
std::vector<std::string> TMainForm::InputPaths() const {
    std::vector<std::string> paths;
    paths.reserve(static_cast<size_t>(LogList->count()));
    for (int i = 0; i < LogList->count(); ++i)
        paths.push_back(LogList->item(i)->data(kPathRole).toByteArray().toStdString());
    return paths;
}

QStringList TMainForm::ResultLines() const {
    // An empty pane gives no lines rather than one empty line, which splitting an empty text would
    // give.
    if (Results->document()->isEmpty())
        return {};
    return Results->toPlainText().split(QLatin1Char('\n'));
}

// Remove, Run and Save list always change together, since all three need a non-empty list; Add and
// Exit are managed apart.
void TMainForm::SetListButtons(bool enabled) {
    BRemLog->setEnabled(enabled);
    BProcess->setEnabled(enabled);
    BSaveList->setEnabled(enabled);
}

void TMainForm::ShowError(const std::exception& error) {
    // The exception text is decoded as local 8-bit text before it is shown.
    dialogs_->Error(QString::fromLocal8Bit(error.what()));
}

QColor TMainForm::ErrorColour() const {
    // A dark red on a light pane, a light red on a dark one: readable on both.
    return Results->palette().color(QPalette::Base).lightness() < 128 ? QColor(255, 120, 110)
                                                                      : QColor(190, 20, 20);
}

QStringList TMainForm::ErrorLines() const {
    QStringList lines;
    if (Results->document()->isEmpty())
        return lines;
    const QColor error = ErrorColour();
    // A line counts as an error line when the first fragment of its block has the error colour;
    // the rest of the line is not checked.
    for (QTextBlock block = Results->document()->begin(); block.isValid(); block = block.next()) {
        const QTextBlock::iterator first = block.begin();
        if (!first.atEnd() && first.fragment().charFormat().foreground().color() == error)
            lines << block.text();
    }
    return lines;
}

void TMainForm::AppendResult(const QString& line, bool error) {
    QTextCursor cursor(Results->document());
    cursor.movePosition(QTextCursor::End);
    // No new block is made for the first line, so the pane never starts with an empty line. The
    // scroll bar is then set to the bottom so the newest line is shown.
    if (!Results->document()->isEmpty())
        cursor.insertBlock();
    // Inserted as plain text: an entry name is never read as markup. The format is given, so a
    // line never takes the colour of the one before.
    QTextCharFormat format;
    if (error)
        format.setForeground(ErrorColour());
    cursor.insertText(line, format);
    QScrollBar* bar = Results->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void TMainForm::MarkLastResultAsError() {
    // Selects from the start of the last block to its end and merges in the colour, leaving the
    // rest of the format alone; this relies on the damaged entry's line being the last one
    // appended.
    QTextCursor cursor(Results->document()->lastBlock());
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    QTextCharFormat format;
    format.setForeground(ErrorColour());
    cursor.mergeCharFormat(format);
}

void TMainForm::ResetStatus() {
    // The message goes through the feedback so the label is cleared the same way, tooltip
    // included; the bar goes back to its starting range of 0 to 100.
    feedback_->CurrentMessage("");
    Progress->setRange(0, 100);
    Progress->setValue(0);
}

void TMainForm::SetExtracted(int count) {
    // Keeps the counter and its label in step; WindowFeedback counts by calling this with
    // extracted_ + 1.
    extracted_ = count;
    Extracted->setText(QStringLiteral("Extracted: %1").arg(count));
}

QString TMainForm::Folder(const QString& key) const {
    const QString folder = QSettings().value(key).toString();
    // A saved folder is used only if it is non-empty and still a directory: a removed folder gives
    // an empty string, and the dialog falls back to its own start.
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void TMainForm::RememberFolder(const QString& key, const QString& folder) {
    QSettings().setValue(key, folder);
}

bool TMainForm::AddInputs(const QStringList& files, TInputKind kind) {
    // With 3 packs listed and logs chosen, the question reads "The list holds 3 packs. Replace
    // them by the chosen result logs?", and No leaves the list as it is. Files of the listed kind
    // are appended without asking. files must not be empty, which AddFilesOfKind ensures.
    if (kind != FKind && LogList->count() > 0 &&
        !dialogs_->Question(QStringLiteral("The list holds %1. Replace them by %2?")
                                .arg(Holding(LogList->count(), FKind), Chosen(kind)),
                            QStringLiteral("Replace the list"))) {
        return false;
    }
    RememberFolder(kInputsFolder, QFileInfo(files.first()).absolutePath());
    // The kind label comes from FKind when add runs, which is after FKind takes the new kind; the
    // tooltip is the native path, with an optional second line.
    const auto add = [this](const std::string& path, const QString& tip) {
        const QString text = FromBytes(path);
        auto* item = new QListWidgetItem(text);
        item->setData(kPathRole, QByteArray::fromStdString(path));
        item->setData(kKindRole, KindName(FKind));
        item->setToolTip(tip.isEmpty() ? Native(text) : Native(text) + QLatin1Char('\n') + tip);
        LogList->addItem(item);
    };
    try {
        // A new kind clears the list first. If reading then throws, the list stays empty, FKind
        // keeps the new kind, and the catch disables the buttons.
        if (kind != FKind)
            LogList->clear();
        FKind = kind;
        if (kind == ikList) {
            // A project list replaces the list; of several chosen files only the first is read.
            // Relative entries are taken from the list's own folder; blank lines are skipped.
            const std::vector<std::string> entries = LoadProjectList(ToBytes(files.first()));
            // Cleared again even when the list already held a project list's logs; if
            // LoadProjectList throws first, those earlier entries stay.
            LogList->clear();
            const QString tip = QStringLiteral("Result log named by %1").arg(Native(files.first()));
            for (const std::string& entry : entries)
                add(entry, tip);
        } else {
            for (const QString& file : files)
                add(ToBytes(file), {});
        }
        SetListButtons(true);
    } catch (const std::exception& error) {
        // After a failure the buttons follow whatever the list still holds.
        SetListButtons(LogList->count() > 0);
        ShowError(error);
        return false;
    }
    return true;
}

// Each file takes its kind from its extension, or from otherwise when the extension names none.
// The first file with no kind, or with a kind unlike the files before it, stops everything with an
// error naming that file, and nothing is added; a.rpq followed by b.log fails on b.log.
bool TMainForm::AddFilesOfKind(const QStringList& files, TInputKind otherwise) {
    if (files.isEmpty())
        return false;
    TInputKind kind = ikNone;
    for (const QString& file : files) {
        TInputKind named = InputKindOfFile(file.toStdString());
        if (named == ikNone)
            named = otherwise;
        if (named == ikNone) {
            dialogs_->Error(QStringLiteral("Cannot add %1: only packs (.rpq), result logs (.log) "
                                           "and project lists (.lst) can be added.")
                                .arg(Native(file)));
            return false;
        }
        if (kind != ikNone && named != kind) {
            dialogs_->Error(QStringLiteral("Cannot add packs, result logs and project lists "
                                           "together: add files of one kind at a time (%1).")
                                .arg(Native(file)));
            return false;
        }
        kind = named;
    }
    return AddInputs(files, kind);
}

bool TMainForm::AddFiles(const QStringList& files) {
    // Dropped files are made absolute, and otherwise is ikNone, so only the extension decides
    // their kind.
    QStringList full;
    for (const QString& file : files)
        full << QFileInfo(file).absoluteFilePath();
    return AddFilesOfKind(full, ikNone);
}

void TMainForm::BAddLogClick() {
    // The dialog opens where the last one was confirmed; cancelling it changes nothing.
    SelectLog.Folder = Folder(kInputsFolder);
    const std::optional<OpenChoice> choice = dialogs_->SelectLog(SelectLog);
    if (!choice || choice->Files.isEmpty())
        return;
    // A file is what its extension says, whatever the filter it was chosen under: a result log
    // picked while the dialog shows packs is a result log.
    if (AddFilesOfKind(choice->Files, KindOfFilter(choice->FilterIndex))) {
        // The filter and first file are kept for the next dialog only when the files were added; a
        // refused or failed choice leaves them as they were.
        SelectLog.FilterIndex = choice->FilterIndex;
        SelectLog.FileName = choice->Files.first();
    }
}

void TMainForm::BRemLogClick() {
    // Rows are walked from the end, so removing one does not shift the rows still to be checked:
    // with rows 0 to 4 and rows 1 and 3 selected, row 3 goes first, then row 1. takeItem hands the
    // item to the caller, which deletes it.
    for (int i = LogList->count() - 1; i >= 0; --i) {
        if (LogList->item(i)->isSelected())
            delete LogList->takeItem(i);
    }
    if (LogList->count() > 0) {
        // The focus moves to the last entry; nothing is selected.
        LogList->clearSelection();
        // NoUpdate moves the current row without selecting it.
        LogList->selectionModel()->setCurrentIndex(LogList->model()->index(LogList->count() - 1, 0),
                                                   QItemSelectionModel::NoUpdate);
    } else {
        SetListButtons(false);
        LogList->setCurrentRow(-1);
    }
}

void TMainForm::BSaveListClick() {
    SaveLST.Folder = Folder(kListFolder);
    const std::optional<QString> path = dialogs_->SaveLST(SaveLST);
    if (!path)
        return;
    // The file name is kept for the next dialog even if writing fails; the folder is remembered
    // only after a successful save.
    SaveLST.FileName = *path;
    try {
        StringList list;
        for (std::string& entry : InputPaths())
            list.Add(std::move(entry));
        list.SaveToFile(ToBytes(*path));
    } catch (const std::exception& error) {
        ShowError(error);
        return;
    }
    RememberFolder(kListFolder, QFileInfo(*path).absolutePath());
}

void TMainForm::SaveLogClick() {
    SaveRes.Folder = Folder(kResultsFolder);
    const std::optional<SaveChoice> choice = dialogs_->SaveRes(SaveRes);
    if (!choice)
        return;
    SaveRes.FileName = choice->File;
    SaveRes.FilterIndex = choice->FilterIndex;
    // "run.TXT" is written as plain text because the check ignores case; "run.rtf" or a name with
    // no extension is written as Rich Text.
    const QString path = QFileInfo(choice->File).absoluteFilePath();
    try {
        std::string document;
        // The name decides, not the filter: a name ending in .txt is plain text, any other Rich
        // Text.
        if (path.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive)) {
            for (const QString& line : ResultLines())
                document += line.toStdString() + "\n";
        } else {
            // Rich Text Format in the pane's font.
            const QFont paneFont = Results->font();
            // pointSize() is -1 when the font is sized in pixels, so the size passed is at least
            // 1.
            document = RichTextDocument(ResultLines(), paneFont.family(),
                                        std::max(1, paneFont.pointSize()));
        }
        SaveFileAtomic(ToBytes(path), document.data(), document.size());
    } catch (const std::exception& error) {
        ShowError(error);
        return;
    }
    RememberFolder(kResultsFolder, QFileInfo(path).absolutePath());
    dialogs_->Information(QStringLiteral("The results were saved to %1").arg(Native(path)),
                          QStringLiteral("Operation status"));
    // Disabled until new results arrive, which re-enable it.
    SaveLog->setEnabled(false);
}

void TMainForm::StopClick() {
    // Stop is disabled right away, so a second press or Esc does nothing more; the run keeps going
    // until it next asks whether to stop.
    stopTag_ = 1;
    Stop->setEnabled(false);
}

void TMainForm::BExitClick() {
    // Goes through closeEvent, so Exit during a run asks first, just like the close box.
    close();
}

void TMainForm::AboutClick() {
    // The caption and version are HTML-escaped because the About text is rich text; the version
    // line appears only when the application has one set.
    QString text = QStringLiteral("<p><b>%1</b>").arg(kCaption.toHtmlEscaped());
    const QString version = QCoreApplication::applicationVersion();
    if (!version.isEmpty())
        text += QStringLiteral("<br>Version %1").arg(version.toHtmlEscaped());
    text += QStringLiteral(
        "</p><p>Extracts the entries of .rpq resource packs into folders, and rebuilds the packs "
        "from the edited files through the result log of an extraction.</p>"
        "<p>The same runs are at hand on the command line: <tt>rpq extract</tt> and "
        "<tt>rpq insert</tt>.</p>");
    dialogs_->About(QStringLiteral("About %1").arg(kCaption), text);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // A close during a run is always refused. The first attempt asks, and Yes sets closePending_
    // and stops the run. Later attempts while a stop is pending are refused silently.
    // BProcessClick calls close() again after the run, when running_ is false, so that call is
    // accepted.
    if (running_) {
        // The run stops at its next entry; the window closes once it has.
        event->ignore();
        if (closePending_)
            return;
        if (dialogs_->Question(QStringLiteral("A run is in progress. Stop it and quit?"),
                               kCaption)) {
            closePending_ = true;
            StopClick();
        }
        return;
    }
    event->accept();
}

bool TMainForm::AcceptTargetDirectory(const QString& path) {
    // A folder the user agrees to create is created by the run, once its checks have passed: a
    // run refused before it writes leaves no new folder behind.
    return DirectoryExists(ToBytes(path)) || dialogs_->AskCreateDirectory(path);
}

void TMainForm::BeginInput(TInputKind kind) {
    // Called by the feedback at each input: SaveLog stays off while the input writes, Stop is on,
    // and extracting_ decides whether written entries are counted.
    Results->setFocus();
    SaveLog->setEnabled(false);
    Stop->setEnabled(true);
    extracting_ = kind;
}

void TMainForm::FinishInput() {
    // Entries reported outside an input are not counted; SaveLog returns once the pane holds
    // anything.
    extracting_ = ikNone;
    Stop->setEnabled(false);
    SaveLog->setEnabled(!Results->document()->isEmpty());
}

void TMainForm::BProcessClick() {
    // Also guards against re-entry from the event loop during a run, and against a shortcut used
    // on an empty list.
    if (running_ || LogList->count() == 0)
        return;
    // The dialog opens on the last run's target (kept between sessions; the process's directory
    // before the first). Cancelling it changes nothing.
    QString start = Folder(kTargetFolder);
    if (start.isEmpty())
        start = FromBytes(GetCurrentDir());
    const std::optional<QString> target = dialogs_->SelectDirectory(
        start, [this](const QString& path) { return AcceptTargetDirectory(path); });
    if (!target)
        return;

    RunRequest request;
    try {
        // A code page name the core does not accept stops the run here, before anything changes.
        request.Names = CodePage(ToBytes(CodePageBox->currentText()));
    } catch (const std::exception& error) {
        ShowError(error);
        return;
    }
    request.Inputs = InputPaths();
    request.FKind = FKind;
    // The format of the run follows the kind of the list, not the position of the dialog's
    // filter, which counts "All supported files" first.
    request.TargetDir = ExpandFileName(ToBytes(*target));
    request.KeepGoing = KeepGoing->isChecked();
    const QString targetDir = FromBytes(request.TargetDir);
    // Remembered before the later questions, so a run cancelled at one of them still reopens on
    // this target.
    RememberFolder(kTargetFolder, targetDir);

    // An insertion that would replace packs already in the target folder asks once, naming them.
    QStringList existing;
    // Only packs that already exist are named, in native form; an empty result means no question.
    for (const std::string& pack : PacksAnInsertWrites(request)) {
        if (FileExists(pack))
            existing << Native(FromBytes(pack));
    }
    // Two existing packs give "These 2 packs in <target> will be replaced: ... Replace them?"; one
    // gives "This pack ... Replace it?". No ends the click with nothing changed.
    if (!existing.isEmpty() &&
        !dialogs_->Question(
            QStringLiteral("%1 in %2 will be replaced:\n\n%3\n\nReplace %4?")
                .arg(existing.size() == 1 ? QStringLiteral("This pack")
                                          : QStringLiteral("These %1 packs").arg(existing.size()),
                     Native(targetDir), existing.join(QLatin1Char('\n')),
                     existing.size() == 1 ? QStringLiteral("it") : QStringLiteral("them")),
            QStringLiteral("Replace packs"))) {
        return;
    }
    // ConfirmOverwrites may set KeepOldFiles on request; request is copied into lastRequest_ only
    // afterwards, so the run gets the answer.
    if (!ConfirmOverwrites(request))
        return;

    // One run at a time: the list and the tool bar are held while it works; Exit and the close
    // box stay live and ask whether to stop the run.
    const bool listButtons = BProcess->isEnabled();
    running_ = true;
    // Stop, close and damage state from any earlier run is cleared before this one starts.
    stopTag_ = 0;
    closePending_ = false;
    BAddLog->setEnabled(false);
    SetListButtons(false);
    SetExtracted(0);
    damaged_.clear();
    // The feedback's InputBegins reads the kind from this copy during the run.
    lastRequest_ = request;

    std::vector<InputFailure> failures;
    bool failed = false;
    try {
        // RunBatch returns only when the run ends; meanwhile the feedback pumps the event loop.
        // failures is filled with the inputs that failed when KeepGoing lets the run go on.
        lastOutcome_ = RunBatch(*state_, *feedback_, request, &failures);
    } catch (const std::exception& error) {
        failed = true;
        // Nothing goes on: the status line and the bar say so before the message does. The
        // results end with the error, so that saved results say why the run ended there.
        ResetStatus();
        // Each line of a multi-line error message becomes its own red line in the pane.
        for (const QString& line : QString::fromLocal8Bit(error.what()).split(QLatin1Char('\n')))
            AppendResult(line, true);
        // When the user has already asked to quit, no error box holds up the close.
        if (!closePending_)
            ShowError(error);
    }

    running_ = false;
    // "Operation stopped." is added only for a stop, not after an exception.
    if (!failed && lastOutcome_ == RunOutcome::Stopped)
        Results->append(QStringLiteral("Operation stopped."));
    BAddLog->setEnabled(true);
    SetListButtons(listButtons);
    // Nothing runs any more, so there is nothing to stop; what the pane shows can be saved.
    Stop->setEnabled(false);
    SaveLog->setEnabled(!Results->document()->isEmpty());
    // Closing comes after the buttons are restored; closeEvent accepts now because running_ is
    // false.
    if (closePending_) {
        close();
        return;
    }
    // A failed or stopped run gets no completion box.
    if (failed || lastOutcome_ == RunOutcome::Stopped)
        return;
    const QString damage = DamageSummary(damaged_);
    if (lastOutcome_ == RunOutcome::Failures) {
        // With 2 of 5 inputs failing, the first line reads "2 of 5 inputs failed:", followed by
        // one indented line per failure. Any damage summary is added with a capital first letter
        // and a full stop.
        QStringList lines = {QStringLiteral("%1 of %2 inputs failed:")
                                 .arg(failures.size())
                                 .arg(request.Inputs.size())};
        for (const InputFailure& failure : failures)
            lines << QStringLiteral("  ") + QString::fromLocal8Bit(SummaryLine(failure));
        if (!damage.isEmpty())
            lines << damage[0].toUpper() + damage.mid(1) + QLatin1Char('.');
        for (const QString& line : lines)
            AppendResult(line, true);
        // Enabled even if FinishInput had turned it off, since the failure lines were just added
        // to the pane.
        SaveLog->setEnabled(true);
        dialogs_->Error(lines.join(QLatin1Char('\n')));
        return;
    }
    const QString caption = QStringLiteral("Process status:");
    // The completion box reports whether the user asked to open the target folder; damage switches
    // it to the warning form.
    const bool open =
        damage.isEmpty()
            ? dialogs_->Completed(QStringLiteral("Operation complete!"), caption, targetDir)
            : dialogs_->CompletedWithWarning(QStringLiteral("Operation complete, but ") + damage,
                                             caption, targetDir);
    if (open)
        dialogs_->OpenFolder(targetDir);
}

// An exception while comparing files is shown and the run does not start. With no changed files
// the run goes on without asking.
bool TMainForm::ConfirmOverwrites(RunRequest& request) {
    std::vector<std::string> changed;
    try {
        changed = FilesAnExtractionWouldChange(request);
    } catch (const std::exception& error) {
        ShowError(error);
        return false;
    }
    if (changed.empty())
        return true;
    QStringList names;
    for (const std::string& file : changed)
        names << Native(FromBytes(file));
    const qsizetype count = names.size();
    // One file gives "1 file in the target differs ..."; more give "N files ... differ", and at
    // most five names are listed, one per line, then "and N more".
    const QString text =
        QStringLiteral(
            "%1 in the target %2 from what this run would write (edited since the last "
            "extraction?):\n\n%3")
            .arg(count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count),
                 count == 1 ? QStringLiteral("differs") : QStringLiteral("differ"),
                 FirstOf(names, QStringLiteral("\n")));
    // Overwrite leaves the request unchanged, KeepExisting sets KeepOldFiles on the caller's
    // request, and Cancel or any other answer returns false so the run does not start.
    switch (dialogs_->AskOverwrite(text, QStringLiteral("Overwrite files"))) {
        case OverwriteAnswer::Overwrite:
            return true;
        case OverwriteAnswer::KeepExisting:
            request.KeepOldFiles = true;
            return true;
        case OverwriteAnswer::Cancel:
            break;
    }
    return false;
}

}  // namespace rpq
