// Renders the pack browser to a PNG, for the README and for checking the layout without a
// display:
//
//   rpq-browser-screenshot [--thumbnails] OUT.png [PACK [ENTRY]]
//
// The pack is opened as File > Open would, ENTRY (by name; the first entry when none is given)
// is selected, and the picture shows the window once its preview has arrived. With
// --thumbnails the entries show as the grid of thumbnails, pictured once every thumbnail is in.
// Without a pack, a small one is made first: a drawn picture, a text, a sound and some data.
#include <cstdio>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <QTableView>
#include <QTemporaryDir>

#include "packs/edit.h"
#include "ui/browser/pack_window.h"

namespace {

template <typename F>
bool WaitFor(F done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 30000)
            return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

bool WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Writes Sprites.rpq into `dir` and returns its path.
QString MakePack(const QString& dir) {
    QImage tree(160, 120, QImage::Format_RGB32);
    QPainter p(&tree);
    QLinearGradient sky(0, 0, 0, 120);
    sky.setColorAt(0, QColor(120, 180, 240));
    sky.setColorAt(1, QColor(220, 236, 250));
    p.fillRect(tree.rect(), sky);
    p.fillRect(0, 96, 160, 24, QColor(90, 150, 70));
    p.fillRect(74, 60, 12, 40, QColor(110, 70, 40));
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(40, 120, 50));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPoint(80, 48), 34, 30);
    p.drawEllipse(QPoint(60, 62), 20, 16);
    p.drawEllipse(QPoint(100, 62), 20, 16);
    p.end();
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    tree.save(&png, "PNG");
    QByteArray wav(
        "RIFF\x2c\x01\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00"
        "\x40\x1f\x00\x00\x40\x1f\x00\x00\x01\x00\x08\x00data\x08\x01\x00\x00",
        44);
    for (int i = 0; i < 264; ++i)
        wav += static_cast<char>(128 + ((i / 8) % 2 ? 40 : -40));
    QByteArray level;
    for (int i = 0; i < 3000; ++i)
        level += static_cast<char>(i % 7 == 0 ? i : 0);
    const std::vector<std::pair<QString, QByteArray>> files = {
        {QStringLiteral("tree.png"), png.data()},
        {QStringLiteral("readme.txt"),
         "Sprites for the first level.\r\nTrees, rocks and the hero.\r\n"},
        {QStringLiteral("click.wav"), wav},
        {QStringLiteral("level01.dat"), level},
        {QStringLiteral("rock.png"), png.data().left(600)},
        {QStringLiteral("credits"), "Art: the level team\n"}};
    std::vector<rpq::EntryFile> entries;
    for (const auto& [name, bytes] : files) {
        const QString path = dir + QLatin1Char('/') + name;
        if (!WriteBytes(path, bytes))
            return {};
        entries.push_back({QFile::encodeName(path).toStdString(), name.toStdString()});
    }
    const QString pack = dir + QStringLiteral("/Sprites.rpq");
    rpq::TTCodec codec;
    rpq::NullFeedback quiet;
    rpq::CreatePack(QFile::encodeName(pack).toStdString(), entries, codec, quiet);
    return pack;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList args = QApplication::arguments();
    const bool thumbnails = args.removeAll(QStringLiteral("--thumbnails")) > 0;
    if (args.size() < 2) {
        std::fprintf(stderr,
                     "usage: rpq-browser-screenshot [--thumbnails] OUT.png [PACK [ENTRY]]\n");
        return 2;
    }
    const QString picture = QFileInfo(args.at(1)).absoluteFilePath();
    QTemporaryDir scratch;
    const QString pack = args.size() > 2 ? args.at(2) : MakePack(scratch.path());
    rpq::PackWindow window;
    window.resize(1060, 420);
    window.show();
    window.ActThumbnails->setChecked(thumbnails);
    bool opened = false;
    QString failure;
    QObject::connect(&window, &rpq::PackWindow::PackOpened, [&] { opened = true; });
    QObject::connect(&window, &rpq::PackWindow::JobFinished,
                     [&](const QString& error) { failure = error; });
    window.OpenPack(pack);
    if (!WaitFor([&] { return opened || !failure.isEmpty(); }) || !opened) {
        std::fprintf(stderr, "cannot open %s: %s\n", pack.toLocal8Bit().constData(),
                     failure.toLocal8Bit().constData());
        return 1;
    }
    int row = 0;
    if (args.size() > 3) {
        const rpq::EntryTableModel* model = window.Model();
        for (int r = 0; r < model->rowCount(); ++r) {
            if (model->index(r, rpq::EntryTableModel::ColName).data().toString() == args.at(3))
                row = r;
        }
    }
    window.Table->selectRow(row);
    if (!WaitFor([&] { return window.PreviewReady(); }))
        return 1;
    if (thumbnails && !WaitFor([&] { return window.ThumbnailsIdle(); }))
        return 1;
    QApplication::processEvents();
    if (!window.grab().save(picture)) {
        std::fprintf(stderr, "cannot write %s\n", picture.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
