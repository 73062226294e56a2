// kStx: STX…ETX frames with an optional block check; bytes between frames are frames too.
#include <frames/checks.h>

#include <algorithm>
#include <cstring>

#include "held_frame.h"
#include "mode_framer.h"

namespace frames::detail {

namespace {

constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;

class StxFramer final : public ModeFramer {
 public:
  explicit StxFramer(const Options& options)
      : blockCheck_(options.blockCheck),
        maxLength_(options.maxLength),
        gap_(options.gap),
        frameHold_(options.frameHold) {}

  void Feed(const std::uint8_t* bytes, std::size_t count, Time now, FrameList& out) override {
    std::size_t i = 0;
    while (i < count) {
      switch (state_) {
        case State::kOutside:
          if (held_.empty() && bytes[i] == kStx) {
            if (const std::size_t whole = WholeFrame(bytes + i, count - i, now, out)) {
              i += whole;
              break;
            }
          }
          i += TakeOutside(bytes + i, count - i, now, out);
          break;
        case State::kInside:
          i += TakeInside(bytes + i, count - i, now, out);
          break;
        case State::kAwaitingCheck:
          held_.Push(bytes[i], now);
          held_.Give(bytes[i] == check_ ? Verdict::kGood : Verdict::kBadCheck, out);
          state_ = State::kOutside;
          ++i;
          break;
      }
    }
  }

  std::optional<Time> Deadline() const override {
    if (held_.empty()) return std::nullopt;
    return held_.last() + (state_ == State::kOutside ? gap_ : frameHold_);
  }

  void EndHeld(FrameList& out) override {
    if (!held_.empty()) {
      held_.Give(state_ == State::kOutside ? Verdict::kOutside : Verdict::kUnended, out);
    }
    state_ = State::kOutside;
  }

 private:
  enum class State { kOutside, kInside, kAwaitingCheck };

  // A frame that lies whole in the delivery from its STX on, given out straight from it;
  // returns its length, or 0 when it does not (it is then taken a piece at a time).
  std::size_t WholeFrame(const std::uint8_t* bytes, std::size_t count, Time now, FrameList& out) {
    const std::size_t span = std::min(maxLength_, count);
    const auto* etx = static_cast<const std::uint8_t*>(std::memchr(bytes + 1, kEtx, span - 1));
    if (!etx) return 0;
    std::size_t n = static_cast<std::size_t>(etx - bytes) + 1;  // through its ETX
    if (std::memchr(bytes + 1, kStx, n - 2)) return 0;          // a new frame starts first
    if (!blockCheck_) {
      out.Add(bytes, n, nullptr, 0, now, now, Verdict::kNone);
      return n;
    }
    if (n == span) return 0;
    const bool good = bytes[n] == BlockCheck(bytes + 1, n - 1);
    out.Add(bytes, n + 1, nullptr, 0, now, now, good ? Verdict::kGood : Verdict::kBadCheck);
    return n + 1;
  }

  // Takes bytes up to and including an STX; returns how many.
  std::size_t TakeOutside(const std::uint8_t* bytes, std::size_t count, Time now, FrameList& out) {
    const std::size_t span = std::min(maxLength_ - held_.size(), count);
    const auto* hit = static_cast<const std::uint8_t*>(std::memchr(bytes, kStx, span));
    const std::size_t before = hit ? static_cast<std::size_t>(hit - bytes) : span;
    held_.Append(bytes, before, now);
    if (!hit) {
      if (held_.size() == maxLength_) held_.Give(Verdict::kOutside, out);
      return before;
    }
    if (!held_.empty()) held_.Give(Verdict::kOutside, out);
    StartFrame(now);
    return before + 1;
  }

  // Takes the frame's bytes up to and including an ETX, or up to an STX (not taken).
  std::size_t TakeInside(const std::uint8_t* bytes, std::size_t count, Time now, FrameList& out) {
    const std::size_t span = std::min(maxLength_ - held_.size(), count);
    std::size_t n = 0;
    std::uint8_t check = check_;
    while (n < span && bytes[n] != kStx && bytes[n] != kEtx) check ^= bytes[n++];
    check_ = check;
    held_.Append(bytes, n, now);
    if (n == span) {
      if (held_.size() == maxLength_) Cut(out);
      return n;
    }
    if (bytes[n] == kStx) {  // a new frame starts before this one ended
      held_.Give(Verdict::kUnended, out);
      StartFrame(now);
      return n + 1;
    }
    held_.Push(kEtx, now);
    check_ ^= kEtx;
    if (!blockCheck_) {
      held_.Give(Verdict::kNone, out);
      state_ = State::kOutside;
    } else if (held_.size() == maxLength_) {
      Cut(out);  // no room for its check
    } else {
      state_ = State::kAwaitingCheck;
    }
    return n + 1;
  }

  void StartFrame(Time now) {
    held_.Push(kStx, now);
    check_ = 0;
    state_ = State::kInside;
  }

  void Cut(FrameList& out) {
    held_.Give(Verdict::kCut, out);
    state_ = State::kOutside;
  }

  const bool blockCheck_;
  const std::size_t maxLength_;
  const Time gap_;
  const Time frameHold_;
  State state_ = State::kOutside;
  std::uint8_t check_ = 0;  // XOR of the frame's bytes after its STX so far
  HeldFrame held_;
};

}  // namespace

std::unique_ptr<ModeFramer> MakeStxFramer(const Options& options) {
  return std::make_unique<StxFramer>(options);
}

}  // namespace frames::detail
