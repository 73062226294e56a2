// kLine and kNmea: frames end at a line end; a partial line waits for the rest or its silence.
#include <frames/checks.h>

#include <algorithm>
#include <array>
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
        maxLength_(options.maxLength),
        gap_(options.gap) {
    if (end_ == LineEnd::kAny) {
      stops_['\r'] = stops_['\n'] = true;
    } else {
      stops_[end_ == LineEnd::kCr ? '\r' : '\n'] = true;
    }
    if (nmea_) stops_['$'] = true;
  }

  void Feed(const std::uint8_t* bytes, std::size_t count, Time now, FrameList& out) override {
    std::size_t i = 0;
    while (i < count) {
      if (awaitingLf_) {
        // The CR that ended the held line, and perhaps its LF.
        awaitingLf_ = false;
        const bool lf = bytes[i] == '\n';
        held_.GiveWith(bytes + i, lf ? 1 : 0, now, Verdict::kNone, out);
        i += lf ? 1 : 0;
        continue;
      }
      // The held line is always shorter than the maximum here, so there is room.
      const std::size_t span = std::min(maxLength_ - held_.size(), count - i);
      const std::uint8_t* hit = FindStop(bytes + i, span);
      if (!hit) {
        held_.Append(bytes + i, span, now);
        if (held_.size() == maxLength_) Cut(out);
        i += span;
        continue;
      }
      const std::size_t before = static_cast<std::size_t>(hit - (bytes + i));
      if (*hit == '$') {
        // A new sentence: what is held, and what came before it, ends without its line end.
        if (held_.size() + before > 0)
          held_.GiveWith(bytes + i, before, now, Verdict::kUnended, out);
        held_.Push('$', now);
        i += before + 1;
        continue;
      }
      const std::size_t taken = before + 1;
      if (end_ == LineEnd::kAny && *hit == '\r') {
        i += TakeCr(bytes + i, taken, count - i, now, out);
        continue;
      }
      if (EndsLine(bytes + i, hit)) {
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
    if (held_.empty()) return;
    held_.Give(awaitingLf_ ? Verdict::kNone : Verdict::kUnended, out);
    awaitingLf_ = false;
  }

 private:
  const std::uint8_t* FindStop(const std::uint8_t* from, std::size_t span) const {
    if (end_ != LineEnd::kAny && !nmea_) {
      return static_cast<const std::uint8_t*>(
          std::memchr(from, end_ == LineEnd::kCr ? '\r' : '\n', span));
    }
    for (std::size_t k = 0; k < span; ++k) {
      if (stops_[from[k]]) return from + k;
    }
    return nullptr;
  }

  // kAny: the line up to and including a CR (`taken` bytes of the `left` in the delivery)
  // ends, with an LF right after it; a CR last in the delivery waits for the next one. Returns
  // how many bytes it took.
  std::size_t TakeCr(const std::uint8_t* bytes, std::size_t taken, std::size_t left, Time now,
                     FrameList& out) {
    if (held_.size() + taken == maxLength_ || taken == left) {
      held_.Append(bytes, taken, now);
      if (held_.size() == maxLength_) {
        Cut(out);  // no room for an LF after it: the CR opens the next line
      } else {
        awaitingLf_ = true;
      }
      return taken;
    }
    const std::size_t withLf = bytes[taken] == '\n' ? taken + 1 : taken;
    held_.GiveWith(bytes, withLf, now, Verdict::kNone, out);
    return withLf;
  }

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
    if ((end_ == LineEnd::kCrLf || end_ == LineEnd::kAny) && held_.back() == '\r') {
      held_.GiveAllButLast(Verdict::kCut, out);
      awaitingLf_ = end_ == LineEnd::kAny;
    } else {
      held_.Give(Verdict::kCut, out);
    }
  }

  const bool nmea_;
  const LineEnd end_;
  const std::size_t maxLength_;
  const Time gap_;
  std::array<bool, 256> stops_{};  // the bytes that may end (or, NMEA's '$', start) a line
  // kAny: the held line ends with a CR that its LF may still follow.
  bool awaitingLf_ = false;
  HeldFrame held_;
};

}  // namespace

std::unique_ptr<ModeFramer> MakeLineFramer(const Options& options) {
  return std::make_unique<LineFramer>(options);
}

}  // namespace frames::detail
