// The preview's text and sound on the offscreen platform: text in a fixed-width font, unwrapped,
// with line numbers beside it; and the facts line of a WAVE sound.
#include <memory>

#include <QFontDatabase>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include "ui/browser/code_view.h"
#include "ui/browser/preview_result.h"

using rpq::CodeView;

namespace {

// Builds `count` lines, each "line i " followed by `width` x's and a newline, so the text always
// ends in a newline.
QString Lines(int count, int width = 10) {
    QString text;
    for (int i = 1; i <= count; ++i)
        text += QStringLiteral("line %1 ").arg(i) + QString(width, QLatin1Char('x')) + '\n';
    return text;
}

}  // namespace

class PreviewViewsTest : public QObject {
    Q_OBJECT

  private:
    // Gives a 300 by 200 view with the text set, or null when the window is never exposed, so the
    // caller's QVERIFY(view) fails instead of testing an unshown widget.
    std::unique_ptr<CodeView> Showing(const QString& text) {
        auto view = std::make_unique<CodeView>();
        view->resize(300, 200);
        view->setPlainText(text);
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get()))
            return {};
        return view;
    }

  private slots:
    void textIsFixedWidthAndUnwrapped() {
        // Three lines of about 507 characters are far wider than the 300-pixel view; the closing
        // newline adds an empty fourth block, hence a line count of 4.
        auto view = Showing(Lines(3, 500));
        QVERIFY(view);
        QVERIFY(view->isReadOnly());
        // The platform's fixed-width font (as the hex view uses).
        QCOMPARE(view->font(), QFontDatabase::systemFont(QFontDatabase::FixedFont));
        QCOMPARE(view->lineWrapMode(), QPlainTextEdit::NoWrap);
        // Each long line stays one line, and the pane scrolls sideways to it.
        QCOMPARE(view->document()->lineCount(), 4);
        QVERIFY(view->horizontalScrollBar()->maximum() > 0);
    }

    void lineNumbersBesideTheText() {
        auto view = Showing(Lines(9));
        QVERIFY(view);
        // The width for nine lines, which need one digit, is the baseline that the 1200-line text
        // must beat.
        const int nine = view->GutterWidth();
        // The text starts right of the gutter, which is shown.
        QVERIFY(view->Gutter()->isVisible());
        QCOMPARE(view->Gutter()->width(), nine);
        QVERIFY(view->viewport()->geometry().left() >= nine);
        // The gutter paints numbers: more than its background colour.
        const QImage gutter = view->Gutter()->grab().toImage();
        // The top-left pixel stands for the background colour; any pixel that differs counts as a
        // painted number.
        bool drawn = false;
        for (int y = 0; y < gutter.height() && !drawn; ++y)
            for (int x = 0; x < gutter.width() && !drawn; ++x)
                drawn = gutter.pixel(x, y) != gutter.pixel(0, 0);
        QVERIFY(drawn);

        // More lines, more digits: the gutter widens with them.
        view->setPlainText(Lines(1200));
        // QTRY_ retries while events are processed, because the gutter may widen only after the
        // new text is laid out.
        QTRY_VERIFY(view->GutterWidth() > nine);
        QTRY_COMPARE(view->viewport()->geometry().left() >= view->GutterWidth(), true);
        QCOMPARE(view->FirstVisibleLine(), 1);
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        QVERIFY(view->FirstVisibleLine() > 1000);
    }

    // Each row's columns are read back by name through QFETCH in soundFacts.
    void soundFacts_data() {
        QTest::addColumn<unsigned>("format");
        QTest::addColumn<unsigned>("channels");
        QTest::addColumn<unsigned>("rate");
        QTest::addColumn<unsigned>("bits");
        QTest::addColumn<qint64>("dataBytes");
        QTest::addColumn<QString>("line");
        // 3200 bytes / (2 channels × 2 bytes × 8000 Hz) = 0.100 s.
        QTest::newRow("stereo PCM") << 1u << 2u << 8000u << 16u << qint64(3200)
                                    << QStringLiteral("PCM, 2 channels, 8000 Hz, 16 bits, 0.100 s");
        // 62500 / (1 × 1 × 1000) = 62.5 s, which is over a minute and so shown as 1:02.500.
        QTest::newRow("over a minute")
            << 1u << 1u << 1000u << 8u << qint64(62500)
            << QStringLiteral("PCM, 1 channel, 1000 Hz, 8 bits, 1:02.500");
        // A DataBytes value of -1 gives "duration unknown" instead of a time.
        QTest::newRow("no data chunk")
            << 3u << 2u << 48000u << 32u << qint64(-1)
            << QStringLiteral("IEEE float, 2 channels, 48000 Hz, 32 bits, duration unknown");
        // A tag with no name is shown in hex.
        QTest::newRow("an unknown format")
            << 0x1234u << 1u << 22050u << 4u << qint64(0)
            << QStringLiteral("format 0x1234, 1 channel, 22050 Hz, 4 bits, 0.000 s");
        // With format, channels, rate and bits all zero, the line is only "no format chunk", even
        // with 100 data bytes.
        QTest::newRow("no format chunk")
            << 0u << 0u << 0u << 0u << qint64(100) << QStringLiteral("no format chunk");
    }
    void soundFacts() {
        QFETCH(unsigned, format);
        QFETCH(unsigned, channels);
        QFETCH(unsigned, rate);
        QFETCH(unsigned, bits);
        QFETCH(qint64, dataBytes);
        QFETCH(QString, line);
        rpq::EntryPreview preview;
        preview.Kind = rpq::PreviewKind::Sound;
        preview.Sound.FormatTag = format;
        preview.Sound.Channels = channels;
        preview.Sound.SampleRate = rate;
        preview.Sound.BitsPerSample = bits;
        preview.Sound.DataBytes = dataBytes;
        preview.DecodedSize = 44;
        QCOMPARE(rpq::ShowablePreview(preview).Facts, line);
    }
};

// The Q_OBJECT class lives in this .cpp, so its moc output is included here.
QTEST_MAIN(PreviewViewsTest)
#include "preview_views_test.moc"
