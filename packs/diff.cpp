#include "packs/diff.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "codecs/rle.h"
#include "packs/pack_format.h"
#include "packs/pack_reader.h"
#include "packs/work_queue.h"
#include "toolkit/errors.h"
#include "toolkit/streams.h"

namespace rpq {
namespace {

// Stored bytes are decoded in blocks of this size; a block of runs decodes to at most 65 times
// as much.
constexpr size_t kDecodeBlock = size_t{64} << 10;

// One pack being compared: its reader and the path it is named by in errors. Its bytes are read
// with positioned reads only, so that two threads can read it side by side.
struct Pack {
    explicit Pack(const std::string& p) : path(p), reader(Open(p)), directory(reader->Entries()) {
        try {
            for (uint32_t i = 0; i < directory.size(); ++i) {
                const TPackEntry& entry = directory[i];
                if (entry.PackedSize != 0)
                    reader->CheckInside(entry, i, entry.EntryName());
            }
        } catch (Error& e) {
            e.AddPlace(path);
            throw;
        }
    }

    // The file cannot be opened: its error names it already. A cut directory is named here.
    static std::unique_ptr<PackReader> Open(const std::string& path) {
        try {
            return std::make_unique<PackReader>(path);
        } catch (EReadError& e) {
            e.AddPlace(path);
            throw;
        }
    }

    const std::string path;
    const std::unique_ptr<PackReader> reader;
    const std::vector<TPackEntry>& directory;
};

// A pack as one thread reads it, through one buffer of `readBlock` bytes: reading on from where
// the last read ended fills it whole, so entries visited in the order of their offsets cost one
// long sequential read per block instead of one read each.
struct Side {
    Side(const Pack& p, size_t block)
        : pack(p),
          path(p.path),
          directory(p.directory),
          size(p.reader->Size()),
          readBlock(std::max<size_t>(block, 1)),
          lastEnd(p.reader->DirectoryEnd()) {}

    // Points `data` at the pack's bytes from `offset` on, a range of at least `want` bytes
    // already known to lie inside the pack, and returns how many of them it holds: 1 to `want`.
    // The bytes stay valid until the next call.
    size_t View(int64_t offset, size_t want, const uint8_t*& data) {
        want = std::min(want, readBlock);
        if (offset < bufferStart || offset >= bufferStart + bufferSize) {
            // After a jump (entries out of offset order) only what is asked for is read, so that
            // scattered entries do not each cost a whole block. The range lay inside the pack
            // when it was opened (so want <= size - offset); a pack cut short since then fails
            // to read.
            const bool onward =
                offset >= lastEnd && offset - lastEnd <= static_cast<int64_t>(readBlock);
            const size_t count = std::min(onward ? readBlock : want,
                                          static_cast<size_t>(std::max<int64_t>(size - offset, 0)));
            if (!buffer) {
                capacity =
                    static_cast<size_t>(std::min<int64_t>(size, static_cast<int64_t>(readBlock)));
                buffer = std::make_unique_for_overwrite<uint8_t[]>(capacity);
            }
            bufferSize = 0;
            const size_t reading = std::max(count, want);
            try {
                pack.reader->ReadAt(offset, buffer.get(), reading);
            } catch (EReadError& e) {
                e.AddPlace(path);
                throw;
            }
            bufferStart = offset;
            bufferSize = static_cast<int64_t>(std::max(count, want));
        }
        const int64_t skip = offset - bufferStart;
        data = buffer.get() + skip;
        const size_t n =
            static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), bufferSize - skip));
        lastEnd = offset + static_cast<int64_t>(n);
        return n;
    }

    // Copies `count` bytes at `offset`, a range already known to lie inside the pack.
    void ReadAt(int64_t offset, uint8_t* to, size_t count) {
        while (count > 0) {
            const uint8_t* data;
            const size_t n = View(offset, count, data);
            std::memcpy(to, data, n);
            to += n, count -= n;
            offset += static_cast<int64_t>(n);
        }
    }

    const Pack& pack;
    const std::string& path;
    const std::vector<TPackEntry>& directory;
    const int64_t size;
    const size_t readBlock;
    std::unique_ptr<uint8_t[]> buffer;
    size_t capacity = 0;
    int64_t bufferStart = 0;
    int64_t bufferSize = 0;
    int64_t lastEnd;  // where the last view ended
};

// True when two entries' stored bytes are identical, compared where they lie in each pack's
// buffer.
bool StoredBytesEqual(Side& a, uint32_t i, Side& b, uint32_t j) {
    const TPackEntry& x = a.directory[i];
    const TPackEntry& y = b.directory[j];
    if (x.PackedSize != y.PackedSize)
        return false;
    for (int64_t done = 0; done < x.PackedSize;) {
        const size_t left = static_cast<size_t>(x.PackedSize - done);
        const uint8_t *blockA, *blockB;
        const size_t n = a.View(x.Offset + done, left, blockA);
        const size_t m = b.View(y.Offset + done, n, blockB);
        if (std::memcmp(blockA, blockB, m) != 0)
            return false;
        done += static_cast<int64_t>(m);
    }
    return true;
}

