/*
 * Builds Stream's shared read helpers on its virtual Read, Write, Size and Position, and
 * implements a MemoryStream holding its bytes in one heap block. MemoryStream keeps size, capacity
 * and position apart: a write past the size zero-fills the gap, growth goes through Grow into
 * Reserve, and moves hand the block over with Swap. LoadFromFile and SaveToFile pass the whole
 * content through a FileStream.
 */
#include "toolkit/streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "toolkit/errors.h"

namespace rpq {

// ---- Stream -------------------------------------------------------------------------------

int64_t Stream::Remaining() const {
    // Clamped at zero, since a seek may leave the position past the end.
    const int64_t left = Size() - Position();
    return left > 0 ? left : 0;
}

void Stream::ReadBuffer(void* buffer, size_t count) {
    if (count == 0)
        return;
    // Checked before reading, so a stream that is too short raises with nothing consumed.
    if (static_cast<uint64_t>(Remaining()) < count)
        throw EReadError();
    const int64_t start = Position();
    if (Read(buffer, count) != count) {
        // A short read despite the check restores the position; the buffer may still hold part of
        // the bytes.
        Seek(start);
        throw EReadError();
    }
}

void Stream::ReadExact(void* buffer, size_t count) {
    if (Read(buffer, count) != count)
        throw EReadError();
}

void Stream::CopyFrom(Stream& source, int64_t count) {
    if (count <= 0)
        return;
    if (source.Remaining() < count)
        throw EReadError();
    // Bounded by what the source holds (checked above), in blocks of at most 1 MiB.
    std::vector<uint8_t> block(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
    while (count > 0) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(count, block.size()));
        // ReadBuffer raises if the source yields fewer bytes than promised; blocks already written
        // stay written.
        source.ReadBuffer(block.data(), n);
        Write(block.data(), n);
        count -= static_cast<int64_t>(n);
    }
}

// ---- MemoryStream -------------------------------------------------------------------------

MemoryStream::MemoryStream(MemoryStream&& other) noexcept {
    Swap(other);
}

MemoryStream& MemoryStream::operator=(MemoryStream&& other) noexcept {
    if (this != &other) {
        // Clearing first leaves `other` empty instead of holding this stream's old block.
        Clear();
        Swap(other);
    }
    return *this;
}

void MemoryStream::Seek(int64_t position) {
    // Negative positions become 0; a position past the size is kept and takes effect at the next
    // write.
    position_ = position < 0 ? 0 : static_cast<size_t>(position);
}

size_t MemoryStream::Read(void* buffer, size_t count) {
    if (position_ >= size_)
        return 0;
    const size_t n = std::min(count, size_ - position_);
    std::memcpy(buffer, data_.get() + position_, n);
    position_ += n;
    return n;
}

void MemoryStream::Write(const void* buffer, size_t count) {
    if (count == 0)
        return;
    const size_t end = position_ + count;
    if (end > capacity_)
        Grow(end);
    // After Grow, since the gap may lie past the old capacity: size 10, position 15, a 2-byte
    // write gives size 17 with bytes 10..14 zero.
    if (position_ > size_)
        std::memset(data_.get() + size_, 0, position_ - size_);
    std::memcpy(data_.get() + position_, buffer, count);
    position_ = end;
    if (end > size_)
        size_ = end;
}

void MemoryStream::CopyFrom(Stream& source, int64_t count) {
    if (count <= 0)
        return;
    if (source.Remaining() < count)
        throw EReadError();
    const size_t n = static_cast<size_t>(count);
    const size_t end = position_ + n;
    if (end > capacity_)
        Grow(end);
    if (position_ > size_)
        std::memset(data_.get() + size_, 0, position_ - size_);
    // Reads straight into the block, without Stream::CopyFrom's intermediate buffer.
    source.ReadBuffer(data_.get() + position_, n);
    position_ = end;
    if (end > size_)
        size_ = end;
}

void MemoryStream::Clear() {
    data_.reset();
    size_ = capacity_ = position_ = 0;
}

void MemoryStream::Reset() {
    size_ = position_ = 0;
}

void MemoryStream::SetSize(size_t size) {
    if (size > capacity_)
        Grow(size);
    size_ = size;
}

void MemoryStream::Reserve(size_t capacity) {
    if (capacity <= capacity_)
        return;
    // Only the first size_ bytes are copied; the rest stay uninitialised.
    auto fresh = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    if (size_ > 0)
        std::memcpy(fresh.get(), data_.get(), size_);
    data_ = std::move(fresh);
    capacity_ = capacity;
}

uint8_t* MemoryStream::Extend(size_t count) {
    const size_t old = size_;
    if (old + count > capacity_)
        Grow(old + count);
    size_ = old + count;
    return data_.get() + old;
}

void MemoryStream::Swap(MemoryStream& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(position_, other.position_);
}

void MemoryStream::Grow(size_t needed) {
    // Geometric growth keeps appends amortised O(1); fresh memory is not zero-filled.
    size_t capacity = std::max<size_t>(capacity_ + capacity_ / 2, 256);
    Reserve(std::max(capacity, needed));
}

void MemoryStream::LoadFromFile(const std::string& path) {
    FileStream file(path, FileStream::Mode::OpenRead);
    const int64_t size = file.Size();
    // Reset before Reserve, so the old bytes are not copied into the new block.
    Reset();
    Reserve(static_cast<size_t>(size));
    CopyFrom(file, size);
    // CopyFrom leaves the position at the end.
    position_ = 0;
}

void MemoryStream::SaveToFile(const std::string& path) const {
    FileStream file(path, FileStream::Mode::Create);
    file.Write(data_.get(), size_);
    // A failing close raises EWriteError here instead of going unreported in the destructor.
    file.Close();
}

}  // namespace rpq
