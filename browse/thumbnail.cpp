/*
 * Turns an entry's decoded bytes into a thumbnail: a picture that ReadPicture accepts is shrunk by
 * ScaleDown with an alpha-weighted box average, and other content is classed as sound, text or
 * binary. ThumbnailCache keeps finished thumbnails in held_, which only the owner's thread
 * touches. The wishes, the keys being decoded and the worker count sit under mutex_ so that
 * workers can call Take. Reset raises the generation so that Store refuses results of jobs taken
 * before it. RunThumbnailWorker loops on Take, keeps one EntryReader per generation and hands each
 * result to deliver, which the owner passes to Store.
 */
#include "browse/thumbnail.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "browse/entry_reader.h"
#include "packs/extract.h"
#include "toolkit/streams.h"

namespace rpq {

RgbaImage ScaleDown(const RgbaImage& image, int maxSide) {
    // A maxSide of zero or less is treated as 1, so the target sides computed below are never
    // zero.
    maxSide = std::max(1, maxSide);
    const int w = image.Width, h = image.Height;
    // An empty picture, or one that already fits, comes back unchanged.
    if (w <= 0 || h <= 0 || (w <= maxSide && h <= maxSide))
        return image;
    int nw, nh;
    // The longer side becomes maxSide and the other is scaled with rounding, in 64 bits against
    // overflow. For example, 300x200 at 64 gives nh = (12800 + 150) / 300 = 43. A 1000x1 picture
    // gives 64x1, because the shorter side is held at 1.
    if (w >= h) {
        nw = maxSide;
        nh = static_cast<int>(std::max<int64_t>(1, (int64_t(h) * maxSide + w / 2) / w));
    } else {
        nh = maxSide;
        nw = static_cast<int>(std::max<int64_t>(1, (int64_t(w) * maxSide + h / 2) / h));
    }
    // Each target column covers the source columns [left[x], left[x + 1]); at least one, as the
    // target is no wider than the source. Rows likewise.
    std::vector<int> left(nw + 1), top(nh + 1);
    // Because left[0] is 0 and left[nw] is w, the spans tile the source with no gap. For w 300 and
    // nw 64 the spans are [0,4), [4,9), and so on.
    for (int x = 0; x <= nw; ++x)
        left[x] = static_cast<int>(int64_t(x) * w / nw);
    for (int y = 0; y <= nh; ++y)
        top[y] = static_cast<int>(int64_t(y) * h / nh);

    RgbaImage out;
    out.Width = nw;
    out.Height = nh;
    out.Pixels.resize(static_cast<size_t>(nw) * nh * 4);
    std::vector<uint64_t> sums(static_cast<size_t>(nw) * 4);
    for (int y = 0; y < nh; ++y) {
        // The sums start again for each target row and gather every source row from top[y] to
        // top[y + 1].
        std::fill(sums.begin(), sums.end(), 0);
        for (int sy = top[y]; sy < top[y + 1]; ++sy) {
            // Source rows lie w * 4 bytes apart, with the bytes of each pixel in R, G, B, A order.
            const uint8_t* row = image.Pixels.data() + static_cast<size_t>(sy) * w * 4;
            for (int x = 0; x < nw; ++x) {
                uint64_t r = 0, g = 0, b = 0, a = 0;
                for (const uint8_t* p = row + size_t(left[x]) * 4;
                     p < row + size_t(left[x + 1]) * 4; p += 4) {
                    // Colours weighted by their alpha, so that transparent pixels give none.
                    r += uint64_t(p[0]) * p[3];
                    g += uint64_t(p[1]) * p[3];
                    b += uint64_t(p[2]) * p[3];
                    a += p[3];
                }
                uint64_t* s = &sums[size_t(x) * 4];
                s[0] += r;
                s[1] += g;
                s[2] += b;
                s[3] += a;
            }
        }
        // Together with the box's width, this gives count, the number of source pixels in the box;
        // it divides the alpha sum.
        const uint64_t rows = static_cast<uint64_t>(top[y + 1] - top[y]);
        uint8_t* target = out.Pixels.data() + static_cast<size_t>(y) * nw * 4;
        for (int x = 0; x < nw; ++x) {
            const uint64_t* s = &sums[size_t(x) * 4];
            const uint64_t count = rows * static_cast<uint64_t>(left[x + 1] - left[x]);
            uint8_t* p = target + size_t(x) * 4;
            // A box with no opacity at all becomes transparent black; this also keeps the colour
            // division below from dividing by zero.
            if (s[3] == 0) {
                p[0] = p[1] = p[2] = p[3] = 0;
                continue;
            }
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>((s[c] + s[3] / 2) / s[3]);
            p[3] = static_cast<uint8_t>((s[3] + count / 2) / count);
        }
    }
    return out;
}

Thumbnail MakeThumbnail(std::string_view bytes, std::string_view name, int maxSide,
                        const OtherImageReader& otherImages) {
    Thumbnail thumbnail;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t size = bytes.size();
    // Empty content keeps the default kind, Empty.
    if (size == 0)
        return thumbnail;
    // ReadPicture is given the extension without its first character, or an empty view when there
    // is no extension.
    const std::string extension = EntryExtension(std::string(name));
    RgbaImage image;
    ImageFacts facts;
    // The order of the tests decides the kind: a picture comes before a wave, a wave before text,
    // and anything left over is binary.
    if (ReadPicture(data, size,
                    extension.empty() ? std::string_view() : std::string_view(extension).substr(1),
                    otherImages, image, facts)) {
        thumbnail.Kind = ThumbnailKind::Image;
        thumbnail.Image = ScaleDown(image, maxSide);
    } else if (IsWave(data, size)) {
        thumbnail.Kind = ThumbnailKind::Sound;
    } else if (LooksLikeText(data, size)) {
        thumbnail.Kind = ThumbnailKind::Text;
    } else {
        thumbnail.Kind = ThumbnailKind::Binary;
    }
    return thumbnail;
}

ThumbnailKey ThumbnailKeyOf(const BrowseEntry& entry) {
    ThumbnailKey key;
    key.Name = entry.Name;
    // An entry that takes a file is keyed by its path and size and leaves Offset at -1. Any other
    // entry is keyed by its block's offset and its stored and decoded sizes.
    if (!entry.File.empty()) {
        key.File = entry.File;
        key.Size = entry.FileSize;
    } else {
        key.Offset = entry.Record.Offset;
        key.Size = entry.Record.PackedSize;
        key.Decoded = entry.Record.UnpackedSize;
    }
    return key;
}

// At least one worker is allowed, even when zero or a negative number is asked for.
ThumbnailCache::ThumbnailCache(int workers) : maxWorkers_(std::max(1, workers)) {}

// held_ and generation_ change outside the lock because only the owner uses them. takePath_ and
// takeGeneration_ change under the lock, so a Take sees a matching pair. workers_ is left as it
// is: running workers keep counting until their Take finds nothing.
void ThumbnailCache::Reset(std::string packPath) {
    packPath_ = std::move(packPath);
    ++generation_;
    held_.clear();
    std::lock_guard lock(mutex_);
    wanted_.clear();
    decoding_.clear();
    takePath_ = packPath_;
    takeGeneration_ = generation_;
}

const Thumbnail* ThumbnailCache::Find(const ThumbnailKey& key) const {
    const auto found = held_.find(key);
    return found == held_.end() ? nullptr : &found->second;
}

// Only the first copy of a key is kept, and keys already held or being decoded are skipped. The
// result is the number of free worker slots, capped by the wishes kept. For example, with 2
// allowed, 1 running and 5 wishes it returns 1.
int ThumbnailCache::Want(std::vector<ThumbnailRequest> wanted) {
    std::lock_guard lock(mutex_);
    std::set<ThumbnailKey> seen;
    wanted_.clear();
    wanted_.reserve(wanted.size());
    for (ThumbnailRequest& request : wanted) {
        if (held_.count(request.Key) || decoding_.count(request.Key) ||
            !seen.insert(request.Key).second)
            continue;
        wanted_.push_back(std::move(request));
    }
    // The list is reversed so that the most wanted request sits at the back, where Take pops it.
    std::reverse(wanted_.begin(), wanted_.end());
    const int start = std::min(maxWorkers_ - workers_, static_cast<int>(wanted_.size()));
    if (start <= 0)
        return 0;
    // New workers are counted here, before they start, so that each one's final Take balances the
    // count.
    workers_ += start;
    return start;
}

bool ThumbnailCache::Take(ThumbnailJob& job) {
    std::lock_guard lock(mutex_);
    // The count drops under the same lock that Want raises it under, so a later Want can start a
    // replacement.
    if (wanted_.empty()) {
        --workers_;
        return false;
    }
    job.Request = std::move(wanted_.back());
    wanted_.pop_back();
    job.PackPath = takePath_;
    job.Generation = takeGeneration_;
    // Marking the key as being decoded stops a later Want from queueing it again.
    decoding_.insert(job.Request.Key);
    return true;
}

bool ThumbnailCache::Store(const ThumbnailKey& key, Thumbnail thumbnail, uint64_t generation) {
    // A stale result is dropped; Reset has already cleared decoding_.
    if (generation != generation_)
        return false;
    {
        std::lock_guard lock(mutex_);
        decoding_.erase(key);
    }
    // Storing replaces any thumbnail already held for the key.
    held_[key] = std::move(thumbnail);
    return true;
}

size_t ThumbnailCache::Waiting() const {
    std::lock_guard lock(mutex_);
    return wanted_.size();
}

size_t ThumbnailCache::Decoding() const {
    std::lock_guard lock(mutex_);
    return decoding_.size();
}

int ThumbnailCache::Workers() const {
    std::lock_guard lock(mutex_);
    return workers_;
}

Thumbnail DecodeThumbnail(EntryReader& reader, const ThumbnailRequest& request, int maxSide,
                          const OtherImageReader& otherImages) {
    // An entry without data gets an Empty thumbnail without any read.
    if (!request.Entry.HasData())
        return {};
    try {
        MemoryStream content;
        reader.Read(request.Index, request.Entry, content);
        return MakeThumbnail(std::string_view(reinterpret_cast<const char*>(content.Data()),
                                              static_cast<size_t>(content.Size())),
                             request.Entry.Name, maxSide, otherImages);
    } catch (const std::exception& e) {
        Thumbnail failed;
        failed.Kind = ThumbnailKind::Failed;
        failed.Error = e.what();
        return failed;
    }
}

void RunThumbnailWorker(ThumbnailCache& cache, int maxSide, const OtherImageReader& otherImages,
                        const std::function<void(ThumbnailRequest request, Thumbnail thumbnail,
                                                 uint64_t generation)>& deliver) {
    // Each worker owns its reader, so workers never share one.
    std::unique_ptr<EntryReader> reader;
    uint64_t readerGeneration = 0;
    ThumbnailJob job;
    while (cache.Take(job)) {
        // A new generation may be the same path holding a pack written since.
        if (!reader || readerGeneration != job.Generation) {
            reader = std::make_unique<EntryReader>(job.PackPath);
            readerGeneration = job.Generation;
        }
        Thumbnail thumbnail = DecodeThumbnail(*reader, job.Request, maxSide, otherImages);
        // deliver runs on the worker's thread, with the generation the job was taken under.
        deliver(std::move(job.Request), std::move(thumbnail), job.Generation);
    }
}

}  // namespace rpq
