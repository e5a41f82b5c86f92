// A plain LZSS coder kept as the yardstick for codecs/lzss.cpp: the same 4096-byte ring, 18-byte
// look-ahead and binary-tree match search, written as directly as possible (one byte in, one byte
// out, separate child and parent tables, byte-by-byte comparisons). Its output is the format and
// the parsing of the product's coder; the tests check that both give the same bytes for every
// input, and the codec benchmark measures the product's coder against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rpq::bench {

// Compresses `size` bytes at `data`. Every call starts on a fresh ring.
std::vector<uint8_t> LzssBaselineEncode(const uint8_t* data, size_t size);
// Decompresses `size` bytes at `data`; data that ends inside an item ends after the last whole
// item.
std::vector<uint8_t> LzssBaselineDecode(const uint8_t* data, size_t size);

}  // namespace rpq::bench
