/*
 * Turns the engine's preview of an entry into what the Qt window shows, and reads pictures through
 * Qt's image readers for the engine. ReadQtImage tries the format the extension names first, then
 * lets the reader decide from the content, and hands back tightly packed RGBA pixels with their
 * facts. ShowablePreview copies the bytes each kind needs, converts the picture, and builds the
 * summary from a size note, a cut note and any refusal. The facts lines for sounds and pictures
 * are composed by SoundFactsLine and ImageFactsLine, which ShowablePreview also calls.
 */
#include "ui/browser/preview_result.h"

#include <algorithm>
#include <cstring>

#include <QBuffer>
#include <QImageReader>
#include <QLocale>

namespace rpq {

namespace {

// The count is grouped as the current locale groups digits, so 921618 may read "921,618 bytes" or
// "921 618 bytes".
QString Bytes(int64_t n) {
    return QLocale().toString(static_cast<qlonglong>(n)) + QStringLiteral(" bytes");
}

QString FromUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The image format to try first: the one named by the extension when a plugin reads it.
QByteArray FormatFromExtension(std::string_view extension) {
    // Lower-cased so that "PNG" matches the lower-case names Qt lists; an empty or unknown
    // extension gives an empty format, which means detection from the content.
    const QByteArray ext =
        QByteArray(extension.data(), static_cast<qsizetype>(extension.size())).toLower();
    if (!ext.isEmpty() && QImageReader::supportedImageFormats().contains(ext))
        return ext;
    return {};
}

bool ReadImage(const QByteArray& bytes, const QByteArray& format, QImage& image,
               QByteArray& found) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // With a format named, only that format is tried; with none, the reader picks one from the
    // bytes.
    reader.setDecideFormatFromContent(format.isEmpty());
    if (!reader.canRead())
        return false;
    // The format the reader settled on, which becomes the upper-cased Format of the facts.
    found = reader.format();
    return reader.read(&image);
}

}  // namespace

bool ReadQtImage(std::string_view bytes, std::string_view extension, RgbaImage& image,
                 ImageFacts& facts) {
    // Refers to the caller's bytes without copying them, which holds because they outlive this
    // call.
    const QByteArray data =
        QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QImage read;
    QByteArray format;
    const QByteArray hinted = FormatFromExtension(extension);
    // A picture whose extension is wrong still shows: a PNG named ".bmp" fails as BMP, then reads
    // as PNG from its content.
    if (!(!hinted.isEmpty() && ReadImage(data, hinted, read, format)) &&
        !ReadImage(data, {}, read, format))
        return false;
    // Reset so no field is left from an earlier use; TgaType stays 0, so ImageFactsLine adds no
    // TGA part for these pictures.
    facts = {};
    facts.Format = format.toUpper().toStdString();
    facts.Width = read.width();
    facts.Height = read.height();
    facts.Bits = read.depth();
    facts.Alpha = read.hasAlphaChannel();
    // Only 8-bit indexed pictures count as colour-mapped.
    facts.ColourMap = read.format() == QImage::Format_Indexed8;
    const QImage rgba = read.convertToFormat(QImage::Format_RGBA8888);
    image.Width = rgba.width();
    image.Height = rgba.height();
    // Four bytes a pixel with no row padding: a 3 × 2 picture takes 24 bytes, copied one scan line
    // at a time.
    image.Pixels.resize(static_cast<size_t>(image.Width) * image.Height * 4);
    for (int y = 0; y < image.Height; ++y) {
        std::memcpy(image.Pixels.data() + static_cast<size_t>(y) * image.Width * 4,
                    rgba.constScanLine(y), static_cast<size_t>(image.Width) * 4);
    }
    return true;
}

QString DecodeQText(const QByteArray& bytes, const CodePage& page) {
    return FromUtf8(DecodeText(std::string_view(bytes.constData(), bytes.size()), page));
}

QString SoundFactsLine(const SoundFacts& facts) {
    // All three zero is taken as a sound whose format chunk was never read.
    if (facts.FormatTag == 0 && facts.Channels == 0 && facts.SampleRate == 0)
        return QStringLiteral("no format chunk");
    QString format;
    switch (facts.FormatTag) {
        case 0x0001:
            format = QStringLiteral("PCM");
            break;
        case 0x0002:
            format = QStringLiteral("Microsoft ADPCM");
            break;
        case 0x0003:
            format = QStringLiteral("IEEE float");
            break;
        case 0x0006:
            format = QStringLiteral("A-law");
            break;
        case 0x0007:
            format = QStringLiteral("µ-law");
            break;
        case 0x0011:
            format = QStringLiteral("IMA ADPCM");
            break;
        case 0x0055:
            format = QStringLiteral("MP3");
            break;
        case 0xFFFE:
            format = QStringLiteral("extensible");
            break;
        default:
            // An unknown tag shows as four hex digits, so 0x50 gives "format 0x0050".
            format = QStringLiteral("format 0x%1").arg(facts.FormatTag, 4, 16, QLatin1Char('0'));
    }
    // "channel" only for exactly one channel.
    QString line =
        QStringLiteral("%1, %2 %3, %4 Hz, %5 bits")
            .arg(format)
            .arg(facts.Channels)
            .arg(facts.Channels == 1 ? QStringLiteral("channel") : QStringLiteral("channels"))
            .arg(facts.SampleRate)
            .arg(facts.BitsPerSample);
    const int64_t ms = facts.DurationMs();
    // A negative duration means it could not be worked out.
    if (ms < 0)
        return line + QStringLiteral(", duration unknown");
    // 62500 ms gives minutes 1 and seconds "02.500", so "1:02.500"; 2500 ms gives minutes 0,
    // seconds padded to one digit, so "2.500 s".
    const int64_t minutes = ms / 60000;
    const QString seconds = QStringLiteral("%1.%2")
                                .arg(ms / 1000 % 60, minutes > 0 ? 2 : 1, 10, QLatin1Char('0'))
                                .arg(ms % 1000, 3, 10, QLatin1Char('0'));
    return line + QStringLiteral(", ") +
           (minutes > 0 ? QStringLiteral("%1:%2").arg(minutes).arg(seconds)
                        : seconds + QStringLiteral(" s"));
}

