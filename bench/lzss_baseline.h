// A plain LZSS coder kept as the yardstick for codecs/lzss.cpp: the same 4096-byte ring, 18-byte
// look-ahead and binary-tree match search, written as directly as possible (one byte in, one byte
// out, separate child and parent tables, byte-by-byte comparisons). Its output is the format and
// the parsing of the product's coder; the tests check that both give the same bytes for every
// input, and the codec benchmark measures the product's coder against it. All in this header, so
// that the tests, the fuzz targets and the benchmark use it without a library of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace rpq::bench {
namespace lzss_baseline_detail {

constexpr int N = 4096;       // ring size
constexpr int F = 18;         // look-ahead: the longest match
constexpr int THRESHOLD = 2;  // a match must be longer than this
constexpr int NIL = N;        // no node

// Reads the input one byte at a time, as a file would be read with getc.
class ByteReader {
  public:
    ByteReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    int Get() { return p_ == end_ ? -1 : *p_++; }

  private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// The coder's tables. A fresh ring holds spaces before the first write position and zeros from
// there on, the repeat of positions 0..16 after the ring's end included.
struct Coder {
    uint8_t text[N + F - 1];
    int left[N + 1];
    int right[N + 257];
    int parent[N + 1];
    int matchPosition = 0;
    int matchLength = 0;

    Coder() {
        for (int i = 0; i < N + F - 1; ++i)
            text[i] = i < N - F ? ' ' : 0;
    }

    void InitTree() {
        for (int i = N + 1; i <= N + 256; ++i)
            right[i] = NIL;
        for (int i = 0; i < N; ++i)
            parent[i] = NIL;
    }

    void InsertNode(int r) {
        int cmp = 1;
        const uint8_t* key = &text[r];
        int p = N + 1 + key[0];
        right[r] = left[r] = NIL;
        matchLength = 0;
        for (;;) {
            if (cmp >= 0) {
                if (right[p] != NIL) {
                    p = right[p];
                } else {
                    right[p] = r;
                    parent[r] = p;
                    return;
                }
            } else {
                if (left[p] != NIL) {
                    p = left[p];
                } else {
                    left[p] = r;
                    parent[r] = p;
                    return;
                }
            }
            int i;
            for (i = 1; i < F; i++) {
                cmp = key[i] - text[p + i];
                if (cmp != 0)
                    break;
            }
            if (i > matchLength) {
                matchPosition = p;
                matchLength = i;
                if (i >= F)
                    break;
            }
        }
        parent[r] = parent[p];
        left[r] = left[p];
        right[r] = right[p];
        parent[left[p]] = r;
        parent[right[p]] = r;
        if (right[parent[p]] == p)
            right[parent[p]] = r;
        else
            left[parent[p]] = r;
        parent[p] = NIL;
    }

    void DeleteNode(int p) {
        if (parent[p] == NIL)
            return;
        int q;
        if (right[p] == NIL) {
            q = left[p];
        } else if (left[p] == NIL) {
            q = right[p];
        } else {
            q = left[p];
            if (right[q] != NIL) {
                do {
                    q = right[q];
                } while (right[q] != NIL);
                right[parent[q]] = left[q];
                parent[left[q]] = parent[q];
                left[q] = left[p];
                parent[left[p]] = q;
            }
            right[q] = right[p];
            parent[right[p]] = q;
        }
        parent[q] = parent[p];
        if (right[parent[p]] == p)
            right[parent[p]] = q;
        else
            left[parent[p]] = q;
        parent[p] = NIL;
    }
};

}  // namespace lzss_baseline_detail

// Compresses `size` bytes at `data`. Every call starts on a fresh ring.
inline std::vector<uint8_t> LzssBaselineEncode(const uint8_t* data, size_t size) {
    using namespace lzss_baseline_detail;
    std::vector<uint8_t> out;
    ByteReader in(data, size);
    const auto coder = std::make_unique<Coder>();
    Coder& k = *coder;
    uint8_t code[17];
    int c, i, len, r, s, lastMatchLength, codePointer;
    uint8_t mask;

    k.InitTree();
    code[0] = 0;
    codePointer = mask = 1;
    s = 0;
    r = N - F;
    for (i = s; i < r; i++)
        k.text[i] = ' ';
    for (len = 0; len < F && (c = in.Get()) != -1; len++)
        k.text[r + len] = static_cast<uint8_t>(c);
    if (len == 0)
        return out;
    for (i = 1; i <= F; i++)
        k.InsertNode(r - i);
    k.InsertNode(r);
    do {
        if (k.matchLength > len)
            k.matchLength = len;
        if (k.matchLength <= THRESHOLD) {
            k.matchLength = 1;
            code[0] |= mask;
            code[codePointer++] = k.text[r];
        } else {
            code[codePointer++] = static_cast<uint8_t>(k.matchPosition);
            code[codePointer++] = static_cast<uint8_t>(((k.matchPosition >> 4) & 0xF0) |
                                                       (k.matchLength - (THRESHOLD + 1)));
        }
        if ((mask = static_cast<uint8_t>(mask << 1)) == 0) {
            for (i = 0; i < codePointer; i++)
                out.push_back(code[i]);
            code[0] = 0;
            codePointer = mask = 1;
        }
        lastMatchLength = k.matchLength;
        for (i = 0; i < lastMatchLength && (c = in.Get()) != -1; i++) {
            k.DeleteNode(s);
            k.text[s] = static_cast<uint8_t>(c);
            if (s < F - 1)
                k.text[s + N] = static_cast<uint8_t>(c);
            s = (s + 1) & (N - 1);
            r = (r + 1) & (N - 1);
            k.InsertNode(r);
        }
        while (i++ < lastMatchLength) {
            k.DeleteNode(s);
            s = (s + 1) & (N - 1);
            r = (r + 1) & (N - 1);
            if (--len)
                k.InsertNode(r);
        }
    } while (len > 0);
    if (codePointer > 1) {
        for (i = 0; i < codePointer; i++)
            out.push_back(code[i]);
    }
    return out;
}

// Decompresses `size` bytes at `data`; data that ends inside an item ends after the last whole
// item.
inline std::vector<uint8_t> LzssBaselineDecode(const uint8_t* data, size_t size) {
    using namespace lzss_baseline_detail;
    std::vector<uint8_t> out;
    ByteReader in(data, size);
    const auto coder = std::make_unique<Coder>();
    uint8_t* text = coder->text;
    int i, j, k, r, c;
    unsigned int flags;

    for (i = 0; i < N - F; i++)
        text[i] = ' ';
    r = N - F;
    flags = 0;
    for (;;) {
        if (((flags >>= 1) & 256) == 0) {
            if ((c = in.Get()) == -1)
                break;
            flags = static_cast<unsigned>(c) | 0xFF00;
        }
        if (flags & 1) {
            if ((c = in.Get()) == -1)
                break;
            out.push_back(static_cast<uint8_t>(c));
            text[r++] = static_cast<uint8_t>(c);
            r &= (N - 1);
        } else {
            if ((i = in.Get()) == -1)
                break;
            if ((j = in.Get()) == -1)
                break;
            i |= ((j & 0xF0) << 4);
            j = (j & 0x0F) + THRESHOLD;
            for (k = 0; k <= j; k++) {
                c = text[(i + k) & (N - 1)];
                out.push_back(static_cast<uint8_t>(c));
                text[r++] = static_cast<uint8_t>(c);
                r &= (N - 1);
            }
        }
    }
    return out;
}

}  // namespace rpq::bench