// The length of the whole RLE records at the start of `size` bytes: a run record takes a control
// byte and a value byte, a literal record its control byte and that many bytes.
size_t WholeRecords(const uint8_t* data, size_t size) {
    size_t i = 0;
    while (i < size) {
        const uint8_t c = data[i];
        const size_t length = c > kRLEChunk ? 2 : 1 + size_t{c};
        if (i + length > size)
            break;
        i += length;
    }
    return i;
}

// The decoded content of one entry, block by block. The stored bytes are read in blocks and cut
// after their last whole record, so each block decodes on its own exactly as it does within the
// whole stream; the last block takes everything that is left, so the end of the stream (its
// terminator, or damage) is met by the decoder as it would be in one piece.
class DecodedReader {
  public:
    DecodedReader(Side& side, uint32_t index)
        : side_(side),
          index_(index),
          position_(side.directory[index].Offset),
          remaining_(side.directory[index].PackedSize) {}

    // Points `data` at the next decoded bytes (never none); false at the end of the content.
    bool Next(const uint8_t*& data, size_t& size) {
        while (!finished_) {
            const size_t more = static_cast<size_t>(
                std::min<int64_t>(remaining_, static_cast<int64_t>(kDecodeBlock)));
            raw_.resize(carried_ + more);
            if (more > 0)
                side_.ReadAt(position_, raw_.data() + carried_, more);
            position_ += static_cast<int64_t>(more);
            remaining_ -= static_cast<int64_t>(more);
            finished_ = remaining_ == 0;
            const size_t take = finished_ ? raw_.size() : WholeRecords(raw_.data(), raw_.size());
            Decode(take);
            carried_ = raw_.size() - take;
            if (carried_ > 0)  // an empty vector's data() may be null
                std::memmove(raw_.data(), raw_.data() + take, carried_);
            if (decoded_.Size() > 0) {
                data = decoded_.Data();
                size = static_cast<size_t>(decoded_.Size());
                return true;
            }
        }
        return false;
    }

    // Decodes what is left, for its errors only.
    void Drain() {
        const uint8_t* data;
        size_t size;
        while (Next(data, size)) {
        }
    }

  private:
    void Decode(size_t count) {
        stored_.Reset();
        stored_.Write(raw_.data(), count);
        stored_.Seek(0);
        decoded_.Reset();
        try {
            RLEDecode(stored_, decoded_, kRLEChunk, kRLELow);
        } catch (EReadError& e) {
            e.AddCause(Label() + " holds damaged data");
            e.SetEntry(index_, Name());
            e.AddPlace(side_.path);
            throw;
        }
        total_ += decoded_.Size();
        if (total_ > kMaxPackBytes) {
            EPackError e(Label() + " " + std::string(kDecodesPastLimitText));
            e.SetEntry(index_, Name());
            e.AddPlace(side_.path);
            throw e;
        }
    }

    std::string Name() const { return side_.directory[index_].EntryName(); }
    std::string Label() const { return EntryLabel(index_, Name()); }

    Side& side_;
    const uint32_t index_;
    int64_t position_;
    int64_t remaining_;
    bool finished_ = false;
    std::vector<uint8_t> raw_;  // carried bytes of a cut record, then the next block
    size_t carried_ = 0;
    MemoryStream stored_;   // whole records of one block
    MemoryStream decoded_;  // what they decode to
    int64_t total_ = 0;
};

// True when two entries decode to the same bytes. Both are decoded to their ends either way, so
// damage anywhere in either is an error.
bool DecodedEqual(Side& a, uint32_t i, Side& b, uint32_t j) {
    DecodedReader x(a, i), y(b, j);
    const uint8_t *px = nullptr, *py = nullptr;
    size_t nx = 0, ny = 0;
    bool equal = true;
    for (;;) {
        if (nx == 0 && !x.Next(px, nx)) {
            if (ny > 0 || y.Next(py, ny))
                equal = false;
            y.Drain();
            return equal;
        }
        if (ny == 0 && !y.Next(py, ny)) {
            x.Drain();
            return false;
        }
        const size_t n = std::min(nx, ny);
        if (equal && std::memcmp(px, py, n) != 0)
            equal = false;
        px += n, nx -= n;
        py += n, ny -= n;
    }
}

// Equal content, found from the stored bytes when they are identical.
bool SameContent(Side& a, uint32_t i, Side& b, uint32_t j) {
    return StoredBytesEqual(a, i, b, j) || DecodedEqual(a, i, b, j);
}

