/*
 * Turns an entry into bytes and then into a preview. ReadEntryContent either loads the file that
 * replaces the entry, or reads the entry's packed block from the pack and decompresses it in place
 * with RLE. MakePreview opens its own pack stream and codec, calls ReadEntryContent, then tries
 * image, WAVE sound, text and a hex dump in that order. It turns any std::exception into a Failed
 * result. DecodeEntryName fills the display name, extension and case-folded sort keys from the
 * stored bytes.
 */
#include "ui/browser/entry_data.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include <QBuffer>
#include <QImageReader>
#include <QLocale>

#include "codecs/rle.h"
#include "packs/extract.h"
#include "toolkit/errors.h"

namespace rpq {

void DecodeEntryName(BrowserEntry& entry, const CodePage& names) {
    const std::string decoded = names.Decode(entry.StoredName);
    entry.Name = QString::fromUtf8(decoded.data(), static_cast<qsizetype>(decoded.size()));
    const std::string extension = EntryExtension(decoded);
    // substr(1) drops the first character of EntryExtension's result, the dot, which the Extension
    // field does not hold.
    entry.Extension = extension.empty() ? QString() : QString::fromUtf8(extension.substr(1));
    entry.NameKey = entry.Name.toCaseFolded();
    entry.ExtensionKey = entry.Extension.toCaseFolded();
}

void ReadEntryContent(FileStream* pack, uint32_t index, const BrowserEntry& entry, TTCodec& codec,
                      MemoryStream& out) {
    // Emptied first, so every path out of this function, including the early return for an entry
    // with no packed data, leaves only this entry's bytes in out.
    out.Reset();
    if (!entry.File.empty()) {
        out.LoadFromFile(entry.File);
        return;
    }
    const TPackEntry& record = entry.Record;
    if (record.PackedSize == 0)
        return;
    const std::string label = EntryLabel(index, entry.Name.toStdString());
    // Checked before seeking; a null pack counts as out of range here and raises the same error.
    if (pack == nullptr || !DataInside(record, pack->Size()))
        throw EReadError(label + " lies past the end of the pack");
    const size_t packed = static_cast<size_t>(record.PackedSize);
    pack->Seek(record.Offset);
    // The PackedSize bytes are read straight into out's buffer, then out is rewound so Decompress
    // reads the block from its start.
    pack->ReadExact(out.Extend(packed), packed);
    out.Seek(0);
    try {
        // The size limit is refused from the encoded bytes before Decompress runs, so no oversized
        // output is produced.
        if (DecodesPastLimit(out.Data(), packed))
            throw EPackError(label + " decodes to more than 2147483647 bytes");
        // Set on each call, since the codec belongs to the caller and may hold other settings from
        // earlier use.
        codec.Algorithm = algRLE;
        codec.RLEChunk = kRLEChunk;
        codec.RLELow = kRLELow;
        codec.Decompress(out);
    } catch (EReadError& e) {
        e.AddCause(label + " holds damaged data");
        throw;
    }
}

namespace {

// A byte count grouped by the user's locale, for example 921618 shown with the locale's group
// separator and " bytes".
QString Bytes(int64_t n) {
    return QLocale().toString(static_cast<qlonglong>(n)) + QStringLiteral(" bytes");
}

// The image format to try first: the one named by the extension when a plugin reads it (TGA has
// no signature to be recognised by).
QByteArray FormatFromExtension(const QString& extension) {
    const QByteArray ext = extension.toLower().toLatin1();
    if (!ext.isEmpty() && QImageReader::supportedImageFormats().contains(ext))
        return ext;
    return {};
}

// With a format the reader tries only that plugin; with an empty one it guesses from the content.
// found receives the format actually used, and false comes back when the reader cannot handle the
// bytes.
bool ReadImage(const QByteArray& bytes, const QByteArray& format, QImage& image,
               QByteArray& found) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(format.isEmpty());
    if (!reader.canRead())
        return false;
    found = reader.format();
    return reader.read(&image);
}

}  // namespace

// Only the first 4096 bytes are examined: any NUL means binary, and other control bytes besides
// newline, return, tab and form feed may be at most 2 %. For 4096 bytes, 81 are allowed (4050 ≤
// 4096) and 82 are not (4100).
bool LooksLikeText(const uint8_t* data, size_t size) {
    const size_t n = std::min<size_t>(size, 4096);
    size_t control = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = data[i];
        if (c == 0)
            return false;
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f')
            ++control;
    }
    return control * 50 <= n;  // at most 2 %
}

bool IsWave(const uint8_t* data, size_t size) {
    // Checks "RIFF" at offset 0 and "WAVE" at offset 8; the size field in bytes 4 to 7 is not
    // checked.
    return size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0;
}

