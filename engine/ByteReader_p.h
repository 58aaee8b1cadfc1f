#pragma once

// Private: reading data front to back through a buffer, from a file or from memory.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace quorvel::detail {

/// Reads up to `n` bytes at `offset` into `to` and gives the number read (fewer at the end of
/// the data, 0 on an error).
using ReadAt = std::function<std::size_t(std::uint64_t offset, std::uint8_t* to, std::size_t n)>;

/// Hands out the bytes of `read` from `start` on, one after another, reading 64 KiB at a time.
/// Used by one thread; throws std::bad_alloc when its buffer cannot be had.
class ByteReader {
  public:
    ByteReader(const ReadAt& read, std::uint64_t start = 0)
        : read_(read), buffer_(std::size_t(64) << 10), offset_(start) {}
    /// The reader keeps a reference to `read`, which must outlive it: not a temporary.
    ByteReader(ReadAt&&, std::uint64_t = 0) = delete;

    /// The next byte, or −1 at the end of the data.
    int next() {
        if (at_ == size_ && !refill()) return -1;
        return buffer_[at_++];
    }

    /// Passes over `n` bytes; false when the data ends first.
    bool skip(std::uint64_t n) {
        while (n > 0) {
            if (at_ == size_ && !refill()) return false;
            const std::size_t step = std::size_t(std::min<std::uint64_t>(n, size_ - at_));
            at_ += step;
            n -= step;
        }
        return true;
    }

    /// Copies the next `n` bytes to `to`; false when the data ends first.
    bool take(std::uint8_t* to, std::size_t n) {
        while (n > 0) {
            if (at_ == size_ && !refill()) return false;
            const std::size_t step = std::min(n, size_ - at_);
            std::copy(buffer_.data() + at_, buffer_.data() + at_ + step, to);
            at_ += step;
            to += step;
            n -= step;
        }
        return true;
    }

  private:
    bool refill() {
        size_ = read_(offset_, buffer_.data(), buffer_.size());
        offset_ += size_;
        at_ = 0;
        return size_ > 0;
    }

    const ReadAt& read_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t offset_ = 0;
    std::size_t size_ = 0, at_ = 0;
};

}  // namespace quorvel::detail
