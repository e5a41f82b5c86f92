// The preview's picture on the offscreen platform: fitted to the pane, zoomed by the keys and
// Ctrl+wheel, enlarged with hard pixel edges over a checkerboard; and the facts line and the
// reason a picture is not shown, as the window gets them from the engine's preview.
#include <memory>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "ui/browser/image_view.h"
#include "ui/browser/preview_result.h"

using rpq::ImageView;

namespace {

// ARGB32 keeps an alpha channel, so the same helper serves opaque fills and, by passing a
// transparent colour, pictures that let the checkerboard through.
QImage Filled(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// What the view shows on the screen.
QImage Shown(ImageView& view) {
    // Grabbing the canvas widget rather than the whole view puts pixel (0,0) at the picture's
    // corner, so the tests below can sample by canvas coordinates without allowing for the scroll
    // area's frame.
    return view.Canvas->grab().toImage();
}

// Sends one wheel step to the middle of `target`: an angle delta of 120 is one notch, and the
// empty pixel delta leaves only the angle for the view to read; sendEvent delivers at once, so the
// scale can be checked on the next line.
void Wheel(QWidget* target, int delta, Qt::KeyboardModifiers modifiers) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

}  // namespace

class ImageViewTest : public QObject {
    Q_OBJECT

  private:
    // A shown view of a fixed size holding `image`.
    std::unique_ptr<ImageView> Showing(const QImage& image, QSize size = {400, 300}) {
        // Key clicks reach only the active window, so a view that never becomes active is returned
        // empty and each caller's QVERIFY(view) fails the test instead of using a null pointer.
        auto view = std::make_unique<ImageView>();
        view->resize(size);
        view->show();
        view->activateWindow();
        if (!QTest::qWaitForWindowActive(view.get()))
            return {};
        // "facts" is the text that the facts-line checks later expect before the "; " and the
        // zoom.
        view->SetImage(image, QStringLiteral("facts"));
        return view;
    }

    // The viewport is the room left inside the scroll area's frame, which is what a fitted canvas
    // has to stay within.
    static QSize Viewport(const ImageView& view) { return view.Area->viewport()->size(); }

  private slots:
    void fitsThePaneByDefault_data() {
        QTest::addColumn<QSize>("picture");
        QTest::newRow("a large square") << QSize(512, 512);
        QTest::newRow("a wide strip") << QSize(2000, 50);
        QTest::newRow("a tall strip") << QSize(30, 900);
        // A 4 × 3 picture in a 400 × 300 pane needs a scale above 1, so fitting also enlarges.
        QTest::newRow("a small picture is enlarged") << QSize(4, 3);
    }
    void fitsThePaneByDefault() {
        QFETCH(QSize, picture);
        auto view = Showing(Filled(picture.width(), picture.height(), Qt::red));
        QVERIFY(view);
        QVERIFY(view->Fitting());
        const QSize pane = Viewport(*view);
        const QSize canvas = view->Canvas->size();
        // The whole picture shows, touching two sides of the pane, without scroll bars.
        QVERIFY2(canvas.width() <= pane.width() && canvas.height() <= pane.height(),
                 qPrintable(QStringLiteral("%1x%2 in %3x%4")
                                .arg(canvas.width())
                                .arg(canvas.height())
                                .arg(pane.width())
                                .arg(pane.height())));
        // One pixel of slack allows for rounding the scaled size: a fitted canvas may fall a pixel
        // short of the pane on the side it fills.
        QVERIFY(canvas.width() >= pane.width() - 1 || canvas.height() >= pane.height() - 1);
        QCOMPARE(view->Area->horizontalScrollBar()->maximum(), 0);
        QCOMPARE(view->Area->verticalScrollBar()->maximum(), 0);
        QVERIFY(view->FactsLine->text().startsWith(QStringLiteral("facts; ")));
        QVERIFY(view->FactsLine->text().endsWith(QStringLiteral("% (fitted)")));

        // A larger pane refits the picture.
        const double before = view->Scale();
        view->resize(800, 600);
        // The resize reaches the view through the event loop, so QTRY_VERIFY keeps processing
        // events until the refit shows.
        QTRY_VERIFY(view->Scale() > before);
        QVERIFY(view->Canvas->width() <= Viewport(*view).width());
        QVERIFY(view->Canvas->height() <= Viewport(*view).height());
    }

