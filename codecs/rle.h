// The run-length coder of pack entries.
//
// Stream: records, then one 0x00. A control byte c in 1..chunk is followed by c literal bytes;
// c above chunk is followed by one value byte repeated (c - low) mod 256 times. The system always
// uses chunk 127 and low 125: literals of 1..127 bytes, runs of 3..130 bytes.
#pragma once

#include <cstdint>

#include "toolkit/streams.h"

namespace rpq {

class ByteSource;
class ByteSink;

inline constexpr uint8_t kRLEChunk = 127;
inline constexpr uint8_t kRLELow = 125;

// Encodes `input` from its position to its end and appends the stream at `output`'s position.
// Afterwards `input` is at its end and `output` just past what was written.
void RLEEncode(MemoryStream& input, MemoryStream& output, uint8_t chunk, uint8_t low);

// Decodes `input` from its position to its end into `output` at its position. A literal record
// that claims more bytes than remain raises EReadError after the records before it were written.
// Afterwards `input` is at its end.
void RLEDecode(MemoryStream& input, MemoryStream& output, uint8_t chunk, uint8_t low);

// The same codings from a source to a sink of any length, with bounded memory (see
// codecs/stream_coder.h). The decoder ends at the end record (0x00) and hands the bytes after it
// back to the source.
void RLEEncodeStream(ByteSource& source, ByteSink& sink, uint8_t chunk, uint8_t low);
void RLEDecodeStream(ByteSource& source, ByteSink& sink, uint8_t chunk, uint8_t low);

// The exact number of bytes that RLEDecode would produce from `size` bytes at `data`, found from
// the control bytes alone; EReadError where RLEDecode would fail. Lets a caller size (or refuse)
// the output before decoding.
int64_t RLEDecodedSize(const uint8_t* data, size_t size, uint8_t chunk, uint8_t low);

// The decoded size of an RLE stream taken a piece at a time: what RLEDecodedSize finds for the
// whole stream, without holding it whole (a stored block checked as it is read in blocks).
class RLESizeScan {
  public:
    RLESizeScan(uint8_t chunk, uint8_t low) : chunk_(chunk), low_(low) {}

    // The next `size` bytes of the stream.
    void Feed(const uint8_t* data, size_t size);
    // The decoded size of all the bytes fed, or -1 where RLEDecode would fail on them.
    int64_t Finish() const;

  private:
    const uint8_t chunk_, low_;
    uint64_t produced_ = 0;
    size_t skip_ = 0;          // bytes of a literal record still to come
    int pendingRun_ = -1;      // a run record's length, waiting for its value byte
    int pendingLiteral_ = -1;  // a literal control byte that may be the stream's last byte
};

// True when the `size` bytes at `data` decode without error to exactly the `contentSize` bytes at
// `content`, as RLEDecode would decode them. Nothing is written anywhere: each record is compared
// where it stands, and the comparison stops at the first difference.
bool RLEDecodesTo(const uint8_t* data, size_t size, const uint8_t* content, size_t contentSize,
                  uint8_t chunk, uint8_t low);

}  // namespace rpq
