// The frames waiting for the broker: first in, first out, at most `limit` of them. A frame
// that finds the queue full pushes out the oldest (the newest readings are the ones worth
// having when the broker comes back) and is counted as dropped. Not thread-safe by itself:
// its owner holds the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace mqtt {

class FrameQueue {
 public:
  explicit FrameQueue(std::size_t limit) : limit_(limit) {}

  void Push(std::string payload);
  bool Empty() const { return items_.empty(); }
  std::size_t Size() const { return items_.size(); }
  std::size_t Bytes() const { return bytes_; }  // the payloads' sizes together
  std::string Pop();                            // the oldest; the queue must not be empty
  void PushFront(std::string payload);          // one taken out that could not go after all
  std::uint64_t Dropped() const { return dropped_; }

 private:
  std::size_t limit_;
  std::deque<std::string> items_;
  std::uint64_t dropped_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace mqtt
