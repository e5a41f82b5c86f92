// Coding an input of any length with bounded memory: the input is taken from a ByteSource a block
// at a time and the output is handed to a ByteSink as it is made, so that neither is ever held
// whole (standard input to standard output, an endless input included).
//
// The bytes written are those that the in-place coding of the whole input (TTCodec) gives, with
// one difference where the RLE format leaves the choice open: RLE decoding ends at the stream's
// end record, a 0x00 control byte, and the bytes after it are not decoded (they are handed back
// to the source, see ByteSource::Unread). The LZSS format has no end record: its decoding ends
// where the input ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/codec.h"

namespace rpq {

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads up to `count` bytes into `buffer`; 0 only at the end of the input.
    virtual size_t Read(uint8_t* buffer, size_t count) = 0;
    // The last `count` bytes that Read gave were not used: the decoder met the end record before
    // them. A source that can go back puts them back, so that whoever reads on gets them; by
    // default they are dropped.
    virtual void Unread(size_t /*count*/) {}
};

class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // Takes all `count` bytes, or raises (EWriteError).
    virtual void Write(const uint8_t* data, size_t count) = 0;
};

// Codes the whole input with `algorithm` (RLE with `chunk` and `low`). algDefault reads the input
// to its end and writes nothing, as the in-place coding does. Errors of the source and the sink
// pass on unchanged. A damaged RLE stream raises EReadError; the sink has then been given the
// output in whole blocks of 64 KiB, as far as the records before the bad one made them, and the
// rest is dropped (so an output shorter than a block never reaches the sink, as the in-place
// coding hands over nothing of a stream that fails).
void StreamCompress(TCAlg algorithm, ByteSource& input, ByteSink& output, uint8_t chunk,
                    uint8_t low);
void StreamDecompress(TCAlg algorithm, ByteSource& input, ByteSink& output, uint8_t chunk,
                      uint8_t low);

}  // namespace rpq
