// The LZSS coder: a 4096-byte ring, matches of 3..18 bytes, a flag byte for every eight items and
// binary search trees for the matches; byte for byte the output of the classic 1989
// public-domain coder started on a fresh ring. Each call has its own ring and trees, so calls may
// run on several threads at once.
#pragma once

#include "toolkit/streams.h"

namespace rpq {

class ByteSource;
class ByteSink;

// Compresses `input` from its position to its end, appending to `output` at its position.
void LZSSEncode(MemoryStream& input, MemoryStream& output);
// Decompresses `input` from its position to its end, appending to `output` at its position.
// Data that ends inside an item ends after the last whole item.
void LZSSDecode(MemoryStream& input, MemoryStream& output);

// The same codings from a source to a sink of any length, with bounded memory (see
// codecs/stream_coder.h); the format has no end record, so decoding ends with the input.
void LZSSEncodeStream(ByteSource& source, ByteSink& sink);
void LZSSDecodeStream(ByteSource& source, ByteSink& sink);

}  // namespace rpq
