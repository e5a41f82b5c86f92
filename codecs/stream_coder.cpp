/*
 * Sends each whole-stream compression or decompression to the LZSS or RLE stream coder that the
 * algorithm picks; any other value only reads the input to its end.
 */
#include "codecs/stream_coder.h"

#include <memory>

#include "codecs/lzss.h"
#include "codecs/rle.h"

namespace rpq {

namespace {

// No coder: the input is read to its end and nothing is written.
void Drain(ByteSource& input) {
    constexpr size_t kBlock = 64 << 10;
    const auto buffer = std::make_unique<uint8_t[]>(kBlock);
    // Read returns 0 only at the end of the input, so the loop stops exactly there; the bytes it
    // reads are thrown away.
    while (input.Read(buffer.get(), kBlock) != 0) {
    }
}

}  // namespace

void StreamCompress(TCAlg algorithm, ByteSource& input, ByteSink& output, uint8_t chunk,
                    uint8_t low) {
    switch (algorithm) {
        case algLZSS:
            LZSSEncodeStream(input, output);
            break;
        case algRLE:
            // Only the RLE coder takes chunk and low; the LZSS branch does not pass them on.
            RLEEncodeStream(input, output, chunk, low);
            break;
        default:
            Drain(input);
            break;
    }
}

void StreamDecompress(TCAlg algorithm, ByteSource& input, ByteSink& output, uint8_t chunk,
                      uint8_t low) {
    switch (algorithm) {
        case algLZSS:
            LZSSDecodeStream(input, output);
            break;
        case algRLE:
            RLEDecodeStream(input, output, chunk, low);
            break;
        default:
            Drain(input);
            break;
    }
}

}  // namespace rpq
