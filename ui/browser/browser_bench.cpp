// Times the pack browser where a user waits on it, on Qt's offscreen platform:
//
//   rpq-browser-bench [ENTRIES] [REPS] [TEXTURES]
//                                    (defaults: 20000 entries, 5 repetitions, 2304 textures)
//
// - opening a pack of ENTRIES entries until the table shows it (the worker reads the directory,
//   the model takes it, the view paints its first rows);
// - sorting that table by each column, both ways, until the view has painted again;
// - the preview of a 1 MiB entry (an image, a text and a binary) from its selection until the
//   pane shows it;
// - in the grid of thumbnails, a pack of TEXTURES TGA textures (three in four 128 × 128 24-bit
//   run-length coded, one in four 256 × 256 32-bit uncompressed): from opening it until the
//   first screen of thumbnails is painted and until every texture's thumbnail is held; and the
//   grid scrolled a page at a time from top to bottom while the thumbnails are decoded, each step
//   until painted (the longest step is the worst stall).
// The packs are written first into a temporary folder through CreatePack. Each figure is the
// median of REPS runs, with the minimum and maximum.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>

#include "packs/edit.h"
#include "toolkit/streams.h"
#include "ui/browser/pack_window.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Stats {
    double median, min, max;
};

Stats Summarise(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const size_t n = ms.size();
    const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    return {median, ms.front(), ms.back()};
}

// The target is for the median, or with `worst` for the maximum.
void Row(const char* label, const Stats& s, double target, bool worst = false) {
    std::printf("  %-34s median %8.2f ms   min %8.2f ms   max %8.2f ms   target %5.0f ms%s  %s\n",
                label, s.median, s.min, s.max, target, worst ? " (max)" : "",
                (worst ? s.max : s.median) <= target ? "met" : "MISSED");
}

double Ms(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    rpq::MemoryStream stream;
    stream.Write(bytes.data(), bytes.size());
    stream.SaveToFile(path);
}