QString ImageFactsLine(const ImageFacts& facts) {
    QString line = QStringLiteral("%1 × %2, %3 bits a pixel")
                       .arg(facts.Width)
                       .arg(facts.Height)
                       .arg(facts.Bits);
    if (facts.ColourMap)
        line += QStringLiteral(", colour-mapped");
    line += facts.Alpha ? QStringLiteral(", alpha") : QStringLiteral(", no alpha");
    // The TGA part, and within it the run-length note, appear only for a nonzero TgaType.
    if (facts.TgaType != 0) {
        line += QStringLiteral(", TGA type %1").arg(facts.TgaType);
        if (facts.RunLength)
            line += QStringLiteral(" (run-length coded)");
    }
    return line;
}

PreviewResult ShowablePreview(const EntryPreview& preview) {
    PreviewResult result;
    result.Kind = preview.Kind;
    result.DecodedSize = preview.DecodedSize;
    QString sizeNote = Bytes(preview.DecodedSize);
    // A non-negative recorded size is added to the note beside the decoded size.
    if (preview.RecordedSize >= 0) {
        sizeNote += QStringLiteral(" (the record says %1: wrong size)")
                        .arg(QLocale().toString(static_cast<qlonglong>(preview.RecordedSize)));
    }
    // Adds nothing unless the engine cut the data; each kind passes its own limit as the count
    // shown.
    auto cutNote = [&](int64_t shown) {
        return preview.Cut ? QStringLiteral("; the first %1 shown").arg(Bytes(shown)) : QString();
    };
    switch (preview.Kind) {
        case PreviewKind::Empty:
            result.Summary = QStringLiteral("The entry has no data.");
            break;
        case PreviewKind::Failed:
            result.Error = FromUtf8(preview.Error);
            result.Summary = QStringLiteral("The entry cannot be read.");
            break;
        case PreviewKind::Image: {
            const RgbaImage& image = preview.Image;
            // This QImage wraps the engine's pixels without copying; the conversion below makes
            // the copy the result owns, so the result no longer points into `preview`.
            const QImage rgba(image.Pixels.data(), image.Width, image.Height, image.Width * 4,
                              QImage::Format_RGBA8888);
            // Converted here, on the worker, to the format the screen draws without converting.
            result.Image = rgba.convertToFormat(
                preview.Facts.Alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
            result.Summary = QStringLiteral("%1 × %2 %3 image, %4")
                                 .arg(image.Width)
                                 .arg(image.Height)
                                 .arg(FromUtf8(preview.Facts.Format), sizeNote);
            result.Facts = ImageFactsLine(preview.Facts);
            break;
        }
        case PreviewKind::Sound:
            result.Bytes =
                QByteArray(preview.Bytes.data(), static_cast<qsizetype>(preview.Bytes.size()));
            result.Summary = QStringLiteral("WAVE sound, %1").arg(sizeNote);
            result.Facts = SoundFactsLine(preview.Sound);
            break;
        case PreviewKind::Text:
            result.Bytes =
                QByteArray(preview.Bytes.data(), static_cast<qsizetype>(preview.Bytes.size()));
            result.Text = FromUtf8(preview.Text);
            result.Summary = QStringLiteral("Text, %1").arg(sizeNote) + cutNote(kPreviewTextBytes);
            break;
        case PreviewKind::Hex:
            result.Bytes =
                QByteArray(preview.Bytes.data(), static_cast<qsizetype>(preview.Bytes.size()));
            result.Text = QString::fromLatin1(preview.Text.data(),
                                              static_cast<qsizetype>(preview.Text.size()));
            result.Summary = sizeNote + cutNote(kPreviewHexBytes);
            break;
    }
    // The refusal goes in front of whatever summary the kind produced, so the size note stays at
    // the end.
    if (!preview.ImageRefusal.empty()) {
        result.Summary = QStringLiteral("The picture cannot be shown: %1. %2")
                             .arg(FromUtf8(preview.ImageRefusal), result.Summary);
    }
    return result;
}

}  // namespace rpq
