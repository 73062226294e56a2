// The frame being built: its bytes so far and the times of its first and last byte. Its
// storage is kept from frame to frame.
#pragma once

#include <frames/framer.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace frames::detail {

class HeldFrame {
 public:
  bool empty() const { return bytes_.empty(); }
  std::size_t size() const { return bytes_.size(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::uint8_t back() const { return bytes_.back(); }
  Time first() const { return first_; }
  Time last() const { return last_; }

  void Append(const std::uint8_t* bytes, std::size_t count, Time now) {
    if (count == 0) return;
    if (bytes_.empty()) first_ = now;
    bytes_.insert(bytes_.end(), bytes, bytes + count);
    last_ = now;
  }

  void Push(std::uint8_t byte, Time now) {
    if (bytes_.empty()) first_ = now;
    bytes_.push_back(byte);
    last_ = now;
  }

  // Gives out everything held, then `tail` (which arrived at `now`), as one frame.
  void GiveWith(const std::uint8_t* tail, std::size_t count, Time now, Verdict verdict,
                FrameList& out) {
    out.Add(bytes_.data(), bytes_.size(), tail, count, bytes_.empty() ? now : first_,
            count ? now : last_, verdict);
    bytes_.clear();
  }

  // Gives out everything held as one frame.
  void Give(Verdict verdict, FrameList& out) { GiveWith(nullptr, 0, last_, verdict, out); }

  // Gives out all but the last byte, which stays held as the start of the next frame (it
  // arrived at the time of the last byte).
  void GiveAllButLast(Verdict verdict, FrameList& out) {
    out.Add(bytes_.data(), bytes_.size() - 1, nullptr, 0, first_, last_, verdict);
    bytes_.erase(bytes_.begin(), bytes_.end() - 1);
    first_ = last_;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  Time first_{};
  Time last_{};
};

}  // namespace frames::detail
