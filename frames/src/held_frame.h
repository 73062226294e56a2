// The frame being built: its bytes so far and the times of its first and last byte.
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
  Time last() const { return last_; }

  void Append(const std::uint8_t* bytes, std::size_t count, Time now) {
    if (count == 0) return;
    if (bytes_.empty()) first_ = now;
    bytes_.insert(bytes_.end(), bytes, bytes + count);
    last_ = now;
  }

  // Gives out everything held as one frame.
  void Give(Verdict verdict, std::vector<Frame>& out) {
    out.push_back(Frame{std::move(bytes_), first_, last_, verdict});
    bytes_.clear();
  }

  // Gives out all but the last byte, which stays held as the start of the next frame (it
  // arrived at the time of the last byte).
  void GiveAllButLast(Verdict verdict, std::vector<Frame>& out) {
    const std::uint8_t kept = bytes_.back();
    bytes_.pop_back();
    Give(verdict, out);
    Append(&kept, 1, last_);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  Time first_{};
  Time last_{};
};

}  // namespace frames::detail
