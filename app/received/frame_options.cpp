#include "received/frame_options.h"

#include <chrono>

namespace frame_options {

std::uint32_t ReadIntervalFor(frames::Mode mode) {
  return mode == frames::Mode::kModbus ? 1 : 250;
}

frames::Options For(frames::Mode mode, frames::LineEnd lineEnd, const LineFacts& line) {
  const frames::Time readInterval = std::chrono::milliseconds(line.readIntervalMs);
  frames::Options framer;
  framer.mode = mode;
  framer.lineEnd = lineEnd;
  framer.characterTime =
      frames::CharacterTime(line.bitsPerSecond, line.dataBits, line.parity, line.stopBitsTimesTwo);
  framer.gap = mode == frames::Mode::kModbus
                   ? readInterval + frames::ModbusSilence(line.bitsPerSecond, line.dataBits,
                                                          line.parity, line.stopBitsTimesTwo)
                   : 2 * readInterval;
  framer.frameHold = readInterval + std::chrono::seconds(2);
  return framer;
}

std::string_view MarkOf(frames::Verdict verdict) {
  switch (verdict) {
    case frames::Verdict::kBadCheck:
      return "  [verificação inválida]";
    case frames::Verdict::kCut:
      return "  [cortado]";
    case frames::Verdict::kUnended:
      return "  [incompleto]";
    case frames::Verdict::kOutside:
      return "  [fora de quadro]";
    case frames::Verdict::kNone:
    case frames::Verdict::kGood:
      break;
  }
  return "";
}

}  // namespace frame_options