    void zoomKeys() {
        auto view = Showing(Filled(512, 512, Qt::blue));
        QVERIFY(view);
        const double fitted = view->Scale();
        // A 512-pixel square cannot fit the 300-pixel-high pane at 100%, so the fitted scale is
        // below 1.
        QVERIFY(fitted < 1);

        QTest::keyClick(view.get(), Qt::Key_0, Qt::ControlModifier);
        QVERIFY(!view->Fitting());
        QCOMPARE(view->Scale(), 1.0);
        QCOMPARE(view->Canvas->size(), QSize(512, 512));
        QVERIFY(view->Area->horizontalScrollBar()->maximum() > 0);
        QVERIFY(view->Area->verticalScrollBar()->maximum() > 0);
        QCOMPARE(view->FactsLine->text(), QStringLiteral("facts; 100%"));

        // Each Ctrl step multiplies or divides by 1.25: 1 → 1.25 (512 becomes 640) → 1.5625, then
        // two steps down give 1.0 and one more gives 0.8; QCOMPARE compares doubles fuzzily, so
        // these products match.
        QTest::keyClick(view.get(), Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(view->Scale(), 1.25);
        QCOMPARE(view->Canvas->size(), QSize(640, 640));
        // Ctrl with the = key zooms in like Ctrl with +.
        QTest::keyClick(view.get(), Qt::Key_Equal, Qt::ControlModifier);
        QCOMPARE(view->Scale(), 1.5625);
        QTest::keyClick(view.get(), Qt::Key_Minus, Qt::ControlModifier);
        QTest::keyClick(view.get(), Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(view->Scale(), 1.0);
        QTest::keyClick(view.get(), Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(view->Scale(), 0.8);
        QCOMPARE(view->FactsLine->text(), QStringLiteral("facts; 80%"));
        // Keys without Ctrl leave the zoom alone.
        QTest::keyClick(view.get(), Qt::Key_Plus);
        QTest::keyClick(view.get(), Qt::Key_0);
        QCOMPARE(view->Scale(), 0.8);

        // The zoom stops at its ends.
        for (int i = 0; i < 40; ++i)
            QTest::keyClick(view.get(), Qt::Key_Plus, Qt::ControlModifier);
        // Forty steps up from 0.8 would reach about 6000 and eighty steps down go far below the
        // start, so the test expects the zoom to stop at kMaxScale and then at kMinScale.
        QCOMPARE(view->Scale(), ImageView::kMaxScale);
        for (int i = 0; i < 80; ++i)
            QTest::keyClick(view.get(), Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(view->Scale(), ImageView::kMinScale);

        // A new picture is fitted again.
        view->SetImage(Filled(100, 100, Qt::green), QString());
        QVERIFY(view->Fitting());
        QVERIFY(view->Scale() > 1);
    }

    void ctrlWheelZooms() {
        auto view = Showing(Filled(512, 512, Qt::blue));
        QVERIFY(view);
        const double fitted = view->Scale();
        // The wheel works over the canvas and over the bare viewport alike; one notch up then two
        // down leaves fitted × 1.25 ÷ 1.25 ÷ 1.25 = fitted ÷ 1.25.
        Wheel(view->Canvas, 120, Qt::ControlModifier);
        QVERIFY(!view->Fitting());
        QCOMPARE(view->Scale(), fitted * 1.25);
        Wheel(view->Area->viewport(), -120, Qt::ControlModifier);
        Wheel(view->Area->viewport(), -120, Qt::ControlModifier);
        QCOMPARE(view->Scale(), fitted / 1.25);

        // Without Ctrl the wheel scrolls and leaves the zoom alone.
        QTest::keyClick(view.get(), Qt::Key_0, Qt::ControlModifier);
        // At 100% the 512-pixel picture overflows the pane, so the scroll bar has room to move;
        // starting it at 0 makes any movement after the plain wheel step show as a value above 0.
        view->Area->verticalScrollBar()->setValue(0);
        Wheel(view->Area->viewport(), -120, Qt::NoModifier);
        QCOMPARE(view->Scale(), 1.0);
        QVERIFY(view->Area->verticalScrollBar()->value() > 0);
    }

    // Enlarged pixels keep hard edges: a two-pixel picture shows as two flat colours.
    void enlargesWithHardEdges() {
        QImage picture(2, 1, QImage::Format_RGB32);
        picture.setPixel(0, 0, qRgb(255, 0, 0));
        picture.setPixel(1, 0, qRgb(0, 0, 255));
        auto view = Showing(picture);
        QVERIFY(view);
        // A 2 × 1 picture fitted to a 400-pixel-wide pane is enlarged at least a hundredfold, so
        // each source pixel covers a wide block of screen pixels.
        QVERIFY(view->Scale() >= 100);
        const QImage shown = Shown(*view);
        // The samples at middle - 1 and middle + 1 sit either side of the border between the two
        // enlarged pixels, where smoothing would blend red into blue; the outer samples check that
        // each side is flat to its edge.
        const int middle = shown.width() / 2, y = shown.height() / 2;
        QCOMPARE(QColor(shown.pixel(middle - 1, y)), QColor(255, 0, 0));
        QCOMPARE(QColor(shown.pixel(middle + 1, y)), QColor(0, 0, 255));
        QCOMPARE(QColor(shown.pixel(0, y)), QColor(255, 0, 0));
        QCOMPARE(QColor(shown.pixel(shown.width() - 1, y)), QColor(0, 0, 255));
    }

    // Transparent parts show a checkerboard of two greys; opaque pictures cover it.
    void checkerboardBehindTransparency() {
        QImage picture(64, 64, QImage::Format_ARGB32);
        picture.fill(Qt::transparent);
        auto view = Showing(picture, {200, 200});
        QVERIFY(view);
        // Ctrl+0 shows the picture at its own size, so kSquare-sized checkerboard cells are
        // sampled one pixel inside each cell, away from the cell borders.
        QTest::keyClick(view.get(), Qt::Key_0, Qt::ControlModifier);
        const QImage shown = Shown(*view);
        const int square = rpq::ImageCanvas::kSquare;
        const QColor first(shown.pixel(1, 1)), next(shown.pixel(square + 1, 1)),
            below(shown.pixel(1, square + 1)), diagonal(shown.pixel(square + 1, square + 1));
        QVERIFY(first != next);
        QCOMPARE(first, diagonal);
        QCOMPARE(next, below);
        // Only red and blue are compared; equal values are taken as a grey.
        QCOMPARE(first.red(), first.blue());  // grey
        QCOMPARE(next.red(), next.blue());

        // An opaque fill must cover both checkerboard cells that were sampled above, so both read
        // back the fill colour.
        view->SetImage(Filled(64, 64, QColor(10, 200, 30)), QString());
        QTest::keyClick(view.get(), Qt::Key_0, Qt::ControlModifier);
        const QImage opaque = Shown(*view);
        QCOMPARE(QColor(opaque.pixel(1, 1)), QColor(10, 200, 30));
        QCOMPARE(QColor(opaque.pixel(square + 1, 1)), QColor(10, 200, 30));
    }

    void factsLine_data() {
        QTest::addColumn<int>("bits");
        QTest::addColumn<bool>("alpha");
        QTest::addColumn<bool>("colourMap");
        QTest::addColumn<bool>("runLength");
        QTest::addColumn<int>("tgaType");
        QTest::addColumn<QString>("line");
        QTest::newRow("run-length true colour with alpha")
            << 32 << true << false << true << 10
            << QStringLiteral("512 × 256, 32 bits a pixel, alpha, TGA type 10 (run-length coded)");
        QTest::newRow("colour-mapped")
            << 8 << false << true << false << 1
            << QStringLiteral("512 × 256, 8 bits a pixel, colour-mapped, no alpha, TGA type 1");
        QTest::newRow("not a TGA") << 24 << false << false << false << 0
                                   << QStringLiteral("512 × 256, 24 bits a pixel, no alpha");
    }
    void factsLine() {
        QFETCH(int, bits);
        QFETCH(bool, alpha);
        QFETCH(bool, colourMap);
        QFETCH(bool, runLength);
        QFETCH(int, tgaType);
        QFETCH(QString, line);
        rpq::EntryPreview preview;
        preview.Kind = rpq::PreviewKind::Image;
        preview.Image.Width = 512;
        preview.Image.Height = 256;
        // Four zeroed bytes a pixel for the 512 × 256 size that is declared.
        preview.Image.Pixels.assign(512 * 256 * 4, 0);
        // A TGA type of 0 marks the row that is not a TGA; its expected line then has no "TGA
        // type" part.
        preview.Facts.Format = tgaType ? "TGA" : "BMP";
        preview.Facts.Width = 512;
        preview.Facts.Height = 256;
        preview.Facts.Bits = bits;
        preview.Facts.Alpha = alpha;
        preview.Facts.ColourMap = colourMap;
        preview.Facts.RunLength = runLength;
        preview.Facts.TgaType = tgaType;
        preview.DecodedSize = 100;
        const rpq::PreviewResult result = rpq::ShowablePreview(preview);
        QCOMPARE(result.Facts, line);
    }

    // The reason the engine gives for a picture it refuses leads the summary line.
    void refusedPictureSaysWhy() {
        rpq::EntryPreview preview;
        preview.Kind = rpq::PreviewKind::Hex;
        preview.Text = "00000000  00\n";
        preview.DecodedSize = 24;
        // The summary without a refusal is taken first, so that the refused one can be checked as
        // a prefix followed by exactly this text.
        const QString plain = rpq::ShowablePreview(preview).Summary;
        QVERIFY(!plain.contains(QStringLiteral("cannot be shown")));
        preview.ImageRefusal = "TGA type 32 is not supported";
        // The refusal text is wrapped as "The picture cannot be shown: " + reason + ". " and then
        // followed by the summary unchanged.
        QCOMPARE(
            rpq::ShowablePreview(preview).Summary,
            QStringLiteral("The picture cannot be shown: TGA type 32 is not supported. ") + plain);
    }
};

// QTEST_MAIN builds the application object and runs each private slot as a test, feeding the rows
// of a slot's _data counterpart to it one at a time.
QTEST_MAIN(ImageViewTest)
#include "image_view_test.moc"
