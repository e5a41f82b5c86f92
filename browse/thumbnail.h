// Thumbnails of a pack's entries for a grid view: pictures scaled down to a small square in RGBA,
// other entries by their kind, and the cache that holds them for one pack and hands the entries
// still wanted to workers, the most wanted first.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "browse/entry.h"
#include "browse/image.h"
#include "browse/preview.h"

namespace rpq {

class EntryReader;

// What a thumbnail shows: the picture, or the kind of entry a generic icon stands for.
enum class ThumbnailKind { Image, Text, Sound, Binary, Empty, Failed };

struct Thumbnail {
    ThumbnailKind Kind = ThumbnailKind::Empty;
    RgbaImage Image;    // Image: at most the side asked for in width and height
    std::string Error;  // Failed: why the entry could not be read
};

// `image` scaled down so that neither side exceeds `maxSide` (at least 1 pixel each way), the
// proportions kept; each pixel the average of the pixels it covers, weighted by their alpha. A
// picture that fits already is returned as it is.
RgbaImage ScaleDown(const RgbaImage& image, int maxSide);

// The thumbnail of an entry named `name` (its extension names a TGA) whose decoded content is
// `bytes`: a picture scaled down to `maxSide`, else the kind of its bytes (sound, text, binary,
// empty). A TGA or BMP the decoders refuse is binary, as its preview is hex.
Thumbnail MakeThumbnail(std::string_view bytes, std::string_view name, int maxSide,
                        const OtherImageReader& otherImages = {});

// What a thumbnail depends on: the entry's name (a TGA is known by its extension) and its
// content, as the block in the pack on disk or the file it takes. An edit that gives an entry
// other content or another name gives it another key.
struct ThumbnailKey {
    std::string Name;
    std::string File;     // the file the entry takes, else empty
    int64_t Offset = -1;  // its block in the pack on disk, -1 for a file
    int64_t Size = 0;     // the block's stored bytes, or the file's size
    int64_t Decoded = 0;  // the decoded bytes the record gives

    auto operator<=>(const ThumbnailKey&) const = default;
};

ThumbnailKey ThumbnailKeyOf(const BrowseEntry& entry);

// One entry whose thumbnail is wanted.
struct ThumbnailRequest {
    ThumbnailKey Key;
    uint32_t Index = 0;  // names the entry in messages
    BrowseEntry Entry;
    int Position = -1;  // the entry's place among the owner's entries, for the owner
};

// A request as a worker takes it, with the pack it reads and the generation of the cache it
// belongs to.
struct ThumbnailJob {
    ThumbnailRequest Request;
    std::string PackPath;
    uint64_t Generation = 0;
};

// The thumbnails of one pack's entries and the wishes for more. The owner (the window's thread)
// calls every member but Take, which workers call; the workers' results come back to the owner,
// which stores them. Up to `workers` workers run at once: Want says how many more to start, and
// a worker that finds nothing to take ends and no longer counts.
class ThumbnailCache {
  public:
    explicit ThumbnailCache(int workers = 2);

    // Drops every thumbnail and wish: a pack opened, or opened again after it changed. Results
    // of jobs taken before come back with an older generation and are not stored.
    void Reset(std::string packPath);
    const std::string& PackPath() const { return packPath_; }
    uint64_t Generation() const { return generation_; }

    // The thumbnail held for `key`, or null.
    const Thumbnail* Find(const ThumbnailKey& key) const;
    size_t Size() const { return held_.size(); }

    // Replaces the wishes with `wanted`, most wanted first, leaving out the entries held, being
    // decoded, or wanted twice. Returns how many workers to start now.
    int Want(std::vector<ThumbnailRequest> wanted);
    // For a worker: the most wanted entry not yet taken. False when none is left; the worker
    // then ends.
    bool Take(ThumbnailJob& job);
    // Holds a worker's result; false (nothing held) when it belongs to an older generation.
    bool Store(const ThumbnailKey& key, Thumbnail thumbnail, uint64_t generation);

    // Wishes not yet taken, and jobs taken and not yet stored.
    size_t Waiting() const;
    size_t Decoding() const;
    int Workers() const;

  private:
    const int maxWorkers_;
    std::string packPath_;
    uint64_t generation_ = 1;
    std::map<ThumbnailKey, Thumbnail> held_;
    mutable std::mutex mutex_;              // guards what follows, shared with the workers
    std::vector<ThumbnailRequest> wanted_;  // most wanted last, so that Take pops from the back
    std::set<ThumbnailKey> decoding_;
    int workers_ = 0;
    std::string takePath_;  // the pack path and generation as the workers see them
    uint64_t takeGeneration_ = 1;
};

// Reads the entry of `request` through `reader` and makes its thumbnail; a read that fails gives
// a Failed thumbnail holding the error's text, never an exception.
Thumbnail DecodeThumbnail(EntryReader& reader, const ThumbnailRequest& request, int maxSide,
                          const OtherImageReader& otherImages = {});

// A worker's loop: takes jobs from `cache` until none is left, decodes each (with a reader of
// its own for the pack it belongs to) and hands the request with its result to `deliver`, which
// passes them on to the owner's Store.
void RunThumbnailWorker(ThumbnailCache& cache, int maxSide, const OtherImageReader& otherImages,
                        const std::function<void(ThumbnailRequest request, Thumbnail thumbnail,
                                                 uint64_t generation)>& deliver);

}  // namespace rpq