// A 64-bit hash of a byte sequence given in pieces of any size; the pieces do not change it.
class ContentHash {
  public:
    void Update(const uint8_t* data, size_t size) {
        length_ += size;
        if (pending_ > 0) {
            const size_t n = std::min(size, sizeof tail_ - pending_);
            std::memcpy(tail_ + pending_, data, n);
            pending_ += n, data += n, size -= n;
            if (pending_ < sizeof tail_)
                return;
            Mix(Load(tail_));
            pending_ = 0;
        }
        for (; size >= 8; data += 8, size -= 8)
            Mix(Load(data));
        std::memcpy(tail_, data, size);
        pending_ = size;
    }

    uint64_t Final() const {
        uint64_t h = state_;
        uint8_t last[8] = {};
        std::memcpy(last, tail_, pending_);
        h = Step(h, Load(last));
        h = Step(h, length_);
        // The finaliser of MurmurHash3.
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        return h ^ (h >> 33);
    }

  private:
    static uint64_t Load(const uint8_t* p) {
        uint64_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static uint64_t Step(uint64_t h, uint64_t word) {
        return std::rotl(h ^ (word * 0x87C37B91114253D5ull), 31) * 0x4CF5AD432745937Full;
    }
    void Mix(uint64_t word) { state_ = Step(state_, word); }

    uint64_t state_ = 0x9E3779B97F4A7C15ull;
    uint64_t length_ = 0;
    uint8_t tail_[8] = {};
    size_t pending_ = 0;
};

struct ContentKey {
    uint64_t length = 0;
    uint64_t hash = 0;
    bool operator==(const ContentKey&) const = default;
};

struct ContentKeyHash {
    size_t operator()(const ContentKey& k) const { return static_cast<size_t>(k.hash); }
};

ContentKey KeyOf(Side& side, uint32_t index) {
    DecodedReader reader(side, index);
    ContentHash hash;
    const uint8_t* data;
    size_t size;
    uint64_t length = 0;
    while (reader.Next(data, size)) {
        hash.Update(data, size);
        length += size;
    }
    return ContentKey{length, hash.Final()};
}

// The content keys of `indices`, computed in offset order, given in the order of `indices`.
std::vector<ContentKey> KeysOf(Side& side, const std::vector<uint32_t>& indices) {
    std::vector<size_t> order(indices.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        return side.directory[indices[x]].Offset < side.directory[indices[y]].Offset;
    });
    std::vector<ContentKey> keys(indices.size());
    for (size_t k : order)
        keys[k] = KeyOf(side, indices[k]);
    return keys;
}

// Matched entries whose stored bytes in A come to at least this much are compared on two
// threads, each over the entries that hold one half of them (copying them out of the page cache
// and comparing them then take two cores).
constexpr int64_t kSplitBytes = int64_t{4} << 20;

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

// The comparison of one run of pairs [first, last), in order, on a worker, through buffers of
// its own; stops early, before a pair, once an earlier run has failed.
class CompareWork {
  public:
    CompareWork(const Side& a, const Side& b, const Pairs& pairs, std::vector<size_t> bounds,
                std::vector<uint8_t>& equal)
        : a_(a), b_(b), pairs_(pairs), bounds_(std::move(bounds)), equal_(equal) {}

    int64_t Prepare(size_t, bool&, WorkerScratch&) const { return 0; }
    bool Run(size_t k, bool&, WorkerScratch&) {
        Side a(a_.pack, a_.readBlock), b(b_.pack, b_.readBlock);
        for (size_t n = bounds_[k]; n < bounds_[k + 1] && !stop.load(std::memory_order_relaxed);
             ++n)
            equal_[n] = SameContent(a, pairs_[n].first, b, pairs_[n].second) ? 1 : 0;
        return false;
    }
    size_t Runs() const { return bounds_.size() - 1; }

    std::atomic<bool> stop{false};

  private:
    const Side &a_, &b_;
    const Pairs& pairs_;
    const std::vector<size_t> bounds_;  // run k is [bounds_[k], bounds_[k + 1])
    std::vector<uint8_t>& equal_;
};

// Compares every pair (given in A's offset order): equal[k] for pair k. The error raised is the
// one the pairs compared in order meet first.
std::vector<uint8_t> CompareMatched(Side& sideA, Side& sideB, const Pairs& pairs) {
    std::vector<uint8_t> equal(pairs.size(), 0);
    int64_t total = 0;
    for (const auto& pair : pairs)
        total += sideA.directory[pair.first].PackedSize;
    std::vector<size_t> bounds{0};
    if (total >= kSplitBytes) {
        int64_t before = 0;
        size_t split = 0;
        for (; split < pairs.size() && before < total / 2; ++split)
            before += sideA.directory[pairs[split].first].PackedSize;
        if (split < pairs.size())
            bounds.push_back(split);
    }
    bounds.push_back(pairs.size());
    CompareWork work(sideA, sideB, pairs, std::move(bounds), equal);
    // One run is compared on this thread, two on two workers.
    const WorkLimits limits{work.Runs() > 1 ? size_t{2} : size_t{0}, 0, 0, SIZE_MAX, 1};
    OrderedWork<bool, CompareWork> runs(work.Runs(), work, limits);
    for (size_t k = 0; k < work.Runs(); ++k) {
        try {
            runs.Take(k);
        } catch (...) {
            work.stop = true;  // this error comes first in order; later runs are not needed
            throw;
        }
    }
    return equal;
}

}  // namespace

