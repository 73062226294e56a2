// A fixed-capacity FIFO of bytes: the port's receive queue.
//
// Not thread-safe: the port's lock guards it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace platform::serial {

class ByteRing {
 public:
  // A stretch of the free space, where bytes can be received in place.
  struct Run {
    std::uint8_t* at = nullptr;
    std::size_t size = 0;
  };

  // Not zero-filled: every byte is written before it is read.
  explicit ByteRing(std::size_t capacity)
      : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)), capacity_(capacity) {}

  std::size_t Size() const { return size_; }
  std::size_t Free() const { return capacity_ - size_; }
  void Clear() { head_ = size_ = 0; }

  // Appends min(n, Free()) bytes; returns how many.
  std::size_t Push(const std::uint8_t* in, std::size_t n) {
    n = std::min(n, Free());
    const FreeRuns runs = Space();
    const std::size_t first = std::min(n, runs.first.size);
    std::memcpy(runs.first.at, in, first);
    if (n > first) std::memcpy(runs.second.at, in + first, n - first);
    size_ += n;
    return n;
  }

  // The free space in the order bytes are appended: `second` is empty unless it wraps.
  struct FreeRuns {
    Run first, second;
  };
  FreeRuns Space() {
    const std::size_t tail = (head_ + size_) % capacity_;
    const std::size_t toEnd = std::min(Free(), capacity_ - tail);
    return {{bytes_.get() + tail, toEnd}, {bytes_.get(), Free() - toEnd}};
  }
  // Appends the n bytes written into Space() meanwhile.
  void Commit(std::size_t n) { size_ += std::min(n, Free()); }

  // Removes up to n bytes from the front into `out`; returns how many.
  std::size_t Pop(std::uint8_t* out, std::size_t n) {
    n = std::min(n, size_);
    const std::size_t first = std::min(n, capacity_ - head_);
    std::memcpy(out, bytes_.get() + head_, first);
    if (n > first) std::memcpy(out + first, bytes_.get(), n - first);
    head_ = (head_ + n) % capacity_;
    size_ -= n;
    if (size_ == 0) head_ = 0;
    return n;
  }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace platform::serial
