// The desktop tool: one window, "Extract\Insert Tool". Besides the toolkit's own options (such as
// -style) the command line may name files to start with: packs, result logs or a project list,
// and --select NAME, the entry the browsers of those packs show first.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QMessageBox>

#include "rpq_version.h"
#include "toolkit/memory.h"
#include "ui/browser/pack_window.h"
#include "ui/main_form.h"

namespace {

constexpr const char* kUsage =
    "usage: rpq-window [Qt options] [FILE...]\n"
    "\n"
    "The window of rpq: extract .rpq resource packs into folders and rebuild them from the\n"
    "edited files. Packs (.rpq) named alone open each in a pack browser of its own. With a\n"
    "result log (.log) or a project list (.lst) among them, FILEs start the main window's\n"
    "list, by their extension, and each pack also opens in a browser.\n"
    "\n"
    "Options:\n"
    "  -h, --help            Show this help and exit\n"
    "  --version             Show the version and exit\n"
    "  --check-pictures      Say whether the tool bar's pictures can be drawn; exit 1 if not\n"
    "  --select NAME         Open the packs named with their entry NAME selected and\n"
    "                        previewed\n"
    "\n"
    "Examples:\n"
    "  rpq-window maps.rpq sounds.rpq\n"
    "  rpq-window out/result.log\n"
    "  rpq-window --select tree.tga maps.rpq\n";

// Takes --select NAME (or --select=NAME) out of the arguments, so that the window toolkit never
// sees it. False, with the message written, when it is given without a name or without a pack.
bool TakeSelect(std::vector<char*>& args, std::string& select) {
    bool given = false;
    for (size_t i = 1; i < args.size();) {
        const std::string arg = args[i];
        if (arg == "--select") {
            if (i + 1 >= args.size()) {
                std::fputs("rpq-window: --select: NAME is missing\n", stderr);
                return false;
            }
            select = args[i + 1];
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                       args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            given = true;
        } else if (arg.rfind("--select=", 0) == 0) {
            select = arg.substr(9);
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
            given = true;
        } else {
            ++i;
        }
    }
    if (!given)
        return true;
    if (select.empty()) {
        std::fputs("rpq-window: --select: NAME is missing\n", stderr);
        return false;
    }
    for (size_t i = 1; i < args.size(); ++i) {
        std::string arg = args[i];
        for (char& c : arg)
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (arg.size() > 4 && arg.compare(arg.size() - 4, 4, ".rpq") == 0)
            return true;
    }
    std::fputs("rpq-window: --select: no pack (.rpq) named to select it in\n", stderr);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before the window toolkit starts, so that they need no display.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("rpq-window %s\n", RPQ_VERSION);
        return 0;
    }
    std::vector<char*> args(argv, argv + argc);
    std::string select;
    if (!TakeSelect(args, select)) {
        std::fputs("Run 'rpq-window --help' for more information.\n", stderr);
        return 2;
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    rpq::KeepFreedMemory();
    try {
        QApplication app(count, args.data());
        QApplication::setApplicationVersion(QStringLiteral(RPQ_VERSION));
        // Where the windows keep their settings (the code page of entry names, the folders used,
        // the browser's layout): Qt's own place for organisation and program "rpq", which here is
        // the INI file ~/.config/rpq/rpq.conf (and on Windows the registry, under
        // HKCU\Software\rpq, where the native window keeps its folders too).
        QApplication::setOrganizationName(QStringLiteral("rpq"));
        QApplication::setApplicationName(QStringLiteral("rpq"));
        // --check-pictures: whether the tool bar's pictures can be drawn here (they need Qt's SVG
        // icon plugin, which no library link names), for installation checks.
        if (QApplication::arguments().size() == 2 &&
            QApplication::arguments().at(1) == QLatin1String("--check-pictures")) {
            const QStringList missing = rpq::PicturesThatCannotBeDrawn();
            if (missing.isEmpty()) {
                std::printf("rpq-window: every picture of the tool bar can be drawn\n");
                return 0;
            }
            std::fprintf(stderr,
                         "rpq-window: these pictures of the tool bar cannot be drawn: %s (is "
                         "Qt's SVG icon plugin installed?)\n",
                         missing.join(QStringLiteral(", ")).toLocal8Bit().constData());
            return 1;
        }
        try {
            const QStringList files = QApplication::arguments().mid(1);
            auto isPack = [](const QString& file) {
                return file.endsWith(QStringLiteral(".rpq"), Qt::CaseInsensitive);
            };
            // Packs alone open in browsers only; a result log or a project list among the files
            // opens the main window with all of them in its list.
            std::optional<rpq::TMainForm> form;
            if (files.isEmpty() || !std::all_of(files.begin(), files.end(), isPack)) {
                form.emplace();
                form->show();
                if (!files.isEmpty())
                    form->AddFiles(files);
            }
            // Each pack named opens in a browser of its own.
            for (const QString& file : files) {
                if (!isPack(file))
                    continue;
                auto* browser = new rpq::PackWindow;
                browser->setAttribute(Qt::WA_DeleteOnClose);
                browser->show();
                browser->OpenPack(file, QString::fromLocal8Bit(select.c_str()));
            }
            QApplication::exec();
        } catch (const std::exception& error) {
            QMessageBox::critical(nullptr, QStringLiteral("Error"),
                                  QString::fromLocal8Bit(error.what()));
        }
    } catch (const std::exception&) {
        // The toolkit itself could not start; there is nothing to show a message with.
    }
    return 0;
}
