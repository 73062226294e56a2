/*
 * Wraps the framer of one mode and decides, from the times the caller passes in, when held bytes
 * must come out. Feed lets the silence before a delivery end what is held, then hands the new
 * bytes to the mode's framer. Expire and Flush both end in EndHeld, but Expire waits for the
 * deadline.
 */
#include <frames/framer.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "mode_framer.h"

namespace frames {

namespace {

std::unique_ptr<detail::ModeFramer> MakeModeFramer(const Options& options) {
  switch (options.mode) {
    case Mode::kSilence:
      return detail::MakeSilenceFramer();
    case Mode::kLine:
    case Mode::kNmea:
      return detail::MakeLineFramer(options);
    case Mode::kStx:
      return detail::MakeStxFramer(options);
    case Mode::kModbus:
      return detail::MakeModbusFramer(options);
  }
  throw std::invalid_argument("unknown framing mode");
}

}  // namespace

std::string_view VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kNone:
      return "";
    case Verdict::kGood:
      return "good";
    case Verdict::kBadCheck:
      return "bad check";
    case Verdict::kCut:
      return "cut";
    case Verdict::kUnended:
      return "unended";
    case Verdict::kOutside:
      return "outside frame";
  }
  return "";
}

std::string_view OptionsError(const Options& options) {
  if (options.gap < Time(1)) return "the gap must be at least 1 us";
  if (options.frameHold < Time(1)) return "the frame hold must be at least 1 us";
  if (options.characterTime < Time(0)) return "the character time must not be negative";
  if (options.readInterval < Time(0)) return "the read interval must not be negative";
  // Cutting a line can leave its trailing CR held for the next frame; with a maximum of 1 the cut
  // frame would be empty.
  if (options.maxLength < 2) return "the maximum frame length must be at least 2 bytes";
  return "";
}

namespace {

// In half bits, so 1.5 stop bits stay whole.
std::uint64_t HalfBitsPerCharacter(unsigned dataBits, bool parity, unsigned stopBitsTimesTwo) {
  return 2 * (1 + std::uint64_t{dataBits} + (parity ? 1 : 0)) + stopBitsTimesTwo;
}

}  // namespace

Time CharacterTime(unsigned bitsPerSecond, unsigned dataBits, bool parity,
                   unsigned stopBitsTimesTwo) {
  if (bitsPerSecond == 0) return Time(0);
  // At 9600 bit/s with 8 data bits, no parity and 1 stop bit, 20 half bits give 20,000,000 /
  // 19,200, so 1041 us.
  return Time(HalfBitsPerCharacter(dataBits, parity, stopBitsTimesTwo) * 1'000'000 /
              (2 * std::uint64_t{bitsPerSecond}));
}

Time ModbusSilence(unsigned bitsPerSecond, unsigned dataBits, bool parity,
                   unsigned stopBitsTimesTwo) {
  // Above 19200 bit/s, and with no speed known, the fixed value of the fast lines.
  if (bitsPerSecond > 19200 || bitsPerSecond == 0) return Time(1750);
  // 3.5 characters = 7/4 of the half bits.
  const std::uint64_t numerator =
      7 * HalfBitsPerCharacter(dataBits, parity, stopBitsTimesTwo) * 1'000'000;
  const std::uint64_t denominator = 4 * std::uint64_t{bitsPerSecond};
  // Rounds up, so the silence is never shorter than 3.5 characters: 140,000,000 / 38,400 gives
  // 3646 us for the same 9600 bit/s line.
  return Time(std::max<std::uint64_t>(1, (numerator + denominator - 1) / denominator));
}

Framer::Framer(const Options& options) : options_(options) {
  if (const std::string_view error = OptionsError(options); !error.empty()) {
    throw std::invalid_argument(std::string(error));
  }
  mode_ = MakeModeFramer(options);
}

Framer::~Framer() = default;
// The moved-from framer has a null mode_, so it must be assigned to before it is fed or asked for
// a deadline again.
Framer::Framer(Framer&&) noexcept = default;
Framer& Framer::operator=(Framer&&) noexcept = default;

void Framer::Feed(const std::uint8_t* bytes, std::size_t count, Time first, Time now,
                  FrameList& out) {
  latest_ = std::max(latest_, now);
  // An empty delivery only moves the time forward and may end what is held.
  if (count == 0) {
    Expire(latest_, out);
    return;
  }
  // When its first byte came, on the deliveries' scale: as the line's speed tells it (a late
  // reader, a device server's burst), or as the read saw it (a read that ran on past a pause),
  // whichever is earlier.
  const Time bySpeed =
      latest_ -
      options_.characterTime * static_cast<std::int64_t>(std::min<std::size_t>(count, 1u << 20));
  const Time byRead = std::min(first, latest_) + options_.readInterval;
  // Must run before the new bytes are fed, or they would join a frame that silence had already
  // ended. With a 500 ms gap, a last byte at 0 and 30 characters of 1 ms each stamped 520 ms, the
  // silence ends at 490 ms and the frame stays held.
  Expire(std::min(bySpeed, byRead), out);
  mode_->Feed(bytes, count, latest_, out);
}

std::optional<Time> Framer::Deadline() const {
  return mode_->Deadline();
}

void Framer::Expire(Time now, FrameList& out) {
  const std::optional<Time> deadline = mode_->Deadline();
  if (deadline && now >= *deadline) mode_->EndHeld(out);
}

// Does not look at the deadline, so a partial line comes out however recent its last byte is.
void Framer::Flush(FrameList& out) {
  mode_->EndHeld(out);
}

}  // namespace frames