QString DecodeText(const QByteArray& bytes, const CodePage& page) {
    const std::string text = page.Decode(std::string_view(bytes.constData(), bytes.size()));
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Each line is an 8-digit hex offset, then 16 hex pairs with an extra space after the eighth, then
// the bytes as ASCII with non-printables as '.'. A short last line is padded with blanks so its
// ASCII column lines up; for example 20 bytes give a full line and a line of 4.
QString HexDump(const uint8_t* data, size_t size, size_t limit) {
    static const char digits[] = "0123456789abcdef";
    const size_t n = std::min(size, limit);
    std::string out;
    out.reserve((n / 16 + 1) * 78);
    for (size_t line = 0; line < n; line += 16) {
        char offset[24];
        std::snprintf(offset, sizeof offset, "%08zx  ", line);
        out += offset;
        for (size_t i = 0; i < 16; ++i) {
            if (line + i < n) {
                out += digits[data[line + i] >> 4];
                out += digits[data[line + i] & 15];
                out += ' ';
            } else {
                out += "   ";
            }
            if (i == 7)
                out += ' ';
        }
        out += ' ';
        for (size_t i = 0; i < 16 && line + i < n; ++i) {
            const uint8_t c = data[line + i];
            out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
        }
        out += '\n';
    }
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

PreviewResult MakePreview(const std::string& packPath, uint32_t index, const BrowserEntry& entry,
                          const CodePage& textPage) {
    PreviewResult result;
    if (!entry.HasData()) {
        result.Summary = QStringLiteral("The entry has no data.");
        return result;
    }
    try {
        MemoryStream content;
        TTCodec codec;
        std::unique_ptr<FileStream> pack;
        // The pack is opened only when the entry reads from it; an entry that takes a file passes
        // a null pack, which ReadEntryContent accepts.
        if (entry.File.empty())
            pack = std::make_unique<FileStream>(packPath, FileStream::Mode::OpenRead);
        ReadEntryContent(pack.get(), index, entry, codec, content);
        const auto* data = content.Data();
        const auto size = static_cast<size_t>(content.Size());
        result.DecodedSize = content.Size();
        QString sizeNote = Bytes(content.Size());
        // Only data from the pack has a record size to compare; a replacing file's size has
        // nothing to check against.
        if (entry.File.empty() && content.Size() != entry.Record.UnpackedSize) {
            sizeNote += QStringLiteral(" (the record says %1: wrong size)")
                            .arg(QLocale().toString(entry.Record.UnpackedSize));
        }
        // fromRawData borrows content's buffer without copying, so bytes is valid only inside this
        // try; the Sound and Text results copy what they keep.
        const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data),
                                                         static_cast<qsizetype>(size));

        QImage image;
        QByteArray format;
        const QByteArray hinted = FormatFromExtension(entry.Extension);
        // The extension's format is tried first, then detection from content, so a file with a
        // misleading extension still gets a second chance.
        if (size > 0 && ((!hinted.isEmpty() && ReadImage(bytes, hinted, image, format)) ||
                         ReadImage(bytes, {}, image, format))) {
            result.Kind = PreviewKind::Image;
            // Converted here, on the worker, to the format the screen draws without converting.
            result.Image =
                image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                              : QImage::Format_RGB32);
            result.Summary = QStringLiteral("%1 × %2 %3 image, %4")
                                 .arg(result.Image.width())
                                 .arg(result.Image.height())
                                 .arg(QString::fromLatin1(format.toUpper()), sizeNote);
        } else if (IsWave(data, size)) {
            result.Kind = PreviewKind::Sound;
            // Sound keeps every decoded byte, unlike Text, which is cut.
            result.Bytes = QByteArray(bytes.constData(), bytes.size());
            result.Summary = QStringLiteral("WAVE sound, %1").arg(sizeNote);
        } else if (size > 0 && LooksLikeText(data, size)) {
            result.Kind = PreviewKind::Text;
            // Cut to kPreviewTextBytes before decoding, so at most 128 KiB is turned into a
            // QString.
            result.Bytes =
                QByteArray(bytes.constData(), std::min<qsizetype>(bytes.size(), kPreviewTextBytes));
            result.Text = DecodeText(result.Bytes, textPage);
            result.Summary = QStringLiteral("Text, %1").arg(sizeNote);
            if (content.Size() > kPreviewTextBytes)
                result.Summary +=
                    QStringLiteral("; the first %1 shown").arg(Bytes(kPreviewTextBytes));
        } else {
            result.Kind = PreviewKind::Hex;
            // The dump covers only the first kPreviewHexBytes; the summary says so when more
            // exist.
            result.Text = HexDump(data, size, kPreviewHexBytes);
            result.Summary = sizeNote;
            if (content.Size() > kPreviewHexBytes)
                result.Summary +=
                    QStringLiteral("; the first %1 shown").arg(Bytes(kPreviewHexBytes));
        }
    } catch (const std::exception& e) {
        // A failure before the size is known leaves DecodedSize at -1.
        result.Kind = PreviewKind::Failed;
        result.Error = QString::fromUtf8(e.what());
        result.Summary = QStringLiteral("The entry cannot be read.");
    }
    return result;
}

}  // namespace rpq