// Spins the event loop until `done` holds (the worker's result arrives as an event).
template <typename F>
void WaitFor(F done) {
    while (!done())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

void Paint(rpq::PackWindow& window) {
    window.Table->viewport()->repaint();
}

void Append16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

// A texture of `side` × `side`: flat blocks with shading and some noise, as game textures have.
// Run-length coded 24-bit (TGA type 10), or uncompressed 32-bit with alpha (type 2).
std::string Texture(int side, unsigned seed, bool runLength) {
    const int bytes = runLength ? 3 : 4;
    std::string tga{0, 0, static_cast<char>(runLength ? 10 : 2)};
    tga += std::string(9, '\0');
    Append16(tga, side);
    Append16(tga, side);
    tga += static_cast<char>(bytes * 8);
    tga += static_cast<char>(runLength ? 0x20 : 0x28);
    uint32_t noise = seed * 2654435761u + 1;
    std::vector<std::string> pixels;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const unsigned block = ((x / 16) * 7 + (y / 16) * 13 + seed) % 5;
            const unsigned n = (y / 16) % 2 ? (noise >> 28) : 0;  // every other band is noisy
            std::string p{static_cast<char>(40 * block + n), static_cast<char>(x + seed + n),
                          static_cast<char>(y * 2 + n)};
            if (!runLength)
                p += static_cast<char>(255 - block * 30);
            pixels.push_back(std::move(p));
        }
    }
    if (!runLength) {
        for (const std::string& p : pixels)
            tga += p;
        return tga;
    }
    for (size_t i = 0; i < pixels.size();) {
        size_t run = 1;
        while (i + run < pixels.size() && run < 128 && pixels[i + run] == pixels[i])
            ++run;
        if (run > 1) {
            tga += static_cast<char>(0x80 | (run - 1));
            tga += pixels[i];
            i += run;
            continue;
        }
        size_t raw = 1;
        while (i + raw < pixels.size() && raw < 128 &&
               !(i + raw + 1 < pixels.size() && pixels[i + raw] == pixels[i + raw + 1]))
            ++raw;
        tga += static_cast<char>(raw - 1);
        for (size_t k = 0; k < raw; ++k)
            tga += pixels[i + k];
        i += raw;
    }
    return tga;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int entries = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int textures = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2304;
    QTemporaryDir scratch;
    const std::string dir = QFile::encodeName(scratch.path()).toStdString();

    // A pack of many small entries of assorted names, sizes and extensions.
    std::vector<rpq::EntryFile> files;
    const char* extensions[] = {".tga", ".txt", ".wav", ".dat", ".bmp", ".lua"};
    QDir().mkpath(scratch.path() + QStringLiteral("/many"));
    for (int i = 0; i < entries; ++i) {
        const std::string name =
            "entry_" + std::to_string((i * 7919) % entries) + extensions[i % 6];
        std::string content(64 + (i * 37) % 2000, static_cast<char>('a' + i % 26));
        for (size_t k = 0; k < content.size(); k += 3)
            content[k] = static_cast<char>(k * i);
        WriteBytes(dir + "/many/" + name, content);
        files.push_back({dir + "/many/" + name, name});
    }
    rpq::TTCodec codec;
    rpq::NullFeedback quiet;
    const std::string many = dir + "/many.rpq";
    rpq::CreatePack(many, files, codec, quiet);

    // Three entries of 1 MiB each.
    QImage image(512, 512, QImage::Format_ARGB32);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x)
            image.setPixel(x, y, qRgba(x / 2, y / 2, (x * y) & 255, 255));
    QBuffer bmp;
    bmp.open(QIODevice::WriteOnly);
    image.save(&bmp, "BMP");
    std::string text;
    while (text.size() < (1u << 20))
        text += "The quick brown fox jumps over the lazy dog, line " + std::to_string(text.size()) +
                "\n";
    text.resize(1u << 20);
    std::string binary(1u << 20, '\0');
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>((i * 2654435761u) >> 13);
    WriteBytes(dir + "/big.bmp", bmp.data().toStdString());
    WriteBytes(dir + "/big.txt", text);
    WriteBytes(dir + "/big.bin", binary);
    const std::string large = dir + "/large.rpq";
    rpq::CreatePack(large,
                    {{dir + "/big.bmp", "big.bmp"},
                     {dir + "/big.txt", "big.txt"},
                     {dir + "/big.bin", "big.bin"}},
                    codec, quiet);

    rpq::PackWindow window;
    window.resize(1200, 800);
    window.show();
    QApplication::processEvents();

    std::printf("Pack browser (offscreen), %d entries, %d repetitions\n", entries, reps);
    std::vector<double> open;
    for (int r = 0; r < reps; ++r) {
        bool opened = false;
        auto connection =
            QObject::connect(&window, &rpq::PackWindow::PackOpened, [&] { opened = true; });
        const auto start = Clock::now();
        window.OpenPack(QString::fromStdString(many));
        WaitFor([&] { return opened; });
        Paint(window);
        open.push_back(Ms(start));
        QObject::disconnect(connection);
    }
    if (window.Model()->rowCount() != entries) {
        std::fprintf(stderr, "the table shows %d rows, not %d\n", window.Model()->rowCount(),
                     entries);
        return 1;
    }
    Row("open until the table shows", Summarise(open), 300);

    const char* columns[] = {"index", "name", "extension", "stored", "decoded", "ratio", "offset"};
    for (int column = 0; column < rpq::EntryTableModel::ColumnCount; ++column) {
        std::vector<double> sort;
        for (int r = 0; r < reps; ++r) {
            for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
                const auto start = Clock::now();
                window.Table->sortByColumn(column, order);
                Paint(window);
                sort.push_back(Ms(start));
            }
        }
        const std::string label = std::string("sort by ") + columns[column];
        Row(label.c_str(), Summarise(sort), 100);
    }

    bool opened = false;
    QObject::connect(&window, &rpq::PackWindow::PackOpened, [&] { opened = true; });
    window.OpenPack(QString::fromStdString(large));
    WaitFor([&] { return opened; });
    const char* kinds[] = {"preview of a 1 MiB BMP image", "preview of a 1 MiB text",
                           "preview of a 1 MiB binary (hex)"};
    for (int row = 0; row < 3; ++row) {
        std::vector<double> preview;
        for (int r = 0; r < reps; ++r) {
            window.Table->clearSelection();
            WaitFor([&] { return window.PreviewReady(); });
            const auto start = Clock::now();
            window.Table->selectRow(row);
            WaitFor([&] { return window.PreviewReady(); });
            window.repaint();
            preview.push_back(Ms(start));
        }
        Row(kinds[row], Summarise(preview), 50);
    }

    // The grid of thumbnails of a pack of textures.
    std::vector<rpq::EntryFile> textureFiles;
    QDir().mkpath(scratch.path() + QStringLiteral("/textures"));
    for (int i = 0; i < textures; ++i) {
        const bool large = i % 4 == 3;
        const std::string name = "tex_" + std::to_string(i) + ".tga";
        WriteBytes(dir + "/textures/" + name, Texture(large ? 256 : 128, i, !large));
        textureFiles.push_back({dir + "/textures/" + name, name});
    }
    const std::string texturePack = dir + "/textures.rpq";
    rpq::CreatePack(texturePack, textureFiles, codec, quiet);
    std::printf("Grid of thumbnails, %d TGA textures (%lld bytes packed)\n", textures,
                static_cast<long long>(QFileInfo(QString::fromStdString(texturePack)).size()));
    window.ActThumbnails->setChecked(true);
    std::vector<double> firstScreen, wholePack;
    for (int r = 0; r < reps; ++r) {
        bool opened = false;
        auto connection =
            QObject::connect(&window, &rpq::PackWindow::PackOpened, [&] { opened = true; });
        const auto start = Clock::now();
        window.OpenPack(QString::fromStdString(texturePack));
        WaitFor([&] { return opened; });
        WaitFor([&] { return window.VisibleThumbnailsReady(); });
        window.Thumbs->viewport()->repaint();
        firstScreen.push_back(Ms(start));
        WaitFor([&] { return window.ThumbnailsIdle(); });
        wholePack.push_back(Ms(start));
        QObject::disconnect(connection);
        for (int entry = 0; entry < textures; ++entry) {
            const rpq::Thumbnail* t = window.ThumbnailOf(entry);
            if (t == nullptr || t->Kind != rpq::ThumbnailKind::Image) {
                std::fprintf(stderr, "texture %d has no picture thumbnail\n", entry);
                return 1;
            }
        }
    }
    Row("first screen of thumbnails", Summarise(firstScreen), 500);
    Row("every thumbnail of the pack", Summarise(wholePack), 3000);

    std::vector<double> steps;
    for (int r = 0; r < reps; ++r) {
        bool opened = false;
        auto connection =
            QObject::connect(&window, &rpq::PackWindow::PackOpened, [&] { opened = true; });
        window.OpenPack(QString::fromStdString(texturePack));
        WaitFor([&] { return opened; });
        QObject::disconnect(connection);
        QScrollBar* bar = window.Thumbs->verticalScrollBar();
        QApplication::processEvents();
        bar->setValue(0);
        while (bar->value() < bar->maximum()) {
            const auto start = Clock::now();
            bar->setValue(bar->value() + bar->pageStep());
            QApplication::processEvents();
            window.Thumbs->viewport()->repaint();
            steps.push_back(Ms(start));
        }
        WaitFor([&] { return window.ThumbnailsIdle(); });
    }
    if (!steps.empty())
        Row("scroll a page while decoding", Summarise(steps), 50, true);
    window.ActThumbnails->setChecked(false);
    return 0;
}
