#include "codecs/lzss.h"

#include <bit>
#include <cstring>
#include <memory>

#include "codecs/stream_io.h"

namespace rpq {
namespace {

constexpr int kWindow = 4096;                 // ring size; positions have 12 bits
constexpr int kLookAhead = 18;                // longest match
constexpr int kThreshold = 2;                 // matches longer than this are sent
constexpr int kStart = kWindow - kLookAhead;  // 4078: first write position
constexpr int kNoNode = kWindow;              // a missing child or parent
constexpr int kRoots = kWindow + 1;           // the root of the tree of byte b is kRoots + b
constexpr uint8_t kFill = 0x20;

static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);

uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint64_t LoadBigEndian64(const uint8_t* p) {
    const uint64_t v = Load64(p);
    if constexpr (std::endian::native == std::endian::little)
        return __builtin_bswap64(v);
    else
        return v;
}

// The encoder's ring and trees. A tree link holds the child's node number (13 bits, kNoNode
// included) and, above it, the child string's bytes 1 and 2 and the top 3 bits of byte 3 (the
// "tag"): a string's bytes do not change while it is in a tree (a ring byte is overwritten only
// after every string that holds it has left), so most steps of a search decide between left and
// right from the link alone, without reading the child's string. The ring has 17 bytes past its
// end that repeat positions 0..16, so an 18-byte comparison never wraps.
struct Encoder {
    static constexpr int kIndexBits = 13;
    static constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
    static constexpr int kTagBits = 32 - kIndexBits;

    uint8_t ring[kWindow + kLookAhead - 1];
    // link[n][0] is the left child of node n, link[n][1] the right one; the roots have only a
    // right child.
    uint32_t link[kRoots + 256][2];
    int16_t parent[kWindow + 1];
    int matchPosition = 0;
    int matchLength = 0;

    static int Node(uint32_t l) { return static_cast<int>(l & kIndexMask); }

    // A fresh ring (spaces up to the start position, zeros after it) and empty trees: output
    // depends only on the input.
    void Reset() {
        std::memset(ring, kFill, kStart);
        std::memset(ring + kStart, 0, sizeof ring - kStart);
        for (int i = kRoots; i < kRoots + 256; ++i)
            link[i][1] = kNoNode;
        for (int i = 0; i < kWindow; ++i)
            parent[i] = kNoNode;
    }

    // Inserts the string at r into the tree of its first byte and records the longest match met
    // on the way (the first of equally long ones). A string equal in all 18 bytes replaces the
    // older node, so only the newer of the two stays in the tree.
    void Insert(int r) {
        const uint8_t* const key = &ring[r];
        const uint64_t key1 = LoadBigEndian64(key + 1);  // bytes 1..8, the first in the top bits
        const uint64_t key9 = LoadBigEndian64(key + 9);  // bytes 9..16
        const uint32_t keyTag = static_cast<uint32_t>(key1 >> (64 - kTagBits));
        const uint32_t keyLink = (keyTag << kIndexBits) | static_cast<uint32_t>(r);
        int p = kRoots + key[0];
        int side = 1;  // the first step goes to the root's right link
        int best = 0;
        int bestPosition = matchPosition;
        link[r][0] = link[r][1] = kNoNode;
        for (;;) {
            const uint32_t l = link[p][side];
            if (Node(l) == kNoNode) {
                link[p][side] = keyLink;
                parent[r] = static_cast<int16_t>(p);
                matchPosition = bestPosition;
                matchLength = best;
                return;
            }
            p = Node(l);
            // i: the number of equal leading bytes, the first byte counted (1..18); side: the
            // key is greater than the child's string.
            int i;
            const uint32_t tag = l >> kIndexBits;
            if (tag != keyTag) {
                i = 1 + ((std::countl_zero(tag ^ keyTag) - kIndexBits) >> 3);
                side = keyTag > tag;
            } else {
                const uint8_t* const other = &ring[p];
                const uint64_t other1 = LoadBigEndian64(other + 1);
                if (key1 != other1) {
                    i = 1 + (std::countl_zero(key1 ^ other1) >> 3);
                    side = key1 > other1;
                } else {
                    const uint64_t other9 = LoadBigEndian64(other + 9);
                    if (key9 != other9) {
                        i = 9 + (std::countl_zero(key9 ^ other9) >> 3);
                        side = key9 > other9;
                    } else if (key[17] != other[17]) {
                        i = 17;
                        side = key[17] > other[17];
                    } else {
                        i = kLookAhead;
                    }
                }
            }
            if (i > best) {
                bestPosition = p;
                best = i;
                if (i >= kLookAhead)
                    break;
            }
        }
        matchPosition = bestPosition;
        matchLength = best;
        // r takes the place of p.
        const int up = parent[p];
        const uint32_t left = link[p][0];
        const uint32_t right = link[p][1];
        parent[r] = static_cast<int16_t>(up);
        link[r][0] = left;
        link[r][1] = right;
        parent[Node(left)] = static_cast<int16_t>(r);
        parent[Node(right)] = static_cast<int16_t>(r);
        link[up][Node(link[up][1]) == p ? 1 : 0] = keyLink;
        parent[p] = kNoNode;
    }

