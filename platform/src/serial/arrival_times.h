// When the bytes waiting in the port's receive queue arrived, oldest first, so a read that
// takes them knows when its first byte came.
//
// Not thread-safe: the port's lock guards it, beside the queue it follows.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

namespace platform::serial {

class ArrivalTimes {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // `n` bytes joined the queue at `at` (never earlier than the last).
  void Add(std::size_t n, TimePoint at) {
    if (n == 0) return;
    if (!marks_.empty() && marks_.back().at == at) {
      marks_.back().bytes += n;
    } else {
      marks_.push_back({n, at});
    }
  }

  // `n` bytes left the queue from its front: when the first of them arrived (none for 0, or
  // for bytes it was never told of).
  std::optional<TimePoint> Take(std::size_t n) {
    std::optional<TimePoint> first;
    while (n > 0 && !marks_.empty()) {
      Mark& oldest = marks_.front();
      if (!first) first = oldest.at;
      const std::size_t taken = n < oldest.bytes ? n : oldest.bytes;
      oldest.bytes -= taken;
      n -= taken;
      if (oldest.bytes == 0) marks_.pop_front();
    }
    return first;
  }

  void Clear() { marks_.clear(); }

 private:
  struct Mark {
    std::size_t bytes;
    TimePoint at;
  };
  std::deque<Mark> marks_;
};

}  // namespace platform::serial
