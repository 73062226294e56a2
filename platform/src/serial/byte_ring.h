// A fixed-capacity FIFO of bytes: the port's receive queue.
//
// Not thread-safe: the port's lock guards it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace platform::serial {

class ByteRing {
 public:
  explicit ByteRing(std::size_t capacity) : bytes_(capacity) {}

  std::size_t Size() const { return size_; }
  std::size_t Free() const { return bytes_.size() - size_; }
  void Clear() { head_ = size_ = 0; }

  // Appends min(n, Free()) bytes; returns how many.
  std::size_t Push(const std::uint8_t* in, std::size_t n) {
    n = std::min(n, Free());
    std::size_t tail = (head_ + size_) % bytes_.size();
    std::size_t first = std::min(n, bytes_.size() - tail);
    std::memcpy(bytes_.data() + tail, in, first);
    std::memcpy(bytes_.data(), in + first, n - first);
    size_ += n;
    return n;
  }

  // Removes up to n bytes from the front into `out`; returns how many.
  std::size_t Pop(std::uint8_t* out, std::size_t n) {
    n = std::min(n, size_);
    std::size_t first = std::min(n, bytes_.size() - head_);
    std::memcpy(out, bytes_.data() + head_, first);
    std::memcpy(out + first, bytes_.data(), n - first);
    head_ = (head_ + n) % bytes_.size();
    size_ -= n;
    if (size_ == 0) head_ = 0;
    return n;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace platform::serial