    void Remove(int p) {
        const int up = parent[p];
        if (up == kNoNode)
            return;
        uint32_t replacement;  // the link to q, the node that takes p's place
        if (Node(link[p][1]) == kNoNode) {
            replacement = link[p][0];
        } else if (Node(link[p][0]) == kNoNode) {
            replacement = link[p][1];
        } else {
            replacement = link[p][0];
            int q = Node(replacement);
            if (Node(link[q][1]) != kNoNode) {
                do {
                    replacement = link[q][1];
                    q = Node(replacement);
                } while (Node(link[q][1]) != kNoNode);
                const int qUp = parent[q];
                const uint32_t qLeft = link[q][0];
                link[qUp][1] = qLeft;
                parent[Node(qLeft)] = static_cast<int16_t>(qUp);
                link[q][0] = link[p][0];
                parent[Node(link[p][0])] = static_cast<int16_t>(q);
            }
            link[q][1] = link[p][1];
            parent[Node(link[p][1])] = static_cast<int16_t>(q);
        }
        parent[Node(replacement)] = static_cast<int16_t>(up);
        link[up][Node(link[up][1]) == p ? 1 : 0] = replacement;
        parent[p] = kNoNode;
    }

    // Writes one byte of the input into the ring, and into the repeat after the ring's end for
    // the first positions.
    void Store(int s, uint8_t c) {
        ring[s] = c;
        if (s < kLookAhead - 1)
            ring[s + kWindow] = c;
    }

