// kLine and kNmea: frames end at a line end; a partial line waits for the rest or its silence.
#include <frames/checks.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "held_frame.h"
#include "mode_framer.h"

namespace frames::detail {

namespace {

class LineFramer final : public ModeFramer {
 public:
  explicit LineFramer(const Options& options)
      : nmea_(options.mode == Mode::kNmea),
        end_(nmea_ ? LineEnd::kCrLf : options.lineEnd),
        endByte_(end_ == LineEnd::kCr ? '\r' : '\n'),
        maxLength_(options.maxLength),
        gap_(options.gap) {}

  void Feed(const std::uint8_t* bytes, std::size_t count, Time now, FrameList& out) override {
    std::size_t i = 0;
    while (i < count) {
      // The held line is always shorter than the maximum here, so there is room.
      const std::size_t span = std::min(maxLength_ - held_.size(), count - i);
      const auto* hit = static_cast<const std::uint8_t*>(std::memchr(bytes + i, endByte_, span));
      const std::size_t taken = hit ? static_cast<std::size_t>(hit - (bytes + i)) + 1 : span;
      if (hit && EndsLine(bytes + i, hit)) {
        // Straight from the delivery: a line that ends here is copied once.
        held_.GiveWith(bytes + i, taken, now, Verdict::kNone, out);
        if (nmea_) out.SetLastVerdict(SentenceVerdict(out[out.size() - 1]));
      } else {
        held_.Append(bytes + i, taken, now);
        if (held_.size() == maxLength_) Cut(out);
      }
      i += taken;
    }
  }

  std::optional<Time> Deadline() const override {
    if (held_.empty()) return std::nullopt;
    return held_.last() + gap_;
  }

  void EndHeld(FrameList& out) override {
    if (!held_.empty()) held_.Give(Verdict::kUnended, out);
  }

 private:
  // The end byte at `hit` (in the delivery, at or after `from`) ends the line: with CR LF a
  // CR must come before it, in the delivery or last in what is held.
  bool EndsLine(const std::uint8_t* from, const std::uint8_t* hit) const {
    if (end_ != LineEnd::kCrLf) return true;
    if (hit > from) return hit[-1] == '\r';
    return !held_.empty() && held_.back() == '\r';
  }

  static Verdict SentenceVerdict(const Frame& line) {
    const std::string_view sentence(reinterpret_cast<const char*>(line.bytes), line.size - 2);
    switch (CheckNmeaSentence(sentence)) {
      case NmeaCheck::kAbsent:
        return Verdict::kNone;
      case NmeaCheck::kGood:
        return Verdict::kGood;
      case NmeaCheck::kBad:
        return Verdict::kBadCheck;
    }
    return Verdict::kBadCheck;
  }

  void Cut(FrameList& out) {
    // A CR last may be the start of the line end: it opens the next frame, with its LF.
    if (end_ == LineEnd::kCrLf && held_.back() == '\r') {
      held_.GiveAllButLast(Verdict::kCut, out);
    } else {
      held_.Give(Verdict::kCut, out);
    }
  }

  const bool nmea_;
  const LineEnd end_;
  const std::uint8_t endByte_;
  const std::size_t maxLength_;
  const Time gap_;
  HeldFrame held_;
};

}  // namespace

std::unique_ptr<ModeFramer> MakeLineFramer(const Options& options) {
  return std::make_unique<LineFramer>(options);
}

}  // namespace frames::detail
