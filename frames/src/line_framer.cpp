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

  void Feed(const std::uint8_t* bytes, std::size_t count, Time now,
            std::vector<Frame>& out) override {
    std::size_t i = 0;
    while (i < count) {
      // The held line is always shorter than the maximum here, so there is room.
      const std::size_t span = std::min(maxLength_ - held_.size(), count - i);
      const auto* hit = static_cast<const std::uint8_t*>(std::memchr(bytes + i, endByte_, span));
      const std::size_t taken = hit ? static_cast<std::size_t>(hit - (bytes + i)) + 1 : span;
      held_.Append(bytes + i, taken, now);
      i += taken;
      if (hit && EndsLine()) {
        held_.Give(LineVerdict(), out);
      } else if (held_.size() == maxLength_) {
        Cut(out);
      }
    }
  }

  std::optional<Time> Deadline() const override {
    if (held_.empty()) return std::nullopt;
    return held_.last() + gap_;
  }

  void EndHeld(std::vector<Frame>& out) override {
    if (!held_.empty()) held_.Give(Verdict::kUnended, out);
  }

 private:
  // The held line's last byte is the end byte; with CR LF a CR must come before it.
  bool EndsLine() const {
    return end_ != LineEnd::kCrLf || (held_.size() >= 2 && held_.data()[held_.size() - 2] == '\r');
  }

  Verdict LineVerdict() const {
    if (!nmea_) return Verdict::kNone;
    const std::string_view sentence(reinterpret_cast<const char*>(held_.data()), held_.size() - 2);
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

  void Cut(std::vector<Frame>& out) {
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