    // Encodes what `in` gives (More(), Take()) into `out` (Write(data, count)).
    template <class Input, class Output>
    void Encode(Input& in, Output& out) {
        Reset();
        uint8_t code[17];
        code[0] = 0;
        int codeCount = 1;
        uint8_t mask = 1;
        int s = 0;
        int r = kStart;

        int len = 0;
        while (len < kLookAhead && in.More())
            ring[r + len++] = in.Take();
        if (len == 0)
            return;
        for (int i = 1; i <= kLookAhead; ++i)
            Insert(r - i);
        Insert(r);

        do {
            if (matchLength > len)
                matchLength = len;
            if (matchLength <= kThreshold) {
                matchLength = 1;
                code[0] |= mask;
                code[codeCount++] = ring[r];
            } else {
                code[codeCount++] = static_cast<uint8_t>(matchPosition);
                code[codeCount++] = static_cast<uint8_t>(((matchPosition >> 4) & 0xF0) |
                                                         (matchLength - (kThreshold + 1)));
            }
            mask = static_cast<uint8_t>(mask << 1);
            if (mask == 0) {
                out.Write(code, static_cast<size_t>(codeCount));
                code[0] = 0;
                codeCount = 1;
                mask = 1;
            }
            const int last = matchLength;
            int i = 0;
            for (; i < last && in.More(); ++i) {
                Remove(s);
                Store(s, in.Take());
                s = (s + 1) & (kWindow - 1);
                r = (r + 1) & (kWindow - 1);
                Insert(r);
            }
            for (; i < last; ++i) {
                Remove(s);
                s = (s + 1) & (kWindow - 1);
                r = (r + 1) & (kWindow - 1);
                if (--len != 0)
                    Insert(r);
            }
        } while (len > 0);

        if (codeCount > 1)
            out.Write(code, static_cast<size_t>(codeCount));
    }
};

// The input and output of an encoding in memory.
struct PointerInput {
    const uint8_t* p;
    const uint8_t* end;
    bool More() const { return p < end; }
    uint8_t Take() { return *p++; }
};
struct PointerOutput {
    uint8_t* o;
    void Write(const uint8_t* data, size_t count) {
        std::memcpy(o, data, count);
        o += count;
    }
};
struct SinkOutput {
    codecs::SinkWriter& writer;
    void Write(const uint8_t* data, size_t count) { writer.Put(data, count); }
};

// What the ring holds before the decoder writes anything, seen from the output: the byte `back`
// places before the first output byte (1..4096) lies at ring position kStart - back, a space
// below kStart and a zero from there on.
uint8_t FreshRingByte(ptrdiff_t back) {
    return back <= kStart ? kFill : 0;
}

// Decodes into `o` (room for `limit` bytes, grown through `block`), which must be free to take
// stores past the bytes written. The ring is the output itself: the ring position that the next
// byte takes is kStart + written (mod 4096), so a match at ring position P copies from `dist`
// bytes back, where dist = (that position - P) mod 4096 and a distance of 0 means 4096 (the
// byte about to be overwritten).
size_t Decode(const uint8_t* p, const uint8_t* const end, codecs::OutputBlock& block,
              size_t limit) {
    // One group at most: 8 matches of 18 bytes, plus the 8-byte stores' overshoot.
    constexpr size_t kGroupRoom = 8 * kLookAhead + 8;
    uint8_t* o = block.Begin();
    size_t w = 0;
    while (p != end) {
        if (w + kGroupRoom > limit) {
            limit = std::max(limit * 2, w + kGroupRoom);
            o = block.Grow(limit);
        }
        unsigned flags = *p++;
        if (flags == 0xFF && end - p >= 8) {  // eight literals
            std::memcpy(o + w, p, 8);
            p += 8;
            w += 8;
            continue;
        }
        for (int k = 0; k < 8; ++k, flags >>= 1) {
            if (flags & 1) {
                // A stretch of literals: copied as one 8-byte word when the input has 8 bytes
                // left (the stores stay in the group's room).
                const int n = std::countr_one(flags);
                if (end - p >= 8) {
                    std::memcpy(o + w, p, 8);
                    p += n;
                    w += static_cast<size_t>(n);
                    k += n - 1;
                    flags >>= n - 1;
                    continue;
                }
                if (p == end)
                    return w;
                o[w++] = *p++;
                continue;
            }
            if (end - p < 2)
                return w;
            const int position = p[0] | ((p[1] & 0xF0) << 4);
            const size_t length = (p[1] & 0x0F) + kThreshold + 1;
            p += 2;
            size_t dist = static_cast<size_t>((kStart + w - position) & (kWindow - 1));
            if (dist == 0)
                dist = kWindow;
            uint8_t* const to = o + w;
            if (dist > w) {  // reaches back before the first output byte
                for (size_t n = 0; n < length; ++n) {
                    const ptrdiff_t from =
                        static_cast<ptrdiff_t>(w + n) - static_cast<ptrdiff_t>(dist);
                    to[n] = from < 0 ? FreshRingByte(-from) : o[from];
                }
            } else if (dist >= 8) {  // each 8-byte step reads only bytes already written
                const uint8_t* const from = to - dist;
                std::memcpy(to, from, 8);
                std::memcpy(to + 8, from + 8, 8);
                if (length > 16)
                    std::memcpy(to + 16, from + 16, 8);
            } else if (dist == 1) {  // a run: three words of the last byte
                const uint64_t run = 0x0101010101010101ull * to[-1];
                std::memcpy(to, &run, 8);
                std::memcpy(to + 8, &run, 8);
                std::memcpy(to + 16, &run, 8);
            } else {
                const uint8_t* const from = to - dist;
                for (size_t n = 0; n < length; ++n)
                    to[n] = from[n];
            }
            w += length;
        }
    }
    return w;
}

}  // namespace