PackDiff DiffPacks(const std::string& a, const std::string& b, size_t readBlock) {
    const Pack packA(a);
    const Pack packB(b);
    Side sideA(packA, readBlock);
    Side sideB(packB, readBlock);
    const uint32_t countA = static_cast<uint32_t>(sideA.directory.size());
    const uint32_t countB = static_cast<uint32_t>(sideB.directory.size());

    // Match by name, the n-th entry of a name in A with the n-th of that name in B.
    std::unordered_map<std::string, std::vector<uint32_t>> namesB;
    for (uint32_t j = 0; j < countB; ++j)
        namesB[sideB.directory[j].EntryName()].push_back(j);
    std::unordered_map<std::string, size_t> taken;
    Pairs pairs;
    std::vector<uint32_t> onlyA;
    std::vector<bool> matchedB(countB, false);
    for (uint32_t i = 0; i < countA; ++i) {
        const std::string name = sideA.directory[i].EntryName();
        const auto found = namesB.find(name);
        size_t& next = taken[name];
        if (found != namesB.end() && next < found->second.size()) {
            const uint32_t j = found->second[next++];
            pairs.emplace_back(i, j);
            matchedB[j] = true;
        } else {
            onlyA.push_back(i);
        }
    }
    namesB.clear();
    taken.clear();
    std::vector<uint32_t> onlyB;
    for (uint32_t j = 0; j < countB; ++j) {
        if (!matchedB[j])
            onlyB.push_back(j);
    }

    // Matched entries, in A's offset order.
    std::stable_sort(pairs.begin(), pairs.end(), [&](const auto& x, const auto& y) {
        return sideA.directory[x.first].Offset < sideA.directory[y.first].Offset;
    });
    std::vector<bool> changedA(countA, false);
    PackDiff diff;
    const std::vector<uint8_t> equal = CompareMatched(sideA, sideB, pairs);
    for (size_t k = 0; k < pairs.size(); ++k) {
        if (equal[k])
            ++diff.Equal;
        else
            changedA[pairs[k].first] = true;
    }
    for (uint32_t i = 0; i < countA; ++i) {
        if (changedA[i])
            diff.Changed.push_back(sideA.directory[i].EntryName());
    }

    // Renames: entries only in A and only in B with equal content, found by a hash of the
    // content and confirmed by comparing it.
    std::vector<bool> renamedA(onlyA.size(), false), renamedB(onlyB.size(), false);
    if (!onlyA.empty() && !onlyB.empty()) {
        const std::vector<ContentKey> keysA = KeysOf(sideA, onlyA);
        const std::vector<ContentKey> keysB = KeysOf(sideB, onlyB);
        // The entries only in B with one key, in B's order; those before `first` are taken.
        struct Candidates {
            std::vector<size_t> items;
            size_t first = 0;
        };
        std::unordered_map<ContentKey, Candidates, ContentKeyHash> candidates;
        for (size_t k = 0; k < onlyB.size(); ++k)
            candidates[keysB[k]].items.push_back(k);
        for (size_t k = 0; k < onlyA.size(); ++k) {
            const auto found = candidates.find(keysA[k]);
            if (found == candidates.end())
                continue;
            Candidates& c = found->second;
            while (c.first < c.items.size() && renamedB[c.items[c.first]])
                ++c.first;
            for (size_t n = c.first; n < c.items.size(); ++n) {
                const size_t m = c.items[n];
                if (!renamedB[m] && SameContent(sideA, onlyA[k], sideB, onlyB[m])) {
                    renamedA[k] = renamedB[m] = true;
                    diff.Renamed.push_back(RenamedEntry{sideA.directory[onlyA[k]].EntryName(),
                                                        sideB.directory[onlyB[m]].EntryName()});
                    break;
                }
            }
        }
    }
    for (size_t k = 0; k < onlyA.size(); ++k) {
        if (!renamedA[k])
            diff.OnlyInA.push_back(sideA.directory[onlyA[k]].EntryName());
    }
    for (size_t m = 0; m < onlyB.size(); ++m) {
        if (!renamedB[m])
            diff.OnlyInB.push_back(sideB.directory[onlyB[m]].EntryName());
    }
    return diff;
}

}  // namespace rpq
