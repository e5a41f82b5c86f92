// The engine's preview of an entry made ready for the Qt window: the picture as a QImage in the
// format the screen draws without converting, and the line of facts above the preview.
#pragma once

#include <cstdint>
#include <string_view>

#include <QByteArray>
#include <QImage>
#include <QString>

#include "browse/preview.h"

namespace rpq {

// What the preview pane shows of one entry.
struct PreviewResult {
    PreviewKind Kind = PreviewKind::Empty;
    QImage Image;  // Image
    // Text, Sound and Hex: the decoded bytes (text cut to kPreviewTextBytes, hex to
    // kPreviewHexBytes)
    QByteArray Bytes;
    QString Text;  // Text: the bytes decoded; Hex: the lines, 16 bytes each
    // One line above the preview ("640 × 480 TGA image, 921 618 bytes"); for a picture shown
    // another way it starts with why ("The picture cannot be shown: TGA type 32 is not
    // supported. 24 bytes").
    QString Summary;
    QString Error;  // Failed: the error's text
    // Image: the picture's facts ("512 × 512, 32 bits a pixel, alpha, TGA type 10"); Sound: the
    // sound's ("PCM, 2 channels, 44100 Hz, 16 bits, 1:02.500").
    QString Facts;
    int64_t DecodedSize = -1;
};

// The engine's preview as the window shows it; runs on any thread.
PreviewResult ShowablePreview(const EntryPreview& preview);

// The facts line of a sound: its format, channels, sample rate, bits a sample and duration.
QString SoundFactsLine(const SoundFacts& facts);

// The facts line of a picture: its size, bits a pixel, whether it has alpha and, for a TGA, its
// image type.
QString ImageFactsLine(const ImageFacts& facts);

// Pictures of the formats Qt's image readers know and the engine does not read itself (the
// front end's OtherImageReader).
bool ReadQtImage(std::string_view bytes, std::string_view extension, RgbaImage& image,
                 ImageFacts& facts);

// `bytes` as text in the code page `page` (a byte it cannot decode shows as "%XX").
QString DecodeQText(const QByteArray& bytes, const CodePage& page);

}  // namespace rpq