void LZSSEncode(MemoryStream& input, MemoryStream& output) {
    const codecs::InputRange in = codecs::RemainingBytes(input);
    // At worst every byte is a literal: one flag byte for every eight of them.
    codecs::OutputBlock block(output, in.size + in.size / 8 + 1);
    const auto encoder = std::make_unique_for_overwrite<Encoder>();
    PointerInput from{in.data, in.data + in.size};
    PointerOutput to{block.Begin()};
    encoder->Encode(from, to);
    block.Commit(static_cast<size_t>(to.o - block.Begin()));
    codecs::ConsumeAll(input);
}

void LZSSDecode(MemoryStream& input, MemoryStream& output) {
    if (output.Position() < output.Size()) {
        // The decoder stores whole words past the bytes it has written; bytes of the output
        // after its position must stay, so decode aside and write the result in.
        MemoryStream decoded;
        LZSSDecode(input, decoded);
        output.Write(decoded.Data(), static_cast<size_t>(decoded.Size()));
        return;
    }
    const codecs::InputRange in = codecs::RemainingBytes(input);
    const size_t limit = in.size * 4 + 64;
    codecs::OutputBlock block(output, limit);
    block.Commit(Decode(in.data, in.data + in.size, block, limit));
    codecs::ConsumeAll(input);
}

void LZSSEncodeStream(ByteSource& source, ByteSink& sink) {
    codecs::SourceReader in(source);
    codecs::SinkWriter writer(sink);
    SinkOutput out{writer};
    const auto encoder = std::make_unique_for_overwrite<Encoder>();
    encoder->Encode(in, out);
    writer.Flush();
}

void LZSSDecodeStream(ByteSource& source, ByteSink& sink) {
    // The decoder as the format states it, on a ring of its own: a byte at a time from the
    // source, the output gathered into blocks.
    codecs::SourceReader in(source);
    codecs::SinkWriter out(sink);
    uint8_t ring[kWindow];
    std::memset(ring, kFill, kStart);
    std::memset(ring + kStart, 0, kWindow - kStart);
    unsigned r = kStart;
    unsigned flags = 0;
    auto emit = [&](uint8_t c) {
        out.Put(c);
        ring[r] = c;
        r = (r + 1) & (kWindow - 1);
    };
    for (;;) {
        flags >>= 1;
        if ((flags & 0x100) == 0) {
            if (!in.More())
                break;
            flags = in.Take() | 0xFF00u;
        }
        if (flags & 1) {
            if (!in.More())
                break;
            emit(in.Take());
            continue;
        }
        if (!in.More())
            break;
        const uint8_t b0 = in.Take();
        if (!in.More())
            break;  // a match cut after its first byte is dropped
        const uint8_t b1 = in.Take();
        const unsigned position = b0 | ((b1 & 0xF0u) << 4);
        const unsigned length = (b1 & 0x0Fu) + kThreshold + 1;
        for (unsigned k = 0; k < length; ++k)
            emit(ring[(position + k) & (kWindow - 1)]);
    }
    out.Flush();
}

}  // namespace rpq
