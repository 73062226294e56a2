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
  if (options.maxLength < 2) return "the maximum frame length must be at least 2 bytes";
  return "";
}

Time ModbusSilence(unsigned bitsPerSecond, unsigned dataBits, bool parity,
                   unsigned stopBitsTimesTwo) {
  if (bitsPerSecond > 19200) return Time(1750);
  if (bitsPerSecond == 0) return Time(1750);  // no speed known: the fastest lines' value
  // In half bits, so 1.5 stop bits stay whole: 3.5 characters = 7/4 of the half bits.
  const std::uint64_t halfBits = 2 * (1 + dataBits + (parity ? 1 : 0)) + stopBitsTimesTwo;
  const std::uint64_t numerator = 7 * halfBits * 1'000'000;
  const std::uint64_t denominator = 4 * static_cast<std::uint64_t>(bitsPerSecond);
  return Time(std::max<std::uint64_t>(1, (numerator + denominator - 1) / denominator));
}

Framer::Framer(const Options& options) : options_(options) {
  if (const std::string_view error = OptionsError(options); !error.empty()) {
    throw std::invalid_argument(std::string(error));
  }
  mode_ = MakeModeFramer(options);
}

Framer::~Framer() = default;
Framer::Framer(Framer&&) noexcept = default;
Framer& Framer::operator=(Framer&&) noexcept = default;

void Framer::Feed(const std::uint8_t* bytes, std::size_t count, Time now, std::vector<Frame>& out) {
  latest_ = std::max(latest_, now);
  Expire(latest_, out);
  if (count > 0) mode_->Feed(bytes, count, latest_, out);
}

std::optional<Time> Framer::Deadline() const {
  return mode_->Deadline();
}

void Framer::Expire(Time now, std::vector<Frame>& out) {
  const std::optional<Time> deadline = mode_->Deadline();
  if (deadline && now >= *deadline) mode_->EndHeld(out);
}

void Framer::Flush(std::vector<Frame>& out) {
  mode_->EndHeld(out);
}

}  // namespace frames
